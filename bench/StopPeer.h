// The instrument's side of the line for the stop benchmarks: a peer on a pty
// master in its own thread. It streams progress bytes after "B", stamps the
// moment it reads "*", and answers the read-backs that follow.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "state/ControlState.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A connected three-grating instrument without the identification exchange.
inline void configureThreeGratings(dd::ControlState& s) {
  s.BlnConnectStatus = dd::kTrue;
  s.LngSpecTotalSteps = 2304000;
  s.IntGratingCounts = 3;
  s.GratingZeroPos = {0, 768000, 1536000};
  s.GratingEmendation = {1666.666, 3333.333, 6666.666};
  s.GratingLines = {1200, 600, 300};
  s.GratingInstalled = {dd::kTrue, dd::kTrue, dd::kTrue};
  s.IntCurrentGrating = 1;
}

class StopPeer {
 public:
  StopPeer() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
    path_ = ::ptsname(master_);
    // Held open so the master never reads a hang-up between the component's opens.
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    termios tio{};
    ::tcgetattr(slave_, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave_, TCSANOW, &tio);
    thread_ = std::thread([this] { run(); });
  }
  ~StopPeer() {
    quit_ = true;
    thread_.join();
    ::close(slave_);
    ::close(master_);
  }
  StopPeer(const StopPeer&) = delete;
  StopPeer& operator=(const StopPeer&) = delete;

  const std::string& device() const { return path_; }
  // Time the last "*" was read, 0 until then.
  std::int64_t stopSeenNs() const { return stopSeen_.load(); }
  bool moving() const { return moving_.load(); }
  void resetStop() { stopSeen_ = 0; }
  // Silent: reads what comes and answers nothing, not even progress bytes.
  void setSilent(bool silent) { silent_ = silent; }

 private:
  void send(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + off, bytes.size() - off);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  void onLine(const std::string& line) {
    if (line[0] == 'B')
      moving_ = true;
    else if (line == "g")
      send("1\rOK\r");
    else if (line == "b")
      send("1000\rOK\r");
    else
      send("OK\r");
  }
  void run() {
    std::string partial;
    auto next = Clock::now();
    while (!quit_) {
      pollfd p{master_, POLLIN, 0};
      ::poll(&p, 1, moving_ ? 5 : 20);
      if (p.revents & POLLIN) {
        char buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i) {
          if (silent_) {
            if (buf[i] == '*') stopSeen_ = nowNs();
            continue;
          }
          if (buf[i] == '*') {
            stopSeen_ = nowNs();
            moving_ = false;
            send(std::string("\0OK\r", 4));
            partial.clear();
          } else if (buf[i] == '\r') {
            if (!partial.empty()) onLine(partial);
            partial.clear();
          } else {
            partial += buf[i];
          }
        }
      }
      if (moving_ && !silent_ && Clock::now() >= next) {
        send("\x08");  // eight steps up
        next = Clock::now() + std::chrono::milliseconds(10);
      }
    }
  }

  int master_ = -1, slave_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> quit_{false}, moving_{false}, silent_{false};
  std::atomic<std::int64_t> stopSeen_{0};
};

}  // namespace bench
