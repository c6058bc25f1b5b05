/*
 * Forms the host-facing component over one Instance. The constructor builds the Instance on the
 * heap and runs its creation steps. Property getters read the shared ControlState in the
 * Instance's Context, and each method forwards to one operation object inside it. Indexed getters
 * pass their index through checkedIndex, which throws error 9 before any array read. ID is the
 * only value moved through the host's property store and the only property whose setter is refused
 * at run time. RefreshPosition alone turns its operation's errors into ComponentError.
 */
#include "component/DuraDudAvuv.h"

#include <exception>

#include "state/NumericText.h"

namespace dd {

namespace {

// Converts a host index into a position in an N-element array and throws kErrSubscript, naming the
// property, for anything outside it. For N = 3, an index of 3 or -1 gives "…: index 3 is outside
// 0..2" (or -1), so no array is read out of bounds.
template <std::size_t N>
std::size_t checkedIndex(int i, const char* property) {
  if (i < 0 || static_cast<std::size_t>(i) >= N)
    throw ComponentError(kErrSubscript, std::string(property) + ": index " + std::to_string(i) +
                                            " is outside 0.." + std::to_string(N - 1));
  return static_cast<std::size_t>(i);
}

}  // namespace

// The Instance lives behind a unique_ptr, so moving the component keeps valid the member addresses
// that the Instance constructor stored in ctx. create() runs only after every member is built and
// wired.
DuraDudAvuv::DuraDudAvuv(PlatformServices services) : inst_(std::make_unique<Instance>(std::move(services))) {
  inst_->create();
}

void DuraDudAvuv::initNew() { inst_->ctx.s.ID = 0; }

// A store without an ID entry yields the default 0, the same value initNew sets.
void DuraDudAvuv::readProperties() { inst_->ctx.s.ID = inst_->ctx.host.readProperty("ID", 0); }

void DuraDudAvuv::writeProperties() { inst_->ctx.host.writeProperty("ID", inst_->ctx.s.ID, 0); }

std::string DuraDudAvuv::StrSpecNo() const { return state().StrSpecNo; }
i16 DuraDudAvuv::IntSpecType() const { return state().IntSpecType; }
i32 DuraDudAvuv::LngSpecTotalSteps() const { return state().LngSpecTotalSteps; }
i16 DuraDudAvuv::IntGratingCounts() const { return state().IntGratingCounts; }
// The three grating arrays take indices 0..2, one per grating; the filter start wavelengths below
// take 0..8.
Bool16 DuraDudAvuv::BlnGratingStatus(i16 i) const {
  return state().GratingInstalled[checkedIndex<3>(i, "BlnGratingStatus")];
}
i16 DuraDudAvuv::IntGratingLineCounts(i16 i) const {
  return state().GratingLines[checkedIndex<3>(i, "IntGratingLineCounts")];
}
double DuraDudAvuv::DblGratingEmendations(i16 Index) const {
  return state().GratingEmendation[checkedIndex<3>(Index, "DblGratingEmendations")];
}
i32 DuraDudAvuv::LngGratingBlazeWaveL(i16 i) const {
  // The stored blaze wavelength goes through toInt32 to give the i32 this property returns.
  return toInt32(state().GratingBlazeWaveL[checkedIndex<3>(i, "LngGratingBlazeWaveL")]);
}
i32 DuraDudAvuv::LngGratingZeroPos(i16 i) const {
  return state().GratingZeroPos[checkedIndex<3>(i, "LngGratingZeroPos")];
}
double DuraDudAvuv::DblFilterStartWavelen(i16 intFilterNo) const {
  return state().FilterStartWaveL[checkedIndex<9>(intFilterNo, "DblFilterStartWavelen")];
}
i16 DuraDudAvuv::IntFilterStatus() const { return state().IntFilterStatus; }
i16 DuraDudAvuv::IntFilterCounts() const { return state().IntFilterCounts; }
i16 DuraDudAvuv::IntFilterCurrentCounts() const { return state().IntFilterCurrentCounts; }
i16 DuraDudAvuv::IntFilterZeroPos() const { return state().IntFilterZeroPos; }
i32 DuraDudAvuv::LngDoubleOutCurPos() const { return state().LngDoubleOutCurPos; }
i16 DuraDudAvuv::IntDoubleOutStatus() const { return state().IntDoubleOutStatus; }
i16 DuraDudAvuv::IntDoubleOutStype() const { return state().IntDoubleOutStype; }
i32 DuraDudAvuv::LngDoubleOutAnchor() const { return state().LngDoubleOutAnchor; }
i16 DuraDudAvuv::IntRunSpeed() const { return state().IntRunSpeed; }
i16 DuraDudAvuv::IntCurrentGrating() const { return state().IntCurrentGrating; }
double DuraDudAvuv::DblCurrentWaveL() const { return state().DblCurrentWaveL; }
i16 DuraDudAvuv::IntComUsing() const { return state().IntComUsing; }
Bool16 DuraDudAvuv::BlnConnectStatus() const { return state().BlnConnectStatus; }

// Built from the host's version triple, so major 1, minor 2 and revision 3 read "1.2.3".
std::string DuraDudAvuv::StrEdition() const {
  Version v = inst_->ctx.host.version();
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.revision);
}

