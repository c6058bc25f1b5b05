#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace dd::fuzz {

namespace {
std::string& scratch() {
  static std::string folder;
  return folder;
}
}  // namespace

std::string scratchFolder() {
  std::string& folder = scratch();
  if (folder.empty()) {
    const char* base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/duradud-fuzz-XXXXXX";
    if (!::mkdtemp(t.data())) std::abort();
    folder = t;
  }
  return folder;
}

void removeScratchFolder() {
  std::string& folder = scratch();
  if (folder.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  folder.clear();
}

}  // namespace dd::fuzz

namespace dd::test {

// A spinning wait is a finding: abort so that libFuzzer keeps the input.
void reportSpin(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

}  // namespace dd::test
