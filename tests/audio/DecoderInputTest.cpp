/*
 * Drives the deck and sample-player audio sources with decoders that play ramp clips from memory,
 * and compares what comes out with a reference rendering. Process renders one step of at most 32
 * frames and appends it; a deck input's Run then hands out the collected block and restarts the
 * write position, so the steps come first. Both fixtures point a global manager at a member of
 * their own and clear it in TearDown. Other checks cover fades, the limiter and the waking of a
 * decoder's reader.
 */
#include "AudioTestSupport.h"
#include "audio/DecoderInput.h"
#include "audio/SamplePlayerDecoderInput.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "deck/ScratchDynBuffer.h"
#include "deck/TurntableDecoder.h"
#include "platform/RealtimeGuard.h"
#include "../support/DeckTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace audiotest;

namespace {

// A clip whose frame i holds (i + 1, -(i + 1)) / 10000.
Block Ramp(int32_t frames) {
    Block b(2 * static_cast<size_t>(frames));
    // Neighbouring frames differ by 0.0001 and the two channels in sign, so a sample taken from
    // the wrong frame or channel does not match. Frame 10 holds 0.0011 and -0.0011.
    for (int32_t i = 0; i < frames; ++i) b[2 * i] = (i + 1) / 10000.0f, b[2 * i + 1] = -(i + 1) / 10000.0f;
    return b;
}

// Puts a playing decoder in deck slot 1, which is why the tests build their input with 1. The
// order of the members matters: the reference and the deck are built from the clip and decoder
// declared above them.
class CDecoderInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        mDecoder.mPlaying = true;
        mDecks.mDecoders[1] = &mDecoder;
        gDeckManager = &mDecks;
    }
    void TearDown() override { gDeckManager = nullptr; }

    // One callback: the deck rendered in 32-frame steps, then collected.
    const float* Callback(CDecoderInput& input, int32_t frames) {
        // Room for one frame although a step asks for up to 32: the audio goes to the input's own
        // buffer, and nothing may be written here.
        Block unused(2);
        return Realtime([&] {
            for (int32_t done = 0; done < frames; done += 32) input.Process(unused.data(), std::min(32, frames - done));
            return input.Run(unused.data(), frames);
        });
    }

    Block mClip = Ramp(10000);
    Block mExpected = decktest::RenderedFromStart(mClip, 200);
    CTurntableDecoder mDecoder;
    decktest::MemoryDeck mDeck{mDecoder, mClip, 44100.0};
    CScratchDynBuffer& mBuffer = mDeck.buffer;
    CDeckManager mDecks;
};

}  // namespace

TEST_F(CDecoderInputTest, CollectsWhatTheDeckRenderedInSteps) {
    CDecoderInput input(1);
    const float* first = Callback(input, 100);
    EXPECT_EQ(first, input.GetRenderBuffer());
    EXPECT_FLOAT_EQ(first[2 * 10], mExpected[2 * 10]);
    EXPECT_FLOAT_EQ(first[2 * 99 + 1], mExpected[2 * 99 + 1]);
    const float* second = Callback(input, 100);  // the write position restarted
    EXPECT_FLOAT_EQ(second[0], mExpected[2 * 100]);
    EXPECT_EQ(input.mWritePosition, 0);
}

TEST_F(CDecoderInputTest, BypassSilencesButTheDeckAdvances) {
    CDecoderInput input(1);
    input.SetBypass(true);
    const float* out = Callback(input, 64);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[127], 0.0f);
    // The play position is in seconds, so 64 frames are 64 / 44100. A bypass that skipped the
    // rendering would leave it at 0.
    EXPECT_DOUBLE_EQ(mDecoder.mPlayPosition * 44100.0, 64.0);
}

TEST_F(CDecoderInputTest, NoDecoderGivesSilenceNotTheLastAudio) {
    CDecoderInput input(1);
    Callback(input, 64);
    mDecks.mDecoders[1] = nullptr;
    const float* out = Callback(input, 64);
    for (int32_t i = 0; i < 128; ++i) ASSERT_EQ(out[i], 0.0f) << i;
}

TEST_F(CDecoderInputTest, UnrenderedFramesAreSilence) {
    CDecoderInput input(1);
    Callback(input, 64);
    Block unused(2);
    // Renders 32 frames where 64 are collected next. Frames 32 to 63 would still hold the previous
    // callback's audio if Run did not silence them.
    Realtime([&] { input.Process(unused.data(), 32); });
    const float* out = Realtime([&] { return input.Run(unused.data(), 64); });
    EXPECT_FLOAT_EQ(out[0], mExpected[2 * 64]);
    EXPECT_EQ(out[2 * 32], 0.0f);
    EXPECT_EQ(out[127], 0.0f);
}

