#include "AudioTestSupport.h"
#include "MessageIds.h"
#include "audio/StandalonePlayer.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "../support/BusSpy.h"
#include "../support/DeckTestSupport.h"
#include "../support/TestFiles.h"
#include "platform/RealtimeGuard.h"
#include "platform/Threads.h"
#include "platform/WaveOut.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

using namespace audiotest;

namespace {

// The clip repeated to the given frames.
Block Loop(const Block& clip, int32_t frames) {
    Block out(2 * static_cast<size_t>(frames));
    for (size_t i = 0; i < out.size(); ++i) out[i] = clip[i % clip.size()];
    return out;
}

// Polls until the condition holds; false when it still did not after the hang bound.
template <class Condition>
bool WaitUntil(Condition condition) {
    return testfiles::WaitUntil(condition, std::chrono::seconds(5));
}

// Counts the player's writes: each is one rendered buffer, queued or (when writes fail) dropped. The
// tests follow the worker by this count rather than by the deck's position, whose lock, taken while
// the worker renders, would make the deck render a silent piece and restart its filter.
std::atomic<int32_t> sWrites{0};
class CountingWaveOut : public platform::MemoryWaveOut {
public:
    int32_t Write(platform::WaveBuffer* buffer) override {
        const int32_t result = MemoryWaveOut::Write(buffer);
        sWrites.fetch_add(1);
        return result;
    }
};

// The wave output the player gets: in memory, opening or failing as the test says.
platform::MemoryWaveOut* sMemoryOut = nullptr;
int32_t sOpenResult = platform::kWaveOk;
std::unique_ptr<platform::WaveOut> MakeMemoryWaveOut() {
    auto out = std::make_unique<CountingWaveOut>();
    out->mOpenResult = sOpenResult;
    sMemoryOut = out.get();
    return out;
}

// A clock that moves only when the test moves it, and counts how often the pacing worker's loop
// reads it: not other threads, nor what it renders (the render runs real-time and may read the
// clock itself); those reads say nothing about the pacing.
std::atomic<uint32_t> sNow{100000};
std::atomic<int32_t> sWorkerClockReads{0};
std::atomic<const CThreadedTask*> sPacer{nullptr};
uint32_t FakeClock() {
    const CThreadedTask* pacer = sPacer.load();
    if (pacer && pacer->IsWorkerThread() && !platform::IsRealtimeThread()) sWorkerClockReads.fetch_add(1);
    return sNow.load();
}

// Plays the memory output's queue as a device would, on a thread of its own.
class DevicePump {
public:
    explicit DevicePump(platform::MemoryWaveOut* out)
        : mThread([this, out] {
              while (!mStop.load())
                  if (!out->PlayNext()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }) {}
    ~DevicePump() { Stop(); }
    void Stop() {
        mStop.store(true);
        if (mThread.joinable()) mThread.join();
    }

private:
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

// Records the player's broadcasts.
// What the player tells the rest of the program.
struct BroadcastLog : BusSpy {
    BroadcastLog() : BusSpy{kShowSoundCardError, kStandalonePlayerPlovastrindMode} {}
    bool AllCarry(intptr_t q) const {
        for (const Entry& e : Entries())
            if (e.q != q) return false;
        return true;
    }
};

class StandalonePlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sOpenResult = platform::kWaveOk;
        sMemoryOut = nullptr;
        sWrites.store(0);
        platform::SetWaveOutFactoryForTesting(&MakeMemoryWaveOut);
        mDecoder.mPlaying = true;
        mDecks.mDecoders[0] = &mDecoder;
        gDeckManager = &mDecks;
    }
    void TearDown() override {
        gStandalonePlayer = nullptr;
        gDeckManager = nullptr;
        platform::SetWaveOutFactoryForTesting(nullptr);
        platform::SetMillisecondClockForTesting(nullptr);
        sPacer.store(nullptr);
    }

