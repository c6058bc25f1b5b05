/*
 * Holds the form's controls in memory, keyed by name or name(index), and lets both code and a
 * simulated operator change them. Setters change a property only when it differs and then tell
 * every observer; selecting a list entry, an option or a new check value also raises the control's
 * click handler. The operator* methods act like a user: they refuse and return false on a control
 * that is disabled or hidden, whether directly or through any container or tab above it, and
 * otherwise raise the bound handlers. property returns any value as text, looked up by key and
 * property name.
 */
#include "face/Face.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <utility>

namespace dd {

// Names each kind for property("kind"); a value outside the enumerators gives "?".
const char* kindName(ControlKind k) {
  switch (k) {
    case ControlKind::Form: return "Form";
    case ControlKind::Frame: return "Frame";
    case ControlKind::Label: return "Label";
    case ControlKind::TextBox: return "TextBox";
    case ControlKind::ComboBox: return "ComboBox";
    case ControlKind::CheckBox: return "CheckBox";
    case ControlKind::OptionButton: return "OptionButton";
    case ControlKind::CommandButton: return "CommandButton";
    case ControlKind::Image: return "Image";
    case ControlKind::TabControl: return "TabControl";
    case ControlKind::Menu: return "Menu";
    case ControlKind::MenuItem: return "MenuItem";
  }
  return "?";
}

namespace {

// Index -1 means an unindexed control: ("CboSpeed", -1) gives "CboSpeed" and ("OptGrating", 2)
// gives "OptGrating(2)". Both controls and handlers are looked up by this string.
std::string makeKey(std::string_view name, int index) {
  std::string k(name);
  if (index >= 0) k += "(" + std::to_string(index) + ")";
  return k;
}

// True is "-1" and false "0", for both the plain and the effective flags.
const char* boolText(bool b) { return b ? "-1" : "0"; }

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string_view s) {
  std::string r(s);
  for (auto& ch : r) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return r;
}

// Items are joined by commas without escaping; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items) {
  std::string r;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) r += ",";
    r += items[i];
  }
  return r;
}

// Byte lengths of the UTF-8 prefixes of s, one per typed character.
std::vector<size_t> charEnds(const std::string& s) {
  // A byte ends a character when the next byte is not a continuation byte (10xxxxxx). Example:
  // "aé" is 61 C3 A9, giving ends 1 and 3, so the typed prefixes are "a" and "aé".
  std::vector<size_t> ends;
  for (size_t i = 0; i < s.size(); ++i) {
    auto next = static_cast<unsigned char>(i + 1 < s.size() ? s[i + 1] : 0);
    if (i + 1 == s.size() || (next & 0xC0) != 0x80) ends.push_back(i + 1);
  }
  return ends;
}

// "tabcaption(2)" -> ("tabcaption", 2); no index -> -1.
std::pair<std::string, int> splitIndexed(const std::string& p) {
  // The name needs a '(' and a final ')'. A non-numeric index such as "tabcaption(x)" makes stoi
  // throw, and the whole string comes back with -1.
  auto open = p.find('(');
  if (open == std::string::npos || p.back() != ')') return {p, -1};
  try {
    return {p.substr(0, open), std::stoi(p.substr(open + 1, p.size() - open - 2))};
  } catch (const std::exception&) {
    return {p, -1};
  }
}

}  // namespace

std::string Control::key() const { return makeKey(name, index); }

Face::Face() { build(); }
Face::~Face() = default;

// A duplicate key throws std::logic_error before anything is stored. Controls live in unique_ptrs,
// so the raw pointers in order_ and byKey_ stay valid as the vector grows; order_ keeps insertion
// order, which all() and the option-group scan follow.
Control& Face::add(Control c) {
  auto key = c.key();
  if (byKey_.count(key)) throw std::logic_error("duplicate control " + key);
  controls_.push_back(std::make_unique<Control>(std::move(c)));
  Control* p = controls_.back().get();
  order_.push_back(p);
  byKey_.emplace(std::move(key), p);
  return *p;
}

// find returns nullptr for an unknown control, while at throws std::out_of_range with the key in
// the message.
Control* Face::find(std::string_view name, int index) { return findKey(makeKey(name, index)); }

Control* Face::findKey(std::string_view key) {
  auto it = byKey_.find(key);
  return it == byKey_.end() ? nullptr : it->second;
}

Control& Face::at(std::string_view name, int index) {
  if (Control* c = find(name, index)) return *c;
  throw std::out_of_range("no control " + makeKey(name, index));
}

