// The run face as the operator works it: target, increment and manual runs,
// grating choice, re-anchor, stop and speed, on the scripted port.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include <map>
#include <iterator>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "face/FaceDriver.h"
#include "setup_fixture.h"

using namespace std::string_literals;

namespace dd::test {
namespace {

// The trailing s makes a std::string that keeps the embedded NUL. A plain literal would stop at
// the NUL and lose the "OK\r" after it.
const std::string kEnd = "\0OK\r"s;  // end of a run stream

struct RunPanelTest : ConfiguredTest {
  FaceDriver drive{t.face()};
  // moduleFlags() returns shared flags. They are saved here and restored in TearDown so that
  // BlnRunClickReady or BlnStopWait set by one test cannot leak into the next.
  ModuleFlags savedFlags = moduleFlags();

  // Grating 1 in use, E = 1666.666 (reach 1413.41 nm), connected, run buttons armed.
  void SetUp() override {
    ConfiguredTest::SetUp();
    // Speed 3 is the level the speed tests expect the box to fall back to.
    t.s().IntRunSpeed = 3;
    t.face().at("OptGrating", 0).value = 1;
    // Without this flag the run buttons do nothing (see
    // RunButtonsDoNothingBeforeTheFirstOpenOrWhenNotConnected).
    moduleFlags().BlnRunClickReady = kTrue;
  }
  void TearDown() override { moduleFlags() = savedFlags; }

  // Drive positions of the wavelengths used here on grating 1 (zero 0, factor
  // 1666.666, 2304000 steps): asin(wl / 1666.666) x 2304000 / 2pi, rounded,
  // taken once round the turn when negative; the reach is a quarter turn.
  static i32 pos(double waveL) {
    static const std::vector<std::pair<double, i32>> kPositions = {
        {500, 111729},  {510, 114037},   {600, 135041},        {1000, 235967},        {1200, 294749},
        {1313, 332675}, {-1313, 1971325}, {1413.41, 371200}, {-1413.41, 1932800},
    };
    // The 0.005 tolerance matches wavelengths given to two decimals, such as the reach. An
    // unlisted wavelength fails the test, and the -1 it returns would expect "B-1", which no run
    // writes.
    for (const auto& [wl, p] : kPositions)
      if (std::fabs(wl - waveL) < 0.005) return p;
    ADD_FAILURE() << "no position listed for " << waveL << " nm";
    return -1;
  }
  // A run to waveL that ends at once and reads back readBack.
  void expectRun(double waveL, i32 readBack) {
    t.port->expect("B" + std::to_string(pos(waveL)), {kEnd});
    t.port->expect("g", {"1\rOK\r"});
    t.port->expect("b", {std::to_string(readBack) + "\rOK\r"});
  }
  bool enabled(const char* name, int index = -1) { return t.face().at(name, index).enabled; }
};

struct TargetCase {
  const char* entry;
  std::optional<double> runsTo;  // nullopt: refused
  const char* message;           // "" for none
};

// 1313 runs and 1314 is refused, for both signs. Focus is put on CboSpeed first so that a refusal
// visibly moves it to the entry box. Each refusal must also leave the busy mark clear and the run
// button armed.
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
    // The read-back equals the target's position, so the run ends exactly where it was sent.
    if (c.runsTo) expectRun(*c.runsTo, pos(*c.runsTo));
    drive.set("CboAbsoluteWaveL", c.entry);
    drive.click("CmdAbsoluteWaveLRun");
    EXPECT_TRUE(t.port->verify());
    if (c.runsTo) {
      EXPECT_EQ(sent().size(), 3u);
      EXPECT_TRUE(messages().empty());
    } else {
      EXPECT_TRUE(sent().empty());
      EXPECT_EQ(messages(), std::vector<std::string>{c.message});
      EXPECT_EQ(t.face().focus(), "CboAbsoluteWaveL");
    }
    EXPECT_EQ(t.s().BlnBusy, kFalse);
    EXPECT_EQ(moduleFlags().BlnRunClickReady, kTrue);
  }
}

// Option 0 (grating 1) is still selected from SetUp. A message naming grating 2 therefore shows
// that the number comes from IntCurrentGrating and not from the option.
TEST_F(RunPanelTest, TargetRefusalUsesTheNumberOfTheGratingInUseInEnglishToo) {
  t.s().IntCurrentGrating = 2;  // reach 2826.83
  t.s().IntLanguage = 1;
  drive.set("CboAbsoluteWaveL", "2800");
  drive.click("CmdAbsoluteWaveLRun");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(t.dialogs.lastText(), "The target wavelength is not covered by the NO. 2 grating.");
}

