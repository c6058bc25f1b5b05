// The real termios port and poll loop: bytes that come in the same poll as a
// hang-up reach the reply, and a port that cannot be opened says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "component/Instance.h"
#include "link/Channel.h"
#include "platform/PollEventLoop.h"
#include "platform/PosixSerialPort.h"
#include "support/DialogRecorder.h"
#include "support/FakeHost.h"
#include "support/TempDir.h"

namespace dd::test {
namespace {

// The poll loop, but the next readiness of a watched descriptor also carries a
// hang-up: what a device that answers and goes away at once looks like. (A real
// pty master that closes takes its unread bytes with it, so the two cannot be
// made to meet on a pty alone.)
class HangUpWithNextInput : public PollEventLoop {
 public:
  int watchFd(int fd, std::function<void(short)> cb) override {
    return PollEventLoop::watchFd(fd, [this, cb = std::move(cb)](short revents) {
      if (armed && (revents & POLLIN)) {
        armed = false;
        revents = static_cast<short>(revents | POLLHUP);
      }
      cb(revents);
    });
  }
  bool armed = false;
};

struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) slave = ::ptsname(master);
  }
  ~Pty() {
    if (master >= 0) ::close(master);
  }
  int master = -1;
  std::string slave;
};

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(MendLinkPty, BytesArrivingWithTheHangUpAreReadBeforeTheDescriptorGoes) {
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  TempDir home;
  ScopedEnv homeEnv("DURADUD_HOME", home.path());
  ScopedEnv com("DURADUD_COM1", pty.slave);
  HangUpWithNextInput loop;
  DialogRecorder dialogs;
  FakeHost host{home.path()};
  auto p = std::make_unique<PosixSerialPort>(loop);
  PosixSerialPort* port = p.get();
  Instance inst(PlatformServices{loop, dialogs, host, std::move(p)});
  port->open(1);

  inst.chan.send("?");
  ASSERT_EQ(::write(pty.master, "OK\r", 3), 3);
  loop.armed = true;
  const double t0 = loop.now();
  inst.chan.Delay();
  // The reply ends the wait, not the two-second limit.
  EXPECT_LT(loop.now() - t0, 1.0);
  EXPECT_EQ(inst.ctx.s.StrReceiver, "OK\r");
  EXPECT_TRUE(inst.chan.hungUp());
  EXPECT_FALSE(port->isOpen());
  EXPECT_FALSE(port->watching());
}

TEST(MendLinkPty, OnlyAMissingDeviceIsNoSuchPortAndTheReasonIsKept) {
  TempDir dir;
  PollEventLoop loop;
  struct Case {
    std::string path;
    int code;
    std::string reason;
  };
  // A folder cannot be opened for reading and writing, by root neither.
  const std::vector<Case> cases = {{dir.file("missing"), kErrInvalidPort, std::strerror(ENOENT)},
                                   {dir.path(), kErrPortIo, std::strerror(EISDIR)}};
  for (const auto& c : cases) {
    ScopedEnv com("DURADUD_COM1", c.path);
    PosixSerialPort port(loop);
    int code = 0;
    try {
      port.open(1);
    } catch (const SerialError& e) {
      code = e.code;
    }
    EXPECT_EQ(code, c.code) << c.path;
    EXPECT_NE(port.lastError().find(c.reason), std::string::npos) << port.lastError();
    EXPECT_NE(port.lastError().find(c.path), std::string::npos) << port.lastError();
  }
}

TEST(MendLinkPty, APortThatExistsButWillNotOpenGoesThroughTheErrorPathAndTheLog) {
  TempDir home;
  ScopedEnv homeEnv("DURADUD_HOME", home.path());
  const std::string log = home.file("trace.log");
  ScopedEnv trace("DURADUD_TRACE", log);
  ScopedEnv com("DURADUD_COM1", home.path());
  PollEventLoop loop;
  DialogRecorder dialogs;
  FakeHost host{home.path()};
  Instance inst(PlatformServices{loop, dialogs, host, std::make_unique<PosixSerialPort>(loop)});
  inst.conn.SpecOpen(1);
  EXPECT_EQ(dialogs.texts(), std::vector<std::string>{"SpecOpen发生错误！"});
  EXPECT_EQ(inst.ctx.s.BlnBusy, kFalse);
  EXPECT_NE(fileText(log).find(std::strerror(EISDIR)), std::string::npos) << fileText(log);
  EXPECT_NE(inst.ctx.port->lastError().find(std::strerror(EISDIR)), std::string::npos);
}

}  // namespace
}  // namespace dd::test
