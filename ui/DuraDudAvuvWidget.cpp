#include "DuraDudAvuvWidget.h"

#include <QAbstractButton>
#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QtDebug>
#include <algorithm>
#include <map>
#include <vector>

#include "FaceArt.h"
#include "QtDialogs.h"
#include "QtEventLoop.h"
#include "QtHost.h"
#include "component/DuraDudAvuv.h"
#include "platform/PosixSerialPort.h"

namespace dd {

namespace {

using K = ControlKind;

// The run face: a top row above two columns; the right one starts here (twips).
constexpr int kRunTopRowBelow = 900;
constexpr int kRunRightColumnFrom = 4400;
// Edges of controls closer than this (twips) are one grid line.
constexpr int kEdgeTolerance = 100;

QString qs(const std::string& s) { return QString::fromStdString(s); }

int mouseCode(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return 1;
    case Qt::RightButton: return 2;
    case Qt::MiddleButton: return 4;
    default: return 0;
  }
}

// Key codes as the handlers know them (13 Enter, 27 Escape, letters upper case).
int keyCode(const QKeyEvent* e) {
  const int k = e->key();
  switch (k) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab: return 9;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Space: return 32;
    default: break;
  }
  if ((k >= Qt::Key_0 && k <= Qt::Key_9) || (k >= Qt::Key_A && k <= Qt::Key_Z)) return k;
  return 0;
}

// Grid lines from control edges: each line stands for the edges within the tolerance after it.
std::vector<int> gridLines(std::vector<int> edges) {
  std::sort(edges.begin(), edges.end());
  std::vector<int> lines;
  for (int e : edges)
    if (lines.empty() || e - lines.back() > kEdgeTolerance) lines.push_back(e);
  return lines;
}

// A caption that uses runs of blanks to leave room for other controls.
bool spacedCaption(const Control& c) {
  if (c.kind != K::Label && c.kind != K::OptionButton) return false;
  return c.caption.find("   ") != std::string::npos;
}

// The words of a spaced caption; a leading blank run gives an empty first word.
std::vector<std::string> captionWords(const std::string& caption) {
  std::vector<std::string> words;
  size_t i = 0;
  if (!caption.empty() && caption[0] == ' ') words.emplace_back();
  while (i < caption.size()) {
    while (i < caption.size() && caption[i] == ' ') ++i;
    if (i >= caption.size()) break;
    size_t j = i;
    // One blank belongs to the word ("1 号"); two or more separate words.
    while (j < caption.size() && !(caption[j] == ' ' && j + 1 < caption.size() && caption[j + 1] == ' ')) ++j;
    std::string w = caption.substr(i, j - i);
    while (!w.empty() && w.back() == ' ') w.pop_back();
    words.push_back(w);
    i = j;
  }
  return words;
}

int lineOf(const std::vector<int>& lines, int edge) {
  auto it = std::upper_bound(lines.begin(), lines.end(), edge);
  return it == lines.begin() ? 0 : static_cast<int>(it - lines.begin()) - 1;
}

}  // namespace

struct DuraDudAvuvWidget::Impl {
  explicit Impl(DuraDudAvuvWidget* owner) : q(owner) {}

  DuraDudAvuvWidget* q;
  QtEventLoop loop;
  std::unique_ptr<Dialogs> dialogs;
  std::unique_ptr<Host> host;
  QtHost* qtHost = nullptr;
  std::unique_ptr<DuraDudAvuv> dd;
  bool designMode = false;
  bool loading = true;
  bool dying = false;
  int applying = 0;
  int observer = 0;
  double scale = 1.0 / 15.0;  // pixels per twip
  QPoint lastMouse;

  std::map<std::string, QWidget*, std::less<>> widgets;
  std::map<std::string, std::vector<QWidget*>, std::less<>> pages;  // tab control -> page widgets
  std::map<std::string, QAction*, std::less<>> actions;
  std::map<const QObject*, Control*> controlOf;
  // Captions laid out with blanks around other controls are drawn in pieces,
  // each piece in the grid cells between (or above) those controls.
  std::map<std::string, std::vector<QLabel*>, std::less<>> pieces;
  QWidget* runFace = nullptr;
  QTabWidget* paraFace = nullptr;
  QMenu* menu = nullptr;
  QWidget* note = nullptr;

  Face& face() { return dd->face(); }
  int px(int twips) const { return static_cast<int>(twips * scale + 0.5); }

