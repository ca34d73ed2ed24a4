// The on-screen transport panel of decks A and B: velocity, fine and range controls, key shift,
// fader start and the polling tasks, driven by the panel's elements as the DJ uses them.
#include "MessageIds.h"
#include "../support/BusSpy.h"
#include "ScratchRig.h"
#include "gui/InputState.h"

namespace {

class ScratchTransportTest : public ScratchRig {
protected:
    ScratchTransportTest()
        : ScratchRig(R"(
            <CGUISlider id="Velocity Slider A" event="kVelocitySliderA" can_click_track="true"/>
            <CGUISlider id="Velocity Slider B" event="kVelocitySliderB"/>
            <CGUISlider id="Fine Slider A" event="kFineSliderA"/><CGUISlider id="Fine Slider B"/>
            <CGUIButton id="Play Forward A"/><CGUIButton id="Play Reverse A"/>
            <CGUIButton id="Play Forward B"/><CGUIButton id="Play Reverse B"/>
            <CGUIButton id="Range Half A" event="kRangeHalfA"/><CGUIButton id="Range 3345 A" event="kRange3345A"/>
            <CGUIButton id="Range One A" event="kRangeOneA"/><CGUIButton id="Range 4533 A" event="kRange4533A"/>
            <CGUIButton id="Range Two A" event="kRangeTwoA"/>
            <CGUIButton id="Range Half B" event="kRangeHalfB"/><CGUIButton id="Range 3345 B" event="kRange3345B"/>
            <CGUIButton id="Range One B" event="kRangeOneB"/><CGUIButton id="Range 4533 B" event="kRange4533B"/>
            <CGUIButton id="Range Two B" event="kRangeTwoB"/>
            <CGUIButton id="Pitch Shift Up A"/><CGUIButton id="Pitch Shift Down A"/>
            <CGUIButton id="Fader Start Button A"/><CGUIButton id="Fader Start Button B"/>)") {}

