// The preset lists: any bytes in the two list files at creation, then any text
// typed into the edit box.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string_view>

#include "FuzzSupport.h"
#include "component/Instance.h"
#include "persist/Backup.h"

using namespace dd;
using namespace dd::fuzz;

namespace {
void writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
void checkItems(Face& face, const char* box) {
  for (const std::string& item : face.at(box).items)
    DD_FUZZ_CHECK(item.find_first_not_of("-1234567890.") == std::string::npos);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  // Absolute.List, Relative.List and the typed answer, separated by 0x01.
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    const auto sep = i < 2 ? all.find('\x01') : std::string_view::npos;
    parts[i] = all.substr(0, sep);
    all = sep == std::string_view::npos ? std::string_view() : all.substr(sep + 1);
  }
  const std::string folder = scratchFolder();
  writeFile(folder + "/Absolute.List", parts[0]);
  writeFile(folder + "/Relative.List", parts[1]);

  FuzzLoop loop;
  QuietDialogs dialogs;
  QuietHost host(folder);
  Instance inst(PlatformServices{loop, dialogs, host, std::make_unique<FuzzPort>(loop)});
  inst.create();
  checkItems(inst.ctx.face, "CboAbsoluteWaveL");
  checkItems(inst.ctx.face, "CboRelativeWaveL");

  const std::string typed(parts[2]);
  dialogs.inputs.push_back(typed);
  inst.presets.CmdRelativeList_Click();
  checkItems(inst.ctx.face, "CboRelativeWaveL");
  // The list is written as typed; an empty answer keeps the file.
  DD_FUZZ_CHECK(strReadFile(folder + "/Relative.List") == (typed.empty() ? std::string(parts[1]) : typed));
  DD_FUZZ_CHECK(dialogs.messages.empty());
  return 0;
}
