// The traffic log: every byte sent and received, one line per chunk with its
// time and direction, control characters escaped, nothing but the traffic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "link/Channel.h"
#include "link/TrafficLog.h"
#include "persist/Backup.h"
#include "support/TestInstance.h"

namespace dd::test {
namespace {

// Reads the log back one line at a time. getline drops each newline, so entries compare without
// it, and a file that cannot be opened gives an empty vector.
std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(TrafficLogEscape, ControlCharactersAreEscapedAndTextStaysReadable) {
  struct Case {
    std::string bytes, shown;
  };
  // Each case pairs raw bytes with their logged form. CR shows as \r, LF, tab and bytes outside
  // printable ASCII show as \x with two upper-case hex digits, and a backslash is doubled. The
  // length 6 keeps the embedded zero byte, where a plain C string would end.
  const std::vector<Case> cases = {
      {"V5\r", "V5\\r"},
      {std::string("\x03\x82\x00OK\r", 6), "\\x03\\x82\\x00OK\\r"},
      {"a\nb\tc", "a\\x0Ab\\x09c"},
      {"back\\slash", "back\\\\slash"},
      {"\x7f\xff", "\\x7F\\xFF"},
      {"#@~ 12.5,-3", "#@~ 12.5,-3"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrafficLog::escape(c.bytes), c.shown) << c.shown;
}

TEST(TrafficLog, LogsEachChunkSentAndReceivedWithTimeAndDirection) {
  TempDir dir;
  const std::string path = dir.file("trace.log");
  ScopedEnv trace("DURADUD_TRACE", path);
  TestInstance t;
  t.port->open(1);
  // A late reply waiting at the port is logged as it is thrown away.
  t.port->injectNow("E01\r");
  // The reply comes in two chunks half a second apart, and each chunk gets its own "<" line with
  // the time it arrived.
  t.port->expect("V5", {"O", after(0.5), "K\r"});
  t.ctx().motion->ChangeRunSpeed(5);
  EXPECT_EQ(t.s().IntRunSpeed, 5);
  t.port->expect("B100", {std::string("\x03\x82\x00OK\r", 6)});
  t.ctx().chan->send("B100", 2);
  t.ctx().chan->DelayRun();
  t.port->verify();

  // ">" marks bytes sent and "<" bytes received. A command appears with its CR terminator, and
  // times are seconds with six decimals.
  EXPECT_EQ(linesOf(path), (std::vector<std::string>{
                               "0.000000 < E01\\r",
                               "0.000000 > V5\\r",
                               "0.010000 < O",
                               "0.520000 < K\\r",
                               "0.520000 > B100\\r",
                               "0.530000 < \\x03\\x82\\x00OK\\r",
                           }));
}

TEST(TrafficLog, HoldsNothingButTheTrafficAndAppends) {
  TempDir dir;
  const std::string path = dir.file("trace.log");
  {
    // This line must still be first afterwards, which shows the log is appended to rather than
    // truncated.
    std::ofstream(path) << "earlier line\n";
  }
  ScopedEnv trace("DURADUD_TRACE", path);
  TestInstance t;
  t.port->open(1);
  // A failing operation shows its message; the log keeps to the wire.
  t.port->expect("V5");
  t.ctx().motion->ChangeRunSpeed(5);
  // After the hang-up, the next ChangeRunSpeed fails. Its message goes to the dialogs, and the log
  // gains nothing beyond the V5 already sent.
  t.port->hangUp(t.loop.now());
  t.loop.runFor(0.1);
  t.ctx().motion->ChangeRunSpeed(6);
  EXPECT_FALSE(t.dialogs.messages().empty());
  const auto lines = linesOf(path);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "earlier line");
  EXPECT_EQ(lines[1], "0.000000 > V5\\r");
}

TEST(TrafficLog, IsOffWithoutTheVariableOrWithAFolderThatCannotBeWritten) {
  {
    // An empty variable counts as no log at all.
    ScopedEnv trace("DURADUD_TRACE", "");
    EXPECT_EQ(TrafficLog::fromEnvironment(), nullptr);
  }
  // A path in a folder that does not exist also gives nullptr, and the component still runs
  // without a log.
  ScopedEnv trace("DURADUD_TRACE", "/nonexistent-folder/trace.log");
  EXPECT_EQ(TrafficLog::fromEnvironment(), nullptr);
  // The component works as before.
  TestInstance t;
  t.port->open(1);
  t.port->expect("V5", {"OK\r"});
  t.ctx().motion->ChangeRunSpeed(5);
  EXPECT_EQ(t.s().IntRunSpeed, 5);
}

#ifdef DD_CLI_PATH
TEST(TrafficLog, CommandLineTraceFlagLogsTheSession) {
  TempDir dir;
  const std::string path = dir.file("cli.log");
  ScopedEnv home("DURADUD_HOME", dir.path());
  // Output is discarded; only the exit status and the log file are checked.
  const std::string cmd = std::string(DD_CLI_PATH) + " --trace " + path + " info >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto lines = linesOf(path);
  ASSERT_FALSE(lines.empty());
  // Cutting at the first blank strips the timestamp, so the first entry must be the "?" query
  // going out.
  EXPECT_EQ(lines[0].substr(lines[0].find(' ')), " > ?\\r");
  // The line form is seconds with six decimals, a direction, then the escaped bytes.
  const std::regex form(R"(\d+\.\d{6} [<>] .*)");
  bool received = false;
  for (const auto& l : lines) {
    EXPECT_TRUE(std::regex_match(l, form)) << l;
    received = received || l.find(" < ") != std::string::npos;
  }
  EXPECT_TRUE(received);
}
#endif

}  // namespace
}  // namespace dd::test
