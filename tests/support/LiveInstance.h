#pragma once
// One component instance on the real termios port and poll loop, talking to
// the simulated instrument on a pseudo-terminal. Dialogs are recorded and the
// host is in memory, with a fresh folder (also in DURADUD_HOME while the
// instance lives). The simulator can be replaced by another one on a new
// device, as an instrument unplugged and a new one plugged in.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DialogRecorder.h"
#include "FakeHost.h"
#include "SimProcess.h"
#include "TempDir.h"
#include "component/Instance.h"
#include "platform/PollEventLoop.h"
#include "platform/PosixSerialPort.h"

namespace dd::test {

#ifdef DD_SIM_PATH
class LiveInstance {
 public:
  // Starts a simulator with simArgs (none when empty) and names its device as
  // port `portNumber`.
  explicit LiveInstance(const std::vector<std::string>& simArgs = {}, int portNumber = 1)
      : portNumber_(portNumber) {
    if (!simArgs.empty()) startSimulator(simArgs);
    auto p = std::make_unique<PosixSerialPort>(loop);
    port = p.get();
    inst = std::make_unique<Instance>(PlatformServices{loop, dialogs, host, std::move(p)});
  }
  ~LiveInstance() {
    if (inst && inst->ctx.s.BlnConnectStatus == kTrue) inst->conn.SpecClose();
    inst.reset();
  }
  LiveInstance(const LiveInstance&) = delete;
  LiveInstance& operator=(const LiveInstance&) = delete;

  ControlState& s() { return inst->ctx.s; }
  Face& face() { return inst->ctx.face; }

  // A new simulator on a new device takes the port's name; the old one keeps
  // running until this call (stop it first to unplug it).
  SimProcess& startSimulator(const std::vector<std::string>& args) {
    com.reset();  // restore before the next one saves
    sim = startSim(args);
    com = std::make_unique<ScopedEnv>("DURADUD_COM" + std::to_string(portNumber_), sim->device());
    return *sim;
  }

  void reopen() {
    inst->conn.SpecClose();
    inst->conn.SpecOpen(static_cast<i16>(portNumber_));
  }

  // Lets the loop dispatch until done() holds; gives up after `limit` seconds
  // (a safety net against a hang, not a measure) and returns done().
  bool waitFor(const std::function<bool()>& done, double limit = 20.0) {
    const double end = loop.now() + limit;
    while (!done() && loop.now() < end) loop.waitUntil(end);
    return done();
  }
  // The host's loop comes round once: everything posted before now has run.
  void settle() {
    bool came = false;
    loop.post([&] { came = true; });
    waitFor([&] { return came; });
  }

  TempDir home;
  ScopedEnv homeEnv{"DURADUD_HOME", home.path()};
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<ScopedEnv> com;
  PollEventLoop loop;
  DialogRecorder dialogs;
  FakeHost host{home.path()};
  PosixSerialPort* port = nullptr;  // owned by the instance
  std::unique_ptr<Instance> inst;

 private:
  int portNumber_;
};
#endif

}  // namespace dd::test
