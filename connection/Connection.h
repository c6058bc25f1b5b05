#pragma once
// Opening and closing the connection with the instrument, and the
// open/close item of the context menu.
#include "core/Context.h"

namespace dd {

class Connection : public ConnectionControl {
 public:
  explicit Connection(Context& ctx) : ctx_(ctx) {}
  void attach();  // binds MnuOpenCom click
  void SpecOpen(i16 ComUsing) override;
  void SpecClose() override;
  const OpenOutcome& lastOpen() const override { return last_; }
  void MnuOpenCom_Click();

 private:
  Context& ctx_;
  OpenOutcome last_;
};

}  // namespace dd