TEST_F(CDecoderInputTest, WakesTheReaderEvery2048FramesAndWhenDry) {
    CDecoderInput input(1);
    Callback(input, 512);  // the countdown starts at 0: the first run wakes
    EXPECT_EQ(mDecoder.mReaderWakes, 1);
    // The first run takes its own 512 frames off the new count, leaving 1536. Two more callbacks
    // bring it down to 512, and the fourth uses up the rest.
    EXPECT_EQ(input.mFramesUntilWake, 2048 - 512);
    for (int i = 0; i < 2; ++i) Callback(input, 512);
    EXPECT_EQ(mDecoder.mReaderWakes, 1);
    Callback(input, 512);  // 2048 frames after the first wake
    EXPECT_EQ(mDecoder.mReaderWakes, 2);
    mBuffer.mReadAheadLevel = 0.0f;
    Callback(input, 512);
    EXPECT_EQ(mDecoder.mReaderWakes, 3);
}

// A load on the GUI thread replaces the decoder's buffer while the audio thread asks whether the
// buffer ran dry: it is looked at only under the decoder's tried lock (ThreadSanitizer reports an
// unguarded look).
TEST_F(CDecoderInputTest, ALoadMeetsTheCallbacksLookAtTheBufferSafely) {
    CDecoderInput input(1);
    std::atomic<bool> stop{false};
    std::atomic<int> runs{0};
    std::thread audio([&] {
        Block unused(2);
        platform::RealtimeThreadScope realtime;
        while (!stop) {
            input.Run(unused.data(), 64);
            runs.fetch_add(1);
        }
    });
    // At least 2000 loads, and more until the audio thread has done 100 runs, so a thread that
    // starts late still meets some of them. Even passes take the buffer away, odd ones give it
    // back.
    for (int i = 0; i < 2000 || runs < 100; ++i)
        mDecoder.SetSong(mDeck.song, i % 2 == 0 ? nullptr : &mBuffer, mDeck.reader.get());
    stop = true;
    audio.join();
    mDecoder.SetSong(mDeck.song, &mBuffer, mDeck.reader.get());
    EXPECT_GE(runs, 100);
}

TEST_F(CDecoderInputTest, ABusyDecoderRendersSilenceAndSkipsTheWake) {
    CDecoderInput input(1);
    std::atomic<int> stage{0};
    std::thread holder([&] {
        mDecoder.mLock.Lock();
        stage = 1;
        while (stage != 2) std::this_thread::yield();
        mDecoder.mLock.Unlock();
    });
    while (stage != 1) std::this_thread::yield();
    // The holder lets go only at stage 2, which is set after this returns, so a callback that
    // waited for the lock would hang here.
    const float* out = Callback(input, 32);
    stage = 2;
    holder.join();
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(mDecoder.mReaderWakes, 0);
    EXPECT_EQ(mDecoder.mPlayPosition, 0.0);
}

namespace {

class CSamplePlayerDecoderInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int s = 0; s < 2; ++s) mManager.mSlots[s].decoder = &mDecoders[s];
        mManager.mSlots[0].bus = 2;
        mManager.mSlots[1].bus = 3;
        mDecoders[0].mPlaying = true;
        gSamplePlayerManager = &mManager;
        Block unused(2);
        Realtime([&] { mInput.Run(unused.data(), 0); });  // starts the callback afresh
    }
    void TearDown() override { gSamplePlayerManager = nullptr; }

    // There is no Run in here, so successive calls append to the same buses: after Steps(32) the
    // next audio starts at bus frame 32.
    void Steps(int32_t frames) {
        Block unused(2);
        Realtime([&] {
            for (int32_t done = 0; done < frames; done += 32) mInput.Process(unused.data(), std::min(32, frames - done));
        });
    }

    Block mClip = Ramp(4096);
    Block mExpected = decktest::RenderedFromStart(mClip, CSamplePlayerDecoderInput::kBusFrames);
    CTurntableDecoder mDecoders[2];
    decktest::MemoryDeck mDecks[2] = {{mDecoders[0], mClip, 44100.0}, {mDecoders[1], mClip, 44100.0}};
    CSamplePlayerManager mManager;
    // A shared instance that outlives the fixture. Its write position carries over from the test
    // before, hence the run of 0 frames in SetUp.
    CSamplePlayerDecoderInput& mInput = gSamplePlayerInput;
};

}  // namespace

