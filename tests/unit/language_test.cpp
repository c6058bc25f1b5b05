// Re-dressing the component in one language: every caption of both sets, the
// fonts, the selection lengths and the exit-type box.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/DialogRecorder.h"
#include "support/FakeHost.h"
#include "support/FakeSerialPort.h"
#include "support/VirtualLoop.h"
#include "core/Context.h"
#include "texts/Captions.h"
#include "texts/Language.h"

namespace dd::test {
namespace {

// Builds a bare Context on fake platform services, without a TestInstance, and a Language bound to
// it; the context takes ownership of the fake port.
class LanguageTest : public ::testing::Test {
 protected:
  LanguageTest() : ctx(PlatformServices{loop, dialogs, host, std::make_unique<FakeSerialPort>(loop)}) {}

  // ApplyLanguage reads the language from the state, so the state must be set first.
  void apply(int language) {
    ctx.s.IntLanguage = static_cast<i16>(language);
    lang.ApplyLanguage();
  }

  std::string shown(const CaptionRow& row) {
    // A row with tab 0 or above names a tab caption of its control; at() on the tabs vector throws
    // on a bad tab index.
    if (row.tab >= 0) return face().at(row.control).tabs.at(static_cast<size_t>(row.tab)).caption;
    return face().at(row.control, row.index).caption;
  }

  // Everything ApplyLanguage may touch, as one text per control.
  std::vector<std::string> snapshot() {
    std::vector<std::string> out;
    for (const Control* c : face().all()) {
      // selLength and listIndex are included so that any change to a selection or list index shows
      // up in a comparison.
      std::string s = c->key() + "|" + c->caption + "|" + c->text + "|" + c->font + "|" +
                      std::to_string(c->selLength) + "|" + std::to_string(c->listIndex);
      for (const auto& i : c->items) s += "," + i;
      for (const auto& t : c->tabs) s += ";" + t.caption;
      out.push_back(s);
    }
    return out;
  }

  Face& face() { return ctx.face; }

