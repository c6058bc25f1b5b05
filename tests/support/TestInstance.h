#pragma once
// One component instance on fakes: a virtual clock, a scripted serial port,
// recorded dialogs and an in-memory host whose folder is a fresh temp folder
// (also in DURADUD_HOME while the instance lives).
#include <memory>

#include "DialogRecorder.h"
#include "FakeHost.h"
#include "FakeSerialPort.h"
#include "TempDir.h"
#include "VirtualLoop.h"
#include "component/Instance.h"

namespace dd::test {

// The instrument most tests talk to, as a connection reads it: three gratings
// (1200, 600, 300 lines/mm) on a 2304000-step drive, grating 1 in use.
void configureThreeGratings(ControlState& s);

class TestInstance {
 public:
  TestInstance();
  ~TestInstance();
  TestInstance(const TestInstance&) = delete;
  TestInstance& operator=(const TestInstance&) = delete;

  Context& ctx() { return inst->ctx; }
  ControlState& s() { return inst->ctx.s; }
  Face& face() { return inst->ctx.face; }

  TempDir home;
  ScopedEnv homeEnv{"DURADUD_HOME", home.path()};
  VirtualLoop loop;
  DialogRecorder dialogs;
  FakeHost host{home.path()};
  FakeSerialPort* port = nullptr;  // owned by the instance
  std::unique_ptr<Instance> inst;
};

}  // namespace dd::test
