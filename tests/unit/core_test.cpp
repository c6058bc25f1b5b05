// The public interface: dispatch table, version text, ID persistence and its
// run-time error, indexed properties outside their arrays, a new instance.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "support/DialogRecorder.h"
#include "support/TestInstance.h"
#include "support/FakeHost.h"
#include "support/FakeSerialPort.h"
#include "support/TempDir.h"
#include "support/VirtualLoop.h"
#include "component/Dispatch.h"
#include "component/DuraDudAvuv.h"

namespace dd::test {
namespace {

// The kind text must be one of the four strings the switch in the dispatch test maps onto
// MemberKind, or that row's EXPECT fails.
struct Row {
  std::uint32_t id;
  const char* name;
  const char* kind;
};

// The type description as hosts know it.
const std::vector<Row> kInterface = {
      {0x68030019, "StrSpecNo", "property"},
      {0x68030018, "IntSpecType", "property"},
      {0x68030017, "LngSpecTotalSteps", "property"},
      {0x68030016, "IntGratingCounts", "property"},
      {0x68030015, "BlnGratingStatus", "property"},
      {0x68030014, "IntGratingLineCounts", "property"},
      {0x68030013, "DblGratingEmendations", "property"},
      {0x68030012, "LngGratingBlazeWaveL", "property"},
      {0x68030011, "LngGratingZeroPos", "property"},
      {0x68030010, "DblFilterStartWavelen", "property"},
      {0x6803000f, "IntFilterStatus", "property"},
      {0x6803000e, "IntFilterCounts", "property"},
      {0x6803000d, "IntFilterCurrentCounts", "property"},
      {0x6803000c, "IntFilterZeroPos", "property"},
      {0x6803000b, "LngDoubleOutCurPos", "property"},
      {0x6803000a, "IntDoubleOutStatus", "property"},
      {0x68030009, "IntDoubleOutStype", "property"},
      {0x68030008, "LngDoubleOutAnchor", "property"},
      {0x68030007, "IntRunSpeed", "property"},
      {0x68030006, "IntCurrentGrating", "property"},
      {0x68030005, "DblCurrentWaveL", "property"},
      {0x68030004, "IntComUsing", "property"},
      {0x68030003, "BlnConnectStatus", "property"},
      {0x68030002, "StrEdition", "property"},
      {0x68030001, "IntLanguage", "property, write-only"},
      {0x6003001b, "SpecOpen", "method"},
      {0x6003001c, "SpecClose", "method"},
      {0x6003001d, "SetInstrumentType", "method"},
      {0x6003001e, "SetNewInstrument", "method"},
      {0x6003001f, "SetSystemParamter", "method"},
      {0x60030020, "SetNewGrating", "method"},
      {0x60030021, "SetRealyZeroPos", "method"},
      {0x60030022, "SetRealyEmendation", "method"},
      {0x60030023, "SetNewFilterWheel", "method"},
      {0x60030024, "SetFilterStartWavelen", "method"},
      {0x60030025, "SetFilterStatus", "method"},
      {0x60030027, "ChangePowerOnWaveL", "method"},
      {0x60030028, "ReAnchor", "method"},
      {0x60030029, "ChangeRunSpeed", "method"},
      {0x6003002a, "StartRun", "method"},
      {0x6003002b, "StopRun", "method"},
      {0x6003002c, "SaveParameter", "method"},
      {0x6003002d, "LoadParameter", "method"},
      {0x6003002e, "ChangeGrating", "method"},
      {0x6003002f, "ShowParaFace", "method"},
      {0x60030030, "ShowRunFace", "method"},
      {0x60030066, "DblPosToWaveL", "method"},
      {0x60030068, "SetLimit", "method"},
      {0x60030069, "SetTabEnabled", "method"},
      {0x6003006e, "ChangeDoubleOutExport", "method"},
      {0x6003006f, "MoveDoubleOutPos", "method"},
      {0x60030070, "SetDoubleOutAnchor", "method"},
      {0x60030071, "SetDoubleOutSwitchWL", "method"},
      {0x68030000, "ID", "property, read and write"},
      {0x60030076, "GetDoubleOutSwitchStatus", "method"},
      {0x60030077, "Delay5", "method"},
      {0x60030078, "RefreshPosition", "method"},
      {0x6003007a, "SetDoubleOut", "method"},
      {0x6003007b, "StopDelay", "method"},
};

// The members are initialised in declaration order, so the temp directory exists before
// DURADUD_HOME points at it and before FakeHost is rooted there. Persisted properties therefore
// land inside this test's own directory.
struct CoreFixture : ::testing::Test {
  TempDir home;
  ScopedEnv homeEnv{"DURADUD_HOME", home.path()};
  VirtualLoop loop;
  DialogRecorder dialogs;
  FakeHost host{home.path()};
  FakeSerialPort* port = nullptr;
  // Each call builds a fresh instance with a fresh FakeSerialPort. `port` is reassigned each time,
  // so after a second make() it refers only to the newest instance's port.
  std::unique_ptr<DuraDudAvuv> make() {
    auto p = std::make_unique<FakeSerialPort>(loop);
    port = p.get();
    return std::make_unique<DuraDudAvuv>(PlatformServices{loop, dialogs, host, std::move(p)});
  }
};

// The table is compared with kInterface by position, so reordering either one fails the test even
// when the set of members is the same.
TEST(DispatchTable, MatchesTheInterfaceRowForRow) {
  const auto& table = dispatchTable();
  ASSERT_EQ(table.size(), kInterface.size());
  int functions = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(kInterface[i].name);
    EXPECT_EQ(table[i].dispId, kInterface[i].id);
    EXPECT_EQ(table[i].name, kInterface[i].name);
    const std::string kind = kInterface[i].kind;
    switch (table[i].kind) {
      case MemberKind::Method: EXPECT_EQ(kind, "method"); break;
      case MemberKind::PropertyGet: EXPECT_EQ(kind, "property"); break;
      case MemberKind::PropertyPut: EXPECT_EQ(kind, "property, write-only"); break;
      case MemberKind::PropertyGetPut: EXPECT_EQ(kind, "property, read and write"); break;
    }
    // There are 59 rows, and ID is the one PropertyGetPut row. Counting it twice gives 60.
    functions += table[i].kind == MemberKind::PropertyGetPut ? 2 : 1;
    // Looking each name up must give back this exact row. A duplicate name earlier in the table
    // would return the wrong address.
    EXPECT_EQ(findMember(table[i].name), &table[i]);
  }
  // ID is read and written: two entries of the type description, sixty in all.
  EXPECT_EQ(functions, 60);
  // Only these two methods return a value.
  for (const auto& m : table) {
    // Only methods are checked. Properties with results are expected, so they are left out of this
    // rule.
    if (m.kind == MemberKind::Method && m.result != ValueType::None) {
      EXPECT_TRUE(m.name == "DblPosToWaveL" || m.name == "SetDoubleOut") << m.name;
    }
  }
  // findMember also accepts a dispatch id as hex text, with or without "0x", and matches names
  // without regard to case. An unknown name gives nullptr.
  EXPECT_EQ(findMember("6003002a")->name, "StartRun");
  EXPECT_EQ(findMember("0x68030000")->name, "ID");
  EXPECT_EQ(findMember("startrun")->name, "StartRun");
  EXPECT_EQ(findMember("NoSuchMember"), nullptr);
}

// The three host version parts are joined with dots: {1, 4, 9} gives "1.4.9", both directly and
// through invoke.
TEST_F(CoreFixture, VersionTextIsMajorMinorRevision) {
  host.ver = {1, 4, 9};
  auto c = make();
  EXPECT_EQ(c->StrEdition(), "1.4.9");
  EXPECT_EQ(invoke(*c, "StrEdition", {}), "1.4.9");
}

// Both 0 and 7 are tried, so a stored zero is shown to round-trip as well as a nonzero ID.
TEST_F(CoreFixture, IdRoundTripsThroughTheHostStoreAndIsReadOnlyAtRunTime) {
  for (int id : {0, 7}) {
    // With the user-mode flag off, setID is allowed and reports "ID" as changed to the host.
    // writeProperties then persists it to the shared temp home.
    host.userModeFlag = false;
    auto designed = make();
    designed->initNew();
    designed->setID(id);
    EXPECT_EQ(host.changed, std::vector<std::string>({"ID"}));
    // The change list is cleared so the next iteration's comparison sees only its own report.
    host.changed.clear();
    designed->writeProperties();

    // The second instance runs in user mode, so it reads the stored ID but must refuse setID with
    // kErrSetAtRunTime and keep the loaded value.
    host.userModeFlag = true;
    auto loaded = make();
    loaded->readProperties();
    EXPECT_EQ(loaded->ID(), id);
    try {
      loaded->setID(42);
      ADD_FAILURE() << "writing ID at run time must fail";
    } catch (const ComponentError& e) {
      EXPECT_EQ(e.code, kErrSetAtRunTime);
    }
    EXPECT_EQ(loaded->ID(), id);
    EXPECT_EQ(invoke(*loaded, "ID", {}), std::to_string(id));
  }
}

// BlnGratingStatus accepts 0..2 only, so 3 and -1 throw. DblFilterStartWavelen accepts index 8 but
// not 9.
TEST_F(CoreFixture, IndexedPropertiesOutsideTheirArraysFail) {
  auto c = make();
  EXPECT_THROW(c->BlnGratingStatus(3), ComponentError);
  EXPECT_THROW(c->BlnGratingStatus(-1), ComponentError);
  EXPECT_THROW(c->DblFilterStartWavelen(9), ComponentError);
  EXPECT_NO_THROW(c->DblFilterStartWavelen(8));
  EXPECT_NO_THROW(c->LngGratingZeroPos(2));
}

// A new instance has no connection. Its run face is shown and its settings face hidden.
TEST_F(CoreFixture, NewInstanceHasEmptyStateAndRefusesTheSettingsFace) {
  auto c = make();
  EXPECT_EQ(c->BlnConnectStatus(), 0);
  EXPECT_EQ(c->IntCurrentGrating(), 0);
  EXPECT_EQ(c->DblCurrentWaveL(), 0);
  EXPECT_TRUE(c->face().effectiveVisible(c->face().at("FraRunFace")));
  EXPECT_FALSE(c->face().effectiveVisible(c->face().at("SSTabParaFace")));
  // Without a connection, ShowParaFace shows one message, leaves the settings face hidden and
  // writes nothing to the port.
  c->ShowParaFace();
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].text, "与串口的通讯并没有成功，不能显示参数设置界面！");
  EXPECT_FALSE(c->face().effectiveVisible(c->face().at("SSTabParaFace")));
  EXPECT_TRUE(port->writtenLines().empty());
}

