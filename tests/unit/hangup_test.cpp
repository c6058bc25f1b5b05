// The device going away: the component marks itself disconnected and says so
// once, stops watching the dead descriptor (no spinning afterwards), and opens
// again when the device comes back.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <string>
#include <vector>

#include "component/Instance.h"
#include "platform/PollEventLoop.h"
#include "platform/PosixSerialPort.h"
#include "support/DialogRecorder.h"
#include "support/FakeHost.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"
#include "support/TestInstance.h"

namespace dd::test {
namespace {

const std::string kLostZh = "与光谱仪的连接已断开！";
const std::string kLostEn = "The connection to the spectrometer was lost.";

double cpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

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

class HangUpOverPty : public ::testing::Test {
 protected:
  void start(const std::vector<std::string>& args) {
    sim = startSim(args);
    com.reset();  // restore before the next one saves
    com = std::make_unique<ScopedEnv>("DURADUD_COM1", sim->device());
  }
  void makeInstance() {
    auto p = std::make_unique<PosixSerialPort>(loop);
    port = p.get();
    inst = std::make_unique<Instance>(PlatformServices{loop, dialogs, host, std::move(p)});
  }
  void idle(double seconds) {
    const double end = loop.now() + seconds;
    while (loop.now() < end) loop.waitUntil(end);
  }
  ControlState& s() { return inst->ctx.s; }

  TempDir home;
  ScopedEnv homeEnv{"DURADUD_HOME", home.path()};
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<ScopedEnv> com;
  PollEventLoop loop;
  DialogRecorder dialogs;
  FakeHost host{home.path()};
  PosixSerialPort* port = nullptr;
  std::unique_ptr<Instance> inst;
};

TEST_F(HangUpOverPty, InstrumentGoneMidMoveIsReportedOnceNothingSpinsAndANewOneOpens) {
  // Slow enough that the move is still running when the instrument goes.
  start({"--preset", "ready", "--no-pacing"});
  makeInstance();
  inst->conn.SpecOpen(1);
  ASSERT_EQ(s().BlnConnectStatus, kTrue) << ::testing::PrintToString(dialogs.texts());
  const i32 before = s().LngCurrentPos;

  loop.addTimer(0.3, [&] { sim->stop(); });
  const double t0 = loop.now();
  inst->motion.StartRun(800);
  // Ended by the hang-up, not by the silence limit of the run stream.
  EXPECT_LT(loop.now() - t0, 1.5);
  EXPECT_NE(s().LngCurrentPos, before);  // the progress that did arrive counts
  EXPECT_EQ(s().BlnBusy, kFalse);
  EXPECT_TRUE(inst->chan.hungUp());
  EXPECT_FALSE(port->watching());

  const double cpu0 = cpuSeconds();
  idle(1.0);
  const double cpu = cpuSeconds() - cpu0;
  // A loop still polling the dead descriptor would burn the whole second.
  EXPECT_LT(cpu, 0.2);
  EXPECT_EQ(dialogs.texts(), std::vector<std::string>{kLostZh});
  EXPECT_EQ(s().BlnConnectStatus, kFalse);
  EXPECT_EQ(inst->ctx.face.at("Image1").picture, 3);

  // A new instrument on a new device: the same component opens it.
  dialogs.clear();
  start({"--preset", "ready", "--fast"});
  inst->conn.SpecOpen(1);
  EXPECT_EQ(s().BlnConnectStatus, kTrue);
  EXPECT_EQ(inst->ctx.face.at("Image1").picture, 4);
  EXPECT_FALSE(inst->chan.hungUp());
  EXPECT_TRUE(port->watching());
  EXPECT_TRUE(dialogs.messages().empty()) << ::testing::PrintToString(dialogs.texts());
  inst->motion.StartRun(500);
  EXPECT_NEAR(s().DblCurrentWaveL, 500.0, 0.05);
  inst->conn.SpecClose();
}

}  // namespace
}  // namespace dd::test
