// Locking the factory-parameter fields and the exit-port tab.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/Locks.h"
#include "support/TestInstance.h"

namespace dd::test {
namespace {

// Keys in the exact order in which SetLimit changes Enabled: 7 spec fields, six per grating for
// three gratings, three filter fields, eight anchors and five more, 41 in all.
std::vector<std::string> factoryFields() {
  std::vector<std::string> keys = {"CboSpecNO",          "CboGratingCounts", "CboTotalSteps", "CmdSpecParameterOK",
                                   "CmdSpecParameterCancel", "CboSpecModel", "CboSpecType"};
  for (int j = 0; j < 3; ++j)
    for (const char* n : {"CboGratingZero", "CboGratingEmendation", "CboGratingLines", "CboGratingBlazeWaveL",
                          "CmdGratingParaOK", "CmdGratingParaCancel"})
      keys.push_back(std::string(n) + "(" + std::to_string(j) + ")");
  for (const char* n : {"CboFilterCounts", "CboFilterTotalSteps", "TxtFirstFilterPos"}) keys.push_back(n);
  for (int j = 0; j < 8; ++j) keys.push_back("TxtFilterAnchor(" + std::to_string(j) + ")");
  for (const char* n : {"CmdFilterPosOK", "CmdFilterPosCancel", "ChkDoubleOutEnabled", "Frame8", "Frame9"})
    keys.push_back(n);
  return keys;
}

TEST(SetLimit, LocksTheFactoryFieldsInOrderAndOnlyAProperTrueLocks) {
  TestInstance t;
  std::vector<std::string> changed;
  // Records every Enabled change, in order, to compare with factoryFields().
  t.face().observe([&](const Control& c, Prop p) {
    if (p == Prop::Enabled) changed.push_back(c.key());
  });
  // SetLimit takes its flag by reference.
  Bool16 on = kTrue;
  t.ctx().locks->SetLimit(on);
  EXPECT_EQ(on, kTrue);  // passed by reference, not changed
  const auto fields = factoryFields();
  ASSERT_EQ(fields.size(), 41u);
  EXPECT_EQ(changed, fields);
  for (const auto& k : fields) EXPECT_FALSE(t.face().findKey(k)->enabled) << k;
  // The power-on page stays editable.
  EXPECT_TRUE(t.face().at("TxtOpenPos").enabled);
  EXPECT_TRUE(t.face().at("OptOpenPos", 0).enabled);
  EXPECT_TRUE(t.face().at("ChkOpenFilterWheel").enabled);

  // After each lock, both 0 and 1 unlock every field; only kTrue locks.
  for (Bool16 v : {Bool16{0}, Bool16{1}}) {
    t.ctx().locks->SetLimit(on);
    t.ctx().locks->SetLimit(v);
    for (const auto& k : fields) EXPECT_TRUE(t.face().findKey(k)->enabled) << k << " with " << v;
  }
}

TEST(SetTabEnabled, TogglesOnlyTheExitPortTab) {
  TestInstance t;
  // The value 5, though not 0 or 1, still enables the tab.
  Bool16 off = kFalse, on = 5;
  t.ctx().locks->SetTabEnabled(off);
  const auto& tabs = t.face().at("SSTabParaFace").tabs;
  ASSERT_EQ(tabs.size(), 4u);
  // Only tab 3 follows the flag; tabs 0 to 2 stay enabled.
  EXPECT_FALSE(tabs[3].enabled);
  EXPECT_TRUE(tabs[0].enabled && tabs[1].enabled && tabs[2].enabled);
  t.ctx().locks->SetTabEnabled(on);
  EXPECT_TRUE(tabs[3].enabled);
}

}  // namespace
}  // namespace dd::test
