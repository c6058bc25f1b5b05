// Power-on and grating-switch positions: the record on the wire, its read-back
// into state and page, the page's checks, and the busy mark.
#include <string>
#include <vector>

#include "config/PowerOn.h"
#include "setup_fixture.h"

namespace dd::test {
namespace {

// text reads a control's text by name and optional index; type sets that text as though the
// operator typed it.
struct PowerOnTest : ConfiguredTest {
  PowerOn& powerOn() { return t.inst->powerOn; }
  std::string text(const char* name, int index = -1) { return t.face().at(name, index).text; }
  void type(const char* name, int index, const std::string& s) { t.face().setText(name, index, s); }
};

// The wire exchange is the mode line "l1", four positions, "Q", the "T01" grating query, the "P"
// read-back of the mode and four positions, and finally "E". Afterwards the state holds the
// read-back mode and positions, and StrPowerOnPos pairs grating 1 with 500. The page shows the
// same values, with the second OptOpenPos option selected for mode 1; the busy mark is clear and
// no message is shown.
TEST_F(PowerOnTest, WavelengthsBecomeTheRecordAndTheReadBackFillsStateAndPage) {
  script({{"l1", ""}, {"111729", ""}, {"823212", ""}, {"1563528", ""}, {"111729", ""},
          {"Q", ""}, {"T01", "0\r1666666\r1200\r750\rOK\r"},
          {"P", "1\r111729\r823212\r1563528\r111729\rOK\r"}, {"E", ""}});
  powerOn().ChangePowerOnWaveL(1, 500, 500, 500, 1, 500);
  EXPECT_TRUE(t.port->verify());

  const ControlState& s = t.s();
  EXPECT_EQ(s.IntPowerOnMode, 1);
  EXPECT_EQ(s.GratingSwitchPos[2], 1563528);
  EXPECT_EQ(s.LngPowerOnPos, 111729);
  EXPECT_EQ(s.StrPowerOnPos, "1,500");
  EXPECT_EQ(text("CboOpenPosGratingNo"), "1");
  EXPECT_EQ(text("TxtOpenPos"), "500");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(text("TxtChangeGratingPos", i), "500");
  EXPECT_EQ(t.face().at("OptOpenPos", 1).value, 1);
  EXPECT_EQ(s.BlnBusy, kFalse);
  EXPECT_TRUE(messages().empty());
}

// With no grating installed, every value goes out as 0. A hundred timers 5 ms apart record the
// virtual time by which the fifth line (the last value) and the sixth ("Q") have been sent, and at
// least 0.1 s must separate them.
TEST_F(PowerOnTest, TheRecordIsFollowedByAPauseBeforeTheQuery) {
  t.s().GratingInstalled = {kFalse, kFalse, kFalse};
  script({{"l0", ""}, {"0", ""}, {"0", ""}, {"0", ""}, {"0", ""},
          {"Q", ""}, {"P", "0\r0\r0\r0\r0\rOK\r"}, {"E", ""}});
  // Watch the lines go out on the virtual clock.
  double lastValueAt = -1, queryAt = -1;
  for (int k = 1; k <= 100; ++k) {
    t.loop.schedule(k * 0.005, [&] {
      const auto& l = sent();
      if (l.size() == 5 && lastValueAt < 0) lastValueAt = t.loop.now();
      if (l.size() == 6 && queryAt < 0) queryAt = t.loop.now();
    });
  }
  powerOn().ChangePowerOnPos(0, 0, 0, 0, 0);
  EXPECT_TRUE(t.port->verify());
  ASSERT_GE(lastValueAt, 0);
  ASSERT_GE(queryAt, 0);
  EXPECT_GE(queryAt - lastValueAt, 0.1);
}

// Grating 3 is not installed, so its switch value goes out as 0 although 700 was asked for, and
// its stored wavelength and box both read 0. Mode 0 selects the first option.
TEST_F(PowerOnTest, AGratingNotInstalledWritesZeroAndShowsZero) {
  t.s().GratingInstalled[2] = kFalse;
  script({{"l0", ""}, {"111729", ""}, {"823212", ""}, {"0", ""}, {"111729", ""},
          {"Q", ""}, {"T01", ""}, {"P", "0\r111729\r823212\r0\r111729\rOK\r"}, {"E", ""}});
  // Mode 0 still writes the power-on position.
  powerOn().ChangePowerOnWaveL(0, 500, 500, 700, 1, 500);
  EXPECT_TRUE(t.port->verify());
  EXPECT_DOUBLE_EQ(t.s().GratingSwitchWaveL[2], 0);
  EXPECT_EQ(text("TxtChangeGratingPos", 2), "0");
  EXPECT_EQ(t.face().at("OptOpenPos", 0).value, 1);
}

// The label's grating number comes out as 3, derived from the read-back power-on position 1200000
// and not from the grating 1 passed in.
TEST_F(PowerOnTest, ThePowerOnLabelTakesTheGratingFromThePositionsSector) {
  script({{"l1", ""}, {"111729", ""}, {"823212", ""}, {"1563528", ""}, {"111729", ""},
          {"Q", ""}, {"T01", ""}, {"P", "1\r111729\r823212\r1563528\r1200000\rOK\r"}, {"E", ""}});
  powerOn().ChangePowerOnWaveL(1, 500, 500, 500, 1, 500);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().StrPowerOnPos.substr(0, 2), "3,");
  EXPECT_EQ(text("CboOpenPosGratingNo"), "3");
}

// ChangePowerOnPos sends the positions unchanged, and the script has no "T01" query. In the second
// call grating 1 is not installed, so its switch value goes out as 0 while the power-on value 5
// goes out as given.
TEST_F(PowerOnTest, StepPositionsGoOutAsTheyAreWithoutTheGratingQuery) {
  script({{"l0", ""}, {"111729", ""}, {"823212", ""}, {"0", ""}, {"111729", ""},
          {"Q", ""}, {"P", "0\r111729\r823212\r0\r111729\rOK\r"}, {"E", ""}});
  powerOn().ChangePowerOnPos(0, 111729, 823212, 0, 111729);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().GratingSwitchPos[1], 823212);

