#include "persist/Presets.h"

namespace dd {

void Presets::attach() {}
void Presets::loadAll() {}

void Presets::CmdAbsoluteList_Click() { }
void Presets::CmdRelativeList_Click() { }

}  // namespace dd
