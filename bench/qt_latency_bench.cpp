// The Qt event loop under the run stream, and the cost of creating the widget.
//
// Latency: a 5 ms timer's lateness while the widget runs a long move and the
// simulated instrument streams its progress bytes; reported as p99 / 10 ms
// (below 1 means the loop stays responsive). Creation: constructing the widget
// with its whole face, goal below 100 ms.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "DuraDudAvuvWidget.h"
#include "PtyServer.h"
#include "component/DuraDudAvuv.h"

namespace {

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void creation() {
  std::vector<double> ms;
  for (int i = 0; i < 10; ++i) {
    QElapsedTimer t;
    t.start();
    auto w = std::make_unique<dd::DuraDudAvuvWidget>();
    w->show();
    QCoreApplication::processEvents();
    ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  std::printf("widget creation and first show: median %.1f ms, max %.1f ms (goal < 100 ms)\n", percentile(ms, 0.5),
              *std::max_element(ms.begin(), ms.end()));
}

void latency(const char* label, bool pacing, double timeScale, int runMs) {
  dd::sim::Options o;
  o.preset = dd::sim::Preset::Ready;
  o.pacing = pacing;
  o.timeScale = timeScale;
  dd::sim::PtyServer sim(o);
  qputenv("DURADUD_COM1", QByteArray::fromStdString(sim.start()));
  dd::DuraDudAvuvWidget w;
  w.show();
  dd::DuraDudAvuv& c = w.component();
  c.SpecOpen(1);
  if (c.BlnConnectStatus() != dd::kTrue) {
    std::printf("%s: could not connect to the simulated instrument\n", label);
    return;
  }
  std::vector<double> lateMs;
  QElapsedTimer clock;
  clock.start();
  qint64 expected = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(5);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (expected) lateMs.push_back(static_cast<double>(std::max<qint64>(0, now - expected)) / 1e6);
    expected = now + 5'000'000;
  });
  QTimer::singleShot(runMs, [&] {
    c.StopRun();
    c.StopDelay();
  });
  tick.start();
  expected = clock.nsecsElapsed() + 5'000'000;
  const double from = c.DblCurrentWaveL();
  c.StartRun(1300.0);  // far enough that the stop ends it
  tick.stop();
  const double p99 = percentile(lateMs, 0.99);
  std::printf("%s: %zu ticks during a move from %.2f to %.2f nm; lateness p50 %.2f ms, p99 %.2f ms, max %.2f ms; "
              "p99 / 10 ms = %.3f\n",
              label, lateMs.size(), from, c.DblCurrentWaveL(), percentile(lateMs, 0.5), p99,
              lateMs.empty() ? 0.0 : *std::max_element(lateMs.begin(), lateMs.end()), p99 / 10.0);
  c.SpecClose();
  sim.stop();
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  creation();
  latency("9600 baud, real motion", true, 1.0, 2000);
  latency("no pacing, motion 10x faster (densest stream)", false, 0.1, 1500);
  return 0;
}