// Messages are English for any nonzero language, not only for 1.
TEST_F(RunPanelTest, RefusalsAreEnglishForAnyNonzeroLanguage) {
  struct Case {
    const char* box;
    const char* entry;
    const char* button;
    const char* message;
  };
  const Case cases[] = {
      {"TxtWaveLDisplay", "01312.42", "CmdWaveLHandPlus",
       "The wavelength has exceeded the range of NO.1 grating, please switch to another grating."},
      {"CboAbsoluteWaveL", "abc", "CmdAbsoluteWaveLRun", "Please enter a numerical value."},
      {"CboRelativeWaveL", "x", "CmdRelativeAddRun", "Please enter a numerical value."},
      {"CboRelativeWaveL", "-5", "CmdRelativeCutRun", "Please enter a positive number."},
  };
  // 2 rather than 1 shows that any nonzero language selects English.
  t.s().IntLanguage = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    t.dialogs.clear();
    t.face().setText(c.box, c.entry);
    // A manual run starts on mouse down, so the plus button is pressed; the other buttons act on a
    // click.
    if (std::string(c.button) == "CmdWaveLHandPlus")
      drive.press(c.button);
    else
      drive.click(c.button);
    EXPECT_EQ(messages(), std::vector<std::string>{c.message});
  }
  EXPECT_TRUE(sent().empty());
}

// The first half sends clicks with the flag unarmed. The second half sends them with the
// connection down. Neither case may write anything or show a message.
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
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(messages().empty());
}

struct IncrementCase {
  const char* amount;
  bool add;
  std::optional<double> runsTo;
  std::vector<std::string> messages;
  bool focused;
};

// The amount is applied to DblCurrentWaveL (1200) and not to the display. 1200+200=1400 is refused
// and 1200-200=1000 runs. -5 is refused as not positive, and focus moves only for >>. With -300
// and <<, the message is followed by a check of 1200+300=1500, which is refused too. 0 with >>
// runs to 1200.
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
    EXPECT_EQ(sent().size(), c.runsTo ? 3u : 0u);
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

// From 1312.41 the plus button still runs and from 1312.42 it is refused. The minus button runs
// from -1413.41, and also from +1413.41. Each run goes to plus or minus the reach: B371200, or
// B1932800 = 2304000 - 371200.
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
    // The run target is the reach computed by the instance's converter, which pos() maps back to
    // 371200.
    const double r = t.inst->conv.reach(1);
    if (c.runs) expectRun(c.plus ? r : -r, 0);
    drive.press(c.plus ? "CmdWaveLHandPlus" : "CmdWaveLHandSub");
    EXPECT_TRUE(t.port->verify());
    if (c.runs) {
      EXPECT_EQ(sent().front(), c.plus ? "B371200" : "B1932800");
      EXPECT_TRUE(messages().empty());
    } else {
      EXPECT_TRUE(sent().empty());
      EXPECT_EQ(messages(), std::vector<std::string>{"波长已超出1号光栅范围，请切换光栅！"});
    }
  }
}

// One press is one run to the end of the reach; the release, dispatched inside
// the run's wait, stops it where it is.
TEST_F(RunPanelTest, ReleasingPlusStopsTheRunAndTheDisplayShowsTheReadBack) {
  // The drive sends progress bytes 0.3 s apart, so the release at 0.45 s falls inside the run. The
  // stop line "*" is answered, and cancelPendingReplies drops the rest of the move's stream, so
  // the run ends on the stop's kEnd.
  t.port->expect("B371200", {"\x40", after(0.3), "\x40", after(0.3), "\x40", after(0.3), "\x40", kEnd});
  t.port->expect("*", {"\x05", kEnd}).cancelPendingReplies();
  t.port->expect("g", {"1\rOK\r"});
  t.port->expect("b", {"111729\rOK\r"});
  std::map<std::string, bool> during;
  // Enabled states are sampled before the release, while the run is still in progress.
  t.loop.schedule(0.45, [&] {
    for (const char* n : {"CmdWaveLHandPlus", "CmdWaveLHandSub", "CmdAbsoluteWaveLRun", "CmdStopRun", "Frame4",
                          "Frame7", "CboSpeed", "ChkUseDoubleOut"})
      during[n] = enabled(n);
    during["OptGrating(1)"] = enabled("OptGrating", 1);
    drive.release("CmdWaveLHandPlus");
  });
  drive.press("CmdWaveLHandPlus");
  EXPECT_TRUE(t.port->verify());
  // The read-back 111729 is the position of 500 nm, so the display shows 00500.00 although the run
  // was headed for the reach.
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
  // Button 2 is the right button. The busy mark is set between press and release, and still
  // nothing is written.
  t.face().operatorPress("CmdWaveLHandPlus", -1, 2);
  t.s().BlnBusy = kTrue;
  t.face().operatorRelease("CmdWaveLHandPlus", -1, 2);
  EXPECT_TRUE(sent().empty());
}

