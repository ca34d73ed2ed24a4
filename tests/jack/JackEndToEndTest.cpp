// End to end against a real, clock-paced device: a JACK server with its dummy back end (the test
// script starts one). Without a running server the tests skip.
#include "../audio/AudioTestSupport.h"
#include "../audio/TestDeck.h"
#include "../deck/DeckEndToEnd.h"
#include "MessageIds.h"
#include "audio/AudioStream.h"
#include "audio/MixerCallback.h"
#include "audio/NativeMixer.h"
#include "audio/RecordingManager.h"
#include "control/UserIODJExternalDeckControl.h"
#include "controllers/HardwareIO.h"
#include "controllers/MIDIClock.h"
#include "controllers/MIDIInputManager.h"
#include "controllers/MIDIManager.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"
#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "deck/ExternalClock.h"
#include "deck/SyncManager.h"
#include "platform/AudioDevice.h"
#include "platform/FileNames.h"
#include "RunsServer.h"
#include "../support/TestFiles.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace audiotest;

namespace {

constexpr int32_t kJackRowMode = kNumarkMixtrackPro3Mode;
// A two-deck software-mixing row whose ASIO device stands for JACK's "system" device.
const ControllerTableRow kJackRow[] = {
    {.modelMessageId = kJackRowMode, .layoutModeIndex = 11, .usbVendorId = 0, .usbProductId = 0, .displayName = u"Jack Row",
     .hostApiType = platform::kHostApiAsio, .audioDeviceName = "system", .forcedSampleRate = 44100, .reopenAfterBufferSelect = 0,
     .deckCount = 2, .flags = {1, 0, 0, 1, 0, 0, 0, 0}},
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
constexpr size_t kCaptureFrames = 44100 * 15;
std::vector<float> sCapture;
std::atomic<size_t> sCapturedFrames{0};
std::atomic<size_t> sBlocksBegun{0};  // callbacks begun; sCapturedFrames / 256 counts those ended

// What the callback itself did, measured on its own thread, apart from what the machine did to it:
// the most processor time one mixer callback took, in nanoseconds; how many callbacks took more
// than a period (5.8 ms) of it; and how many gave up the processor of their own accord (a lock, a
// sleep, a read: a wait the audio thread must never make). Unlike the device's late cycles and the
// wall-clock dropout indicator, these do not grow when the machine takes the thread away.
constexpr int64_t kPeriodNs = 5800000;
std::atomic<int64_t> sMostCallbackCpuNs{0};
std::atomic<int32_t> sCallbacksOverPeriod{0};
std::atomic<int32_t> sCallbacksThatWaited{0};
std::atomic<int64_t> sFirstBlockThatWaited{-1};  // counted from the stream's first block
std::atomic<int32_t> sCallbacksPagedIn{0};

int64_t ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The JACK frame at which each captured block's cycle started, read through this client when set.
std::atomic<jack_client_t*> sFrameClock{nullptr};
std::vector<jack_nframes_t> sBlockStart;

// The calling thread's voluntary context switches and major page faults so far.
struct ThreadWaitCount {
    long waits, pageIns;
};
ThreadWaitCount ThreadWaits() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_majflt};
}

void CapturingMixerCallback(int32_t frames, AudioChannelBlock* input, AudioChannelBlock* output, int32_t a, int32_t b) {
    sBlocksBegun.fetch_add(1, std::memory_order_relaxed);
    if (jack_client_t* client = sFrameClock.load(std::memory_order_acquire)) {
        const size_t block = sCapturedFrames.load(std::memory_order_relaxed) / 256;
        if (block < sBlockStart.size()) sBlockStart[block] = jack_last_frame_time(client);
    }
    const ThreadWaitCount before = ThreadWaits();
    const int64_t start = ThreadCpuNs();
    MixerAudioCallback(frames, input, output, a, b);
    const int64_t spent = ThreadCpuNs() - start;
    const ThreadWaitCount after = ThreadWaits();
    // A wait while the kernel read a page of the program back from disk (the machine short of
    // memory dropped it) is the machine's, like a late cycle; any other is the callback's own.
    if (after.pageIns != before.pageIns) sCallbacksPagedIn.fetch_add(1, std::memory_order_relaxed);
    else if (after.waits != before.waits && sCallbacksThatWaited.fetch_add(1, std::memory_order_relaxed) == 0)
        sFirstBlockThatWaited.store(static_cast<int64_t>(sCapturedFrames.load(std::memory_order_relaxed) / 256),
                                    std::memory_order_relaxed);
    if (spent > sMostCallbackCpuNs.load(std::memory_order_relaxed)) sMostCallbackCpuNs.store(spent, std::memory_order_relaxed);
    if (spent > kPeriodNs) sCallbacksOverPeriod.fetch_add(1, std::memory_order_relaxed);
    size_t at = sCapturedFrames.load(std::memory_order_relaxed);
    if (output->channelCount < 2) return;
    for (int32_t f = 0; f < frames && at < kCaptureFrames; ++f, ++at) {
        sCapture[2 * at] = output->channels[0][f];
        sCapture[2 * at + 1] = output->channels[1][f];
    }
    sCapturedFrames.store(at, std::memory_order_release);
}

// Waits until the server's cycles have brought the capture to `frames` frames: time on the
// server's own clock, which on a busy machine runs behind the wall clock (the dummy server without
// real-time scheduling loses cycles when the machine takes its thread away). The bound only
// catches a stream that stopped. Whether the capture got there.
bool WaitForCapturedFrames(size_t frames) {
    const auto seconds = std::chrono::milliseconds(static_cast<int64_t>(1000.0 * static_cast<double>(frames) / 44100.0));
    return testfiles::WaitUntil([&] { return sCapturedFrames.load() >= frames; }, 2 * seconds + std::chrono::seconds(5));
}

// The 1 kHz amplitude of the left channel over the captured frames [from, to).
double AmplitudeBetween(size_t from, size_t to) {
    Block part(sCapture.begin() + static_cast<ptrdiff_t>(2 * from), sCapture.begin() + static_cast<ptrdiff_t>(2 * to));
    return SineAmplitude(part, 0, 1000.0, 0);
}

