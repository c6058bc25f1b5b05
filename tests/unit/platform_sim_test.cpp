// The termios port and poll loop against the simulated instrument on a pty.
#include <gtest/gtest.h>

#include "platform/PollEventLoop.h"
#include "platform/PosixSerialPort.h"
#include "support/SimProcess.h"
#include "support/TempDir.h"

namespace dd::test {
namespace {

// Clears got so the check sees only this reply, writes the line with a carriage return, then waits
// up to five seconds until the received text ends in "OK\r". got is returned even on time-out, so
// callers check its content.
std::string exchange(PollEventLoop& loop, PosixSerialPort& port, const std::string& line, std::string& got) {
  got.clear();
  port.write(line + "\r");
  double end = loop.now() + 5;
  while (loop.now() < end && !(got.size() >= 3 && got.compare(got.size() - 3, 3, "OK\r") == 0))
    loop.waitUntil(end);
  return got;
}

// The simulator's pty is reached as port 5. The reply to "?" must contain "OK\r" and no line feed.
// Stopping the simulator must exit with 0 and make the port report exactly one hang-up and close.
TEST(SimOverPty, IdentifiesAndHangsUpWhenStopped) {
  auto sim = startSim({"--preset", "ready", "--fast"});
  ASSERT_FALSE(sim->device().empty());
  ScopedEnv com("DURADUD_COM5", sim->device());
  PollEventLoop loop;
  PosixSerialPort port(loop);
  std::string got;
  int hangups = 0;
  port.setReceiveHandler([&] { got += port.readAll(); });
  port.setHangupHandler([&] { ++hangups; });
  port.open(5);
  EXPECT_NE(exchange(loop, port, "?", got).find("OK\r"), std::string::npos) << got;
  EXPECT_EQ(got.find('\n'), std::string::npos);

  EXPECT_EQ(sim->stop(), 0);
  double end = loop.now() + 5;
  while (hangups == 0 && loop.now() < end) loop.waitUntil(end);
  EXPECT_EQ(hangups, 1);
  EXPECT_FALSE(port.isOpen());
}

TEST(SimProcess, ReportsAProgramThatNamesNoDevice) {
  // /bin/true prints no device name, so constructing SimProcess with it must throw.
  EXPECT_THROW(SimProcess("/bin/true", {}), std::runtime_error);
}

}  // namespace
}  // namespace dd::test
