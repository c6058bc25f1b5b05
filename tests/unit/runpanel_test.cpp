// The run face as the operator works it: target, increment and manual runs,
// grating choice, re-anchor, stop and speed, on the scripted port.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "face/FaceDriver.h"
#include "support/TestInstance.h"

using namespace std::string_literals;

namespace dd::test {
namespace {

const std::string kEnd = "\0OK\r"s;  // end of a run stream

struct RunPanelTest : ::testing::Test {
  TestInstance t;
  FaceDriver drive{t.face()};
  ModuleFlags savedFlags = moduleFlags();

  // Grating 1 in use, E = 1666.666 (reach 1413.41 nm), connected, run buttons armed.
  void SetUp() override {
    t.port->open(1);
    ControlState& s = t.s();
    s.BlnConnectStatus = kTrue;
    s.LngSpecTotalSteps = 2304000;
    s.IntGratingCounts = 3;
    s.GratingZeroPos = {0, 768000, 1536000};
    s.GratingEmendation = {1666.666, 3333.333, 6666.666};
    s.GratingLines = {1200, 600, 300};
    s.GratingInstalled = {kTrue, kTrue, kTrue};
    s.IntCurrentGrating = 1;
    s.IntRunSpeed = 3;
    t.face().at("OptGrating", 0).value = 1;
    moduleFlags().BlnRunClickReady = kTrue;
  }
  void TearDown() override { moduleFlags() = savedFlags; }