  void build();
  QWidget* parentFor(const Control& c);
  QWidget* make(Control& c);
  void wire(Control& c, QWidget* w);
  void layoutAll();
  void layoutRunFace();
  void layoutGrid(QWidget* container, const std::vector<Control*>& kids, int width);
  void apply(const Control& c, Prop p);
  void applyAll(const Control& c);
  void fitButton(const Control& c, QAbstractButton* b);
  void splitCaption(const Control& c, QGridLayout* g, const std::vector<Control*>& kids,
                    const std::vector<int>& cols, const std::vector<int>& rows);
  void clicked(Control& c);
  void popup();
  bool filter(QObject* o, QEvent* e);
};

// ---- construction -----------------------------------------------------------

DuraDudAvuvWidget::DuraDudAvuvWidget(QWidget* parent) : DuraDudAvuvWidget(WidgetOptions{}, parent) {}

DuraDudAvuvWidget::DuraDudAvuvWidget(WidgetOptions options, QWidget* parent)
    : QWidget(parent), d_(std::make_unique<Impl>(this)) {
  Impl& d = *d_;
  d.designMode = options.designMode;
  d.scale = logicalDpiX() / 1440.0;
  if (options.dialogs)
    d.dialogs = std::move(options.dialogs);
  else
    d.dialogs = std::make_unique<QtDialogs>(this);
  if (options.host) {
    d.host = std::move(options.host);
  } else {
    auto h = std::make_unique<QtHost>();
    h->setUserMode(!d.designMode);
    d.qtHost = h.get();
    d.host = std::move(h);
  }
  if (d.qtHost) d.qtHost->onPropertyChanged([this](const std::string& key) {
    if (key == "ID") emit idChanged(ID());
  });
  std::unique_ptr<SerialPort> port =
      options.makePort ? options.makePort(d.loop) : std::make_unique<PosixSerialPort>(d.loop);
  d.dd = std::make_unique<DuraDudAvuv>(PlatformServices{d.loop, *d.dialogs, *d.host, std::move(port)});
  if (d.designMode)
    d.dd->initNew();
  else
    d.dd->readProperties();
  d.build();
}

