/*
 * Backs the Python module: each Core owns a ComponentThread that runs the instrument component,
 * and every Python call becomes a queued task whose outcome comes back as a Pending. Pending waits
 * on a shared future in short slices with the GIL released, turns the outcome into a (value,
 * messages, error) tuple, and compares stop-counter values to tell whether a stop came during the
 * operation. Each Core has a notifier thread that runs callbacks with the GIL taken, and snapshot
 * listeners hear only the fields that changed. gLive lets shutdownAll() end every Core before the
 * interpreter finalizes; once gFinalizing is set, Python references are leaked rather than
 * touched.
 */
#include "Core.h"

#include <Python.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <stdexcept>

#include "component/Dispatch.h"
#include "component/DuraDudAvuv.h"
#include "component/Instance.h"
#include "component/OpenFailure.h"
#include "component/Outcome.h"
#include "platform/Platform.h"
#include "state/NumericText.h"
#include "texts/Text.h"

namespace dd::py {

namespace {

std::mutex gLiveMutex;
// Weak references, so the registry never keeps a Core alive; expired entries are pruned in
// create().
std::vector<std::weak_ptr<Core>> gLive;
// Set when the interpreter starts to end: no Python object is touched after it.
std::atomic<bool> gFinalizing{false};

std::string lang(int language, const Text& t) { return t.pick(language); }

// Both languages' messages, with the grating number in them.
Text targetRange(int g) {
  const std::string n = std::to_string(g);
  return {"要运行的目标波长不在" + n + "号光栅覆盖的波长以内！",
          "The target wavelength is not covered by the NO. " + n + " grating."};
}

const Text kNotConnected{"未连接仪器！", "not connected to the instrument"};

// A re-anchoring ended where it began when the drive reads back within the instrument's 0.01 nm.
constexpr double kReachedNm = kReachedWithinNm + 1e-9;

std::string nm2(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Builds the info dictionary from the component's getters; keys keep this order.
Fields infoFields(DuraDudAvuv& c) {
  Fields f;
  auto num = [&](const std::string& k, double v) { f.push_back({k, Value{v}}); };
  auto integer = [&](const std::string& k, long long v) { f.push_back({k, Value{v}}); };
  auto text = [&](const std::string& k, const std::string& v) { f.push_back({k, Value{v}}); };
  auto flag = [&](const std::string& k, bool v) { f.push_back({k, Value{v}}); };
  text("serial", c.StrSpecNo());
  integer("model", c.IntSpecType());
  integer("exit_type", c.IntDoubleOutStype());
  text("version", c.StrEdition());
  integer("total_steps", c.LngSpecTotalSteps());
  integer("grating_count", c.IntGratingCounts());
  // All three grating slots are reported, whatever the grating count is.
  for (i16 i = 0; i < 3; ++i) {
    const std::string g = "grating" + std::to_string(i + 1) + "_";
    flag(g + "installed", c.BlnGratingStatus(i) == kTrue);
    integer(g + "lines", c.IntGratingLineCounts(i));
    num(g + "factor", c.DblGratingEmendations(i));
    integer(g + "zero", c.LngGratingZeroPos(i));
    integer(g + "blaze", c.LngGratingBlazeWaveL(i));
  }
  integer("filter_status", c.IntFilterStatus());
  integer("filter_count", c.IntFilterCounts());
  integer("filter_zero", c.IntFilterZeroPos());
  // The count less one, never below zero: 4 gives 3 and 0 gives 0.
  const int used = c.IntFilterCurrentCounts() > 0 ? c.IntFilterCurrentCounts() - 1 : 0;
  integer("filters_in_use", used);
  // Start wavelengths for indices 1 up to the smaller of 5 and the count less one; a count of 4
  // reports filter1 to filter3.
  for (i16 k = 1; k <= 5 && k < c.IntFilterCurrentCounts(); ++k)
    num("filter" + std::to_string(k) + "_start_nm", c.DblFilterStartWavelen(k));
  integer("exit_port", c.IntDoubleOutStatus());
  integer("mirror_position", c.LngDoubleOutCurPos());
  integer("mirror_anchor", c.LngDoubleOutAnchor());
  integer("speed", c.IntRunSpeed());
  integer("grating", c.IntCurrentGrating());
  num("wavelength_nm", c.DblCurrentWaveL());
  integer("position", c.state().LngCurrentPos);
  // The rest of what the backup file holds.
  const ControlState& s = c.state();
  integer("grating_desk", s.IntGratingDeskNo);
  integer("filter_total_steps", s.LngFilterTotalSteps);
  integer("power_on_mode", s.IntPowerOnMode);
  for (std::size_t i = 0; i < 3; ++i)
    integer("grating" + std::to_string(i + 1) + "_switch_position", s.GratingSwitchPos[i]);
  integer("power_on_position", s.LngPowerOnPos);
  num("exit_switch_wavelength_nm", s.DblSwitchWaveL);
  return f;
}

// Interface results come back as text; give Python its own types.
Value typedResult(ValueType t, const std::string& s) {
  // Integers are parsed as doubles and cut toward zero, so "12.7" gives 12; booleans are any
  // non-zero number; other types stay text.
  switch (t) {
    case ValueType::I16:
    case ValueType::I32:
      return Value{static_cast<long long>(textToDouble(s))};
    case ValueType::Double:
      return Value{textToDouble(s)};
    case ValueType::Bool:
    case ValueType::BoolRef:
      return Value{textToDouble(s) != 0};
    default:
      return Value{s};
  }
}

// A stop the component refused (a grating change or re-anchoring refuses the
// first one) is said on the "duradud" logger, not dropped. The GIL is held.
void logRefusedCtrlC() {
  // Needs the GIL, as a Python call that may raise.
  py::module_::import("logging").attr("getLogger")("duradud").attr("warning")(
      "Ctrl-C: the drive cannot stop now (the instrument refuses a stop during a grating change or "
      "re-anchoring); waiting for the operation to end, a second Ctrl-C stops waiting");
}

// The component's words when it refuses a stop: the refusal is the stop's outcome,
// not a failure of the operation it was refused to.
bool isStopRefusal(const Message& m) {
  static const Text kStopRefused{"在光谱仪重新定位以及切换光栅的过程中，不允许执行停止命令！",
                                 "The stop command is not allowed during repositioning and grating switching."};
  // Exact match against either language's text.
  return m.text == kStopRefused.zh || m.text == kStopRefused.en;
}

}  // namespace

// Fields become a dict by recursion; a repeated key keeps the later value.
py::object toPython(const Value& v) {
  struct Visit {
    py::object operator()(std::monostate) const { return py::none(); }
    py::object operator()(bool b) const { return py::bool_(b); }
    py::object operator()(long long i) const { return py::int_(i); }
    py::object operator()(double d) const { return py::float_(d); }
    py::object operator()(const std::string& s) const {
      // Instrument texts may hold bytes that are not UTF-8.
      PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
      // A null result means Python has set an error, which is carried out as error_already_set.
      if (!o) throw py::error_already_set();
      return py::reinterpret_steal<py::object>(o);
    }
    py::object operator()(const Fields& f) const {
      py::dict d;
      for (const auto& [k, val] : f) d[py::str(k)] = toPython(val);
      return d;
    }
  };
  return std::visit(Visit{}, v.v);
}

// ---- Pending ------------------------------------------------------------------

bool Pending::done() const {
  // A zero-timeout poll of the future; it never blocks.
  return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool Pending::ended() const {
  // endGeneration_ exists only for move tasks and leaves kNotEnded when the task body finishes; a
  // ready future also counts, as for a move cancelled before it ran.
  if (endGeneration_) return endGeneration_->load() != kNotEnded || done();
  return done();
}

bool Pending::stopped() const {
  if (endGeneration_) {
    const std::uint64_t end = endGeneration_->load();
    // For a move, the stop count recorded when its body ended is compared with the count at
    // submission: submitted at 3, a stop raising it to 4 before the end gives stopped; a stop
    // after the end does not. Other tasks compare with the current count, so a later stop counts
    // too; a Core already gone gives false.
    if (end != kNotEnded) return end != stopGeneration_;
  }
  auto core = core_.lock();
  return core && core->stopGeneration() != stopGeneration_;
}

bool Pending::wait(std::optional<double> timeout, bool stopOnInterrupt) {
  using Clock = std::chrono::steady_clock;
  // 20 ms slices let Ctrl-C be noticed between waits.
  const auto slice = std::chrono::milliseconds(20);
  const bool limited = timeout.has_value();
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limited ? std::max(0.0, *timeout) : 0.0));
  bool interrupted = false;
  for (;;) {
    std::future_status st;
    {
      py::gil_scoped_release nogil;
      auto step = slice;
      // After the first interruption the deadline no longer limits the wait.
      if (limited && !interrupted) {
        const auto left = deadline - Clock::now();
        if (left < step) step = std::chrono::duration_cast<std::chrono::milliseconds>(std::max(left, Clock::duration::zero()));
      }
      st = future_.wait_for(step);
    }
    if (st == std::future_status::ready) return true;
    // Signal handlers run here with the GIL held; a non-zero result means a Python exception,
    // usually KeyboardInterrupt, is set.
    if (PyErr_CheckSignals() != 0) {
      auto core = core_.lock();
      // Constructing error_already_set takes and clears the current Python error; it is thrown
      // again once the operation ends.
      if (!stopOnInterrupt || interrupted || !core || core->isShutDown()) throw py::error_already_set();
      // First Ctrl-C: stop the drive and wait until it stands; a second one gives up waiting.
      py::error_already_set pending;
      std::string outcome;
      {
        py::gil_scoped_release nogil;
        outcome = core->stop(2.0);
      }
      // Released before the long wait, so a waiting Pending does not keep the Core alive.
      core.reset();
      if (outcome == "refused") logRefusedCtrlC();
      interrupted = true;
      for (;;) {
        std::future_status s2;
        {
          py::gil_scoped_release nogil;
          s2 = future_.wait_for(slice);
        }
        // The operation has ended, yet wait() still raises the first interruption.
        if (s2 == std::future_status::ready) throw pending;
        if (PyErr_CheckSignals() != 0) {
          // The later interruption wins; the first one is dropped.
          throw py::error_already_set();
        }
      }
    }
    // False only when the timeout ran out.
    if (limited && Clock::now() >= deadline) return false;
  }
}

py::tuple Pending::result() {
  if (!done()) throw std::logic_error("the operation has not ended yet");
  // A shared future can be read any number of times, so result() can be called again.
  const OpOutcome& out = future_.get();
  py::list messages;
  // Each message becomes (text, is_failure); a stop refusal is never flagged as a failure.
  for (const auto& m : out.messages) messages.append(py::make_tuple(m.text, m.failure && !isStopRefusal(m)));
  py::object error = py::none();
  py::object value = py::none();
  // The first catch clause that matches wins, so the general std::exception comes after the
  // specific types.
  if (out.error) {
    try {
      std::rethrow_exception(out.error);
    } catch (const BusyError& e) {
      error = py::make_tuple("busy", e.what());
    } catch (const ThreadStoppedError& e) {
      error = py::make_tuple("closed", e.what());
    } catch (const MoveCancelledError& e) {
      error = py::make_tuple("cancelled", e.what());
    } catch (const ComponentError& e) {
      error = py::make_tuple("failed", std::to_string(e.code) + " " + e.what());
    } catch (const std::invalid_argument& e) {
      error = py::make_tuple("invalid", e.what());
    } catch (const std::exception& e) {
      error = py::make_tuple("failed", e.what());
    } catch (...) {
      error = py::make_tuple("failed", "unknown error");
    }
  } else if (const auto* r = std::get_if<Refusal>(&out.value)) {
    // A refusal is the error tuple, for example ("not_connected", text).
    error = py::make_tuple(r->kind, r->text);
  } else {
    value = toPython(std::get<Value>(out.value));
  }
  // value is None whenever error is set, and error is None on success.
  return py::make_tuple(value, messages, error);
}

// ---- Core ---------------------------------------------------------------------

Core::Core(const std::optional<std::string>& port, int language, bool answerYes, double simTimeScale) {
  ComponentThreadOptions o;
  o.device = port.value_or("");
  o.language = language;
  o.answerYes = answerYes;
  o.simTimeScale = simTimeScale;
  // A built-in instrument sped up for tests is not held to 9600 baud either.
  o.simPacing = simTimeScale == 1.0;
  {
    // The GIL is not held while the ComponentThread is built, so other Python threads run
    // meanwhile.
    py::gil_scoped_release nogil;
    ct_ = std::make_unique<ComponentThread>(std::move(o));
  }
  // The thread captures the shared notes_, not this, so it can keep running after a detach. It
  // leaves only when quit is set and the queue is empty, so queued callbacks are all delivered.
  notifier_ = std::thread([n = notes_] {
    pthread_setname_np(pthread_self(), "duradud-status");
    for (;;) {
      std::vector<std::function<void()>> batch;
      {
        std::unique_lock<std::mutex> lk(n->m);
        n->cv.wait(lk, [&] { return n->quit || !n->notes.empty(); });
        if (n->notes.empty() && n->quit) return;
        batch.swap(n->notes);
      }
      // Callbacks run outside the lock, so they can post more.
      for (auto& fn : batch) fn();
    }
  });
}

std::shared_ptr<Core> Core::create(const std::optional<std::string>& port, int language, bool answerYes,
                                   double simTimeScale) {
  // make_shared is needed because submit() hands out weak_from_this().
  auto core = std::make_shared<Core>(port, language, answerYes, simTimeScale);
  std::lock_guard<std::mutex> lk(gLiveMutex);
  gLive.erase(std::remove_if(gLive.begin(), gLive.end(), [](const std::weak_ptr<Core>& w) { return w.expired(); }),
              gLive.end());
  gLive.push_back(core);
  return core;
}

Core::~Core() {
  // shutdown() joins threads whose callbacks take the GIL, so a caller holding it releases it
  // first; joining while holding it would deadlock.
  if (PyGILState_Check()) {
    py::gil_scoped_release nogil;
    shutdown();
  } else {
    shutdown();
  }
  // The listener is let go with the GIL, as any Python object.
  if (listener_ && !gFinalizing.load() && Py_IsInitialized()) {
    py::gil_scoped_acquire gil;
    listener_.reset();
  } else if (listener_) {
    // The interpreter is ending: leak the reference rather than touch it.
    new std::shared_ptr<py::object>(std::move(listener_));
  }
}

void Core::shutdown() {
  // exchange() lets only the first call do the work; later or concurrent calls return at once.
  if (shut_.exchange(true)) {
    return;
  }
  // What the shutdown cuts short counts as stopped.
  stopCount_->fetch_add(1);
  int sub = 0;
  {
    std::lock_guard<std::mutex> lk(lm_);
    sub = subscription_;
    subscription_ = 0;
  }
  if (sub) ct_->unsubscribe(sub);
  // The ComponentThread is ended before the waiter threads are joined, because those threads wait
  // on its futures.
  ct_->shutdown();
  std::vector<Waiter> waiters;
  {
    std::lock_guard<std::mutex> lk(wm_);
    // Taken out under the lock, then joined without it.
    waiters.swap(waiters_);
  }
  for (auto& w : waiters)
    if (w.thread.joinable()) w.thread.join();
  {
    std::lock_guard<std::mutex> lk(notes_->m);
    notes_->quit = true;
  }
  notes_->cv.notify_all();
  if (notifier_.joinable()) {
    // Called from a callback on the notifier itself, the thread cannot join itself, so it is
    // detached.
    if (notifier_.get_id() == std::this_thread::get_id())
      notifier_.detach();  // let go from inside a callback: the loop ends on its own
    else
      notifier_.join();
  }
}

void Core::shutdownAll() {
  std::vector<std::shared_ptr<Core>> live;
  {
    std::lock_guard<std::mutex> lk(gLiveMutex);
    for (auto& w : gLive)
      if (auto c = w.lock()) live.push_back(std::move(c));
  }
  {
    // Shutdowns run with the GIL released; gFinalizing is set only afterwards, so callbacks posted
    // during them still reach Python.
    py::gil_scoped_release nogil;
    for (auto& c : live) c->shutdown();
  }
  gFinalizing = true;
  live.clear();
}

// These read the ComponentThread's state snapshot directly, without queuing, so they answer while
// an operation runs.
double Core::wavelength() const { return ct_->state()->wavelengthNm; }
bool Core::busy() const { return ct_->state()->busy; }
bool Core::connected() const { return ct_->state()->connected; }
std::string Core::device() const { return ct_->device(); }

py::dict Core::state() const {
  // One snapshot is copied, so the dict's fields agree with each other.
  auto s = ct_->state();
  py::dict d;
  d["connected"] = s->connected;
  d["busy"] = s->busy;
  d["device"] = s->device;
  d["grating"] = s->grating;
  d["position"] = s->position;
  d["wavelength"] = s->wavelengthNm;
  d["speed"] = s->speed;
  d["exit_type"] = s->exitType;
  d["exit_port"] = s->exitPort;
  d["mirror_position"] = s->mirrorPos;
  d["filter_status"] = s->filterStatus;
  d["filter_count"] = s->filterCount;
  d["model"] = s->model;
  d["serial"] = s->serial;
  d["version"] = s->edition;
  d["total_steps"] = s->totalSteps;
  d["grating_count"] = s->gratingCount;
  d["language"] = s->language;
  py::list gs;
  for (const auto& g : s->gratings) {
    py::dict gd;
    gd["installed"] = g.installed;
    gd["lines_per_mm"] = g.linesPerMm;
    gd["blaze_nm"] = g.blazeNm;
    gd["zero_position"] = g.zeroPos;
    gd["factor"] = g.factor;
    gd["max_nm"] = g.maxNm;
    gs.append(gd);
  }
  d["gratings"] = gs;
  return d;
}

template <class F>
std::shared_ptr<Pending> Core::submit(F&& f, ComponentThread::Guard guard) {
  // After shutdown nothing is queued: the Pending comes back already settled with a
  // ThreadStoppedError, which result() reports as "closed".
  if (shut_.load()) {
    std::promise<OpOutcome> p;
    OpOutcome o;
    o.error = std::make_exception_ptr(ThreadStoppedError("the monochromator is closed"));
    p.set_value(std::move(o));
    return std::make_shared<Pending>(p.get_future().share(), stopCount_->load(), weak_from_this());
  }
  // The generation is read before queuing, so a stop made while the task waits counts against it.
  const std::uint64_t gen = stopCount_->load();
  auto fut = ct_->call(std::forward<F>(f), guard);
  return std::make_shared<Pending>(fut.share(), gen, weak_from_this());
}

template <class F>
std::shared_ptr<Pending> Core::submitMove(F&& f, ComponentThread::Guard guard, std::uint64_t gen) {
  // The end mark stays kNotEnded until the task body ends; Note's destructor records the stop
  // count on every exit, exceptions included.
  auto end = std::make_shared<std::atomic<std::uint64_t>>(kNotEnded);
  // After shutdown a move falls back to submit() and gets no end mark.
  if (shut_.load()) return submit(std::forward<F>(f), guard);
  // A move task: a stop made while it is queued cancels it, one made before its
  // stream began goes out with the stream.
  auto fut = ct_->callMove(
      [fn = std::forward<F>(f), end, count = stopCount_](DuraDudAvuv& c) -> OpResult {
        struct Note {
          std::atomic<std::uint64_t>& end;
          std::atomic<std::uint64_t>& count;
          ~Note() { end.store(count.load()); }
        } note{*end, *count};
        return fn(c);
      },
      guard);
  return std::make_shared<Pending>(fut.share(), gen, weak_from_this(), end);
}

// An operation of the ComponentThread's own that blocks its caller, run on a
// thread of its own so that the caller can wait for it as for any other.
template <class F>
std::shared_ptr<Pending> Core::fromThread(F&& blocking) {
  const std::uint64_t gen = stopCount_->load();
  // The blocking call runs on its own thread; r.value is passed on only when it is a bool, else
  // the value is None.
  auto fut = std::async(std::launch::async, [fn = std::forward<F>(blocking)]() mutable {
    OpOutcome o;
    try {
      auto r = fn();
      o.messages = std::move(r.messages);
      o.busy = r.busy;
      o.error = r.error;
      if constexpr (std::is_same_v<decltype(r.value), bool>)
        o.value = Value{r.value};
      else
        o.value = Value{};
    } catch (...) {
      o.error = std::current_exception();
    }
    return o;
  });
  return std::make_shared<Pending>(fut.share(), gen, weak_from_this());
}

std::shared_ptr<Pending> Core::connect() {
  // After shutdown the trivial task goes through submit(), which settles it as closed.
  if (shut_.load()) return submit([](DuraDudAvuv&) -> OpResult { return Value{}; }, ComponentThread::Guard::Allow);
  // The device name is captured when the call is made; a failed open is reported as a refusal with
  // its diagnosed kind and text.
  return submit([device = ct_->device()](DuraDudAvuv& c) -> OpResult {
    c.SpecOpen(1);
    if (c.BlnConnectStatus() == kTrue) return Value{true};
    // The cause, in the same words the command line uses.
    const OpenDiagnosis why = diagnoseOpenFailure(c, device);
    return Refusal{openFailureKindName(why.kind), why.text};
  }, ComponentThread::Guard::Refuse);
}

std::shared_ptr<Pending> Core::close() {
  if (shut_.load()) return submit([](DuraDudAvuv&) -> OpResult { return Value{}; }, ComponentThread::Guard::Allow);
  // ct_->close() blocks, so it runs through fromThread() and the caller waits on a Pending as for
  // any task.
  return fromThread([this] { return ct_->close(); });
}

std::shared_ptr<Pending> Core::move(double targetNm) {
  // The checks run inside the task, on the state the component has when the move starts.
  return submitMove([targetNm](DuraDudAvuv& c) -> OpResult {
    const int language = c.state().IntLanguage;
    if (c.BlnConnectStatus() != kTrue) return Refusal{"not_connected", lang(language, kNotConnected)};
    const i16 g = c.IntCurrentGrating();
    double reach = 0;
    try {
      // A grating with no reach throws here and is refused as out of range.
      reach = c.instance().conv.reach(g);
    } catch (const std::exception&) {
      return Refusal{"out_of_range", lang(language, targetRange(g))};
    }
    // The run face's own limit: a target within 100 nm of the reach is refused.
    if (!std::isfinite(targetNm) || std::fabs(targetNm) > reach - 100)
      return Refusal{"out_of_range", lang(language, targetRange(g))};
    c.StartRun(targetNm);
    // A line lost during the move: every view says so before the failure is handed
    // over (the channel marks the loss at once, the component hears of it a moment later).
    if (c.instance().chan.hungUp()) c.context().s.BlnConnectStatus = kFalse;
    const MoveFacts facts = lastMoveFacts(c);
    const MoveOutcome how = decideMoveOutcome(facts);
    if (how == MoveOutcome::LineLost) return Refusal{"not_connected", lang(language, kNotConnected)};
    if (how == MoveOutcome::Refused) return Refusal{"refused", "the component did not start the move"};
    // As after the run button: where the exit mirror stands now (not after a move whose
    // read-backs went unanswered: the instrument is not answering).
    if (facts.move.readBack) c.instance().exitReadback.Ask_DoubleOutPos();
    return Value{Fields{{"outcome", Value{std::string(toString(how))}},
                        {"reached", Value{facts.readNm}},
                        {"read_back", Value{facts.move.readBack}}}};
  }, ComponentThread::Guard::Refuse, stopCount_->load());
}

std::shared_ptr<Pending> Core::operation(const std::string& name, const py::tuple& args) {
  using G = ComponentThread::Guard;
  auto notConnected = [](DuraDudAvuv& c) -> std::optional<Refusal> {
    if (c.BlnConnectStatus() == kTrue) return std::nullopt;
    return Refusal{"not_connected", lang(c.state().IntLanguage, kNotConnected)};
  };
  if (name == "grating") {
    const long long g = args[0].cast<long long>();
    const std::uint64_t gen = stopCount_->load();
    return submitMove([g, notConnected, count = stopCount_, gen](DuraDudAvuv& c) -> OpResult {
      if (auto r = notConnected(c)) return *r;
      // The number must lie from 1 to the grating count (at least 1) and name an installed slot.
      if (g < 1 || g > std::max<int>(c.IntGratingCounts(), 1) || c.BlnGratingStatus(static_cast<i16>(g - 1)) != kTrue)
        return Refusal{"out_of_range", "grating " + std::to_string(g) + " is not installed (gratings 1 to " +
                                           std::to_string(c.IntGratingCounts()) + ")"};
      c.ChangeGrating(static_cast<i16>(g));
      // The change ends at the grating's switch position (its zero order when none was set).
      const ControlState& s = c.state();
      const auto k = static_cast<std::size_t>(g - 1);
      // The change ends at the switch position, or the zero position when that is 0.
      const i32 expected = s.GratingSwitchPos[k] != 0 ? s.GratingSwitchPos[k] : s.GratingZeroPos[k];
      // Stopped only when a stop came since submission and the drive is not where the change ends;
      // a stop that came too late to matter still yields success.
      if (count->load() != gen && s.LngCurrentPos != expected)
        return Refusal{"stopped", "the change to grating " + std::to_string(g) + " was stopped; the drive stands at " +
                                      nm2(c.DblCurrentWaveL()) + " nm on grating " +
                                      std::to_string(c.IntCurrentGrating())};
      if (c.IntCurrentGrating() != g)
        return Refusal{"refused", "the instrument did not change to grating " + std::to_string(g)};
      return Value{static_cast<long long>(c.IntCurrentGrating())};
    }, G::Refuse, gen);
  }
  if (name == "speed") {
    const long long v = args[0].cast<long long>();
    return submit([v, notConnected](DuraDudAvuv& c) -> OpResult {
      if (auto r = notConnected(c)) return *r;
      // Range is checked after the connection, so a disconnected instrument reports not_connected
      // for any value.
      if (v < 0 || v > 255) return Refusal{"out_of_range", "speed must be 0 to 255, not " + std::to_string(v)};
      c.ChangeRunSpeed(static_cast<i16>(v));
      if (c.IntRunSpeed() != v) return Refusal{"refused", "the instrument refused speed " + std::to_string(v)};
      return Value{static_cast<long long>(c.IntRunSpeed())};
    }, G::Refuse);
  }
  if (name == "home") {
    const std::uint64_t gen = stopCount_->load();
    return submitMove([notConnected, count = stopCount_, gen](DuraDudAvuv& c) -> OpResult {
      if (auto r = notConnected(c)) return *r;
      const i32 from = c.state().LngCurrentPos;
      const double fromNm = c.DblCurrentWaveL();
      c.ReAnchor();
      // The drive comes back to where it stood; anything else is no re-anchoring.
      const double nm = c.DblCurrentWaveL();
      // Success is the same step, or a wavelength within kReachedNm of the start; the 1e-9 margin
      // lets a difference of exactly 0.01 nm pass despite rounding.
      if (c.state().LngCurrentPos == from || std::fabs(nm - fromNm) <= kReachedNm) return Value{nm};
      const std::string where = "the drive stands at " + nm2(nm) + " nm, not at " + nm2(fromNm) + " nm";
      // The stop counter tells a stopped re-anchoring from a refused one.
      if (count->load() != gen) return Refusal{"stopped", "the re-anchoring was stopped; " + where};
      return Refusal{"refused", "the re-anchoring did not end where it began; " + where};
    }, G::Refuse, gen);
  }
  if (name == "refresh") {
    return submit([notConnected](DuraDudAvuv& c) -> OpResult {
      if (auto r = notConnected(c)) return *r;
      c.RefreshPosition();
      return Value{c.DblCurrentWaveL()};
    }, G::Refuse);
  }
  if (name == "exit_port") {
    const long long p = args[0].cast<long long>();
    return submit([p, notConnected](DuraDudAvuv& c) -> OpResult {
      if (auto r = notConnected(c)) return *r;
      // Only double-exit type 1 can switch ports.
      if (c.IntDoubleOutStype() != 1) return Refusal{"refused", "the instrument has no motorized double exit"};
      if (p != 0 && p != 1) return Refusal{"out_of_range", "exit port must be 0 or 1, not " + std::to_string(p)};
      c.ChangeDoubleOutExport(static_cast<i16>(p));
      if (c.IntDoubleOutStatus() != p) return Refusal{"refused", "the exit did not change to " + std::to_string(p)};
      return Value{static_cast<long long>(p)};
    }, G::Refuse);
  }
  if (name == "filter_wheel") {
    const bool on = args[0].cast<bool>();
    return submit([on, notConnected](DuraDudAvuv& c) -> OpResult {
      if (auto r = notConnected(c)) return *r;
      // A filter status of 2 is taken as no filter wheel.
      if (c.IntFilterStatus() == 2) return Refusal{"refused", "the instrument has no filter wheel"};
      c.SetFilterStatus(on ? 1 : 0);
      if (c.IntFilterStatus() != (on ? 1 : 0)) return Refusal{"refused", "the instrument refused the filter change"};
      return Value{on};
    }, G::Refuse);
  }
  if (name == "save" || name == "load") {
    const std::string path = args[0].cast<std::string>();
    const bool save = name == "save";
    return submit([path, save, notConnected](DuraDudAvuv& c) -> OpResult {
      if (auto r = notConnected(c)) return *r;
      const int language = c.state().IntLanguage;
      if (save) {
        if (!c.instance().backup.SaveParameter(path))
          return Refusal{"refused", lang(language, Text{"参数保存失败！", "Failed to save the parameters."}) + " (" + path + ")"};
        return Value{};
      }
      if (!c.instance().backup.LoadParameter(path)) return Refusal{"refused", "failed to load " + path};
      // Read everything back as the instrument now holds it.
      const i16 port = c.IntComUsing();
      c.SpecClose();
      c.SpecOpen(port);
      return Value{};
    }, G::Refuse);
  }
  if (name == "info") {
    // Info is allowed while an operation runs.
    return submit([](DuraDudAvuv& c) -> OpResult { return Value{infoFields(c)}; }, G::Allow);
  }
  throw std::invalid_argument("unknown operation " + name);
}

std::shared_ptr<Pending> Core::invoke(const std::string& member, const std::vector<std::string>& args) {
  const MemberInfo* info = findMember(member);
  if (!info) throw py::attribute_error("the interface has no member '" + member + "'");
  // Reads and the stop calls go through while an operation runs; other calls
  // made then are refused as busy rather than silently ignored.
  const bool allow = info->kind != MemberKind::Method || info->name == "StopRun" || info->name == "StopDelay";
  const ValueType rt = info->result;
  // A get-put property called with more arguments than it has parameters is a put, the extra one
  // being the value.
  const bool isPut = info->kind == MemberKind::PropertyPut ||
                     (info->kind == MemberKind::PropertyGetPut && args.size() > info->params.size());
  // The count rises before the call is queued, so operations already running see the stop.
  if (info->name == "StopRun") stopCount_->fetch_add(1);
  return submit([name = std::string(info->name), args, rt, isPut](DuraDudAvuv& c) -> OpResult {
    auto r = dd::invoke(c, name, args);
    // A call that returns nothing, and any put, gives None.
    if (!r || isPut) return Value{};
    return typedResult(rt, *r);
  }, allow ? ComponentThread::Guard::Allow : ComponentThread::Guard::Refuse);
}

std::string Core::stop(double timeout) {
  // The count rises even on a closed Core. The reply is "closed", "unconfirmed" when no answer
  // comes within the timeout, or the stop outcome's name.
  stopCount_->fetch_add(1);
  if (shut_.load()) return "closed";
  auto f = ct_->stop();
  if (f.wait_for(std::chrono::duration<double>(std::max(0.0, timeout))) != std::future_status::ready)
    return "unconfirmed";
  try {
    return toString(f.get());
  } catch (const std::exception&) {
    return "closed";
  }
}

void Core::restop(const std::shared_ptr<Pending>& op) {
  // Only moves carry an end mark; the posted stop runs only if the move has not ended by the time
  // it is taken up.
  auto end = op->endMark();
  if (!end || shut_.load()) return;
  ct_->post([end](DuraDudAvuv& c) {
    if (end->load() == kNotEnded) hostStop(c);
  });
}

void Core::setAnswerYes(bool yes) { ct_->setAnswerYes(yes); }

void Core::setListener(py::object fn) {
  auto holder = std::make_shared<py::object>(std::move(fn));
  std::shared_ptr<py::object> old;
  bool subscribe = false;
  {
    std::lock_guard<std::mutex> lk(lm_);
    old = std::move(listener_);
    listener_ = holder;
    // subscription_ is set to -1 under the lock so a concurrent call does not subscribe twice, and
    // last_ is cleared so the first delivery carries every field.
    subscribe = subscription_ == 0 && !shut_.load();
    if (subscribe) {
      subscription_ = -1;  // taken
      last_.reset();       // a new listener hears every field first
    }
  }
  // The old listener is released outside the lock, with the caller's GIL.
  old.reset();  // the GIL is held here
  if (subscribe) {
    int id = 0;
    {
      py::gil_scoped_release nogil;
      // The GIL is released while subscribing.
      id = ct_->subscribe([this](const Snapshot& s) { onSnapshot(s); });
    }
    std::lock_guard<std::mutex> lk(lm_);
    subscription_ = id;
  }
}

void Core::clearListener() {
  int sub = 0;
  std::shared_ptr<py::object> old;
  {
    std::lock_guard<std::mutex> lk(lm_);
    // Clearing the subscription first stops new deliveries before the listener is dropped;
    // unsubscribing happens without the GIL.
    sub = subscription_;
    subscription_ = 0;
  }
  if (sub > 0) {
    py::gil_scoped_release nogil;
    ct_->unsubscribe(sub);
  }
  {
    std::lock_guard<std::mutex> lk(lm_);
    old = std::move(listener_);
  }
  old.reset();
}

void Core::onSnapshot(const Snapshot& s) {
  if (gFinalizing.load() || shut_.load()) return;
  std::shared_ptr<py::object> fn;
  std::shared_ptr<const Snapshot> prev;
  {
    std::lock_guard<std::mutex> lk(lm_);
    fn = listener_;
    prev = last_;
    // last_ moves on with every snapshot, with or without a listener, and is the baseline for the
    // next comparison.
    last_ = std::make_shared<const Snapshot>(s);
  }
  if (!fn) return;
  // The fields that changed since the last delivery (all of them the first time).
  Fields changed;
  auto put = [&](const char* k, Value v) { changed.push_back({k, std::move(v)}); };
  // If only the wavelength went from 500 to 510, the listener gets {"wavelength": 510.0}.
  const bool all = !prev;
  if (all || prev->connected != s.connected) put("connected", Value{s.connected});
  if (all || prev->busy != s.busy) put("busy", Value{s.busy});
  // Doubles are compared exactly, so any change is delivered.
  if (all || prev->wavelengthNm != s.wavelengthNm) put("wavelength", Value{s.wavelengthNm});
  if (all || prev->position != s.position) put("position", Value{static_cast<long long>(s.position)});
  if (all || prev->grating != s.grating) put("grating", Value{static_cast<long long>(s.grating)});
  if (all || prev->speed != s.speed) put("speed", Value{static_cast<long long>(s.speed)});
  if (all || prev->exitPort != s.exitPort) put("exit_port", Value{static_cast<long long>(s.exitPort)});
  if (all || prev->filterStatus != s.filterStatus) put("filter_status", Value{static_cast<long long>(s.filterStatus)});
  if (changed.empty()) return;
  // Delivered here, on the ComponentThread's notifier, which holds no lock of the owner's.
  if (gFinalizing.load() || !Py_IsInitialized()) return;
  py::gil_scoped_acquire gil;
  // Checked again after taking the GIL, as finalization may have begun while waiting for it.
  if (gFinalizing.load()) return;
  try {
    (*fn)(toPython(Value{std::move(changed)}));
  } catch (py::error_already_set& e) {
    // A listener's exception is reported as unraisable and never reaches the component's thread.
    e.discard_as_unraisable("duradud subscriber");
  }
  // Released while the GIL is still held.
  fn.reset();
}

void Core::post(std::function<void()> withGil) {
  {
    std::lock_guard<std::mutex> lk(notes_->m);
    // After quit the notifier may already be gone, so the callback runs here on the caller's
    // thread.
    if (!notes_->quit) {
      notes_->notes.push_back(std::move(withGil));
      notes_->cv.notify_one();
      return;
    }
  }
  // The notifier has ended (shut down): deliver here rather than never.
  withGil();
}

void Core::whenDone(std::shared_ptr<Pending> pending, py::object fn) {
  auto holder = std::make_shared<py::object>(std::move(fn));
  // deliver calls fn with the Pending under the GIL, or leaks fn when the interpreter is ending.
  auto deliver = [pending, holder]() mutable {
    if (gFinalizing.load() || !Py_IsInitialized()) {
      new std::shared_ptr<py::object>(std::move(holder));  // never touched again
      return;
    }
    py::gil_scoped_acquire gil;
    try {
      (*holder)(pending);
    } catch (py::error_already_set& e) {
      e.discard_as_unraisable("duradud status callback");
    }
    holder.reset();
  };
  // An operation that has already ended is delivered through the notifier without a waiter thread.
  if (pending->done()) {
    post(std::move(deliver));
    return;
  }
  std::unique_lock<std::mutex> lk(wm_);
  if (shut_.load()) {
    // Every operation has been settled by the shutdown; nothing to wait for.
    lk.unlock();
    post(std::move(deliver));
    return;
  }
  // Threads of statuses that have ended are joined as new ones come.
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    if (it->finished->load()) {
      it->thread.join();
      it = waiters_.erase(it);
    } else {
      ++it;
    }
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread t([this, pending, finished, deliver = std::move(deliver)]() mutable {
    pending->future().wait();
    post(std::move(deliver));
    // finished is set after the post, so joining this thread later returns at once.
    finished->store(true);
  });
  waiters_.push_back(Waiter{std::move(t), finished});
}

}  // namespace dd::py
