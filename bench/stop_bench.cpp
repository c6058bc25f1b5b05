// The stop, timed for two hosts: the stop button (on the component's own thread)
// and ComponentThread::stop() (from another thread). For each, the median time
// from the stop to "*" read by the instrument, and the worst time from a stop to
// the host's return with an instrument that has fallen silent: for the button,
// the move's return while the operator keeps pressing stop; for the thread, its
// shutdown. Run: stop_bench [rounds].
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/StopPeer.h"
#include "component/ComponentThread.h"
#include "component/DuraDudAvuv.h"
#include "platform/ConsoleDialogs.h"
#include "platform/PollEventLoop.h"
#include "platform/PosixHost.h"
#include "platform/PosixSerialPort.h"

namespace {

using bench::Clock;
using bench::nowNs;
constexpr double kWireGoal = 0.002;
constexpr double kReturnGoal = 3.0;

double at(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

void report(const char* what, const std::vector<double>& wire, const std::vector<double>& back) {
  std::printf("%s\n", what);
  if (!wire.empty())
    std::printf("  stop to \"*\" at the instrument: median %8.1f us, max %8.1f us (%zu rounds; goal %.0f ms)\n",
                at(wire, 0.5) * 1e6, at(wire, 1.0) * 1e6, wire.size(), kWireGoal * 1e3);
  if (!back.empty())
    std::printf("  silent instrument, stop to the host's return: worst %6.3f s (%zu rounds; goal %.0f s)\n",
                at(back, 1.0), back.size(), kReturnGoal);
}

void prepare(dd::DuraDudAvuv& c) {
  dd::Context& ctx = c.context();
  ctx.port->open(1);
  ctx.s.IntComUsing = 1;
  bench::configureThreeGratings(ctx.s);
}

void buttonHost(int rounds) {
  bench::StopPeer peer;
  ::setenv("DURADUD_COM1", peer.device().c_str(), 1);
  dd::PollEventLoop loop;
  dd::ScriptedDialogs dialogs{[](const std::string&) {}};
  dd::PosixHost host;
  dd::DuraDudAvuv c(dd::PlatformServices{loop, dialogs, host, std::make_unique<dd::PosixSerialPort>(loop)});
  prepare(c);
  std::vector<double> wire, back;
  for (int r = 0; r < rounds; ++r) {
    peer.resetStop();
    std::int64_t called = 0;
    loop.addTimer(0.05 + 0.005 * (r % 7), [&] {
      called = nowNs();
      c.face().operatorClick("CmdStopRun", -1);
    });
    c.StartRun(r % 2 ? 500 : 600);
    if (called && peer.stopSeenNs()) wire.push_back(static_cast<double>(peer.stopSeenNs() - called) * 1e-9);
  }
  // Silent from the moment the move is commanded; the operator presses stop every 100 ms.
  for (int r = 0; r < std::max(1, rounds / 20); ++r) {
    peer.setSilent(true);
    std::int64_t first = 0;
    std::function<void()> press = [&] {
      if (!first) first = nowNs();
      c.face().operatorClick("CmdStopRun", -1);
      loop.addTimer(0.1, press);
    };
    const int timer = loop.addTimer(0.05, press);
    (void)timer;
    c.StartRun(r % 2 ? 500 : 600);
    const std::int64_t done = nowNs();
    peer.setSilent(false);
    if (first) back.push_back(static_cast<double>(done - first) * 1e-9);
    // Let the pending press timers go: a fresh loop round with nothing running.
    press = [] {};
    loop.waitUntil(loop.now() + 0.2);
  }
  report("stop button", wire, back);
}

void threadHost(int rounds) {
  std::vector<double> wire, back;
  {
    bench::StopPeer peer;
    dd::ComponentThreadOptions o;
    o.device = peer.device();
    dd::ComponentThread t(o);
    t.run([](dd::DuraDudAvuv& c) { prepare(c); }, dd::ComponentThread::Guard::Allow);
    for (int r = 0; r < rounds; ++r) {
      peer.resetStop();
      auto move = t.callMove([r](dd::DuraDudAvuv& c) { c.StartRun(r % 2 ? 500 : 600); });
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + 5 * (r % 7)));
      const std::int64_t called = nowNs();
      auto stopped = t.stop();
      move.get();
      stopped.get();
      if (peer.stopSeenNs()) wire.push_back(static_cast<double>(peer.stopSeenNs() - called) * 1e-9);
    }
  }
  for (int r = 0; r < std::max(1, rounds / 20); ++r) {
    bench::StopPeer peer;
    dd::ComponentThreadOptions o;
    o.device = peer.device();
    auto t = std::make_unique<dd::ComponentThread>(o);
    t->run([](dd::DuraDudAvuv& c) { prepare(c); }, dd::ComponentThread::Guard::Allow);
    peer.setSilent(true);
    auto move = t->callMove([](dd::DuraDudAvuv& c) { c.StartRun(600); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + 700 * r));
    const auto t0 = Clock::now();
    t->shutdown();
    back.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  report("ComponentThread::stop (silent case: shutdown)", wire, back);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  buttonHost(rounds);
  threadHost(rounds);
  return 0;
}