TEST_F(CSamplePlayerDecoderInputTest, PlayingSlotsFillTheirBusesOthersAreSilent) {
    Steps(64);
    EXPECT_FLOAT_EQ(mInput.GetBus(2)[2 * 10], mExpected[2 * 10]);
    EXPECT_FLOAT_EQ(mInput.GetBus(2)[2 * 63], mExpected[2 * 63]);
    for (int32_t bus : {0, 1, 3, 4, 5}) EXPECT_EQ(mInput.GetBus(bus)[2 * 10], 0.0f) << bus;
}

TEST_F(CSamplePlayerDecoderInputTest, CommonBusCollectsTheSlotsThatUseIt) {
    mDecoders[1].mPlaying = true;
    mManager.mSlots[0].useCommonBus = 1;
    mManager.mSlots[1].useCommonBus = 1;
    mManager.mCommonBus = 5;
    Steps(32);
    EXPECT_FLOAT_EQ(mInput.GetBus(5)[2 * 10], 2 * mExpected[2 * 10]);
    EXPECT_EQ(mInput.GetBus(2)[2 * 10], 0.0f);
}

TEST_F(CSamplePlayerDecoderInputTest, GainFactorsAndMute) {
    // The two entries are factors of one product, not a gain for each slot: slot 0 plays at 0.5 x
    // 0.5 = 0.25.
    mManager.mGain[0] = 0.5f;
    mManager.mGain[1] = 0.5f;
    Steps(32);
    EXPECT_FLOAT_EQ(mInput.GetBus(2)[2 * 10], 0.25f * mExpected[2 * 10]);
    mManager.mMute = 1;
    Steps(32);
    EXPECT_EQ(mInput.GetBus(2)[2 * 32], 0.0f);
}

TEST_F(CSamplePlayerDecoderInputTest, FadeAdvancesOncePerStep) {
    mManager.mFadeRunning = 1;
    mManager.mFadeFramesLeft = 100;
    mManager.mFadeGain = 0.0f;
    mManager.mFadeStep = 0.01f;
    Steps(32);
    EXPECT_EQ(mManager.mFadeFramesLeft, 68);
    EXPECT_NEAR(mManager.mFadeGain, 0.32f, 1e-6);
    // Within the step the gain ramps from the step's start: frame i at 0.01 x i.
    EXPECT_NEAR(mInput.GetBus(2)[2 * 10], 0.1f * mExpected[2 * 10], 1e-9);
    // The 68 frames left run out 4 frames into the third of these steps; the gain must then be
    // exactly 1.0, not a sum of steps.
    Steps(96);
    EXPECT_FALSE(mManager.mFadeRunning);
    EXPECT_EQ(mManager.mFadeGain, 1.0f);
    EXPECT_EQ(mManager.mFadeFramesLeft, 0);
}

TEST_F(CSamplePlayerDecoderInputTest, MuteFadesOutAndInOver88Frames) {
    mManager.SetMute(true);
    mManager.SetMute(true);  // unchanged: no second fade
    // The fade ends at frame 88, inside the third step (64 to 95), so the remainder of that step
    // has to be silent too.
    Steps(128);
    for (int32_t i : {0, 10, 44, 87})
        EXPECT_NEAR(mInput.GetBus(2)[2 * i], (1.0f - i / 88.0f) * mExpected[2 * i], 1e-5) << i;
    for (int32_t i : {88, 100, 127}) EXPECT_NEAR(mInput.GetBus(2)[2 * i], 0.0f, 1e-6) << i;
    EXPECT_TRUE(mManager.GetMute());
    EXPECT_FALSE(mManager.mFadeRunning);

    mManager.SetMute(false);
    Steps(32);  // halfway up a fade that started at 0
    EXPECT_NEAR(mManager.mFadeGain, 32.0f / 88.0f, 1e-5);
    EXPECT_NEAR(mInput.GetBus(2)[2 * 138], (10.0f / 88.0f) * mExpected[2 * 138], 1e-5);
    mManager.SetMute(true);  // turned back midway: down from where it is, over 88 frames again
    Steps(96);
    EXPECT_EQ(mManager.mFadeGain, 0.0f);
    EXPECT_NEAR(mInput.GetBus(2)[2 * 160], (32.0f / 88.0f) * mExpected[2 * 160], 1e-5);
    // The second fade-out starts at frame 160 from 32/88, about 0.364. Frame 204 is 44 frames
    // later, halfway down at about 0.182.
    EXPECT_NEAR(mInput.GetBus(2)[2 * 204], (32.0f / 88.0f) * 0.5f * mExpected[2 * 204], 1e-5);
}

