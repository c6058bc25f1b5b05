#pragma once
// The event loop of the component on the Qt event loop: socket notifiers for
// descriptors, Qt timers, and waits that block in the Qt dispatcher until an
// event was dispatched, wake() was called or the deadline passed.
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "platform/Platform.h"

class QThread;

namespace dd {

class QtEventLoop : public EventLoop {
 public:
  QtEventLoop();
  ~QtEventLoop() override;
  QtEventLoop(const QtEventLoop&) = delete;
  QtEventLoop& operator=(const QtEventLoop&) = delete;

  double now() override;
  void pumpOnce() override;
  void waitUntil(double deadline) override;
  // Callable from any thread.
  void wake() override;
  int watchFd(int fd, std::function<void(short revents)> cb) override;
  void unwatchFd(int id) override;
  int addTimer(double delaySeconds, Callback cb) override;
  void cancelTimer(int id) override;
  void post(Callback cb) override;

  int watchCount() const { return static_cast<int>(watches_.size()); }
  // True while the watch exists and its notifier listens (false after a hang-up).
  bool watchListening(int id) const;

 private:
  class Receiver;
  struct Watch {
    int id = 0;
    int fd = -1;
    std::function<void(short)> cb;
    std::unique_ptr<QSocketNotifier> notifier;
    bool active = true;
    bool running = false;
  };
  void onReadable(const std::shared_ptr<Watch>& w);
  void onTimer(int qtTimerId);
  void buryDead();

  std::unique_ptr<Receiver> receiver_;
  QThread* thread_;
  std::map<int, std::shared_ptr<Watch>> watches_;
  // Unwatched while their callback ran: deleted once no callback of theirs is on the stack.
  std::vector<std::shared_ptr<Watch>> dead_;
  struct Timer {
    int id;
    Callback cb;
  };
  std::map<int, Timer> timers_;       // by Qt timer id
  std::map<int, int> qtTimerOf_;      // our id -> Qt timer id
  int nextId_ = 1;
  std::atomic<bool> woken_{false};
};

}  // namespace dd
