// SpecOpen against the simulated instrument on a pseudo-terminal, paced at
// 9600 baud: wall time against the time the bytes need on the line.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "component/Instance.h"
#include "platform/ConsoleDialogs.h"
#include "platform/PollEventLoop.h"
#include "platform/PosixHost.h"
#include "platform/PosixSerialPort.h"

// Passed to posix_spawn so the simulator inherits this process's environment.
extern char** environ;

namespace {

using dd::i16;

// Counts the bytes both ways.
class CountingPort : public dd::SerialPort {
 public:
  // Forwards every call to the wrapped port and adds the sizes of writes and reads to bytes. main
  // resets bytes before each open and turns it into line time.
  explicit CountingPort(std::unique_ptr<dd::SerialPort> inner) : inner_(std::move(inner)) {}
  void open(int n) override { inner_->open(n); }
  void close() override { inner_->close(); }
  bool isOpen() const override { return inner_->isOpen(); }
  void write(const std::string& b) override {
    inner_->write(b);
    bytes += b.size();
  }
  std::string readAll() override {
    std::string r = inner_->readAll();
    bytes += r.size();
    return r;
  }
  void setReceiveHandler(std::function<void()> h) override { inner_->setReceiveHandler(std::move(h)); }
  void setHangupHandler(std::function<void()> h) override { inner_->setHangupHandler(std::move(h)); }
  void setThreshold(int t) override { inner_->setThreshold(t); }
  std::size_t bytes = 0;

 private:
  std::unique_ptr<dd::SerialPort> inner_;
};

// Owns the simulator child; the destructor terminates and reaps it only when a pid was set.
struct Sim {
  pid_t pid = -1;
  std::string device;
  ~Sim() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Spawns the simulator with its stdout on a pipe and reads its first line, which must be "DEVICE
// <path>". Returns false if the pipe or the spawn fails or the prefix is missing.
bool startSim(Sim& sim, const std::string& statePath) {
  int out[2];
  if (pipe(out) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> args = {DD_SIM_PATH, "--preset", "ready", "--state", statePath};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&sim.pid, DD_SIM_PATH, &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes its write end so the read below ends at EOF if the child exits without
  // printing a newline.
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    // Cleared so Sim's destructor does not signal a process that was never started.
    sim.pid = -1;
    return false;
  }
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  const std::string tag = "DEVICE ";
  if (line.rfind(tag, 0) != 0) return false;
  sim.device = line.substr(tag.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 5 runs; a non-numeric argument makes atoi return 0, so no run is made.
  const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  // Per-process directory holding the simulator's state file; it is also used as DURADUD_HOME.
  const auto dir = std::filesystem::temp_directory_path() / ("open_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  Sim sim;
  if (!startSim(sim, (dir / "sim.state").string())) {
    std::fprintf(stderr, "cannot start the simulated instrument (%s)\n", DD_SIM_PATH);
    return 1;
  }
  setenv("DURADUD_COM1", sim.device.c_str(), 1);
  setenv("DURADUD_HOME", dir.c_str(), 1);

  dd::PollEventLoop loop;
  dd::ScriptedDialogs dialogs;
  dd::PosixHost host;
  auto counting = std::make_unique<CountingPort>(std::make_unique<dd::PosixSerialPort>(loop));
  // Raw pointer taken before ownership moves into the Instance, so bytes can still be reset and
  // read.
  CountingPort* port = counting.get();
  dd::Instance inst(dd::PlatformServices{loop, dialogs, host, std::move(counting)});

  // 10 bits per byte at 9600 baud, about 1.04 ms per byte: 960 bytes take 1.0 s on the line.
  constexpr double kSecondsPerByte = 10.0 / 9600.0;
  constexpr double kSimAnswerDelay = 0.0;  // the simulator answers as soon as a line is complete
  double wallTotal = 0, wireTotal = 0;
  std::printf("%-4s %10s %10s %8s %7s\n", "run", "wall [s]", "wire [s]", "bytes", "ratio");
  for (int r = 1; r <= runs; ++r) {
    // Closing first makes every run, the first included, measure a full connect.
    inst.conn.SpecClose();
    port->bytes = 0;
    const auto t0 = std::chrono::steady_clock::now();
    inst.conn.SpecOpen(1);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double wire = static_cast<double>(port->bytes) * kSecondsPerByte + kSimAnswerDelay;
    // A failed connect or any dialog message ends the benchmark with status 1, printing the last
    // message if there is one.
    if (inst.ctx.s.BlnConnectStatus != dd::kTrue || !dialogs.messages().empty()) {
      std::fprintf(stderr, "SpecOpen did not connect cleanly%s%s\n", dialogs.messages().empty() ? "" : ": ",
                   dialogs.messages().empty() ? "" : dialogs.messages().back().c_str());
      return 1;
    }
    std::printf("%-4d %10.3f %10.3f %8zu %7.3f\n", r, wall, wire, port->bytes, wall / wire);
    wallTotal += wall;
    wireTotal += wire;
  }
  inst.conn.SpecClose();
  std::filesystem::remove_all(dir);
  // Totals are divided, not per-run ratios averaged, so runs that move more bytes weigh more.
  std::printf("ratio wall/wire: %.3f\n", wallTotal / wireTotal);
  return 0;
}
