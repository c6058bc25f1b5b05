#include "component/ComponentThread.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <system_error>

#include "component/CuttablePort.h"
#include "component/DuraDudAvuv.h"
#include "core/Conversion.h"
#include "platform/PollEventLoop.h"
#include "platform/PosixHost.h"
#include "platform/PosixSerialPort.h"
#include "sim/BuiltInSim.h"

namespace dd {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSubscriberInterval = std::chrono::milliseconds(20);
// While busy the snapshot is refreshed this often even when no control changed.
constexpr double kBusyRefresh = 0.02;
// After the stop, how long shutdown lets the running operation end by itself
// before it cuts the line (a silent instrument would hold each wait to its limit).
constexpr double kShutdownGrace = 1.5;

}  // namespace

// ---- headless dialogs ----------------------------------------------------------

namespace {

class HeadlessDialogs : public Dialogs {
 public:
  HeadlessDialogs(std::mutex& m, bool& answerYes, std::deque<std::string>& answers,
                  std::function<std::optional<std::string>(const DialogRequest&)> ask)
      : m_(m), answerYes_(answerYes), answers_(answers), ask_(std::move(ask)) {}

  Answer messageBox(const std::string& text, Icon icon, Buttons buttons, const std::string& title) override {
    return message(text, icon, buttons, title, buttons == Buttons::Ok);
  }
  Answer message(const std::string& text, Icon, Buttons buttons, const std::string&, bool failure) override {
    if (collecting()) log_.push_back(Message{text, failure});
    if (buttons == Buttons::Ok) return Answer::Ok;
    bool yes;
    {
      std::lock_guard lk(m_);
      yes = answerYes_;
    }
    if (buttons == Buttons::YesNo) return yes ? Answer::Yes : Answer::No;
    return yes ? Answer::Ok : Answer::Cancel;
  }
  std::optional<std::string> inputBox(const std::string& prompt, const std::string&, const std::string&) override {
    return text({DialogRequest::Kind::Input, prompt});
  }
  std::optional<std::string> openFile(const std::string&, const std::string& fileName,
                                      const std::string& filter) override {
    return text({DialogRequest::Kind::OpenFile, fileName + " (" + filter + ")"});
  }
  std::optional<std::string> saveFile(const std::string&, const std::string& fileName,
                                      const std::string& filter) override {
    return text({DialogRequest::Kind::SaveFile, fileName + " (" + filter + ")"});
  }

  // Tasks nest (a task runs inside the wait of another): each takes the messages
  // shown since it began, which are the tail of the log.
  std::size_t begin() {
    ++depth_;
    return log_.size();
  }
  std::vector<Message> end(std::size_t mark) {
    std::vector<Message> out;
    if (mark < log_.size()) {
      out.assign(std::make_move_iterator(log_.begin() + static_cast<std::ptrdiff_t>(mark)),
                 std::make_move_iterator(log_.end()));
      log_.resize(mark);
    }
    if (--depth_ == 0) log_.clear();
    return out;
  }

 private:
  bool collecting() const { return depth_ > 0; }
  std::optional<std::string> text(const DialogRequest& req) {
    {
      std::lock_guard lk(m_);
      if (!answers_.empty()) {
        std::string a = std::move(answers_.front());
        answers_.pop_front();
        if (a == "cancel") return std::nullopt;
        return a;
      }
    }
    if (ask_) return ask_(req);
    return std::nullopt;
  }

  std::mutex& m_;
  bool& answerYes_;
  std::deque<std::string>& answers_;
  std::function<std::optional<std::string>(const DialogRequest&)> ask_;
  std::vector<Message> log_;
  int depth_ = 0;
};

}  // namespace

// ---- shared state ------------------------------------------------------------

struct ComponentThread::State {
  ComponentThreadOptions opt;
  std::string device;
  std::unique_ptr<sim::BuiltInSim> sim;

  // The queue to the owner thread; the pipe wakes its loop.
  std::mutex qm;
  std::deque<Item> queue;
  bool accepting = true;  // false once shutdown began: new items are cancelled
  bool stopping = false;  // the owner loop should end
  int wakeRead = -1, wakeWrite = -1;

