// The deck resampler in each mode, in the deck's 32-frame blocks: the cost of one second of stereo
// audio at 44100 Hz. The "realtime" counter is CPU seconds per second of audio (shown with a unit:
// "1.2ms" is 0.0012, one deck taking 0.12% of one core).
// Arguments: mode (0 cubic, 1 table sinc, 2 direct sinc, 3 envelope, 4 copy through), source step
// in thousandths (1000 = the song's own speed).
#include "deck/Resampler.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kBlock = 32;

void BM_Resampler(benchmark::State& state) {
    const auto mode = static_cast<int32_t>(state.range(0));
    const double step = static_cast<double>(state.range(1)) / 1000.0;

    // One second of output reads step seconds of source; 32 frames of margin on each side.
    const int64_t sourceFrames = static_cast<int64_t>(std::ceil(step * kRate)) + 64;
    std::vector<float> left(static_cast<size_t>(sourceFrames)), right(left.size());
    for (size_t j = 0; j < left.size(); ++j) {
        left[j] = static_cast<float>(0.5 * std::sin(0.031 * static_cast<double>(j)));
        right[j] = static_cast<float>(0.5 * std::sin(0.047 * static_cast<double>(j)));
    }
    std::vector<double> positions(kRate);
    for (int32_t i = 0; i < kRate; ++i) positions[static_cast<size_t>(i)] = 32.25 + step * i;
    std::vector<float> output(2 * static_cast<size_t>(kRate));

    CResampler resampler;
    resampler.mMode = mode;
    for (auto _ : state) {
        // Each block passes its own part of the source (copy through reads from index 0).
        for (int32_t at = 0; at < kRate; at += kBlock)
            resampler.Resample(left.data() + at, right.data() + at, at, std::min(kBlock, kRate - at),
                               positions.data() + at, output.data() + 2 * at, 0.0);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * kRate);
}
BENCHMARK(BM_Resampler)
    ->ArgNames({"mode", "step_milli"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1000, 1300}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
