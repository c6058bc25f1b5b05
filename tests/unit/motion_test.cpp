// Moves of the wavelength drive on the scripted port: run, stop, re-anchor,
// grating change and speed, with their guards and messages.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/TestInstance.h"

using namespace std::string_literals;

namespace dd::test {
namespace {

const std::string kEnd = "\0OK\r"s;  // end of a run stream

// Each test gets a fresh TestInstance and this set-up. The port is opened first so that writes
// reach the script; tests that need a failure close it again themselves.
struct MotionTest : ::testing::Test {
  TestInstance t;
  Motion& motion() { return t.inst->motion; }

  // Three gratings on 2304000 steps, as read at connection.
  void SetUp() override {
    t.port->open(1);
    ControlState& s = t.s();
    configureThreeGratings(s);
    // Speed 3 is the baseline that ChangeRunSpeed must keep whenever the reply is not a plain OK.
    s.IntRunSpeed = 3;
  }
  // Returns a reference to the port's live log. To keep a snapshot, copy it into a vector, as the
  // re-anchor test does.
  const std::vector<std::string>& lines() { return t.port->writtenLines(); }
  std::string text(const char* name) { return t.face().at(name).text; }
};

// 99999 is out of reach, so the line carries the clamped step 371200. The read-back "b" then sets
// the position, the wavelength 1413.41 and the display "01413.41", which is five integer digits
// and two decimals.
TEST_F(MotionTest, StartRunBeyondTheReachSendsTheClampedPositionAndReadsBack) {
  t.port->expect("B371200", {"\x40\x40", kEnd});
  t.port->expect("g", {"1\rOK\r"});
  t.port->expect("b", {"371200\rOK\r"});
  motion().StartRun(99999);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().LngCurrentPos, 371200);
  EXPECT_DOUBLE_EQ(t.s().DblCurrentWaveL, 1413.41);
  EXPECT_EQ(text("TxtWaveLDisplay"), "01413.41");
  EXPECT_EQ(text("TxtGaratingDisplay"), "No.1");
  EXPECT_EQ(t.s().BlnBusy, kFalse);
  EXPECT_TRUE(t.dialogs.messages().empty());
}

// The display follows the stream step by step; the read-back then wins, so a
// byte lost on the line does not leave a wrong position behind.
TEST_F(MotionTest, RunStreamMovesTheDisplayAndTheReadBackCorrectsALostByte) {
  std::vector<i32> shown;
  // Records the position at every text write to the wavelength display, so each stream byte's
  // effect can be checked in order.
  t.face().observe([&](const Control& c, Prop p) {
    if (c.name == "TxtWaveLDisplay" && p == Prop::Text) shown.push_back(t.s().LngCurrentPos);
  });
  // The move starts from step 0 so that a move below zero has to wrap.
  t.s().LngCurrentPos = 0;
  // 3 up, then 130 = 66 down (wraps below zero), then the end mark.
  t.port->expect("B111729", {"\x03\x82"s + kEnd});
  t.port->expect("g", {"1\rOK\r"});
  t.port->expect("b", {"111729\rOK\r"});
  motion().StartRun(500);
  EXPECT_TRUE(t.port->verify());
  // 0 + 3 = 3, then 3 − 66 = −63, which wraps to 2304000 − 63 on the 2304000-step drive. The last
  // entry is the read-back, which replaces whatever the stream left.
  EXPECT_EQ(shown, (std::vector<i32>{3, 2304000 - 63, 111729}));
  EXPECT_EQ(t.s().LngCurrentPos, 111729);
  EXPECT_EQ(text("TxtWaveLDisplay"), "00500.00");
}

// 0x41 (65) moves one step down, 100000 → 99999. 0x40 (64) moves 64 up, 99999 → 100063, and the
// read-back agrees. Only the first two display writes are checked.
TEST_F(MotionTest, StreamBytes65And64MoveOneDownAndSixtyFourUp) {
  std::vector<i32> shown;
  t.face().observe([&](const Control& c, Prop p) {
    if (c.name == "TxtWaveLDisplay" && p == Prop::Text) shown.push_back(t.s().LngCurrentPos);
  });
  t.s().LngCurrentPos = 100000;
  t.port->expect("B111729", {"\x41", "\x40", kEnd});
  t.port->expect("g", {"1\rOK\r"});
  t.port->expect("b", {"100063\rOK\r"});
  motion().StartRun(500);
  ASSERT_GE(shown.size(), 2u);
  EXPECT_EQ(shown[0], 99999);
  EXPECT_EQ(shown[1], 100063);
}

TEST_F(MotionTest, StopRunWhenNothingRunsSendsAndShowsNothing) {
  motion().StopRun();
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(t.dialogs.messages().empty());
}

// The stop comes in through the event loop while StartRun waits in the stream,
// as the stop button or a host call does.
TEST_F(MotionTest, StopRunDuringAMoveSendsTheStopIntoTheRunningStream) {
  // Bytes come 0.3 s apart, at 0, 0.3, 0.6 and 0.9, so a stop at 0.45 falls after the second.
  // Expecting "*" with cancelPendingReplies drops the rest of B111729's reply, and the stream then
  // ends with "\x05" and the end mark.
  t.port->expect("B111729", {"\x40", after(0.3), "\x40", after(0.3), "\x40", after(0.3), "\x40", kEnd});
  t.port->expect("*", {"\x05", kEnd}).cancelPendingReplies();
  t.port->expect("g", {"1\rOK\r"});
  t.port->expect("b", {"133\rOK\r"});
  // Captured inside the callback, to prove that the stop arrived while StartRun still held the
  // busy mark.
  Bool16 busyAtStop = 0;
  t.loop.schedule(0.45, [&] {
    busyAtStop = t.s().BlnBusy;
    motion().StopRun();
  });
  motion().StartRun(500);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(busyAtStop, kTrue);
  // The stop is written between the move and the read-back. The position kept is the read-back
  // value, not a sum of the stream bytes.
  EXPECT_EQ(lines(), (std::vector<std::string>{"B111729", "*", "g", "b"}));
  EXPECT_EQ(t.s().LngCurrentPos, 133);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
  EXPECT_TRUE(t.dialogs.messages().empty());
}

// "H" is answered only after 1 s. The stop at 0.3 is refused with a dialog and writes nothing, so
// the log still holds only "H". The stop at 0.5 is sent as "*", which has no reply scripted, and
// verify passes only if it was written.
TEST_F(MotionTest, ReAnchorWaitsWithEmptyDisplaysAndRefusesTheFirstStopOnly) {
  t.port->expect("H", {after(1.0), "OK\r"});
  t.port->expect("*");
  t.port->expect("g", {"2\rOK\r"});
  t.port->expect("b", {"768000\rOK\r"});
  std::string waveWhileWaiting, gratingWhileWaiting;
  bool plusEnabledWhileWaiting = true;
  std::vector<std::string> writtenAfterFirstStop;
  t.loop.schedule(0.3, [&] {
    waveWhileWaiting = text("TxtWaveLDisplay");
    gratingWhileWaiting = text("TxtGaratingDisplay");
    plusEnabledWhileWaiting = t.face().at("CmdWaveLHandPlus").enabled;
    motion().StopRun();
    writtenAfterFirstStop = lines();
  });
  t.loop.schedule(0.5, [&] { motion().StopRun(); });
  motion().ReAnchor();
  EXPECT_TRUE(t.port->verify());

  // These values were captured at 0.3 s, while the re-anchor was still waiting for its "H" reply.
  EXPECT_EQ(waveWhileWaiting, "Waiting...");
  EXPECT_EQ(gratingWhileWaiting, "");
  EXPECT_FALSE(plusEnabledWhileWaiting);
  EXPECT_EQ(writtenAfterFirstStop, (std::vector<std::string>{"H"}));
  EXPECT_EQ(t.dialogs.texts(),
            (std::vector<std::string>{"在光谱仪重新定位以及切换光栅的过程中，不允许执行停止命令！"}));

  // After the wait, the grating and position come from the "g" and "b" read-back. The controls are
  // enabled again and the stop lock is cleared.
  EXPECT_EQ(t.s().IntCurrentGrating, 2);
  EXPECT_EQ(text("TxtGaratingDisplay"), "No.2");
  EXPECT_EQ(t.s().LngCurrentPos, 768000);
  EXPECT_EQ(text("TxtWaveLDisplay"), "00000.00");
  EXPECT_TRUE(t.face().at("CmdWaveLHandPlus").enabled);
  EXPECT_TRUE(t.face().at("CboSpeed").enabled);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
  EXPECT_EQ(t.s().BlnStopLocked, kFalse);
}

// The option is set with BlnInnerChange raised. The script then allows only H, g and b, so the
// exit returns to option 0 without any "C" line.
TEST_F(MotionTest, ReAnchorSelectsExitZeroWithoutSendingAnExitCommand) {
  t.s().IntDoubleOutStype = 1;
  t.s().BlnInnerChange = kTrue;
  t.face().selectOption("OptOut", 1);
  t.s().BlnInnerChange = kFalse;
  t.port->expect("H", {"OK\r"});
  t.port->expect("g", {"1\rOK\r"});
  t.port->expect("b", {"0\rOK\r"});
  motion().ReAnchor();
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.face().at("OptOut", 0).value, 1);
}

