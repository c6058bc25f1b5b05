#pragma once
// Switching faces, the context menu, the system page and the grating pages.
#include "core/Context.h"

namespace dd {

class SettingsPages {
 public:
  explicit SettingsPages(Context& ctx) : ctx_(ctx) {}
  void attach();  // binds menu items, right-button release on Image1 / Frame2, page buttons
  void ShowParaFace();
  void ShowRunFace();
  // Right-button release over Image1 (overImage) or a Frame2 frame.
  void openContextMenu(bool overImage);
  void CmdSpecParameterOK_Click();
  void CmdSpecParameterCancel_Click();
  void CmdGratingParaOK_Click(int j);
  void CmdGratingParaCancel_Click(int j);

 private:
  Context& ctx_;
};

}  // namespace dd