  // Start-up hand-shake.
  std::condition_variable startedCv;
  bool started = false;
  std::exception_ptr startError;

  // Published state.
  mutable std::mutex sm;
  std::shared_ptr<const Snapshot> snap = std::make_shared<Snapshot>();

  // Subscribers and their thread.
  struct Sub {
    Subscriber fn;
    std::uint64_t seen = 0;
  };
  std::mutex subm;
  std::map<int, std::shared_ptr<Sub>> subs;
  int nextSub = 1;
  std::mutex nm;
  std::condition_variable ncv;
  bool dirty = false;
  bool notifierStop = false;
  std::mutex deliverm;  // held while callbacks run
  std::atomic<std::thread::id> notifierId{};

  // Dialog answers (set from any thread, read on the owner thread).
  std::mutex am;
  bool answerYes = false;
  std::deque<std::string> answers;

  // Owner-thread objects, valid while the owner thread runs.
  DuraDudAvuv* comp = nullptr;
  HeadlessDialogs* dialogs = nullptr;
  EventLoop* loop = nullptr;
  CuttablePort* port = nullptr;
  int busyTimer = 0;
  std::string edition;

  std::thread owner, notifier;

  // Owner thread only: move tasks in the loop's posted calls, not yet run (by
  // arrival), and the move task under way.
  struct Pending;
  std::map<long, std::weak_ptr<Pending>> queuedMoves;
  int moveDepth = 0;
  long streamsAtMoveStart = 0;
  long nextSeq = 0;  // under qm

  ~State() {
    if (wakeRead >= 0) ::close(wakeRead);
    if (wakeWrite >= 0) ::close(wakeWrite);
  }

  void wake() {
    const char b = 1;
    [[maybe_unused]] auto n = ::write(wakeWrite, &b, 1);
  }

  // ---- owner thread ----
  Snapshot build(bool running) const {
    Snapshot n;
    n.threadRunning = running;
    n.device = device;
    n.language = opt.language;
    if (!comp) return n;
    const ControlState& s = comp->state();
    n.connected = s.BlnConnectStatus != 0;
    n.busy = s.BlnBusy == kTrue;
    n.comPort = s.IntComUsing;
    n.grating = s.IntCurrentGrating;
    n.position = s.LngCurrentPos;
    n.wavelengthNm = s.DblCurrentWaveL;
    n.speed = s.IntRunSpeed;
    n.exitType = s.IntDoubleOutStype;
    n.exitPort = s.IntDoubleOutStatus;
    n.mirrorPos = s.LngDoubleOutCurPos;
    n.filterStatus = s.IntFilterStatus;
    n.filterCount = s.IntFilterCounts;
    n.model = s.IntSpecType;
    n.serial = s.StrSpecNo;
    n.edition = edition;
    n.totalSteps = s.LngSpecTotalSteps;
    n.gratingCount = s.IntGratingCounts;
    n.language = s.IntLanguage;
    for (std::size_t i = 0; i < 3; ++i) {
      GratingInfo& g = n.gratings[i];
      g.installed = s.GratingInstalled[i] != 0;
      g.linesPerMm = s.GratingLines[i];
      g.blazeNm = s.GratingBlazeWaveL[i];
      g.zeroPos = s.GratingZeroPos[i];
      g.factor = s.GratingEmendation[i];
      const double reach = comp->instance().conv.reach(static_cast<i16>(i + 1));
      g.maxNm = reach > 100 ? reach - 100 : 0;
    }
    return n;
  }

  static bool same(const Snapshot& a, const Snapshot& b) {
    auto gr = [](const GratingInfo& x, const GratingInfo& y) {
      return x.installed == y.installed && x.linesPerMm == y.linesPerMm && x.blazeNm == y.blazeNm &&
             x.zeroPos == y.zeroPos && x.factor == y.factor && x.maxNm == y.maxNm;
    };
    for (std::size_t i = 0; i < 3; ++i)
      if (!gr(a.gratings[i], b.gratings[i])) return false;
    return a.threadRunning == b.threadRunning && a.connected == b.connected && a.busy == b.busy &&
           a.comPort == b.comPort && a.grating == b.grating && a.position == b.position &&
           a.wavelengthNm == b.wavelengthNm && a.speed == b.speed && a.exitType == b.exitType &&
           a.exitPort == b.exitPort && a.mirrorPos == b.mirrorPos && a.filterStatus == b.filterStatus &&
           a.filterCount == b.filterCount && a.model == b.model && a.serial == b.serial &&
           a.edition == b.edition && a.totalSteps == b.totalSteps && a.gratingCount == b.gratingCount &&
           a.language == b.language && a.device == b.device;
  }

