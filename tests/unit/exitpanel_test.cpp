// The exit-port frames of the run face and the exit-port tab, on the scripted
// port: mirror moves, switch wavelength, exit choice and the two check boxes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "face/FaceDriver.h"
#include "support/TestInstance.h"

namespace dd::test {
namespace {

// Drives the run face and exit-port tab through FaceDriver as an operator would, each test
// scripting the port's answers first.
struct ExitPanelTest : ::testing::Test {
  TestInstance t;
  FaceDriver drive{t.face()};

  // A motorized double exit in use, automatic switching off, mirror at 100.
  void SetUp() override {
    t.port->open(1);
    ControlState& s = t.s();
    s.BlnConnectStatus = kTrue;
    s.IntDoubleOutStype = 1;
    s.LngSpecTotalSteps = 2304000;
    s.IntGratingCounts = 2;
    s.GratingZeroPos = {0, 1152000, 0};
    s.GratingEmendation = {1666.666, 3333.333, 0};
    s.GratingLines = {1200, 600, 0};
    // Only grating 1 is installed, so each switch-wavelength write below carries a single A
    // position.
    s.GratingInstalled = {kTrue, kFalse, kFalse};
    s.IntCurrentGrating = 1;
    s.LngDoubleOutCurPos = 100;
    t.face().at("ChkUseDoubleOut").value = 1;
    t.face().at("OptOut", 0).value = 1;
  }
  const std::vector<std::string>& lines() { return t.port->writtenLines(); }
  std::vector<std::string> messages() { return t.dialogs.texts(); }
  // Reads the control's own flag, not Face::effectiveEnabled, so a control inside a disabled frame
  // still reads as enabled here.
  bool enabled(const char* name, int index = -1) { return t.face().at(name, index).enabled; }
};

// The text typed into the increment box, the button pressed, and the W line expected, or none when
// the move is refused.
struct RelCase {
  const char* increment;
  const char* button;
  std::optional<std::string> move;
};

TEST_F(ExitPanelTest, RelativeMirrorMoveTakesTheRoundedSizeOfTheIncrement) {
  // With the mirror at 100, button 0 subtracts and button 1 adds; the sign of the increment is
  // dropped (-150 adds 150), halves round to even (12.5 gives 88, 13.5 gives 114), ending exactly
  // at 0 is allowed, text counts as 0 (abc gives W100), and 100 - 150 is refused.
  const RelCase cases[] = {
      {"150", "CmdDoubleOutRel(0)", std::nullopt},
      {"150", "CmdDoubleOutRel(1)", "W250"},
      {"-150", "CmdDoubleOutRel(1)", "W250"},
      {"12.5", "CmdDoubleOutRel(0)", "W88"},
      {"13.5", "CmdDoubleOutRel(1)", "W114"},
      {"100", "CmdDoubleOutRel(0)", "W0"},
      {"abc", "CmdDoubleOutRel(1)", "W100"},
  };
  for (const RelCase& c : cases) {
    SCOPED_TRACE(std::string(c.increment) + " " + c.button);
    t.port->clearLog();
    t.dialogs.clear();
    t.s().LngDoubleOutCurPos = 100;
    if (c.move) {
      // Each move is its W line and a T read-back; answering 100 keeps the mirror at 100 for the
      // next row.
      t.port->expect(*c.move, {"OK\r"});
      t.port->expect("T", {"100\rOK\r"});
    }
    drive.set("TxtDoubleOutRel", c.increment);
    drive.click(c.button);
    EXPECT_TRUE(t.port->verify());
    if (c.move) {
      EXPECT_TRUE(messages().empty());
    } else {
      EXPECT_TRUE(lines().empty());
      EXPECT_EQ(messages(), std::vector<std::string>{"减小值过大，终值将小于零！"});
    }
  }
}

// Neither box is checked: -5 goes out as W-5, and -144000.7 becomes W144001, its rounded size; the
// Q W A E read-backs then refill both boxes.
TEST_F(ExitPanelTest, AbsoluteMoveAndAnchorSendTheirNumbersUnchecked) {
  t.port->expect("W-5", {"OK\r"});
  t.port->expect("T", {"0\rOK\r"});
  drive.set("TxtDoubleOutAim", "-5");
  drive.click("CmdDoubleOutAim");
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(drive.get("LblDoubleOutPos", "caption"), "0");

  t.port->expect("S", {"OK\r"});
  t.port->expect("W144001", {"OK\r"});
  t.port->expect("E01", {"OK\r"});
  t.port->expect("Q", {"OK\r"});
  t.port->expect("W", {"144001\rOK\r"});
  t.port->expect("A", {"111729\rOK\r"});
  t.port->expect("E", {"OK\r"});
  drive.set("TxtDoubleOutAnchor", "-144000.7");
  drive.click("CmdDoubleOutAdjust");
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(drive.get("TxtDoubleOutAnchor", "text"), "144001");
  // 111729 steps on grating 1 are 111729 x 2pi / 2304000 = 0.3047 rad, and 1666.666 x sin 0.3047 =
  // 500 nm.
  EXPECT_EQ(drive.get("TxtSwitchWL", "text"), "500");
}

// While busy: busy_test.cpp.
TEST_F(ExitPanelTest, MirrorButtonsDoNothingWhileNotConnected) {
  t.s().BlnConnectStatus = kFalse;
  drive.click("CmdDoubleOutRel(0)");
  drive.click("CmdDoubleOutRel(1)");
  drive.click("CmdDoubleOutAim");
  drive.click("CmdDoubleOutAdjust");
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(messages().empty());
}

TEST_F(ExitPanelTest, DoubleClickCopiesTheMirrorPositionIntoTheAnchorBox) {
  // The label's caption is copied as it stands; its initial caption is 0000, and nothing is sent.
  drive.dblclick("TxtDoubleOutAnchor");
  EXPECT_EQ(drive.get("TxtDoubleOutAnchor", "text"), "0000");
  t.face().setCaption("LblDoubleOutPos", -1, "143990");
  drive.dblclick("TxtDoubleOutAnchor");
  EXPECT_EQ(drive.get("TxtDoubleOutAnchor", "text"), "143990");
  EXPECT_TRUE(lines().empty());
}

// The switch wavelength as the instrument keeps it: one position per installed grating.
void expectSwitchWrite(FakeSerialPort& port, const std::string& a, const std::string& readBack) {
  // S and E01 bracket the A line that carries the position; then come the Q W A E read-backs,
  // whose A answer readBack sets the shown wavelength, and the d and t state queries.
  port.expect("S", {"OK\r"});
  port.expect(a, {"OK\r"});
  port.expect("E01", {"OK\r"});
  port.expect("Q", {"OK\r"});
  port.expect("W", {"144000\rOK\r"});
  port.expect("A", {readBack + "\rOK\r"});
  port.expect("E", {"OK\r"});
  port.expect("d", {"1\rOK\r"});
  port.expect("t", {"0\rOK\r"});
}

TEST_F(ExitPanelTest, WithAutomaticSwitchingTheFourthTypedCharacterWritesTheWavelength) {
  t.face().at("ChkSwitchExport").value = 1;
  // 1050 nm on grating 1: asin(1050 / 1666.666) x 2304000 / 2pi = 249920.9 steps.
  expectSwitchWrite(*t.port, "A249921", "249921");
  drive.set("TxtSwitchWL", "1050.5");
  EXPECT_TRUE(t.port->verify());
  // The stored value is the four-character 1050, not the full 1050.5 typed.
  EXPECT_DOUBLE_EQ(t.s().DblSwitchWaveL, 1050);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

// A read-back writing a four-character wavelength into the box is no typing.
TEST_F(ExitPanelTest, CodeWritingTheSwitchBoxStartsNoWrite) {
  // Automatic switching is on, yet Ask_DoubleOutPara's filling of the box raises no change, so
  // only the four read-back lines go out.
  t.face().at("ChkSwitchExport").value = 1;
  t.port->expect("Q", {"OK\r"});
  t.port->expect("W", {"144000\rOK\r"});
  t.port->expect("A", {"111729\rOK\r"});
  t.port->expect("E", {"OK\r"});
  t.inst->exitReadback.Ask_DoubleOutPara();
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(drive.get("TxtSwitchWL", "text"), "500");
}

TEST_F(ExitPanelTest, WithoutAutomaticSwitchingOnlyTheSetButtonWrites) {
  drive.set("TxtSwitchWL", "1050");
  EXPECT_TRUE(lines().empty());
  expectSwitchWrite(*t.port, "A249921", "249921");
  drive.click("CmdSwitchSet");
  EXPECT_TRUE(t.port->verify());
}

// Text is refused with a message and the box goes back to DblSwitchWaveL, 612.5; while busy the
// click is ignored silently, but the box is still restored and nothing is written.
TEST_F(ExitPanelTest, SetButtonRefusesTextAndRestoresTheBox) {
  t.s().DblSwitchWaveL = 612.5;
  drive.set("TxtSwitchWL", "6x");
  drive.click("CmdSwitchSet");
  EXPECT_EQ(messages(), std::vector<std::string>{"请输入数值！"});
  EXPECT_EQ(drive.get("TxtSwitchWL", "text"), "612.5");

  t.dialogs.clear();
  t.s().BlnBusy = kTrue;
  drive.set("TxtSwitchWL", "700");
  drive.click("CmdSwitchSet");
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(drive.get("TxtSwitchWL", "text"), "612.5");
  EXPECT_TRUE(lines().empty());
}

// The w1 answer comes 0.5 s later on the loop's clock; the probe scheduled at 0.2 s runs inside
// that wait and records the note and the locks as they stand then.
TEST_F(ExitPanelTest, ExitChoiceShowsTheWaitNoteAndLocksTheRunFaceMeanwhile) {
  t.port->expect("w1", {after(0.5), "OK\r"});
  t.port->expect("c", {"0\rOK\r"});
  t.port->expect("d", {"1\rOK\r"});
  t.port->expect("t", {"1\rOK\r"});
  t.port->expect("T", {"144000\rOK\r"});
  bool noteShown = false, otherExitLive = true, speedLive = true, stopLive = true;
  std::string noteText;
  t.loop.schedule(0.2, [&] {
    noteShown = t.face().at("FrmWaiting").visible;
    noteText = t.face().at("LblWaiting").caption;
    otherExitLive = enabled("OptOut", 0);
    speedLive = enabled("CboSpeed");
    stopLive = enabled("CmdStopRun");
  });
  drive.click("OptOut(1)");
  EXPECT_TRUE(t.port->verify());
  EXPECT_TRUE(noteShown);
  EXPECT_EQ(noteText, "正转换出口，请稍等");
  EXPECT_FALSE(otherExitLive);
  EXPECT_FALSE(speedLive);
  EXPECT_FALSE(stopLive);
  EXPECT_FALSE(t.face().at("FrmWaiting").visible);
  for (const char* n : {"CboSpeed", "CmdStopRun", "Frame1", "Frame7", "CmdToZero", "ChkUseDoubleOut",
                        "CmdAbsoluteWaveLRun"})
    EXPECT_TRUE(enabled(n)) << n;
  EXPECT_TRUE(enabled("OptOut", 0));
  EXPECT_EQ(drive.get("OptOut(1)", "value"), "1");
  EXPECT_EQ(t.s().IntDoubleOutStatus, 1);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

// While busy the click is undone, exit 0 selected again and BlnInnerChange left down; while not
// connected the new choice simply stands and nothing is sent.
TEST_F(ExitPanelTest, ExitChoiceWhileBusyReturnsToTheActiveExitAndWhileNotConnectedOnlySelects) {
  t.s().BlnBusy = kTrue;
  drive.click("OptOut(1)");
  EXPECT_EQ(drive.get("OptOut(0)", "value"), "1");
  EXPECT_EQ(drive.get("OptOut(1)", "value"), "0");
  EXPECT_EQ(t.s().BlnInnerChange, kFalse);

  t.s().BlnBusy = kFalse;
  t.s().BlnConnectStatus = kFalse;
  drive.click("OptOut(1)");
  EXPECT_EQ(drive.get("OptOut(1)", "value"), "1");
  EXPECT_TRUE(lines().empty());
}

// Unchecking on the run face sends D0 and the box follows the d answer 0; the double-exit frames
// and switch box are then disabled, so the run-face box can no longer be clicked.
TEST_F(ExitPanelTest, SecondExitOffFromTheRunFaceBackOnOnlyFromTheTab) {
  t.port->expect("D0", {"OK\r"});
  t.port->expect("d", {"0\rOK\r"});
  drive.click("ChkUseDoubleOut");
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(drive.get("ChkUseDoubleOut", "value"), "0");
  for (const char* n : {"Frame4", "Frame7", "ChkSwitchExport"}) EXPECT_FALSE(enabled(n)) << n;
  EXPECT_THROW(drive.click("ChkUseDoubleOut"), FaceDriverError);  // inside the disabled frame

  // Turning it back on goes through the tab's ChkDoubleOutEnabled: D1, and the d answer 1 checks
  // the run-face box again while the frames stay disabled.
  t.port->expect("D1", {"OK\r"});
  t.port->expect("d", {"1\rOK\r"});
  drive.click("ChkDoubleOutEnabled");
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(drive.get("ChkUseDoubleOut", "value"), "1");
  for (const char* n : {"Frame4", "Frame7", "ChkSwitchExport"}) EXPECT_FALSE(enabled(n)) << n;
  EXPECT_EQ(t.s().BlnInnerChange, kFalse);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

TEST_F(ExitPanelTest, SwitchBoxWhileNotConnectedIsPutBack) {
  t.s().BlnConnectStatus = kFalse;
  t.s().IntSwitchExport = 0;
  drive.click("ChkSwitchExport");
  EXPECT_EQ(drive.get("ChkSwitchExport", "value"), "0");
  EXPECT_EQ(t.s().BlnInnerChange, kFalse);
  EXPECT_TRUE(lines().empty());
}

// C1 and the d and t queries turn switching on; IntSwitchExport becomes 1 and the switch box and
// Set button, disabled beforehand, are enabled along with the run-face controls.
TEST_F(ExitPanelTest, SwitchBoxTurnsAutomaticSwitchingOnAndFreesItsFields) {
  t.face().setEnabled("TxtSwitchWL", false);
  t.face().setEnabled("CmdSwitchSet", false);
  t.port->expect("C1", {"OK\r"});
  t.port->expect("d", {"1\rOK\r"});
  t.port->expect("t", {"0\rOK\r"});
  drive.click("ChkSwitchExport");
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().IntSwitchExport, 1);
  EXPECT_TRUE(enabled("TxtSwitchWL"));
  EXPECT_TRUE(enabled("CmdSwitchSet"));
  for (const char* n : {"Frame7", "CmdToZero", "CboSpeed", "CmdStopRun"}) EXPECT_TRUE(enabled(n)) << n;
}

}  // namespace
}  // namespace dd::test
