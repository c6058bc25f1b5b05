// Faults of the simulated instrument over a real pseudo-terminal, with the
// termios port and the poll loop: garbage before replies, dropped progress
// bytes, replies in small pieces, hang-ups mid-open and mid-move, an error code
// in place of a reply, the known fault and the instrument without a type.
// Silence, time-outs and how soon each fault ends are measured on the scripted
// port's virtual clock (fault_test.cpp); here a hang would meet the test's
// time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/LiveInstance.h"

namespace dd::test {
namespace {

const std::string kLost = "与光谱仪的连接已断开！";

struct Identity {
  i16 type, exitType, counts;
  i32 total;
  std::string specNo;
  std::array<i32, 3> zero;
  bool operator==(const Identity&) const = default;
};
Identity identity(const ControlState& s) {
  return {s.IntSpecType, s.IntDoubleOutStype, s.IntGratingCounts, s.LngSpecTotalSteps, s.StrSpecNo, s.GratingZeroPos};
}

void expectEachMessageOnce(const DialogRecorder& d) {
  std::set<std::string> seen;
  for (const auto& m : d.texts()) EXPECT_TRUE(seen.insert(m).second) << "shown twice: " << m;
}

struct Case {
  const char* name;
  std::vector<std::string> simArgs;
  std::function<void(LiveInstance&)> runAndCheck;
};

TEST(FaultTableOverPty, EachFaultEndsWithTheBusyMarkClearAndOnlyReportedValues) {
  const Identity ready{750, 1, 3, 2304000, "501001", {0, 768000, 1536000}};
  const std::vector<Case> cases = {
      {"replies in pieces of 3 bytes",
       {"--fast", "--split", "3", "--split-gap", "5"},
       [&](LiveInstance& b) {
         b.inst->conn.SpecOpen(1);
         EXPECT_EQ(b.s().BlnConnectStatus, kTrue);
         EXPECT_EQ(identity(b.s()), ready);
         EXPECT_TRUE(b.dialogs.messages().empty()) << ::testing::PrintToString(b.dialogs.texts());
       }},
      {"garbage before every reply",
       {"--fast", "--garbage-every", "1"},
       [&](LiveInstance& b) {
         b.inst->conn.SpecOpen(1);
         // "#@~" + identity fails no check of "?", but the query bracket's
         // "OK" is no "OK" any more: nothing is read back.
         EXPECT_EQ(b.s().LngSpecTotalSteps, 0);
         EXPECT_EQ(b.s().IntGratingCounts, 0);
         EXPECT_TRUE(b.s().StrSpecNo.empty());
       }},
      {"garbage before every 7th reply",
       {"--fast", "--garbage-every", "7"},
       [&](LiveInstance& b) {
         b.inst->conn.SpecOpen(1);
         // Whatever failed, every value kept is the instrument's own or untouched.
         for (i32 z : b.s().GratingZeroPos) EXPECT_TRUE(z == 0 || z == 768000 || z == 1536000) << z;
         EXPECT_TRUE(b.s().LngSpecTotalSteps == 0 || b.s().LngSpecTotalSteps == 2304000);
         EXPECT_TRUE(b.s().StrSpecNo.empty() || b.s().StrSpecNo == "501001") << b.s().StrSpecNo;
       }},
      {"every 3rd progress byte dropped",
       {"--no-pacing", "--time-scale", "0.1", "--drop-every", "3"},
       [&](LiveInstance& b) {
         b.inst->conn.SpecOpen(1);
         ASSERT_EQ(b.s().BlnConnectStatus, kTrue);
         b.inst->motion.StartRun(650);
         const i32 held = b.s().LngCurrentPos;
         // The count built from the stream lost steps; the read-back after the move corrected it.
         b.inst->readback.RefreshPosition();
         EXPECT_EQ(b.s().LngCurrentPos, held);
         EXPECT_NEAR(b.s().DblCurrentWaveL, 650.0, 0.05);
         EXPECT_TRUE(b.dialogs.messages().empty()) << ::testing::PrintToString(b.dialogs.texts());
       }},
      {"hang-up in the middle of the open",
       {"--fast", "--hangup-after", "60"},
       [&](LiveInstance& b) {
         b.inst->conn.SpecOpen(1);
         // The loss is reported through the loop, once the device's hang-up is seen.
         EXPECT_TRUE(b.waitFor([&] { return !b.dialogs.messages().empty(); }));
         b.settle();
         EXPECT_EQ(b.s().BlnConnectStatus, kFalse);
         const auto texts = b.dialogs.texts();
         EXPECT_EQ(std::count(texts.begin(), texts.end(), kLost), 1);
         EXPECT_EQ(b.inst->ctx.face.at("Image1").picture, 3);
       }},
      {"hang-up in the middle of a move",
       {"--no-pacing", "--hangup-after", "700"},
       [&](LiveInstance& b) {
         b.inst->conn.SpecOpen(1);
         ASSERT_EQ(b.s().BlnConnectStatus, kTrue);
         const i32 start = b.s().LngCurrentPos;
         b.inst->motion.StartRun(800);
         EXPECT_TRUE(b.waitFor([&] { return !b.dialogs.messages().empty(); }));
         b.settle();
         EXPECT_NE(b.s().LngCurrentPos, start);
         EXPECT_EQ(b.dialogs.texts(), std::vector<std::string>{kLost});
         EXPECT_EQ(b.s().BlnConnectStatus, kFalse);
       }},
      {"E01 in place of the speed reply",
       {"--fast", "--replace", "V=E01"},
       [&](LiveInstance& b) {
         b.inst->conn.SpecOpen(1);
         const i16 before = b.s().IntRunSpeed;
         b.inst->motion.ChangeRunSpeed(7);
         EXPECT_EQ(b.s().IntRunSpeed, before);
         EXPECT_TRUE(b.dialogs.messages().empty());
       }},
      {"the known fault, repaired",
       {"--fast", "--faulted"},
       [&](LiveInstance& b) {
         b.inst->conn.SpecOpen(1);
         EXPECT_EQ(b.s().BlnConnectStatus, kTrue);
         EXPECT_EQ(identity(b.s()), ready);
       }},
      {"an instrument that does not say its type",
       {"--fast", "--anonymous"},
       [&](LiveInstance& b) {
         b.inst->conn.SpecOpen(1);
         EXPECT_EQ(b.s().BlnConnectStatus, kTrue);
         EXPECT_EQ(b.s().LngSpecTotalSteps, 2304000);
         EXPECT_EQ(b.s().IntSpecType, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LiveInstance b(c.simArgs);
    c.runAndCheck(b);
    b.settle();
    EXPECT_EQ(b.s().BlnBusy, kFalse);
    EXPECT_EQ(b.inst->ctx.busyDepth, 0);
    expectEachMessageOnce(b.dialogs);
  }
}

}  // namespace
}  // namespace dd::test
