// The faces drawn as they are laid out: every control of every page at its
// laid-out rectangle (scaled from twips), inside its container, clear of its
// siblings, and with its text whole in the font in use, in both languages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>
#include <utility>

#include "DuraDudAvuvWidget.h"
#include "QtHost.h"
#include "component/DuraDudAvuv.h"

namespace dd {
namespace {

using K = ControlKind;

// Drawn rectangles may differ from the layout's by this much (pixels), for rounding.
constexpr int kTolerance = 1;

// Width and height of a text in a font, fallback fonts included; a caption
// may run over more than one line.
QSizeF textSize(const QFont& font, const QString& text) {
  QSizeF size;
  for (const QString& part : text.split(QLatin1Char('\n'))) {
    QTextLayout layout(part, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    size.setWidth(std::max(size.width(), line.naturalTextWidth()));
    size.rheight() += line.ascent() + line.descent();
  }
  return size;
}

std::string show(const QRect& r) {
  std::ostringstream o;
  o << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
  return o.str();
}

class FaceLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WidgetOptions o;
    o.host = std::make_unique<QtHost>(QStringLiteral("FaceLayoutTest"));
    w_ = std::make_unique<DuraDudAvuvWidget>(std::move(o));
    w_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w_.get()));
    scale_ = w_->logicalDpiX() / 1440.0;
  }

  Face& face() { return w_->component().face(); }
  int px(int twips) const { return static_cast<int>(twips * scale_ + 0.5); }
  QRect pixels(int l, int t, int w, int h) const {
    return QRect(px(l), px(t), px(l + w) - px(l), px(t + h) - px(t));
  }

  // The widget the control's coordinates are relative to.
  QWidget* containerWidget(const Control& c) {
    if (c.container.empty()) return w_.get();
    return w_->control(QString::fromStdString(c.container));
  }

  // The control and its containers stand on the selected page of every tab control above them.
  bool onSelectedPage(const Control& c) {
    for (const Control* x = &c; x && !x->container.empty(); x = face().findKey(x->container))
      if (x->containerTab >= 0 && face().selectedTab(x->container) != x->containerTab) return false;
    return true;
  }

  // Every control shown now (model and widget agree), checked one by one; the
  // caller names the page for the messages.
  void checkShown(const std::string& page) {
    QApplication::processEvents();
    std::map<QWidget*, std::vector<QWidget*>> byParent;
    for (Control* c : face().all()) {
      if (c->kind == K::Menu || c->kind == K::MenuItem || c->kind == K::Form) continue;
      if (!face().effectiveVisible(*c) || c->container == "FrmWaiting" || !onSelectedPage(*c)) continue;
      QWidget* w = w_->control(QString::fromStdString(c->key()));
      ASSERT_NE(w, nullptr) << c->key();
      const std::string where = page + ": " + c->key();
      const QString key = QString::fromStdString(c->key());
      const bool split = w_->findChild<QLabel*>(key + QStringLiteral("#0")) != nullptr ||
                         w_->findChild<QLabel*>(key + QStringLiteral("#1")) != nullptr;
      if (!w->isVisible()) {
        // A label drawn in pieces hides itself; its pieces stand for it.
        EXPECT_TRUE(split && c->kind == K::Label) << where << " is not drawn";
      } else {
        byParent[w->parentWidget()].push_back(w);
        checkPlace(*c, w, split, where);
        checkText(*c, w, where);
      }
      for (int i = 0; i < 8; ++i) {
        auto* piece = w_->findChild<QLabel*>(key + QStringLiteral("#%1").arg(i));
        if (!piece || !piece->isVisible()) continue;
        byParent[piece->parentWidget()].push_back(piece);
        checkPiece(*c, piece, where);
      }
    }
    for (auto& [parent, kids] : byParent)
      for (size_t i = 0; i < kids.size(); ++i)
        for (size_t j = i + 1; j < kids.size(); ++j)
          EXPECT_FALSE(kids[i]->geometry().intersects(kids[j]->geometry()))
              << page << ": " << kids[i]->objectName().toStdString() << " " << show(kids[i]->geometry())
              << " overlaps " << kids[j]->objectName().toStdString() << " " << show(kids[j]->geometry());
  }

  void checkPlace(const Control& c, QWidget* w, bool split, const std::string& where) {
    QWidget* container = containerWidget(c);
    ASSERT_NE(container, nullptr) << where;
    const QRect want = pixels(c.left, c.top, c.width, c.height).translated(0, rowExtra(c));
    const QRect got(w->mapTo(container, QPoint(0, 0)), w->size());
    const bool near = std::abs(got.left() - want.left()) <= kTolerance &&
                      std::abs(got.top() - want.top()) <= kTolerance &&
                      std::abs(got.height() - want.height()) <= kTolerance &&
                      (split ? got.right() <= want.right() + kTolerance
                             : std::abs(got.width() - want.width()) <= kTolerance);
    EXPECT_TRUE(near) << where << " drawn at " << show(got) << ", laid out at " << show(want);
    if (w->parentWidget() && w->parentWidget() != w_.get()) {
      EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
          << where << " " << show(w->geometry()) << " is cut by its container " << show(w->parentWidget()->rect());
    }
  }

  // How much lower than laid out the contents of a tab page stand: a tab row that wraps
  // its captions onto two lines is taller than one line of tabs, and the pages move down.
  // A row of tabs whose captions wrap is one line taller than a row of one line.
  int rowExtra(const Control& c) {
    if (c.containerTab < 0) return 0;
    const Control* t = face().findKey(c.container);
    if (!t || t->kind != K::TabControl) return 0;
    // Tab controls at the same place on pages of one tab control move together.
    int extra = 0;
    for (const Control* o : face().all()) {
      if (o->kind != K::TabControl || o->container != t->container || o->left != t->left || o->top != t->top ||
          o->width != t->width || o->height != t->height)
        continue;
      QTabBar* bar = qobject_cast<QTabWidget*>(w_->control(QString::fromStdString(o->key())))->tabBar();
      for (int i = 0; i < bar->count(); ++i)
        if (bar->isTabVisible(i) && bar->tabText(i).contains(QLatin1Char('\n')))
          extra = std::max(extra, QFontMetrics(bar->font()).lineSpacing());
    }
    return extra;
  }

  // The frame alone, without what it holds, on the window's background.
  static QImage frameOnly(QWidget* w) {
    QImage img(w->size(), QImage::Format_RGB32);
    img.fill(w->palette().color(QPalette::Window));
    w->render(&img, QPoint(), QRegion(), QWidget::RenderFlags());
    return img;
  }
  // Any line a style draws for a frame differs this much from the background.
  static bool ink(QRgb p, QRgb bg) {
    return std::abs(qGray(p) - qGray(bg)) > 12;
  }

  // The caption stands on the frame's top border, and what the frame holds stands below it.
  void checkTitleOnBorder(QGroupBox* g, const std::string& where) {
    const QImage img = frameOnly(g);
    const QRgb bg = g->palette().color(QPalette::Window).rgb();
    const int x = g->width() - 4;  // right of the caption
    int line = -1;
    for (int y = 0; y < img.height() && line < 0; ++y)
      if (ink(img.pixel(x, y), bg)) line = y;
    const QFontMetrics fm(g->font());
    EXPECT_GE(line, fm.ascent() / 3) << where << ": top border at " << line;
    EXPECT_LE(line, fm.height() * 2 / 3) << where << ": top border at " << line << " under a caption "
                                         << fm.height() << " px high";
    for (QWidget* kid : g->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (kid->isVisible()) {
        EXPECT_GE(kid->y(), fm.height()) << where << ": " << kid->objectName().toStdString() << " at "
                                         << kid->y() << " touches the caption";
      }
  }

  void checkPiece(const Control& c, QLabel* piece, const std::string& where) {
    QWidget* container = containerWidget(c);
    const QRect whole = pixels(c.left, c.top, c.width, c.height).translated(0, rowExtra(c));
    const QRect got(piece->mapTo(container, QPoint(0, 0)), piece->size());
    // Pieces stay on the caption's row; column headings may stand over their controls.
    EXPECT_LE(std::abs(got.top() - whole.top()), kTolerance) << where << " piece " << show(got);
    EXPECT_TRUE(piece->parentWidget()->rect().contains(piece->geometry()))
        << where << " piece " << show(piece->geometry()) << " is cut by its container "
        << show(piece->parentWidget()->rect());
    fits(piece->font(), piece->text(), piece->contentsRect().size(), where + " piece");
  }

  void fits(const QFont& font, const QString& text, QSize room, const std::string& where) {
    if (text.trimmed().isEmpty()) return;
    const QSizeF need = textSize(font, text);
    EXPECT_LE(std::ceil(need.width()), room.width())
        << where << ": \"" << text.toStdString() << "\" needs " << need.width() << " px, has " << room.width();
    EXPECT_LE(std::floor(need.height()), room.height())
        << where << ": \"" << text.toStdString() << "\" needs " << need.height() << " px high, has " << room.height();
  }

  void checkText(const Control& c, QWidget* w, const std::string& where) {
    QStyle* st = w->style();
    if (auto* l = qobject_cast<QLabel*>(w)) {
      if (c.kind != K::Image) fits(l->font(), l->text(), l->contentsRect().size(), where);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      QLineEdit* e = combo->lineEdit();
      fits(e->font(), e->text(), e->contentsRect().size() - QSize(4, 0), where);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      const int frame = st->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, e);
      fits(e->font(), e->text(), e->size() - QSize(2 * frame + 4, 2 * frame), where);
    } else if (auto* b = qobject_cast<QPushButton*>(w)) {
      QStyleOptionButton opt;
      opt.initFrom(b);
      opt.text = b->text();
      opt.icon = b->icon();
      opt.iconSize = b->iconSize();
      QSize room = st->subElementRect(QStyle::SE_PushButtonContents, &opt, b).size();
      if (!b->icon().isNull()) room.rwidth() -= b->iconSize().width() + 4;
      fits(b->font(), b->text(), room, where);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      QStyleOptionButton opt;
      opt.initFrom(b);
      opt.text = b->text();
      const bool radio = qobject_cast<QRadioButton*>(b) != nullptr;
      const QRect contents =
          st->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents, &opt, b);
      fits(b->font(), b->text(), contents.size(), where);
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
      // The title with a margin on either side stays on the frame's top edge.
      if (!g->title().isEmpty()) {
        fits(g->font(), g->title(), QSize(g->width() - 16, g->height()), where + " title");
        checkTitleOnBorder(g, where);
      }
    } else if (auto* t = qobject_cast<QTabWidget*>(w)) {
      QTabBar* bar = t->tabBar();
      for (int i = 0; i < bar->count(); ++i) {
        if (!bar->isTabVisible(i)) continue;
        const QRect tab(bar->mapTo(t, bar->tabRect(i).topLeft()), bar->tabRect(i).size());
        EXPECT_TRUE(t->rect().contains(tab)) << where << " tab " << i << " \"" << bar->tabText(i).toStdString()
                                             << "\" at " << show(tab) << " runs out of " << show(t->rect());
        // A wrapped caption's lines are as high as the tab bar measures them.
        const QSize lines = QFontMetrics(bar->font()).size(0, bar->tabText(i));
        fits(bar->font(), bar->tabText(i), QSize(tab.width() - 8, std::max(tab.height(), lines.height())), where + " tab");
        // The caption, centred and shifted down on an unselected tab, stays above the tab's lower border.
        const int shift = st->pixelMetric(QStyle::PM_TabBarTabShiftVertical, nullptr, bar);
        EXPECT_LE(lines.height() + shift + 2, tab.height())
            << where << " tab " << i << " \"" << bar->tabText(i).toStdString() << "\" is " << tab.height()
            << " px high for " << lines.height() << " px of text";
      }
    }
  }

  // Every page of the settings face, each inner tab selected in turn.
  void checkEveryPage(const std::string& lang) {
    face().setVisible("SSTabParaFace", false);
    face().setVisible("FraRunFace", true);
    checkShown(lang + " run face");
    face().setVisible("FraRunFace", false);
    face().setVisible("SSTabParaFace", true);
    const std::pair<const char*, int> inner[] = {{"SSTab4", 0}, {"SSTab1", 1}, {"SSTab2", 2}, {"", 3}};
    for (auto [tabs, outer] : inner) {
      face().selectTab("SSTabParaFace", outer);
      const int count = *tabs ? static_cast<int>(face().at(tabs).tabs.size()) : 1;
      for (int i = 0; i < count; ++i) {
        if (*tabs) face().selectTab(tabs, i);
        checkShown(lang + " settings tab " + std::to_string(outer) + (*tabs ? "." + std::to_string(i) : ""));
      }
    }
  }

  std::unique_ptr<DuraDudAvuvWidget> w_;
  double scale_ = 1.0 / 15;
};