// The JACK row connected with the server's period as the block size, while the object lives.
class JackConnection {
public:
    JackConnection() {
        WriteSettingDword(kSettingAudioBufferSizeSamples, 256);
        DeleteSettingValue(kSettingAudioMasterGain);
        SetControllerTableForTesting(kJackRow, 1);
        sCapture.assign(2 * kCaptureFrames, 0.0f);
        sBlockStart.assign(kCaptureFrames / 256 + 1, 0);
        sCapturedFrames.store(0);
        sBlocksBegun.store(0);
        sMostCallbackCpuNs.store(0);
        sCallbacksOverPeriod.store(0);
        sCallbacksThatWaited.store(0);
        sFirstBlockThatWaited.store(-1);
        sCallbacksPagedIn.store(0);
        mMixer = new CNativeMixer();
        gNativeMixer = mMixer;
    }
    ~JackConnection() {
        delete mMixer;
        gNativeMixer = nullptr;
        DeleteSettingValue(kSettingAudioBufferSizeSamples);
        SetControllerTableForTesting(nullptr, 0);
        DiscardPostedMessages();
    }
    JackConnection(const JackConnection&) = delete;
    JackConnection& operator=(const JackConnection&) = delete;

    // Connects the row and has the stream capture the master from now on.
    bool Connect() {
        if (!BroadcastMessage(kJackRowMode, 0, 0) || !gStreamRunning.load()) return false;
        gStreamProcessFunction.store(&CapturingMixerCallback);
        mDeviceDropouts = gStreamTiming.deviceDropouts.load();
        mCallbackDropouts = gStreamTiming.callbackDropouts.load();
        mStart = std::chrono::steady_clock::now();
        return true;
    }

    // The stream ran on the server's clock, never ahead of it: `frames` captured frames took at
    // least their own time, less two periods for where in a cycle the capture began.
    void ExpectPacedByTheServer(size_t frames) const {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
        EXPECT_GE(seconds, (static_cast<double>(frames) - 512.0) / 44100.0) << frames << " frames in " << seconds << " s";
    }

    // The program kept up with the device: the callback never waited, and its processor time stays
    // well under one period (5.8 ms), AddressSanitizer included (typically 0.5 ms; a quiet machine never
    // saw more than 0.8 ms). On a loaded machine the kernel's work charged to the thread can push a
    // rare block past it, so at most one block in a hundred may. The dummy server runs without
    // real-time scheduling, so when the machine is busy its thread is taken away, inside our
    // callback too: the device then reports late cycles (xruns) and the wall-clock indicator slow
    // callbacks whatever the program does. Those are the machine's: they are reported, and what
    // they cost is measured on the output itself (the callers look for gaps in what was played).
    void ExpectTheProgramKeptUp(size_t frames) const {
        const int64_t blocks = static_cast<int64_t>(frames) / 256;
        EXPECT_EQ(sCallbacksThatWaited.load(), 0) << "the audio callback waited in " << sCallbacksThatWaited.load()
                                            << " blocks, first in block " << sFirstBlockThatWaited.load();
#if !defined(__SANITIZE_THREAD__)
        // ThreadSanitizer instruments every memory access, which makes a callback many times
        // slower than users' builds: its processor time says nothing about the program there.
        EXPECT_LE(sCallbacksOverPeriod.load() * 100, blocks)
            << sCallbacksOverPeriod.load() << " callbacks used more than a period; the slowest " << sMostCallbackCpuNs.load() << " ns";
#endif
        const int32_t lateCycles = gStreamTiming.deviceDropouts.load() - mDeviceDropouts;
        const int32_t slowCallbacks = gStreamTiming.callbackDropouts.load() - mCallbackDropouts;
        ::testing::Test::RecordProperty("xruns", lateCycles);
        ::testing::Test::RecordProperty("slow_callbacks", slowCallbacks);
        std::printf("JACK dummy device: %d late cycles, %d slow callbacks, %d callbacks paged in, in %lld blocks; "
                    "slowest callback %lld ns\n",
                    lateCycles, slowCallbacks, sCallbacksPagedIn.load(), static_cast<long long>(blocks),
                    static_cast<long long>(sMostCallbackCpuNs.load()));
    }

private:
    CNativeMixer* mMixer = nullptr;
    int32_t mDeviceDropouts = 0;
    int32_t mCallbackDropouts = 0;
    std::chrono::steady_clock::time_point mStart;
};

class JackEndToEnd : public HubTest {
protected:
    void SetUp() override {
        if (!jacktest::ServerAnswers(JackServerRuns)) GTEST_SKIP() << "no JACK server runs (scripts/test starts one with its dummy back end)";
        HubTest::SetUp();
        mConnection = std::make_unique<JackConnection>();
    }
    void TearDown() override {
        mConnection.reset();
        HubTest::TearDown();
    }

    TestDecks mDecks;
    std::unique_ptr<JackConnection> mConnection;
};

// A song file on the deck manager's deck A, loaded as the user loads it.
class JackSong : public decktest::DeckEndToEnd {
protected:
    void SetUp() override {
        DeckEndToEnd::SetUp();
        if (!jacktest::ServerAnswers(JackServerRuns)) GTEST_SKIP() << "no JACK server runs (scripts/test starts one with its dummy back end)";
        DestroyUserIOHub();
        mConnection = std::make_unique<JackConnection>();
    }
    void TearDown() override {
        mConnection.reset();
        DeckEndToEnd::TearDown();
    }

    // Makes the song from sox's synth arguments and loads it on deck A; returns `renderSeconds` of
    // what the deck renders of it on its own (a twin deck playing sox's decoding), empty when the
    // song did not load.
    Block LoadOnDeckA(const std::string& name, double seconds, const std::string& synth, double renderSeconds) {
        const std::string path = MakeWave(name, seconds, synth);
        CSongInfo* song = Song(path);
        if (!song) return {};
        mManager->LoadSong(0, song, nullptr, false, nullptr);
        if (!WaitForBlocks(0, 1)) return {};
        CTurntableDecoder twin;
        decktest::MemoryDeck reference(twin, ReferencePcm(path), kRate);
        twin.Play();
        return Render(twin, static_cast<int32_t>(renderSeconds * kRate));
    }

    std::unique_ptr<JackConnection> mConnection;
};

}  // namespace

