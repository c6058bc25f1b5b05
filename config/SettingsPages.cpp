#include "config/SettingsPages.h"

namespace dd {

void SettingsPages::attach() {}

void SettingsPages::ShowParaFace() { }
void SettingsPages::ShowRunFace() { }
void SettingsPages::openContextMenu(bool overImage) { }
void SettingsPages::CmdSpecParameterOK_Click() { }
void SettingsPages::CmdSpecParameterCancel_Click() { }
void SettingsPages::CmdGratingParaOK_Click(int j) { }
void SettingsPages::CmdGratingParaCancel_Click(int j) { }

}  // namespace dd
