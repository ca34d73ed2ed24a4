/*
 * Checks how a fader turns a control's position into a gain and how that gain reaches the audio. A
 * message or SetGain sets the position, the law turns it into a target, and processing moves the
 * current gain towards the target frame by frame. The tests read position and target directly, and
 * see the ramp by running the fader over a block of ones.
 */
#include "AudioTestSupport.h"
#include "MessageIds.h"
#include "audio/Fader.h"
#include "core/MessageBus.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

using namespace audiotest;

namespace {

class CFaderTest : public HubTest {};

// The gain of each frame: the fader run over a block of ones.
Block Gains(CFader& fader, int32_t frames) {
    Block block = Constant(frames, 1.0f, 1.0f);
    // Running the fader also moves its ramp along, so tests call this for that effect alone and
    // ignore the result.
    Realtime([&] { fader.Process(block.data(), frames); });
    Block gains(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i) gains[i] = block[2 * i];
    return gains;
}

// Builds one tick of an endless control. With a range of 127, a value of 1 is a step forward and
// 127 a step back. The message is passed straight on to SendUserIOMessage.
UserIO_MessageData* RelativeStep(int32_t id, int32_t deck, int32_t value) {
    auto* m = NewUserIOIntMessage(id, kDefaultDecks, deck, value, 0);
    m->range = 127;
    return m;
}

}  // namespace

TEST_F(CFaderTest, GainLaws) {
    struct Case {
        CFader::GainLaw law;
        double parameter;
        double position;
        double target;
    };
    // With position x and parameter p, the rows follow x / p for linear, x * x / p for square,
    // 0.11111111 * (10^(x / p) - 1) for exponential and x^p for power. The last two stop at 1:
    // exponential at x = 1, p = 0.5 would otherwise reach about 11.
    const Case cases[] = {
        {CFader::kLinear, 1.0, 0.5, 0.5},
        {CFader::kLinear, 2.0, 1.0, 0.5},
        {CFader::kLinear, 1.0, 2.0, 2.0},  // not clamped
        {CFader::kSquare, 1.0, 0.5, 0.25},
        {CFader::kSquare, 0.5, 2.0, 8.0},  // not clamped
        {CFader::kExponential, 1.0, 0.0, 0.0},
        {CFader::kExponential, 1.0, 1.0, 10.0 * 0.11111111 - 0.11111111},
        {CFader::kExponential, 1.0, 0.5, std::sqrt(10.0) * 0.11111111 - 0.11111111},
        {CFader::kExponential, 0.5, 1.0, 1.0},  // clamped
        {CFader::kPower, 2.0, 0.5, 0.25},
        {CFader::kPower, 0.5, 0.25, 0.5},
        {CFader::kPower, 1.0, 1.5, 1.0},  // clamped
    };
    for (const Case& c : cases) {
        CFader fader(-1);
        fader.mLaw = c.law;
        fader.mLawParameter = c.parameter;
        // Comes after the law and its parameter, since the target is worked out from them here.
        fader.SetGain(c.position);
        EXPECT_NEAR(fader.GetTargetGain(), c.target, 1e-9) << c.law << " " << c.parameter << " " << c.position;
        EXPECT_EQ(fader.GetPosition(), c.position);
    }
    CFader exponential(-1);
    exponential.mLaw = CFader::kExponential;
    exponential.SetGain(1.0);
    EXPECT_LT(exponential.GetTargetGain(), 1.0);  // just below unity at the top
}

TEST_F(CFaderTest, OneChangeRampsOver800Frames) {
    CFader fader(-1);
    fader.SetGain(0.0);
    const Block gains = Gains(fader, 1000);
    // Frame i has already taken i + 1 steps of 1/800, so frame 399 is at 0.5 and frame 799 arrives
    // at the target.
    for (int32_t i : {0, 399, 798}) EXPECT_NEAR(gains[i], 1.0 - (i + 1) / 800.0, 1e-6) << i;
    EXPECT_NEAR(gains[799], 0.0f, 1e-9);
    EXPECT_EQ(gains[800], 0.0f);
    EXPECT_EQ(gains[999], 0.0f);
}

TEST_F(CFaderTest, TwoChangesWithinOneBlockRampOver400Frames) {
    CFader fader(-1);
    fader.SetGain(0.8);
    // The 0.8 is never heard: the ramp runs straight from 1 to 0, in steps of 1/400, with 0.5 at
    // frame 199.
    fader.SetGain(0.0);
    const Block gains = Gains(fader, 500);
    EXPECT_NEAR(gains[199], 0.5, 1e-6);
    EXPECT_GT(gains[398], 0.001f);
    EXPECT_NEAR(gains[399], 0.0f, 1e-9);
    EXPECT_EQ(gains[400], 0.0f);
}