// invoke rejects an unknown name, a wrong argument count, non-numeric text and a value
// ChangeGrating's parameter cannot hold, all as std::invalid_argument.
TEST_F(CoreFixture, InvokeConvertsTextArgumentsAndRejectsBadOnes) {
  auto c = make();
  EXPECT_THROW(invoke(*c, "NoSuch", {}), std::invalid_argument);
  EXPECT_THROW(invoke(*c, "StartRun", {}), std::invalid_argument);
  EXPECT_THROW(invoke(*c, "StartRun", {"abc"}), std::invalid_argument);
  EXPECT_THROW(invoke(*c, "ChangeGrating", {"70000"}), std::invalid_argument);
  // Results come back as text. DblPosToWaveL with position -1 lies outside 0..T and so gives "0".
  EXPECT_EQ(invoke(*c, "BlnConnectStatus", {}), "0");
  EXPECT_EQ(invoke(*c, "DblPosToWaveL", {"1", "-1"}), "0");
  // IntLanguage is write-only but can still be set by name.
  invoke(*c, "IntLanguage", {"1"});
  EXPECT_EQ(c->state().IntLanguage, 1);
}


// Members called by name, as scripts, the shell and the Python module do: each
// argument lands in its place, seen in the first lines the call writes. The
// instrument answers every line "OK"; only the start of each exchange counts.
struct ByName {
  // firstLines is only a prefix of what the call writes. Later traffic is ignored.
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> firstLines;
};

