#pragma once
// The component: public interface of methods and read-only properties, with
// the names and types hosts use.
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/Instance.h"

namespace dd {

// An error raised to the host, with its number (382: property cannot be set at
// run time; 9: index outside its array).
struct ComponentError : std::runtime_error {
  int code;
  ComponentError(int c, const std::string& what) : std::runtime_error(what), code(c) {}
};
inline constexpr int kErrSetAtRunTime = 382;
inline constexpr int kErrSubscript = 9;

class DuraDudAvuv {
 public:
  // Runs the creation steps. The host then calls initNew() or readProperties().
  explicit DuraDudAvuv(PlatformServices services);

  // Host property handling.
  void initNew();         // a new instance placed at design time: ID = 0
  void readProperties();  // a saved form loads: ID from the store, default 0
  void writeProperties(); // the form is saved

  // Properties.
  std::string StrSpecNo() const;
  i16 IntSpecType() const;
  i32 LngSpecTotalSteps() const;
  i16 IntGratingCounts() const;
  Bool16 BlnGratingStatus(i16 i) const;
  i16 IntGratingLineCounts(i16 i) const;
  double DblGratingEmendations(i16 Index) const;
  i32 LngGratingBlazeWaveL(i16 i) const;
  i32 LngGratingZeroPos(i16 i) const;
  double DblFilterStartWavelen(i16 intFilterNo) const;
  i16 IntFilterStatus() const;
  i16 IntFilterCounts() const;
  i16 IntFilterCurrentCounts() const;
  i16 IntFilterZeroPos() const;
  i32 LngDoubleOutCurPos() const;
  i16 IntDoubleOutStatus() const;
  i16 IntDoubleOutStype() const;
  i32 LngDoubleOutAnchor() const;
  i16 IntRunSpeed() const;
  i16 IntCurrentGrating() const;
  double DblCurrentWaveL() const;
  i16 IntComUsing() const;
  Bool16 BlnConnectStatus() const;
  std::string StrEdition() const;
  void setIntLanguage(i16 mintLanguage);
  i32 ID() const;
  void setID(i32 value);

  // Methods.
  void SpecOpen(i16 ComUsing);
  void SpecClose();
  void SetInstrumentType(const std::string& Instument, const std::string& Types);
  void SetNewInstrument(i16 GratingDeskNO, i32 SpecNo, i16 SpecGratingCounts, i32 SpecTotalSteps);
  void SetSystemParamter(i16 GratingDeskNO, i32 SpecNo, i16 SpecGratingCounts, i32 SpecTotalSteps);
  void SetNewGrating(i16 GratingDeskNO, i16 GratingNO, i32 ZeroPos, i32 EmendationValue, i16 GratingLines,
                     i32 GratingBlazeWaveL);
  void SetRealyZeroPos(i16 GratingDeskNO, i16 GratingNO, double ZeroWaveL);
  void SetRealyEmendation(i16 GratingDeskNO, i16 GratingNO, double StandWaveL, double EmendationWaveL);
  void SetNewFilterWheel(i16 FilterCounts, i32 FirstFilterPos, i32 FilterTotalSteps, i32 Filterpos1, i32 Filterpos2,
                         i32 Filterpos3, i32 Filterpos4, i32 Filterpos5, i32 Filterpos6, i32 Filterpos7,
                         i32 Filterpos8);
  void SetFilterStartWavelen(i16 UsingFilterCounts, std::vector<double>& StartWaveLength);
  void SetFilterStatus(i16 intStatus);
  void ChangePowerOnWaveL(i16 PowerOnMode, double WaveL1, double WaveL2, double WaveL3, i16 PowerOnGratingNO,
                          double PowerOnWaveL);
  void ReAnchor();
  void ChangeRunSpeed(i16 speed);
  void StartRun(double dblTargetWaveL);
  void StopRun();
  void SaveParameter(const std::string& strFilePath);
  void LoadParameter(const std::string& strFilePath);
  void ChangeGrating(i16 Grating);
  void ShowParaFace();
  void ShowRunFace();
  double DblPosToWaveL(i16 intGratingNO, i32 lngPos);
  void SetLimit(Bool16& isTrue);
  void SetTabEnabled(Bool16& isTrue);
  void ChangeDoubleOutExport(i16 Index);
  void MoveDoubleOutPos(i32 lngPos);
  void SetDoubleOutAnchor(i32 lngPos);
  void SetDoubleOutSwitchWL(double WaveLength);
  void GetDoubleOutSwitchStatus();
  void Delay5();
  void RefreshPosition();
  Bool16 SetDoubleOut(i16 Index);
  void StopDelay();

  Instance& instance() { return *inst_; }
  const Instance& instance() const { return *inst_; }
  Context& context() { return inst_->ctx; }
  Face& face() { return inst_->ctx.face; }
  const ControlState& state() const { return inst_->ctx.s; }

 private:
  std::unique_ptr<Instance> inst_;
};

// The one stop every host calls (Ctrl-C, SIGTERM, other threads, shutdown, the
// Python and Tango layers): Motion::hostStop's rule, see StopOutcome.
StopOutcome hostStop(DuraDudAvuv& c);
// Former name, kept for callers not yet moved over.
inline void stopMoveOrWait(DuraDudAvuv& c) { hostStop(c); }

}  // namespace dd