TEST_F(CFaderTest, RampContinuesAcrossBlocksAndRisesToo) {
    CFader fader(-1);
    fader.SetGain(0.0);
    Gains(fader, 800);
    fader.SetGain(0.5);
    const Block first = Gains(fader, 300);
    const Block second = Gains(fader, 600);
    EXPECT_NEAR(first[299], 0.5 * 300 / 800.0, 1e-6);
    EXPECT_NEAR(second[0], 0.5 * 301 / 800.0, 1e-6);
    // Frame 499 of this block is the 800th of the ramp, 300 + 500, and so the one that arrives.
    EXPECT_NEAR(second[499], 0.5f, 1e-7);
}

TEST_F(CFaderTest, StepGainAdvancesManyFramesAtOnce) {
    CFader fader(-1);
    fader.SetGain(0.0);
    float step = 0;
    const float target = Realtime([&] { return fader.StepGain(&step, 200, 0); });
    // The step comes back as a positive size although the gain falls: 200 frames of 1/800 take it
    // from 1 to 0.75.
    EXPECT_EQ(target, 0.0f);
    EXPECT_FLOAT_EQ(step, 1.0f / 800.0f);
    EXPECT_NEAR(fader.GetCurrentGain(), 0.75, 1e-9);
    Realtime([&] { fader.StepGain(&step, 10000, 0); });
    EXPECT_EQ(fader.GetCurrentGain(), 0.0);  // never past the target
}

TEST_F(CFaderTest, GainIdScalesByTheInputScaleAndOutputsThePosition) {
    CFader trim(0);
    trim.mLaw = CFader::kSquare;
    trim.SetInputScale(2.0);
    trim.BindGain(kTrim, 0, kDefaultDecks);
    SendUserIOFloatMessage(kTrim, 0, 0.75f, kDefaultDecks);
    EXPECT_DOUBLE_EQ(trim.GetPosition(), 1.5);
    EXPECT_DOUBLE_EQ(trim.GetTargetGain(), 2.25);
    SendUserIOFloatMessage(kTrim, 1, 0.1f, kDefaultDecks);  // another deck's trim
    EXPECT_DOUBLE_EQ(trim.GetPosition(), 1.5);

    // The caller owns the returned message. Its value has the input scale divided out again, 1.5 /
    // 2, so the control is shown its own position.
    std::unique_ptr<UserIO_MessageData> out(trim.GetOutputValue(nullptr, kTrim, 0, 0));
    ASSERT_NE(out, nullptr);
    EXPECT_FLOAT_EQ(out->GetValue(), 0.75f);
    EXPECT_EQ(trim.GetValueKind(kTrim), 1);
    EXPECT_EQ(CountUserOutputBindings(kTrim, &trim), 1);
}

TEST_F(CFaderTest, InputScaleKeepsThePositionsPlaceOnTheControl) {
    CFader fader(-1);
    fader.SetGain(0.5);
    fader.SetInputScale(2.0);
    EXPECT_DOUBLE_EQ(fader.GetPosition(), 1.0);
}

TEST_F(CFaderTest, BindingAppliesTheStoredValue) {
    SendUserIOFloatMessage(kUpfader, 2, 0.25f, kDefaultDecks);
    CFader upfader(2);
    upfader.BindGain(kUpfader, 2, kDefaultDecks);
    EXPECT_DOUBLE_EQ(upfader.GetPosition(), 0.25);
}

