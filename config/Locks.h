#pragma once
// Locking the factory-parameter fields and the exit-port tab.
#include "core/Context.h"

namespace dd {

class Locks {
 public:
  explicit Locks(Context& ctx) : ctx_(ctx) {}
  void SetLimit(Bool16& isTrue);
  void SetTabEnabled(Bool16& isTrue);

 private:
  Context& ctx_;
};

}  // namespace dd
