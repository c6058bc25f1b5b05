// The Qt event loop as the component's waits use it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <thread>
#include <vector>

#include "QtEventLoop.h"

namespace dd {
namespace {

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  void closeWrite() {
    ::close(w);
    w = -1;
  }
};

TEST(QtEventLoop, TimersFireInDueOrderAndCancelledOnesNever) {
  QtEventLoop loop;
  std::vector<int> fired;
  loop.addTimer(0.03, [&] { fired.push_back(3); });
  loop.addTimer(0.01, [&] { fired.push_back(1); });
  const int cancelled = loop.addTimer(0.02, [&] { fired.push_back(2); });
  loop.cancelTimer(cancelled);
  const double end = loop.now() + 0.1;
  while (loop.now() < end) loop.waitUntil(end);
  EXPECT_EQ(fired, (std::vector<int>{1, 3}));
}

TEST(QtEventLoop, WaitBlocksUntilTheDeadlineInsteadOfSpinning) {
  QtEventLoop loop;
  const double t0 = loop.now();
  const double deadline = t0 + 0.2;
  int returns = 0;
  while (loop.now() < deadline) {
    loop.waitUntil(deadline);
    ++returns;
  }
  EXPECT_LT(returns, 10);
  EXPECT_LT(loop.now() - deadline, 0.1);
}

TEST(QtEventLoop, WakeFromAnotherThreadEndsTheWaitEarly) {
  QtEventLoop loop;
  const double t0 = loop.now();
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.wake();
  });
  loop.waitUntil(t0 + 5.0);
  waker.join();
  EXPECT_LT(loop.now() - t0, 2.0);
}

TEST(QtEventLoop, PostedCallsRunAtTheNextPumpInOrder) {
  QtEventLoop loop;
  std::vector<int> ran;
  loop.post([&] { ran.push_back(1); });
  loop.post([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  loop.pumpOnce();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(QtEventLoop, ReadableDescriptorIsReportedAndNeverReentered) {
  QtEventLoop loop;
  Pipe p;
  int depth = 0, maxDepth = 0, calls = 0;
  short seen = 0;
  loop.watchFd(p.r, [&](short revents) {
    seen |= revents;
    ++calls;
    maxDepth = std::max(maxDepth, ++depth);
    char buf[16];
    while (::read(p.r, buf, sizeof buf) > 0) {
    }
    // More input arrives while the callback waits inside itself.
    if (calls == 1) {
      EXPECT_EQ(::write(p.w, "y", 1), 1);
      const double end = loop.now() + 0.05;
      while (loop.now() < end) loop.waitUntil(end);
    }
    --depth;
  });
  ASSERT_EQ(::write(p.w, "x", 1), 1);
  const double end = loop.now() + 0.3;
  while (loop.now() < end && calls < 2) loop.waitUntil(end);
  EXPECT_TRUE(seen & POLLIN);
  EXPECT_EQ(maxDepth, 1);
  EXPECT_EQ(calls, 2);  // the byte that came during the first callback is reported after it
}

TEST(QtEventLoop, HangUpIsReportedOnceAndTheLoopStopsListening) {
  QtEventLoop loop;
  Pipe p;
  int calls = 0;
  short seen = 0;
  const int id = loop.watchFd(p.r, [&](short revents) {
    seen |= revents;
    ++calls;  // a careless owner that neither reads nor unwatches
  });
  p.closeWrite();
  const double end = loop.now() + 0.3;
  while (loop.now() < end) loop.waitUntil(end);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(seen & POLLHUP);
  EXPECT_FALSE(loop.watchListening(id));
  loop.unwatchFd(id);
  EXPECT_EQ(loop.watchCount(), 0);
}

TEST(QtEventLoop, UnwatchInsideTheCallbackIsSafe) {
  QtEventLoop loop;
  Pipe p;
  int id = 0, calls = 0;
  id = loop.watchFd(p.r, [&](short) {
    ++calls;
    loop.unwatchFd(id);
  });
  ASSERT_EQ(::write(p.w, "x", 1), 1);
  const double end = loop.now() + 0.2;
  while (loop.now() < end) loop.waitUntil(end);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(loop.watchCount(), 0);
}

}  // namespace
}  // namespace dd
