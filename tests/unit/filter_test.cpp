// Filter wheel: geometry, start table and use on the wire, the shared
// read-back parses, and the two filter pages with their checks.
#include <string>
#include <vector>

#include "accessories/FilterWheel.h"
#include "setup_fixture.h"

namespace dd::test {
namespace {

// Eight positions for the eight anchor boxes. The first six are 2133 apart. The last two (77, 88)
// lie past a six-filter wheel, so a write of six must leave them out.
const i32 kSpaced[8] = {0, 2133, 4266, 6399, 8532, 10665, 77, 88};
// The read-back reply for the six-filter write has one field per carriage return: status 1, count
// 6, zero position 1000, total steps 12800, the six positions, then OK.
const std::string kSixFilters = "1\r6\r1000\r12800\r0\r2133\r4266\r6399\r8532\r10665\rOK\r";

// Every test drives the configured instance from the shared fixture. The helpers read and type
// control state through its face, where index -1 means a control that is not part of an array.
struct FilterTest : ConfiguredTest {
  FilterWheel& wheel() { return t.inst->filter; }
  Face& face() { return t.face(); }
  std::string text(const char* name, int index = -1) { return face().at(name, index).text; }
  bool visible(const char* name, int index = -1) { return face().at(name, index).visible; }
  void type(const char* name, int index, const std::string& s) { face().setText(name, index, s); }

