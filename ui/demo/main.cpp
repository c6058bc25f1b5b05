// duradud-demo: the widget in a window, on the built-in simulated instrument
// unless --port DEVICE names a real one. Port 1 ($DURADUD_COM1) leads there,
// and it is opened once the window shows, unless --no-open is given.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "DemoWindow.h"
#include "PtyServer.h"

namespace {

// The same rule as the command line's: the first of these that is set decides.
bool chineseLocale() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return std::string(v).rfind("zh", 0) == 0;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("duradud-demo"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Hosts the DuraDudAvuv widget."));
  parser.addHelpOption();
  QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Serial device of the instrument."),
                                QStringLiteral("DEVICE"));
  QCommandLineOption fastOption(QStringLiteral("fast"), QStringLiteral("Simulated instrument without 9600-baud pacing."));
  QCommandLineOption langOption(QStringLiteral("lang"),
                                QStringLiteral("Language of the faces (default: the system's)."), QStringLiteral("zh|en"));
  QCommandLineOption noOpenOption(QStringLiteral("no-open"), QStringLiteral("Leave the port closed at start."));
  parser.addOption(portOption);
  parser.addOption(fastOption);
  parser.addOption(langOption);
  parser.addOption(noOpenOption);
  parser.process(app);

  int language = chineseLocale() ? 0 : 1;
  if (parser.isSet(langOption)) {
    const QString l = parser.value(langOption);
    if (l == QLatin1String("zh")) {
      language = 0;
    } else if (l == QLatin1String("en")) {
      language = 1;
    } else {
      std::fprintf(stderr, "duradud-demo: --lang takes zh or en\n");
      return 2;
    }
  }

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
  window.setLanguage(language);
  window.show();
  // Opened from the event loop, so that the window is up while the port is read.
  if (!parser.isSet(noOpenOption)) QTimer::singleShot(0, &window, [&window] { window.openPort(); });
  const int rc = QApplication::exec();
  if (sim) sim->stop();
  return rc;
}