  // Publishes the state when it changed; keeps refreshing while the busy mark is held.
  void publish(bool running = true) {
    Snapshot n = build(running);
    bool changed = false;
    {
      std::lock_guard lk(sm);
      if (!same(n, *snap)) {
        n.version = snap->version + 1;
        snap = std::make_shared<const Snapshot>(std::move(n));
        changed = true;
      }
    }
    if (changed) {
      std::lock_guard lk(nm);
      dirty = true;
      ncv.notify_one();
    }
    if (running && loop && snapshotBusy() && busyTimer == 0) {
      busyTimer = loop->addTimer(kBusyRefresh, [this] {
        busyTimer = 0;
        publish();
      });
    }
  }
  bool snapshotBusy() const {
    std::lock_guard lk(sm);
    return snap->busy;
  }

  // Moves what other threads queued into the loop: urgent items run now, the
  // others as posted calls, which a running wait dispatches too.
  void drain() {
    char buf[64];
    while (::read(wakeRead, buf, sizeof buf) > 0) {
    }
    std::deque<Item> items;
    {
      std::lock_guard lk(qm);
      items.swap(queue);
    }
    // Queued tasks first, so that a stop in the same batch sees the moves queued before it.
    std::vector<Item> urgent;
    for (auto& it : items) {
      if (it.urgent) {
        urgent.push_back(std::move(it));
        continue;
      }
      auto pending = std::make_shared<Pending>(std::move(it));
      if (pending->item.move) queuedMoves[pending->item.seq] = pending;
      loop->post([this, pending] {
        if (pending->done) return;  // cancelled by a stop meanwhile
        // A stop made while this move waited its turn may not have been taken in
        // yet (the task before it held the thread): take it now, so it cancels us.
        if (pending->item.move) {
          drain();
          if (pending->done) return;
        }
        pending->done = true;
        queuedMoves.erase(pending->item.seq);
        if (leaving())
          pending->item.cancel();
        else
          pending->item.run();
      });
    }
    for (auto& it : urgent) it.run();
  }

  // Cancels the move tasks queued before the stop numbered seq; true when there was one.
  bool cancelQueuedMoves(long seq) {
    bool any = false;
    for (auto it = queuedMoves.begin(); it != queuedMoves.end() && it->first < seq;) {
      if (auto p = it->second.lock(); p && !p->done) {
        p->done = true;
        if (p->item.cancelByStop) p->item.cancelByStop();
        any = true;
      }
      it = queuedMoves.erase(it);
    }
    return any;
  }
  bool leaving() {
    std::lock_guard lk(qm);
    return stopping;
  }

  // A queued item in the loop; one the loop drops unrun (it goes first) is cancelled.
  struct Pending {
    explicit Pending(Item i) : item(std::move(i)) {}
    ~Pending() {
      if (!done && item.cancel) item.cancel();
    }
    Item item;
    bool done = false;
  };

  void ownerMain(ComponentThread* self);
  void notifierMain();
  void deliver();
};

