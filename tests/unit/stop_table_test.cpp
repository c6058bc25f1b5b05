// The stop as one table: every moment of every operation a stop can land in,
// from each host that lives on the component's own thread (the stop button, the
// release of +, StopRun, the hosts' stop). The instrument is the simulated
// controller on the virtual clock; one oracle for every row: the host is back
// within its bound, the drive stands, grating, position and exit state are the
// instrument's own, and the outcome says Stopped exactly when the drive stood
// short of its target.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include "component/DuraDudAvuv.h"
#include "component/Outcome.h"
#include "support/SimInstance.h"

namespace dd::test {
namespace {

enum class Host { Button, Release, StopRun, HostStop };
enum class Moment {
  StreamStart,    // the instant "B" has gone out
  InStream,       // the drive turning
  ReadG,          // the move's read-backs, each just sent
  ReadB,
  ReadD,
  ReadT,
  GratingChange,  // the turn to grating 2
  ReAnchor,       // the re-anchoring wait
  ReAnchorReadG,  // the re-anchor's grating read-back, after its one refusal
  HostPause,      // a host's pause with no operation under way
  SilentReadG,    // a "g" that never gets an answer, two and a half seconds in
  SilentMove,     // an instrument silent once the move is commanded
};

const char* name(Host h) {
  switch (h) {
    case Host::Button: return "Button";
    case Host::Release: return "Release";
    case Host::StopRun: return "StopRun";
    case Host::HostStop: return "HostStop";
  }
  return "?";
}
const char* name(Moment m) {
  switch (m) {
    case Moment::StreamStart: return "StreamStart";
    case Moment::InStream: return "InStream";
    case Moment::ReadG: return "ReadG";
    case Moment::ReadB: return "ReadB";
    case Moment::ReadD: return "ReadD";
    case Moment::ReadT: return "ReadT";
    case Moment::GratingChange: return "GratingChange";
    case Moment::ReAnchor: return "ReAnchor";
    case Moment::ReAnchorReadG: return "ReAnchorReadG";
    case Moment::HostPause: return "HostPause";
    case Moment::SilentReadG: return "SilentReadG";
    case Moment::SilentMove: return "SilentMove";
  }
  return "?";
}

constexpr double kTarget = 1300;
const char* const kRefusal = "The stop command is not allowed during repositioning and grating switching.";

struct Row {
  Moment moment;
  Host host;
};

class StopTable : public ::testing::TestWithParam<Row>, protected SimInstance {
 protected:
  void SetUp() override {
    connect();
    ASSERT_NEAR(c->DblCurrentWaveL(), 500, 0.01);
  }

  // The stop as the host under test makes it.
  std::optional<StopOutcome> stop(Host h) {
    switch (h) {
      case Host::Button:
        // Clicked only when the face offers it.
        if (!c->face().operatorClick("CmdStopRun", -1)) return std::nullopt;
        return c->instance().motion.lastStop();
      case Host::Release:
        if (!c->face().operatorRelease("CmdWaveLHandPlus", -1)) return std::nullopt;
        return c->instance().motion.lastStop();
      case Host::StopRun:
        return c->instance().motion.StopRun();
      case Host::HostStop:
        return hostStop(*c);
    }
    return std::nullopt;
  }

