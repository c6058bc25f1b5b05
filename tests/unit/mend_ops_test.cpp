// The set-up pages and the backup load report success only for what the
// instrument holds afterwards; a load stops at the first group that fails;
// a refused grating choice springs back; the model line counts characters;
// a preset list that cannot be written says so in its own words.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <tuple>
#include <string>
#include <vector>

#include "connection/Connection.h"
#include "face/FaceDriver.h"
#include "persist/Backup.h"
#include "setup_fixture.h"
#include "support/PtyInstance.h"

namespace dd::test {
namespace {

const std::string kGolden = std::string(DD_SOURCE_DIR) + "/tests/data/backup_two_installed.bak";
const std::string kAsk = "重新设置系统参数将导致光谱仪的其他参数的丢失，真的要进行这项操作吗？";
const std::string kSystemDone = "系统参数设定成功！";
const std::string kNewInstrumentFailed = "SetNewInstrument发生错误！";
const std::string kNewGratingFailed = "SetNewGrating发生错误！";

bool has(const std::vector<std::string>& texts, const std::string& t) {
  return std::find(texts.begin(), texts.end(), t) != texts.end();
}

struct MendOpsTest : ConfiguredTest {
  FaceDriver drive{t.face()};

  void gratingEntries(int j, const char* zero, const char* emend, const char* lines, const char* blaze) {
    const std::string n = "(" + std::to_string(j) + ")";
    drive.set("CboGratingZero" + n, zero);
    drive.set("CboGratingEmendation" + n, emend);
    drive.set("CboGratingLines" + n, lines);
    drive.set("CboGratingBlazeWaveL" + n, blaze);
  }
  // The write of grating 1 with the given values, answered "OK" line by line,
  // then its read-back answered readBack and the drive's state.
  void expectGrating1(const std::vector<std::string>& values, const std::string& readBack) {
    scriptOk({"S", "T01"});
    scriptOk(values);
    scriptOk({"E01", "Q"});
    t.port->expect("T01", {readBack});
    scriptOk({"E"});
    t.port->expect("v", {"5\rOK\r"});
    t.port->expect("g", {"1\rOK\r"});
    t.port->expect("b", {"0\rOK\r"});
  }
};

// ---- grating page ---------------------------------------------------------

TEST_F(MendOpsTest, GratingPageReportsSuccessOnlyWhenTheReadBackShowsWhatWasWritten) {
  struct Case {
    const char* what;
    const char* blaze;
    std::string readBack;
    bool success;
  };
  const Case cases[] = {
      {"taken", "500", "5\r1666666\r1200\r500\rOK\r", true},
      // The instrument answered E01 to the written lines and kept its values.
      {"rejected", "500", "0\r1666666\r1200\r750\rOK\r", false},
      {"factor kept", "500", "5\r1666000\r1200\r500\rOK\r", false},
      {"absent although a blaze was written", "500", "N\r", false},
      {"written as not installed, read back as absent", "0", "N\r", true},
      {"written as not installed, read back so", "0", "5\r1666666\r1200\r0\rOK\r", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.dialogs.clear();
    t.port->clearLog();
    expectGrating1({"5", "1666666", "1200", c.blaze}, c.readBack);
    gratingEntries(0, "5", "1666.666", "1200", c.blaze);
    drive.click("CmdGratingParaOK(0)");
    EXPECT_TRUE(t.port->verify());
    EXPECT_EQ(messages(), std::vector<std::string>{c.success ? "1号光栅参数设置成功！" : kNewGratingFailed});
    EXPECT_EQ(t.s().BlnBusy, kFalse);
    // A refused write leaves the entries as typed, so nothing typed is lost.
    if (!c.success) {
      EXPECT_EQ(drive.get("CboGratingZero(0)", "text"), "5");
    }
  }
}

TEST_F(MendOpsTest, GratingPageSaysNothingOfSuccessWhenTheLineGoesAwayMidway) {
  scriptOk({"S", "T01", "5"});
  t.port->expect("1666666");  // no answer: the line goes while this waits
  t.loop.schedule(0.5, [&] { t.port->hangUp(t.loop.now()); });
  gratingEntries(0, "5", "1666.666", "1200", "750");
  drive.click("CmdGratingParaOK(0)");
  t.loop.runFor(0.1);
  EXPECT_TRUE(t.port->verify());
  EXPECT_TRUE(has(messages(), kNewGratingFailed));
  EXPECT_FALSE(has(messages(), "1号光栅参数设置成功！"));
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

// ---- system page ----------------------------------------------------------

struct SystemPageTest : MendOpsTest {
  // The instrument as the reconnection finds it: identity and system data.
  void instrumentReads(const std::string& identity, const std::string& system) {
    t.port->clearResponses();
    t.port->setLenient(true);
    if (!identity.empty()) t.port->respond("?", {identity});
    t.port->respond("Q", {"OK\r"});
    t.port->respond("L", {system});
    t.port->respond("T01", {"0\r1666666\r1200\r750\rOK\r"});
    t.port->respond("T02", {"576000\r3333333\r600\r750\rOK\r"});
    t.port->respond("P", {"0\r0\r576000\r0\r0\rOK\r"});
    t.port->respond("F", {"2\r0\r0\r0\rOK\r"});
    t.port->respond("p18", {"/\rOK\r"});
    t.port->respond("p28", {"/\rOK\r"});
    t.port->respond("E", {"OK\r"});
    t.port->respond("v", {"5\rOK\r"});
    t.port->respond("g", {"1\rOK\r"});
    t.port->respond("b", {"0\rOK\r"});
  }
  void okWith(const char* type) {
    t.face().setItems("CboSpecType", -1, {"单出口", "电动双出口", "手动双出口"});
    // Typed in an unlocked page; each reconnection locks the factory fields again.
    for (const auto& [box, text] : {std::pair{"CboSpecNO", "511001"}, std::pair{"CboGratingCounts", "2"},
                                    std::pair{"CboTotalSteps", "1152000"}, std::pair{"CboSpecModel", "DDAV123"}})
      t.face().setText(box, text);
    t.face().setText("CboSpecType", type);
    t.dialogs.answerNext(Answer::Yes);
    drive.click("CmdSpecParameterOK");
  }
};

TEST_F(SystemPageTest, SuccessOnlyWhenTheReconnectionReadsBackWhatWasWritten) {
  const std::string taken = "0511001\r2\r1152000\r0\rOK\r";
  struct Case {
    const char* what;
    std::string identity, system;
    const char* type;
    std::string last;  // the box after the question
  };
  const Case cases[] = {
      {"taken", "DDMC0123\r0\rOK\r", taken, "单出口", kSystemDone},
      {"system data kept", "DDMC0123\r0\rOK\r", "0501001\r3\r2304000\r0\rOK\r", "单出口", kNewInstrumentFailed},
      {"model kept", "DDMC0302\r0\rOK\r", taken, "单出口", "错误"},
      {"exit type kept", "DDMC0123\r0\rOK\r", taken, "电动双出口", "错误"},
      // An instrument that does not report its type: nothing of it to compare.
      {"type not reported", "OK\r", taken, "单出口", kSystemDone},
      {"no reconnection", "", taken, "单出口", kNewInstrumentFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.dialogs.clear();
    t.s().BlnConnectStatus = kTrue;
    if (!t.port->isOpen()) t.port->open(1);
    instrumentReads(c.identity, c.system);
    okWith(c.type);
    const auto m = messages();
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.front(), kAsk);
    EXPECT_EQ(m.back(), c.last);
    EXPECT_EQ(std::count(m.begin(), m.end(), kSystemDone), c.last == kSystemDone ? 1 : 0);
    EXPECT_TRUE(t.face().at("CmdSpecParameterOK").enabled);
    if (t.s().BlnConnectStatus == kTrue) {
      EXPECT_FALSE(t.face().at("CboSpecNO").enabled);  // the reconnection locked the fields again
    }
    EXPECT_EQ(t.s().BlnBusy, kFalse);
  }
}

TEST_F(SystemPageTest, AWriteThatFailsShowsItsOwnBoxAndNoSuccess) {
  instrumentReads("DDMC0123\r0\rOK\r", "0511001\r2\r1152000\r0\rOK\r");
  // The line goes while the system data is written; it is back for the reconnection.
  t.loop.schedule(1.0, [&] { t.port->hangUp(t.loop.now()); });
  okWith("单出口");
  t.loop.runFor(0.1);
  const auto m = messages();
  EXPECT_TRUE(has(m, kNewInstrumentFailed));
  EXPECT_FALSE(has(m, "错误"));  // the model line is not tried after a failed write
  EXPECT_FALSE(has(m, kSystemDone));
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

// ---- the model line -------------------------------------------------------

TEST_F(MendOpsTest, TheModelLineIsCutByCharactersNotBytes) {
  struct Case {
    std::string model, line;
  };
  const Case cases[] = {
      {"光谱", "~光谱谱"},
      {"光谱仪器型号", "~光谱仪号"},
      {"12光3", "~12光3"},
      {"1234", "~1234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    t.port->expect(c.line, {"OK\r"});
    t.port->expect("0", {"OK\r"});
    EXPECT_TRUE(t.inst->setup.SetInstrumentType(c.model, "0"));
    EXPECT_TRUE(t.port->verify());
  }
}

// ---- backup load ----------------------------------------------------------

TEST_F(MendOpsTest, ALoadStopsAtTheFirstGroupThatFailsAndClaimsNoSuccess) {
  auto systemAndModel = [&] {
    scriptOk({"S", "N501001", "3", "2304000", "T01", "0", "1666666", "1200", "750", "T02", "768000", "3333333",
              "600", "750", "T03", "1536000", "6666666", "300", "750", "E01", "~302", "0"});
  };
  struct Case {
    const char* what;
    std::vector<std::string> tail;  // lines after grating 1's write
    std::string lastReply;          // answer to the last of them
    std::string box;
  };
  const Case cases[] = {
      {"grating read back other values", {"Q", "T01"}, "9\r1666666\r1200\r750\rOK\r", kNewGratingFailed},
      {"grating read-back fails", {"Q", "T01"}, "E01\r", kNewGratingFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.dialogs.clear();
    t.port->clearLog();
    systemAndModel();
    scriptOk({"S", "T01", "0", "1666666", "1200", "750", "E01"});
    for (std::size_t i = 0; i + 1 < c.tail.size(); ++i) scriptOk({c.tail[i]});
    t.port->expect(c.tail.back(), {c.lastReply});
    if (c.lastReply != "E01\r") {
      scriptOk({"E"});
      t.port->expect("v", {"5\rOK\r"});
      t.port->expect("g", {"1\rOK\r"});
      t.port->expect("b", {"0\rOK\r"});
    }
    EXPECT_FALSE(t.inst->backup.LoadParameter(kGolden));
    EXPECT_TRUE(t.port->verify());  // nothing of grating 2 or later was sent
    EXPECT_EQ(messages(), std::vector<std::string>{c.box});
    EXPECT_EQ(t.s().BlnBusy, kFalse);
    EXPECT_EQ(t.ctx().busyDepth, 0);
  }
}

// A group that is no set-up command of its own (the power-on record) stops the load as well.
TEST_F(MendOpsTest, AFailedPowerOnGroupEndsTheLoad) {
  scriptOk({"S", "N501001", "3", "2304000", "T01", "0", "1666666", "1200", "750", "T02", "768000", "3333333", "600",
            "750", "T03", "1536000", "6666666", "300", "750", "E01", "~302", "0"});
  for (const auto& [g, zero, factor, lines, blaze] : {std::tuple{"1", "0", "1666666", "1200", "750"},
                                                      std::tuple{"2", "768000", "3333333", "600", "750"},
                                                      std::tuple{"3", "1536000", "6666666", "300", "0"}}) {
    const std::string tn = std::string("T0") + g;
    scriptOk({"S", tn, zero, factor, lines, blaze, "E01", "Q"});
    t.port->expect(tn, {std::string(zero) + "\r" + factor + "\r" + lines + "\r" + blaze + "\rOK\r"});
    scriptOk({"E"});
    t.port->expect("v", {"5\rOK\r"});
    t.port->expect("g", {"1\rOK\r"});
    t.port->expect("b", {"111729\rOK\r"});
  }
  scriptOk({"l1", "111729", "823212", "0", "111729", "Q"});
  t.port->expect("P", {"E01\r"});
  EXPECT_FALSE(t.inst->backup.LoadParameter(kGolden));
  EXPECT_TRUE(t.port->verify());  // no filter wheel, no exit port
  EXPECT_EQ(messages(), std::vector<std::string>{"ChangePowerOnPos发生错误！"});
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

TEST_F(MendOpsTest, ALoadIsRefusedBeforeAnythingIsSentToAnInstrumentThatWasNotIdentified) {
  t.s().BlnConnectStatus = kFalse;
  t.port->close();
  for (int i = 0; i < 4; ++i) {
    t.port->expect("?", {"E02\r"});
    t.port->expect("E", {"OK\r"});
  }
  t.ctx().conn->SpecOpen(1);
  ASSERT_TRUE(t.port->verify());
  ASSERT_TRUE(t.port->isOpen());
  ASSERT_EQ(t.s().BlnConnectStatus, kFalse);
  t.port->clearLog();
  EXPECT_FALSE(t.inst->backup.LoadParameter(kGolden));
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(messages(), std::vector<std::string>{"通讯未成功，不能读取参数！"});
  t.dialogs.clear();
  t.s().IntLanguage = 1;
  EXPECT_FALSE(t.inst->backup.LoadParameter(kGolden));
  EXPECT_EQ(messages(), std::vector<std::string>{"Failed to connect to the instrument and read the parameters."});
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

// ---- the run face's grating choice ------------------------------------------

TEST_F(MendOpsTest, ARefusedGratingChoiceSpringsBackToTheGratingInUse) {
  struct Case {
    const char* what;
    i16 counts;
    std::array<Bool16, 3> installed;
    std::string message;
  };
  const Case cases[] = {
      {"not installed", 3, {kTrue, kTrue, kFalse}, "选择了没有安装的光栅号！！"},
      {"beyond the count", 2, {kTrue, kTrue, kFalse}, "选择的光栅号不对！！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.dialogs.clear();
    t.s().IntGratingCounts = c.counts;
    t.s().GratingInstalled = c.installed;
    t.face().at("OptGrating", 0).value = 1;
    t.face().at("OptGrating", 2).value = 0;
    drive.click("OptGrating(2)");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(drive.get("OptGrating(0)", "value"), "1");
    EXPECT_EQ(drive.get("OptGrating(2)", "value"), "0");
    EXPECT_EQ(t.s().BlnInnerChange, kFalse);
    EXPECT_TRUE(t.face().at("OptGrating", 2).enabled);
    // The spring-back was quiet: it started no second change.
    EXPECT_EQ(t.s().BlnBusy, kFalse);
  }
}

// ---- preset lists ---------------------------------------------------------

TEST_F(MendOpsTest, APresetListThatCannotBeWrittenSaysSoInItsOwnWords) {
  t.host.setFolder(t.home.file("missing"));
  t.s().IntLanguage = 1;
  t.dialogs.inputNext("1,2");
  t.face().operatorClick("CmdRelativeList", -1);
  EXPECT_EQ(messages(), std::vector<std::string>{"Failed to save the preset wavelength list."});
}

// ---- round trip over the simulator ------------------------------------------

#ifdef DD_SIM_PATH
TEST(MendOpsOverPty, AGratingSavedAsNotInstalledComesBackNotInstalled) {
  TempDir dir;
  auto simA = startSim({"--preset", "ready", "--fast", "--state", dir.file("a.state")});
  auto simB = startSim({"--preset", "ready", "--fast", "--state", dir.file("b.state")});
  ScopedEnv comA("DURADUD_COM5", simA->device());
  ScopedEnv comB("DURADUD_COM6", simB->device());
  auto live = [&](DialogRecorder& d, FakeHost& h, PollEventLoop& l) {
    auto inst = std::make_unique<Instance>(PlatformServices{l, d, h, std::make_unique<PosixSerialPort>(l)});
    inst->create();
    inst->ctx.s.IntLanguage = 1;
    return inst;
  };
  PollEventLoop loopA, loopB;
  DialogRecorder dialogsA, dialogsB;
  FakeHost hostA(dir.path()), hostB(dir.path());
  auto a = live(dialogsA, hostA, loopA);
  auto b = live(dialogsB, hostB, loopB);

  // Instrument A: grating 3 taken out (blaze 0), read back as not installed.
  a->conn.SpecOpen(5);
  ASSERT_EQ(a->ctx.s.BlnConnectStatus, kTrue);
  ASSERT_EQ(a->ctx.s.IntGratingCounts, 3);
  const ControlState& sa = a->ctx.s;
  ASSERT_TRUE(a->setup.SetNewGrating(0, 3, sa.GratingZeroPos[2],
                                     static_cast<i32>(std::lround(sa.GratingEmendation[2] * 1000)),
                                     sa.GratingLines[2], 0));
  a->conn.SpecClose();
  a->conn.SpecOpen(5);
  ASSERT_EQ(sa.GratingInstalled, (std::array<Bool16, 3>{kTrue, kTrue, kFalse}));
  const std::string saved = dir.file("a.bak");
  ASSERT_TRUE(a->backup.SaveParameter(saved));

  // Instrument B has all three; after the load and a reconnection it has A's set.
  b->conn.SpecOpen(6);
  ASSERT_EQ(b->ctx.s.GratingInstalled, (std::array<Bool16, 3>{kTrue, kTrue, kTrue}));
  dialogsB.clear();
  ASSERT_TRUE(b->backup.LoadParameter(saved));
  EXPECT_EQ(dialogsB.texts(), std::vector<std::string>{"Parameters recovered successfully."});
  b->conn.SpecClose();
  b->conn.SpecOpen(6);
  const ControlState& sb = b->ctx.s;
  EXPECT_EQ(sb.GratingInstalled, sa.GratingInstalled);
  EXPECT_EQ(sb.GratingZeroPos, sa.GratingZeroPos);
  EXPECT_EQ(sb.GratingLines, sa.GratingLines);
  b->conn.SpecClose();
  a->conn.SpecClose();
}
#endif

}  // namespace
}  // namespace dd::test
