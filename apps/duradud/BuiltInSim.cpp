/*
 * Builds a simulator server with the Ready preset, using the state path from DURADUD_SIM_STATE
 * when set, and stops it on destruction.
 */
#include "duradud/BuiltInSim.h"

#include <cstdlib>

#include "PtyServer.h"

namespace dd::cli {

BuiltInSim::BuiltInSim() {
  sim::Options o;
  o.preset = sim::Preset::Ready;
  if (const char* state = std::getenv("DURADUD_SIM_STATE")) o.statePath = state;
  server_ = std::make_unique<sim::PtyServer>(o);
}

BuiltInSim::~BuiltInSim() {
  if (server_) server_->stop();
}

std::string BuiltInSim::start() { return server_->start(); }

}  // namespace dd::cli
