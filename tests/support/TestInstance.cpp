#include "TestInstance.h"

namespace dd::test {

TestInstance::TestInstance() {
  auto p = std::make_unique<FakeSerialPort>(loop);
  port = p.get();
  inst = std::make_unique<Instance>(PlatformServices{loop, dialogs, host, std::move(p)});
}

// The instance (and with it the port, which checks its transcript) goes first.
TestInstance::~TestInstance() { inst.reset(); }

}  // namespace dd::test
