#pragma once
// The older name of the live instance on the simulated instrument (port 1).
#include "LiveInstance.h"

namespace dd::test {

#ifdef DD_SIM_PATH
using PtyInstance = LiveInstance;
#endif

}  // namespace dd::test
