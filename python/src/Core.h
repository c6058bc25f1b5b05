#pragma once
// The compiled half of the Python module: one ComponentThread and what Python
// needs around it. Every call that can block releases the GIL; Python objects
// are only touched with the GIL held, and never once the interpreter has begun
// to shut down.
#include <pybind11/pybind11.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "component/ComponentThread.h"

namespace dd::py {

namespace py = pybind11;

// A value an operation gives back, converted to Python under the GIL.
struct Value;
using Fields = std::vector<std::pair<std::string, Value>>;
struct Value {
  std::variant<std::monostate, bool, long long, double, std::string, Fields> v;
};
py::object toPython(const Value& v);

// A refusal an operation makes itself (before or instead of anything sent):
// kind "not_connected", "out_of_range", "refused".
struct Refusal {
  std::string kind;
  std::string text;
};
using OpResult = std::variant<Value, Refusal>;
using OpOutcome = Outcome<OpResult>;

class Core;

// An operation queued on the owner thread, and its outcome once it has run.
class Pending {
 public:
  Pending(std::shared_future<OpOutcome> f, std::uint64_t stopGeneration, std::weak_ptr<Core> core,
          std::shared_ptr<std::atomic<std::uint64_t>> endGeneration = nullptr)
      : future_(std::move(f)),
        stopGeneration_(stopGeneration),
        core_(std::move(core)),
        endGeneration_(std::move(endGeneration)) {}

  bool done() const;
  // Waits up to timeout seconds (None: no limit) with the GIL released, in short
  // slices so that Ctrl-C is seen; a move is then stopped, and the wait goes on
  // until the drive stands before the KeyboardInterrupt is raised. Returns done.
  bool wait(std::optional<double> timeout, bool stopOnInterrupt);
  // (value, [(text, failure), ...], error) with error None or (kind, text), kind one
  // of "busy", "not_connected", "out_of_range", "refused", "closed", "failed".
  // Only once done.
  py::tuple result();
  // Whether stop() was called after this operation was queued and before it ended.
  bool stopped() const;
  // Whether the task has ended on the owner thread (before its outcome is handed over
  // and before the snapshot that follows it is published).
  bool ended() const;

  const std::shared_future<OpOutcome>& future() const { return future_; }
  // The end mark of a task that notes it (moves), else null.
  const std::shared_ptr<std::atomic<std::uint64_t>>& endMark() const { return endGeneration_; }

 private:
  std::shared_future<OpOutcome> future_;
  std::uint64_t stopGeneration_;
  std::weak_ptr<Core> core_;
  // The stop count when the task ended on the owner thread (kNotEnded before).
  std::shared_ptr<std::atomic<std::uint64_t>> endGeneration_;
};

inline constexpr std::uint64_t kNotEnded = ~std::uint64_t{0};

class Core : public std::enable_shared_from_this<Core> {
 public:
  // Starts the owner thread (and the built-in instrument without a port).
  static std::shared_ptr<Core> create(const std::optional<std::string>& port, int language, bool answerYes,
                                      double simTimeScale);
  Core(const std::optional<std::string>& port, int language, bool answerYes, double simTimeScale);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Blocking with the GIL released.
  std::shared_ptr<Pending> connect();
  std::shared_ptr<Pending> close();
  // Stops a move, closes the port, ends the threads. Idempotent.
  void shutdown();
  bool isShutDown() const { return shut_.load(); }

  // Reads of the latest snapshot; they never wait.
  double wavelength() const;
  bool busy() const;
  bool connected() const;
  py::dict state() const;
  std::string device() const;

  // A run to target (nm) through the run face, as the run button starts it;
  // refused when not connected or outside the grating's reach, before anything is sent.
  std::shared_ptr<Pending> move(double targetNm);
  // A named operation with Python arguments: grating, speed, home, exit_port,
  // filter_wheel, save, load, refresh, info, open.
  std::shared_ptr<Pending> operation(const std::string& name, const py::tuple& args);
  // Any interface member by name with text arguments; the result as text or None.
  std::shared_ptr<Pending> invoke(const std::string& member, const std::vector<std::string>& args);

  // The stop, from any thread: a move queued before it never starts, one under way is
  // sent the stop. Waits up to timeout s for what it did: "sent", "refused" (a grating
  // change or re-anchor refuses the first one), "nothing to stop", "wait ended",
  // "silent wait ended"; "unconfirmed" when not taken in time, "closed" after shutdown.
  std::string stop(double timeout);
  // The stop again, for an operation still under way: it ends a read-back that has
  // received nothing for two seconds (a silent instrument). Checked on the owner
  // thread, so an operation that has ended meanwhile (and any later one) is left alone.
  void restop(const std::shared_ptr<Pending>& op);
  std::uint64_t stopGeneration() const { return stopCount_->load(); }

  // The one receiver of changes: fn(dict of the fields that changed), on the notifier thread.
  void setListener(py::object fn);
  void clearListener();

  void setAnswerYes(bool yes);

  // fn(pending) on the notifier thread with the GIL, once pending is done.
  void whenDone(std::shared_ptr<Pending> pending, py::object fn);

  // Shuts every live core down (the interpreter is about to end).
  static void shutdownAll();

 private:
  template <class F>
  std::shared_ptr<Pending> submit(F&& f, ComponentThread::Guard guard);
  // The same, noting the stop count when the task ends.
  // A task that moves the drive (a stop cancels it while queued), noting the stop count when it ends.
  template <class F>
  std::shared_ptr<Pending> submitMove(F&& f, ComponentThread::Guard guard, std::uint64_t gen);
  void onSnapshot(const Snapshot& s);
  void post(std::function<void()> withGil);
  template <class F>
  std::shared_ptr<Pending> fromThread(F&& blocking);

  std::unique_ptr<ComponentThread> ct_;
  std::shared_ptr<std::atomic<std::uint64_t>> stopCount_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::atomic<bool> shut_{false};

  // Python work (status callbacks) done in order on one thread; shared with
  // that thread so that it may outlive this object when let go from inside a callback.
  struct Notifier {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::function<void()>> notes;
    bool quit = false;
  };
  std::shared_ptr<Notifier> notes_ = std::make_shared<Notifier>();
  std::thread notifier_;
  // One waiter per operation somebody waits on without blocking (a status).
  struct Waiter {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex wm_;
  std::vector<Waiter> waiters_;

  // Change delivery.
  std::mutex lm_;
  std::shared_ptr<py::object> listener_;  // reset only with the GIL held
  int subscription_ = 0;
  std::shared_ptr<const Snapshot> last_;
};

}  // namespace dd::py
