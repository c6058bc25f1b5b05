#pragma once
// Preset target and increment lists ("Absolute.List", "Relative.List").
#include "core/Context.h"

namespace dd {

class Presets {
 public:
  explicit Presets(Context& ctx) : ctx_(ctx) {}
  void attach();  // binds CmdAbsoluteList / CmdRelativeList
  void loadAll();  // at creation: Absolute.List then Relative.List
  void CmdAbsoluteList_Click();
  void CmdRelativeList_Click();

 private:
  Context& ctx_;
};

}  // namespace dd
