#include "accessories/ExitReadback.h"

namespace dd {

void ExitReadback::GetDoubleOutSwitchStatus() { }
void ExitReadback::Ask_DoubleOutPos() { }
void ExitReadback::Ask_DoubleOutPara() { }
void ExitReadback::Ask_DoubleOutState() { }
void ExitReadback::ShowDoubleOutEnabled() { }

}  // namespace dd
