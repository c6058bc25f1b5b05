/*
 * Classifies the last StartRun from three facts: the connection status, Motion's record of the
 * move and the read-back wavelength. The checks run in a fixed order and the first match decides,
 * so a lost line hides any other result.
 */
#include "component/Outcome.h"

#include <cmath>

#include "component/DuraDudAvuv.h"

namespace dd {

MoveOutcome decideMoveOutcome(const MoveFacts& f) {
  if (!f.connected) return MoveOutcome::LineLost;
  if (f.move.refused || !f.move.sent) return MoveOutcome::Refused;
  // Without both read-backs nobody knows where the drive stands.
  if (!f.move.readBack) return MoveOutcome::Failed;
  // A hair over the resolution: a target and its read-back are both decimals.
  if (std::fabs(f.readNm - f.move.targetNm) <= kReachedWithinNm + 1e-9) return MoveOutcome::Reached;
  if (f.move.stopMade) return MoveOutcome::Stopped;
  return MoveOutcome::Failed;
}

// The facts are read from the component's state at the time of this call, not stored when the move
// ended.
MoveFacts lastMoveFacts(const DuraDudAvuv& c) {
  MoveFacts f;
  f.connected = c.state().BlnConnectStatus != 0;
  f.move = c.instance().motion.lastMove();
  f.readNm = c.state().DblCurrentWaveL;
  return f;
}

MoveOutcome moveOutcome(const DuraDudAvuv& c) { return decideMoveOutcome(lastMoveFacts(c)); }

std::string stopRefusedMessage(const DuraDudAvuv& c) {
  return Motion::stopRefusedText().pick(c.state().IntLanguage);
}

const char* toString(MoveOutcome o) {
  switch (o) {
    case MoveOutcome::Reached: return "reached";
    case MoveOutcome::Stopped: return "stopped";
    case MoveOutcome::Refused: return "refused";
    case MoveOutcome::Failed: return "failed";
    case MoveOutcome::LineLost: return "line lost";
  }
  return "?";
}

const char* toString(StopOutcome o) {
  switch (o) {
    case StopOutcome::Sent: return "sent";
    case StopOutcome::Refused: return "refused";
    case StopOutcome::NothingToStop: return "nothing to stop";
    case StopOutcome::WaitEnded: return "wait ended";
    case StopOutcome::SilentWaitEnded: return "silent wait ended";
  }
  return "?";
}

}  // namespace dd
