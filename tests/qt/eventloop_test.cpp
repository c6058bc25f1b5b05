// The Qt event loop as the component's waits use it: the common contract, and
// what only this loop promises.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <vector>

#include "QtEventLoop.h"
#include "../support/EventLoopContract.h"

namespace dd {
namespace test {
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, EventLoopContract, ::testing::Types<QtEventLoop>);
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, RealEventLoopContract, ::testing::Types<QtEventLoop>);
}  // namespace test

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

}  // namespace
}  // namespace dd