  i32 pos(double waveL) { return t.inst->conv.lngWaveLToPos(1, waveL); }
  // A run to waveL that ends at once and reads back readBack.
  void expectRun(double waveL, i32 readBack) {
    t.port->expect("B" + std::to_string(pos(waveL)), {kEnd});
    t.port->expect("g", {"1\rOK\r"});
    t.port->expect("b", {std::to_string(readBack) + "\rOK\r"});
  }
  const std::vector<std::string>& lines() { return t.port->writtenLines(); }
  std::vector<std::string> messages() { return t.dialogs.texts(); }
  bool enabled(const char* name, int index = -1) { return t.face().at(name, index).enabled; }
};

struct TargetCase {
  const char* entry;
  std::optional<double> runsTo;  // nullopt: refused
  const char* message;           // "" for none
};

TEST_F(RunPanelTest, TargetEntryIsCheckedAgainstTheReachOfTheCurrentGrating) {
  const TargetCase cases[] = {
      {"1313", 1313, ""},
      {"-1313", -1313, ""},
      {"1314", std::nullopt, "要运行的目标波长不在1号光栅覆盖的波长以内！"},
      {"-1314", std::nullopt, "要运行的目标波长不在1号光栅覆盖的波长以内！"},
      {"abc", std::nullopt, "您输入的不是数值！"},
      {"", std::nullopt, "您输入的不是数值！"},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.entry);
    t.port->clearLog();
    t.dialogs.clear();
    t.face().setFocus("CboSpeed");
    if (c.runsTo) expectRun(*c.runsTo, pos(*c.runsTo));
    drive.set("CboAbsoluteWaveL", c.entry);
    drive.click("CmdAbsoluteWaveLRun");
    EXPECT_TRUE(t.port->verify());
    if (c.runsTo) {
      EXPECT_EQ(lines().size(), 3u);
      EXPECT_TRUE(messages().empty());
    } else {
      EXPECT_TRUE(lines().empty());
      EXPECT_EQ(messages(), std::vector<std::string>{c.message});
      EXPECT_EQ(t.face().focus(), "CboAbsoluteWaveL");
    }
    EXPECT_EQ(t.s().BlnBusy, kFalse);
    EXPECT_EQ(moduleFlags().BlnRunClickReady, kTrue);
  }
}

TEST_F(RunPanelTest, TargetRefusalUsesTheNumberOfTheGratingInUseInEnglishToo) {
  t.s().IntCurrentGrating = 2;  // reach 2826.83
  t.s().IntLanguage = 1;
  drive.set("CboAbsoluteWaveL", "2800");
  drive.click("CmdAbsoluteWaveLRun");
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(t.dialogs.lastText(), "The target wavelength is not covered by the NO. 2 grating.");
}

TEST_F(RunPanelTest, RunButtonsDoNothingBeforeTheFirstOpenOrWhenNotConnected) {
  drive.set("CboAbsoluteWaveL", "500");
  drive.set("CboRelativeWaveL", "10");
  moduleFlags().BlnRunClickReady = kFalse;
  drive.click("CmdAbsoluteWaveLRun");
  drive.click("CmdRelativeAddRun");
  moduleFlags().BlnRunClickReady = kTrue;
  t.s().BlnConnectStatus = kFalse;
  drive.click("CmdAbsoluteWaveLRun");
  drive.click("CmdRelativeCutRun");
  drive.press("CmdWaveLHandPlus");
  drive.click("CmdToZero");
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(messages().empty());
}

struct IncrementCase {
  const char* amount;
  bool add;
  std::optional<double> runsTo;
  std::vector<std::string> messages;
  bool focused;
};

TEST_F(RunPanelTest, IncrementIsAddedToTheStoredWavelengthAndChecked) {
  const std::string range = "要运行的目标波长不在1号光栅覆盖的波长以内！";
  const IncrementCase cases[] = {
      {"200", true, std::nullopt, {range}, true},    // 1400 is beyond 1313.41
      {"200", false, 1000, {}, false},
      {"-5", false, std::nullopt, {"请输入正数！"}, false},
      {"-5", true, std::nullopt, {"请输入正数！"}, true},
      {"-300", false, std::nullopt, {"请输入正数！", range}, true},  // 1500: both messages
      {"0", true, 1200, {}, false},
      {"x1", true, std::nullopt, {"请输入数值！"}, true},
  };
  for (const IncrementCase& c : cases) {
    SCOPED_TRACE(std::string(c.amount) + (c.add ? " >>" : " <<"));
    t.port->clearLog();
    t.dialogs.clear();
    t.face().setFocus("CboSpeed");
    t.s().DblCurrentWaveL = 1200;
    t.face().setText("TxtWaveLDisplay", "00000.00");  // the display is not what counts
    if (c.runsTo) expectRun(*c.runsTo, pos(*c.runsTo));
    drive.set("CboRelativeWaveL", c.amount);
    drive.click(c.add ? "CmdRelativeAddRun" : "CmdRelativeCutRun");
    EXPECT_TRUE(t.port->verify());
    EXPECT_EQ(lines().size(), c.runsTo ? 3u : 0u);
    EXPECT_EQ(messages(), c.messages);
    EXPECT_EQ(t.face().focus() == "CboRelativeWaveL", c.focused);
    EXPECT_EQ(moduleFlags().BlnRunClickReady, kTrue);
  }
}

struct ManualCase {
  const char* shown;
  bool plus;
  bool runs;
};

TEST_F(RunPanelTest, ManualLimitsAreAsymmetric) {
  const ManualCase cases[] = {
      {"01312.41", true, true},   {"01312.42", true, false}, {"-1413.41", false, true},
      {"-1413.42", false, false}, {"01413.41", false, true},
  };
  for (const ManualCase& c : cases) {
    SCOPED_TRACE(std::string(c.shown) + (c.plus ? " +" : " -"));
    t.port->clearLog();
    t.dialogs.clear();
    t.face().setText("TxtWaveLDisplay", c.shown);
    const double r = t.inst->conv.reach(1);
    if (c.runs) expectRun(c.plus ? r : -r, 0);
    drive.press(c.plus ? "CmdWaveLHandPlus" : "CmdWaveLHandSub");
    EXPECT_TRUE(t.port->verify());
    if (c.runs) {
      EXPECT_EQ(lines().front(), c.plus ? "B371200" : "B1932800");
      EXPECT_TRUE(messages().empty());
    } else {
      EXPECT_TRUE(lines().empty());
      EXPECT_EQ(messages(), std::vector<std::string>{"波长已超出1号光栅范围，请切换光栅！"});
    }
  }
}

// One press is one run to the end of the reach; the release, dispatched inside
// the run's wait, stops it where it is.
TEST_F(RunPanelTest, ReleasingPlusStopsTheRunAndTheDisplayShowsTheReadBack) {
  t.port->expect("B371200", {"\x40", after(0.3), "\x40", after(0.3), "\x40", after(0.3), "\x40", kEnd});
  t.port->expect("*", {"\x05", kEnd}).cancelPendingReplies();
  t.port->expect("g", {"1\rOK\r"});
  t.port->expect("b", {"111729\rOK\r"});
  std::map<std::string, bool> during;
  t.loop.schedule(0.45, [&] {
    for (const char* n : {"CmdWaveLHandPlus", "CmdWaveLHandSub", "CmdAbsoluteWaveLRun", "CmdStopRun", "Frame4",
                          "Frame7", "CboSpeed", "ChkUseDoubleOut"})
      during[n] = enabled(n);
    during["OptGrating(1)"] = enabled("OptGrating", 1);
    drive.release("CmdWaveLHandPlus");
  });
  drive.press("CmdWaveLHandPlus");
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.face().at("TxtWaveLDisplay").text, "00500.00");
  EXPECT_TRUE(during["CmdWaveLHandPlus"]);
  EXPECT_TRUE(during["CmdWaveLHandSub"]);
  for (const char* n : {"CmdAbsoluteWaveLRun", "CmdStopRun", "Frame4", "Frame7", "CboSpeed", "ChkUseDoubleOut",
                        "OptGrating(1)"})
    EXPECT_FALSE(during[n]) << n;
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

TEST_F(RunPanelTest, RightButtonNeitherStartsNorStopsAManualRun) {
  t.face().setText("TxtWaveLDisplay", "00500.00");
  t.face().operatorPress("CmdWaveLHandPlus", -1, 2);
  t.s().BlnBusy = kTrue;
  t.face().operatorRelease("CmdWaveLHandPlus", -1, 2);
  EXPECT_TRUE(lines().empty());
}

// The stop button stays live during a target run and ends it.
TEST_F(RunPanelTest, StopButtonEndsATargetRun) {
  t.port->expect("B" + std::to_string(pos(1000)), {"\x40", after(0.3), "\x40", after(0.3), "\x40", kEnd});
  t.port->expect("*", {kEnd}).cancelPendingReplies();
  t.port->expect("g", {"1\rOK\r"});
  t.port->expect("b", {"128\rOK\r"});
  bool runButtonLive = false;
  t.loop.schedule(0.45, [&] {
    runButtonLive = enabled("CmdAbsoluteWaveLRun");
    drive.click("CmdAbsoluteWaveLRun");  // not armed while its own run goes on
    drive.click("CmdStopRun");
  });
  drive.set("CboAbsoluteWaveL", "1000");
  drive.click("CmdAbsoluteWaveLRun");
  EXPECT_TRUE(t.port->verify());
  EXPECT_TRUE(runButtonLive);
  EXPECT_EQ(t.s().LngCurrentPos, 128);
  EXPECT_EQ(moduleFlags().BlnStopWait, kFalse);
}

enum class Kind { Target, Increment, Manual, Grating };

struct EndStateCase {
  Kind kind;
  bool doubleExit;  // exit type 1 with the second exit in use, or a single exit
};

// Every run handler leaves the face as it found it, except for the exit-port
// controls, which follow the exit type and the check box.
TEST_F(RunPanelTest, EveryRunLeavesTheControlsInTheSameEndState) {
  const EndStateCase cases[] = {
      {Kind::Target, false},  {Kind::Target, true},  {Kind::Increment, false}, {Kind::Increment, true},
      {Kind::Manual, false},  {Kind::Manual, true},  {Kind::Grating, false},   {Kind::Grating, true},
  };
  // The exit port's read-backs, whenever they come.
  t.port->respond("d", {"1\rOK\r"});
  t.port->respond("t", {"0\rOK\r"});
  t.port->respond("T", {"100\rOK\r"});
  t.port->respond("C0", {"OK\r"});
  const char* always[] = {"CmdWaveLHandPlus", "CmdWaveLHandSub", "CmdRelativeAddRun", "CmdRelativeCutRun",
                          "CmdAbsoluteWaveLRun", "Frame1", "CmdToZero", "CmdStopRun", "CboSpeed"};
  for (const EndStateCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind) * 10 + c.doubleExit);
    t.s().IntDoubleOutStype = c.doubleExit ? 1 : 0;
    t.face().at("ChkUseDoubleOut").value = c.doubleExit ? 1 : 0;
    t.s().DblCurrentWaveL = 500;
    t.s().IntCurrentGrating = 1;
    t.face().at("OptGrating", 0).value = 1;
    t.face().at("OptGrating", 1).value = 0;
    switch (c.kind) {
      case Kind::Target:
        expectRun(600, pos(600));
        drive.set("CboAbsoluteWaveL", "600");
        drive.click("CmdAbsoluteWaveLRun");
        break;
      case Kind::Increment:
        expectRun(510, pos(510));
        drive.set("CboRelativeWaveL", "10");
        drive.click("CmdRelativeAddRun");
        break;
      case Kind::Manual:
        t.face().setText("TxtWaveLDisplay", "00500.00");
        expectRun(t.inst->conv.reach(1), 371200);
        drive.press("CmdWaveLHandPlus");
        drive.release("CmdWaveLHandPlus");
        break;
      case Kind::Grating:
        t.port->expect("G2", {"\x40", kEnd});
        t.port->expect("g", {"2\rOK\r"});
        t.port->expect("b", {"768000\rOK\r"});
        drive.click("OptGrating(1)");
        break;
    }
    EXPECT_TRUE(t.port->verify());
    for (const char* n : always) EXPECT_TRUE(enabled(n)) << n;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(enabled("OptGrating", i));
    EXPECT_EQ(enabled("ChkUseDoubleOut"), c.doubleExit);
    EXPECT_EQ(enabled("Frame4"), c.doubleExit);
    // The grating choice leaves the automatic-switching frame enabled whatever the box shows.
    EXPECT_EQ(enabled("Frame7"), c.doubleExit || c.kind == Kind::Grating);
    EXPECT_EQ(t.s().BlnBusy, kFalse);
    EXPECT_EQ(moduleFlags().BlnRunClickReady, kTrue);
  }
}