TEST_F(JackEndToEnd, ATestDeckSineReachesTheMasterAtTheFadersLevel) {
    mDecks.PlaySine(0, 1000.0, 0.5);
    ASSERT_TRUE(mConnection->Connect());

    // A second of the server's clock, then the upfader halves deck A for another.
    ASSERT_TRUE(WaitForCapturedFrames(44100)) << "the stream stopped";
    const size_t firstSecond = sCapturedFrames.load();
    SendUserIOFloatMessage(kUpfader, 0, 0.5f, kDefaultDecks);
    ASSERT_TRUE(WaitForCapturedFrames(firstSecond + 44100)) << "the stream stopped";
    DisconnectAudio();
    const size_t total = sCapturedFrames.load();
    mConnection->ExpectPacedByTheServer(total);
    mConnection->ExpectTheProgramKeptUp(total);

    // Two decks: the channel headroom 1 / 2^(1 - 2.5/6), everything else at unity.
    const double headroom = 1.0 / std::pow(2.0, 1.0 - 2.5 / 6.0);
    const double deck = mDecks.SteadyLevel(0, 0);  // the 0.5 sine after the deck's own conditioning
    EXPECT_NEAR(deck, 0.5, 0.05);
    EXPECT_NEAR(AmplitudeBetween(firstSecond / 2, firstSecond), deck * headroom, 0.01);
    EXPECT_NEAR(AmplitudeBetween(firstSecond + 4000, total), 0.5 * deck * headroom, 0.01);
}

TEST_F(JackSong, ALoadedSongPlaysFiveSecondsWithoutADropout) {
    // 7 s of a 1 kHz sine at half scale.
    const Block alone = LoadOnDeckA("song.wav", 7.0, "sine 1000 vol 0.5", 1.0);
    ASSERT_FALSE(alone.empty());
    const double deckLevel = SineAmplitude(alone, 0, 1000.0, 22050);
    ASSERT_NEAR(deckLevel, 0.5, 0.05);

    ASSERT_TRUE(mConnection->Connect());
    ASSERT_TRUE(WaitForCapturedFrames(4410)) << "the stream stopped";
    CTurntableDecoder& deck = *mManager->GetDecoder(0);
    const int32_t starved = deck.mStarvedCount.load();
    // Five seconds of the server's clock from the play.
    const size_t playedFrom = sCapturedFrames.load();
    deck.Play();
    ASSERT_TRUE(WaitForCapturedFrames(playedFrom + 5 * 44100)) << "the stream stopped";
    deck.Pause();
    const size_t total = sCapturedFrames.load();
    const double played = deck.GetPositionSeconds();
    DisconnectAudio();

    // The song starts where the capture leaves silence; the deck moved on by as many frames as the
    // device took from it.
    size_t start = 0;
    while (start < total && std::fabs(sCapture[2 * start]) < 1e-3f) ++start;
    ASSERT_LT(start, total);
    const size_t frames = total - start;
    EXPECT_NEAR(played * kRate, static_cast<double>(frames), 2048.0);
    mConnection->ExpectPacedByTheServer(total);
    mConnection->ExpectTheProgramKeptUp(frames);
    EXPECT_EQ(deck.mStarvedCount.load(), starved) << "the deck ran out of decoded audio";

    // The song at its level all along: every period after the first carries the sine at the deck's
    // level times the two-deck headroom 1 / 2^(1 - 2.5/6), and none falls silent.
    const double expected = deckLevel / std::pow(2.0, 1.0 - 2.5 / 6.0);
    int32_t quietPeriods = 0;
    for (size_t at = start + 256; at + 256 <= total; at += 256) {
        float peak = 0.0f;
        for (size_t f = at; f < at + 256; ++f) peak = std::max(peak, std::fabs(sCapture[2 * f]));
        if (peak < 0.5 * expected) ++quietPeriods;
    }
    EXPECT_EQ(quietPeriods, 0);
    EXPECT_NEAR(AmplitudeBetween(start + 4410, total), expected, 0.01);
}

TEST_F(JackSong, TenSecondsRecordedWhileASongPlaysHoldTheMasterAtTheGraphsGainWithoutAGap) {
    // A rising sweep: a lost or repeated block shows as a jump.
    const Block alone = LoadOnDeckA("sweep.wav", 12.0, "sine 200:3000 vol 0.5", 11.5);
    ASSERT_FALSE(alone.empty());

    ScopedDataFolder folder;
    CHardwareIO hardware;
    CRecordingManager recorder(&hardware);
    gRecordingManager = &recorder;  // the graph binds its taps to it
    ASSERT_TRUE(mConnection->Connect());
    CTurntableDecoder& deck = *mManager->GetDecoder(0);
    deck.Play();
    ASSERT_TRUE(WaitForCapturedFrames(sCapturedFrames.load() + 13230)) << "the stream stopped";
    // The recorder takes blocks from the moment its file is open, while the start still makes its
    // thread and tells the program: on a busy machine blocks pass before the start returns. The
    // recording can begin no sooner than the block that had not ended before the start.
    const size_t startedAt = sCapturedFrames.load();
    recorder.StartRecording();
    ASSERT_TRUE(recorder.IsRecording());
    const std::u16string file = recorder.GetFileName();
    // Ten seconds of the server's clock.
    const size_t recordedFrom = sCapturedFrames.load();
    ASSERT_TRUE(WaitForCapturedFrames(recordedFrom + 10 * 44100)) << "the stream stopped";
    recorder.StopRecording();
    deck.Pause();
    const size_t captured = sCapturedFrames.load();
    DisconnectAudio();
    gRecordingManager = nullptr;
    EXPECT_EQ(recorder.GetDroppedBlocks(), 0u);
    mConnection->ExpectTheProgramKeptUp(captured);

    // sox's reading of the file: the ten seconds and what the stream played until the stop.
    const std::vector<float> recorded = ReferencePcm(platform::FileNameToUtf8(file));
    const size_t frames = recorded.size() / 2;
    EXPECT_GE(frames, static_cast<size_t>(kRate * 10.0) - 512);
    ASSERT_GT(frames, 4096u);
    ASSERT_LE(frames, captured - startedAt + 512);

    // The recording is the master, before its limiter, cut to 16 bits: its first 2048 frames are
    // found in what the device got, and from there every block of 256 frames is the master's next
    // block, nothing missing and nothing twice.
    constexpr float kTolerance = 2.0f / 32768.0f;
    auto matches = [&](size_t offset, size_t from, size_t count) {
        for (size_t f = from; f < from + count; ++f)
            for (size_t c = 0; c < 2; ++c)
                if (std::fabs(recorded[2 * f + c] - sCapture[2 * (offset + f) + c]) > kTolerance) return false;
        return true;
    };
    size_t offset = 0;
    bool found = false;
    for (; offset + frames <= captured; ++offset)
        if ((found = matches(offset, 0, 2048))) break;
    ASSERT_TRUE(found) << "the recording's start is nowhere in the master";
    int32_t wrongBlocks = 0;
    for (size_t at = 0; at + 256 <= frames; at += 256) wrongBlocks += !matches(offset, at, 256);
    EXPECT_EQ(wrongBlocks, 0);

    // And the master is the song at the graph's gain: the deck at the two-deck headroom
    // 1 / 2^(1 - 2.5/6), its EQ and filter turning only the phase. Over the recording's span the
    // deck's own rendering of the song and the recording carry the same energy times the gain
    // squared.
    const double gain = 1.0 / std::pow(2.0, 1.0 - 2.5 / 6.0);
    size_t songStart = 0;  // the song starts where the master leaves silence
    while (songStart < captured && std::fabs(sCapture[2 * songStart]) < 1e-3f) ++songStart;
    const size_t into = offset - songStart;
    ASSERT_LT(into + frames, alone.size() / 2);
    double recordedEnergy = 0, songEnergy = 0;
    for (size_t f = 0; f < frames; ++f) {
        recordedEnergy += recorded[2 * f] * recorded[2 * f];
        songEnergy += alone[2 * (into + f)] * alone[2 * (into + f)];
    }
    EXPECT_NEAR(std::sqrt(recordedEnergy / songEnergy), gain, 0.01);
}