// Exit-port controls after a re-anchor follow the exit type and the check box.
TEST_F(MotionTest, ReAnchorAppliesTheExitEnableRule) {
  struct Case {
    i16 type;
    int useDoubleOut;
    bool chkEnabled, framesEnabled;
  };
  // In these four cases the check box is enabled only for exit type 1, and Frame4 and Frame7 are
  // enabled only when the box is checked.
  for (const Case& c : {Case{1, 1, true, true}, Case{1, 0, true, false}, Case{0, 1, false, true},
                        Case{2, 0, false, false}}) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " checked " << c.useDoubleOut);
    t.s().IntDoubleOutStype = c.type;
    t.s().BlnInnerChange = kTrue;
    t.face().setCheckValue("ChkUseDoubleOut", -1, c.useDoubleOut);
    t.s().BlnInnerChange = kFalse;
    t.port->expect("H", {"OK\r"});
    t.port->expect("g", {"1\rOK\r"});
    t.port->expect("b", {"0\rOK\r"});
    motion().ReAnchor();
    EXPECT_TRUE(t.port->verify());
    EXPECT_EQ(t.face().at("ChkUseDoubleOut").enabled, c.chkEnabled);
    EXPECT_EQ(t.face().at("Frame4").enabled, c.framesEnabled);
    EXPECT_EQ(t.face().at("Frame7").enabled, c.framesEnabled);
  }
}

