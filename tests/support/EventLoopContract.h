#pragma once
// What the component's waits rely on from any event loop, as one typed suite.
// Each loop instantiates it where it is built:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Poll, EventLoopContract, ::testing::Types<PollEventLoop>);
// RealEventLoopContract adds what only loops on real descriptors and the real
// clock promise (the virtual clock has no descriptors and no other threads).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"

namespace dd::test {

class VirtualLoop;

// Real loops run on the monotonic clock and watch real descriptors.
template <class Loop>
inline constexpr bool kRealLoop = true;
template <>
inline constexpr bool kRealLoop<VirtualLoop> = false;

struct ContractPipe {
  int r = -1, w = -1;
  ContractPipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    r = fds[0];
    w = fds[1];
  }
  ~ContractPipe() {
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
  }
  void closeWrite() {
    ::close(w);
    w = -1;
  }
};

template <class Loop>
class EventLoopContract : public ::testing::Test {
 protected:
  // Waits until the deadline has passed, however many events come first.
  void waitOut(double seconds) {
    const double end = loop.now() + seconds;
    while (loop.now() < end) loop.waitUntil(end);
  }
  // Waits until done() holds; the limit only keeps a broken loop from hanging the test.
  template <class Done>
  bool waitFor(Done done, double limit = 10.0) {
    const double end = loop.now() + limit;
    while (!done() && loop.now() < end) loop.waitUntil(end);
    return done();
  }

  Loop loop;
};

TYPED_TEST_SUITE_P(EventLoopContract);

TYPED_TEST_P(EventLoopContract, TimersFireInDueOrderAndCancelledOnesNever) {
  auto& loop = this->loop;
  std::vector<int> fired;
  loop.addTimer(0.03, [&] { fired.push_back(3); });
  loop.addTimer(0.01, [&] { fired.push_back(1); });
  const int cancelled = loop.addTimer(0.02, [&] { fired.push_back(2); });
  loop.cancelTimer(cancelled);
  this->waitOut(0.1);
  EXPECT_EQ(fired, (std::vector<int>{1, 3}));
}

