#include "DuraDudAvuvWidget.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QtDebug>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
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

constexpr int kFaceWidth = 6675, kFaceHeight = 6045;  // twips

// Controls whose edges lie within this (twips) of a spaced caption's ends stand over it.
constexpr int kEdgeTolerance = 100;

// The gap a unit leaves to the box before it, as the run face's "nm" labels do (twips).
constexpr int kUnitGap = 75;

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

// A wrapped caption takes a second line: its tab grows by one line, so both lines
// (descenders included) stay clear of the tab's lower border on every tab, the
// unselected ones that the style draws lower too.
class FaceTabBar : public QTabBar {
 public:
  using QTabBar::QTabBar;

  // How much taller than one line of tabs the row is.
  int extraHeight() const {
    for (int i = 0; i < count(); ++i)
      if (isTabVisible(i) && tabText(i).contains(QLatin1Char('\n'))) return fontMetrics().lineSpacing();
    return 0;
  }

 protected:
  QSize tabSizeHint(int index) const override {
    QSize s = QTabBar::tabSizeHint(index);
    if (tabText(index).contains(QLatin1Char('\n'))) s.rheight() += fontMetrics().lineSpacing();
    return s;
  }
};

class FaceTabs : public QTabWidget {
 public:
  explicit FaceTabs(QWidget* parent) : QTabWidget(parent) { setTabBar(new FaceTabBar(this)); }
  int rowExtra() const { return static_cast<const FaceTabBar*>(tabBar())->extraHeight(); }
};

// A frame draws its caption on its top border, the border passing through the
// middle of the caption's line, so what it holds sits below the caption with
// room to spare. A page's backdrop draws no border at all.
class FaceFrame : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;
  bool border = true;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QFontMetrics fm(font());
    const QString t = title();
    const int lineY = t.isEmpty() ? 0 : fm.height() / 2;
    if (border) {
      // An etched line: dark, with a light one inside it.
      const QRect r = rect().adjusted(0, lineY, -1, -1);
      p.setPen(palette().color(QPalette::Mid));
      p.drawRect(r.adjusted(0, 0, -1, -1));
      p.setPen(palette().color(QPalette::Light));
      p.drawRect(r.adjusted(1, 1, 0, 0));
    }
    if (t.isEmpty()) return;
    const int x = fm.height() / 2;
    const int w = fm.horizontalAdvance(t);
    p.fillRect(QRect(x - 2, 0, w + 4, fm.height()), palette().color(QPalette::Window));
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(QPointF(x, fm.ascent()), t);
  }
};

// Where a line edit writes its text's baseline, in its own coordinates: the
// contents rectangle of its style, the text's height centred in it, then the
// font's ascent (fallback fonts for other scripts share that baseline).
int lineEditBaseline(const QLineEdit* e) {
  QStyleOptionFrame opt;
  opt.initFrom(e);
  opt.rect = e->contentsRect();
  opt.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, e) : 0;
  opt.midLineWidth = 0;
  opt.state |= QStyle::State_Sunken;
  if (e->isReadOnly()) opt.state |= QStyle::State_ReadOnly;
  opt.features = QStyleOptionFrame::None;
  const QRect r = e->style()->subElementRect(QStyle::SE_LineEditContents, &opt, e).marginsRemoved(e->textMargins());
  const QFontMetrics fm = e->fontMetrics();
  const int height = std::max(fm.boundingRect(e->text()).height(), fm.height());
  return r.y() + (r.height() - height + 1) / 2 + fm.ascent();
}

// A label that writes on the baseline of the box beside it, so that a caption
// and the value in the box line up whatever the fonts of their scripts.
class FaceLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QPointer<QWidget> beside;  // a line edit or a combo box

 protected:
  void paintEvent(QPaintEvent* e) override {
    QLineEdit* edit = nullptr;
    if (beside) {
      if (auto* combo = qobject_cast<QComboBox*>(beside.data()))
        edit = combo->lineEdit();
      else
        edit = qobject_cast<QLineEdit*>(beside.data());
    }
    if (!edit || text().isEmpty()) return QLabel::paintEvent(e);
    const int baseline = edit->mapTo(window(), QPoint(0, lineEditBaseline(edit))).y() - mapTo(window(), QPoint()).y();
    const QRect cr = contentsRect();
    const int w = fontMetrics().horizontalAdvance(text());
    int x = cr.left();
    if (alignment() & Qt::AlignRight)
      x = cr.right() + 1 - w;
    else if (alignment() & Qt::AlignHCenter)
      x = cr.left() + (cr.width() - w) / 2;
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(QPointF(x, baseline), text());
  }
};

