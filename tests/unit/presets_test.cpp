// Preset wavelength lists: loading at creation, editing through the input box,
// the characters that survive, and the files as typed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persist/Presets.h"
#include "setup_fixture.h"
#include "support/TestInstance.h"

namespace dd::test {
namespace {

// writeList puts the raw text into the named file in the test home folder.
struct PresetsTest : ::testing::Test {
  TestInstance t;
  Presets& presets() { return t.inst->presets; }
  std::vector<std::string> items(const char* box) { return t.face().at(box).items; }
  void writeList(const char* name, const std::string& text) { writeBytes(t.home.file(name), text); }
};

// The absolute box starts with design-time items. With no list files present, create() leaves both
// boxes empty instead of keeping those items.
TEST_F(PresetsTest, CreationWithoutListFilesLeavesBothListsEmpty) {
  ASSERT_FALSE(items("CboAbsoluteWaveL").empty());  // the design-time items
  t.inst->create();
  EXPECT_TRUE(items("CboAbsoluteWaveL").empty());
  EXPECT_TRUE(items("CboRelativeWaveL").empty());
}

// Each comma-separated entry keeps only digits, the minus sign and the point. So " 1e3 nm" becomes
// "13" and "5OO" becomes "5"; entries with no such character, and the one after a trailing comma,
// stay as empty items, and an empty file gives no items. The CR LF at the end of the first file is
// dropped.
TEST_F(PresetsTest, EntriesKeepOnlyNumberCharactersAndEmptyEntriesStay) {
  struct Case {
    std::string file;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases{
      {"0,500,1000\r\n", {"0", "500", "1000"}},
      {"-5,2.5", {"-5", "2.5"}},
      {"5OO,abc,,7,", {"5", "", "", "7", ""}},
      {" 300 , 1e3 nm", {"300", "13"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    writeList("Absolute.List", c.file);
    writeList("Relative.List", "1,-1");
    presets().loadAll();
    EXPECT_EQ(items("CboAbsoluteWaveL"), c.want);
    EXPECT_EQ(items("CboRelativeWaveL"), (std::vector<std::string>{"1", "-1"}));
  }
}

// The input box offers the file's contents without the line end. The answer is written to the file
// exactly as typed, space included, while the box shows the cleaned entries. The next edit offers
// the cleaned list joined by commas, not the file text, and language 2 gives the English prompt.
TEST_F(PresetsTest, EditingWritesTheAnswerAsTypedAndOffersItBackCleaned) {
  writeList("Absolute.List", "0,500\r\n");
  t.dialogs.inputNext("300, 400,546.07");
  t.face().operatorClick("CmdAbsoluteList", -1);
  ASSERT_EQ(t.dialogs.prompts().size(), 1u);
  const auto& p = t.dialogs.prompts()[0];
  EXPECT_EQ(p.kind, "input");
  EXPECT_EQ(p.prompt, "    请输入您想在左边列表里出现的数值，数值之间请用逗号分隔！");
  EXPECT_EQ(p.title, "");
  EXPECT_EQ(p.extra, "0,500");  // the line end is not offered
  EXPECT_EQ(readBytes(t.home.file("Absolute.List")), "300, 400,546.07");
  EXPECT_EQ(items("CboAbsoluteWaveL"), (std::vector<std::string>{"300", "400", "546.07"}));

  t.s().IntLanguage = 2;
  t.dialogs.inputNext(std::nullopt);
  t.face().operatorClick("CmdAbsoluteList", -1);
  EXPECT_EQ(t.dialogs.prompts()[1].prompt,
            "     Please enter the number you want to display in the list on the left, separate the numbers with "
            "commas!");
  EXPECT_EQ(t.dialogs.prompts()[1].extra, "300,400,546.07");
}

// An empty answer and a cancelled one both leave the file untouched, and both replace the stale
// box items with the file's entries.
TEST_F(PresetsTest, AnEmptyOrCancelledAnswerKeepsTheFileAndReloadsFromIt) {
  writeList("Relative.List", "1,5,10");
  presets().loadAll();
  t.face().setItems("CboRelativeWaveL", -1, {"stale"});
  t.dialogs.inputNext(std::string());
  t.face().operatorClick("CmdRelativeList", -1);
  EXPECT_EQ(readBytes(t.home.file("Relative.List")), "1,5,10");
  EXPECT_EQ(items("CboRelativeWaveL"), (std::vector<std::string>{"1", "5", "10"}));

  t.face().setItems("CboRelativeWaveL", -1, {"stale"});
  t.dialogs.inputNext(std::nullopt);
  t.face().operatorClick("CmdRelativeList", -1);
  EXPECT_EQ(readBytes(t.home.file("Relative.List")), "1,5,10");
  EXPECT_EQ(items("CboRelativeWaveL"), (std::vector<std::string>{"1", "5", "10"}));
  // Neither edit looks at the connection or the busy mark.
  EXPECT_EQ(t.dialogs.prompts().size(), 2u);
}

// With the busy mark held and the folder given with a trailing slash, the edit still writes
// Relative.List in the home folder and reloads the box from it.
TEST_F(PresetsTest, EditingWorksWhileBusyAndFromAFolderWithATrailingSlash) {
  t.host.setFolder(t.home.path() + "/");
  t.ctx().acquireBusy();
  t.dialogs.inputNext("-1,1");
  t.face().operatorClick("CmdRelativeList", -1);
  EXPECT_EQ(readBytes(t.home.file("Relative.List")), "-1,1");
  EXPECT_EQ(items("CboRelativeWaveL"), (std::vector<std::string>{"-1", "1"}));
}

// The folder points at a path that does not exist, so the save fails. The save-failure message is
// the only text shown, and the box reloads empty because there is no old list to load.
TEST_F(PresetsTest, AListThatCannotBeWrittenIsReportedAndTheOldOneReloaded) {
  t.host.setFolder(t.home.file("missing"));
  t.dialogs.inputNext("1,2");
  t.face().operatorClick("CmdAbsoluteList", -1);
  EXPECT_TRUE(items("CboAbsoluteWaveL").empty());
  EXPECT_EQ(t.dialogs.texts(), std::vector<std::string>{"预设波长列表保存失败！"});
}

}  // namespace
}  // namespace dd::test