// The stop button stays live during a target run and ends it.
TEST_F(RunPanelTest, StopButtonEndsATargetRun) {
  // Only the run button click at 0.45 s goes unheeded, because BlnRunClickReady is disarmed during
  // its own run. The stop click writes "*", and the read-back of 128 shows that the drive stopped
  // partway.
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
  // The stop must not leave its wait flag set for the next run.
  EXPECT_EQ(moduleFlags().BlnStopWait, kFalse);
}

enum class Kind { Target, Increment, Manual, Grating };

// The run face's controls that the run handlers lock and free.
const char* const kRunControls[] = {"CmdWaveLHandPlus", "CmdWaveLHandSub", "CmdRelativeAddRun", "CmdRelativeCutRun",
                                    "CmdAbsoluteWaveLRun", "OptGrating(0)", "OptGrating(1)", "OptGrating(2)",
                                    "Frame1", "CmdToZero", "CmdStopRun", "CboSpeed", "ChkUseDoubleOut", "Frame4",
                                    "Frame7"};

struct ExitSetup {
  i16 type;
  int inUse;  // ChkUseDoubleOut
};

struct RunKindTest : RunPanelTest {
  // The exit port as the case has it, and its read-backs whenever they come.
  void exitPort(ExitSetup e) {
    t.s().IntDoubleOutStype = e.type;
    t.face().at("ChkUseDoubleOut").value = e.inUse;
    t.port->clearResponses();
    t.port->respond("d", {std::to_string(e.inUse) + "\rOK\r"});
    t.port->respond("t", {"0\rOK\r"});
    t.port->respond("T", {"100\rOK\r"});
    t.port->respond("C0", {"OK\r"});
  }
  // One run of the kind from 500 nm on grating 1; the drive answers the move with `stream`.
  void run(Kind kind, std::vector<Piece> stream) {
    t.s().DblCurrentWaveL = 500;
    t.s().IntCurrentGrating = 1;
    t.face().at("OptGrating", 0).value = 1;
    t.face().at("OptGrating", 1).value = 0;
    const double target = kind == Kind::Target ? 600 : kind == Kind::Increment ? 510 : t.inst->conv.reach(1);
    // A grating change writes G2 instead of a B move, and its read-backs report grating 2.
    if (kind == Kind::Grating) {
      t.port->expect("G2", stream);
      t.port->expect("g", {"2\rOK\r"});
      t.port->expect("b", {"768000\rOK\r"});
    } else {
      t.port->expect("B" + std::to_string(pos(target)), stream);
      t.port->expect("g", {"1\rOK\r"});
      t.port->expect("b", {std::to_string(pos(target)) + "\rOK\r"});
    }
    switch (kind) {
      case Kind::Target:
        drive.set("CboAbsoluteWaveL", "600");
        drive.click("CmdAbsoluteWaveLRun");
        break;
      case Kind::Increment:
        drive.set("CboRelativeWaveL", "10");
        drive.click("CmdRelativeAddRun");
        break;
      case Kind::Manual:
        t.face().setText("TxtWaveLDisplay", "00500.00");
        drive.press("CmdWaveLHandPlus");
        drive.release("CmdWaveLHandPlus");
        break;
      case Kind::Grating:
        drive.click("OptGrating(1)");
        break;
    }
  }
  std::set<std::string> disabledRunControls() {
    std::set<std::string> out;
    for (const char* k : kRunControls)
      if (!t.face().findKey(k)->enabled) out.insert(k);
    return out;
  }
};

struct EndStateCase {
  Kind kind;
  ExitSetup exit;
  std::set<std::string> disabledAfter;
};

