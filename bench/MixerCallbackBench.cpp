// The full graph of a four-deck row (four deck strips, an aux strip, the sample player, master,
// cue with monitor mix and the master tap) rendered by the stream callback.
//
// BM_FourDeckMixerCallback: four test decks playing sines; the cost per second of audio as a
// fraction of real time. The "realtime" counter is CPU seconds per second of audio ("30ms" is 0.03:
// 3% of one core). Argument: block frames.
//
// BM_FourDeckCallbackTimes: the four benchmark decks (FourDecks.h: at speed 1.07, one with key lock,
// one scratching), 60 s of audio at 128 frames per callback, each callback timed alone: the median,
// 99th and 99.9th percentile and the longest callback in microseconds, and each against the
// block's period (128 / 44100 s, 2902 us) as `..._load` (1 would be a missed deadline).
#include "../tests/audio/TestDeck.h"
#include "FourDecks.h"
#include "MessageIds.h"
#include "audio/AudioStream.h"
#include "audio/NativeMixer.h"
#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "effects/SineTables.h"
#include "platform/AudioDevice.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const ControllerRow kFourDeckRow[] = {
    {kNumarkMixtrackPro3Mode, 11, 0, 0, u"Four Deck", platform::kHostApiAsio, "Bench Interface", 44100, 4, 0, 1, 1, 1, 1},
};

// The four-deck row open on an in-memory interface at `frames` per callback, with the EQ and filter
// knobs away from their centres so that they work. The decks it plays are installed before.
class OpenRow {
public:
    explicit OpenRow(uint32_t frames) : mFrames(frames), mOut(4 * static_cast<size_t>(frames)) {
        WriteSettingDword(kSettingAudioBufferSizeSamples, frames);
        SetControllerTableForTesting(kFourDeckRow, 1);
        platform::AudioDeviceInfo info;
        info.name = "Bench Interface";
        info.hostApi = mDevices.AddHostApi(platform::kHostApiAsio, "ASIO");
        info.maxInputChannels = 2;
        info.maxOutputChannels = 4;
        mDevices.AddDevice(info);
        platform::SetAudioDeviceLibraryForTesting(&mDevices);
        mMixer = new CNativeMixer();
        gNativeMixer = mMixer;
        {
            // The device diagnostics of the open go to standard output, where the results go too.
            std::fflush(stdout);
            const int saved = dup(1);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            BroadcastMessage(kNumarkMixtrackPro3Mode, 0, 0);
            std::fflush(stdout);
            dup2(saved, 1);
            close(null);
            close(saved);
        }
        for (int32_t d = 0; d < 4; ++d) {
            SendUserIOFloatMessage(kDeckEQLo, d, 0.3f, kDefaultDecks);
            SendUserIOFloatMessage(kDeckEQHi, d, 0.7f, kDefaultDecks);
            SendUserIOFloatMessage(kDeckFilter, d, 0.3f, kDefaultDecks);
        }
    }
    ~OpenRow() {
        delete mMixer;
        gNativeMixer = nullptr;
        platform::SetAudioDeviceLibraryForTesting(nullptr);
        SetControllerTableForTesting(nullptr, 0);
        DeleteSettingValue(kSettingAudioBufferSizeSamples);
        DestroyUserIOHub();
    }
    OpenRow(const OpenRow&) = delete;
    OpenRow& operator=(const OpenRow&) = delete;

    // One device block through the stream callback.
    int32_t Callback() { return AudioStreamCallback(nullptr, mOut.data(), mFrames, 0, nullptr); }

private:
    uint32_t mFrames;
    std::vector<float> mOut;
    platform::MemoryAudioDevices mDevices;
    CNativeMixer* mMixer = nullptr;
};

void BM_FourDeckMixerCallback(benchmark::State& state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    audiotest::TestDecks decks;
    for (int32_t d = 0; d < 4; ++d) decks.PlaySine(d, 440.0 * (d + 1), 0.3);
    OpenRow row(frames);
    for (int i = 0; i < 200; ++i) row.Callback();
    for (auto _ : state) {
        benchmark::DoNotOptimize(row.Callback());
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / 44100.0,
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_FourDeckMixerCallback)->Arg(256)->Arg(512)->Arg(1024);

void BM_FourDeckCallbackTimes(benchmark::State& state) {
    constexpr uint32_t kFrames = 128;
    constexpr int32_t kCallbacks = 60 * bench::kRate / static_cast<int32_t>(kFrames);
    constexpr double kPeriodUs = 1e6 * kFrames / bench::kRate;
    using Clock = std::chrono::steady_clock;
    bench::FourDecks decks;
    bench::InstalledDecks installed(decks);
    OpenRow row(kFrames);
    for (int i = 0; i < 200; ++i) {
        decks.Advance(kFrames);
        row.Callback();
    }
    std::vector<double> micros(kCallbacks);
    for (auto _ : state) {
        for (double& us : micros) {
            decks.Advance(kFrames);
            const Clock::time_point start = Clock::now();
            benchmark::DoNotOptimize(row.Callback());
            us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        }
    }
    std::sort(micros.begin(), micros.end());
    // The smallest time that the given share of the callbacks does not exceed.
    auto quantile = [&](double share) {
        const auto rank = static_cast<size_t>(std::ceil(share * static_cast<double>(micros.size())));
        return micros[std::clamp<size_t>(rank, 1, micros.size()) - 1];
    };
    const struct {
        const char* name;
        double us;
    } figures[] = {{"median", quantile(0.5)}, {"p99", quantile(0.99)}, {"p99.9", quantile(0.999)}, {"max", micros.back()}};
    for (const auto& figure : figures) {
        state.counters[std::string(figure.name) + "_us"] = figure.us;
        state.counters[std::string(figure.name) + "_load"] = figure.us / kPeriodUs;
    }
    state.counters["period_us"] = kPeriodUs;
}
BENCHMARK(BM_FourDeckCallbackTimes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
