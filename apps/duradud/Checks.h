#pragma once
// What the command line checks before it hands a device or a file to the
// component, so that a failure names its cause and what to do about it.
#include <string>

namespace dd::cli {

// One line on why `device` cannot be used as it stands (missing, no access),
// or empty when nothing is seen against it.
std::string portProblem(const std::string& device);


// One line on why `path` cannot be read, with the system's reason, or empty.
std::string fileReadProblem(const std::string& path);

}  // namespace dd::cli