    // Puts the clock under the test's control; the pacing worker's reads are counted from now on.
    void UseFakeClock(const CThreadedTask* pacer) {
        sWorkerClockReads.store(0);
        sPacer.store(pacer);
        platform::SetMillisecondClockForTesting(&FakeClock);
    }
    // Waits until the pacing worker has read the clock twice more. Each read counted here saw the
    // clock as it is now; the worker renders after a read, so after the second one it has rendered
    // all the time the clock shows and its last tick is the clock's current time.
    static void WaitForClockReads() {
        const int32_t seen = sWorkerClockReads.load();
        ASSERT_TRUE(WaitUntil([&] { return sWorkerClockReads.load() >= seen + 2; }));
    }
    // Moves the clock on and waits until the pacing worker has rendered the time.
    static void AdvanceClock(uint32_t ms) {
        sNow.fetch_add(ms);
        WaitForClockReads();
    }
    // In frames of the 44100 Hz clip.
    double Position() {
        CLockGuard lock(mDecoder.mLock);
        return std::round(mDecoder.mPlayPosition * 44100.0);
    }

    // Four frames that cover the conversion's edges, looping.
    Block mClip = {1.0f, -1.0f, 1.5f, -1.5f, 0.99999f, 0.5f / 32768.0f, 0.25f, -0.25f};
    CTurntableDecoder mDecoder;
    std::unique_ptr<decktest::MemoryDeck> mDeck = std::make_unique<decktest::MemoryDeck>(mDecoder, Loop(mClip, 262144), 44100.0);
    CDeckManager mDecks;
};

// The render routine of the fake device's own tests: counts what it is asked for.
std::atomic<int64_t> sRenderedFrames{0};
std::atomic<int32_t> sRenderCalls{0};
std::atomic<int32_t> sLargestCall{0};
std::atomic<int32_t> sLastCall{0};
void CountingRender(int32_t frames, AudioChannelBlock*, AudioChannelBlock* output) {
    sRenderedFrames.fetch_add(frames);
    sRenderCalls.fetch_add(1);
    if (frames > sLargestCall.load()) sLargestCall.store(frames);
    sLastCall.store(frames);
    if (output->channelCount < 2 || output->bytesPerChannel != 4096 || output->one != 1) sLargestCall.store(-1);
}
void ResetRenderCounts() {
    sRenderedFrames.store(0);
    sRenderCalls.store(0);
    sLargestCall.store(0);
    sLastCall.store(0);
}

// The same set-up for the suites of the fake device and of the wave output.
class FakeAudioDeviceThread : public StandalonePlayerTest {};
class WaveOutPlayer : public StandalonePlayerTest {};

}  // namespace

// --- The fake device ---------------------------------------------------------------------------

TEST(FakeAudioDevicePacing, RendersTheElapsedTimeInStepsOfAtMost32Frames) {
    struct Case {
        uint64_t elapsedMs;
        int64_t frames;
        int32_t calls;
        int32_t lastCall;
    };
    const Case cases[] = {
        {30, 1014, 32, 22},    // more than a period counts as one period (23 ms)
        {12, 1014, 32, 22},    // more than half a period too
        {23, 1014, 32, 22},
        {11, 485, 16, 5},      // a short time is used unchanged
        {1, 44, 2, 12},
        {0, 0, 0, 0},
        {60000, 1014, 32, 22}, // a long stall never renders a catch-up burst
    };
    CFakeAudioDevice device(&CountingRender);
    EXPECT_EQ(device.GetPeriodMs(), 23u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsedMs);
        ResetRenderCounts();
        EXPECT_EQ(device.RenderElapsed(c.elapsedMs), c.frames);
        EXPECT_EQ(sRenderedFrames.load(), c.frames);
        EXPECT_EQ(sRenderCalls.load(), c.calls);
        EXPECT_EQ(sLastCall.load(), c.lastCall);
        EXPECT_LE(sLargestCall.load(), 32);
        EXPECT_GE(sLargestCall.load(), 0);  // the output block is the device's 2 x 4096-byte block
    }
}

