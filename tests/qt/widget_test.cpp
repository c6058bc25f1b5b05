// The widget clicked through offscreen against the simulated instrument on a
// pseudo-terminal: runs, stop, the manual buttons, speed entry, the language
// switch and the context menu.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <functional>
#include <string>
#include <memory>

#include "DuraDudAvuvWidget.h"
#include "PtyServer.h"
#include "QtHost.h"
#include "component/DuraDudAvuv.h"

namespace dd {
namespace {

// Replaces the widget's dialogs so no test blocks on a modal box: message texts are recorded, each
// question is answered at once, and both file pickers return nothing, as if cancelled.
class RecordingDialogs : public Dialogs {
 public:
  // Every message box text in the order shown; tests expect it empty to show that a run raised no
  // message.
  std::vector<std::string> messages;
  // Returned by every input box, whatever its prompt or default.
  std::string portAnswer = "1";
  Answer messageBox(const std::string& text, Icon, Buttons buttons, const std::string&) override {
    messages.push_back(text);
    // A YesNo question gets Yes so the action it guards goes ahead; any other button set gets Ok.
    return buttons == Buttons::YesNo ? Answer::Yes : Answer::Ok;
  }
  std::optional<std::string> inputBox(const std::string&, const std::string&, const std::string&) override {
    return portAnswer;
  }
  std::optional<std::string> openFile(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> saveFile(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
};

// Each test calls start() itself with its own time scale, and TearDown checks w_ and sim_ for null
// so it also works for a test that never started.
class WidgetOnSim : public ::testing::Test {
 protected:
  // timeScale 0: moves take no time; larger values make them last.
  void start(double timeScale = 0.0) {
    // The simulator starts from the Ready preset with pacing off; the time scale is passed through
    // unchanged.
    sim::Options o;
    o.preset = sim::Preset::Ready;
    o.pacing = false;
    o.timeScale = timeScale;
    sim_ = std::make_unique<sim::PtyServer>(o);
    // start() opens the pseudo-terminal and returns its path, which is exported before the widget
    // is created.
    qputenv("DURADUD_COM1", QByteArray::fromStdString(sim_->start()));
    WidgetOptions wo;
    auto d = std::make_unique<RecordingDialogs>();
    // The raw pointer is taken before ownership moves into the options, so the tests can read the
    // recorded messages; it stays valid only while the widget keeps the dialogs.
    dialogs_ = d.get();
    wo.dialogs = std::move(d);
    wo.host = std::make_unique<QtHost>(QStringLiteral("WidgetOnSim"));
    w_ = std::make_unique<DuraDudAvuvWidget>(std::move(wo));
    w_->show();
    // The tests drive real mouse and key events, so they wait until the offscreen window is both
    // exposed and active.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w_.get()));
    w_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w_.get()));
  }
  void TearDown() override {
    // The component's port is closed through SpecClose while the widget still exists, and the
    // simulator is stopped only after the widget is gone, so the component is never left talking
    // to a stopped server.
    if (w_) w_->component().SpecClose();
    w_.reset();
    if (sim_) sim_->stop();
  }

  // Looks a control up by its key and casts it to T; a missing key or a different widget type
  // records a non-fatal failure naming the key and returns null.
  template <class T>
  T* ctl(const char* key) {
    auto* c = qobject_cast<T*>(w_->control(QString::fromLatin1(key)));
    EXPECT_NE(c, nullptr) << key;
    return c;
  }
  DuraDudAvuv& dd() { return w_->component(); }

