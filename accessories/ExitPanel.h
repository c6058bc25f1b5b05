#pragma once
// Handlers of the run face's exit frames, the exit-port tab and the wait note.
#include "core/Context.h"

namespace dd {

class ExitPanel {
 public:
  explicit ExitPanel(Context& ctx) : ctx_(ctx) {}
  void attach();
  // Wait note shown around long exit-port exchanges.
  void showWaitNote(bool on);

 private:
  Context& ctx_;
};

}  // namespace dd