TEST_F(FakeAudioDeviceThread, RendersWhatTheClockSaysHasPassed) {
    ResetRenderCounts();
    CFakeAudioDevice device(&CountingRender);
    UseFakeClock(&device);
    device.StartThread();
    WaitForClockReads();
    EXPECT_EQ(sRenderedFrames.load(), 0);  // the clock stands still: nothing to render

    AdvanceClock(30);
    EXPECT_EQ(sRenderedFrames.load(), 1014);
    WaitForClockReads();
    EXPECT_EQ(sRenderedFrames.load(), 1014);  // nothing more while the clock stands

    AdvanceClock(11);
    EXPECT_EQ(sRenderedFrames.load(), 1014 + 485);
    EXPECT_LE(sLargestCall.load(), 32);
    device.StopThread();
    EXPECT_FALSE(device.HasThread());
}

// --- The render routine ------------------------------------------------------------------------

TEST_F(StandalonePlayerTest, RendersDeckAUnderTheRealtimeGuard) {
    CStandalonePlayer player(&mDecoder);
    std::vector<float> left(1000, 7.0f), right(1000, 7.0f);
    AudioChannelBlock input;
    AudioChannelBlock output{2, 4000, 1, {left.data(), right.data()}};
    for (int32_t pass = 0; pass < 2; ++pass)
        Realtime([&] { CStandalonePlayer::AudioCallback(1000, &input, &output); });  // not a multiple of 32
    const Block expected = decktest::RenderedFromStart(Loop(mClip, 262144), 2000);
    for (int32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(left[i], expected[2 * (1000 + i)]) << i;
        ASSERT_EQ(right[i], expected[2 * (1000 + i) + 1]) << i;
    }
    EXPECT_EQ(Position(), 2000.0);
}

TEST_F(StandalonePlayerTest, LeavesAOneChannelOutputAloneAndIsSilentWithoutDeckA) {
    CStandalonePlayer player(&mDecoder);
    std::vector<float> left(64, 7.0f), right(64, 7.0f);
    AudioChannelBlock input;
    AudioChannelBlock mono{1, 256, 1, {left.data(), nullptr}};
    Realtime([&] { CStandalonePlayer::AudioCallback(64, &input, &mono); });
    EXPECT_EQ(left, std::vector<float>(64, 7.0f));
    EXPECT_EQ(Position(), 0.0);

    AudioChannelBlock stereo{2, 256, 1, {left.data(), right.data()}};
    mDecks.mDecoders[0] = nullptr;
    Realtime([&] { CStandalonePlayer::AudioCallback(64, &input, &stereo); });
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
    EXPECT_EQ(right, std::vector<float>(64, 0.0f));

    std::fill(left.begin(), left.end(), 7.0f);
    gDeckManager = nullptr;
    Realtime([&] { CStandalonePlayer::AudioCallback(64, &input, &stereo); });
    EXPECT_EQ(left, std::vector<float>(64, 0.0f));
}

// --- Start, stop and what they announce --------------------------------------------------------

TEST_F(StandalonePlayerTest, WithoutADeviceTheFakeDevicePacesDeckAInRealTime) {
    sOpenResult = platform::kWaveNoDevice;
    BroadcastLog log;
    CStandalonePlayer player(&mDecoder);
    UseFakeClock(&player.GetFakeDevice());
    gStandalonePlayer = &player;
    StartStandalonePlayer();
    ASSERT_TRUE(player.IsRunning());
    EXPECT_FALSE(player.GetNativeWin()->IsOpen());
    EXPECT_TRUE(player.GetFakeDevice().HasThread());
    EXPECT_TRUE(player.GetNativeWin()->HasThread());  // it keeps running idle

    // The position is read only while the worker has nothing to render, so the read never makes
    // a render step find the deck's lock taken.
    WaitForClockReads();
    const double start = Position();
    AdvanceClock(30);
    EXPECT_EQ(Position(), start + 1014);
    AdvanceClock(23);
    EXPECT_EQ(Position(), start + 2028);

    StopStandalonePlayer();
    EXPECT_FALSE(player.IsRunning());
    EXPECT_FALSE(player.GetFakeDevice().HasThread());
    EXPECT_FALSE(player.GetNativeWin()->HasThread());
    const double stopped = Position();
    sNow.fetch_add(30);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Position(), stopped);
    EXPECT_EQ(log.Count(kShowSoundCardError, 1), 1);
    EXPECT_EQ(log.Count(kShowSoundCardError, 0), 1);
}