void ComponentThread::State::ownerMain(ComponentThread* self) {
  self->ownerId_ = std::this_thread::get_id();
  std::unique_ptr<PollEventLoop> loopObj;
  std::unique_ptr<HeadlessDialogs> dialogsObj;
  std::unique_ptr<PosixHost> host;
  std::unique_ptr<DuraDudAvuv> c;
  int watch = 0;
  try {
    loopObj = std::make_unique<PollEventLoop>();
    dialogsObj = std::make_unique<HeadlessDialogs>(am, answerYes, answers, opt.answer);
    host = std::make_unique<PosixHost>();
    auto portObj = std::make_unique<CuttablePort>(std::make_unique<PosixSerialPort>(*loopObj, device));
    port = portObj.get();
    c = std::make_unique<DuraDudAvuv>(PlatformServices{*loopObj, *dialogsObj, *host, std::move(portObj)});
    c->initNew();
    edition = c->StrEdition();
    c->setIntLanguage(static_cast<i16>(opt.language));
    loop = loopObj.get();
    dialogs = dialogsObj.get();
    comp = c.get();
    watch = loop->watchFd(wakeRead, [this](short) { drain(); });
  } catch (...) {
    std::lock_guard lk(qm);
    startError = std::current_exception();
    started = true;
    accepting = false;
    startedCv.notify_all();
    return;
  }
  const int observer = comp->face().observe([this](const Control&, Prop) { publish(); });
  publish();
  {
    std::lock_guard lk(qm);
    started = true;
    startedCv.notify_all();
  }
  if (opt.openOnStart) {
    std::vector<Message> m;
    bool busy = false;
    try {
      runTask(*this, [](DuraDudAvuv& d) { d.SpecOpen(1); }, Guard::Allow, m, busy);
    } catch (...) {
    }
  }

  while (!leaving()) loop->waitUntil(loop->now() + 3600);

  // Shutdown: what is still queued never runs; the port closes; the loop goes.
  drain();
  loop->pumpOnce();
  try {
    if (comp->state().BlnConnectStatus != 0 && port->isOpen()) comp->SpecClose();
  } catch (...) {
  }
  comp->face().unobserve(observer);
  if (busyTimer) loop->cancelTimer(busyTimer);
  busyTimer = 0;
  loop->unwatchFd(watch);
  comp = nullptr;
  dialogs = nullptr;
  port = nullptr;
  c.reset();
  publish(false);
  loop = nullptr;
}

void ComponentThread::State::deliver() {
  std::shared_ptr<const Snapshot> s;
  {
    std::lock_guard lk(sm);
    s = snap;
  }
  std::vector<std::pair<int, std::shared_ptr<Sub>>> list;
  {
    std::lock_guard lk(subm);
    for (auto& [id, sub] : subs) list.emplace_back(id, sub);
  }
  std::lock_guard dl(deliverm);
  for (auto& [id, sub] : list) {
    {
      std::lock_guard lk(subm);
      if (!subs.count(id) || sub->seen >= s->version) continue;  // gone meanwhile, or up to date
      sub->seen = s->version;
    }
    try {
      sub->fn(*s);
    } catch (...) {
      // A subscriber's failure is its own.
    }
  }
}

void ComponentThread::State::notifierMain() {
  notifierId = std::this_thread::get_id();
  Clock::time_point last{};
  std::unique_lock lk(nm);
  for (;;) {
    ncv.wait(lk, [&] { return dirty || notifierStop; });
    if (notifierStop && !dirty) break;
    // At most one round per interval; what changed meanwhile comes with the next.
    const auto next = last + kSubscriberInterval;
    if (!notifierStop && Clock::now() < next) ncv.wait_until(lk, next, [&] { return notifierStop; });
    dirty = false;
    lk.unlock();
    deliver();
    last = Clock::now();
    lk.lock();
  }
}

// ---- the interface -------------------------------------------------------------

ComponentThread::ComponentThread(ComponentThreadOptions options) : st_(std::make_shared<State>()) {
  State& st = *st_;
  st.opt = std::move(options);
  st.answerYes = st.opt.answerYes;
  st.answers.assign(st.opt.answers.begin(), st.opt.answers.end());
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  st.wakeRead = fds[0];
  st.wakeWrite = fds[1];
  if (st.opt.device.empty()) {
    st.sim = std::make_unique<sim::BuiltInSim>(st.opt.simTimeScale, st.opt.simPacing);
    st.device = st.sim->start();
  } else {
    st.device = st.opt.device;
  }
  device_ = st.device;
  st.notifier = std::thread([s = st_] { s->notifierMain(); });
  st.owner = std::thread([s = st_, this] { s->ownerMain(this); });
  std::exception_ptr err;
  {
    std::unique_lock lk(st.qm);
    st.startedCv.wait(lk, [&] { return st.started; });
    err = st.startError;
  }
  if (err) {
    shutdown();
    std::rethrow_exception(err);
  }
}

