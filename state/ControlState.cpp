#include "state/ControlState.h"

namespace dd {

ModuleFlags& moduleFlags() {
  static ModuleFlags flags;
  return flags;
}

}  // namespace dd
