// A real song on deck A through the whole signal graph: the file is loaded by the deck manager (its
// reader thread decodes it), a two-deck software-mixing controller row connects the mixer to the
// in-memory audio device, and the device runs the mixer callback block by block as its audio thread
// would, keeping what the callback writes. At speed 1.0 the master output must be the decoded file
// as the deck's own path renders it, times the graph's gain for the row.
#include "DeckReference.h"
#include "MixerEndToEnd.h"
#include "audio/AudioStream.h"
#include "audio/EQComponent.h"
#include "audio/MixerCallback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using decktest::kCallbackFrames;
using decktest::kSettleCallbacks;

class DeckThroughMixer : public decktest::MixerEndToEnd {
protected:
    // Loads the file on deck A, connects the row, then plays the deck from where the load left it (the song's first audible frame)
    // to near the song's end; returns the master output and sets the first frame and the count.
    std::vector<float> PlayThroughTheGraph(const std::string& path, int32_t& start, int32_t& frames) {
        CSongInfo* song = LoadAndConnect(path);
        if (!song) return {};
        CTurntableDecoder& deck = *mManager->GetDecoder(0);
        start = static_cast<int32_t>(std::lround(deck.GetPositionSeconds() * kRate));
        deck.Play();
        frames = static_cast<int32_t>(song->mLengthFrames) - 64 - start;
        mDevices.Pump((frames + kCallbackFrames - 1) / kCallbackFrames);
        std::vector<float> captured = mDevices.Captured();
        captured.resize(2 * static_cast<size_t>(frames));
        BroadcastMessage(kDisconnectedMode, 1, 0);
        return captured;
    }

    // Plays the file through the graph and compares the master with the reference decoding.
    void PlaysAsTheDeckTimesTheRowsGain(const std::string& path, const std::vector<float>& reference) {
        ASSERT_FALSE(reference.empty());
        int32_t start = 0, frames = 0;
        const std::vector<float> master = PlayThroughTheGraph(path, start, frames);
        ASSERT_EQ(master.size(), 2 * static_cast<size_t>(frames));
        ASSERT_EQ(start, 0);
        CSongInfo* song = mManager->GetSong(0);

        // A twin deck playing the reference decoding, paused as long as the deck was, renders what
        // the deck's own path (pre-emphasis, resampler, start from standstill, conditioning) makes
        // of it; the graph adds, for two decks, every
        // channel's headroom 1 / 2^(1 - 2.5/6) and the neutral equaliser, which is its crossovers'
        // all-pass (flat in level, not in phase); the upfader, the crossfader's side, the filter and
        // the master gain are at unity. Only rounding may differ.
        CTurntableDecoder twin;
        decktest::MemoryDeck copy(twin, reference, kRate);
        Render(twin, kSettleCallbacks * kCallbackFrames);
        twin.Play();
        std::vector<float> expected = Render(twin, frames);
        const double headroom = 1.0 / std::pow(2.0, 1.0 - 2.5 / 6.0);
        const double gain = song->mGain[0] * song->mGain[1] / (copy.song->mGain[0] * copy.song->mGain[1]) * headroom;
        for (float& v : expected) v = static_cast<float>(v * gain);
        CEQComponent equaliser;
        audiotest::ProcessInBlocks(equaliser, expected, kCallbackFrames);
        const decktest::Difference exact = decktest::Compare(master, expected, 0);
        // A rare miss under load was seen once: where it lies tells which decoded block differs.
        EXPECT_LT(exact.peak, 5e-5) << "largest at frame " << exact.peakFrame << " of " << frames;
        EXPECT_LT(exact.rmsDb, -80.0);

        // Against the plain reference times the row's gain, in level after the first 50 ms (in which
        // the conditioning settles): what the conditioning, the resampler's cut-off and the
        // equaliser change of the song's level.
        const double plainGain =
            song->mGain[0] * song->mGain[1] * mManager->GetDecoder(0)->mDeckGain * headroom;
        double masterEnergy = 0.0, plainEnergy = 0.0;
        for (size_t i = 2 * 2205; i < master.size(); ++i) {
            masterEnergy += double(master[i]) * master[i];
            plainEnergy += double(reference[i]) * reference[i] * plainGain * plainGain;
        }
        const double levelDb = 10.0 * std::log10(masterEnergy / plainEnergy);
        EXPECT_LT(std::fabs(levelDb), 1.0);
        std::printf("  %s through the graph: against the twin deck's path %.1f dB (peak %.2g); level against the "
                    "plain reference %+.2f dB\n",
                    path.c_str(), exact.rmsDb, exact.peak, levelDb);
    }

};

}  // namespace

TEST_F(DeckThroughMixer, AWavReachesTheMasterAsTheDeckPlaysItTimesTheRowsGain) {
    ASSERT_FALSE(decktest::Wav().empty());
    PlaysAsTheDeckTimesTheRowsGain(decktest::Wav(), decktest::WavReference(decktest::Wav()));
}

TEST_F(DeckThroughMixer, AnMp3ReachesTheMasterAsTheDeckPlaysItTimesTheRowsGain) {
    ASSERT_FALSE(decktest::Mp3().empty());
    PlaysAsTheDeckTimesTheRowsGain(decktest::Mp3(), decktest::Mp3Reference(decktest::Mp3()));
}

