// The layout's controller buttons on a deck's engine, without MIDI ports or a window: mapped presses
// are handed to them as a preset's mapping hands them, their tasks are run by hand on a clock the
// test moves, and the elements they work with come from a small layout of the test's own.
#include "../support/BusSpy.h"
#include "../support/DeckTestSupport.h"
#include "OnePlayer.h"

#include "MessageIds.h"
#include "controllers/GUICueHardwareControl.h"
#include "controllers/GUIDenonControls.h"
#include "controllers/GUIPlayPauseHardwareControl.h"
#include "controllers/GUITapTempoHardwareControl.h"
#include "controllers/MIDIInputEvent.h"
#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/GUIButton.h"
#include "gui/GUISlider.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUITapTempoControl.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace {

std::atomic<uint32_t> gClock{0};
uint32_t TestClock() { return gClock; }

const char kLayout[] = R"(<CGUIVerticalFlowContainer id="Base Panel">
  <CGUITapTempoControl id="Tap Tempo A" deck_id="0"/>
  <CGUIButton id="Denon Flip Button A" momentary="true"/>
  <CGUIButton id="Denon A1 Button A" momentary="true"/>
  <CGUIButton id="Denon Flip Button B" momentary="true"/>
  <CGUIButton id="Denon A1 Button B" momentary="true"/>
  <CGUIButton id="Denon A2 Button A" momentary="true"/>
  <CGUIButton id="Denon A2 Button B" momentary="true"/>
  <CGUIButton id="Denon Toggle Velocity Slider Range A" momentary="true"/>
  <CGUIButton id="Key Lock Button A"/>
  <CGUISlider id="Half Range Velocity Slider A"/>
</CGUIVerticalFlowContainer>)";

class HardwareButtons : public ::testing::Test {
protected:
    void SetUp() override {
        gClock = 200000;
        platform::SetMillisecondClockForTesting(&TestClock);
        DestroyUserIOHub();
        DiscardPostedMessages();
    }
    void TearDown() override {
        delete gLayoutManager;
        gLayoutManager = nullptr;
        DiscardPostedMessages();
        DestroyUserIOHub();
        platform::SetMillisecondClockForTesting(nullptr);
    }
    template <class T>
    std::unique_ptr<T> Make() {
        auto button = std::make_unique<T>();
        button->mPlayerManager = &players;
        button->SetDeckId(0);
        return button;
    }
    static void Press(CGUIMIDIAssignableControl& control, bool down) {
        MIDIInputEvent event{.kind = 9, .value = down ? 127 : 0};
        control.OnMidiValue(down ? 1.0f : 0.0f, 0, &event);
    }
    // A layout button of the test's layout pressed or released as the window's event would.
    static CGUIButton& Named(const char16_t* name) { return *dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(name)); }

    OnePlayer players;
};

// The cue lamp is lit exactly while the deck stands on its cue point, within 0.6 ms.
TEST_F(HardwareButtons, TheCueLampIsLitOnTheCuePoint) {
    auto cue = Make<CGUICueHardwareControl>();
    players.deck.mCuePointMs = 12345.0;
    struct Case {
        double position;
        bool lit;
    };
    for (const Case c : {Case{12.3456, true}, Case{12.3457, false}, Case{12.3444, true}, Case{12.3443, false}}) {
        players.deck.mPlayPosition = c.position;
        cue->Run();
        EXPECT_EQ(cue->IsOn(), c.lit) << c.position << " s";
    }
}

// One mapped press and its release play a stopped deck that holds a song (one toggle per press); the
// next press pauses it. The lamp: blinking while paused off the cue point, lit while playing.
TEST_F(HardwareButtons, PlayPauseTogglesOncePerPress) {
    auto play = Make<CGUIPlayPauseHardwareControl>();
    decktest::MemoryDeck loaded(players.deck, std::vector<float>(2 * 441000, 0.0f), 44100.0, false);
    players.deck.mCuePointMs = 5000.0;
    play->Run();
    EXPECT_TRUE(play->IsBlinking());
    Press(*play, true);
    Press(*play, false);
    EXPECT_FALSE(players.deck.IsPaused());
    play->Run();
    EXPECT_TRUE(play->IsOn());
    EXPECT_FALSE(play->IsBlinking());
    Press(*play, true);
    Press(*play, false);
    EXPECT_TRUE(players.deck.IsPaused());
}

