#include "drive/RunPanel.h"

namespace dd {

void RunPanel::attach() {}

void RunPanel::CmdWaveLHand_MouseDown(bool plus, int button) { }
void RunPanel::CmdWaveLHand_MouseUp(int button) { }
void RunPanel::CmdAbsoluteWaveLRun_Click() { }
void RunPanel::CmdRelativeRun_Click(bool add) { }
void RunPanel::OptGrating_Click(int index) { }
void RunPanel::CmdToZero_Click() { }
void RunPanel::CmdStopRun_Click() { }
void RunPanel::CboSpeed_Click() { }
void RunPanel::CboSpeed_LostFocus() { }
void RunPanel::CboSpeed_KeyDown(int keyCode) { }

}  // namespace dd
