#include "VirtualLoop.h"

#include <limits>
#include <string>

namespace dd::test {

namespace {
// A wait that only ever pumps, never blocks, would hang a test on the virtual
// clock; this many idle pumps at one instant is taken for such a spin.
constexpr long kSpinLimit = 100000;
}  // namespace

int VirtualLoop::watchFd(int, std::function<void(short)> cb) {
  int id = nextId_++;
  watches_[id] = std::move(cb);
  return id;
}

int VirtualLoop::addTimer(double delaySeconds, Callback cb) {
  return schedule(now_ + (delaySeconds > 0 ? delaySeconds : 0), std::move(cb));
}

int VirtualLoop::schedule(double atTime, Callback cb) {
  int id = nextId_++;
  timers_[id] = Timer{atTime, nextSeq_++, std::move(cb)};
  return id;
}

double VirtualLoop::nextDue() const {
  double best = -1;
  for (const auto& [id, t] : timers_)
    if (best < 0 || t.due < best) best = t.due;
  return best;
}

int VirtualLoop::dispatchReady() {
  int count = 0;
  // Posted calls in order; calls posted meanwhile wait for the next pump.
  for (size_t n = posted_.size(); n > 0 && !posted_.empty(); --n) {
    Callback cb = std::move(posted_.front());
    posted_.pop_front();
    ++count;
    cb();
  }
  // Due timers by time, then by order of scheduling; timers added during
  // dispatch wait for the next pump even when already due.
  const long seqLimit = nextSeq_;
  for (;;) {
    auto best = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
      if (it->second.due > now_ || it->second.seq >= seqLimit) continue;
      if (best == timers_.end() || it->second.due < best->second.due ||
          (it->second.due == best->second.due && it->second.seq < best->second.seq))
        best = it;
    }
    if (best == timers_.end()) break;
    Callback cb = std::move(best->second.cb);
    timers_.erase(best);
    ++count;
    cb();
  }
  return count;
}

void VirtualLoop::pumpOnce() {
  double before = now_;
  if (dispatchReady() > 0 || woken_ || now_ != before) {
    idlePumps_ = 0;
    return;
  }
  if (++idlePumps_ >= kSpinLimit) {
    idlePumps_ = 0;
    if (!spinReported_) {
      spinReported_ = true;
      reportSpin("VirtualLoop: pumpOnce called " + std::to_string(kSpinLimit) +
                 " times with nothing to do and the clock standing still (a wait that spins)");
    }
    // Move on so that the spinning code can end.
    double next = nextDue();
    now_ = next > now_ ? next : now_ + 0.001;
  }
}

void VirtualLoop::waitUntil(double deadline) {
  idlePumps_ = 0;
  if (dispatchReady() > 0) return;
  if (woken_) {
    woken_ = false;
    return;
  }
  double next = nextDue();
  if (next >= 0 && next <= deadline) {
    if (next > now_) now_ = next;
    dispatchReady();
    return;
  }
  if (deadline > now_) now_ = deadline;
}

void VirtualLoop::blockingPause(double seconds) {
  if (seconds > 0) now_ += seconds;
}

void VirtualLoop::runFor(double seconds) {
  const double end = now_ + seconds;
  for (;;) {
    dispatchReady();
    double next = nextDue();
    if (!posted_.empty()) continue;
    if (next < 0 || next > end) break;
    if (next > now_) now_ = next;
  }
  if (end > now_) now_ = end;
  woken_ = false;
}

void VirtualLoop::runUntilIdle(double maxTime) {
  while (now_ <= maxTime) {
    dispatchReady();
    if (!posted_.empty()) continue;
    double next = nextDue();
    if (next < 0 || next > maxTime) break;
    if (next > now_) now_ = next;
  }
  woken_ = false;
}

}  // namespace dd::test
