// Stops that used to damage what an operation reads back, or could not land at
// all, each against the simulated controller on the virtual clock.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "support/SimInstance.h"

namespace dd::test {
namespace {

struct StopFaults : ::testing::Test, SimInstance {
  void SetUp() override { connect(); }
};

// A host's stop in the exit read-back after a move cut its wait: the second exit
// looked unused and its frames went dark although the instrument uses it.
TEST_F(StopFaults, HostStopInTheExitReadBackLeavesItsReply) {
  port->onLine('d', [&] { stopMoveOrWait(*c); });
  c->StartRun(1300);
  EXPECT_EQ(c->face().at("ChkUseDoubleOut").value, 1);
  EXPECT_TRUE(c->face().at("Frame4").enabled);
  EXPECT_EQ(c->IntDoubleOutStatus(), port->store().activeExit);
  expectInstrumentsOwn();
}

// The second stop of a grating change (the first one is refused) landed in the
// grating read-back and cut it: the grating stayed 1 on a drive standing on 2.
TEST_F(StopFaults, SecondStopInAGratingChangesReadBackLeavesItsReply) {
  port->onLine('G', [&] { stopMoveOrWait(*c); });
  port->onLine('g', [&] { stopMoveOrWait(*c); });
  c->ChangeGrating(2);
  EXPECT_EQ(port->store().grating, 2);
  expectInstrumentsOwn();
  EXPECT_NE(port->written().find("b\r"), std::string::npos);
}

// A read-back that never gets its answer held the move for 1000 s whatever the
// hosts did; a stop two seconds into the silence ends it now.
TEST_F(StopFaults, StopEndsAReadBackThatHasHeardNothingForTwoSeconds) {
  port->muteAfter('g');
  double stoppedAt = -1;
  port->onLine('g', [&] {
    loop.schedule(loop.now() + 2.5, [&] {
      stoppedAt = loop.now();
      stopMoveOrWait(*c);
    });
  });
  c->StartRun(1300);
  ASSERT_GE(stoppedAt, 0);
  EXPECT_LT(loop.now() - stoppedAt, 1.0);
  EXPECT_EQ(c->state().BlnBusy, kFalse);
}

// An instrument that falls silent in the move's stream: its read-back is not
// given two more seconds of its own, so repeated stops end the whole move within
// about two and a half seconds of the first.
TEST_F(StopFaults, SilenceInTheStreamCountsTowardsTheReadBacksEnd) {
  port->muteAfter('B');
  double firstStop = -1;
  std::function<void()> press = [&] {
    if (firstStop < 0) firstStop = loop.now();
    stopMoveOrWait(*c);
    if (c->state().BlnBusy == kTrue) loop.schedule(loop.now() + 0.1, press);
  };
  port->onLine('B', [&] { loop.schedule(loop.now() + 0.05, press); });
  c->StartRun(1300);
  ASSERT_GE(firstStop, 0);
  EXPECT_LT(loop.now() - firstStop, 2.7);
  EXPECT_EQ(c->state().BlnBusy, kFalse);
}

// The stop button during a move's stream ended the move's wait before the end
// mark: the grating read-back took the end mark for its reply and failed, "b"
// was never sent and the display kept the stream's count.
TEST_F(StopFaults, StopButtonInTheStreamLeavesTheReadBacksTheirReplies) {
  port->onLine('B', [&] { loop.schedule(loop.now() + 0.3, [&] { c->face().operatorClick("CmdStopRun", -1); }); });
  c->StartRun(1300);
  EXPECT_NE(port->written().find("*\r"), std::string::npos);
  EXPECT_NE(port->written().find("b\r"), std::string::npos);
  expectInstrumentsOwn();
  EXPECT_LT(c->DblCurrentWaveL(), 1300);
}

// The stop button in a re-anchor's grating read-back was refused and then cut
// the read-back all the same: "ReAnchor error!", an empty grating display, no "b".
TEST_F(StopFaults, StopButtonRefusedInAReAnchorsReadBackLeavesIt) {
  port->onLine('g', [&] { c->face().operatorClick("CmdStopRun", -1); });
  c->ReAnchor();
  EXPECT_EQ(dialogs.texts(),
            std::vector<std::string>{"The stop command is not allowed during repositioning and grating switching."});
  EXPECT_NE(port->written().find("b\r"), std::string::npos);
  expectInstrumentsOwn();
}

// A lost line is in the state before the operation it broke returns to its caller.
TEST_F(StopFaults, ALostLineIsSeenBeforeTheMoveItBrokeReturns) {
  port->onLine('B', [&] { loop.schedule(loop.now() + 0.2, [&] { port->hangUp(); }); });
  c->StartRun(1300);
  EXPECT_EQ(c->BlnConnectStatus(), kFalse);
}

}  // namespace
}  // namespace dd::test
