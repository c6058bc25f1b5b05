// The settings face: switching faces, the context menu, the system page and
// the grating pages, on the scripted port.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "face/FaceDriver.h"
#include "setup_fixture.h"

namespace dd::test {
namespace {

// The confirmation question the system page asks before it writes. Every system-page test expects
// it as the first message.
const std::string kAsk = "重新设置系统参数将导致光谱仪的其他参数的丢失，真的要进行这项操作吗？";

// IntRunSpeed starts at 3. That differs from the 5 that the v reply in expectGratingWrite returns,
// so the speed shown after a grating write can be traced to that reply.
struct PagesTest : ConfiguredTest {
  FaceDriver drive{t.face()};

  void SetUp() override {
    ConfiguredTest::SetUp();
    t.s().IntRunSpeed = 3;
  }
  // Fills the four system-page boxes through the driver, the same way a user would, with a valid
  // model as the default.
  void systemEntries(const char* specNo, const char* counts, const char* total, const char* model = "DDAV123") {
    drive.set("CboSpecNO", specNo);
    drive.set("CboGratingCounts", counts);
    drive.set("CboTotalSteps", total);
    drive.set("CboSpecModel", model);
  }
  // Boxes are indexed from zero, but the grating number written is one higher. gratingEntries(1,
  // ...) pairs with expectGratingWrite(2, ...), which expects T02.
  void gratingEntries(int j, const char* zero, const char* emend, const char* lines, const char* blaze) {
    const std::string n = "(" + std::to_string(j) + ")";
    drive.set("CboGratingZero" + n, zero);
    drive.set("CboGratingEmendation" + n, emend);
    drive.set("CboGratingLines" + n, lines);
    drive.set("CboGratingBlazeWaveL" + n, blaze);
  }
  // The write of one grating, its read-back and the drive's state after it.
  void expectGratingWrite(int grating, const std::vector<std::string>& values, const std::string& readBack) {
    // The port expects these lines in this order. S and T0n open the write, the four values
    // follow, and E01 closes it. Q and T0n then read it back, answered with readBack. E, v, g and
    // b follow, answered 5, 2 and 768000.
    const std::string t0 = "T0" + std::to_string(grating);
    t.port->expect("S", {"OK\r"});
    t.port->expect(t0, {"OK\r"});
    for (const auto& v : values) t.port->expect(v, {"OK\r"});
    t.port->expect("E01", {"OK\r"});
    t.port->expect("Q", {"OK\r"});
    t.port->expect(t0, {readBack});
    t.port->expect("E", {"OK\r"});
    t.port->expect("v", {"5\rOK\r"});
    t.port->expect("g", {"2\rOK\r"});
    t.port->expect("b", {"768000\rOK\r"});
  }
};

// Without a connection, both switches refuse with a message and the run face stays shown. With a
// connection they switch and show nothing.
TEST_F(PagesTest, FacesSwitchOnlyWhileConnected) {
  t.s().BlnConnectStatus = kFalse;
  t.face().setVisible("SSTabParaFace", false);
  t.inst->pages.ShowParaFace();
  EXPECT_TRUE(t.face().at("FraRunFace").visible);
  EXPECT_FALSE(t.face().at("SSTabParaFace").visible);
  t.inst->pages.ShowRunFace();
  EXPECT_EQ(messages(), (std::vector<std::string>{"与串口的通讯并没有成功，不能显示参数设置界面！",
                                                  "与串口的通讯并没有成功，不能显示运行界面！"}));

  t.dialogs.clear();
  t.s().BlnConnectStatus = kTrue;
  t.s().BlnBusy = kTrue;  // not looked at
  t.inst->pages.ShowParaFace();
  EXPECT_FALSE(t.face().at("FraRunFace").visible);
  EXPECT_TRUE(t.face().at("SSTabParaFace").visible);
  t.inst->pages.ShowRunFace();
  EXPECT_TRUE(t.face().at("FraRunFace").visible);
  EXPECT_FALSE(t.face().at("SSTabParaFace").visible);
  EXPECT_TRUE(messages().empty());
}

// One right click: where it happened, the connection, the language index, the expected caption of
// MnuOpenCom and which item groups are enabled.
struct MenuCase {
  const char* over;
  bool connected;
  int language;
  const char* openCaption;
  bool run, paraSet, loadSave;
};

// Over Image1 with a connection, parameter setting is enabled but running is not. Over a Frame2
// box, running is enabled but parameter setting is not. Without a connection, all three groups are
// disabled. Languages 1 and 2 both give the English caption.
TEST_F(PagesTest, ContextMenuItemsFollowTheConnectionAndWhereItOpened) {
  const MenuCase cases[] = {
      {"Image1", false, 0, "打开串口", false, false, false},
      {"Image1", true, 0, "关闭串口", false, true, true},
      {"Frame2(4)", true, 0, "关闭串口", true, false, true},
      {"Frame2(0)", false, 1, "Open the serial port", false, false, false},
      {"Frame2(10)", true, 2, "Close the serial port", true, false, true},
  };
  for (const MenuCase& c : cases) {
    SCOPED_TRACE(std::string(c.over) + (c.connected ? " connected" : ""));
    t.s().BlnConnectStatus = c.connected ? kTrue : kFalse;
    t.s().IntLanguage = static_cast<i16>(c.language);
    // The caption is reset to "-" so the caption checked afterwards can only come from this right
    // click.
    t.face().setCaption("MnuOpenCom", -1, "-");
    drive.rclick(c.over);
    EXPECT_EQ(drive.get("MnuOpenCom", "caption"), c.openCaption);
    EXPECT_EQ(drive.get("MnuOpenCom", "enabled"), "-1");
    EXPECT_EQ(t.face().at("MnuRun").enabled, c.run);
    EXPECT_EQ(t.face().at("MnuParaSet").enabled, c.paraSet);
    EXPECT_EQ(t.face().at("MnuLoadPara").enabled, c.loadSave);
    EXPECT_EQ(t.face().at("MnuSavePara").enabled, c.loadSave);
  }
  // Only the right button opens it.
  t.face().setCaption("MnuOpenCom", -1, "-");
  // A release without a right click leaves the reset caption as it is.
  drive.release("Image1");
  EXPECT_EQ(drive.get("MnuOpenCom", "caption"), "-");
}

TEST_F(PagesTest, MenuItemsSwitchFaces) {
  drive.click("MnuParaSet");
  EXPECT_FALSE(t.face().at("FraRunFace").visible);
  drive.click("MnuRun");
  EXPECT_TRUE(t.face().at("FraRunFace").visible);
}

// firstLines holds the first lines sent when the entries pass. Only that prefix is compared.
struct SystemCase {
  const char* specNo;
  const char* counts;
  const char* total;
  const char* model;
  const char* message;  // "" when the entry passes
  const char* focus;    // "" when the focus stays
  std::vector<std::string> firstLines;
};

// 166777215 is accepted and one more is refused. Leading zeros are dropped ("0501001" is sent as
// N501001, "03" as 3), and "2.5" ties to the even 2. A range refusal sends nothing and moves the
// focus to its box. Non-numeric text gets a general message and leaves the focus alone. kAsk
// always comes first, so the checks run after the Yes answer.
TEST_F(PagesTest, SystemPageChecksItsEntriesBeforeWriting) {
  const SystemCase cases[] = {
      {"166777215", "2", "2304000", "DDAV123", "", "", {"S", "N166777215", "2", "2304000", "T01"}},
      {"166777216", "2", "2304000", "DDAV123", "仪器编号的数值超出了0到166777215的范围！", "CboSpecNO", {}},
      {"-1", "2", "2304000", "DDAV123", "仪器编号的数值超出了0到166777215的范围！", "CboSpecNO", {}},
      {"0501001", "03", "1152000", "DDAV123", "", "", {"S", "N501001", "3", "1152000", "T01"}},
      {"0501001", "4", "2304000", "DDAV123", "光栅台类型的数值只能在2和3之间选择！", "CboGratingCounts", {}},
      {"0501001", "2.5", "2304000", "DDAV123", "", "", {"S", "N501001", "2", "2304000", "T01"}},
      {"0501001", "2", "1000000", "DDAV123", "仪器总步数的数值只能在1152000和2304000之间选择！", "CboTotalSteps",
       {}},
      {"05x", "2", "2304000", "DDAV123", "请输入数值！", "", {}},
      {"0501001", "2", "", "DDAV123", "请输入数值！", "", {}},
  };
  t.port->setLenient(true);
  for (const SystemCase& c : cases) {
    SCOPED_TRACE(std::string(c.specNo) + " " + c.counts + " " + c.total);
    t.port->clearLog();
    t.dialogs.clear();
    t.s().BlnConnectStatus = kTrue;
    // Opens port 1 again if an earlier case left it closed, so every case starts connected.
    if (!t.port->isOpen()) t.port->open(1);
    // The focus starts on CboSpecModel, so a refusal that moves the focus can be told apart from
    // one that leaves it.
    t.face().setFocus("CboSpecModel");
    systemEntries(c.specNo, c.counts, c.total, c.model);
    t.dialogs.answerNext(Answer::Yes);
    drive.click("CmdSpecParameterOK");
    const bool passes = std::string(c.message).empty();
    if (passes) {
      ASSERT_GE(sent().size(), c.firstLines.size());
      EXPECT_EQ(std::vector<std::string>(sent().begin(), sent().begin() + c.firstLines.size()), c.firstLines);
      // Nobody answers the reconnection, so nothing reads back as written.
      EXPECT_EQ(messages(), (std::vector<std::string>{kAsk, "SetNewInstrument发生错误！"}));
    } else {
      EXPECT_TRUE(sent().empty());
      EXPECT_EQ(messages(), (std::vector<std::string>{kAsk, c.message}));
      EXPECT_EQ(t.face().focus(), std::string(c.focus).empty() ? "CboSpecModel" : c.focus);
    }
    // Whatever the outcome, the OK button is enabled again and the busy flag is cleared.
    EXPECT_TRUE(t.face().at("CmdSpecParameterOK").enabled);
    EXPECT_EQ(t.s().BlnBusy, kFalse);
  }
}

TEST_F(PagesTest, SystemPageWritesTheInstrumentThenTheModelAndReconnects) {
  struct ModelCase {
    const char* model;
    const char* type;
    std::vector<std::string> typeLines;
    i16 stype;
  };
  // After the system lines and the grating tables from the state, the model line follows.
  // "DDAV123" gives "~123", "DDAV1234" gives "~1234" and "DDAV12" gives "~". Next comes the type's
  // index in the list set on CboSpecType. A type outside that list sends the model line again and
  // leaves IntDoubleOutStype at -1.
  const ModelCase cases[] = {
      {"DDAV123", "电动双出口", {"~123", "1"}, 1},
      {"DDAV1234", "单出口", {"~1234", "0"}, 0},
      {"DDAV12", "手动双出口", {"~", "2"}, 2},
      {"DDAV123", "其他", {"~123", "~123"}, -1},  // not an item of the list
  };
  t.port->setLenient(true);
  t.face().setItems("CboSpecType", -1, {"单出口", "电动双出口", "手动双出口"});
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.model);
    t.port->clearLog();
    t.dialogs.clear();
    t.s().BlnConnectStatus = kTrue;
    if (!t.port->isOpen()) t.port->open(1);
    const int opens = t.port->openCount();
    systemEntries("511001", "2", "1152000", c.model);
    t.face().setText("CboSpecType", c.type);
    t.dialogs.answerNext(Answer::Yes);
    drive.click("CmdSpecParameterOK");
    std::vector<std::string> expected = {"S",   "N511001", "2",       "1152000", "T01", "0",   "1666666", "1200",
                                         "750", "T02",     "576000",  "3333333", "600", "750", "E01"};
    expected.insert(expected.end(), c.typeLines.begin(), c.typeLines.end());
    // The page closes and reopens port 1 once, which shows as a single extra open.
    expected.push_back("?");  // the reconnection
    ASSERT_GE(sent().size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(sent().begin(), sent().begin() + expected.size()), expected);
    EXPECT_EQ(t.s().IntDoubleOutStype, c.stype);
    EXPECT_EQ(t.port->openCount(), opens + 1);
    EXPECT_EQ(t.port->openedPort(), 1);
  }
}

