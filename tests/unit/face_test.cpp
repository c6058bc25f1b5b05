// The headless face: container rules across frames and nested tab controls,
// check-box and option-button click semantics, operator actions, observers,
// property rendering and the controls the operations rely on.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "face/Face.h"

namespace dd {
namespace {

// A container change to apply to a fresh Face, the control key to check, and its expected
// effective enabled and visible flags.
struct ContainerCase {
  const char* what;
  std::function<void(Face&)> change;
  const char* key;
  bool enabled;
  bool visible;
};

// Disabling and hiding pass down independently: a disabled frame leaves its controls visible and a
// hidden one leaves them enabled, and a tab page's state reaches only the controls on that page,
// through nested frames and tab controls.
TEST(FaceContainers, DisabledOrHiddenHoldersReachWhatTheyHold) {
  const std::vector<ContainerCase> cases = {
      {"nothing changed", [](Face&) {}, "CboFilterUsed", true, true},
      {"frame disabled", [](Face& f) { f.setEnabled("Frame4", false); }, "OptOut(1)", false, true},
      {"frame hidden", [](Face& f) { f.setVisible("Frame4", false); }, "ChkUseDoubleOut", true, false},
      {"frame in frame", [](Face& f) { f.setEnabled("Frame2", 10, false); }, "TxtDoubleOutAnchor", false, true},
      {"outer tab disabled", [](Face& f) { f.setTabEnabled("SSTabParaFace", 2, false); }, "TxtFirstFilterPos",
       false, true},
      {"outer tab disabled, other page", [](Face& f) { f.setTabEnabled("SSTabParaFace", 3, false); },
       "CboFilterCounts", true, true},
      {"exit tab disabled", [](Face& f) { f.setTabEnabled("SSTabParaFace", 3, false); }, "CmdDoubleOutAim", false,
       true},
      {"inner tab hidden", [](Face& f) { f.setTabVisible("SSTab2", 1, false); }, "CboFilterUsed", true, false},
      {"inner tab hidden, sibling page", [](Face& f) { f.setTabVisible("SSTab2", 1, false); }, "CboFilterCounts",
       true, true},
      {"inner tab hidden, its buttons", [](Face& f) { f.setTabVisible("SSTab2", 1, false); },
       "CmdFilterWorkWaveLOK(0)", true, false},
      {"grating tab hidden", [](Face& f) { f.setTabVisible("SSTab1", 2, false); }, "CboGratingLines(2)", true,
       false},
      {"grating tab hidden, other grating", [](Face& f) { f.setTabVisible("SSTab1", 2, false); },
       "CboGratingLines(1)", true, true},
      {"settings face hidden", [](Face& f) { f.setVisible("SSTabParaFace", false); }, "CmdOpenPosOK", true, false},
      {"settings face hidden, run face", [](Face& f) { f.setVisible("SSTabParaFace", false); }, "CmdToZero", true,
       true},
      {"run face disabled", [](Face& f) { f.setEnabled("FraRunFace", false); }, "CmdWaveLHandPlus", false, true},
      {"pop-up menu is not a menu bar", [](Face&) {}, "MnuRun", true, true},
      {"wait note not shown", [](Face&) {}, "LblWaiting", true, false},
  };
  // A new Face per case, so no change carries into the next.
  for (const auto& c : cases) {
    Face f;
    c.change(f);
    const Control& ctl = *f.findKey(c.key);
    EXPECT_EQ(f.effectiveEnabled(ctl), c.enabled) << c.what << ": " << c.key;
    EXPECT_EQ(f.effectiveVisible(ctl), c.visible) << c.what << ": " << c.key;
    EXPECT_TRUE(ctl.enabled && ctl.visible) << c.what << ": own flags stay as they were";
  }
}

// An operator action on a control that is disabled, or inside a disabled frame, page or face,
// returns false, runs no handler and changes no value.
TEST(FaceContainers, OperatorActionsOnUnreachableControlsDoNothing) {
  Face f;
  int clicks = 0, changes = 0, downs = 0, keys = 0, leaves = 0;
  f.on("OptOut", 1).click = [&] { ++clicks; };
  f.on("CboSpeed").change = [&] { ++changes; };
  f.on("CboSpeed").click = [&] { ++clicks; };
  f.on("CboSpeed").keyDown = [&](int) { ++keys; };
  f.on("CboSpeed").lostFocus = [&] { ++leaves; };
  f.on("CmdWaveLHandPlus").mouseDown = [&](int) { ++downs; };
  f.on("ChkDoubleOutEnabled").click = [&] { ++clicks; };

  f.setEnabled("Frame4", false);
  f.setEnabled("CboSpeed", false);
  f.setEnabled("FraRunFace", false);
  f.setTabEnabled("SSTabParaFace", 3, false);

  // OptOut(1) is reached through Frame4, CmdWaveLHandPlus through FraRunFace and
  // ChkDoubleOutEnabled through page 3 of SSTabParaFace; CboSpeed is disabled itself.
  EXPECT_FALSE(f.operatorClick("OptOut", 1));
  EXPECT_FALSE(f.operatorType("CboSpeed", -1, "7"));
  EXPECT_FALSE(f.operatorChoose("CboSpeed", -1, 3));
  EXPECT_FALSE(f.operatorKey("CboSpeed", -1, 13));
  EXPECT_FALSE(f.operatorLeave("CboSpeed", -1));
  EXPECT_FALSE(f.operatorPress("CmdWaveLHandPlus", -1, 1));
  EXPECT_FALSE(f.operatorClick("ChkDoubleOutEnabled", -1));
  EXPECT_EQ(clicks + changes + downs + keys + leaves, 0);
  // Values keep their design-time state, the speed box its text 1.
  EXPECT_EQ(f.at("OptOut", 1).value, 0);
  EXPECT_EQ(f.at("ChkDoubleOutEnabled").value, 0);
  EXPECT_EQ(f.at("CboSpeed").text, "1");

  // Locked displays take no typing even when reachable; the hidden note takes no click.
  Face g;
  EXPECT_FALSE(g.operatorType("TxtWaveLDisplay", -1, "12"));
  EXPECT_EQ(g.at("TxtWaveLDisplay").text, "00000.00");
  EXPECT_FALSE(g.operatorClick("LblWaiting", -1));
  g.setVisible("FrmWaiting", true);
  EXPECT_TRUE(g.operatorClick("LblWaiting", -1));
}

// From code a click runs only when the value changes, so setting 0 on a clear box or 1 twice adds
// nothing.
TEST(FaceValues, CheckBoxClicksFromCodeAndOperator) {
  Face f;
  std::vector<int> seen;
  f.on("ChkSwitchExport").click = [&] { seen.push_back(f.at("ChkSwitchExport").value); };

  f.setCheckValue("ChkSwitchExport", -1, 0);  // unchanged: no click
  f.setCheckValue("ChkSwitchExport", -1, 1);
  f.setCheckValue("ChkSwitchExport", -1, 1);
  f.setCheckValue("ChkSwitchExport", -1, 2);
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));