TEST_F(FaceLayoutTest, EveryControlOfEveryPageIsDrawnAsLaidOutInBothLanguages) {
  // Every filter row shown, as five filters in use show them, and all eight filters' positions.
  for (int k = 0; k <= 5; ++k) {
    face().setVisible("LblFilterNo", k, true);
    face().setVisible("TxtFilterStartWaveL", k, true);
    face().setCaption("LblFilterNo", k, "No." + std::to_string(k) + "           nm");
  }
  for (int i = 0; i < 8; ++i) face().setVisible("TxtFilterAnchor", i, true);
  // Values as an instrument fills them, at their widest.
  face().setText("TxtWaveLDisplay", "-1413.41");
  face().setText("CboSpecModel", "DDAV1000");
  face().setText("CboSpecNO", "166777215");
  face().setText("LblDoubleOutPos", "144000");
  w_->component().setIntLanguage(0);
  checkEveryPage("zh");
  w_->component().setIntLanguage(1);
  face().setText("CboSpecType", "Electric double outlet");
  checkEveryPage("en");
}

TEST_F(FaceLayoutTest, FacesTakeTheirDesignedSizeInBothLanguages) {
  const QSize designed(px(6675), px(6045));
  if (w_->logicalDpiX() == 96) {
    EXPECT_EQ(designed, QSize(445, 403));
  }
  auto* run = w_->control(QStringLiteral("FraRunFace"));
  auto* settings = qobject_cast<QTabWidget*>(w_->control(QStringLiteral("SSTabParaFace")));
  ASSERT_TRUE(run && settings);
  for (int lang : {0, 1, 0}) {
    w_->component().setIntLanguage(static_cast<i16>(lang));
    face().setVisible("FraRunFace", false);
    face().setVisible("SSTabParaFace", true);
    QApplication::processEvents();
    EXPECT_EQ(w_->sizeHint(), designed) << "language " << lang;
    EXPECT_EQ(w_->minimumSizeHint(), designed) << "language " << lang;
    EXPECT_EQ(settings->size(), designed) << "language " << lang;
    EXPECT_EQ(run->size(), designed) << "language " << lang;
  }
  // Nothing keeps a width the English captions once asked for.
  for (Control* c : face().all()) {
    QWidget* w = w_->control(QString::fromStdString(c->key()));
    if (w) {
      EXPECT_EQ(w->minimumWidth(), 0) << c->key();
    }
  }
}