const Control& Face::at(std::string_view name, int index) const {
  auto it = byKey_.find(makeKey(name, index));
  if (it == byKey_.end()) throw std::out_of_range("no control " + makeKey(name, index));
  return *it->second;
}

const std::vector<Control*>& Face::all() const { return order_; }

// A control is enabled only if it and every container up its chain are enabled and, where it sits
// on a tab, that tab is enabled too. A container name with no control ends the walk as if it were
// the top, and a containerTab outside the parent's tabs is ignored.
bool Face::effectiveEnabled(const Control& c) const {
  if (!c.enabled) return false;
  const Control* cur = &c;
  while (!cur->container.empty()) {
    auto it = byKey_.find(cur->container);
    if (it == byKey_.end()) break;
    const Control* parent = it->second;
    if (!parent->enabled) return false;
    if (cur->containerTab >= 0 && cur->containerTab < static_cast<int>(parent->tabs.size()) &&
        !parent->tabs[static_cast<size_t>(cur->containerTab)].enabled)
      return false;
    cur = parent;
  }
  return true;
}

bool Face::effectiveVisible(const Control& c) const {
  // A Menu's own visible flag is not consulted, whether it is the control itself or a container in
  // the chain.
  if (!c.visible && c.kind != ControlKind::Menu) return false;
  const Control* cur = &c;
  while (!cur->container.empty()) {
    auto it = byKey_.find(cur->container);
    if (it == byKey_.end()) break;
    const Control* parent = it->second;
    // A pop-up menu is invisible as a menu bar; its items still show when it pops up.
    if (!parent->visible && parent->kind != ControlKind::Menu) return false;
    if (cur->containerTab >= 0 && cur->containerTab < static_cast<int>(parent->tabs.size()) &&
        !parent->tabs[static_cast<size_t>(cur->containerTab)].visible)
      return false;
    cur = parent;
  }
  return true;
}

// The ids are copied first, so an observer may observe or unobserve during the call: new observers
// wait for the next change, and removed ones are skipped.
void Face::notify(const Control& c, Prop p) {
  std::vector<int> ids;
  ids.reserve(observers_.size());
  for (auto& [id, o] : observers_) ids.push_back(id);
  for (int id : ids) {
    auto it = observers_.find(id);
    if (it == observers_.end()) continue;
    auto o = it->second;  // the observer may unobserve itself
    o(c, p);
  }
}

// Ids come from an increasing counter, so this code never hands out again an id that unobserve
// removed.
int Face::observe(Observer o) {
  int id = nextObserver_++;
  observers_.emplace(id, std::move(o));
  return id;
}

// An unknown or already removed id is ignored.
void Face::unobserve(int id) { observers_.erase(id); }

// Each plain setter throws std::out_of_range for an unknown control and notifies only when the
// value really changes; none of them raises a handler.
void Face::setEnabled(std::string_view name, int index, bool on) {
  Control& c = at(name, index);
  if (c.enabled == on) return;
  c.enabled = on;
  notify(c, Prop::Enabled);
}

void Face::setVisible(std::string_view name, int index, bool on) {
  Control& c = at(name, index);
  if (c.visible == on) return;
  c.visible = on;
  notify(c, Prop::Visible);
}

void Face::setCaption(std::string_view name, int index, const std::string& s) {
  Control& c = at(name, index);
  if (c.caption == s) return;
  c.caption = s;
  notify(c, Prop::Caption);
}

void Face::setText(std::string_view name, int index, const std::string& s) {
  Control& c = at(name, index);
  if (c.text == s) return;
  c.text = s;
  notify(c, Prop::Text);
}

void Face::setPicture(std::string_view name, int index, int picture) {
  Control& c = at(name, index);
  if (c.picture == picture) return;
  c.picture = picture;
  notify(c, Prop::Picture);
}

// Replacing the list always resets listIndex to -1 but leaves text alone. Equal items with
// listIndex already -1 do nothing; equal items with a selection still notify Items and then
// ListIndex.
void Face::setItems(std::string_view name, int index, std::vector<std::string> items) {
  Control& c = at(name, index);
  bool listMoved = c.listIndex != -1;
  if (c.items == items && !listMoved) return;
  c.items = std::move(items);
  c.listIndex = -1;
  notify(c, Prop::Items);
  if (listMoved) notify(c, Prop::ListIndex);
}

// Appends without a duplicate check and always notifies; listIndex and text stay unchanged.
void Face::addItem(std::string_view name, int index, const std::string& item) {
  Control& c = at(name, index);
  c.items.push_back(item);
  notify(c, Prop::Items);
}

