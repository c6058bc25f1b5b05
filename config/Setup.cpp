#include "config/Setup.h"

namespace dd {

void Setup::SetInstrumentType(const std::string& Instument, const std::string& Types) { }
void Setup::SetNewInstrument(i16 GratingDeskNO, i32 SpecNo, i16 SpecGratingCounts, i32 SpecTotalSteps) { }
void Setup::SetSystemParamter(i16 GratingDeskNO, i32 SpecNo, i16 SpecGratingCounts, i32 SpecTotalSteps) { }
void Setup::SetNewGrating(i16 GratingDeskNO, i16 GratingNO, i32 ZeroPos, i32 EmendationValue, i16 GratingLines, i32 GratingBlazeWaveL) { }
void Setup::SetRealyZeroPos(i16 GratingDeskNO, i16 GratingNO, double ZeroWaveL) { }
void Setup::SetRealyEmendation(i16 GratingDeskNO, i16 GratingNO, double StandWaveL, double EmendationWaveL) { }

}  // namespace dd