TEST_F(FaceLayoutTest, PagesOfTheOuterTabsStartAtTheSameHeight) {
  face().setVisible("FraRunFace", false);
  face().setVisible("SSTabParaFace", true);
  for (int lang : {0, 1}) {
    w_->component().setIntLanguage(static_cast<i16>(lang));
    std::vector<int> tops;
    for (auto [outer, key] : {std::pair{0, "Frame2(0)"}, std::pair{1, "FrameGratingP(0)"}}) {
      face().selectTab("SSTabParaFace", outer);
      QApplication::processEvents();
      QWidget* frame = w_->control(QString::fromLatin1(key));
      ASSERT_NE(frame, nullptr);
      tops.push_back(frame->mapTo(w_.get(), QPoint(0, 0)).y());
    }
    EXPECT_EQ(tops[0], tops[1]) << "language " << lang;
  }
}

TEST_F(FaceLayoutTest, PageBackdropsDrawNoBorder) {
  face().setVisible("FraRunFace", false);
  face().setVisible("SSTabParaFace", true);
  for (auto [outer, key] : {std::pair{2, "Frame2(9)"}, std::pair{3, "Frame2(10)"}}) {
    face().selectTab("SSTabParaFace", outer);
    QApplication::processEvents();
    QWidget* backdrop = w_->control(QString::fromLatin1(key));
    ASSERT_NE(backdrop, nullptr);
    const QImage img = frameOnly(backdrop);
    const QRgb bg = backdrop->palette().color(QPalette::Window).rgb();
    int inked = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) inked += ink(img.pixel(x, y), bg);
    EXPECT_EQ(inked, 0) << key;
  }
}