// A controller on the JACK server: the program finds it by the USB ids of its ports' aliases, a
// note from it plays deck A, and the MIDI clock reaches it.

namespace {

constexpr char kStandInAlias[] = "usb#vid_15e4&pid_003a#Stand-in Pad";
// The JACK row, now also the stand-in's MIDI device.
const ControllerTableRow kMidiJackRow[] = {
    {.modelMessageId = kJackRowMode, .layoutModeIndex = 11, .usbVendorId = 0x15e4, .usbProductId = 0x003a,
     .displayName = u"Stand-in Pad", .deviceName = u"Stand-in Pad", .hostApiType = platform::kHostApiAsio,
     .audioDeviceName = "system", .forcedSampleRate = 44100, .deckCount = 2, .flags = {1, 0, 0, 1, 0, 0, 0, 0}},
};

// A JACK client with a MIDI output (to the program) and input (from it), aliased with the
// controller's USB ids. Its process callback sends a note when asked and keeps when each message
// arrived: the JACK frame of its cycle and the steady clock's time when the cycle ran.
class StandInController {
public:
    struct Arrival {
        uint8_t status;
        uint8_t value;  // the third byte of a three-byte message, else 0
        jack_nframes_t frame;
        double steadyMicroseconds;  // when the controller's cycle ran
    };

