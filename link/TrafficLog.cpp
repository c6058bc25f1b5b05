/*
 * Writes the optional serial traffic log. fromEnvironment opens the file named by DURADUD_TRACE
 * for appending, and every sent, received or note call goes through line, which stamps the time,
 * adds the direction mark and escapes the bytes before writing. A log whose file would not open is
 * dropped by fromEnvironment rather than returned.
 */
#include "link/TrafficLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace dd {

TrafficLog::TrafficLog(const std::string& path) {
  // On failure fd_ stays -1, so isOpen is false and line writes nothing.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

TrafficLog::~TrafficLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<TrafficLog> TrafficLog::fromEnvironment() {
  const char* path = std::getenv("DURADUD_TRACE");
  // An unset or empty variable means no log at all.
  if (!path || !*path) return nullptr;
  auto log = std::make_unique<TrafficLog>(path);
  if (!log->isOpen()) return nullptr;
  return log;
}

std::string TrafficLog::escape(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      // For example byte 0x1B becomes the four characters \x1B.
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void TrafficLog::line(double time, const char* direction, std::string_view bytes) {
  // Empty chunks, such as a readAll that found nothing, leave no line.
  if (fd_ < 0 || bytes.empty()) return;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%.6f ", time);
  // One write per line, so that a log shared by two instances keeps whole lines.
  const std::string text = std::string(stamp) + direction + escape(bytes) + "\n";
  std::size_t done = 0;
  // A partial write resumes where it stopped, and EINTR retries the same part.
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk ends the log's lines, never the traffic
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace dd
