// A deck's jog wheel as controllers send it through the UserIO hub, on a clock the test moves: what
// its steps do to deck A's engine in each jog mode, on a connected controller's platter of 600
// steps per turn. Nothing is rendered; the engine's platter inputs are read.
#include "../support/DeckTestSupport.h"

#include "MessageIds.h"
#include "control/UserIOPlatterController.h"
#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "metadata/SongWriterManager.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

std::atomic<uint32_t> gClock{50000};
uint32_t TestClock() { return gClock.load(); }

class PlatterController : public ::testing::Test {
protected:
    void SetUp() override {
        gClock = 50000;
        platform::SetMillisecondClockForTesting(&TestClock);
        DestroyUserIOHub();
        DiscardPostedMessages();
        gSongWriterManager = new CSongWriterManager;
        gDeckManager = mManager = new CDeckManager(CDeckManager::kMaxDecks);
        mSong = new decktest::CLoadableMemorySong(std::vector<float>(2 * 44100 * 20, 0.0f), 44100.0);
        mSong->AddRef();
        mManager->LoadSong(0, mSong, nullptr, true, nullptr);
        mRow.jogStepsPerRevolution = 600;
        gConnectedDeviceRow.store(&mRow);
        BroadcastMessage(kConnectedMode, 1, 0);
        ASSERT_EQ(Control().GetResolution(), 600);
    }
    void TearDown() override {
        gConnectedDeviceRow.store(nullptr);
        gDeckManager = nullptr;
        delete mManager;
        delete gSongWriterManager;
        gSongWriterManager = nullptr;
        mSong->Release();
        DiscardPostedMessages();
        DestroyUserIOHub();
        platform::SetMillisecondClockForTesting(nullptr);
    }

    CTurntableDecoder& Deck() { return *mManager->GetDecoder(0); }
    CUserIOPlatterController& Control() { return *mManager->GetDeck(0)->mPlatterController; }
    static void Send(int32_t id, int32_t value, int32_t range = 1) {
        UserIO_IntMessageData* message = NewUserIOIntMessage(id, kDefaultDecks, 0, value, 0);
        message->range = range;
        SendUserIOMessage(id, message, true);
    }
    // Signed steps of a relative wheel with a 14-bit range.
    static void Steps(int32_t steps) { Send(kPlatterRelative, steps >= 0 ? steps : 16384 + steps, 16383); }

    CDeckManager* mManager = nullptr;
    CSongInfo* mSong = nullptr;
    ControllerTableRow mRow{};
};

// A playing deck in nudge mode: one turn of 600 steps asks for 1.8 s of audio; a wrapping wheel of
// range 127 counts across its wrap both ways.
TEST_F(PlatterController, NudgingAPlayingDeckAsksForTheTurnsAudio) {
    Deck().Play();
    Send(kSetScratchMode, 1);  // a press: scratching becomes nudging
    EXPECT_EQ(Control().GetNudgeMode(), 1);
    Steps(600);
    EXPECT_NEAR(Deck().mJogDelta.load(), 1.8, 1e-9);
    EXPECT_FALSE(Deck().IsPlatterHeld());

    struct Case {
        int32_t from, to, steps;
    };
    for (const Case c : {Case{120, 5, 13}, Case{5, 120, -13}}) {
        Send(kPlatterWrapping, c.from, 127);
        Deck().mJogDelta = 0.0;
        Send(kPlatterWrapping, c.to, 127);
        EXPECT_NEAR(Deck().mJogDelta.load(), c.steps / 600.0 * 1.8, 1e-9) << c.from << " to " << c.to;
    }
}

// A touch on a stopped deck scratches: a turn is 1.8 s of the hold; in scrub mode the same turn goes
// four times as far. A released wheel hands the deck back 100 ms after its last movement.
TEST_F(PlatterController, ScratchAndScrubMoveTheHold) {
    Send(kPlatterTouch, 1);
    ASSERT_TRUE(Deck().IsPlatterHeld());
    double start = Deck().mHoldPosition.load();
    Steps(600);
    EXPECT_NEAR(Deck().mHoldPosition.load() - start, 1800.0, 1e-6);
    Send(kPlatterTouch, 0);
    EXPECT_TRUE(Deck().mReleasePending.load());
    gClock += 100;
    EXPECT_LT(Control().GetUrgency(gClock), 0.0f);
    gClock += 1;
    EXPECT_GT(Control().GetUrgency(gClock), 0.0f);
    Control().Run();
    EXPECT_FALSE(Deck().IsPlatterHeld());
    EXPECT_FALSE(Control().IsScratchStarted());

    Send(kSetScrubMode, 1);
    Send(kPlatterTouch, 1);
    Steps(-150);
    ASSERT_TRUE(Deck().IsPlatterHeld()) << "the scrub did not hold the deck";
    // The hold started at the play position with the move.
    EXPECT_NEAR(Deck().mHoldPosition.load() - Deck().GetPositionSeconds() * 1000.0, -1800.0, 1e-6);
}

// While a loop-in point is being adjusted the wheel moves it 200 ms per turn instead of scratching.
TEST_F(PlatterController, TheWheelMovesALoopPointBeingAdjusted) {
    Deck().mLoopInEdit = true;
    Send(kPlatterTouch, 1);
    EXPECT_FALSE(Deck().IsPlatterHeld());
    Steps(300);
    EXPECT_NEAR(Deck().mJogLoopDelta.load(), 100.0, 1e-9);
    EXPECT_FALSE(Deck().IsPlatterHeld());
}

}  // namespace
