// The deck manager's services on real decks: drops onto a deck element, relay mode, the unified
// cues-and-loops mode, the loop-slot stepping, instant doubles and the auto-loop manager. Songs are
// WAV files made with sox; the decks render as the audio thread does, on a thread marked real-time.
#include "DeckEndToEnd.h"
#include "../support/BusSpy.h"
#include "MessageIds.h"
#include "control/UserIODJExternalDeckControl.h"
#include "userio/UserIOMessageData.h"
#include "deck/AutoLoopManager.h"
#include "deck/DeckComponent.h"
#include "deck/InstantDoublesManager.h"
#include "metadata/SongWriterManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using decktest::DeckEndToEnd;

namespace {

// A library list as relay mode sees it: the songs in order.
class ListNavigator : public CSongListNavigator {
public:
    CSongInfo* GetNextSong(const void* list, CSongInfo* song) override {
        if (list != this) return nullptr;
        auto it = std::find(mSongs.begin(), mSongs.end(), song);
        return it == mSongs.end() || it + 1 == mSongs.end() ? nullptr : *(it + 1);
    }
    const void* GetSelectedList() override { return this; }
    std::vector<CSongInfo*> mSongs;
};

class DeckServicesTest : public DeckEndToEnd {
protected:
    void SetUp() override {
        DeckEndToEnd::SetUp();
        mManager->mSongListNavigator = &mList;
    }
    // Loads and waits for the head of the song.
    void LoadAndFill(int32_t deck, CSongInfo* song) {
        mManager->LoadSong(deck, song, nullptr, true, nullptr);
        ASSERT_EQ(mManager->GetSong(deck), song);
        ASSERT_TRUE(WaitForBlocks(deck, 8));
    }
    void Set(bool on, int32_t message) { BroadcastMessage(message, on ? 1 : 0); }

    ListNavigator mList;
};

// A dropped item of the type with its song, source list and source engine.
CDeckDropItem Item(int32_t type, CSongInfo* song, const void* list = nullptr, CTurntableDecoder* engine = nullptr) {
    CDeckDropItem item;
    item.type = type;
    item.song = song;
    item.sourceList = list;
    item.sourceEngine = engine;
    return item;
}

}  // namespace

TEST_F(DeckServicesTest, ADropLoadsTheFirstLoadableTrackOnlyAndADecksOwnSongDroppedBackChangesNothing) {
    CSongInfo* a = Song(MakeWave("a.wav", 1.0, "sine 300"));
    CSongInfo* b = Song(MakeWave("b.wav", 1.0, "sine 400"));
    CSongInfo* c = Song(MakeWave("c.wav", 1.0, "sine 500"));
    CSongInfo* missing = Song(mDir + "/gone.wav");
    CDeckComponent component;
    const std::u16string_view names[] = {u"deck_id"};
    const std::u16string_view values[] = {u"1"};
    component.ParseLayoutAttributes(1, names, values);
    ASSERT_EQ(component.mPlayerManager, mManager);

    struct Case {
        const char* what;
        std::vector<CDeckDropItem> items;
        CSongInfo* expected;
    };
    const Case cases[] = {
        {"of three tracks only the first loads", {Item(1, a), Item(1, b), Item(1, c)}, a},
        {"items that are not tracks are passed over", {Item(0, b), Item(1, c)}, c},
        // The missing file counts (it is not loaded), and the track after it is not tried.
        {"a missing file counts as tried", {Item(1, missing), Item(1, b)}, nullptr},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        mManager->LoadSong(1, nullptr, nullptr, true, nullptr);
        component.OnDropToDeck(CDeckComponent::kDropLibraryTracks, test.items.data(),
                               static_cast<int32_t>(test.items.size()));
        EXPECT_EQ(mManager->GetSong(1), test.expected);
    }

    mManager->LoadSong(1, a, nullptr, true, nullptr);
    {
        BusSpy spy{kChangedSongDeck};
        const CDeckDropItem own = Item(1, a, nullptr, mManager->GetDecoder(1));
        component.OnDropToDeck(CDeckComponent::kDropLibraryTracks, &own, 1);
        EXPECT_EQ(spy.Count(kChangedSongDeck), 0);
        // The same item dropped on another deck loads there.
        CDeckComponent other;
        other.mDeckId = 2;
        other.mPlayerManager = mManager;
        other.OnDropToDeck(CDeckComponent::kDropLibraryTracks, &own, 1);
        EXPECT_EQ(mManager->GetSong(2), a);
        EXPECT_TRUE(a->mInLibrary);
    }
    // A track that cannot play is not loaded: the deck plays on, and its displays hear why.
    mManager->GetDecoder(1)->Play();
    {
        BusSpy spy{kMissingSongDeck, kChangedSongDeck};
        const CDeckDropItem gone = Item(1, missing);
        component.OnDropToDeck(CDeckComponent::kDropLibraryTracks, &gone, 1);
        EXPECT_EQ(mManager->GetSong(1), a);
        EXPECT_FALSE(mManager->GetDecoder(1)->IsPaused());
        EXPECT_EQ(spy.Ids(), std::vector<int32_t>{kMissingSongDeck});
        EXPECT_EQ(spy.LastP(kMissingSongDeck), 1);
    }
    // A dropped list becomes the deck's source list; the song stays.
    const int list = 0;
    const CDeckDropItem dropped = Item(1, nullptr, &list);
    component.OnDropToDeck(CDeckComponent::kDropLibraryLists, &dropped, 1);
    EXPECT_EQ(mManager->GetDeck(1)->GetSourceList(), &list);
    EXPECT_EQ(mManager->GetSong(1), a);
}

