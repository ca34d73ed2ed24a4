// An audio CD in the whole program: a track of an in-memory disc loaded on deck A and played by its
// button reaches the master the stand-alone player sends to the output. The disc's sectors hold a
// sawtooth on the left channel and its negation on the right, which no song file of the tests has.
#include "AppRig.h"

#include "media/AudioCDInfo.h"
#include "platform/AudioCd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

class AudioCDTest : public AppRig {
protected:
    void TearDown() override {
        AppRig::TearDown();
        if (song) song->Release();
        platform::InsertMemoryDisc(kDevice, nullptr);
    }
    CSongInfo* song = nullptr;  // a reference is held
    static constexpr const char* kDevice = "memory-cd-master";
};

}  // namespace

TEST_F(AudioCDTest, TrackTwoPlayedOnDeckAIsOnTheMaster) {
    auto disc = std::make_shared<platform::MemoryDisc>();
    // Track 1 is 10 seconds from 00:02:00, track 2 runs 4 minutes after it.
    const int32_t secondStart = 150 + 750;
    const int32_t secondLength = 240 * 75;
    disc->toc.tracks = {{1, false, 150}, {2, false, secondStart}};
    disc->toc.leadOut = secondStart + secondLength;
    platform::InsertMemoryDisc(kDevice, disc);

    song = new CAudioCDInfo(0x8001, kDevice, secondStart, secondLength, 2);
    song->AddRef();
    gDeckManager->LoadSong(0, song, nullptr, false, nullptr);
    ASSERT_TRUE(TickUntil([] {
        CSongInfo* loaded = gDeckManager->GetSong(0);
        return loaded && loaded->mStreamReady;
    })) << "the disc's track did not load on deck A";

    const size_t before = sOut->PlayedSamples().size();
    ClickOn(u"Play A");
    ASSERT_FALSE(gDeckManager->GetDecoder(0)->IsPaused()) << "the click did not start the deck";
    PlayFor(2.0);

    // The second of the master after the first sound: loud, and its channels in opposite phase.
    const std::vector<int16_t> played = sOut->PlayedSamples();
    size_t onset = before / 2;
    while (onset < played.size() / 2 && std::abs(played[2 * onset]) < 64) ++onset;
    const size_t from = onset + 4410;  // past the start ramp
    ASSERT_LT(from + 22050, played.size() / 2) << "nothing of the track was heard";
    double left = 0.0, sum = 0.0;
    for (size_t i = from; i < from + 22050; ++i) {
        left += double(played[2 * i]) * played[2 * i];
        const double both = double(played[2 * i]) + played[2 * i + 1];
        sum += both * both;
    }
    const double leftDb = 10.0 * std::log10(left / 22050.0 / (32768.0 * 32768.0) + 1e-30);
    EXPECT_GT(leftDb, -30.0) << "the master is nearly silent";
    // A channel and the other's negation cancel: what the deck plays is the disc's own sectors.
    EXPECT_LT(sum, 1e-4 * left) << "the channels of the master are not the disc's";
}
