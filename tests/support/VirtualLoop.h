#pragma once
// An event loop on a virtual clock: a wait with nothing else to do jumps the
// clock to the next due event (or its deadline), so long time-outs cost no real
// time and every run is deterministic.
#include <deque>
#include <map>
#include <string>
#include <utility>

#include "platform/Platform.h"

namespace dd::test {

// Called once when a wait spins on the virtual clock. Defined by whoever links
// the loop: a test failure in the tests, an abort in the fuzz targets.
void reportSpin(const std::string& what);

class VirtualLoop : public EventLoop {
 public:
  explicit VirtualLoop(double startTime = 0.0) : now_(startTime) {}

  double now() override { return now_; }
  void pumpOnce() override;
  void waitUntil(double deadline) override;
  void wake() override { woken_ = true; }
  // Descriptors are never ready on the virtual clock; watches are kept only so
  // that ids stay unique and unwatching works.
  int watchFd(int fd, std::function<void(short)> cb) override;
  void unwatchFd(int id) override { watches_.erase(id); }
  int addTimer(double delaySeconds, Callback cb) override;
  void cancelTimer(int id) override { timers_.erase(id); }
  void post(Callback cb) override { posted_.push_back(std::move(cb)); }
  // The clock moves on; nothing is dispatched meanwhile.
  void blockingPause(double seconds) override;

  // For fakes: run cb when the clock reaches atTime (at once, at the next pump,
  // when atTime is not in the future). Returns a timer id.
  int schedule(double atTime, Callback cb);
  // Dispatches everything that falls due until the clock reaches now() + seconds.
  void runFor(double seconds);
  // Dispatches until nothing is pending or scheduled any more (bounded by maxTime).
  void runUntilIdle(double maxTime = 1e6);
  // Time of the next timer, or a negative value when none is pending.
  double nextDue() const;
  bool hasPending() const { return !posted_.empty() || nextDue() >= 0; }
  int watchCount() const { return static_cast<int>(watches_.size()); }

 private:
  struct Timer {
    double due;
    long seq;
    Callback cb;
  };
  // Dispatches posted calls and timers due now; returns the number dispatched.
  int dispatchReady();

  double now_;
  bool woken_ = false;
  int nextId_ = 1;
  long nextSeq_ = 0;
  std::deque<Callback> posted_;
  std::map<int, Timer> timers_;
  std::map<int, std::function<void(short)>> watches_;
  long idlePumps_ = 0;
  bool spinReported_ = false;
};

}  // namespace dd::test