// A run the host started is busy; the operator's grating choice springs back.
TEST_F(RunPanelTest, GratingChoiceWhileBusySpringsBackToTheGratingInUse) {
  t.port->expect("B" + std::to_string(pos(500)), {"\x40", after(0.5), kEnd});
  t.port->expect("g", {"1\rOK\r"});
  t.port->expect("b", {"111729\rOK\r"});
  int selectedDuring = -1;
  t.loop.schedule(0.2, [&] {
    drive.click("OptGrating(1)");
    selectedDuring = t.face().at("OptGrating", 0).value;
  });
  t.inst->motion.StartRun(500);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(selectedDuring, 1);
  EXPECT_EQ(t.face().at("OptGrating", 1).value, 0);
  EXPECT_EQ(t.s().BlnInnerChange, kFalse);
}

TEST_F(RunPanelTest, GratingChoiceWithAutomaticSwitchingReturnsToExitZero) {
  t.s().IntDoubleOutStype = 1;
  t.s().IntSwitchExport = 1;
  t.face().at("ChkSwitchExport").value = 1;
  t.face().at("ChkUseDoubleOut").value = 1;
  t.port->expect("G3", {kEnd});
  t.port->expect("g", {"3\rOK\r"});
  t.port->expect("b", {"1536000\rOK\r"});
  t.port->expect("C1", {"OK\r"});
  t.port->expect("d", {"1\rOK\r"});
  t.port->expect("t", {"1\rOK\r"});
  t.port->expect("w0", {"OK\r"});
  t.port->expect("c", {"1\rOK\r"});
  t.port->expect("d", {"1\rOK\r"});
  t.port->expect("t", {"0\rOK\r"});
  t.port->expect("T", {"0\rOK\r"});
  drive.click("OptGrating(2)");
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().IntCurrentGrating, 3);
  EXPECT_EQ(t.s().IntDoubleOutStatus, 0);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

