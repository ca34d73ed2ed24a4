// One full channel strip (trim, EQ, filter knob, upfader, crossfader side) on stereo float blocks:
// the cost per second of audio as a fraction of real time. The "realtime" counter is CPU seconds
// per second of audio (shown with a unit: "2.7ms" is 0.0027, a strip taking 0.27% of one core).
// Arguments: block frames, filter knob off (0) or on (1).
#include "MessageIds.h"
#include "audio/EQComponent.h"
#include "audio/Fader.h"
#include "audio/FilterComponent.h"
#include "audio/SignalChain.h"
#include "effects/SineTables.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

void BM_ChannelStrip(benchmark::State& state) {
    const auto frames = static_cast<int32_t>(state.range(0));
    const bool filterOn = state.range(1) != 0;
    RebuildEffectSineTables(44100);

    CSignalChain strip;
    auto* trim = new CFader(0);
    trim->mLaw = CFader::kSquare;
    trim->SetInputScale(2.0);
    auto* eq = new CEQComponent();
    eq->BindBands(kDeckEQLo, kDeckEQMid, kDeckEQHi, 0);
    auto* filter = new CFilterComponent();
    filter->BindDeck(0);
    auto* upfader = new CFader(0);
    upfader->mLaw = CFader::kPower;
    auto* crossfaderSide = new CFader(0);
    for (CAudioProcessingComponent* node : {static_cast<CAudioProcessingComponent*>(trim), static_cast<CAudioProcessingComponent*>(eq),
                                            static_cast<CAudioProcessingComponent*>(filter), static_cast<CAudioProcessingComponent*>(upfader),
                                            static_cast<CAudioProcessingComponent*>(crossfaderSide)})
        strip.mNodes.PushBack(node);
    SendUserIOFloatMessage(kDeckEQLo, 0, 0.3f, kDefaultDecks);
    SendUserIOFloatMessage(kDeckEQHi, 0, 0.7f, kDefaultDecks);
    if (filterOn) SendUserIOFloatMessage(kDeckFilter, 0, 0.3f, kDefaultDecks);
    upfader->SetGain(0.8);
    crossfaderSide->SetGain(0.9);

    std::vector<float> source(2 * static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i)
        source[2 * i] = source[2 * i + 1] = static_cast<float>(0.5 * std::sin(i * 0.05));
    std::vector<float> block(source.size());
    // Past the filter's fade-in, so the measured blocks run the steady state.
    for (int i = 0; i < 20000 / frames + 1; ++i) {
        block = source;
        strip.Process(block.data(), frames);
    }
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), block.begin());
        benchmark::DoNotOptimize(strip.Process(block.data(), frames));
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / 44100.0,
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * frames);
    DestroyUserIOHub();
}
BENCHMARK(BM_ChannelStrip)->Args({64, 0})->Args({512, 0})->Args({64, 1})->Args({512, 1});

}  // namespace
