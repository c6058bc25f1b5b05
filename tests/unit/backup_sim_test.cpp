// The backup file end to end: saved from one simulated instrument over a real
// pty, loaded into a second one that starts without parameters, read back.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "persist/Backup.h"
#include "setup_fixture.h"
#include "support/LiveInstance.h"
#include "support/TempDir.h"

namespace dd::test {
namespace {

// A live instance in English, with the creation steps run.
void dress(LiveInstance& live) {
  live.inst->create();
  live.s().IntLanguage = 1;
}

TEST(BackupOverPty, ASavedInstrumentIsRebuiltFromItsFile) {
  TempDir dir;
  LiveInstance a({"--preset", "ready", "--fast", "--state", dir.file("a.state")}, 5);
  dress(a);
  a.inst->conn.SpecOpen(5);
  ASSERT_EQ(a.s().BlnConnectStatus, kTrue);
  ASSERT_EQ(a.dialogs.texts(), std::vector<std::string>{});
  const std::string saved = dir.file("a.bak");
  ASSERT_TRUE(a.inst->backup.SaveParameter(saved));

  // The second instrument holds nothing; the operator first gives it a system
  // (other values than the file's), as the system page would.
  LiveInstance b({"--preset", "empty", "--fast", "--state", dir.file("b.state")}, 6);
  dress(b);
  b.inst->conn.SpecOpen(6);
  EXPECT_EQ(b.dialogs.texts(), std::vector<std::string>{"Please set the parameters first."});
  b.inst->setup.SetNewInstrument(0, 42, 2, 1152000);
  b.reopen();
  ASSERT_EQ(b.s().IntGratingCounts, 2);

  b.dialogs.clear();
  ASSERT_TRUE(b.inst->backup.LoadParameter(saved));
  EXPECT_EQ(b.dialogs.texts(), std::vector<std::string>{"Parameters recovered successfully."});
  b.reopen();
  EXPECT_EQ(b.s().BlnConnectStatus, kTrue);

  const ControlState& sa = a.s();
  const ControlState& sb = b.s();
  EXPECT_EQ(sb.StrSpecNo, sa.StrSpecNo);
  EXPECT_EQ(sb.IntGratingCounts, 3);
  EXPECT_EQ(sb.LngSpecTotalSteps, sa.LngSpecTotalSteps);
  EXPECT_EQ(sb.GratingZeroPos, sa.GratingZeroPos);
  EXPECT_EQ(sb.GratingEmendation, sa.GratingEmendation);
  EXPECT_EQ(sb.GratingLines, sa.GratingLines);
  EXPECT_EQ(sb.GratingInstalled, sa.GratingInstalled);
  EXPECT_EQ(sb.IntPowerOnMode, sa.IntPowerOnMode);
  EXPECT_EQ(sb.GratingSwitchPos, sa.GratingSwitchPos);
  EXPECT_EQ(sb.LngPowerOnPos, sa.LngPowerOnPos);
  // The file keeps whether the wheel was in use, but a load does not switch it.
  EXPECT_EQ(sa.IntFilterStatus, 1);
  EXPECT_EQ(sb.IntFilterStatus, 0);
  EXPECT_EQ(sb.IntFilterCounts, sa.IntFilterCounts);
  EXPECT_EQ(sb.IntFilterZeroPos, sa.IntFilterZeroPos);
  EXPECT_EQ(sb.IntFilterCurrentCounts, sa.IntFilterCurrentCounts);
  EXPECT_EQ(sb.FilterStartPos, sa.FilterStartPos);
  EXPECT_EQ(sb.LngDoubleOutAnchor, sa.LngDoubleOutAnchor);
  EXPECT_EQ(sb.IntDoubleOutStype, sa.IntDoubleOutStype);
  EXPECT_EQ(sb.IntSpecType, sa.IntSpecType);
  // Positions on the wheel come back evenly spaced.
  for (int i = 0; i < sb.IntFilterCounts; ++i)
    EXPECT_EQ(sb.FilterPos[static_cast<std::size_t>(i)],
              static_cast<i32>(std::nearbyint(static_cast<double>(i) * sb.LngFilterTotalSteps / sb.IntFilterCounts)));

  // And the second instrument saves the same file, but for the wheel's use.
  const std::string again = dir.file("b.bak");
  ASSERT_TRUE(b.inst->backup.SaveParameter(again));
  std::string want = readBytes(saved);
  want.replace(want.find("\r\n1\t6\t1000"), 5, "\r\n0\t6");
  EXPECT_EQ(readBytes(again), want);
  EXPECT_EQ(b.s().BlnBusy, kFalse);
}

}  // namespace
}  // namespace dd::test
