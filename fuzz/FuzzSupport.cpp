#include "FuzzSupport.h"

#include <unistd.h>

#include <cstdlib>

namespace dd::fuzz {

std::string scratchFolder() {
  static const std::string folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/duradud-fuzz-XXXXXX";
    if (!::mkdtemp(t.data())) std::abort();
    return t;
  }();
  return folder;
}

}  // namespace dd::fuzz
