// The effect units on 44.1 kHz stereo in 128-frame blocks: one slot running the echo, the stereo
// delay alone, six slots (both units) all running echoes, the plain and the swept filter, the
// phaser, the flanger and the reverb alone, both units with reverb, phaser and swept filter in
// their three slots, and both units with the VFX list's heaviest three. The "realtime" counter is CPU seconds per second of audio ("4.1ms" is 0.0041:
// 0.41 % of one core); the goals are 1 % for one slot, the delay or one effect, 2 % for six slots.
#include "EffectUnits.h"
#include "MessageIds.h"
#include "ScratchHome.h"
#include "core/MessageBus.h"
#include "effects/Delay.h"
#include "effects/Flanger.h"
#include "effects/FXProcessorOutputController.h"
#include "effects/Filter.h"
#include "effects/ModulatedFilter.h"
#include "effects/Phaser.h"
#include "effects/Reverb.h"
#include "effects/Braker.h"
#include "effects/Crusher.h"
#include "effects/Repeater.h"
#include "effects/RingMod.h"
#include "effects/Tremolo.h"
#include "effects/SineTables.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <string>
#include <memory>
#include <vector>

namespace {

constexpr int32_t kBlockFrames = 128;
constexpr int32_t kEchoRow = 5;

std::vector<float> Music() {
    std::vector<float> block(2 * kBlockFrames);
    for (int32_t i = 0; i < kBlockFrames; ++i)
        block[2 * i] = block[2 * i + 1] = static_cast<float>(0.3 * std::sin(i * 0.07) + 0.1 * std::sin(i * 0.9));
    return block;
}

void SetRealtimeCounter(benchmark::State& state) {
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(kBlockFrames) / 44100.0,
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The effect on its own, one block of music at a time, past its fades and glides.
void TimeBlocks(benchmark::State& state, CEffect& effect) {
    const std::vector<float> source = Music();
    std::vector<float> block(source.size());
    for (int i = 0; i < 100; ++i) {
        std::copy(source.begin(), source.end(), block.begin());
        effect.Process(block.data(), kBlockFrames);
    }
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), block.begin());
        benchmark::DoNotOptimize(effect.Process(block.data(), kBlockFrames));
        benchmark::ClobberMemory();
    }
    SetRealtimeCounter(state);
}

// Echo slots on the units' decks, the knob up, switched on, past their warm-up and fade.
std::vector<std::unique_ptr<CFXProcessorOutputController>> EchoSlots(int32_t count) {
    RebuildEffectSineTables(44100);
    std::vector<std::unique_ptr<CFXProcessorOutputController>> slots;
    for (int32_t k = 0; k < count; ++k) slots.push_back(std::make_unique<CFXProcessorOutputController>(k / 3, k % 3));
    BroadcastMessage(kNuvelFXConnected, 0, 0);
    for (auto& slot : slots) {
        const int32_t unit = slot->GetUnit(), index = slot->GetSlotIndex();
        SendUserIOMessage(kEffectMenuSelect,
                          InitUserIOVoidPtrMessage(nullptr, kEffectMenuSelect, kDefaultDecks, unit, reinterpret_cast<void*>(kEchoRow), index),
                          true);
        UserIO_FloatMessageData* knob = NewUserIOFloatMessage(kEffectMain, kDefaultDecks, unit, 1.0f);
        knob->userio_property = index;
        SendUserIOMessage(kEffectMain, knob, true);
        slot->SetBypass(false);
    }
    std::vector<float> block = Music();
    for (int i = 0; i < 500; ++i)
        for (auto& slot : slots) slot->Process(block.data(), kBlockFrames);
    return slots;
}

void BM_EchoSlots(benchmark::State& state) {
    auto slots = EchoSlots(static_cast<int32_t>(state.range(0)));
    const std::vector<float> source = Music();
    std::vector<float> block(source.size());
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), block.begin());
        for (auto& slot : slots) benchmark::DoNotOptimize(slot->Process(block.data(), kBlockFrames));
        benchmark::ClobberMemory();
    }
    SetRealtimeCounter(state);
    slots.clear();
    DestroyUserIOHub();
    DiscardPostedMessages();
}
BENCHMARK(BM_EchoSlots)->Arg(1)->Arg(6);

void BM_StereoDelay(benchmark::State& state) {
    RebuildEffectSineTables(44100);
    stereo_delay effect;
    delay_spec spec(44100);
    spec.SetNoteDuration(120.0f, 3, 4);
    spec.feedback = 0.6f;
    SetStereoSpec(&effect, &spec, &spec);
    TimeBlocks(state, effect);
}
BENCHMARK(BM_StereoDelay);

