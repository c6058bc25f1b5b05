#pragma once
// Re-dressing every caption, font and the exit-type box in one language.
#include "core/Context.h"

namespace dd {

class Language {
 public:
  explicit Language(Context& ctx) : ctx_(ctx) {}
  void ApplyLanguage();

 private:
  Context& ctx_;
};

}  // namespace dd