TEST_F(CFaderTest, TrimRelativeStepsClampAtTwoAndAreIgnoredWhileHeld) {
    CFader fader(1);
    fader.mFollowsDisconnect = true;
    fader.BindGain(kUpfader, 1, kDefaultDecks);
    for (int i = 0; i < 50; ++i) SendUserIOMessage(kTrimRelative, RelativeStep(kTrimRelative, 1, 1), false);
    // A step is worth 0.02, so 50 of them add 1.0. The five that follow must leave the position at
    // exactly 2.0.
    EXPECT_NEAR(fader.GetPosition(), 2.0, 1e-9);
    for (int i = 0; i < 5; ++i) SendUserIOMessage(kTrimRelative, RelativeStep(kTrimRelative, 1, 1), false);
    EXPECT_EQ(fader.GetPosition(), 2.0);
    SendUserIOMessage(kTrimRelative, RelativeStep(kTrimRelative, 1, 127), false);  // one step back
    EXPECT_NEAR(fader.GetPosition(), 1.98, 1e-9);

    SendUserIOIntMessage(kDisconnectFader, 1, 1, kDefaultDecks);
    SendUserIOMessage(kTrimRelative, RelativeStep(kTrimRelative, 1, 127), false);
    // The held fader ignores this value, but it is not lost: the release below picks it up as the
    // control's present place.
    SendUserIOFloatMessage(kUpfader, 1, 0.3f, kDefaultDecks);
    EXPECT_NEAR(fader.GetPosition(), 1.98, 1e-9);
    // Let go: back to where the control stands now.
    SendUserIOIntMessage(kDisconnectFader, 1, 0, kDefaultDecks);
    EXPECT_NEAR(fader.GetPosition(), 0.3, 1e-6);
}

TEST_F(CFaderTest, CurveSetsTheLawParameter) {
    CFader upfader(0);
    upfader.mLaw = CFader::kPower;
    upfader.SetGain(0.5);
    upfader.BindCurve(0);
    SendUserIOFloatMessage(kUpfaderCurve, 0, 0.5f, kDefaultDecks);
    const double p = 0.5 * 3.23333 + 0.1;
    // The position was set before the curve, so the target has to be recomputed when the parameter
    // changes: p is about 1.717, and 0.5^p about 0.304.
    EXPECT_NEAR(upfader.mLawParameter.load(), p, 1e-6);
    EXPECT_NEAR(upfader.GetTargetGain(), std::pow(0.5, p), 1e-6);
    std::unique_ptr<UserIO_MessageData> out(upfader.GetOutputValue(nullptr, kUpfaderCurve, 0, 0));
    EXPECT_NEAR(out->GetValue(), 0.5f, 1e-6);
}

// The GUI element sends its position and its name; the fader of that name takes it.
TEST_F(CFaderTest, FaderChangeFromTheElementOfTheSameName) {
    CFader fader(-1);
    fader.SetName(u"Master Gain");
    // The second name begins with the fader's own, so a match on the first characters alone would
    // be caught. Both strings and the value travel as raw addresses and must live until the
    // broadcast returns.
    const std::u16string same = u"Master Gain", other = u"Master Gain 2";
    float value = 0.3f;
    BroadcastMessage(kFaderChange, reinterpret_cast<intptr_t>(&value), reinterpret_cast<intptr_t>(other.c_str()));
    EXPECT_EQ(fader.GetPosition(), 1.0);
    EXPECT_TRUE(BroadcastMessage(kFaderChange, reinterpret_cast<intptr_t>(&value), reinterpret_cast<intptr_t>(same.c_str())));
    EXPECT_FLOAT_EQ(static_cast<float>(fader.GetPosition()), 0.3f);
}

TEST_F(CFaderTest, SettingNameIsStoredOnlyWhenGiven) {
    CFader fader(-1);
    // Starts at neither 0 nor 1, so that both answers must actually be written.
    int32_t persist = -1;
    EXPECT_TRUE(fader.GetSettingName(kCueGain, 0, 0, persist).empty());
    EXPECT_EQ(persist, 0);
    fader.mSettingName = u"Audio_Cue_Gain";
    EXPECT_EQ(fader.GetSettingName(kCueGain, 0, 0, persist), u"Audio_Cue_Gain");
    EXPECT_EQ(persist, 1);
    EXPECT_FLOAT_EQ(fader.GetDefaultValue(kCueGain), 0.4f);
}

TEST_F(CFaderTest, AutoFaderMovesItsPositionOncePerBlockAndStopsAtTheEnds) {
    CAutoFader fader(-1);
    fader.mAutoFadeStep = -0.25f;
    // The position moves by one step for each Process call, whatever the block length: 0.75, 0.5,
    // 0.25. The next three calls reach 0 and stay there.
    for (int i = 0; i < 3; ++i) Gains(fader, 16);
    EXPECT_DOUBLE_EQ(fader.GetPosition(), 0.25);
    for (int i = 0; i < 3; ++i) Gains(fader, 16);
    EXPECT_DOUBLE_EQ(fader.GetPosition(), 0.0);
    fader.mAutoFadeStep = 0.5f;
    for (int i = 0; i < 4; ++i) Gains(fader, 16);
    EXPECT_DOUBLE_EQ(fader.GetPosition(), 1.0);
}
