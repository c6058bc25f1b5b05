// The public interface: dispatch table, version text, ID persistence and its
// run-time error, indexed properties outside their arrays, a new instance.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/DialogRecorder.h"
#include "support/FakeHost.h"
#include "support/FakeSerialPort.h"
#include "support/TempDir.h"
#include "support/VirtualLoop.h"
#include "component/Dispatch.h"
#include "component/DuraDudAvuv.h"

namespace dd::test {
namespace {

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

struct CoreFixture : ::testing::Test {
  TempDir home;
  ScopedEnv homeEnv{"DURADUD_HOME", home.path()};
  VirtualLoop loop;
  DialogRecorder dialogs;
  FakeHost host{home.path()};
  FakeSerialPort* port = nullptr;
  std::unique_ptr<DuraDudAvuv> make() {
    auto p = std::make_unique<FakeSerialPort>(loop);
    port = p.get();
    return std::make_unique<DuraDudAvuv>(PlatformServices{loop, dialogs, host, std::move(p)});
  }
};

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
    functions += table[i].kind == MemberKind::PropertyGetPut ? 2 : 1;
    EXPECT_EQ(findMember(table[i].name), &table[i]);
  }
  // ID is read and written: two entries of the type description, sixty in all.
  EXPECT_EQ(functions, 60);
  // Only these two methods return a value.
  for (const auto& m : table) {
    if (m.kind == MemberKind::Method && m.result != ValueType::None) {
      EXPECT_TRUE(m.name == "DblPosToWaveL" || m.name == "SetDoubleOut") << m.name;
    }
  }
  EXPECT_EQ(findMember("6003002a")->name, "StartRun");
  EXPECT_EQ(findMember("0x68030000")->name, "ID");
  EXPECT_EQ(findMember("startrun")->name, "StartRun");
  EXPECT_EQ(findMember("NoSuchMember"), nullptr);
}

TEST_F(CoreFixture, VersionTextIsMajorMinorRevision) {
  host.ver = {1, 4, 9};
  auto c = make();
  EXPECT_EQ(c->StrEdition(), "1.4.9");
  EXPECT_EQ(invoke(*c, "StrEdition", {}), "1.4.9");
}

TEST_F(CoreFixture, IdRoundTripsThroughTheHostStoreAndIsReadOnlyAtRunTime) {
  for (int id : {0, 7}) {
    host.userModeFlag = false;
    auto designed = make();
    designed->initNew();
    designed->setID(id);
    EXPECT_EQ(host.changed, std::vector<std::string>({"ID"}));
    host.changed.clear();
    designed->writeProperties();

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

TEST_F(CoreFixture, IndexedPropertiesOutsideTheirArraysFail) {
  auto c = make();
  EXPECT_THROW(c->BlnGratingStatus(3), ComponentError);
  EXPECT_THROW(c->BlnGratingStatus(-1), ComponentError);
  EXPECT_THROW(c->DblFilterStartWavelen(9), ComponentError);
  EXPECT_NO_THROW(c->DblFilterStartWavelen(8));
  EXPECT_NO_THROW(c->LngGratingZeroPos(2));
}

TEST_F(CoreFixture, NewInstanceHasEmptyStateAndRefusesTheSettingsFace) {
  auto c = make();
  EXPECT_EQ(c->BlnConnectStatus(), 0);
  EXPECT_EQ(c->IntCurrentGrating(), 0);
  EXPECT_EQ(c->DblCurrentWaveL(), 0);
  EXPECT_TRUE(c->face().effectiveVisible(c->face().at("FraRunFace")));
  EXPECT_FALSE(c->face().effectiveVisible(c->face().at("SSTabParaFace")));
  c->ShowParaFace();
  ASSERT_EQ(dialogs.messages().size(), 1u);
  EXPECT_EQ(dialogs.messages()[0].text, "与串口的通讯并没有成功，不能显示参数设置界面！");
  EXPECT_FALSE(c->face().effectiveVisible(c->face().at("SSTabParaFace")));
  EXPECT_TRUE(port->writtenLines().empty());
}

TEST_F(CoreFixture, InvokeConvertsTextArgumentsAndRejectsBadOnes) {
  auto c = make();
  EXPECT_THROW(invoke(*c, "NoSuch", {}), std::invalid_argument);
  EXPECT_THROW(invoke(*c, "StartRun", {}), std::invalid_argument);
  EXPECT_THROW(invoke(*c, "StartRun", {"abc"}), std::invalid_argument);
  EXPECT_THROW(invoke(*c, "ChangeGrating", {"70000"}), std::invalid_argument);
  EXPECT_EQ(invoke(*c, "BlnConnectStatus", {}), "0");
  EXPECT_EQ(invoke(*c, "DblPosToWaveL", {"1", "-1"}), "0");
  invoke(*c, "IntLanguage", {"1"});
  EXPECT_EQ(c->state().IntLanguage, 1);
}

}  // namespace
}  // namespace dd::test
