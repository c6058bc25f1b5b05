/*
 * Gives every Conversion member a fixed result without reading any state: sectorOf gives grating
 * 1, and every other member gives zero.
 */
#include "drive/Conversion.h"

namespace dd {

i32 Conversion::lngWaveLToPos(i16 grating, double waveL) { return {}; }
double Conversion::DblPosToWaveL(i16 grating, i32 pos) { return {}; }
double Conversion::dblPosToWaveLengh(i32 pos) { return {}; }
i16 Conversion::intMinLinesGrating() const { return {}; }
int Conversion::sectorOf(double, double, int) { return 1; }
double Conversion::reach(i16 grating) const { return {}; }

}  // namespace dd
