// An audio CD's track played on deck A: an in-memory disc's synthetic sectors through the track's
// raw reader, the deck's buffer and its render, against a twin deck fed the same samples; a disc
// taken out while the deck plays leaves it silent.
#include "DeckEndToEnd.h"

#include "media/AudioCDInfo.h"
#include "platform/AudioCd.h"

#include <cmath>

namespace {

using decktest::DeckEndToEnd;

class AudioCDPlaybackTest : public DeckEndToEnd {};

TEST_F(AudioCDPlaybackTest, TrackTwoOfADiscPlaysOnDeckAAndAnEjectLeavesItSilent) {
    const std::string device = "memory-cd-deck";
    auto disc = std::make_shared<platform::MemoryDisc>();
    // Track 1 is 10 seconds from 00:02:00, track 2 runs 4 minutes after it.
    const int32_t secondStart = 150 + 750;
    const int32_t secondLength = 240 * 75;
    disc->toc.tracks = {{1, false, 150}, {2, false, secondStart}};
    disc->toc.leadOut = secondStart + secondLength;
    platform::InsertMemoryDisc(device, disc);

    auto* song = new CAudioCDInfo(0x8001, device, secondStart, secondLength, 2);
    song->AddRef();
    mSongs.push_back(song);
    mManager->LoadSong(0, song, nullptr, false, nullptr);
    ASSERT_EQ(mManager->GetSong(0), song);
    ASSERT_TRUE(WaitForBlocks(0, 20));

    const int32_t frames = static_cast<int32_t>(kRate);
    std::vector<float> pcm;
    const int64_t first = int64_t(secondStart - platform::kCdLeadInFrames) * platform::kCdFramesPerSector;
    for (int32_t i = 0; i < 3 * frames; ++i) {
        const float left = platform::MemoryDisc::SyntheticSample(first + i) / 32768.0f;
        pcm.push_back(left);
        pcm.push_back(-left);
    }
    CTurntableDecoder& deck = *mManager->GetDecoder(0);
    CTurntableDecoder twin;
    decktest::MemoryDeck reference(twin, pcm, kRate);
    deck.Play();
    twin.Play();
    const std::vector<float> played = Render(deck, frames);
    const std::vector<float> expected = Render(twin, frames);
    double peak = 0.0, error = 0.0;
    for (size_t i = 0; i < played.size(); ++i) {
        peak = std::max(peak, static_cast<double>(std::fabs(expected[i])));
        error = std::max(error, static_cast<double>(std::fabs(played[i] - expected[i])));
    }
    EXPECT_GT(peak, 0.3);
    EXPECT_LT(error, 1e-4);

    // The disc leaves the drive: a part of the track the deck had not read yet is silence.
    platform::InsertMemoryDisc(device, nullptr);
    deck.SetPositionMs(180000.0, false);
    Render(deck, 2 * frames);
    const std::vector<float> after = Render(deck, frames / 4);
    double loudest = 0.0;
    for (float sample : after) loudest = std::max(loudest, static_cast<double>(std::fabs(sample)));
    // Only the decayed tail of the deck's filters is left, far below anything audible.
    EXPECT_LT(loudest, 1e-6);
}

}  // namespace
