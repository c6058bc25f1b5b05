// SpecOpen (and a move and a read-back after it) against an instrument whose
// every reply the fuzzer writes: pieces, pauses, hang-ups, any bytes.
#include <cstddef>
#include <cstdint>
#include <set>

#include "FuzzInput.h"
#include "component/Instance.h"

using namespace dd;
using namespace dd::fuzz;

namespace {

// The longest wait a line may get: a move, re-anchoring, exit switching, the
// exit-switch read-back and the read-backs right after a move wait up to a
// thousand seconds for their reply, everything else at most five.
double limitFor(const std::string& line, bool afterMove) {
  const char c = line.empty() ? ' ' : line[0];
  if (c == 'B' || c == 'G' || c == 'H' || c == 'c' || c == 'w') return 1000.0;
  if (afterMove && (line == "g" || line == "b")) return 1000.0;
  return 5.0;
}

template <class F>
void runOp(Context& ctx, FuzzLoop& loop, FuzzPort& port, bool isMove, F&& op) {
  const std::size_t linesBefore = port.lines.size();
  const double t0 = loop.now();
  try {
    op();
  } catch (const std::exception&) {
    // RefreshPosition hands its failures to the caller.
  }
  // Every wait ends at its limit, and the lines written bound the waits.
  double limit = 1.0;
  for (std::size_t i = linesBefore; i < port.lines.size(); ++i) limit += limitFor(port.lines[i], isMove);
  DD_FUZZ_CHECK(loop.now() - t0 <= limit);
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

  runOp(ctx, loop, port, false, [&] { inst.conn.SpecOpen(1); });
  // Each message of the open is shown once. The conversions say their own
  // failure every time they are asked (once per grating for bad parameters).
  std::set<std::string> seen;
  for (const auto& m : dialogs.messages) {
    if (m.rfind("dblPosToWaveL", 0) == 0 || m.rfind("lngWaveLToPos", 0) == 0) continue;
    const bool first = seen.insert(m).second;
    if (!first) __builtin_fprintf(stderr, "shown twice: %s\n", m.c_str());
    DD_FUZZ_CHECK(first);
  }
  // A step count the instrument never reported is never invented.
  if (ctx.s.BlnConnectStatus == kTrue && ctx.s.IntCurrentGrating >= 1 && ctx.s.IntCurrentGrating <= 3)
    DD_FUZZ_CHECK(ctx.face.at("TxtGaratingDisplay").text == "No." + std::to_string(ctx.s.IntCurrentGrating));

  runOp(ctx, loop, port, true, [&] { inst.motion.StartRun(500); });
  runOp(ctx, loop, port, false, [&] { inst.readback.RefreshPosition(); });
  runOp(ctx, loop, port, false, [&] { inst.motion.ChangeRunSpeed(7); });
  inst.conn.SpecClose();
  DD_FUZZ_CHECK(ctx.s.BlnBusy == kFalse);
  loop.runFor(5.0);
  return 0;
}
