#include "QtEventLoop.h"

#include <poll.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimerEvent>
#include <chrono>
#include <cmath>

namespace dd {

// Receives the loop's Qt timers and posted calls; dies with the loop, so a
// posted call never outlives it.
class QtEventLoop::Receiver : public QObject {
 public:
  explicit Receiver(QtEventLoop& loop) : loop_(loop) {}

 protected:
  void timerEvent(QTimerEvent* e) override { loop_.onTimer(e->timerId()); }

 private:
  QtEventLoop& loop_;
};

QtEventLoop::QtEventLoop() : receiver_(std::make_unique<Receiver>(*this)), thread_(QThread::currentThread()) {}

QtEventLoop::~QtEventLoop() {
  for (auto& [qtId, t] : timers_) receiver_->killTimer(qtId);
  for (auto& [id, w] : watches_) w->notifier.reset();
}

double QtEventLoop::now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void QtEventLoop::buryDead() {
  std::erase_if(dead_, [](const std::shared_ptr<Watch>& w) { return !w->running; });
}

void QtEventLoop::pumpOnce() {
  buryDead();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtEventLoop::waitUntil(double deadline) {
  buryDead();
  if (woken_.exchange(false)) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return;
  }
  const double remaining = deadline - now();
  if (remaining <= 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return;
  }
  // A timer at the deadline wakes the dispatcher if nothing else does.
  const int ms = static_cast<int>(std::min(std::ceil(remaining * 1000.0), 2.0e9));
  const int deadlineTimer = receiver_->startTimer(ms, Qt::PreciseTimer);
  QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  if (deadlineTimer) receiver_->killTimer(deadlineTimer);
  woken_ = false;
}

void QtEventLoop::wake() {
  woken_ = true;
  if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance(thread_)) d->wakeUp();
}

int QtEventLoop::watchFd(int fd, std::function<void(short)> cb) {
  buryDead();
  auto w = std::make_shared<Watch>();
  w->id = nextId_++;
  w->fd = fd;
  w->cb = std::move(cb);
  w->notifier = std::make_unique<QSocketNotifier>(static_cast<qintptr>(fd), QSocketNotifier::Read);
  std::weak_ptr<Watch> weak = w;
  QObject::connect(w->notifier.get(), &QSocketNotifier::activated, receiver_.get(), [this, weak] {
    if (auto watch = weak.lock()) onReadable(watch);
  });
  watches_.emplace(w->id, w);
  return w->id;
}

void QtEventLoop::unwatchFd(int id) {
  auto it = watches_.find(id);
  if (it == watches_.end()) return;
  std::shared_ptr<Watch> w = it->second;
  watches_.erase(it);
  w->active = false;
  if (w->notifier) w->notifier->setEnabled(false);
  // Deleting a notifier inside its own activation is not allowed.
  if (w->running)
    dead_.push_back(std::move(w));
  else
    w->notifier.reset();
}

bool QtEventLoop::watchListening(int id) const {
  auto it = watches_.find(id);
  return it != watches_.end() && it->second->notifier && it->second->notifier->isEnabled();
}

void QtEventLoop::onReadable(const std::shared_ptr<Watch>& w) {
  if (!w->active || w->running) return;
  // The notifier does not say why it fired; ask poll, so the callback gets real revents.
  pollfd p{w->fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0 || p.revents == 0) return;
  const short rev = p.revents;
  if (rev & POLLNVAL) {
    // Closed without being unwatched: listening on would spin.
    w->notifier->setEnabled(false);
    return;
  }
  // Never re-entered: the callback may wait (and so dispatch) inside itself.
  w->running = true;
  w->notifier->setEnabled(false);
  struct Done {
    Watch& w;
    short rev;
    ~Done() {
      w.running = false;
      // After a hang-up the descriptor stays readable for ever; listening on would spin.
      if (w.active && w.notifier && !(rev & (POLLHUP | POLLERR))) w.notifier->setEnabled(true);
    }
  } done{*w, rev};
  auto cb = w->cb;
  cb(rev);
}

int QtEventLoop::addTimer(double delaySeconds, Callback cb) {
  const int id = nextId_++;
  const double ms = delaySeconds > 0 ? std::ceil(delaySeconds * 1000.0) : 0.0;
  const int qtId = receiver_->startTimer(static_cast<int>(std::min(ms, 2.0e9)), Qt::PreciseTimer);
  timers_.emplace(qtId, Timer{id, std::move(cb)});
  qtTimerOf_.emplace(id, qtId);
  return id;
}

void QtEventLoop::cancelTimer(int id) {
  auto it = qtTimerOf_.find(id);
  if (it == qtTimerOf_.end()) return;
  receiver_->killTimer(it->second);
  timers_.erase(it->second);
  qtTimerOf_.erase(it);
}

void QtEventLoop::onTimer(int qtTimerId) {
  auto it = timers_.find(qtTimerId);
  if (it == timers_.end()) return;  // the deadline timer of a wait: waking was its job
  receiver_->killTimer(qtTimerId);
  Callback cb = std::move(it->second.cb);
  qtTimerOf_.erase(it->second.id);
  timers_.erase(it);
  cb();
}

void QtEventLoop::post(Callback cb) {
  QMetaObject::invokeMethod(receiver_.get(), std::move(cb), Qt::QueuedConnection);
}

}  // namespace dd