// With the port closed the re-anchor fails. It still re-enables the run and grating controls and
// releases both the busy mark and the stop lock.
TEST_F(MotionTest, ReAnchorFailureFreesTheControlsAndNamesItself) {
  t.port->close();
  motion().ReAnchor();
  EXPECT_EQ(t.dialogs.texts(), (std::vector<std::string>{"ReAnchor发生错误！"}));
  EXPECT_TRUE(t.face().at("CmdAbsoluteWaveLRun").enabled);
  EXPECT_TRUE(t.face().at("OptGrating", 2).enabled);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
  EXPECT_EQ(t.s().BlnStopLocked, kFalse);
}

TEST_F(MotionTest, ChangeGratingRefusesNumbersItCannotTurnTo) {
  struct Case {
    i16 counts;
    std::array<Bool16, 3> installed;
    i16 grating;
    i16 language;
    std::string message;
  };
  // A number above the count, or 0, gets "not correct". A number within the count whose
  // GratingInstalled entry is false gets "not installed". Language 1 gives the English wording. In
  // every case nothing is written.
  const Case cases[] = {
      {2, {kTrue, kTrue, kFalse}, 3, 0, "选择的光栅号不对！！"},
      {3, {kTrue, kTrue, kTrue}, 0, 1, "The selected grating number is not correct."},
      {3, {kTrue, kFalse, kTrue}, 2, 0, "选择了没有安装的光栅号！！"},
      {2, {kTrue, kFalse, kFalse}, 2, 1, "The selected grating is not existed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    t.dialogs.clear();
    t.s().IntGratingCounts = c.counts;
    t.s().GratingInstalled = c.installed;
    t.s().IntLanguage = c.language;
    motion().ChangeGrating(c.grating);
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(t.dialogs.texts(), (std::vector<std::string>{c.message}));
    EXPECT_EQ(t.s().BlnBusy, kFalse);
    EXPECT_EQ(t.s().BlnStopLocked, kFalse);
  }
}

// A count of 1 draws the warning, but the turn still goes ahead: G1 is answered with a bare end
// mark and then read back.
TEST_F(MotionTest, ChangeGratingWithAnOddCountWarnsAndGoesOn) {
  t.s().IntGratingCounts = 1;
  t.port->expect("G1", {kEnd});
  t.port->expect("g", {"1\rOK\r"});
  t.port->expect("b", {"0\rOK\r"});
  motion().ChangeGrating(1);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.dialogs.texts(), (std::vector<std::string>{"错误的参数！！"}));
}

