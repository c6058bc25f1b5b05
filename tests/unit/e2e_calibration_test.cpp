// The two calibrations of a grating over a real pseudo-terminal against the
// simulated instrument: after each one and a reconnect, the instrument holds
// the new zero position or factor, and the wavelength shown at an unchanged
// drive position moves as the sine drive says it must.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "state/NumericText.h"
#include "support/LiveInstance.h"

namespace dd::test {
namespace {

// The wavelength a sine drive shows at position p: E sin((p - Z) 2pi / T), the
// angle taken once round the turn when negative and held in single precision,
// the result to two decimals. Worked out here from the drive's constants, not
// through the component's conversion.
double sineDriveWaveL(double e, std::int64_t zero, std::int64_t total, std::int64_t p) {
  const double pi = 3.1415926535898;
  std::int64_t steps = p - zero;
  if (steps < 0) steps += total;
  const float angle = static_cast<float>(static_cast<double>(steps) * 2 * pi / static_cast<double>(total));
  return std::round(e * std::sin(static_cast<double>(angle)) * 100) / 100;
}

class CalibrationOverPty : public ::testing::Test {
 protected:
  ControlState& s() { return pty.s(); }
  // The calibrations reach the state only through a new open.
  void reconnect() {
    inst->conn.SpecClose();
    inst->conn.SpecOpen(1);
    ASSERT_EQ(s().BlnConnectStatus, kTrue) << ::testing::PrintToString(dialogs.texts());
  }
  // What the drive shows where it stands, as the instrument reports it now.
  double shownHere() {
    inst->readback.RefreshPosition();
    return s().DblCurrentWaveL;
  }

  LiveInstance pty{{"--preset", "ready", "--fast"}};
  std::unique_ptr<Instance>& inst = pty.inst;
  DialogRecorder& dialogs = pty.dialogs;
};

TEST_F(CalibrationOverPty, ZeroOrderAndFactorCalibrationsMoveTheShownWavelengthAsTheSineDriveSays) {
  inst->conn.SpecOpen(1);
  ASSERT_EQ(s().BlnConnectStatus, kTrue) << ::testing::PrintToString(dialogs.texts());
  ASSERT_EQ(s().IntGratingCounts, 3);
  const std::int64_t total = s().LngSpecTotalSteps;
  const double factor = s().GratingEmendation[0];
  const std::int64_t zero = s().GratingZeroPos[0];

  // Stand at 600 nm on grating 1; the drive stays at this position from here on.
  inst->motion.StartRun(600);
  ASSERT_EQ(s().IntCurrentGrating, 1);
  const double before = shownHere();
  const i32 p = s().LngCurrentPos;
  EXPECT_NEAR(before, 600, 0.01);
  EXPECT_DOUBLE_EQ(before, sineDriveWaveL(factor, zero, total, p));

  // Zero order is seen where the drive shows 0.5 nm: that position becomes the zero.
  const double zeroWaveL = 0.5;
  const i32 newZero = inst->conv.lngWaveLToPos(1, zeroWaveL);
  EXPECT_EQ(newZero, std::llround(std::asin(zeroWaveL / factor) * static_cast<double>(total) / (2 * 3.1415926535898)));
  inst->setup.SetRealyZeroPos(0, 1, zeroWaveL);
  reconnect();
  EXPECT_EQ(s().GratingZeroPos[0], newZero);
  EXPECT_DOUBLE_EQ(s().GratingEmendation[0], factor);
  const double afterZero = shownHere();
  EXPECT_EQ(s().LngCurrentPos, p);
  EXPECT_DOUBLE_EQ(afterZero, sineDriveWaveL(factor, newZero, total, p));
  EXPECT_DOUBLE_EQ(inst->conv.DblPosToWaveL(1, p), afterZero);
  // The line that showed 600 nm now shows about 0.5 nm x cos less.
  EXPECT_LT(afterZero, before - 0.4);
  EXPECT_GT(afterZero, before - 0.5);
  EXPECT_EQ(inst->ctx.face.at("TxtWaveLDisplay").text, formatWave(afterZero));

  // The line really is at 600 nm: the factor takes true / shown.
  const double trueWaveL = 600;
  inst->setup.SetRealyEmendation(0, 1, trueWaveL, afterZero);
  reconnect();
  const double newFactor = std::round(1000 * factor * trueWaveL / afterZero) / 1000;
  EXPECT_DOUBLE_EQ(s().GratingEmendation[0], newFactor);
  EXPECT_EQ(s().GratingZeroPos[0], newZero);
  const double afterFactor = shownHere();
  EXPECT_EQ(s().LngCurrentPos, p);
  EXPECT_DOUBLE_EQ(afterFactor, sineDriveWaveL(newFactor, newZero, total, p));
  EXPECT_NEAR(afterFactor, trueWaveL, 0.02);

  EXPECT_TRUE(dialogs.messages().empty()) << ::testing::PrintToString(dialogs.texts());
  EXPECT_EQ(s().BlnBusy, kFalse);
}

}  // namespace
}  // namespace dd::test