  // Right-button release over a control, as the operator opens the context menu.
  void rightClick(QWidget* target) {
    QTest::mousePress(target, Qt::RightButton);
    QTest::mouseRelease(target, Qt::RightButton);
  }
  // Clicks the centre of the item's rectangle inside the open menu, as the mouse would; it fails
  // fatally if the menu is not showing or the key names no item.
  void chooseFromMenu(const char* item) {
    QMenu* menu = w_->contextMenu();
    ASSERT_TRUE(menu->isVisible());
    QAction* a = w_->menuItem(QString::fromLatin1(item));
    ASSERT_NE(a, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
  }
  // Connects the way an operator does, through the status picture's context menu, and stops the
  // calling helper if no connection results.
  void openThroughTheMenu() {
    rightClick(ctl<QLabel>("Image1"));
    chooseFromMenu("MnuOpenCom");
    ASSERT_EQ(dd().BlnConnectStatus(), kTrue);
  }
  // The existing text is selected first so the typed keys replace it instead of appending to it.
  void typeInto(QComboBox* box, const QString& text) {
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), text);
  }
  // Runs `f` once, from inside the running wait, as soon as the wavelength
  // display shows the drive past `past` nm. Returns the observer to drop.
  int onceMovedPast(double past, std::function<void()> f) {
    // The observer lambda is stored by the face, so a shared flag makes it act only once, however
    // often the display changes later.
    auto fired = std::make_shared<bool>(false);
    return dd().face().observe([this, fired, past, f = std::move(f)](const Control& c, Prop p) {
      // Only text changes of the wavelength display count, parsed with std::stod: with past 500.0,
      // "00500.00" is ignored and "00500.05" fires. The call itself is posted to the event loop,
      // not run inside the face's notification.
      if (*fired || p != Prop::Text || c.name != "TxtWaveLDisplay" || std::stod(c.text) <= past) return;
      *fired = true;
      w_->eventLoop().post(f);
    });
  }

