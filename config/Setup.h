#pragma once
// Instrument and grating set-up commands and the two calibrations.
#include <string>

#include "core/Context.h"

namespace dd {

class Setup {
 public:
  explicit Setup(Context& ctx) : ctx_(ctx) {}
  // These three return true when they ran to the end; false when another
  // exchange held the mark or they failed (their own box shown).
  bool SetInstrumentType(const std::string& Instument, const std::string& Types);
  bool SetNewInstrument(i16 GratingDeskNO, i32 SpecNo, i16 SpecGratingCounts, i32 SpecTotalSteps);
  void SetSystemParamter(i16 GratingDeskNO, i32 SpecNo, i16 SpecGratingCounts, i32 SpecTotalSteps);
  bool SetNewGrating(i16 GratingDeskNO, i16 GratingNO, i32 ZeroPos, i32 EmendationValue, i16 GratingLines,
                     i32 GratingBlazeWaveL);
  // The replies to written lines say nothing; only a read-back shows whether
  // the instrument took them. True when the last SetNewGrating read back
  // exactly these values (a grating written with blaze 0 is not installed and
  // may read back as absent).
  bool gratingReadsBack(i16 GratingNO, i32 ZeroPos, i32 EmendationValue, i16 GratingLines,
                        i32 GratingBlazeWaveL) const;
  // Failure boxes, for callers whose read-back shows other values than written.
  void sayInstrumentTypeFailed();
  void sayNewInstrumentFailed();
  void sayNewGratingFailed();
  void SetRealyZeroPos(i16 GratingDeskNO, i16 GratingNO, double ZeroWaveL);
  void SetRealyEmendation(i16 GratingDeskNO, i16 GratingNO, double StandWaveL, double EmendationWaveL);

 private:
  Context& ctx_;
  bool readBackAbsent_ = false;  // the last SetNewGrating read back "N"
};

}  // namespace dd
