#pragma once
// One thread that owns one component, its event loop and its port for the
// component's whole life. Other threads reach it only through here: post() and
// call() queue tasks that run on the owner thread (also inside a running wait,
// so a posted StopRun stops a running move as the stop button does); state()
// reads the latest published snapshot without waiting; subscribers hear the
// changes on a notifier thread of their own.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "drive/StopOutcome.h"

namespace dd {

class DuraDudAvuv;

// A message box the component showed during a task.
struct Message {
  std::string text;
  bool failure = false;  // reports a failure (else: information, or a question that was answered)
};

// Raised (as Outcome::error) when a guarded call arrives while another
// operation holds the busy mark; the component itself would ignore it.
struct BusyError : std::runtime_error {
  BusyError() : std::runtime_error("busy: another operation is running") {}
};

// connect() found no instrument that answers.
struct NotConnectedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A move task that a stop cancelled before it started: the drive never moved.
struct MoveCancelledError : std::runtime_error {
  MoveCancelledError() : std::runtime_error("stopped: the move was cancelled before it started") {}
};

// Raised by call() after the owner thread has ended (shutdown or a failed start).
struct ThreadStoppedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What one call() gives back.
template <class T>
struct Outcome {
  using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  Value value{};
  std::vector<Message> messages;
  bool busy = false;         // refused: another operation held the busy mark; the task did not run
  bool cancelledByStop = false;  // a move task that a stop cancelled before it began (MoveCancelledError)
  std::exception_ptr error;  // what the task threw (BusyError when busy)

  bool anyFailureMessage() const {
    for (const auto& m : messages)
      if (m.failure) return true;
    return false;
  }
  // True when nothing went wrong: no error and no failure message.
  bool ok() const { return !error && !anyFailureMessage(); }
  // Rethrows the task's error; returns the value otherwise.
  const Value& get() const {
    if (error) std::rethrow_exception(error);
    return value;
  }
};

struct GratingInfo {
  bool installed = false;
  int linesPerMm = 0;
  double blazeNm = 0;
  std::int32_t zeroPos = 0;
  double factor = 0;     // the correction factor (emendation)
  double maxNm = 0;      // largest target the run panel accepts on this grating (0: unknown)
};

// The state as published by the owner thread after every change. Immutable once published.
struct Snapshot {
  std::uint64_t version = 0;  // grows with every publication
  bool threadRunning = false; // false before the start and after shutdown
  bool connected = false;
  bool busy = false;
  int comPort = 0;
  int grating = 0;            // 1..3, 0 unknown
  std::int32_t position = 0;  // drive steps
  double wavelengthNm = 0;    // live while moving
  int speed = 0;
  int exitType = 0;           // 0 single, 1 motorized double, 2 manual double
  int exitPort = 0;           // exit in use
  std::int32_t mirrorPos = 0;
  int filterStatus = 0;       // 0 out of use, 1 in use, 2 no wheel
  int filterCount = 0;
  int model = 0;
  std::string serial;
  std::string edition;
  std::int32_t totalSteps = 0;
  int gratingCount = 0;
  std::array<GratingInfo, 3> gratings{};
  int language = 1;           // 0 Chinese, nonzero English
  std::string device;         // device path in use
};

// What a dialog asked, for the answer callback.
struct DialogRequest {
  enum class Kind { Input, OpenFile, SaveFile } kind;
  std::string prompt;  // the prompt, or "<file name> (<filter>)" for a file dialog
};

struct ComponentThreadOptions {
  // Serial device path. Empty: the built-in simulated instrument on a pseudo-terminal,
  // as the command line uses it ($DURADUD_SIM_STATE keeps its memory in a file).
  std::string device;
  // The built-in instrument only: motion time scale (0 = instantaneous) and 9600-baud pacing.
  double simTimeScale = 1.0;
  bool simPacing = true;
  // Message language: 0 Chinese, 1 English.
  int language = 1;
  // Answer to message-box questions: yes/OK when true, no/Cancel when false.
  bool answerYes = false;
  // Answers for input and file dialogs, taken in order; "cancel" cancels one.
  std::vector<std::string> answers;
  // Asked (on the owner thread) when no queued answer is left; nullopt cancels.
  // Must not call back into the ComponentThread and wait.
  std::function<std::optional<std::string>(const DialogRequest&)> answer;
  // Open the port and identify the instrument when the thread starts.
  bool openOnStart = false;
};

class ComponentThread {
 public:
  using Task = std::function<void(DuraDudAvuv&)>;
  using Subscriber = std::function<void(const Snapshot&)>;
  enum class Guard { Refuse, Allow };  // refuse the task while the busy mark is held, or run it anyway

  // Starts the owner thread (and the built-in instrument when no device is given),
  // creates the component there. Throws when the thread cannot start.
  explicit ComponentThread(ComponentThreadOptions options = {});
  // Stops a running move ("*"), closes the port and joins; never hangs on a silent instrument.
  ~ComponentThread();
  ComponentThread(const ComponentThread&) = delete;
  ComponentThread& operator=(const ComponentThread&) = delete;

  // Opens the port and identifies the instrument (SpecOpen); true when connected, else
  // the outcome carries NotConnectedError (unless something else went wrong first).
  Outcome<bool> connect();
  // Closes the port (SpecClose).
  Outcome<void> close();

