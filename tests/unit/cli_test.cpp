// The duradud command line driven as a program would drive it: shell sessions
// over pipes against the simulator on a pseudo-terminal, one-shot commands,
// and the shell's line parser.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/SimProcess.h"
#include "support/TempDir.h"
#include "duradud/ShellParser.h"

namespace dd::test {
namespace {

#ifdef DD_CLI_PATH

// The duradud program with pipes on its standard input, output and error.
class CliProcess {
 public:
  explicit CliProcess(const std::vector<std::string>& args) {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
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
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~CliProcess() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
    ::close(err_);
  }
  void send(const std::string& text) { ASSERT_EQ(::write(in_, text.data(), text.size()), (ssize_t)text.size()); }
  void closeInput() {
    ::close(in_);
    in_ = -1;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  // Reads until `lines` complete lines have arrived on standard output, or it
  // ends; the limit only keeps a broken program from hanging the test.
  std::vector<std::string> readLines(std::size_t lines, double limitSeconds = 60) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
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
  // Waits for the program's end; its exit status (or 128 + signal).
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Waits at most limitSeconds for the program's end: its exit status (or 128 +
  // signal), or -1 when it is still running then.
  int waitAtMost(double limitSeconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= until) return -1;
      ::usleep(5000);
    }
  }
  // Everything it wrote to standard output, line by line (read to its end).
  std::vector<std::string> allLines() { return readLines(SIZE_MAX); }
  // Until standard error holds text, at most limitSeconds; what came is kept for errorLines().
  bool errorShows(const std::string& text, double limitSeconds = 30) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    while (errSeen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until) return false;
      pollfd p{err_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(err_, buf, sizeof buf);
      if (n <= 0) return false;
      errSeen_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything it wrote to standard error, line by line (read to its end).
  std::vector<std::string> errorLines() {
    std::string all = errSeen_;
    char buf[4096];
    for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
    std::vector<std::string> out;
    std::istringstream in(all);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string partial_;
  std::vector<std::string> got_;
  std::string errSeen_;
};

struct CliSession : ::testing::Test {
  TempDir home;
  ScopedEnv homeEnv{"DURADUD_HOME", home.path()};
};

// Until the traffic log at path holds text after `after` (the program got that
// far), at most limitSeconds.
bool traceShows(const std::string& path, const std::string& text, const std::string& after = "",
                double limitSeconds = 30) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string log = ss.str();
    const auto from = log.find(after);
    if (from != std::string::npos && log.find(text, from) != std::string::npos) return true;
    ::usleep(5000);
  }
  return false;
}

// An instrument that falls silent once the move is commanded: no stream, no
// read-back. The signals still end the command within a bound.
TEST_F(CliSession, SignalsEndAGotoWhoseReadBackNeverComes) {
  struct Case {
    const char* name;
    std::vector<int> signals;
    int status;
  };
  for (const Case& c : {Case{"SIGTERM", {SIGTERM}, 143}, Case{"Ctrl-C twice", {SIGINT, SIGINT}, 130}}) {
    SCOPED_TRACE(c.name);
    auto sim = startSim({"--preset", "ready", "--no-pacing", "--silent-after", "B"});
    const std::string trace = home.file(std::string("trace-") + std::to_string(c.status) + ".txt");
    CliProcess cli({"--port", sim->device(), "--lang", "en", "--trace", trace, "goto", "1300"});
    ASSERT_TRUE(traceShows(trace, "> g\\r", "> B"));
    const auto t0 = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < c.signals.size(); ++i) {
      // Signals of one kind sent together arrive as one: the next waits for the first's answer.
      if (i > 0) {
        ASSERT_TRUE(cli.errorShows("press Ctrl-C again to stop waiting"));
      }
      cli.signal(c.signals[i]);
    }
    const int status = cli.waitAtMost(10);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_NE(status, -1) << "still waiting 10 s after the signal";
    EXPECT_EQ(status, c.status);
    EXPECT_LT(took, 3.0);
    const auto err = cli.errorLines();
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back().rfind("duradud: goto interrupted; stopped waiting for the instrument", 0), 0u) << err.back();
  }
}