TEST_F(StandalonePlayerTest, AnnouncesTheSoundCardErrorOncePerStart) {
    sOpenResult = platform::kWaveNoDevice;
    BroadcastLog log;
    CStandalonePlayer player(&mDecoder);
    gStandalonePlayer = &player;
    StartStandalonePlayer();
    StartStandalonePlayer();  // while running: nothing happens
    EXPECT_EQ(log.Count(kShowSoundCardError, 1), 1);
    EXPECT_EQ(log.Count(kShowSoundCardError, 0), 0);

    player.StopStandalonePlayer();
    player.StopStandalonePlayer();  // while stopped: nothing happens
    EXPECT_EQ(log.Count(kShowSoundCardError, 0), 1);

    StartStandalonePlayer();  // the next start tries the device again
    EXPECT_EQ(log.Count(kShowSoundCardError, 1), 2);
    player.StopStandalonePlayer();
    EXPECT_TRUE(log.AllCarry(reinterpret_cast<intptr_t>(&player)));
}

TEST_F(StandalonePlayerTest, AnnouncesItsModeOnTheFirstStartAndOnEveryControllerMode) {
    sOpenResult = platform::kWaveNoDevice;
    BroadcastLog log;
    CStandalonePlayer player(&mDecoder);
    gStandalonePlayer = &player;
    EXPECT_EQ(log.Count(kStandalonePlayerPlovastrindMode, 1), 0);
    StartStandalonePlayer();
    player.StopStandalonePlayer();
    StartStandalonePlayer();
    EXPECT_EQ(log.Count(kStandalonePlayerPlovastrindMode, 1), 1);

    // Every receiver still sees the mode messages: the player answers false.
    const int32_t modes[] = {kVCI300Mode, kNumarkNS7Mode, kDenonHCXMode, kNumarkNK14Mode,
                             kAHDXMode,   kDDJS1Mode,     kNS6Mode,      kNovationTwitchMode};
    int expected = 1;
    for (int32_t id : modes) {
        EXPECT_FALSE(BroadcastMessage(id, 0, 0));
        EXPECT_EQ(log.Count(kStandalonePlayerPlovastrindMode, 1), ++expected) << id;
    }
    // The deck's buffer answers the disconnected mode too; the player itself announces nothing.
    BroadcastMessage(kDisconnectedMode, 1, 0);
    EXPECT_EQ(log.Count(kStandalonePlayerPlovastrindMode, 1), expected);
    player.StopStandalonePlayer();
    EXPECT_TRUE(log.AllCarry(reinterpret_cast<intptr_t>(&player)));
}

