#include "duradud/Checks.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace dd::cli {

namespace {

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
  const passwd* pw = ::getpwuid(::getuid());
  if (!pw) return false;
  if (pw->pw_gid == gr.gr_gid) return true;
  for (char** m = gr.gr_mem; m && *m; ++m)
    if (std::strcmp(*m, pw->pw_name) == 0) return true;
  return false;
}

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

std::string portProblem(const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) {
    const int e = errno;
    if (e == ENOENT) return "no such port " + device + ": " + std::strerror(e);
    if (e == EACCES) return "permission denied on " + device + ": " + std::strerror(e);
    return "cannot use port " + device + ": " + std::strerror(e);
  }
  if (S_ISDIR(st.st_mode)) return "cannot use port " + device + ": " + std::strerror(EISDIR);
  if (::access(device.c_str(), R_OK | W_OK) != 0) {
    const int e = errno;
    if (e == EACCES) return permissionLine(device, st);
    return "cannot use port " + device + ": " + std::strerror(e);
  }
  return {};
}

std::string fileReadProblem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot read " + path + ": " + std::strerror(errno);
  struct stat st {};
  const bool dir = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  ::close(fd);
  if (dir) return "cannot read " + path + ": " + std::strerror(EISDIR);
  return {};
}

}  // namespace dd::cli
