#pragma once
// Moves of the wavelength drive: run, stop, re-anchor, grating, speed.
#include <functional>
#include <vector>

#include "core/Context.h"
#include "drive/StopOutcome.h"

namespace dd {


// What the last StartRun did, for deciding its outcome from what was read back.
struct MoveRecord {
  bool started = false;    // StartRun was entered
  bool refused = false;    // it sent nothing: busy, or a target it cannot place
  bool sent = false;       // "B" went out
  bool stopMade = false;   // a stop ("*", or the end of a silent read-back) hit this move
  bool readBack = false;   // grating and position were both read back
  double targetNm = 0;
};

class Motion {
 public:
  explicit Motion(Context& ctx) : ctx_(ctx) {}
  void StartRun(double dblTargetWaveL);
  // The stop, for every host that stops a move (the stop button, the release of
  // + and -, StopRun, other threads, signals): refuses once during a grating
  // change or re-anchor; sends "*" alone into a running move's stream (the
  // move's own wait takes the end mark and reads back); ends a read-back wait
  // only when it has heard nothing for two seconds; otherwise does nothing.
  StopOutcome StopRun();
  // StopRun, and when no operation holds the busy mark, the end of a pause or
  // of a silent read-back too.
  StopOutcome hostStop();
  // A stop that arrived after a move was asked for but before its stream began:
  // "*" goes out the moment the stream begins. done hears Sent then, or
  // NothingToStop from disarm() when no stream began.
  void armStop(std::function<void(StopOutcome)> done);
  void disarm();
  // True while a move's stream ("B", "G" or "H") is being received.
  bool streaming() const { return moveWaits_ > 0; }
  long streamsBegun() const { return streamsBegun_; }
  const MoveRecord& lastMove() const { return last_; }
  // The message a refused stop shows, for hosts that report it in their own way.
  static const Text& stopRefusedText();
  // What the latest StopRun or hostStop did (for hosts whose handlers return nothing).
  StopOutcome lastStop() const { return lastStop_; }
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
  StopOutcome sendStop();
  StopOutcome endSilentReadback();
  Context& ctx_;
  int moveWaits_ = 0;
  long streamsBegun_ = 0;
  MoveRecord last_;
  MoveRecord* current_ = nullptr;  // the StartRun under way
  StopOutcome lastStop_ = StopOutcome::NothingToStop;
  StopOutcome stopRule();
  StopOutcome note(StopOutcome r) { return lastStop_ = r; }
  std::vector<std::function<void(StopOutcome)>> armed_;
};

}  // namespace dd