// -1 clears the selection and empties the text, while 0..size-1 copies that item into text.
// ListIndex and Text are notified in that order, each only if it changed, and then click is raised
// for any index of 0 or more, even one already selected.
void Face::setListIndex(std::string_view name, int index, int listIndex) {
  Control& c = at(name, index);
  if (listIndex < -1 || listIndex >= static_cast<int>(c.items.size()))
    throw std::out_of_range("list index " + std::to_string(listIndex) + " of " + c.key());
  std::string text = listIndex >= 0 ? c.items[static_cast<size_t>(listIndex)] : std::string();
  if (c.listIndex != listIndex) {
    c.listIndex = listIndex;
    notify(c, Prop::ListIndex);
  }
  if (c.text != text) {
    c.text = std::move(text);
    notify(c, Prop::Text);
  }
  if (listIndex >= 0) {
    auto h = handlers_.find(c.key());
    if (h != handlers_.end() && h->second.click) {
      auto f = h->second.click;
      f();
    }
  }
}

// These take the control itself rather than a name, so no lookup or throw happens here; they
// change and notify only when the value differs.
void Face::setFont(Control& c, const std::string& font) {
  if (c.font == font) return;
  c.font = font;
  notify(c, Prop::Font);
}

void Face::setSelLength(Control& c, int n) {
  if (c.selLength == n) return;
  c.selLength = n;
  notify(c, Prop::SelLength);
}

// Focus is a single key; the old holder is notified before the new one, and refocusing the same
// control does nothing.
void Face::setFocus(std::string_view name, int index) {
  Control& c = at(name, index);
  auto key = c.key();
  if (focus_ == key) return;
  Control* old = findKey(focus_);
  focus_ = key;
  if (old) notify(*old, Prop::Focus);
  notify(c, Prop::Focus);
}

namespace {
// Throws std::invalid_argument for a control that is not a tab control, and std::out_of_range for
// a tab outside 0..tabs.size()-1.
Tab& tabOf(Control& c, int tab) {
  if (c.kind != ControlKind::TabControl) throw std::invalid_argument(c.key() + " is not a tab control");
  if (tab < 0 || tab >= static_cast<int>(c.tabs.size()))
    throw std::out_of_range("tab " + std::to_string(tab) + " of " + c.key());
  return c.tabs[static_cast<size_t>(tab)];
}
}  // namespace

// Only caption, visible and enabled are compared; when all three match, nothing is written or
// notified.
void Face::setTab(std::string_view tabControl, int tab, const Tab& t) {
  Control& c = at(tabControl);
  Tab& cur = tabOf(c, tab);
  if (cur.caption == t.caption && cur.visible == t.visible && cur.enabled == t.enabled) return;
  cur = t;
  notify(c, Prop::Tabs);
}

// Each single-field setter copies the current tab, changes one field and goes through setTab, so
// an unchanged value notifies no one.
void Face::setTabCaption(std::string_view tabControl, int tab, const std::string& s) {
  Control& c = at(tabControl);
  Tab t = tabOf(c, tab);
  t.caption = s;
  setTab(tabControl, tab, t);
}

void Face::setTabVisible(std::string_view tabControl, int tab, bool on) {
  Control& c = at(tabControl);
  Tab t = tabOf(c, tab);
  t.visible = on;
  setTab(tabControl, tab, t);
}

void Face::setTabEnabled(std::string_view tabControl, int tab, bool on) {
  Control& c = at(tabControl);
  Tab t = tabOf(c, tab);
  t.enabled = on;
  setTab(tabControl, tab, t);
}

// at validates the control and throws if it is absent; a tab control that was never selected
// reports tab 0.
int Face::selectedTab(std::string_view tabControl) const {
  at(tabControl);
  auto it = selectedTab_.find(tabControl);
  return it == selectedTab_.end() ? 0 : it->second;
}

// tabOf is called only to validate the kind and the tab number; selecting the tab that is already
// selected notifies nothing.
void Face::selectTab(std::string_view tabControl, int tab) {
  Control& c = at(tabControl);
  tabOf(c, tab);
  if (selectedTab(tabControl) == tab) return;
  selectedTab_[std::string(tabControl)] = tab;
  notify(c, Prop::Tabs);
}

