/*
 * Opens the path read-only to test readability and returns the open error, or EISDIR for a
 * directory, as one line. An empty string means the file can be read.
 */
#include "duradud/Checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dd::cli {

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
