// The Twitch controller's pads and touch strip of deck A, pressed through the UserIO hub as the
// controller's MIDI input sends them. The deck manager makes the controls with its decks; what they
// send is recorded by a receiver of the ids the cue point, slicer, loop and strip actions listen to.
// The touch strip's held-back positions run on the task scheduler, on a clock the test moves.
#include "MessageIds.h"
#include "control/UserIONovationTouchStrip.h"
#include "control/UserIOTwitchControl.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <vector>

namespace {

std::atomic<uint32_t> gClock{100000};
uint32_t TestClock() { return gClock.load(); }

struct Sent {
    int32_t id;
    float value;
    int32_t property;
    bool operator==(const Sent&) const = default;
};

void PrintTo(const Sent& s, std::ostream* out) { *out << "{" << s.id << ", " << s.value << ", " << s.property << "}"; }

// Keeps every message of the ids that reaches deck A.
class Recorder : public CUserIOMessageReceiver {
public:
    explicit Recorder(std::initializer_list<int32_t> ids) : mIds(ids) {
        for (int32_t id : mIds) SubscribeUserIOInput(id, this, 0, kDefaultDecks);
    }
    ~Recorder() override {
        for (int32_t id : mIds) UnsubscribeUserIOInput(id, this, 0, kDefaultDecks);
    }
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override {
        const float value = message->value_type == kUserIOFloatValue ? message->GetValue() : static_cast<float>(message->GetInt());
        sent.push_back({id, value, message->userio_property});
        return false;
    }
    std::vector<Sent> Take() { return std::exchange(sent, {}); }
    std::vector<Sent> sent;

private:
    std::vector<int32_t> mIds;
};

class TwitchControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetMillisecondClockForTesting(&TestClock);
        DestroyUserIOHub();
        DiscardPostedMessages();
        gDeckManager = mManager = new CDeckManager(CDeckManager::kMaxDecks);
    }
    void TearDown() override {
        gDeckManager = nullptr;
        delete mManager;
        DiscardPostedMessages();
        DestroyUserIOHub();
        platform::SetMillisecondClockForTesting(nullptr);
    }
    CUserIOTwitchControl& Twitch() { return *mManager->GetDeck(0)->mTwitchControl; }
    CUserIONovationTouchStrip& Strip() { return Twitch().GetTouchStrip(); }
    static void Send(int32_t id, int32_t value, int32_t property = 0) {
        SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, 0, value, property), false);
    }
    static void SendFloat(int32_t id, float value) {
        SendUserIOMessage(id, NewUserIOFloatMessage(id, kDefaultDecks, 0, value), false);
    }
    static void Click(int32_t id) {
        Send(id, 1);
        Send(id, 0);
    }
    // The deck plays a loop, as a loop button leaves it.
    void ActivateLoop() {
        CTurntableDecoder& deck = *mManager->GetDecoder(0);
        deck.mLoopIn.store(1000.0);
        deck.mLoopOut.store(3000.0);
        deck.mLoopActive.store(true);
    }

    CDeckManager* mManager = nullptr;
};

TEST_F(TwitchControlTest, HeldSlicerPadsReplayTheOneHeldBeforeAndTheLastReleaseStops) {
    Click(kTwitchMode2);
    ASSERT_EQ(Twitch().GetPadMode(), CUserIOTwitchControl::kSlicer);
    EXPECT_TRUE(mManager->GetDecoder(0)->GetSlicer().IsEnabled());
    Recorder slices({kSlice1 + 1, kSlice1 + 4});
    Send(kTwitchGrid, 1, 1);
    Send(kTwitchGrid, 1, 4);
    Send(kTwitchGrid, 0, 4);
    EXPECT_EQ(slices.Take(), (std::vector<Sent>{{kSlice1 + 1, 1, 0}, {kSlice1 + 4, 1, 0}, {kSlice1 + 1, 1, 0}}));
    Send(kTwitchGrid, 0, 1);
    EXPECT_EQ(slices.Take(), (std::vector<Sent>{{kSlice1 + 1, 0, 0}}));

    // The earlier pad let go first: nothing until the last one goes.
    Send(kTwitchGrid, 1, 1);
    Send(kTwitchGrid, 1, 4);
    slices.Take();
    Send(kTwitchGrid, 0, 1);
    EXPECT_TRUE(slices.Take().empty());
    Send(kTwitchGrid, 0, 4);
    EXPECT_EQ(slices.Take(), (std::vector<Sent>{{kSlice1 + 4, 0, 0}}));
}

