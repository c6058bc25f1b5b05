#pragma once
// The `duradud` command line: one-shot commands for people and `shell` for programs.
#include <iosfwd>
#include <string>
#include <vector>

namespace dd::cli {

int runCli(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);
std::string usage();

}  // namespace dd::cli