TEST_F(DeckServicesTest, RelayLoadsTheNextLoadableSongOnDeckAWhenDeckDNearsItsEnd) {
    CSongInfo* finishing = Song(MakeWave("d.wav", 0.5, "sine 300"));
    CSongInfo* missing = Song(mDir + "/gone.wav");
    CSongInfo* next = Song(MakeWave("e.wav", 1.0, "sine 500"));
    mList.mSongs = {finishing, missing, next};
    Set(true, kRelayMode);
    LoadAndFill(3, finishing);
    BusSpy fades{kAutoFadeA, kAutoFadeB};

    // Deck D plays to its end; its engine posts the warning with its index.
    CTurntableDecoder& d = *mManager->GetDecoder(3);
    d.Play();
    Render(d, 30000);
    DispatchPostedMessages();
    EXPECT_EQ(mManager->GetSong(0), next);
    EXPECT_EQ(mManager->GetSong(1), nullptr);
    EXPECT_EQ(fades.Count(kAutoFadeA), 1);

    // At the end of the list nothing loads and nothing fades.
    mManager->LoadSong(0, nullptr, nullptr, true, nullptr);
    mList.mSongs = {finishing, missing};
    BroadcastMessage(kSongApproachingFinish, 3, CTurntableDecoder::kDeckPlayer);
    EXPECT_EQ(mManager->GetSong(0), nullptr);
    EXPECT_EQ(fades.Count(kAutoFadeA) + fades.Count(kAutoFadeB), 1);

    // Outside relay mode the warning is not given.
    Set(false, kRelayMode);
    EXPECT_LT(d.mFinishWarningSeconds.load(), 0.0);
}