  seen.clear();
  // An operator click on the grayed value 2 clears it, then toggles 0 and 1; the handler sees the
  // new value.
  f.operatorClick("ChkSwitchExport", -1);  // grayed -> cleared
  f.operatorClick("ChkSwitchExport", -1);
  f.operatorClick("ChkSwitchExport", -1);
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 0}));
}

// Selecting sets the option and clears only the other members of the same array, then runs its
// click.
TEST(FaceValues, SelectingAnOptionClearsItsSiblingsAndRaisesItsClick) {
  Face f;
  std::vector<std::string> clicks;
  for (int i = 0; i < 3; ++i) f.on("OptGrating", i).click = [&, i] { clicks.push_back("g" + std::to_string(i)); };
  f.on("OptOut", 0).click = [&] { clicks.push_back("o0"); };
  f.selectOption("OptOut", 0);

  f.selectOption("OptGrating", 2);
  EXPECT_EQ(f.at("OptGrating", 0).value, 0);
  EXPECT_EQ(f.at("OptGrating", 2).value, 1);
  EXPECT_EQ(f.at("OptOut", 0).value, 1) << "another array keeps its selection";

  // Selecting the selected option again still runs its click, so a raised
  // BlnInnerChange is consumed as the handlers expect.
  f.selectOption("OptGrating", 2);
  // The operator's choice of 1 clears 2 just as a code selection would.
  EXPECT_TRUE(f.operatorClick("OptGrating", 1));
  EXPECT_EQ(clicks, (std::vector<std::string>{"o0", "g2", "g2", "g1"}));
  EXPECT_EQ(f.at("OptGrating", 2).value, 0);

  // Clearing from code selects nothing and raises nothing.
  clicks.clear();
  // Clearing through setCheckValue touches only that member; setting 1 through it behaves like
  // selectOption.
  f.setCheckValue("OptGrating", 1, 0);
  EXPECT_EQ(f.at("OptGrating", 1).value, 0);
  EXPECT_TRUE(clicks.empty());
  f.setCheckValue("OptGrating", 0, 1);
  EXPECT_EQ(clicks, (std::vector<std::string>{"g0"}));
}