TEST_F(CoreFixture, EveryArgumentOfAMemberCalledByNameLandsInItsPlace) {
  const std::vector<ByName> cases = {
      {"SetInstrumentType", {"1234", "2"}, {"~1234", "2"}},
      {"SetNewInstrument", {"0", "501002", "2", "1152000"}, {"S", "N501002", "2", "1152000"}},
      {"SetSystemParamter", {"0", "501003", "3", "2304000"}, {"S", "N501003", "3", "2304000", "E01"}},
      {"SetNewGrating", {"0", "2", "768001", "3333334", "600", "500"},
       {"S", "T02", "768001", "3333334", "600", "500", "E01"}},
      // 1.5 nm on grating 2 (factor 3333.333, zero 768000) lies 165 steps past its zero.
      {"SetRealyZeroPos", {"0", "2", "1.5"}, {"S", "Z02", "768165", "E01"}},
      // The factor takes true / shown: 3333333 x 600 / 599.
      {"SetRealyEmendation", {"0", "2", "600", "599"}, {"S", "C02", "3338898", "E01"}},
      {"SetNewFilterWheel", {"8", "1000", "12800", "11", "12", "13", "14", "15", "16", "17", "18"},
       {"S", "F8", "1000", "12800", "11", "12", "13", "14", "15", "16", "17", "18", "E01"}},
      // Elements 1..3 of the array are the three filters' start wavelengths on each grating.
      {"SetFilterStartWavelen", {"3", "0,320,535.5,850"},
       {"S", "p14", "70845", "1", "119946", "2", "196249", "3", "371200", "4"}},
      // Switch positions of 510, 520 and 530 nm on gratings 1..3; power-on 540 nm on grating 2.
      {"ChangePowerOnWaveL", {"1", "510", "520", "530", "2", "540"}, {"l1", "114037", "825439", "1565183", "827667"}},
  };
  // Each case gets a new instance, so lines written by earlier cases never appear in this case's
  // port log.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto comp = make();
    ControlState& s = comp->instance().ctx.s;
    configureThreeGratings(s);
    s.IntFilterStatus = 1;
    s.IntFilterCounts = 6;
    port->open(1);
    port->answerEveryLine({"OK\r"});
    invoke(*comp, c.name, c.args);
    const auto& lines = port->writtenLines();
    // Asserting the size first keeps the slice below from running past the end of the log.
    ASSERT_GE(lines.size(), c.firstLines.size()) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(c.firstLines.size())),
              c.firstLines);
    // Messages shown by one case are cleared before the next case runs.
    dialogs.clear();
  }
  // A value result, with its two arguments in their places (swapped, 111729 is no grating number).
  auto comp = make();
  configureThreeGratings(comp->instance().ctx.s);
  // Position 111729 on grating 1 is 500 nm, and the text carries no trailing zeros.
  EXPECT_EQ(invoke(*comp, "DblPosToWaveL", {"1", "111729"}), "500");
  EXPECT_THROW(invoke(*comp, "DblPosToWaveL", {"111729", "1"}), std::invalid_argument);
}