    StandInController() {
        jack_status_t status{};
        mClient = jack_client_open("Stand-in Pad", JackNoStartServer, &status);
        if (!mClient) return;
        mOut = jack_port_register(mClient, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        mIn = jack_port_register(mClient, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_port_set_alias(mOut, kStandInAlias);
        jack_port_set_alias(mIn, kStandInAlias);
        mArrivals.reserve(4096);
        mCycles.reserve(16384);
        mXrunTimes.resize(4096);
        jack_set_xrun_callback(mClient, &StandInController::Xrun, this);
        jack_set_process_callback(mClient, &StandInController::Process, this);
        jack_activate(mClient);
    }
    ~StandInController() {
        if (mClient) jack_client_close(mClient);
    }
    StandInController(const StandInController&) = delete;
    StandInController& operator=(const StandInController&) = delete;

    bool Ready() const { return mClient != nullptr; }
    jack_client_t* Client() const { return mClient; }
    // Sends a note-on in the next cycle; the frame that cycle started at comes back.
    jack_nframes_t SendNote() {
        mNoteFrame.store(0);
        mNoteWanted.store(true);
        while (mNoteWanted.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return mNoteFrame.load();
    }
    struct Cycle {
        jack_nframes_t frame;
        double steadyMicroseconds;
    };
    // When the server reported late cycles, in steady-clock microseconds.
    std::vector<double> XrunTimes() {
        const auto count = static_cast<size_t>(std::min<int32_t>(mXruns.load(), 4096));
        return {mXrunTimes.begin(), mXrunTimes.begin() + static_cast<ptrdiff_t>(count)};
    }
    std::vector<Cycle> Cycles() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mCycles;
    }
    std::vector<Arrival> Arrivals() {
        std::lock_guard<std::mutex> guard(mMutex);
        return mArrivals;
    }

private:
    static int Xrun(void* user) {
        auto* self = static_cast<StandInController*>(user);
        const int32_t at = self->mXruns.load();
        if (at < 4096)
            self->mXrunTimes[static_cast<size_t>(at)] =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
        self->mXruns.store(at + 1);
        return 0;
    }

    static int Process(jack_nframes_t frames, void* user) {
        auto* self = static_cast<StandInController*>(user);
        const jack_nframes_t cycle = jack_last_frame_time(self->mClient);
        const double now = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now().time_since_epoch()).count();
        void* out = jack_port_get_buffer(self->mOut, frames);
        jack_midi_clear_buffer(out);
        if (self->mNoteWanted.load()) {
            const jack_midi_data_t note[] = {0x90, 0x3B, 0x7F};
            jack_midi_event_write(out, 0, note, 3);
            self->mNoteFrame.store(cycle);
            self->mNoteWanted.store(false);
        }
        void* in = jack_port_get_buffer(self->mIn, frames);
        const uint32_t count = jack_midi_get_event_count(in);
        if (self->mMutex.try_lock()) {
            if (self->mCycles.size() < self->mCycles.capacity()) self->mCycles.push_back({cycle, now});
            for (uint32_t i = 0; i < count; ++i) {
                jack_midi_event_t event{};
                if (jack_midi_event_get(&event, in, i) != 0 || event.size == 0) continue;
                if (self->mArrivals.size() < self->mArrivals.capacity())
                    self->mArrivals.push_back({event.buffer[0], event.size >= 3 ? event.buffer[2] : uint8_t{0}, cycle + event.time, now});
            }
            self->mMutex.unlock();
        }
        return 0;
    }

    jack_client_t* mClient = nullptr;
    jack_port_t* mOut = nullptr;
    jack_port_t* mIn = nullptr;
    std::atomic<int32_t> mXruns{0};
    std::vector<double> mXrunTimes;
    std::atomic<bool> mNoteWanted{false};
    std::atomic<jack_nframes_t> mNoteFrame{0};
    std::mutex mMutex;
    std::vector<Arrival> mArrivals;
    std::vector<Cycle> mCycles;
};

// How messages due at start + k x interval arrived at the stand-in: each one is judged against the
// first server cycle that ran after its due time (the nearest due time half a period before it).
// The dummy server runs without real-time scheduling: where it reported a late cycle (an xrun) near
// a message, or ran its cycles off their period, that message is not judged; one it lost there is
// missing, not shifted.
struct DueJudgement {
    int32_t judged = 0;
    int32_t far = 0;    // more than one cycle from the cycle it was due in
    int64_t worst = 0;  // cycles
};

// Whether the server ran its cycles a period apart from four before cycle `from` (or before the
// one of `frame` when that came first) to two after the one of `frame`: cycles it ran late and then
// back to back shift a message placed by the steady clock by a cycle without an xrun.
bool CyclesOnSchedule(const std::vector<StandInController::Cycle>& cycles, size_t from, jack_nframes_t frame) {
    constexpr double kPeriod = 256.0 * 1e6 / 44100.0;
    while (from > 0 && from < cycles.size() && cycles[from].frame > frame) --from;
    for (size_t c = from < 4 ? 1 : from - 3; c < cycles.size() && cycles[c - 1].frame <= frame + 2 * 256; ++c) {
        const double gap = cycles[c].steadyMicroseconds - cycles[c - 1].steadyMicroseconds;
        if (cycles[c].frame - cycles[c - 1].frame != 256 || std::fabs(gap - kPeriod) > 1500.0) return false;
    }
    return true;
}

// The first captured block rendered in the cycle of `frame` or after it (the count of blocks when
// none was).
size_t BlockOfFrame(jack_nframes_t frame) {
    const size_t blocks = std::min(sCapturedFrames.load() / 256, sBlockStart.size());
    size_t block = 0;
    while (block < blocks && sBlockStart[block] < frame) ++block;
    return block;
}

// Whether the mixer lost cycles from four blocks before block `first` to block `last`: its blocks'
// cycles did not follow one another. The server then lost those cycles for its whole graph.
bool MixerLostCycles(size_t first, size_t last) {
    const size_t blocks = std::min(sCapturedFrames.load() / 256, sBlockStart.size());
    for (size_t b = first > 4 ? first - 4 : 1; b <= last && b < blocks; ++b)
        if (sBlockStart[b] - sBlockStart[b - 1] != 256) return true;
    return false;
}

// With `mixerRan`, the mixer's blocks were captured with their cycles' frames meanwhile: a message
// is also not judged where the mixer lost cycles from a little before its due cycle to its
// arrival. The server tells every client of a cycle it lost only through its xrun report, which
// reaches the stand-in's notification thread when the busy machine runs it, too late to mark the
// message; the mixer's frames show it in the cycle itself.
DueJudgement JudgeAgainstDueTimes(StandInController& standIn, const std::vector<StandInController::Arrival>& arrivals,
                                  double start, double interval, bool mixerRan = false) {
    constexpr double kPeriod = 256.0 * 1e6 / 44100.0;
    const std::vector<StandInController::Cycle> cycles = standIn.Cycles();
    const std::vector<double> xruns = standIn.XrunTimes();
    auto nearXrun = [&](double from, double to) {
        return std::any_of(xruns.begin(), xruns.end(), [&](double x) { return x >= from && x <= to; });
    };
    DueJudgement result;
    size_t next = 0;
    for (const auto& arrival : arrivals) {
        const auto k = static_cast<int64_t>(std::llround((arrival.steadyMicroseconds - start - kPeriod / 2) / interval));
        const double due = start + static_cast<double>(k) * interval;
        while (next > 0 && cycles[next - 1].steadyMicroseconds >= due) --next;
        while (next < cycles.size() && cycles[next].steadyMicroseconds < due) ++next;
        if (next == cycles.size()) break;
        if (nearXrun(due - 8 * kPeriod, arrival.steadyMicroseconds + 8 * kPeriod) || !CyclesOnSchedule(cycles, next, arrival.frame)) continue;
        if (mixerRan && MixerLostCycles(BlockOfFrame(cycles[next].frame), BlockOfFrame(arrival.frame))) continue;
        ++result.judged;
        const int64_t off = (static_cast<int64_t>(arrival.frame) - static_cast<int64_t>(cycles[next].frame)) / 256;
        result.worst = std::max(result.worst, std::abs(off));
        result.far += std::abs(off) > 1;
    }
    return result;
}

// The clocks that came against those due in the run's window, timed around the stop rather than
// taken from the test's sleep, which a busy machine stretches: every clock due by `stopping` (just
// before the stop) came, but one at the window's edge and those the server lost in xruns, and none
// came that was due after `stopped` (just after it) and the send-ahead. Returns how many were due
// by the stop.
int64_t ExpectTheWindowsClocks(size_t arrived, double start, double stopping, double stopped, double interval,
                               size_t xruns) {
    const auto dueByStop = static_cast<int64_t>(std::floor((stopping - start) / interval));
    const auto dueAtMost = static_cast<int64_t>(std::floor((stopped + CHardwareIO::MIDISendAheadMicroseconds() - start) / interval));
    const auto count = static_cast<int64_t>(arrived);
    EXPECT_LE(dueByStop - count, static_cast<int64_t>(xruns) + 1) << count << " clocks of the " << dueByStop << " due by the stop";
    EXPECT_LE(count, dueAtMost) << count << " clocks, but only " << dueAtMost << " were due by the stop and the send-ahead";
    return dueByStop;
}

// Keeps the JACK frame at which deck A's play message was handled, on the program's MIDI input
// thread: from that cycle on the deck's sound is the mixer's to deliver. Subscribed after the deck
// manager's controls, it runs after deck A took the message.
class PlayHandled final : public CUserIOMessageReceiver {
public:
    PlayHandled(jack_client_t* clock, CTurntableDecoder* deck) : mClock(clock), mDeck(deck) {
        SubscribeUserIOInput(kPlay, this, 0, kDefaultDecks);
    }
    ~PlayHandled() override { UnsubscribeUserIOInput(kPlay, this, 0, kDefaultDecks); }
    PlayHandled(const PlayHandled&) = delete;
    PlayHandled& operator=(const PlayHandled&) = delete;

