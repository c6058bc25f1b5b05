#include "accessories/ExitPanel.h"

namespace dd {

void ExitPanel::attach() { }
void ExitPanel::showWaitNote(bool on) { }

}  // namespace dd
