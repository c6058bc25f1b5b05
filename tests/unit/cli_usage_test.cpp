// What a new user of the duradud command line meets first: the usage and
// version lines, the manual page, and the one-line reasons for a port or a
// backup file that cannot be used.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TempDir.h"

#ifdef DD_CLI_PATH
#include "duradud/Cli.h"

namespace dd::test {
namespace {

struct Outcome {
  int rc;
  std::string out, err;
};

Outcome cli(const std::vector<std::string>& args) {
  // The command line names its device in DURADUD_COM1; keep that out of later tests.
  ScopedEnv com{"DURADUD_COM1", ""};
  std::istringstream in;
  std::ostringstream out, err;
  const int rc = cli::runCli(args, in, out, err);
  return {rc, out.str(), err.str()};
}

std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The man page's text with the roff markup taken out.
std::string plainRoff(std::string s) {
  s = std::regex_replace(s, std::regex(R"(\\f[BIRP])"), "");
  s = std::regex_replace(s, std::regex(R"(\\-)"), "-");
  s = std::regex_replace(s, std::regex(R"(\\c)"), "");
  return s;
}

TEST(CliUsage, VersionAndBareCall) {
  Outcome v = cli({"--version"});
  EXPECT_EQ(v.rc, 0);
  EXPECT_EQ(v.out, "duradud " + std::to_string(DD_VERSION_MAJOR) + "." + std::to_string(DD_VERSION_MINOR) + "." +
                       std::to_string(DD_VERSION_PATCH) + "\n");

  // No command: a short usage on stderr, a failure status, nothing on stdout.
  Outcome bare = cli({});
  EXPECT_NE(bare.rc, 0);
  EXPECT_TRUE(bare.out.empty());
  EXPECT_EQ(bare.err.rfind("usage: duradud", 0), 0u) << bare.err;
  EXPECT_LE(std::count(bare.err.begin(), bare.err.end(), '\n'), 3) << bare.err;
  EXPECT_NE(bare.err.find("--help"), std::string::npos);

  Outcome help = cli({"--help"});
  EXPECT_EQ(help.rc, 0);
  EXPECT_NE(help.out.find("--version"), std::string::npos);
}

// Every command and option that `duradud --help` lists has its entry in docs/duradud.1.
TEST(CliUsage, ManPageCoversEveryCommandAndOption) {
  const std::string man = plainRoff(readFile(std::string(DD_SOURCE_DIR) + "/docs/duradud.1"));
  ASSERT_FALSE(man.empty());
  // Entry tags: the line after each .TP; the first word of each of its comma-separated names.
  std::set<std::string> tags;
  std::istringstream lines(man);
  std::string line;
  bool tagNext = false;
  const std::regex firstWord(R"(^\s*([-\w]+))");
  while (std::getline(lines, line)) {
    if (tagNext) {
      line = std::regex_replace(line, std::regex(R"(^\.[A-Z]+ |")"), "");
      std::istringstream names(line);
      for (std::string name; std::getline(names, name, ',');) {
        std::smatch m;
        if (std::regex_search(name, m, firstWord)) tags.insert(m[1]);
      }
    }
    tagNext = line.rfind(".TP", 0) == 0;
  }

  const std::string help = cli({"--help"}).out;
  const auto commandsAt = help.find("commands:\n");
  ASSERT_NE(commandsAt, std::string::npos);
  std::istringstream commands(help.substr(commandsAt));
  int listed = 0;
  while (std::getline(commands, line)) {
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(R"(^  ([a-z]+)\b)"))) continue;
    ++listed;
    EXPECT_TRUE(tags.count(m[1])) << "command " << m[1] << " has no entry in docs/duradud.1";
  }
  EXPECT_GE(listed, 10);

  const std::string options = help.substr(0, commandsAt);
  const std::regex option(R"(--[a-z]+)");
  for (std::sregex_iterator it(options.begin(), options.end(), option), end; it != end; ++it)
    EXPECT_TRUE(tags.count(it->str())) << "option " << it->str() << " has no entry in docs/duradud.1";
}

struct CliErrors : ::testing::Test {
  TempDir dir;
  TempDir home;
  ScopedEnv homeEnv{"DURADUD_HOME", home.path()};
  // The last line on stderr, the one that says what failed.
  static std::string lastLine(const Outcome& r) {
    std::string s = r.err;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s.substr(s.rfind('\n') == std::string::npos ? 0 : s.rfind('\n') + 1);
  }
};

TEST_F(CliErrors, MissingPortAndUnreadableBackupNameTheSystemsReason) {
  const std::string missing = dir.file("ttyUSB9");
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--port", missing, "info"}, "duradud: error: no such port " + missing + ": No such file or directory"},
      {{"--port", dir.path(), "info"}, "duradud: error: cannot use port " + dir.path() + ": Is a directory"},
      {{"load", dir.file("none.bak")},
       "duradud: error: cannot read " + dir.file("none.bak") + ": No such file or directory"},
      {{"load", dir.path()}, "duradud: error: cannot read " + dir.path() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    Outcome r = cli(c.args);
    EXPECT_NE(r.rc, 0) << c.line;
    EXPECT_EQ(lastLine(r), c.line);
  }
}

TEST_F(CliErrors, PortHeldByAnotherProgramIsNamedSo) {
  const std::string port = dir.file("held");
  const int fd = ::open(port.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  Outcome r = cli({"--port", port, "--lang", "en", "info"});
  ::close(fd);
  EXPECT_NE(r.rc, 0);
  EXPECT_EQ(lastLine(r), "duradud: error: port " + port + " is in use by another program");
}

// A terminal with nobody at the other end: the line is there, the instrument is not.
TEST_F(CliErrors, SilentPortIsNoAnswer) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string port = ::ptsname(master);
  Outcome r = cli({"--port", port, "--lang", "en", "info"});
  ::close(master);
  EXPECT_NE(r.rc, 0);
  EXPECT_EQ(lastLine(r).rfind("duradud: error: no answer from an instrument on " + port, 0), 0u) << r.err;
}

// Needs root to make a device file the user cannot open; the check runs as nobody.
TEST_F(CliErrors, PermissionDeniedNamesTheGroupToJoin) {
  const group* dialout = ::getgrnam("dialout");
  if (::geteuid() != 0 || !dialout) GTEST_SKIP() << "needs root and a dialout group";
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string port = dir.file("ttyUSB0");
  std::ofstream(port).close();
  ASSERT_EQ(::chown(port.c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(port.c_str(), 0660), 0);

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    const gid_t none = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setgid(none) != 0 || ::setuid(65534) != 0) ::_exit(3);
    Outcome r = cli({"--port", port, "info"});
    const std::string line = lastLine(r);
    [[maybe_unused]] auto n = ::write(pipeFds[1], line.data(), line.size());
    ::_exit(r.rc == 0 ? 1 : 0);
  }
  ::close(pipeFds[1]);
  std::string line;
  char buf[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << line;
  EXPECT_EQ(line, "duradud: error: permission denied on " + port +
                      ": join the group dialout (sudo usermod -aG dialout $USER), then log out and back in");
}

}  // namespace
}  // namespace dd::test

#endif  // DD_CLI_PATH