    bool OnUserIOMessage(int32_t, UserIO_MessageData*) override {
        if (mHandled.load()) return false;
        // The first frame of the cycle the server began last, read from the clock it shares with
        // every client (as the mixer's capture reads it from another client's thread).
        mFrame.store(jack_last_frame_time(mClock));
        mDeckPlaying.store(mDeck->IsPlaying());
        mHandled.store(true);
        return false;
    }

    std::atomic<bool> mHandled{false};
    std::atomic<bool> mDeckPlaying{false};
    std::atomic<jack_nframes_t> mFrame{0};

private:
    jack_client_t* mClock;
    CTurntableDecoder* mDeck;
};

class JackMidi : public decktest::DeckEndToEnd {
protected:
    void SetUp() override {
        DestroyUserIOHub();  // the deck manager's controls subscribe to a fresh hub
        DeckEndToEnd::SetUp();
        if (!jacktest::ServerAnswers(JackServerRuns)) GTEST_SKIP() << "no JACK server runs (scripts/test starts one with its dummy back end)";
        mConnection = std::make_unique<JackConnection>();
        SetControllerTableForTesting(kMidiJackRow, 1);
        mStandIn = std::make_unique<StandInController>();
        ASSERT_TRUE(mStandIn->Ready());
        gMIDIManager = new CMIDIManager();
        mHardware = std::make_unique<CHardwareIO>(false);
        // The hardware thread's first scan finds the stand-in, opens both its ports and activates
        // it. Each port's open starts a JACK client of its own, and the server activates a client
        // only when its graph changes between two cycles: a client elsewhere on the server whose
        // cycles run late makes that wait long, so the scan is given until what can only be a hang.
        const auto scanStart = std::chrono::steady_clock::now();
        for (int i = 0; i < 3000 && !mHardware->HasScanned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const auto scanMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - scanStart).count();
        ASSERT_TRUE(mHardware->HasScanned()) << "the hardware thread's first scan did not end in " << scanMs << " ms";
        std::printf("The first scan ended after %lld ms\n", static_cast<long long>(scanMs));
        CLockGuard input(gMIDIManager->mInputLock);
        CLockGuard output(gMIDIManager->mOutputLock);
        mInput = gMIDIManager->FindInputManagerByName(u"Stand-in Pad");
        ASSERT_NE(mInput, nullptr) << "the first scan did not open the stand-in's output on the JACK server";
        ASSERT_NE(gMIDIManager->FindOutputManagerByName(u"Stand-in Pad"), nullptr)
            << "the first scan did not open the stand-in's input on the JACK server";
        ASSERT_FALSE(gMIDIManager->IsInputPortRegistered(mInput->mPortId)) << "the first scan did not activate the stand-in";
    }
    void TearDown() override {
        sFrameClock.store(nullptr);
        if (gDeckManager) gDeckManager->mMIDIClockOutput.store(0);
        mHardware.reset();
        delete gMIDIManager;
        gMIDIManager = nullptr;
        mStandIn.reset();
        mConnection.reset();
        DeckEndToEnd::TearDown();
    }

    // Deck A holding a 1 kHz sine of `seconds`, paused.
    void LoadSine(double seconds) {
        CSongInfo* song = Song(MakeWave("sine.wav", seconds, "sine 1000 vol 0.5"));
        ASSERT_NE(song, nullptr);
        song->mTempo.store(126.0);
        mManager->LoadSong(0, song, nullptr, false, nullptr);
        ASSERT_TRUE(WaitForBlocks(0, 1));
    }