TEST_F(TwitchControlTest, APadEndsInTheModeItWasPressedIn) {
    Recorder sent({kCuePoint, kAutoLoopSpecific, kAutoLoopRollSpecific});
    Send(kTwitchGrid, 1, 6);
    Click(kTwitchMode3);
    ASSERT_EQ(Twitch().GetPadMode(), CUserIOTwitchControl::kAutoLoop);
    Send(kTwitchGrid, 0, 6);
    // Auto loop pad 1 is offset 2 + 1: a length of 2^3 / 16 beats.
    Send(kTwitchGrid, 1, 1);
    Send(kTwitchGrid, 0, 1);
    // A roll ends at the offset it began with.
    Click(kTwitchMode4);
    Send(kTwitchGrid, 1, 0);
    SendFloat(kTwitchAdjustLoopOffset, 3.0f);
    Send(kTwitchGrid, 0, 0);
    EXPECT_EQ(sent.Take(), (std::vector<Sent>{{kCuePoint, 1, 6},
                                              {kCuePoint, 0, 6},
                                              {kAutoLoopSpecific, 1, 3},
                                              {kAutoLoopRollSpecific, 1, -1},
                                              {kAutoLoopRollSpecific, 0, -1}}));
    EXPECT_EQ(Twitch().GetShownLoopOffset(), 2);
}

TEST_F(TwitchControlTest, TheLoopLengthZonesHalveAndDoubleOnlyAnActiveLoop) {
    Recorder sent({kAutoLoopHalf, kAutoLoopDouble});
    SendFloat(kTwitchAdjustLoopLength, 0.2f);
    SendFloat(kTwitchAdjustLoopLength, 0.5f);
    EXPECT_TRUE(sent.Take().empty());
    ActivateLoop();
    SendFloat(kTwitchAdjustLoopLength, 0.5f);
    SendFloat(kTwitchAdjustLoopLength, 0.2f);
    SendFloat(kTwitchAdjustLoopLength, 0.5f);
    SendFloat(kTwitchAdjustLoopLength, 1.0f);  // zone 4
    SendFloat(kTwitchAdjustLoopLength, 0.9f);  // zone 4 too
    Send(kTwitchAdjustLoopLengthReset, 1);
    SendFloat(kTwitchAdjustLoopLength, 0.0f);
    EXPECT_EQ(sent.Take(), (std::vector<Sent>{{kAutoLoopHalf, 1, 0}, {kAutoLoopDouble, 1, 0}, {kAutoLoopDouble, 1, 0}}));
}

TEST_F(TwitchControlTest, SwipeAndDropStepTheStripModesAndConfigureTheStrip) {
    struct Step {
        int32_t button;
        int32_t stripMode;
        int32_t hardwareMode;
        int32_t positionId;
    };
    Click(kTwitchMode2);  // slicer pads: the strip sets the slicer up
    ASSERT_EQ(Twitch().GetStripMode(), CUserIOTwitchControl::kSlicerSettings);
    const Step steps[] = {
        {kTwitchSwipe, CUserIOTwitchControl::kNudge, 16, kStripNudge},
        {kTwitchSwipe, CUserIOTwitchControl::kScratch, 16, kStripScratch},
        {kTwitchSwipe, CUserIOTwitchControl::kSlicerSettings, 1, kSliceQuantization},
        {kTwitchDrop, CUserIOTwitchControl::kNeedleDrop, 0, kStripDrop},
        {kTwitchDrop, CUserIOTwitchControl::kSeek, 33, kStripSeek},
        {kTwitchDrop, CUserIOTwitchControl::kSlicerSettings, 1, kSliceQuantization},
    };
    for (const Step& step : steps) {
        Click(step.button);
        EXPECT_EQ(Twitch().GetStripMode(), step.stripMode) << step.button;
        EXPECT_EQ(Strip().mHardwareMode.load(), step.hardwareMode) << step.stripMode;
        EXPECT_EQ(Strip().mPositionId.load(), step.positionId) << step.stripMode;
    }
    // A grid edit shows the grid's configuration; the strip mode stays.
    Send(kGridAdjustMode, 1);
    EXPECT_EQ(Strip().mHardwareMode.load(), 16);
    EXPECT_FLOAT_EQ(Strip().mPositionScale.load(), 0.003f);
    EXPECT_EQ(Twitch().GetStripMode(), CUserIOTwitchControl::kSlicerSettings);
}

