// A real song on deck A through the whole signal graph: the file is loaded by the deck manager (its
// reader thread decodes it), a two-deck software-mixing controller row connects the mixer to the
// in-memory audio device, and the device runs the mixer callback block by block as its audio thread
// would, keeping what the callback writes. At speed 1.0 the master output must be the decoded file
// as the deck's own path renders it, times the graph's gain for the row.
#include "../audio/AudioTestSupport.h"
#include "DeckEndToEnd.h"
#include "DeckReference.h"
#include "MessageIds.h"
#include "audio/AudioStream.h"
#include "audio/EQComponent.h"
#include "audio/MixerCallback.h"
#include "audio/NativeMixer.h"
#include "controllers/ControllerTable.h"
#include "core/Settings.h"
#include "platform/AudioDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int32_t kRowMode = kNumarkMixtrackPro3Mode;
constexpr int32_t kCallbackFrames = 256;
constexpr int32_t kSettleCallbacks = 40;
const ControllerRow kRow[] = {
    {kRowMode, 11, 0, 0, u"Two Deck", platform::kHostApiAsio, "Test Interface", 44100, 2, 0, 1, 0, 1, 0},
};

class DeckThroughMixer : public decktest::DeckEndToEnd {
protected:
    void SetUp() override {
        DeckEndToEnd::SetUp();
        DestroyUserIOHub();
        WriteSettingDword(kSettingAudioBufferSizeSamples, kCallbackFrames);
        DeleteSettingValue(kSettingAudioMasterGain);
        SetControllerTableForTesting(kRow, 1);
        audiotest::InstallTestInterface(mDevices, 0, 2);
        mMixer = new CNativeMixer();
        gNativeMixer = mMixer;
    }
    void TearDown() override {
        delete mMixer;
        gNativeMixer = nullptr;
        platform::SetAudioDeviceLibraryForTesting(nullptr);
        SetControllerTableForTesting(nullptr, 0);
        DeleteSettingValue(kSettingAudioBufferSizeSamples);
        DeckEndToEnd::TearDown();
    }

    // Loads the file on deck A, connects the row, lets the stream's fade-in and the faders settle
    // on silence, then plays the deck from where the load left it (the song's first audible frame)
    // to near the song's end; returns the master output and sets the first frame and the count.
    std::vector<float> PlayThroughTheGraph(const std::string& path, int32_t& start, int32_t& frames) {
        CSongInfo* song = Song(path);
        if (!song) return {};
        mManager->LoadSong(0, song, nullptr, false, nullptr);
        if (!WaitForBlocks(0, 1 << 20)) return {};
        if (!BroadcastMessage(kRowMode, 0, 0) || mDevices.OutputChannels() != 2) return {};
        mDevices.Pump(kSettleCallbacks);
        mDevices.ClearCaptured();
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
        EXPECT_LT(exact.peak, 5e-5);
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

    platform::MemoryAudioDevices mDevices;
    CNativeMixer* mMixer = nullptr;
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
