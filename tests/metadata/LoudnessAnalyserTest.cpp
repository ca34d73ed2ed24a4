#include "metadata/LoudnessAnalyser.h"

#include "media/SongInfo.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

// The background analysis reads blocks of 117 ms, at most 11232 frames (117 ms at 96000 Hz); faster
// songs come in blocks of that size.
constexpr int32_t kLargestFeed = 11232;

int32_t BlockFrames(double rate) { return static_cast<int32_t>(117 * rate * 0.001); }

struct Audio {
    std::vector<float> left;
    std::vector<float> right;
};

// Feeds the audio in the analysis' blocks and returns the gain. The feeds run on a thread marked
// real-time, so that any allocation in them aborts the test.
double Measure(CLoudnessAnalyser& analyser, const Audio& audio, double rate,
               int32_t block = 0) {
    const auto frames = static_cast<int32_t>(audio.left.size());
    if (block == 0) block = std::min(BlockFrames(rate), kLargestFeed);
    analyser.Init(rate, frames, kLargestFeed);
    {
        platform::RealtimeThreadScope realtime;
        for (int32_t first = 0; first < frames; first += block)
            analyser.Feed(audio.left.data() + first, audio.right.data() + first,
                          std::min(block, frames - first));
    }
    return analyser.GetGain();
}

double Measure(const Audio& audio, double rate) {
    CLoudnessAnalyser analyser;
    return Measure(analyser, audio, rate);
}

Audio Sine(double rate, double seconds, double hz, double amplitude) {
    Audio audio;
    const auto frames = static_cast<size_t>(rate * seconds);
    for (size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<float>(
            amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
        audio.left.push_back(v);
        audio.right.push_back(v);
    }
    return audio;
}

// The same music at any rate: tones across the audible band under a slow swell, different in the
// two channels. At rates above 48000 Hz an inaudible tone is added that halving without a low-pass
// would fold onto 3 kHz, where the ear and the filters are most sensitive.
Audio Music(double rate, double seconds) {
    const double fold = std::fmod(rate, 44100.0) == 0.0 ? 44100.0 - 3000.0 : 48000.0 - 3000.0;
    Audio audio;
    const auto frames = static_cast<size_t>(rate * seconds);
    const double w = 2.0 * std::numbers::pi;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double swell = 0.45 + 0.4 * std::sin(w * 0.37 * t);
        double l = swell * (0.5 * std::sin(w * 80 * t) + 0.3 * std::sin(w * 1000 * t) +
                            0.15 * std::sin(w * 6000 * t + 0.5));
        double r = swell * (0.4 * std::sin(w * 250 * t) + 0.3 * std::sin(w * 3000 * t) +
                            0.1 * std::sin(w * 15000 * t));
        if (rate > 48000) {
            l += 0.3 * std::sin(w * fold * t);
            r += 0.3 * std::sin(w * fold * t + 1.0);
        }
        audio.left.push_back(static_cast<float>(l));
        audio.right.push_back(static_cast<float>(r));
    }
    return audio;
}

class CGainSong : public CSongInfo {
public:
    CGainSong() : CSongInfo(0, u"/music/song.wav", false) {}
    void ReadOverview() override {}
};

} // namespace

// Every window of a steady sine has the same power: the mean square after the filters,
// 0.5 x |H(1 kHz)|^2. The response of the Yule-Walker and Butterworth rows at 1 kHz, evaluated by
// hand from their coefficients, is |H|^2 = 0.147679 at 44100 Hz (level -11.317 dB, gain -6.683 dB)
// and 0.147370 at 48000 Hz (level -11.326 dB, gain -6.674 dB).
TEST(LoudnessAnalyser, FullScaleSineGivesTheFilteredPowerAsLevel) {
    struct Case {
        double rate;
        double gain;
    };
    for (const Case c : {Case{44100, -6.683}, Case{48000, -6.674}}) {
        SCOPED_TRACE(c.rate);
        EXPECT_NEAR(Measure(Sine(c.rate, 10.0, 1000.0, 1.0), c.rate), c.gain, 0.01);
    }
}

// Every window power is 0: the level is 10 log10(1e-10) = -100 dB, the gain +82 dB. Long silence
// also shows the filters flushing their denormal tails.
TEST(LoudnessAnalyser, SilenceGivesEightyTwoDecibels) {
    for (const double rate : {44100.0, 96000.0}) {
        SCOPED_TRACE(rate);
        EXPECT_DOUBLE_EQ(Measure(Sine(rate, 10.0, 1000.0, 0.0), rate), 82.0);
    }
}

