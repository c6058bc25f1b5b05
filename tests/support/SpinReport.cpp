/*
 * Makes a spin on the virtual clock a non-fatal test failure.
 */
#include <gtest/gtest.h>

#include "VirtualLoop.h"

namespace dd::test {

void reportSpin(const std::string& what) { ADD_FAILURE() << what; }

}  // namespace dd::test
