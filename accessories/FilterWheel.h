#pragma once
// Filter wheel: geometry, start table, use; the two read-backs; the filter pages.
#include <vector>

#include "core/Context.h"

namespace dd {

class FilterWheel {
 public:
  explicit FilterWheel(Context& ctx) : ctx_(ctx) {}
  void attach();  // binds the filter pages' handlers
  void SetNewFilterWheel(i16 FilterCounts, i32 FirstFilterPos, i32 FilterTotalSteps, const i32 (&Filterpos)[8]);
  // Elements 1..UsingFilterCounts of StartWaveLength hold the start wavelengths.
  void SetFilterStartWavelen(i16 UsingFilterCounts, std::vector<double>& StartWaveLength);
  void SetFilterStatus(i16 intStatus);
  // "F" and "p" parses, shared with the connection's read-back. StrReceiver holds the reply.
  void parseFilterData();
  void parseStartTable();
  void CboFilterCounts_Click();
  void CboFilterTotalSteps_Click();
  void CmdFilterPosOK_Click();
  void CmdFilterPosCancel_Click();
  void CboFilterUsed_Click();
  void CmdFilterWorkWaveLOK_Click();
  void CmdFilterWorkWaveLCancel_Click();
  void ChkOpenFilterWheel_Click();

 private:
  Context& ctx_;
};

}  // namespace dd
