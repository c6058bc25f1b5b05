#pragma once
// Instrument and grating set-up commands and the two calibrations.
#include <string>

#include "core/Context.h"

namespace dd {

class Setup {
 public:
  explicit Setup(Context& ctx) : ctx_(ctx) {}
  void SetInstrumentType(const std::string& Instument, const std::string& Types);
  void SetNewInstrument(i16 GratingDeskNO, i32 SpecNo, i16 SpecGratingCounts, i32 SpecTotalSteps);
  void SetSystemParamter(i16 GratingDeskNO, i32 SpecNo, i16 SpecGratingCounts, i32 SpecTotalSteps);
  void SetNewGrating(i16 GratingDeskNO, i16 GratingNO, i32 ZeroPos, i32 EmendationValue, i16 GratingLines,
                     i32 GratingBlazeWaveL);
  void SetRealyZeroPos(i16 GratingDeskNO, i16 GratingNO, double ZeroWaveL);
  void SetRealyEmendation(i16 GratingDeskNO, i16 GratingNO, double StandWaveL, double EmendationWaveL);

 private:
  Context& ctx_;
};

}  // namespace dd