  std::unique_ptr<sim::PtyServer> sim_;
  RecordingDialogs* dialogs_ = nullptr;
  std::unique_ptr<DuraDudAvuvWidget> w_;
};

TEST_F(WidgetOnSim, TargetRunClickedThroughTheRunFace) {
  // A small time scale makes the move last long enough for intermediate positions to be shown.
  start(0.02);
  openThroughTheMenu();
  EXPECT_EQ(ctl<QLineEdit>("TxtWaveLDisplay")->text(), QStringLiteral("00500.00"));
  EXPECT_EQ(ctl<QLineEdit>("TxtGaratingDisplay")->text(), QStringLiteral("No.1"));

  typeInto(ctl<QComboBox>("CboAbsoluteWaveL"), QStringLiteral("800"));
  // Typing reaches the face model at once, without Enter.
  EXPECT_EQ(w_->component().face().at("CboAbsoluteWaveL").text, "800");
  bool lockedDuringRun = false;
  QString shownDuringRun;
  // The click below returns only after the run is over, so these values are captured by the
  // observer while the drive is still moving.
  const int watch = onceMovedPast(500.0, [&] {
    lockedDuringRun = !ctl<QPushButton>("CmdToZero")->isEnabled() && !ctl<QGroupBox>("Frame1")->isEnabled() &&
                      ctl<QPushButton>("CmdStopRun")->isEnabled();
    shownDuringRun = ctl<QLineEdit>("TxtWaveLDisplay")->text();
  });
  QTest::mouseClick(ctl<QPushButton>("CmdAbsoluteWaveLRun"), Qt::LeftButton);
  dd().face().unobserve(watch);

  EXPECT_TRUE(lockedDuringRun);
  EXPECT_NE(shownDuringRun, QStringLiteral("00500.00"));  // the display follows the drive
  // The drive may end within 0.05 nm of the target, but the display must show exactly 00800.00.
  EXPECT_NEAR(dd().DblCurrentWaveL(), 800.0, 0.05);
  EXPECT_EQ(ctl<QLineEdit>("TxtWaveLDisplay")->text(), QStringLiteral("00800.00"));
  EXPECT_TRUE(ctl<QPushButton>("CmdToZero")->isEnabled());
  EXPECT_TRUE(ctl<QGroupBox>("Frame1")->isEnabled());
  EXPECT_TRUE(dialogs_->messages.empty());
}

TEST_F(WidgetOnSim, StopButtonEndsARunWhereTheDriveStands) {
  // The slower time scale leaves room to press stop long before the drive reaches 1300.
  start(0.3);
  openThroughTheMenu();
  typeInto(ctl<QComboBox>("CboAbsoluteWaveL"), QStringLiteral("1300"));
  const int watch =
      onceMovedPast(500.5, [&] { QTest::mouseClick(ctl<QPushButton>("CmdStopRun"), Qt::LeftButton); });
  QTest::mouseClick(ctl<QPushButton>("CmdAbsoluteWaveLRun"), Qt::LeftButton);  // returns once stopped
  dd().face().unobserve(watch);
  const double stoppedAt = dd().DblCurrentWaveL();
  EXPECT_GT(stoppedAt, 500.5);
  EXPECT_LT(stoppedAt, 1299.0);
  // The display uses eight characters with two decimals: a stop at 812.3 shows as "00812.30".
  EXPECT_EQ(ctl<QLineEdit>("TxtWaveLDisplay")->text(), QString::asprintf("%08.2f", stoppedAt));
  // After the stop the manual buttons are live again.
  EXPECT_TRUE(ctl<QPushButton>("CmdWaveLHandPlus")->isEnabled());
}

TEST_F(WidgetOnSim, ManualPlusRunsWhileHeldAndStopsOnRelease) {
  start(0.3);
  openThroughTheMenu();
  auto* plus = ctl<QPushButton>("CmdWaveLHandPlus");
  bool plusLiveDuringRun = false;
  const int watch = onceMovedPast(500.5, [&] {
    plusLiveDuringRun = plus->isEnabled() && !ctl<QPushButton>("CmdToZero")->isEnabled();
    // Releasing the button from inside the run is what ends it; mousePress below returns only
    // after that.
    QTest::mouseRelease(plus, Qt::LeftButton);
  });
  QTest::mousePress(plus, Qt::LeftButton);  // returns once the release has stopped the run
  dd().face().unobserve(watch);
  EXPECT_TRUE(plusLiveDuringRun);
  EXPECT_GT(dd().DblCurrentWaveL(), 500.5);
  EXPECT_LT(dd().DblCurrentWaveL(), 1400.0);
  // The button is not left drawn pressed after the run.
  EXPECT_FALSE(plus->isDown());
  EXPECT_TRUE(ctl<QPushButton>("CmdToZero")->isEnabled());
}

// Holding "-" lowers the wavelength and "+" raises it, each from the first progress byte on:
// the drive turns the short way to the end of the reach.
TEST_F(WidgetOnSim, ManualButtonsTurnTheDriveTheirWay) {
  start(0.3);
  openThroughTheMenu();
  // "-" is tested first and "+" then starts from wherever "-" stopped.
  for (const char* key : {"CmdWaveLHandSub", "CmdWaveLHandPlus"}) {
    auto* button = ctl<QPushButton>(key);
    const double from = dd().DblCurrentWaveL();
    double firstShown = from;
    auto fired = std::make_shared<bool>(false);
    const int watch = dd().face().observe([&, fired](const Control& c, Prop p) {
      // Fires on the first displayed value that differs from the start, so the direction of the
      // very first progress step is checked, not only where the drive ends.
      if (*fired || p != Prop::Text || c.name != "TxtWaveLDisplay" || std::stod(c.text) == from) return;
      *fired = true;
      firstShown = std::stod(c.text);
      // The release is posted so it runs from the event loop inside the held press, not within the
      // face's notification.
      w_->eventLoop().post([&] { QTest::mouseRelease(button, Qt::LeftButton); });
    });
    QTest::mousePress(button, Qt::LeftButton);  // returns once the release has stopped the run
    dd().face().unobserve(watch);
    // Sub must end below its start, Plus above it.
    const bool down = std::string(key) == "CmdWaveLHandSub";
    EXPECT_EQ(firstShown < from, down) << key << " first showed " << firstShown << " from " << from;
    EXPECT_EQ(dd().DblCurrentWaveL() < from, down) << key << " stopped at " << dd().DblCurrentWaveL();
    // Both stops stay between 400 and 500-plus-100, starting from the 00500.00 the Ready preset
    // shows.
    EXPECT_GT(dd().DblCurrentWaveL(), 400.0) << key;
    EXPECT_LT(dd().DblCurrentWaveL(), 600.0) << key;
  }
  EXPECT_TRUE(dialogs_->messages.empty());
}

TEST_F(WidgetOnSim, DraggingOffAHeldManualButtonAndBackStartsNoSecondRun) {
  start(0.3);
  openThroughTheMenu();
  auto* plus = ctl<QPushButton>("CmdWaveLHandPlus");
  // A point 20 pixels past the button's right edge, at half its height.
  const QPoint outside(plus->width() + 20, plus->height() / 2);
  // Every run locks the re-anchor button; a second one is counted and stopped at once.
  int runs = 0;
  bool locked = false;
  // Counts each change of the reset button from enabled to disabled as one run; comparing with
  // `locked` ignores repeated notices of the same state. A second run is counted and then stopped
  // through a posted StopRun, so the test does not wait for it to finish.
  const int counter = dd().face().observe([&](const Control& c, Prop p) {
    if (c.name != "CmdToZero" || p != Prop::Enabled || c.enabled == !locked) return;
    locked = !c.enabled;
    if (locked && ++runs > 1) w_->eventLoop().post([&] { dd().StopRun(); });
  });
  // Dragging the held button away mid-run must stop the drive, as a release would.
  const int leave = onceMovedPast(500.5, [&] { QTest::mouseMove(plus, outside); });
  QTest::mousePress(plus, Qt::LeftButton);  // returns once leaving the button has stopped the run
  dd().face().unobserve(leave);
  EXPECT_EQ(runs, 1);
  const double stoppedAt = dd().DblCurrentWaveL();
  EXPECT_GT(stoppedAt, 500.5);
  EXPECT_FALSE(plus->isDown());

  // Returning over the button with the mouse still held must neither count a run nor move the
  // drive: the position has to match stoppedAt exactly.
  QTest::mouseMove(plus, plus->rect().center());  // back over the button, still held
  QTest::mouseRelease(plus, Qt::LeftButton);
  dd().face().unobserve(counter);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(dd().DblCurrentWaveL(), stoppedAt);
  EXPECT_TRUE(ctl<QPushButton>("CmdToZero")->isEnabled());
  EXPECT_TRUE(dialogs_->messages.empty());

  // A real press after that starts the next run.
  const int release = onceMovedPast(stoppedAt + 0.5, [&] { QTest::mouseRelease(plus, Qt::LeftButton); });
  QTest::mousePress(plus, Qt::LeftButton);
  dd().face().unobserve(release);
  EXPECT_GT(dd().DblCurrentWaveL(), stoppedAt);
}

TEST_F(WidgetOnSim, SpeedBoxTakesEnterAndRestoresOnLeavingWithAnOutOfRangeValue) {
  start();
  openThroughTheMenu();
  auto* speed = ctl<QComboBox>("CboSpeed");
  // The box starts out showing the component's current speed.
  const QString before = QString::number(dd().IntRunSpeed());
  EXPECT_EQ(speed->currentText(), before);

  // The offscreen platform leaves the closed menu the active window.
  w_->windowHandle()->requestActivate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == w_.get(); }));
  speed->setFocus(Qt::TabFocusReason);
  typeInto(speed, QStringLiteral("300"));
  // The typed value is in the face model but not applied; according to the test's name it is out
  // of range, so moving the focus away puts the old speed back in the box and in the component.
  EXPECT_EQ(dd().face().at("CboSpeed").text, "300");
  EXPECT_EQ(QApplication::focusWidget(), speed);
  ctl<QComboBox>("CboAbsoluteWaveL")->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(speed->currentText(), before);
  EXPECT_EQ(QString::number(dd().IntRunSpeed()), before);

  speed->setFocus(Qt::TabFocusReason);
  typeInto(speed, QStringLiteral("150"));
  // Return applies an in-range value at once, and the box keeps showing it.
  QTest::keyClick(speed, Qt::Key_Return);
  EXPECT_EQ(dd().IntRunSpeed(), 150);
  EXPECT_EQ(speed->currentText(), QStringLiteral("150"));
}

