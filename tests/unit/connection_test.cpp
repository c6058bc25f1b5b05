// Opening and closing the connection: identification, repair, the full
// read-back into state and faces, failures, and the port-number prompt.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "component/OpenFailure.h"
#include "link/Channel.h"
#include "connection/Connection.h"
#include "state/NumericText.h"
#include "support/TestInstance.h"

namespace dd::test {
namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

// An empty reply is silence.
void script(FakeSerialPort& port, const Lines& lines) {
  // Each pair becomes one expectation on the fake port, in list order. An empty reply registers
  // the line with no reply list at all, rather than a reply that is an empty string.
  for (const auto& [line, reply] : lines) {
    if (reply.empty())
      port.expect(line);
    else
      port.expect(line, {reply});
  }
}

// The "?" reply is fields ended by carriage returns and closed by "OK". The first field reads as
// model 302 and the face shows it as "DDMC302". Scripts that start with this identity also carry
// kExitReadbacks.
const std::string kIdentity = "DDMC0302\r1\rOK\r";  // model 302, motorized double exit
// Differs from kIdentity only in the second field (0). Scripts built on it never include
// kExitReadbacks.
const std::string kIdentitySingle = "DDMC0302\r0\rOK\r";

// Query bracket of a three-grating instrument; power-on record as given.
Lines readback(const std::string& powerOn = "1\r111729\r500000\r900000\r384000\rOK\r") {
  // The Q…E bracket in the order the open asks it. The asserts below read the fields back. In L
  // the second field is the grating count and the third the total steps (3 and 2304000). In each
  // Tnn the fields are zero position, correction factor in thousandths (1666666 gives 1666.666),
  // line count and blaze. In P they are power-on mode, three switch positions and the power-on
  // position. In F they are filter status, count, zero, total steps and then six filter positions.
  // The power-on record is a parameter so the sector test can swap its last field.
  return {
      {"Q", "OK\r"},
      {"L", "0501007\r3\r2304000\r0\rOK\r"},
      {"T01", "0\r1666666\r1200\r500\rOK\r"},
      {"T02", "1000\r1111111\r1800\r400\rOK\r"},
      {"T03", "2000\r833333\r2400\r250\rOK\r"},
      {"P", powerOn},
      {"F", "1\r6\r1000\r12800\r0\r2133\r4266\r6400\r8533\r10666\rOK\r"},
      {"p18", "4\r70845\r1\r119830\r2\r196249\r3\r371200\r4\rOK\r"},
      {"E", "OK\r"},
  };
}

// Only the double-exit open asks these. W and A sit in a Q…E bracket of their own, and T, d, t and
// c follow after it. W's 144000 lands in LngDoubleOutAnchor and T's 1234 in LngDoubleOutCurPos.
const Lines kExitReadbacks = {
    {"Q", "OK\r"}, {"W", "144000\rOK\r"}, {"A", "111729\r80000\r60000\rOK\r"}, {"E", "OK\r"},
    {"T", "1234\rOK\r"}, {"d", "1\rOK\r"}, {"t", "1\rOK\r"}, {"c", "1\rOK\r"},
};

// Every successful open ends with these three queries: speed 12, grating in use 1 and current
// position 2281985. The error-path case replaces g's number with a bare "OK".
const Lines kDrive = {{"v", "12\rOK\r"}, {"g", "1\rOK\r"}, {"b", "2281985\rOK\r"}};

// Builds one script from identify, bracket, exit read-backs and drive, in the order given.
Lines concat(std::initializer_list<Lines> parts) {
  Lines all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Gives each test a fresh TestInstance in t. Tests that need several opens from a clean state
// build their own TestInstance inside the loop.
class SpecOpenTest : public ::testing::Test {
 protected:
  // The port number defaults to 3, which openedPort and IntComUsing are checked against. SpecOpen
  // drives the whole exchange before it returns, so the script must be registered first and verify
  // can run right after.
  void open(const Lines& lines, i16 portNo = 3) {
    script(*t.port, lines);
    t.ctx().conn->SpecOpen(portNo);
    t.port->verify();
  }
  // The instrument answered: a single-exit one with the usual read-back.
  Lines singleExit(const Lines& bracket) { return concat({{{"?", kIdentitySingle}}, bracket, kDrive}); }

  TestInstance t;
};

// A double-exit instrument with three gratings, read back through both brackets and the drive
// queries.
TEST_F(SpecOpenTest, ReadsAThreeGratingInstrumentBackAndHoldsTheBusyMarkToTheEnd) {
  std::vector<Bool16> busyAtDisplays;
  // Records BlnBusy each time the serial-number box gets its text. Exactly one entry, kTrue, shows
  // the text is set once and while the busy mark is still held.
  t.face().observe([&](const Control& c, Prop p) {
    if (c.name == "CboSpecNO" && p == Prop::Text) busyAtDisplays.push_back(t.s().BlnBusy);
  });
  open(concat({{{"?", kIdentity}}, readback(), kExitReadbacks, kDrive}));

  const ControlState& s = t.s();
  // openedPort is the default 3 from open().
  EXPECT_EQ(t.port->openedPort(), 3);
  EXPECT_EQ(t.port->threshold(), 1);
  EXPECT_EQ(s.IntComUsing, 3);
  EXPECT_EQ(s.BlnConnectStatus, kTrue);
  EXPECT_EQ(s.BlnBusy, kFalse);
  // Armed after a successful open. The error path and SpecClose leave it kFalse.
  EXPECT_EQ(s.BlnFilterChkArmed, kTrue);
  EXPECT_EQ(moduleFlags().BlnRunClickReady, kTrue);
  EXPECT_EQ(busyAtDisplays, std::vector<Bool16>{kTrue});  // still held after the exit read-backs
  EXPECT_TRUE(t.dialogs.messages().empty()) << t.dialogs.lastText();

  EXPECT_EQ(s.IntSpecType, 302);
  EXPECT_EQ(s.IntDoubleOutStype, 1);
  EXPECT_EQ(s.StrSpecNo, "0501007");
  EXPECT_EQ(s.IntGratingCounts, 3);
  EXPECT_EQ(s.LngSpecTotalSteps, 2304000);
  // Zero positions come straight from the first field of T01–T03.
  EXPECT_EQ(s.GratingZeroPos, (std::array<i32, 3>{0, 1000, 2000}));
  EXPECT_EQ(s.GratingLines, (std::array<i16, 3>{1200, 1800, 2400}));
  // 1666666 read in thousandths gives 1666.666, and 833333 gives 833.333.
  EXPECT_DOUBLE_EQ(s.GratingEmendation[0], 1666.666);
  EXPECT_DOUBLE_EQ(s.GratingEmendation[2], 833.333);
  EXPECT_EQ(s.GratingBlazeWaveL, (std::array<double, 3>{500, 400, 250}));
  EXPECT_EQ(s.GratingInstalled, (std::array<Bool16, 3>{kTrue, kTrue, kTrue}));
  EXPECT_EQ(s.IntPowerOnMode, 1);
  // The three switch positions from the P record. The first maps to the 500 checked as its switch
  // wavelength.
  EXPECT_EQ(s.GratingSwitchPos, (std::array<i32, 3>{111729, 500000, 900000}));
  EXPECT_DOUBLE_EQ(s.GratingSwitchWaveL[0], 500);
  EXPECT_EQ(s.LngPowerOnPos, 384000);
  EXPECT_EQ(s.IntFilterStatus, 1);
  EXPECT_EQ(s.IntFilterCounts, 6);
  EXPECT_EQ(s.IntFilterZeroPos, 1000);
  EXPECT_EQ(s.LngFilterTotalSteps, 12800);
  EXPECT_EQ(s.FilterPos[5], 10666);
  EXPECT_EQ(s.IntFilterCurrentCounts, 4);
  EXPECT_EQ(s.FilterStartPos[3], 196249);
  EXPECT_NEAR(s.FilterStartWaveL[1], 320, 0.01);
  EXPECT_EQ(s.LngDoubleOutAnchor, 144000);
  EXPECT_DOUBLE_EQ(s.DblSwitchWaveL, 500);
  EXPECT_EQ(s.LngDoubleOutCurPos, 1234);
  EXPECT_EQ(s.IntDoubleOutStatus, 1);
  EXPECT_EQ(s.IntSwitchExport, 1);
  EXPECT_EQ(s.IntRunSpeed, 12);
  EXPECT_EQ(s.IntCurrentGrating, 1);
  EXPECT_EQ(s.LngCurrentPos, 2281985);

  Face& f = t.face();
  // Model field "DDMC0302" is shown without the leading zero of the number.
  EXPECT_EQ(f.at("CboSpecModel").text, "DDMC302");
  // With no language set, the type text is in Chinese.
  EXPECT_EQ(f.at("CboSpecType").text, "电动双出口");
  EXPECT_EQ(f.at("Image1").picture, 4);
  EXPECT_FALSE(f.at("CboSpecNO").enabled);  // locked at every connection
  EXPECT_TRUE(f.at("ChkUseDoubleOut").enabled);
  EXPECT_EQ(f.at("TxtGaratingDisplay").text, "No.1");
  // Shown as a sign, five integer digits, a point and two decimals.
  EXPECT_EQ(f.at("TxtWaveLDisplay").text, "-00100.00");
  EXPECT_EQ(f.at("TxtSpeed").text, "12");
  EXPECT_EQ(f.at("CboSpeed").text, "12");
  EXPECT_EQ(f.at("OptGrating", 0).value, 1);
  EXPECT_EQ(f.at("CboSpecNO").text, "0501007");
  EXPECT_EQ(f.at("CboGratingCounts").text, "3");
  EXPECT_EQ(f.at("CboTotalSteps").text, "2304000");
  EXPECT_EQ(f.at("OptOpenPos", 1).value, 1);
  EXPECT_EQ(f.at("CboOpenPosGratingNo").text, "1");
  EXPECT_EQ(f.at("TxtChangeGratingPos", 0).text, "500");
  // Picture 6 marks an installed grating. Not-installed gratings and a closed connection show 5.
  EXPECT_EQ(f.at("ImageGratingStatus", 2).picture, 6);
  EXPECT_EQ(f.at("CboGratingEmendation", 0).text, "1666.666");
  EXPECT_EQ(f.at("CboGratingLines", 1).text, "1800");
  EXPECT_EQ(f.at("CboGratingBlazeWaveL", 2).text, "250");
  EXPECT_EQ(f.at("ChkOpenFilterWheel").value, 1);
  EXPECT_EQ(f.at("CboFilterCounts").text, "6");
  EXPECT_EQ(f.at("TxtFirstFilterPos").text, "1000");
  // Six filters: anchor boxes 0–5 are visible and index 6 is hidden.
  EXPECT_TRUE(f.at("TxtFilterAnchor", 5).visible);
  EXPECT_FALSE(f.at("TxtFilterAnchor", 6).visible);
  EXPECT_EQ(f.at("TxtFilterAnchor", 1).text, "2133");
  EXPECT_EQ(f.at("CboFilterUsed").text, "3");
  EXPECT_EQ(f.at("TxtFilterStartWaveL", 1).text, "320");
  // Start wavelengths show up to index 3 and the next one is hidden.
  EXPECT_EQ(f.at("TxtFilterStartWaveL", 3).text, "850");
  EXPECT_TRUE(f.at("TxtFilterStartWaveL", 3).visible);
  EXPECT_FALSE(f.at("TxtFilterStartWaveL", 4).visible);
  EXPECT_FALSE(f.at("LblFilterNo", 4).visible);
  EXPECT_EQ(f.at("TxtDoubleOutAnchor").text, "144000");
  EXPECT_EQ(f.at("TxtSwitchWL").text, "500");
  EXPECT_EQ(f.at("LblDoubleOutPos").caption, "1234");
  EXPECT_EQ(f.at("OptOut", 1).value, 1);
  EXPECT_EQ(f.at("ChkSwitchExport").value, 1);
}

// A "?" answered only by "OK" is still a connection. The model stays 0, so no exit read-backs are
// scripted, and the double-exit check is disabled.
TEST_F(SpecOpenTest, AnInstrumentThatAnswersOkAloneIsConnectedAsUnknown) {
  for (i16 lang : {0, 1}) {
    TestInstance inst;
    inst.s().IntLanguage = lang;
    script(*inst.port, concat({{{"?", "OK\r"}}, readback(), kDrive}));
    inst.ctx().conn->SpecOpen(2);
    inst.port->verify();
    // The surrounding spaces are part of the shown text. Language 1 gives the English word, 0 the
    // Chinese one.
    const std::string unknown = lang == 1 ? " Unknow " : " 未知 ";
    EXPECT_EQ(inst.face().at("CboSpecModel").text, unknown);
    EXPECT_EQ(inst.face().at("CboSpecType").text, unknown);
    EXPECT_FALSE(inst.face().at("ChkUseDoubleOut").enabled);
    EXPECT_EQ(inst.s().BlnConnectStatus, kTrue);
    EXPECT_EQ(inst.s().IntSpecType, 0);
    EXPECT_EQ(inst.s().IntGratingCounts, 3);
    EXPECT_TRUE(inst.dialogs.messages().empty());
  }
}

// Three "?" replies that are not an identity. Each one closes the port without a dialog.
TEST_F(SpecOpenTest, WithoutAnInstrumentThePortIsClosedSilently) {
  // Silence, a short unknown answer, and a long one without "OK" in its place.
  for (const std::string reply : {"", "E05\r", "XYZW0001\r0\rE01\r"}) {
    TestInstance inst;
    script(*inst.port, {{"?", reply}});
    inst.ctx().conn->SpecOpen(1);
    inst.port->verify();
    // Picture 3 is the disconnected image, also shown after SpecClose.
    EXPECT_EQ(inst.face().at("Image1").picture, 3) << reply;
    EXPECT_FALSE(inst.port->isOpen());
    EXPECT_EQ(inst.s().BlnConnectStatus, kFalse);
    EXPECT_EQ(inst.s().BlnBusy, kFalse);
    EXPECT_EQ(inst.s().BlnFilterChkArmed, kTrue);
    EXPECT_TRUE(inst.dialogs.messages().empty());
  }
}

// An E02 answer to "?" is followed by "E" to leave the bracket, then "?" is asked again. After the
// fourth such round the open stops, with the port still open but not connected.
TEST_F(SpecOpenTest, FourOpenBracketsLeaveThePortOpenAndUnidentified) {
  Lines lines;
  for (int i = 0; i < 4; ++i) {
    lines.push_back({"?", "E02\r"});
    lines.push_back({"E", "OK\r"});
  }
  open(lines);
  EXPECT_TRUE(t.port->isOpen());
  EXPECT_EQ(t.s().BlnConnectStatus, kFalse);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
  EXPECT_EQ(t.s().BlnFilterChkArmed, kTrue);
  EXPECT_TRUE(t.dialogs.messages().empty());
}

// E06 to Q starts a repair: S, f0 and E01, then the identify again. After four repairs the open
// gives up, and the connect mark stays set from the identify.
TEST_F(SpecOpenTest, RepairsAfterE06AndGivesUpAfterFourAttempts) {
  Lines lines;
  for (int i = 0; i < 4; ++i) {
    for (auto x : Lines{{"?", kIdentitySingle}, {"Q", "E06\r"}, {"S", "OK\r"}, {"f0", "OK\r"}, {"E01", "OK\r"}})
      lines.push_back(x);
  }
  open(lines);
  EXPECT_TRUE(t.port->isOpen());
  EXPECT_EQ(t.s().BlnConnectStatus, kTrue);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
  EXPECT_TRUE(t.dialogs.messages().empty());
}

// One E02 round and one repair, then the third "?" is followed by the ordinary read-back.
TEST_F(SpecOpenTest, AfterARepairTheSecondAttemptReadsBack) {
  open(concat({{{"?", "E02\r"}, {"E", "OK\r"}, {"?", kIdentitySingle}, {"Q", "E06\r"}, {"S", "OK\r"},
                {"f0", "OK\r"}, {"E01", "OK\r"}, {"?", kIdentitySingle}},
               readback(), kDrive}));
  EXPECT_EQ(t.s().IntGratingCounts, 3);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
  EXPECT_TRUE(t.dialogs.messages().empty());
}

// E03 to Q ends the open with an information message and an empty title. The port stays connected
// so parameters can be set.
TEST_F(SpecOpenTest, AnInstrumentWithoutParametersStaysConnectedForSetting) {
  t.s().IntLanguage = 1;
  open({{"?", kIdentitySingle}, {"Q", "E03\r"}});
  EXPECT_EQ(t.dialogs.texts(), std::vector<std::string>{"Please set the parameters first."});
  EXPECT_EQ(t.dialogs.messages()[0].icon, Icon::Information);
  EXPECT_EQ(t.dialogs.messages()[0].title, "");
  EXPECT_TRUE(t.port->isOpen());
  EXPECT_EQ(t.s().BlnConnectStatus, kTrue);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
  EXPECT_EQ(t.s().BlnFilterChkArmed, kTrue);
}

// Q answered with E01 skips the read-back. The boxes then show values already in state.
TEST_F(SpecOpenTest, AQueryAnsweredOtherwiseSkipsTheReadBackAndShowsWhatIsKnown) {
  t.s().StrPowerOnPos = "2,546.07";
  t.s().StrSpecNo = "0400007";
  open(singleExit({{"Q", "E01\r"}, {"E", "OK\r"}}));
  EXPECT_EQ(t.face().at("CboSpecNO").text, "0400007");
  // Only the part after the comma of "2,546.07" is shown, so "546.07".
  EXPECT_EQ(t.face().at("TxtOpenPos").text, "546.07");
  EXPECT_TRUE(t.dialogs.messages().empty());
}

// A T reply of "N", or a blaze of 0, marks a grating as not installed.
TEST_F(SpecOpenTest, GratingsAnsweredWithNOrBlazeZeroAreNotInstalled) {
  t.s().IntLanguage = 1;
  Lines bracket = readback();
  // Index 3 is T02 because entries 0–2 are Q, L and T01.
  bracket[3].second = "N\r";                           // T02
  bracket[4].second = "2000\r833333\r2400\r0\rOK\r";   // T03, blaze 0
  open(singleExit(bracket));
  const ControlState& s = t.s();
  EXPECT_EQ(s.GratingInstalled, (std::array<Bool16, 3>{kTrue, kFalse, kFalse}));
  // Not-installed gratings get 0.888 as switch wavelength, and that value is also shown in the
  // box.
  EXPECT_DOUBLE_EQ(s.GratingSwitchWaveL[1], 0.888);
  EXPECT_DOUBLE_EQ(s.GratingSwitchWaveL[2], 0.888);
  for (int j : {1, 2}) {
    EXPECT_FALSE(t.face().at("OptGrating", j).visible) << j;
    EXPECT_FALSE(t.face().at("TxtChangeGratingPos", j).visible) << j;
    EXPECT_EQ(t.face().at("ImageGratingStatus", j).picture, 5) << j;
    EXPECT_EQ(t.face().at("CboGratingZero", j).text, "nothing") << j;
  }
  EXPECT_TRUE(t.face().at("OptGrating", 0).visible);
  EXPECT_EQ(t.face().at("TxtChangeGratingPos", 1).text, "0.888");
}

// Two gratings: T02's factor 2000000 is read in hundredths, giving 20000, while T01 is still read
// in thousandths. No T03 is asked, and the third tab is hidden.
TEST_F(SpecOpenTest, CoarseGratingFactorsAreInHundredthsAndTwoGratingsHideTheThirdTab) {
  Lines bracket = {
      {"Q", "OK\r"},
      {"L", "0501002\r2\r1152000\r0\rOK\r"},
      {"T01", "0\r1666666\r1200\r500\rOK\r"},
      {"T02", "500\r2000000\r75\r2000\rOK\r"},
      {"P", "0\r111729\r300000\r0\r0\rOK\r"},
      {"F", "2\rOK\r"},
      {"p28", "/\rOK\r"},
      {"E", "OK\r"},
  };
  open(singleExit(bracket));
  EXPECT_DOUBLE_EQ(t.s().GratingEmendation[1], 20000);
  EXPECT_EQ(t.s().GratingInstalled[2], kFalse);
  EXPECT_FALSE(t.face().at("SSTab1").tabs[2].visible);
  EXPECT_TRUE(t.face().at("SSTab1").tabs[1].visible);
  // P's mode 0 selects the first power-on option, where the three-grating read-back selects the
  // second.
  EXPECT_EQ(t.face().at("OptOpenPos", 0).value, 1);
  EXPECT_EQ(t.s().StrPowerOnPos.substr(0, 2), "1,");
}

// The first case traced: 384000·2π/2304000 = π/3, and 1666.666·sin(π/3) ≈ 1443.38 on grating 1.
// One step later, 384001 already falls on grating 2, so the lower boundary belongs to the lower
// sector. At 1152000, (1152000−1000)·2π/2304000 is just under π, giving 3.03 on grating 2.
TEST_F(SpecOpenTest, PowerOnGratingFollowsTheSectorBoundaries) {
  // Total 2304000: T/6 = 384000, T/2 = 1152000, 5T/6 = 1920000. The wavelength
  // is E sin((p - Z) 2pi / T) on the grating that sector gives (zeros 0, 1000,
  // 2000; factors 1666.666, 1111.111, 833.333), to two decimals.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"384000", "1,1443.38"}, {"384001", "2,960.73"}, {"1152000", "2,3.03"},
      {"1152001", "3,4.54"},   {"1920000", "1,-1443.38"}};
  for (const auto& [pos, shown] : cases) {
    TestInstance inst;
    script(*inst.port, concat({{{"?", kIdentitySingle}},
                               readback("0\r111729\r500000\r900000\r" + pos + "\rOK\r"), kDrive}));
    inst.ctx().conn->SpecOpen(1);
    inst.port->verify();
    // The first character of the stored text is the grating number.
    EXPECT_EQ(inst.face().at("CboOpenPosGratingNo").text, shown.substr(0, 1)) << pos;
    EXPECT_EQ(inst.s().StrPowerOnPos, shown);
  }
}

// Old positions are seeded so the test can show a status-2 reply leaves them untouched.
TEST_F(SpecOpenTest, NoFilterWheelHidesItsPageAndKeepsTheOldPositions) {
  t.s().FilterPos[0] = 777;
  t.s().FilterStartPos[1] = 4242;
  t.s().IntFilterCurrentCounts = 3;
  Lines bracket = readback();
  // Status 2 means no wheel: the six positions in this reply are ignored and the filter count
  // becomes 0.
  bracket[6].second = "2\r6\r1000\r12800\r1\r2\r3\r4\r5\r6\rOK\r";
  bracket[7].second = "/\rOK\r";
  open(singleExit(bracket));
  EXPECT_EQ(t.s().IntFilterStatus, 2);
  EXPECT_EQ(t.s().FilterPos[0], 777);
  EXPECT_EQ(t.s().IntFilterCounts, 0);
  EXPECT_EQ(t.s().FilterStartPos[1], 4242);
  EXPECT_EQ(t.s().IntFilterCurrentCounts, 3);
  EXPECT_FALSE(t.face().at("SSTab2").tabs[1].visible);
  EXPECT_FALSE(t.face().at("ChkOpenFilterWheel").visible);
  // Having no wheel is not an error, so the filter check stays armed.
  EXPECT_EQ(t.s().BlnFilterChkArmed, kTrue);
}

// A case label and the full script up to the reply that cannot be read.
struct BadReply {
  const char* what;
  Lines lines;
};

// Each case ends by writing "E" without waiting, showing the English error text and disarming the
// filter check. The silent failures above leave it armed.
TEST_F(SpecOpenTest, AReplyThatCannotBeReadEndsThroughTheErrorPath) {
  // Every case shares the identity and an accepted Q.
  const Lines head = {{"?", kIdentitySingle}, {"Q", "OK\r"}};
  const std::vector<BadReply> cases = {
      {"count not a number", concat({head, {{"L", "0501007\rx\r2304000\r0\rOK\r"}}})},
      {"missing field", concat({head, {{"L", ""}}})},
      {"four gratings",
       concat({head, {{"L", "0501007\r4\r2304000\r0\rOK\r"}, {"T01", "N\r"}, {"T02", "N\r"}, {"T03", "N\r"},
                      {"T04", "N\r"}}})},
      {"no grating in use", concat({{{"?", kIdentitySingle}}, readback(), {{"v", "1\rOK\r"}, {"g", "OK\r"},
                                                                            {"b", "0\rOK\r"}}})},
  };
  for (const auto& c : cases) {
    TestInstance inst;
    inst.s().IntLanguage = 1;
    script(*inst.port, c.lines);
    inst.port->expect("E");  // leaves the open bracket, no wait
    inst.ctx().conn->SpecOpen(1);
    inst.port->verify();
    EXPECT_EQ(inst.port->writtenLines().back(), "E") << c.what;
    EXPECT_EQ(inst.dialogs.lastText(), "Error in calling function SepcOpen.") << c.what;
    EXPECT_EQ(inst.s().BlnBusy, kFalse) << c.what;
    // Disarmed here, unlike every silent failure above.
    EXPECT_EQ(inst.s().BlnFilterChkArmed, kFalse) << c.what;
  }
}

// Opening fails before anything is written. 8002 ends silently, while 8005 shows one message in
// the default language.
TEST_F(SpecOpenTest, PortOpenFailures) {
  // 8002 (no such port) is silent; a port held by another program is reported, and nothing is written.
  for (const auto& [code, message] : std::vector<std::pair<int, std::string>>{{8002, ""}, {8005, "SpecOpen发生错误！"}}) {
    TestInstance inst;
    inst.port->openFails(code);
    inst.ctx().conn->SpecOpen(4);
    EXPECT_EQ(inst.dialogs.lastText(), message) << code;
    EXPECT_LE(inst.dialogs.messages().size(), 1u);
    // No bytes reach the port when the open itself fails.
    EXPECT_TRUE(inst.port->written().empty()) << code;
    EXPECT_EQ(inst.s().BlnBusy, kFalse) << code;
    EXPECT_EQ(inst.s().BlnConnectStatus, kFalse) << code;
  }
}

// The close is scheduled one second into the wait for Q's reply. Since SpecOpen runs the loop
// while it waits, the close fires inside the open and the next write fails into the error dialog.
TEST_F(SpecOpenTest, SpecCloseDuringTheWaitMakesTheNextWriteFailCleanly) {
  script(*t.port, {{"?", kIdentitySingle}, {"Q", ""}});
  t.loop.schedule(1.0, [&] { t.ctx().conn->SpecClose(); });
  t.ctx().conn->SpecOpen(1);
  t.port->verify();
  EXPECT_EQ(t.dialogs.texts(), std::vector<std::string>{"SpecOpen发生错误！"});
  EXPECT_EQ(t.s().BlnBusy, kFalse);
  EXPECT_EQ(t.s().BlnConnectStatus, kFalse);
  EXPECT_FALSE(t.port->isOpen());
}

// Connects, lets the fake device hang up and gives the loop 0.1 s to notice, then opens again. The
// new open must clear the hung-up mark.
TEST_F(SpecOpenTest, OpensAgainAfterTheDeviceHungUp) {
  open(singleExit(readback()));
  t.port->hangUp(t.loop.now());
  t.loop.runFor(0.1);
  ASSERT_TRUE(t.ctx().chan->hungUp());
  t.dialogs.clear();
  open(singleExit(readback()));
  EXPECT_FALSE(t.ctx().chan->hungUp());
  EXPECT_EQ(t.s().BlnConnectStatus, kTrue);
  EXPECT_TRUE(t.dialogs.messages().empty()) << t.dialogs.lastText();
}

// ---- what is on the line when the port opens --------------------------------

// Answers still on their way from before this open: the one that arrives while
// the port opens, and the one that lands between the "?" and its own answer.
// Neither is ever read as the identify reply: every reply after it would be one off.
TEST_F(SpecOpenTest, ALateReplyIsNeverTakenForTheIdentifyReply) {
  // If this model-999 answer were taken as the identify, IntSpecType would be 999 and every later
  // reply would be read against the wrong query.
  const std::string lateIdentity = "DDMC0999\r0\rOK\r";
  struct Case {
    const char* what;
    std::function<void(TestInstance&)> arrange;
    Lines identify;
  };
  // The first case lands a stale identity 1 ms after the open starts. The second has no arranged
  // data and scripts a split answer to "?".
  const std::vector<Case> cases = {
      {"late answer to the last open's \"?\" as the port opens",
       [&](TestInstance& i) { i.port->inject(lateIdentity, i.loop.now() + 0.001); },
       {{"?", kIdentity}}},
      {"late \"OK\" just ahead of the answer", [](TestInstance&) {}, {}},
  };
  for (const auto& c : cases) {
    TestInstance inst;
    c.arrange(inst);
    // A stray "OK" followed by the identity makes the open ask "?" once more, and only the second
    // answer counts.
    if (c.identify.empty()) {
      inst.port->expect("?", {"OK\r", kIdentity});  // the first piece is an earlier command's
      inst.port->expect("?", {kIdentity});
    } else {
      script(*inst.port, c.identify);
    }
    // After the identify comes the same double-exit read-back as the first test.
    script(*inst.port, concat({readback(), kExitReadbacks, kDrive}));
    inst.ctx().conn->SpecOpen(1);
    inst.port->verify();
    EXPECT_EQ(inst.s().IntSpecType, 302) << c.what;
    EXPECT_EQ(inst.s().IntDoubleOutStype, 1) << c.what;
    EXPECT_EQ(inst.s().StrSpecNo, "0501007") << c.what;
    EXPECT_EQ(inst.s().LngCurrentPos, 2281985) << c.what;
    // readEverything on the last open confirms the whole read-back completed.
    EXPECT_TRUE(inst.ctx().lineControl->lastOpen().readEverything()) << c.what;
    EXPECT_TRUE(inst.dialogs.messages().empty()) << c.what << ": " << inst.dialogs.lastText();
  }
}

// Progress bytes of a move the instrument still runs: no reply and no garbled
// instrument but a moving one, said as such; once it stands, the open is as usual.
TEST_F(SpecOpenTest, AnInstrumentStillMovingIsReportedAsMovingAndOpensOnceItStands) {
  // Two streams of progress bytes: one dense enough to be recognised before "?" is sent, one
  // sparse enough that "?" goes out first.
  struct Case {
    const char* what;
    double spacing;  // seconds between progress bytes
    bool asks;       // the "?" goes out before the stream is recognised
  };
  for (const Case& c : {Case{"fast stream", 0.01, false}, Case{"slow stream", 0.2, true}}) {
    TestInstance inst;
    const double t0 = inst.loop.now();
    // Bytes arrive for 20 s: 2000 at 0.01 s spacing, 100 at 0.2 s.
    for (int k = 0; t0 + k * c.spacing < t0 + 20; ++k) inst.port->inject("\x05", t0 + k * c.spacing);
    if (c.asks) inst.port->expect("?");  // queued behind the move
    inst.ctx().conn->SpecOpen(1);
    inst.port->verify();
    // The fast stream stops the open before any write, while the slow one lets only "?" out.
    EXPECT_EQ(inst.port->written(), c.asks ? "?\r" : "") << c.what;
    EXPECT_EQ(inst.ctx().lineControl->lastOpen().end, OpenEnd::Moving) << c.what;
    // The open gives up well before the 20-second stream ends.
    EXPECT_LT(inst.loop.now() - t0, 5.0) << c.what;
    EXPECT_FALSE(inst.port->isOpen()) << c.what;
    EXPECT_EQ(inst.s().BlnConnectStatus, kFalse) << c.what;
    EXPECT_EQ(inst.s().BlnBusy, kFalse) << c.what;
    EXPECT_TRUE(inst.dialogs.messages().empty()) << c.what << ": " << inst.dialogs.lastText();
    // Diagnosis reads the last open's end from the context, and the device name only appears in
    // the text.
    const OpenDiagnosis d = diagnoseOpenFailure(inst.ctx(), "/dev/ttyX");
    EXPECT_EQ(d.kind, OpenFailureKind::InstrumentMoving) << c.what;
    EXPECT_NE(d.text.find("/dev/ttyX is still moving"), std::string::npos) << d.text;

    // Running the loop past the stream's end leaves a quiet line, so the second open reads back
    // normally.
    inst.loop.runFor(20);
    script(*inst.port, concat({{{"?", kIdentitySingle}}, readback(), kDrive}));
    inst.ctx().conn->SpecOpen(1);
    inst.port->verify();
    EXPECT_TRUE(inst.ctx().lineControl->lastOpen().readEverything()) << c.what;
    // Called with no device name, after a successful open the kind is None.
    EXPECT_EQ(diagnoseOpenFailure(inst.ctx()).kind, OpenFailureKind::None);
  }
}

// A move that ends while the open looks: its end mark is no answer to "?", the
// next "?" is.
TEST_F(SpecOpenTest, AMoveThatEndsDuringTheOpenIsWaitedFor) {
  // 0.02 ends the move during the first look at the line, and 0.6 ends it while waiting for the
  // "?" reply.
  for (double endsAt : {0.02, 0.6}) {  // in the first look at the line; in the wait for the "?"
    TestInstance inst;
    const double t0 = inst.loop.now();
    // Progress bytes every 0.2 s until the move ends: one at 0.02, three at 0.6.
    for (double at = t0; at < t0 + endsAt; at += 0.2) inst.port->inject("\x45", at);
    // The explicit length 4 keeps the leading NUL. Built from the bare literal, the string would
    // stop at that NUL and be empty.
    inst.port->inject(std::string("\0OK\r", 4), t0 + endsAt);
    Lines lines = concat({{{"?", kIdentitySingle}}, readback(), kDrive});
    // When the move ends after the first "?", that "?" gets no answer of its own and a second one
    // is asked.
    if (endsAt > 0.1) lines.insert(lines.begin(), Lines::value_type{"?", ""});
    script(*inst.port, lines);
    inst.ctx().conn->SpecOpen(1);
    inst.port->verify();
    EXPECT_TRUE(inst.ctx().lineControl->lastOpen().readEverything()) << endsAt;
    EXPECT_TRUE(inst.dialogs.messages().empty()) << endsAt << ": " << inst.dialogs.lastText();
  }
}

// ---- why an open did not connect ------------------------------------------

TEST_F(SpecOpenTest, EachWayAnOpenEndsHasItsKindAndLine) {
  // One device file exists and one does not. They only feed the diagnosis text, while the fake
  // port decides the outcome.
  TempDir dir;
  const std::string there = dir.file("ttyFAKE");
  { std::ofstream(there) << ""; }
  const std::string missing = dir.file("ttyNONE");
  struct Case {
    const char* what;
    std::string device;
    std::function<void(TestInstance&)> arrange;
    OpenFailureKind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"connected", there, [](TestInstance& i) { script(*i.port, concat({{{"?", kIdentitySingle}}, readback(), kDrive})); },
       OpenFailureKind::None, ""},
      {"no such device", missing, [](TestInstance& i) { i.port->openFails(kErrInvalidPort); },
       OpenFailureKind::NoSuchPort, "no such port " + missing + ": No such file or directory"},
      {"held by another program", there, [](TestInstance& i) { i.port->openFails(kErrPortInUse); },
       OpenFailureKind::InUse, "port " + there + " is in use by another program"},
      {"silence", there, [](TestInstance& i) { script(*i.port, {{"?", ""}}); }, OpenFailureKind::NoAnswer,
       "no answer from an instrument on " + there + " (is it switched on, the cable plugged in, the port the right one?)"},
      {"no identify reply", there, [](TestInstance& i) { script(*i.port, {{"?", "12\rOK\r"}}); },
       OpenFailureKind::NoAnswer, "no answer from an instrument on " + there},
      {"error path", there,
       [](TestInstance& i) {
         i.s().IntLanguage = 1;
         script(*i.port, {{"?", kIdentitySingle}, {"Q", ""}});
         i.port->expect("E");
       },
       OpenFailureKind::Other, "no connection to an instrument on " + there + ": Error in calling function SepcOpen."},
  };
  for (const auto& c : cases) {
    TestInstance inst;
    c.arrange(inst);
    inst.ctx().conn->SpecOpen(1);
    inst.port->verify();
    const OpenDiagnosis d = diagnoseOpenFailure(inst.ctx(), c.device);
    EXPECT_EQ(d.kind, c.kind) << c.what;
    // Only a prefix is compared, so the silence text may continue past what the case lists.
    EXPECT_EQ(d.text.substr(0, c.text.size()), c.text) << c.what;
    // A connected open must give an empty text, and every failure a non-empty one.
    EXPECT_EQ(c.text.empty(), d.text.empty()) << c.what;
  }
}