// Typing appends one character at a time and runs change after each, so handlers see every prefix.
TEST(FaceValues, TypingRaisesChangePerCharacterAndChoosingRaisesClick) {
  Face f;
  std::vector<std::string> typed;
  f.on("TxtSwitchWL").change = [&] { typed.push_back(f.at("TxtSwitchWL").text); };
  EXPECT_TRUE(f.operatorType("TxtSwitchWL", -1, "1050.5"));
  EXPECT_EQ(typed, (std::vector<std::string>{"1", "10", "105", "1050", "1050.", "1050.5"}));

  typed.clear();
  f.operatorType("TxtSwitchWL", -1, "无1");  // one change per character, not per byte
  EXPECT_EQ(typed, (std::vector<std::string>{"无", "无1"}));
  f.setText("TxtSwitchWL", "9");  // code writes raise no change
  EXPECT_EQ(typed.size(), 2u);

  std::vector<std::string> picked;
  f.on("CboFilterUsed").click = [&] { picked.push_back(f.at("CboFilterUsed").text); };
  // Choosing index 2 gives text 3 from the design list 1 to 8; index 8 is past its end and is
  // refused.
  EXPECT_TRUE(f.operatorChoose("CboFilterUsed", -1, 2));
  EXPECT_FALSE(f.operatorChoose("CboFilterUsed", -1, 8));
  f.setListIndex("CboFilterUsed", -1, 0);  // choosing from code runs the click as well
  EXPECT_EQ(picked, (std::vector<std::string>{"3", "1"}));
  EXPECT_EQ(f.at("CboFilterUsed").listIndex, 0);

  int keys = 0, leaves = 0;
  f.on("CboSpeed").keyDown = [&](int code) { keys += code; };
  f.on("CboSpeed").lostFocus = [&] { ++leaves; };
  // A key passes its code to keyDown; leaving runs lostFocus and clears the focus to the empty
  // name.
  f.setFocus("CboSpeed");
  EXPECT_TRUE(f.operatorKey("CboSpeed", -1, 13));
  EXPECT_TRUE(f.operatorLeave("CboSpeed", -1));
  EXPECT_EQ(keys, 13);
  EXPECT_EQ(leaves, 1);
  EXPECT_EQ(f.focus(), "");
}

