// The device going away: the component marks itself disconnected and says so
// once, stops watching the dead descriptor (no spinning afterwards), and opens
// again when the device comes back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "component/Instance.h"
#include "support/LiveInstance.h"
#include "support/TestInstance.h"

namespace dd::test {
namespace {

const std::string kLostZh = "与光谱仪的连接已断开！";
const std::string kLostEn = "The connection to the spectrometer was lost.";

TEST(HangUp, IdleHangUpMarksDisconnectedAndSaysSoOnceInTheMessageLanguage) {
  for (i16 lang : {i16{0}, i16{1}}) {
    TestInstance t;
    t.s().IntLanguage = lang;
    t.port->open(1);
    t.s().BlnConnectStatus = kTrue;
    t.face().setPicture("Image1", -1, 4);
    // The message waits for the loop: nothing is shown from inside the port's callback.
    t.port->hangUp(1.0);
    t.port->hangUp(1.5);  // a second report of the same loss
    t.loop.runFor(2.0);
    EXPECT_EQ(t.dialogs.texts(), std::vector<std::string>{lang ? kLostEn : kLostZh});
    EXPECT_EQ(t.s().BlnConnectStatus, kFalse);
    EXPECT_EQ(t.face().at("Image1").picture, 3);
    EXPECT_EQ(t.s().BlnBusy, kFalse);
  }
}

TEST(HangUp, AReopenBeforeTheLoopCameRoundShowsNothing) {
  TestInstance t;
  t.port->open(1);
  t.port->hangUp(0.5);
  // The loss is noticed at 0.5 but the report is still posted when the device is opened again.
  t.loop.schedule(0.5, [&] {
    t.port->close();
    t.port->open(1);
    t.ctx().chan->clearHangup();
  });
  t.loop.runFor(1.0);
  EXPECT_TRUE(t.dialogs.messages().empty()) << t.dialogs.lastText();
}

TEST(HangUp, EachLossIsReportedOnceAfterEveryReopen) {
  TestInstance t;
  for (int round = 0; round < 2; ++round) {
    t.port->open(1);
    t.ctx().chan->clearHangup();
    t.port->hangUp(t.loop.now() + 0.1);
    t.loop.runFor(0.5);
  }
  EXPECT_EQ(t.dialogs.texts(), (std::vector<std::string>{kLostZh, kLostZh}));
}

// A report still waiting in the loop when the component goes touches nothing.
TEST(HangUp, AReportPendingWhenTheInstanceGoesIsDropped) {
  VirtualLoop loop;
  DialogRecorder dialogs;
  FakeHost host;
  {
    auto p = std::make_unique<FakeSerialPort>(loop);
    FakeSerialPort* port = p.get();
    Instance inst(PlatformServices{loop, dialogs, host, std::move(p)});
    port->open(1);
    port->hangUp(0.1);
    loop.waitUntil(0.1);  // lands the hang-up; its report stays queued
    ASSERT_TRUE(inst.chan.hungUp());
  }
  loop.runFor(1.0);
  EXPECT_TRUE(dialogs.messages().empty());
}

TEST(HangUpOverPty, InstrumentGoneMidMoveIsReportedOnceNothingIsWatchedAndANewOneOpens) {
  // Slow enough that the move is still running when the instrument goes.
  LiveInstance live({"--preset", "ready", "--no-pacing"});
  Instance& inst = *live.inst;
  inst.conn.SpecOpen(1);
  ASSERT_EQ(live.s().BlnConnectStatus, kTrue) << ::testing::PrintToString(live.dialogs.texts());
  const i32 before = live.s().LngCurrentPos;
  const int watchesBefore = live.loop.watchCount();

  // Unplugged once the display shows the drive on its way.
  bool unplugged = false;
  const int watch = inst.ctx.face.observe([&](const Control& c, Prop p) {
    if (unplugged || p != Prop::Text || c.name != "TxtWaveLDisplay" || live.s().LngCurrentPos == before) return;
    unplugged = true;
    live.loop.post([&] { live.sim->stop(); });
  });
  inst.motion.StartRun(800);
  inst.ctx.face.unobserve(watch);
  ASSERT_TRUE(unplugged);
  EXPECT_NE(live.s().LngCurrentPos, before);  // the progress that did arrive counts
  EXPECT_EQ(live.s().BlnBusy, kFalse);
  EXPECT_TRUE(inst.chan.hungUp());
  // Nothing watches the dead descriptor: a loop still polling it would spin
  // (what that costs at idle is measured by bench/idlewait_bench).
  EXPECT_FALSE(live.port->watching());
  EXPECT_EQ(live.loop.watchCount(), watchesBefore - 1);

  EXPECT_TRUE(live.waitFor([&] { return !live.dialogs.messages().empty(); }));
  live.settle();
  EXPECT_EQ(live.dialogs.texts(), std::vector<std::string>{kLostZh});
  EXPECT_EQ(live.s().BlnConnectStatus, kFalse);
  EXPECT_EQ(inst.ctx.face.at("Image1").picture, 3);

  // A new instrument on a new device: the same component opens it.
  live.dialogs.clear();
  live.startSimulator({"--preset", "ready", "--fast"});
  inst.conn.SpecOpen(1);
  EXPECT_EQ(live.s().BlnConnectStatus, kTrue);
  EXPECT_EQ(inst.ctx.face.at("Image1").picture, 4);
  EXPECT_FALSE(inst.chan.hungUp());
  EXPECT_TRUE(live.port->watching());
  EXPECT_EQ(live.loop.watchCount(), watchesBefore);
  EXPECT_TRUE(live.dialogs.messages().empty()) << ::testing::PrintToString(live.dialogs.texts());
  inst.motion.StartRun(500);
  EXPECT_NEAR(live.s().DblCurrentWaveL, 500.0, 0.05);
  inst.conn.SpecClose();
}

}  // namespace
}  // namespace dd::test
