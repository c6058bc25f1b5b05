// The poll loop while a wait idles: it must block, not spin. Reports the CPU
// time spent per second of wall time (a spinning wait shows about 1). Also
// after the serial device hung up: a loop still polling the dead descriptor
// would spin.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "platform/PollEventLoop.h"
#include "platform/PosixSerialPort.h"

namespace {

double cpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_IdleWaitOneSecond(benchmark::State& state) {
  dd::PollEventLoop loop;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    double c0 = cpuSeconds(), t0 = loop.now();
    double end = t0 + 1.0;
    while (loop.now() < end) loop.waitUntil(end);
    cpu += cpuSeconds() - c0;
    wall += loop.now() - t0;
  }
  state.counters["cpu_per_wall"] = wall > 0 ? cpu / wall : 0;
}
BENCHMARK(BM_IdleWaitOneSecond)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with a timer every 10 ms, as a wait with a progress display would have.
void BM_WaitWithTimers(benchmark::State& state) {
  dd::PollEventLoop loop;
  double cpu = 0, wall = 0;
  long fired = 0;
  double end = 0;
  int pending = 0;
  std::function<void()> tick = [&] {
    ++fired;
    pending = loop.now() < end ? loop.addTimer(0.01, tick) : 0;
  };
  for (auto _ : state) {
    double c0 = cpuSeconds(), t0 = loop.now();
    end = t0 + 1.0;
    pending = loop.addTimer(0.01, tick);
    while (loop.now() < end) loop.waitUntil(end);
    if (pending) loop.cancelTimer(pending);
    cpu += cpuSeconds() - c0;
    wall += loop.now() - t0;
  }
  state.counters["cpu_per_wall"] = wall > 0 ? cpu / wall : 0;
  state.counters["timers"] = static_cast<double>(fired);
}
BENCHMARK(BM_WaitWithTimers)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The port's device goes away (the other end of the pty closes); then the loop idles.
void BM_IdleAfterHangUp(benchmark::State& state) {
  double cpu = 0, wall = 0;
  int hangups = 0;
  for (auto _ : state) {
    state.PauseTiming();
    int master = -1, slave = -1;
    char name[256];
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
      state.SkipWithError("no pseudo-terminal");
      return;
    }
    ::close(slave);
    ::setenv("DURADUD_COM9", name, 1);
    dd::PollEventLoop loop;
    dd::PosixSerialPort port(loop);
    port.setReceiveHandler([&] { port.readAll(); });
    bool gone = false;
    port.setHangupHandler([&] { gone = true; });
    port.open(9);
    ::close(master);
    const double limit = loop.now() + 5;
    while (!gone && loop.now() < limit) loop.waitUntil(limit);
    hangups += gone ? 1 : 0;
    state.ResumeTiming();
    double c0 = cpuSeconds(), t0 = loop.now();
    double end = t0 + 1.0;
    while (loop.now() < end) loop.waitUntil(end);
    cpu += cpuSeconds() - c0;
    wall += loop.now() - t0;
  }
  state.counters["cpu_per_wall"] = wall > 0 ? cpu / wall : 0;
  state.counters["hangups_seen"] = hangups;
}
BENCHMARK(BM_IdleAfterHangUp)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