// Tapped at 120 BPM, the tempo is applied five beats (2500 ms) after the last press; held for more
// than a second the button moves the focus to the library instead and applies nothing.
TEST_F(HardwareButtons, TheTapButtonAppliesAfterFiveBeatsOrFocusesTheLibrary) {
    gLayoutManager = new CGUILayoutManager(CBigRect(0, 300, 0, 400), kLayout);
    auto* readOut = dynamic_cast<CGUITapTempoControl*>(gLayoutManager->FindElement(u"Tap Tempo A"));
    ASSERT_NE(readOut, nullptr);
    UserIO_IntMessageData state;
    state.userio_event = kTapTempoState;
    state.value = 3;
    readOut->OnOutputValue(&state);
    UserIO_FloatMessageData bpm;
    bpm.userio_event = kTapTempoBPM;
    bpm.value = 120.0f;
    readOut->OnOutputValue(&bpm);
    BusSpy spy{kTapTempoSetA, kFocusOnLibrarySelector};

    auto tap = Make<CGUITapTempoHardwareControl>();
    Press(*tap, true);
    Press(*tap, false);
    EXPECT_GT(tap->GetUrgency(gClock), 0.0f);
    gClock += 2500;
    tap->Run();
    EXPECT_TRUE(spy.Ids().empty());
    gClock += 1;
    tap->Run();
    EXPECT_EQ(spy.Ids(), std::vector<int32_t>{kTapTempoSetA});
    EXPECT_FALSE(tap->IsArmed());

    Press(*tap, true);
    gClock += 1001;
    tap->Run();
    DispatchPostedMessages();
    EXPECT_EQ(spy.Ids(), (std::vector<int32_t>{kTapTempoSetA, kFocusOnLibrarySelector}));
    gClock += 5000;
    tap->Run();
    EXPECT_EQ(spy.Ids().size(), 2u) << "the long press also applied the tempo";

    // A read-out without a tapped tempo ends the wait at once.
    bpm.value = 0.0f;
    readOut->OnOutputValue(&bpm);
    Press(*tap, true);
    Press(*tap, false);
    gClock += 1;
    tap->Run();
    EXPECT_FALSE(tap->IsArmed());
}

// The Denon velocity button: held 1500 ms it sets the half-range slider to 0.84..1.16 and leaves key
// lock alone; held 300 ms it toggles key lock. A1 with flip clears the loop and ends the flip.
TEST_F(HardwareButtons, DenonVelocityButtonAndFlippedA1) {
    gLayoutManager = new CGUILayoutManager(CBigRect(0, 300, 0, 400), kLayout);
    auto denon = std::make_unique<CGUIDenonControls>();
    denon->mPlayerManager = &players;
    const std::u16string_view names[] = {u"deck_id"};
    const std::u16string_view values[] = {u"0"};
    denon->ApplyXmlAttributes(1, names, values);
    CGUIButton& velocity = Named(u"Denon Toggle Velocity Slider Range A");
    CGUIButton& keyLock = Named(u"Key Lock Button A");
    auto* slider = dynamic_cast<CGUISlider*>(gLayoutManager->FindElement(u"Half Range Velocity Slider A"));
    ASSERT_NE(slider, nullptr);

    velocity.SetOn(true);
    BroadcastMessage(kDenonToggleVelocitySliderRangeA, 1, 0);
    gClock += 1500;
    denon->Run();
    velocity.SetOn(false);
    BroadcastMessage(kDenonToggleVelocitySliderRangeA, 0, 0);
    EXPECT_FLOAT_EQ(slider->GetRangeLow(), 0.84f);
    EXPECT_FLOAT_EQ(slider->GetRangeHigh(), 1.16f);
    EXPECT_FALSE(keyLock.IsOn());

    velocity.SetOn(true);
    BroadcastMessage(kDenonToggleVelocitySliderRangeA, 1, 0);
    gClock += 300;
    denon->Run();
    velocity.SetOn(false);
    BroadcastMessage(kDenonToggleVelocitySliderRangeA, 0, 0);
    EXPECT_TRUE(keyLock.IsOn());

    BusSpy spy{kClearLoopA};
    Named(u"Denon Flip Button A").SetOn(true);
    BroadcastMessage(kDenonFlipButtonA, 1, 0);
    ASSERT_TRUE(denon->IsFlipped());
    Named(u"Denon A1 Button A").SetOn(true);
    BroadcastMessage(kDenonA1ButtonA, 1, 0);
    EXPECT_EQ(spy.Ids(), std::vector<int32_t>{kClearLoopA});
    EXPECT_FALSE(denon->IsFlipped());
}