namespace {

using decktest::Located;
using decktest::LocateInSong;

double PeakOf(const std::vector<float>& output, int64_t from, int64_t to) {
    double peak = 0.0;
    for (int64_t i = 2 * from; i < 2 * to; ++i) peak = std::max(peak, std::fabs(double(output[i])));
    return peak;
}

}  // namespace

// Deck A, loaded by the deck manager, is played, paused, resumed, sent to a hot cue and put on a
// saved loop between the device's callbacks; each control takes effect at the start of the next
// callback. The song is white noise, so every window of the master output names the one place of
// the song it came from: the test reads the play position from the output itself.
// A deck started from standstill ramps its frame step up over the first block and stays 15.5
// frames behind from then on (the engine's own tests hold that); here the first play comes with a
// seek to where the load left the deck, so that its first block, like every block after a jump,
// runs at full step and the song frames are whole numbers of frames from the output's.
TEST_F(DeckThroughMixer, PlayPauseHotCueAndLoopLandAtTheirSongPositionsInTheMaster) {
    const std::string path = MakeWave("noise.wav", 6.0, "whitenoise vol 0.5");
    const std::vector<float> reference = ReferencePcm(path);
    CSongInfo* song = LoadAndConnect(path);
    ASSERT_NE(song, nullptr);
    CTurntableDecoder& deck = *mManager->GetDecoder(0);
    ASSERT_EQ(deck.GetPositionSeconds(), 0.0);
    constexpr int64_t kSlice = 20 * kCallbackFrames;  // output frames between two controls
    constexpr int64_t kHotCueMs = 3000, kLoopInMs = 4000, kLoopOutMs = 4500;
    constexpr int64_t kLoopFrames = (kLoopOutMs - kLoopInMs) * 44100 / 1000;
    CSongMarker* saved = song->GetMarker(1);
    ASSERT_NE(saved, nullptr);
    saved->mStart = kLoopInMs;
    saved->mEnd = kLoopOutMs;
    saved->mKind = CSongMarker::kSavedLoop;

    deck.SetPositionMs(0.0, false);
    deck.Play();
    mDevices.Pump(2 * kSlice / kCallbackFrames);  // output 0 .. 2 slices: song 0 on
    deck.Pause();
    mDevices.Pump(kSlice / kCallbackFrames);  // silence
    deck.Play();
    mDevices.Pump(kSlice / kCallbackFrames);  // song 2 slices on
    deck.HotCue(true, kHotCueMs);
    deck.HotCue(false, kHotCueMs);
    mDevices.Pump(kSlice / kCallbackFrames);  // song 3000 ms on
    deck.SelectSavedLoop(1);
    mDevices.Pump(15 * kSlice / kCallbackFrames);  // the loop, over and over: 3.5 passes
    const std::vector<float> master = mDevices.Captured();
    ASSERT_EQ(master.size(), 2 * static_cast<size_t>(20 * kSlice));
    EXPECT_EQ(mManager->GetLoopPanelSelection(0), 1);
    EXPECT_TRUE(deck.IsLoopActive());

    // The path's own delay, measured once on the first play: the deck's windowed-sinc resampler
    // reads one frame behind its positions, and the equaliser's phase may move the best match.
    const Located first = LocateInSong(master, 4096, reference, 4096, 256);
    ASSERT_GT(first.correlation, 0.3);
    const int64_t delay = first.frame - 4096;
    EXPECT_LE(std::abs(delay), 2);

    struct Case {
        const char* what;
        int64_t output;  // frame of the master output
        int64_t song;    // the song frame the Parts put there
    };
    const int64_t loopStart = 5 * kSlice;
    const int64_t loopIn = kLoopInMs * 44100 / 1000;
    const Case cases[] = {
        {"play from the load", 512, 512},
        {"play, late", 2 * kSlice - 2048, 2 * kSlice - 2048},
        {"resumed where it paused", 3 * kSlice + 512, 2 * kSlice + 512},
        {"hot cue", 4 * kSlice + 256, kHotCueMs * 44100 / 1000 + 256},
        {"hot cue, late", 5 * kSlice - 2048, kHotCueMs * 44100 / 1000 + kSlice - 2048},
        {"saved loop from its start", loopStart + 256, loopIn + 256},
        {"first pass, before the end", loopStart + kLoopFrames - 1500, loopIn + kLoopFrames - 1500},
        {"second pass", loopStart + kLoopFrames + 512, loopIn + 512},
        {"fourth pass", loopStart + 3 * kLoopFrames + 9000, loopIn + 9000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Located found = LocateInSong(master, c.output, reference, c.song + delay, 4096);
        EXPECT_GT(found.correlation, 0.3);
        EXPECT_EQ(found.frame - delay, c.song);
    }
    // Paused: nothing but the equaliser's fading tail of the last played block.
    EXPECT_LT(PeakOf(master, 2 * kSlice + 1024, 3 * kSlice), 1e-3);
    EXPECT_GT(PeakOf(master, 0, 2 * kSlice), 0.1);
    BroadcastMessage(kDisconnectedMode, 1, 0);
}
