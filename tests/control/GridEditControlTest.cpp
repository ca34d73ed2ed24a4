// The beat-grid buttons of a deck with the "Beat grids" option on: an edit session entered and left
// with the grid button, markers set, cleared and slipped at the play position, and accept and reject.
// Deck A holds a silent song in memory (so no transient moves a marker), loaded by
// CDeckManager::LoadSong; the song writer exists but never runs.
#include "../support/DeckTestSupport.h"
#include "OutputValues.h"
#include "MessageIds.h"
#include "control/Scratch.h"
#include "control/UserIOGridEditControl.h"
#include "core/MessageBus.h"
#include "core/MessageReceiver.h"
#include "deck/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "media/SongInfo.h"
#include "metadata/SongWriterManager.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constexpr double kSongSeconds = 30.0;

class SilentSong : public decktest::CLoadableMemorySong {
public:
    SilentSong() : CLoadableMemorySong(std::vector<float>(2 * static_cast<size_t>(kSongSeconds * 44100.0), 0.0f), 44100.0) {}
};

class GridEditControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyUserIOHub();
        DiscardPostedMessages();
        gGridEditDeck = -1;
        SetBeatGridsEnabled(true);
        gSongWriterManager = new CSongWriterManager;
        gDeckManager = mManager = new CDeckManager(CDeckManager::kMaxDecks);
        for (int32_t i = 0; i < 2; ++i) {
            mSongs[i] = new SilentSong;
            mSongs[i]->AddRef();
            mSongs[i]->SetTempo(120.0);
            mManager->LoadSong(i, mSongs[i], nullptr, true, nullptr);
            ASSERT_EQ(mManager->GetSong(i), mSongs[i]);
        }
    }
    void TearDown() override {
        SetBeatGridsEnabled(false);
        gDeckManager = nullptr;
        delete mManager;
        delete gSongWriterManager;
        gSongWriterManager = nullptr;
        for (SilentSong* song : mSongs) song->Release();
        gGridEditDeck = -1;
        DiscardPostedMessages();
        DestroyUserIOHub();
    }

    static void Press(int32_t id, int32_t deck = 0) {
        SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, 1, 0), false);
        SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, 0, 0), false);
    }
    // Moves the grid as a controller's jog does: a value in ms.
    static void Slip(float ms, int32_t deck = 0) {
        SendUserIOMessage(kGridSlipRelative, NewUserIOFloatMessage(kGridSlipRelative, kDefaultDecks, deck, ms), false);
    }
    // Sets a marker with the deck standing at `seconds`.
    void SetAt(double seconds, int32_t deck = 0) {
        decktest::StandAt(*mManager->GetDecoder(deck), seconds);
        Press(kGridSet, deck);
    }
    // The grid button's lamp as the hub's poll delivers it.
    static bool EditModeLit(int32_t deck) { return OutputValues({kGridEditMode}, deck).Int(kGridEditMode) == 1; }
    // The markers' positions in seconds.
    std::vector<double> Markers(int32_t deck = 0) {
        std::vector<double> seconds;
        CBeatGridHolder& holder = mSongs[deck]->GetBeatGridHolder();
        if (CBeatGrid* page = holder.LockGrid()) {
            for (int32_t i = 0; i < page->GetCount(); ++i) seconds.push_back(page->GetMarker(i)->mSeconds);
            holder.Unlock();
        }
        return seconds;
    }

    CDeckManager* mManager = nullptr;
    SilentSong* mSongs[2] = {};
};

TEST_F(GridEditControlTest, AnEditSessionSetsAndSlipsMarkersAndTheGridButtonSavesIt) {
    // Outside an edit the editing buttons leave the grid alone.
    SetAt(2.0);
    Slip(80.0f);
    EXPECT_TRUE(Markers().empty());

    Press(kGridEditMode);
    EXPECT_EQ(gGridEditDeck, 0);
    EXPECT_TRUE(EditModeLit(0));
    EXPECT_FALSE(EditModeLit(1));
    SetAt(2.0);
    // 8 s at 120 BPM: four bars on, so a new marker rather than a move of the first.
    SetAt(10.0);
    ASSERT_EQ(Markers().size(), 2u);
    {
        CBeatGridHolder& holder = mSongs[0]->GetBeatGridHolder();
        CBeatGrid* page = holder.LockGrid();
        EXPECT_EQ(page->GetMarker(0)->mBeatsToNext, 16);
        EXPECT_NEAR(page->GetMarker(1)->mTempo, 120.0, 1e-6);
        holder.Unlock();
    }
    Slip(80.0f);
    Slip(-20.0f);
    const std::vector<double> moved = Markers();
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_NEAR(moved[0], 2.06, 1e-4);
    EXPECT_NEAR(moved[1], 10.06, 1e-4);
    EXPECT_FALSE(IsSongQueuedForWriting(mSongs[0]));

    // The grid button again ends the edit and saves: the tempo from the grid, the song queued for
    // its tags, the grid counted as the song's own.
    Press(kGridEditMode);
    EXPECT_EQ(gGridEditDeck, -1);
    EXPECT_FALSE(EditModeLit(0));
    EXPECT_TRUE(IsSongQueuedForWriting(mSongs[0]));
    EXPECT_EQ(mSongs[0]->GetBeatGridHolder().mGridOrigin, 3);
    EXPECT_NEAR(mSongs[0]->mTempo.load(), 120.0, 0.01);
    std::vector<CBeatGridRecord> records;
    mSongs[0]->GetBeatGridHolder().ExportRecords(records);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NEAR(records[0].position, 2.06, 1e-4);
}

