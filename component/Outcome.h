#pragma once
// What counts as done, decided once for every host (the command line's exit
// status, Python's exceptions and statuses, the device server's State).
//
//   MoveOutcome moveOutcome(const DuraDudAvuv&)   the last StartRun, from what
//                                                   the instrument read back
//   StopOutcome hostStop(DuraDudAvuv&)             the one stop (DuraDudAvuv.h)
//
// Reached:  connected, grating and position read back, and the read-back
//           wavelength within 0.01 nm of the target.
// Stopped:  a stop hit the move and the read-back drive stands short of it.
// Refused:  the component sent nothing (busy, a target it cannot place).
// LineLost: the connection is gone.
// Failed:   anything else (a read-back that never came, a drive that stood
//           elsewhere without a stop).
#include <string>

#include "drive/Motion.h"

namespace dd {

class DuraDudAvuv;

enum class MoveOutcome { Reached, Stopped, Refused, Failed, LineLost };

// The instrument's own resolution: a target within this is reached.
inline constexpr double kReachedWithinNm = 0.01;

struct MoveFacts {
  bool connected = false;
  MoveRecord move;
  double readNm = 0;  // wavelength the read-back gave
};

MoveOutcome decideMoveOutcome(const MoveFacts& f);
// The facts of the component's last StartRun, and their outcome.
MoveFacts lastMoveFacts(const DuraDudAvuv& c);
MoveOutcome moveOutcome(const DuraDudAvuv& c);
// The text a refused stop shows, in the component's language (for a log record).
std::string stopRefusedMessage(const DuraDudAvuv& c);
const char* toString(MoveOutcome o);
const char* toString(StopOutcome o);

}  // namespace dd
