// The central controller's hardware, control-mode and vinyl-setting handlers, driven through the bus
// as the elements and the hardware send their messages.
#include "MessageIds.h"
#include "../support/BusSpy.h"
#include "ScratchRig.h"
#include "controllers/GUICalibrator.h"
#include "controllers/HardwareIO.h"
#include "core/Settings.h"
#include "gui/panels/GUIKnob.h"
#include "gui/panels/MessageBox.h"

#include <cmath>

namespace {

class ScratchHardwareTest : public ScratchRig {
protected:
    ScratchHardwareTest()
        : ScratchRig(R"(
            <CGUISlider id="Noise Floor Slider A"/><CGUISlider id="Noise Floor Slider B"/>
            <CGUICalibrator id="Calibrator A"/><CGUICalibrator id="Calibrator B"/>
            <CGUIButton id="Estimate Button A"/>
            <CGUIButton id="Apply Latency Button"/><CGUISlider id="USB Buffer Slider"/>
            <CGUIButton id="Reverse Input Control"/>
            <CGUIButton id="Internal Mode Button A"/><CGUIButton id="Relative Mode Button A"/>
            <CGUIButton id="Absolute Mode Button A"/><CGUIButton id="Internal Mode Button B"/>
            <CGUIButton id="Relative Mode Button B"/><CGUIButton id="Absolute Mode Button B"/>
            <CGUIKnob id="Braking Knob"/>
            <CGUIKnob id="Coarse Offset Start"/><CGUIKnob id="Fine Offset Start"/>
            <CGUIMessageBox id="Offset Message Box"/>)") {}

