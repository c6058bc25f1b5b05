#pragma once
// Operator actions on the face model for scripts and tests. Controls are
// addressed as "Name" or "Name(i)"; every failure is a FaceDriverError whose
// text names the action and the control.
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "face/Face.h"

namespace dd {

struct FaceDriverError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class FaceDriver {
 public:
  explicit FaceDriver(Face& face) : face_(face) {}

  // "Name" -> (Name, -1); "Name(3)" -> (Name, 3). Throws FaceDriverError on a malformed key.
  static std::pair<std::string, int> parseKey(std::string_view key);

  // Types the text into a text or combo box, character by character over the selected old text.
  void set(std::string_view key, const std::string& text);
  void click(std::string_view key);
  void dblclick(std::string_view key);
  void press(std::string_view key);    // left button down
  void release(std::string_view key);  // left button up
  void key(std::string_view key, int keyCode);
  void leave(std::string_view key);    // focus lost
  void rclick(std::string_view key);   // right button released
  void choose(std::string_view key, int listIndex);  // a combo box's list entry picked
  // enabled, visible, caption, text, value, selected, items, listindex, font, picture, focus, ...
  std::string get(std::string_view key, std::string_view property) const;

  // Runs one scripted command: "set NAME TEXT", "click NAME", "dblclick NAME",
  // "press NAME", "release NAME", "key NAME CODE", "leave NAME", "rclick NAME",
  // "choose NAME INDEX", "get NAME PROPERTY". Returns the value for "get", else "".
  std::string run(std::string_view command);

 private:
  Control& actionable(std::string_view action, std::string_view key);
  Face& face_;
};

}  // namespace dd