// The lowest row of a text's ink in `w`, in `to`'s coordinates; digits sit on the baseline.
int inkBottom(QWidget* w, QWidget* to, QRect area) {
  const QImage img = w->grab().toImage();
  const QRgb bg = img.pixel(area.right(), area.top());
  int bottom = -1;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x)
      if (std::abs(qGray(img.pixel(x, y)) - qGray(bg)) > 30) bottom = y;
  return bottom < 0 ? -1000 : w->mapTo(to, QPoint(0, bottom)).y();
}
int inkLeft(QWidget* w, QWidget* to) {
  const QImage img = w->grab().toImage();
  const QRgb bg = img.pixel(img.width() - 1, 0);
  for (int x = 0; x < img.width(); ++x)
    for (int y = 0; y < img.height(); ++y)
      if (std::abs(qGray(img.pixel(x, y)) - qGray(bg)) > 30) return w->mapTo(to, QPoint(x, 0)).x();
  return -1000;
}

// A label (or a piece of a spaced caption) writes on the baseline of the box beside it, and a
// unit after its box keeps a gap to it. Probed with digits, which sit on the baseline in every
// font of the faces.
TEST_F(FaceLayoutTest, LabelsShareTheBaselineOfTheBoxBeside) {
  for (int k = 0; k <= 5; ++k) {
    face().setVisible("LblFilterNo", k, true);
    face().setVisible("TxtFilterStartWaveL", k, true);
  }
  for (int i = 0; i < 8; ++i) face().setVisible("TxtFilterAnchor", i, true);
  int pairs = 0;
  auto checkPage = [&](const std::string& page) {
    QApplication::processEvents();
    for (QLabel* label : w_->findChildren<QLabel*>()) {
      if (!label->isVisible() || label->text().trimmed().isEmpty() || !label->pixmap().isNull()) continue;
      QWidget* parent = label->parentWidget();
      const QRect lr = label->geometry();
      QWidget* box = nullptr;
      int distance = 1 << 20;
      for (QWidget* o : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (!o->isVisible() || !(qobject_cast<QLineEdit*>(o) || qobject_cast<QComboBox*>(o))) continue;
        const QRect r = o->geometry();
        const int overlap = std::min(r.bottom(), lr.bottom()) - std::max(r.top(), lr.top());
        if (overlap < lr.height() / 2) continue;
        const int d = r.left() >= lr.right() ? r.left() - lr.right() : lr.left() - r.right();
        if (d >= -2 && d < distance) {
          distance = d;
          box = o;
        }
      }
      if (!box) continue;
      ++pairs;
      const std::string where = page + ": " + label->objectName().toStdString() + " beside " +
                                box->objectName().toStdString();
      const QString text = label->text();
      label->setText(QStringLiteral("00"));
      QLineEdit* edit = qobject_cast<QLineEdit*>(box);
      if (auto* combo = qobject_cast<QComboBox*>(box)) edit = combo->lineEdit();
      const QString boxText = edit->text();
      edit->setText(QStringLiteral("00"));
      const bool framed = edit == box;
      const QRect area = framed ? edit->rect().adjusted(4, 3, -4, -3) : edit->rect();
      const int labelBase = inkBottom(label, parent, label->rect());
      const int boxBase = inkBottom(edit, parent, area);
      EXPECT_LE(std::abs(labelBase - boxBase), 0) << where << ": label text ends at " << labelBase
                                                  << ", the box's at " << boxBase;
      if (box->geometry().right() < lr.left()) {
        EXPECT_GE(inkLeft(label, parent) - box->geometry().right(), 3) << where << ": the unit touches its box";
      }
      label->setText(text);
      edit->setText(boxText);
    }
  };
  for (int lang : {0, 1}) {
    w_->component().setIntLanguage(static_cast<i16>(lang));
    const std::string tag = lang ? "en" : "zh";
    face().setVisible("SSTabParaFace", false);
    face().setVisible("FraRunFace", true);
    checkPage(tag + " run face");
    face().setVisible("FraRunFace", false);
    face().setVisible("SSTabParaFace", true);
    for (auto [outer, inner, tab] : {std::tuple{0, "SSTab4", 0}, std::tuple{0, "SSTab4", 1},
                                     std::tuple{1, "SSTab1", 0}, std::tuple{2, "SSTab2", 0},
                                     std::tuple{2, "SSTab2", 1}}) {
      face().selectTab("SSTabParaFace", outer);
      face().selectTab(inner, tab);
      checkPage(tag + " " + inner + "." + std::to_string(tab));
    }
  }
  EXPECT_GT(pairs, 30);
}