  void expectExitStateOwn() {
    const sim::Store& st = port->store();
    EXPECT_EQ(c->face().at("ChkUseDoubleOut").value, st.doubleOutUsed ? 1 : 0);
    EXPECT_EQ(c->IntDoubleOutStatus(), st.activeExit);
    EXPECT_EQ(c->face().at("Frame4").enabled, st.doubleOutUsed != 0);
  }
};

TEST_P(StopTable, LandsRightAndTheStateIsTheInstruments) {
  const Row row = GetParam();
  Motion& motion = c->instance().motion;
  std::optional<StopOutcome> got;
  double stoppedAt = -1;
  auto stopNow = [&] {
    stoppedAt = loop.now();
    got = stop(row.host);
  };
  auto moveTo = [&] { c->StartRun(kTarget); };

  switch (row.moment) {
    case Moment::StreamStart:
    case Moment::InStream:
    case Moment::ReadG:
    case Moment::ReadB:
    case Moment::ReadD:
    case Moment::ReadT: {
      const char letter = row.moment == Moment::ReadG   ? 'g'
                          : row.moment == Moment::ReadB ? 'b'
                          : row.moment == Moment::ReadD ? 'd'
                          : row.moment == Moment::ReadT ? 't'
                                                        : 'B';
      if (row.moment == Moment::InStream)
        port->onLine('B', [&] { loop.schedule(loop.now() + 0.3, stopNow); });
      else
        port->onLine(letter, stopNow);
      moveTo();
      ASSERT_TRUE(got.has_value());
      EXPECT_LT(loop.now() - stoppedAt, 1.0) << "the host was not back in time";
      expectInstrumentsOwn();
      expectExitStateOwn();
      const bool inStream = row.moment == Moment::StreamStart || row.moment == Moment::InStream;
      EXPECT_EQ(*got, inStream ? StopOutcome::Sent : StopOutcome::NothingToStop);
      const bool short_ = std::fabs(c->DblCurrentWaveL() - kTarget) > kReachedWithinNm;
      EXPECT_EQ(short_, inStream);
      EXPECT_EQ(moveOutcome(*c), short_ ? MoveOutcome::Stopped : MoveOutcome::Reached);
      EXPECT_TRUE(dialogs.messages().empty()) << dialogs.lastText();
      break;
    }
    case Moment::GratingChange: {
      // The first stop is refused with its message; the change completes.
      port->onLine('G', stopNow);
      c->ChangeGrating(2);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, StopOutcome::Refused);
      EXPECT_EQ(stopRefusedMessage(*c), kRefusal);
      EXPECT_EQ(dialogs.texts(), std::vector<std::string>{kRefusal});
      expectInstrumentsOwn();
      EXPECT_EQ(c->IntCurrentGrating(), 2);
      break;
    }
    case Moment::ReAnchor: {
      port->onLine('H', stopNow);
      c->ReAnchor();
      // The face locks the stop button and + while the drive re-anchors.
      const bool offered = row.host == Host::StopRun || row.host == Host::HostStop;
      ASSERT_EQ(got.has_value(), offered);
      if (offered) {
        EXPECT_EQ(*got, StopOutcome::Refused);
        EXPECT_EQ(dialogs.texts(), std::vector<std::string>{kRefusal});
      }
      expectInstrumentsOwn();
      break;
    }
    case Moment::ReAnchorReadG: {
      // One refusal during the wait, then the stop lands in the "g" read-back: it
      // must not cut it (the grating display would stay empty, "b" never sent).
      port->onLine('H', [&] { motion.StopRun(); });
      port->onLine('g', stopNow, 1);
      c->ReAnchor();
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, StopOutcome::NothingToStop);
      EXPECT_EQ(dialogs.texts(), std::vector<std::string>{kRefusal});
      expectInstrumentsOwn();
      break;
    }
    case Moment::HostPause: {
      loop.schedule(loop.now() + 0.5, stopNow);
      const double t0 = loop.now();
      c->Delay5();
      ASSERT_TRUE(got.has_value());
      // Only the hosts' stop and the button end a pause; StopRun and the release stop moves.
      const bool ends = row.host == Host::Button || row.host == Host::HostStop;
      EXPECT_EQ(*got, ends ? StopOutcome::WaitEnded : StopOutcome::NothingToStop);
      EXPECT_NEAR(loop.now() - t0, ends ? 0.5 : 5.0, 0.1);
      EXPECT_TRUE(port->written().find("*") == std::string::npos);
      break;
    }
    case Moment::SilentReadG: {
      port->muteAfter('g');
      port->onLine('g', [&] { loop.schedule(loop.now() + 2.5, stopNow); }, 1);
      moveTo();
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, StopOutcome::SilentWaitEnded);
      EXPECT_LT(loop.now() - stoppedAt, 0.1);
      EXPECT_FALSE(port->moving());
      // Nothing was read back: neither reached nor stopped can be said.
      EXPECT_EQ(moveOutcome(*c), MoveOutcome::Failed);
      EXPECT_EQ(c->state().BlnBusy, kFalse);
      break;
    }
    case Moment::SilentMove: {
      // The first stop goes into the silent stream; the second, later, ends the
      // read-back that never comes.
      port->muteAfter('B');
      port->onLine('B', [&] { loop.schedule(loop.now() + 0.3, [&] { stop(row.host); }); });
      port->onLine('g', [&] { loop.schedule(loop.now() + 2.5, stopNow); }, 1);
      const double t0 = loop.now();
      moveTo();
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, StopOutcome::SilentWaitEnded);
      EXPECT_LT(loop.now() - t0, 6.0);
      EXPECT_FALSE(port->moving());
      EXPECT_NE(port->written().find("*\r"), std::string::npos);
      EXPECT_EQ(moveOutcome(*c), MoveOutcome::Failed);
      break;
    }
  }
  EXPECT_EQ(c->state().BlnBusy, kFalse);
}

std::vector<Row> rows() {
  std::vector<Row> out;
  for (Moment m : {Moment::StreamStart, Moment::InStream, Moment::ReadG, Moment::ReadB, Moment::ReadD, Moment::ReadT,
                   Moment::GratingChange, Moment::ReAnchor, Moment::ReAnchorReadG, Moment::HostPause,
                   Moment::SilentReadG, Moment::SilentMove})
    for (Host h : {Host::Button, Host::Release, Host::StopRun, Host::HostStop}) out.push_back({m, h});
  return out;
}

INSTANTIATE_TEST_SUITE_P(MomentsByHosts, StopTable, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row>& i) {
                           return std::string(name(i.param.moment)) + "_" + name(i.param.host);
                         });

}  // namespace
}  // namespace dd::test
