// A controller's jog wheel element on a deck's engine, without MIDI ports or a window: the MIDI
// values are handed to it as a preset's mapping hands them, the test's clock drives the end of a
// gesture, and what reaches the engine is read from its platter inputs.
#include "../support/BareLayout.h"
#include "../support/BusSpy.h"
#include "../support/DataFolderScope.h"

#include "MessageIds.h"
#include "controllers/ControllerTable.h"
#include "controllers/GUIPlatterControl.h"
#include "controllers/MIDIDropoutLog.h"
#include "controllers/MIDIInputEvent.h"
#include "core/MessageBus.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

std::atomic<uint32_t> gClock{0};
uint32_t TestClock() { return gClock; }

class TwoPlayers : public CVirtualPlayerManager {
public:
    CTurntableDecoder* GetDecoder(int32_t i) override { return i == 0 ? &decks[0] : i == 1 ? &decks[1] : nullptr; }
    CSongInfo* GetSong(int32_t) override { return nullptr; }
    int32_t GetLoopPanelSelection(int32_t) override { return -1; }
    bool SelectLoopPanelSlot(int32_t, int32_t) override { return false; }
    bool CloseLoopPanel(int32_t, int32_t) override { return false; }
    CTurntableDecoder decks[2];
};

class PlatterControl : public DataFolderScope {
protected:
    void SetUp() override {
        DataFolderScope::SetUp();
        gClock = 100000;
        platform::SetMillisecondClockForTesting(&TestClock);
        DestroyUserIOHub();
        DiscardPostedMessages();
        gPlatterScrollMode = false;
        gMIDIDropouts.unmasked = 0;
        gMIDIDropouts.masked = 0;
        gMIDIDropouts.unloggedTimeFaults = 0;
        wheel = std::make_unique<CGUIPlatterControl>();
        wheel->mPlayerManager = &players;
        wheel->SetDeckId(0);
    }
    void TearDown() override {
        wheel.reset();
        delete gLayoutManager;
        gLayoutManager = nullptr;
        gPlatterType = -1;
        gPlatterScrollMode = false;
        DiscardPostedMessages();
        DestroyUserIOHub();
        platform::SetMillisecondClockForTesting(nullptr);
        DataFolderScope::TearDown();
    }

    CTurntableDecoder& Deck() { return players.decks[0]; }
    void Note(bool down, uint16_t modifiers = 0) {
        MIDIInputEvent event{.kind = 9, .value = down ? 127 : 0, .time = gClock};
        wheel->OnMidiValue(down ? 1.0f : 0.0f, modifiers, &event);
    }
    void Wheel(float x) {
        MIDIInputEvent event{.kind = 11, .value = static_cast<int32_t>(x * 127.0f), .time = gClock};
        wheel->OnMidiValue(x, 0, &event);
    }
    void Ticks(int32_t value) {
        MIDIInputEvent event{.kind = 11, .value = value, .time = gClock};
        wheel->OnMidiValue(value / 127.0f, 0, &event);
    }
    void Timing(uint32_t stamp, int32_t position) {
        MIDIInputEvent event{.kind = 14, .value = position, .time = stamp};
        wheel->OnMidiValue(position / 16383.0f, 0, &event);
    }
    // A held type 3 wheel whose counters have been read once (ticks 10, position 0 at stamp 1000).
    void StartTimedWheel() {
        gPlatterType = 3;
        wheel->OnMessage(kScratchA, 1, 0);
        Ticks(10);
        Timing(1000, 0);
        ASSERT_TRUE(Deck().mHoldMode2.load());
    }
    double HoldMs() { return Deck().mHoldPosition.load(); }
    void Play() { Deck().mPlaying = true; }

    TwoPlayers players;
    std::unique_ptr<CGUIPlatterControl> wheel;
};

