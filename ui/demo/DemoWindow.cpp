/*
 * Shows the component's widget in a main window with a docked host panel whose buttons call the
 * component's methods and whose table shows its properties. The panel's spin boxes give the
 * arguments of those calls; the combo box sets the language. A 250 ms timer rereads every listed
 * property and rewrites only the table cells whose text changed, so the table follows the
 * component without reacting to it.
 */
#include "DemoWindow.h"

#include <QComboBox>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFont>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <utility>
#include <vector>

#include "DuraDudAvuvWidget.h"
#include "component/DuraDudAvuv.h"

namespace dd {

namespace {

// Up to 10 significant digits, with no trailing zeros, e.g. 500 shows as "500" and 546.07 as
// "546.07".
QString num(double v) { return QString::number(v, 'g', 10); }

// Latin text in the sans face the project's scripts install, Chinese in a CJK face.
QFont panelFont(QFont f) {
  f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Noto Sans CJK SC")});
  f.setStyleHint(QFont::SansSerif);
  return f;
}

}  // namespace

DemoWindow::DemoWindow(const QString& portText, QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("DuraDudAvuv demo"));
  // The widget sets its own controls' faces; this covers the host's panel around it.
  setFont(panelFont(font()));
  auto* central = new QWidget(this);
  auto* box = new QVBoxLayout(central);
  widget_ = new DuraDudAvuvWidget(central);
  widget_->setObjectName(QStringLiteral("duraDudAvuv"));
  box->addWidget(widget_);
  box->addStretch(1);
  setCentralWidget(central);

  auto* dock = new QDockWidget(tr("Host"), this);
  // With no features, the host panel cannot be closed, moved or floated.
  dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
  dock->setWidget(makePanel(portText));
  addDockWidget(Qt::RightDockWidgetArea, dock);

  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &DemoWindow::refresh);
  timer->start(250);
  // The first fill runs at once, so the table is not empty for the timer's first 250 ms.
  refresh();
}

// The combo's index is the language number, so both the component and the combo show the same
// choice.
void DemoWindow::setLanguage(int language) {
  widget_->component().setIntLanguage(static_cast<i16>(language));
  language_->setCurrentIndex(language);
}

// The spin box keeps the port number within 1..16.
void DemoWindow::openPort() { widget_->component().SpecOpen(static_cast<i16>(port_->value())); }

QWidget* DemoWindow::makePanel(const QString& portText) {
  auto* panel = new QWidget(this);
  auto* v = new QVBoxLayout(panel);
  // The click handlers capture the component itself, which the widget owns, so they remain usable
  // for as long as the widget exists.
  DuraDudAvuv& dd = widget_->component();

  auto* methods = new QGroupBox(tr("Methods"), panel);
  auto* form = new QFormLayout(methods);
  // This helper captures local variables by reference and is only called while makePanel runs.
  auto button = [&](const QString& text, std::function<void()> call) {
    auto* b = new QPushButton(text, methods);
    // Calls run inside the click, as a host's would; they pump events while they wait.
    connect(b, &QPushButton::clicked, this, [call = std::move(call)] { call(); });
    return b;
  };

  form->addRow(new QLabel(tr("Port 1 is %1").arg(portText), methods));
  port_ = new QSpinBox(methods);
  port_->setRange(1, 16);
  port_->setValue(1);
  auto* openRow = new QHBoxLayout;
  openRow->addWidget(port_);
  openRow->addWidget(button(QStringLiteral("SpecOpen"), [this] { openPort(); }));
  openRow->addWidget(button(QStringLiteral("SpecClose"), [&dd] { dd.SpecClose(); }));
  form->addRow(tr("Port"), openRow);

  target_ = new QDoubleSpinBox(methods);
  target_->setRange(-3000, 3000);
  target_->setDecimals(2);
  target_->setValue(500);
  auto* runRow = new QHBoxLayout;
  runRow->addWidget(target_);
  runRow->addWidget(button(QStringLiteral("StartRun"), [this, &dd] { dd.StartRun(target_->value()); }));
  runRow->addWidget(button(QStringLiteral("StopRun"), [&dd] { dd.StopRun(); }));
  form->addRow(tr("nm"), runRow);

  grating_ = new QSpinBox(methods);
  grating_->setRange(1, 3);
  auto* gratingRow = new QHBoxLayout;
  gratingRow->addWidget(grating_);
  gratingRow->addWidget(
      button(QStringLiteral("ChangeGrating"), [this, &dd] { dd.ChangeGrating(static_cast<i16>(grating_->value())); }));
  form->addRow(tr("Grating"), gratingRow);

  speed_ = new QSpinBox(methods);
  speed_->setRange(0, 255);
  speed_->setValue(100);
  auto* speedRow = new QHBoxLayout;
  speedRow->addWidget(speed_);
  speedRow->addWidget(
      button(QStringLiteral("ChangeRunSpeed"), [this, &dd] { dd.ChangeRunSpeed(static_cast<i16>(speed_->value())); }));
  form->addRow(tr("Speed"), speedRow);

  auto* faceRow = new QHBoxLayout;
  faceRow->addWidget(button(QStringLiteral("ReAnchor"), [&dd] { dd.ReAnchor(); }));
  faceRow->addWidget(button(QStringLiteral("ShowRunFace"), [&dd] { dd.ShowRunFace(); }));
  faceRow->addWidget(button(QStringLiteral("ShowParaFace"), [&dd] { dd.ShowParaFace(); }));
  form->addRow(faceRow);

  language_ = new QComboBox(methods);
  language_->addItems({tr("0: Chinese"), tr("1: English"), tr("2: Chinese captions, English messages")});
  // activated fires only on the user's choice, not on setCurrentIndex, so setLanguage does not
  // send the language to the component twice.
  connect(language_, &QComboBox::activated, this, [&dd](int i) { dd.setIntLanguage(static_cast<i16>(i)); });
  form->addRow(QStringLiteral("IntLanguage"), language_);
  v->addWidget(methods);

  props_ = new QTableWidget(0, 2, panel);
  props_->setHorizontalHeaderLabels({tr("Property"), tr("Value")});
  props_->horizontalHeader()->setStretchLastSection(true);
  props_->verticalHeader()->setVisible(false);
  // The table only displays values; refresh overwrites them every 250 ms.
  props_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  v->addWidget(props_, 1);
  return panel;
}