TEST_F(RunPanelTest, ReAnchorButtonRepositionsAndRereadsTheSwitchState) {
  t.s().IntDoubleOutStype = 1;
  t.face().at("ChkUseDoubleOut").value = 1;
  t.port->expect("H", {"OK\r"});
  t.port->expect("g", {"1\rOK\r"});
  t.port->expect("b", {"0\rOK\r"});
  t.port->expect("c", {"0\rOK\r"});
  drive.click("CmdToZero");
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

struct SpeedCase {
  const char* typed;
  const char* how;  // "leave", "enter", "key65", "choose"
  std::optional<std::string> sent;
  const char* boxAfter;
};

TEST_F(RunPanelTest, SpeedBoxSendsOnlyALevelInRangeAndOtherwiseShowsTheCurrentOne) {
  const SpeedCase cases[] = {
      {"300", "leave", std::nullopt, "3"},
      {"0", "enter", "V0", "0"},
      {"7", "leave", "V7", "7"},
      {"255", "enter", "V255", "255"},
      {"-1", "leave", std::nullopt, "3"},
      {"99999", "leave", std::nullopt, "3"},  // beyond 16 bits
      {"abc", "leave", "V0", "abc"},          // no leading number counts as 0
      {"7", "key65", std::nullopt, "7"},       // other keys do nothing
      {"3", "enter", std::nullopt, "3"},       // no change
      {"", "choose", "V5", "5"},               // list entry 4 is "5"
  };
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + " " + c.how);
    t.port->clearLog();
    t.s().IntRunSpeed = 3;
    t.face().setText("CboSpeed", "3");
    if (c.sent) t.port->expect(*c.sent, {"OK\r"});
    const std::string how = c.how;
    if (how == "choose") {
      drive.choose("CboSpeed", 4);
    } else {
      drive.set("CboSpeed", c.typed);
      if (how == "leave") drive.leave("CboSpeed");
      if (how == "enter") drive.key("CboSpeed", 13);
      if (how == "key65") drive.key("CboSpeed", 65);
    }
    EXPECT_TRUE(t.port->verify());
    EXPECT_EQ(lines().size(), c.sent ? 1u : 0u);
    EXPECT_EQ(t.face().at("CboSpeed").text, c.boxAfter);
  }
  EXPECT_TRUE(t.dialogs.messages().empty());
}

TEST_F(RunPanelTest, SpeedBoxWhileBusyOrNotConnectedPutsTheCurrentLevelBack) {
  for (bool connected : {true, false}) {
    t.s().BlnConnectStatus = connected ? kTrue : kFalse;
    t.s().BlnBusy = connected ? kTrue : kFalse;
    drive.set("CboSpeed", "9");
    drive.key("CboSpeed", 13);
    EXPECT_EQ(t.face().at("CboSpeed").text, "3");
    drive.choose("CboSpeed", 8);
    EXPECT_EQ(t.face().at("CboSpeed").text, "3");
  }
  EXPECT_TRUE(lines().empty());
}

TEST_F(RunPanelTest, SpeedRefusedByTheInstrumentKeepsTheLevelAndTheTypedText) {
  t.port->expect("V7", {"E01\r"});
  drive.set("CboSpeed", "7");
  drive.leave("CboSpeed");
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().IntRunSpeed, 3);
  EXPECT_EQ(t.face().at("CboSpeed").text, "7");
}

}  // namespace
}  // namespace dd::test
