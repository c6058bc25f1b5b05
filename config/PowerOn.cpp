#include "config/PowerOn.h"

namespace dd {

void PowerOn::attach() {}

void PowerOn::ChangePowerOnWaveL(i16 PowerOnMode, double WaveL1, double WaveL2, double WaveL3, i16 PowerOnGratingNO, double PowerOnWaveL) { }
void PowerOn::ChangePowerOnPos(i16 PowerOnMode, i32 SwitchPos1, i32 SwitchPos2, i32 SwitchPos3, i32 PowerOnPos) { }
void PowerOn::CmdOpenPosOK_Click() { }
void PowerOn::CmdOpenPosCancel_Click() { }

}  // namespace dd
