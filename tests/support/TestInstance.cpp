#include "TestInstance.h"

namespace dd::test {

TestInstance::TestInstance() {
  auto p = std::make_unique<FakeSerialPort>(loop);
  port = p.get();
  inst = std::make_unique<Instance>(PlatformServices{loop, dialogs, host, std::move(p)});
}

void configureThreeGratings(ControlState& s) {
  s.BlnConnectStatus = kTrue;
  s.LngSpecTotalSteps = 2304000;
  s.IntGratingCounts = 3;
  s.GratingZeroPos = {0, 768000, 1536000};
  s.GratingEmendation = {1666.666, 3333.333, 6666.666};
  s.GratingLines = {1200, 600, 300};
  s.GratingBlazeWaveL = {750, 750, 750};
  s.GratingInstalled = {kTrue, kTrue, kTrue};
  s.IntCurrentGrating = 1;
}

// The instance (and with it the port, which checks its transcript) goes first.
TestInstance::~TestInstance() { inst.reset(); }

}  // namespace dd::test
