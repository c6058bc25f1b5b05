#pragma once
// What the command line checks before it hands a device or a file to the
// component, so that a failure names its cause and what to do about it.
#include <string>

namespace dd::cli {

// Why a port would not open is the component's to say: describeOpenFailure.

// One line on why `path` cannot be read, with the system's reason, or empty.
std::string fileReadProblem(const std::string& path);

}  // namespace dd::cli
