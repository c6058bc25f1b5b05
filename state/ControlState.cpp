#include "state/ControlState.h"

namespace dd {

// One set per thread: instances that share a thread (and so an event loop) share
// the flags; an instance owned by another thread (ComponentThread) has its own.
ModuleFlags& moduleFlags() {
  thread_local ModuleFlags flags;
  return flags;
}

}  // namespace dd
