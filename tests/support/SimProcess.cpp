/*
 * Starts a simulator as a child process with its standard output on a pipe, then reads that output
 * line by line until a "DEVICE " line names the device. It stops the child with SIGTERM, then with
 * SIGKILL after three seconds, and records its exit status.
 */
#include "SimProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace dd::test {

namespace {
double monotonic() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
int decodeStatus(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  // A death by signal maps to 128 plus the signal, e.g. SIGKILL (9) gives 137.
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}
}  // namespace

SimProcess::SimProcess(const std::string& exe, const std::vector<std::string>& args, double startTimeout) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  std::vector<std::string> argvStore;
  argvStore.push_back(exe);
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The argument vector is built before the fork, so the child only redirects its output and
  // execs.
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    // A test that dies must not leave simulators behind.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(fds[1], STDOUT_FILENO);
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // Closing the parent's write end above lets read return 0 once the child exits.
  out_ = fds[0];

  std::string text;
  const double deadline = monotonic() + startTimeout;
  for (;;) {
    auto nl = text.find('\n');
    while (nl != std::string::npos) {
      std::string line = text.substr(0, nl);
      text.erase(0, nl + 1);
      if (line.rfind("DEVICE ", 0) == 0) {
        // Drops the seven-character prefix: "DEVICE /dev/pts/3" gives "/dev/pts/3".
        device_ = line.substr(7);
        return;
      }
      nl = text.find('\n');
    }
    double left = deadline - monotonic();
    if (left <= 0) break;
    pollfd p{out_, POLLIN, 0};
    // The extra millisecond keeps a remainder under 1 ms from becoming a zero timeout.
    int r = ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[512];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) break;  // exited without naming a device
    text.append(buf, static_cast<size_t>(n));
  }
  // A constructor that throws runs no destructor, so the child is stopped here.
  int st = stop();
  throw std::runtime_error(exe + " named no device (exit status " + std::to_string(st) + ")");
}

SimProcess::~SimProcess() { stop(); }

bool SimProcess::running() {
  if (pid_ <= 0) return false;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = decodeStatus(st);
    pid_ = -1;
    return false;
  }
  return true;
}

int SimProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    const double deadline = monotonic() + 3.0;
    int st = 0;
    // Polls every 10 ms instead of blocking, so the deadline can be checked.
    for (;;) {
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) break;
      if (r < 0) {
        st = -1;
        break;
      }
      if (monotonic() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    status_ = st == -1 ? -1 : decodeStatus(st);
    pid_ = -1;
  }
  if (out_ >= 0) {
    ::close(out_);
    out_ = -1;
  }
  return status_;
}

}  // namespace dd::test