ComponentThread::~ComponentThread() { shutdown(); }

void ComponentThread::shutdown() {
  State& st = *st_;
  {
    std::lock_guard lk(st.qm);
    st.accepting = false;
  }
  if (st.owner.joinable()) {
    // Stop a running move and any pause, let the operation end, then leave the loop.
    // A silent instrument would hold each later wait to its limit: cut the line after the grace.
    Item stopItem;
    stopItem.urgent = true;
    stopItem.run = [s = st_] {
      if (!s->comp) return;
      const bool inMove = s->moveDepth > 0;
      if (s->comp->state().BlnBusy == kTrue || inMove) {
        try {
          // A refusal spends the lock: the second stop goes out.
          StopOutcome r = hostStop(*s->comp);
          if (r == StopOutcome::Refused) r = hostStop(*s->comp);
          Motion& motion = s->comp->instance().motion;
          // A move task whose stream has not begun yet gets the stop with its first byte.
          if (r == StopOutcome::NothingToStop && inMove && motion.streamsBegun() == s->streamsAtMoveStart)
            motion.armStop([](StopOutcome) {});
        } catch (...) {
        }
        s->loop->addTimer(kShutdownGrace, [s] {
          if (s->port) s->port->cut();
        });
      }
      std::lock_guard lk(s->qm);
      s->stopping = true;
    };
    stopItem.cancel = [] {};
    {
      std::lock_guard lk(st.qm);
      st.queue.push_front(std::move(stopItem));
    }
    st.wake();
    if (onOwnerThread())
      st.owner.detach();  // a task is destroying us: the thread ends when it returns
    else
      st.owner.join();
  }
  // Items that never ran.
  std::deque<Item> left;
  {
    std::lock_guard lk(st.qm);
    left.swap(st.queue);
    st.stopping = true;
  }
  for (auto& it : left)
    if (it.cancel) it.cancel();
  if (st.notifier.joinable()) {
    {
      std::lock_guard lk(st.nm);
      st.notifierStop = true;
      st.ncv.notify_all();
    }
    if (std::this_thread::get_id() == st.notifierId.load())
      st.notifier.detach();
    else
      st.notifier.join();
  }
  if (st.sim && !onOwnerThread()) st.sim->stop();
}

void ComponentThread::enqueue(Item item) {
  State& st = *st_;
  {
    std::lock_guard lk(st.qm);
    if (st.accepting) {
      item.seq = ++st.nextSeq;
      if (item.urgent)
        st.queue.push_front(std::move(item));
      else
        st.queue.push_back(std::move(item));
      st.wake();
      return;
    }
  }
  if (item.cancel) item.cancel();
}

void ComponentThread::runTask(State& st, const std::function<void(DuraDudAvuv&)>& fn, Guard guard,
                              std::vector<Message>& messages, bool& busy) {
  if (!st.comp) throw ThreadStoppedError("the component thread has stopped");
  if (guard == Guard::Refuse && st.comp->state().BlnBusy == kTrue) {
    busy = true;
    return;
  }
  const std::size_t mark = st.dialogs->begin();
  try {
    fn(*st.comp);
  } catch (...) {
    messages = st.dialogs ? st.dialogs->end(mark) : std::vector<Message>{};
    st.publish();
    throw;
  }
  messages = st.dialogs->end(mark);
  st.publish();
}

void ComponentThread::post(Task task) {
  Item item;
  item.run = [st = st_, task = std::move(task)] {
    std::vector<Message> m;
    bool busy = false;
    try {
      runTask(*st, task, Guard::Allow, m, busy);
    } catch (...) {
      // Nobody waits for a posted task.
    }
  };
  item.cancel = [] {};
  enqueue(std::move(item));
}