// The absolute wheel on a stopped deck: the touch holds it, the first position only records, and a
// tenth of a turn across the counter's wrap is a whole record turn (1.8 s) either way.
TEST_F(PlatterControl, AnAbsoluteWheelScratchesByTenTimesItsTurn) {
    gPlatterType = 1;
    Note(true);
    ASSERT_TRUE(Deck().mHoldMode1.load());
    const double start = HoldMs();
    Wheel(0.95f);
    EXPECT_DOUBLE_EQ(HoldMs(), start);
    Wheel(0.05f);
    EXPECT_NEAR(HoldMs() - start, 1800.0, 0.1);
    Wheel(0.95f);
    EXPECT_NEAR(HoldMs() - start, 0.0, 0.1);
}

// Relative steps nudge a playing deck: 1480 steps are one turn, 1.8 s at 33 rpm and 1.8 / 1.35 s
// at 45 rpm.
TEST_F(PlatterControl, RelativeStepsNudgeAPlayingDeck) {
    struct Case {
        int32_t steps, direction;
        int32_t rpmMessage;
        double seconds;
    };
    const Case cases[] = {{74, 0, k33RPM, 0.09}, {74, 1, k33RPM, -0.09}, {74, 0, k45RPM, 0.09 / 1.35}};
    gPlatterType = 4;
    Play();
    for (const Case& c : cases) {
        wheel->OnMessage(c.rpmMessage, 0, 0);
        Deck().mJogDelta = 0.0;
        ASSERT_TRUE(wheel->OnMidiRelative(c.direction, c.steps, 0, 0));
        EXPECT_NEAR(Deck().mJogDelta.load(), c.seconds, 1e-9) << c.steps << " steps, direction " << c.direction;
        EXPECT_FALSE(Deck().mHoldMode1.load());
    }
    EXPECT_FLOAT_EQ(wheel->GetRpm(), 45.0f);
    // Other platter types leave relative steps alone.
    gPlatterType = 1;
    EXPECT_FALSE(wheel->OnMidiRelative(0, 74, 0, 0));
}

// In scroll mode the wheel scrolls the focused list by 300 units of 1/16384 turn, keeping the rest.
TEST_F(PlatterControl, ScrollModeScrollsTheFocusedListAndKeepsTheRest) {
    BusSpy spy{kScrollFocusedContainer};
    gPlatterType = 1;
    Play();
    wheel->OnMessage(kScrollMode, 1, 0);
    EXPECT_FALSE(gPlatterScrollMode.load());
    Note(true);  // the next touch switches it on
    ASSERT_TRUE(gPlatterScrollMode.load());
    Wheel(0.5f);
    Wheel(0.5f + 0.0184f / 10.0f);
    DispatchPostedMessages();
    ASSERT_EQ(spy.Entries().size(), 1u);
    EXPECT_EQ(spy.Entries()[0].p, 1);
    EXPECT_NEAR(wheel->GetScrollAccumulator(), 1.47f, 0.02f);

    // From 1.47 down to -601: two steps back, -1 kept.
    const float target = (-601.0f - wheel->GetScrollAccumulator()) / 16384.0f / 10.0f;
    Wheel(0.5f + 0.0184f / 10.0f + target);
    DispatchPostedMessages();
    ASSERT_EQ(spy.Entries().size(), 2u);
    EXPECT_EQ(spy.Entries()[1].p, -2);
    EXPECT_NEAR(wheel->GetScrollAccumulator(), -1.0f, 0.05f);
    EXPECT_EQ(Deck().mJogDelta.load(), 0.0) << "the scroll also nudged the deck";
}

// A held type 3 wheel: its 7-bit tick counter wraps both ways, each tick being 1/3600 of a record
// turn of scratching.
TEST_F(PlatterControl, TimedWheelTicksWrapBothWays) {
    struct Case {
        int32_t from, to, ticks;
    };
    for (const Case c : {Case{120, 5, 13}, Case{5, 120, -13}}) {
        wheel = std::make_unique<CGUIPlatterControl>();
        wheel->mPlayerManager = &players;
        wheel->SetDeckId(0);
        ASSERT_NO_FATAL_FAILURE(StartTimedWheel());
        Ticks(c.from);
        Timing(1002, 100);
        const double before = HoldMs();
        Ticks(c.to);
        EXPECT_NEAR(HoldMs() - before, c.ticks / 3600.0 * 1800.0, 1e-6) << c.from << " to " << c.to;
    }
}