TYPED_TEST_P(EventLoopContract, PostedCallsRunAtTheNextPumpInOrder) {
  auto& loop = this->loop;
  std::vector<int> ran;
  loop.post([&] { ran.push_back(1); });
  loop.post([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  loop.pumpOnce();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

// A wake that comes before the wait still ends it: a lost wake would cost the
// whole minute. Then a posted call ends the next wait as well.
TYPED_TEST_P(EventLoopContract, WakeEndsAWaitEvenWhenCalledBeforeIt) {
  auto& loop = this->loop;
  loop.wake();
  double start = loop.now();
  loop.waitUntil(start + 60);
  EXPECT_LT(loop.now() - start, 30.0);
  bool ran = false;
  loop.post([&] { ran = true; });
  start = loop.now();
  loop.waitUntil(start + 60);
  EXPECT_TRUE(ran);
  EXPECT_LT(loop.now() - start, 30.0);
  if constexpr (!kRealLoop<TypeParam>) {
    EXPECT_DOUBLE_EQ(loop.now(), 0.0);  // nothing moved the clock
  }
}

// A wait with nothing to do sleeps to its deadline in one go or a few, never spins.
TYPED_TEST_P(EventLoopContract, WaitBlocksUntilTheDeadlineInsteadOfSpinning) {
  auto& loop = this->loop;
  const double deadline = loop.now() + 0.2;
  int returns = 0;
  while (loop.now() < deadline) {
    loop.waitUntil(deadline);
    ++returns;
  }
  EXPECT_GE(loop.now(), deadline);
  EXPECT_LT(returns, 10);
}

// A callback may wait inside itself: later events are dispatched meanwhile.
TYPED_TEST_P(EventLoopContract, NestedWaitInsideACallbackDispatchesLaterEvents) {
  auto& loop = this->loop;
  std::vector<std::string> seen;
  loop.addTimer(0.01, [&] {
    seen.push_back("outer");
    this->waitOut(0.05);
    seen.push_back("outer done");
  });
  loop.addTimer(0.03, [&] { seen.push_back("inner"); });
  ASSERT_TRUE(this->waitFor([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner", "outer done"}));
}

REGISTER_TYPED_TEST_SUITE_P(EventLoopContract, TimersFireInDueOrderAndCancelledOnesNever,
                            PostedCallsRunAtTheNextPumpInOrder, WakeEndsAWaitEvenWhenCalledBeforeIt,
                            WaitBlocksUntilTheDeadlineInsteadOfSpinning,
                            NestedWaitInsideACallbackDispatchesLaterEvents);

template <class Loop>
class RealEventLoopContract : public EventLoopContract<Loop> {};

TYPED_TEST_SUITE_P(RealEventLoopContract);

TYPED_TEST_P(RealEventLoopContract, WakeFromAnotherThreadEndsTheWait) {
  auto& loop = this->loop;
  const double t0 = loop.now();
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    loop.wake();
  });
  loop.waitUntil(t0 + 60.0);
  waker.join();
  EXPECT_LT(loop.now() - t0, 30.0);
}

// Input that comes while the watch's own callback waits inside itself is
// reported after that callback, never into it; other events still come.
TYPED_TEST_P(RealEventLoopContract, ReadableDescriptorIsReportedAndNeverReentered) {
  auto& loop = this->loop;
  ContractPipe p;
  int depth = 0, maxDepth = 0, calls = 0;
  short seen = 0;
  bool timerRan = false;
  std::string got, gotAfterNestedWait;
  const int id = loop.watchFd(p.r, [&](short revents) {
    seen |= revents;
    ++calls;
    maxDepth = std::max(maxDepth, ++depth);
    char buf[16];
    for (ssize_t n; (n = ::read(p.r, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    if (calls == 1) {
      EXPECT_EQ(::write(p.w, "b", 1), 1);
      loop.addTimer(0.01, [&] { timerRan = true; });
      this->waitOut(0.05);
      gotAfterNestedWait = got;
    }
    --depth;
  });
  ASSERT_EQ(::write(p.w, "a", 1), 1);
  ASSERT_TRUE(this->waitFor([&] { return calls >= 2; }));
  EXPECT_TRUE(timerRan);
  EXPECT_EQ(gotAfterNestedWait, "a");
  EXPECT_EQ(got, "ab");
  EXPECT_TRUE(seen & POLLIN);
  EXPECT_EQ(maxDepth, 1);
  EXPECT_EQ(calls, 2);
  loop.unwatchFd(id);
  EXPECT_EQ(loop.watchCount(), 0);
}

TYPED_TEST_P(RealEventLoopContract, WatchRemovedByAnEarlierCallbackIsNotCalled) {
  auto& loop = this->loop;
  ContractPipe a, b;
  int idA = 0, idB = 0, calls = 0;
  auto both = [&](short) {
    ++calls;
    loop.unwatchFd(idA);
    loop.unwatchFd(idB);
  };
  idA = loop.watchFd(a.r, both);
  idB = loop.watchFd(b.r, both);
  ASSERT_EQ(::write(a.w, "x", 1), 1);
  ASSERT_EQ(::write(b.w, "x", 1), 1);
  ASSERT_TRUE(this->waitFor([&] { return calls > 0; }));
  this->waitOut(0.05);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(loop.watchCount(), 0);
}

TYPED_TEST_P(RealEventLoopContract, UnwatchInsideTheCallbackIsSafe) {
  auto& loop = this->loop;
  ContractPipe p;
  int id = 0, calls = 0;
  id = loop.watchFd(p.r, [&](short) {
    ++calls;
    loop.unwatchFd(id);
  });
  ASSERT_EQ(::write(p.w, "x", 1), 1);
  ASSERT_TRUE(this->waitFor([&] { return calls > 0; }));
  this->waitOut(0.05);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(loop.watchCount(), 0);
}

REGISTER_TYPED_TEST_SUITE_P(RealEventLoopContract, WakeFromAnotherThreadEndsTheWait,
                            ReadableDescriptorIsReportedAndNeverReentered,
                            WatchRemovedByAnEarlierCallbackIsNotCalled, UnwatchInsideTheCallbackIsSafe);

}  // namespace dd::test