// Booleans by name: "true"/"false" in any case, or a number (-1 is True).
TEST_F(CoreFixture, BooleansCalledByNameTakeWordsAndNumbers) {
  auto comp = make();
  // The reference is taken once and stays on this instance's settings tabs across every call. The
  // loop checks tab 3.
  const auto& tabs = comp->face().at("SSTabParaFace").tabs;
  for (const auto& [arg, enabled] : std::vector<std::pair<std::string, bool>>{
           {"False", false}, {"TRUE", true}, {"0", false}, {"-1", true}, {"false", false}, {"5", true}}) {
    invoke(*comp, "SetTabEnabled", {arg});
    EXPECT_EQ(tabs[3].enabled, enabled) << arg;
  }
  // SetLimit true disables the instrument-number box, and false enables it again.
  invoke(*comp, "SetLimit", {"true"});
  EXPECT_FALSE(comp->face().at("CboSpecNO").enabled);
  invoke(*comp, "SetLimit", {"false"});
  EXPECT_TRUE(comp->face().at("CboSpecNO").enabled);
  // Words other than true or false are rejected, and so is an array with an empty element.
  EXPECT_THROW(invoke(*comp, "SetLimit", {"yes"}), std::invalid_argument);
  EXPECT_THROW(invoke(*comp, "SetFilterStartWavelen", {"2", "320,,850"}), std::invalid_argument);
}

