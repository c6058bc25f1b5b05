#pragma once
// Moves of the wavelength drive: run, stop, re-anchor, grating, speed.
#include "core/Context.h"

namespace dd {

class Motion {
 public:
  explicit Motion(Context& ctx) : ctx_(ctx) {}
  void StartRun(double dblTargetWaveL);
  void StopRun();
  void ReAnchor();
  void ChangeGrating(i16 Grating);
  void ChangeRunSpeed(i16 speed);
  // ChkUseDoubleOut enabled exactly when the exit type is 1; Frame4 and Frame7
  // enabled exactly when ChkUseDoubleOut is checked.
  void applyExitEnableRule();

 private:
  Context& ctx_;
};

}  // namespace dd