// A click on a button while the speed box holds an edit: losing the focus changes the speed
// first (with the busy mark held), then the click runs; the button is not left drawn pressed,
// even when the mouse comes up while the speed change still waits for its reply.
TEST_F(WidgetOnSim, ClickAfterEditingTheSpeedRunsAfterTheSpeedChange) {
  start();
  openThroughTheMenu();
  w_->windowHandle()->requestActivate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == w_.get(); }));
  auto* speed = ctl<QComboBox>("CboSpeed");
  auto* reset = ctl<QPushButton>("CmdToZero");
  speed->setFocus(Qt::TabFocusReason);
  // Typed but not committed: the speed change happens only when the focus leaves the box.
  typeInto(speed, QStringLiteral("70"));
  ASSERT_EQ(QApplication::focusWidget(), speed);

  bool anchored = false;
  const int watch = dd().face().observe([&](const Control& c, Prop p) {
    // "Waiting..." in the wavelength display marks that the reset click's own work has started.
    if (p == Prop::Text && c.name == "TxtWaveLDisplay" && c.text == "Waiting...") anchored = true;
  });
  // The mouse comes up inside the speed change's wait.
  bool upDuringWait = false;
  // Posted before the press, this runs from the event loop that waits for the speed change's
  // reply, so the release arrives while the busy mark is still held.
  w_->eventLoop().post([&] {
    upDuringWait = dd().state().BlnBusy == kTrue;
    QTest::mouseRelease(reset, Qt::LeftButton);
  });
  QTest::mousePress(reset, Qt::LeftButton);
  // Waits up to 5000 ms both for the reset to begin and for the busy mark to clear.
  ASSERT_TRUE(QTest::qWaitFor([&] { return anchored && dd().state().BlnBusy == kFalse; }, 5000));
  dd().face().unobserve(watch);
  EXPECT_TRUE(upDuringWait);
  EXPECT_EQ(dd().IntRunSpeed(), 70);
  EXPECT_FALSE(reset->isDown());
  EXPECT_TRUE(reset->isEnabled());
  EXPECT_TRUE(dialogs_->messages.empty());
}