TEST_F(CSamplePlayerDecoderInputTest, TheLimiterHoldsALoudOutputAtFullScaleAndRecovers) {
    mManager.SetAutoGain(true);
    mManager.mGain[0] = 4.0f;  // the clip's ramp reaches past full scale
    Steps(1024);
    const float* out = mInput.GetBus(2);
    float peak = 0.0f;
    for (int32_t i = 0; i < 2 * 1024; ++i) peak = std::max(peak, std::fabs(out[i]));
    EXPECT_LE(peak, 1.0f);

    // On its own: a constant 2.0 is held at 1.0; afterwards the gain recovers by 0.9999 per sample.
    CSamplePlayerManager limiter;
    std::vector<float> loud(2 * 64, 2.0f), quiet(2 * 64, 0.25f);
    limiter.LimitOutput(loud.data(), 64);
    for (float v : loud) EXPECT_FLOAT_EQ(v, 1.0f);
    limiter.LimitOutput(quiet.data(), 64);
    // Holding 2.0 at 1.0 left a gain of 0.5. Its distance from unity shrinks by 0.9999 for each of
    // the 128 samples, both channels counted, to about 0.4936, so the gain ends near 0.5064.
    const float expected = 1.0f - 0.5f * std::pow(0.9999f, 128.0f);
    EXPECT_NEAR(quiet.back(), 0.25f * expected, 1e-5);
}

TEST_F(CSamplePlayerDecoderInputTest, AStoppedSlotFinishesItsTail) {
    mDecoders[0].mPlaying = false;
    mDecoders[0].mTailFlag = 1;
    mDecoders[0].mTailFrames = 40;
    // The 40 tail frames run out 8 frames into the second step, so the third, which starts at
    // frame 64, adds nothing.
    Steps(96);
    EXPECT_EQ(mDecoders[0].mTailFlag, 0);
    // The chunk that ended the tail was still rendered (a stopped slot renders its still frame).
    EXPECT_EQ(mDecoders[0].GetBlockPeak(0), CTurntableDecoder::kPeakSilence);
    EXPECT_EQ(mInput.GetBus(2)[2 * 64], 0.0f);
}

TEST_F(CSamplePlayerDecoderInputTest, BusesHoldNoMoreThanTheirLength) {
    Steps(CSamplePlayerDecoderInput::kBusFrames + 64);
    // The 64 frames too many are dropped, and the last bus frame keeps the audio it already had.
    EXPECT_EQ(mInput.mBusWritePosition, CSamplePlayerDecoderInput::kBusFrames);
    EXPECT_FLOAT_EQ(mInput.GetBus(2)[2 * (CSamplePlayerDecoderInput::kBusFrames - 1)],
                    mExpected[2 * (CSamplePlayerDecoderInput::kBusFrames - 1)]);
}

TEST_F(CSamplePlayerDecoderInputTest, RunWakesTheSlotsAndHandsOutSilence) {
    CScratchDynBuffer dry;
    dry.mReadAheadLevel = 0.0f;
    // Slot 1 is stopped, yet its empty read-ahead alone earns it a wake on the first run.
    mDecoders[1].mDecodedAudio = &dry;
    CDeckManager decks;
    gDeckManager = &decks;
    Block unused(2);
    const float* out = Realtime([&] { return mInput.Run(unused.data(), 64); });
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(mDecoders[0].mReaderWakes, 0);
    EXPECT_EQ(mDecoders[1].mReaderWakes, 1);
    for (int round = 0; round < 2; ++round) {  // the buses take 1024 frames per callback
        // Two rounds render 2048 frames, which brings slot 0 its first wake. The Run in between
        // empties the buses for the next 1024.
        Steps(1024);
        Realtime([&] { mInput.Run(unused.data(), 64); });
    }
    EXPECT_EQ(mDecoders[0].mReaderWakes, 1);
    // The manager is a local, and TearDown clears just the sample player's global.
    gDeckManager = nullptr;
}