// Observers hear only real changes: setting a caption, flag, tab caption or selection to the value
// it already has tells them nothing, and tab captions report as Prop::Tabs.
TEST(FaceObservers, ToldOncePerChangeAndNotAfterLeaving) {
  Face f;
  std::vector<std::string> log;
  int id = f.observe([&](const Control& c, Prop p) { log.push_back(c.key() + ":" + std::to_string(int(p))); });

  f.setCaption("Frame4", -1, "X");
  f.setCaption("Frame4", -1, "X");
  f.setEnabled("OptOut", 1, true);  // already enabled
  f.setEnabled("OptOut", 1, false);
  f.setTabCaption("SSTab1", 0, "g");
  f.setTabCaption("SSTab1", 0, "g");
  f.selectOption("OptOut", 1);
  f.selectOption("OptOut", 1);  // already selected: nothing to tell
  EXPECT_EQ(log, (std::vector<std::string>{"Frame4:" + std::to_string(int(Prop::Caption)),
                                           "OptOut(1):" + std::to_string(int(Prop::Enabled)),
                                           "SSTab1:" + std::to_string(int(Prop::Tabs)),
                                           "OptOut(1):" + std::to_string(int(Prop::Value))}));

  // After unobserve the callback under that id is no longer told.
  f.unobserve(id);
  f.setCaption("Frame4", -1, "Y");
  EXPECT_EQ(log.size(), 4u);
}

// Properties render as strings: true flags as -1 and false as 0, focus as -1 on the focused
// control, items joined with commas keeping an empty last item, and an option's selected or value
// as 1 or 0; names ignore case, as Visible shows.
TEST(FaceProperties, RenderedForScripts) {
  Face f;
  f.setEnabled("CmdToZero", false);
  f.setFocus("CboAbsoluteWaveL");
  f.setItems("CboRelativeWaveL", -1, {"1", "-2.5", ""});
  f.setPicture("Image1", -1, 4);
  struct Case {
    const char* key;
    const char* prop;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"CmdToZero", "enabled", "0"},
      {"CmdToZero", "Visible", "-1"},
      {"CboAbsoluteWaveL", "focus", "-1"},
      {"CboRelativeWaveL", "focus", "0"},
      {"CboRelativeWaveL", "items", "1,-2.5,"},
      {"CboRelativeWaveL", "listindex", "-1"},
      {"CboRelativeWaveL", "text", "00000.00"},
      {"OptOpenPos(1)", "selected", "1"},
      {"OptOpenPos(0)", "value", "0"},
      {"Image1", "picture", "4"},
      {"SSTab4", "tabcaption(1)", "开机、切换光栅定位位置"},
      {"SSTabParaFace", "tabenabled(3)", "-1"},
      {"TxtFilterAnchor(7)", "visible", "0"},
      {"Frame4", "caption", "出口选择"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.property(c.key, c.prop), c.expected) << c.key << "." << c.prop;
  // An unknown property or key makes property throw invalid_argument, while at with an index past
  // the array and on with an unknown name throw out_of_range.
  EXPECT_THROW(f.property("CmdToZero", "colour"), std::invalid_argument);
  EXPECT_THROW(f.property("CmdNothing", "enabled"), std::invalid_argument);
  EXPECT_THROW(f.at("OptGrating", 3), std::out_of_range);
  EXPECT_THROW(f.on("CmdNothing"), std::out_of_range);
}