// The plain resonant filter, its cutoff and resonance moved every 32 blocks so that its glides run
// part of the time.
void BM_StereoFilter(benchmark::State& state) {
    RebuildEffectSineTables(44100);
    stereo_filter effect;
    filter_spec spec;
    spec.type = 1;
    spec.q = 1.5f;
    const std::vector<float> source = Music();
    std::vector<float> block(source.size());
    int32_t count = 0;
    for (auto _ : state) {
        if (count++ % 32 == 0) {
            state.PauseTiming();
            spec.cutoff = spec.cutoff == 800.0f ? 3000.0f : 800.0f;
            SetStereoSpec(&effect, &spec, &spec);
            state.ResumeTiming();
        }
        std::copy(source.begin(), source.end(), block.begin());
        benchmark::DoNotOptimize(effect.Process(block.data(), kBlockFrames));
        benchmark::ClobberMemory();
    }
    SetRealtimeCounter(state);
}
BENCHMARK(BM_StereoFilter);

// The swept filter, which works out its coefficients every sample.
void BM_StereoModulatedFilter(benchmark::State& state) {
    RebuildEffectSineTables(44100);
    modulated_filter_spec spec;
    spec.depth = 0.8f;
    spec.position = 0.6f;
    spec.q = 2.0f;
    spec.lfo_frequency = 2.0f;
    stereo_processor_spec both;
    both.SetChannelSpecs(&spec, &spec);
    stereo_modulated_filter effect(both);
    TimeBlocks(state, effect);
}
BENCHMARK(BM_StereoModulatedFilter);

void BM_StereoPhaser(benchmark::State& state) {
    RebuildEffectSineTables(44100);
    phaser_spec spec;
    spec.feedback = 0.9f;
    stereo_phaser effect;
    SetStereoSpec(&effect, &spec, &spec);
    TimeBlocks(state, effect);
}
BENCHMARK(BM_StereoPhaser);

void BM_StereoFlanger(benchmark::State& state) {
    RebuildEffectSineTables(44100);
    flanger_spec spec;
    spec.feedback = 0.9f;
    stereo_flanger effect;
    SetStereoSpec(&effect, &spec, &spec);
    TimeBlocks(state, effect);
}
BENCHMARK(BM_StereoFlanger);

void BM_StereoReverb(benchmark::State& state) {
    RebuildEffectSineTables(44100);
    new_fdn_reverb_spec spec;
    spec.room_size = 0.75f;
    stereo_new_fdn_reverb effect;
    SetStereoSpec(&effect, &spec, &spec);
    TimeBlocks(state, effect);
}
BENCHMARK(BM_StereoReverb);

// The repeater, reverser and braker playing every cycle at half level, a quarter-second cycle; the
// tremolo, the ring modulator and the crusher at full depth.
template <class Effect, class Spec>
void TimeEffect(benchmark::State& state, Spec spec, bool both) {
    RebuildEffectSineTables(44100);
    Effect effect;
    SetStereoSpec(&effect, &spec, both ? &spec : nullptr);
    effect.Retrigger(true);
    TimeBlocks(state, effect);
}

repeater_spec Repeats() {
    repeater_spec spec;
    spec.level = 0.5f;
    spec.lfo_frequency = 8.0f;
    return spec;
}

void BM_StereoRepeater(benchmark::State& state) { TimeEffect<stereo_repeater>(state, Repeats(), false); }
BENCHMARK(BM_StereoRepeater);
void BM_StereoReverser(benchmark::State& state) { TimeEffect<stereo_reverser>(state, Repeats(), false); }
BENCHMARK(BM_StereoReverser);

void BM_StereoBraker(benchmark::State& state) {
    braker_spec spec;
    spec.level = 0.5f;
    spec.lfo_frequency = 8.0f;
    TimeEffect<stereo_braker>(state, spec, false);
}
BENCHMARK(BM_StereoBraker);

void BM_StereoTremolo(benchmark::State& state) {
    tremolo_spec spec;
    spec.depth = 1.0f;
    spec.lfo_frequency = 4.0f;
    TimeEffect<stereo_tremolo>(state, spec, true);
}
BENCHMARK(BM_StereoTremolo);

void BM_StereoRingMod(benchmark::State& state) {
    ringmod_spec spec;
    spec.carrier_frequency = 600.0f;
    spec.lfo_frequency = 2.0f;
    TimeEffect<stereo_ringmod>(state, spec, true);
}
BENCHMARK(BM_StereoRingMod);

