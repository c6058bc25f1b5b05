#include "accessories/FilterWheel.h"

namespace dd {

void FilterWheel::attach() {}

void FilterWheel::SetNewFilterWheel(i16 FilterCounts, i32 FirstFilterPos, i32 FilterTotalSteps, const i32 (&Filterpos)[8]) { }
void FilterWheel::SetFilterStartWavelen(i16 UsingFilterCounts, std::vector<double>& StartWaveLength) { }
void FilterWheel::SetFilterStatus(i16 intStatus) { }
void FilterWheel::parseFilterData() { }
void FilterWheel::parseStartTable() { }
void FilterWheel::CboFilterCounts_Click() { }
void FilterWheel::CboFilterTotalSteps_Click() { }
void FilterWheel::CmdFilterPosOK_Click() { }
void FilterWheel::CmdFilterPosCancel_Click() { }
void FilterWheel::CboFilterUsed_Click() { }
void FilterWheel::CmdFilterWorkWaveLOK_Click() { }
void FilterWheel::CmdFilterWorkWaveLCancel_Click() { }
void FilterWheel::ChkOpenFilterWheel_Click() { }

}  // namespace dd