// After a full single-exit open, SpecClose drops the connection but keeps the read values.
TEST(SpecClose, DisconnectsAndKeepsTheValuesRead) {
  TestInstance t;
  script(*t.port, concat({{{"?", kIdentitySingle}}, readback(), kDrive}));
  t.ctx().conn->SpecOpen(1);
  t.ctx().conn->SpecClose();
  EXPECT_FALSE(t.port->isOpen());
  EXPECT_EQ(t.s().BlnConnectStatus, kFalse);
  EXPECT_EQ(t.s().BlnFilterChkArmed, kFalse);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
  EXPECT_EQ(t.face().at("Image1").picture, 3);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(t.face().at("ImageGratingStatus", j).picture, 5);
  EXPECT_EQ(t.s().StrSpecNo, "0501007");
  EXPECT_EQ(t.s().LngCurrentPos, 2281985);
  // 13 = one "?" + nine bracket lines + three drive queries, so the close sends nothing.
  EXPECT_EQ(t.port->writtenLines().size(), 13u);  // nothing sent by the close
}

// The prompt's answer picks the port number. Out-of-range values, unreadable text and a cancel
// open nothing.
TEST(MnuOpenCom, PromptsForAPortFromOneToSixteen) {
  struct Case {
    std::optional<std::string> answer;
    int opened;  // 0: nothing happens
  };
  // " 7 x" opens port 7, so leading spaces and trailing text are tolerated. 0, 17 and 99999 fall
  // outside 1–16.
  const std::vector<Case> cases = {{"3", 3}, {"1", 1}, {"16", 16}, {" 7 x", 7}, {"0", 0}, {"17", 0},
                                   {"abc", 0}, {"99999", 0}, {std::nullopt, 0}};
  for (const auto& c : cases) {
    TestInstance t;
    t.s().IntComUsing = 5;
    // A nullopt answer stands for a cancelled prompt.
    t.dialogs.inputNext(c.answer);
    // Only an answer that opens a port needs a script, and silence keeps the open short.
    if (c.opened) script(*t.port, {{"?", ""}});  // no instrument there
    // The caption is set first because a close caption makes the same click disconnect instead of
    // prompting, as shown below.
    t.face().at("MnuOpenCom").caption = "打开串口";
    t.ctx().conn->MnuOpenCom_Click();
    const std::string label = c.answer.value_or("<cancel>");
    ASSERT_EQ(t.dialogs.prompts().size(), 1u) << label;
    EXPECT_EQ(t.dialogs.prompts()[0].prompt, "请输入串口号:");
    EXPECT_EQ(t.dialogs.prompts()[0].title, "连接串口");
    // The extra prompt value is the port currently in use, here the 5 set above.
    EXPECT_EQ(t.dialogs.prompts()[0].extra, "5");
    EXPECT_EQ(t.port->openCount(), c.opened ? 1 : 0) << label;
    if (c.opened) {
      EXPECT_EQ(t.port->openedPort(), c.opened) << label;
    }
  }
}