// The box (text box or combo box) on the same row as a caption spanning `span`
// (twips), the nearest one to either side; nullptr when there is none.
const Control* boxBeside(const QRect& span, const std::vector<Control*>& kids) {
  const Control* best = nullptr;
  int bestDistance = 1 << 20;
  for (const Control* o : kids) {
    if (o->kind != ControlKind::TextBox && o->kind != ControlKind::ComboBox) continue;
    const int overlap = std::min(o->top + o->height, span.top() + span.height()) - std::max(o->top, span.top());
    if (overlap < span.height() / 2) continue;
    const int d = o->left >= span.left() + span.width() ? o->left - (span.left() + span.width())
                                                        : span.left() - (o->left + o->width);
    if (d >= -kEdgeTolerance && d < bestDistance) {
      bestDistance = d;
      best = o;
    }
  }
  return best;
}

// A caption broken at the blank nearest its middle.
QString wrapped(const QString& caption) {
  int best = -1;
  for (int i = 0; i < caption.size(); ++i)
    if (caption[i] == QLatin1Char(' ') && (best < 0 || std::abs(i - caption.size() / 2) < std::abs(best - caption.size() / 2)))
      best = i;
  if (best < 0) return caption;
  return caption.left(best) + QLatin1Char('\n') + caption.mid(best + 1);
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
  // Captions laid out with blanks around other controls are drawn in pieces
  // (twips relative to the control's container).
  struct Piece {
    QLabel* label;
    QRect twips;
  };
  std::map<std::string, std::vector<Piece>, std::less<>> pieces;
  // An option whose caption is split keeps only the rectangle of its first word.
  std::map<std::string, QRect, std::less<>> ownRect;
  std::map<const QObject*, std::string> stackOf;  // a tab control's page stack -> the tab control
  // The manual buttons start a run on a real press only, not when the pointer
  // comes back over a button still held down.
  const Control* pressing = nullptr;
  std::set<const Control*> reentered;
  QWidget* runFace = nullptr;
  QTabWidget* paraFace = nullptr;
  // How far a tab control's pages stand below their laid-out place (pixels): a
  // tab row whose captions wrap is taller than one line of tabs.
  std::map<std::string, int, std::less<>> rowExtra;
  // The control that had the focus when the model disabled it; it gets the
  // focus back when enabled again, unless the focus went elsewhere meanwhile.
  QPointer<QWidget> parkedFocus;
  // While a box's lost-focus handler runs for a click elsewhere, the click's
  // release waits, so that the click runs after the handler, as a whole.
  int holdingRelease = 0;
  QPointer<QWidget> heldTarget;
  std::unique_ptr<QEvent> heldRelease;
  QMenu* menu = nullptr;
  QWidget* note = nullptr;

  Face& face() { return dd->face(); }
  int px(int twips) const { return static_cast<int>(twips * scale + 0.5); }
  QPoint originOf(const Control& c) const;
  int contentShift(const std::string& tabControl) const;

  void build();
  QWidget* parentFor(const Control& c);
  QWidget* make(Control& c);
  void wire(Control& c, QWidget* w);
  void layoutAll();
  QRect pixels(const QRect& twips) const;
  QRect drawnTwips(const Control& c) const;
  void place(const Control& c);
  void placeAll();
  void placeTabContents(const std::string& tabControl);
  void apply(const Control& c, Prop p);
  void applyAll(const Control& c);
  void splitCaption(const Control& c, const std::vector<Control*>& kids);
  void clicked(Control& c);
  void setEnabled(QWidget* w, bool on);
  void leave(Control& c, Qt::FocusReason reason);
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

// The designed size of the faces (6675 x 6045 twips), in proportion to the screen's resolution.
QSize DuraDudAvuvWidget::sizeHint() const { return QSize(d_->px(kFaceWidth), d_->px(kFaceHeight)); }
QSize DuraDudAvuvWidget::minimumSizeHint() const { return sizeHint(); }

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
        auto* f = new FaceFrame(parent);
        f->border = c.border;
        w = f;
      }
      break;
    case K::Label: {
      auto* l = new FaceLabel(parent);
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
      w = l;
      break;
    }
    case K::TabControl: {
      auto* t = new FaceTabs(parent);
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
      // Qt also reports pressed/released when a held button is dragged off and
      // back on: only the press that began the hold is a mouse down, and the
      // release after a return is no second mouse up.
      QObject::connect(b, &QAbstractButton::pressed, q, [this, &c] {
        if (dying) return;
        if (pressing != &c) {
          reentered.insert(&c);
          return;
        }
        pressing = nullptr;
        face().operatorPress(c.name, c.index, 1);
      });
      QObject::connect(b, &QAbstractButton::released, q, [this, &c] {
        if (dying || reentered.erase(&c)) return;
        face().operatorRelease(c.name, c.index, 1);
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
  // One font for every face, the same on every machine.
  q->setFont(faceFont("Arial", 9, false));
  for (Control* c : face().all()) make(*c);
  if (menu) menu->setFont(q->font());
  layoutAll();
  q->resize(q->sizeHint());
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
//
// Every control is drawn at its laid-out rectangle, scaled from twips. Edges
// are scaled rather than sizes, so controls that touch in twips touch in
// pixels and never overlap. Coordinates of a control on a tab page are
// relative to the tab control itself; the page's own offset (below the tab
// bar) is taken off when the control is placed.

QRect DuraDudAvuvWidget::Impl::pixels(const QRect& twips) const {
  const int x0 = px(twips.left()), y0 = px(twips.top());
  return QRect(x0, y0, px(twips.left() + twips.width()) - x0, px(twips.top() + twips.height()) - y0);
}

QPoint DuraDudAvuvWidget::Impl::originOf(const Control& c) const {
  if (c.containerTab < 0) return {};
  auto pg = pages.find(c.container);
  auto tw = widgets.find(c.container);
  if (pg == pages.end() || tw == widgets.end() || c.containerTab >= static_cast<int>(pg->second.size())) return {};
  QPoint origin = pg->second[static_cast<size_t>(c.containerTab)]->mapTo(tw->second, QPoint(0, 0));
  origin.ry() -= contentShift(c.container);
  return origin;
}

// Tab controls laid out at the same place on different pages of one tab control
// (the instrument and grating pages) move their pages together, so that the
// contents do not jump when the operator turns the outer tabs.
int DuraDudAvuvWidget::Impl::contentShift(const std::string& tabControl) const {
  const Control* t = dd->face().findKey(tabControl);
  if (!t) return 0;
  int shift = 0;
  for (const auto& [key, extra] : rowExtra) {
    const Control* o = dd->face().findKey(key);
    if (o && (o == t || (o->container == t->container && o->left == t->left && o->top == t->top &&
                         o->width == t->width && o->height == t->height)))
      shift = std::max(shift, extra);
  }
  return shift;
}

QRect DuraDudAvuvWidget::Impl::drawnTwips(const Control& c) const {
  auto it = ownRect.find(c.key());
  return it != ownRect.end() ? it->second : QRect(c.left, c.top, c.width, c.height);
}

void DuraDudAvuvWidget::Impl::place(const Control& c) {
  auto it = widgets.find(c.key());
  if (it == widgets.end() || !it->second) return;
  QWidget* w = it->second;
  if (c.kind == K::Form) {
    w->resize(px(c.width), px(c.height));
    return;
  }
  const QPoint origin = originOf(c);
  w->setGeometry(pixels(drawnTwips(c)).translated(-origin));
  if (auto pc = pieces.find(c.key()); pc != pieces.end())
    for (const Piece& piece : pc->second) piece.label->setGeometry(pixels(piece.twips).translated(-origin));
}

void DuraDudAvuvWidget::Impl::placeAll() {
  for (Control* c : face().all()) place(*c);
}

void DuraDudAvuvWidget::Impl::placeTabContents(const std::string& tabControl) {
  for (Control* c : face().all())
    if (c->container == tabControl && c->containerTab >= 0) place(*c);
}

void DuraDudAvuvWidget::Impl::layoutAll() {
  std::map<std::string, std::vector<Control*>, std::less<>> siblings;  // container#tab -> controls
  for (Control* c : face().all()) {
    if (c->container.empty() || c->kind == K::MenuItem) continue;
    siblings[c->container + "#" + std::to_string(c->containerTab)].push_back(c);
  }
  for (auto& [key, list] : siblings)
    for (Control* c : list) {
      if (spacedCaption(*c)) splitCaption(*c, list);
      if (c->kind != K::Label || pieces.count(c->key())) continue;
      if (const Control* box = boxBeside(QRect(c->left, c->top, c->width, c->height), list))
        static_cast<FaceLabel*>(widgets[c->key()])->beside = widgets[box->key()];
    }
  // The pages of a tab control move when its tab bar is laid out; their controls follow.
  for (auto& [name, list] : pages) {
    auto* t = qobject_cast<QTabWidget*>(widgets[name]);
    if (!t) continue;
    for (QStackedWidget* stack : t->findChildren<QStackedWidget*>(Qt::FindDirectChildrenOnly)) {
      stack->installEventFilter(q);
      stackOf[stack] = name;
    }
  }
  placeAll();
}

// A caption laid out with runs of blanks around other controls is drawn in
// pieces: its words in the gaps between the controls that stand over it, or,
// as column headings, each word over one control of the row just below.
void DuraDudAvuvWidget::Impl::splitCaption(const Control& c, const std::vector<Control*>& kids) {
  auto within = [&](const Control* o) {
    return o->left >= c.left - kEdgeTolerance && o->left + o->width <= c.left + c.width + kEdgeTolerance;
  };
  std::vector<const Control*> over, below;
  int belowTop = -1;
  for (const Control* o : kids) {
    if (o == &c || !within(o)) continue;
    if (o->top < c.top + c.height && o->top + o->height > c.top) {
      over.push_back(o);
    } else if (o->top >= c.top + c.height) {
      if (belowTop < 0 || o->top < belowTop - kEdgeTolerance) {
        below.clear();
        belowTop = o->top;
      }
      if (o->top <= belowTop + kEdgeTolerance) below.push_back(o);
    }
  }
  auto byLeft = [](const Control* a, const Control* b) { return a->left < b->left; };
  std::sort(over.begin(), over.end(), byLeft);
  std::sort(below.begin(), below.end(), byLeft);
  const std::vector<std::string> words = captionWords(c.caption);
  const bool leading = !words.empty() && words[0].empty();
  std::vector<QRect> spans;  // twips, one per word
  if (!over.empty()) {
    int from = c.left;
    for (const Control* o : over) {
      spans.emplace_back(from, c.top, std::max(0, o->left - from), c.height);
      from = o->left + o->width + kUnitGap;
    }
    spans.emplace_back(from, c.top, std::max(0, c.left + c.width - from), c.height);
  } else if (!below.empty()) {
    if (words.size() - (leading ? 1 : 0) != below.size()) return;
    if (leading) spans.emplace_back(c.left, c.top, 0, c.height);
    for (const Control* o : below) spans.emplace_back(o->left, c.top, o->width, c.height);
  } else {
    return;
  }
  QWidget* own = widgets[c.key()];
  std::vector<Piece> made;
  for (size_t i = 0; i < spans.size(); ++i) {
    // The first word of an option stays on the option itself; a leading blank run has no piece.
    if (i == 0 && (c.kind == K::OptionButton || leading)) continue;
    auto* piece = new FaceLabel(own->parentWidget());
    if (!over.empty())
      if (const Control* box = boxBeside(spans[i], kids)) piece->beside = widgets[box->key()];
    piece->setTextFormat(Qt::PlainText);
    piece->setAlignment(over.empty() ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    piece->setObjectName(qs(c.key()) + QStringLiteral("#%1").arg(i));
    piece->setCursor(faceCursor());
    piece->setAttribute(Qt::WA_NoMousePropagation);
    piece->installEventFilter(q);
    controlOf[piece] = const_cast<Control*>(&c);
    made.push_back(Piece{piece, spans[i]});
  }
  if (c.kind == K::Label)
    own->hide();
  else
    ownRect[c.key()] = spans[0];  // the option keeps its indicator and first word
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
      QLabel* piece = pc->second[i].label;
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
    case Prop::Enabled: setEnabled(w, c.enabled); break;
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
      if (c.kind == K::TabControl) apply(c, Prop::Tabs);
      break;
    case Prop::Picture:
      if (c.kind == K::Image) {
        static_cast<QLabel*>(w)->setPixmap(c.picture ? facePicture(c.picture, std::min(w->width(), w->height()),
                                                                   w->devicePixelRatioF())
                                                     : QPixmap());
      } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setIcon(c.picture ? faceIcon(c.picture) : QIcon());
        b->setIconSize(QSize(px(330), px(330)));
      }
      break;
    case Prop::Focus:
      if (face().focus() == c.key()) w->setFocus(Qt::OtherFocusReason);
      break;
    case Prop::Tabs:
      if (auto* t = qobject_cast<QTabWidget*>(w)) {
        // Captions too long for one row of tabs wrap onto a second line, as the
        // tab control of the layout does, rather than being cut.
        const QFontMetrics fm(t->tabBar()->font());
        const int hspace = t->style()->pixelMetric(QStyle::PM_TabBarTabHSpace, nullptr, t->tabBar());
        int row = 0;
        for (const Tab& tab : c.tabs)
          if (tab.visible) row += fm.horizontalAdvance(qs(tab.caption)) + hspace;
        const bool wrap = row > px(c.width);
        for (size_t i = 0; i < c.tabs.size() && static_cast<int>(i) < t->count(); ++i) {
          const int ti = static_cast<int>(i);
          t->setTabText(ti, wrap ? wrapped(qs(c.tabs[i].caption)) : qs(c.tabs[i].caption));
          t->setTabVisible(ti, c.tabs[i].visible);
          t->setTabEnabled(ti, c.tabs[i].enabled);
        }
        const int sel = face().selectedTab(c.name);
        if (sel >= 0 && sel < t->count() && t->currentIndex() != sel) t->setCurrentIndex(sel);
        const int extra = static_cast<FaceTabs*>(t)->rowExtra();
        if (rowExtra[c.key()] != extra) {
          rowExtra[c.key()] = extra;
          for (const auto& [key, e] : rowExtra) placeTabContents(key);
        }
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
  if (c.kind == K::TextBox && p == Prop::Text && c.alignment)
    edit->setAlignment(c.alignment == 1 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignCenter);
  if (c.kind == K::Label && p == Prop::Caption && c.alignment)
    static_cast<QLabel*>(w)->setAlignment(c.alignment == 1 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignCenter);
}

// ---- widgets -> model ---------------------------------------------------------

// The model disables the control holding the focus (a run locks the button that
// started it): the widget keeps the focus meanwhile, rather than the next box
// in the chain taking it with its text selected, and hands it back on enabling.
void DuraDudAvuvWidget::Impl::setEnabled(QWidget* w, bool on) {
  QWidget* focus = QApplication::focusWidget();
  if (!on && focus && (focus == w || w->isAncestorOf(focus))) {
    parkedFocus = focus;
    q->setFocus(Qt::OtherFocusReason);
  }
  w->setEnabled(on);
  if (on && parkedFocus && (parkedFocus == w || w->isAncestorOf(parkedFocus))) {
    if (QApplication::focusWidget() == q) {
      if (parkedFocus->isEnabled() && parkedFocus->isVisible()) {
        parkedFocus->setFocus(Qt::OtherFocusReason);
        parkedFocus = nullptr;
      }
    } else {
      parkedFocus = nullptr;  // the operator or the model put the focus elsewhere
    }
  }
}

// A box loses the focus. When a click took it, the handler runs first (its
// waits may see the mouse come up), and the click's release is delivered
// after it, so the clicked control is never left drawn pressed and its click
// runs once the handler is done.
void DuraDudAvuvWidget::Impl::leave(Control& c, Qt::FocusReason reason) {
  if (reason != Qt::MouseFocusReason) {
    face().operatorLeave(c.name, c.index);
    return;
  }
  ++holdingRelease;
  face().operatorLeave(c.name, c.index);
  --holdingRelease;
  if (holdingRelease == 0 && heldRelease && !dying) {
    if (heldTarget) QCoreApplication::postEvent(heldTarget, heldRelease.release());
    heldRelease.reset();
    heldTarget = nullptr;
  }
}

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
  if (auto st = stackOf.find(o); st != stackOf.end()) {
    if (e->type() == QEvent::Move || e->type() == QEvent::Resize) placeTabContents(st->second);
    return false;
  }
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
      if (holdingRelease && e->type() == QEvent::MouseButtonRelease && qobject_cast<QWidget*>(o)) {
        heldTarget = static_cast<QWidget*>(o);
        heldRelease.reset(me->clone());
        return true;
      }
      lastMouse = me->globalPosition().toPoint();
      const int code = mouseCode(me->button());
      // A click on a piece of an option's caption is a click on the option.
      if (c.kind == K::OptionButton && code == 1 && qobject_cast<QLabel*>(o)) {
        if (e->type() == QEvent::MouseButtonRelease) clicked(c);
        return true;
      }
      if (code == 1 && e->type() == QEvent::MouseButtonPress && qobject_cast<QAbstractButton*>(o)) {
        pressing = &c;
        reentered.erase(&c);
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
      leave(c, r);
      return false;
    }
    case QEvent::KeyPress: {
      auto* ke = static_cast<QKeyEvent*>(e);
      const int code = keyCode(ke);
      if (code == 32 && !ke->isAutoRepeat() && qobject_cast<QAbstractButton*>(o)) pressing = &c;  // Space presses too
      if (code == 0) return false;
      face().operatorKey(c.name, c.index, code);
      // Enter is the handler's; the box must not also pick or insert an entry.
      return code == 13 && (c.kind == K::ComboBox || c.kind == K::TextBox);
    }
    default: return false;
  }
}

}  // namespace dd