    CHardwareIO& Hardware() { return *gScratch->mHardwareIO; }
};

// The noise floor in dB becomes the engine's threshold energy: the threshold as a 16-bit sample
// value n, squared; the calibrator draws the same threshold.
TEST_F(ScratchHardwareTest, NoiseFloorBecomesTheSquaredSampleThresholdOfItsDeck) {
    const struct {
        int32_t message;
        int32_t deck;
        const char16_t* slider;
        const char16_t* calibrator;
        float dB;
        double energy;
    } cases[] = {
        {kNoiseFloorSliderA, 0, u"Noise Floor Slider A", u"Calibrator A", -48.03f, 130.0 * 130.0},
        {kNoiseFloorSliderB, 1, u"Noise Floor Slider B", u"Calibrator B", -6.0f, 16422.0 * 16422.0},
        {kNoiseFloorSliderA, 0, u"Noise Floor Slider A", u"Calibrator A", 0.0f, 32768.0 * 32768.0},
    };
    for (const auto& c : cases) {
        CGUISlider* slider = Slider(c.slider);
        slider->SetRange(-80.0f, 0.0f);
        slider->SetScaledValue(c.dB);
        Engine(1 - c.deck).mNoiseFloorEnergy = -1.0;
        BroadcastMessage(c.message);
        EXPECT_EQ(Engine(c.deck).mNoiseFloorEnergy.load(), c.energy) << c.dB;
        EXPECT_EQ(Engine(1 - c.deck).mNoiseFloorEnergy.load(), -1.0) << "the other deck keeps its own";
        EXPECT_NEAR(Find<CGUICalibrator>(c.calibrator)->mThreshold, c.dB, 1e-4);
    }
}

// The estimate: the button on starts one; off ends it and applies the level it found.
TEST_F(ScratchHardwareTest, EndingTheEstimateAppliesTheEstimatedLevel) {
    Slider(u"Noise Floor Slider A")->SetRange(-80.0f, 0.0f);
    BusSpy spy({kNoiseFloorSliderA});
    gLayoutManager->SetButtonState(u"Estimate Button A", true);
    BroadcastMessage(kNoiseFloorCalibrateButtonA);
    EXPECT_TRUE(Engine(0).mEstimatingNoise.load());
    EXPECT_EQ(spy.Count(kNoiseFloorSliderA), 0);

    Engine(0).mEstimatedNoiseLevel = std::pow(10.0f, -48.03f / 20.0f);
    gLayoutManager->SetButtonState(u"Estimate Button A", false);
    BroadcastMessage(kNoiseFloorCalibrateButtonA);
    EXPECT_FALSE(Engine(0).mEstimatingNoise.load());
    EXPECT_EQ(spy.Count(kNoiseFloorSliderA), 1);
    EXPECT_NEAR(Slider(u"Noise Floor Slider A")->GetScaledValue(), -48.03f, 0.01f);
    EXPECT_EQ(Engine(0).mNoiseFloorEnergy.load(), 16900.0);
}

// Applying the latency needs a non-zero request: without one nothing changes; with one the
// buffer size is stored and taken, and the button goes, not to come back while slider and
// hardware agree.
TEST_F(ScratchHardwareTest, ApplyLatencyOnlyWithARequestAndTheButtonFollowsTheDifference) {
    const int32_t before = gAudioBufferSizeFrames;
    WriteSettingDword(kSettingAudioBufferSizeSamples, 512);
    CGUISlider* slider = Slider(u"USB Buffer Slider");
    slider->SetRange(0.0f, 2048.0f);
    slider->SetScaledValue(256.0f);
    CGUIButton* button = Button(u"Apply Latency Button");
    button->SetOn(true);
    BroadcastMessage(kLatencySlider);
    EXPECT_TRUE(button->IsVisible());

    BroadcastMessage(kApplyLatency, 0);
    uint32_t stored = 0;
    ASSERT_TRUE(ReadSettingDword(kSettingAudioBufferSizeSamples, stored));
    EXPECT_EQ(stored, 512u);
    EXPECT_EQ(gAudioBufferSizeFrames, before);
    EXPECT_TRUE(button->IsVisible());
    EXPECT_TRUE(button->IsOn());

    BroadcastMessage(kApplyLatency, 1);
    ASSERT_TRUE(ReadSettingDword(kSettingAudioBufferSizeSamples, stored));
    EXPECT_EQ(stored, 256u);
    EXPECT_EQ(gAudioBufferSizeFrames, 256);
    EXPECT_FALSE(button->IsVisible());
    EXPECT_FALSE(button->IsOn());
    BroadcastMessage(kLatencySlider);
    EXPECT_FALSE(button->IsVisible());

    slider->SetScaledValue(1024.0f);
    BroadcastMessage(kLatencySlider);
    EXPECT_TRUE(button->IsVisible());
}

// Swapping the inputs carries each deck's control mode to the other side once; a second request
// with the control already matching the hardware does nothing.
TEST_F(ScratchHardwareTest, ReversingTheInputsMovesTheModesAcrossOnceAndRepeatingIsHarmless) {
    EXPECT_EQ(Hardware().GetInputEngine(0), &Engine(0));
    // Deck A in internal mode, deck B in relative mode, as their mode messages set the buttons.
    BroadcastMessage(kInternalModeA, 1);
    BroadcastMessage(kRelativeModeB);
    ASSERT_TRUE(On(u"Internal Mode Button A") && On(u"Relative Mode Button B") && !On(u"Internal Mode Button B"));
    gLayoutManager->SetButtonState(u"Reverse Input Control", true);
    BusSpy spy({kInternalModeA, kInternalModeB, kRelativeModeA, kRelativeModeB, kAbsoluteModeA, kAbsoluteModeB,
                kInputReverseChanged});

    BroadcastMessage(kReverseControls);
    EXPECT_TRUE(Hardware().AreInputsReversed());
    EXPECT_EQ(Hardware().GetInputEngine(0), &Engine(1));
    EXPECT_EQ(Hardware().GetInputEngine(1), &Engine(0));
    EXPECT_TRUE(On(u"Internal Mode Button B"));
    EXPECT_TRUE(On(u"Relative Mode Button A"));
    EXPECT_FALSE(On(u"Absolute Mode Button A"));
    EXPECT_FALSE(On(u"Absolute Mode Button B"));
    // Relative B was on: deck A's engine, which its input now drives, is stamped.
    EXPECT_TRUE(Engine(0).mActivityStamped.load());
    EXPECT_FALSE(Engine(1).mActivityStamped.load());
    const std::vector<int32_t> once = {kInternalModeB, kRelativeModeA, kInputReverseChanged};
    EXPECT_EQ(spy.Ids(), once);
    EXPECT_EQ(spy.LastP(kInternalModeB), 1);

    BroadcastMessage(kReverseControls);
    EXPECT_EQ(spy.Ids(), once);
    EXPECT_TRUE(Hardware().AreInputsReversed());
}

// The braking knob's curve k^log2(6) x 30 + 0.001 on every deck; the braking value in use never
// exceeds the rate.
TEST_F(ScratchHardwareTest, BrakingKnobSetsEveryDecksRateAndCapsItsValue) {
    const struct {
        float knob;
        double rate;
    } cases[] = {{1.0f, 30.001}, {0.5f, 5.001}, {0.0f, 0.001}, {-1.0f, 0.001}};
    for (const auto& c : cases) {
        Engine(2).mBrakingValue = 3.0;
        Find<CGUIKnob>(u"Braking Knob")->SetScaledValue(c.knob);
        BroadcastMessage(kDecelerationKnob);
        for (int32_t deck = 0; deck < 4; ++deck) EXPECT_NEAR(Engine(deck).mBrakingRate.load(), c.rate, 1e-9) << c.knob;
        EXPECT_EQ(Engine(2).mBrakingValue.load(), std::min(3.0, c.rate)) << c.knob;
    }
}

// The start offset: whole turns of the record from the coarse knob (one minute over its range)
// plus the fine seconds, on both input engines, shown as minutes-like text.
TEST_F(ScratchHardwareTest, StartOffsetAddsWholeTurnsToTheFineSeconds) {
    Find<CGUIKnob>(u"Coarse Offset Start")->SetScaledValue(1.0f);
    Find<CGUIKnob>(u"Fine Offset Start")->SetScaledValue(3.6f);
    BroadcastMessage(kFineOffsetStartKnob);
    // 1 x 60 / 1.8 = 33.3 turns: 33 turns of 1.8 s.
    EXPECT_NEAR(Engine(0).mStartOffsetSeconds.load(), 33 * 1.8 + 3.6, 1e-6);
    EXPECT_NEAR(Engine(1).mStartOffsetSeconds.load(), 33 * 1.8 + 3.6, 1e-6);
    EXPECT_EQ(Engine(2).mStartOffsetSeconds.load(), 0.0);
    EXPECT_EQ(Find<CGUIMessageBox>(u"Offset Message Box")->GetText(), u"01:03.6");
}

}  // namespace