TEST_F(StandalonePlayerTest, AHeldOutputOpensAtTheReleaseUnlessThePlayerStoppedMeanwhile) {
    struct Case {
        const char* name;
        int32_t openResult;
        bool nativeOpen;
    } cases[] = {{"a device: the output opens", platform::kWaveOk, true},
                 {"no device: the fake device paces deck A", platform::kWaveNoDevice, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sOpenResult = c.openResult;
        BroadcastLog log;
        CStandalonePlayer player(&mDecoder);
        gStandalonePlayer = &player;
        HoldStandaloneOutput();
        StartStandalonePlayer();
        // The player runs and says so while nothing is opened yet.
        EXPECT_TRUE(player.IsRunning());
        EXPECT_TRUE(player.IsOutputDue());
        EXPECT_EQ(log.Count(kStandalonePlayerPlovastrindMode, 1), 1);
        EXPECT_FALSE(player.GetNativeWin()->HasThread());
        EXPECT_FALSE(player.GetFakeDevice().HasThread());
        EXPECT_EQ(log.Count(kShowSoundCardError, 1), 0);

        ReleaseStandaloneOutput();
        EXPECT_FALSE(player.IsOutputDue());
        EXPECT_EQ(player.GetNativeWin()->IsOpen(), c.nativeOpen);
        EXPECT_TRUE(player.GetNativeWin()->HasThread());
        EXPECT_EQ(player.GetFakeDevice().HasThread(), !c.nativeOpen);
        EXPECT_EQ(log.Count(kShowSoundCardError, 1), c.nativeOpen ? 0 : 1);
        ReleaseStandaloneOutput();  // again: nothing more
        EXPECT_EQ(log.Count(kShowSoundCardError, 1), c.nativeOpen ? 0 : 1);
        player.StopStandalonePlayer();

        // Stopped while held (a controller took over): the release opens nothing, and a later start
        // opens the output at once.
        HoldStandaloneOutput();
        StartStandalonePlayer();
        StopStandalonePlayer();
        ReleaseStandaloneOutput();
        EXPECT_FALSE(player.IsRunning());
        EXPECT_FALSE(player.GetNativeWin()->HasThread());
        EXPECT_FALSE(player.GetFakeDevice().HasThread());
        StartStandalonePlayer();
        EXPECT_EQ(player.GetNativeWin()->IsOpen(), c.nativeOpen);
        EXPECT_EQ(player.GetFakeDevice().HasThread(), !c.nativeOpen);
        player.StopStandalonePlayer();
        gStandalonePlayer = nullptr;
    }
}

// --- The wave output ---------------------------------------------------------------------------

TEST(WaveOutConversion, ScalesTruncatesAndClampsTo16Bit) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        float left;
        int16_t out;
        int16_t outOfNegated;  // the right channel carries -left, so that a swapped channel shows
    };
    const Case cases[] = {
        {1.0f, 32767, -32768},        {-1.0f, -32768, 32767},     {1.5f, 32767, -32768},
        {0.99999f, 32767, -32767},    {0.5f / 32768.0f, 0, 0},     {-1.5f / 32768.0f, -1, 1},
        {0.25f, 8192, -8192},         {0.0f, 0, 0},                {kInf, 32767, -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0},
    };
    for (const Case& c : cases) {
        const float left = c.left, right = -c.left;
        int16_t frame[2] = {1234, 1234};
        CNativeWin::ConvertToPcm16(&left, &right, frame, 1);
        EXPECT_EQ(frame[0], c.out) << c.left;
        EXPECT_EQ(frame[1], c.outOfNegated) << c.left;
    }
}

TEST_F(WaveOutPlayer, PlaysDeckAThroughTheGainFader) {
    BroadcastLog log;
    CStandalonePlayer player(&mDecoder);
    gStandalonePlayer = &player;
    StartStandalonePlayer();
    ASSERT_TRUE(player.GetNativeWin()->IsOpen());
    EXPECT_FALSE(player.GetFakeDevice().HasThread());
    EXPECT_EQ(log.Count(kShowSoundCardError, 1), 0);

    platform::MemoryWaveOut* out = sMemoryOut;
    auto playedFrames = [&] { return static_cast<int64_t>(out->PlayedSamples().size() / 2); };
    // The device plays as fast as the player fills it; the test plays it itself, so that a busy
    // machine cannot run it past the song meanwhile.
    auto playUntil = [&](int64_t frames) {
        return WaitUntil([&] {
            if (playedFrames() >= frames) return true;
            out->PlayNext();
            return playedFrames() >= frames;
        });
    };
    ASSERT_TRUE(playUntil(1024));
    // Frame k of the output is frame k of what the deck renders, converted.
    Block rendered = decktest::RenderedFromStart(Loop(mClip, 262144), 1024);
    auto converted = [&](int64_t frame, int32_t c, float gain) {
        const float left = gain * rendered[2 * frame], right = gain * rendered[2 * frame + 1];
        int16_t pcm[2];
        CNativeWin::ConvertToPcm16(&left, &right, pcm, 1);
        return pcm[c];
    };
    std::vector<int16_t> played = out->PlayedSamples();
    for (int32_t i = 0; i < 2 * 1024; ++i) ASSERT_EQ(played[i], converted(i / 2, i % 2, 1.0f)) << i;

    // The fader ramps to the new gain; what was queued before still plays at the old one.
    SetStandalonePlayerGain(0.5f);
    const int64_t from = playedFrames();
    ASSERT_TRUE(playUntil(from + 11 * 1024));
    player.StopStandalonePlayer();
    played = out->PlayedSamples();
    ASSERT_LT(from + 11 * 1024, 262144);
    rendered = decktest::RenderedFromStart(Loop(mClip, 262144), static_cast<int32_t>(from + 11 * 1024));
    for (int64_t frame = from + 10 * 1024; frame < from + 11 * 1024; ++frame)
        for (int32_t c = 0; c < 2; ++c) ASSERT_NEAR(played[2 * frame + c], converted(frame, c, 0.5f), 1) << frame;
}

