// ComponentThread against the simulated instrument on a pseudo-terminal: tasks
// from other threads, the stop during a move, snapshots, subscribers, the busy
// refusal and shutdown. The threads here are also what the TSan pass checks.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "PtyServer.h"
#include "component/ComponentThread.h"
#include "component/DuraDudAvuv.h"
#include "component/Outcome.h"
#include "core/Context.h"
#include "platform/ConsoleDialogs.h"
#include "platform/PollEventLoop.h"
#include "platform/PosixHost.h"
#include "support/TempDir.h"

namespace dd::test {
namespace {

// Waits for a condition on the published state, woken by the subscription.
class StateWaiter {
 public:
  explicit StateWaiter(ComponentThread& t) : t_(t) {
    id_ = t_.subscribe([this](const Snapshot& s) {
      std::lock_guard lk(m_);
      last_ = s;
      ++count_;
      cv_.notify_all();
    });
  }
  ~StateWaiter() { t_.unsubscribe(id_); }
  template <class P>
  bool waitFor(P pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, limit, [&] { return pred(last_); });
  }
  int count() {
    std::lock_guard lk(m_);
    return count_;
  }

 private:
  ComponentThread& t_;
  int id_ = 0;
  std::mutex m_;
  std::condition_variable cv_;
  Snapshot last_;
  int count_ = 0;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ThreadFixture : ::testing::Test {
  TempDir home;
  ScopedEnv homeEnv{"DURADUD_HOME", home.path()};

  // The built-in instrument at full speed, unpaced.
  static ComponentThreadOptions fastSim() {
    ComponentThreadOptions o;
    o.simTimeScale = 0;
    o.simPacing = false;
    return o;
  }
};

TEST_F(ThreadFixture, ConnectsToTheBuiltInInstrumentAndPublishesItsParameters) {
  ComponentThread t(fastSim());
  EXPECT_FALSE(t.device().empty());
  auto r = t.connect();
  ASSERT_TRUE(r.get()) << (r.messages.empty() ? "" : r.messages.back().text);
  EXPECT_TRUE(r.ok());
  auto s = t.state();
  EXPECT_TRUE(s->threadRunning);
  EXPECT_TRUE(s->connected);
  EXPECT_FALSE(s->busy);
  EXPECT_FALSE(s->serial.empty());
  EXPECT_GE(s->grating, 1);
  EXPECT_TRUE(s->gratings[0].installed);
  EXPECT_GT(s->gratings[0].linesPerMm, 0);
  EXPECT_GT(s->gratings[0].maxNm, 0);
  // The snapshot says what the component says.
  auto direct = t.run([](DuraDudAvuv& c) { return c.DblCurrentWaveL(); }, ComponentThread::Guard::Allow);
  EXPECT_EQ(direct.get(), s->wavelengthNm);
}

TEST_F(ThreadFixture, TasksFromSeveralThreadsRunDuringAMoveAndAPostedStopEndsIt) {
  ComponentThreadOptions o;  // real motion time, so the move is still running when the others come
  TempDir dir;
  ScopedEnv trace("DURADUD_TRACE", dir.file("trace.txt"));
  ComponentThread t(o);
  ASSERT_TRUE(t.connect().get());
  StateWaiter w(t);
  const double from = t.state()->wavelengthNm;
  const double target = from < 600 ? from + 400 : from - 400;

  auto move = t.call([target](DuraDudAvuv& c) { c.StartRun(target); });
  ASSERT_TRUE(w.waitFor([](const Snapshot& s) { return s.busy; }));

  // Snapshots, posted reads and guarded calls from four threads at once.
  std::atomic<int> posted{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> others;
  for (int k = 0; k < 4; ++k) {
    others.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        auto s = t.state();
        EXPECT_TRUE(s->connected);
        t.post([&posted](DuraDudAvuv& c) {
          (void)c.IntCurrentGrating();
          ++posted;
        });
      }
      auto r = t.run([](DuraDudAvuv& c) { c.ChangeGrating(2); });
      if (r.busy) ++refused;
      EXPECT_TRUE(r.busy);
      EXPECT_THROW(r.get(), BusyError);
    });
  }
  for (auto& th : others) th.join();
  // The wavelength moves while the drive turns.
  ASSERT_TRUE(w.waitFor([&](const Snapshot& s) { return s.busy && s.wavelengthNm != from; }));