std::future<StopOutcome> ComponentThread::stop() {
  auto promise = std::make_shared<std::promise<StopOutcome>>();
  auto future = promise->get_future();
  Item item;
  item.urgent = true;
  auto seq = std::make_shared<long>(0);
  item.run = [st = st_, promise, seq] {
    if (!st->comp) {
      promise->set_exception(std::make_exception_ptr(ThreadStoppedError("the component thread has stopped")));
      return;
    }
    if (st->cancelQueuedMoves(*seq)) {
      // Moves queued before the stop never start; one under way is stopped too.
      hostStop(*st->comp);
      st->publish();
      promise->set_value(StopOutcome::Sent);
      return;
    }
    StopOutcome r = StopOutcome::NothingToStop;
    try {
      r = hostStop(*st->comp);
    } catch (...) {
    }
    Motion& motion = st->comp->instance().motion;
    if (r == StopOutcome::NothingToStop && st->moveDepth > 0 && motion.streamsBegun() == st->streamsAtMoveStart) {
      // The move task began but its stream has not: the stop goes out with it.
      motion.armStop([promise](StopOutcome o) { promise->set_value(o); });
      return;
    }
    st->publish();
    promise->set_value(r);
  };
  item.cancel = [promise] {
    promise->set_exception(std::make_exception_ptr(ThreadStoppedError("the component thread has stopped")));
  };
  // The number it gets on the queue tells which moves were queued before it.
  {
    State& st = *st_;
    std::lock_guard lk(st.qm);
    if (st.accepting) {
      item.seq = ++st.nextSeq;
      *seq = item.seq;
      st.queue.push_front(std::move(item));
      st.wake();
      return future;
    }
  }
  item.cancel();
  return future;
}

void ComponentThread::postMove(Task task) {
  Item item;
  item.move = true;
  item.run = asMove(st_, [st = st_, task = std::move(task)] {
    std::vector<Message> m;
    bool busy = false;
    try {
      runTask(*st, task, Guard::Allow, m, busy);
    } catch (...) {
    }
  });
  item.cancel = [] {};
  item.cancelByStop = [] {};
  enqueue(std::move(item));
}

std::function<void()> ComponentThread::asMove(const std::shared_ptr<State>& st, std::function<void()> run) {
  return [st, run = std::move(run)] {
    if (!st->comp) {
      run();
      return;
    }
    Motion& motion = st->comp->instance().motion;
    if (st->moveDepth++ == 0) st->streamsAtMoveStart = motion.streamsBegun();
    struct End {
      State& st;
      Motion& motion;
      ~End() {
        // A stop armed for a stream that never began has nothing left to stop.
        if (--st.moveDepth == 0) motion.disarm();
      }
    } end{*st, motion};
    run();
  };
}

Outcome<bool> ComponentThread::connect() {
  auto r = run(
      [](DuraDudAvuv& c) {
        c.SpecOpen(1);
        return c.BlnConnectStatus() != 0;
      },
      Guard::Refuse);
  if (!r.error && !r.value)
    r.error = std::make_exception_ptr(NotConnectedError("no connection to an instrument on " + device_));
  return r;
}

Outcome<void> ComponentThread::close() {
  return run([](DuraDudAvuv& c) { c.SpecClose(); }, Guard::Allow);
}

std::shared_ptr<const Snapshot> ComponentThread::state() const {
  std::lock_guard lk(st_->sm);
  return st_->snap;
}

int ComponentThread::subscribe(Subscriber fn) {
  State& st = *st_;
  int id;
  {
    std::lock_guard lk(st.subm);
    id = st.nextSub++;
    st.subs[id] = std::make_shared<State::Sub>(State::Sub{std::move(fn), 0});
  }
  // The new subscriber hears the current state first.
  std::lock_guard lk(st.nm);
  st.dirty = true;
  st.ncv.notify_one();
  return id;
}

void ComponentThread::unsubscribe(int id) {
  State& st = *st_;
  {
    std::lock_guard lk(st.subm);
    st.subs.erase(id);
  }
  // Wait for a round that may be calling it, unless we are inside that round (or on the
  // owner thread, which a callback may be waiting for).
  const auto me = std::this_thread::get_id();
  if (me != st.notifierId.load() && !onOwnerThread()) std::lock_guard dl(st.deliverm);
}

void ComponentThread::setAnswerYes(bool yes) {
  std::lock_guard lk(st_->am);
  st_->answerYes = yes;
}

void ComponentThread::queueAnswer(std::string answer) {
  std::lock_guard lk(st_->am);
  st_->answers.push_back(std::move(answer));
}

}  // namespace dd
