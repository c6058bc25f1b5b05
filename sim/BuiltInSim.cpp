/*
 * Sets up the built-in simulator: a ready preset with the given time scale and pacing, and a state
 * file when DURADUD_SIM_STATE is set. Starting and stopping are passed on to the PtyServer.
 */
#include "BuiltInSim.h"

#include <cstdlib>

#include "PtyServer.h"

namespace dd::sim {

BuiltInSim::BuiltInSim(double timeScale, bool pacing) {
  Options o;
  o.preset = Preset::Ready;
  o.timeScale = timeScale;
  o.pacing = pacing;
  if (const char* state = std::getenv("DURADUD_SIM_STATE")) o.statePath = state;
  server_ = std::make_unique<PtyServer>(o);
}

BuiltInSim::~BuiltInSim() { stop(); }

std::string BuiltInSim::start() { return server_->start(); }

void BuiltInSim::stop() {
  if (server_) server_->stop();
}

}  // namespace dd::sim
