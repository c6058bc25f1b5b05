// Faults of the link, the drive and the writers, on the scripted port: a value
// that cannot be computed is never sent, a stop after the move's stream has
// ended does nothing, the open's failure paths, and waits that start with no
// command pending.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "accessories/ExitPort.h"
#include "accessories/FilterWheel.h"
#include "config/PowerOn.h"
#include "connection/Connection.h"
#include "drive/Motion.h"
#include "link/Channel.h"
#include "support/TestInstance.h"

using namespace std::string_literals;

namespace dd::test {
namespace {

const std::string kEnd = "\0OK\r"s;  // end of a run stream
const std::string kNoPosition = "lngWaveLToPos发生错误！";

struct MendLinkTest : ::testing::Test {
  TestInstance t;
  void SetUp() override {
    t.port->open(1);
    configureThreeGratings(t.s());
  }
  const std::vector<std::string>& lines() { return t.port->writtenLines(); }
  std::string text(const char* name, int index = -1) { return t.face().at(name, index).text; }
};

// Each writer with one position it cannot compute: the conversion's message
// alone, nothing on the line, the busy mark free again.
TEST_F(MendLinkTest, APositionThatCannotBeComputedIsNeverSent) {
  struct Case {
    const char* what;
    std::function<void(TestInstance&)> setUp;
    std::function<void(TestInstance&)> run;
  };
  const auto factorZero = [](std::size_t g) { return [g](TestInstance& i) { i.s().GratingEmendation[g] = 0; }; };
  const std::vector<Case> cases = {
      {"StartRun, factor 0", factorZero(0), [](TestInstance& i) { i.ctx().motion->StartRun(500); }},
      {"StartRun, no grating in use", [](TestInstance& i) { i.s().IntCurrentGrating = 0; },
       [](TestInstance& i) { i.ctx().motion->StartRun(500); }},
      {"power-on, a switch position", factorZero(2),
       [](TestInstance& i) { i.ctx().powerOn->ChangePowerOnWaveL(1, 500, 500, 500, 1, 500); }},
      {"power-on page", factorZero(1),
       [](TestInstance& i) {
         i.face().setText("CboOpenPosGratingNo", "1");
         i.face().setText("TxtOpenPos", "500");
         for (int g = 0; g < 3; ++g) i.face().setText("TxtChangeGratingPos", g, "500");
         i.face().operatorClick("CmdOpenPosOK", -1);
       }},
      {"exit switch wavelength", factorZero(2),
       [](TestInstance& i) { i.ctx().exitPort->SetDoubleOutSwitchWL(500); }},
      {"filter start tables", factorZero(1),
       [](TestInstance& i) {
         std::vector<double> start{0, 320, 535};
         i.ctx().filter->SetFilterStartWavelen(2, start);
       }},
  };
  for (const auto& c : cases) {
    TestInstance inst;
    inst.port->open(1);
    configureThreeGratings(inst.s());
    c.setUp(inst);
    c.run(inst);
    EXPECT_EQ(inst.port->writtenLines(), std::vector<std::string>{}) << c.what;
    EXPECT_EQ(inst.dialogs.texts(), std::vector<std::string>{kNoPosition}) << c.what;
    EXPECT_EQ(inst.s().BlnBusy, kFalse) << c.what;
    EXPECT_EQ(inst.ctx().busyDepth, 0) << c.what;
  }
}

// The stop lands while the move's read-back waits for its reply: the stream is
// over, so nothing is sent and the reply is read as what it is.
TEST_F(MendLinkTest, AStopAfterTheStreamHasEndedDoesNothing) {
  struct Case {
    const char* what;
    std::function<void(TestInstance&)> stop;
  };
  const std::vector<Case> cases = {
      {"host StopRun", [](TestInstance& i) { i.ctx().motion->StopRun(); }},
      {"Stop button", [](TestInstance& i) { EXPECT_TRUE(i.face().operatorClick("CmdStopRun", -1)); }},
      {"release of +", [](TestInstance& i) { EXPECT_TRUE(i.face().operatorRelease("CmdWaveLHandPlus", -1)); }},
  };
  for (const char* readBack : {"g", "b", "d"}) {
    for (const auto& c : cases) {
      TestInstance inst;
      inst.port->open(1);
      configureThreeGratings(inst.s());
      inst.face().setEnabled("FraRunFace", true);
      inst.s().IntDoubleOutStype = 1;
      inst.s().BlnInnerChange = kTrue;
      inst.face().setCheckValue("ChkUseDoubleOut", -1, 1);
      inst.s().BlnInnerChange = kFalse;
      const auto slow = [&](const char* line, const char* reply) {
        if (std::string(line) == readBack)
          inst.port->expect(line, {after(0.5), reply});
        else
          inst.port->expect(line, {reply});
      };
      inst.port->expect("B111729", {"\x40"s + kEnd});
      slow("g", "2\rOK\r");
      slow("b", "111729\rOK\r");
      slow("d", "1\rOK\r");
      inst.port->expect("t", {"1\rOK\r"});
      // The reply of the slow read-back is due 0.5 s after its line; stop in between.
      double stoppedAt = -1;
      std::function<void()> watch = [&] {
        if (!inst.port->writtenLines().empty() && inst.port->writtenLines().back() == readBack) {
          stoppedAt = inst.loop.now();
          c.stop(inst);
          return;
        }
        inst.loop.schedule(inst.loop.now() + 0.05, watch);
      };
      inst.loop.schedule(0.0, watch);
      inst.ctx().motion->StartRun(500);
      const std::string where = std::string(c.what) + " during " + readBack;
      EXPECT_TRUE(inst.port->verify()) << where;
      EXPECT_GE(stoppedAt, 0) << where;
      EXPECT_EQ(inst.s().IntCurrentGrating, 2) << where;
      EXPECT_EQ(inst.s().LngCurrentPos, 111729) << where;
      EXPECT_EQ(inst.face().at("ChkUseDoubleOut").value, 1) << where;
      EXPECT_EQ(inst.s().IntReceiveMode, 1) << where;
      EXPECT_EQ(inst.s().BlnBusy, kFalse) << where;
      EXPECT_TRUE(inst.dialogs.messages().empty()) << where << ": " << inst.dialogs.lastText();
    }
  }
}

// The one refusal during a grating change stays, also after its stream has ended.
TEST_F(MendLinkTest, AStopAfterAGratingChangesStreamIsStillRefusedOnce) {
  t.port->expect("G2", {"\x40"s + kEnd});
  t.port->expect("g", {after(0.5), "2\rOK\r"});
  t.port->expect("b", {after(0.5), "768000\rOK\r"});
  t.loop.schedule(0.2, [&] { t.ctx().motion->StopRun(); });  // during "g": refused
  t.loop.schedule(0.8, [&] { t.ctx().motion->StopRun(); });  // during "b": nothing to stop
  t.ctx().motion->ChangeGrating(2);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(lines(), (std::vector<std::string>{"G2", "g", "b"}));
  EXPECT_EQ(t.dialogs.texts(),
            (std::vector<std::string>{"在光谱仪重新定位以及切换光栅的过程中，不允许执行停止命令！"}));
  EXPECT_EQ(t.s().LngCurrentPos, 768000);
}

// ---- the open ----------------------------------------------------------

const std::string kIdentitySingle = "DDMC0302\r0\rOK\r";

struct MendOpenTest : ::testing::Test {
  TestInstance t;
  // The read-back of a one-grating-in-use instrument, "g" answered as given.
  void script(const std::string& gratingReply) {
    FakeSerialPort& p = *t.port;
    p.expect("?", {kIdentitySingle});
    p.expect("Q", {"OK\r"});
    p.expect("L", {"0501007\r3\r2304000\r0\rOK\r"});
    p.expect("T01", {"0\r1666666\r1200\r500\rOK\r"});
    p.expect("T02", {"1000\r1111111\r1800\r400\rOK\r"});
    p.expect("T03", {"2000\r833333\r2400\r250\rOK\r"});
    p.expect("P", {"1\r111729\r500000\r900000\r384000\rOK\r"});
    p.expect("F", {"1\r6\r1000\r12800\r0\r2133\r4266\r6400\r8533\r10666\rOK\r"});
    p.expect("p18", {"/\rOK\r"});
    p.expect("E", {"OK\r"});
    p.expect("v", {"7\rOK\r"});
    p.expect("g", {gratingReply});
    p.expect("b", {"111729\rOK\r"});
  }
};

TEST_F(MendOpenTest, OpeningAPortThatDoesNotExistDisconnectsTheOldOneFirst) {
  script("1\rOK\r");
  t.ctx().conn->SpecOpen(1);
  ASSERT_EQ(t.s().BlnConnectStatus, kTrue);
  ASSERT_EQ(t.face().at("Image1").picture, 4);
  t.port->openFails(kErrInvalidPort);
  t.ctx().conn->SpecOpen(7);
  EXPECT_FALSE(t.port->isOpen());
  EXPECT_EQ(t.s().BlnConnectStatus, kFalse);
  EXPECT_EQ(t.face().at("Image1").picture, 3);
  EXPECT_TRUE(t.dialogs.messages().empty()) << t.dialogs.lastText();
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

TEST_F(MendOpenTest, AnyOtherOpenFailureIsReportedAndLoggedWithItsReason) {
  const std::string log = t.home.file("trace.log");
  ScopedEnv trace("DURADUD_TRACE", log);
  TestInstance inst;  // the log is named when the instance is made
  inst.port->openFails(kErrPortIo);
  inst.ctx().conn->SpecOpen(2);
  EXPECT_EQ(inst.dialogs.texts(), std::vector<std::string>{"SpecOpen发生错误！"});
  EXPECT_TRUE(inst.port->written().empty());
  EXPECT_EQ(inst.s().BlnBusy, kFalse);
  std::ifstream in(log);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_NE(all.str().find(" ! open port 2 failed: "), std::string::npos) << all.str();
}

TEST_F(MendOpenTest, ASilentQueryEndsThroughTheErrorPath) {
  t.s().StrSpecNo = "0400007";
  t.face().setText("CboSpecNO", "before");
  t.port->expect("?", {kIdentitySingle});
  t.port->expect("Q");
  t.port->expect("E");
  t.s().IntLanguage = 1;
  t.ctx().conn->SpecOpen(1);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.port->writtenLines(), (std::vector<std::string>{"?", "Q", "E"}));
  EXPECT_EQ(t.dialogs.texts(), std::vector<std::string>{"Error in calling function SepcOpen."});
  EXPECT_EQ(t.face().at("CboSpecNO").text, "before");
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

TEST_F(MendOpenTest, AReadBackGratingZeroShowsTheRunFaceTextsBeforeFailing) {
  script("0\rOK\r");
  t.port->expect("E");
  t.ctx().conn->SpecOpen(1);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.face().at("TxtGaratingDisplay").text, "No.0");
  EXPECT_EQ(t.face().at("TxtWaveLDisplay").text, "00000.00");
  EXPECT_EQ(t.face().at("TxtSpeed").text, "7");
  EXPECT_EQ(t.face().at("CboSpeed").text, "7");
  EXPECT_EQ(t.dialogs.lastText(), "SpecOpen发生错误！");
}

// ---- waits -------------------------------------------------------------

// A host's Delay5 after an exchange waits its five seconds: the reply in the
// buffer belongs to a command whose wait has already seen it.
TEST_F(MendLinkTest, AWaitWithNoCommandPendingIgnoresThePreviousReply) {
  t.port->expect("V5", {"OK\r"});
  t.ctx().motion->ChangeRunSpeed(5);
  ASSERT_EQ(t.s().StrReceiver, "OK\r");
  double t0 = t.loop.now();
  t.ctx().chan->Delay5();
  EXPECT_NEAR(t.loop.now() - t0, 5.0, 0.01);
  t0 = t.loop.now();
  t.ctx().chan->Delay();
  EXPECT_NEAR(t.loop.now() - t0, 2.0, 0.01);

  // A reply that completed after its command was written, before the wait, still counts.
  t.port->expect("V6", {"OK\r"});
  t.ctx().chan->send("V6");
  t.loop.runFor(0.1);
  t0 = t.loop.now();
  t.ctx().chan->Delay();
  EXPECT_LT(t.loop.now() - t0, 0.01);
  EXPECT_TRUE(t.port->verify());
}

}  // namespace
}  // namespace dd::test