// The switches arrive as their value, as the layout manager and the controller models' layouts send
// them: any value but 0 is on.
TEST_F(DeckServicesTest, TheModeSwitchesAreTheirMessagesValue) {
    struct Case {
        int32_t message;
        uint8_t CDeckManager::*flag;
    } cases[] = {
        {kSetIsControllerPitchRelative, &CDeckManager::mControllerPitchRelative},
        {kUnifiedCuesAndLoopsMode, &CDeckManager::mUnifiedCuesAndLoops},
        {kRelayMode, &CDeckManager::mRelayMode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        for (intptr_t value : {1, 0, 2, 0}) {
            BroadcastMessage(c.message, value);
            EXPECT_EQ((*mManager).*c.flag, value != 0 ? 1 : 0) << value;
        }
    }
}

TEST_F(DeckServicesTest, TheRelayCrossfadeCyclesAndTheEnginesWarnThatLongBeforeTheEnd) {
    Set(true, kRelayMode);
    const int one = 1;
    std::vector<int32_t> lengths;
    for (int i = 0; i < 4; ++i) {
        BroadcastMessage(kRelayCrossfadeLength, reinterpret_cast<intptr_t>(&one));
        lengths.push_back(mManager->mRelayCrossfadeLength);
    }
    EXPECT_EQ(lengths, (std::vector<int32_t>{5, 10, 0, 5}));
    BroadcastMessage(kRelayCrossfadeLength, 0);
    EXPECT_EQ(mManager->mRelayCrossfadeLength, 5);
    for (int32_t i = 0; i < CDeckManager::kMaxDecks; ++i) EXPECT_EQ(mManager->GetDecoder(i)->mFinishWarningSeconds.load(), 5.0);
    // Relay keeps the continuous-play flags as they are.
    mManager->SetDeckEngaged(0, true);
    EXPECT_EQ(mManager->GetDeck(0)->mContinuousPlay, 0);
}

TEST_F(DeckServicesTest, UnifiedModeLinksACueToItsLoopAndTheCueFollowsTheLoop) {
    CSongWriterManager writer;
    gSongWriterManager = &writer;
    CSongInfo* song = Song(MakeWave("u.wav", 1.0, "sine 300"));
    CSongInfo* plain = Song(MakeWave("p.wav", 1.0, "sine 400"));
    for (CSongInfo* s : {song, plain}) {
        s->ReadInfo();
        CLockGuard records(s->GetMarkerLock());
        CSongMarker* cue = s->GetCueRecord(0);
        cue->mStart = 10000;
        cue->mKind = CSongMarker::kCue;
        s->GetLoopRecord(3)->mStart = 10001;
        s->GetLoopRecord(3)->mEnd = 12000;
        s->GetLoopRecord(0)->mStart = 500;
        s->GetLoopRecord(0)->mEnd = 900;
    }
    BusSpy changed{kSongMarkerChanged};
    // Outside unified mode a load links and fills nothing.
    mManager->LoadSong(0, plain, nullptr, true, nullptr);
    EXPECT_EQ(changed.Count(kSongMarkerChanged), 0);
    {
        CLockGuard records(plain->GetMarkerLock());
        EXPECT_EQ(plain->GetCueLoopLinks()[0], -1);
        EXPECT_EQ(plain->GetCueRecord(1)->mStart, -1);
    }

    Set(true, kUnifiedCuesAndLoopsMode);
    mManager->LoadSong(1, song, nullptr, true, nullptr);
    EXPECT_EQ(changed.Count(kSongMarkerChanged, reinterpret_cast<intptr_t>(song)), 1);
    {
        CLockGuard records(song->GetMarkerLock());
        EXPECT_EQ(song->GetCueLoopLinks()[0], 3);
        // The empty cues take the free loop records in order: record 0 is set, record 1 is empty.
        EXPECT_EQ(song->GetCueLoopLinks()[1], 0);
        EXPECT_EQ(song->GetCueRecord(1)->mStart, 500);
        EXPECT_EQ(song->GetCueRecord(1)->mKind, CSongMarker::kCue);
        EXPECT_EQ(song->GetCueLoopLinks()[2], -1);
        EXPECT_EQ(song->GetCueRecord(2)->mStart, -1);
        song->GetLoopRecord(3)->mStart = 15000;
    }
    // The engine announces a moved loop with its deck's index.
    BroadcastMessage(kSongSimpleLoopMarkerChanged, 1, CTurntableDecoder::kDeckPlayer);
    {
        CLockGuard records(song->GetMarkerLock());
        EXPECT_EQ(song->GetCueRecord(0)->mStart, 15000);
    }
    EXPECT_TRUE(IsSongQueuedForWriting(song));
    mManager->LoadSong(1, nullptr, nullptr, true, nullptr);
    mManager->LoadSong(0, nullptr, nullptr, true, nullptr);
    gSongWriterManager = nullptr;
}

TEST_F(DeckServicesTest, LoopSlotSteppingSelectsTheNextSavedLoopPassingOverEmptyOnes) {
    EXPECT_FALSE(mManager->SelectNextLoopSlot(0, false));
    CSongInfo* song = Song(MakeWave("l.wav", 1.0, "sine 300"));
    {
        CLockGuard records(song->GetMarkerLock());
        for (int32_t k : {2, 5, 9}) {
            song->GetLoopRecord(k)->mStart = 100 * k;
            song->GetLoopRecord(k)->mEnd = 100 * k + 50;
        }
    }
    mManager->LoadSong(0, song, nullptr, true, nullptr);
    struct Step {
        bool next, ten;
        int32_t expected;
    };
    // From the closed panel: nine slots leave record 9 out, ten take it.
    const Step steps[] = {{true, false, 2}, {true, false, 5}, {true, false, 2}, {false, false, 5},
                          {false, false, 2}, {false, true, 9}, {true, true, 2}};
    for (const Step& step : steps) {
        EXPECT_TRUE(step.next ? mManager->SelectNextLoopSlot(0, step.ten) : mManager->SelectPreviousLoopSlot(0, step.ten));
        EXPECT_EQ(mManager->GetLoopPanelSelection(0), step.expected);
    }
    mManager->LoadSong(0, nullptr, nullptr, true, nullptr);
}

TEST_F(DeckServicesTest, SidesAndTheOutputGain) {
    EXPECT_EQ(mManager->GetActiveDeckOfSide(0), 0);
    mManager->mSideFlags[0] = 0;
    EXPECT_EQ(mManager->GetActiveDeckOfSide(0), 2);
    EXPECT_EQ(mManager->GetInactiveDeckOfSide(0), 0);
    EXPECT_EQ(mManager->GetActiveDeckOfSide(1), 1);
    EXPECT_EQ(mManager->GetInactiveDeckOfSide(1), 3);
    EXPECT_EQ(mManager->GetActiveDeckOfSide(7), 7);
    mManager->SetDecksOutputGain(-0.5f);
    for (int32_t i = 0; i < CDeckManager::kMaxDecks; ++i) EXPECT_EQ(mManager->GetDecoder(i)->mDeckGain.load(), 0.0f);
    mManager->SetDecksOutputGain(0.75f);
    EXPECT_EQ(mManager->GetDecoder(3)->mDeckGain.load(), 0.75f);
}

TEST_F(DeckServicesTest, ADoubleTakesTheSourcesPositionAndSpeedOnTheNextBlockButNeverInAbsoluteMode) {
    CSongInfo* song = Song(MakeWave("x.wav", 3.0, "sine 300"));
    LoadAndFill(0, song);
    CTurntableDecoder& source = *mManager->GetDecoder(0);
    source.SetPitch(1.1);
    source.Play();
    Render(source, 44100);
    ASSERT_GT(source.GetPositionSeconds(), 0.5);
    CTurntableDecoder& target = *mManager->GetDecoder(1);

    // Absolute platter mode never doubles.
    target.mInternalMode = false;
    mManager->CopyDeck(0, 1);
    Render(target, 32);
    EXPECT_LT(target.GetPositionSeconds(), 0.01);
    target.mInternalMode = true;

    // With the option off, the explicit copy still doubles.
    ASSERT_TRUE(mManager->CopyDeck(0, 1));
    EXPECT_EQ(mManager->mInstantDouble, 0);
    EXPECT_LT(target.GetPositionSeconds(), 0.01);
    const double there = source.GetPositionSeconds();
    {
        platform::RealtimeThreadScope realtime;
        float out[64];
        target.Render(out, 32);
    }
    // The source plays, so the double does too (the deck's transport takes the manager's play
    // without braking): the block starts at the source's position and runs on at its speed.
    EXPECT_FALSE(target.IsPaused());
    EXPECT_NEAR(target.GetPositionSeconds(), there + 32 * source.GetSpeed() / kRate, 1e-12);
    EXPECT_NEAR(target.GetPitch(), source.GetSpeed(), 1e-12);
    // The record was taken: later blocks run on from there instead of copying again.
    Render(target, 96);
    // (A copy again on the last block would leave it one block past the source.)
    EXPECT_GT(target.GetPositionSeconds(), there + 64 / kRate);

    // A song dragged from a sample-player slot loads but never doubles, even with the option on.
    mManager->mInstantDouble = 1;
    int32_t from = -1;
    CSamplePlayerDecoder slot(0);
    slot.mSong = song;
    mManager->LoadSong(3, song, nullptr, true, &slot);
    slot.mSong = nullptr;
    EXPECT_EQ(mManager->GetSong(3), song);
    EXPECT_FALSE(TakePendingCopy(3, from));

    // A load of the song with the option on finds the source among the other decks.
    mManager->LoadSong(2, song, nullptr, true, nullptr);
    EXPECT_TRUE(TakePendingCopy(2, from));
    EXPECT_EQ(from, 0);
    for (int32_t deck : {1, 2, 3}) mManager->LoadSong(deck, nullptr, nullptr, true, nullptr);
}

TEST_F(DeckServicesTest, AfterALoopMovedOnlyAPlayingDeckBeyondItsLoopEndWrapsOnItsNextBlock) {
    CSongInfo* song = Song(MakeWave("w.wav", 3.0, "sine 300"));
    LoadAndFill(0, song);
    LoadAndFill(1, song);
    CTurntableDecoder& playing = *mManager->GetDecoder(0);
    CTurntableDecoder& paused = *mManager->GetDecoder(1);
    playing.Play();
    Render(playing, 44100);
    Render(paused, 44100);
    for (CTurntableDecoder* deck : {&playing, &paused}) {
        deck->mLoopIn = 100.0;
        deck->mLoopOut = 500.0;
        deck->mPreviousPosition = 0.9;
        deck->mWrapPending = false;
    }
    mManager->MarkDecksLoopWrapPending();
    EXPECT_TRUE(playing.mWrapPending.load());
    EXPECT_FALSE(paused.mWrapPending.load());
    // Inside its loop a deck plays on.
    playing.mWrapPending = false;
    playing.mPreviousPosition = 0.3;
    mManager->MarkDecksLoopWrapPending();
    EXPECT_FALSE(playing.mWrapPending.load());
}

TEST(PendingCopy, IsPublishedWholeSoThatATargetNeverPairsWithAnotherCopysSource) {
    int32_t from = -1;
    PublishPendingCopy(0, 1);
    PublishPendingCopy(2, 3);  // replaces the first
    EXPECT_FALSE(TakePendingCopy(1, from));
    EXPECT_TRUE(TakePendingCopy(3, from));
    EXPECT_EQ(from, 2);
    EXPECT_FALSE(TakePendingCopy(3, from));

    // The GUI thread publishes copies for two targets from two sources; the render of each target
    // must only ever see its own source.
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, taken{0};
    std::thread render([&] {
        platform::RealtimeThreadScope realtime;
        while (!stop.load()) {
            int32_t source = -1;
            if (TakePendingCopy(1, source)) {
                taken.fetch_add(1);
                if (source != 0) wrong.fetch_add(1);
            }
            if (TakePendingCopy(3, source) && source != 2) wrong.fetch_add(1);
        }
    });
    for (int i = 0; i < 200000; ++i) i % 2 ? PublishPendingCopy(0, 1) : PublishPendingCopy(2, 3);
    stop = true;
    render.join();
    EXPECT_EQ(wrong.load(), 0);
    TakePendingCopy(1, from);
    TakePendingCopy(3, from);
}

TEST_F(DeckServicesTest, TheAutoLoopManagerScalesWithinItsBoundsAndAppliesThroughTheEngine) {
    CSongInfo* song = Song(MakeWave("t.wav", 3.0, "sine 300"));
    song->mTempo = 120.0;
    LoadAndFill(0, song);
    CAutoLoopManager& loops = *mManager->GetAutoLoopManager(0);
    CTurntableDecoder& engine = *mManager->GetDecoder(0);
    EXPECT_EQ(loops.mLength, 1.0);
    BusSpy panel{kUpdateLoopPanel};

    // No loop: the stored length scales, up to 32, and the engine and the panel hear nothing.
    loops.ScaleLoopLength(2.0);
    EXPECT_EQ(loops.mLength, 2.0);
    loops.mLength = 32.0;
    loops.ScaleLoopLength(2.0);
    EXPECT_EQ(loops.mLength, 32.0);
    DispatchPostedMessages();
    EXPECT_EQ(panel.Count(kUpdateLoopPanel), 0);
    EXPECT_FALSE(loops.IsLoopActive());

    // An active 4-beat loop halves to 2 beats through the engine.
    loops.mLength = 4.0;
    engine.Play();
    loops.ApplyAutoLoop();
    Render(engine, 4096);
    ASSERT_TRUE(loops.IsLoopActive());
    EXPECT_EQ(engine.GetLoopBeats(), 4.0);
    loops.ScaleLoopLength(0.5);
    Render(engine, 4096);
    EXPECT_EQ(engine.GetLoopBeats(), 2.0);
    EXPECT_EQ(loops.mLength, 2.0);
    loops.ExitLoop();
    EXPECT_FALSE(loops.IsLoopActive());
    DispatchPostedMessages();
    EXPECT_GE(panel.Count(kUpdateLoopPanel, 0), 3);
}

TEST_F(DeckServicesTest, TheExternalDeckControlIsSwappedWholeAndNeverDestroyedUnderOrOnTheAudioThread) {
    const auto send = [](int32_t id) {
        auto* message = new UserIO_IntMessageData();
        message->userio_event = id;
        message->deck_id = 0;
        message->deck_set = kExternalDecks;
        message->value = 1;
        message->range = 1;
        SendUserIOMessage(id, message, true);
    };
    EXPECT_EQ(mManager->GetExternalDeckControlShared(), nullptr);
    send(kConnectExternalDecks);
    const CUserIODJExternalDeckControl* first = mManager->GetExternalDeckControlShared().get();
    ASSERT_NE(first, nullptr);
    send(kConnectExternalDecks);  // one is held already
    EXPECT_EQ(mManager->GetExternalDeckControlShared().get(), first);

    // The audio callback uses the control through a block while other threads connect and
    // disconnect: a control freed under it shows as a use after free, a free on it trips the guard.
    std::atomic<bool> stop{false};
    std::atomic<int64_t> blocks{0};
    std::atomic<int64_t> wrong{0};
    std::thread audio([&] {
        platform::RealtimeThreadScope realtime;
        while (!stop.load()) {
            CExternalDeckBlock block(*mManager);
            for (int i = 0; i < 50; ++i)
                if (block.get() && block.get()->mManager != mManager) wrong.fetch_add(1);
            blocks.fetch_add(1);
        }
    });
    // The swaps overlap the blocks: they start once a block has run and go on until many have.
    while (blocks.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 2000 || (blocks.load() < 2000 && i < 2000000); ++i)
        send(i % 2 ? kConnectExternalDecks : kDisconnectExternalDecks);
    stop = true;
    audio.join();
    EXPECT_GT(blocks.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
    send(kDisconnectExternalDecks);
    EXPECT_EQ(mManager->GetExternalDeckControlShared(), nullptr);
    // A copy held on past a disconnect stays valid.
    send(kConnectExternalDecks);
    const std::shared_ptr<CUserIODJExternalDeckControl> kept = mManager->GetExternalDeckControlShared();
    send(kDisconnectExternalDecks);
    EXPECT_EQ(kept->mManager, mManager);
}
