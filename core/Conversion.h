#pragma once
// Wavelength <-> drive step conversion on the sine-drive model.
#include <optional>

#include "core/Context.h"

namespace dd {

inline constexpr double kPi = 3.1415926535898;
inline constexpr double kSineLimit = 0.848048096156426;

class Conversion {
 public:
  explicit Conversion(Context& ctx) : ctx_(ctx) {}
  // Failures show their message and give 0.
  i32 lngWaveLToPos(i16 grating, double waveL);
  // The same, but nullopt (after the message) when the conversion could not be made.
  // Every position that is written to the instrument or driven to goes through
  // this: a made-up 0 would send the drive to step 0 or overwrite a stored value.
  std::optional<i32> tryWaveLToPos(i16 grating, double waveL);
  double DblPosToWaveL(i16 grating, i32 pos);
  double dblPosToWaveLengh(i32 pos);
  // The same without the message: nullopt when it cannot be computed.
  std::optional<double> tryPosToWaveLengh(i32 pos) const;
  i16 intMinLinesGrating() const;
  // Grating 1..3 whose sector holds x (x in 0..T), by the grating count.
  static int sectorOf(double x, double total, int gratingCounts);
  // Reach of grating g (1..3): E * sine limit.
  double reach(i16 grating) const;

 private:
  Context& ctx_;
};

}  // namespace dd
