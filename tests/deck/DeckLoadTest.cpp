#include "DeckEndToEnd.h"
#include "../support/BusSpy.h"
#include "../support/HostileFiles.h"
#include "MessageIds.h"
#include "core/MessageReceiver.h"
#include "media/BufferReader.h"
#include "metadata/BatchAnalyserManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using decktest::DeckEndToEnd;

namespace {

// Records the load's broadcasts in the order they arrive.
// The broadcasts of a load.
struct LoadSpy : BusSpy {
    LoadSpy()
        : BusSpy{kReadSongInfo,           kChangedSongInfo, kChangedSongDeck,
                 kAddToRecentlyPlayedList, kMissingSongDeck, kUnsupportedSongDeck} {}
};

class DeckLoadTest : public DeckEndToEnd {};

}  // namespace

TEST_F(DeckLoadTest, ASongLoadedOnDeckAPlaysTheFileThroughTheDecksOwnReader) {
    const std::string path = MakeWave("tone.wav", 3.0, "sine 440 sine 660 vol 0.5");
    CSongInfo* song = Song(path);
    ASSERT_NE(song, nullptr);
    mManager->LoadSong(0, song, nullptr, false, nullptr);
    ASSERT_EQ(mManager->GetSong(0), song);
    ASSERT_TRUE(WaitForBlocks(0, 20));
    EXPECT_DOUBLE_EQ(song->mSampleRate, kRate);

    CTurntableDecoder& deck = *mManager->GetDecoder(0);
    CTurntableDecoder twin;
    decktest::MemoryDeck reference(twin, ReferencePcm(path), kRate);
    deck.Play();
    twin.Play();
    const int32_t frames = static_cast<int32_t>(kRate);
    const std::vector<float> played = Render(deck, frames);
    const std::vector<float> expected = Render(twin, frames);
    // The same audio through the same conditioning: equal up to the rounding of the 16-bit samples.
    double peak = 0.0, error = 0.0;
    for (size_t i = 0; i < played.size(); ++i) {
        peak = std::max(peak, static_cast<double>(std::fabs(expected[i])));
        error = std::max(error, static_cast<double>(std::fabs(played[i] - expected[i])));
    }
    EXPECT_GT(peak, 0.3);
    EXPECT_LT(error, 1e-4);
    EXPECT_NEAR(deck.GetPositionSeconds(), 1.0, 1e-6);
}

TEST_F(DeckLoadTest, LoadBroadcastsInOrderAndAMissingSongEmptiesTheDeck) {
    CSongInfo* song = Song(MakeWave("a.wav", 1.0, "sine 300"));
    {
        LoadSpy spy;
        mManager->LoadSong(1, song, nullptr, false, nullptr);
        EXPECT_EQ(spy.Ids(), (std::vector<int32_t>{kReadSongInfo, kChangedSongInfo, kChangedSongDeck,
                                                   kAddToRecentlyPlayedList}));
        EXPECT_EQ(spy.Entries()[2].p, 1);
    }
    CSongInfo* missing = Song(mDir + "/gone.wav");
    {
        LoadSpy spy;
        mManager->LoadSong(1, missing, nullptr, false, nullptr);
        EXPECT_EQ(spy.Ids(), (std::vector<int32_t>{kChangedSongInfo, kChangedSongDeck, kAddToRecentlyPlayedList,
                                                   kMissingSongDeck}));
    }
    EXPECT_EQ(mManager->GetSong(1), nullptr);
    EXPECT_EQ(mManager->GetDecoder(1)->mSong, nullptr);
    // The undo puts the previous song back.
    mManager->UndoLastLoad();
    EXPECT_EQ(mManager->GetSong(1), song);
}

TEST_F(DeckLoadTest, ANullSongEjectsTheDeckAndStillAnnouncesTheChange) {
    CSongInfo* song = Song(MakeWave("a.wav", 1.0, "sine 300"));
    mManager->LoadSong(2, song, nullptr, false, nullptr);
    ASSERT_TRUE(mManager->IsSongLoadedOnAnyDeck(song));
    LoadSpy spy;
    mManager->LoadSong(2, nullptr, nullptr, false, nullptr);
    EXPECT_EQ(spy.Ids(), (std::vector<int32_t>{kChangedSongInfo, kChangedSongDeck}));
    EXPECT_EQ(mManager->GetSong(2), nullptr);
    EXPECT_EQ(mManager->GetBufferReader(2), nullptr);
    EXPECT_EQ(mManager->GetBuffer(2)->GetReader(), nullptr);
    EXPECT_EQ(mManager->GetDecoder(2)->mDecodedAudio, nullptr);
    EXPECT_FALSE(mManager->IsSongLoadedOnAnyDeck(song));
    // The fixture's and the undo record's.
    EXPECT_EQ(mManager->mPreviousSong, song);
    EXPECT_EQ(song->GetReferenceCount(), 2);
}