  // A grating that is not installed gets 0; the power-on position goes out unchanged.
  t.port->clearLog();
  t.s().GratingInstalled[0] = kFalse;
  script({{"l1", ""}, {"0", ""}, {"823212", ""}, {"1563528", ""}, {"5", ""},
          {"Q", ""}, {"P", "1\r0\r823212\r1563528\r5\rOK\r"}, {"E", ""}});
  powerOn().ChangePowerOnPos(1, 111729, 823212, 1563528, 5);
  EXPECT_TRUE(t.port->verify());
}

// Each failure shows a message naming the operation and leaves BlnBusy clear.
TEST_F(PowerOnTest, FailuresNameTheOperationAndClearTheMark) {
  // A short "P" reply fails before "E".
  script({{"l0", ""}, {"111729", ""}, {"823212", ""}, {"0", ""}, {"111729", ""},
          {"Q", ""}, {"P", "0\r111729\rOK\r"}});
  powerOn().ChangePowerOnPos(0, 111729, 823212, 0, 111729);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.dialogs.lastText(), "ChangePowerOnPos发生错误！");

  // A power-on grating outside 1..3 fails before anything is sent.
  t.port->clearLog();
  // Language 1 gives the English text of the error message.
  t.s().IntLanguage = 1;
  powerOn().ChangePowerOnWaveL(1, 500, 500, 500, 4, 500);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(t.dialogs.lastText(), "ChangePowerOnWaveL error!");

  // A mode other than 0 or 1 fails after "E", while the page is filled.
  script({{"l1", ""}, {"111729", ""}, {"823212", ""}, {"1563528", ""}, {"111729", ""},
          {"Q", ""}, {"T01", ""}, {"P", "7\r111729\r823212\r1563528\r111729\rOK\r"}, {"E", ""}});
  powerOn().ChangePowerOnWaveL(1, 500, 500, 500, 1, 500);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.dialogs.lastText(), "ChangePowerOnWaveL error!");
  EXPECT_EQ(t.s().IntPowerOnMode, 7);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

