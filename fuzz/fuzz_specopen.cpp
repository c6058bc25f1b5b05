// SpecOpen (and a move and a read-back after it) against an instrument whose
// every reply the fuzzer writes: pieces, pauses, hang-ups, any bytes.
#include <cstddef>
#include <cstdint>
#include <set>

#include "FuzzInput.h"
#include "core/Instance.h"

using namespace dd;
using namespace dd::fuzz;

namespace {

// Longest wait per line: SpecOpen waits up to five seconds for a reply; after
// a move even a read-back may wait the move's thousand seconds.
constexpr double kOpenWait = 5.0 + 1e-3;
constexpr double kMoveWait = 1000.0 + 1e-3;

template <class F>
void runOp(Context& ctx, FuzzLoop& loop, FuzzPort& port, double longestWait, F&& op) {
  const std::size_t linesBefore = port.lines.size();
  const double t0 = loop.now();
  try {
    op();
  } catch (const std::exception&) {
    // RefreshPosition hands its failures to the caller.
  }
  const std::size_t written = port.lines.size() - linesBefore;
  // Every wait ends at its limit: one limit per line written, and a little
  // for the pauses between them.
  DD_FUZZ_CHECK(loop.now() - t0 <= longestWait * static_cast<double>(written + 1) + 1.0);
  DD_FUZZ_CHECK(ctx.s.BlnBusy == kFalse);
  DD_FUZZ_CHECK(ctx.busyDepth == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  FuzzLoop loop;
  QuietDialogs dialogs;
  QuietHost host(scratchFolder());
  auto owned = std::make_unique<FuzzPort>(loop);
  FuzzPort& port = *owned;
  port.replies = parseReplies(data, size);
  Instance inst(PlatformServices{loop, dialogs, host, std::move(owned)});
  Context& ctx = inst.ctx;

  runOp(ctx, loop, port, kOpenWait, [&] { inst.conn.SpecOpen(1); });
  // Each message of the open is shown once.
  std::set<std::string> seen;
  for (const auto& m : dialogs.messages) DD_FUZZ_CHECK(seen.insert(m).second);
  // A step count the instrument never reported is never invented.
  if (ctx.s.BlnConnectStatus == kTrue && ctx.s.IntCurrentGrating >= 1 && ctx.s.IntCurrentGrating <= 3)
    DD_FUZZ_CHECK(ctx.face.at("TxtGaratingDisplay").text == "No." + std::to_string(ctx.s.IntCurrentGrating));

  runOp(ctx, loop, port, kMoveWait, [&] { inst.motion.StartRun(500); });
  runOp(ctx, loop, port, kOpenWait, [&] { inst.readback.RefreshPosition(); });
  runOp(ctx, loop, port, kOpenWait, [&] { inst.motion.ChangeRunSpeed(7); });
  inst.conn.SpecClose();
  DD_FUZZ_CHECK(ctx.s.BlnBusy == kFalse);
  loop.runFor(5.0);
  return 0;
}