// Every run handler frees what it locked; the exit-port controls follow the
// exit type and the check box, the grating choice with its own variant.
TEST_F(RunKindTest, EveryRunLeavesTheControlsInTheSameEndState) {
  using S = std::set<std::string>;
  const S none, all = {"ChkUseDoubleOut", "Frame4", "Frame7"};
  const EndStateCase cases[] = {
      {Kind::Target, {0, 0}, all},
      {Kind::Target, {1, 1}, none},
      {Kind::Target, {1, 0}, {"Frame4", "Frame7"}},
      {Kind::Target, {0, 1}, {"ChkUseDoubleOut"}},
      {Kind::Increment, {0, 0}, all},
      {Kind::Increment, {1, 1}, none},
      {Kind::Increment, {1, 0}, {"Frame4", "Frame7"}},
      {Kind::Manual, {0, 0}, all},
      {Kind::Manual, {1, 1}, none},
      {Kind::Manual, {0, 1}, {"ChkUseDoubleOut"}},
      {Kind::Grating, {0, 0}, {"ChkUseDoubleOut", "Frame4"}},
      {Kind::Grating, {1, 1}, none},
      {Kind::Grating, {1, 0}, {"Frame4"}},
      {Kind::Grating, {0, 1}, {"ChkUseDoubleOut"}},
  };
  for (const EndStateCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind) * 100 + c.exit.type * 10 + c.exit.inUse);
    exitPort(c.exit);
    run(c.kind, {"\x40", kEnd});
    EXPECT_TRUE(t.port->verify());
    EXPECT_EQ(disabledRunControls(), c.disabledAfter);
    EXPECT_EQ(t.s().BlnBusy, kFalse);
    EXPECT_EQ(moduleFlags().BlnRunClickReady, kTrue);
  }
}

// What each handler locks while the drive moves: the stop button stays live
// for the target and increment runs, the target button for its own run, the
// + and - buttons for the manual run so that their release reaches them.
TEST_F(RunKindTest, EachRunLocksItsOwnSetWhileTheDriveMoves) {
  // The target run leaves its own run button, the grating options, Frame7 and the stop button
  // enabled. The increment run also disables the target button.
  const std::set<std::string> target = {"CmdWaveLHandPlus", "CmdWaveLHandSub", "CmdRelativeAddRun",
                                        "CmdRelativeCutRun", "Frame1", "CmdToZero", "CboSpeed",
                                        "ChkUseDoubleOut", "Frame4"};
  std::set<std::string> increment = target;
  increment.insert("CmdAbsoluteWaveLRun");
  const std::set<std::string> manual = {"CmdRelativeAddRun", "CmdRelativeCutRun", "CmdAbsoluteWaveLRun",
                                        "OptGrating(0)",     "OptGrating(1)",     "OptGrating(2)",
                                        "CmdToZero",         "CmdStopRun",        "Frame7",
                                        "CboSpeed",          "ChkUseDoubleOut",   "Frame4"};
  std::set<std::string> grating = manual;
  grating.insert({"CmdWaveLHandPlus", "CmdWaveLHandSub"});
  const std::pair<Kind, std::set<std::string>> cases[] = {
      {Kind::Target, target}, {Kind::Increment, increment}, {Kind::Manual, manual}, {Kind::Grating, grating}};
  for (const auto& [kind, locked] : cases) {
    SCOPED_TRACE(static_cast<int>(kind));
    exitPort({1, 1});
    std::set<std::string> during;
    // The sample is taken at 0.2 s, within the drive's 0.5 s pause, so the run is still in
    // progress.
    t.loop.schedule(0.2, [&] { during = disabledRunControls(); });
    run(kind, {"\x40", after(0.5), kEnd});
    EXPECT_TRUE(t.port->verify());
    EXPECT_EQ(during, locked);
    // With the exit at {1, 1}, every run ends with all controls enabled again.
    EXPECT_TRUE(disabledRunControls().empty());
  }
}

struct FailureCase {
  const char* how;  // "+", "-", "target", ">>"
  ExitSetup exit;
  std::set<std::string> disabledAfter;
};