// The focus comes back to the button that started a run, not to the next box in the chain.
TEST_F(WidgetOnSim, FocusReturnsToTheRunButtonAfterAnIncrementRun) {
  // A 10 nm relative step from 500 should end near 510.
  start(0.02);
  openThroughTheMenu();
  w_->windowHandle()->requestActivate();
  ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == w_.get(); }));
  typeInto(ctl<QComboBox>("CboRelativeWaveL"), QStringLiteral("10"));
  auto* add = ctl<QPushButton>("CmdRelativeAddRun");
  QTest::mouseClick(add, Qt::LeftButton);
  EXPECT_NEAR(dd().DblCurrentWaveL(), 510.0, 0.05);
  EXPECT_EQ(QApplication::focusWidget(), add);
  // The absolute box never took the focus with its text selected on the way.
  EXPECT_FALSE(ctl<QComboBox>("CboAbsoluteWaveL")->lineEdit()->hasSelectedText());
}

TEST_F(WidgetOnSim, ContextMenuItemsFollowTheConnectionAndThePlaceClicked) {
  start();
  auto* image = ctl<QLabel>("Image1");
  QMenu* menu = w_->contextMenu();

  // A left click opens nothing.
  QTest::mouseClick(image, Qt::LeftButton);
  // A left click on the status picture opens no menu.
  EXPECT_FALSE(menu->isVisible());

  rightClick(image);
  ASSERT_TRUE(menu->isVisible());
  EXPECT_EQ(w_->menuItem("MnuOpenCom")->text(), QStringLiteral("打开串口"));
  EXPECT_TRUE(w_->menuItem("MnuOpenCom")->isEnabled());
  // While disconnected only the first item is usable.
  for (const char* item : {"MnuRun", "MnuParaSet", "MnuSavePara", "MnuLoadPara"})
    EXPECT_FALSE(w_->menuItem(item)->isEnabled()) << item;
  const QStringList captions = [&] {
    QStringList l;
    for (QAction* a : menu->actions()) l << a->text();
    return l;
  }();
  // The captions are checked in menu order, which covers both the order of the items and their
  // text.
  EXPECT_EQ(captions, (QStringList{"打开串口", "手动运行", "参数设置", "保存参数", "读入参数"}));
  chooseFromMenu("MnuOpenCom");
  ASSERT_EQ(dd().BlnConnectStatus(), kTrue);
  // Choosing an item closes the menu.
  EXPECT_FALSE(menu->isVisible());

  // Connected, over the status picture: the settings face is offered.
  rightClick(image);
  EXPECT_EQ(w_->menuItem("MnuOpenCom")->text(), QStringLiteral("关闭串口"));
  EXPECT_FALSE(w_->menuItem("MnuRun")->isEnabled());
  EXPECT_TRUE(w_->menuItem("MnuParaSet")->isEnabled());
  EXPECT_TRUE(w_->menuItem("MnuSavePara")->isEnabled());
  chooseFromMenu("MnuParaSet");
  EXPECT_TRUE(ctl<QTabWidget>("SSTabParaFace")->isVisible());
  // The settings face replaces the run face; they are not shown together.
  EXPECT_FALSE(w_->control("FraRunFace")->isVisible());

  // Over a frame of the settings face: the run face is offered.
  rightClick(ctl<QGroupBox>("Frame2(0)"));
  EXPECT_TRUE(menu->isVisible());
  EXPECT_TRUE(w_->menuItem("MnuRun")->isEnabled());
  EXPECT_FALSE(w_->menuItem("MnuParaSet")->isEnabled());
  chooseFromMenu("MnuRun");
  EXPECT_TRUE(w_->control("FraRunFace")->isVisible());
  EXPECT_FALSE(ctl<QTabWidget>("SSTabParaFace")->isVisible());

  // English captions for the first item; "关闭串口" closes.
  dd().setIntLanguage(1);
  rightClick(image);
  EXPECT_EQ(w_->menuItem("MnuOpenCom")->text(), QStringLiteral("Close the serial port"));
  chooseFromMenu("MnuOpenCom");
  EXPECT_EQ(dd().BlnConnectStatus(), kFalse);
}

