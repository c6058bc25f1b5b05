// The test doubles themselves: the virtual clock and the scripted port.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/DialogRecorder.h"
#include "support/FakeSerialPort.h"
#include "support/TestInstance.h"
#include "support/VirtualLoop.h"

#include <cstdlib>
#include <filesystem>

using namespace std::string_literals;

namespace dd::test {
namespace {

// The timers are added out of order and one is cancelled before any wait. Each waitUntil returns
// after dispatching the first due timer, so the clock steps from 100 to 101 to 102 (delays are
// counted from the 100.0 start). Only the third wait, with no timer left, runs on to the 150
// deadline, and the cancelled 0.5 timer never shows in order.
TEST(VirtualLoop, IdleWaitJumpsToTheDeadlineAndTimersFireInOrder) {
  VirtualLoop loop(100.0);
  std::vector<int> order;
  loop.addTimer(2.0, [&] { order.push_back(2); });
  loop.addTimer(1.0, [&] { order.push_back(1); });
  int cancelled = loop.addTimer(0.5, [&] { order.push_back(99); });
  loop.cancelTimer(cancelled);

  loop.waitUntil(150.0);  // first due timer, not the deadline
  EXPECT_DOUBLE_EQ(loop.now(), 101.0);
  EXPECT_EQ(order, (std::vector<int>{1}));
  loop.waitUntil(150.0);
  EXPECT_DOUBLE_EQ(loop.now(), 102.0);
  loop.waitUntil(150.0);
  EXPECT_DOUBLE_EQ(loop.now(), 150.0);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// A posted call ends one waitUntil with the clock still at 0, and so does a wake with nothing
// queued. Only the third wait, with nothing pending, moves the clock to the 10 deadline.
TEST(VirtualLoop, PostedCallsAndWakeEndAWaitWithoutMovingTheClock) {
  VirtualLoop loop;
  bool ran = false;
  loop.post([&] { ran = true; });
  loop.waitUntil(10.0);
  EXPECT_TRUE(ran);
  EXPECT_DOUBLE_EQ(loop.now(), 0.0);
  loop.wake();
  loop.waitUntil(10.0);
  EXPECT_DOUBLE_EQ(loop.now(), 0.0);
  loop.waitUntil(10.0);
  EXPECT_DOUBLE_EQ(loop.now(), 10.0);
}

// The outer callback runs at t=1 and waits inside itself until t=6. Its nested waits dispatch the
// t=3 callback, so "inner" lands between the outer's two entries. runFor(10) then leaves the clock
// at exactly 10.
TEST(VirtualLoop, NestedWaitInsideACallbackDispatchesLaterEvents) {
  VirtualLoop loop;
  std::vector<std::string> seen;
  loop.schedule(1.0, [&] {
    seen.push_back("outer");
    double end = loop.now() + 5;
    while (loop.now() < end) loop.waitUntil(end);
    seen.push_back("outer done");
  });
  loop.schedule(3.0, [&] { seen.push_back("inner"); });
  loop.runFor(10);
  EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner", "outer done"}));
  EXPECT_DOUBLE_EQ(loop.now(), 10.0);
}

// blockingPause moves the clock past the 0.05 timer to 0.1 without firing it. The overdue timer
// runs only on the next pumpOnce.
TEST(VirtualLoop, BlockingPauseMovesTheClockWithoutDispatching) {
  VirtualLoop loop;
  bool fired = false;
  loop.addTimer(0.05, [&] { fired = true; });
  loop.blockingPause(0.1);
  EXPECT_FALSE(fired);
  EXPECT_DOUBLE_EQ(loop.now(), 0.1);
  loop.pumpOnce();
  EXPECT_TRUE(fired);
}

// Pumping 200000 times while the clock never moves must raise a nonfatal failure whose message
// contains "spins". EXPECT_NONFATAL_FAILURE itself fails if no such failure occurs.
TEST(VirtualLoop, ReportsAWaitThatOnlyPumps) {
  VirtualLoop loop;
  EXPECT_NONFATAL_FAILURE(
      {
        for (int i = 0; i < 200000; ++i) loop.pumpOnce();
      },
      "spins");
}

// Before each test the receive handler is set to drain every arriving chunk into received, and the
// port is opened as port 1.
struct FakeSerialPortTest : ::testing::Test {
  VirtualLoop loop;
  FakeSerialPort port{loop};
  std::string received;
  void SetUp() override {
    port.setReceiveHandler([this] { received += port.readAll(); });
    port.open(1);
  }
  // A single waitUntil may return early after dispatching one event, so waitFor keeps waiting
  // until the clock really reaches now plus seconds.
  void waitFor(double seconds) {
    double end = loop.now() + seconds;
    while (loop.now() < end) loop.waitUntil(end);
  }
};

// The two reply pieces arrive separately. Nothing has arrived right after the write; the first
// piece comes with the first wait, at kPieceGap, and the second with the next wait. writtenLines
// records the line without its carriage return.
TEST_F(FakeSerialPortTest, ScriptedReplyArrivesInPiecesOnTheVirtualClock) {
  port.expect("T01", {"0\r1666666\r", "1200\r750\rOK\r"});
  port.write("T01\r");
  EXPECT_EQ(received, "");
  loop.waitUntil(100);
  EXPECT_EQ(received, "0\r1666666\r");
  EXPECT_NEAR(loop.now(), FakeSerialPort::kPieceGap, 1e-9);
  loop.waitUntil(100);
  EXPECT_EQ(received, "0\r1666666\r1200\r750\rOK\r");
  EXPECT_TRUE(port.verify());
  EXPECT_EQ(port.writtenLines(), (std::vector<std::string>{"T01"}));
}

// An expectation with no replies answers with silence. For "b", written at t=2, after(3.0) holds
// back the following pieces: at t=4.9 nothing has arrived, and by t=5.1 both pieces have.
TEST_F(FakeSerialPortTest, PauseMarkerAndSilence) {
  port.expect("?");  // silence
  port.expect("b", {after(3.0), "1234\r", "OK\r"});
  port.write("?\r");
  waitFor(2.0);
  EXPECT_EQ(received, "");
  port.write("b\r");
  waitFor(2.9);
  EXPECT_EQ(received, "");
  waitFor(0.2);
  EXPECT_EQ(received, "1234\rOK\r");
}

// The handler is replaced by one that reads nothing, so the bytes stay in the port. blockingPause
// dispatches nothing, and the readAll afterwards returns all three pieces joined, embedded NUL
// included (kept by the s suffix).
TEST_F(FakeSerialPortTest, ReadAfterABlockingPauseSeesBytesThatCameMeanwhile) {
  port.setReceiveHandler([] {});
  port.expect("B100", {"\x03"s, "\x05"s, "\x00OK\r"s});
  port.write("B100\r");
  loop.blockingPause(0.1);
  EXPECT_EQ(port.readAll(), "\x03\x05\x00OK\r"s);
}

TEST_F(FakeSerialPortTest, StopCutsTheRunStreamShort) {
  // The "*" expectation carries cancelPendingReplies. Writing it at t=0.5 therefore drops the
  // B5000 pieces still held behind after(1), so only the first 0x01 byte and the stop's own reply
  // arrive.
  port.expect("B5000", {"\x01"s, after(1), "\x01"s, "\x01"s, "\x00OK\r"s});
  port.expect("*", {"\x00OK\r"s}).cancelPendingReplies();
  port.write("B5000\r");
  waitFor(0.5);
  port.write("*\r");
  waitFor(5);
  EXPECT_EQ(received, "\x01\x00OK\r"s);
}

// The mismatched line is reported with the expected and the written text, carriage returns
// escaped. The following write of "g" is reported as not expected at all.
TEST_F(FakeSerialPortTest, WrongLineFailsWithBothShown) {
  port.expect("V3", {"OK\r"});
  EXPECT_NONFATAL_FAILURE(port.write("V2\r"), "expected: \"V3\\r\"\n   written: \"V2\\r\"");
  EXPECT_NONFATAL_FAILURE(port.write("g\r"), "no line expected: \"g\\r\"");
}

// verify fails with the count of expectations never matched and lists each one, here only "b".
TEST_F(FakeSerialPortTest, UnusedExpectationsFailAtVerify) {
  port.expect("g", {"1\rOK\r"});
  port.expect("b", {"0\rOK\r"});
  port.write("g\r");
  EXPECT_NONFATAL_FAILURE(port.verify(), "1 expected line(s) never written:\n  \"b\\r\"");
}

// respond gives "v" a standing reply. One write carrying two lines matches the "S" and "N123"
// expectations in order; "N123" has no replies and adds nothing to received.
TEST_F(FakeSerialPortTest, SeveralLinesInOneWriteAndStandingReplies) {
  port.respond("v", {"2\rOK\r"});
  port.expect("S", {"OK\r"});
  port.expect("N123");
  port.write("S\rN123\r");
  port.write("v\r");
  waitFor(1);
  EXPECT_EQ(received, "OK\r2\rOK\r");
  EXPECT_TRUE(port.verify());
}

// Writing to a closed port throws. openFails affects the next open only, since the second open(3)
// succeeds and openedPort reports 3.
TEST_F(FakeSerialPortTest, OpenFailureClosedPortAndHangUp) {
  port.close();
  EXPECT_THROW(port.write("g\r"), SerialError);
  port.openFails(kErrPortInUse);
  try {
    port.open(3);
    FAIL() << "open should fail";
  } catch (const SerialError& e) {
    EXPECT_EQ(e.code, kErrPortInUse);
  }
  port.open(3);
  EXPECT_EQ(port.openedPort(), 3);

  int hangups = 0;
  port.setHangupHandler([&] { ++hangups; });
  // The hang-up is scheduled at t=1, so the bytes injected for t=2 are never delivered. The
  // hang-up handler runs once, the port reports closed, and a later write throws with kErrPortIo.
  port.hangUp(1.0);
  port.inject("late", 2.0);
  waitFor(3);
  EXPECT_EQ(hangups, 1);
  EXPECT_FALSE(port.isOpen());
  EXPECT_EQ(received, "");
  try {
    port.write("g\r");
    FAIL() << "write should fail";
  } catch (const SerialError& e) {
    EXPECT_EQ(e.code, kErrPortIo);
  }
}

// The first handler call waits a second inside itself, and during that wait "b" arrives at t=0.5.
// The port does not call the handler again while it is running: depth never exceeds 1, and a
// second call after the first returns picks up "b".
TEST_F(FakeSerialPortTest, ReceiveHandlerIsNotReenteredByANestedWait) {
  int depth = 0, maxDepth = 0, calls = 0;
  port.setReceiveHandler([&] {
    ++calls;
    maxDepth = std::max(maxDepth, ++depth);
    received += port.readAll();
    if (calls == 1) waitFor(1.0);  // more bytes arrive meanwhile
    --depth;
  });
  port.inject("a", 0.1);
  port.inject("b", 0.5);
  waitFor(3);
  EXPECT_EQ(maxDepth, 1);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(received, "ab");
}

// With an empty answer queue, a YesNo question answers No, OkCancel answers Cancel and an Ok box
// answers Ok; a queued answer is used first. inputBox with nothing queued returns nullopt rather
// than the default "def". Each input or file dialog is logged in prompts, which makes saveFile the
// third entry; openFile finds the file queue already used up.
TEST(DialogRecorder, AnswersFromTheQueueElseNoOrCancel) {
  DialogRecorder d;
  d.answerNext(Answer::Yes);
  EXPECT_EQ(d.messageBox("q1", Icon::Question, Buttons::YesNo, "t"), Answer::Yes);
  EXPECT_EQ(d.messageBox("q2", Icon::Question, Buttons::YesNo, ""), Answer::No);
  EXPECT_EQ(d.messageBox("q3", Icon::Question, Buttons::OkCancel, ""), Answer::Cancel);
  EXPECT_EQ(d.messageBox("m", Icon::Information, Buttons::Ok, ""), Answer::Ok);
  EXPECT_EQ(d.texts(), (std::vector<std::string>{"q1", "q2", "q3", "m"}));
  EXPECT_EQ(d.messages()[0].title, "t");
  EXPECT_EQ(d.inputBox("p", "t", "def"), std::nullopt);
  d.inputNext("42");
  d.fileNext("/tmp/x.bak");
  EXPECT_EQ(d.inputBox("p", "t", "def"), "42");
  EXPECT_EQ(d.saveFile("/tmp", "x.bak", "Bak Files(*.bak)|*.bak"), "/tmp/x.bak");
  EXPECT_EQ(d.openFile("/tmp", "", "*"), std::nullopt);
  ASSERT_EQ(d.prompts().size(), 4u);
  EXPECT_EQ(d.prompts()[2].kind, "save");
}

}  // namespace
}  // namespace dd::test

namespace dd::test {
namespace {

// The fixture's lifetime bounds the temporary home. While it lives, DURADUD_HOME, the host's
// component folder and the home path agree, and the context shares the fixture's port and loop.
// Once it is destroyed the directory no longer exists.
TEST(TestInstance, WiresTheFakesIntoOneInstance) {
  std::string home;
  {
    TestInstance ti;
    home = ti.home.path();
    EXPECT_EQ(std::string(std::getenv("DURADUD_HOME")), home);
    EXPECT_EQ(ti.host.componentFolder(), home);
    EXPECT_EQ(ti.ctx().port.get(), ti.port);
    EXPECT_EQ(&ti.ctx().loop, &ti.loop);
    EXPECT_TRUE(std::filesystem::is_directory(home));
  }
  EXPECT_FALSE(std::filesystem::exists(home));
}

}  // namespace
}  // namespace dd::test