TEST_F(WaveOutPlayer, QueuesAtMostEightBuffers) {
    CStandalonePlayer player(&mDecoder);
    gStandalonePlayer = &player;
    StartStandalonePlayer();
    platform::MemoryWaveOut* out = sMemoryOut;
    ASSERT_TRUE(WaitUntil([&] { return out->QueuedCount() == 8; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));  // the worker waits for a free one
    EXPECT_EQ(out->QueuedCount(), 8);
    EXPECT_EQ(player.GetNativeWin()->GetFreeBufferCount(), 0);
    EXPECT_EQ(Position(), 8 * 1024.0);

    out->PlayNext();
    EXPECT_TRUE(WaitUntil([&] { return sWrites.load() == 9; }));
    EXPECT_EQ(Position(), 9 * 1024.0);
    EXPECT_TRUE(WaitUntil([&] { return out->QueuedCount() == 8; }));

    DevicePump pump(out);
    player.StopStandalonePlayer();
    EXPECT_EQ(out->QueuedCount(), 0);  // the stop waited until everything had played
}

TEST_F(WaveOutPlayer, StopReleasesEverythingAndTheNextStartOpensAgain) {
    CStandalonePlayer player(&mDecoder);
    gStandalonePlayer = &player;
    StartStandalonePlayer();
    platform::MemoryWaveOut* out = sMemoryOut;
    {
        DevicePump pump(out);
        ASSERT_TRUE(WaitUntil([&] { return out->PlayedSamples().size() >= 2 * 4096; }));
        player.StopStandalonePlayer();
    }
    EXPECT_FALSE(out->IsOpen());
    EXPECT_EQ(out->CloseCount(), 1);
    EXPECT_EQ(out->PreparedCount(), 0);
    EXPECT_FALSE(player.GetNativeWin()->IsOpen());

    StartStandalonePlayer();
    EXPECT_TRUE(out->IsOpen());
    EXPECT_EQ(out->OpenCount(), 2);
    const size_t before = out->PlayedSamples().size();
    {
        DevicePump pump(out);
        ASSERT_TRUE(WaitUntil([&] { return out->PlayedSamples().size() >= before + 2 * 4096; }));
        player.StopStandalonePlayer();
    }
    EXPECT_EQ(out->CloseCount(), 2);
    EXPECT_EQ(out->PreparedCount(), 0);
}

TEST_F(WaveOutPlayer, DropsABlockThatCannotBeWritten) {
    // Noise, so that every played buffer tells which rendered buffer it is.
    const Block noise = Noise(262144, 3);
    mDeck.reset();
    mDeck = std::make_unique<decktest::MemoryDeck>(mDecoder, noise, 44100.0);
    mDecoder.mPlaying = true;
    CStandalonePlayer player(&mDecoder);
    gStandalonePlayer = &player;
    StartStandalonePlayer();
    platform::MemoryWaveOut* out = sMemoryOut;
    std::vector<int16_t> played;
    size_t failingFrom = 0;
    {
        DevicePump pump(out);
        ASSERT_TRUE(WaitUntil([&] { return out->PlayedSamples().size() >= 2 * 1024; }));
        out->mWriteResult = platform::kWaveError;
        ASSERT_TRUE(WaitUntil([&] { return out->QueuedCount() == 0; }));
        failingFrom = out->PlayedSamples().size();
        const int32_t writesFrom = sWrites.load();
        // The worker keeps rendering and dropping blocks; nothing reaches the output meanwhile.
        ASSERT_TRUE(WaitUntil([&] { return sWrites.load() >= writesFrom + 3; }));
        EXPECT_EQ(out->PlayedSamples().size(), failingFrom);
        out->mWriteResult = platform::kWaveOk;
        ASSERT_TRUE(WaitUntil([&] { return out->PlayedSamples().size() >= failingFrom + 2 * 2048; }));
        player.StopStandalonePlayer();
        played = out->PlayedSamples();
    }
    // Each played buffer is 1024 consecutive frames; the first one after the failures starts with
    // a newly rendered block, not with a dropped one.
    ASSERT_EQ(played.size() % 2048, 0u);
    const int32_t renderedBuffers = static_cast<int32_t>(std::min(256.0, Position() / 1024 + 2));
    const Block rendered = decktest::RenderedFromStart(noise, 1024 * renderedBuffers);
    std::vector<int16_t> expected(rendered.size());
    {
        Block left(rendered.size() / 2), right(rendered.size() / 2);
        for (size_t i = 0; i < left.size(); ++i) left[i] = rendered[2 * i], right[i] = rendered[2 * i + 1];
        CNativeWin::ConvertToPcm16(left.data(), right.data(), expected.data(), static_cast<int32_t>(left.size()));
    }
    // Each played buffer is one whole rendered buffer.
    auto which = [&](size_t b) {
        for (int32_t k = 0; k < renderedBuffers; ++k)
            if (std::equal(played.begin() + 2048 * b, played.begin() + 2048 * (b + 1), expected.begin() + 2048 * k))
                return k;
        return -1;
    };
    for (size_t b = 0; b < played.size() / 2048; ++b) ASSERT_GE(which(b), 0) << b;
    EXPECT_GE(which(failingFrom / 2048) - which(failingFrom / 2048 - 1), 1 + 3);
    EXPECT_EQ(out->PreparedCount(), 0);
}

TEST(WaveOutPortAudio, OpensTheDefaultDeviceOrFailsCleanly) {
    platform::SetWaveOutFactoryForTesting(nullptr);
    std::unique_ptr<platform::WaveOut> out = platform::CreateWaveOut();
    std::atomic<int32_t> done{0};
    auto onDone = [](void* instance, platform::WaveBuffer*) { static_cast<std::atomic<int32_t>*>(instance)->fetch_add(1); };
    std::vector<uint8_t> silence(4096, 0);
    platform::WaveBuffer buffer;
    buffer.data = silence.data();
    buffer.length = 4096;
    const int32_t result = out->Open(platform::WaveFormat{}, onDone, &done);
    if (result != platform::kWaveOk) {
        // No sound card: the player then falls back to its fake device.
        EXPECT_FALSE(out->IsOpen());
        EXPECT_EQ(out->Write(&buffer), platform::kWaveNotOpen);
        return;
    }
    EXPECT_EQ(out->Write(&buffer), platform::kWaveUnprepared);
    ASSERT_EQ(out->Prepare(&buffer), platform::kWaveOk);
    ASSERT_EQ(out->Write(&buffer), platform::kWaveOk);
    EXPECT_TRUE(WaitUntil([&] { return done.load() == 1; }));
    EXPECT_TRUE(buffer.flags.load() & platform::kWaveBufferDone);
    EXPECT_EQ(out->Unprepare(&buffer), platform::kWaveOk);
    EXPECT_EQ(out->Close(), platform::kWaveOk);
    EXPECT_FALSE(out->IsOpen());
}
