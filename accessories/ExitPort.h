/*
 * Declares the double exit port operations, each driving the instrument through the context's
 * channel and exit read-backs.
 */
#pragma once
// Double exit port operations.
#include "core/Context.h"

namespace dd {

class ExitPort {
 public:
  explicit ExitPort(Context& ctx) : ctx_(ctx) {}
  void ChangeDoubleOutExport(i16 Index);
  void MoveDoubleOutPos(i32 lngPos);
  void SetDoubleOutAnchor(i32 lngPos);
  void SetDoubleOutSwitchWL(double WaveLength);
  Bool16 SetDoubleOut(i16 Index);
  void SetSwitchExport(i16 n);

 private:
  Context& ctx_;
};

}  // namespace dd
