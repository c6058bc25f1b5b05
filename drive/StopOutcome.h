#pragma once

namespace dd {

// What one stop did. Sent: "*" went into a running move's stream (or a stop was
// armed and went out with the stream's start, or a queued move was cancelled);
// Refused: the component refused it (grating change or re-anchor) and said so;
// NothingToStop: no move, or an operation's read-back that the instrument is
// answering, which is never cut; WaitEnded: a wait with nothing asked (a host's
// pause) was ended; SilentWaitEnded: a read-back that had received nothing for
// two seconds or more was ended, and its operation ends through its error path.
enum class StopOutcome { Sent, Refused, NothingToStop, WaitEnded, SilentWaitEnded };

}  // namespace dd
