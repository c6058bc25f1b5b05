#pragma once
// How the last open of the line ended. Callers that report to a person (the
// settings pages, the loaders, the hosts' diagnosis of a failed open) must not
// claim more than this says happened.
#include <string>

namespace dd {

enum class OpenEnd {
  NotRun,        // never opened, or refused because another exchange held the mark
  PortFailed,    // the port would not open (portError says why)
  NoInstrument,  // silence, or a reply that is no identify reply
  Moving,        // the instrument is still streaming a move's progress bytes
  Unidentified,  // every attempt ended in an open bracket or a repair
  NoParameters,  // identified, but the instrument holds no parameter set
  Failed,        // ended through the error path (message says what was shown)
  Done,          // identified, and every step up to the filled faces ran
};

struct OpenOutcome {
  OpenEnd end = OpenEnd::NotRun;
  // The parameter read-back ("L" and everything after it) ran to its end.
  bool readBack = false;
  int portError = 0;          // SerialError code when the port would not open
  std::string portErrorText;  // with the operating system's reason
  std::string message;        // the failure message the open showed, if any
  // Everything the instrument holds was read back into the state and faces.
  bool readEverything() const { return end == OpenEnd::Done && readBack; }
};

}  // namespace dd
