#include "drive/Motion.h"

namespace dd {

void Motion::StartRun(double dblTargetWaveL) { }
void Motion::StopRun() { }
void Motion::ReAnchor() { }
void Motion::ChangeGrating(i16 Grating) { }
void Motion::ChangeRunSpeed(i16 speed) { }
void Motion::applyExitEnableRule() { }

}  // namespace dd