TEST_F(FaceLayoutTest, WaitNoteFitsItsTextInBothLanguagesAndHasNoDeadButton) {
  QWidget* note = w_->waitNote();
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->findChildren<QPushButton*>().isEmpty());
  auto* label = qobject_cast<QLabel*>(w_->control(QStringLiteral("LblWaiting")));
  ASSERT_NE(label, nullptr);
  for (const char* text : {"正转换出口，请稍等", "Converting the export, please wait"}) {
    face().setCaption("LblWaiting", -1, text);
    fits(label->font(), label->text(), label->contentsRect().size(), "wait note");
    EXPECT_TRUE(note->rect().contains(label->geometry()));
  }
}

TEST_F(FaceLayoutTest, PicturesFromCreation) {
  auto* status = qobject_cast<QLabel*>(w_->control(QStringLiteral("Image1")));
  ASSERT_NE(status, nullptr);
  EXPECT_FALSE(status->pixmap().isNull()) << "the not-connected picture";
  EXPECT_EQ(face().at("Image1").picture, kPictureNotConnected);
  auto* stop = qobject_cast<QPushButton*>(w_->control(QStringLiteral("CmdStopRun")));
  ASSERT_NE(stop, nullptr);
  EXPECT_FALSE(stop->icon().isNull());
}

TEST_F(FaceLayoutTest, EveryTextIsDrawnInTheFacesFontStack) {
  for (int lang : {0, 1}) {
    w_->component().setIntLanguage(static_cast<i16>(lang));
    for (const char* key : {"Label1(0)", "CmdStopRun", "Frame5", "CboSpeed", "SSTabParaFace"}) {
      QWidget* w = w_->control(QString::fromLatin1(key));
      ASSERT_NE(w, nullptr) << key;
      EXPECT_EQ(w->font().families(), (QStringList{"Liberation Sans", "Noto Serif CJK SC"})) << key;
      EXPECT_EQ(w->font().pointSize(), 9) << key;
    }
  }
  // Both families are installed, so no machine substitutes its own.
  for (const char* family : {"Liberation Sans", "Noto Serif CJK SC"}) {
    QFont f(QString::fromLatin1(family));
    EXPECT_EQ(QFontInfo(f).family(), QString::fromLatin1(family));
  }
}

}  // namespace
}  // namespace dd