TEST_F(TwitchControlTest, TheStripDecodesPositionsShuttlesAndPinches) {
    Recorder sent({kStripSeek, kStripDrop, kStripNudge});
    // Needle drop: ten bits, two of them high.
    Click(kTwitchDrop);
    Send(kNovationTouchstrip_NeedleDrop_PosHi, 3);
    Send(kNovationTouchstrip_NeedleDrop_PosLo, 127);
    Send(kNovationTouchstrip_Jog, 5);  // relative moves mean nothing here
    // Seek: nine bits of two's complement.
    Click(kTwitchDrop);
    Send(kNovationTouchstrip_Shuttle_PosHi, 2);
    Send(kNovationTouchstrip_Shuttle_PosLo, 0);
    Send(kNovationTouchstrip_Shuttle_PosHi, 1);
    Send(kNovationTouchstrip_Shuttle_PosLo, 127);
    Send(kNovationTouchstrip_NeedleDrop_PosLo, 10);  // absolute positions mean nothing here
    EXPECT_EQ(sent.Take(), (std::vector<Sent>{{kStripDrop, 511.0f / 512.0f, 0}, {kStripSeek, -4.0f, 0}, {kStripSeek, 255.0f / 64.0f, 0}}));

    // Loop adjust (auto-loop pads): a pinch scales from 20 to 127 and ends under its own id; after
    // it the release sends no position.
    Click(kTwitchMode3);
    Recorder loop({kTwitchAdjustLoopLength, kTwitchAdjustLoopLengthReset, kTwitchAdjustLoopOffset});
    Send(kNovationTouchstrip_Touch, 1);
    Send(kNovationTouchstrip_Touch, 1);  // no change, nothing sent
    Send(kNovationTouchstrip_NeedleDrop_Pinch, 20);
    Send(kNovationTouchstrip_NeedleDrop_Pinch, 127);
    Send(kNovationTouchstrip_NeedleDrop_Pinch, 0);
    Send(kNovationTouchstrip_Touch, 0);
    EXPECT_EQ(loop.Take(), (std::vector<Sent>{{kTwitchAdjustLoopLength, 0.0f, 0},
                                              {kTwitchAdjustLoopLength, 1.0f, 0},
                                              {kTwitchAdjustLoopLengthReset, 0.0f, 0}}));
}

TEST_F(TwitchControlTest, APositionRightAfterTheTouchGoesOutOnTheFirstTickAfterTheWindow) {
    Click(kTwitchMode3);  // loop adjust holds positions back
    Recorder sent({kTwitchAdjustLoopOffset});
    Send(kNovationTouchstrip_Touch, 1);
    gClock += 100;
    Send(kNovationTouchstrip_NeedleDrop_PosHi, 1);
    Send(kNovationTouchstrip_NeedleDrop_PosLo, 0);
    EXPECT_TRUE(sent.Take().empty());
    gClock += 149;
    gTaskScheduler.Tick();
    EXPECT_TRUE(sent.Take().empty());
    gClock += 1;
    gTaskScheduler.Tick();
    EXPECT_EQ(sent.Take(), (std::vector<Sent>{{kTwitchAdjustLoopOffset, 1.0f, 0}}));
    // Gone from the strip: the next tick ends the task and sends nothing; the release sends the
    // last position once.
    Send(kNovationTouchstrip_Touch, 0);
    EXPECT_EQ(sent.Take(), (std::vector<Sent>{{kTwitchAdjustLoopOffset, 1.0f, 0}}));
    gTaskScheduler.Tick();
    EXPECT_TRUE(sent.Take().empty());
    EXPECT_FALSE(Strip().IsActive());

    // Lifted before the window ends: nothing is sent by the task.
    Send(kNovationTouchstrip_Touch, 1);
    Send(kNovationTouchstrip_NeedleDrop_PosLo, 64);
    Send(kNovationTouchstrip_NeedleDrop_Pinch, 60);
    gClock += 300;
    gTaskScheduler.Tick();
    Send(kNovationTouchstrip_Touch, 0);
    EXPECT_TRUE(sent.Take().empty());
}

}  // namespace
