// One line of the shell language: parsed or refused with invalid_argument.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "FuzzSupport.h"
#include "duradud/ShellParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  try {
    const auto parsed = dd::cli::parseShellLine(line);
    if (parsed.kind == dd::cli::ShellLine::Kind::Empty) DD_FUZZ_CHECK(parsed.args.empty());
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