// On the motorized double exit the switching state is written again, and the
// busy mark stays up until the exit read-back at the very end has finished.
TEST_F(MotionTest, ChangeGratingTurnsReadsBackAndRewritesExitSwitching) {
  t.s().IntDoubleOutStype = 1;
  t.s().IntSwitchExport = 0;
  std::vector<Bool16> busyDuringExitReadback;
  t.face().observe([&](const Control& c, Prop p) {
    if (c.name == "ChkUseDoubleOut" && p == Prop::Value) busyDuringExitReadback.push_back(t.s().BlnBusy);
  });
  // The threshold is 5 before the change and must be 1 after it.
  t.port->setThreshold(5);
  t.port->expect("G2", {"\x40\x40", "\x40", kEnd});
  t.port->expect("g", {"2\rOK\r"});
  t.port->expect("b", {"768000\rOK\r"});
  // The exit switching is rewritten as "C0" when IntSwitchExport is 0. It is followed by the "d"
  // and "t" exit read-back.
  t.port->expect("C0", {"OK\r"});
  t.port->expect("d", {"1\rOK\r"});
  t.port->expect("t", {"0\rOK\r"});
  motion().ChangeGrating(2);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().IntCurrentGrating, 2);
  EXPECT_EQ(t.face().at("OptGrating", 1).value, 1);
  EXPECT_EQ(t.s().LngCurrentPos, 768000);
  EXPECT_EQ(t.port->threshold(), 1);
  // Exactly one write to the check box is seen, made while BlnBusy was still kTrue. This shows the
  // busy mark lasts through the exit read-back.
  EXPECT_EQ(busyDuringExitReadback, (std::vector<Bool16>{kTrue}));
  EXPECT_EQ(t.s().BlnBusy, kFalse);
  EXPECT_EQ(t.s().BlnStopLocked, kFalse);
  EXPECT_TRUE(t.dialogs.messages().empty());
}

TEST_F(MotionTest, ChangeGratingOnAClosedPortNamesItself) {
  t.port->close();
  motion().ChangeGrating(2);
  EXPECT_EQ(t.dialogs.texts(), (std::vector<std::string>{"ChangeGrating发生错误！"}));
  EXPECT_EQ(t.s().BlnBusy, kFalse);
  EXPECT_EQ(t.s().BlnStopLocked, kFalse);
}

