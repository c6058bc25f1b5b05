/*
 * Turns the recorded end of the last open into a kind and one line of text. When the port itself
 * failed, the device file is first examined with stat and access. A permission denial is then
 * refined through the group database into one of three pieces of advice. The texts name the
 * device, which defaults to the path mapped from the port number in use.
 */
#include "component/OpenFailure.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "component/DuraDudAvuv.h"

namespace dd {

namespace {

using K = OpenFailureKind;

// True when the group is the effective group or one of the supplementary groups. getgroups(0,
// nullptr) only asks for the count, and the loop uses the count that the second call returned.
bool processInGroup(gid_t g) {
  if (::getegid() == g) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = ::getgroups(n, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<std::size_t>(i)] == g) return true;
  return false;
}

// Listed as a member in the group database, whether or not this login has it yet.
bool userListedInGroup(const group& gr) {
  // A user whose primary group is the device's group counts as listed; otherwise the
  // null-terminated member list is compared with the login name.
  const passwd* pw = ::getpwuid(::getuid());
  if (!pw) return false;
  if (pw->pw_gid == gr.gr_gid) return true;
  for (char** m = gr.gr_mem; m && *m; ++m)
    if (std::strcmp(*m, pw->pw_name) == 0) return true;
  return false;
}

// Advises asking the administrator when joining a group cannot help or the group cannot be named:
// an unknown group, a group lacking read or write bits, group 0, or a process already in it.
// Otherwise it advises a re-login for a user already listed, and joining for anyone else. For
// example, mode 0660, a group the process lacks and a user not listed give the usermod advice.
std::string permissionLine(const std::string& device, const struct stat& st) {
  const std::string head = "permission denied on " + device + ": ";
  const group* gr = ::getgrgid(st.st_gid);
  const bool groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (!gr || !groupMayUse || st.st_gid == 0 || processInGroup(st.st_gid))
    return head + "ask the administrator for read and write access to it";
  const std::string name = gr->gr_name;
  if (userListedInGroup(*gr))
    return head + "you are in the group " + name + " but this login is not yet; log out and back in";
  return head + "join the group " + name + " (sudo usermod -aG " + name + " $USER), then log out and back in";
}

}  // namespace

// Checks in order: stat errors (ENOENT, EACCES, others), then a directory, then access for read
// and write together. A device that passes all of these returns kind None with empty text.
OpenDiagnosis portAccessProblem(const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) {
    const int e = errno;
    if (e == ENOENT) return {K::NoSuchPort, "no such port " + device + ": " + std::strerror(e)};
    if (e == EACCES) return {K::PermissionDenied, "permission denied on " + device + ": " + std::strerror(e)};
    return {K::Other, "cannot use port " + device + ": " + std::strerror(e)};
  }
  if (S_ISDIR(st.st_mode)) return {K::Other, "cannot use port " + device + ": " + std::strerror(EISDIR)};
  if (::access(device.c_str(), R_OK | W_OK) != 0) {
    const int e = errno;
    if (e == EACCES) return {K::PermissionDenied, permissionLine(device, st)};
    return {K::Other, "cannot use port " + device + ": " + std::strerror(e)};
  }
  return {};
}

OpenDiagnosis diagnoseOpenFailure(DuraDudAvuv& component, const std::string& device) {
  return diagnoseOpenFailure(component.context(), device);
}

// Done gives an empty diagnosis. NotRun, and any value outside the cases, falls through to the
// closing text.
OpenDiagnosis diagnoseOpenFailure(Context& ctx, const std::string& device) {
  const OpenOutcome& o = ctx.lineControl->lastOpen();
  const std::string dev = device.empty() ? devicePathForPort(ctx.s.IntComUsing) : device;
  switch (o.end) {
    case OpenEnd::Done:
      return {};
    case OpenEnd::PortFailed: {
      // The device tells more than the port's error code: which group to join.
      if (OpenDiagnosis d = portAccessProblem(dev); d.kind != K::None) return d;
      if (o.portError == kErrPortInUse) return {K::InUse, "port " + dev + " is in use by another program"};
      if (o.portError == kErrInvalidPort) return {K::NoSuchPort, "no such port " + dev + ": " + o.portErrorText};
      return {K::Other, "cannot open port " + o.portErrorText};
    }
    case OpenEnd::NoInstrument:
      return {K::NoAnswer, "no answer from an instrument on " + dev +
                               " (is it switched on, the cable plugged in, the port the right one?)"};
    case OpenEnd::Moving:
      return {K::InstrumentMoving, "the instrument on " + dev +
                                       " is still moving (its progress is arriving); try again when it has stopped"};
    case OpenEnd::Unidentified:
      return {K::Other, "the instrument on " + dev +
                            " did not identify itself in four attempts (it kept reporting an open bracket or a "
                            "parameter fault); switch it off and on"};
    case OpenEnd::NoParameters:
      return {K::Other, "the instrument on " + dev + " holds no parameters; set them first"};
    case OpenEnd::Failed:
      return {K::Other, "no connection to an instrument on " + dev + (o.message.empty() ? "" : ": " + o.message)};
    case OpenEnd::NotRun:
      break;
  }
  return {K::Other, "no open of " + dev + " was made (another operation was running, or none was asked for)"};
}

std::string describeOpenFailure(DuraDudAvuv& component, const std::string& device) {
  return diagnoseOpenFailure(component, device).text;
}

// Values outside the enumerators also map to "other".
const char* openFailureKindName(OpenFailureKind kind) {
  switch (kind) {
    case K::None:
      return "none";
    case K::NoSuchPort:
      return "no_such_port";
    case K::PermissionDenied:
      return "permission_denied";
    case K::InUse:
      return "in_use";
    case K::NoAnswer:
      return "no_answer";
    case K::InstrumentMoving:
      return "instrument_moving";
    case K::Other:
      return "other";
  }
  return "other";
}

}  // namespace dd
