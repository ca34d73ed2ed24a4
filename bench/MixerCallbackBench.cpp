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
// block's period (128 / 44100 s, 2902 us) as `..._load` (1 would be a missed deadline). Argument:
// 1 with both effect units on (decks A and B through them), each slot running one of the Nuvel
// list's heaviest three (reverb, phaser, swept filter) with its knob at 0.8; 0 with them off.
//
// BM_FourDeckCallbackTimesBesideReaders: the same callbacks as a device calls them, one per period
// for 20 s, on a real-time thread (SCHED_FIFO) where the machine permits it ("realtime_thread" is 1
// then), while four reader threads decode four 5-minute MP3s block by block at full speed, as the
// decks' readers do right after four songs were loaded (the decoding, the blocks' analysis records).
// Argument: the effect units on (1) or off (0), as above.
#include "../tests/audio/TestDeck.h"
#include "BenchTrack.h"
#include "EffectUnits.h"
#include "FourDecks.h"
#include "InspectSong.h"
#include "MessageIds.h"
#include "audio/AudioStream.h"
#include "audio/NativeMixer.h"
#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "effects/SineTables.h"
#include "media/BufferReader.h"
#include "media/DecodedBlocks.h"
#include "media/SongInfo.h"
#include "platform/AudioDevice.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const ControllerTableRow kFourDeckRow[] = {
    {.modelMessageId = kNumarkMixtrackPro3Mode, .layoutModeIndex = 11, .usbVendorId = 0, .usbProductId = 0, .displayName = u"Four Deck",
     .hostApiType = platform::kHostApiAsio, .audioDeviceName = "Bench Interface", .forcedSampleRate = 44100, .reopenAfterBufferSelect = 0,
     .deckCount = 4, .flags = {1, 1, 0, 1, 0, 1, 0, 0}},
};

// The four-deck row open on an in-memory interface at `frames` per callback, with the EQ and filter
// knobs away from their centres so that they work. The decks it plays are installed before.
class OpenRow {
public:
    OpenRow(uint32_t frames, bool effects = false) : mFrames(frames), mOut(4 * static_cast<size_t>(frames)) {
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
        if (effects) {
            bench::ChooseInBothUnits(kNuvelFXConnected, bench::kNuvelHeavyRows, kEffectMain, 0.8f);
            bench::SwitchBothUnitsOn();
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

// The median, 99th and 99.9th percentile and the longest of the callback times, as counters.
void ReportCallbackTimes(benchmark::State& state, std::vector<double>& micros, double periodUs) {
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
        state.counters[std::string(figure.name) + "_load"] = figure.us / periodUs;
    }
    state.counters["period_us"] = periodUs;
}

void BM_FourDeckCallbackTimes(benchmark::State& state) {
    constexpr uint32_t kFrames = 128;
    constexpr int32_t kCallbacks = 60 * bench::kRate / static_cast<int32_t>(kFrames);
    constexpr double kPeriodUs = 1e6 * kFrames / bench::kRate;
    using Clock = std::chrono::steady_clock;
    bench::FourDecks decks;
    bench::InstalledDecks installed(decks);
    OpenRow row(kFrames, state.range(0) != 0);
    // Past the effects' warm-up and fades as well.
    for (int i = 0; i < 500; ++i) {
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
    ReportCallbackTimes(state, micros, kPeriodUs);
}
BENCHMARK(BM_FourDeckCallbackTimes)->ArgName("effects")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// A song's reader decoding its blocks in order on a thread of its own, from the start again at the
// end, until it is stopped.
class DecodingReader {
public:
    explicit DecodingReader(const std::string& path) : mSong(MakeSongForFile(path)) {
        if (!mSong || !ScanSongStream(mSong.get())) return;
        mReader = mSong->CreateBufferReader(nullptr, false);
        if (!mReader) return;
        mReader->InitScratchBuffer();
        mReader->SetBlockFrames(kBlockFrames);
        mThread = std::thread([this] {
            BufferBlock block(BufferBlock::kEmpty, kBlockFrames, 16);
            int32_t index = 0;
            while (!mStop.load(std::memory_order_relaxed)) {
                if (!mReader->ReadBlock(&block, index) || block.validFrames < kBlockFrames)
                    index = 0;
                else
                    ++index;
                mBlocks.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    ~DecodingReader() {
        mStop = true;
        if (mThread.joinable()) mThread.join();
        delete mReader;
    }
    DecodingReader(const DecodingReader&) = delete;
    DecodingReader& operator=(const DecodingReader&) = delete;

    bool Running() const { return mThread.joinable(); }
    int64_t Blocks() const { return mBlocks.load(); }

private:
    static constexpr int32_t kBlockFrames = 4096;
    CHeldSong mSong;
    CBufferReader* mReader = nullptr;
    std::atomic<bool> mStop{false};
    std::atomic<int64_t> mBlocks{0};
    std::thread mThread;
};

void BM_FourDeckCallbackTimesBesideReaders(benchmark::State& state) {
    constexpr uint32_t kFrames = 128;
    constexpr int32_t kCallbacks = 20 * bench::kRate / static_cast<int32_t>(kFrames);
    constexpr double kPeriodUs = 1e6 * kFrames / bench::kRate;
    using Clock = std::chrono::steady_clock;
    const BenchTrack track("velmar-mixer-bench-XXXXXX", 4);
    if (track.Paths().size() != 4) {
        state.SkipWithError("could not make the songs with sox and lame");
        return;
    }
    bench::FourDecks decks;
    bench::InstalledDecks installed(decks);
    OpenRow row(kFrames, state.range(0) != 0);
    for (int i = 0; i < 500; ++i) {
        decks.Advance(kFrames);
        row.Callback();
    }
    std::vector<double> micros(kCallbacks);
    bool realtime = false;
    int64_t blocks = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<DecodingReader>> readers;
        for (const std::string& path : track.Paths()) readers.push_back(std::make_unique<DecodingReader>(path));
        for (const auto& reader : readers)
            if (!reader->Running()) state.SkipWithError("a song did not open");
        // The callbacks on a thread of their own, as the audio library's, paced by the period.
        std::thread audio([&] {
            sched_param param{};
            param.sched_priority = std::max(1, sched_get_priority_max(SCHED_FIFO) - 10);
            realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
            const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::micro>(kPeriodUs));
            Clock::time_point due = Clock::now();
            for (double& us : micros) {
                std::this_thread::sleep_until(due);
                due += period;
                decks.Advance(kFrames);
                const Clock::time_point start = Clock::now();
                benchmark::DoNotOptimize(row.Callback());
                us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            }
        });
        audio.join();
        for (const auto& reader : readers) blocks += reader->Blocks();
    }
    ReportCallbackTimes(state, micros, kPeriodUs);
    state.counters["realtime_thread"] = realtime ? 1.0 : 0.0;
    state.counters["blocks_decoded"] = static_cast<double>(blocks);
}
BENCHMARK(BM_FourDeckCallbackTimesBesideReaders)->ArgName("effects")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