// Songs above the filters' rates are halved before them and measured like the same audio at the
// base rate.
TEST(LoudnessAnalyser, HighRatesMeasureLikeTheBaseRate) {
    const double base = Measure(Music(44100, 6.0), 44100);
    ASSERT_NE(base, 0.0);
    struct Case {
        double rate;
        int32_t halvings;
    };
    for (const Case c : {Case{48000, 0}, Case{88200, 1}, Case{96000, 1}, Case{176400, 2},
                         Case{192000, 2}}) {
        SCOPED_TRACE(c.rate);
        CLoudnessAnalyser analyser;
        const double gain = Measure(analyser, Music(c.rate, 6.0), c.rate);
        EXPECT_EQ(analyser.GetHalvings(), c.halvings);
        EXPECT_FALSE(analyser.IsUnsupported());
        EXPECT_NEAR(gain, base, 0.2);
    }
}

// The level is the mean of the windows at sorted positions trunc(0.95 n) <= p < 0.96 n: the single
// loudest of 10 windows, the fifth loudest of 100. Window k (shuffled) holds a 1 kHz sine whose
// level is 0.5 dB below the next, so each position has its own level.
TEST(LoudnessAnalyser, LevelComesFromTheNinetyFifthPercentile) {
    struct Case {
        int32_t windows;
        int32_t louderWindows;
    };
    for (const Case c : {Case{10, 0}, Case{100, 4}}) {
        SCOPED_TRACE(c.windows);
        constexpr int32_t kWindow = 2205;
        Audio audio;
        for (int32_t k = 0; k < c.windows; ++k) {
            const int32_t rank = (k * 37) % c.windows;  // 0 is the loudest
            const double amplitude = std::pow(10.0, -0.5 * rank / 20.0);
            for (int32_t i = 0; i < kWindow; ++i) {
                const double t = static_cast<double>(k * kWindow + i) / 44100.0;
                const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * 1000 * t));
                audio.left.push_back(v);
                audio.right.push_back(v);
            }
        }
        CLoudnessAnalyser analyser;
        const double gain = Measure(analyser, audio, 44100);
        EXPECT_EQ(analyser.GetWindowCount(), c.windows);
        EXPECT_NEAR(gain, -6.683 + 0.5 * c.louderWindows, 0.1);
    }
}

// What cannot be measured gives 0, which the song keeps as -0.001 dB with its gain marked known.
TEST(LoudnessAnalyser, UnmeasurableSongsGiveNoGain) {
    struct Case {
        const char* name;
        double rate;
        double seconds;
        int32_t block;
    };
    const Case cases[] = {
        {"rate without filters", 37800, 5.0, 0},
        {"feed above the largest", 44100, 5.0, kLargestFeed + 1},
        {"shorter than a window", 44100, 0.04, 0},
        {"no samples", 44100, 0.0, 0},
        // A rate no whole number holds is not converted to one.
        {"rate of 10^300", 1e300, 0.0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLoudnessAnalyser analyser;
        EXPECT_EQ(Measure(analyser, Sine(c.rate, c.seconds, 1000.0, 0.5), c.rate, c.block), 0.0);
        CGainSong song;
        analyser.StoreAutoGain(song);
        EXPECT_TRUE(song.mHasAutoGain);
        EXPECT_EQ(song.mAutoGain, -0.001);
        EXPECT_EQ(song.mAutoGainAdjust, 0.0);
    }
}

// The finalisation stores a measured gain once; a song whose gain is known keeps it, and the next
// song starts from a fresh set-up.
TEST(LoudnessAnalyser, StoresTheGainOnceAndStartsAfreshForTheNextSong) {
    CLoudnessAnalyser analyser;
    const double gain = Measure(analyser, Sine(44100, 5.0, 1000.0, 1.0), 44100);
    CGainSong song;
    song.mAutoGainAdjust = 2.5;
    analyser.StoreAutoGain(song);
    EXPECT_NEAR(song.mAutoGain, -6.683, 0.01);
    EXPECT_EQ(song.mAutoGain, gain);
    EXPECT_EQ(song.mAutoGainAdjust, 0.0);
    EXPECT_TRUE(song.mHasAutoGain);

    song.mAutoGain = 3.0;
    analyser.StoreAutoGain(song);
    EXPECT_EQ(song.mAutoGain, 3.0);

    // Init is ignored until the analyser is marked uninitialised for the next song.
    analyser.MarkUninitialised();
    EXPECT_DOUBLE_EQ(Measure(analyser, Sine(48000, 5.0, 1000.0, 0.0), 48000), 82.0);
    EXPECT_EQ(analyser.GetWindow(), 2400);
}
