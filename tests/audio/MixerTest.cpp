/*
 * Checks CMixer with sources of constant level, so each expected sample is a plain sum of level
 * times gain. With two inputs a cue-mix position sets a target gain for each, and processing ramps
 * the current gains towards those targets frame by frame; split cue and solo bypass the gains, and
 * a mixer with three inputs just adds them. Changing the position field directly has no effect
 * until UpdateCrossfadeGains runs, whereas a cue-mix message does both. The last tests cover
 * messages, stored values and setting names.
 */
#include "AudioTestSupport.h"
#include "MessageIds.h"
#include "audio/Mixer.h"
#include "audio/Send.h"
#include "core/MessageBus.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

using namespace audiotest;

namespace {

// A source of a constant pair that counts its runs and its deletion.
class ConstantSource : public CAudioProcessingComponent {
public:
    // The counter is optional. When given, it must outlive the source, since the destructor writes
    // to it.
    ConstantSource(float left, float right, int* deleted = nullptr) : mLeft(left), mRight(right), mDeleted(deleted) {}
    ~ConstantSource() override {
        if (mDeleted) ++*mDeleted;
    }
    float* Run(float* block, int32_t frames) override {
        ++mRuns;
        for (int32_t i = 0; i < frames; ++i) block[2 * i] = mLeft, block[2 * i + 1] = mRight;
        return block;
    }
    // Left open to tests, which change the levels after the mixer already holds the source.
    float mLeft, mRight;
    int mRuns = 0;
    int* mDeleted;
};

class CMixerTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        // The mixer deletes its inputs, so mA and mB are borrowed pointers that must not be
        // deleted here.
        mMixer.mInputs[0] = mA = new ConstantSource(1.0f, 1.0f);
        mMixer.mInputs[1] = mB = new ConstantSource(0.5f, 0.5f);
    }
    Block Mix(int32_t frames) {
        // Filled with 7 so that a mixer adding to the block instead of overwriting it would miss
        // the expected sums.
        Block block = Constant(frames, 7.0f, 7.0f);
        Realtime([&] { mMixer.Process(block.data(), frames); });
        return block;
    }

    CMixer mMixer{2};
    ConstantSource* mA;
    ConstantSource* mB;
};

class Recorder : public CMessageReceiver {
public:
    bool OnMessage(int32_t, intptr_t, intptr_t) override {
        ++mCount;
        return false;
    }
    int mCount = 0;
};

}  // namespace

TEST_F(CMixerTest, CrossfadeGainsFollowPositionAndWidth) {
    struct Case {
        float position;
        float width;
        float gain0;
        float gain1;
    };
    // The gains fit (0.99 - position) / width for input 0 and (position - 0.01) / width for input
    // 1, each held between 0 and 1. At position 0.25 and width 0.5 that is 0.74 / 0.5, cut to 1,
    // and 0.24 / 0.5 = 0.48.
    const Case cases[] = {
        {0.5f, 0.9f, 0.49f / 0.9f, 0.49f / 0.9f},
        {0.005f, 0.9f, 1.0f, 0.0f},
        {0.995f, 0.9f, 0.0f, 1.0f},
        {0.95f, 0.9f, 0.04f / 0.9f, 1.0f},
        {0.25f, 0.5f, 1.0f, 0.48f},
    };
    for (const Case& c : cases) {
        mMixer.mCueMixPosition = c.position;
        mMixer.mCrossfadeWidth = c.width;
        mMixer.UpdateCrossfadeGains();
        EXPECT_NEAR(mMixer.GetTargetGain(0), c.gain0, 1e-6) << c.position;
        EXPECT_NEAR(mMixer.GetTargetGain(1), c.gain1, 1e-6) << c.position;
    }
}

TEST_F(CMixerTest, AddsTheInputsWithTheirRampedGains) {
    const Block unity = Mix(4);
    EXPECT_FLOAT_EQ(unity[0], 1.5f);  // gains start at 1

    mMixer.mCueMixPosition = 0.005f;  // input 1 silent, input 0 at 1
    mMixer.UpdateCrossfadeGains();
    const Block ramp = Mix(1000);
    // Input 1 falls from 1 to 0 over 800 frames.
    EXPECT_NEAR(ramp[2 * 399], 1.0f + 0.5f * (1.0f - 400.0f / 800.0f), 1e-5);
    // Index 799 is the 800th frame, since the gain moves before it is applied; from there on only
    // input 0 is left.
    EXPECT_NEAR(ramp[2 * 799], 1.0f, 1e-5);
    EXPECT_FLOAT_EQ(ramp[2 * 999], 1.0f);
}

