// duradud-screenshots OUTDIR: renders the run face (standing and during a move)
// and every page of the settings face in both languages, at the faces' designed
// size, to OUTDIR/{run,run-moving,settings-PAGE}-{zh,en}.png, and the start
// wavelengths with five filters in use as settings-filter-wavelengths-5-*.png.
// The faces are filled from the simulated instrument first, so that they show
// real values.
#include <QApplication>
#include <QDir>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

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
  o.timeScale = 0.05;  // a move lasts long enough to be caught on the way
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
  // Every page: the outer tab, then the inner tab shown on it.
  struct Page {
    const char* name;
    int outer;
    const char* inner;
    int innerTab;
  };
  const Page pages[] = {
      {"instrument", 0, "SSTab4", 0}, {"positions", 0, "SSTab4", 1},   {"gratings", 1, "SSTab1", 0},
      {"grating2", 1, "SSTab1", 1},   {"grating3", 1, "SSTab1", 2},    {"filters", 2, "SSTab2", 0},
      {"filter-wavelengths", 2, "SSTab2", 1}, {"exit", 3, nullptr, 0},
  };
  for (Lang lang : {Lang{0, "zh"}, Lang{1, "en"}}) {
    c.setIntLanguage(static_cast<dd::i16>(lang.code));
    c.ShowRunFace();
    w.resize(w.sizeHint());
    ok &= save(w, QDir(out).filePath(QStringLiteral("run-%1.png").arg(lang.tag)));
    // A target run, caught halfway: the display follows the drive, the controls are locked.
    {
      const double from = c.DblCurrentWaveL(), to = from < 650 ? 800 : 500;
      bool caught = false;
      const int watch = c.face().observe([&](const dd::Control& k, dd::Prop p) {
        if (caught || p != dd::Prop::Text || k.name != "TxtWaveLDisplay") return;
        const double shown = std::atof(k.text.c_str());
        if ((to > from && shown < 650) || (to < from && shown > 650)) return;
        caught = true;
        w.eventLoop().post([&] {
          ok &= save(w, QDir(out).filePath(QStringLiteral("run-moving-%1.png").arg(lang.tag)));
        });
      });
      c.face().operatorType("CboAbsoluteWaveL", -1, std::to_string(static_cast<int>(to)));
      c.face().operatorClick("CmdAbsoluteWaveLRun", -1);  // returns when the move has ended
      c.face().unobserve(watch);
      if (!caught) {
        std::printf("FAILED: the move to %d nm was not caught\n", static_cast<int>(to));
        ok = false;
      }
    }
    c.ShowParaFace();
    for (const Page& p : pages) {
      c.face().selectTab("SSTabParaFace", p.outer);
      if (p.inner) c.face().selectTab(p.inner, p.innerTab);
      w.resize(w.sizeHint());
      ok &= save(w, QDir(out).filePath(QStringLiteral("settings-%1-%2.png").arg(p.name, lang.tag)));
    }
    // Five filters in use, the most the page shows, as the operator chooses them.
    c.face().selectTab("SSTabParaFace", 2);
    c.face().selectTab("SSTab2", 1);
    c.face().operatorChoose("CboFilterUsed", -1, 4);
    ok &= save(w, QDir(out).filePath(QStringLiteral("settings-filter-wavelengths-5-%1.png").arg(lang.tag)));
    c.face().operatorClick("CmdFilterWorkWaveLCancel", 0);
    for (const char* inner : {"SSTab4", "SSTab1", "SSTab2"}) c.face().selectTab(inner, 0);
    c.face().selectTab("SSTabParaFace", 0);
  }
  c.ShowRunFace();
  c.SpecClose();
  sim.stop();
  return ok ? 0 : 1;
}
