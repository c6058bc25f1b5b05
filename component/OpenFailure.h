#pragma once
// Why an open of the line did not connect, in one line for a person, and as a
// kind for programs (the command line's exit status, Python's exception type,
// a device server's state).
//
// Call it after SpecOpen left the component not connected. It reads how the
// last open ended (the component records it) and, when the port itself would
// not open, looks at the device: whether it exists and whether this process may
// use it (with the group to join when that is the cause). It sends nothing to
// the instrument. `device` names the port in the text; empty means the device
// that the port number in use maps to ($DURADUD_COM<N>, else /dev/ttyS<N-1>).
//
// Texts, with DEVICE the device named:
//   NoSuchPort        "no such port DEVICE: <system reason>"
//   PermissionDenied  "permission denied on DEVICE: <what to do>"
//   InUse             "port DEVICE is in use by another program"
//   NoAnswer          "no answer from an instrument on DEVICE (is it switched on, ...?)"
//   InstrumentMoving  "the instrument on DEVICE is still moving ...; try again when it has stopped"
//   Other             the port's own reason, or the failure message the open showed
// After an open that connected and read everything back the kind is None and
// the text empty.
#include <string>

namespace dd {

class DuraDudAvuv;
struct Context;

enum class OpenFailureKind { None, NoSuchPort, PermissionDenied, InUse, NoAnswer, InstrumentMoving, Other };

struct OpenDiagnosis {
  OpenFailureKind kind = OpenFailureKind::None;
  std::string text;
};

OpenDiagnosis diagnoseOpenFailure(DuraDudAvuv& component, const std::string& device = {});
OpenDiagnosis diagnoseOpenFailure(Context& ctx, const std::string& device = {});

// The text of diagnoseOpenFailure alone.
std::string describeOpenFailure(DuraDudAvuv& component, const std::string& device = {});

// Why `device` cannot be used as it stands (missing, no access), or kind None
// when nothing is seen against it. Looks only at the file system.
OpenDiagnosis portAccessProblem(const std::string& device);

// A stable lower-case name of the kind ("no_such_port", "permission_denied",
// "in_use", "no_answer", "instrument_moving", "other", "none").
const char* openFailureKindName(OpenFailureKind kind);

}  // namespace dd
