/*
 * Implements the event loop on ppoll, with a self-pipe for wake. Each pump polls the pipe and
 * every watch whose callback is not running, then runs posted calls, due timers and ready watches,
 * in that order. waitUntil repeats pumps until something was dispatched, a wake arrived or the
 * deadline passed; each pump sleeps until the nearer of the deadline and the earliest timer.
 * Watches are held by shared_ptr, so a dispatch's copy stays valid when a callback unwatches it.
 */
#include "platform/PollEventLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <ctime>
#include <system_error>

namespace dd {

PollEventLoop::PollEventLoop() {
  int fds[2];
  // Both ends are non-blocking, so wake never blocks on a full pipe and the drain loop stops once
  // the pipe is empty.
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
}

PollEventLoop::~PollEventLoop() {
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

double PollEventLoop::now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void PollEventLoop::wake() {
  // Only write(): this runs in signal handlers. A full pipe already wakes.
  char b = 1;
  ssize_t r = ::write(wakeWrite_, &b, 1);
  (void)r;
}

int PollEventLoop::watchFd(int fd, std::function<void(short)> cb) {
  auto w = std::make_shared<Watch>();
  w->id = nextId_++;
  w->fd = fd;
  w->cb = std::move(cb);
  watches_.push_back(w);
  return w->id;
}

void PollEventLoop::unwatchFd(int id) {
  for (auto it = watches_.begin(); it != watches_.end(); ++it) {
    if ((*it)->id == id) {
      (*it)->active = false;  // a dispatch holding a copy sees this
      watches_.erase(it);
      return;
    }
  }
}

int PollEventLoop::addTimer(double delaySeconds, Callback cb) {
  int id = nextId_++;
  // Negative delays count as zero; seq orders timers that fall due at the same moment by the order
  // they were created.
  timers_[id] = Timer{now() + (delaySeconds > 0 ? delaySeconds : 0), nextSeq_++, std::move(cb)};
  return id;
}

void PollEventLoop::cancelTimer(int id) { timers_.erase(id); }

double PollEventLoop::nextDue() const {
  double best = -1;
  for (const auto& [id, t] : timers_)
    if (best < 0 || t.due < best) best = t.due;
  return best;
}

int PollEventLoop::dispatchPosted() {
  int count = 0;
  // Calls posted meanwhile wait for the next pump; popping one at a time keeps
  // the order when a call waits (and so pumps) inside itself.
  for (size_t n = posted_.size(); n > 0 && !posted_.empty(); --n) {
    Callback cb = std::move(posted_.front());
    posted_.pop_front();
    ++count;
    cb();
  }
  return count;
}

int PollEventLoop::dispatchTimers() {
  int count = 0;
  // Timers added by a callback during this dispatch get a seq at or above seqLimit and wait for a
  // later pump, so a timer that re-arms itself with zero delay cannot loop forever.
  const long seqLimit = nextSeq_;
  const double t = now();
  for (;;) {
    auto best = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.due > t || it->second.seq >= seqLimit) continue;
      if (best == timers_.end() || it->second.due < best->second.due ||
          (it->second.due == best->second.due && it->second.seq < best->second.seq))
        best = it;
    }
    if (best == timers_.end()) break;
    // The callback is moved out and its entry erased before it runs, so the callback may cancel or
    // add timers without invalidating best.
    Callback cb = std::move(best->second.cb);
    timers_.erase(best);
    ++count;
    cb();
  }
  return count;
}

int PollEventLoop::pollAndDispatch(double timeoutSeconds, bool& woke) {
  std::vector<pollfd> pfds;
  std::vector<std::shared_ptr<Watch>> polled;
  pfds.push_back(pollfd{wakeRead_, POLLIN, 0});
  for (const auto& w : watches_) {
    if (w->running) continue;
    pfds.push_back(pollfd{w->fd, POLLIN, 0});
    polled.push_back(w);
  }
  timespec ts{};
  if (timeoutSeconds > 0) {
    double whole = std::floor(timeoutSeconds);
    ts.tv_sec = static_cast<time_t>(whole);
    // Round up so that a timer is due when poll returns, not a hair before.
    ts.tv_nsec = static_cast<long>(std::ceil((timeoutSeconds - whole) * 1e9));
    // ceil can reach 1e9: 0.9999999999 s gives tv_nsec 1000000000, which ppoll rejects, so the
    // excess is carried into seconds.
    if (ts.tv_nsec >= 1000000000L) {
      ts.tv_sec += 1;
      ts.tv_nsec -= 1000000000L;
    }
  }
  int n = ::ppoll(pfds.data(), pfds.size(), &ts, nullptr);
  if (n < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll");
  if (n < 0) woke = true;  // a signal: its handler may have changed what we wait for
  int count = 0;
  // The pipe is drained fully, so many wake() calls cause only one wake-up.
  if (n > 0 && (pfds[0].revents & POLLIN)) {
    char buf[64];
    while (::read(wakeRead_, buf, sizeof buf) > 0) {
    }
    woke = true;
  }
  count += dispatchPosted();
  count += dispatchTimers();
  if (n > 0) {
    for (size_t i = 1; i < pfds.size(); ++i) {
      short rev = pfds[i].revents;
      if (rev == 0) continue;
      // polled is offset by one because pfds[0] is the wake pipe.
      auto& w = polled[i - 1];
      if (!w->active || w->running) continue;
      if (rev & POLLNVAL) {
        // Closed without being unwatched: polling it again would spin.
        unwatchFd(w->id);
        continue;
      }
      w->running = true;
      ++count;
      // running is cleared on an exception too; otherwise the watch would be left out of every
      // later poll.
      try {
        w->cb(rev);
      } catch (...) {
        w->running = false;
        throw;
      }
      w->running = false;
    }
  }
  return count;
}

void PollEventLoop::pumpOnce() {
  bool woke = false;
  pollAndDispatch(0, woke);
}

void PollEventLoop::waitUntil(double deadline) {
  for (;;) {
    double t = now();
    double timeout = 0;
    if (posted_.empty()) {
      double limit = deadline;
      double due = nextDue();
      if (due >= 0 && due < limit) limit = due;
      timeout = limit - t;
      if (timeout < 0) timeout = 0;
    }
    bool woke = false;
    int count = pollAndDispatch(timeout, woke);
    // Returns after the first pass that ran any callback; otherwise it polls again for the time
    // left.
    if (count > 0 || woke || now() >= deadline) return;
  }
}

void PollEventLoop::blockingPause(double seconds) {
  if (seconds <= 0) return;
  double whole = std::floor(seconds);
  // Unlike the base version, it sleeps again after a signal, because nanosleep has written the
  // time left into ts.
  timespec ts{static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace dd
