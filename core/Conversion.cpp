/*
 * Converts between wavelength and drive step position on a sine-drive model, using the state's
 * total steps, each grating's zero position and its emendation factor. Each public member catches
 * internal throws and either shows a message and returns 0 or returns nullopt. tryPosToWaveLengh
 * shows nothing.
 */
#include "core/Conversion.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>

#include "state/NumericText.h"

namespace dd {

namespace {

// A number outside 1..3 throws, and each caller's catch turns that into its failure result.
std::size_t gratingIndex(i16 grating) {
  if (grating < 1 || grating > 3) throw std::out_of_range("grating number out of range");
  return static_cast<std::size_t>(grating - 1);
}

// Division that fails the way the instrument code always did, instead of giving inf or NaN.
double divide(double num, double den) {
  if (den == 0) throw ConversionError(num == 0 ? "0 / 0" : "division by zero");
  return num / den;
}

// Wavelength of position p on grating index gi. The angle goes through single
// precision before the sine, as the instrument's own tables were made that way.
double wavelengthOn(const ControlState& s, std::size_t gi, i32 p) {
  const double t = s.LngSpecTotalSteps;
  const std::int64_t z = s.GratingZeroPos[gi];
  // The step offset from the zero is taken as a share of one turn of 2π. An offset below the zero
  // gets one full turn added.
  double a = divide(static_cast<double>((p - z) * 2) * kPi, t);
  if (a < 0) a = divide(static_cast<double>((std::int64_t{s.LngSpecTotalSteps} + p - z) * 2) * kPi, t);
  const float angle = static_cast<float>(a);
  return round2(s.GratingEmendation[gi] * std::sin(static_cast<double>(angle)));
}

}  // namespace

i32 Conversion::lngWaveLToPos(i16 grating, double waveL) { return tryWaveLToPos(grating, waveL).value_or(0); }

std::optional<i32> Conversion::tryWaveLToPos(i16 grating, double waveL) {
  try {
    const ControlState& s = ctx_.s;
    const std::size_t gi = gratingIndex(grating);
    const double e = s.GratingEmendation[gi];
    const double limit = e * kSineLimit;
    // Clamping to the reach keeps waveL/E at most the sine limit, so the root below stays positive
    // unless the factor is 0, in which case divide throws.
    if (std::fabs(waveL) > limit) waveL = waveL > 0 ? limit : -limit;

    const double rootArg = e * e - waveL * waveL;
    if (rootArg < 0) throw ConversionError("square root of a negative number");
    const double theta = std::atan(divide(waveL, std::sqrt(rootArg)));
    const double t = s.LngSpecTotalSteps;
    const double d = divide((theta / 2) * t, kPi);

    const std::int64_t total = s.LngSpecTotalSteps;
    const std::int64_t z = s.GratingZeroPos[gi];
    // A negative angle lands one turn up. With T 1000, zero 100 and d -50, -950 + 2000 gives 1050,
    // which the next line wraps to 50.
    std::int64_t p = theta < 0 ? std::int64_t{toInt32(d + static_cast<double>(z) - static_cast<double>(total))} + 2 * total
                               : std::int64_t{toInt32(d + static_cast<double>(z))};
    if (p > total) p -= total;
    if (p < INT32_MIN || p > INT32_MAX) throw ConversionError("position out of range");
    return static_cast<i32>(p);
  } catch (const std::exception&) {
    ctx_.say(opError("lngWaveLToPos"));
    return std::nullopt;
  }
}

double Conversion::DblPosToWaveL(i16 grating, i32 pos) {
  try {
    // Positions outside 0..T give 0 without a message.
    if (pos > ctx_.s.LngSpecTotalSteps || pos < 0) return 0;
    return wavelengthOn(ctx_.s, gratingIndex(grating), pos);
  } catch (const std::exception&) {
    ctx_.say(opError("dblPosToWaveL"));
    return 0;
  }
}

double Conversion::dblPosToWaveLengh(i32 pos) {
  if (std::optional<double> wl = tryPosToWaveLengh(pos)) return *wl;
  ctx_.say(opError("dblPosToWaveLengh"));
  return 0;
}

std::optional<double> Conversion::tryPosToWaveLengh(i32 pos) const {
  try {
    const ControlState& s = ctx_.s;
    const std::int64_t total = s.LngSpecTotalSteps;
    std::int64_t x = std::int64_t{pos} - s.GratingZeroPos[0];
    if (x < 0)
      x += total;
    else if (x > total)
      x -= total;
    // The offset from grating 1's zero picks the grating. The wavelength then uses the raw
    // position against that grating's own zero.
    const int g = sectorOf(static_cast<double>(x), static_cast<double>(total), s.IntGratingCounts);
    return wavelengthOn(s, static_cast<std::size_t>(g - 1), pos);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

i16 Conversion::intMinLinesGrating() const {
  i16 answer = 1;
  i16 minLines = 32767;
  // Strict less-than keeps the first of equal line counts. With no grating installed the answer
  // stays 1.
  for (std::size_t i = 0; i < 3; ++i) {
    if (ctx_.s.GratingInstalled[i] != 0 && ctx_.s.GratingLines[i] < minLines) {
      answer = static_cast<i16>(i + 1);
      minLines = ctx_.s.GratingLines[i];
    }
  }
  return answer;
}

int Conversion::sectorOf(double x, double total, int gratingCounts) {
  if (gratingCounts == 2) {
    // With two gratings and T 4000, offsets up to 1000 or from 3000 belong to grating 1 and the
    // rest to grating 2. Three gratings split at T/6, T/2 and 5T/6.
    if (x <= total / 4 || x >= 3 * total / 4) return 1;
    return 2;
  }
  if (gratingCounts == 3) {
    if (x <= total / 6 || x >= 5 * total / 6) return 1;
    if (x <= total / 2) return 2;
    return 3;
  }
  return 1;
}

double Conversion::reach(i16 grating) const {
  return ctx_.s.GratingEmendation[gratingIndex(grating)] * kSineLimit;
}

}  // namespace dd