void DemoWindow::refresh() {
  const DuraDudAvuv& dd = widget_->component();
  // The indexed getters are called through a non-const reference, the others through a const one.
  DuraDudAvuv& mut = widget_->component();
  std::vector<std::pair<QString, QString>> rows = {
      {"StrEdition", QString::fromStdString(dd.StrEdition())},
      {"ID", QString::number(dd.ID())},
      {"BlnConnectStatus", QString::number(dd.BlnConnectStatus())},
      {"IntComUsing", QString::number(dd.IntComUsing())},
      {"StrSpecNo", QString::fromStdString(dd.StrSpecNo())},
      {"IntSpecType", QString::number(dd.IntSpecType())},
      {"LngSpecTotalSteps", QString::number(dd.LngSpecTotalSteps())},
      {"IntGratingCounts", QString::number(dd.IntGratingCounts())},
      {"IntCurrentGrating", QString::number(dd.IntCurrentGrating())},
      {"DblCurrentWaveL", num(dd.DblCurrentWaveL())},
      {"IntRunSpeed", QString::number(dd.IntRunSpeed())},
      {"IntFilterStatus", QString::number(dd.IntFilterStatus())},
      {"IntFilterCounts", QString::number(dd.IntFilterCounts())},
      {"IntFilterCurrentCounts", QString::number(dd.IntFilterCurrentCounts())},
      {"IntFilterZeroPos", QString::number(dd.IntFilterZeroPos())},
      {"IntDoubleOutStype", QString::number(dd.IntDoubleOutStype())},
      {"IntDoubleOutStatus", QString::number(dd.IntDoubleOutStatus())},
      {"LngDoubleOutCurPos", QString::number(dd.LngDoubleOutCurPos())},
      {"LngDoubleOutAnchor", QString::number(dd.LngDoubleOutAnchor())},
  };
  // Grating properties are read for indexes 0..2 and filter start wavelengths for 1..5.
  for (i16 i = 0; i < 3; ++i) {
    const QString n = QStringLiteral("(%1)").arg(i);
    rows.emplace_back("BlnGratingStatus" + n, QString::number(mut.BlnGratingStatus(i)));
    rows.emplace_back("IntGratingLineCounts" + n, QString::number(mut.IntGratingLineCounts(i)));
    rows.emplace_back("DblGratingEmendations" + n, num(mut.DblGratingEmendations(i)));
    rows.emplace_back("LngGratingZeroPos" + n, QString::number(mut.LngGratingZeroPos(i)));
    rows.emplace_back("LngGratingBlazeWaveL" + n, QString::number(mut.LngGratingBlazeWaveL(i)));
  }
  for (i16 k = 1; k <= 5; ++k)
    rows.emplace_back(QStringLiteral("DblFilterStartWavelen(%1)").arg(k), num(mut.DblFilterStartWavelen(k)));
  // The row count follows the list, so cells beyond it are dropped and new rows get items below.
  props_->setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    for (int col = 0; col < 2; ++col) {
      const QString& text = col == 0 ? rows[static_cast<size_t>(r)].first : rows[static_cast<size_t>(r)].second;
      QTableWidgetItem* item = props_->item(r, col);
      if (!item) {
        props_->setItem(r, col, new QTableWidgetItem(text));  // the table owns its items
      } else if (item->text() != text) {
        item->setText(text);
      }
    }
  }
}

}  // namespace dd