// A timed wheel's report of two ticks over 2822 position units in 1 ms is normal speed: one render
// block's speed enters the engine's ring. One that claims 262144 units or more moves nothing, even
// after a time stamp far ahead.
TEST_F(PlatterControl, TimedWheelReportsFillTheSpeedRingUnlessImplausible) {
    ASSERT_NO_FATAL_FAILURE(StartTimedWheel());
    Ticks(12);
    Timing(1001, 2822);
    ASSERT_EQ(Deck().mPlatterWriteIndex.load(), 0);
    EXPECT_NEAR(Deck().mPlatterSpeeds[0].load(), 1.0, 0.001);
    EXPECT_NEAR(Deck().mPlatterSpeedInput.load(), 1.0, 0.001);

    Ticks(13);
    Timing(1001 + 100000000u, 2900);
    EXPECT_EQ(Deck().mPlatterWriteIndex.load(), 0) << "an implausible report moved the deck";
    EXPECT_NEAR(Deck().mPlatterSpeedInput.load(), 1.0, 0.001);
    EXPECT_EQ(gMIDIDropouts.unmasked.load() + gMIDIDropouts.masked.load(), 0);
}

// Each break of the tick-then-timing order is one unmasked dropout; a timing message without its
// ticks is also a missed message. A report whose position sum falls below 0 owes exactly one line
// to the dropout log, which its writer appends.
TEST_F(PlatterControl, TimedWheelCountsDropoutsAndLogsATimeFault) {
    ASSERT_NO_FATAL_FAILURE(StartTimedWheel());
    Ticks(11);
    Ticks(12);
    EXPECT_EQ(gMIDIDropouts.unmasked.load(), 1);
    EXPECT_TRUE(Deck().mPlatterDropout.load());
    Timing(1004, 50);
    Timing(1008, 60);
    EXPECT_EQ(gMIDIDropouts.unmasked.load(), 2);
    EXPECT_EQ(wheel->GetMissedMessages(), 1);

    // The sum can only turn negative through a fault of the wheel's own state.
    Ticks(13);
    wheel->mTimed.positionSum = -100000;
    Timing(1012, 70);
    EXPECT_EQ(gMIDIDropouts.unmasked.load(), 3);
    EXPECT_EQ(CMIDIDropoutLog::WriteOwedLines(), 1);
    EXPECT_EQ(CMIDIDropoutLog::WriteOwedLines(), 0);
    std::ifstream log(dataFolder + "/MIDI_DROPOUTLOG.txt");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_EQ(text.str(), "No Time Diff?\n");
}

// A wheel moved on a stopped deck enters the hold for the gesture; the hold outlives 49 ms of
// silence (ten send periods at 5 ms) and ends after 50, handing the deck back.
TEST_F(PlatterControl, TheGestureEndsAfterTenSendPeriodsOfSilence) {
    for (int32_t type : {1, 4}) {
        gPlatterType = type;
        Note(true);
        if (type == 1) {
            Wheel(0.5f);
            Wheel(0.45f);
        } else {
            wheel->OnMidiRelative(1, 148, 0, 0);
        }
        EXPECT_TRUE(wheel->IsHeld());
        Note(false);
        const uint32_t last = gClock;
        gClock = last + 49;
        wheel->Run();
        EXPECT_TRUE(Deck().mHoldMode1.load()) << "type " << type;
        gClock = last + 51;
        EXPECT_GT(wheel->GetUrgency(gClock), 0.0f);
        wheel->Run();
        EXPECT_FALSE(Deck().mHoldMode1.load()) << "type " << type;
        EXPECT_FALSE(wheel->IsHeld()) << "the gesture's hold outlived it";
        EXPECT_FALSE(wheel->IsHeldByMotion());
        gClock += 1000;
    }
}

// With no platter type set (no controller has named one) the wheel's task has no gesture to end and
// is not due; once a controller sets a type it is due again after the silence.
TEST_F(PlatterControl, TheTaskRestsWhileNoPlatterTypeIsSet) {
    gClock += 1000;
    gPlatterType = -1;
    EXPECT_LE(wheel->GetUrgency(gClock), 0.0f);
    gPlatterType = 1;
    EXPECT_GT(wheel->GetUrgency(gClock), 0.0f);
}