// The reconnection identifies the instrument but does not read it back. The
// state already holds the values asked for, which proves nothing: no success.
TEST_F(PagesTest, SystemPageSucceedsOnlyWhenTheReconnectionReadsTheInstrumentBack) {
  const std::string kDone = "系统参数设定成功！";
  const std::string kOpenFailed = "SpecOpen发生错误！";
  // replies override the defaults given below. openFails counts the open-failure message, and done
  // counts the success message.
  struct Case {
    const char* what;
    Lines replies;  // besides "?": an empty reply is silence
    bool openFails;
    bool done;
  };
  // Replies for the reconnection's reads that give back the values the state already holds: L
  // returns 0511001, 2 and 1152000.
  const Lines readBack = {{"Q", "OK\r"},
                          {"L", "0511001\r2\r1152000\r0\rOK\r"},
                          {"T01", "0\r1666666\r1200\r750\rOK\r"},
                          {"T02", "576000\r3333333\r600\r750\rOK\r"},
                          {"P", "0\r0\r576000\r0\r0\rOK\r"},
                          {"F", "2\rOK\r"},
                          {"p18", "/\rOK\r"},
                          {"p28", "/\rOK\r"},
                          {"v", "5\rOK\r"},
                          {"g", "1\rOK\r"},
                          {"b", "0\rOK\r"}};
  // A silent Q or an L answered E01 makes the open fail. A Q answered E01 lets the open end
  // without failure but also without success. Only the full read-back shows the success message,
  // exactly once.
  const std::vector<Case> cases = {
      {"silent Q", {{"Q", ""}}, true, false},
      {"L answered E01", {{"Q", "OK\r"}, {"L", "E01\r"}}, true, false},
      {"Q answered E01", {{"Q", "E01\r"}, {"v", "5\rOK\r"}, {"g", "1\rOK\r"}, {"b", "0\rOK\r"}}, false, false},
      {"read back", readBack, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case builds a fresh instance, so scripted replies and state changes do not carry over
    // into the next case.
    TestInstance inst;
    inst.port->open(1);
    ControlState& s = inst.s();
    configureThreeGratings(s);
    s.IntComUsing = 1;
    // What the page will write, already in the state.
    s.StrSpecNo = "0511001";
    s.IntGratingCounts = 2;
    s.LngSpecTotalSteps = 1152000;
    s.StrPowerOnPos = "1,500";
    // Every line is answered OK unless a more specific reply is set. The identification reply to
    // "?" is shared by all cases.
    inst.port->answerEveryLine({"OK\r"});
    inst.port->respond("?", {"DDMC0123\r0\rOK\r"});
    for (const auto& [line, reply] : c.replies) inst.port->respond(line, reply.empty() ? std::vector<Piece>{} : std::vector<Piece>{reply});
    FaceDriver d{inst.face()};
    inst.face().setItems("CboSpecType", -1, {"单出口", "电动双出口", "手动双出口"});
    for (const auto& [box, text] : {std::pair{"CboSpecNO", "511001"}, std::pair{"CboGratingCounts", "2"},
                                    std::pair{"CboTotalSteps", "1152000"}, std::pair{"CboSpecModel", "DDAV123"}})
      inst.face().setText(box, text);
    inst.face().setText("CboSpecType", "单出口");
    inst.dialogs.answerNext(Answer::Yes);
    d.click("CmdSpecParameterOK");
    const auto m = inst.dialogs.texts();
    EXPECT_EQ(std::count(m.begin(), m.end(), kDone), c.done ? 1 : 0) << ::testing::PrintToString(m);
    EXPECT_EQ(std::count(m.begin(), m.end(), kOpenFailed), c.openFails ? 1 : 0) << ::testing::PrintToString(m);
    if (!c.done) {
      EXPECT_NE(m.back(), kDone);
      EXPECT_NE(m.back(), kOpenFailed) << "the page says its write is not confirmed";
    }
    EXPECT_TRUE(inst.face().at("CmdSpecParameterOK").enabled);
    EXPECT_EQ(inst.s().BlnBusy, kFalse);
  }
}

// Each of these entries would fail its check. After No they are never looked at: nothing is
// written, and only the reconnection's "?" and one more open follow.
TEST_F(PagesTest, SystemPageAnsweredNoOnlyReconnects) {
  t.port->setLenient(true);
  const int opens = t.port->openCount();
  systemEntries("1", "9", "5");  // not even checked
  t.dialogs.answerNext(Answer::No);
  drive.click("CmdSpecParameterOK");
  ASSERT_FALSE(sent().empty());
  EXPECT_EQ(sent().front(), "?");
  EXPECT_EQ(t.port->openCount(), opens + 1);
  EXPECT_EQ(messages(), std::vector<std::string>{kAsk});
  EXPECT_TRUE(t.face().at("CmdSpecParameterOK").enabled);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

// The reconnection locks the factory fields again; the page frees its OK button alone.
TEST_F(PagesTest, AfterTheSystemPageOnlyItsOkButtonIsFreeAmongTheLockedFields) {
  t.port->setLenient(true);
  t.port->respond("?", {"OK\r"});
  t.port->respond("Q", {"E03\r"});  // no parameters stored: the open ends after the lock
  t.dialogs.answerNext(Answer::No);
  drive.click("CmdSpecParameterOK");
  EXPECT_EQ(t.s().BlnConnectStatus, kTrue);
  for (const char* k : {"CboSpecNO", "CmdSpecParameterCancel", "CboSpecType", "CmdGratingParaOK(0)", "Frame8"})
    EXPECT_FALSE(t.face().findKey(k)->enabled) << k;
  EXPECT_TRUE(t.face().at("CmdSpecParameterOK").enabled);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

// The serial number does not fit in 32 bits. After kAsk nothing is sent and no further message
// appears, yet the button and the busy flag are restored.
TEST_F(PagesTest, SystemPageWithASerialNumberBeyondThirtyTwoBitsEndsSilently) {
  systemEntries("12345678901", "2", "2304000");
  t.dialogs.answerNext(Answer::Yes);
  drive.click("CmdSpecParameterOK");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(messages(), std::vector<std::string>{kAsk});
  EXPECT_TRUE(t.face().at("CmdSpecParameterOK").enabled);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

// Only the number, the grating count and the total steps are refilled from the state. The model
// keeps what was typed.
TEST_F(PagesTest, SystemCancelRestoresThreeFieldsFromTheState) {
  systemEntries("9", "9", "9", "XXXX9999");
  t.inst->pages.CmdSpecParameterCancel_Click();
  EXPECT_EQ(drive.get("CboSpecNO", "text"), "0501001");
  EXPECT_EQ(drive.get("CboGratingCounts", "text"), "3");
  EXPECT_EQ(drive.get("CboTotalSteps", "text"), "2304000");
  EXPECT_EQ(drive.get("CboSpecModel", "text"), "XXXX9999");
  EXPECT_TRUE(sent().empty());
}

struct GratingRefusal {
  const char* zero;
  const char* emend;
  const char* lines;
  const char* blaze;
  const char* message;
  const char* focus;
};

// Checks run in the order zero, factor, lines, blaze, and the first bad entry reports and takes
// the focus. That is why "abc", "x", "y", "z" names only the zero. Zero, lines and blaze must be
// whole numbers ("768000.0", "600.0" and "750.5" are refused), while the factor takes decimals but
// not a comma.
TEST_F(PagesTest, GratingPageChecksItsEntriesInOrder) {
  const GratingRefusal cases[] = {
      {"768000.0", "3333.333", "600", "750", "光栅的零级位置数值错误！", "CboGratingZero(1)"},
      {"abc", "x", "y", "z", "光栅的零级位置数值错误！", "CboGratingZero(1)"},
      {"768000", "3333,3", "600", "750", "光栅的校正系数数值错误！", "CboGratingEmendation(1)"},
      {"768000", "3333.333", "600.0", "750", "光栅的刻线数值错误！", "CboGratingLines(1)"},
      {"768000", "3333.333", "", "750", "光栅的刻线数值错误！", "CboGratingLines(1)"},
      {"768000", "3333.333", "600", "750.5", "光栅的闪耀波长数值错误！", "CboGratingBlazeWaveL(1)"},
  };
  for (const GratingRefusal& c : cases) {
    SCOPED_TRACE(std::string(c.zero) + " " + c.emend + " " + c.lines + " " + c.blaze);
    t.dialogs.clear();
    gratingEntries(1, c.zero, c.emend, c.lines, c.blaze);
    drive.click("CmdGratingParaOK(1)");
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(t.face().focus(), c.focus);
    EXPECT_EQ(t.s().BlnBusy, kFalse);
  }
}

// With 1200 lines, 1666.666 is written as 1666666. With 100 lines it is written as 166667, the
// factor times 100 rounded. Reading that back divides by the same 100, so the state and the box
// hold 1666.67, not the typed 1666.666.
TEST_F(PagesTest, GratingFactorIsScaledByTheLineDensity) {
  expectGratingWrite(1, {"0", "1666666", "1200", "750"}, "0\r1666666\r1200\r750\rOK\r");
  gratingEntries(0, "0", "1666.666", "1200", "750");
  drive.click("CmdGratingParaOK(0)");
  EXPECT_TRUE(t.port->verify());

  expectGratingWrite(1, {"0", "166667", "100", "750"}, "0\r166667\r100\r750\rOK\r");
  gratingEntries(0, "0", "1666.666", "100", "750");
  drive.click("CmdGratingParaOK(0)");
  EXPECT_TRUE(t.port->verify());
  EXPECT_DOUBLE_EQ(t.s().GratingEmendation[0], 1666.67);
  EXPECT_EQ(drive.get("CboGratingEmendation(0)", "text"), "1666.67");
}

// The page is refilled from the read-back, so 3333000 shows as "3333". The run face switches to
// grating No.2, and its speed is 5, taken from the v reply. OptGrating(1) is selected, and both
// flags end cleared.
TEST_F(PagesTest, GratingOkReportsRefillsThePageAndRefreshesTheRunFace) {
  expectGratingWrite(2, {"768001", "3333000", "600", "500"}, "768001\r3333000\r600\r500\rOK\r");
  gratingEntries(1, "768001", "3333", "600", "500");
  drive.click("CmdGratingParaOK(1)");
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(messages(), std::vector<std::string>{"2号光栅参数设置成功！"});
  EXPECT_EQ(drive.get("CboGratingZero(1)", "text"), "768001");
  EXPECT_EQ(drive.get("CboGratingEmendation(1)", "text"), "3333");
  EXPECT_EQ(drive.get("CboGratingBlazeWaveL(1)", "text"), "500");
  EXPECT_EQ(drive.get("ImageGratingStatus(1)", "picture"), "6");
  EXPECT_EQ(drive.get("TxtGaratingDisplay", "text"), "No.2");
  EXPECT_EQ(drive.get("TxtWaveLDisplay", "text"), "-00000.01");  // one step below the new zero
  EXPECT_EQ(drive.get("CboSpeed", "text"), "5");
  EXPECT_EQ(drive.get("TxtSpeed", "text"), "5");
  EXPECT_EQ(drive.get("OptGrating(1)", "value"), "1");
  EXPECT_EQ(t.s().BlnBusy, kFalse);
  EXPECT_EQ(t.s().BlnInnerChange, kFalse);

  // The option was selected quietly; a click on another one changes grating at once.
  t.port->expect("G1", {std::string("\0OK\r", 4)});
  t.port->expect("g", {"1\rOK\r"});
  t.port->expect("b", {"0\rOK\r"});
  drive.click("OptGrating(0)");
  EXPECT_TRUE(t.port->verify());
}

TEST_F(PagesTest, GratingOkSuccessTextInEnglish) {
  t.s().IntLanguage = 1;
  expectGratingWrite(2, {"768000", "3333333", "600", "750"}, "768000\r3333333\r600\r750\rOK\r");
  gratingEntries(1, "768000", "3333.333", "600", "750");
  drive.click("CmdGratingParaOK(1)");
  // The English message, including its double space, must match exactly.
  EXPECT_EQ(messages(), std::vector<std::string>{"The parameters of NO. 2  grating set successfully."});
}

// 40000 lines does not fit in 16 bits. Nothing is sent, and only the general check-your-input
// message appears.
TEST_F(PagesTest, GratingOkWithALineDensityBeyondSixteenBitsAsksToCheckTheInput) {
  gratingEntries(2, "1536000", "6666.666", "40000", "750");
  drive.click("CmdGratingParaOK(2)");
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(messages(), std::vector<std::string>{"请确认输入的数据的正确性！"});
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

// Cancel refills all four boxes from the state even for a grating marked as not installed. Its
// status picture becomes 5, where a successful write shows 6.
TEST_F(PagesTest, GratingCancelShowsStoredNumbersEvenForAMissingGrating) {
  t.s().GratingInstalled[2] = kFalse;
  t.s().GratingBlazeWaveL[2] = 0;
  gratingEntries(2, "1", "2", "3", "4");
  t.inst->pages.CmdGratingParaCancel_Click(2);
  EXPECT_EQ(drive.get("CboGratingZero(2)", "text"), "1536000");
  EXPECT_EQ(drive.get("CboGratingEmendation(2)", "text"), "6666.666");
  EXPECT_EQ(drive.get("CboGratingLines(2)", "text"), "300");
  EXPECT_EQ(drive.get("CboGratingBlazeWaveL(2)", "text"), "0");
  EXPECT_EQ(drive.get("ImageGratingStatus(2)", "picture"), "5");
}

}  // namespace
}  // namespace dd::test
