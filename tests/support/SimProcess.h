#pragma once
// Runs the simulated instrument as a child process for the time of a test:
// starts it, takes the device path from its "DEVICE <path>" line, and stops it
// (SIGTERM, then SIGKILL) when the object goes.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace dd::test {

class SimProcess {
 public:
  // Throws std::runtime_error when the program does not start or names no device
  // within startTimeout seconds.
  SimProcess(const std::string& exe, const std::vector<std::string>& args, double startTimeout = 10.0);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  const std::string& device() const { return device_; }
  pid_t pid() const { return pid_; }
  bool running();
  // Stops the process; returns its exit status (or 128 + signal), -1 if already reaped.
  int stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string device_;
};

#ifdef DD_SIM_PATH
// The simulator built with the tests.
inline std::unique_ptr<SimProcess> startSim(const std::vector<std::string>& args) {
  return std::make_unique<SimProcess>(DD_SIM_PATH, args);
}
#endif

}  // namespace dd::test