// Scratch mode holds the deck at the touch; the wheel's release hands it back once the gesture ends.
// A connected controller in mode 8 ends it after three send periods; mode 2 turns at 45 rpm.
TEST_F(PlatterControl, ConnectedModesSetTheGesturesEndAndTheSpeed) {
    gLayoutManager = new CGUILayoutManager(CBigRect(0, 300, 0, 400), kBareLayout);
    gPlatterType = 1;
    Play();
    wheel->OnMessage(kScratchA, 1, 0);
    ASSERT_TRUE(wheel->IsHeld());
    Note(true);
    ASSERT_TRUE(Deck().mHoldMode1.load()) << "the touch did not hold the playing deck";
    Wheel(0.5f);
    Wheel(0.49f);
    Note(false);
    gLayoutManager->OnMessage(kChangeModeRequest, kNS6Mode, 0);
    const uint32_t last = gClock;
    gClock = last + 15;
    wheel->Run();
    EXPECT_TRUE(Deck().mHoldMode1.load());
    gClock = last + 16;
    wheel->Run();
    EXPECT_FALSE(Deck().mHoldMode1.load());
    EXPECT_TRUE(wheel->IsHeld()) << "scratch mode did not survive the gesture";

    wheel->OnMessage(kConnectedMode, 1, 0);
    EXPECT_DOUBLE_EQ(Deck().mPlatterSpeedFactor.load(), 1.0);
    gLayoutManager->OnMessage(kChangeModeRequest, kVCI300Mode, 0);
    wheel->OnMessage(kConnectedMode, 1, 0);
    EXPECT_DOUBLE_EQ(Deck().mPlatterSpeedFactor.load(), 1.35);
}

// Type 0: ctrl with a touch toggles the hold and shows it on the controller; a plain touch holds.
TEST_F(PlatterControl, CtrlTouchTogglesTheHold) {
    gPlatterType = 0;
    Play();
    Note(true, kModifierCtrl);
    EXPECT_TRUE(wheel->IsHeld());
    Note(false, kModifierCtrl);
    EXPECT_TRUE(wheel->IsHeld());
    EXPECT_EQ(wheel->GetMIDIOutputValue(0, 0), 127);
    Note(true);
    EXPECT_TRUE(Deck().mHoldMode1.load());
    Note(true, kModifierCtrl);
    EXPECT_FALSE(wheel->IsHeld());
}

// The loop-in button held arms the loop point's edit: the touch confirms it on a deck with a loop it
// is not playing through, and the wheel then moves the loop-in point by 1300 ms per unit.
TEST_F(PlatterControl, TheLoopInButtonTurnsTheWheelIntoTheLoopPointsEdit) {
    gPlatterType = 1;
    Deck().mLoopIn = 1000.0;
    Deck().mLoopOut = 3000.0;
    SendUserIOIntMessage(kCuePointIn, 0, 1, kDefaultDecks);
    EXPECT_EQ(wheel->GetLoopAdjust(), kCuePointIn);
    Note(true);
    EXPECT_EQ(wheel->GetLoopAdjust(), kCuePointIn);
    EXPECT_FALSE(Deck().mHoldMode1.load()) << "the touch scratched while the loop point was armed";
    Wheel(0.5f);
    Wheel(0.51f);
    EXPECT_TRUE(Deck().mLoopInEdit.load());
    EXPECT_NEAR(Deck().mJogLoopDelta.load(), 0.1 * 1300.0, 0.5);
    SendUserIOIntMessage(kCuePointIn, 0, 0, kDefaultDecks);
    EXPECT_EQ(wheel->GetLoopAdjust(), 0);
    EXPECT_FALSE(Deck().mLoopInEdit.load());

    // Without a loop the touch disarms it.
    Note(false);
    Deck().mLoopOut = -1.0;
    SendUserIOIntMessage(kCuePointIn, 0, 1, kDefaultDecks);
    Note(true);
    EXPECT_EQ(wheel->GetLoopAdjust(), 0);
}

}  // namespace
