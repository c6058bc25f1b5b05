// The duradud command line driven as a program would drive it: shell sessions
// over pipes against the simulator on a pseudo-terminal, one-shot commands,
// and the shell's line parser.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/SimProcess.h"
#include "support/TempDir.h"
#include "duradud/ShellParser.h"

namespace dd::test {
namespace {

#ifdef DD_CLI_PATH

// The duradud program with pipes on its standard input and output.
class CliProcess {
 public:
  explicit CliProcess(const std::vector<std::string>& args) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      std::vector<char*> argv;
      std::string exe = DD_CLI_PATH;
      argv.push_back(exe.data());
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~CliProcess() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }
  void send(const std::string& text) { ASSERT_EQ(::write(in_, text.data(), text.size()), (ssize_t)text.size()); }
  void closeInput() {
    ::close(in_);
    in_ = -1;
  }
  // Reads until `lines` complete lines have arrived or the time runs out.
  std::vector<std::string> readLines(std::size_t lines, double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (got_.size() < lines && std::chrono::steady_clock::now() < until) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(out_, buf, sizeof buf);
      if (n <= 0) break;
      partial_.append(buf, static_cast<std::size_t>(n));
      for (auto nl = partial_.find('\n'); nl != std::string::npos; nl = partial_.find('\n')) {
        got_.push_back(partial_.substr(0, nl));
        partial_.erase(0, nl + 1);
      }
    }
    return got_;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string partial_;
  std::vector<std::string> got_;
};

struct CliSession : ::testing::Test {
  TempDir home;
  ScopedEnv homeEnv{"DURADUD_HOME", home.path()};
};

TEST_F(CliSession, ShellAnswersEachLineWithOneResult) {
  auto sim = startSim({"--preset", "ready", "--fast"});
  CliProcess cli({"--port", sim->device(), "--lang", "en", "shell"});
  cli.send(
      "BlnConnectStatus\n"
      "SpecOpen 1\n"
      "BlnConnectStatus\n"
      "IntGratingCounts\n"
      "DblGratingEmendations 0\n"
      "BlnGratingStatus 3\n"
      "ChangeGrating 4\n"
      "face get TxtGaratingDisplay text\n"
      "face get OptGrating(0) selected\n"
      "not a \"closed quote\n"
      "DblPosToWaveL 1 111729\n");
  cli.closeInput();
  auto lines = cli.readLines(12, 30);
  EXPECT_EQ(cli.wait(), 0);
  const std::vector<std::string> expected = {
      "= 0",
      "ok",
      "= -1",
      "= 3",
      "= 1666.666",
      "error: 9 BlnGratingStatus: index 3 is outside 0..2",
      "message: The selected grating number is not correct.",
      "ok",
      "= No.1",
      "= 1",
      "error: unterminated quote",
      "= 500",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(CliSession, StopRunLineStopsARunningStartRun) {
  auto sim = startSim({"--preset", "ready"});
  CliProcess cli({"--port", sim->device(), "--lang", "en", "shell"});
  cli.send("SpecOpen 1\nStartRun 1400\n");
  ASSERT_EQ(cli.readLines(1, 20), std::vector<std::string>{"ok"});
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // Runs inside the waiting StartRun, so its result comes first.
  cli.send("StopRun\n");
  ASSERT_EQ(cli.readLines(3, 20).size(), 3u);
  cli.send("DblCurrentWaveL\n");
  auto lines = cli.readLines(4, 20);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "ok");  // StopRun
  EXPECT_EQ(lines[2], "ok");  // StartRun, ended by the stop
  ASSERT_EQ(lines[3].rfind("= ", 0), 0u);
  const double wl = std::stod(lines[3].substr(2));
  EXPECT_GT(wl, 500);
  EXPECT_LT(wl, 1390);
  cli.closeInput();
  EXPECT_EQ(cli.wait(), 0);
}

TEST_F(CliSession, AnswersAreQueuedForTheNextDialog) {
  auto sim = startSim({"--preset", "ready", "--fast"});
  CliProcess cli({"--port", sim->device(), "--lang", "en", "shell"});
  cli.send(
      "SpecOpen 1\n"
      "answer 3\n"
      "face rclick Image1\n"
      "face get MnuOpenCom caption\n");
  cli.closeInput();
  auto lines = cli.readLines(4, 20);
  EXPECT_EQ(cli.wait(), 0);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "ok");
  EXPECT_EQ(lines[3], "= Close the serial port");
}

TEST_F(CliSession, OneShotCommandsExitWithStatus) {
  auto sim = startSim({"--preset", "ready", "--fast"});
  {
    CliProcess cli({"--port", sim->device(), "--json", "goto", "600"});
    auto lines = cli.readLines(1, 30);
    EXPECT_EQ(cli.wait(), 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], R"({"command":"goto","ok":true,"grating":1,"wavelength_nm":600})");
  }
  {
    CliProcess cli({"--port", sim->device(), "--json", "goto", "1400"});
    auto lines = cli.readLines(1, 30);
    EXPECT_NE(cli.wait(), 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(R"("ok":false)"), std::string::npos);
  }
  {
    CliProcess cli({"--port", "/dev/does-not-exist", "info"});
    EXPECT_NE(cli.wait(), 0);
  }
}

#endif  // DD_CLI_PATH

TEST(ShellParser, SplitsWordsQuotesAndFaceActions) {
  using cli::parseShellLine;
  using K = cli::ShellLine::Kind;
  auto call = parseShellLine("  SetInstrumentType \"12 3\" 1 ");
  EXPECT_EQ(call.kind, K::Call);
  EXPECT_EQ(call.name, "SetInstrumentType");
  EXPECT_EQ(call.args, (std::vector<std::string>{"12 3", "1"}));

  auto set = parseShellLine("face set CboAbsoluteWaveL(0) 12 34 ");
  EXPECT_EQ(set.kind, K::Face);
  EXPECT_EQ(set.args, (std::vector<std::string>{"CboAbsoluteWaveL(0)", "12 34"}));
  EXPECT_EQ(parseShellLine("face set TxtOpenPos \"\"").args[1], "");
  EXPECT_EQ(parseShellLine("face get OptOut(1) enabled").args[1], "enabled");
  EXPECT_EQ(parseShellLine("answer some text").name, "some text");
  EXPECT_EQ(parseShellLine("   ").kind, K::Empty);
  EXPECT_EQ(parseShellLine("# note").kind, K::Empty);

  for (const char* bad : {"face", "face jump X", "face click", "face click Opt(", "face click Opt(x)",
                          "face get X", "face click X extra", "Call \"open", "Call \"a\"b"}) {
    EXPECT_THROW(parseShellLine(bad), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace dd::test
