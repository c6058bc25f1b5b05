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

// The loop's common behaviour is in eventloop_contract_test.cpp.

// A descriptor closed by its owner without unwatching it: poll reports it
// invalid at once, forever; the loop drops the watch instead of spinning on it.
TEST(PollEventLoop, DropsADescriptorClosedWhileWatched) {
  PollEventLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  int calls = 0;
  loop.watchFd(fds[0], [&](short) { ++calls; });
  ASSERT_EQ(loop.watchCount(), 1);
  ::close(fds[0]);
  // returns counts the waitUntil calls before 0.2 s passes. A loop that kept reporting the dead
  // descriptor would return many times, so fewer than ten, with no callback run, shows the watch
  // was dropped.
  const double deadline = loop.now() + 0.2;
  int returns = 0;
  while (loop.now() < deadline) {
    loop.waitUntil(deadline);
    ++returns;
  }
  EXPECT_EQ(loop.watchCount(), 0);
  EXPECT_EQ(calls, 0);
  EXPECT_LT(returns, 10);
  ::close(fds[1]);
}

// A pty pair whose slave end is port 7 through DURADUD_COM7.
struct PtyPort : ::testing::Test {
  // master stays with the test as the far end of the line. slave is reset to -1 once closed, so
  // only master needs closing in TearDown.
  int master = -1, slave = -1;
  std::string slavePath;
  std::unique_ptr<ScopedEnv> env;
  PollEventLoop loop;
  void SetUp() override {
    char name[256];
    // openpty writes the slave's device path into name, and DURADUD_COM7 is then pointed at that
    // path.
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    slavePath = name;
    // Keep the slave open only through the port under test.
    ::close(slave);
    slave = -1;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    // The variable is set only after openpty has supplied the slave path, and it is held by
    // pointer so it lives as long as the fixture.
    env = std::make_unique<ScopedEnv>("DURADUD_COM7", slavePath);
  }
  void TearDown() override {
    if (master >= 0) ::close(master);
  }
  // Polls the master for at most 100 ms at a time and appends whatever the nonblocking read
  // returns. It stops once want bytes have arrived or five seconds pass on the loop's clock, so a
  // short result means the bytes never came. The poll result is ignored because an idle read
  // simply returns nothing.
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

// The slave is reopened only to read its termios settings; when that open is refused, the checks
// are skipped.
TEST_F(PtyPort, OpensRaw8N1At9600WithoutFlowControl) {
  PosixSerialPort port(loop);
  port.open(7);
  EXPECT_TRUE(port.isOpen());
  EXPECT_EQ(port.devicePath(), slavePath);
  int fd = ::open(slavePath.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {  // root passes TIOCEXCL; anyone else cannot look
    // The checks are: eight data bits, no parity, one stop bit, no RTS/CTS, local and receiver
    // enabled, no XON/XOFF and no CR/LF translation on input, no output processing, no canonical
    // mode, echo or signals, and output speed 9600.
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

  // The reply holds a line feed, a NUL and a byte above 0x7F. The explicit length of 16 keeps the
  // string from ending at the NUL: 0, CR, seven digits, CR, LF, NUL, 0x82, O, K, CR.
  const std::string reply("0\r1666666\r\n\x00\x82OK\r", 16);
  ASSERT_EQ(::write(master, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
  double end = loop.now() + 5;
  while (got.size() < reply.size() && loop.now() < end) loop.waitUntil(end);
  EXPECT_EQ(got, reply);
  EXPECT_GE(events, 1);
  EXPECT_EQ(port.readAll(), "");
}

// All 3001 bytes of a single write call must reach the master.
TEST_F(PtyPort, LargeWriteGoesOutWhole) {
  PosixSerialPort port(loop);
  port.open(7);
  std::string big(3000, 'x');
  big += '\r';
  port.write(big);
  EXPECT_EQ(readMaster(big.size()), big);
}

// A second port opening the same device must fail with kErrPortInUse and this message. Once the
// first port closes, the same second port opens without error.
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

// Closing the master hangs up the slave. The port reports it once, closes and drops its watch, so
// a further pump adds no second report. A write after the hang-up fails with kErrPortIo, and one
// after an explicit close fails with kErrPortClosed.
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

// A loop whose clock moves on three seconds at every look: a write that finds
// no room gives up at its first look after the deadline, at no real cost.
class HurriedLoop : public PollEventLoop {
 public:
  // Successive calls return 0, 3, 6 and so on, so any deadline taken from one reading is passed
  // within a reading or two.
  double now() override { return (looks_++) * 3.0; }

 private:
  int looks_ = 0;
};

// A 1 MiB write into a pty that nobody reads fills the queue. With the hurried clock the write
// reaches its deadline within a few looks and throws "write timed out" with kErrPortIo.
TEST_F(PtyPort, WriteThatFindsNoRoomGivesUpAtItsDeadline) {
  HurriedLoop hurried;
  PosixSerialPort port(hurried);
  port.open(7);
  // Nobody reads the other end: the queue fills and stays full.
  const std::string flood(1 << 20, 'x');
  try {
    port.write(flood);
    FAIL() << "write should time out";
  } catch (const SerialError& e) {
    EXPECT_EQ(e.code, kErrPortIo);
    EXPECT_STREQ(e.what(), "write timed out");
  }
  // A time-out is no hang-up: the port stays open.
  EXPECT_TRUE(port.isOpen());
}

// Ports 0, 256 and -1 are out of range, and port 9 is pointed at a path that does not exist. Each
// open must throw kErrInvalidPort and leave the port closed with no watch added.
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

// DURADUD_COM<n> overrides the default name. Without it, port n maps to /dev/ttyS<n-1>, so 1 gives
// ttyS0 and 12 gives ttyS11.
TEST(DevicePath, EnvironmentOverridesTheDefaultName) {
  ScopedEnv com3("DURADUD_COM3", "/dev/pts/42");
  EXPECT_EQ(devicePathForPort(3), "/dev/pts/42");
  ::unsetenv("DURADUD_COM1");
  EXPECT_EQ(devicePathForPort(1), "/dev/ttyS0");
  EXPECT_EQ(devicePathForPort(12), "/dev/ttyS11");
}

// A missing key reads back as the default 7. After the first host is destroyed, a new host on the
// same file reads back the 3 it wrote. User mode starts true and can be switched off.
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
    // The trailing slash in DURADUD_HOME is dropped from the component folder. With the variable
    // unset, the folder is still non-empty and still has no trailing slash.
    ScopedEnv home("DURADUD_HOME", dir.path() + "/");
    EXPECT_EQ(reloaded.componentFolder(), dir.path());
  }
  ::unsetenv("DURADUD_HOME");
  EXPECT_FALSE(reloaded.componentFolder().empty());
  EXPECT_NE(reloaded.componentFolder().back(), '/');
  // The three version fields must equal the DD_VERSION_* build macros.
  Version v = reloaded.version();
  EXPECT_EQ(v.major, DD_VERSION_MAJOR);
  EXPECT_EQ(v.minor, DD_VERSION_MINOR);
  EXPECT_EQ(v.revision, DD_VERSION_PATCH);
}

// With nothing queued, an Ok box answers Ok and a YesNo question answers No; after setDefaultYes
// an OkCancel question answers Ok. Queued text supplies "no", a number, a path or "cancel", and an
// unqueued inputBox returns nullopt, logged as "cancel", ignoring its default. Each dialog is
// reported as one line; the empty default name of openFile leaves two spaces. takeMessages returns
// the four message boxes and empties the store.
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
