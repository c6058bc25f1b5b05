// Parameter backup file: the saved bytes, loading it back through the set-up
// operations, files that do not read, the atomic save, and the two menu items.
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "persist/Backup.h"
#include "setup_fixture.h"

namespace dd::test {
namespace {

const std::string kGolden = std::string(DD_SOURCE_DIR) + "/tests/data/backup_two_installed.bak";

// Everything the golden file sends, with an instrument that answers as written.
void expectGoldenLoad(FakeSerialPort& port) {
  auto ok = [&](const std::vector<std::string>& lines) {
    for (const auto& l : lines) port.expect(l, {"OK\r"});
  };
  auto reply = [&](const std::string& line, const std::string& answer) { port.expect(line, {answer}); };
  ok({"S", "N501001", "3", "2304000", "T01", "0", "1666666", "1200", "750", "T02", "768000", "3333333", "600",
      "750", "T03", "1536000", "6666666", "300", "750", "E01"});
  ok({"~302", "0"});
  // Grating 3 was not installed: it goes back with its saved values and blaze 0.
  for (const auto& [g, zero, factor, lines, blaze] : {std::tuple{"1", "0", "1666666", "1200", "750"},
                                                      std::tuple{"2", "768000", "3333333", "600", "750"},
                                                      std::tuple{"3", "1536000", "6666666", "300", "0"}}) {
    const std::string t = std::string("T0") + g;
    ok({"S", t, zero, factor, lines, blaze, "E01", "Q"});
    reply(t, std::string(zero) + "\r" + factor + "\r" + lines + "\r" + blaze + "\rOK\r");
    ok({"E"});
    reply("v", "5\rOK\r");
    reply("g", "1\rOK\r");
    reply("b", "111729\rOK\r");
  }
  ok({"l1", "111729", "823212", "0", "111729", "Q"});
  reply("P", "1\r111729\r823212\r0\r111729\rOK\r");
  ok({"E"});
  // Positions spread evenly, not the ones on the wheel.
  ok({"S", "F6", "1000", "12800", "0", "2133", "4267", "6400", "8533", "10667", "E01", "Q"});
  reply("F", "1\r6\r1000\r12800\r0\r2133\r4267\r6400\r8533\r10667\rOK\r");
  ok({"E"});
  ok({"S", "p14", "70845", "1", "119830", "2", "196249", "3", "371200", "4", "p24", "803257", "1", "827110", "2",
      "862551", "3", "1139200", "4", "E01", "Q"});
  reply("p28", "/\rOK\r");
  ok({"E"});
  // The switch wavelength goes back as a whole number (500.5 -> 500).
  ok({"S", "A111729", "823212", "E01"});
  ok({"S", "W144000", "E01"});
}

// Standing answers for the golden file's read-backs, for tests that look at a
// few of its lines only: a load stops at the first group that does not read back.
void answerGoldenReadBacks(FakeSerialPort& port) {
  port.setLenient(true);
  port.respond("T01", {"0\r1666666\r1200\r750\rOK\r"});
  port.respond("T02", {"768000\r3333333\r600\r750\rOK\r"});
  port.respond("T03", {"1536000\r6666666\r300\r0\rOK\r"});
  port.respond("v", {"5\rOK\r"});
  port.respond("g", {"1\rOK\r"});
  port.respond("b", {"111729\rOK\r"});
  port.respond("P", {"1\r111729\r823212\r0\r111729\rOK\r"});
  port.respond("F", {"1\r6\r1000\r12800\r0\r2133\r4267\r6400\r8533\r10667\rOK\r"});
  port.respond("p28", {"/\rOK\r"});
}

// The reopen after a load, answered as the golden instrument (standing answers:
// the load's own lines are expected first).
void answerReopen(FakeSerialPort& port) {
  answerGoldenReadBacks(port);
  port.respond("?", {"DDMC0302\r0\rOK\r"});
  port.respond("Q", {"OK\r"});
  port.respond("L", {"0501001\r3\r2304000\r0\rOK\r"});
  port.respond("E", {"OK\r"});
}

struct BackupTest : ConfiguredTest {
  Backup& backup() { return t.inst->backup; }