TEST_F(MotionTest, ChangeRunSpeedTakesTheLevelOnlyWhenAnsweredOK) {
  struct Case {
    std::vector<Piece> reply;
    i16 expected;
  };
  // E01, N and an empty reply leave speed 3. An OK split across two pieces is still put together
  // and takes speed 7. No case raises a dialog.
  const Case cases[] = {{{"E01\r"}, 3}, {{"N\r"}, 3}, {{"O", "K\r"}, 7}, {{}, 3}};
  for (const Case& c : cases) {
    t.s().IntRunSpeed = 3;
    t.port->expect("V7", c.reply);
    motion().ChangeRunSpeed(7);
    EXPECT_TRUE(t.port->verify());
    EXPECT_EQ(t.s().IntRunSpeed, c.expected);
    EXPECT_EQ(t.s().BlnBusy, kFalse);
  }
  EXPECT_TRUE(t.dialogs.messages().empty());
}

TEST_F(MotionTest, ChangeRunSpeedOnAClosedPortNamesItselfInEnglish) {
  // Language 2 also gives the English wording.
  t.s().IntLanguage = 2;
  t.port->close();
  motion().ChangeRunSpeed(7);
  EXPECT_EQ(t.dialogs.texts(), (std::vector<std::string>{"ChangeRunSpeed error!"}));
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

TEST_F(MotionTest, StartRunOnAClosedPortFailsSilently) {
  t.port->close();
  motion().StartRun(500);
  EXPECT_TRUE(t.dialogs.messages().empty());
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

// With the second exit in use, "d" and "t" are read after "b". The exit status comes from "t", and
// StrReceiver ends empty.
TEST_F(MotionTest, StartRunReadsTheExitStateWhenTheSecondExitIsInUse) {
  t.s().IntDoubleOutStype = 1;
  t.s().BlnInnerChange = kTrue;
  t.face().setCheckValue("ChkUseDoubleOut", -1, 1);
  t.s().BlnInnerChange = kFalse;
  t.port->expect("B111729", {kEnd});
  t.port->expect("g", {"1\rOK\r"});
  t.port->expect("b", {"111729\rOK\r"});
  t.port->expect("d", {"1\rOK\r"});
  t.port->expect("t", {"1\rOK\r"});
  motion().StartRun(500);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().IntDoubleOutStatus, 1);
  EXPECT_EQ(t.s().StrReceiver, "");
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}


// The stop cannot be written (the port went during the move): the failure is
// said first, in the message language, and the mark is let go by the end.
TEST_F(MotionTest, StopRunThatCannotBeSentSaysSo) {
  // The loop runs once per language. The previous round leaves the port closed with script left
  // over, so the script is cleared, made lenient and the port reopened.
  for (i16 lang : {i16{0}, i16{1}}) {
    t.s().IntLanguage = lang;
    t.dialogs.clear();
    t.port->clearResponses();
    t.port->setLenient(true);
    if (!t.port->isOpen()) t.port->open(1);
    t.port->expect("B111729", {"\x40", after(0.3), "\x40", after(0.3), "\x40", after(0.3), "\x40", kEnd});
    // The schedule time is absolute and the loop clock carries over from the earlier round, so the
    // stop is set 0.45 s after the current time.
    t.loop.schedule(t.loop.now() + 0.45, [&] {
      t.port->close();
      motion().StopRun();
    });
    motion().StartRun(500);
    ASSERT_FALSE(t.dialogs.texts().empty());
    // Only the first dialog is checked; others may follow once the move fails.
    EXPECT_EQ(t.dialogs.texts().front(), lang ? "StopRun error!" : "StopRun发生错误！");
    EXPECT_EQ(t.s().BlnBusy, kFalse);
  }
}

}  // namespace
}  // namespace dd::test
