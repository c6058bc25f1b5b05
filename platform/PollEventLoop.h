#pragma once
// The event loop on poll(): monotonic clock, descriptor watches, one-shot
// timers, posted calls and a self-pipe so that wake() works from a signal
// handler. Callbacks may wait again inside themselves; a watch whose callback
// is running is left out of the nested polls, so it is never re-entered.
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "platform/Platform.h"

namespace dd {

class PollEventLoop : public EventLoop {
 public:
  PollEventLoop();
  ~PollEventLoop() override;
  PollEventLoop(const PollEventLoop&) = delete;
  PollEventLoop& operator=(const PollEventLoop&) = delete;

  double now() override;
  void pumpOnce() override;
  void waitUntil(double deadline) override;
  void wake() override;
  int watchFd(int fd, std::function<void(short revents)> cb) override;
  void unwatchFd(int id) override;
  int addTimer(double delaySeconds, Callback cb) override;
  void cancelTimer(int id) override;
  void post(Callback cb) override { posted_.push_back(std::move(cb)); }
  void blockingPause(double seconds) override;

  int watchCount() const { return static_cast<int>(watches_.size()); }

 private:
  struct Watch {
    int id;
    int fd;
    std::function<void(short)> cb;
    bool active = true;
    bool running = false;
  };
  struct Timer {
    double due;
    long seq;
    Callback cb;
  };
  // Polls for at most timeoutSeconds (0: do not block), then dispatches what is
  // ready. Returns the number of callbacks run; sets woke when wake() was seen.
  int pollAndDispatch(double timeoutSeconds, bool& woke);
  int dispatchTimers();
  int dispatchPosted();
  double nextDue() const;

  int wakeRead_ = -1, wakeWrite_ = -1;
  int nextId_ = 1;
  long nextSeq_ = 0;
  std::vector<std::shared_ptr<Watch>> watches_;
  std::map<int, Timer> timers_;
  std::deque<Callback> posted_;
};

}  // namespace dd
