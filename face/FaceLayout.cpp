// The inventory of both faces, the context menu and the wait note, with their
// design-time texts, lists and geometry (twips, relative to the container; for
// a control on a tab page, relative to the tab control's top left corner).
#include <string>
#include <string_view>

#include "face/Face.h"

namespace dd {

namespace {

using K = ControlKind;

// Bit flags for Row::flags, combined with |. fromRow turns each set bit into a Control field. A
// row with 0 keeps every default: visible, enabled, unlocked, left-aligned, bordered, 9-point
// regular.
enum Flag : unsigned {
  kHidden = 1u << 0,
  kDisabled = 1u << 1,
  kLocked = 1u << 2,
  kSelected = 1u << 3,  // option button value 1
  // If a row set both kRight and kCentre, fromRow would choose right alignment, because kRight is
  // tested first.
  kRight = 1u << 4,
  kCentre = 1u << 5,
  kBig = 1u << 6,       // large bold display font
  kNoBorder = 1u << 7,  // a frame that is a page's backdrop
};

// One design-time control as a constant table entry, converted by fromRow. Container and text are
// C string literals. Controls whose container key is computed at build time are created through
// make instead.
struct Row {
  const char* name;
  int index;
  K kind;
  const char* container;
  int tab;  // tab of the container tab control, -1 none
  int left, top, width, height;
  const char* text;   // caption, or text for text and combo boxes
  // The numeric range is inclusive at both ends, so "#1-8" yields the eight entries "1" to "8".
  const char* items;  // "a|b|c", "#1-8" for a numeric range, nullptr none
  unsigned flags;
};

// Run face, FraRunFace (6675 x 6045).
constexpr Row kRunFace[] = {
    {"FraRunFace", -1, K::Frame, "", -1, 0, 0, 6675, 6045, "", nullptr, 0},
    {"TxtGaratingDisplay", -1, K::TextBox, "FraRunFace", -1, 120, 360, 660, 375, "No.1", nullptr, kLocked | kCentre},
    {"TxtWaveLDisplay", -1, K::TextBox, "FraRunFace", -1, 825, 240, 2745, 570, "00000.00", nullptr,
     kLocked | kRight | kBig},
    {"Label2", -1, K::Label, "FraRunFace", -1, 3630, 300, 750, 500, "nm", nullptr, kBig},
    {"Image1", -1, K::Image, "FraRunFace", -1, 5880, 240, 480, 480, "", nullptr, 0},
    {"TxtSpeed", -1, K::TextBox, "FraRunFace", -1, 5700, 3780, 885, 255, "", nullptr, kHidden},

    {"Frame5", -1, K::Frame, "FraRunFace", -1, 75, 960, 4260, 1080, "手动模式", nullptr, 0},
    {"CmdWaveLHandSub", -1, K::CommandButton, "Frame5", -1, 360, 300, 1500, 600, "-", nullptr, 0},
    {"CmdWaveLHandPlus", -1, K::CommandButton, "Frame5", -1, 2400, 300, 1500, 600, "+", nullptr, 0},

    {"Frame6", -1, K::Frame, "FraRunFace", -1, 75, 2160, 4260, 1080, "增量模式", nullptr, 0},
    {"CmdRelativeCutRun", -1, K::CommandButton, "Frame6", -1, 120, 420, 700, 420, "<<", nullptr, 0},
    {"CboRelativeWaveL", -1, K::ComboBox, "Frame6", -1, 900, 450, 1500, 315, "00000.00", nullptr, 0},
    {"CmdRelativeList", -1, K::CommandButton, "Frame6", -1, 2420, 450, 255, 315, "...", nullptr, 0},
    {"Label3", -1, K::Label, "Frame6", -1, 2750, 480, 400, 300, "nm", nullptr, 0},
    {"CmdRelativeAddRun", -1, K::CommandButton, "Frame6", -1, 3360, 420, 700, 420, ">>", nullptr, 0},

    {"Frame10", -1, K::Frame, "FraRunFace", -1, 75, 3360, 4260, 1080, "目标模式", nullptr, 0},
    {"CboAbsoluteWaveL", -1, K::ComboBox, "Frame10", -1, 240, 450, 1500, 315, "00000.00", "0|500", 0},
    {"CmdAbsoluteList", -1, K::CommandButton, "Frame10", -1, 1760, 450, 255, 315, "...", nullptr, 0},
    {"Label4", -1, K::Label, "Frame10", -1, 2100, 480, 400, 300, "nm", nullptr, 0},
    {"CmdAbsoluteWaveLRun", -1, K::CommandButton, "Frame10", -1, 2700, 390, 1300, 450, "运 行", nullptr, 0},

    {"Frame7", -1, K::Frame, "FraRunFace", -1, 75, 4560, 4260, 1380, "自动切换出口设置", nullptr, 0},
    {"ChkSwitchExport", -1, K::CheckBox, "Frame7", -1, 240, 300, 3000, 300, "是否自动切换出口", nullptr, 0},
    {"Label11", -1, K::Label, "Frame7", -1, 240, 800, 1600, 300, "切  换  波  长 ：", nullptr, 0},
    {"TxtSwitchWL", -1, K::TextBox, "Frame7", -1, 1850, 750, 1000, 315, "0", nullptr, 0},
    {"Label10", -1, K::Label, "Frame7", -1, 2900, 800, 400, 300, "nm", nullptr, 0},
    {"CmdSwitchSet", -1, K::CommandButton, "Frame7", -1, 3350, 720, 780, 420, "设置", nullptr, 0},

    {"Frame1", -1, K::Frame, "FraRunFace", -1, 4485, 960, 2100, 1200, "光栅选择", nullptr, 0},
    {"OptGrating", 0, K::OptionButton, "Frame1", -1, 240, 300, 1700, 255, "1 号", nullptr, kSelected},
    {"OptGrating", 1, K::OptionButton, "Frame1", -1, 240, 580, 1700, 255, "2 号", nullptr, 0},
    {"OptGrating", 2, K::OptionButton, "Frame1", -1, 240, 860, 1700, 255, "3 号", nullptr, 0},

    {"Frame4", -1, K::Frame, "FraRunFace", -1, 4485, 2235, 2100, 1450, "出口选择", nullptr, 0},
    {"ChkUseDoubleOut", -1, K::CheckBox, "Frame4", -1, 240, 300, 1700, 300, "启用双出口", nullptr, 0},
    {"OptOut", 0, K::OptionButton, "Frame4", -1, 240, 700, 1700, 300, "0 出 口", nullptr, 0},
    {"OptOut", 1, K::OptionButton, "Frame4", -1, 240, 1050, 1700, 300, "1 出 口", nullptr, 0},

    {"Label1", 0, K::Label, "FraRunFace", -1, 4485, 3780, 1200, 255, "速度等级：", nullptr, 0},
    {"CboSpeed", -1, K::ComboBox, "FraRunFace", -1, 4485, 4050, 2100, 315, "1", "#1-225", 0},
    {"CmdToZero", -1, K::CommandButton, "FraRunFace", -1, 4485, 4650, 2100, 555, "重 新 定 位", nullptr, 0},
    {"CmdStopRun", -1, K::CommandButton, "FraRunFace", -1, 4485, 5325, 2100, 615, "停       止", nullptr, 0},
};

// Settings face, SSTabParaFace (same area as the run face).
constexpr Row kSettingsFace[] = {
    {"SSTabParaFace", -1, K::TabControl, "", -1, 0, 0, 6675, 6045, "", nullptr, 0},

    // Tab 0: instrument, inner SSTab4.
    {"SSTab4", -1, K::TabControl, "SSTabParaFace", 0, 120, 480, 6435, 5445, "", nullptr, 0},
    {"Frame2", 0, K::Frame, "SSTab4", 0, 120, 480, 6195, 3900, "", nullptr, 0},
    {"Label6", -1, K::Label, "Frame2(0)", -1, 240, 400, 2200, 300, "仪 器 型 号：", nullptr, 0},
    {"CboSpecModel", -1, K::ComboBox, "Frame2(0)", -1, 2500, 340, 3000, 315, "Combo1",
     "DDAV150|DDAV300|DDAV320|DDAV500|DDAV750|DDAV1000", 0},
    {"Label9", -1, K::Label, "Frame2(0)", -1, 240, 1000, 2200, 300, "出 口 类 型：", nullptr, 0},
    {"CboSpecType", -1, K::ComboBox, "Frame2(0)", -1, 2500, 940, 3000, 315, "Combo2", "单出口|电动双出口|手动双出口",
     0},
    {"Label1", 1, K::Label, "Frame2(0)", -1, 240, 1600, 2200, 300, "仪 器 编 号：", nullptr, 0},
    {"CboSpecNO", -1, K::ComboBox, "Frame2(0)", -1, 2500, 1540, 3000, 315, "0501001", "0501001|0511001|0512001", 0},
    {"Label1", 2, K::Label, "Frame2(0)", -1, 240, 2200, 2200, 300, "光 栅 数 目：", nullptr, 0},
    {"CboGratingCounts", -1, K::ComboBox, "Frame2(0)", -1, 2500, 2140, 3000, 315, "2", "02|03", 0},
    {"Label1", 3, K::Label, "Frame2(0)", -1, 240, 2800, 2200, 300, "仪 器 总 步 数：", nullptr, 0},
    {"CboTotalSteps", -1, K::ComboBox, "Frame2(0)", -1, 2500, 2740, 3000, 315, "2304000", "2304000|1152000", 0},
    {"CmdSpecParameterOK", -1, K::CommandButton, "SSTab4", 0, 1200, 4560, 1500, 495, "确定", nullptr, 0},
    {"CmdSpecParameterCancel", -1, K::CommandButton, "SSTab4", 0, 3600, 4560, 1500, 495, "取消", nullptr, 0},

    {"Frame2", 1, K::Frame, "SSTab4", 1, 120, 480, 6195, 1800, "开机波长选择", nullptr, 0},
    {"OptOpenPos", 0, K::OptionButton, "Frame2(1)", -1, 240, 400, 5000, 300, "上次关机前的位置", nullptr, 0},
    {"OptOpenPos", 1, K::OptionButton, "Frame2(1)", -1, 240, 1000, 5000, 300, "           光栅            nm",
     nullptr, kSelected},
    {"CboOpenPosGratingNo", -1, K::ComboBox, "Frame2(1)", -1, 1000, 960, 800, 315, "1", "01|02|03", 0},
    {"TxtOpenPos", -1, K::TextBox, "Frame2(1)", -1, 3000, 960, 1300, 315, "0", nullptr, 0},
    {"Frame2", 2, K::Frame, "SSTab4", 1, 120, 2400, 6195, 1900, "切换光栅的定位波长", nullptr, 0},
    {"Label1", 5, K::Label, "Frame2(2)", -1, 240, 400, 2200, 300, "光   栅   编   号   ：", nullptr, 0},
    {"Label1", 59, K::Label, "Frame2(2)", -1, 2500, 400, 3400, 300, "   1号      2号      3号", nullptr, 0},
    {"Label1", 6, K::Label, "Frame2(2)", -1, 240, 1000, 2200, 300, "定   位   波   长   ：", nullptr, 0},
    {"TxtChangeGratingPos", 0, K::TextBox, "Frame2(2)", -1, 2500, 960, 1000, 315, "0", nullptr, kCentre},
    {"TxtChangeGratingPos", 1, K::TextBox, "Frame2(2)", -1, 3600, 960, 1000, 315, "0", nullptr, kCentre},
    {"TxtChangeGratingPos", 2, K::TextBox, "Frame2(2)", -1, 4700, 960, 1000, 315, "0", nullptr, kCentre},
    {"Label19", -1, K::Label, "Frame2(2)", -1, 5800, 1000, 350, 300, "nm", nullptr, 0},
    {"CmdOpenPosOK", -1, K::CommandButton, "SSTab4", 1, 1200, 4560, 1500, 495, "确定", nullptr, 0},
    {"CmdOpenPosCancel", -1, K::CommandButton, "SSTab4", 1, 3600, 4560, 1500, 495, "取消", nullptr, 0},

    // Tab 1: gratings, inner SSTab1; the pages are added by gratingPages().
    {"SSTab1", -1, K::TabControl, "SSTabParaFace", 1, 120, 480, 6435, 5445, "", nullptr, 0},

    // Tab 2: filter wheel; Frame2(9) is the page's backdrop.
    {"Frame2", 9, K::Frame, "SSTabParaFace", 2, 120, 480, 6435, 5445, "", nullptr, kNoBorder},
    {"ChkOpenFilterWheel", -1, K::CheckBox, "Frame2(9)", -1, 240, 240, 2400, 300, "启用滤光片", nullptr, 0},
    {"SSTab2", -1, K::TabControl, "Frame2(9)", -1, 120, 660, 6195, 4665, "", nullptr, 0},
    {"Frame2", 4, K::Frame, "SSTab2", 0, 120, 480, 5955, 3300, "", nullptr, 0},
    {"Label1", 22, K::Label, "Frame2(4)", -1, 240, 300, 2000, 300, "滤光片数目", nullptr, 0},
    {"CboFilterCounts", -1, K::ComboBox, "Frame2(4)", -1, 2300, 240, 1200, 315, "6", "#1-8", 0},
    {"Label1", 24, K::Label, "Frame2(4)", -1, 240, 750, 2000, 300, "滤光片轮总步数", nullptr, 0},
    {"CboFilterTotalSteps", -1, K::ComboBox, "Frame2(4)", -1, 2300, 690, 1200, 315, "12800", "12800|64000", 0},
    {"Label1", 23, K::Label, "Frame2(4)", -1, 240, 1200, 2000, 300, "零点位置", nullptr, 0},
    {"TxtFirstFilterPos", -1, K::TextBox, "Frame2(4)", -1, 2300, 1140, 1200, 315, "1000", nullptr, 0},
    {"Label1", 29, K::Label, "Frame2(4)", -1, 240, 1700, 1700, 300, "滤  光  片  号  ：", nullptr, 0},
    {"Label1", 4, K::Label, "Frame2(4)", -1, 1950, 1700, 3900, 300, "    1         2        3         4", nullptr,
     0},
    {"Label1", 31, K::Label, "Frame2(4)", -1, 240, 2100, 1700, 300, "定  位  位  置  ：", nullptr, 0},
    {"Label1", 30, K::Label, "Frame2(4)", -1, 240, 2500, 1700, 300, "滤  光  片  号  ：", nullptr, 0},
    {"Label1", 52, K::Label, "Frame2(4)", -1, 1950, 2500, 3900, 300, "    5         6        7         8", nullptr,
     0},
    {"Label1", 32, K::Label, "Frame2(4)", -1, 240, 2900, 1700, 300, "定  位  位  置  ：", nullptr, 0},
    // TxtFilterAnchor(0..7) are added by filterRows().
    {"CmdFilterPosOK", -1, K::CommandButton, "SSTab2", 0, 1100, 3960, 1500, 495, "确定", nullptr, 0},
    {"CmdFilterPosCancel", -1, K::CommandButton, "SSTab2", 0, 3500, 3960, 1500, 495, "取消", nullptr, 0},
    {"Frame2", 8, K::Frame, "SSTab2", 1, 120, 480, 5955, 3300, "", nullptr, 0},
    {"Label7", -1, K::Label, "Frame2(8)", -1, 240, 300, 1200, 300, "使用数目：", nullptr, 0},
    {"CboFilterUsed", -1, K::ComboBox, "Frame2(8)", -1, 1500, 240, 900, 315, "5", "#1-8", 0},
    // The heading of the column of start wavelengths below it.
    {"Label1", 26, K::Label, "Frame2(8)", -1, 240, 760, 3000, 300, "各滤光片起始波长：", nullptr, 0},
    // LblFilterNo(0..5) and TxtFilterStartWaveL(0..5) are added by filterRows().
    {"CmdFilterWorkWaveLOK", 0, K::CommandButton, "SSTab2", 1, 1100, 3960, 1500, 495, "确定", nullptr, 0},
    {"CmdFilterWorkWaveLCancel", 0, K::CommandButton, "SSTab2", 1, 3500, 3960, 1500, 495, "取消", nullptr, 0},

    // Tab 3: exit port; Frame2(10) is the page's backdrop.
    {"Frame2", 10, K::Frame, "SSTabParaFace", 3, 120, 480, 6435, 5445, "", nullptr, kNoBorder},
    {"ChkDoubleOutEnabled", -1, K::CheckBox, "Frame2(10)", -1, 240, 240, 4000, 300, "电动双出口选择", nullptr, 0},
    {"Frame9", -1, K::Frame, "Frame2(10)", -1, 120, 700, 6195, 2500, "手动运行反射镜", nullptr, 0},
    {"Label8", -1, K::Label, "Frame9", -1, 240, 400, 1800, 300, "当  前  位  置：", nullptr, 0},
    {"LblDoubleOutPos", -1, K::Label, "Frame9", -1, 2100, 400, 1200, 300, "0000", nullptr, 0},
    {"CmdDoubleOutRel", 0, K::CommandButton, "Frame9", -1, 240, 960, 1500, 420, "减少", nullptr, 0},
    {"TxtDoubleOutRel", -1, K::TextBox, "Frame9", -1, 2100, 1000, 1200, 315, "1", nullptr, 0},
    {"CmdDoubleOutRel", 1, K::CommandButton, "Frame9", -1, 3600, 960, 1500, 420, "增加", nullptr, 0},
    {"TxtDoubleOutAim", -1, K::TextBox, "Frame9", -1, 2100, 1700, 1200, 315, "0", nullptr, 0},
    {"CmdDoubleOutAim", -1, K::CommandButton, "Frame9", -1, 3600, 1660, 1500, 420, "目标运行", nullptr, 0},
    {"Frame8", -1, K::Frame, "Frame2(10)", -1, 120, 3400, 6195, 1300, "1出口定位位置设置", nullptr, 0},
    {"TxtDoubleOutAnchor", -1, K::TextBox, "Frame8", -1, 2100, 500, 1200, 315, "144000", nullptr, 0},
    {"CmdDoubleOutAdjust", -1, K::CommandButton, "Frame8", -1, 3600, 460, 1500, 420, "设置", nullptr, 0},
};

// Context menu and the wait note.
constexpr Row kMenuAndNote[] = {
    {"MnuPop", -1, K::Menu, "", -1, 0, 0, 0, 0, "右键菜单", nullptr, kHidden},
    {"MnuOpenCom", -1, K::MenuItem, "MnuPop", -1, 0, 0, 0, 0, "打开串口", nullptr, 0},
    {"MnuRun", -1, K::MenuItem, "MnuPop", -1, 0, 0, 0, 0, "手动运行", nullptr, 0},
    {"MnuParaSet", -1, K::MenuItem, "MnuPop", -1, 0, 0, 0, 0, "参数设置", nullptr, 0},
    {"MnuSavePara", -1, K::MenuItem, "MnuPop", -1, 0, 0, 0, 0, "保存参数", nullptr, 0},
    {"MnuLoadPara", -1, K::MenuItem, "MnuPop", -1, 0, 0, 0, 0, "读入参数", nullptr, 0},

    // The note has no interrupt button: nothing in the protocol stops the exit mirror.
    {"FrmWaiting", -1, K::Form, "", -1, 5500, 5500, 3600, 780, "waiting……", nullptr, kHidden},
    {"LblWaiting", -1, K::Label, "FrmWaiting", -1, 240, 240, 3120, 300, "通讯中......", nullptr, 0},
};

// Holds up to four captions per tab control. Only the first `count` are read, so the nullptr slots
// after them are never used.
struct TabRow {
  const char* control;
  const char* captions[4];
  int count;
};

// Applied in build only after every settings row has been added, because at() throws
// std::out_of_range for a control that does not exist yet.
constexpr TabRow kTabs[] = {
    {"SSTabParaFace", {"仪器参数", "光栅参数", "滤光片轮参数", "双出口参数"}, 4},
    {"SSTab4", {"系统参数", "开机、切换光栅定位位置", nullptr, nullptr}, 2},
    {"SSTab1", {"1号光栅参数", "2号光栅参数", "3号光栅参数", nullptr}, 3},
    {"SSTab2", {"定位参数", "滤光片工作波长", nullptr, nullptr}, 2},
};

// Turns a list text into combo entries. A null pointer gives no entries. A leading '#' gives a
// numeric range. Any other text is split on '|', keeping empty pieces, so "" gives one empty entry
// and "a||b" gives three. Entries stay strings, so "02" keeps its leading zero.
std::vector<std::string> parseItems(const char* listText) {
  std::vector<std::string> items;
  if (!listText) return items;
  std::string_view s(listText);
  if (!s.empty() && s.front() == '#') {
    auto dash = s.find('-');
    // For "#1-225", dash is 2, so from = 1 (the text between '#' and '-') and to = 225, which
    // yields 225 entries.
    int from = std::stoi(std::string(s.substr(1, dash - 1)));
    int to = std::stoi(std::string(s.substr(dash + 1)));
    for (int i = from; i <= to; ++i) items.push_back(std::to_string(i));
    return items;
  }
  size_t start = 0;
  while (true) {
    auto bar = s.find('|', start);
    // The last piece has no following bar, so it takes everything from `start` to the end of the
    // text.
    items.emplace_back(s.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return items;
}

// Copies the row's identity, container and geometry, then decodes the flag bits. All other fields
// keep the Control defaults.
Control fromRow(const Row& r) {
  Control c;
  c.name = r.name;
  c.index = r.index;
  c.kind = r.kind;
  c.container = r.container;
  c.containerTab = r.tab;
  c.left = r.left;
  c.top = r.top;
  c.width = r.width;
  c.height = r.height;
  // Text and combo boxes receive the row's text as their text. Every other kind receives it as its
  // caption, and its text stays empty.
  if (r.kind == K::TextBox || r.kind == K::ComboBox)
    c.text = r.text;
  else
    c.caption = r.text;
  c.items = parseItems(r.items);
  c.visible = !(r.flags & kHidden);
  c.enabled = !(r.flags & kDisabled);
  c.locked = (r.flags & kLocked) != 0;
  // Only kSelected sets the value, so check boxes and unflagged option buttons start at 0.
  c.value = (r.flags & kSelected) ? 1 : 0;
  c.alignment = (r.flags & kRight) ? 1 : (r.flags & kCentre) ? 2 : 0;
  c.border = !(r.flags & kNoBorder);
  // kBig changes only weight and size; alignment comes from the separate kRight and kCentre bits.
  if (r.flags & kBig) {
    c.bold = true;
    c.fontSize = 20;
  }
  // Images, menus and menu items get no font name. Every other kind gets the same fixed font name.
  if (r.kind != K::Image && r.kind != K::Menu && r.kind != K::MenuItem) c.font = "宋体";
  return c;
}

// Builds a generated control. Defaults come from fromRow, and the container, text and items are
// supplied at run time.
Control make(const char* name, int index, K kind, std::string container, int tab, int l, int t, int w, int h,
             std::string text, std::vector<std::string> items = {}) {
  // An empty container and text, null items and no flags, so fromRow applies the same defaults
  // (visible, enabled, font) as for a plain table row.
  Row r{name, index, kind, "", tab, l, t, w, h, "", nullptr, 0};
  Control c = fromRow(r);
  // The container is a std::string here, so a computed key such as "FrameGratingP(1)" can be
  // stored; the Row only carries C strings.
  c.container = std::move(container);
  if (kind == K::TextBox || kind == K::ComboBox)
    c.text = std::move(text);
  else
    c.caption = std::move(text);
  // Items arrive already parsed; callers run parseItems on list texts themselves.
  c.items = std::move(items);
  return c;
}

}  // namespace

// Creation order follows the order of the add calls, which is the order all() reports. The run
// face comes first, then the settings face with its generated controls inserted after their anchor
// rows, then the tab captions, and finally the menu and wait note.
void Face::build() {
  for (const Row& r : kRunFace) add(fromRow(r));
  // Not connected until the first open says otherwise; the stop button has its own picture.
  at("Image1").picture = kPictureNotConnected;
  at("CmdStopRun").picture = kPictureStop;
  at("CboRelativeWaveL").toolTip = "增量波长运行";
  at("CboAbsoluteWaveL").toolTip = "目标波长运行";
  at("CmdRelativeList").toolTip = "定制左边下拉菜单里的列表选项";
  at("CmdAbsoluteList").toolTip = "定制左边下拉菜单里的列表选项";

  // The settings face in creation order; the repetitive pages are generated
  // where the table has a gap for them.
  for (const Row& r : kSettingsFace) {
    // Each row is added before the checks below, so any controls generated for it follow it
    // directly in creation order.
    add(fromRow(r));
    std::string_view name = r.name;
    // Three rows trigger generation: SSTab1 gets the grating pages, Label1(32) the anchor boxes,
    // and Label1(26) the start-wavelength rows.
    if (name == "SSTab1") {
      // Grating page j: labels (zero, factor, lines, blaze) carry these Label1 indices.
      static constexpr int kLabels[3][4] = {{7, 9, 8, 10}, {16, 15, 14, 13}, {21, 20, 19, 18}};
      static constexpr const char* kLabelText[4] = {"零  级  位  置 ：", "校  正  系  数 ：",
                                                    "光 栅 刻 线(g/mm)：", "闪 耀 波 长(nm)："};
      static constexpr const char* kZero[3] = {"0", "768000", "1536000"};
      // The first page's zero box gets no list, because nullptr parses to no entries. The second
      // gets two entries and the third gets one.
      static constexpr const char* kZeroList[3] = {nullptr, "576000|768000", "1536000"};
      static constexpr const char* kEmend[3] = {"1666.666", "3333.333", "1666.666"};
      static constexpr const char* kLines[3] = {"1200", "600", "300"};
      static constexpr const char* kBlaze[3] = {"300", "750", "1250"};
      static constexpr const char* kBoxes[4] = {"CboGratingZero", "CboGratingEmendation", "CboGratingLines",
                                                "CboGratingBlazeWaveL"};
      for (int j = 0; j < 3; ++j) {
        // The key of this page's frame in "Name(i)" form. The image, labels and boxes of the page
        // use it as their container.
        std::string page = "FrameGratingP(" + std::to_string(j) + ")";
        // One frame per grating, each on tab j of SSTab1.
        add(make("FrameGratingP", j, K::Frame, "SSTab1", j, 120, 480, 6195, 3780, ""));
        add(make("ImageGratingStatus", j, K::Image, page, -1, 5400, 300, 480, 480, ""));
        const char* texts[4] = {kZero[j], kEmend[j], kLines[j], kBlaze[j]};
        const char* lists[4] = {kZeroList[j], "1666.666|3333.333|6666.666", "1200|0600|0300", "0300|0750|1250"};
        for (int f = 0; f < 4; ++f) {
          // For f = 0..3 the tops are 500, 1200, 1900 and 2600. Each box sits 60 twips higher
          // (440, 1140, ...) than its label.
          int y = 500 + f * 700;
          add(make("Label1", kLabels[j][f], K::Label, page, -1, 240, y, 2400, 300, kLabelText[f]));
          // The box names repeat on every page with index j. For example, CboGratingLines(2) is
          // the third page's box.
          add(make(kBoxes[f], j, K::ComboBox, page, -1, 2700, y - 60, 2400, 315, texts[f], parseItems(lists[f])));
        }
        // The OK and Cancel buttons sit directly on tab j of SSTab1, outside the page frame.
        add(make("CmdGratingParaOK", j, K::CommandButton, "SSTab1", j, 1200, 4560, 1500, 495, "确定"));
        add(make("CmdGratingParaCancel", j, K::CommandButton, "SSTab1", j, 3600, 4560, 1500, 495, "取消"));
      }
    } else if (name == "Label1" && r.index == 32) {
      for (int i = 0; i < 8; ++i) {
        // Two rows of four. For example, i = 5 gives row 1 and col 1, so left = 1950 + 975 = 2925
        // and top = 2040 + 800 = 2840.
        int row = i / 4, col = i % 4;
        Control c = make("TxtFilterAnchor", i, K::TextBox, "Frame2(4)", -1, 1950 + col * 975, 2040 + row * 800, 900,
                         315, "0");
        // All eight anchor boxes start hidden.
        c.visible = false;
        add(std::move(c));
      }
    } else if (name == "Label1" && r.index == 26) {
      static constexpr const char* kStart[6] = {"0", "320", "535", "850", "1000", "1050"};
      // Six rows (No.0 to No.5) fit the frame at this pitch.
      for (int k = 0; k <= 5; ++k) {
        // For k = 0..5 the tops run from 1140 to 2940 in steps of 360. Each box sits 60 twips
        // above its label.
        int y = 1140 + k * 360;
        Control lbl = make("LblFilterNo", k, K::Label, "Frame2(8)", -1, 240, y, 2600, 300,
                           "No." + std::to_string(k) + "           nm");
        // Only row 0 starts visible.
        lbl.visible = k == 0;
        add(std::move(lbl));
        Control box = make("TxtFilterStartWaveL", k, K::TextBox, "Frame2(8)", -1, 900, y - 60, 1300, 315, kStart[k]);
        box.visible = k == 0;
        // Row 0's box starts visible but disabled. Rows 1 to 5 start enabled but hidden.
        box.enabled = k != 0;
        add(std::move(box));
      }
    }
  }

  // Tab lists are filled once every tab control exists. Each listed control gets exactly `count`
  // tabs.
  for (const TabRow& t : kTabs) {
    Control& c = at(t.control);
    // Every tab starts with its caption, visible and enabled.
    for (int i = 0; i < t.count; ++i) c.tabs.push_back(Tab{t.captions[i], true, true});
  }

  // The menu and the wait note are added last, after the tab lists. MnuPop and FrmWaiting start
  // hidden through kHidden, and their items and label start visible.
  for (const Row& r : kMenuAndNote) add(fromRow(r));
}

}  // namespace dd
