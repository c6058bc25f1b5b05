// The motion commands over a real pseudo-terminal against the simulated
// instrument: open, run and stop halfway from inside the wait (on a drive that
// takes its time), change grating and re-anchor (on one that does not); after
// each step the component's state agrees with what the instrument reports
// when asked again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/LiveInstance.h"

namespace dd::test {
namespace {

struct DrivePosition {
  i16 grating;
  i32 pos;
  double waveL;
  std::string display;
};

class MotionOverPty : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& simArgs) {
    live = std::make_unique<LiveInstance>(simArgs);
    inst = live->inst.get();
    inst->conn.SpecOpen(1);
    ASSERT_EQ(s().BlnConnectStatus, kTrue) << ::testing::PrintToString(live->dialogs.texts());
    ASSERT_EQ(s().LngSpecTotalSteps, 2304000);
  }
  ControlState& s() { return live->s(); }
  DrivePosition current() {
    return {s().IntCurrentGrating, s().LngCurrentPos, s().DblCurrentWaveL,
            inst->ctx.face.at("TxtWaveLDisplay").text};
  }
  // What the instrument says now, asked with RefreshPosition.
  DrivePosition reported() {
    inst->readback.RefreshPosition();
    return current();
  }
  void expectAgrees(const char* step) {
    SCOPED_TRACE(step);
    const DrivePosition held = current();
    const DrivePosition now = reported();
    EXPECT_EQ(held.grating, now.grating);
    EXPECT_EQ(held.pos, now.pos);
    EXPECT_DOUBLE_EQ(held.waveL, now.waveL);
    EXPECT_EQ(held.display, now.display);
    EXPECT_EQ(s().BlnBusy, kFalse);
  }

  std::unique_ptr<LiveInstance> live;
  Instance* inst = nullptr;
};

TEST_F(MotionOverPty, RunAndStopHalfwayAgreeWithTheInstrument) {
  // Moves at ten times the instrument's speed, so the test stays short but a
  // move still lasts long enough to be stopped halfway.
  start({"--preset", "ready", "--no-pacing", "--time-scale", "0.1"});

  // Start from the zero order so that 500 nm lies a whole move away.
  inst->motion.StartRun(0);
  EXPECT_EQ(s().IntCurrentGrating, 1);
  EXPECT_EQ(s().LngCurrentPos, 0);
  expectAgrees("run to 0");

  // The stop comes in from the loop while StartRun waits in the run stream,
  // once the display shows the drive well on its way (whatever the machine's load).
  bool stopCalled = false, stopPosted = false;
  Bool16 busyAtStop = kFalse;
  const int watch = inst->ctx.face.observe([&](const Control& c, Prop p) {
    if (stopPosted || p != Prop::Text || c.name != "TxtWaveLDisplay" || s().DblCurrentWaveL < 100) return;
    stopPosted = true;
    live->loop.post([&] {
      busyAtStop = s().BlnBusy;
      inst->motion.StopRun();
      stopCalled = true;
    });
  });
  inst->motion.StartRun(500);
  inst->ctx.face.unobserve(watch);
  EXPECT_TRUE(stopCalled);
  EXPECT_EQ(busyAtStop, kTrue);
  EXPECT_GT(s().LngCurrentPos, 0);
  EXPECT_LT(s().LngCurrentPos, 111729);
  EXPECT_GT(s().DblCurrentWaveL, 0.0);
  EXPECT_LT(s().DblCurrentWaveL, 500.0);
  expectAgrees("stopped halfway");
  EXPECT_TRUE(live->dialogs.messages().empty()) << ::testing::PrintToString(live->dialogs.texts());
}

TEST_F(MotionOverPty, ChangeGratingAndReAnchorAgreeWithTheInstrument) {
  start({"--preset", "ready", "--fast"});
  inst->motion.StartRun(250);
  expectAgrees("run to 250");

  inst->motion.ChangeGrating(2);
  EXPECT_EQ(s().IntCurrentGrating, 2);
  EXPECT_EQ(inst->ctx.face.at("TxtGaratingDisplay").text, "No.2");
  EXPECT_EQ(s().BlnStopLocked, kFalse);
  expectAgrees("grating 2");

  inst->motion.ReAnchor();
  EXPECT_EQ(s().BlnStopLocked, kFalse);
  EXPECT_NE(inst->ctx.face.at("TxtWaveLDisplay").text, "Waiting...");
  expectAgrees("re-anchored");

  EXPECT_TRUE(live->dialogs.messages().empty()) << ::testing::PrintToString(live->dialogs.texts());
}

}  // namespace
}  // namespace dd::test