TEST(MnuOpenCom, EnglishPromptAndCloseCaption) {
  TestInstance t;
  // Language 2 also gives the English prompt.
  t.s().IntLanguage = 2;
  t.face().at("MnuOpenCom").caption = "Open the serial port";
  t.ctx().conn->MnuOpenCom_Click();
  ASSERT_EQ(t.dialogs.prompts().size(), 1u);
  EXPECT_EQ(t.dialogs.prompts()[0].prompt, "Please enter the serial number:");
  EXPECT_EQ(t.dialogs.prompts()[0].title, "Connect the serial port");

  TestInstance u;
  u.s().BlnConnectStatus = kTrue;
  u.s().BlnBusy = kTrue;
  u.face().at("MnuOpenCom").caption = "Close the serial port";
  // Clicking through the face with a close caption disconnects and clears the busy mark without
  // any prompt.
  u.face().on("MnuOpenCom").click();
  EXPECT_TRUE(u.dialogs.prompts().empty());
  EXPECT_EQ(u.s().BlnConnectStatus, kFalse);
  EXPECT_EQ(u.s().BlnBusy, kFalse);
}


// A close that fails still lets go of every mark, and says so in the message language.
TEST(SpecClose, AFailingCloseLetsTheMarkGoAndSaysSo) {
  // A failing close must still release the busy mark and report in the chosen language.
  for (i16 lang : {i16{0}, i16{1}}) {
    TestInstance t;
    t.s().IntLanguage = lang;
    t.port->open(1);
    // Raises busyDepth, which the close has to bring back to 0.
    t.ctx().acquireBusy();
    t.port->closeFails(kErrPortIo);
    t.ctx().conn->SpecClose();
    // The English text has two spaces before "Error!".
    EXPECT_EQ(t.dialogs.texts(), std::vector<std::string>{lang ? "SpecClose  Error!" : "SpecClose发生错误！"});
    EXPECT_EQ(t.s().BlnBusy, kFalse);
    EXPECT_EQ(t.ctx().busyDepth, 0);
  }
}

}  // namespace
}  // namespace dd::test
