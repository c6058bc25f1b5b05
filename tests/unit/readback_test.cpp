// Read-backs of the drive (grating, position, speed) and of the exit port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accessories/ExitReadback.h"
#include "core/FaceWrites.h"
#include "drive/DriveReadback.h"
#include "support/TestInstance.h"

namespace dd::test {
namespace {

// One grating: zero 0, factor 1666.666, 2304000 steps; connected, motorized double exit.
class ReadbackTest : public ::testing::Test {
 protected:
  // Three gratings are installed and grating 1 is current. Exit type 1 with a live connection
  // makes the exit read-backs use the port; the last test shows that types 0 and 2 write nothing.
  // The port is opened here, and closing it (as the switch-status failure test does) makes the
  // reads fail.
  ReadbackTest() {
    ControlState& s = t.s();
    s.LngSpecTotalSteps = 2304000;
    s.IntGratingCounts = 3;
    s.GratingEmendation = {1666.666, 1111.111, 833.333};
    s.GratingInstalled = {kTrue, kTrue, kTrue};
    s.IntCurrentGrating = 1;
    s.IntDoubleOutStype = 1;
    s.BlnConnectStatus = kTrue;
    t.port->open(1);
  }
  // Queues one reply for the next write of this line; t.port->verify() and the strict port check
  // the written lines against the queued ones.
  void expect(const std::string& line, const std::string& reply) { t.port->expect(line, {reply}); }
  DriveReadback& drive() { return *t.ctx().readback; }
  ExitReadback& exit() { return *t.ctx().exitReadback; }