  // The instrument of the golden file: gratings 1 and 2 installed, a wheel of
  // six filters with three in use, a single exit.
  void useGoldenState() {
    ControlState& s = t.s();
    s.IntSpecType = 302;
    s.GratingInstalled = {kTrue, kTrue, kFalse};
    // Grating 3 answered "N" at the open: not installed, its old blaze kept.
    s.GratingBlazeWaveL = {750, 750, 750};
    s.IntPowerOnMode = 1;
    s.GratingSwitchPos = {111729, 823212, 0};
    s.LngPowerOnPos = 111729;
    s.StrPowerOnPos = "1,500";
    s.IntFilterStatus = 1;
    s.IntFilterCounts = 6;
    s.IntFilterZeroPos = 1000;
    s.LngFilterTotalSteps = 12800;
    s.FilterPos = {0, 2133, 4266, 6399, 8532, 10665, 0, 0, 0};
    s.LngDoubleOutAnchor = 144000;
    s.DblSwitchWaveL = 500.5;
    t.face().setText("CboFilterUsed", "3");
    t.face().setText("TxtFilterStartWaveL", 1, "320");
    t.face().setText("TxtFilterStartWaveL", 2, "535");
    t.face().setText("TxtFilterStartWaveL", 3, "850");
  }
};

TEST_F(BackupTest, SavingWritesTheSevenLinesByteForByte) {
  useGoldenState();
  const std::string path = t.home.file("saved.bak");
  EXPECT_TRUE(backup().SaveParameter(path));
  EXPECT_EQ(readBytes(path), readBytes(kGolden));
  EXPECT_TRUE(sent().empty());
}

TEST_F(BackupTest, SavingWhileDisconnectedWritesNothing) {
  t.s().BlnConnectStatus = kFalse;
  const std::string path = t.home.file("none.bak");
  EXPECT_FALSE(backup().SaveParameter(path));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(BackupTest, LoadingSendsEveryGroupThroughItsSetUpOperation) {
  t.s().GratingInstalled = {kFalse, kFalse, kFalse};
  expectGoldenLoad(*t.port);
  EXPECT_TRUE(backup().LoadParameter(kGolden));
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(messages(), std::vector<std::string>{"参数恢复成功"});
  const ControlState& s = t.s();
  EXPECT_EQ(s.GratingInstalled[0], kTrue);
  EXPECT_EQ(s.GratingInstalled[1], kTrue);
  EXPECT_EQ(s.FilterPos[2], 4267);
  EXPECT_EQ(t.face().at("TxtFilterStartWaveL", 3).text, "850");
  EXPECT_EQ(s.BlnBusy, kFalse);
  EXPECT_EQ(t.ctx().busyDepth, 0);
}

TEST_F(BackupTest, WavelengthsAreConvertedWithTheDriveTheFileDescribes) {
  // Connected to an instrument with half the steps: the start tables and
  // switch positions still follow the file.
  t.s().LngSpecTotalSteps = 1152000;
  t.s().IntGratingCounts = 2;
  t.s().GratingInstalled = {kFalse, kFalse, kFalse};
  expectGoldenLoad(*t.port);
  EXPECT_TRUE(backup().LoadParameter(kGolden));
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().LngSpecTotalSteps, 2304000);
  EXPECT_EQ(t.s().IntGratingCounts, 3);
}

TEST_F(BackupTest, ASavedFileLoadsIntoAnotherInstrumentAsItWasSaved) {
  useGoldenState();
  const std::string path = t.home.file("roundtrip.bak");
  ASSERT_TRUE(backup().SaveParameter(path));

  // A connected instrument that holds nothing installed yet.
  TestInstance fresh;
  fresh.port->open(1);
  ControlState& s = fresh.s();
  s.BlnConnectStatus = kTrue;
  s.LngSpecTotalSteps = 2304000;
  s.IntGratingCounts = 3;
  expectGoldenLoad(*fresh.port);
  EXPECT_TRUE(fresh.inst->backup.LoadParameter(path));
  EXPECT_TRUE(fresh.port->verify());
  EXPECT_EQ(fresh.dialogs.texts(), std::vector<std::string>{"参数恢复成功"});
  EXPECT_EQ(s.GratingInstalled[1], kTrue);
  EXPECT_EQ(s.IntFilterCounts, 6);
}

TEST_F(BackupTest, AFileThatDoesNotReadSendsNothing) {
  const std::string good = readBytes(kGolden);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases{
      {"empty", ""},
      {"six lines", good.substr(0, good.find("144000"))},
      {"letters in a number", replaced("2304000", "23O4000")},
      {"a factor that is no number", replaced("3333.333", "abc")},
      {"a missing power-on field", replaced("\t0\t111729\r\n", "\t0\r\n")},
      {"nine filters", replaced("1\t6\t1000", "1\t9\t1000")},
      {"six filters in use", replaced("\t3\t320\t535\t850\t", "\t6\t1\t2\t3\t4\t5\t6\t")},
      {"a start wavelength missing", replaced("\t850\t\r\n", "\r\n")},
      {"an exit line without a tab", replaced("144000\t500.5\n", "144000\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t.dialogs.clear();
    const std::string path = t.home.file("bad.bak");
    writeBytes(path, c.bytes);
    EXPECT_FALSE(backup().LoadParameter(path));
    EXPECT_EQ(messages(), std::vector<std::string>{"文件的格式不正确！"});
    EXPECT_EQ(t.s().BlnBusy, kFalse);
  }
  t.dialogs.clear();
  t.s().IntLanguage = 1;
  EXPECT_FALSE(backup().LoadParameter(t.home.file("missing.bak")));
  EXPECT_EQ(messages(), std::vector<std::string>{"The file format is not correct."});
  EXPECT_TRUE(sent().empty());
}

TEST_F(BackupTest, ASavedFilterStatusOfTwoSkipsTheWholeFilterLine) {
  std::string bytes = readBytes(kGolden);
  const std::string wheel = "1\t6\t1000\t12800\t3\t320\t535\t850\t";
  bytes.replace(bytes.find(wheel), wheel.size(), "2\tjunk");
  const std::string path = t.home.file("nowheel.bak");
  writeBytes(path, bytes);
  answerGoldenReadBacks(*t.port);
  EXPECT_TRUE(backup().LoadParameter(path));
  for (const auto& l : sent()) {
    EXPECT_NE(l, "F6");
    EXPECT_NE(l.substr(0, 2), "p1");
  }
}

TEST_F(BackupTest, TheSwitchWavelengthIsRoundedHalfToEven) {
  struct Case {
    std::string saved, firstLine;
  };
  const std::vector<Case> cases{
      {"500.4", "A111729"}, {"500.6", "A111959"}, {"500.5", "A111729"}, {"501.5", "A112190"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    std::string bytes = readBytes(kGolden);
    bytes.replace(bytes.find("500.5\n"), 5, c.saved);
    const std::string path = t.home.file("switch.bak");
    writeBytes(path, bytes);
    t.port->clearLog();
    answerGoldenReadBacks(*t.port);
    EXPECT_TRUE(backup().LoadParameter(path));
    bool found = false;
    for (const auto& l : sent()) found = found || l == c.firstLine;
    EXPECT_TRUE(found);
  }
}

TEST_F(BackupTest, AFailedSaveKeepsTheOldFileWhole) {
  const std::string path = t.home.file("keep.bak");
  writeBytes(path, "old backup");
  useGoldenState();
  // A write that fails halfway: the file-size limit stops it after 16 bytes.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 16;
  setrlimit(RLIMIT_FSIZE, &small);
  const bool saved = backup().SaveParameter(path);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(saved);
  EXPECT_EQ(readBytes(path), "old backup");
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(t.home.path())) ++files;
  EXPECT_EQ(files, 1);  // no temporary file left behind

  EXPECT_TRUE(backup().SaveParameter(path));
  EXPECT_EQ(readBytes(path), readBytes(kGolden));
}

TEST_F(BackupTest, TheSaveItemAsksForAFileAndSaysWhetherItWorked) {
  useGoldenState();
  t.dialogs.fileNext(t.home.file("menu.bak"));
  t.face().operatorClick("MnuSavePara", -1);
  ASSERT_EQ(t.dialogs.prompts().size(), 1u);
  const auto& p = t.dialogs.prompts()[0];
  EXPECT_EQ(p.kind, "save");
  EXPECT_EQ(p.prompt, t.home.path());
  EXPECT_EQ(p.title, "");
  EXPECT_EQ(p.extra, "Bak Files(*.bak)|*.bak");
  EXPECT_EQ(messages(), std::vector<std::string>{"参数保存成功！"});
  EXPECT_EQ(readBytes(t.home.file("menu.bak")), readBytes(kGolden));

  // A folder that does not exist.
  t.dialogs.clear();
  t.dialogs.fileNext(t.home.file("nowhere/menu.bak"));
  t.face().operatorClick("MnuSavePara", -1);
  EXPECT_EQ(messages(), std::vector<std::string>{"参数保存失败！"});

  // Cancelled: nothing is said.
  t.dialogs.clear();
  t.dialogs.fileNext(std::nullopt);
  t.face().operatorClick("MnuSavePara", -1);
  EXPECT_TRUE(messages().empty());

  t.s().BlnConnectStatus = kFalse;
  t.s().IntLanguage = 1;
  t.face().operatorClick("MnuSavePara", -1);
  EXPECT_EQ(messages(), std::vector<std::string>{"Failed to connect to the instrument and save the parameters."});
}

TEST_F(BackupTest, TheLoadItemAsksFirstThenLoadsAndReconnects) {
  // No: nothing happens.
  t.dialogs.answerNext(Answer::No);
  t.face().operatorClick("MnuLoadPara", -1);
  EXPECT_EQ(messages(), std::vector<std::string>{"真的要覆盖现有参数吗？"});
  EXPECT_TRUE(t.dialogs.prompts().empty());

  // Yes and the golden file: the load, then a fresh open on the same port that
  // reads the instrument back; only then is the read called a success.
  t.dialogs.clear();
  t.s().GratingInstalled = {kFalse, kFalse, kFalse};
  t.dialogs.answerNext(Answer::Yes);
  t.dialogs.fileNext(kGolden);
  expectGoldenLoad(*t.port);
  answerReopen(*t.port);
  const int opens = t.port->openCount();
  t.face().operatorClick("MnuLoadPara", -1);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.port->openCount(), opens + 1);
  EXPECT_EQ(t.dialogs.prompts().at(0).kind, "open");
  EXPECT_EQ(t.dialogs.prompts().at(0).extra, "Bak Files(*.bak)|*.bak");
  EXPECT_EQ(messages(), (std::vector<std::string>{"真的要覆盖现有参数吗？", "参数恢复成功", "参数读取成功！"}));
  EXPECT_EQ(t.dialogs.messages()[0].buttons, Buttons::YesNo);
  EXPECT_EQ(t.s().BlnConnectStatus, kTrue);
}

// A load that went through but whose reopen reads nothing back: the load says
// so, the read does not claim success.
TEST_F(BackupTest, TheLoadItemClaimsNoReadWhenTheReopenReadsNothingBack) {
  t.s().GratingInstalled = {kFalse, kFalse, kFalse};
  t.dialogs.answerNext(Answer::Yes);
  t.dialogs.fileNext(kGolden);
  expectGoldenLoad(*t.port);
  t.port->expect("?");  // nobody answers the new open
  t.face().operatorClick("MnuLoadPara", -1);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(messages(), (std::vector<std::string>{"真的要覆盖现有参数吗？", "参数恢复成功", "参数读取失败！"}));
  EXPECT_EQ(t.s().BlnConnectStatus, kFalse);
}

// A load cut short has written the instrument all the same (the system write
// alone resets every grating): the line is opened again and read back, and
// nothing says that the load or the read worked.
TEST_F(BackupTest, ALoadCutShortStillReadsTheInstrumentBack) {
  struct Case {
    const char* what;
    std::function<void(TestInstance&)> cut;
    std::vector<std::string> messages;
  };
  const std::vector<Case> cases = {
      {"grating 1 reads back other values",
       [](TestInstance& i) { i.port->respond("T01", {"5\r1666666\r1200\r750\rOK\r"}); },
       {"真的要覆盖现有参数吗？", "SetNewGrating发生错误！"}},
      // The instrument takes the system data, then goes while the model line waits.
      {"line lost",
       [](TestInstance& i) {
         i.port->respond("~302", {});
         i.port->hangUp(i.loop.now() + 0.5);
       },
       {"真的要覆盖现有参数吗？", "错误"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestInstance inst;
    inst.port->open(1);
    configureThreeGratings(inst.s());
    inst.s().IntComUsing = 1;
    inst.port->answerEveryLine({"OK\r"});
    c.cut(inst);  // ahead of the standing answers: the first that matches is given
    answerReopen(*inst.port);
    inst.dialogs.answerNext(Answer::Yes);
    inst.dialogs.fileNext(kGolden);
    const int opens = inst.port->openCount();
    inst.face().operatorClick("MnuLoadPara", -1);
    inst.loop.runFor(0.1);
    EXPECT_EQ(inst.port->openCount(), opens + 1);
    const auto& lines = inst.port->writtenLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "?"), lines.end()) << "no reconnection";
    EXPECT_EQ(inst.dialogs.texts(), c.messages);
    EXPECT_EQ(inst.s().BlnBusy, kFalse);
    EXPECT_EQ(inst.ctx().busyDepth, 0);
  }
}

TEST_F(BackupTest, TheLoadItemReportsABadFileAndNothingElse) {
  const std::string path = t.home.file("bad.bak");
  writeBytes(path, "garbage");
  t.dialogs.answerNext(Answer::Yes);
  t.dialogs.fileNext(path);
  t.face().operatorClick("MnuLoadPara", -1);
  EXPECT_EQ(messages(), (std::vector<std::string>{"真的要覆盖现有参数吗？", "文件的格式不正确！"}));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(t.s().BlnConnectStatus, kTrue);

  t.dialogs.clear();
  t.s().BlnConnectStatus = kFalse;
  t.face().operatorClick("MnuLoadPara", -1);
  EXPECT_EQ(messages(), std::vector<std::string>{"通讯未成功，不能读取参数！"});
}

}  // namespace
}  // namespace dd::test
