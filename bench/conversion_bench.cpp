// The live wavelength during a move: one dblPosToWaveLengh per progress byte.
// A move at top speed sends a few thousand bytes a second, so this must stay
// far below a millisecond.
#include <benchmark/benchmark.h>

#include "core/Context.h"
#include "core/Conversion.h"
#include "platform/ConsoleDialogs.h"
#include "platform/PollEventLoop.h"
#include "platform/PosixHost.h"

namespace {

struct Rig {
  Rig() {
    auto& s = ctx.s;
    s.LngSpecTotalSteps = 2304000;
    s.IntGratingCounts = 3;
    s.GratingZeroPos = {0, 768000, 1536000};
    s.GratingEmendation = {1666.666, 3333.333, 6666.666};
    s.GratingInstalled = {dd::kTrue, dd::kTrue, dd::kTrue};
  }
  dd::PollEventLoop loop;
  dd::ScriptedDialogs dialogs;
  dd::PosixHost host;
  dd::Context ctx{dd::PlatformServices{loop, dialogs, host, nullptr}};
  dd::Conversion conv{ctx};
};

// Positions walk the whole turn by 64-step bytes, crossing every grating's sector.
void BM_PosToWaveLengthPerProgressByte(benchmark::State& state) {
  Rig rig;
  dd::i32 pos = 0;
  for (auto _ : state) {
    pos += 64;
    if (pos > 2304000) pos -= 2304000;
    benchmark::DoNotOptimize(rig.conv.dblPosToWaveLengh(pos));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PosToWaveLengthPerProgressByte);

void BM_WaveLengthToPos(benchmark::State& state) {
  Rig rig;
  double w = 0;
  for (auto _ : state) {
    w += 0.37;
    if (w > 1400) w = -1400;
    benchmark::DoNotOptimize(rig.conv.lngWaveLToPos(1, w));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WaveLengthToPos);

}  // namespace

BENCHMARK_MAIN();