  // Runs task on the owner thread, soon, also inside a running wait. No result;
  // messages it shows are dropped. Ignored after shutdown.
  void post(Task task);
  // post() for a task that moves the drive: a stop made while it is still queued
  // cancels it, and one made after it began but before its stream started goes
  // out the moment the stream begins.
  void postMove(Task task);

  // Runs task on the owner thread and hands back its result and the messages it showed.
  // With Guard::Refuse a task that arrives while the busy mark is held does not run and
  // the outcome carries BusyError.
  template <class F>
  auto call(F&& f, Guard guard = Guard::Refuse) -> std::future<Outcome<std::invoke_result_t<F, DuraDudAvuv&>>>;
  // call() for a task that moves the drive (see postMove). A stop that cancels it
  // before it began leaves the outcome with cancelledByStop and MoveCancelledError.
  template <class F>
  auto callMove(F&& f, Guard guard = Guard::Refuse)
      -> std::future<Outcome<std::invoke_result_t<F, DuraDudAvuv&>>> {
    return callImpl(std::forward<F>(f), guard, true);
  }
  // call() and wait for it.
  template <class F>
  auto run(F&& f, Guard guard = Guard::Refuse) {
    return call(std::forward<F>(f), guard).get();
  }

  // The stop, ahead of queued tasks (it runs also inside a running wait): cancels
  // the move tasks queued before it, then applies hostStop()'s rule; a move task
  // that began but has no stream yet gets the stop when its stream begins. The
  // future says what the stop did (Sent for a cancelled move); after shutdown it
  // holds ThreadStoppedError.
  std::future<StopOutcome> stop();

  // The latest snapshot; never waits for a move.
  std::shared_ptr<const Snapshot> state() const;

  // Changes go to fn on the notifier thread: at most one per 20 ms, and always the latest
  // (so the final state of a move arrives). fn may call into this object. After unsubscribe()
  // returns fn is not running and is not called again (unless unsubscribe runs inside fn).
  int subscribe(Subscriber fn);
  void unsubscribe(int id);

  // Question policy and queued answers, for tasks that start later.
  void setAnswerYes(bool yes);
  void queueAnswer(std::string answer);

  const std::string& device() const { return device_; }
  // True on the owner thread (tasks run there).
  bool onOwnerThread() const { return std::this_thread::get_id() == ownerId_.load(); }

  // Stops, closes and joins now (the destructor does it too). Idempotent.
  void shutdown();

 private:
  struct Item {
    std::function<void()> run;     // on the owner thread; settles its promise
    std::function<void()> cancel;  // when it will never run (shutdown); settles its promise
    std::function<void()> cancelByStop;  // a move task that a stop cancels; settles its promise
    bool urgent = false;
    bool move = false;
    long seq = 0;  // order of arrival
  };
  struct State;  // lives on the owner thread

  void enqueue(Item item);
  template <class F>
  auto callImpl(F&& f, Guard guard, bool move) -> std::future<Outcome<std::invoke_result_t<F, DuraDudAvuv&>>>;
  // Wraps a move task's run: marks a move task under way, and settles a stop
  // armed during it when it ends.
  static std::function<void()> asMove(const std::shared_ptr<State>& st, std::function<void()> run);
  // Runs fn on the owner thread with message collection and the busy guard.
  static void runTask(State& st, const std::function<void(DuraDudAvuv&)>& fn, Guard guard,
                      std::vector<Message>& messages, bool& busy);

  std::string device_;
  std::atomic<std::thread::id> ownerId_{};
  std::shared_ptr<State> st_;
};

// ---- template parts ----------------------------------------------------------

template <class F>
auto ComponentThread::call(F&& f, Guard guard) -> std::future<Outcome<std::invoke_result_t<F, DuraDudAvuv&>>> {
  return callImpl(std::forward<F>(f), guard, false);
}

template <class F>
auto ComponentThread::callImpl(F&& f, Guard guard, bool move)
    -> std::future<Outcome<std::invoke_result_t<F, DuraDudAvuv&>>> {
  using R = std::invoke_result_t<F, DuraDudAvuv&>;
  auto promise = std::make_shared<std::promise<Outcome<R>>>();
  auto future = promise->get_future();
  auto fn = std::make_shared<std::decay_t<F>>(std::forward<F>(f));
  Item item;
  item.run = [st = st_, promise, fn, guard] {
    Outcome<R> out;
    try {
      runTask(
          *st,
          [&](DuraDudAvuv& c) {
            if constexpr (std::is_void_v<R>)
              (*fn)(c);
            else
              out.value = (*fn)(c);
          },
          guard, out.messages, out.busy);
      if (out.busy) out.error = std::make_exception_ptr(BusyError());
    } catch (...) {
      out.error = std::current_exception();
    }
    promise->set_value(std::move(out));
  };
  item.cancel = [promise] {
    Outcome<R> out;
    out.error = std::make_exception_ptr(ThreadStoppedError("the component thread has stopped"));
    promise->set_value(std::move(out));
  };
  if (move) {
    item.move = true;
    item.run = asMove(st_, std::move(item.run));
    item.cancelByStop = [promise] {
      Outcome<R> out;
      out.cancelledByStop = true;
      out.error = std::make_exception_ptr(MoveCancelledError());
      promise->set_value(std::move(out));
    };
  }
  // On the owner thread (a task calling in) waiting for the queue would never end: run it now.
  if (onOwnerThread())
    item.run();
  else
    enqueue(std::move(item));
  return future;
}

}  // namespace dd