TEST_F(GridEditControlTest, RejectRestoresTheGridAsItWasAndOneDeckEditsAtATime) {
    mSongs[0]->GetBeatGridHolder().SetGrid(new CBeatGrid(CBeatGrid::kDefaultStepDuration, 1.0, 120.0));
    Press(kGridEditMode);
    SetAt(9.0);
    ASSERT_EQ(Markers().size(), 2u);
    // The nearest marker to the play position goes.
    decktest::StandAt(*mManager->GetDecoder(0), 8.0);
    Press(kGridClear);
    ASSERT_EQ(Markers().size(), 1u);
    EXPECT_NEAR(Markers()[0], 1.0, 1e-9);
    Press(kGridClearAll);
    EXPECT_TRUE(Markers().empty());
    Press(kGridEditReject);
    EXPECT_EQ(gGridEditDeck, -1);
    ASSERT_EQ(Markers().size(), 1u);
    EXPECT_NEAR(Markers()[0], 1.0, 1e-9);
    EXPECT_FALSE(IsSongQueuedForWriting(mSongs[0]));

    // Deck B's grid button saves deck A's edit before B edits.
    Press(kGridEditMode, 0);
    Slip(100.0f, 0);
    Press(kGridEditMode, 1);
    EXPECT_EQ(gGridEditDeck, 1);
    EXPECT_TRUE(IsSongQueuedForWriting(mSongs[0]));
    EXPECT_NEAR(Markers()[0], 1.1, 1e-4);
    // Deck A's slips no longer reach its grid.
    Slip(100.0f, 0);
    EXPECT_NEAR(Markers()[0], 1.1, 1e-4);
}

// The option going off ends every grid use: the grid button no longer edits, an open edit is saved
// first (by the window, which sends the accept), and the decks and slots hear kBeatGridModeToggled.
TEST_F(GridEditControlTest, WithGridsOffNoDeckEditsAndTurningThemOffIsAnnounced) {
    struct Listener : CMessageReceiver {
        bool OnMessage(int32_t id, intptr_t, intptr_t) override {
            if (id == kBeatGridModeToggled) ++heard;
            return false;
        }
        int heard = 0;
    } listener;
    SubscribeInternalMessage(kBeatGridModeToggled, &listener);
    SetBeatGridsEnabled(true);
    EXPECT_EQ(listener.heard, 0);
    SetBeatGridsEnabled(false);
    SetBeatGridsEnabled(false);
    EXPECT_EQ(listener.heard, 1);
    UnsubscribeInternalMessage(kBeatGridModeToggled, &listener);

    Press(kGridEditMode);
    EXPECT_EQ(gGridEditDeck, -1);
    EXPECT_FALSE(EditModeLit(0));
    gGridEditDeck = 0;  // left over from before the switch went off
    EXPECT_FALSE(EditModeLit(0));
    SetAt(2.0);
    EXPECT_TRUE(Markers().empty());
}


// The set and clear lamps show their button held, whoever holds it: the window on its thread, or a
// controller on its own, whose presses reach the hub at the next frame's drain. A press of another deck's button or of another button leaves their counts where
// they stood, so that the poll does not ask for them again.
TEST_F(GridEditControlTest, TheSetAndClearLampsFollowTheirButtonsAndOnlyThem) {
    CUserIOGridEditControl& control = *mManager->GetDeck(0)->mGridEditControl;
    const auto send = [](int32_t id, int32_t value, int32_t deck) {
        SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, deck, value, 0), false);
    };
    const struct {
        const char* name;
        int32_t id;
        bool fromController;
    } cases[] = {
        {"set, from the window", kGridSet, false},
        {"set, from a controller", kGridSet, true},
        {"clear, from the window", kGridClear, false},
        {"clear, from a controller", kGridClear, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::atomic<uint32_t>* changes = control.OutputChangeCount(c.id, 0);
        ASSERT_NE(changes, nullptr);
        OutputValues lamp({c.id}, 0);
        EXPECT_EQ(lamp.Int(c.id), 0);
        for (const int32_t held : {1, 0, 1}) {
            if (c.fromController) {
                std::thread([&] { send(c.id, held, 0); }).join();
                DrainUserIOQueue();
            } else {
                send(c.id, held, 0);
            }
            EXPECT_EQ(lamp.Int(c.id), held);
            const uint32_t standing = changes->load();
            send(c.id, 1, 1);
            send(c.id == kGridSet ? kGridClear : kGridSet, 1, 0);
            PollUserOutputBindings();
            EXPECT_EQ(changes->load(), standing);
        }
        send(c.id, 0, 0);
        send(c.id == kGridSet ? kGridClear : kGridSet, 0, 0);
        send(c.id, 0, 1);
    }
    EXPECT_EQ(control.OutputChangeCount(kGridLockToggle, 0), nullptr);
}

}  // namespace
