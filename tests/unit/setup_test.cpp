// Instrument and grating set-up commands: the exact lines on the wire, the
// grating read-back, the two calibrations, failures and the busy mark.
#include <string>
#include <vector>

#include "config/Setup.h"
#include "setup_fixture.h"

namespace dd::test {
namespace {

// Fixture whose setup() hands each test the configured instrument's setup object, so its writes go
// through the same scripted port and the same state that the checks read.
struct SetupTest : ConfiguredTest {
  dd::Setup& setup() { return t.inst->setup; }
};

TEST_F(SetupTest, NewInstrumentWritesSystemDataAndADefaultSetPerGrating) {
  // Twenty lines in all: "S", three system values, five per grating for three gratings, and "E01".
  // Zero positions step by 2304000 / 3 = 768000, and the first argument 0 gives the "0" in "T01"
  // and "E01".
  const std::vector<std::string> want{"S",  "N501001", "3",       "2304000", "T01",     "0",    "1666666",
                                      "1200", "750",   "T02",     "768000",  "3333333", "600",  "750",
                                      "T03",  "1536000", "6666666", "300",   "750",     "E01"};
  scriptOk(want);
  setup().SetNewInstrument(0, 501001, 3, 2304000);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(sent().size(), 20u);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
  EXPECT_TRUE(messages().empty());
  // The state waits for the next open.
  EXPECT_EQ(t.s().StrSpecNo, "0501001");
}

TEST_F(SetupTest, NewInstrumentSpreadsZeroPositionsByTheGratingCount) {
  scriptOk({"S", "N7", "2", "1152000", "T21", "0", "1666666", "1200", "750", "T22", "576000", "3333333", "600",
            "750", "E21"});
  // With first argument 2 the codes become "T21", "T22" and "E21". The second zero position is
  // 1152000 / 2 = 576000.
  setup().SetNewInstrument(2, 7, 2, 1152000);
  EXPECT_TRUE(t.port->verify());

  // A count of 0 writes the system data only.
  t.port->clearLog();
  // The closing line here is "E01" although the other calls in this test use "E21". The script
  // pins that exact text.
  scriptOk({"S", "N7", "0", "1152000", "E01"});
  setup().SetNewInstrument(0, 7, 0, 1152000);
  EXPECT_TRUE(t.port->verify());
}

TEST_F(SetupTest, SystemParametersAloneAreBracketedAndLeaveTheStateAsItWas) {
  scriptOk({"S", "N511001", "2", "1152000", "E01"});
  setup().SetSystemParamter(0, 511001, 2, 1152000);
  EXPECT_TRUE(t.port->verify());
  // State keeps the configured 3 gratings and 2304000 steps although 2 and 1152000 went out. Only
  // the instrument learns the new values.
  EXPECT_EQ(t.s().IntGratingCounts, 3);
  EXPECT_EQ(t.s().LngSpecTotalSteps, 2304000);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

TEST_F(SetupTest, InstrumentTypeSendsTheModelNumberAndTheExitTypeDigit) {
  struct Case {
    std::string model, type, line1, line2;
  };
  // Each case gives the model line and then the type line. Types 0, 1 and 2 go out as given. An
  // empty type or "x" becomes "0". Type "5" repeats the model line. An empty model sends a bare
  // "~".
  const std::vector<Case> cases{
      {"123", "1", "~123", "1"},   {"1234", "2", "~1234", "2"}, {"1234", "0", "~1234", "0"},
      {"1234", "", "~1234", "0"},  {"302", "x", "~302", "0"},   {"1234", "5", "~1234", "~1234"},
      {"12345", "1", "~1235", "1"}, {"", "2", "~", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model + "/" + c.type);
    // Clearing the log per case makes verify() judge only this case's two lines.
    t.port->clearLog();
    scriptOk({c.line1, c.line2});
    setup().SetInstrumentType(c.model, c.type);
    EXPECT_TRUE(t.port->verify());
    EXPECT_EQ(t.s().BlnBusy, kFalse);
  }
}

TEST_F(SetupTest, InstrumentTypeFailureShowsAPlainErrorBox) {
  t.port->close();
  setup().SetInstrumentType("123", "1");
  ASSERT_EQ(t.dialogs.messages().size(), 1u);
  EXPECT_EQ(t.dialogs.messages()[0].text, "错误");
  EXPECT_EQ(t.dialogs.messages()[0].icon, Icon::None);
  EXPECT_EQ(t.s().BlnBusy, kFalse);
  // Language 1 switches the same failure to its English text.
  t.s().IntLanguage = 1;
  setup().SetInstrumentType("123", "1");
  EXPECT_EQ(t.dialogs.lastText(), "Error");
}

TEST_F(SetupTest, NewGratingWritesThenReadsTheGratingBackWithTheReportedDesk) {
  // Desk 1 makes the read-back ask "T12", while the write uses the first argument's "T02". Index 1
  // is grating 2.
  t.s().IntGratingDeskNo = 1;
  t.s().GratingInstalled[1] = kFalse;
  // Each pair is the line the code must write and the reply the port gives to it. After "E", "v",
  // "g" and "b" refresh speed, grating and position.
  script({{"S", ""}, {"T02", ""}, {"1000", ""}, {"12345", ""}, {"100", ""}, {"500", ""}, {"E01", ""},
          {"Q", ""}, {"T12", "1000\r12345\r100\r500\rOK\r"}, {"E", ""},
          {"v", "7\rOK\r"}, {"g", "2\rOK\r"}, {"b", "768000\rOK\r"}});
  setup().SetNewGrating(0, 2, 1000, 12345, 100, 500);
  EXPECT_TRUE(t.port->verify());
  const ControlState& s = t.s();
  EXPECT_EQ(s.GratingZeroPos[1], 1000);
  EXPECT_EQ(s.GratingLines[1], 100);
  EXPECT_DOUBLE_EQ(s.GratingEmendation[1], 123.45);  // below 150 lines: scale 100
  EXPECT_DOUBLE_EQ(s.GratingBlazeWaveL[1], 500);
  EXPECT_EQ(s.GratingInstalled[1], kTrue);
  EXPECT_EQ(s.IntRunSpeed, 7);
  EXPECT_EQ(s.IntCurrentGrating, 2);
  EXPECT_EQ(s.LngCurrentPos, 768000);
  EXPECT_EQ(s.BlnBusy, kFalse);
}

// An "N" reply marks grating 3 (index 2) not installed. The closing "E" and the v/g/b refresh
// still run.
TEST_F(SetupTest, NewGratingAnsweredNotInstalledStillClosesAndRefreshesTheDrive) {
  script({{"S", ""}, {"T03", ""}, {"0", ""}, {"6666666", ""}, {"300", ""}, {"0", ""}, {"E01", ""},
          {"Q", ""}, {"T03", "N\r"}, {"E", ""},
          {"v", "3\rOK\r"}, {"g", "1\rOK\r"}, {"b", "111729\rOK\r"}});
  setup().SetNewGrating(0, 3, 0, 6666666, 300, 0);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().GratingInstalled[2], kFalse);
  EXPECT_EQ(t.s().GratingZeroPos[2], 1536000);  // the rest of the grating stays
  EXPECT_EQ(t.s().IntRunSpeed, 3);
}

// The reply holds two values before "OK" where four are read. The script ends at "T01", so
// verify() also proves that no "E" or refresh went out.
TEST_F(SetupTest, NewGratingWithAShortReadBackFailsBeforeTheClosingE) {
  script({{"S", ""}, {"T01", ""}, {"0", ""}, {"1666666", ""}, {"1200", ""}, {"750", ""}, {"E01", ""},
          {"Q", ""}, {"T01", "0\r1666666\rOK\r"}});
  setup().SetNewGrating(0, 1, 0, 1666666, 1200, 750);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.dialogs.texts(), std::vector<std::string>{"SetNewGrating发生错误！"});
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

// With one grating the limit is 46.29 nm, so -46.3 is refused before anything is written.
TEST_F(SetupTest, ZeroPositionCalibrationIsRefusedBeyondTheDeviationLimit) {
  setup().SetRealyZeroPos(0, 1, -46.3);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(t.dialogs.texts(), std::vector<std::string>{"校正的零级波长偏差不能大于46.29nm，请重新调整光谱仪！"});

  // Two gratings: a wider limit, judged on the grating in use.
  t.dialogs.clear();
  t.s().IntGratingCounts = 2;
  t.s().IntLanguage = 1;
  setup().SetRealyZeroPos(0, 2, 185);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(t.dialogs.lastText(),
            "The zero-order wavelength deviation of correction should not be greater than 184.80nm，please readjust "
            "the spectrometer.");

  // An offset within the limit passes the check. Here, with nothing scripted, the call ends in its
  // named error with nothing sent, and the mark is cleared.
  t.dialogs.clear();
  t.s().IntGratingCounts = 1;
  setup().SetRealyZeroPos(0, 1, 0.5);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(t.dialogs.lastText(), "SetRealyZeroPos  Error!");
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

TEST_F(SetupTest, ZeroPositionCalibrationWritesThePositionOfTheObservedWavelength) {
  // 0.5 nm on grating 1: asin(0.5 / 1666.666) of a turn of 2304000 steps.
  scriptOk({"S", "Z21", "110", "E21"});
  // 0.5 / 1666.666 = 0.0003 rad. 0.0003 / 2π × 2304000 ≈ 110.
  setup().SetRealyZeroPos(2, 1, 0.5);
  EXPECT_TRUE(t.port->verify());
  EXPECT_TRUE(messages().empty());

  // The limit itself is accepted.
  t.port->clearLog();
  // asin(-46.29 / 1666.666) × 2304000 / 2π ≈ -10186 steps. That is written wrapped to 2304000 -
  // 10186 = 2293814, and the stored zero position of grating 1 stays 0.
  scriptOk({"S", "Z01", "2293814", "E01"});
  setup().SetRealyZeroPos(0, 1, -46.29);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().GratingZeroPos[0], 0);
}

TEST_F(SetupTest, ZeroPositionThatCannotBeComputedIsNotWritten) {
  // Grating 2 has no factor: its position would be a made-up 0 that wipes its calibration.
  t.s().GratingEmendation[1] = 0;
  setup().SetRealyZeroPos(0, 2, 0.5);
  EXPECT_TRUE(sent().empty());
  // The message names the conversion that failed, not SetRealyZeroPos.
  EXPECT_EQ(t.dialogs.texts(), std::vector<std::string>{"lngWaveLToPos发生错误！"});
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

TEST_F(SetupTest, FactorCalibrationScalesTrueOverShown) {
  // 1666666 × 546.07 / 546.5 ≈ 1665355. The new factor is the old one scaled by true over shown.
  scriptOk({"S", "C01", "1665355", "E01"});
  setup().SetRealyEmendation(0, 1, 546.07, 546.5);
  EXPECT_TRUE(t.port->verify());

  // A coarse grating keeps its factor x100.
  t.port->clearLog();
  t.s().GratingLines[2] = 100;
  t.s().GratingEmendation[2] = 20000;
  // Grating 3 has 100 lines, so its stored 20000 goes out ×100. 2000000 × 546.07 / 546.5 ≈
  // 1998426, and the state's factor is left at 20000.
  scriptOk({"S", "C03", "1998426", "E01"});
  setup().SetRealyEmendation(0, 3, 546.07, 546.5);
  EXPECT_TRUE(t.port->verify());
  EXPECT_DOUBLE_EQ(t.s().GratingEmendation[2], 20000);
}

TEST_F(SetupTest, FactorCalibrationWithAShownWavelengthOfZeroFailsAfterTheAnnouncement) {
  // "S" and "C01" are written before the division by the shown 0 fails, so the instrument has seen
  // the announcement.
  scriptOk({"S", "C01"});
  setup().SetRealyEmendation(0, 1, 546.07, 0);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.dialogs.texts(), std::vector<std::string>{"SetRealyEmendation发生错误！"});
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

TEST_F(SetupTest, EveryOperationOnAClosedPortNamesItselfAndClearsTheMark) {
  t.port->close();
  t.s().IntLanguage = 1;
  setup().SetSystemParamter(0, 1, 2, 3);
  setup().SetNewInstrument(0, 1, 2, 3);
  setup().SetNewGrating(0, 1, 0, 1, 1200, 750);
  setup().SetRealyZeroPos(0, 1, 0);
  setup().SetRealyEmendation(0, 1, 500, 500);
  // SetRealyEmendation's text uses a lowercase "error!", unlike the others. A zero busyDepth shows
  // that every failing path released its hold.
  EXPECT_EQ(messages(), (std::vector<std::string>{"SetSystemParamter  Error!", "SetNewInstrument  Error!",
                                                  "SetNewGrating  Error!", "SetRealyZeroPos  Error!",
                                                  "SetRealyEmendation error!"}));
  EXPECT_EQ(t.s().BlnBusy, kFalse);
  EXPECT_EQ(t.ctx().busyDepth, 0);
}

TEST_F(SetupTest, TheMarkIsHeldForTheWholeExchangeAndRefusesAnInterleavedCall) {
  std::vector<Bool16> busyAtWrites;
  t.port->expect("S", {"OK\r"});
  t.port->expect("N1", {"OK\r"});
  t.port->expect("2", {"OK\r"});
  t.port->expect("3", {"OK\r"});
  t.port->expect("E01", {"OK\r"});
  // A host call arriving while the write waits for "N1"'s reply.
  t.loop.schedule(0.005, [&] {
    // Fires 5 ms into the exchange while the write of "N1" waits for its reply, so the mark read
    // here must be set.
    busyAtWrites.push_back(t.s().BlnBusy);
    // Refused by the mark: the five-line script still verifies, so this call wrote nothing.
    setup().SetRealyEmendation(0, 1, 500, 500);
  });
  setup().SetSystemParamter(0, 1, 2, 3);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(busyAtWrites, std::vector<Bool16>{kTrue});
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

TEST_F(SetupTest, AnOperationCalledInsideAnOuterHoldRunsAndLeavesTheMarkToTheHolder) {
  t.ctx().acquireBusy();
  scriptOk({"S", "N1", "2", "3", "E01"});
  // Inside the outer hold the operation runs its full exchange but leaves the mark set. Only
  // releaseBusy() clears it.
  t.ctx().callHolding([&] { setup().SetSystemParamter(0, 1, 2, 3); });
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().BlnBusy, kTrue);
  t.ctx().releaseBusy();
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

}  // namespace
}  // namespace dd::test
