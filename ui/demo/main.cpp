// duradud-demo: the widget in a window, on the built-in simulated instrument
// unless --port DEVICE names a real one. Port 1 ($DURADUD_COM1) leads there.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdlib>
#include <memory>

#include "DemoWindow.h"
#include "PtyServer.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("duradud-demo"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Hosts the DuraDudAvuv widget."));
  parser.addHelpOption();
  QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Serial device of the instrument."),
                                QStringLiteral("DEVICE"));
  QCommandLineOption fastOption(QStringLiteral("fast"), QStringLiteral("Simulated instrument without 9600-baud pacing."));
  parser.addOption(portOption);
  parser.addOption(fastOption);
  parser.process(app);

  std::unique_ptr<dd::sim::PtyServer> sim;
  QString device = parser.value(portOption);
  QString portText = device;
  if (device.isEmpty()) {
    dd::sim::Options o;
    o.preset = dd::sim::Preset::Ready;
    o.pacing = !parser.isSet(fastOption);
    if (const char* state = std::getenv("DURADUD_SIM_STATE")) o.statePath = state;
    sim = std::make_unique<dd::sim::PtyServer>(o);
    device = QString::fromStdString(sim->start());
    portText = QStringLiteral("the simulated instrument (%1)").arg(device);
  }
  qputenv("DURADUD_COM1", device.toLocal8Bit());

  dd::DemoWindow window(portText);
  window.show();
  const int rc = QApplication::exec();
  if (sim) sim->stop();
  return rc;
}
