// StopRun during a move: time from the call to the stop command reaching the
// instrument's end of the line. The instrument is a small peer on a pty master
// in its own thread: it streams progress bytes after "B", stamps the moment it
// reads "*", and answers the read-backs that follow.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/StopPeer.h"
#include "component/Instance.h"
#include "platform/ConsoleDialogs.h"
#include "platform/PollEventLoop.h"
#include "platform/PosixHost.h"
#include "platform/PosixSerialPort.h"

namespace {

using bench::Clock;
using bench::nowNs;
using Peer = bench::StopPeer;
constexpr double kGoalSeconds = 0.002;

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  Peer peer;
  ::setenv("DURADUD_COM1", peer.device().c_str(), 1);

  dd::PollEventLoop loop;
  dd::ScriptedDialogs dialogs{[](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }};
  dd::PosixHost host;
  dd::Instance inst(dd::PlatformServices{loop, dialogs, host, std::make_unique<dd::PosixSerialPort>(loop)});
  dd::ControlState& s = inst.ctx.s;
  inst.ctx.port->open(1);
  bench::configureThreeGratings(s);

  std::vector<double> latencies;
  for (int r = 0; r < rounds; ++r) {
    peer.resetStop();
    std::int64_t called = 0;
    // Stop once the move has been under way for a while, as the stop button does.
    loop.addTimer(0.05 + 0.005 * (r % 7), [&] {
      called = nowNs();
      inst.motion.StopRun();
    });
    inst.motion.StartRun(500);
    const std::int64_t seen = peer.stopSeenNs();
    if (called == 0 || seen == 0) {
      std::fprintf(stderr, "round %d: stop %s\n", r, called == 0 ? "never called" : "never arrived");
      continue;
    }
    latencies.push_back(static_cast<double>(seen - called) * 1e-9);
  }
  if (latencies.empty()) {
    std::printf("no stop measured\n");
    return 1;
  }
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) { return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))]; };
  std::printf("StopRun to \"*\" at the instrument, %zu rounds\n", latencies.size());
  std::printf("  min    %8.1f us\n", at(0.0) * 1e6);
  std::printf("  median %8.1f us\n", at(0.5) * 1e6);
  std::printf("  p95    %8.1f us\n", at(0.95) * 1e6);
  std::printf("  max    %8.1f us\n", at(1.0) * 1e6);
  std::printf("ratio to the 2 ms goal (median / goal): %.4f\n", at(0.5) / kGoalSeconds);
  return 0;
}
