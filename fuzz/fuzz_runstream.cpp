// The run stream of a move: progress bytes and the end mark in any pieces, a
// stop from inside the wait, on a virtual clock.
//
// Input: total steps and current position (u32 each, taken into range), a
// stop flag, the stop's time (0..5 s), then pieces: gap (0..2.5 s), length
// (0..64), bytes.
#include <cstddef>
#include <cstdint>

#include "FuzzInput.h"
#include "FuzzSupport.h"
#include "component/Instance.h"
#include "link/Channel.h"

using namespace dd;
using namespace dd::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  ByteReader in(data, size);
  FuzzLoop loop;
  QuietDialogs dialogs;
  QuietHost host(scratchFolder());
  auto owned = std::make_unique<FuzzPort>(loop);
  FuzzPort& port = *owned;
  Instance inst(PlatformServices{loop, dialogs, host, std::move(owned)});
  ControlState& s = inst.ctx.s;

  // A drive of any size, the grating of a usual instrument.
  s.LngSpecTotalSteps = static_cast<i32>(in.inRange(0, 4000000));
  s.LngCurrentPos = static_cast<i32>(in.inRange(0, s.LngSpecTotalSteps));
  s.IntGratingCounts = 3;
  s.GratingZeroPos = {0, 768000, 1536000};
  s.GratingEmendation = {1666.666, 3333.333, 6666.666};
  s.GratingLines = {1200, 600, 300};
  s.IntCurrentGrating = 1;
  const bool stop = in.flag();
  const double stopAt = in.fraction(0.0, 5.0);

  FuzzReply stream;
  double at = 0;
  while (in.remaining() > 0) {
    at += in.fraction(0.0, 2.5);
    stream.pieces.emplace_back(at, in.text(64));
  }
  port.replies.push_back(stream);
  port.open(1);
  if (stop) loop.schedule(stopAt, [] { Channel::StopDelay(); });

  const i32 total = s.LngSpecTotalSteps;
  const bool inRangeAlways = total >= 256;
  inst.ctx.face.observe([&](const Control& c, Prop) {
    // One wrap keeps the count on the drive when a step is smaller than the drive.
    if (c.name == "TxtWaveLDisplay" && inRangeAlways) DD_FUZZ_CHECK(s.LngCurrentPos >= 0 && s.LngCurrentPos <= total);
  });
  const double t0 = loop.now();
  inst.chan.send("B100", 2);
  inst.chan.DelayRun();
  // Never longer than its limit; ended by silence two seconds after the last byte.
  DD_FUZZ_CHECK(loop.now() - t0 <= 1000.0 + 0.01);
  DD_FUZZ_CHECK(loop.now() - t0 <= at + 2.0 + 0.1);
  // A drive whose parameters give no wavelength says so for every progress
  // byte (the conversion's own message); anything else is said at most once.
  std::size_t others = 0;
  for (const auto& m : dialogs.messages)
    if (m != "dblPosToWaveLengh发生错误！") ++others;
  DD_FUZZ_CHECK(others <= 1);
  return 0;
}