// For option buttons, any nonzero value selects through selectOption, which clears the group and
// raises click, while zero clears only this button and raises nothing. Other controls store the
// value as given, then notify and raise click only when it changed, for example a check box set
// from 0 to 1.
void Face::setCheckValue(std::string_view name, int index, int value) {
  Control& c = at(name, index);
  if (c.kind == ControlKind::OptionButton) {
    if (value != 0) {
      selectOption(name, index);
    } else if (c.value != 0) {
      c.value = 0;
      notify(c, Prop::Value);
    }
    return;
  }
  if (c.value == value) return;
  c.value = value;
  notify(c, Prop::Value);
  auto h = handlers_.find(c.key());
  if (h != handlers_.end() && h->second.click) {
    auto f = h->second.click;
    f();
  }
}

// The group is every option button with the same name, whatever its index. Click is raised even
// when the button was already selected.
void Face::selectOption(std::string_view name, int index) {
  Control& c = at(name, index);
  if (c.kind != ControlKind::OptionButton) throw std::invalid_argument(c.key() + " is not an option button");
  // Siblings first, so that observers never see two selected options.
  for (Control* o : order_) {
    if (o != &c && o->kind == ControlKind::OptionButton && o->name == c.name && o->value != 0) {
      o->value = 0;
      notify(*o, Prop::Value);
    }
  }
  if (c.value != 1) {
    c.value = 1;
    notify(c, Prop::Value);
  }
  auto h = handlers_.find(c.key());
  if (h != handlers_.end() && h->second.click) {
    auto f = h->second.click;
    f();
  }
}

Handlers& Face::on(std::string_view name, int index) {
  Control& c = at(name, index);
  return handlers_[c.key()];
}

namespace {
// Runs one handler member if it is set; copies it first since it may rebind itself.
template <class F, class... A>
void raise(const F& f, A... a) {
  if (f) {
    auto copy = f;
    copy(a...);
  }
}
}  // namespace

// Types as a user would, and only into an enabled, visible, unlocked text or combo box. Each UTF-8
// prefix is set in turn and fires change only when it differs from the current text, so typing
// "12" over "1" skips the prefix "1" and fires once for "12". Empty text clears the box in one
// step. The call returns true even when nothing changed.
bool Face::operatorType(std::string_view name, int index, const std::string& text) {
  Control& c = at(name, index);
  if (c.kind != ControlKind::TextBox && c.kind != ControlKind::ComboBox) return false;
  if (!effectiveEnabled(c) || !effectiveVisible(c) || c.locked) return false;
  auto key = c.key();
  auto fire = [&](const std::string& s) {
    if (c.text == s) return;
    c.text = s;
    notify(c, Prop::Text);
    // Typing detaches a combo box from its list selection.
    if (c.listIndex != -1) {
      c.listIndex = -1;
      notify(c, Prop::ListIndex);
    }
    auto h = handlers_.find(key);
    if (h != handlers_.end()) raise(h->second.change);
  };
  // One change per typed character, over a selected old text.
  if (text.empty()) {
    fire(text);
  } else {
    for (size_t end : charEnds(text)) fire(text.substr(0, end));
  }
  return true;
}

// A check box flips between 0 and 1 and is notified before click is raised; any nonzero value
// becomes 0. Option buttons go through selectOption and its click instead.
bool Face::operatorClick(std::string_view name, int index) {
  Control& c = at(name, index);
  if (!effectiveEnabled(c) || !effectiveVisible(c)) return false;
  if (c.kind == ControlKind::OptionButton) {
    selectOption(name, index);
    return true;
  }
  if (c.kind == ControlKind::CheckBox) {
    c.value = c.value == 0 ? 1 : 0;
    notify(c, Prop::Value);
  }
  auto h = handlers_.find(c.key());
  if (h != handlers_.end()) raise(h->second.click);
  return true;
}

bool Face::operatorDblClick(std::string_view name, int index) {
  Control& c = at(name, index);
  if (!effectiveEnabled(c) || !effectiveVisible(c)) return false;
  auto h = handlers_.find(c.key());
  if (h != handlers_.end()) raise(h->second.dblClick);
  return true;
}

// Press, release and key pass their argument straight to the handler; no button or key code is
// filtered here.
bool Face::operatorPress(std::string_view name, int index, int button) {
  Control& c = at(name, index);
  if (!effectiveEnabled(c) || !effectiveVisible(c)) return false;
  auto h = handlers_.find(c.key());
  if (h != handlers_.end()) raise(h->second.mouseDown, button);
  return true;
}

bool Face::operatorRelease(std::string_view name, int index, int button) {
  Control& c = at(name, index);
  if (!effectiveEnabled(c) || !effectiveVisible(c)) return false;
  auto h = handlers_.find(c.key());
  if (h != handlers_.end()) raise(h->second.mouseUp, button);
  return true;
}