// Each deck's element answers its own deck's buttons only: flip and a flipped A1 on deck B clear deck
// B's loop, and deck A's ids leave it alone. Set to the other deck, it follows that deck's ids.
TEST_F(HardwareButtons, DenonControlsFollowTheirOwnDecksButtons) {
    gLayoutManager = new CGUILayoutManager(CBigRect(0, 300, 0, 400), kLayout);
    for (const char16_t* held : {u"Denon Flip Button A", u"Denon A1 Button A", u"Denon Flip Button B", u"Denon A1 Button B"})
        Named(held).SetOn(true);
    struct Case {
        const char16_t* deck;
        int32_t flip, a1, otherFlip, clear;
    };
    auto denon = std::make_unique<CGUIDenonControls>();
    denon->mPlayerManager = &players;
    for (const Case c : {Case{u"1", kDenonFlipButtonB, kDenonA1ButtonB, kDenonFlipButtonA, kClearLoopB},
                         Case{u"0", kDenonFlipButtonA, kDenonA1ButtonA, kDenonFlipButtonB, kClearLoopA}}) {
        const std::u16string_view names[] = {u"deck_id"};
        const std::u16string_view values[] = {c.deck};
        denon->ApplyXmlAttributes(1, names, values);
        BusSpy spy{kClearLoopA, kClearLoopB};
        BroadcastMessage(c.otherFlip, 1, 0);
        EXPECT_FALSE(denon->IsFlipped()) << "deck_id " << (c.deck[0] - u'0');
        BroadcastMessage(c.flip, 1, 0);
        ASSERT_TRUE(denon->IsFlipped());
        BroadcastMessage(c.a1, 1, 0);
        EXPECT_EQ(spy.Ids(), std::vector<int32_t>{c.clear});
        EXPECT_FALSE(denon->IsFlipped());
    }
}