    std::unique_ptr<JackConnection> mConnection;
    std::unique_ptr<StandInController> mStandIn;
    std::unique_ptr<CHardwareIO> mHardware;
    CMIDIInputManager* mInput = nullptr;
};

}  // namespace

TEST_F(JackMidi, ANoteFromTheControllerPlaysDeckAFromTheNextBlock) {
    LoadSine(5.0);
    auto* play = new UserIO_IntMessageData();
    play->userio_event = kPlay;
    play->deck_id = 0;
    play->deck_set = kDefaultDecks;
    mInput->MapPlainEntry(0, kMIDINoteOn, 0x3B, play);
    ASSERT_TRUE(mConnection->Connect());
    sFrameClock.store(mStandIn->Client(), std::memory_order_release);
    PlayHandled handled(mStandIn->Client(), mManager->GetDecoder(0));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const jack_nframes_t noteCycle = mStandIn->SendNote();
    // Then the blocks after the handling, counted on the server's cycles: on a busy machine a wall
    // clock's wait can pass with hardly a cycle run. Four blocks hold the one open at the handling,
    // one more the server may begin in that same cycle, and the first begun after it.
    const bool reached = testfiles::WaitUntil([&] { return handled.mHandled.load(); });
    const size_t atHandling = sCapturedFrames.load(std::memory_order_acquire);
    const bool rendered = reached && WaitForCapturedFrames(atHandling + 4 * 256);
    const size_t captured = sCapturedFrames.load(std::memory_order_acquire);
    DisconnectAudio();
    ASSERT_NE(noteCycle, 0u);
    ASSERT_TRUE(reached) << "the note never reached deck A";
    ASSERT_TRUE(rendered) << "the stream stopped";
    ASSERT_TRUE(mManager->GetDecoder(0)->IsPlaying());
    ASSERT_TRUE(handled.mDeckPlaying.load()) << "deck A did not play when its play message was handled";
    const jack_nframes_t handledCycle = handled.mFrame.load();

    // The first block that carries sound is the first whose callback began after the note was
    // handled, or an earlier one. The dummy server runs without real-time scheduling, so on a busy
    // machine the program's MIDI input thread may get the processor cycles after the note came, and
    // the mixer's client may miss a cycle: those waits are the machine's. A block whose cycle the
    // server began after the handler read its clock started after deck A played: its silence would
    // be the program's.
    size_t first = 0;
    while (first < captured && std::fabs(sCapture[2 * first]) < 1e-5f) ++first;
    ASSERT_LT(first, captured) << "deck A never sounded";
    const size_t soundBlock = first / 256;
    size_t nextBlock = 0;
    while (nextBlock < captured / 256 && sBlockStart[nextBlock] <= handledCycle) ++nextBlock;
    const jack_nframes_t soundCycle = sBlockStart[soundBlock];
    std::printf("MIDI note: sent in the cycle at frame %u, handled in the one at %u, sounding from the block at %u\n", noteCycle,
                handledCycle, soundCycle);
    EXPECT_GE(handledCycle, noteCycle);
    EXPECT_GE(soundCycle, noteCycle);
    EXPECT_LE(soundBlock, nextBlock) << "the note came at frame " << noteCycle << ", was handled at " << handledCycle
                                     << ", the sound came in the block at " << soundCycle << ", "
                                     << soundBlock - nextBlock << " blocks after the one it was due in";
}

TEST_F(JackMidi, TheClockAtDeckAsTempoPutsTwentyFourClocksPerBeatOnThePortWithoutDrift) {
    LoadSine(2.0);
    const double bpm = mManager->GetDecoder(0)->ReadSongBpm();
    ASSERT_DOUBLE_EQ(bpm, 126.0);
    gDeckManager->mMIDIClockOutput.store(1);
    std::shared_ptr<CMIDIClock> clock = gMIDIManager->GetSharedMIDIClock();
    const double interval = CMIDIClock::ClockIntervalMicroseconds(bpm);
    clock->Start(bpm);
    const double start = clock->NextDueTime() - interval;  // the clock's own start time
    std::this_thread::sleep_for(std::chrono::seconds(30));
    const double stopping = CMIDIClock::NowMicroseconds();
    clock->Stop();
    const double stopped = CMIDIClock::NowMicroseconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // The k-th clock is due at start + k intervals. A clock sent on time is taken by the first
    // server cycle that runs after its due time: each lands within one cycle (one JACK period,
    // 256 frames, counted by the server's frames) of that cycle, over all 30 s, so nothing drifts.
    std::vector<StandInController::Arrival> clocks;
    for (const auto& a : mStandIn->Arrivals())
        if (a.status == 0xF8) clocks.push_back(a);
    const std::vector<double> xruns = mStandIn->XrunTimes();
    const DueJudgement judgement = JudgeAgainstDueTimes(*mStandIn, clocks, start, interval);
    const int32_t far = judgement.far;
    const int32_t judged = judgement.judged;
    const int64_t worst = judgement.worst;
    const int64_t due = ExpectTheWindowsClocks(clocks.size(), start, stopping, stopped, interval, xruns.size());
    std::printf("MIDI clock: %zu of %lld clocks in %.2f s at %.1f BPM; %d judged away from the server's %zu xruns, the farthest "
                "%lld cycles from its own\n",
                clocks.size(), static_cast<long long>(due), (stopping - start) / 1e6, bpm, judged, xruns.size(),
                static_cast<long long>(worst));
    EXPECT_EQ(far, 0) << "clocks more than one period from the cycle they were due in; the farthest " << worst << " cycles";
}

namespace {

// The stand-in also connects an external deck, which the sync manager keeps in step with deck A.
class JackExternalDeck : public JackMidi {
protected:
    void SetUp() override {
        gSyncManager = &mSync;  // the decks join it when they are made
        JackMidi::SetUp();
        gConnectedDeviceRow.store(&kMidiJackRow[0]);
    }
    void TearDown() override {
        gConnectedDeviceRow.store(nullptr);
        JackMidi::TearDown();
        gSyncManager = nullptr;
    }
    static void Send(int32_t id, int32_t deckSet, int32_t value) {
        SendUserIOMessage(id, NewUserIOIntMessage(id, deckSet, 0, value, 0), false);
    }

