/*
 * Turns script commands and single operator actions into calls on the Face model. `run` splits a
 * command into a verb, a control key and the rest, then hands off to one method per verb. Each
 * action method resolves its key through `parseKey` and `actionable`, which reject an unknown,
 * hidden or disabled control before the matching Face operator method is called. `get` only
 * requires that the control exist, and it turns the model's std::invalid_argument into a
 * FaceDriverError. Failures found here are reported as FaceDriverError, with text that names the
 * verb and the control key.
 */
#include "face/FaceDriver.h"

#include <cctype>
#include <charconv>
#include <exception>

namespace dd {

namespace {

// Strips whitespace from both ends. Bytes are cast to unsigned char before isspace, so bytes of
// multibyte captions above 127 are passed in a valid range.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The next blank-separated word of s, taken off its front.
std::string_view nextWord(std::string_view& s) {
  // Leading blanks are skipped first, so "  click  X" still yields "click" and then "X". Only one
  // blank after the word is consumed, so any further blanks stay at the front of `s`.
  s = trim(s);
  std::size_t end = 0;
  while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end]))) ++end;
  std::string_view w = s.substr(0, end);
  s.remove_prefix(end);
  if (!s.empty()) s.remove_prefix(1);  // the one separating blank
  return w;
}

// Parses a whole number after trimming. An empty text, a trailing non-digit ("13x") or an
// out-of-range value all throw. The message is prefixed with `what`, for example "key TxtSpeed".
int parseInt(std::string_view text, std::string_view what) {
  text = trim(text);
  int v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size())
    throw FaceDriverError(std::string(what) + ": \"" + std::string(text) + "\" is not a whole number");
  return v;
}

}  // namespace

// Example: "OptOut(1)" gives open = 6 and inner = "1", so the result is ("OptOut", 1). Text before
// the parenthesis is trimmed, so "OptOut (1)" gives the same pair.
std::pair<std::string, int> FaceDriver::parseKey(std::string_view key) {
  const std::string_view k = trim(key);
  if (k.empty()) throw FaceDriverError("no control named");
  const auto open = k.find('(');
  if (open == std::string_view::npos) return {std::string(k), -1};
  if (open == 0 || k.back() != ')') throw FaceDriverError("malformed control name \"" + std::string(k) + "\"");
  // Takes the characters strictly between '(' and the final ')'. The length is size - open - 2,
  // which drops both parentheses.
  const std::string_view inner = k.substr(open + 1, k.size() - open - 2);
  int index = 0;
  auto [ptr, ec] = std::from_chars(inner.data(), inner.data() + inner.size(), index);
  // Negative indices such as "(-1)" are rejected, because -1 already means "not an array element".
  // Blanks inside the parentheses also fail, since from_chars stops at them.
  if (inner.empty() || ec != std::errc() || ptr != inner.data() + inner.size() || index < 0)
    throw FaceDriverError("malformed control index in \"" + std::string(k) + "\"");
  return {std::string(trim(k.substr(0, open))), index};
}

// Shared precondition check for every action verb. The checks run in a fixed order: existence,
// then effective visibility, then effective enabled state. A control that is both hidden and
// disabled is therefore reported as not visible. The error prefix uses the key as typed, trimmed.
Control& FaceDriver::actionable(std::string_view action, std::string_view key) {
  auto [name, index] = parseKey(key);
  Control* c = face_.find(name, index);
  const std::string what = std::string(action) + " " + std::string(trim(key)) + ": ";
  if (!c) throw FaceDriverError(what + "no such control");
  if (!face_.effectiveVisible(*c)) throw FaceDriverError(what + "the control is not visible");
  if (!face_.effectiveEnabled(*c)) throw FaceDriverError(what + "the control is disabled");
  return *c;
}

// Only text and combo boxes accept typing, and a locked box is refused here, before the model is
// touched.
void FaceDriver::set(std::string_view key, const std::string& text) {
  Control& c = actionable("set", key);
  if (c.kind != ControlKind::TextBox && c.kind != ControlKind::ComboBox)
    throw FaceDriverError("set " + c.key() + ": a " + kindName(c.kind) + " takes no typing");
  if (c.locked) throw FaceDriverError("set " + c.key() + ": the text box is locked");
  face_.operatorType(c.name, c.index, text);
}