// The tap button's read-out and the Denon A1 and A2 lamps are asked at every tick and kept between
// ticks: an element that replaced them under their names, or the other deck's, is the one used next.
TEST_F(HardwareButtons, KeptElementsFollowTheRegistryAndTheDeck) {
    gLayoutManager = new CGUILayoutManager(CBigRect(0, 300, 0, 400), kLayout);
    const auto setTapState = [](CGUITapTempoControl& readOut, int32_t value) {
        UserIO_IntMessageData state;
        state.userio_event = kTapTempoState;
        state.value = value;
        readOut.OnOutputValue(&state);
    };
    auto* first = dynamic_cast<CGUITapTempoControl*>(gLayoutManager->FindElement(u"Tap Tempo A"));
    ASSERT_NE(first, nullptr);
    setTapState(*first, 3);
    auto tap = Make<CGUITapTempoHardwareControl>();
    EXPECT_GT(tap->GetUrgency(gClock), 0.0f);
    gLayoutManager->UnregisterElement(first);
    EXPECT_LT(tap->GetUrgency(gClock), 0.0f) << "the read-out left the registry";
    CGUITapTempoControl second(0, nullptr, nullptr);
    second.SetName(u"Tap Tempo A");
    ASSERT_TRUE(gLayoutManager->RegisterElement(&second));
    EXPECT_LT(tap->GetUrgency(gClock), 0.0f) << "the new read-out taps nothing";
    setTapState(second, 3);
    EXPECT_GT(tap->GetUrgency(gClock), 0.0f);
    tap->SetDeckId(1);
    EXPECT_LT(tap->GetUrgency(gClock), 0.0f) << "deck B has no read-out";
    gLayoutManager->UnregisterElement(&second);

    // Without a song, a run turns the deck's lamps off.
    auto denon = Make<CGUIDenonControls>();
    const auto lamps = [](std::initializer_list<const char16_t*> names) {
        for (const char16_t* name : names) Named(name).SetOn(true);
    };
    lamps({u"Denon A1 Button A", u"Denon A2 Button A"});
    denon->Run();
    EXPECT_FALSE(Named(u"Denon A1 Button A").IsOn());
    EXPECT_FALSE(Named(u"Denon A2 Button A").IsOn());
    CGUIButton& old = Named(u"Denon A1 Button A");
    gLayoutManager->UnregisterElement(&old);
    CGUIButton replacement;
    replacement.SetName(u"Denon A1 Button A");
    ASSERT_TRUE(gLayoutManager->RegisterElement(&replacement));
    old.SetOn(true);
    replacement.SetOn(true);
    denon->Run();
    EXPECT_FALSE(replacement.IsOn());
    EXPECT_TRUE(old.IsOn()) << "the lamp that left the registry was used";
    denon->SetDeckId(1);
    lamps({u"Denon A1 Button A", u"Denon A1 Button B", u"Denon A2 Button B"});
    denon->Run();
    EXPECT_FALSE(Named(u"Denon A1 Button B").IsOn());
    EXPECT_FALSE(Named(u"Denon A2 Button B").IsOn());
    EXPECT_TRUE(replacement.IsOn()) << "deck A's lamp was used for deck B";
    gLayoutManager->UnregisterElement(&replacement);
}

// With no controller open and the buttons out of the window, the lamp tasks and the Denon loop task
// are not due; a controller opened later makes them due again, and the cue lamp's first run then
// follows the deck as it stands. A held velocity button keeps the Denon task due for its long press.
TEST_F(HardwareButtons, ControllerTasksRestUntilAControllerOpens) {
    gLayoutManager = new CGUILayoutManager(CBigRect(0, 300, 0, 400), kLayout);
    auto cue = Make<CGUICueHardwareControl>();
    auto play = Make<CGUIPlayPauseHardwareControl>();
    auto denon = std::make_unique<CGUIDenonControls>();
    denon->mPlayerManager = &players;
    const std::u16string_view names[] = {u"deck_id"};
    const std::u16string_view values[] = {u"0"};
    denon->ApplyXmlAttributes(1, names, values);
    CTask* const tasks[] = {cue.get(), play.get(), denon.get()};
    for (CTask* task : tasks) EXPECT_LE(task->GetUrgency(gClock), 0.0f);

    Named(u"Denon Toggle Velocity Slider Range A").SetOn(true);
    BroadcastMessage(kDenonToggleVelocitySliderRangeA, 1, 0);
    EXPECT_GT(denon->GetUrgency(gClock), 0.0f) << "the held velocity button's long press is timed by the task";
    Named(u"Denon Toggle Velocity Slider Range A").SetOn(false);
    BroadcastMessage(kDenonToggleVelocitySliderRangeA, 0, 0);
    EXPECT_LE(denon->GetUrgency(gClock), 0.0f);

    players.deck.mCuePointMs = 2000.0;
    players.deck.mPlayPosition = 2.0;
    {
        CMIDIManager manager;
        gMIDIManager = &manager;
        ASSERT_NE(manager.OpenOutputDevice(5, u"MixTrack Platinum"), nullptr);
        for (CTask* task : tasks) EXPECT_GT(task->GetUrgency(gClock), 0.0f);
        cue->Run();
        EXPECT_TRUE(cue->IsOn()) << "the first run after the rest follows the deck";
        gMIDIManager = nullptr;
    }
    DiscardPostedMessages();
    for (CTask* task : tasks) EXPECT_LE(task->GetUrgency(gClock), 0.0f);
}

}  // namespace