// Every row of the table reaches its member: none falls through to "no binding".
TEST_F(CoreFixture, EveryRowOfTheTableHasABinding) {
  // Each row gets a fresh instance whose port answers every line "OK", so members that talk to the
  // instrument can proceed.
  for (const MemberInfo& m : dispatchTable()) {
    SCOPED_TRACE(std::string(m.name));
    auto comp = make();
    port->answerEveryLine({"OK\r"});
    std::vector<std::string> args;
    for (const auto& p : m.params)
      args.push_back(p.type == ValueType::Text ? home.file("row.bak") : p.type == ValueType::DoubleArrayRef ? "1,2" : "1");
    try {
      invoke(*comp, m.name, args);
    } catch (const std::exception& e) {
      // Refusing its arguments or its state is fine: the member was reached.
      EXPECT_EQ(std::string(e.what()).find("without binding"), std::string::npos) << e.what();
    }
    dialogs.clear();
  }
}

// RefreshPosition is the one method that raises to the host: a serial error
// keeps its own number, any other failure gives the general one.
TEST_F(CoreFixture, RefreshPositionRaisesSerialErrorsWithTheirCodeAndOthersAsFive) {
  auto comp = make();
  configureThreeGratings(comp->instance().ctx.s);
  try {
    // The port is configured but never opened, so the call fails with kErrPortClosed and its
    // message is prefixed with the method name.
    comp->RefreshPosition();  // the port was never opened
    ADD_FAILURE() << "RefreshPosition on a closed port must raise";
  } catch (const ComponentError& e) {
    EXPECT_EQ(e.code, kErrPortClosed);
    EXPECT_EQ(std::string(e.what()).rfind("RefreshPosition: ", 0), 0u) << e.what();
  }
  // The closed-port failure happens before anything is written to the port.
  EXPECT_TRUE(port->writtenLines().empty());

  port->open(1);
  // A bare "OK" to "g" carries no grating digit. That failure is not a serial error, so it is
  // raised with the general code 5.
  port->expect("g", {"OK\r"});  // no grating digit in the reply
  try {
    invoke(*comp, "RefreshPosition", {});
    ADD_FAILURE() << "a reply without a grating must raise";
  } catch (const ComponentError& e) {
    EXPECT_EQ(e.code, 5);
    EXPECT_EQ(std::string(e.what()).rfind("RefreshPosition: ", 0), 0u) << e.what();
  }
  // verify confirms the expected "g" exchange took place.
  EXPECT_TRUE(port->verify());
  // The busy flag is cleared even though the refresh failed.
  EXPECT_EQ(comp->state().BlnBusy, kFalse);

  // Grating 2 at 768000 steps, its zero position as the SetRealyZeroPos case notes, gives 0 nm.
  port->expect("g", {"2\rOK\r"});
  port->expect("b", {"768000\rOK\r"});
  port->respond("d", {"0\rOK\r"});
  port->respond("t", {"0\rOK\r"});
  comp->RefreshPosition();
  EXPECT_EQ(comp->IntCurrentGrating(), 2);
  EXPECT_DOUBLE_EQ(comp->DblCurrentWaveL(), 0);
}

}  // namespace
}  // namespace dd::test
