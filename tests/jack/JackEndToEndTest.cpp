// End to end against a real, clock-paced device: a JACK server with its dummy back end (the test
// script starts one). Without a running server the tests skip.
#include "../audio/AudioTestSupport.h"
#include "MessageIds.h"
#include "../audio/TestDeck.h"
#include "audio/AudioStream.h"
#include "audio/MixerCallback.h"
#include "audio/NativeMixer.h"
#include "control/UserIO.h"
#include "control/UserIOMessageData.h"
#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "platform/AudioDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

using namespace audiotest;

namespace {

constexpr int32_t kJackRowMode = kNumarkMixtrackPro3Mode;
// A two-deck software-mixing row whose ASIO device stands for JACK's "system" device.
const ControllerRow kJackRow[] = {
    {kJackRowMode, 11, 0, 0, u"Jack Row", platform::kHostApiAsio, "system", 44100, 2, 0, 1, 0, 1, 0},
};

bool JackServerRuns() {
    platform::AudioDeviceLibrary& library = platform::GetAudioDeviceLibrary();
    if (library.Initialize() != 0) return false;
    platform::AudioHostApiInfo api;
    const int32_t index = library.HostApiTypeToIndex(platform::kHostApiJack);
    const bool runs = index >= 0 && library.GetHostApiInfo(index, api) && api.deviceCount > 0;
    library.Terminate();
    return runs;
}

// What the mixer callback writes to the master pair, kept as interleaved frames.
constexpr size_t kCaptureFrames = 44100 * 4;
std::vector<float> sCapture;
std::atomic<size_t> sCapturedFrames{0};

// The most processor time one mixer callback took, in nanoseconds: unlike the wall-clock dropout
// indicator it does not grow when the machine takes the thread away.
std::atomic<int64_t> sMostCallbackCpuNs{0};

int64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void CapturingMixerCallback(int32_t frames, AudioChannelBlock* input, AudioChannelBlock* output, int32_t a, int32_t b) {
    const int64_t start = ThreadCpuNs();
    MixerAudioCallback(frames, input, output, a, b);
    const int64_t spent = ThreadCpuNs() - start;
    if (spent > sMostCallbackCpuNs.load(std::memory_order_relaxed)) sMostCallbackCpuNs.store(spent, std::memory_order_relaxed);
    size_t at = sCapturedFrames.load(std::memory_order_relaxed);
    if (output->channelCount < 2) return;
    for (int32_t f = 0; f < frames && at < kCaptureFrames; ++f, ++at) {
        sCapture[2 * at] = output->channels[0][f];
        sCapture[2 * at + 1] = output->channels[1][f];
    }
    sCapturedFrames.store(at, std::memory_order_release);
}

// The 1 kHz amplitude of the left channel over the captured frames [from, to).
double AmplitudeBetween(size_t from, size_t to) {
    Block part(sCapture.begin() + static_cast<ptrdiff_t>(2 * from), sCapture.begin() + static_cast<ptrdiff_t>(2 * to));
    return SineAmplitude(part, 0, 1000.0, 0);
}

class JackEndToEnd : public HubTest {
protected:
    void SetUp() override {
        if (!JackServerRuns()) GTEST_SKIP() << "no JACK server runs (scripts/test starts one with its dummy back end)";
        HubTest::SetUp();
        // The block size of the server's period, so that every callback is one period.
        WriteSettingDword(kSettingAudioBufferSizeSamples, 256);
        DeleteSettingValue(kSettingAudioMasterGain);
        SetControllerTableForTesting(kJackRow, 1);
        sCapture.assign(2 * kCaptureFrames, 0.0f);
        sCapturedFrames.store(0);
        sMostCallbackCpuNs.store(0);
        mMixer = new CNativeMixer();
        gNativeMixer = mMixer;
    }
    void TearDown() override {
        delete mMixer;
        gNativeMixer = nullptr;
        DeleteSettingValue(kSettingAudioBufferSizeSamples);
        SetControllerTableForTesting(nullptr, 0);
        DiscardPostedMessages();
        HubTest::TearDown();
    }

    TestDecks mDecks;
    CNativeMixer* mMixer = nullptr;
};

}  // namespace

TEST_F(JackEndToEnd, ATestDeckSineReachesTheMasterAtTheFadersLevel) {
    mDecks.PlaySine(0, 1000.0, 0.5);
    ASSERT_TRUE(BroadcastMessage(kJackRowMode, 0, 0));
    ASSERT_TRUE(gStreamRunning.load());
    gStreamProcessFunction.store(&CapturingMixerCallback);
    const int32_t deviceDropouts = gStreamTiming.deviceDropouts.load();
    const int32_t callbackDropouts = gStreamTiming.callbackDropouts.load();

    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const size_t firstSecond = sCapturedFrames.load();
    // The upfader halves deck A.
    SendUserIOFloatMessage(kUpfader, 0, 0.5f, kDefaultDecks);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const size_t total = sCapturedFrames.load();
    DisconnectAudio();

    // The server's clock paces the stream: 2 s of audio, give or take the scheduling.
    EXPECT_GT(total, static_cast<size_t>(44100 * 1.8));
    EXPECT_LT(total, static_cast<size_t>(44100 * 2.3));
    // The callback itself keeps up: its processor time stays under one period (5.8 ms) in every
    // block, sanitizers included (typically 0.5 ms).
    EXPECT_LT(sMostCallbackCpuNs.load(), 5800000) << "the slowest callback used " << sMostCallbackCpuNs.load() << " ns";
    // The dummy server runs without real-time scheduling, so when the machine is busy its thread can
    // be taken away, inside our callback too: the device then reports late cycles and the wall-clock
    // indicator slow callbacks, whatever the callback does. A quiet machine sees none; a loaded one a
    // few, never a stream of them.
    const int64_t blocks = static_cast<int64_t>(total) / 256;
    const int32_t lateCycles = gStreamTiming.deviceDropouts.load() - deviceDropouts;
    const int32_t slowCallbacks = gStreamTiming.callbackDropouts.load() - callbackDropouts;
    RecordProperty("xruns", lateCycles);
    RecordProperty("slow_callbacks", slowCallbacks);
    std::printf("JACK dummy device: %d late cycles, %d slow callbacks in %lld blocks; slowest callback %lld ns\n",
                lateCycles, slowCallbacks, static_cast<long long>(blocks),
                static_cast<long long>(sMostCallbackCpuNs.load()));
    EXPECT_LE(lateCycles * 10, blocks) << lateCycles << " xruns in " << blocks << " blocks";
    EXPECT_LE(slowCallbacks * 20, blocks) << slowCallbacks << " slow callbacks in " << blocks << " blocks";

    // Two decks: the channel headroom 1 / 2^(1 - 2.5/6), everything else at unity.
    const double headroom = 1.0 / std::pow(2.0, 1.0 - 2.5 / 6.0);
    ASSERT_GT(firstSecond, 30000u);
    const double deck = mDecks.SteadyLevel(0, 0);  // the 0.5 sine after the deck's own conditioning
    EXPECT_NEAR(deck, 0.5, 0.05);
    EXPECT_NEAR(AmplitudeBetween(firstSecond / 2, firstSecond), deck * headroom, 0.01);
    EXPECT_NEAR(AmplitudeBetween(firstSecond + 4000, total), 0.5 * deck * headroom, 0.01);
}
