#pragma once
// The simulated instrument the command line uses when no port is given: the
// ready-made instrument served on a pseudo-terminal from a thread of its own.
#include <memory>
#include <string>

namespace dd::sim {
class PtyServer;
}

namespace dd::cli {

class BuiltInSim {
 public:
  BuiltInSim();
  ~BuiltInSim();
  // Starts serving; returns the device path.
  std::string start();

 private:
  std::unique_ptr<sim::PtyServer> server_;
};

}  // namespace dd::cli
