// ComponentThread seen from another thread: a snapshot read while the drive
// moves, post(stop) to "*" reaching the instrument, and the CPU the owner (and
// notifier) threads use while the component idles. The instrument is a small
// peer on a pty master that streams progress bytes after "B" and stamps the
// moment it reads "*".
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/StopPeer.h"
#include "component/ComponentThread.h"
#include "component/DuraDudAvuv.h"

namespace {

using bench::Clock;
using bench::nowNs;
using Peer = bench::StopPeer;

double threadCpu(pthread_t t) {
  clockid_t id;
  if (pthread_getcpuclockid(t, &id) != 0) return 0;
  timespec ts{};
  ::clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double at(std::vector<double>& v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// A connected three-grating instrument without the identification exchange.
void prepare(dd::DuraDudAvuv& c) {
  dd::Context& ctx = c.context();
  dd::ControlState& s = ctx.s;
  ctx.port->open(1);
  s.IntComUsing = 1;
  bench::configureThreeGratings(s);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  Peer peer;
  dd::ComponentThreadOptions o;
  o.device = peer.device();
  dd::ComponentThread t(o);
  t.run(prepare, dd::ComponentThread::Guard::Allow);
  const pthread_t owner = t.run([](dd::DuraDudAvuv&) { return pthread_self(); }).get();

  // ---- snapshot reads while moving, and the stop ----
  std::vector<double> reads, stops;
  int missed = 0;
  for (int r = 0; r < rounds; ++r) {
    peer.resetStop();
    t.post([](dd::DuraDudAvuv& c) { c.StartRun(500); });
    while (!peer.moving()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Reads while the progress bytes come in.
    const auto until = Clock::now() + std::chrono::milliseconds(30 + 5 * (r % 7));
    while (Clock::now() < until) {
      const auto a = Clock::now();
      auto s = t.state();
      const auto b = Clock::now();
      reads.push_back(std::chrono::duration<double>(b - a).count());
      if (s->version == 0) ++missed;
    }
    const std::int64_t called = nowNs();
    t.post([](dd::DuraDudAvuv& c) { c.StopRun(); });
    while (peer.stopSeenNs() == 0 && nowNs() - called < 2'000'000'000) std::this_thread::sleep_for(std::chrono::microseconds(50));
    if (peer.stopSeenNs() == 0) {
      std::fprintf(stderr, "round %d: the stop never arrived\n", r);
      continue;
    }
    stops.push_back(static_cast<double>(peer.stopSeenNs() - called) * 1e-9);
    // Wait for the read-backs to end before the next move.
    while (t.state()->busy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // ---- idle ----
  const double idleSeconds = 3;
  const double c0 = threadCpu(owner);
  const auto w0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
  const double idleCpu = (threadCpu(owner) - c0) / std::chrono::duration<double>(Clock::now() - w0).count();

  std::printf("ComponentThread, %d moves against a pty peer\n", rounds);
  std::printf("snapshot read while moving: %zu reads, median %.3f us, p99 %.3f us, max %.3f us (goal: median < 1 us)\n",
              reads.size(), at(reads, 0.5) * 1e6, at(reads, 0.99) * 1e6, at(reads, 1.0) * 1e6);
  if (!stops.empty())
    std::printf("post(StopRun) to \"*\" at the instrument: %zu rounds, median %.1f us, p95 %.1f us, max %.1f us (goal: median < 2 ms)\n",
                stops.size(), at(stops, 0.5) * 1e6, at(stops, 0.95) * 1e6, at(stops, 1.0) * 1e6);
  std::printf("idle owner thread: %.4f %% CPU over %.0f s (goal: < 1 %%)\n", idleCpu * 100, idleSeconds);
  return stops.size() == static_cast<std::size_t>(rounds) ? 0 : 1;
}