// Stores the language in the shared state before calling ApplyLanguage again; no range check of
// the value happens here.
void DuraDudAvuv::setIntLanguage(i16 mintLanguage) {
  inst_->ctx.s.IntLanguage = mintLanguage;
  inst_->language.ApplyLanguage();
}

i32 DuraDudAvuv::ID() const { return state().ID; }

// In user mode (run time) the call throws 382 and ID keeps its value. Otherwise the value is
// stored and the host is told, by name, which property changed.
void DuraDudAvuv::setID(i32 value) {
  Context& ctx = inst_->ctx;
  if (ctx.host.userMode()) throw ComponentError(kErrSetAtRunTime, "Can't set the property ID at run time");
  ctx.s.ID = value;
  ctx.host.propertyChanged("ID");
}

void DuraDudAvuv::SpecOpen(i16 ComUsing) { inst_->conn.SpecOpen(ComUsing); }
void DuraDudAvuv::SpecClose() { inst_->conn.SpecClose(); }
void DuraDudAvuv::SetInstrumentType(const std::string& Instument, const std::string& Types) {
  inst_->setup.SetInstrumentType(Instument, Types);
}
void DuraDudAvuv::SetNewInstrument(i16 GratingDeskNO, i32 SpecNo, i16 SpecGratingCounts, i32 SpecTotalSteps) {
  inst_->setup.SetNewInstrument(GratingDeskNO, SpecNo, SpecGratingCounts, SpecTotalSteps);
}
void DuraDudAvuv::SetSystemParamter(i16 GratingDeskNO, i32 SpecNo, i16 SpecGratingCounts, i32 SpecTotalSteps) {
  inst_->setup.SetSystemParamter(GratingDeskNO, SpecNo, SpecGratingCounts, SpecTotalSteps);
}
void DuraDudAvuv::SetNewGrating(i16 GratingDeskNO, i16 GratingNO, i32 ZeroPos, i32 EmendationValue,
                                i16 GratingLines, i32 GratingBlazeWaveL) {
  inst_->setup.SetNewGrating(GratingDeskNO, GratingNO, ZeroPos, EmendationValue, GratingLines, GratingBlazeWaveL);
}
void DuraDudAvuv::SetRealyZeroPos(i16 GratingDeskNO, i16 GratingNO, double ZeroWaveL) {
  inst_->setup.SetRealyZeroPos(GratingDeskNO, GratingNO, ZeroWaveL);
}
void DuraDudAvuv::SetRealyEmendation(i16 GratingDeskNO, i16 GratingNO, double StandWaveL, double EmendationWaveL) {
  inst_->setup.SetRealyEmendation(GratingDeskNO, GratingNO, StandWaveL, EmendationWaveL);
}
void DuraDudAvuv::SetNewFilterWheel(i16 FilterCounts, i32 FirstFilterPos, i32 FilterTotalSteps, i32 Filterpos1,
                                    i32 Filterpos2, i32 Filterpos3, i32 Filterpos4, i32 Filterpos5, i32 Filterpos6,
                                    i32 Filterpos7, i32 Filterpos8) {
  // Packs the eight positions in parameter order, Filterpos1 first, so FilterWheel receives them
  // as one array of eight.
  const i32 pos[8] = {Filterpos1, Filterpos2, Filterpos3, Filterpos4,
                      Filterpos5, Filterpos6, Filterpos7, Filterpos8};
  inst_->filter.SetNewFilterWheel(FilterCounts, FirstFilterPos, FilterTotalSteps, pos);
}
void DuraDudAvuv::SetFilterStartWavelen(i16 UsingFilterCounts, std::vector<double>& StartWaveLength) {
  inst_->filter.SetFilterStartWavelen(UsingFilterCounts, StartWaveLength);
}
void DuraDudAvuv::SetFilterStatus(i16 intStatus) { inst_->filter.SetFilterStatus(intStatus); }
void DuraDudAvuv::ChangePowerOnWaveL(i16 PowerOnMode, double WaveL1, double WaveL2, double WaveL3,
                                     i16 PowerOnGratingNO, double PowerOnWaveL) {
  inst_->powerOn.ChangePowerOnWaveL(PowerOnMode, WaveL1, WaveL2, WaveL3, PowerOnGratingNO, PowerOnWaveL);
}
void DuraDudAvuv::ReAnchor() { inst_->motion.ReAnchor(); }
void DuraDudAvuv::ChangeRunSpeed(i16 speed) { inst_->motion.ChangeRunSpeed(speed); }
void DuraDudAvuv::StartRun(double dblTargetWaveL) { inst_->motion.StartRun(dblTargetWaveL); }
void DuraDudAvuv::StopRun() { inst_->motion.StopRun(); }
void DuraDudAvuv::SaveParameter(const std::string& strFilePath) { inst_->backup.SaveParameter(strFilePath); }
void DuraDudAvuv::LoadParameter(const std::string& strFilePath) { inst_->backup.LoadParameter(strFilePath); }
void DuraDudAvuv::ChangeGrating(i16 Grating) { inst_->motion.ChangeGrating(Grating); }
void DuraDudAvuv::ShowParaFace() { inst_->pages.ShowParaFace(); }
void DuraDudAvuv::ShowRunFace() { inst_->pages.ShowRunFace(); }
double DuraDudAvuv::DblPosToWaveL(i16 intGratingNO, i32 lngPos) { return inst_->conv.DblPosToWaveL(intGratingNO, lngPos); }
void DuraDudAvuv::SetLimit(Bool16& isTrue) { inst_->locks.SetLimit(isTrue); }
void DuraDudAvuv::SetTabEnabled(Bool16& isTrue) { inst_->locks.SetTabEnabled(isTrue); }
void DuraDudAvuv::ChangeDoubleOutExport(i16 Index) { inst_->exitPort.ChangeDoubleOutExport(Index); }
void DuraDudAvuv::MoveDoubleOutPos(i32 lngPos) { inst_->exitPort.MoveDoubleOutPos(lngPos); }
void DuraDudAvuv::SetDoubleOutAnchor(i32 lngPos) { inst_->exitPort.SetDoubleOutAnchor(lngPos); }
void DuraDudAvuv::SetDoubleOutSwitchWL(double WaveLength) { inst_->exitPort.SetDoubleOutSwitchWL(WaveLength); }
void DuraDudAvuv::GetDoubleOutSwitchStatus() { inst_->exitReadback.GetDoubleOutSwitchStatus(); }
void DuraDudAvuv::Delay5() { inst_->chan.Delay5(); }
// Gives the host one error type. A ComponentError passes through unchanged, and a SerialError
// keeps its own code with the method name prefixed to its text. Any other std::exception becomes
// code 5, and exceptions outside std::exception are not caught here.
void DuraDudAvuv::RefreshPosition() {
  try {
    inst_->readback.RefreshPosition();
  } catch (const ComponentError&) {
    // This handler must come before the std::exception one: ComponentError derives from
    // std::runtime_error, so without this rethrow it would be rewrapped as code 5.
    throw;
  } catch (const SerialError& e) {
    throw ComponentError(e.code, std::string("RefreshPosition: ") + e.what());
  } catch (const std::exception& e) {
    throw ComponentError(5, std::string("RefreshPosition: ") + e.what());
  }
}
Bool16 DuraDudAvuv::SetDoubleOut(i16 Index) { return inst_->exitPort.SetDoubleOut(Index); }
// Calls the static Channel::StopDelay, not a member of this instance's channel object.
void DuraDudAvuv::StopDelay() { Channel::StopDelay(); }

// Forwards to the Motion object of this component's Instance and returns its StopOutcome
// unchanged.
StopOutcome hostStop(DuraDudAvuv& c) { return c.instance().motion.hostStop(); }

}  // namespace dd