void BM_StereoCrusher(benchmark::State& state) {
    crusher_spec spec;
    spec.amount = 0.7f;
    TimeEffect<stereo_bit_crusher>(state, spec, true);
}
BENCHMARK(BM_StereoCrusher);

// Resident memory (VmRSS) of this process in MiB.
double ResidentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0.0;
}

// The VFX list built in all six slots: what the process's resident memory gains with the lists
// built ("built_MiB", the goal at most 32), then with every entry of every slot played for a second
// ("played_MiB"): the delay lines and recordings take their pages only where they are written.
void BM_VFXListsResidentMemory(benchmark::State& state) {
    UseScratchHome("velmar-bench-effects");
    RebuildEffectSineTables(44100);
    for (auto _ : state) {
        const double before = ResidentMiB();
        std::vector<std::unique_ptr<CFXProcessorOutputController>> slots;
        for (int32_t k = 0; k < 6; ++k) slots.push_back(std::make_unique<CFXProcessorOutputController>(k / 3, k % 3));
        BroadcastMessage(kVFXHardwareConnected, 1, 0);
        const double built = ResidentMiB();
        const std::vector<float> source = Music();
        std::vector<float> block(source.size());
        for (intptr_t row = 1; row <= 12; ++row) {
            for (auto& slot : slots) {
                SendUserIOMessage(kEffectMenuSelect,
                                  InitUserIOVoidPtrMessage(nullptr, kEffectMenuSelect, kDefaultDecks, slot->GetUnit(),
                                                           reinterpret_cast<void*>(row), slot->GetSlotIndex()),
                                  true);
                slot->SetBypass(false);
            }
            for (int i = 0; i < 345; ++i) {
                std::copy(source.begin(), source.end(), block.begin());
                for (auto& slot : slots) slot->Process(block.data(), kBlockFrames);
            }
        }
        state.counters["built_MiB"] = built - before;
        state.counters["played_MiB"] = ResidentMiB() - before;
        slots.clear();
        DestroyUserIOHub();
        DiscardPostedMessages();
    }
}
BENCHMARK(BM_VFXListsResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Six slots, switched on, past their warm-up and fades, one block of music through all of them at
// a time; then the slots go.
void TimeSlots(benchmark::State& state, std::vector<std::unique_ptr<CFXProcessorOutputController>>& slots) {
    for (auto& slot : slots) slot->SetBypass(false);
    const std::vector<float> source = Music();
    std::vector<float> block(source.size());
    for (int i = 0; i < 500; ++i) {
        std::copy(source.begin(), source.end(), block.begin());
        for (auto& slot : slots) slot->Process(block.data(), kBlockFrames);
    }
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), block.begin());
        for (auto& slot : slots) benchmark::DoNotOptimize(slot->Process(block.data(), kBlockFrames));
        benchmark::ClobberMemory();
    }
    SetRealtimeCounter(state);
    slots.clear();
    DestroyUserIOHub();
    DiscardPostedMessages();
}

// Both units' slots chosen from their menus (row = entry + 1), a knob of each at the value.
std::vector<std::unique_ptr<CFXProcessorOutputController>> BothUnits(int32_t connection, const intptr_t (&rows)[3],
                                                                    int32_t knobId, float knob) {
    std::vector<std::unique_ptr<CFXProcessorOutputController>> slots;
    for (int32_t k = 0; k < 6; ++k) slots.push_back(std::make_unique<CFXProcessorOutputController>(k / 3, k % 3));
    bench::ChooseInBothUnits(connection, rows, knobId, knob);
    return slots;
}

// Both units, each with reverb, phaser and swept filter in its slots, the knobs up, switched on.
void BM_BothUnitsReverbPhaserSweptFilter(benchmark::State& state) {
    auto slots = BothUnits(kNuvelFXConnected, bench::kNuvelHeavyRows, kEffectMain, 0.8f);
    TimeSlots(state, slots);
}
BENCHMARK(BM_BothUnitsReverbPhaserSweptFilter);

// Both units on a VFX-style surface's list, each with its three heaviest effects (reverb, phaser
// and flanger), their defaults, the depth knobs at 0.8, switched on.
void BM_BothUnitsVFXReverbPhaserFlanger(benchmark::State& state) {
    UseScratchHome("velmar-bench-effects");
    constexpr intptr_t kRows[3] = {1, 5, 4};  // the VFX menu's REVERB, PHASER and FLANGER
    auto slots = BothUnits(kVFXHardwareConnected, kRows, kEffectDepth, 0.8f);
    TimeSlots(state, slots);
}
BENCHMARK(BM_BothUnitsVFXReverbPhaserFlanger);

}  // namespace
