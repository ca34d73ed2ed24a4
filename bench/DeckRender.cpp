// Four decks rendered by their playback engines, in the audio thread's 32-frame blocks, over songs
// held in memory and fully decoded into the deck buffers: all at speed 1.07, one with key lock, one
// scratching (its speed changes every block, back and forth through zero). The "realtime" counter
// is CPU seconds per second of audio for all four together (shown with a unit: "12ms" is 0.012,
// 1.2% of one core).
#include "deck/TurntableDecoder.h"

#include "../tests/support/DeckTestSupport.h"
#include "core/MessageBus.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kRate = 44100;
constexpr int32_t kBlock = 32;
constexpr int32_t kSongSeconds = 20;

// Music-like material: two tones and noise with a beat, so that the analysis finds onsets.
std::vector<float> Song(uint32_t seed) {
    std::vector<float> out(2 * static_cast<size_t>(kRate) * kSongSeconds);
    for (size_t i = 0; i < out.size() / 2; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / kRate;
        const double beat = std::exp(-12.0 * std::fmod(t, 0.5));
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 0.2 * beat;
        out[2 * i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 220.0 * t) + noise);
        out[2 * i + 1] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 331.0 * t) + noise);
    }
    return out;
}

void BM_FourDecks(benchmark::State& state) {
    std::array<CDeckTurntableDecoder, 4> decoders{CDeckTurntableDecoder(0), CDeckTurntableDecoder(1),
                                                  CDeckTurntableDecoder(2), CDeckTurntableDecoder(3)};
    std::vector<std::unique_ptr<decktest::MemoryDeck>> decks;
    for (int d = 0; d < 4; ++d) {
        decks.push_back(std::make_unique<decktest::MemoryDeck>(decoders[d], Song(17u + d), kRate));
        decoders[d].SetPitch(1.07);
        decoders[d].Play();
    }
    decoders[1].SetKeyLock(true);
    const int32_t scratching = 3;

    std::array<float, 2 * kBlock> block{};
    std::array<float, 2 * kBlock> mix{};
    int64_t blocks = 0;
    for (auto _ : state) {
        // One second of audio; each deck starts again at 2 s before it reaches its song's end.
        for (int d = 0; d < 4; ++d)
            if (decoders[d].mPlayPosition > kSongSeconds - 3.0) decoders[d].SetPositionMs(2000.0, false);
        for (int32_t at = 0; at < kRate; at += kBlock, ++blocks) {
            decoders[scratching].SetPitch(1.6 * std::sin(2.0 * M_PI * static_cast<double>(blocks) / 300.0));
            mix.fill(0.0f);
            for (auto& decoder : decoders) {
                decoder.Render(block.data(), kBlock);
                for (size_t i = 0; i < block.size(); ++i) mix[i] += block[i];
            }
            benchmark::DoNotOptimize(mix.data());
        }
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * kRate);
    decks.clear();
    DiscardPostedMessages();
}
BENCHMARK(BM_FourDecks)->Unit(benchmark::kMillisecond);

}  // namespace