    static constexpr const char16_t* kRangesA[] = {u"Range Half A", u"Range 3345 A", u"Range One A",
                                                   u"Range 4533 A", u"Range Two A"};
};

// A range button sets the velocity slider's span to its factor +-16 % with a Ctrl-click point on
// the factor, lights alone among its side's range buttons, and the deck plays at the slider's
// value in the new span.
TEST_F(ScratchTransportTest, RangeButtonsSpanTheVelocitySliderAroundTheirFactor) {
    const struct {
        int32_t message;
        int32_t index;
        float factor;
    } cases[] = {{kRangeTwoA, 4, 2.0f}, {kRangeHalfA, 0, 0.5f}, {kRange3345A, 1, 20.0f / 27.0f},
                 {kRange4533A, 3, 1.35f}, {kRangeOneA, 2, 1.0f}};
    CGUISlider* velocity = Slider(u"Velocity Slider A");
    for (const auto& c : cases) {
        BroadcastMessage(c.message);
        for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(On(kRangesA[i]), i == c.index) << c.factor;
        EXPECT_NEAR(velocity->GetRangeLow(), c.factor * 0.84f, 1e-6);
        EXPECT_NEAR(velocity->GetRangeHigh(), c.factor * 1.16f, 1e-6);
        EXPECT_NEAR(Engine(0).GetInternalSpeed(), velocity->GetScaledValue(), 1e-6);
        // Ctrl with a controller's move jumps to the Ctrl-click point: the factor.
        velocity->SetScaledValue(velocity->GetRangeHigh());
        velocity->OnMidiValue(0.0f, kModifierCtrl, nullptr);
        velocity->Run();
        EXPECT_NEAR(velocity->GetScaledValue(), c.factor, 1e-5);
        EXPECT_NEAR(Engine(0).GetInternalSpeed(), c.factor, 1e-5);
    }
    EXPECT_NEAR(velocity->GetRangeLow(), 0.84f, 1e-6);
    // The B side's ranges leave deck A's panel alone.
    BroadcastMessage(kRangeTwoB);
    EXPECT_TRUE(On(u"Range Two B"));
    EXPECT_TRUE(On(u"Range One A"));
    EXPECT_NEAR(Slider(u"Velocity Slider B")->GetRangeLow(), 1.68f, 1e-6);
    EXPECT_NEAR(Slider(u"Velocity Slider B")->GetRangeHigh(), 2.32f, 1e-6);
    EXPECT_NEAR(velocity->GetRangeLow(), 0.84f, 1e-6);
}

// With "Play Reverse" on the slider's value plays backwards; the play-buttons poll shows the
// direction of a running deck.
TEST_F(ScratchTransportTest, PlayReverseNegatesTheRateAndThePollShowsTheDirection) {
    CGUISlider* velocity = Slider(u"Velocity Slider A");
    velocity->SetRange(0.84f, 1.16f);
    velocity->SetScaledValue(1.0f);
    Engine(0).SetPaused(false, false, true);
    const struct {
        bool reverse;
        double rate;
    } cases[] = {{true, -1.0}, {false, 1.0}, {true, -1.0}};
    for (const auto& c : cases) {
        gLayoutManager->SetButtonState(u"Play Reverse A", c.reverse);
        BroadcastMessage(kVelocitySliderA);
        EXPECT_NEAR(Engine(0).GetInternalSpeed(), c.rate, 1e-6);
        EXPECT_EQ(Engine(0).mVelocity.mReverse.load(), c.reverse);
        gLayoutManager->SetButtonState(u"Play Reverse A", !c.reverse);
        BroadcastMessage(kPollingTask, reinterpret_cast<intptr_t>(&gScratch->mPlayButtonsTask[0]));
        EXPECT_EQ(On(u"Play Reverse A"), c.reverse);
        EXPECT_EQ(On(u"Play Forward A"), !c.reverse);
    }
    // A stopped deck lights neither; deck B's poll leaves A alone.
    Engine(0).SetPaused(true, false, true);
    BroadcastMessage(kPollingTask, reinterpret_cast<intptr_t>(&gScratch->mPlayButtonsTask[1]));
    EXPECT_TRUE(On(u"Play Reverse A"));
    BroadcastMessage(kPollingTask, reinterpret_cast<intptr_t>(&gScratch->mPlayButtonsTask[0]));
    EXPECT_FALSE(On(u"Play Reverse A"));
    EXPECT_FALSE(On(u"Play Forward A"));
}

// A velocity slider pressed past an end nudges while it is held and stops nudging at the
// release, which also clears its count; it does not set a rate meanwhile.
TEST_F(ScratchTransportTest, VelocitySliderHeldPastAnEndNudgesUntilReleased) {
    const struct {
        bool top;
        int32_t nudge;
    } cases[] = {{true, kPermanentPitchDownA}, {false, kPermanentPitchUpA}};
    CGUISlider* velocity = Slider(u"Velocity Slider A");
    Engine(0).SetInternalSpeed(1.25);
    for (const auto& c : cases) {
        BusSpy spy({kPermanentPitchDownA, kPermanentPitchUpA});
        (c.top ? velocity->mClicksAbove : velocity->mClicksBelow) = 1;
        velocity->OnMouseDown(-5, -5, 0);
        EXPECT_EQ(spy.Entries().size(), 1u);
        EXPECT_EQ(spy.Count(c.nudge, 1), 1);
        velocity->OnMouseUp(-5, -5, 0);
        EXPECT_EQ(spy.Entries().size(), 2u);
        EXPECT_EQ(spy.Count(c.nudge, 0), 1);
        EXPECT_EQ(velocity->mClicksAbove, 0);
        EXPECT_EQ(velocity->mClicksBelow, 0);
        EXPECT_DOUBLE_EQ(Engine(0).GetInternalSpeed(), 1.25);
    }
}

// Key shift steps by a semitone within -12..12; with the other direction's button on it returns
// to no shift instead. A release does nothing.
TEST_F(ScratchTransportTest, KeyShiftStepsOrResetsWithTheOppositeButtonOn) {
    const struct {
        int32_t message;
        intptr_t pressed;
        bool oppositeOn;
        int32_t from;
        int32_t to;
    } cases[] = {
        {kPitchShiftUpA, 1, false, -3, -2}, {kPitchShiftUpA, 1, true, -3, 0},   {kPitchShiftDownA, 1, false, 0, -1},
        {kPitchShiftDownA, 1, true, 5, 0},  {kPitchShiftDownA, 1, false, -12, -12}, {kPitchShiftUpA, 0, false, 4, 4},
    };
    for (const auto& c : cases) {
        Engine(0).mVelocity.SetKeyShift(c.from);
        gLayoutManager->SetButtonState(u"Pitch Shift Up A", false);
        gLayoutManager->SetButtonState(u"Pitch Shift Down A", false);
        gLayoutManager->SetButtonState(c.message == kPitchShiftUpA ? u"Pitch Shift Down A" : u"Pitch Shift Up A",
                                       c.oppositeOn);
        BroadcastMessage(c.message, c.pressed);
        EXPECT_EQ(Engine(0).mVelocity.mKeyShift.load(), c.to) << c.from << (c.oppositeOn ? " opposite on" : "");
        EXPECT_EQ(Engine(1).mVelocity.mKeyShift.load(), 0);
    }
}

TEST_F(ScratchTransportTest, FaderStartButtonSetsOnlyItsDecksFlags) {
    gLayoutManager->SetButtonState(u"Fader Start Button B", true);
    BroadcastMessage(kFaderStartButtonB);
    EXPECT_EQ(Engine(1).mFaderStartEnabled.load(), 1);
    EXPECT_TRUE(Engine(1).mFaderStartArmed.load());
    EXPECT_EQ(Engine(0).mFaderStartEnabled.load(), 0);
    EXPECT_FALSE(Engine(0).mFaderStartArmed.load());
    gLayoutManager->SetButtonState(u"Fader Start Button B", false);
    BroadcastMessage(kFaderStartButtonB);
    EXPECT_EQ(Engine(1).mFaderStartEnabled.load(), 0);
}

// The fine slider's poll centres it on the deck's speed, whatever its direction.
TEST_F(ScratchTransportTest, FineSliderPollCentresOnTheDecksSpeed) {
    BusSpy spy({kVelocitySliderRangeChange});
    Engine(1).SetInternalSpeed(-1.5);
    BroadcastMessage(kPollingTask, reinterpret_cast<intptr_t>(&gScratch->mFineSliderTask[1]));
    CGUISlider* fine = Slider(u"Fine Slider B");
    EXPECT_NEAR(fine->GetRangeLow(), 1.485f, 1e-6);
    EXPECT_NEAR(fine->GetRangeHigh(), 1.515f, 1e-6);
    EXPECT_NEAR(fine->GetScaledValue(), 1.5f, 1e-6);
    EXPECT_EQ(gScratch->mFineCentre[1], 1.5f);
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kVelocitySliderRangeChange, reinterpret_cast<intptr_t>(fine)), 1);
    EXPECT_EQ(Slider(u"Fine Slider A")->GetRangeHigh(), 1.0f);
}

}  // namespace
