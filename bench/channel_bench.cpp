// The command channel's waits on the real port and loop:
//  1. an idle Delay5 (no instrument answers) must block, not spin: CPU / wall;
//  2. Delay against the paced simulator: how long after the reply's last byte
//     could have arrived does the wait return (goal: under 1 ms beyond the wire time).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/Instance.h"
#include "platform/ConsoleDialogs.h"
#include "platform/PollEventLoop.h"
#include "platform/PosixHost.h"
#include "platform/PosixSerialPort.h"

namespace {

double cpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The simulator as a child process; returns its device path.
struct Sim {
  pid_t pid = -1;
  std::string device;
  explicit Sim(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      std::vector<std::string> a = args;
      std::string exe = DD_SIM_PATH;
      std::vector<char*> argv{exe.data()};
      for (auto& s : a) argv.push_back(s.data());
      argv.push_back(nullptr);
      ::execv(exe.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.rfind("DEVICE ", 0) != 0) throw std::runtime_error("simulator did not start");
    device = line.substr(7);
  }
  ~Sim() {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

struct Bench {
  dd::PollEventLoop loop;
  dd::ScriptedDialogs dialogs;
  dd::PosixHost host;
  std::unique_ptr<dd::Instance> inst;
  explicit Bench(const std::string& device) {
    ::setenv("DURADUD_COM1", device.c_str(), 1);
    inst = std::make_unique<dd::Instance>(
        dd::PlatformServices{loop, dialogs, host, std::make_unique<dd::PosixSerialPort>(loop)});
    inst->ctx.port->open(1);
  }
};

double idleDelay5Ratio() {
  // A pty whose far end never answers.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
  Bench b(::ptsname(master));
  b.inst->chan.send("?");
  const double c0 = cpuSeconds(), t0 = b.loop.now();
  b.inst->chan.Delay5();
  const double wall = b.loop.now() - t0, cpu = cpuSeconds() - c0;
  ::close(master);
  std::printf("idle Delay5: wall %.3f s, cpu %.4f s\n", wall, cpu);
  return cpu / wall;
}

double delayLatencyMs() {
  Sim sim({"--preset", "ready"});
  Bench b(sim.device);
  // Stamp the arrival of each chunk, then hand it to the channel as usual.
  double lastArrival = 0;
  b.inst->ctx.port->setReceiveHandler([&] {
    lastArrival = b.loop.now();
    b.inst->chan.onReceive();
  });
  std::vector<double> beyond;
  double wireTotal = 0, wallTotal = 0;
  for (int i = 0; i < 40; ++i) {
    const double t0 = b.loop.now();
    b.inst->chan.send("v");
    b.inst->chan.Delay();
    const double done = b.loop.now();
    const std::string& reply = b.inst->ctx.s.StrReceiver;
    if (!dd::Channel::endsWithTerminator(reply)) throw std::runtime_error("no reply from the simulator");
    wallTotal += done - t0;
    wireTotal += static_cast<double>(2 + reply.size()) * 10.0 / 9600.0;
    beyond.push_back((done - lastArrival) * 1000.0);
  }
  std::printf("exchange of \"v\": mean wall %.3f ms, mean line time %.3f ms\n", wallTotal / 40 * 1000,
              wireTotal / 40 * 1000);
  std::sort(beyond.begin(), beyond.end());
  std::printf("Delay against the paced simulator: last byte read to return, median %.3f ms, p95 %.3f ms, max %.3f ms\n",
              beyond[beyond.size() / 2], beyond[beyond.size() * 95 / 100], beyond.back());
  return beyond[beyond.size() / 2];
}

}  // namespace

int main() {
  try {
    const double ratio = idleDelay5Ratio();
    const double latency = delayLatencyMs();
    std::printf("idle Delay5 cpu/wall ratio: %.5f (goal < 0.01)\n", ratio);
    std::printf("Delay reply-to-return latency / 1 ms goal: %.3f\n", latency / 1.0);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "channel_bench: %s\n", e.what());
    return 1;
  }
}
