// The POSIX event loop and the termios port, on a pseudo-terminal pair.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ConsoleDialogs.h"
#include "platform/PollEventLoop.h"
#include "platform/PosixHost.h"
#include "platform/PosixSerialPort.h"
#include "support/TempDir.h"

namespace dd {
namespace {

using test::ScopedEnv;

TEST(PollEventLoop, TimersFireInOrderAndCancelledOnesNever) {
  PollEventLoop loop;
  std::vector<int> order;
  loop.addTimer(0.02, [&] { order.push_back(2); });
  loop.addTimer(0.01, [&] { order.push_back(1); });
  int id = loop.addTimer(0.005, [&] { order.push_back(99); });
  loop.cancelTimer(id);
  double end = loop.now() + 0.05;
  while (loop.now() < end) loop.waitUntil(end);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(PollEventLoop, WakeEndsAWaitEvenWhenCalledBeforeIt) {
  PollEventLoop loop;
  loop.wake();
  double start = loop.now();
  loop.waitUntil(start + 30);  // would hang the test if the wake were lost
  loop.post([] {});
  loop.waitUntil(loop.now() + 30);
  SUCCEED();
}

TEST(PollEventLoop, WaitReturnsAtTheDeadlineWhenNothingHappens) {
  PollEventLoop loop;
  double deadline = loop.now() + 0.02;
  loop.waitUntil(deadline);
  EXPECT_GE(loop.now(), deadline);
}

TEST(PollEventLoop, NestedWaitInAWatchDoesNotReenterThatWatch) {
  PollEventLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  int calls = 0, depth = 0, maxDepth = 0;
  bool timerRan = false;
  std::string got;
  int id = loop.watchFd(fds[0], [&](short) {
    ++calls;
    maxDepth = std::max(maxDepth, ++depth);
    char buf[16];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    if (calls == 1) {
      ASSERT_EQ(::write(fds[1], "b", 1), 1);
      loop.addTimer(0.01, [&] { timerRan = true; });
      // Inner waits see the timer, never this watch, though "b" is waiting.
      double end = loop.now() + 0.05;
      while (loop.now() < end) loop.waitUntil(end);
    }
    --depth;
  });
  ASSERT_EQ(::write(fds[1], "a", 1), 1);
  loop.waitUntil(loop.now() + 1);
  EXPECT_TRUE(timerRan);
  EXPECT_EQ(got, "a");
  loop.waitUntil(loop.now() + 1);
  EXPECT_EQ(got, "ab");
  EXPECT_EQ(maxDepth, 1);
  loop.unwatchFd(id);
  EXPECT_EQ(loop.watchCount(), 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(PollEventLoop, WatchRemovedByAnEarlierCallbackIsNotCalled) {
  PollEventLoop loop;
  int a[2], b[2];
  ASSERT_EQ(::pipe2(a, O_NONBLOCK), 0);
  ASSERT_EQ(::pipe2(b, O_NONBLOCK), 0);
  int idA = 0, idB = 0, calls = 0;
  idA = loop.watchFd(a[0], [&](short) {
    ++calls;
    loop.unwatchFd(idA);
    loop.unwatchFd(idB);
  });
  idB = loop.watchFd(b[0], [&](short) {
    ++calls;
    loop.unwatchFd(idA);
    loop.unwatchFd(idB);
  });
  ASSERT_EQ(::write(a[1], "x", 1), 1);
  ASSERT_EQ(::write(b[1], "x", 1), 1);
  loop.waitUntil(loop.now() + 1);
  EXPECT_EQ(calls, 1);
  for (int fd : {a[0], a[1], b[0], b[1]}) ::close(fd);
}

// A pty pair whose slave end is port 7 through DURADUD_COM7.
struct PtyPort : ::testing::Test {
  int master = -1, slave = -1;
  std::string slavePath;
  std::unique_ptr<ScopedEnv> env;
  PollEventLoop loop;
  void SetUp() override {
    char name[256];
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    slavePath = name;
    // Keep the slave open only through the port under test.
    ::close(slave);
    slave = -1;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    env = std::make_unique<ScopedEnv>("DURADUD_COM7", slavePath);
  }
  void TearDown() override {
    if (master >= 0) ::close(master);
  }
  std::string readMaster(size_t want) {
    std::string out;
    double end = loop.now() + 5;
    while (out.size() < want && loop.now() < end) {
      pollfd p{master, POLLIN, 0};
      ::poll(&p, 1, 100);
      char buf[256];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

TEST_F(PtyPort, OpensRaw8N1At9600WithoutFlowControl) {
  PosixSerialPort port(loop);
  port.open(7);
  EXPECT_TRUE(port.isOpen());
  EXPECT_EQ(port.devicePath(), slavePath);
  int fd = ::open(slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {  // root passes TIOCEXCL; anyone else cannot look
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(t.c_cflag & CLOCAL, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
    ::close(fd);
  }
}

TEST_F(PtyPort, BytesRoundTripUntranslated) {
  PosixSerialPort port(loop);
  std::string got;
  int events = 0;
  port.setReceiveHandler([&] {
    ++events;
    got += port.readAll();
  });
  port.open(7);
  port.write("T01\r");
  EXPECT_EQ(readMaster(4), "T01\r");

  const std::string reply("0\r1666666\r\n\x00\x82OK\r", 16);
  ASSERT_EQ(::write(master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
  double end = loop.now() + 5;
  while (got.size() < reply.size() && loop.now() < end) loop.waitUntil(end);
  EXPECT_EQ(got, reply);
  EXPECT_GE(events, 1);
  EXPECT_EQ(port.readAll(), "");
}

TEST_F(PtyPort, LargeWriteGoesOutWhole) {
  PosixSerialPort port(loop);
  port.open(7);
  std::string big(3000, 'x');
  big += '\r';
  port.write(big);
  EXPECT_EQ(readMaster(big.size()), big);
}

TEST_F(PtyPort, SecondOpenOfTheSameDeviceIsRefusedAsInUse) {
  PosixSerialPort first(loop), second(loop);
  first.open(7);
  try {
    second.open(7);
    FAIL() << "second open should fail";
  } catch (const SerialError& e) {
    EXPECT_EQ(e.code, kErrPortInUse);
    EXPECT_STREQ(e.what(), "port already open by another program");
  }
  first.close();
  EXPECT_NO_THROW(second.open(7));
}

TEST_F(PtyPort, HangUpIsReportedOnceAndTheDeviceIsNoLongerWatched) {
  PosixSerialPort port(loop);
  int hangups = 0;
  port.setHangupHandler([&] { ++hangups; });
  port.setReceiveHandler([&] { port.readAll(); });
  port.open(7);
  EXPECT_EQ(loop.watchCount(), 1);
  ::close(master);
  master = -1;
  double end = loop.now() + 5;
  while (hangups == 0 && loop.now() < end) loop.waitUntil(end);
  EXPECT_EQ(hangups, 1);
  EXPECT_EQ(loop.watchCount(), 0);
  EXPECT_FALSE(port.watching());
  EXPECT_FALSE(port.isOpen());
  loop.pumpOnce();
  EXPECT_EQ(hangups, 1);
  try {
    port.write("g\r");
    FAIL() << "write should fail";
  } catch (const SerialError& e) {
    EXPECT_EQ(e.code, kErrPortIo);
  }
  port.close();
  try {
    port.write("g\r");
    FAIL() << "write should fail";
  } catch (const SerialError& e) {
    EXPECT_EQ(e.code, kErrPortClosed);
  }
}

TEST(PosixSerialPort, InvalidPortNumbersAndMissingDevices) {
  PollEventLoop loop;
  ScopedEnv missing("DURADUD_COM9", "/nonexistent/tty-for-test");
  for (int n : {0, 256, -1, 9}) {
    PosixSerialPort port(loop);
    try {
      port.open(n);
      ADD_FAILURE() << "port " << n << " opened";
    } catch (const SerialError& e) {
      EXPECT_EQ(e.code, kErrInvalidPort) << "port " << n;
    }
    EXPECT_FALSE(port.isOpen());
    EXPECT_EQ(loop.watchCount(), 0);
  }
}

TEST(DevicePath, EnvironmentOverridesTheDefaultName) {
  ScopedEnv com3("DURADUD_COM3", "/dev/pts/42");
  EXPECT_EQ(devicePathForPort(3), "/dev/pts/42");
  ::unsetenv("DURADUD_COM1");
  EXPECT_EQ(devicePathForPort(1), "/dev/ttyS0");
  EXPECT_EQ(devicePathForPort(12), "/dev/ttyS11");
}

TEST(PosixHost, PropertiesFolderAndVersion) {
  test::TempDir dir;
  {
    PosixHost host(dir.file("props"));
    EXPECT_EQ(host.readProperty("ID", 7), 7);
    host.writeProperty("ID", 3, 0);
    EXPECT_TRUE(host.userMode());
    host.setUserMode(false);
    EXPECT_FALSE(host.userMode());
  }
  PosixHost reloaded(dir.file("props"));
  EXPECT_EQ(reloaded.readProperty("ID", 7), 3);
  {
    ScopedEnv home("DURADUD_HOME", dir.path() + "/");
    EXPECT_EQ(reloaded.componentFolder(), dir.path());
  }
  ::unsetenv("DURADUD_HOME");
  EXPECT_FALSE(reloaded.componentFolder().empty());
  EXPECT_NE(reloaded.componentFolder().back(), '/');
  Version v = reloaded.version();
  EXPECT_EQ(v.major, DD_VERSION_MAJOR);
  EXPECT_EQ(v.minor, DD_VERSION_MINOR);
  EXPECT_EQ(v.revision, DD_VERSION_PATCH);
}

TEST(ScriptedDialogs, ReportsEachDialogAndAnswersFromTheQueueOrByPolicy) {
  std::vector<std::string> lines;
  ScriptedDialogs d([&](const std::string& l) { lines.push_back(l); });
  EXPECT_EQ(d.messageBox("Done", Icon::Information, Buttons::Ok, ""), Answer::Ok);
  EXPECT_EQ(d.messageBox("Save?", Icon::Question, Buttons::YesNo, ""), Answer::No);
  d.setDefaultYes(true);
  EXPECT_EQ(d.messageBox("Go?", Icon::Question, Buttons::OkCancel, ""), Answer::Ok);
  d.queue("no");
  EXPECT_EQ(d.messageBox("Sure?", Icon::Question, Buttons::YesNo, ""), Answer::No);
  EXPECT_EQ(d.inputBox("Number", "", "1"), std::nullopt);
  d.queue("3");
  EXPECT_EQ(d.inputBox("Port", "", "1"), "3");
  d.queue("/tmp/a.bak");
  EXPECT_EQ(d.saveFile("/tmp", "a.bak", "*.bak"), "/tmp/a.bak");
  d.queue("cancel");
  EXPECT_EQ(d.openFile("/tmp", "", "*.bak"), std::nullopt);
  EXPECT_EQ(lines, (std::vector<std::string>{"message: Done", "ask: Save? -> no", "ask: Go? -> ok",
                                             "ask: Sure? -> no", "ask: Number -> cancel", "ask: Port -> 3",
                                             "ask: save a.bak (*.bak) -> /tmp/a.bak",
                                             "ask: open  (*.bak) -> cancel"}));
  EXPECT_EQ(d.takeMessages().size(), 4u);
  EXPECT_TRUE(d.messages().empty());
}

}  // namespace
}  // namespace dd
