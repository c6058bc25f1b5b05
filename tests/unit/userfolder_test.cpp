// The component's per-user folder: chosen from DURADUD_HOME, XDG_DATA_HOME or
// HOME, created on first use, and one message naming a folder that cannot be.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "persist/Presets.h"
#include "platform/PosixHost.h"
#include "setup_fixture.h"
#include "support/TempDir.h"
#include "support/TestInstance.h"

namespace dd {
namespace {

using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

struct UserFolderTest : ::testing::Test {
  TempDir dir;
  // Every test starts from a user with only a home folder.
  ScopedEnv home{"HOME", dir.file("home")};
  ScopedEnv noOverride{"DURADUD_HOME", ""};
  ScopedEnv noXdg{"XDG_DATA_HOME", ""};
  PosixHost host;
};

TEST_F(UserFolderTest, ChosenFromTheEnvironmentAndCreatedOnFirstUse) {
  struct Case {
    std::string duradudHome, xdgDataHome, want;
  };
  const Case cases[] = {
      {"", "", dir.file("home/.local/share/duradud")},
      {"", dir.path() + "/xdg/", dir.file("xdg/duradud")},
      // The XDG rules ignore a relative XDG_DATA_HOME.
      {"", "relative/data", dir.file("home/.local/share/duradud")},
      {dir.path() + "/own/lab/", dir.path() + "/xdg", dir.file("own/lab")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    fs::remove_all(c.want);
    ScopedEnv a("DURADUD_HOME", c.duradudHome);
    ScopedEnv b("XDG_DATA_HOME", c.xdgDataHome);
    EXPECT_EQ(host.componentFolder(), c.want);
    EXPECT_TRUE(fs::is_directory(c.want));
  }
}

TEST_F(UserFolderTest, AFolderThatCannotBeCreatedIsNamedOnce) {
  std::ofstream(dir.file("plain")) << "a file where the data folder's parent should be";
  ScopedEnv xdg("XDG_DATA_HOME", dir.file("plain"));
  const std::string want = dir.file("plain/duradud");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(host.componentFolder(), want);
  EXPECT_EQ(host.componentFolder(), want);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("cannot create the folder " + want), std::string::npos) << said;
  EXPECT_EQ(said.find("cannot create", said.find("cannot create") + 1), std::string::npos) << said;
}

TEST_F(UserFolderTest, EarlierListsWereKeptBesideTheProgram) {
  const std::string former = host.formerFolder();
  ASSERT_FALSE(former.empty());
  EXPECT_TRUE(fs::equivalent(former, fs::read_symlink("/proc/self/exe").parent_path()));
  EXPECT_NE(former, host.componentFolder());
}

// A list an earlier version kept beside the program is read while the user
// has none; an edit goes to the user's folder and leaves the old file alone.
TEST(FormerLists, AreReadUntilTheUserHasTheirOwnAndKept) {
  test::TestInstance t;
  TempDir program;
  t.host.former = program.path();
  test::writeBytes(program.file("Absolute.List"), "0,500\r\n");
  test::writeBytes(program.file("Relative.List"), "1,5");
  test::writeBytes(t.home.file("Relative.List"), "2");
  t.inst->presets.loadAll();
  EXPECT_EQ(t.face().at("CboAbsoluteWaveL").items, (std::vector<std::string>{"0", "500"}));
  EXPECT_EQ(t.face().at("CboRelativeWaveL").items, (std::vector<std::string>{"2"}));  // the user's own

  t.dialogs.inputNext("0,500,632.8");
  t.face().operatorClick("CmdAbsoluteList", -1);
  EXPECT_EQ(t.dialogs.prompts().at(0).extra, "0,500");
  EXPECT_EQ(test::readBytes(t.home.file("Absolute.List")), "0,500,632.8");
  EXPECT_EQ(test::readBytes(program.file("Absolute.List")), "0,500\r\n");
  EXPECT_EQ(t.face().at("CboAbsoluteWaveL").items, (std::vector<std::string>{"0", "500", "632.8"}));
}

}  // namespace
}  // namespace dd
