// LoadParameter on a file of any bytes, against an instrument that answers
// every line "OK".
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "FuzzSupport.h"
#include "component/Instance.h"

using namespace dd;
using namespace dd::fuzz;

namespace {
class OkPort : public FuzzPort {
 public:
  using FuzzPort::FuzzPort;
  void write(const std::string& bytes) override {
    for (char c : bytes)
      if (c == '\r') replies.push_back(FuzzReply{{{0.01, "OK\r"}}, false});
    FuzzPort::write(bytes);
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  const std::string path = scratchFolder() + "/load.bak";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  FuzzLoop loop;
  QuietDialogs dialogs;
  QuietHost host(scratchFolder());
  auto owned = std::make_unique<OkPort>(loop);
  FuzzPort& port = *owned;
  Instance inst(PlatformServices{loop, dialogs, host, std::move(owned)});
  port.open(1);
  inst.ctx.s.BlnConnectStatus = kTrue;

  const bool loaded = inst.backup.LoadParameter(path);
  DD_FUZZ_CHECK(inst.ctx.s.BlnBusy == kFalse);
  DD_FUZZ_CHECK(inst.ctx.busyDepth == 0);
  DD_FUZZ_CHECK(!dialogs.messages.empty());
  const std::string& last = dialogs.messages.back();
  // Success is claimed exactly when the load ran to its end; a group that
  // failed (its read-back is only "OK" here) ends it with its own box.
  DD_FUZZ_CHECK(loaded == (last == "参数恢复成功"));
  // A file that does not read sends nothing.
  if (last == "文件的格式不正确！") DD_FUZZ_CHECK(port.lines.empty());
  return 0;
}
