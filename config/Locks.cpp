/*
 * SetLimit sets the enabled flag of every field in a fixed table, where index -1 names a single
 * control and 0..7 names one element of a control array. SetTabEnabled sets one tab of the
 * parameter tab strip.
 */
#include "config/Locks.h"

#include <array>
#include <string_view>

namespace dd {

namespace {

struct FieldRef {
  std::string_view name;
  int index;
};

// The factory-parameter fields, in the order they are set.
constexpr std::array<FieldRef, 41> kFactoryFields{{
    {"CboSpecNO", -1},
    {"CboGratingCounts", -1},
    {"CboTotalSteps", -1},
    {"CmdSpecParameterOK", -1},
    {"CmdSpecParameterCancel", -1},
    {"CboSpecModel", -1},
    {"CboSpecType", -1},
    {"CboGratingZero", 0},
    {"CboGratingEmendation", 0},
    {"CboGratingLines", 0},
    {"CboGratingBlazeWaveL", 0},
    {"CmdGratingParaOK", 0},
    {"CmdGratingParaCancel", 0},
    {"CboGratingZero", 1},
    {"CboGratingEmendation", 1},
    {"CboGratingLines", 1},
    {"CboGratingBlazeWaveL", 1},
    {"CmdGratingParaOK", 1},
    {"CmdGratingParaCancel", 1},
    {"CboGratingZero", 2},
    {"CboGratingEmendation", 2},
    {"CboGratingLines", 2},
    {"CboGratingBlazeWaveL", 2},
    {"CmdGratingParaOK", 2},
    {"CmdGratingParaCancel", 2},
    {"CboFilterCounts", -1},
    {"CboFilterTotalSteps", -1},
    {"TxtFirstFilterPos", -1},
    {"TxtFilterAnchor", 0},
    {"TxtFilterAnchor", 1},
    {"TxtFilterAnchor", 2},
    {"TxtFilterAnchor", 3},
    {"TxtFilterAnchor", 4},
    {"TxtFilterAnchor", 5},
    {"TxtFilterAnchor", 6},
    {"TxtFilterAnchor", 7},
    {"CmdFilterPosOK", -1},
    {"CmdFilterPosCancel", -1},
    {"ChkDoubleOutEnabled", -1},
    {"Frame8", -1},
    {"Frame9", -1},
}};

constexpr int kExitPortTab = 3;

}  // namespace

void Locks::SetLimit(Bool16& isTrue) {
  // Enabled is the bitwise complement: only a proper true (-1) locks.
  const bool enabled = static_cast<i16>(~isTrue) != 0;
  for (const FieldRef& f : kFactoryFields) ctx_.face.setEnabled(f.name, f.index, enabled);
}

// Here any nonzero value enables the tab, so -1 unlocks the tab while the same value locks the
// fields in SetLimit.
void Locks::SetTabEnabled(Bool16& isTrue) { ctx_.face.setTabEnabled("SSTabParaFace", kExitPortTab, isTrue != 0); }

}  // namespace dd
