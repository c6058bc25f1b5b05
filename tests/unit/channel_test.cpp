// The command channel on the scripted port and the virtual clock: reply
// recognition, the waits and their limits, the stop flag, the run stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestInstance.h"

namespace dd::test {
namespace {

class ChannelTest : public ::testing::Test {
 protected:
  // Clears the stop flag before each test, so a StopDelay left set elsewhere cannot cut a wait
  // short.
  ChannelTest() {
    t.ctx().port->open(1);
    moduleFlags().BlnStopWait = kFalse;
  }
  Channel& chan() { return t.inst->chan; }
  ControlState& s() { return t.s(); }
  // Time the wait took on the virtual clock.
  template <class F>
  double timed(F&& f) {
    // Measured as a difference of the virtual clock's now(), so a two-second limit shows as 2.0
    // within the tolerances below.
    const double t0 = t.loop.now();
    f();
    return t.loop.now() - t0;
  }
  TestInstance t;
};

TEST_F(ChannelTest, EveryTerminatorEndsTheWaitAndNothingElseDoes) {
  struct Case {
    std::string reply;
    bool complete;
  };
  // Complete means ending in OK, N or E01 to E08 followed by a carriage return, including after a
  // data line such as "2\r". E09, E00, lower case, a missing carriage return and bare data are not
  // complete.
  const std::vector<Case> cases = {
      {"OK\r", true},   {"N\r", true},    {"E01\r", true},  {"E02\r", true},      {"E03\r", true},
      {"E04\r", true},  {"E05\r", true},  {"E06\r", true},  {"E07\r", true},      {"E08\r", true},
      {"2\rOK\r", true}, {"123\r", false}, {"E09\r", false}, {"E00\r", false},    {"OK", false},
      {"", false},      {"ok\r", false},  {"0\rN\r", true}, {"ERR\r", false},     {"E1\r", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.reply));
    EXPECT_EQ(Channel::endsWithTerminator(c.reply), c.complete);
    // An empty reply scripts no answer at all, so that case runs to the limit with StrReceiver
    // left empty.
    t.port->expect("v", c.reply.empty() ? std::vector<Piece>{} : std::vector<Piece>{c.reply});
    const double took = timed([&] { chan().sendWait("v"); });
    EXPECT_EQ(s().StrReceiver, c.reply);
    // Incomplete replies run to the two-second limit of sendWait's default wait.
    if (c.complete)
      EXPECT_LT(took, 0.1);
    else
      EXPECT_NEAR(took, 2.0, 0.01);
    // BlnReplyDone is back to false after every wait, whether the reply was complete or not.
    EXPECT_EQ(s().BlnReplyDone, kFalse);
  }
  EXPECT_TRUE(t.port->verify());
}

TEST_F(ChannelTest, AReplyInPiecesIsCompleteOnlyWithItsLastPiece) {
  t.port->expect("g", {"2\rO", after(0.5), "K\r"});
  chan().send("g");
  Bool16 doneAfterFirstPiece = kTrue;
  // Samples BlnReplyDone 0.1 s in, between the two pieces, when only "2\rO" has arrived.
  t.loop.schedule(t.loop.now() + 0.1, [&] { doneAfterFirstPiece = s().BlnReplyDone; });
  const double took = timed([&] { chan().Delay(); });
  EXPECT_EQ(doneAfterFirstPiece, kFalse);
  EXPECT_EQ(s().StrReceiver, "2\rOK\r");
  EXPECT_NEAR(took, 0.52, 0.02);
  // Splitting on carriage returns leaves a trailing empty element after the final terminator.
  EXPECT_EQ(chan().splitReply(), (std::vector<std::string>{"2", "OK", ""}));
}

TEST_F(ChannelTest, AReplyAlreadyCompleteWhenTheWaitStartsCountsAsDone) {
  t.port->expect("v", {"5\rOK\r"});
  chan().send("v");
  // The reply is fully stored before Delay starts; Delay must see it at once instead of waiting
  // for a new arrival.
  t.loop.runFor(0.05);  // the reply is in before anybody waits
  const double took = timed([&] { chan().Delay(); });
  EXPECT_LT(took, 0.01);
  EXPECT_EQ(s().StrReceiver, "5\rOK\r");
}

TEST_F(ChannelTest, WaitLimitsAreTwoAndFiveSeconds) {
  t.port->expect("v");
  // Default wait 2 s, Wait::Delay5 5 s, and DelaySecond exactly its argument; none of them shows
  // the operator a message.
  EXPECT_NEAR(timed([&] { chan().sendWait("v"); }), 2.0, 0.01);
  t.port->expect("v");
  EXPECT_NEAR(timed([&] { chan().sendWait("v", Wait::Delay5); }), 5.0, 0.01);
  EXPECT_NEAR(timed([&] { chan().DelaySecond(0.1); }), 0.1, 0.01);
  EXPECT_TRUE(t.dialogs.messages().empty());
}

TEST_F(ChannelTest, StopDelayEndsARunningWaitAndIsForgottenOtherwise) {
  t.port->expect("v");
  chan().send("v");
  // Fired from a scheduled callback while Delay runs; the wait ends at 0.3 s and the flag is
  // cleared on the way out.
  t.loop.schedule(t.loop.now() + 0.3, [] { Channel::StopDelay(); });
  EXPECT_NEAR(timed([&] { chan().Delay(); }), 0.3, 0.01);
  EXPECT_EQ(moduleFlags().BlnStopWait, kFalse);

  // Asked for while no wait runs: the next wait goes to its limit all the same.
  Channel::StopDelay();
  t.port->expect("v");
  EXPECT_NEAR(timed([&] { chan().sendWait("v"); }), 2.0, 0.01);
}

TEST_F(ChannelTest, ALateReplyIsNotTakenForTheNextCommand) {
  // The reply is scheduled 3 s after the command, past the 2 s limit.
  t.port->expect("g", {after(3.0), "1\rOK\r"});
  chan().sendWait("g");  // gives up after 2 s; the answer comes later
  EXPECT_EQ(s().StrReceiver, "");
  // The clock is now at 3.5 s and the late reply arrived at 3.0 s; the next command's StrReceiver
  // must hold only its own reply.
  t.loop.runFor(1.5);
  t.port->expect("b", {"111729\rOK\r"});
  chan().sendWait("b");
  EXPECT_EQ(s().StrReceiver, "111729\rOK\r");
}

TEST_F(ChannelTest, WithoutAReceiveModeNothingIsCollected) {
  // A fresh instance has receive mode 0; bytes injected then reach neither buffer, and Delay waits
  // out its limit.
  ASSERT_EQ(s().IntReceiveMode, 0);
  t.port->injectNow("OK\r");
  const double took = timed([&] { chan().Delay(); });
  EXPECT_NEAR(took, 2.0, 0.01);
  EXPECT_EQ(s().StrReceiver, "");
  EXPECT_EQ(s().StrRunReceiver, "");
}

// ---- the run stream -------------------------------------------------------

class RunStreamTest : public ChannelTest {
 protected:
  RunStreamTest() { configureThreeGratings(s()); }
  // static_cast<char> keeps values above 127 as single bytes, for example 130 as 0x82, and allows
  // a 0 byte inside the string.
  std::string bytes(std::initializer_list<int> b) {
    std::string out;
    for (int v : b) out += static_cast<char>(v);
    return out;
  }
};

TEST_F(RunStreamTest, StepsMoveThePositionAndTheEndMarkEndsTheWait) {
  s().LngCurrentPos = 1000;
  // Byte 3 is 3 steps up, byte 130 is 130 - 64 = 66 steps down, and 0 is the end mark followed by
  // OK\r, so 1000 ends at 937.
  t.port->expect("B2000", {bytes({3, 130, 0}) + "OK\r"});
  chan().send("B2000", 2);
  const double took = timed([&] { chan().DelayRun(); });
  EXPECT_EQ(s().LngCurrentPos, 1000 + 3 - 66);
  EXPECT_LT(took, 0.1);
  EXPECT_EQ(s().BlnReplyDone, kFalse);
  // The display is recomputed from position 937 and padded to eight characters with two decimals.
  EXPECT_EQ(t.face().at("TxtWaveLDisplay").text, "00004.26");
}

TEST_F(RunStreamTest, AnEndMarkSplitAfterItsZeroIsWaitedForNotCountedAsSteps) {
  s().LngCurrentPos = 1000;
  // The 0 comes first and "OK\r" follows 0.3 s later in two pieces; the wait lasts until the reply
  // completes, and those bytes add no steps.
  t.port->expect("B2000", {bytes({3, 130, 0}), after(0.3), "O", "K\r"});
  chan().send("B2000", 2);
  const double took = timed([&] { chan().DelayRun(); });
  EXPECT_EQ(s().LngCurrentPos, 1000 + 3 - 66);
  EXPECT_NEAR(took, 0.33, 0.03);
}

TEST_F(RunStreamTest, PositionsWrapIntoTheTurn) {
  struct Case {
    i32 start;
    int byte;
    i32 end;
  };
  // With a turn of 2304000 steps: 5 - 10 wraps to 2303995, and 2303990 + 64 wraps to 54. But
  // 2303999 + 1 stays 2304000 rather than becoming 0. Byte 65 is 1 step down and byte 128 is 64
  // steps down.
  for (const Case& c : std::vector<Case>{{5, 74, 2304000 - 5},  // 10 steps down through zero
                                         {2303990, 64, 2303990 + 64 - 2304000},
                                         {2303999, 1, 2304000},  // a full turn stays a full turn
                                         {100, 65, 99},
                                         {100, 128, 36}}) {
    SCOPED_TRACE(c.byte);
    s().LngCurrentPos = c.start;
    t.port->expect("B1", {bytes({c.byte, 0}) + "OK\r"});
    chan().send("B1", 2);
    chan().DelayRun();
    EXPECT_EQ(s().LngCurrentPos, c.end);
  }
}

TEST_F(RunStreamTest, AMoveWithoutProgressEndsAfterTwoIdleSeconds) {
  t.port->expect("B1");
  chan().send("B1", 2);
  // No byte at all: the run wait ends after 2 s without progress.
  EXPECT_NEAR(timed([&] { chan().DelayRun(); }), 2.0, 0.01);

  // Progress keeps it alive; the idle limit counts from the last byte.
  t.port->expect("B1", {bytes({1}), after(1.5), bytes({1}), after(1.5), bytes({1})});
  chan().send("B1", 2);
  // The last byte lands about 3.02 s in, each byte having restarted the idle count; the 2 s idle
  // limit then runs from there.
  EXPECT_NEAR(timed([&] { chan().DelayRun(); }), 3.02 + 2.0, 0.05);
}

TEST_F(RunStreamTest, StopDelayIsNoticedAfterTheNextByte) {
  s().LngCurrentPos = 0;
  std::vector<Piece> stream;
  // Fifty bytes of 10 steps each, then the end mark; the stop arrives long before the end mark.
  for (int i = 0; i < 50; ++i) stream.push_back(bytes({10}));
  stream.push_back(bytes({0}) + "OK\r");
  t.port->expect("B1", stream);
  chan().send("B1", 2);
  // Ten bytes have come by then; the eleventh is counted, and the wait ends on it.
  t.loop.schedule(t.loop.now() + 0.105, [] { Channel::StopDelay(); });
  chan().DelayRun();
  // Eleven bytes of ten steps from position 0.
  EXPECT_EQ(s().LngCurrentPos, 110);
}

TEST_F(RunStreamTest, ADriveThatCannotShowAWavelengthSaysSoOncePerMove) {
  s().LngSpecTotalSteps = 0;  // no parameters read yet
  t.port->expect("B0", {bytes({1, 1, 1, 1, 1, 0}) + "OK\r"});
  chan().send("B0", 2);
  chan().DelayRun();
  EXPECT_EQ(s().LngCurrentPos, 5);
  // Five steps were counted but only one error text was shown: the message comes once per move,
  // not per byte.
  EXPECT_EQ(t.dialogs.texts(), std::vector<std::string>{"dblPosToWaveLengh发生错误！"});
}

TEST_F(RunStreamTest, InModeOneTheRunWaitEndsOnlyOnAReply) {
  // In mode 1 the two-second idle limit does not apply; only the reply, 30 s late, ends the wait.
  t.port->expect("H", {after(30.0), "OK\r"});
  chan().send("H", 1);
  EXPECT_NEAR(timed([&] { chan().DelayRun(); }), 30.0, 0.05);
}

}  // namespace
}  // namespace dd::test