TEST_F(CMixerTest, TwoChangesBetweenBlocksRampOver400Frames) {
    // No block runs between the two updates, so the current gains are still 1 when the second
    // target replaces the first. The second change halves the ramp from 800 to 400 frames: after
    // 200 of them input 1 stands at 0.5, and the sum is 1 + 0.5 * 0.5 = 1.25.
    mMixer.mCueMixPosition = 0.3f;
    mMixer.UpdateCrossfadeGains();
    mMixer.mCueMixPosition = 0.005f;
    mMixer.UpdateCrossfadeGains();
    const Block out = Mix(500);
    EXPECT_NEAR(out[2 * 199], 1.0f + 0.5f * 0.5f, 1e-5);
    EXPECT_GT(out[2 * 398], 1.0f);
    EXPECT_NEAR(out[2 * 399], 1.0f, 1e-5);
}

TEST_F(CMixerTest, StepGainAdvancesOneInputsRamp) {
    mMixer.mCueMixPosition = 0.005f;
    mMixer.UpdateCrossfadeGains();
    float step = 0;
    // Returns the target gain 0, not the 0.5 reached after 400 of the 800 frames. The step comes
    // back as a positive 1 / 800 although the gain falls.
    EXPECT_EQ(Realtime([&] { return mMixer.StepGain(&step, 400, 1); }), 0.0f);
    EXPECT_FLOAT_EQ(step, 1.0f / 800.0f);
    EXPECT_NEAR(mMixer.GetCurrentGain(1), 0.5f, 1e-6);
    CMixer three(3);
    // With three inputs there is no crossfade, so the gain stays 1.
    EXPECT_EQ(Realtime([&] { return three.StepGain(&step, 400, 1); }), 1.0f);
}

TEST_F(CMixerTest, SplitCuePutsEachInputsMonoSumInOneEar) {
    // The mono sum is the mean of both sides: (1.0 + 0.0) / 2 = 0.5 for input 0, and 0.25 for
    // input 1.
    mA->mLeft = 1.0f, mA->mRight = 0.0f;  // mono sum 0.5
    mB->mLeft = 0.0f, mB->mRight = 0.5f;  // mono sum 0.25
    mMixer.mCueMixPosition = 0.005f;      // gains do not apply here
    mMixer.UpdateCrossfadeGains();
    mMixer.mSplitCue = true;
    const Block out = Mix(1000);
    for (int32_t i : {0, 500, 999}) {
        EXPECT_FLOAT_EQ(out[2 * i + 1], 0.5f) << i;   // input 0 on the right
        EXPECT_FLOAT_EQ(out[2 * i], 0.25f) << i;      // input 1 on the left
    }
    // 1000 frames are more than the ramp's 800, so the gains have settled on their targets even
    // though split cue did not use them.
    EXPECT_EQ(mMixer.GetCurrentGain(0), 1.0f);
    EXPECT_EQ(mMixer.GetCurrentGain(1), 0.0f);  // the ramps still ran
}

TEST_F(CMixerTest, SoloLetsOneInputThroughWithoutGain) {
    mMixer.mCueMixPosition = 0.005f;
    mMixer.UpdateCrossfadeGains();
    // Lets the ramp finish first. Otherwise input 1 would still be near gain 1, and hearing 0.5
    // would not show that solo skips the gain.
    Mix(1000);  // input 1 is now silent in the mix
    mMixer.mSolo = true;
    mMixer.mSoloInput = 1;
    const Block out = Mix(8);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
}

TEST_F(CMixerTest, MutedInputIsNotRun) {
    // A muted input is skipped altogether instead of being run at gain 0, so its run count stays
    // at 0.
    mMixer.mMuted[0] = true;
    const Block out = Mix(8);
    EXPECT_EQ(mA->mRuns, 0);
    EXPECT_EQ(mB->mRuns, 1);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
}

TEST_F(CMixerTest, ManyInputsAreSummedPlainly) {
    CMixer mixer(3);
    for (int i = 0; i < 3; ++i) mixer.mInputs[i] = new ConstantSource(0.25f * (i + 1), 0.0f);
    Block block = Constant(16, 3.0f, 3.0f);
    Realtime([&] { mixer.Process(block.data(), 16); });
    // 0.25 + 0.5 + 0.75 = 1.5, with nothing left of the 3.0 the block held before.
    EXPECT_FLOAT_EQ(block[0], 1.5f);
    EXPECT_FLOAT_EQ(block[1], 0.0f);
}

TEST_F(CMixerTest, DeletesItsInputsButNotSends) {
    int deleted = 0;
    // Lives on the stack outside the inner scope, so it outlasts the mixer, and a delete by the
    // mixer would be invalid.
    CSend send;
    {
        CMixer mixer(2);
        mixer.mInputs[0] = new ConstantSource(0, 0, &deleted);
        mixer.mInputs[1] = &send;
    }
    EXPECT_EQ(deleted, 1);
}