  std::thread stopper([&] { t.stop(); });
  stopper.join();
  auto done = move.get();
  EXPECT_TRUE(done.ok()) << (done.messages.empty() ? "" : done.messages.back().text);
  EXPECT_EQ(posted.load(), 200);
  EXPECT_EQ(refused.load(), 4);

  ASSERT_TRUE(w.waitFor([](const Snapshot& s) { return !s.busy; }));
  const double stoppedAt = t.run([](DuraDudAvuv& c) { return c.DblCurrentWaveL(); }).get();
  EXPECT_NE(stoppedAt, target);  // stopped short
  EXPECT_EQ(t.state()->wavelengthNm, stoppedAt);
  EXPECT_NE(slurp(dir.file("trace.txt")).find("> *"), std::string::npos);
}

TEST_F(ThreadFixture, SubscribersHearAMoveAtMostEvery20MsAndAlwaysItsEnd) {
  ComponentThread t;
  ASSERT_TRUE(t.connect().get());
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::chrono::steady_clock::time_point> when;
  std::vector<Snapshot> got;
  const int id = t.subscribe([&](const Snapshot& s) {
    std::lock_guard lk(m);
    when.push_back(std::chrono::steady_clock::now());
    got.push_back(s);
    cv.notify_all();
  });
  const double from = t.state()->wavelengthNm;
  const double target = from < 600 ? from + 60 : from - 60;
  auto done = t.run([target](DuraDudAvuv& c) { c.StartRun(target); });
  ASSERT_TRUE(done.ok());
  const Snapshot end = *t.state();
  {
    std::unique_lock lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return got.back().version == end.version; }));
    for (std::size_t i = 1; i < when.size(); ++i) EXPECT_GE(when[i] - when[i - 1], std::chrono::milliseconds(20));
    int moving = 0;
    for (const auto& s : got) moving += s.busy && s.wavelengthNm != from && s.wavelengthNm != end.wavelengthNm;
    EXPECT_GT(moving, 0);  // heard during the move, not only before and after
    EXPECT_FALSE(got.back().busy);
    EXPECT_EQ(got.back().wavelengthNm, end.wavelengthNm);
  }
  t.unsubscribe(id);
}

TEST_F(ThreadFixture, ASubscriberMayCallBackInAndUnsubscribeItself) {
  ComponentThread t(fastSim());
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  double seen = -1;
  std::promise<int> idSet;
  std::shared_future<int> id = idSet.get_future().share();
  idSet.set_value(t.subscribe([&](const Snapshot&) {
    // Back into the owner thread from the notifier thread, and wait for it.
    const double wl = t.run([](DuraDudAvuv& c) { return c.DblCurrentWaveL(); }, ComponentThread::Guard::Allow).get();
    t.unsubscribe(id.get());
    std::lock_guard lk(m);
    ++calls;
    seen = wl;
    cv.notify_all();
  }));
  ASSERT_TRUE(t.connect().get());
  std::unique_lock lk(m);
  ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(30), [&] { return calls > 0; }));
  EXPECT_EQ(calls, 1);  // unsubscribed inside its own call
  EXPECT_GE(seen, 0);
}

TEST_F(ThreadFixture, MessagesCarryTheirKind) {
  ComponentThread t(fastSim());
  ASSERT_TRUE(t.connect().get());
  TempDir dir;
  const std::string file = dir.file("p.bak");
  t.queueAnswer(file);  // the save dialog's answer
  auto saved = t.run([&](DuraDudAvuv& c) { c.instance().backup.MnuSavePara_Click(); });
  ASSERT_EQ(saved.messages.size(), 1u);
  EXPECT_FALSE(saved.messages[0].failure) << saved.messages[0].text;
  EXPECT_TRUE(saved.ok());

  std::ofstream(dir.file("bad.bak")) << "not a backup\n";
  auto loaded = t.run([&](DuraDudAvuv& c) { c.LoadParameter(dir.file("bad.bak")); });
  ASSERT_FALSE(loaded.messages.empty());
  EXPECT_TRUE(loaded.messages.back().failure) << loaded.messages.back().text;
  EXPECT_FALSE(loaded.ok());
}

