#pragma once
// The simulated instrument hosts use when no port is given (the command line,
// ComponentThread): the ready-made instrument served on a pseudo-terminal from
// a thread of its own. $DURADUD_SIM_STATE keeps its memory in a file.
#include <memory>
#include <string>

namespace dd::sim {

class PtyServer;

class BuiltInSim {
 public:
  // timeScale scales motion and re-anchoring time (0: instantaneous); pacing holds 9600 baud.
  explicit BuiltInSim(double timeScale = 1.0, bool pacing = true);
  ~BuiltInSim();
  BuiltInSim(const BuiltInSim&) = delete;
  BuiltInSim& operator=(const BuiltInSim&) = delete;
  // Starts serving; returns the device path.
  std::string start();
  // Ends serving and joins its thread (the destructor does it too).
  void stop();
  PtyServer& server() { return *server_; }

 private:
  std::unique_ptr<PtyServer> server_;
};

}  // namespace dd::sim