void FaceDriver::click(std::string_view key) {
  Control& c = actionable("click", key);
  face_.operatorClick(c.name, c.index);
}

void FaceDriver::dblclick(std::string_view key) {
  Control& c = actionable("dblclick", key);
  face_.operatorDblClick(c.name, c.index);
}

void FaceDriver::press(std::string_view key) {
  Control& c = actionable("press", key);
  face_.operatorPress(c.name, c.index, 1);
}

void FaceDriver::release(std::string_view key) {
  Control& c = actionable("release", key);
  face_.operatorRelease(c.name, c.index, 1);
}

void FaceDriver::key(std::string_view key, int keyCode) {
  Control& c = actionable("key", key);
  face_.operatorKey(c.name, c.index, keyCode);
}

void FaceDriver::leave(std::string_view key) {
  Control& c = actionable("leave", key);
  face_.operatorLeave(c.name, c.index);
}

// A right click is delivered as a button-2 release only; no press or click event is raised.
void FaceDriver::rclick(std::string_view key) {
  Control& c = actionable("rclick", key);
  face_.operatorRelease(c.name, c.index, 2);
}

void FaceDriver::choose(std::string_view key, int listIndex) {
  Control& c = actionable("choose", key);
  if (c.kind != ControlKind::ComboBox)
    throw FaceDriverError("choose " + c.key() + ": a " + kindName(c.kind) + " has no list");
  // The index is range-checked against the box's current items. For an 8-entry list, 0..7 pass and
  // 8 throws.
  if (listIndex < 0 || listIndex >= static_cast<int>(c.items.size()))
    throw FaceDriverError("choose " + c.key() + ": no list entry " + std::to_string(listIndex));
  face_.operatorChoose(c.name, c.index, listIndex);
}

// Unlike the action verbs, this reads hidden or disabled controls as well. It checks only that the
// control exists.
std::string FaceDriver::get(std::string_view key, std::string_view property) const {
  auto [name, index] = parseKey(key);
  // Rebuilds the key in canonical "Name(i)" form. For example, " OptOut(1) " becomes "OptOut(1)"
  // before it is passed to Face::property.
  const std::string k = index >= 0 ? name + "(" + std::to_string(index) + ")" : name;
  if (!face_.find(name, index)) throw FaceDriverError("get " + k + ": no such control");
  try {
    return face_.property(k, trim(property));
  } catch (const std::invalid_argument&) {
    throw FaceDriverError("get " + k + ": no property \"" + std::string(trim(property)) + "\"");
  }
}

// Example: "choose CboSpeed 4" gives verb "choose", name "CboSpeed" and rest "4". It then calls
// choose with 4, which picks the fifth entry.
std::string FaceDriver::run(std::string_view command) {
  std::string_view rest = command;
  const std::string verb(nextWord(rest));
  const std::string name(nextWord(rest));
  // Both words are taken before these checks, so a blank command reports the missing verb first.
  if (verb.empty()) throw FaceDriverError("empty face command");
  if (name.empty()) throw FaceDriverError(verb + ": a control name is missing");
  if (verb == "set") {
    // Everything after the single blank that follows the name becomes the text. `set TxtSwitchWL
    // ""` therefore types the empty text.
    std::string_view text = rest;
    // Quotes allow leading or trailing blanks and the empty text.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    set(name, std::string(text));
  } else if (verb == "click") {
    click(name);
  } else if (verb == "dblclick") {
    dblclick(name);
  } else if (verb == "press") {
    press(name);
  } else if (verb == "release") {
    release(name);
  } else if (verb == "key") {
    key(name, parseInt(rest, "key " + name));
  } else if (verb == "leave") {
    leave(name);
  } else if (verb == "rclick") {
    rclick(name);
  } else if (verb == "choose") {
    choose(name, parseInt(rest, "choose " + name));
  } else if (verb == "get") {
    const std::string_view prop = trim(rest);
    if (prop.empty()) throw FaceDriverError("get " + name + ": a property name is missing");
    return get(name, prop);
  } else {
    throw FaceDriverError("unknown face command \"" + verb + "\"");
  }
  // Every action verb returns an empty string. Only "get" returns a value.
  return {};
}

}  // namespace dd