// No grating known yet (no reach to check against): each handler's own way out.
TEST_F(RunKindTest, ARunThatFailsBeforeItStartsFreesTheFaceByItsOwnRule) {
  const FailureCase cases[] = {
      // +, - and the manual run set come back; Frame4 and Frame7 follow the box;
      // only + also sets the box by the exit type.
      {"+", {1, 1}, {"Frame1"}},
      {"+", {0, 0}, {"ChkUseDoubleOut", "Frame4", "Frame7", "Frame1"}},
      {"-", {1, 1}, {"ChkUseDoubleOut", "Frame1"}},
      {"-", {0, 0}, {"ChkUseDoubleOut", "Frame4", "Frame7", "Frame1"}},
      // The target run's list, the box by the exit type and Frame4 by the box.
      {"target", {1, 1}, {"CmdAbsoluteWaveLRun", "OptGrating(0)", "OptGrating(1)", "OptGrating(2)", "CmdStopRun",
                          "Frame7"}},
      {"target", {0, 1}, {"ChkUseDoubleOut", "CmdAbsoluteWaveLRun", "OptGrating(0)", "OptGrating(1)",
                          "OptGrating(2)", "CmdStopRun", "Frame7"}},
      // The increment run ends quietly and touches nothing.
      {">>", {1, 1}, {kRunControls, std::end(kRunControls)}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(std::string(c.how) + " " + std::to_string(c.exit.type) + std::to_string(c.exit.inUse));
    exitPort(c.exit);
    for (const char* k : kRunControls) t.face().findKey(k)->enabled = false;
    t.s().IntCurrentGrating = 0;
    t.face().setText("TxtWaveLDisplay", "00500.00");
    drive.set("CboAbsoluteWaveL", "600");
    drive.set("CboRelativeWaveL", "10");
    const std::string how = c.how;
    // Straight to the handlers: the controls are disabled to show what each one frees.
    if (how == "+" || how == "-") t.inst->runPanel.CmdWaveLHand_MouseDown(how == "+", 1);
    if (how == "target") t.inst->runPanel.CmdAbsoluteWaveLRun_Click();
    // The increment run frees nothing, so every control stays disabled.
    if (how == ">>") t.inst->runPanel.CmdRelativeRun_Click(true);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(disabledRunControls(), c.disabledAfter);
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

// After G3 and its read-backs, the automatic switching writes C1 and reads the exit state (status
// 1). It then writes w0 to send the mirror to exit 0, and reads the switch state, the exit state
// (now 0) and the mirror position in that order.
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

// A refused grating choice leaves the drive where it was: the mirror stays too
// (no "w0" and none of the exit read-backs), and the choice springs back.
TEST_F(RunPanelTest, ARefusedGratingChoiceWithAutomaticSwitchingLeavesTheExitAlone) {
  struct Case {
    const char* what;
    int option;
    std::function<void(ControlState&)> arrange;
  };
  const std::vector<Case> cases = {
      {"not installed", 1, [](ControlState& s) { s.GratingInstalled[1] = kFalse; }},
      {"beyond the grating count", 2, [](ControlState& s) { s.IntGratingCounts = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestInstance inst;
    inst.port->open(1);
    configureThreeGratings(inst.s());
    ControlState& s = inst.s();
    s.IntDoubleOutStype = 1;
    s.IntSwitchExport = 1;
    c.arrange(s);
    inst.face().at("OptGrating", 0).value = 1;
    inst.face().at("ChkSwitchExport").value = 1;
    inst.face().at("ChkUseDoubleOut").value = 1;
    FaceDriver d{inst.face()};
    d.click("OptGrating(" + std::to_string(c.option) + ")");
    inst.loop.runFor(3);
    EXPECT_TRUE(inst.port->writtenLines().empty()) << ::testing::PrintToString(inst.port->writtenLines());
    // Each refusal shows exactly one dialog, whatever its reason.
    EXPECT_EQ(inst.dialogs.texts().size(), 1u);
    EXPECT_EQ(s.IntCurrentGrating, 1);
    EXPECT_EQ(inst.face().at("OptGrating", 0).value, 1);
    EXPECT_EQ(s.BlnBusy, kFalse);
    // The run button being enabled again shows that the refusal freed the controls it had locked.
    EXPECT_TRUE(inst.face().at("CmdAbsoluteWaveLRun").enabled);
  }
}

// CmdToZero writes H, reads back grating and position, and then, with exit type 1 and the box
// checked, reads the switch state with "c".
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

// Only levels from 0 to 255 that differ from the current level are sent. 300, -1 and the 16-bit
// overflow 99999 put "3" back in the box. "abc" is sent as V0 but left as typed. Key 13 (Enter)
// and leaving the box send; key 65 does nothing. Choosing list entry 4 sends V5.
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
    EXPECT_EQ(sent().size(), c.sent ? 1u : 0u);
    EXPECT_EQ(t.face().at("CboSpeed").text, c.boxAfter);
  }
  EXPECT_TRUE(t.dialogs.messages().empty());
}

TEST_F(RunPanelTest, SpeedBoxWhileBusyOrNotConnectedPutsTheCurrentLevelBack) {
  // Connected runs pair with busy and disconnected runs with not busy, so each condition alone is
  // shown to reset the box for both typing and choosing.
  for (bool connected : {true, false}) {
    t.s().BlnConnectStatus = connected ? kTrue : kFalse;
    t.s().BlnBusy = connected ? kTrue : kFalse;
    drive.set("CboSpeed", "9");
    drive.key("CboSpeed", 13);
    EXPECT_EQ(t.face().at("CboSpeed").text, "3");
    drive.choose("CboSpeed", 8);
    EXPECT_EQ(t.face().at("CboSpeed").text, "3");
  }
  EXPECT_TRUE(sent().empty());
}

// The instrument answers with an error, so the stored level stays 3 and the box is not reset to
// it.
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
