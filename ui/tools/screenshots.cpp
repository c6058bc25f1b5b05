// duradud-screenshots OUTDIR: renders the run face and the settings face in
// both languages to OUTDIR/{run,settings}-{zh,en}.png. The faces are filled
// from the simulated instrument first, so that they show real values.
#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "DuraDudAvuvWidget.h"
#include "PtyServer.h"
#include "component/DuraDudAvuv.h"

namespace {

bool save(QWidget& w, const QString& path) {
  QCoreApplication::processEvents();
  const bool ok = w.grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
  QDir().mkpath(out);

  dd::sim::Options o;
  o.preset = dd::sim::Preset::Ready;
  o.pacing = false;
  o.timeScale = 0;
  dd::sim::PtyServer sim(o);
  qputenv("DURADUD_COM1", QByteArray::fromStdString(sim.start()));

  dd::DuraDudAvuvWidget w;
  w.show();
  dd::DuraDudAvuv& c = w.component();
  c.SpecOpen(1);
  bool ok = true;
  struct Lang {
    int code;
    const char* tag;
  };
  for (Lang lang : {Lang{0, "zh"}, Lang{1, "en"}}) {
    c.setIntLanguage(static_cast<dd::i16>(lang.code));
    c.ShowRunFace();
    w.adjustSize();
    ok &= save(w, QDir(out).filePath(QStringLiteral("run-%1.png").arg(lang.tag)));
    c.ShowParaFace();
    // Every top-level page, each with its first inner page.
    auto* tabs = qobject_cast<QTabWidget*>(w.control(QStringLiteral("SSTabParaFace")));
    const char* pageNames[] = {"instrument", "gratings", "filters", "exit"};
    for (int i = 0; tabs && i < tabs->count(); ++i) {
      c.face().selectTab("SSTabParaFace", i);
      w.adjustSize();
      ok &= save(w, QDir(out).filePath(QStringLiteral("settings-%1-%2.png").arg(pageNames[i], lang.tag)));
    }
    c.face().selectTab("SSTabParaFace", 0);
    c.face().selectTab("SSTab4", 1);
    w.adjustSize();
    ok &= save(w, QDir(out).filePath(QStringLiteral("settings-positions-%1.png").arg(lang.tag)));
    c.face().selectTab("SSTab4", 0);
  }
  c.ShowRunFace();
  c.SpecClose();
  sim.stop();
  return ok ? 0 : 1;
}