// Each bad entry shows exactly one message, keeps the typed text and leaves the busy mark clear.
// Grating numbers outside 1..3 or not whole share one message; a non-numeric or empty entry,
// including "5OO" written with letter O, gets the other. Nothing is sent for any case.
TEST_F(PowerOnTest, ThePageChecksItsEntriesBeforeAnythingIsSent) {
  struct Case {
    std::string grating, openPos, message;
  };
  const std::vector<Case> cases{
      {"4", "500", "光栅号数值错误！"},
      {"0", "500", "光栅号数值错误！"},
      {"1.5", "500", "光栅号数值错误！"},
      {"x", "500", "请输入数值！"},
      {"", "500", "请输入数值！"},
      {"1", "", "请输入数值！"},
      {"1", "5OO", "请输入数值！"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grating + "/" + c.openPos);
    t.dialogs.clear();
    type("CboOpenPosGratingNo", -1, c.grating);
    type("TxtOpenPos", -1, c.openPos);
    t.face().operatorClick("CmdOpenPosOK", -1);
    EXPECT_EQ(messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(text("TxtOpenPos"), c.openPos);
    EXPECT_EQ(t.s().BlnBusy, kFalse);
  }
  EXPECT_TRUE(sent().empty());
  // A hidden switch box is checked like the others.
  t.dialogs.clear();
  type("CboOpenPosGratingNo", -1, "1");
  type("TxtOpenPos", -1, "500");
  t.face().setVisible("TxtChangeGratingPos", 2, false);
  type("TxtChangeGratingPos", 2, "");
  t.face().operatorClick("CmdOpenPosOK", -1);
  EXPECT_EQ(messages(), std::vector<std::string>{"请输入数值！"});
  EXPECT_TRUE(sent().empty());
}

// The grating entry " 01 ", with spaces and a leading zero, is accepted as grating 1. The first
// option gives the mode line "l0", and success shows the completion message.
TEST_F(PowerOnTest, ThePageWritesWhatItShowsAndReportsSuccess) {
  type("CboOpenPosGratingNo", -1, " 01 ");
  type("TxtOpenPos", -1, "500");
  for (int i = 0; i < 3; ++i) type("TxtChangeGratingPos", i, "500");
  t.face().selectOption("OptOpenPos", 0);
  script({{"l0", ""}, {"111729", ""}, {"823212", ""}, {"1563528", ""}, {"111729", ""},
          {"Q", ""}, {"T01", ""}, {"P", "0\r111729\r823212\r1563528\r111729\rOK\r"}, {"E", ""}});
  t.face().operatorClick("CmdOpenPosOK", -1);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(messages(), std::vector<std::string>{"设定参数完成！"});
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

// With the port closed, the click's write fails and the error message is the only message shown,
// with no completion message after it.
TEST_F(PowerOnTest, ThePageReportsNoSuccessForAFailedWrite) {
  type("CboOpenPosGratingNo", -1, "1");
  type("TxtOpenPos", -1, "500");
  t.port->close();
  t.s().IntLanguage = 1;
  t.face().operatorClick("CmdOpenPosOK", -1);
  EXPECT_EQ(messages(), std::vector<std::string>{"ChangePowerOnWaveL error!"});
}

// Cancel refills the page from state. "2,546.07" gives grating 2 and position 546.07, the switch
// boxes take GratingSwitchWaveL as stored, and mode 1 reselects the second option; nothing is
// sent.
TEST_F(PowerOnTest, CancelPutsBackTheLastReadBack) {
  ControlState& s = t.s();
  s.IntPowerOnMode = 1;
  s.StrPowerOnPos = "2,546.07";
  s.GratingSwitchWaveL = {500, 546.07, 0.888};
  type("TxtOpenPos", -1, "123");
  type("TxtChangeGratingPos", 1, "9");
  t.face().selectOption("OptOpenPos", 0);
  t.face().operatorClick("CmdOpenPosCancel", -1);
  EXPECT_EQ(text("CboOpenPosGratingNo"), "2");
  EXPECT_EQ(text("TxtOpenPos"), "546.07");
  EXPECT_EQ(text("TxtChangeGratingPos", 1), "546.07");
  EXPECT_EQ(text("TxtChangeGratingPos", 2), "0.888");
  EXPECT_EQ(t.face().at("OptOpenPos", 1).value, 1);
  EXPECT_TRUE(sent().empty());

  // Without a power-on text the switch boxes are still put back, silently.
  s.StrPowerOnPos.clear();
  // With StrPowerOnPos empty, Cancel still refreshes the switch box from the new 600 and shows no
  // message.
  s.GratingSwitchWaveL[0] = 600;
  t.face().operatorClick("CmdOpenPosCancel", -1);
  EXPECT_EQ(text("TxtChangeGratingPos", 0), "600");
  EXPECT_TRUE(messages().empty());
}

}  // namespace
}  // namespace dd::test