bool Face::operatorKey(std::string_view name, int index, int keyCode) {
  Control& c = at(name, index);
  if (!effectiveEnabled(c) || !effectiveVisible(c)) return false;
  auto h = handlers_.find(c.key());
  if (h != handlers_.end()) raise(h->second.keyDown, keyCode);
  return true;
}

// Leaving clears focus only if this control held it, but lostFocus is raised either way.
bool Face::operatorLeave(std::string_view name, int index) {
  Control& c = at(name, index);
  if (!effectiveEnabled(c) || !effectiveVisible(c)) return false;
  if (focus_ == c.key()) {
    focus_.clear();
    notify(c, Prop::Focus);
  }
  auto h = handlers_.find(c.key());
  if (h != handlers_.end()) raise(h->second.lostFocus);
  return true;
}

// Unlike operatorType, the whole text is set at once and change fires once; an equal text still
// returns true with no event.
bool Face::operatorEdit(std::string_view name, int index, const std::string& text) {
  Control& c = at(name, index);
  if (c.kind != ControlKind::TextBox && c.kind != ControlKind::ComboBox) return false;
  if (!effectiveEnabled(c) || !effectiveVisible(c) || c.locked) return false;
  if (c.text == text) return true;
  c.text = text;
  notify(c, Prop::Text);
  if (c.listIndex != -1) {
    c.listIndex = -1;
    notify(c, Prop::ListIndex);
  }
  auto h = handlers_.find(c.key());
  if (h != handlers_.end()) raise(h->second.change);
  return true;
}

// Throws for an unknown menu; with no popup handler set, nothing happens.
void Face::popupMenu(std::string_view menu) {
  Control& c = at(menu);
  if (popup_) {
    auto h = popup_;
    h(c);
  }
}

// Unlike setListIndex, an index outside the list returns false instead of throwing.
bool Face::operatorChoose(std::string_view name, int index, int listIndex) {
  Control& c = at(name, index);
  if (c.kind != ControlKind::ComboBox) return false;
  if (!effectiveEnabled(c) || !effectiveVisible(c)) return false;
  if (listIndex < 0 || listIndex >= static_cast<int>(c.items.size())) return false;
  setListIndex(name, index, listIndex);  // raises click
  return true;
}

// Looks up by full key, e.g. "OptGrating(1)", and property names are case-insensitive. An unknown
// key or property throws std::invalid_argument. On a tab control, "tab" gives the selected tab,
// and "tabcaption(i)", "tabvisible(i)" and "tabenabled(i)" read tab i; an i outside the tabs falls
// through to the throw.
std::string Face::property(std::string_view key, std::string_view prop) const {
  auto it = byKey_.find(key);
  if (it == byKey_.end()) throw std::invalid_argument("no control " + std::string(key));
  const Control& c = *it->second;
  auto p = lower(prop);
  if (p == "enabled") return boolText(c.enabled);
  if (p == "visible") return boolText(c.visible);
  if (p == "effectiveenabled") return boolText(effectiveEnabled(c));
  if (p == "effectivevisible") return boolText(effectiveVisible(c));
  if (p == "locked") return boolText(c.locked);
  if (p == "caption") return c.caption;
  if (p == "text") return c.text;
  if (p == "value" || p == "selected") return std::to_string(c.value);
  if (p == "items") return joined(c.items);
  if (p == "listindex") return std::to_string(c.listIndex);
  if (p == "font") return c.font;
  if (p == "picture") return std::to_string(c.picture);
  if (p == "focus") return boolText(focus_ == c.key());
  if (p == "tooltip") return c.toolTip;
  if (p == "sellength") return std::to_string(c.selLength);
  if (p == "kind") return kindName(c.kind);
  if (c.kind == ControlKind::TabControl) {
    if (p == "tab") {
      auto s = selectedTab_.find(c.name);
      return std::to_string(s == selectedTab_.end() ? 0 : s->second);
    }
    auto [base, i] = splitIndexed(p);
    if (i >= 0 && i < static_cast<int>(c.tabs.size())) {
      const Tab& t = c.tabs[static_cast<size_t>(i)];
      if (base == "tabcaption") return t.caption;
      if (base == "tabvisible") return boolText(t.visible);
      if (base == "tabenabled") return boolText(t.enabled);
    }
  }
  throw std::invalid_argument("no property " + std::string(prop) + " of " + c.key());
}

}  // namespace dd