    CSyncManager mSync;
};

}  // namespace

TEST_F(JackExternalDeck, SyncedToDeckAItPutsTheClockAndTheBeatOnThePortWhenDue) {
    // A click at each beat of 124 BPM.
    constexpr double kBpm = 124.0;
    CSongInfo* song = Song(MakeWave("clicks.wav", 20.0, "square 2.0666667 0 0 4 vol 0.5"));
    ASSERT_NE(song, nullptr);
    song->mTempo.store(kBpm);
    mManager->LoadSong(0, song, nullptr, false, nullptr);
    ASSERT_TRUE(WaitForBlocks(0, 1));
    gDeckManager->mMIDIClockOutput.store(1);
    ASSERT_TRUE(mConnection->Connect());
    sFrameClock.store(mStandIn->Client(), std::memory_order_release);
    Send(kPlay, kDefaultDecks, 1);
    Send(kConnectExternalDecks, kExternalDecks, 1);
    std::shared_ptr<CUserIODJExternalDeckControl> external = mManager->GetExternalDeckControlShared();
    ASSERT_NE(external, nullptr);
    Send(kBeatSync, kExternalDecks, 1);
    ASSERT_EQ(mSync.GetEngagedMaster(), static_cast<CSyncableObject*>(mManager->GetDecoder(0)));
    // The sync manager's tick hands deck A's tempo to the clock.
    for (int i = 0; i < 300 && std::fabs(external->GetClock().GetSyncTempo() - kBpm) > 1e-6; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NEAR(external->GetClock().GetSyncTempo(), kBpm, 1e-6);

    std::shared_ptr<CMIDIClock> clock = gMIDIManager->GetSharedMIDIClock();
    const double interval = CMIDIClock::ClockIntervalMicroseconds(kBpm);
    // The clock starts with the first block rendered after the press: one that had not ended
    // before it, and had begun by just after it. On a busy machine the mixer's thread may render a
    // cycle's block well into the cycle, so the server's frame at the press does not tell which;
    // beats counted from the last block it can be may come as many cycles sooner as blocks were
    // open then.
    const size_t endedBefore = sCapturedFrames.load() / 256;
    Send(kPlay, kExternalDecks, 1);
    const double start = clock->NextDueTime() - interval;  // the MIDI clock's start
    const size_t first = sBlocksBegun.load();
    const auto startCycles = static_cast<int64_t>(first - endedBefore);
    ASSERT_TRUE(clock->IsRunning());
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const size_t blocksAtStop = sCapturedFrames.load() / 256;
    const double stopping = CMIDIClock::NowMicroseconds();
    Send(kPlay, kExternalDecks, 0);
    const double stopped = CMIDIClock::NowMicroseconds();
    EXPECT_FALSE(clock->IsRunning());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Send(kDisconnectExternalDecks, kExternalDecks, 1);
    DisconnectAudio();

    std::vector<StandInController::Arrival> clocks, beats;
    for (const auto& a : mStandIn->Arrivals()) {
        if (a.status == 0xF8) clocks.push_back(a);
        if (a.status == 0xBA) beats.push_back(a);
    }
    constexpr double kPeriod = 256.0 * 1e6 / 44100.0;
    const std::vector<double> xrunTimes = mStandIn->XrunTimes();
    auto xrunBetween = [&xrunTimes](double from, double to) {
        return std::any_of(xrunTimes.begin(), xrunTimes.end(), [&](double x) { return x >= from && x <= to; });
    };
    // Beat k of the clock (from 0) is due k beats after the start, and says 1 to 4 in the bar. The
    // program sends every beat in order; the server may lose one in an xrun, as it loses clocks. So
    // each message is matched to the first beat after the one matched before it that says what it
    // says: a beat skipped is one lost, and only where the server reported an xrun between the
    // messages around it. A message saying what the one before it said is a beat sent twice.
    // How many were due is counted below from the blocks rendered, which lost cycles hold back.
    ASSERT_GE(beats.size(), 2u) << "the clock sent no beats";
    std::vector<size_t> beatOf(beats.size());
    size_t lost = 0;
    for (size_t i = 0; i < beats.size(); ++i) {
        ASSERT_TRUE(beats[i].value >= 1 && beats[i].value <= 4) << "beat message " << i << " says " << int{beats[i].value};
        const size_t expected = i == 0 ? 0 : beatOf[i - 1] + 1;
        size_t k = expected;
        while (k % 4 + 1 != beats[i].value) ++k;
        beatOf[i] = k;
        if (k == expected) continue;
        EXPECT_FALSE(i > 0 && beats[i].value == beats[i - 1].value) << "beat message " << i << " repeats the beat before it";
        const double from = i == 0 ? start : beats[i - 1].steadyMicroseconds;
        EXPECT_TRUE(xrunBetween(from - kPeriod, beats[i].steadyMicroseconds + kPeriod))
            << "beats " << expected << " to " << k - 1 << " are missing where the server lost no cycle";
        lost += k - expected;
    }
    const DueJudgement clockJudgement = JudgeAgainstDueTimes(*mStandIn, clocks, start, interval, true);
    // The clock moves with the audio blocks: it starts from 0 in the first block rendered after the
    // press, and beat k is due in the block in which k beats of frames have passed. The block
    // rendered in the cycle of frame X sounds from X + 256: its beat message reaches the port
    // within one period of that, in the cycle of X + 256 or X + 512. Cycles the busy server lost
    // hold the clock and deck A alike. A beat is stamped with the steady clock's time when the
    // block before it was rendered, and the port places it by when its cycles ran: where the server
    // reported lost cycles between that block and the message, or ran its cycles late and then back
    // to back, that time and the frames part, and the beat is not judged, as the clocks are not.
    // A beat goes out up to the send-ahead (10 ms) before its time, from a forecast the block before
    // renewed: where the mixer lost cycles after that (in the four blocks before the beat's own),
    // deck A reached the beat as much later, which a message already sent cannot follow; that beat
    // is not judged either. Cycles lost before the send are the program's to follow.
    const double framesPerBeat = 44100.0 * 60.0 / kBpm;
    const size_t blocks = sCapturedFrames.load() / 256;
    DueJudgement beatJudgement;
    const std::vector<StandInController::Cycle> cycles = mStandIn->Cycles();
    for (size_t i = 0; i < beats.size(); ++i) {
        const auto blocksIn = static_cast<size_t>(std::ceil(static_cast<double>(beatOf[i]) * framesPerBeat / 256.0));
        const size_t due = first + (blocksIn > 0 ? blocksIn - 1 : 0);
        if (due >= blocks) break;
        size_t dueCycle = 0;
        while (dueCycle < cycles.size() && cycles[dueCycle].frame < sBlockStart[due]) ++dueCycle;
        if (dueCycle == cycles.size()) break;
        const double arrived = beats[i].steadyMicroseconds, dueTime = cycles[dueCycle].steadyMicroseconds;
        if (xrunBetween(std::min(arrived, dueTime) - 3 * kPeriod, std::max(arrived, dueTime) + kPeriod)) continue;
        if (!CyclesOnSchedule(cycles, dueCycle, beats[i].frame)) continue;
        if (MixerLostCycles(due, due)) continue;
        ++beatJudgement.judged;
        const int64_t off = (static_cast<int64_t>(beats[i].frame) - static_cast<int64_t>(sBlockStart[due])) / 256;
        beatJudgement.worst = std::max(beatJudgement.worst, std::abs(off));
        beatJudgement.far += off < -startCycles || off > 2;
    }
    const size_t xruns = mStandIn->XrunTimes().size();
    std::printf("External deck: %zu clocks and %zu beats in 10 s at %.1f BPM; %d and %d judged away from the server's %zu "
                "xruns, the farthest %lld and %lld cycles from their own; %lld blocks open at the press\n",
                clocks.size(), beats.size(), kBpm, clockJudgement.judged, beatJudgement.judged, xruns,
                static_cast<long long>(clockJudgement.worst), static_cast<long long>(beatJudgement.worst),
                static_cast<long long>(startCycles));
    // 24 clocks a beat: every clock of the window but one at its end, or those lost in xruns.
    ExpectTheWindowsClocks(clocks.size(), start, stopping, stopped, interval, xruns);
    // Every beat due before the stop, but one at its edge.
    size_t dueBeats = 0;
    while (first + static_cast<size_t>(std::ceil(static_cast<double>(dueBeats) * framesPerBeat / 256.0)) < blocksAtStop) ++dueBeats;
    EXPECT_LE(beatOf.back() + 1, dueBeats + 1);
    EXPECT_GE(beats.size() + lost + 1, dueBeats);
    EXPECT_EQ(clockJudgement.far, 0) << "the farthest clock " << clockJudgement.worst << " cycles from its due cycle";
    EXPECT_EQ(beatJudgement.far, 0) << "the farthest beat " << beatJudgement.worst << " cycles from its due cycle";
}
