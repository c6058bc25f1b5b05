#pragma once
// Power-on and grating-switch positions, and their settings page.
#include "core/Context.h"

namespace dd {

class PowerOn {
 public:
  explicit PowerOn(Context& ctx) : ctx_(ctx) {}
  void attach();  // binds CmdOpenPosOK / CmdOpenPosCancel
  void ChangePowerOnWaveL(i16 PowerOnMode, double WaveL1, double WaveL2, double WaveL3, i16 PowerOnGratingNO,
                          double PowerOnWaveL);
  void ChangePowerOnPos(i16 PowerOnMode, i32 SwitchPos1, i32 SwitchPos2, i32 SwitchPos3, i32 PowerOnPos);
  void CmdOpenPosOK_Click();
  void CmdOpenPosCancel_Click();

 private:
  Context& ctx_;
};

}  // namespace dd
