#pragma once
// The caption sets of both languages: which control (or tab) shows what.
#include <array>
#include <span>
#include <string_view>

namespace dd {

struct CaptionRow {
  const char* control;
  int index;  // control array element, -1 none
  int tab;    // >= 0: the caption of that tab of a tab control
  const char* zh;
  const char* en;
  const char* pick(bool english) const { return english ? en : zh; }
};

// Every caption that changes with the language, in the order they are set.
std::span<const CaptionRow> captionTable();

// Items of the exit-type box, index = IntDoubleOutStype.
inline constexpr std::array<const char*, 3> kExitTypesZh{"单出口", "电动双出口", "手动双出口"};
inline constexpr std::array<const char*, 3> kExitTypesEn{"Single export", "Electric double outlet",
                                                         "Manual double outlet"};

inline constexpr const char* kFontZh = "宋体";
inline constexpr const char* kFontEn = "Arial";

// Combo boxes whose text must not show as selected after a re-dress.
inline constexpr std::array<std::string_view, 6> kUnselectedCombos{
    "CboSpecModel", "CboTotalSteps", "CboGratingLines", "CboFilterCounts", "CboFilterTotalSteps", "CboFilterUsed"};

}  // namespace dd
