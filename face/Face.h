#pragma once
// Headless model of every control of the run face, the settings face, the
// context menu and the wait note. The Qt widget and the script driver are
// observers and drivers of this model; the operations only ever touch it.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dd {

enum class ControlKind {
  Form,           // FraRunFace-like containers that are not frames are Frames; Form is the wait note
  Frame,
  Label,
  TextBox,
  ComboBox,
  CheckBox,
  OptionButton,
  CommandButton,
  Image,
  TabControl,
  Menu,
  MenuItem,
};

const char* kindName(ControlKind k);

// Picture numbers: 1..7 are the image list's positions; the stop button has a
// picture of its own that is no part of the image list.
inline constexpr int kPictureNotConnected = 3;
inline constexpr int kPictureStop = 8;

struct Tab {
  std::string caption;
  bool visible = true;
  bool enabled = true;
};

// A property name as the observers and the script driver see it.
enum class Prop {
  Enabled, Visible, Caption, Text, Value, Items, ListIndex, Font, Picture, Focus, Tabs, SelLength, ToolTip, Locked,
};

struct Control {
  std::string name;
  int index = -1;  // -1: not a control array element
  ControlKind kind = ControlKind::Label;
  // Container: the key ("Name" or "Name(i)") of the frame, tab control or form holding it.
  std::string container;
  int containerTab = -1;  // when the container is a tab control: the tab holding it
  bool enabled = true;
  bool visible = true;
  bool locked = false;       // read-only text box
  std::string caption;       // frames, labels, buttons, check boxes, options, menu items
  std::string text;          // text boxes and combo boxes
  int value = 0;             // check box 0/1/2; option button 0 or 1 (selected)
  std::vector<std::string> items;
  int listIndex = -1;
  std::string font;
  int picture = 0;           // image-list position (1..7), kPictureStop, 0 none
  std::string toolTip;
  int selLength = 0;
  std::vector<Tab> tabs;     // tab controls only

  // Drawing hints for the widget: geometry in twips relative to the container
  // (the tab page's client area for controls on a tab), font size in points,
  // text alignment 0 left, 1 right, 2 centre.
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int fontSize = 9;
  bool bold = false;
  int alignment = 0;
  bool border = true;  // frames: a page's backdrop draws none

  std::string key() const;   // "Name" or "Name(i)"
};

// Event handlers the operations attach to a control.
struct Handlers {
  std::function<void()> click;
  std::function<void()> dblClick;
  std::function<void(int button)> mouseDown;  // 1 left, 2 right
  std::function<void(int button)> mouseUp;
  std::function<void()> lostFocus;
  std::function<void(int keyCode)> keyDown;
  std::function<void()> change;  // only when the operator types
};

class Face {
 public:
  using Observer = std::function<void(const Control&, Prop)>;

  Face();  // builds every control with its initial (design-time) texts and lists
  ~Face();
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  // Lookup. `at` throws std::out_of_range naming the control when it does not exist.
  Control& at(std::string_view name, int index = -1);
  const Control& at(std::string_view name, int index = -1) const;
  Control* find(std::string_view name, int index = -1);
  Control* findKey(std::string_view key);  // "Name" or "Name(3)"
  const std::vector<Control*>& all() const;  // creation order

  // Container rules: a disabled (or hidden) frame, tab or tab page disables (hides) what it holds.
  bool effectiveEnabled(const Control& c) const;
  bool effectiveVisible(const Control& c) const;

  // Code-side writes (tell observers; raise no handler).
  void setEnabled(std::string_view name, int index, bool on);
  void setEnabled(std::string_view name, bool on) { setEnabled(name, -1, on); }
  void setVisible(std::string_view name, int index, bool on);
  void setVisible(std::string_view name, bool on) { setVisible(name, -1, on); }
  void setCaption(std::string_view name, int index, const std::string& s);
  void setText(std::string_view name, int index, const std::string& s);
  void setText(std::string_view name, const std::string& s) { setText(name, -1, s); }
  void setPicture(std::string_view name, int index, int picture);
  void setItems(std::string_view name, int index, std::vector<std::string> items);  // keeps the text
  void addItem(std::string_view name, int index, const std::string& item);
  // Also sets the text to the item; like the window toolkit, choosing an entry
  // from code (listIndex >= 0) raises the box's click handler.
  void setListIndex(std::string_view name, int index, int listIndex);
  void setFont(Control& c, const std::string& font);
  void setSelLength(Control& c, int n);
  void setFocus(std::string_view name, int index = -1);
  std::string focus() const { return focus_; }  // key of the focused control, "" none
  void setTab(std::string_view tabControl, int tab, const Tab& t);
  void setTabCaption(std::string_view tabControl, int tab, const std::string& s);
  void setTabVisible(std::string_view tabControl, int tab, bool on);
  void setTabEnabled(std::string_view tabControl, int tab, bool on);
  int selectedTab(std::string_view tabControl) const;
  void selectTab(std::string_view tabControl, int tab);

  // Value writes from code, as the window toolkit does them: setting a check
  // box's value (when it changes) or selecting an option button raises that
  // control's click handler. Selecting an option clears its siblings (same name).
  // On an option button, a nonzero value selects it and 0 clears it (no click).
  void setCheckValue(std::string_view name, int index, int value);
  void selectOption(std::string_view name, int index);

  // Handlers.
  Handlers& on(std::string_view name, int index = -1);

  // Operator actions (the script driver and the Qt widget use these). They
  // respect effective enabled/visible state: an action on a disabled or hidden
  // control does nothing and returns false.
  bool operatorType(std::string_view name, int index, const std::string& text);  // raises change
  bool operatorClick(std::string_view name, int index);  // check toggles, option selects, then click
  bool operatorDblClick(std::string_view name, int index);
  bool operatorPress(std::string_view name, int index, int button = 1);
  bool operatorRelease(std::string_view name, int index, int button = 1);
  bool operatorKey(std::string_view name, int index, int keyCode);
  bool operatorLeave(std::string_view name, int index);  // focus lost
  bool operatorChoose(std::string_view name, int index, int listIndex);  // combo list pick: text + click
  // One edit that leaves the box holding `text` (a typed character, a paste, a
  // deletion): one change event, as a window toolkit raises it per edit.
  bool operatorEdit(std::string_view name, int index, const std::string& text);

  // Pop-up menus: the logic asks for one at the mouse; the drawing observer
  // shows it. Without a handler (headless) nothing is shown.
  using PopupHandler = std::function<void(const Control& menu)>;
  void setPopupHandler(PopupHandler h) { popup_ = std::move(h); }
  void popupMenu(std::string_view menu);

  // Observers are told of every change.
  int observe(Observer o);
  void unobserve(int id);

  // Property read for the script driver: enabled, visible, caption, text, value,
  // selected, items, listindex, font, picture, focus, locked, tooltip,
  // sellength, effectiveenabled, effectivevisible, and for tab controls tab
  // (the selected tab), tabcaption(i), tabvisible(i), tabenabled(i).
  // Throws std::invalid_argument.
  std::string property(std::string_view key, std::string_view prop) const;

 private:
  void notify(const Control& c, Prop p);
  Control& add(Control c);
  void build();  // the inventory (FaceLayout.cpp)

  std::vector<std::unique_ptr<Control>> controls_;
  std::vector<Control*> order_;
  std::map<std::string, Control*, std::less<>> byKey_;
  std::map<std::string, Handlers, std::less<>> handlers_;
  std::map<std::string, int, std::less<>> selectedTab_;
  std::map<int, Observer> observers_;
  int nextObserver_ = 1;
  std::string focus_;
  PopupHandler popup_;
};

}  // namespace dd
