// The four benchmark decks (FourDecks.h: all at speed 1.07, one with key lock, one scratching)
// rendered by their playback engines, in the audio thread's 32-frame blocks. The "realtime" counter
// is CPU seconds per second of audio for all four together (shown with a unit: "12ms" is 0.012,
// 1.2% of one core).
#include "FourDecks.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

namespace {

constexpr int32_t kBlock = 32;

void BM_FourDecks(benchmark::State& state) {
    bench::FourDecks decks;
    std::array<float, 2 * kBlock> block{};
    std::array<float, 2 * kBlock> mix{};
    for (auto _ : state) {
        // One second of audio.
        for (int32_t at = 0; at < bench::kRate; at += kBlock) {
            decks.Advance(kBlock);
            mix.fill(0.0f);
            for (auto& decoder : decks.decoders) {
                decoder.Render(block.data(), kBlock);
                for (size_t i = 0; i < block.size(); ++i) mix[i] += block[i];
            }
            benchmark::DoNotOptimize(mix.data());
        }
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * bench::kRate);
}
BENCHMARK(BM_FourDecks)->Unit(benchmark::kMillisecond);

}  // namespace