TEST_F(ThreadFixture, ShutdownDuringAMoveStopsTheDriveAndCloses) {
  TempDir dir;
  ScopedEnv trace("DURADUD_TRACE", dir.file("trace.txt"));
  {
    ComponentThread t;
    ASSERT_TRUE(t.connect().get());
    StateWaiter w(t);
    const double from = t.state()->wavelengthNm;
    t.post([from](DuraDudAvuv& c) { c.StartRun(from < 600 ? from + 400 : from - 400); });
    ASSERT_TRUE(w.waitFor([](const Snapshot& s) { return s.busy; }));
    auto late = t.call([](DuraDudAvuv& c) { return c.IntCurrentGrating(); }, ComponentThread::Guard::Allow);
    t.shutdown();
    EXPECT_FALSE(t.state()->threadRunning);
    // A call queued behind the shutdown gets an answer, never a broken promise.
    auto r = late.get();
    if (r.error) {
      EXPECT_THROW(r.get(), ThreadStoppedError);
    }
    auto after = t.run([](DuraDudAvuv&) {});
    EXPECT_THROW(after.get(), ThreadStoppedError);
  }
  const std::string log = slurp(dir.file("trace.txt"));
  EXPECT_NE(log.find("> *"), std::string::npos) << log;
}

TEST_F(ThreadFixture, ShutdownEndsWithASilentInstrument) {
  // The instrument accepts the move and the stop but answers neither.
  sim::Options so;
  so.pacing = false;
  so.faults.silentLetters = "B*";
  sim::PtyServer server(so);
  const std::string dev = server.start();
  ComponentThreadOptions o;
  o.device = dev;
  auto t = std::make_unique<ComponentThread>(o);
  ASSERT_TRUE(t->connect().get());
  {
    StateWaiter w(*t);
    t->post([](DuraDudAvuv& c) { c.StartRun(c.DblCurrentWaveL() + 300); });
    ASSERT_TRUE(w.waitFor([](const Snapshot& s) { return s.busy; }));
  }
  t.reset();  // returns: the stop, then the line is cut when nothing comes back
  server.stop();
}

TEST_F(ThreadFixture, NoInstrumentAtAllGivesFailureMessagesAndAPlainShutdown) {
  sim::Options so;
  so.pacing = false;
  so.faults.silent = true;
  sim::PtyServer server(so);
  ComponentThreadOptions o;
  o.device = server.start();
  ComponentThread t(o);
  auto r = t.connect();
  EXPECT_FALSE(r.value);
  EXPECT_FALSE(r.ok());
  EXPECT_THROW(r.get(), NotConnectedError);
  EXPECT_FALSE(t.state()->connected);
  t.shutdown();
  server.stop();
}

TEST_F(ThreadFixture, QuestionsFollowThePolicyAndFileDialogsTakeTheQueuedAnswer) {
  ComponentThread t(fastSim());
  ASSERT_TRUE(t.connect().get());
  TempDir dir;
  const std::string file = dir.file("q.bak");
  ASSERT_TRUE(t.run([&](DuraDudAvuv& c) { c.SaveParameter(file); }).ok());
  // The menu's load asks first, then takes the file from the open dialog.
  t.setAnswerYes(false);
  auto no = t.run([](DuraDudAvuv& c) { c.instance().backup.MnuLoadPara_Click(); });
  t.queueAnswer(file);
  t.setAnswerYes(true);
  auto yes = t.run([](DuraDudAvuv& c) { c.instance().backup.MnuLoadPara_Click(); });
  auto texts = [](const Outcome<void>& r) {
    std::string all;
    for (auto& m : r.messages) all += m.text + "|";
    return all;
  };
  ASSERT_EQ(no.messages.size(), 1u) << texts(no);  // the question only
  EXPECT_FALSE(no.messages[0].failure);
  ASSERT_GE(yes.messages.size(), 2u) << texts(yes);
  EXPECT_TRUE(yes.ok()) << texts(yes);
  EXPECT_EQ(yes.messages.back().text, "Parameters read successfully.");
}

}  // namespace
}  // namespace dd::test

// ---- message kinds ----------------------------------------------------------------