TEST_F(DeckLoadTest, RefusedLoadsChangeNothing) {
    CSongInfo* first = Song(MakeWave("a.wav", 2.0, "sine 300"));
    CSongInfo* second = Song(MakeWave("b.wav", 1.0, "sine 500"));
    mManager->LoadSong(0, first, nullptr, false, nullptr);
    ASSERT_TRUE(WaitForBlocks(0, 4));
    CTurntableDecoder& deck = *mManager->GetDecoder(0);
    deck.Play();
    Render(deck, 4096);
    ASSERT_GT(deck.GetSpeed(), 0.5);

    mManager->mLockPlayingDeck = 1;
    LoadSpy spy;
    mManager->LoadSong(0, second, nullptr, false, nullptr);
    EXPECT_EQ(mManager->GetSong(0), first);
    EXPECT_TRUE(spy.Entries().empty());

    CBatchAnalyserManager analyser;
    gBatchAnalyserManager = &analyser;
    analyser.AddSong(second);
    mManager->LoadSong(1, second, nullptr, true, nullptr);
    EXPECT_EQ(mManager->GetSong(1), nullptr);
    analyser.ClearQueue();
    gBatchAnalyserManager = nullptr;
    EXPECT_TRUE(spy.Entries().empty());

    // Forced, the playing deck takes the song; paused, it takes it without force.
    mManager->LoadSong(0, second, nullptr, true, nullptr);
    EXPECT_EQ(mManager->GetSong(0), second);
    deck.Pause();
    mManager->LoadSong(0, first, nullptr, false, nullptr);
    EXPECT_EQ(mManager->GetSong(0), first);
}