// Ctrl-C while the drive turns: the stop goes in, the move reads back where the
// drive stands, and that is what goto reports, with the interrupted status. The
// instrument, asked afterwards, says the same.
TEST_F(CliSession, CtrlCInAGotoStopsTheDriveShortAndSaysWhere) {
  auto sim = startSim({"--preset", "ready", "--no-pacing"});
  CliProcess cli({"--port", sim->device(), "--lang", "en", "goto", "1300"});
  const auto progress = cli.readLines(1);
  ASSERT_FALSE(progress.empty());
  cli.signal(SIGINT);
  EXPECT_EQ(cli.waitAtMost(10), 130);
  const auto err = cli.errorLines();
  ASSERT_EQ(err.size(), 1u) << ::testing::PrintToString(err);
  const std::string head = "duradud: goto interrupted; drive stopped at ";
  ASSERT_EQ(err[0].rfind(head, 0), 0u) << err[0];
  const double at = std::stod(err[0].substr(head.size()));
  EXPECT_GT(at, 500);
  EXPECT_LT(at, 1300);
  CliProcess info({"--port", sim->device(), "--json", "info"});
  const auto lines = info.allLines();
  EXPECT_EQ(info.wait(), 0);
  ASSERT_EQ(lines.size(), 1u);
  const auto key = lines[0].find("\"wavelength_nm\":");
  ASSERT_NE(key, std::string::npos) << lines[0];
  EXPECT_NEAR(std::stod(lines[0].substr(key + 16)), at, 0.01);
}

// The first Ctrl-C during a grating change is refused by the component: the
// terminal is told so, and that a second Ctrl-C stops waiting.
TEST_F(CliSession, CtrlCDuringAGratingChangeSaysTheDriveCannotStopNow) {
  // The change's stream never comes, so the change lasts its two idle seconds.
  auto sim = startSim({"--preset", "ready", "--no-pacing", "--silent-to", "G"});
  const std::string trace = home.file("trace.txt");
  CliProcess cli({"--port", sim->device(), "--lang", "en", "--trace", trace, "grating", "2"});
  ASSERT_TRUE(traceShows(trace, "> G2"));
  cli.signal(SIGINT);
  EXPECT_NE(cli.waitAtMost(20), 0);
  const auto err = cli.errorLines();
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.front(),
            "duradud: the drive cannot stop now (a grating change or re-anchoring is under way); press Ctrl-C again "
            "to stop waiting");
}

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
  cli.send("SpecOpen 1\nface get TxtWaveLDisplay text\nStartRun 1400\n");
  const auto opened = cli.readLines(2);
  ASSERT_EQ(opened, (std::vector<std::string>{"ok", "= 00500.00"}));
  // Lines sent meanwhile run inside the waiting StartRun: ask for the display
  // until the drive shows it is on its way, then stop it.
  std::size_t asked = 2;
  for (;;) {
    cli.send("face get TxtWaveLDisplay text\n");
    const auto lines = cli.readLines(++asked);
    ASSERT_EQ(lines.size(), asked);
    ASSERT_EQ(lines.back().rfind("= ", 0), 0u) << lines.back();
    if (lines.back() != opened[1]) break;
  }
  cli.send("StopRun\n");
  auto lines = cli.readLines(asked + 2);
  ASSERT_EQ(lines.size(), asked + 2);
  EXPECT_EQ(lines[asked], "ok");      // StopRun, inside the wait
  EXPECT_EQ(lines[asked + 1], "ok");  // StartRun, ended by the stop
  cli.send("DblCurrentWaveL\n");
  lines = cli.readLines(asked + 3);
  ASSERT_EQ(lines.size(), asked + 3);
  ASSERT_EQ(lines[asked + 2].rfind("= ", 0), 0u);
  const double wl = std::stod(lines[asked + 2].substr(2));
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

// Each one-shot command: its exit status, what it prints, and on failure one
// clear line on standard error.
struct OneShot {
  std::vector<std::string> args;
  int status;
  std::vector<std::string> out;
  std::vector<std::string> err;
};

