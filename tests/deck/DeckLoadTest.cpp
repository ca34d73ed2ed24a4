#include "DeckEndToEnd.h"
#include "../support/BusSpy.h"
#include "../support/HostileFiles.h"
#include "MessageIds.h"
#include "core/MessageReceiver.h"
#include "gui/panels/GUIKnob.h"
#include "media/BufferReader.h"
#include "metadata/BatchAnalyserManager.h"
#include "metadata/OverviewFiller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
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
    // The fixture's and the undo record's, once the messages still queued (the reader's
    // announcement of the song's rate holds the song until delivered) are gone.
    EXPECT_EQ(mManager->mPreviousSong, song);
    DiscardPostedMessages();
    EXPECT_EQ(song->GetReferenceCount(), 2);
}

// The tag reader reads only a song no deck holds; a song a deck is loading counts as held from the
// moment the load has read it, or the reader would read it again while the load uses the result.
TEST_F(DeckLoadTest, ASongCountsAsLoadedWhileItsLoadRunsAndNotAfterARefusedOne) {
    struct LoadProbe : CMessageReceiver {
        CDeckManager* manager = nullptr;
        CSongInfo* song = nullptr;
        int seen = 0, loaded = 0;
        bool OnMessage(int32_t, intptr_t p, intptr_t) override {
            if (reinterpret_cast<CSongInfo*>(p) != song) return false;
            ++seen;
            loaded += manager->IsSongLoadedOnAnyDeck(song);
            return false;
        }
    } probe;
    probe.manager = mManager;
    probe.song = Song(MakeWave("a.wav", 1.0, "sine 300"));
    SubscribeInternalMessage(kReadSongInfo, &probe);
    mManager->LoadSong(3, probe.song, nullptr, false, nullptr);
    UnsubscribeInternalMessage(kReadSongInfo, &probe);
    EXPECT_EQ(probe.seen, 1);
    EXPECT_EQ(probe.loaded, 1);

    // A load that refuses the song leaves it free.
    const std::string text = mDir + "/words.wav";
    std::ofstream(text) << "not a wave file at all";
    CSongInfo* refused = Song(text);
    mManager->LoadSong(3, refused, nullptr, false, nullptr);
    EXPECT_EQ(mManager->GetSong(3), probe.song);
    EXPECT_FALSE(mManager->IsSongLoadedOnAnyDeck(refused));
    mManager->LoadSong(3, nullptr, nullptr, true, nullptr);
    DiscardPostedMessages();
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

TEST_F(DeckLoadTest, HostileFilesAreRefusedAtOnceOrPlayWhatTheyHold) {
    const std::vector<hostile::HostileFile> files = hostile::MakeHostileFiles(mDir);
    ASSERT_FALSE(files.empty());
    CSongInfo* good = Song(MakeWave("good.wav", 1.0, "sine 440"));
    for (const hostile::HostileFile& file : files) {
        SCOPED_TRACE(file.what);
        mManager->LoadSong(0, good, nullptr, true, nullptr);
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
                // Not opened at all; the deck is emptied.
                EXPECT_EQ(mManager->GetSong(0), nullptr);
                EXPECT_TRUE(announced(kMissingSongDeck));
                EXPECT_FALSE(song->IsCorrupt());
                break;
            case hostile::Outcome::NotAFile:
            case hostile::Outcome::Refused:
                // Found unplayable as the load reads it: the deck keeps its song.
                EXPECT_EQ(mManager->GetSong(0), good);
                EXPECT_TRUE(announced(kUnsupportedSongDeck));
                EXPECT_EQ(std::u16string(song->GetUnsupportedReason()), file.reason);
                break;
            case hostile::Outcome::NoFrames:
            case hostile::Outcome::NoStream:
                // Known to hold nothing playable once its info is read, before any scan: the deck
                // keeps its song, and its displays hear why.
                EXPECT_EQ(mManager->GetSong(0), good);
                EXPECT_TRUE(announced(kUnsupportedSongDeck));
                EXPECT_EQ(std::u16string(song->GetCorruptReason()), file.reason);
                EXPECT_FALSE(song->IsUnsupported());
                break;
            case hostile::Outcome::NotDecoded:
            case hostile::Outcome::CutShort:
            case hostile::Outcome::Plays: {
                // The deck takes it and its reader makes the stream ready.
                EXPECT_EQ(mManager->GetSong(0), song);
                EXPECT_FALSE(announced(kUnsupportedSongDeck));
                while (!song->mStreamReady.load() &&
                       std::chrono::steady_clock::now() - start < testfiles::TimeBound(std::chrono::seconds(10)))
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                EXPECT_TRUE(song->mStreamReady.load());
                EXPECT_GT(song->mLengthFrames, 0.0);
                break;
            }
        }
        // Catches a hang only: a loaded machine may take seconds over a load of a few milliseconds.
        EXPECT_LT(std::chrono::steady_clock::now() - start, testfiles::TimeBound(std::chrono::seconds(10)));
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
        const auto end = std::chrono::steady_clock::now() + testfiles::TimeBound(std::chrono::seconds(20));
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

TEST_F(DeckLoadTest, TheGainKnobADeckNamesFollowsTheDecksSongAndLetsGoBeforeTheSongGoes) {
    CSongInfo* first = Song(MakeWave("a.wav", 1.0, "sine 300"));
    CSongInfo* second = Song(MakeWave("b.wav", 1.0, "sine 500"));
    CGUIKnob knob;
    CGUIKnob elsewhere;
    mManager->GetDeck(2)->mGainKnob = &knob;
    struct Step {
        const char* what;
        int32_t deck;
        CSongInfo* song;  // null ejects
        CSongInfo* bound;
    };
    const Step steps[] = {
        {"a load on the knob's deck binds it", 2, first, first},
        {"a load on another deck leaves it", 1, second, first},
        {"the next load rebinds it", 2, second, second},
        {"an eject clears it", 2, nullptr, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        mManager->LoadSong(step.deck, step.song, nullptr, true, nullptr);
        EXPECT_EQ(knob.GetBoundTrack(), step.bound);
        EXPECT_EQ(elsewhere.GetBoundTrack(), nullptr);
    }
    // An unload without a reload: the knob hears of it before the deck releases the song. The
    // reader's announcement of the song's rate holds a reference until delivered: it is made and
    // dropped first, so that the deck's own references are counted.
    mManager->LoadSong(2, first, nullptr, true, nullptr);
    ASSERT_TRUE(WaitForBlocks(2, 1));
    DiscardPostedMessages();
    struct Watch : CMessageReceiver {
        CSongInfo* song = nullptr;
        int32_t countSeen = 0;
        bool OnMessage(int32_t, intptr_t p, intptr_t) override {
            if (p == 0) countSeen = song->GetReferenceCount();
            return false;
        }
    } watch;
    watch.song = first;
    SubscribeInternalMessage(kChangedSongInfo, &watch);
    mManager->UnloadSongFromDecks(first);
    UnsubscribeInternalMessage(kChangedSongInfo, &watch);
    EXPECT_EQ(knob.GetBoundTrack(), nullptr);
    // Announced while the deck still held its two references (its reader had stopped), besides
    // the fixture's.
    EXPECT_EQ(watch.countSeen, 3);
    EXPECT_EQ(first->GetReferenceCount(), 1);
    mManager->GetDeck(2)->mGainKnob = nullptr;
}

TEST_F(DeckLoadTest, ALoopRecordTheEngineWroteIsAnnouncedForTheSongTheDeckHoldsWhenTheMessageArrives) {
    // Not held by the fixture: the song goes with its last reference while the message waits.
    CSongInfo* first = CreateSongForPath(0, WideFromUtf8((MakeWave("a.wav", 3.0, "sine 300")).c_str()), false, false, false);
    ASSERT_NE(first, nullptr);
    first->AddRef();
    CSongInfo* second = Song(MakeWave("b.wav", 3.0, "sine 500"));
    CSongInfo* third = Song(MakeWave("c.wav", 3.0, "sine 700"));
    BusSpy announced{kSongMarkerChanged};
    CTurntableDecoder& deck = *mManager->GetDecoder(1);
    // The engine moves the end of saved loop 2 by the jog; its record follows in the render.
    const auto editLoop = [&](CSongInfo* song) {
        if (deck.IsLoopActive()) deck.SetLoopActive(false, false);
        CSongMarker* record = song->GetMarker(2);
        record->mStart = 1000;
        record->mEnd = 2000;
        deck.SelectSavedLoop(2);
        deck.SetLoopOutEditMode(true);
        deck.AddJogLoopDelta(-700.0);
        Render(deck, 64);
        EXPECT_EQ(record->mEnd, 1300);
    };

    mManager->LoadSong(1, first, nullptr, true, nullptr);
    ASSERT_TRUE(WaitForBlocks(1, 4));
    editLoop(first);
    // The operations of the control thread announce at once; the render's write with the delivery.
    int32_t before = announced.Count(kSongMarkerChanged);
    DispatchPostedMessages();
    EXPECT_EQ(announced.Count(kSongMarkerChanged), before + 1);
    EXPECT_EQ(announced.LastP(kSongMarkerChanged), reinterpret_cast<intptr_t>(first));

    // Loaded over before the message arrives, and released: the deck names the song it holds then.
    editLoop(first);
    mManager->LoadSong(1, second, nullptr, true, nullptr);
    mManager->LoadSong(1, third, nullptr, true, nullptr);  // the undo record lets the first song go
    EXPECT_EQ(first->GetReferenceCount(), 1);
    first->Release();
    before = announced.Count(kSongMarkerChanged);
    DispatchPostedMessages();
    EXPECT_EQ(announced.Count(kSongMarkerChanged), before + 1);
    EXPECT_EQ(announced.LastP(kSongMarkerChanged), reinterpret_cast<intptr_t>(third));
}

TEST_F(DeckLoadTest, ASongOnTwoDecksIsAnalysedByOneFillerWhichPassesItOnWhenItsDeckLetsGo) {
    CSongInfo* shared = Song(MakeWave("a.wav", 2.0, "sine 300"));
    CSongInfo* other = Song(MakeWave("b.wav", 2.0, "sine 500"));
    const BlockGeometry geometry = COverviewFiller::MakeGeometry();
    COverviewFiller first(&geometry);
    COverviewFiller second(&geometry);
    mManager->GetDeck(0)->mOverviewFiller = &first;
    mManager->GetDeck(1)->mOverviewFiller = &second;
    struct Step {
        const char* what;
        int32_t deck;
        CSongInfo* song;  // null ejects
        CSongInfo* inFirst;
        CSongInfo* inSecond;
    };
    const Step steps[] = {
        {"deck A's filler takes its song", 0, shared, shared, nullptr},
        {"deck B takes the same song: one filler has it already", 1, shared, shared, nullptr},
        {"deck A takes another: deck B's filler goes on with the first", 0, other, other, shared},
        {"deck B lets go: nobody holds the song any more", 1, nullptr, other, nullptr},
        {"deck B takes deck A's song", 1, other, other, nullptr},
        {"deck A ejects: deck B's filler goes on with it", 0, nullptr, nullptr, other},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        mManager->LoadSong(step.deck, step.song, nullptr, true, nullptr);
        EXPECT_EQ(first.GetSong(), step.inFirst);
        EXPECT_EQ(second.GetSong(), step.inSecond);
    }
    mManager->UnloadSongFromDecks(other);
    EXPECT_EQ(second.GetSong(), nullptr);
    mManager->GetDeck(0)->mOverviewFiller = nullptr;
    mManager->GetDeck(1)->mOverviewFiller = nullptr;
}
