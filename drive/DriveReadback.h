#pragma once
// Grating, position and speed read-backs and the run face's two displays.
#include "core/Context.h"
#include "link/Channel.h"

namespace dd {

class DriveReadback {
 public:
  explicit DriveReadback(Context& ctx) : ctx_(ctx) {}
  // "g" and "b" with the given wait; failures propagate to the caller.
  void readGrating(Wait w);
  void readPosition(Wait w);
  // Failures propagate to the caller (the method's error).
  void RefreshPosition();
  void Ask_WaveLGrating_Speed();
  // TxtGaratingDisplay, TxtWaveLDisplay and OptGrating from the state.
  void showGrating();
  void showWaveL();

 private:
  Context& ctx_;
};

}  // namespace dd