TEST_F(WidgetOnSim, LanguageSwitchRedressesCaptionsFontsAndLists) {
  start();
  auto* frame5 = ctl<QGroupBox>("Frame5");
  auto* label = ctl<QLabel>("Label1(0)");
  auto* type = ctl<QComboBox>("CboSpecType");
  auto* tabs = ctl<QTabWidget>("SSTabParaFace");
  EXPECT_EQ(frame5->title(), QStringLiteral("手动模式"));
  EXPECT_EQ(dd().face().at("Label1", 0).font, "宋体");
  type->setCurrentIndex(1);
  // Both the widget and the face model are set to index 1, so the selection the language switch
  // must keep is the same in both.
  w_->component().face().setListIndex("CboSpecType", -1, 1);

  dd().setIntLanguage(1);
  EXPECT_EQ(frame5->title(), QStringLiteral("Manual Mode"));
  EXPECT_EQ(ctl<QPushButton>("CmdToZero")->text(), QStringLiteral("Reset"));
  EXPECT_EQ(ctl<QRadioButton>("OptGrating(1)")->text(), QStringLiteral("No.2 grating"));
  EXPECT_EQ(tabs->tabText(2), QStringLiteral("Filter wheel"));
  EXPECT_EQ(label->text(), QStringLiteral("Speed:"));
  EXPECT_EQ(dd().face().at("Label1", 0).font, "Arial");
  EXPECT_EQ(type->currentText(), QStringLiteral("Electric double outlet"));
  // The list is refilled in the new language with the same three entries and the same selection.
  EXPECT_EQ(type->count(), 3);
  // The spaced caption of the power-on option is drawn around its boxes.
  auto* pieces = w_->findChild<QLabel*>(QStringLiteral("OptOpenPos(1)#1"));
  ASSERT_NE(pieces, nullptr);
  EXPECT_EQ(pieces->text(), QStringLiteral("Graing"));

  dd().setIntLanguage(0);
  EXPECT_EQ(frame5->title(), QStringLiteral("手动模式"));
  EXPECT_EQ(ctl<QRadioButton>("OptGrating(1)")->text(), QStringLiteral("2 号 光 栅"));
  EXPECT_EQ(tabs->tabText(2), QStringLiteral("滤光片轮参数"));
  EXPECT_EQ(type->currentText(), QStringLiteral("电动双出口"));
  EXPECT_EQ(pieces->text(), QStringLiteral("光栅"));
  EXPECT_EQ(dd().face().at("Label1", 0).font, "宋体");
}

