#include "texts/Language.h"

#include <algorithm>
#include <string>
#include <vector>

#include "texts/Captions.h"

namespace dd {

namespace {

bool takesFont(ControlKind k) {
  switch (k) {
    case ControlKind::CommandButton:
    case ControlKind::TextBox:
    case ControlKind::Label:
    case ControlKind::Frame:
    case ControlKind::TabControl:
    case ControlKind::ComboBox:
    case ControlKind::CheckBox:
    case ControlKind::OptionButton:
      return true;
    default:
      return false;
  }
}

}  // namespace

void Language::ApplyLanguage() {
  Face& face = ctx_.face;
  // Captions follow English only for exactly 1; messages follow any nonzero value.
  const bool english = ctx_.s.IntLanguage == 1;

  const std::string font = english ? kFontEn : kFontZh;
  for (Control* c : face.all()) {
    // The wait note is a form of its own, not a control on the component.
    if (!takesFont(c->kind) || c->container == "FrmWaiting") continue;
    face.setFont(*c, font);
    if (c->kind == ControlKind::ComboBox &&
        std::find(kUnselectedCombos.begin(), kUnselectedCombos.end(), c->name) != kUnselectedCombos.end())
      face.setSelLength(*c, 0);
  }

  // The box's list holds the set being left; its text keeps its place in the new set.
  const Control& type = face.at("CboSpecType");
  int found = 0;
  for (size_t i = 0; i < type.items.size() && i < 3; ++i) {
    if (type.text == type.items[i]) {
      found = static_cast<int>(i);
      break;
    }
  }
  const auto& set = english ? kExitTypesEn : kExitTypesZh;
  face.setItems("CboSpecType", -1, std::vector<std::string>(set.begin(), set.end()));
  face.setListIndex("CboSpecType", -1, found);

  for (const CaptionRow& row : captionTable()) {
    if (row.tab >= 0)
      face.setTabCaption(row.control, row.tab, row.pick(english));
    else
      face.setCaption(row.control, row.index, row.pick(english));
  }
}

}  // namespace dd