TEST_F(CMixerTest, CueMixMessages) {
    mMixer.BindCueMix();
    mMixer.BindCueMixRelative();
    // Sent for deck 2 and still taken. The target gain follows at once, with no separate
    // UpdateCrossfadeGains call.
    SendUserIOFloatMessage(kCueMixCrossfader, 2, 0.005f, kDefaultDecks);
    EXPECT_FLOAT_EQ(mMixer.mCueMixPosition.load(), 0.005f);
    EXPECT_EQ(mMixer.GetTargetGain(1), 0.0f);

    mMixer.mCueMixPosition = 0.5f;
    auto* back = NewUserIOIntMessage(kCueMixCrossfaderRelative, kDefaultDecks, 0, 127, 0);
    back->range = 127;  // 127 of 127 is one step back
    SendUserIOMessage(kCueMixCrossfaderRelative, back, false);
    // Values wrap at 128, so 127 means -1, and one step here is 0.05: 0.5 - 0.05 = 0.45.
    EXPECT_NEAR(mMixer.mCueMixPosition.load(), 0.45f, 1e-6);

    std::unique_ptr<UserIO_MessageData> out(mMixer.GetOutputValue(nullptr, kCueMixCrossfader, 0, 0));
    EXPECT_NEAR(out->GetValue(), 0.45f, 1e-6);
    EXPECT_EQ(CountUserOutputBindings(kCueMixCrossfader, &mMixer), 4);
}

TEST_F(CMixerTest, BindingAppliesTheStoredCueMix) {
    // Sent before the mixer is bound; BindCueMix then applies the value the hub kept.
    SendUserIOFloatMessage(kCueMixCrossfader, 0, 0.8f, kDefaultDecks);
    mMixer.BindCueMix();
    EXPECT_FLOAT_EQ(mMixer.mCueMixPosition.load(), 0.8f);
}

TEST_F(CMixerTest, SplitCueTogglesOrTakesAStateAndTellsTheBus) {
    Recorder recorder;
    SubscribeInternalMessage(kUpdateMonitorMix, &recorder);
    // The mixer recognises the split-cue message by this id, so it is set before the subscription
    // lets messages in.
    mMixer.mSplitCueId = kSplitCue;
    SubscribeUserIOInput(kSplitCue, &mMixer, -1, kDefaultDecks);
    SendUserIOIntMessage(kSplitCue, 0, 1, kDefaultDecks);
    EXPECT_TRUE(mMixer.mSplitCue.load());
    SendUserIOIntMessage(kSplitCue, 0, 0, kDefaultDecks);  // a release changes nothing
    EXPECT_TRUE(mMixer.mSplitCue.load());
    auto* state = NewUserIOIntMessage(kSplitCue, kDefaultDecks, 0, 0, 0);
    state->set_absolute = 1;
    SendUserIOMessage(kSplitCue, state, false);
    EXPECT_FALSE(mMixer.mSplitCue.load());
    // Three messages, three notifications: the release is announced too, although it leaves the
    // state as it was.
    EXPECT_EQ(recorder.mCount, 3);
    // The recorder is a local object, so it has to leave the bus before the test returns.
    UnsubscribeInternalMessage(kUpdateMonitorMix, &recorder);
}

TEST_F(CMixerTest, SoloMessageNamesTheInputByItsProperty) {
    mMixer.mSoloId = kMonitorMasterOverride;
    SubscribeUserIOInput(kMonitorMasterOverride, &mMixer, -1, kDefaultDecks);
    // The last argument is the property, here 1, and it becomes the solo input; the value 1 before
    // it switches solo on.
    SendUserIOMessage(kMonitorMasterOverride, NewUserIOIntMessage(kMonitorMasterOverride, kDefaultDecks, 0, 1, 1), false);
    EXPECT_TRUE(mMixer.mSolo.load());
    EXPECT_EQ(mMixer.mSoloInput.load(), 1);
}

TEST_F(CMixerTest, SettingNameFallsBackToTheNodeNameUnstored) {
    mMixer.BindCueMix();
    // Starts at -1, a value neither expected result uses, so the 0 and the 1 below must have been
    // written by the call.
    int32_t persist = -1;
    EXPECT_TRUE(mMixer.GetSettingName(kCueMixCrossfader, 0, 0, persist).empty());
    mMixer.SetName(u"Monitor Mix");
    EXPECT_EQ(mMixer.GetSettingName(kCueMixCrossfader, 0, 0, persist), u"Monitor Mix");
    EXPECT_EQ(persist, 0);
    // An explicit setting name takes precedence over the node name and is marked for storing (1),
    // while the node name alone is not (0).
    mMixer.mSettingName = u"Audio_Cue_Mix";
    EXPECT_EQ(mMixer.GetSettingName(kCueMixCrossfader, 0, 0, persist), u"Audio_Cue_Mix");
    EXPECT_EQ(persist, 1);
    EXPECT_TRUE(mMixer.GetSettingName(kSplitCue, 0, 0, persist).empty());
}