TEST(FaceInventory, ControlsTheOperationsRelyOnExistWithTheirKinds) {
  Face f;
  using K = ControlKind;
  // The factory-parameter fields, in the order they are locked.
  std::vector<std::pair<std::string, K>> factory = {
      {"CboSpecNO", K::ComboBox}, {"CboGratingCounts", K::ComboBox}, {"CboTotalSteps", K::ComboBox},
      {"CmdSpecParameterOK", K::CommandButton}, {"CmdSpecParameterCancel", K::CommandButton},
      {"CboSpecModel", K::ComboBox}, {"CboSpecType", K::ComboBox}};
  // Indexed keys take the form name(index), as in CboGratingZero(1).
  for (int j = 0; j < 3; ++j) {
    auto n = "(" + std::to_string(j) + ")";
    for (const char* c : {"CboGratingZero", "CboGratingEmendation", "CboGratingLines", "CboGratingBlazeWaveL"})
      factory.emplace_back(c + n, K::ComboBox);
    factory.emplace_back("CmdGratingParaOK" + n, K::CommandButton);
    factory.emplace_back("CmdGratingParaCancel" + n, K::CommandButton);
  }
  factory.emplace_back("CboFilterCounts", K::ComboBox);
  factory.emplace_back("CboFilterTotalSteps", K::ComboBox);
  factory.emplace_back("TxtFirstFilterPos", K::TextBox);
  for (int i = 0; i < 8; ++i) factory.emplace_back("TxtFilterAnchor(" + std::to_string(i) + ")", K::TextBox);
  factory.emplace_back("CmdFilterPosOK", K::CommandButton);
  factory.emplace_back("CmdFilterPosCancel", K::CommandButton);
  factory.emplace_back("ChkDoubleOutEnabled", K::CheckBox);
  factory.emplace_back("Frame8", K::Frame);
  factory.emplace_back("Frame9", K::Frame);
  // 7 general fields, 6 per grating for 3 gratings, 3 filter fields, 8 anchors, 2 filter buttons
  // and 3 double-exit controls: 7 + 18 + 3 + 8 + 2 + 3 = 41.
  ASSERT_EQ(factory.size(), 41u);
  // Each key must name an existing control of the listed kind; a missing key stops the test at
  // once.
  for (const auto& [key, kind] : factory) {
    const Control* c = f.findKey(key);
    ASSERT_NE(c, nullptr) << key;
    EXPECT_EQ(c->kind, kind) << key;
  }

  // The right-click targets of the settings face.
  for (int i : {0, 1, 2, 4, 8, 9, 10}) EXPECT_EQ(f.at("Frame2", i).kind, K::Frame) << i;

  // Keys are unique and every container exists; a tab index names a real tab.
  for (const Control* c : f.all()) {
    // Controls with no container sit at the top and are skipped.
    if (c->container.empty()) continue;
    const Control* holder = f.findKey(c->container);
    ASSERT_NE(holder, nullptr) << c->key() << " in " << c->container;
    // A non-negative containerTab places the control on a tab page, so its holder must be a tab
    // control with more tabs than that index.
    if (c->containerTab >= 0) {
      EXPECT_EQ(holder->kind, K::TabControl) << c->key();
      EXPECT_LT(c->containerTab, static_cast<int>(holder->tabs.size())) << c->key();
    }
  }
}

// Design-time contents the operations read before any write: list sizes and texts, which filter
// rows start shown, and which fields start locked or selected.
TEST(FaceInventory, DesignTimeListsAndRowsThatStartHidden) {
  Face f;
  EXPECT_EQ(f.at("CboSpeed").items.size(), 225u);
  EXPECT_EQ(f.at("CboSpeed").items.back(), "225");
  EXPECT_EQ(f.property("CboFilterUsed", "items"), "1,2,3,4,5,6,7,8");
  EXPECT_EQ(f.at("CboFilterUsed").text, "5");
  // Of filter rows 0 to 5 only row 0 starts visible, and its start-wavelength box also starts
  // disabled.
  for (int k = 0; k <= 5; ++k) {
    EXPECT_EQ(f.at("LblFilterNo", k).visible, k == 0) << k;
    EXPECT_EQ(f.at("TxtFilterStartWaveL", k).visible, k == 0) << k;
  }
  EXPECT_FALSE(f.at("TxtFilterStartWaveL", 0).enabled);
  EXPECT_TRUE(f.at("TxtWaveLDisplay").locked);
  EXPECT_EQ(f.at("OptOpenPos", 1).value, 1);
  // The zero list at index 0 starts empty while the one at index 1 holds two values.
  EXPECT_EQ(f.at("CboGratingZero", 0).items.size(), 0u);
  EXPECT_EQ(f.property("CboGratingZero(1)", "items"), "576000,768000");
  EXPECT_EQ(f.at("SSTab1").tabs.size(), 3u);
}

}  // namespace
}  // namespace dd
