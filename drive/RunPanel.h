#pragma once
// Handlers of the run face: manual, increment and target modes, grating
// choice, re-anchor, stop and speed.
#include "core/Context.h"

namespace dd {

class RunPanel {
 public:
  explicit RunPanel(Context& ctx) : ctx_(ctx) {}
  void attach();  // binds the run face's handlers
  void CmdWaveLHand_MouseDown(bool plus, int button);
  void CmdWaveLHand_MouseUp(int button);
  void CmdAbsoluteWaveLRun_Click();
  void CmdRelativeRun_Click(bool add);
  void OptGrating_Click(int index);
  void CmdToZero_Click();
  void CmdStopRun_Click();
  void CboSpeed_Click();
  void CboSpeed_LostFocus();
  void CboSpeed_KeyDown(int keyCode);

 private:
  Context& ctx_;
};

}  // namespace dd
