// Soak: many moves to random targets through ComponentThread, stops at random
// moments from another thread, grating changes now and then, against the
// simulated instrument without pacing. At the end the position read back must
// equal the simulator's own, no message may be unexpected, and the resident
// memory may not have grown by more than 1 MB after the first 100 moves.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PtyServer.h"
#include "component/ComponentThread.h"
#include "component/DuraDudAvuv.h"

namespace {

long residentBytes() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE);
}

// A stop while the drive changes grating is refused once; the next one is sent and
// breaks the change off with its error box. Stops are kept to the moves here, so
// neither may appear.
const std::string kStopRefusedEn = "The stop command is not allowed during repositioning and grating switching.";

}  // namespace

int main(int argc, char** argv) {
  const int moves = argc > 1 ? std::max(100, std::atoi(argv[1])) : 2000;
  const double timeScale = argc > 2 ? std::atof(argv[2]) : 0.002;  // a few ms per move, so stops can land
  dd::sim::Options so;
  so.pacing = false;
  so.timeScale = timeScale;
  dd::sim::PtyServer server(so);
  const std::string device = server.start();

  int unexpected = 0, stopsSent = 0, stopsRefused = 0, gratingChanges = 0, shortMoves = 0, busyRefusals = 0;
  std::mutex logM;
  auto check = [&](const std::vector<dd::Message>& ms, const char* what, bool stop) {
    for (const auto& m : ms) {
      std::lock_guard lk(logM);
      if (stop && m.text == kStopRefusedEn) ++stopsRefused;
      ++unexpected;
      if (unexpected <= 10) std::fprintf(stderr, "unexpected message after %s: %s\n", what, m.text.c_str());
    }
  };

  std::int32_t readBack = 0;
  int readGrating = 0;
  long rss100 = 0, rssEnd = 0;
  const auto t0 = std::chrono::steady_clock::now();
  {
    dd::ComponentThreadOptions o;
    o.device = device;
    dd::ComponentThread t(o);
    auto opened = t.connect();
    if (!opened.get()) {
      std::fprintf(stderr, "no connection to the simulator\n");
      return 1;
    }
    check(opened.messages, "connect", false);

    std::atomic<bool> done{false};
    std::mutex gate;  // held by the stopper around a stop, by the main thread around a grating change
    std::thread stopper([&] {
      std::mt19937 rng(7);
      std::uniform_int_distribution<int> pause(0, 6000);
      while (!done) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause(rng)));
        std::lock_guard lk(gate);
        auto r = t.run(
            [](dd::DuraDudAvuv& c) {
              c.StopRun();
              c.StopDelay();
            },
            dd::ComponentThread::Guard::Allow);
        ++stopsSent;
        check(r.messages, "stop", true);
      }
    });

    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int k = 0; k < moves; ++k) {
      auto s = t.state();
      if (k % 50 == 49) {
        // Another installed grating.
        int g = s->grating;
        for (int tries = 0; tries < 10 && g == s->grating; ++tries) {
          const int pick = 1 + static_cast<int>(unit(rng) * s->gratingCount) % std::max(1, s->gratingCount);
          if (s->gratings[static_cast<std::size_t>(pick - 1)].installed) g = pick;
        }
        std::lock_guard lk(gate);
        auto r = t.run([g](dd::DuraDudAvuv& c) { c.ChangeGrating(static_cast<dd::i16>(g)); });
        if (r.busy) ++busyRefusals;
        check(r.messages, "grating change", false);
        ++gratingChanges;
        s = t.state();
      }
      const auto& gi = s->gratings[static_cast<std::size_t>(std::max(1, s->grating) - 1)];
      const double hi = std::min(gi.maxNm, 1500.0);
      const double target = 10 + unit(rng) * (hi - 10);
      auto r = t.run([target](dd::DuraDudAvuv& c) { c.StartRun(target); });
      if (r.busy) ++busyRefusals;
      check(r.messages, "move", false);
      if (std::abs(t.state()->wavelengthNm - target) > 0.5) ++shortMoves;  // a stop landed
      if (k == 99) rss100 = residentBytes();
    }
    done = true;
    stopper.join();
    auto rb = t.run([](dd::DuraDudAvuv& c) {
      c.RefreshPosition();
      return std::make_pair(c.state().LngCurrentPos, static_cast<int>(c.IntCurrentGrating()));
    });
    check(rb.messages, "read-back", false);
    readBack = rb.get().first;
    readGrating = rb.get().second;
    rssEnd = residentBytes();
  }
  server.stop();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto& st = server.store();
  const bool same = st.position == readBack && st.grating == readGrating;
  const long growth = rssEnd - rss100;

  std::printf("soak: %d moves in %.1f s, %d grating changes, %d stops sent (%d refused while switching), "
              "%d moves ended short by a stop, %d busy refusals\n",
              moves, secs, gratingChanges, stopsSent, stopsRefused, shortMoves, busyRefusals);
  std::printf("final position: read back %d on grating %d, simulator %lld on grating %d -> %s\n", readBack,
              readGrating, static_cast<long long>(st.position), st.grating, same ? "equal" : "DIFFERENT");
  std::printf("unexpected messages: %d\n", unexpected);
  std::printf("RSS after 100 moves %.1f MB, at the end %.1f MB, growth %+.3f MB (goal: <= 1 MB)\n", rss100 / 1048576.0,
              rssEnd / 1048576.0, growth / 1048576.0);
  return same && unexpected == 0 && growth <= 1048576 ? 0 : 1;
}