DuraDudAvuvWidget::~DuraDudAvuvWidget() {
  d_->dying = true;
  d_->face().unobserve(d_->observer);
  d_->face().setPopupHandler(nullptr);
  // Children go first, while the model they point into still exists.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

DuraDudAvuv& DuraDudAvuvWidget::component() { return *d_->dd; }
EventLoop& DuraDudAvuvWidget::eventLoop() { return d_->loop; }
Host& DuraDudAvuvWidget::host() { return *d_->host; }
bool DuraDudAvuvWidget::designMode() const { return d_->designMode; }
int DuraDudAvuvWidget::ID() const { return d_->dd->ID(); }

void DuraDudAvuvWidget::setID(int value) {
  Impl& d = *d_;
  if (!d.designMode && d.loading) {
    // A form being loaded hands over its saved value: that is the property store's read.
    d.host->writeProperty("ID", value, 0);
    d.dd->readProperties();
    emit idChanged(ID());
    return;
  }
  try {
    d.dd->setID(value);
    emit idChanged(ID());
  } catch (const ComponentError& e) {
    qWarning("DuraDudAvuvWidget: ID: %s (error %d)", e.what(), e.code);
  }
}

QWidget* DuraDudAvuvWidget::control(const QString& key) const {
  auto it = d_->widgets.find(key.toStdString());
  return it == d_->widgets.end() ? nullptr : it->second;
}

QAction* DuraDudAvuvWidget::menuItem(const QString& key) const {
  auto it = d_->actions.find(key.toStdString());
  return it == d_->actions.end() ? nullptr : it->second;
}

QMenu* DuraDudAvuvWidget::contextMenu() const { return d_->menu; }
QWidget* DuraDudAvuvWidget::waitNote() const { return d_->note; }

void DuraDudAvuvWidget::showEvent(QShowEvent* event) {
  d_->loading = false;
  QWidget::showEvent(event);
}

bool DuraDudAvuvWidget::eventFilter(QObject* watched, QEvent* event) {
  if (!d_ || d_->dying) return false;
  return d_->filter(watched, event);
}

// ---- building the widgets ----------------------------------------------------

QWidget* DuraDudAvuvWidget::Impl::parentFor(const Control& c) {
  if (c.container.empty()) return q;
  auto pg = pages.find(c.container);
  if (pg != pages.end() && c.containerTab >= 0 && c.containerTab < static_cast<int>(pg->second.size()))
    return pg->second[static_cast<size_t>(c.containerTab)];
  auto it = widgets.find(c.container);
  return it == widgets.end() ? q : it->second;
}

QWidget* DuraDudAvuvWidget::Impl::make(Control& c) {
  QWidget* parent = parentFor(c);
  QWidget* w = nullptr;
  // Qt parents own every widget made here.
  switch (c.kind) {
    case K::Form: {
      note = new QWidget(q, Qt::Tool | Qt::WindowStaysOnTopHint);
      note->setAttribute(Qt::WA_ShowWithoutActivating);
      w = note;
      break;
    }
    case K::Frame:
      if (c.container.empty()) {
        runFace = new QWidget(parent);
        w = runFace;
      } else {
        w = new QGroupBox(parent);
      }
      break;
    case K::Label: {
      auto* l = new QLabel(parent);
      l->setTextFormat(Qt::PlainText);
      w = l;
      break;
    }
    case K::TextBox: w = new QLineEdit(parent); break;
    case K::ComboBox: {
      auto* cb = new QComboBox(parent);
      cb->setEditable(true);
      cb->setInsertPolicy(QComboBox::NoInsert);
      cb->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
      cb->setMinimumContentsLength(3);
      w = cb;
      break;
    }
    case K::CheckBox: {
      auto* cb = new QCheckBox(parent);
      cb->setTristate(true);  // 2 shows grayed
      w = cb;
      break;
    }
    case K::OptionButton: {
      auto* r = new QRadioButton(parent);
      r->setAutoExclusive(false);  // the model keeps one option of an array selected
      w = r;
      break;
    }
    case K::CommandButton: {
      auto* b = new QPushButton(parent);
      b->setAutoDefault(false);
      b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
      w = b;
      break;
    }
    case K::Image: {
      auto* l = new QLabel(parent);
      l->setAlignment(Qt::AlignCenter);
      l->setFixedSize(px(c.width), px(c.height));
      w = l;
      break;
    }
    case K::TabControl: {
      auto* t = new QTabWidget(parent);
      t->tabBar()->setUsesScrollButtons(false);
      t->tabBar()->setExpanding(false);
      t->tabBar()->setElideMode(Qt::ElideNone);
      // The tab bar neither scrolls nor elides: the control grows to show every caption.
      std::vector<QWidget*> pagesOf;
      for (const Tab& tab : c.tabs) {
        auto* page = new QWidget;
        t->addTab(page, qs(tab.caption));
        pagesOf.push_back(page);
      }
      pages[c.key()] = std::move(pagesOf);
      if (c.container.empty()) paraFace = t;
      w = t;
      break;
    }
    case K::Menu: {
      menu = new QMenu(q);
      controlOf[menu] = &c;
      return nullptr;
    }
    case K::MenuItem: {
      QAction* a = menu ? menu->addAction(QString()) : nullptr;
      if (a) {
        actions[c.key()] = a;
        controlOf[a] = &c;
        QObject::connect(a, &QAction::triggered, q, [this, &c] {
          if (!dying) face().operatorClick(c.name, c.index);
        });
      }
      return nullptr;
    }
  }
  w->setObjectName(qs(c.key()));
  widgets[c.key()] = w;
  controlOf[w] = &c;
  // No fixed minimum sizes on containers: the grids inside them span the design
  // width, and a fixed minimum would hide what a longer caption needs.
  if (c.kind != K::TextBox && c.kind != K::ComboBox && c.kind != K::Form) w->setCursor(faceCursor());
  wire(c, w);
  return w;
}

void DuraDudAvuvWidget::Impl::wire(Control& c, QWidget* w) {
  w->installEventFilter(q);
  // A click on a control is that control's, not its frame's.
  if (c.kind != K::Form) w->setAttribute(Qt::WA_NoMousePropagation);
  auto edited = [this, &c](const QString& text) {
    if (!dying && applying == 0) face().operatorEdit(c.name, c.index, text.toStdString());
  };
  switch (c.kind) {
    case K::TextBox:
      QObject::connect(static_cast<QLineEdit*>(w), &QLineEdit::textEdited, q, edited);
      break;
    case K::ComboBox: {
      auto* cb = static_cast<QComboBox*>(w);
      QObject::connect(cb->lineEdit(), &QLineEdit::textEdited, q, edited);
      QObject::connect(cb, &QComboBox::activated, q, [this, &c](int i) {
        if (dying || applying) return;
        face().operatorChoose(c.name, c.index, i);
        applyAll(c);
      });
      break;
    }
    case K::CheckBox:
    case K::OptionButton:
      QObject::connect(static_cast<QAbstractButton*>(w), &QAbstractButton::clicked, q, [this, &c] { clicked(c); });
      break;
    case K::CommandButton: {
      auto* b = static_cast<QAbstractButton*>(w);
      QObject::connect(b, &QAbstractButton::pressed, q, [this, &c] {
        if (!dying) face().operatorPress(c.name, c.index, 1);
      });
      QObject::connect(b, &QAbstractButton::released, q, [this, &c] {
        if (!dying) face().operatorRelease(c.name, c.index, 1);
      });
      QObject::connect(b, &QAbstractButton::clicked, q, [this, &c] { clicked(c); });
      break;
    }
    case K::TabControl:
      QObject::connect(static_cast<QTabWidget*>(w), &QTabWidget::currentChanged, q, [this, &c](int i) {
        if (dying || applying || i < 0) return;
        face().selectTab(c.name, i);
      });
      break;
    default: break;
  }
}

void DuraDudAvuvWidget::Impl::build() {
  for (Control* c : face().all()) make(*c);
  auto* top = new QGridLayout(q);
  top->setContentsMargins(0, 0, 0, 0);
  if (runFace) top->addWidget(runFace, 0, 0);
  if (paraFace) top->addWidget(paraFace, 0, 0);
  layoutAll();
  {
    ++applying;
    for (Control* c : face().all()) applyAll(*c);
    --applying;
  }
  observer = face().observe([this](const Control& c, Prop p) {
    if (dying) return;
    ++applying;
    apply(c, p);
    --applying;
  });
  face().setPopupHandler([this](const Control&) { popup(); });
}

// ---- layout -------------------------------------------------------------------

void DuraDudAvuvWidget::Impl::layoutAll() {
  std::map<std::string, std::vector<Control*>, std::less<>> kids;  // container (or tab page) -> controls
  auto pageKey = [](const Control& c) { return c.container + "#" + std::to_string(c.containerTab); };
  for (Control* c : face().all()) {
    if (c->container.empty() || c->kind == K::MenuItem) continue;
    kids[c->containerTab >= 0 ? pageKey(*c) : c->container].push_back(c);
  }
  layoutRunFace();
  for (auto& [key, list] : kids) {
    const Control* first = list.front();
    if (first->container == "FraRunFace") continue;
    const Control* container = face().findKey(first->container);
    QWidget* w = parentFor(*first);
    if (!container || !w) continue;
    layoutGrid(w, list, container->width);
  }
}

void DuraDudAvuvWidget::Impl::layoutRunFace() {
  if (!runFace) return;
  std::vector<Control*> top, left, right;
  for (Control* c : face().all()) {
    if (c->container != "FraRunFace") continue;
    if (c->top < kRunTopRowBelow)
      top.push_back(c);
    else if (c->left < kRunRightColumnFrom)
      left.push_back(c);
    else
      right.push_back(c);
  }
  auto byLeft = [](const Control* a, const Control* b) { return a->left < b->left; };
  auto byTop = [](const Control* a, const Control* b) { return a->top < b->top; };
  std::stable_sort(top.begin(), top.end(), byLeft);
  std::stable_sort(left.begin(), left.end(), byTop);
  std::stable_sort(right.begin(), right.end(), byTop);

  auto* v = new QVBoxLayout(runFace);
  v->setContentsMargins(px(75), px(120), px(75), px(75));
  v->setSpacing(px(120));
  auto* row = new QHBoxLayout;
  row->setSpacing(px(45));
  for (size_t i = 0; i < top.size(); ++i) {
    Control* c = top[i];
    QWidget* w = widgets[c->key()];
    if (c->kind == K::Image) row->addStretch(1);
    if (c->kind == K::TextBox) {
      w->setMinimumSize(px(c->width), px(c->height));
      w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    row->addWidget(w, 0, Qt::AlignVCenter);
  }
  v->addLayout(row);

  auto column = [this](const std::vector<Control*>& list) {
    auto* col = new QVBoxLayout;
    col->setSpacing(0);
    int bottom = -1;
    for (Control* c : list) {
      if (!c->visible) continue;  // hidden for good (TxtSpeed)
      if (bottom >= 0 && c->top > bottom) col->addSpacing(px(c->top - bottom));
      QWidget* w = widgets[c->key()];
      if (c->kind == K::CommandButton || c->kind == K::ComboBox) w->setMinimumHeight(px(c->height));
      col->addWidget(w);
      bottom = c->top + c->height;
    }
    col->addStretch(1);
    return col;
  };
  auto* cols = new QHBoxLayout;
  cols->setSpacing(px(150));
  int leftWidth = 1, rightWidth = 1;
  for (Control* c : left) leftWidth = std::max(leftWidth, c->width);
  for (Control* c : right) rightWidth = std::max(rightWidth, c->width);
  cols->addLayout(column(left), leftWidth);
  cols->addLayout(column(right), rightWidth);
  v->addLayout(cols, 1);
}

void DuraDudAvuvWidget::Impl::layoutGrid(QWidget* container, const std::vector<Control*>& kids, int width) {
  std::vector<int> xs{0}, ys;
  if (width > 0) xs.push_back(width);
  for (const Control* c : kids) {
    xs.push_back(c->left);
    xs.push_back(c->left + c->width);
    ys.push_back(c->top);
    ys.push_back(c->top + c->height);
  }
  const std::vector<int> cols = gridLines(xs), rows = gridLines(ys);
  auto* g = new QGridLayout(container);
  g->setContentsMargins(2, 2, 2, 2);
  g->setHorizontalSpacing(3);
  g->setVerticalSpacing(2);
  for (size_t i = 0; i + 1 < cols.size(); ++i) {
    g->setColumnMinimumWidth(static_cast<int>(i), px(cols[i + 1] - cols[i]));
    g->setColumnStretch(static_cast<int>(i), cols[i + 1] - cols[i]);
  }
  for (size_t i = 0; i + 1 < rows.size(); ++i) g->setRowMinimumHeight(static_cast<int>(i), px(rows[i + 1] - rows[i]));
  const int lastRow = std::max(1, static_cast<int>(rows.size()) - 1);
  g->setRowStretch(lastRow, 1);
  for (const Control* c : kids) {
    QWidget* w = widgets[c->key()];
    if (!w) continue;
    const int c0 = lineOf(cols, c->left), c1 = std::max(c0 + 1, lineOf(cols, c->left + c->width));
    const int r0 = lineOf(rows, c->top), r1 = std::max(r0 + 1, lineOf(rows, c->top + c->height));
    Qt::Alignment align;
    if (c->kind == K::Image) align = Qt::AlignCenter;
    g->addWidget(w, r0, c0, r1 - r0, c1 - c0, align);
  }
  for (const Control* c : kids)
    if (spacedCaption(*c)) splitCaption(*c, g, kids, cols, rows);
}

void DuraDudAvuvWidget::Impl::splitCaption(const Control& c, QGridLayout* g, const std::vector<Control*>& kids,
                                           const std::vector<int>& cols, const std::vector<int>& rows) {
  auto inside = [&](const Control* o) {
    return o != &c && o->left >= c.left - kEdgeTolerance && o->left + o->width <= c.left + c.width + kEdgeTolerance;
  };
  const int r0 = lineOf(rows, c.top), r1 = std::max(r0 + 1, lineOf(rows, c.top + c.height));
  // Controls drawn over the caption's own row, else the row of controls just below it.
  std::vector<const Control*> over, below;
  int belowRow = -1;
  for (const Control* o : kids) {
    if (!inside(o)) continue;
    const int orow = lineOf(rows, o->top);
    if (orow >= r0 && orow < r1) {
      over.push_back(o);
    } else if (orow >= r1 && (belowRow < 0 || orow <= belowRow)) {
      if (orow < belowRow) below.clear();
      belowRow = orow;
      below.push_back(o);
    }
  }
  auto byLeft = [](const Control* a, const Control* b) { return a->left < b->left; };
  std::sort(over.begin(), over.end(), byLeft);
  std::sort(below.begin(), below.end(), byLeft);
  const std::vector<std::string> words = captionWords(c.caption);
  // Column spans [from, to) of each word.
  std::vector<std::pair<int, int>> spans;
  const int cEnd = std::max(lineOf(cols, c.left) + 1, lineOf(cols, c.left + c.width));
  const bool leading = !words.empty() && words[0].empty();
  const int cStart = lineOf(cols, c.left);
  if (!over.empty()) {
    // Word i stands between the controls i-1 and i drawn over the caption.
    for (size_t i = 0; i < words.size(); ++i) {
      int from = cStart;
      if (i > 0 && i - 1 < over.size()) {
        const Control* o = over[i - 1];
        from = std::max(lineOf(cols, o->left + o->width), lineOf(cols, o->left) + 1);
      }
      int to = i < over.size() ? lineOf(cols, over[i]->left) : cEnd;
      if (to <= from) to = from + 1;
      spans.emplace_back(from, to);
    }
  } else if (!below.empty()) {
    // Column headings: one word over each control below, when the counts agree.
    if (words.size() - (leading ? 1 : 0) != below.size()) return;
    if (leading) spans.emplace_back(cStart, cStart + 1);
    for (const Control* o : below) {
      const int from = lineOf(cols, o->left);
      spans.emplace_back(from, std::max(from + 1, lineOf(cols, o->left + o->width)));
    }
  } else {
    return;
  }
  QWidget* own = widgets[c.key()];
  std::vector<QLabel*> made;
  for (size_t i = 0; i < spans.size(); ++i) {
    // The first word of an option stays on the option itself; a leading blank run has no piece.
    if (i == 0 && (c.kind == K::OptionButton || leading)) continue;
    auto* piece = new QLabel(own->parentWidget());
    piece->setTextFormat(Qt::PlainText);
    piece->setAlignment(over.empty() ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    piece->setObjectName(qs(c.key()) + QStringLiteral("#%1").arg(i));
    piece->setCursor(faceCursor());
    piece->setAttribute(Qt::WA_NoMousePropagation);
    piece->installEventFilter(q);
    controlOf[piece] = const_cast<Control*>(&c);
    g->addWidget(piece, r0, spans[i].first, r1 - r0, spans[i].second - spans[i].first);
    made.push_back(piece);
  }
  if (c.kind == K::Label) {
    g->removeWidget(own);
    own->hide();
  } else {
    // The option keeps only its first cells.
    g->removeWidget(own);
    g->addWidget(own, r0, spans[0].first, r1 - r0, spans[0].second - spans[0].first);
  }
  pieces[c.key()] = std::move(made);
}

// ---- model -> widgets ---------------------------------------------------------

void DuraDudAvuvWidget::Impl::applyAll(const Control& c) {
  for (Prop p : {Prop::Items, Prop::ListIndex, Prop::Text, Prop::Caption, Prop::Value, Prop::Font, Prop::Picture,
                 Prop::Tabs, Prop::ToolTip, Prop::Locked, Prop::Enabled, Prop::Visible})
    apply(c, p);
}

void DuraDudAvuvWidget::Impl::apply(const Control& c, Prop p) {
  if (c.kind == K::MenuItem || c.kind == K::Menu) {
    auto it = actions.find(c.key());
    if (it == actions.end()) {
      if (c.kind == K::Menu && menu && p == Prop::Caption) menu->setTitle(qs(c.caption));
      return;
    }
    QAction* a = it->second;
    if (p == Prop::Caption) a->setText(qs(c.caption));
    if (p == Prop::Enabled) a->setEnabled(c.enabled);
    if (p == Prop::Visible) a->setVisible(c.visible);
    return;
  }
  auto it = widgets.find(c.key());
  if (it == widgets.end()) return;
  QWidget* w = it->second;
  QSignalBlocker block(w);
  auto* combo = qobject_cast<QComboBox*>(w);
  QLineEdit* edit = combo ? combo->lineEdit() : qobject_cast<QLineEdit*>(w);
  QSignalBlocker blockEdit(edit);

  if (auto pc = pieces.find(c.key()); pc != pieces.end()) {
    std::vector<std::string> words = captionWords(c.caption);
    std::string first;
    if (!words.empty() && (c.kind == K::OptionButton || words[0].empty())) {
      first = words[0];
      words.erase(words.begin());
    }
    for (size_t i = 0; i < pc->second.size(); ++i) {
      QLabel* piece = pc->second[i];
      if (p == Prop::Caption) piece->setText(i < words.size() ? qs(words[i]) : QString());
      if (p == Prop::Font && !c.font.empty()) piece->setFont(faceFont(c.font, c.fontSize, c.bold));
      if (p == Prop::Enabled) piece->setEnabled(c.enabled);
      if (p == Prop::Visible) piece->setVisible(c.visible);
    }
    if (p == Prop::Caption) {
      if (c.kind == K::OptionButton) static_cast<QAbstractButton*>(w)->setText(qs(first));
      return;
    }
    if (c.kind == K::Label && p == Prop::Visible) return;  // the label itself stays hidden
  }
  switch (p) {
    case Prop::Enabled: w->setEnabled(c.enabled); break;
    case Prop::Visible:
      if (w == note) {
        if (c.visible) {
          QScreen* screen = q->screen();
          QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
          note->move(origin + QPoint(px(c.left), px(c.top)));
          note->show();
        } else {
          note->hide();
        }
      } else {
        w->setVisible(c.visible);
      }
      break;
    case Prop::Caption:
      switch (c.kind) {
        case K::Frame:
          if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(qs(c.caption));
          break;
        case K::Label: static_cast<QLabel*>(w)->setText(qs(c.caption)); break;
        case K::CheckBox:
        case K::OptionButton:
        case K::CommandButton:
          static_cast<QAbstractButton*>(w)->setText(qs(c.caption));
          fitButton(c, static_cast<QAbstractButton*>(w));
          break;
        case K::Form: w->setWindowTitle(qs(c.caption)); break;
        default: break;
      }
      break;
    case Prop::Text:
      if (edit && edit->text() != qs(c.text)) edit->setText(qs(c.text));
      break;
    case Prop::Value:
      if (c.kind == K::CheckBox)
        static_cast<QCheckBox*>(w)->setCheckState(c.value == 0   ? Qt::Unchecked
                                                  : c.value == 1 ? Qt::Checked
                                                                 : Qt::PartiallyChecked);
      else if (c.kind == K::OptionButton)
        static_cast<QAbstractButton*>(w)->setChecked(c.value != 0);
      break;
    case Prop::Items:
      if (combo) {
        QStringList items;
        for (const auto& s : c.items) items << qs(s);
        combo->clear();
        combo->addItems(items);
        combo->setCurrentIndex(c.listIndex);
        combo->setEditText(qs(c.text));
      }
      break;
    case Prop::ListIndex:
      if (combo && combo->currentIndex() != c.listIndex) {
        const int cursor = edit->cursorPosition();
        combo->setCurrentIndex(c.listIndex);
        combo->setEditText(qs(c.text));
        edit->setCursorPosition(std::min(cursor, static_cast<int>(edit->text().size())));
      }
      break;
    case Prop::Font:
      if (!c.font.empty()) w->setFont(faceFont(c.font, c.fontSize, c.bold));
      if (c.kind == K::CommandButton) fitButton(c, static_cast<QAbstractButton*>(w));
      if (c.kind == K::TabControl) apply(c, Prop::Tabs);
      break;
    case Prop::Picture:
      if (c.kind == K::Image) {
        static_cast<QLabel*>(w)->setPixmap(c.picture ? facePicture(c.picture, std::min(w->width(), w->height()),
                                                                   w->devicePixelRatioF())
                                                     : QPixmap());
      } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setIcon(c.picture ? faceIcon(c.picture) : QIcon());
        b->setIconSize(QSize(22, 22));
      }
      break;
    case Prop::Focus:
      if (face().focus() == c.key()) w->setFocus(Qt::OtherFocusReason);
      break;
    case Prop::Tabs:
      if (auto* t = qobject_cast<QTabWidget*>(w)) {
        for (size_t i = 0; i < c.tabs.size() && static_cast<int>(i) < t->count(); ++i) {
          const int ti = static_cast<int>(i);
          t->setTabText(ti, qs(c.tabs[i].caption));
          t->setTabVisible(ti, c.tabs[i].visible);
          t->setTabEnabled(ti, c.tabs[i].enabled);
        }
        const int sel = face().selectedTab(c.name);
        if (sel >= 0 && sel < t->count() && t->currentIndex() != sel) t->setCurrentIndex(sel);
      }
      break;
    case Prop::SelLength:
      if (edit && c.selLength == 0) edit->deselect();
      break;
    case Prop::ToolTip: w->setToolTip(qs(c.toolTip)); break;
    case Prop::Locked:
      if (edit) edit->setReadOnly(c.locked);
      break;
  }
  // Text measured at one scale can draw wider at another; a character of slack
  // keeps captions whole at 200 %.
  if ((p == Prop::Caption || p == Prop::Font) &&
      (c.kind == K::Label || c.kind == K::CheckBox || c.kind == K::OptionButton)) {
    w->setMinimumWidth(0);
    w->setMinimumWidth(w->sizeHint().width() + QFontMetrics(w->font()).averageCharWidth());
  }
  if (c.kind == K::TextBox && p == Prop::Text && c.alignment)
    edit->setAlignment(c.alignment == 1 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignCenter);
  if (c.kind == K::Label && p == Prop::Caption && c.alignment)
    static_cast<QLabel*>(w)->setAlignment(c.alignment == 1 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignCenter);
}

// A push button's own size hint is at least 80 pixels wide; here its design
// width counts, unless its caption needs more.
void DuraDudAvuvWidget::Impl::fitButton(const Control& c, QAbstractButton* b) {
  if (c.container.empty() || c.container == "FraRunFace") return;
  const QFontMetrics fm(b->font());
  int need = fm.horizontalAdvance(b->text()) + 14;
  if (!b->icon().isNull()) need += b->iconSize().width() + 4;
  b->setMinimumWidth(std::max(need, std::min(px(c.width), need + 8)));
  b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// ---- widgets -> model ---------------------------------------------------------

void DuraDudAvuvWidget::Impl::clicked(Control& c) {
  if (dying) return;
  face().operatorClick(c.name, c.index);
  // Qt toggled the box or option itself; what counts is what the model now holds.
  if (dying) return;
  ++applying;
  if (c.kind == K::OptionButton) {
    for (Control* o : face().all())
      if (o->kind == K::OptionButton && o->name == c.name) apply(*o, Prop::Value);
  } else {
    apply(c, Prop::Value);
  }
  --applying;
}

void DuraDudAvuvWidget::Impl::popup() {
  if (!menu) return;
  QPoint at = lastMouse.isNull() ? QCursor::pos() : lastMouse;
  menu->popup(at);
}

bool DuraDudAvuvWidget::Impl::filter(QObject* o, QEvent* e) {
  auto it = controlOf.find(o);
  if (it == controlOf.end()) return false;
  Control& c = *it->second;
  switch (e->type()) {
    case QEvent::Show:
      // A tab bar whose captions changed while hidden keeps the old tab sizes; lay it out again.
      if (auto* t = qobject_cast<QTabWidget*>(o)) {
        t->tabBar()->setElideMode(Qt::ElideRight);
        t->tabBar()->setElideMode(Qt::ElideNone);
      }
      return false;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
      auto* me = static_cast<QMouseEvent*>(e);
      lastMouse = me->globalPosition().toPoint();
      const int code = mouseCode(me->button());
      // A click on a piece of an option's caption is a click on the option.
      if (c.kind == K::OptionButton && code == 1 && qobject_cast<QLabel*>(o)) {
        if (e->type() == QEvent::MouseButtonRelease) clicked(c);
        return true;
      }
      // The left button of a button arrives through its pressed/released signals.
      if (code == 0 || (code == 1 && qobject_cast<QAbstractButton*>(o))) return false;
      if (e->type() == QEvent::MouseButtonPress)
        face().operatorPress(c.name, c.index, code);
      else
        face().operatorRelease(c.name, c.index, code);
      return false;
    }
    case QEvent::MouseButtonDblClick:
      if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) face().operatorDblClick(c.name, c.index);
      return false;
    case QEvent::FocusOut: {
      if (applying) return false;
      // Focus taken by another window, a message box or a pop-up is no lost focus here.
      const Qt::FocusReason r = static_cast<QFocusEvent*>(e)->reason();
      if (r == Qt::ActiveWindowFocusReason || r == Qt::PopupFocusReason || r == Qt::MenuBarFocusReason) return false;
      face().operatorLeave(c.name, c.index);
      return false;
    }
    case QEvent::KeyPress: {
      auto* ke = static_cast<QKeyEvent*>(e);
      const int code = keyCode(ke);
      if (code == 0) return false;
      face().operatorKey(c.name, c.index, code);
      // Enter is the handler's; the box must not also pick or insert an entry.
      return code == 13 && (c.kind == K::ComboBox || c.kind == K::TextBox);
    }
    default: return false;
  }
}

}  // namespace dd