  TestInstance t;
};

TEST_F(ReadbackTest, PositionReplyBecomesStepsAndTheFormattedWavelength) {
  expect("b", "2281985\rOK\r");
  drive().readPosition(Wait::Delay);
  EXPECT_EQ(t.s().LngCurrentPos, 2281985);
  EXPECT_DOUBLE_EQ(t.s().DblCurrentWaveL, -100);
  EXPECT_EQ(t.face().at("TxtWaveLDisplay").text, "-00100.00");
}

// Grating numbers start at 1 and options at 0, so grating 3 checks option 2 and unchecks the
// others. BlnInnerChange staying kFalse shows that the selection did not start a change.
TEST_F(ReadbackTest, GratingReplySelectsItsOptionWithoutAGratingChange) {
  // A grating change would write "G3", which the strict port refuses.
  expect("g", "3\rOK\r");
  drive().readGrating(Wait::Delay);
  EXPECT_EQ(t.s().IntCurrentGrating, 3);
  EXPECT_EQ(t.face().at("TxtGaratingDisplay").text, "No.3");
  EXPECT_EQ(t.face().at("OptGrating", 2).value, 1);
  EXPECT_EQ(t.face().at("OptGrating", 0).value, 0);
  EXPECT_EQ(t.s().BlnInnerChange, kFalse);
}

// Each read-back throws to its caller instead of reporting the error itself. RefreshPosition reads
// the grating first, so a reply whose digits name no grating option ends it there.
TEST_F(ReadbackTest, ReadBacksWithoutADigitFailToTheirCaller) {
  expect("g", "OK\r");
  EXPECT_ANY_THROW(drive().readGrating(Wait::Delay));
  expect("b", "N\r");
  EXPECT_ANY_THROW(drive().readPosition(Wait::Delay));
  expect("g", "E04\r");  // digits of an error code count: grating 0 has no option
  EXPECT_ANY_THROW(drive().RefreshPosition());
}

// The replies are queued in the order the method asks: speed, grating, then position. The busy
// mark is set beforehand to show that the method leaves it alone, and the display text is saved to
// show that it is not redrawn.
TEST_F(ReadbackTest, AskWaveLGratingSpeedReadsAllThreeWithoutTouchingDisplaysOrBusy) {
  t.s().BlnBusy = kTrue;
  expect("v", "12\rOK\r");
  expect("g", "2\rOK\r");
  expect("b", "111729\rOK\r");
  const std::string before = t.face().at("TxtWaveLDisplay").text;
  drive().Ask_WaveLGrating_Speed();
  EXPECT_EQ(t.s().IntRunSpeed, 12);
  EXPECT_EQ(t.s().IntCurrentGrating, 2);
  EXPECT_EQ(t.s().LngCurrentPos, 111729);
  EXPECT_EQ(t.face().at("TxtWaveLDisplay").text, before);
  EXPECT_EQ(t.s().BlnBusy, kTrue);
  EXPECT_TRUE(t.dialogs.messages().empty());
}

// With IntLanguage 1 the failure text is English. The grating reply overflows a 16-bit value, so
// no "b" is queued or read. The speed, which was read before the failure, is kept, and the error
// is reported in a dialog instead of being thrown.
TEST_F(ReadbackTest, AskWaveLGratingSpeedReportsAFailureAndKeepsWhatItRead) {
  t.s().IntLanguage = 1;
  expect("v", "7\rOK\r");
  expect("g", "99999\rOK\r");  // beyond 16 bits
  drive().Ask_WaveLGrating_Speed();
  EXPECT_EQ(t.s().IntRunSpeed, 7);
  EXPECT_EQ(t.dialogs.texts(), std::vector<std::string>{"Ask_WaveLGrating_Speed error!"});
}

// Run once without and once with an operation holding the busy mark. Only in the second case must
// BlnBusy stay set after the refresh. With exit type 1, the refresh also asks for the exit state
// ("d", "t") after the position.
TEST_F(ReadbackTest, RefreshPositionClearsTheMarkOnlyWhenNoOperationHoldsIt) {
  for (bool nested : {false, true}) {
    t.s().BlnBusy = kTrue;
    if (nested) t.ctx().acquireBusy();
    expect("g", "1\rOK\r");
    expect("b", "2281985\rOK\r");
    expect("d", "1\rOK\r");
    expect("t", "0\rOK\r");
    drive().RefreshPosition();
    EXPECT_EQ(t.s().BlnBusy, nested ? kTrue : kFalse) << nested;
    EXPECT_EQ(t.face().at("TxtWaveLDisplay").text, "-00100.00");
    if (nested) t.ctx().releaseBusy();
  }
}

// Each case first selects option 1 quietly so that a change is visible. Reply 1 selects option 1
// and reply 0 selects option 0. Reply 2 is stored but unchecks both options. "N" has no digit, so
// it is stored as 0 and selects option 0.
TEST_F(ReadbackTest, ExitStatusReplies) {
  struct Case {
    std::string reply;
    i16 status;
    int opt0, opt1;
  };
  for (const auto& c : std::vector<Case>{{"1\rOK\r", 1, 0, 1}, {"0\rOK\r", 0, 1, 0}, {"2\rOK\r", 2, 0, 0},
                                         {"N\r", 0, 1, 0}}) {
    selectQuietly(t.ctx(), "OptOut", 1);
    expect("d", "1\rOK\r");
    expect("t", c.reply);
    exit().Ask_DoubleOutState();
    EXPECT_EQ(t.s().IntDoubleOutStatus, c.status) << c.reply;
    EXPECT_EQ(t.face().at("OptOut", 0).value, c.opt0) << c.reply;
    EXPECT_EQ(t.face().at("OptOut", 1).value, c.opt1) << c.reply;
  }
}

// A "d" reply of 0, or one with no digit, unchecks the use box and disables Frame7, Frame4 and
// ChkSwitchExport. The controls are enabled again before each case so that the disabling can be
// seen.
TEST_F(ReadbackTest, SecondExitOutOfUseDisablesTheExitControls) {
  for (const std::string reply : {"0\rOK\r", "OK\r"}) {
    checkQuietly(t.ctx(), "ChkUseDoubleOut", -1, 1);
    for (const char* c : {"Frame7", "Frame4", "ChkSwitchExport"}) t.face().setEnabled(c, true);
    expect("d", reply);
    expect("t", "0\rOK\r");
    exit().Ask_DoubleOutState();
    EXPECT_EQ(t.face().at("ChkUseDoubleOut").value, 0) << reply;
    for (const char* c : {"Frame7", "Frame4", "ChkSwitchExport"}) EXPECT_FALSE(t.face().at(c).enabled) << c;
  }
}

// Both dependent controls start disabled, so enabling them can only come from the reply 1.
TEST_F(ReadbackTest, SwitchStatusChecksTheBoxQuietlyAndClearsTheMarkOnlyWhenOutermost) {
  // The box's own handler would write "C1"; the strict port refuses it.
  t.face().setEnabled("TxtSwitchWL", false);
  t.face().setEnabled("CmdSwitchSet", false);
  t.s().BlnBusy = kTrue;
  expect("c", "1\rOK\r");
  exit().GetDoubleOutSwitchStatus();
  EXPECT_EQ(t.s().IntSwitchExport, 1);
  EXPECT_EQ(t.face().at("ChkSwitchExport").value, 1);
  EXPECT_TRUE(t.face().at("TxtSwitchWL").enabled);
  EXPECT_TRUE(t.face().at("CmdSwitchSet").enabled);
  EXPECT_EQ(t.s().BlnBusy, kFalse);

  // With the mark held, reply 0 disables the dependent controls again but leaves BlnBusy set for
  // the holder.
  t.ctx().acquireBusy();  // inside an operation that holds the mark
  expect("c", "0\rOK\r");
  exit().GetDoubleOutSwitchStatus();
  EXPECT_EQ(t.s().BlnBusy, kTrue);
  EXPECT_FALSE(t.face().at("TxtSwitchWL").enabled);
  t.ctx().releaseBusy();
}

// The closed port makes the read fail. The message is the Chinese one because IntLanguage is not
// set to English here. The busy mark is cleared even on failure.
TEST_F(ReadbackTest, SwitchStatusFailureIsReported) {
  t.s().BlnBusy = kTrue;
  t.port->close();
  exit().GetDoubleOutSwitchStatus();
  EXPECT_EQ(t.dialogs.texts(), std::vector<std::string>{"GetDoubleOutSwitchStatus发生错误！"});
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

// The anchor comes from the "W" reply. The first line of the "A" reply, 111729, is the grating-1
// position of 500 nm, which is where DblSwitchWaveL 500 comes from.
TEST_F(ReadbackTest, ExitParametersAndMirrorPosition) {
  expect("Q", "OK\r");
  expect("W", "144000\rOK\r");
  expect("A", "111729\r80000\rOK\r");
  expect("E", "OK\r");
  exit().Ask_DoubleOutPara();
  EXPECT_EQ(t.s().LngDoubleOutAnchor, 144000);
  EXPECT_DOUBLE_EQ(t.s().DblSwitchWaveL, 500);
  EXPECT_EQ(t.face().at("TxtDoubleOutAnchor").text, "144000");
  EXPECT_EQ(t.face().at("TxtSwitchWL").text, "500");

  // The mirror position may be negative and is shown as a caption, not as text.
  expect("T", "-250\rOK\r");
  exit().Ask_DoubleOutPos();
  EXPECT_EQ(t.s().LngDoubleOutCurPos, -250);
  EXPECT_EQ(t.face().at("LblDoubleOutPos").caption, "-250");
}

// Types 0 and 2 are tried in turn. None of the four exit methods may write to the port or change
// the stored exit status.
TEST_F(ReadbackTest, OtherExitTypesSendNothing) {
  for (i16 type : {0, 2}) {
    t.s().IntDoubleOutStype = type;
    t.s().IntDoubleOutStatus = 1;
    exit().Ask_DoubleOutPara();
    exit().Ask_DoubleOutPos();
    exit().Ask_DoubleOutState();
    exit().GetDoubleOutSwitchStatus();
    EXPECT_TRUE(t.port->writtenLines().empty()) << type;
    EXPECT_EQ(t.s().IntDoubleOutStatus, 1);
  }
}

}  // namespace
}  // namespace dd::test
