// The four benchmark decks (FourDecks.h: all at speed 1.07, one with key lock, one scratching)
// rendered by their playback engines, in the audio thread's 32-frame blocks. The "realtime" counter
// is CPU seconds per second of audio for all four together (shown with a unit: "12ms" is 0.012,
// 1.2% of one core). Argument 1 adds the four sample-player slots, all playing looped 3-second
// clips into the player's master bus through the sample-player input, with the limiter on.
// BM_FourDecksSlicing has every deck slicing a 120 BPM grid with a pad held that changes every half
// second; its "p999_period" counter is the 99.9th percentile of the time one 128-frame period of all
// four decks takes, as a fraction of that period (the goal is at most 0.1).
#include "FourDecks.h"
#include "audio/SamplePlayerDecoderInput.h"
#include "deck/BeatGridHolder.h"
#include "deck/SamplePlayerManager.h"
#include "deck/Slicer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>
#include <cstdint>

namespace {

constexpr int32_t kBlock = 32;

// Four slot engines with clips held in memory, installed as the sample player the input renders.
class FourPlayingSlots {
public:
    FourPlayingSlots() : mPrevious(gSamplePlayerManager) {
        for (int32_t s = 0; s < 4; ++s) {
            std::vector<float> clip(2 * 3 * static_cast<size_t>(bench::kRate));
            for (size_t i = 0; i < clip.size(); ++i)
                clip[i] = 0.4f * static_cast<float>(std::sin(2.0 * M_PI * (300.0 + 110.0 * s) * static_cast<double>(i / 2) / bench::kRate));
            mSlots[s] = std::make_unique<decktest::MemoryDeck>(mDecoders[s], std::move(clip), bench::kRate);
            mDecoders[s].mRepeat = true;
            mDecoders[s].SetPitch(1.0 + 0.03 * s);
            mDecoders[s].Play();
            mManager.mSlots[s].decoder = &mDecoders[s];
            mManager.mSlots[s].useCommonBus = 1;
        }
        mManager.SetAutoGain(true);
        gSamplePlayerManager = &mManager;
    }
    ~FourPlayingSlots() {
        gSamplePlayerManager = mPrevious;
        for (auto& slot : mManager.mSlots) slot.decoder = nullptr;
    }
    FourPlayingSlots(const FourPlayingSlots&) = delete;
    FourPlayingSlots& operator=(const FourPlayingSlots&) = delete;

    // The sample player's part of one block of the callback; the input takes up to 1024 frames per
    // callback, so it starts afresh every 1024 frames.
    void Render(float* scratch, int32_t frames) {
        if (mFrames % CSamplePlayerDecoderInput::kBusFrames == 0) gSamplePlayerInput.Run(scratch, frames);
        gSamplePlayerInput.Process(scratch, frames);
        mFrames += frames;
    }

private:
    CSamplePlayerManager mManager;
    CSamplePlayerManager* mPrevious;
    std::array<CSamplePlayerDecoder, 4> mDecoders{CSamplePlayerDecoder(0), CSamplePlayerDecoder(1),
                                                  CSamplePlayerDecoder(2), CSamplePlayerDecoder(3)};
    std::array<std::unique_ptr<decktest::MemoryDeck>, 4> mSlots;
    int64_t mFrames = 0;
};

void BM_FourDecks(benchmark::State& state) {
    bench::FourDecks decks;
    std::unique_ptr<FourPlayingSlots> slots;
    if (state.range(0) != 0) slots = std::make_unique<FourPlayingSlots>();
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
            if (slots) slots->Render(block.data(), kBlock);
            benchmark::DoNotOptimize(mix.data());
        }
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * bench::kRate);
}
BENCHMARK(BM_FourDecks)->ArgName("sample_slots")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FourDecksSlicing(benchmark::State& state) {
    SetBeatGridsEnabled(true);
    bench::FourDecks decks;
    for (int32_t d = 0; d < 4; ++d) {
        decks.Deck(d).song->GetBeatGridHolder().SetGrid(new CBeatGrid(CBeatGrid::kDefaultStepDuration, 0.0, 120.0));
        decks.decoders[d].GetSlicer().SetEnabled(true);
    }
    constexpr int32_t kPeriod = 128;
    std::array<float, 2 * kBlock> block{};
    std::array<float, 2 * kBlock> mix{};
    std::vector<double> periods;
    int64_t frames = 0;
    for (auto _ : state) {
        for (int32_t at = 0; at < bench::kRate; at += kPeriod) {
            // A pad held for half a second, then the next one.
            if (frames % (bench::kRate / 2) < kPeriod)
                for (auto& decoder : decks.decoders) decoder.GetSlicer().Hold(static_cast<int32_t>(frames / (bench::kRate / 2)) % 8);
            const auto start = std::chrono::steady_clock::now();
            for (int32_t b = 0; b < kPeriod; b += kBlock) {
                decks.Advance(kBlock);
                mix.fill(0.0f);
                for (auto& decoder : decks.decoders) {
                    decoder.Render(block.data(), kBlock);
                    for (size_t i = 0; i < block.size(); ++i) mix[i] += block[i];
                }
                benchmark::DoNotOptimize(mix.data());
            }
            periods.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            frames += kPeriod;
        }
        benchmark::ClobberMemory();
    }
    std::sort(periods.begin(), periods.end());
    const double p999 = periods.empty() ? 0.0 : periods[std::min(periods.size() - 1, periods.size() * 999 / 1000)];
    state.counters["p999_period"] = p999 / (double(kPeriod) / bench::kRate);
    state.counters["realtime"] =
        benchmark::Counter(1.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    int32_t slicing = 0;
    for (auto& decoder : decks.decoders) slicing += decoder.GetSlicer().IsSlicing() ? 1 : 0;
    if (slicing != 4) state.SkipWithError("not every deck was slicing");
    SetBeatGridsEnabled(false);
}
BENCHMARK(BM_FourDecksSlicing)->Unit(benchmark::kMillisecond);

}  // namespace