TEST_F(DeckLoadTest, HostileFilesAreRefusedAtOnceOrEndAsEmptyStreams) {
    const std::vector<hostile::HostileFile> files = hostile::MakeHostileFiles(mDir);
    ASSERT_FALSE(files.empty());
    for (const hostile::HostileFile& file : files) {
        SCOPED_TRACE(file.what);
        CSongInfo* song = Song(file.path);
        ASSERT_NE(song, nullptr);
        const auto start = std::chrono::steady_clock::now();
        LoadSpy spy;
        mManager->LoadSong(0, song, nullptr, false, nullptr);
        const std::vector<int32_t> ids = spy.Ids();
        auto announced = [&ids](int32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
        switch (file.outcome) {
            case hostile::Outcome::Missing:
            case hostile::Outcome::Unreadable:  // a link that loops leads nowhere
                // Not opened at all.
                EXPECT_EQ(mManager->GetSong(0), nullptr);
                EXPECT_TRUE(announced(kMissingSongDeck));
                EXPECT_FALSE(song->IsCorrupt());
                break;
            case hostile::Outcome::NotAFile:
            case hostile::Outcome::Refused:
                EXPECT_EQ(mManager->GetSong(0), nullptr);
                EXPECT_TRUE(announced(kUnsupportedSongDeck));
                EXPECT_EQ(std::u16string(song->GetUnsupportedReason()), file.reason);
                break;
            case hostile::Outcome::NoFrames: {
                // The deck takes it; its reader's scan ends with an empty stream.
                EXPECT_EQ(mManager->GetSong(0), song);
                while (!song->mStreamReady.load() && std::chrono::steady_clock::now() - start < std::chrono::seconds(2))
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                EXPECT_TRUE(song->mStreamReady.load());
                EXPECT_EQ(song->mLengthFrames, 0.0);
                EXPECT_EQ(std::u16string(song->GetCorruptReason()), file.reason);
                break;
            }
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        mManager->LoadSong(0, nullptr, nullptr, true, nullptr);
        DiscardPostedMessages();
    }
}

TEST_F(DeckLoadTest, UnloadingReleasesEveryReferenceTheDeckHeld) {
    CSongInfo* song = Song(MakeWave("a.wav", 1.0, "sine 300"));
    mManager->LoadSong(0, song, nullptr, false, nullptr);
    mManager->LoadSong(3, song, nullptr, false, nullptr);
    ASSERT_TRUE(WaitForBlocks(0, 2));
    ASSERT_NE(song->GetOverviewObject(), nullptr);
    EXPECT_GT(song->GetReferenceCount(), 1);

    LoadSpy spy;
    mManager->UnloadSongFromDecks(song);
    EXPECT_EQ(spy.Ids(), (std::vector<int32_t>{kChangedSongInfo, kChangedSongInfo}));
        EXPECT_EQ(spy.Entries()[0].p, 0);
    EXPECT_FALSE(mManager->IsSongLoadedOnAnyDeck(song));
    EXPECT_EQ(mManager->GetBufferReader(0), nullptr);
    EXPECT_EQ(mManager->GetDecoder(3)->mSong, nullptr);
    EXPECT_EQ(song->GetReferenceCount(), 1);
    // The overview and frame index went with their last reference.
    EXPECT_EQ(song->GetOverviewObject(), nullptr);
}

TEST_F(DeckLoadTest, TheGridReadFromTheTagsIsBuiltOnceTheBufferKnowsTheRate) {
    CSongInfo* song = Song(MakeWave("a.wav", 1.0, "sine 300"));
    mManager->LoadSong(0, song, nullptr, false, nullptr);
    ASSERT_TRUE(WaitForBlocks(0, 1));
    CBeatGridHolder& holder = song->GetBeatGridHolder();
    ASSERT_TRUE(holder.HasPages());
    EXPECT_TRUE(holder.IsEmpty());
    // A grid handed over by a tag reader after the pages were made waits for the next buffer start.
    holder.SetRawData({{0.5f, 8}, {4.5f, std::bit_cast<uint32_t>(120.0f)}});
    BroadcastMessage(kDynBufferInitialized, reinterpret_cast<intptr_t>(song),
                     reinterpret_cast<intptr_t>(mManager->GetBuffer(0)));
    EXPECT_TRUE(holder.GetRawRecords().empty());
    CBeatGrid* page = holder.LockGrid();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->GetCount(), 2);
    EXPECT_DOUBLE_EQ(page->GetStepDuration(), BlockGeometryZoomScale(mManager->GetDeck(0)->GetGeometry(), kRate));
    holder.Unlock();
}

TEST_F(DeckLoadTest, ALoadedSongsHeadIsDecodedBeforeTheDeckPlaysOrWakesItsReader) {
    // Longer than the deck's window, so that the reader has more to read than its window holds.
    const std::string wave = MakeWave("long.wav", 40.0, "sine 440 vol 0.5");
    const std::string mp3 = mDir + "/long.mp3";
    ASSERT_EQ(std::system(("lame --quiet -b 128 '" + wave + "' '" + mp3 + "' 2>/dev/null").c_str()), 0);
    for (const std::string& path : {wave, mp3}) {
        SCOPED_TRACE(path);
        CSongInfo* song = Song(path);
        mManager->LoadSong(0, song, nullptr, false, nullptr);
        CScratchDynBuffer* buffer = mManager->GetBuffer(0);
        // No render and no wake: the reader decodes the head of the song by itself (an MP3 after
        // its scan), up to a full read-ahead window.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int32_t first = -1, last = 0;
        while (std::chrono::steady_clock::now() < end) {
            DispatchPostedMessages();
            buffer->GetFilledRange(first, last);
            if (buffer->IsLengthTaken() && first == 0 && buffer->GetReadAheadLevel() >= 1.0f) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(buffer->IsLengthTaken());
        EXPECT_EQ(first, 0);
        EXPECT_GE(buffer->GetReadAheadLevel(), 1.0f);
        EXPECT_LT(last, buffer->GetLastBlock());
        // Then the reader waits for the playing deck's wakes instead of decoding the whole song.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        int32_t firstLater = 0, lastLater = 0;
        buffer->GetFilledRange(firstLater, lastLater);
        EXPECT_EQ(lastLater, last);
        // Play starts on sound: the first block rendered is the song's head, not the silence of a
        // missing block.
        CTurntableDecoder& deck = *mManager->GetDecoder(0);
        deck.Play();
        const std::vector<float> played = Render(deck, 4096);
        double peak = 0.0;
        for (size_t i = 2 * 1152 * 2; i < played.size(); ++i) peak = std::max(peak, double(std::fabs(played[i])));
        EXPECT_GT(peak, 0.3);
        deck.Pause();
    }
}
