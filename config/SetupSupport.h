#pragma once
// Small helpers shared by the set-up operations: reply fields, grating
// indices, the plain decimal text of a number on the wire, the busy hold.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Context.h"

namespace dd {

inline std::string num(long long v) { return std::to_string(v); }

// Index into a per-grating array for grating number g (1..3).
inline std::size_t gratingIndex(int g) {
  if (g < 1 || g > 3) throw std::out_of_range("grating number " + std::to_string(g));
  return static_cast<std::size_t>(g - 1);
}

// A reply field that must be there.
inline const std::string& field(const std::vector<std::string>& f, std::size_t i) {
  if (i >= f.size()) throw std::out_of_range("reply field " + std::to_string(i) + " missing");
  return f[i];
}

// The instrument keeps a grating's factor as a whole number: x1000, or x100 for coarse gratings.
inline double factorScale(i16 lines) { return lines < 150 ? 100.0 : 1000.0; }

// Holds the busy mark for one operation when it was free; leaves it clear (or
// to the outer holder) on every exit, normal or failed.
class GuardedHold {
 public:
  explicit GuardedHold(Context& ctx) : ctx_(ctx), held_(ctx.tryAcquireBusy()) {}
  ~GuardedHold() {
    if (held_) ctx_.releaseBusy();
  }
  GuardedHold(const GuardedHold&) = delete;
  GuardedHold& operator=(const GuardedHold&) = delete;
  explicit operator bool() const { return held_; }

 private:
  Context& ctx_;
  bool held_;
};

}  // namespace dd
