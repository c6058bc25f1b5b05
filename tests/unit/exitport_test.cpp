// Double exit port operations on the scripted port: the exact command
// sequences, the exit types they act on, and the busy mark around them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/TestInstance.h"

namespace dd::test {
namespace {

// Calls ExitPort directly with three gratings configured and the motorized exit, type 1, in use.
struct ExitPortTest : ::testing::Test {
  TestInstance t;
  ExitPort& exitPort() { return t.inst->exitPort; }

  void SetUp() override {
    t.port->open(1);
    ControlState& s = t.s();
    configureThreeGratings(s);
    s.IntDoubleOutStype = 1;
  }
  const std::vector<std::string>& lines() { return t.port->writtenLines(); }
  // The read-backs that follow the operations, answered plainly.
  void expectPara() {
    t.port->expect("Q", {"OK\r"});
    t.port->expect("W", {"144000\rOK\r"});
    t.port->expect("A", {"111729\r1563528\rOK\r"});
    t.port->expect("E", {"OK\r"});
  }
  void expectState() {
    t.port->expect("d", {"1\rOK\r"});
    t.port->expect("t", {"1\rOK\r"});
  }
  // BlnInnerChange is raised around setCheckValue so the click it runs is taken as a change from
  // code, then lowered again.
  void setCheck(const char* name, int v) {
    t.s().BlnInnerChange = kTrue;
    t.face().setCheckValue(name, -1, v);
    t.s().BlnInnerChange = kFalse;
  }
};

// The anchor goes out as its size, W144000, between S and E11, whose first digit follows
// IntGratingDeskNo; the read-backs then store 144000 and 500 nm.
TEST_F(ExitPortTest, SetDoubleOutAnchorWritesTheAbsolutePositionInsideTheDeskBracket) {
  t.s().IntGratingDeskNo = 1;
  t.port->expect("S", {"OK\r"});
  t.port->expect("W144000", {"OK\r"});
  t.port->expect("E11", {"OK\r"});
  expectPara();
  exitPort().SetDoubleOutAnchor(-144000);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().LngDoubleOutAnchor, 144000);
  EXPECT_DOUBLE_EQ(t.s().DblSwitchWaveL, 500);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

// Unlike the anchor, the mirror target keeps its sign; the T answer sets both the state and the
// label.
TEST_F(ExitPortTest, MoveDoubleOutPosSendsTheSignedPositionAndReadsTheMirror) {
  t.port->expect("W-5", {"OK\r"});
  t.port->expect("T", {"-5\rOK\r"});
  exitPort().MoveDoubleOutPos(-5);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().LngDoubleOutCurPos, -5);
  EXPECT_EQ(t.face().at("LblDoubleOutPos").caption, "-5");
}

// Index 5 sends w1 just as 1 would; only 0 sends w0, and either way the status and mirror come
// from the t and T answers.
TEST_F(ExitPortTest, ChangeDoubleOutExportSendsExitOneForAnyNonzeroIndex) {
  for (i16 index : {i16{5}, i16{0}}) {
    const std::string line = index == 0 ? "w0" : "w1";
    SCOPED_TRACE(line);
    t.port->expect(line, {"OK\r"});
    t.port->expect("c", {"0\rOK\r"});
    expectState();
    t.port->expect("T", {"2000\rOK\r"});
    exitPort().ChangeDoubleOutExport(index);
    EXPECT_TRUE(t.port->verify());
    EXPECT_EQ(t.s().IntDoubleOutStatus, 1);
    EXPECT_EQ(t.s().LngDoubleOutCurPos, 2000);
    EXPECT_EQ(t.s().BlnBusy, kFalse);
  }
}

// With gratings 1 and 3 installed, two positions are written, the first on the A line and the
// second on a line of its own.
TEST_F(ExitPortTest, SetDoubleOutSwitchWLWritesOnePositionPerInstalledGrating) {
  t.s().GratingInstalled = {kTrue, kFalse, kTrue};
  t.port->expect("S", {"OK\r"});
  t.port->expect("A111729", {"OK\r"});
  t.port->expect("1563528", {"OK\r"});
  t.port->expect("E01", {"OK\r"});
  expectPara();
  expectState();
  exitPort().SetDoubleOutSwitchWL(500);
  EXPECT_TRUE(t.port->verify());
  EXPECT_DOUBLE_EQ(t.s().DblSwitchWaveL, 500);
}

TEST_F(ExitPortTest, SetDoubleOutSwitchWLWithoutGratingsSendsOnlyTheBracket) {
  // Type 0 leaves out every read-back, so exactly S and E01 are written.
  t.s().IntDoubleOutStype = 0;  // no read-backs either
  t.s().GratingInstalled = {kFalse, kFalse, kFalse};
  t.port->expect("S", {"OK\r"});
  t.port->expect("E01", {"OK\r"});
  const double t0 = t.loop.now();
  exitPort().SetDoubleOutSwitchWL(500);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(lines(), (std::vector<std::string>{"S", "E01"}));
  // S and E01 answered at once; the bare wait between them is at most 2 s.
  EXPECT_LE(t.loop.now() - t0, 2.1);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

// Any value other than 1 sends C0 and clears both the state and the box.
TEST_F(ExitPortTest, SetSwitchExportSwitchesOffForAnyValueButOne) {
  setCheck("ChkSwitchExport", 1);
  t.s().IntSwitchExport = 1;
  t.port->expect("C0", {"OK\r"});
  expectState();
  exitPort().SetSwitchExport(2);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().IntSwitchExport, 0);
  EXPECT_EQ(t.face().at("ChkSwitchExport").value, 0);
}

// Only a bare OK turns switching on and brings the d and t queries; an error code or a number
// before OK leaves it off without a message, and silence shows the empty-reply message.
TEST_F(ExitPortTest, SetSwitchExportOnTakesOnlyAnExactOK) {
  struct Case {
    std::vector<Piece> reply;
    i16 expected;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {{"OK\r"}, 1, {}},
      {{"E01\r"}, 0, {}},
      {{"1\rOK\r"}, 0, {}},
      {{}, 0, {"strreceiver为空"}},  // silence: the wait runs its full course
  };
  for (const Case& c : cases) {
    t.dialogs.clear();
    t.s().IntSwitchExport = 0;
    setCheck("ChkSwitchExport", 0);
    t.port->expect("C1", c.reply);
    if (c.expected == 1) expectState();
    exitPort().SetSwitchExport(1);
    EXPECT_TRUE(t.port->verify());
    EXPECT_EQ(t.s().IntSwitchExport, c.expected);
    EXPECT_EQ(t.face().at("ChkSwitchExport").value, c.expected);
    EXPECT_EQ(t.dialogs.texts(), c.messages);
  }
}

// Each row first sets the box to the opposite, so the d answer visibly sets it; an answer other
// than 1 or 0 leaves it at 0, and SetDoubleOut returns kFalse in all three.
TEST_F(ExitPortTest, SetDoubleOutSetsTheCheckBoxFromTheInstrumentAndReturnsFalse) {
  for (auto [reply, checked] : {std::pair{"1\rOK\r", 1}, std::pair{"0\rOK\r", 0}, std::pair{"N\r", 0}}) {
    SCOPED_TRACE(reply);
    setCheck("ChkUseDoubleOut", 1 - checked);
    t.port->expect("D1", {"OK\r"});
    t.port->expect("d", {reply});
    EXPECT_EQ(exitPort().SetDoubleOut(1), kFalse);
    EXPECT_TRUE(t.port->verify());
    EXPECT_EQ(t.face().at("ChkUseDoubleOut").value, checked);
    EXPECT_EQ(t.s().BlnBusy, kFalse);
  }
}

// The port hangs up before the d read-back is answered; the error reaches the caller instead of a
// dialog, and the busy mark is still cleared.
TEST_F(ExitPortTest, SetDoubleOutFailingMidwayPassesTheErrorOnAndClearsTheMark) {
  t.port->expect("D0", {"OK\r"});
  t.port->hangUp(0.005);
  EXPECT_ANY_THROW(exitPort().SetDoubleOut(0));
  EXPECT_EQ(t.s().BlnBusy, kFalse);
  EXPECT_TRUE(t.dialogs.messages().empty());
}

// Types 0 and 2 drive nothing but the mirror itself.
TEST_F(ExitPortTest, WithoutTheMotorizedExitOnlyTheMirrorMoveAndTheWritesGoOut) {
  // Exit change, double-exit switch and switch-export write nothing here; the mirror move sends no
  // T read-back and the anchor no parameter read-back.
  for (i16 type : {i16{0}, i16{2}}) {
    SCOPED_TRACE(type);
    t.port->clearLog();
    t.s().IntDoubleOutStype = type;
    exitPort().ChangeDoubleOutExport(1);
    EXPECT_EQ(exitPort().SetDoubleOut(1), kFalse);
    exitPort().SetSwitchExport(1);
    EXPECT_TRUE(lines().empty());

    t.port->expect("W-5", {"OK\r"});
    exitPort().MoveDoubleOutPos(-5);
    t.port->expect("S", {"OK\r"});
    t.port->expect("W10", {"OK\r"});
    t.port->expect("E01", {"OK\r"});
    exitPort().SetDoubleOutAnchor(10);
    EXPECT_TRUE(t.port->verify());
  }
}

// The mark stays up through the read-backs: nothing else starts in between.
TEST_F(ExitPortTest, BusyMarkIsHeldUntilTheLastReadBackEnds) {
  // Records BlnBusy each time the mirror label's caption is set; a single kTrue entry means it was
  // set once, inside the mark.
  std::vector<Bool16> busyAtMirrorShown;
  t.face().observe([&](const Control& c, Prop p) {
    if (c.name == "LblDoubleOutPos" && p == Prop::Caption) busyAtMirrorShown.push_back(t.s().BlnBusy);
  });
  t.port->expect("w1", {"OK\r"});
  t.port->expect("c", {"1\rOK\r"});  // its own clearing is left to the operation
  expectState();
  t.port->expect("T", {"777\rOK\r"});
  exitPort().ChangeDoubleOutExport(1);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(busyAtMirrorShown, (std::vector<Bool16>{kTrue}));
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

// With the port closed each operation catches the failure, shows one message naming it
// (MoveDoubleOutPos as ChangeMirror) and clears the mark.
TEST_F(ExitPortTest, FailuresNameTheOperation) {
  struct Case {
    const char* message;
    std::function<void(ExitPort&)> call;
  };
  const Case cases[] = {
      {"ChangeDoubleOutExport发生错误！", [](ExitPort& e) { e.ChangeDoubleOutExport(1); }},
      {"ChangeMirror发生错误！", [](ExitPort& e) { e.MoveDoubleOutPos(1); }},
      {"SetDoubleOutAnchor发生错误！", [](ExitPort& e) { e.SetDoubleOutAnchor(1); }},
      {"SetDoubleOutSwitchWL发生错误！", [](ExitPort& e) { e.SetDoubleOutSwitchWL(500); }},
      {"SetSwitchExport发生错误！", [](ExitPort& e) { e.SetSwitchExport(1); }},
  };
  t.port->close();
  for (const Case& c : cases) {
    t.dialogs.clear();
    c.call(exitPort());
    EXPECT_EQ(t.dialogs.texts(), (std::vector<std::string>{c.message}));
    EXPECT_EQ(t.s().BlnBusy, kFalse);
  }
}

}  // namespace
}  // namespace dd::test
