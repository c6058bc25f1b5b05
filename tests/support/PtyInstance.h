#pragma once
// One component instance on the real termios port and poll loop, talking to
// the simulated instrument on a pseudo-terminal as port 1. Dialogs are
// recorded and the host is in memory, with a fresh folder.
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
class PtyInstance {
 public:
  explicit PtyInstance(const std::vector<std::string>& simArgs)
      : sim(startSim(simArgs)),
        com("DURADUD_COM1", sim->device()),
        inst(std::make_unique<Instance>(
            PlatformServices{loop, dialogs, host, std::make_unique<PosixSerialPort>(loop)})) {}
  ~PtyInstance() {
    if (inst->ctx.s.BlnConnectStatus == kTrue) inst->conn.SpecClose();
    inst.reset();
  }
  PtyInstance(const PtyInstance&) = delete;
  PtyInstance& operator=(const PtyInstance&) = delete;

  ControlState& s() { return inst->ctx.s; }

  TempDir home;
  ScopedEnv homeEnv{"DURADUD_HOME", home.path()};
  std::unique_ptr<SimProcess> sim;
  ScopedEnv com;
  PollEventLoop loop;
  DialogRecorder dialogs;
  FakeHost host{home.path()};
  std::unique_ptr<Instance> inst;
};
#endif

}  // namespace dd::test