namespace dd::test {
namespace {

// ---- the stop from other threads, as rows of the stop table ----------------------

// The instrument served here, so that its own drive state can be read at the end.
struct StopRows : ThreadFixture {
  void start(sim::Options so = {}) {
    so.pacing = false;
    so.timeScale = 1.0;  // a 800 nm run takes a few seconds: the stops all land inside it
    server = std::make_unique<sim::PtyServer>(so);
    ComponentThreadOptions o;
    o.device = server->start();
    t = std::make_unique<ComponentThread>(o);
    ASSERT_TRUE(t->connect().get());
    from = t->state()->wavelengthNm;
  }
  // Shuts the thread down and the instrument with it; its drive state is then final.
  const sim::Store& finish() {
    t->shutdown();
    server->stop();
    return server->store();
  }
  std::unique_ptr<sim::PtyServer> server;
  std::unique_ptr<ComponentThread> t;
  double from = 0;
  static constexpr double kTarget = 1300;
};

// The oracle of every row: the stop was sent, the drive stands short of the
// target, the outcome says Stopped, and what the thread publishes is the
// instrument's own position and grating.
TEST_F(StopRows, AStopAtEveryMomentOfAMoveTaskStopsIt) {
  struct Row {
    const char* moment;
    int delayMs;  // after the task said it began; -1: while still queued
  };
  for (const Row row : {Row{"queued, not started", -1}, Row{"0 ms after the start", 0}, Row{"1 ms after the start", 1},
                        Row{"5 ms after the start", 5}, Row{"in the stream", 300}}) {
    SCOPED_TRACE(row.moment);
    start();
    std::promise<void> began;
    std::promise<void> hold;
    std::shared_future<void> holding = hold.get_future().share();
    // A task that holds the owner thread, so that the move is queued behind it.
    if (row.delayMs < 0) t->post([holding](DuraDudAvuv&) { holding.wait(); });
    auto move = t->callMove([&began](DuraDudAvuv& c) {
      began.set_value();
      // A read-back first: the stop may come before the move's stream begins.
      c.RefreshPosition();
      c.StartRun(kTarget);
      return moveOutcome(c);
    });
    if (row.delayMs >= 0) {
      began.get_future().wait();
      std::this_thread::sleep_for(std::chrono::milliseconds(row.delayMs));
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto stopped = t->stop();
    if (row.delayMs < 0) hold.set_value();
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(stopped.get(), StopOutcome::Sent);
    auto r = move.get();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 2.0);
    if (row.delayMs < 0) {
      EXPECT_TRUE(r.cancelledByStop);
      EXPECT_THROW(r.get(), MoveCancelledError);
    } else {
      EXPECT_EQ(r.get(), MoveOutcome::Stopped);
    }
    auto snap = t->state();
    const sim::Store& st = finish();
    EXPECT_EQ(snap->position, st.position);
    EXPECT_EQ(snap->grating, st.grating);
    EXPECT_LT(snap->wavelengthNm, kTarget - 1);
    if (row.delayMs < 0) {
      EXPECT_NEAR(snap->wavelengthNm, from, 0.01);  // never moved
    }
  }
}

// Shutdown right after a move task began, before its stream: the move is stopped
// as it starts, not run to its end.
TEST_F(StopRows, ShutdownRightAfterAMoveTaskBeganStopsTheMove) {
  TempDir dir;
  ScopedEnv trace("DURADUD_TRACE", dir.file("trace.txt"));
  start();
  std::promise<void> began;
  auto move = t->callMove([&began](DuraDudAvuv& c) {
    began.set_value();
    c.RefreshPosition();
    c.StartRun(kTarget);
  });
  began.get_future().wait();
  const auto t0 = std::chrono::steady_clock::now();
  const sim::Store& st = finish();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
  (void)move.get();
  EXPECT_LT(st.position, sim::wavelengthToPosition(st, 1, kTarget) - 1000);
  const std::string log = slurp(dir.file("trace.txt"));
  const auto b = log.find("> B");
  ASSERT_NE(b, std::string::npos) << log;
  EXPECT_NE(log.find("> *", b), std::string::npos) << log;
}

// An instrument that falls silent once the move is commanded: the stop goes into
// the silent stream, a later one ends the read-back that never comes, and
// shutdown in the middle of it is bounded.
TEST_F(StopRows, ASilentInstrumentNeverHoldsAHostLongerThanItsBound) {
  sim::Options so;
  so.faults.silentAfter = "B";
  start(so);
  StateWaiter w(*t);
  auto move = t->callMove([](DuraDudAvuv& c) {
    c.StartRun(kTarget);
    return moveOutcome(c);
  });
  ASSERT_TRUE(w.waitFor([](const Snapshot& s) { return s.busy; }));
  EXPECT_EQ(t->stop().get(), StopOutcome::Sent);
  // The stream ends after its idle two seconds; then "g" gets no answer. A stop
  // ends it once it has heard nothing for two seconds, and never before.
  StopOutcome r = StopOutcome::NothingToStop;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (r != StopOutcome::SilentWaitEnded && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    r = t->stop().get();
    ASSERT_TRUE(r == StopOutcome::NothingToStop || r == StopOutcome::SilentWaitEnded || r == StopOutcome::Sent)
        << toString(r);
  }
  EXPECT_EQ(r, StopOutcome::SilentWaitEnded);
  ASSERT_EQ(move.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_EQ(move.get().get(), MoveOutcome::Failed);

  // Shutdown while a read-back waits on the silent line.
  auto again = t->callMove([](DuraDudAvuv& c) { c.RefreshPosition(); }, ComponentThread::Guard::Allow);
  const auto t0 = std::chrono::steady_clock::now();
  t->shutdown();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(took, 3.0);
  EXPECT_FALSE(t->state()->threadRunning);
  (void)again.get();
  server->stop();
}

// Calls still queued when the thread shuts down get ThreadStoppedError, never a
// broken promise.
TEST_F(ThreadFixture, QueuedCallsAreCancelledAtShutdown) {
  ComponentThread t(fastSim());
  std::promise<void> hold;
  std::shared_future<void> holding = hold.get_future().share();
  std::promise<void> inside;
  t.post([&inside, holding](DuraDudAvuv&) {
    inside.set_value();
    holding.wait();
  });
  inside.get_future().wait();
  std::vector<std::future<Outcome<int>>> queued;
  for (int i = 0; i < 5; ++i)
    queued.push_back(t.call([](DuraDudAvuv& c) { return static_cast<int>(c.IntCurrentGrating()); },
                            ComponentThread::Guard::Allow));
  auto queuedMove = t.callMove([](DuraDudAvuv& c) { c.StartRun(600); });
  std::thread closer([&] { t.shutdown(); });
  // Once shutdown has begun a new call is refused at once; then let the owner go.
  for (;;) {
    auto probe = t.call([](DuraDudAvuv&) { return 0; }, ComponentThread::Guard::Allow);
    if (probe.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  hold.set_value();
  closer.join();
  for (auto& f : queued) {
    Outcome<int> r;
    ASSERT_NO_THROW(r = f.get());
    EXPECT_THROW(r.get(), ThreadStoppedError);
  }
  Outcome<void> m;
  ASSERT_NO_THROW(m = queuedMove.get());
  EXPECT_THROW(m.get(), ThreadStoppedError);
}

// When a move fails because the line went away, the published state already says
// not connected by the time the caller hears of the failure.
TEST_F(ThreadFixture, TheSnapshotSaysNotConnectedBeforeALostLinesFailureArrives) {
  sim::Options so;
  so.pacing = false;
  so.timeScale = 0.2;
  so.faults.hangupAfter = 2000;  // bytes: the identification and some of the move
  sim::PtyServer server(so);
  ComponentThreadOptions o;
  o.device = server.start();
  ComponentThread t(o);
  ASSERT_TRUE(t.connect().get());
  auto r = t.callMove([](DuraDudAvuv& c) {
    c.StartRun(c.DblCurrentWaveL() < 700 ? 1300 : 300);
    return moveOutcome(c);
  });
  auto out = r.get();
  EXPECT_FALSE(t.state()->connected);
  EXPECT_EQ(out.get(), MoveOutcome::LineLost);
  t.shutdown();
  server.stop();
}

TEST(MessageKinds, SuccessBoxesAndQuestionsAreNotFailures) {
  PollEventLoop loop;
  ScriptedDialogs dialogs;
  PosixHost host;
  Context ctx(PlatformServices{loop, dialogs, host, nullptr});
  ctx.s.IntLanguage = 1;
  ctx.say(opError("StopRun"));
  ctx.say(info("参数保存成功！", "Parameters saved successfully."));
  ctx.say(Text{"要启用滤光片轮吗？", "Enable the filter wheel?"}, Icon::Information, Buttons::OkCancel);
  ctx.say(Text{"请输入数值！", "Please enter a numerical value."});
  const auto kinds = dialogs.takeMessageKinds();
  ASSERT_EQ(kinds.size(), 4u);
  EXPECT_EQ(kinds[0], std::make_pair(std::string("StopRun error!"), true));
  EXPECT_FALSE(kinds[1].second);
  EXPECT_FALSE(kinds[2].second);
  EXPECT_TRUE(kinds[3].second);
  EXPECT_TRUE(dialogs.takeMessageKinds().empty());
}

}  // namespace
}  // namespace dd::test