  VirtualLoop loop;
  DialogRecorder dialogs;
  FakeHost host;
  Context ctx;
  Language lang{ctx};
};

TEST_F(LanguageTest, EveryCaptionFollowsTheLanguageBothWays) {
  // 2 is not English for captions (only for messages).
  struct Step {
    int language;
    bool english;
  };
  // Only 1 gives English captions; 2 and -1 give Chinese. Going back to 0 after 1 checks the
  // switch in both directions.
  const std::vector<Step> steps = {{0, false}, {1, true}, {0, false}, {2, false}, {1, true}, {-1, false}};
  // Guards against a caption table that has come out shorter than expected.
  ASSERT_GE(captionTable().size(), 88u);
  for (const auto& step : steps) {
    apply(step.language);
    for (const CaptionRow& row : captionTable()) {
      std::string where = std::string(row.control) + (row.index >= 0 ? "(" + std::to_string(row.index) + ")" : "") +
                          (row.tab >= 0 ? " tab " + std::to_string(row.tab) : "");
      EXPECT_EQ(shown(row), row.pick(step.english)) << where << " after language " << step.language;
    }
    const std::string font = step.english ? kFontEn : kFontZh;
    for (const Control* c : face().all()) {
      // Images, menus, menu items, forms and controls inside FrmWaiting keep their font; every
      // other control must take the font of the language.
      bool dressed = c->kind != ControlKind::Image && c->kind != ControlKind::Menu &&
                     c->kind != ControlKind::MenuItem && c->kind != ControlKind::Form &&
                     c->container != "FrmWaiting";
      if (dressed) {
        EXPECT_EQ(c->font, font) << c->key();
      }
    }
  }
}

TEST_F(LanguageTest, LeavesUntranslatedTextsAndClearsSelectionOfTheSixBoxes) {
  // Selections are set on two of the six boxes and on one box outside them.
  face().setSelLength(face().at("CboGratingLines", 2), 4);
  face().setSelLength(face().at("CboFilterUsed"), 1);
  face().setSelLength(face().at("CboSpecNO"), 3);
  apply(1);
  EXPECT_EQ(face().at("CboGratingLines", 2).selLength, 0);
  EXPECT_EQ(face().at("CboFilterUsed").selLength, 0);
  EXPECT_EQ(face().at("CboSpecNO").selLength, 3) << "not one of the six";
  // These captions, texts and the image font stay unchanged in English.
  EXPECT_EQ(face().at("MnuRun").caption, "手动运行");
  EXPECT_EQ(face().at("LblWaiting").caption, "通讯中......");
  EXPECT_EQ(face().at("LblFilterNo", 0).caption, "No.0           nm");
  EXPECT_EQ(face().at("TxtWaveLDisplay").text, "00000.00");
  EXPECT_EQ(face().at("Image1").font, "");
}

TEST_F(LanguageTest, ExitTypeBoxKeepsItsIndexAcrossASwitch) {
  struct Case {
    int from;
    std::string shownBefore;  // "" : pick list entry `index` of the current set
    int index;
    int to;
    std::string expected;
    int expectedIndex;
  };
  // An index carries over to the same index in the new set. A text that is no item of the current
  // set, including a text from the other set, falls back to index 0. Language 2 uses the Chinese
  // set.
  const std::vector<Case> cases = {
      {0, "", 1, 1, "Electric double outlet", 1},
      {0, "", 2, 1, "Manual double outlet", 2},
      {1, "", 1, 0, "电动双出口", 1},
      {0, " 未知 ", -1, 1, "Single export", 0},
      {1, " Unknow ", -1, 0, "单出口", 0},
      {0, "Electric double outlet", -1, 0, "单出口", 0},  // a text of the other set is no item here
      {1, "", 2, 1, "Manual double outlet", 2},
      {0, "", 1, 2, "电动双出口", 1},
  };
  for (const auto& c : cases) {
    apply(c.from);
    if (c.shownBefore.empty())
      face().setListIndex("CboSpecType", -1, c.index);
    else
      face().setText("CboSpecType", c.shownBefore);
    apply(c.to);
    const Control& box = face().at("CboSpecType");
    EXPECT_EQ(box.text, c.expected) << c.from << "->" << c.to << " from '" << c.shownBefore << "' " << c.index;
    EXPECT_EQ(box.listIndex, c.expectedIndex);
    const auto& set = c.to == 1 ? kExitTypesEn : kExitTypesZh;
    EXPECT_EQ(box.items, std::vector<std::string>(set.begin(), set.end()));
  }

  // Round trip: electric double exit survives English and back.
  apply(0);
  face().setListIndex("CboSpecType", -1, 1);
  apply(1);
  apply(0);
  // After the round trip, index 1 still maps back to the same Chinese item.
  EXPECT_EQ(face().at("CboSpecType").text, "电动双出口");
}

TEST_F(LanguageTest, SwitchingTwiceEqualsSwitchingOnce) {
  for (int language : {1, 0}) {
    apply(0);
    // Index 2 is chosen first so that the exit-type box starts away from index 0.
    face().setListIndex("CboSpecType", -1, 2);
    apply(language);
    // The whole face after one application must equal the face after a second one.
    auto once = snapshot();
    apply(language);
    EXPECT_EQ(snapshot(), once) << "language " << language;
  }
}

// A few captions written out here, so that a wrong row of the caption table
// cannot agree with itself: (control, index, tab, Chinese, English).
TEST_F(LanguageTest, SomeCaptionsInBothLanguages) {
  struct Literal {
    const char* control;
    int index, tab;
    const char* zh;
    const char* en;
  };
  const std::vector<Literal> rows = {
      {"CmdAbsoluteWaveLRun", -1, -1, "运 行", "Run"},
      {"OptGrating", 1, -1, "2 号 光 栅", "No.2 grating"},
      {"CmdStopRun", -1, -1, "停       止", "Stop"},
      {"SSTabParaFace", -1, 2, "滤光片轮参数", "Filter wheel"},
      {"Label1", 3, -1, "仪 器 总 步 数：", "Total steps:"},
      {"Label1", 16, -1, "零  级  位  置 ：", "Zero-order position:"},
      {"CmdGratingParaOK", 2, -1, "确定", "OK"},
      {"OptOpenPos", 0, -1, "上次关机前的位置", "Instrument was shutten down last time."},
      {"SSTab1", -1, 1, "2号光栅参数", "No.2 grating parameters"},
      {"CmdDoubleOutRel", 0, -1, "减少", "-"},
  };
  // English first, then Chinese, so each language is checked after a switch away from the other.
  for (int language : {1, 0}) {
    apply(language);
    for (const Literal& r : rows) {
      const std::string shown = r.tab >= 0 ? face().at(r.control).tabs.at(static_cast<size_t>(r.tab)).caption
                                           : face().at(r.control, r.index).caption;
      EXPECT_EQ(shown, language == 1 ? r.en : r.zh) << r.control << " " << r.index << " tab " << r.tab;
    }
  }
}

}  // namespace
}  // namespace dd::test
