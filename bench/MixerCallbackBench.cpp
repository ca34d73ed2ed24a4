// The full graph of a four-deck row (four deck strips, an aux strip, the sample player, master,
// cue with monitor mix and the master tap) rendered by the stream callback, with four test decks
// playing: the cost per second of audio as a fraction of real time. The "realtime" counter is CPU
// seconds per second of audio ("30ms" is 0.03: 3% of one core). Argument: block frames.
#include "../tests/audio/TestDeck.h"
#include "MessageIds.h"
#include "audio/AudioStream.h"
#include "audio/NativeMixer.h"
#include "control/UserIO.h"
#include "control/UserIOMessageData.h"
#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "effects/SineTables.h"
#include "platform/AudioDevice.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

const ControllerRow kFourDeckRow[] = {
    {kNumarkMixtrackPro3Mode, 11, 0, 0, u"Four Deck", platform::kHostApiAsio, "Bench Interface", 44100, 4, 0, 1, 1, 1, 1},
};

void BM_FourDeckMixerCallback(benchmark::State& state) {
    const auto frames = static_cast<uint32_t>(state.range(0));
    WriteSettingDword(kSettingAudioBufferSizeSamples, frames);
    SetControllerTableForTesting(kFourDeckRow, 1);
    platform::MemoryAudioDevices devices;
    platform::AudioDeviceInfo info;
    info.name = "Bench Interface";
    info.hostApi = devices.AddHostApi(platform::kHostApiAsio, "ASIO");
    info.maxInputChannels = 2;
    info.maxOutputChannels = 4;
    devices.AddDevice(info);
    platform::SetAudioDeviceLibraryForTesting(&devices);

    audiotest::TestDecks decks;
    for (int32_t d = 0; d < 4; ++d) decks.PlaySine(d, 440.0 * (d + 1), 0.3);
    auto* mixer = new CNativeMixer();
    gNativeMixer = mixer;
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
    // Knobs away from their centres so that the EQ and filter work.
    for (int32_t d = 0; d < 4; ++d) {
        SendUserIOFloatMessage(kDeckEQLo, d, 0.3f, kDefaultDecks);
        SendUserIOFloatMessage(kDeckEQHi, d, 0.7f, kDefaultDecks);
        SendUserIOFloatMessage(kDeckFilter, d, 0.3f, kDefaultDecks);
    }
    std::vector<float> out(4 * static_cast<size_t>(frames));
    for (int i = 0; i < 200; ++i) AudioStreamCallback(nullptr, out.data(), frames, 0, nullptr);
    for (auto _ : state) {
        benchmark::DoNotOptimize(AudioStreamCallback(nullptr, out.data(), frames, 0, nullptr));
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] = benchmark::Counter(static_cast<double>(frames) / 44100.0,
                                                    benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * frames);

    delete mixer;
    gNativeMixer = nullptr;
    platform::SetAudioDeviceLibraryForTesting(nullptr);
    SetControllerTableForTesting(nullptr, 0);
    DeleteSettingValue(kSettingAudioBufferSizeSamples);
    DestroyUserIOHub();
}
BENCHMARK(BM_FourDeckMixerCallback)->Arg(256)->Arg(512)->Arg(1024);

}  // namespace