  // Scripts the whole write as the port must see it: S, each value, then E01 and Q, each answered
  // OK. Then comes F, whose answer is the read-back, and a final E with no answer; verify() checks
  // this order.
  void expectWheelWrite(const std::vector<std::string>& values, const std::string& readBack) {
    scriptOk({"S"});
    scriptOk(values);
    scriptOk({"E01", "Q"});
    script({{"F", readBack}, {"E", ""}});
  }
  // The start table of grating 1 for 320, 535 and 850 nm.
  void expectTableOfGrating1() {
    // p14 announces four entries, each a step position followed by its number: the three start
    // positions plus one end entry, numbered 1 to 4.
    scriptOk({"p14", "70845", "1", "119830", "2", "196249", "3", "371200", "4"});
  }
};

TEST_F(FilterTest, GeometryIsWrittenForTheCountedFiltersAndReadBackOntoThePage) {
  t.s().BlnFilterChkArmed = kTrue;  // a live box must not ask when code sets it
  // Hiding the tab and the box before the write lets the checks at the end show that a good
  // read-back makes both visible again.
  face().setTabVisible("SSTab2", 1, false);
  face().setVisible("ChkOpenFilterWheel", false);
  // Only six values follow F6, matching the count, so kSpaced's last two entries never reach the
  // wire.
  expectWheelWrite({"F6", "1000", "12800", "0", "2133", "4266", "6399", "8532", "10665"}, kSixFilters);
  wheel().SetNewFilterWheel(6, 1000, 12800, kSpaced);
  EXPECT_TRUE(t.port->verify());

  const ControlState& s = t.s();
  EXPECT_EQ(s.IntFilterStatus, 1);
  EXPECT_EQ(s.IntFilterCounts, 6);
  EXPECT_EQ(s.IntFilterZeroPos, 1000);
  EXPECT_EQ(s.LngFilterTotalSteps, 12800);
  EXPECT_EQ(s.FilterPos[5], 10665);
  // FilterPos[6] lies past the counted filters and reads 0 after the read-back.
  EXPECT_EQ(s.FilterPos[6], 0);
  EXPECT_EQ(text("CboFilterCounts"), "6");
  EXPECT_EQ(text("TxtFirstFilterPos"), "1000");
  for (int i = 0; i < 8; ++i) {
    // Boxes below the count are visible and boxes 6 and 7 hidden, yet all eight show their
    // FilterPos entry.
    EXPECT_EQ(visible("TxtFilterAnchor", i), i < 6) << i;
    EXPECT_EQ(text("TxtFilterAnchor", i), std::to_string(s.FilterPos[static_cast<std::size_t>(i)]));
  }
  // The box takes 1 from status 1 in the read-back.
  EXPECT_EQ(face().at("ChkOpenFilterWheel").value, 1);
  EXPECT_TRUE(visible("ChkOpenFilterWheel"));
  EXPECT_TRUE(face().at("SSTab2").tabs[1].visible);
  EXPECT_TRUE(t.dialogs.messages().empty());
  // The flags held during the exchange are lowered again afterwards.
  EXPECT_EQ(s.BlnInnerChange, kFalse);
  EXPECT_EQ(s.BlnBusy, kFalse);
}

TEST_F(FilterTest, AnInstrumentWithoutWheelDataLeavesTheMembersAndGraysTheBox) {
  // Seeded so the test can show that a read-back with status 2 touches neither this nor the count.
  t.s().FilterPos[0] = 42;
  t.s().IntFilterCounts = 3;
  // Status 2 is the first field; the zeros after it are not taken.
  expectWheelWrite({"F2", "0", "12800", "0", "2133"}, "2\r0\r0\r0\rOK\r");
  wheel().SetNewFilterWheel(2, 0, 12800, kSpaced);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().IntFilterStatus, 2);
  EXPECT_EQ(t.s().IntFilterCounts, 3);
  EXPECT_EQ(t.s().FilterPos[0], 42);
  // The box takes 2, its grayed state, from the status.
  EXPECT_EQ(face().at("ChkOpenFilterWheel").value, 2);
  EXPECT_TRUE(visible("ChkOpenFilterWheel"));
}

TEST_F(FilterTest, TheHostCannotWriteAWheelThatCouldNotBeReadBack) {
  // Nine filters exceed the eight boxes, and a zero position of 32768 is past the 32767 limit.
  // Both calls return before anything is sent or shown.
  wheel().SetNewFilterWheel(9, 1000, 12800, kSpaced);
  wheel().SetNewFilterWheel(6, 32768, 12800, kSpaced);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

TEST_F(FilterTest, AReadBackThatDoesNotFitEndsWithTheOperationsMessage) {
  // Language 1 selects the English form of the failure message.
  t.s().IntLanguage = 1;
  // The reply's zero position of 40000 is out of range, so parsing fails after the count has
  // already been stored.
  expectWheelWrite({"F1", "1000", "12800", "0"}, "1\r1\r40000\r12800\r0\rOK\r");
  wheel().SetNewFilterWheel(1, 1000, 12800, kSpaced);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(messages(), std::vector<std::string>{"SetNewFilterWheel error！"});
  EXPECT_EQ(t.s().IntFilterCounts, 1);  // assigned before the failure
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

TEST_F(FilterTest, StartTablesStopAtTheFirstMissingGratingAndAreReadOnTheCoarsestOne) {
  // Grating 2 is missing, so tables go to grating 1 only, although grating 3 is installed.
  t.s().GratingInstalled = {kTrue, kFalse, kTrue};
  scriptOk({"S"});
  expectTableOfGrating1();
  scriptOk({"E01", "Q"});
  // The read-back query goes to grating 3 (p38), not grating 1; its reply, beginning with "/",
  // holds no table.
  script({{"p38", "/\rOK\r"}, {"E", ""}});
  // Element 0 is unused; the wavelengths for filters 1 to 3 sit at indices 1 to 3.
  std::vector<double> start{0, 320, 535, 850};
  wheel().SetFilterStartWavelen(3, start);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

TEST_F(FilterTest, TheStartTableReadBackShowsTheFiltersInUse) {
  t.s().GratingInstalled = {kTrue, kFalse, kFalse};
  // Seeded so the test can show that the end entry of the reply is not copied into FilterStartPos.
  t.s().FilterStartPos[4] = 5;
  scriptOk({"S"});
  expectTableOfGrating1();
  scriptOk({"E01", "Q"});
  // The reply gives count 4 and the same four position and number pairs that were written.
  script({{"p18", "4\r70845\r1\r119830\r2\r196249\r3\r371200\r4\rOK\r"}, {"E", ""}});
  std::vector<double> start{0, 320, 535, 850};
  wheel().SetFilterStartWavelen(3, start);
  EXPECT_TRUE(t.port->verify());

  const ControlState& s = t.s();
  EXPECT_EQ(s.IntFilterCurrentCounts, 4);
  EXPECT_EQ(s.FilterStartPos[2], 119830);
  EXPECT_EQ(s.FilterStartPos[4], 5);  // the end entry is not stored
  EXPECT_DOUBLE_EQ(s.FilterStartWaveL[3], 850);
  // The used-filter box shows 3, which is the count of 4 minus the end entry.
  EXPECT_EQ(text("CboFilterUsed"), "3");
  const std::vector<std::string> shown{"320", "535", "850"};
  // Only the three used start boxes and their labels stay visible out of boxes 1 to 5.
  for (int j = 1; j <= 5; ++j) {
    EXPECT_EQ(visible("TxtFilterStartWaveL", j), j <= 3) << j;
    EXPECT_EQ(visible("LblFilterNo", j), j <= 3) << j;
    if (j <= 3) {
      EXPECT_EQ(text("TxtFilterStartWaveL", j), shown[static_cast<std::size_t>(j - 1)]);
    }
  }
}

TEST_F(FilterTest, AnEmptyStartTableChangesNothing) {
  t.s().IntFilterCurrentCounts = 3;
  t.s().FilterStartWaveL[1] = 320;
  type("TxtFilterStartWaveL", 1, "321");
  // The parse works on StrReceiver directly, with no port exchange; a first field of "/" means no
  // table.
  t.s().StrReceiver = "/\rOK\r";
  wheel().parseStartTable();
  EXPECT_EQ(t.s().IntFilterCurrentCounts, 3);
  EXPECT_DOUBLE_EQ(t.s().FilterStartWaveL[1], 320);
  EXPECT_EQ(text("TxtFilterStartWaveL", 1), "321");
  // The used-count box keeps the 5 it already showed.
  EXPECT_EQ(text("CboFilterUsed"), "5");
}

TEST_F(FilterTest, StartWavelengthsAreRefusedSilentlyBeyondFiveOrPastTheArray) {
  std::vector<double> six{0, 1, 2, 3, 4, 5, 6};
  // Six filters exceed the five start boxes.
  wheel().SetFilterStartWavelen(6, six);
  std::vector<double> short3{0, 320, 535};
  // Three filters need indices 1 to 3, but this vector ends at index 2.
  wheel().SetFilterStartWavelen(3, short3);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(messages().empty());
}

TEST_F(FilterTest, UseOfTheWheelFollowsOnlyAnOkAnswer) {
  // S, f1 and E01 form one exchange; only an OK answer to f1 sets the status.
  script({{"S", ""}, {"f1", "OK\r"}, {"E01", ""}});
  wheel().SetFilterStatus(1);
  EXPECT_EQ(t.s().IntFilterStatus, 1);

  // E07 leaves the status as it was and shows its own message.
  script({{"S", ""}, {"f0", "E07\r"}, {"E01", ""}});
  wheel().SetFilterStatus(0);
  EXPECT_EQ(t.s().IntFilterStatus, 1);
  EXPECT_EQ(messages(), std::vector<std::string>{"请先设置滤光片轮参数！"});

  // E01 also leaves the status, but adds no message, so the one from E07 is still the only one.
  script({{"S", ""}, {"f0", "E01\r"}, {"E01", ""}});
  wheel().SetFilterStatus(0);
  EXPECT_EQ(t.s().IntFilterStatus, 1);
  EXPECT_EQ(messages().size(), 1u);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(t.s().BlnBusy, kFalse);
}

TEST_F(FilterTest, ChoosingTheTotalStepsSpacesTheCountedFiltersEvenly) {
  // Box 7 lies past the count of six and must keep its text.
  type("TxtFilterAnchor", 7, "keep");
  type("CboFilterCounts", -1, "6");
  // The first total-steps choice spaces six filters 2133 apart, which is 12800 divided by 6 and
  // truncated.
  face().operatorChoose("CboFilterTotalSteps", -1, 0);
  const std::vector<std::string> want{"0", "2133", "4266", "6399", "8532", "10665"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(text("TxtFilterAnchor", i), want[static_cast<std::size_t>(i)]);
  EXPECT_EQ(text("TxtFilterAnchor", 7), "keep");

  type("CboFilterCounts", -1, "8");
  // The second choice gives eight filters 8000 steps apart, a total of 64000.
  face().operatorChoose("CboFilterTotalSteps", -1, 1);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(text("TxtFilterAnchor", i), std::to_string(8000 * i));

  // No filters: nothing changes, nothing is said.
  type("CboFilterCounts", -1, "0");
  // A count of 0 is skipped before any spacing is computed, so the boxes keep their values and no
  // message appears.
  face().operatorChoose("CboFilterTotalSteps", -1, 0);
  EXPECT_EQ(text("TxtFilterAnchor", 1), "8000");
  EXPECT_TRUE(messages().empty());
}

TEST_F(FilterTest, TheCountShowsThatManyPositionBoxes) {
  type("CboFilterCounts", -1, "3");
  // Choosing item 2 of the count list selects 3, which shows boxes 0 to 2.
  face().operatorChoose("CboFilterCounts", -1, 2);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(visible("TxtFilterAnchor", i), i < 3) << i;
  type("CboFilterCounts", -1, "x");
  // A count that is not a number leaves the box visibility as it was.
  wheel().CboFilterCounts_Click();
  EXPECT_TRUE(visible("TxtFilterAnchor", 2));
}

TEST_F(FilterTest, TheGeometryPageChecksEveryBoxInOrder) {
  struct Case {
    const char* box;
    int index;
    std::string value, message, focus;
  };
  const std::string countMsg = "滤光片的数目只能是1到8之间的整数！";
  const std::string stepsMsg = "滤光片轮总步数只能是不超过65535的正数！";
  const std::string zeroMsg = "1号滤光片机械零位只能是不超过32767的正数！";
  const std::string posMsg = "滤光片的定位位置只能是不超过65535的正数！";
  // The count must be a whole number from 1 to 8, the total steps a whole number up to 65535, the
  // zero position a whole number up to 32767, and each anchor up to 65535. Text such as 2.5,
  // 12800.0 or an empty box fails. Anchors 6 and 7 are checked although the count is 6.
  const std::vector<Case> cases{
      {"CboFilterCounts", -1, "0", countMsg, "CboFilterCounts"},
      {"CboFilterCounts", -1, "9", countMsg, "CboFilterCounts"},
      {"CboFilterCounts", -1, "12", countMsg, "CboFilterCounts"},
      {"CboFilterCounts", -1, "2.5", countMsg, "CboFilterCounts"},
      {"CboFilterCounts", -1, "", countMsg, "CboFilterCounts"},
      {"CboFilterTotalSteps", -1, "12800.0", stepsMsg, "CboFilterTotalSteps"},
      {"CboFilterTotalSteps", -1, "65536", stepsMsg, "CboFilterTotalSteps"},
      {"CboFilterTotalSteps", -1, "-1", stepsMsg, "CboFilterTotalSteps"},
      {"TxtFirstFilterPos", -1, "32768", zeroMsg, "TxtFirstFilterPos"},
      {"TxtFirstFilterPos", -1, "1.5", zeroMsg, "TxtFirstFilterPos"},
      {"TxtFirstFilterPos", -1, "-1", zeroMsg, "TxtFirstFilterPos"},
      {"TxtFilterAnchor", 6, "65536", posMsg, "TxtFilterAnchor(6)"},
      {"TxtFilterAnchor", 7, "abc", posMsg, "TxtFilterAnchor(7)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.box) + "=" + c.value);
    type("CboFilterCounts", -1, "6");
    type("CboFilterTotalSteps", -1, "12800");
    type("TxtFirstFilterPos", -1, "1000");
    for (int i = 0; i < 8; ++i) type("TxtFilterAnchor", i, "0");
    // Only this box is wrong; every other box was just reset to a valid value.
    type(c.box, c.index, c.value);
    t.dialogs.clear();
    face().operatorClick("CmdFilterPosOK", -1);
    EXPECT_EQ(messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(face().focus(), c.focus);
    // The bad text stays in the box for the operator to correct.
    EXPECT_EQ(text(c.box, c.index), c.value);
    EXPECT_EQ(t.s().BlnBusy, kFalse);
  }
  // No failing case sends anything to the port.
  EXPECT_TRUE(sent().empty());
}

TEST_F(FilterTest, TheGeometryPageSpacesTheFiltersItselfAndAcceptsZeroSteps) {
  type("CboFilterCounts", -1, "2");
  type("CboFilterTotalSteps", -1, "0");
  type("TxtFirstFilterPos", -1, "32767");
  // The page computes positions itself from the count and total steps, so this junk is never
  // checked or sent.
  type("TxtFilterAnchor", 0, "junk");
  type("TxtFilterAnchor", 1, "junk");
  // A total of 0 places both filters at 0; 32767 is the largest zero position the page accepts.
  expectWheelWrite({"F2", "32767", "0", "0", "0"}, "0\r2\r32767\r0\r0\r0\rOK\r");
  face().operatorClick("CmdFilterPosOK", -1);
  EXPECT_TRUE(t.port->verify());
  // The page shows its success message after the write and read-back.
  EXPECT_EQ(messages(), std::vector<std::string>{"参数设置完成！"});
  EXPECT_EQ(t.s().IntFilterZeroPos, 32767);
}

TEST_F(FilterTest, TheGeometryPageRefillsFromTheStateAfterAFailure) {
  t.s().IntFilterCounts = 4;
  t.s().IntFilterZeroPos = 500;
  t.s().LngFilterTotalSteps = 64000;
  t.s().FilterPos = {0, 16000, 32000, 48000, 0, 0, 0, 0, 0};
  // A closed port makes SetNewFilterWheel fail.
  t.port->close();
  type("CboFilterCounts", -1, "6");
  face().operatorClick("CmdFilterPosOK", -1);
  // Only the wheel's failure message appears; the page adds no success message.
  EXPECT_EQ(messages(), std::vector<std::string>{"SetNewFilterWheel发生错误！"});
  // The wheel's own failure is its report; the page says no success.
  face().operatorClick("CmdFilterPosCancel", -1);
  // Cancel refills every box from the stored state, not from the 6 typed before.
  EXPECT_EQ(text("CboFilterCounts"), "4");
  EXPECT_EQ(text("CboFilterTotalSteps"), "64000");
  EXPECT_EQ(text("TxtFirstFilterPos"), "500");
  EXPECT_EQ(text("TxtFilterAnchor", 3), "48000");
}

TEST_F(FilterTest, TheStartWavelengthPageChecksCountAndOrder) {
  struct Case {
    std::string used;
    std::vector<std::string> starts;
    std::string message, focus;
  };
  // The used count must be 1 to 5, and each start must be strictly greater than the one before, so
  // equal values fail. A negative start gets its own message, ahead of the order check. Focus
  // moves to the box at fault.
  const std::vector<Case> cases{
      {"0", {}, "滤色片使用数目必须是1－5！", "CboFilterUsed"},
      {"6", {}, "滤色片使用数目必须是1－5！", "CboFilterUsed"},
      {"x", {}, "滤色片使用数目必须是1－5！", "CboFilterUsed"},
      {"2", {"320", "320"}, "各滤色片起始波长必须从小到大！", "TxtFilterStartWaveL(2)"},
      {"3", {"320", "535", "400"}, "各滤色片起始波长必须从小到大！", "TxtFilterStartWaveL(3)"},
      {"2", {"-5", "320"}, "滤色片起始波长必须大于零！", "TxtFilterStartWaveL(1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.used);
    t.dialogs.clear();
    face().setFocus("CboFilterUsed");
    type("CboFilterUsed", -1, c.used);
    // Start boxes are numbered from 1.
    for (std::size_t i = 0; i < c.starts.size(); ++i) type("TxtFilterStartWaveL", static_cast<int>(i) + 1, c.starts[i]);
    // Index 0 selects the OK button in its control array.
    face().operatorClick("CmdFilterWorkWaveLOK", 0);
    EXPECT_EQ(messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(face().focus(), c.focus);
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(FilterTest, TheStartWavelengthPageAcceptsZeroFirstAndReportsSuccess) {
  t.s().GratingInstalled = {kTrue, kFalse, kFalse};
  type("CboFilterUsed", -1, "2");
  type("TxtFilterStartWaveL", 1, "0");
  // The trailing "nm" is ignored and 320 is read.
  type("TxtFilterStartWaveL", 2, "320nm");
  // With two filters, p13 announces three entries: a start of 0 at step 0, 320 at 70845, and the
  // end entry at 371200.
  scriptOk({"S", "p13", "0", "1", "70845", "2", "371200", "3", "E01", "Q"});
  // The read-back count of 3 refills the page.
  script({{"p18", "3\r0\r1\r70845\r2\r371200\r3\rOK\r"}, {"E", ""}});
  face().operatorClick("CmdFilterWorkWaveLOK", 0);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(messages(), std::vector<std::string>{"设定参数完成！"});
  EXPECT_EQ(text("TxtFilterStartWaveL", 1), "");  // "####" shows zero as an empty box
  EXPECT_EQ(text("TxtFilterStartWaveL", 2), "320");
}

TEST_F(FilterTest, TheStartWavelengthCancelPutsBackTheReadBack) {
  // The list items let the cancel select "2" from the list.
  face().setItems("CboFilterUsed", -1, {"1", "2", "3", "4", "5"});
  t.s().IntFilterCurrentCounts = 3;
  // Element 0 is unused; 320.4 and 535.5 are shown rounded, as 320 and 536.
  t.s().FilterStartWaveL = {0, 320.4, 535.5, 0, 0, 0, 0, 0, 0};
  type("TxtFilterStartWaveL", 1, "999");
  face().operatorClick("CmdFilterWorkWaveLCancel", 0);
  // The count of 3 minus the end entry shows as 2.
  EXPECT_EQ(text("CboFilterUsed"), "2");
  EXPECT_EQ(text("TxtFilterStartWaveL", 1), "320");
  EXPECT_EQ(text("TxtFilterStartWaveL", 2), "536");
  EXPECT_TRUE(visible("TxtFilterStartWaveL", 2));
  EXPECT_FALSE(visible("TxtFilterStartWaveL", 3));
}

TEST_F(FilterTest, TheEnableBoxAsksThenSwitchesOrReturns) {
  ControlState& s = t.s();
  s.IntFilterStatus = 0;
  // While the box is armed, a click asks before anything is sent.
  s.BlnFilterChkArmed = kTrue;

  // Refused by the instrument: the message, and the box goes back.
  t.dialogs.answerNext(Answer::Ok);
  // The instrument refuses f1 with E07.
  script({{"S", ""}, {"f1", "E07\r"}, {"E01", ""}});
  face().operatorClick("ChkOpenFilterWheel", -1);
  EXPECT_TRUE(t.port->verify());
  // The question comes first, then the refusal message.
  EXPECT_EQ(messages(), (std::vector<std::string>{"要启用滤光片轮吗？", "请先设置滤光片轮参数！"}));
  EXPECT_EQ(face().at("ChkOpenFilterWheel").value, 0);
  // Arming survives a refusal.
  EXPECT_EQ(s.BlnFilterChkArmed, kTrue);

  // Cancelled: nothing sent, the box goes back.
  t.dialogs.clear();
  t.port->clearLog();
  t.dialogs.answerNext(Answer::Cancel);
  face().operatorClick("ChkOpenFilterWheel", -1);
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(face().at("ChkOpenFilterWheel").value, 0);
  // After clear, the question from this round is the only message.
  EXPECT_EQ(messages().size(), 1u);

  // Accepted.
  t.dialogs.answerNext(Answer::Ok);
  script({{"S", ""}, {"f1", "OK\r"}, {"E01", ""}});
  face().operatorClick("ChkOpenFilterWheel", -1);
  EXPECT_TRUE(t.port->verify());
  EXPECT_EQ(s.IntFilterStatus, 1);
  EXPECT_EQ(face().at("ChkOpenFilterWheel").value, 1);
  EXPECT_EQ(s.BlnBusy, kFalse);
}

// While busy: busy_test.cpp.
TEST_F(FilterTest, TheEnableBoxDoesNothingUnarmed) {
  // Without arming, a click neither asks nor sends.
  face().operatorClick("ChkOpenFilterWheel", -1);
  EXPECT_TRUE(messages().empty());
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace dd::test