TEST_F(WidgetOnSim, ModelWritesDrawWithoutHandlersAndTypingRaisesOneChangePerEdit) {
  start();
  Face& face = dd().face();
  int changes = 0;
  face.on("TxtSwitchWL").change = [&] { ++changes; };
  auto* box = ctl<QLineEdit>("TxtSwitchWL");

  // Writing through the model updates the box without firing its change handler.
  face.setText("TxtSwitchWL", "42");
  EXPECT_EQ(box->text(), QStringLiteral("42"));
  EXPECT_EQ(changes, 0);

  box->selectAll();
  QTest::keyClicks(box, QStringLiteral("125"));
  // Each keystroke is one edit, so three keys give three changes; the first key replaces the
  // selected "42" in a single change.
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(face.at("TxtSwitchWL").text, "125");
  QTest::keyClick(box, Qt::Key_Backspace);
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(face.at("TxtSwitchWL").text, "12");

  // A check box set from code shows the value; a disabled frame disables what it holds.
  face.on("ChkSwitchExport").click = nullptr;
  // A value of 2 is shown as a partially checked box.
  face.setCheckValue("ChkSwitchExport", -1, 2);
  EXPECT_EQ(ctl<QCheckBox>("ChkSwitchExport")->checkState(), Qt::PartiallyChecked);
  // Frame7 holds the check box, so disabling the frame disables it too and enabling the frame
  // brings it back.
  face.setEnabled("Frame7", false);
  EXPECT_FALSE(ctl<QCheckBox>("ChkSwitchExport")->isEnabled());
  face.setEnabled("Frame7", true);
  EXPECT_TRUE(ctl<QCheckBox>("ChkSwitchExport")->isEnabled());
}

TEST_F(WidgetOnSim, WaitNoteShowsWithoutBlockingAndCloses) {
  start();
  Face& face = dd().face();
  face.setCaption("LblWaiting", -1, "正转换出口，请稍等");
  // Showing FrmWaiting through the face opens a separate note window, which is not modal.
  face.setVisible("FrmWaiting", true);
  QWidget* note = w_->waitNote();
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->isVisible());
  EXPECT_FALSE(note->isModal());
  EXPECT_EQ(note->windowTitle(), QStringLiteral("waiting……"));
  EXPECT_EQ(ctl<QLabel>("LblWaiting")->text(), QStringLiteral("正转换出口，请稍等"));
  face.setVisible("FrmWaiting", false);
  EXPECT_FALSE(note->isVisible());
}

// ---- ID ---------------------------------------------------------------------

QString lastWarning;
// Keeps only the text of the latest warning; it is installed around a single property write and
// the previous handler is restored right after.
void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  if (type == QtWarningMsg) lastWarning = msg;
}

TEST(DuraDudAvuvWidgetId, RunTimeWriteIsRefusedWith382AndTheValueStays) {
  WidgetOptions o;
  o.host = std::make_unique<QtHost>(QStringLiteral("IdRunTime"));
  DuraDudAvuvWidget w(std::move(o));
  // Before the widget is shown the ID can still be set, as happens while a form is loading.
  w.setID(7);  // still loading (a form hands over its saved value)
  EXPECT_EQ(w.ID(), 7);
  w.show();
  lastWarning.clear();
  auto old = qInstallMessageHandler(keepWarning);
  // Written through the property system after show(), so the run-time refusal applies: a warning
  // containing 382 is logged and the value stays 7.
  w.setProperty("ID", 9);
  qInstallMessageHandler(old);
  EXPECT_EQ(w.ID(), 7);
  EXPECT_TRUE(lastWarning.contains(QStringLiteral("382"))) << lastWarning.toStdString();
}

TEST(DuraDudAvuvWidgetId, DesignTimeWriteIsTakenAndAnnounced) {
  WidgetOptions o;
  // In design mode there is no host, and ID writes are accepted.
  o.designMode = true;
  DuraDudAvuvWidget w(std::move(o));
  w.show();
  EXPECT_EQ(w.ID(), 0);
  int announced = -1;
  // The new value is announced through idChanged and can be read back both with ID() and through
  // the property system.
  QObject::connect(&w, &DuraDudAvuvWidget::idChanged, [&](int v) { announced = v; });
  w.setProperty("ID", 12);
  EXPECT_EQ(w.ID(), 12);
  EXPECT_EQ(announced, 12);
  EXPECT_EQ(w.property("ID").toInt(), 12);
}

}  // namespace
}  // namespace dd
