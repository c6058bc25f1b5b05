#pragma once
// Writes to the face that many handlers share: enabling a list of controls,
// and setting a check box or option from code so that its click handler
// leaves the change alone.
#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "core/Context.h"

namespace dd {

struct ControlRef {
  const char* name;
  int index = -1;
};

inline void setEnabled(Face& f, std::initializer_list<ControlRef> controls, bool on) {
  for (const ControlRef& c : controls) f.setEnabled(c.name, c.index, on);
}

// BlnInnerChange raised for the time of a write by code; lowered on every way out.
class InnerChange {
 public:
  explicit InnerChange(ControlState& s) : s_(s) { s_.BlnInnerChange = kTrue; }
  ~InnerChange() { s_.BlnInnerChange = kFalse; }
  InnerChange(const InnerChange&) = delete;
  InnerChange& operator=(const InnerChange&) = delete;

 private:
  ControlState& s_;
};

// First step of a click handler: a change made by code is consumed and ignored.
inline bool consumeInnerChange(ControlState& s) {
  if (s.BlnInnerChange != kTrue) return false;
  s.BlnInnerChange = kFalse;
  return true;
}

inline void selectQuietly(Context& ctx, std::string_view name, int index) {
  InnerChange raised(ctx.s);
  ctx.face.selectOption(name, index);
}

inline void checkQuietly(Context& ctx, std::string_view name, int index, int value) {
  InnerChange raised(ctx.s);
  ctx.face.setCheckValue(name, index, value);
}

// A box's text length as the operator sees it: characters, not bytes.
inline std::size_t charCount(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace dd
