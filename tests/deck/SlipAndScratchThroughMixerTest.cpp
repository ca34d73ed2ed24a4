// Slip and scratching on deck A through the whole signal graph: a song made by sox is loaded by the
// deck manager (its reader thread decodes it), the two-deck software-mixing row connects the mixer
// to the in-memory audio device, and the device runs the mixer callback as its audio thread would,
// keeping the master output. The controls act between callbacks, as a controller's messages do;
// what the deck played is read back from the master output.
#include "DeckReference.h"
#include "MixerEndToEnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using decktest::kCallbackFrames;
using decktest::Located;
using decktest::LocateInSong;

class SlipAndScratchThroughMixer : public decktest::MixerEndToEnd {};

// The largest step between two neighbouring samples of the master output from frame `from` on.
double LargestStep(const std::vector<float>& output, size_t from) {
    double largest = 0.0;
    for (size_t i = 2 * (from + 1); i < output.size(); ++i) largest = std::max(largest, std::fabs(double(output[i]) - output[i - 2]));
    return largest;
}

}  // namespace

// White noise names the place of the song each window of the master came from. With slip on, a
// 1-beat auto loop at 120 BPM plays for 8 beats; once it is off the deck goes on 8 beats after
// the place the loop started at, as if it had never looped: song frame and output frame agree again.
TEST_F(SlipAndScratchThroughMixer, AOneBeatLoopHeldForEightBeatsResumesEightBeatsOn) {
    const std::string path = MakeWave("noise.wav", 12.0, "whitenoise vol 0.5");
    const std::vector<float> reference = ReferencePcm(path);
    CSongInfo* song = LoadAndConnect(path);
    ASSERT_NE(song, nullptr);
    song->SetTempo(120.0);
    CTurntableDecoder& deck = *mManager->GetDecoder(0);
    constexpr int64_t kBeatFrames = 22050;
    // Full steps from the first block on: song frame = output frame (the first play's seek).
    deck.SetPositionMs(0.0, false);
    deck.SetPlaying(true, false, false);
    constexpr int32_t kLead = 40;
    mDevices.Pump(kLead);
    const int64_t slipAt = kLead * kCallbackFrames;
    deck.ToggleSlip();
    deck.AutoLoop(1.0);
    // 8 beats, less the part of a callback that does not fit.
    constexpr int32_t kLoopCallbacks = 8 * kBeatFrames / kCallbackFrames;
    mDevices.Pump(kLoopCallbacks);
    ASSERT_TRUE(deck.IsLoopActive());
    const double loopIn = deck.GetLoopInMs() * 44.1, loopOut = deck.GetLoopOutMs() * 44.1;
    deck.SetLoopActive(false, false);
    const int64_t offAt = slipAt + int64_t{kLoopCallbacks} * kCallbackFrames;
    mDevices.Pump(400);
    const std::vector<float> master = mDevices.Captured();
    BroadcastMessage(kDisconnectedMode, 1, 0);
    EXPECT_FALSE(deck.IsSlipActive());

    // The path's own delay (the windowed sinc reads one frame behind, the equaliser's phase).
    const Located first = LocateInSong(master, 4096, reference, 4096, 256);
    ASSERT_GT(first.correlation, 0.3);
    const int64_t delay = first.frame - 4096;
    EXPECT_LE(std::abs(delay), 2);
    // The loop: one beat (its ends may snap to onsets within 50 ms) near where slip started.
    EXPECT_NEAR(loopOut - loopIn, kBeatFrames, 0.05 * 44100);
    EXPECT_NEAR(loopIn, slipAt, 0.1 * 44100);

    struct Case {
        const char* what;
        int64_t output;  // frame of the master output
        double song;     // the song frame that plays there
    };
    // Inside the loop the deck wraps back to the loop in at each loop out. A pass is looked at in
    // its middle: the loop's length follows the onsets of the noise, so a fixed frame could fall on
    // a wrap.
    const auto looped = [&](int64_t output) {
        double frame = static_cast<double>(output);
        if (frame >= loopOut) frame = loopIn + std::fmod(frame - loopIn, loopOut - loopIn);
        return frame;
    };
    const auto pass = [&](int32_t n) { return std::llround(loopIn + (n - 0.5) * (loopOut - loopIn)) - 512; };
    const Case cases[] = {
        {"before slip", slipAt - 4096, double(slipAt - 4096)},
        {"the loop's third pass", pass(3), looped(pass(3))},
        {"the loop's seventh pass", pass(7), looped(pass(7))},
        {"just after the loop", offAt + 512, double(offAt + 512)},
        {"a second on", offAt + 44100, double(offAt + 44100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Located found = LocateInSong(master, c.output, reference, std::llround(c.song) + delay, 2048);
        EXPECT_GT(found.correlation, 0.3);
        EXPECT_NEAR(static_cast<double>(found.frame - delay), c.song, 1.0);
    }
    // The resume point: 8 beats (less the 16 frames the last callback lacked) after the start.
    const Located resumed = LocateInSong(master, offAt + 512, reference, offAt + 512 + delay, 2048);
    EXPECT_EQ(resumed.frame - delay - 512 - slipAt, 8 * kBeatFrames - 16);
}

// A back-and-forth scratch of a sine: the wheel swings the hold position ±160 ms twice a second,
// so the deck runs at up to twice its speed and turns round through standstill four times a
// second. Its master output may step from one sample to the next no more than the same deck's
// output at a steady speed as fast as the scratch's fastest: the hold never jumps the position.
TEST_F(SlipAndScratchThroughMixer, ABackAndForthScratchStepsNoMoreThanTheResamplerAtItsTopSpeed) {
    const std::string path = MakeWave("tone.wav", 8.0, "sine 700 vol 0.4");
    ASSERT_NE(LoadAndConnect(path), nullptr);
    CTurntableDecoder& deck = *mManager->GetDecoder(0);
    constexpr double kTopSpeed = 2.0;
    constexpr double kSwingHz = 2.0;
    constexpr double kSwingMs = kTopSpeed * 1000.0 / (2.0 * M_PI * kSwingHz);

    deck.SetPositionMs(4000.0, false);
    deck.BeginScratchHold(false);
    const double centre = deck.mHoldPosition;
    double fastest = 0.0, lowest = 1e9, highest = -1e9;
    int32_t turns = 0;
    double previousSpeed = 0.0;
    for (int32_t k = 0; k < 690; ++k) {
        const double seconds = static_cast<double>(k) * kCallbackFrames / 44100.0;
        deck.mHoldPosition = centre + kSwingMs * std::sin(2.0 * M_PI * kSwingHz * seconds);
        mDevices.Pump(1);
        const double speed = deck.GetSpeed();
        fastest = std::max(fastest, std::fabs(speed));
        if (speed * previousSpeed < 0.0) ++turns;
        if (speed != 0.0) previousSpeed = speed;
        lowest = std::min(lowest, deck.mPlayPosition * 1000.0);
        highest = std::max(highest, deck.mPlayPosition * 1000.0);
    }
    deck.ReleasePlatter(0.0, 1.0, false);
    const std::vector<float> scratch = mDevices.Captured();
    double energy = 0.0;
    for (float v : scratch) energy += double(v) * v;

    // The same deck at a steady speed as fast as the scratch's fastest, after its start.
    constexpr int32_t kStart = 8;
    deck.SetPositionMs(1000.0, false);
    deck.SetPitch(fastest);
    deck.SetPlaying(true, false, false);
    mDevices.ClearCaptured();
    mDevices.Pump(300);
    const double steady = LargestStep(mDevices.Captured(), kStart * kCallbackFrames);
    const double scratchStep = LargestStep(scratch, 0);
    BroadcastMessage(kDisconnectedMode, 1, 0);

    // The scratch did swing: back and forth over the wheel's range, at up to about its top speed.
    EXPECT_NEAR(fastest, kTopSpeed, 0.05 * kTopSpeed);
    EXPECT_GE(turns, 10);
    EXPECT_NEAR(highest - lowest, 2.0 * kSwingMs, 0.1 * kSwingMs);
    EXPECT_GT(energy / scratch.size(), 1e-3);
    EXPECT_GT(steady, 0.05);
    EXPECT_LE(scratchStep, steady * 1.01);
    std::printf("  largest sample step: steady at %.3f x %.4f, scratching %.4f\n", fastest, steady, scratchStep);
}
