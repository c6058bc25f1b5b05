/*
 * Declares the read-backs that refresh the double exit's position, anchor, switch and state from
 * the instrument.
 */
#pragma once
// Exit-port read-backs.
#include "core/Context.h"

namespace dd {

class ExitReadback {
 public:
  explicit ExitReadback(Context& ctx) : ctx_(ctx) {}
  void GetDoubleOutSwitchStatus();
  void Ask_DoubleOutPos();
  void Ask_DoubleOutPara();
  void Ask_DoubleOutState();
  void ShowDoubleOutEnabled();

 private:
  Context& ctx_;
};

}  // namespace dd
