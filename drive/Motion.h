#pragma once
// Moves of the wavelength drive: run, stop, re-anchor, grating, speed.
#include "core/Context.h"

namespace dd {

class Motion {
 public:
  explicit Motion(Context& ctx) : ctx_(ctx) {}
  void StartRun(double dblTargetWaveL);
  // False when an operation holds the mark but no move's stream is being
  // received (its read-backs run): then nothing is sent, and the caller must
  // not cut the wait under way either.
  bool StopRun();
  void ReAnchor();
  void ChangeGrating(i16 Grating);
  void ChangeRunSpeed(i16 speed);
  // ChkUseDoubleOut enabled exactly when the exit type is 1; Frame4 and Frame7
  // enabled exactly when ChkUseDoubleOut is checked.
  void applyExitEnableRule();

 private:
  // DelayRun for the stream of the move just commanded ("B", "G" or "H"). A
  // stop is sent only while one of these runs; once the stream has ended the
  // read-backs are under way and a "*" would be counted among their replies.
  void followMove();
  Context& ctx_;
  int moveWaits_ = 0;
};

}  // namespace dd
