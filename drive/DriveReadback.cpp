#include "drive/DriveReadback.h"

namespace dd {

void DriveReadback::readGrating(Wait w) { }
void DriveReadback::readPosition(Wait w) { }
void DriveReadback::RefreshPosition() { }
void DriveReadback::Ask_WaveLGrating_Speed() { }
void DriveReadback::showGrating() { }
void DriveReadback::showWaveL() { }

}  // namespace dd
