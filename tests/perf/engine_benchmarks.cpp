// SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
//
// SPDX-License-Identifier: MIT

// Speed of the two engine operations that run while the tone plays: the
// longest table build (1 Hz, after a button press) and one refill tick.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/loop_buffer.h"
#include "engine/period_table.h"

namespace {

void BM_BuildPeriodTableOneHertz(benchmark::State &state) {
    waveShape = static_cast<WaveShape>(state.range(0));
    for (auto _ : state) {
        BuildPeriodTable(1, 100);
        benchmark::ClobberMemory();
    }
    state.SetLabel(state.range(0) == Sine ? "sine" : state.range(0) == Square ? "square" : "ramp");
}
BENCHMARK(BM_BuildPeriodTableOneHertz)
    ->Arg(Sine)
    ->Arg(Square)
    ->Arg(Ramp)
    ->Unit(benchmark::kMicrosecond);

void BM_RefillTick(benchmark::State &state) {
    std::vector<std::int16_t> buffer(kLoopSamples);
    std::atomic<std::uint32_t> timerId{1};
    loopTarget = LoopTarget{buffer.data(), &timerId, "device", nullptr};
    waveShape = Sine;
    BuildPeriodTable(static_cast<int>(state.range(0)), 50);
    PrefillLoopBuffer();
    for (auto _ : state) {
        RefillTick(1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RefillTick)->Arg(1000)->Arg(1)->Arg(22050)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
