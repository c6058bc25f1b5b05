#pragma once
// Small helpers shared by the set-up operations: reply fields, grating
// indices, the plain decimal text of a number on the wire, the busy hold, the
// failure box and the setting bracket.
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Context.h"
#include "link/Channel.h"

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

// Runs body; a failure ends it with the operation's own message box. True
// when it ran to the end.
template <class Body>
bool reportingFailure(Context& ctx, const Text& failure, Body&& body) {
  try {
    body();
    return true;
  } catch (const std::exception&) {
    ctx.say(failure);
    return false;
  }
}

// A guarded set-up: nothing at all while another exchange holds the mark, else
// the mark is held for the whole of body. True when body ran to the end.
template <class Body>
bool guardedSetup(Context& ctx, const Text& failure, Body&& body) {
  GuardedHold hold(ctx);
  return hold && reportingFailure(ctx, failure, body);
}

// Closes a setting bracket of the given grating desk ("E01" for desk 0).
inline std::string closeSetting(i16 desk) { return "E" + num(desk) + "1"; }

// A setting bracket: "S", the lines body sends, the close. A failure inside
// leaves the close unsent.
template <class Body>
void settingBracket(Channel& ch, i16 desk, Body&& body) {
  ch.sendWait("S");
  body();
  ch.sendWait(closeSetting(desk));
}

}  // namespace dd