TEST_F(CliSession, OneShotCommandsExitWithTheirStatusAndOneLineOnFailure) {
  auto sim = startSim({"--preset", "ready", "--fast"});
  const std::string bak = home.file("one.bak");
  // In order, on one instrument: each command starts where the one before left it.
  const std::vector<OneShot> cases = {
      {{"--json", "goto", "600"}, 0, {R"({"command":"goto","ok":true,"grating":1,"wavelength_nm":600})"}, {}},
      {{"--json", "goto", "1400"},
       1,
       {R"({"command":"goto","ok":false,"error":"run refused: The target wavelength is not covered by the NO. 1 grating."})"},
       {"duradud: error: run refused: The target wavelength is not covered by the NO. 1 grating."}},
      {{"goto", "abc"}, 1, {}, {"duradud: error: wavelength: not a number: 'abc'"}},
      {{"goto"}, 1, {}, {"duradud: error: goto takes 1 argument(s); see duradud goto --help"}},
      {{"grating", "2"}, 0, {"command: grating", "ok: yes", "grating: 2", "wavelength_nm: 500"}, {}},
      {{"grating", "4"}, 1, {}, {"duradud: error: grating change refused: The selected grating number is not correct."}},
      {{"speed", "7"}, 0, {"command: speed", "ok: yes", "speed: 7"}, {}},
      {{"speed", "300"}, 1, {}, {"duradud: error: speed must be 0 to 255"}},
      {{"home"}, 0, {"command: home", "ok: yes", "grating: 2", "wavelength_nm: 500"}, {}},
      {{"refresh"}, 0, {"command: refresh", "ok: yes", "grating: 2", "wavelength_nm: 500"}, {}},
      {{"save", bak}, 0, {"command: save", "ok: yes", "file: " + bak}, {}},
      {{"load", bak}, 0, {"command: load", "ok: yes", "file: " + bak}, {"duradud: Parameters recovered successfully."}},
      {{"load", home.file("missing.bak")}, 1, {}, {"duradud: error: cannot read " + home.file("missing.bak") + ": No such file or directory"}},
      {{"filter", "off"}, 0, {"command: filter", "ok: yes", "filter_status: 0"}, {}},
      {{"filter", "maybe"}, 1, {}, {"duradud: error: filter takes on or off"}},
      {{"exit", "1"}, 0, {"command: exit", "ok: yes", "exit_in_use: 1"}, {}},
      {{"exit", "2"}, 1, {}, {"duradud: error: exit takes 0 or 1"}},
      {{"frobnicate"}, 1, {}, {"duradud: error: unknown command 'frobnicate'; see duradud --help"}},
      {{"--lang", "fr", "info"}, 1, {}, {"duradud: error: --lang takes zh or en"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--port", sim->device(), "--lang", "en", "--yes"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    CliProcess cli(args);
    const auto out = cli.allLines();
    const int status = cli.wait();
    const auto err = cli.errorLines();
    EXPECT_EQ(status, c.status);
    if (!c.out.empty()) {
      EXPECT_EQ(out, c.out);
    }
    if (!c.err.empty()) {
      EXPECT_EQ(err, c.err);
    }
    if (c.status != 0) {
      EXPECT_EQ(err.size(), 1u) << ::testing::PrintToString(err);
    }
  }
  CliProcess missing({"--port", "/dev/does-not-exist", "info"});
  EXPECT_EQ(missing.wait(), 1);
  EXPECT_EQ(missing.errorLines(),
            std::vector<std::string>{"duradud: error: no such port /dev/does-not-exist: No such file or directory"});
}

TEST_F(CliSession, ScanStepsThroughTheRangeAndChecksItsSteps) {
  auto sim = startSim({"--preset", "ready", "--fast"});
  CliProcess up({"--port", sim->device(), "--json", "scan", "400", "600", "100", "--dwell", "0"});
  EXPECT_EQ(up.allLines(), (std::vector<std::string>{
                               R"({"target_nm":400,"grating":1,"wavelength_nm":400})",
                               R"({"target_nm":500,"grating":1,"wavelength_nm":500})",
                               R"({"target_nm":600,"grating":1,"wavelength_nm":600})",
                           }));
  EXPECT_EQ(up.wait(), 0);

  // Down, with a step that does not divide the range: the last target is not passed.
  CliProcess down({"--port", sim->device(), "--json", "scan", "600", "450", "-100"});
  EXPECT_EQ(down.allLines(), (std::vector<std::string>{
                                 R"({"target_nm":600,"grating":1,"wavelength_nm":600})",
                                 R"({"target_nm":500,"grating":1,"wavelength_nm":500})",
                             }));
  EXPECT_EQ(down.wait(), 0);

  for (const auto& bad : std::vector<std::vector<std::string>>{{"400", "600", "0"}, {"600", "400", "100"}}) {
    std::vector<std::string> args = {"--port", sim->device(), "scan"};
    args.insert(args.end(), bad.begin(), bad.end());
    CliProcess cli(args);
    EXPECT_TRUE(cli.allLines().empty());
    EXPECT_EQ(cli.wait(), 1);
    EXPECT_EQ(cli.errorLines(),
              std::vector<std::string>{"duradud: error: step must be nonzero and point from start to stop"});
  }
  CliProcess dwell({"--port", sim->device(), "scan", "400", "600", "100", "--dwell", "soon"});
  EXPECT_EQ(dwell.wait(), 1);
  EXPECT_EQ(dwell.errorLines(), std::vector<std::string>{"duradud: error: dwell is not a number: 'soon'"});
}

// A step with its unit is a difference like the bare number: negative in eV is
// a scan towards lower energies, not an energy below zero.
TEST_F(CliSession, AScanStepWithAUnitMayBeNegative) {
  auto sim = startSim({"--preset", "ready", "--fast"});
  CliProcess cli({"--port", sim->device(), "--json", "scan", "2.6eV", "2.5eV", "-0.05eV", "--dwell", "0"});
  const auto lines = cli.allLines();
  EXPECT_EQ(cli.wait(), 0) << ::testing::PrintToString(cli.errorLines());
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  // 1239.84198 / E nm, to the instrument's 0.01 nm.
  for (std::size_t k = 0; k < 3; ++k) {
    const double nm = 1239.841984 / (2.6 - 0.05 * static_cast<double>(k));
    const std::string shown = lines[k].substr(lines[k].rfind(':') + 1);
    EXPECT_NEAR(std::stod(shown), nm, 0.011) << lines[k];
  }
}

// Ctrl-C while the drive turns: the drive is stopped where it is and the scan
// ends with the interrupted status, saying where.
TEST_F(CliSession, InterruptedScanStopsTheDriveAndExitsWith130) {
  auto sim = startSim({"--preset", "ready", "--no-pacing"});
  CliProcess cli({"--port", sim->device(), "--lang", "en", "scan", "300", "1400", "100"});
  // The first progress line says the drive is on its way from 500 nm down to 300 nm.
  const auto progress = cli.readLines(1);
  ASSERT_FALSE(progress.empty());
  ASSERT_EQ(progress[0].rfind("  at ", 0), 0u) << progress[0];
  cli.signal(SIGINT);
  const auto out = cli.allLines();
  EXPECT_EQ(cli.wait(), 130);
  const auto err = cli.errorLines();
  ASSERT_EQ(err.size(), 1u) << ::testing::PrintToString(err);
  const std::string head = "duradud: scan interrupted; drive stopped at ";
  ASSERT_EQ(err[0].rfind(head, 0), 0u) << err[0];
  const double at = std::stod(err[0].substr(head.size()));
  EXPECT_GT(at, 300);
  EXPECT_LT(at, 500);
  // Only the first target was started.
  std::vector<std::string> records;
  for (const auto& l : out)
    if (l.rfind("  at ", 0) != 0) records.push_back(l);
  EXPECT_EQ(records.size(), 3u) << ::testing::PrintToString(records);
  EXPECT_EQ(records.at(0), "target_nm: 300");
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
