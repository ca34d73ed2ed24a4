/*
 * Drives CFilterComponent with user-input messages and blocks of noise or sine. A message changes
 * the sweep position, the fade direction or both as soon as it is sent, while the active flag
 * flips only after enough frames have been processed. Tests of messages alone therefore look at
 * mDirection and mPosition, and tests of the fade have to run audio. Position 0.5 is the centre,
 * where samples pass through bit for bit.
 */
#include "AudioTestSupport.h"
#include "MessageIds.h"
#include "audio/FilterComponent.h"
#include "effects/SineTables.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

using namespace audiotest;

namespace {

class CFilterComponentTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        RebuildEffectSineTables(44100);
        // Deck 0 is also the deck that Knob addresses; without this binding its messages would not
        // reach the filter.
        mFilter.BindDeck(0);
    }
    void Knob(int32_t id, float value) { SendUserIOFloatMessage(id, 0, value, kDefaultDecks); }
    // Runs blocks of 100 frames of noise until the filter's active flag flips; the frames it took.
    int32_t FramesUntilActiveIs(bool active) {
        // Counting in steps of 100 makes the answer a multiple of 100: 2000 means the flag flipped
        // somewhere in frames 1901 to 2000. After 10000 frames without a flip the result is -1,
        // which no expected count can match.
        for (int32_t frames = 100; frames <= 10000; frames += 100) {
            Block block = Noise(100, static_cast<uint32_t>(frames));
            ProcessInBlocks(mFilter, block, 100);
            if (mFilter.mActive.load() == active) return frames;
        }
        return -1;
    }

    CFilterComponent mFilter;
};

}  // namespace

TEST_F(CFilterComponentTest, CentreLeavesTheSignalUntouched) {
    Knob(kDeckFilter, 0.5f);
    Block signal = Noise(4096);
    const Block original = signal;
    ProcessInBlocks(mFilter, signal, 512);
    EXPECT_EQ(signal, original);
    EXPECT_FALSE(mFilter.mActive.load());
}

TEST_F(CFilterComponentTest, LeavingTheCentreFadesInOver2000FramesAndBackOut) {
    Knob(kDeckFilter, 0.2f);
    EXPECT_EQ(FramesUntilActiveIs(true), 2000);
    Block tone = Sine(8192, 8000.0, 0.5);
    ProcessInBlocks(mFilter, tone, 512);
    EXPECT_LT(SineAmplitude(tone, 0, 8000.0, 4096), 0.001);  // a low-pass well below 8 kHz

    // The fade back out starts from this message alone. Once the flag has dropped, the noise must
    // come out bit for bit, so the comparison is exact.
    Knob(kDeckFilter, 0.49f);  // inside the centre band
    EXPECT_EQ(FramesUntilActiveIs(false), 2000);
    Block signal = Noise(1024);
    const Block original = signal;
    ProcessInBlocks(mFilter, signal, 256);
    EXPECT_EQ(signal, original);
}

TEST_F(CFilterComponentTest, FadeIsAStraightLineFromDryToFiltered) {
    Knob(kDeckFilter, 0.05f);
    Block tone = Sine(2000, 10000.0, 0.5);
    ProcessInBlocks(mFilter, tone, 500);
    // The filtered 10 kHz is practically gone: what is left is the dry part, 1 - k / 2000.
    for (int32_t k : {400, 1000, 1600}) {
        // Blocks hold interleaved stereo, hence the factor 2. The window spans 200 frames around
        // k, and the reference sine starts at frame k - 100 so that both cover the same stretch of
        // the tone.
        Block part(tone.begin() + 2 * (k - 100), tone.begin() + 2 * (k + 100));
        Block dry = Sine(200, 10000.0, 0.5, k - 100);
        double energy = 0, dryEnergy = 0;
        for (size_t i = 0; i < part.size(); i += 2) energy += part[i] * part[i], dryEnergy += dry[i] * dry[i];
        // The root of the energy ratio is the average gain in the window. At k = 400 the gain runs
        // from 0.85 down to 0.75, which gives about 0.8 = 1 - 400 / 2000.
        EXPECT_NEAR(std::sqrt(energy / dryEnergy), 1.0 - k / 2000.0, 0.02) << k;
    }
}

TEST_F(CFilterComponentTest, KnobMessagesSetTheSweepPosition) {
    struct Case {
        int32_t id;
        float value;
        float position;
        bool fadesIn;
    };
    // The low-pass and high-pass knobs move away from the centre by half their value: 0.5 - 0.4 /
    // 2 = 0.3 and 0.5 + 0.4 / 2 = 0.7. Position 0.51 is off the exact centre but still inside its
    // band, so no fade starts.
    const Case cases[] = {
        {kDeckLPF, 0.4f, 0.3f, true},        {kDeckHPF, 0.4f, 0.7f, true},
        {kDeckFilterReset, 1.0f, 0.5f, false}, {kDeckFilter, 0.51f, 0.51f, false},
        {kDeckFilter, 0.9f, 0.9f, true},
    };
    for (const Case& c : cases) {
        // No audio runs here, so a fade started by the previous case would still be pending.
        // Clearing it shows what this message does by itself.
        mFilter.mDirection = CFilterComponent::kIdle;
        Knob(c.id, c.value);
        EXPECT_NEAR(mFilter.mFilter.mPosition.load(), c.position, 1e-6) << c.id;
        EXPECT_EQ(mFilter.mDirection.load(), c.fadesIn ? CFilterComponent::kFadingIn : CFilterComponent::kIdle) << c.id;
    }
    mFilter.mDirection = CFilterComponent::kIdle;
    // The frequency control moves the sweep but leaves the fade alone, even at 0.8, well outside
    // the centre band.
    Knob(kDeckFilterFrequency, 0.8f);
    EXPECT_NEAR(mFilter.mFilter.mPosition.load(), 0.8f, 1e-6);
    EXPECT_EQ(mFilter.mDirection.load(), CFilterComponent::kIdle);
}

TEST_F(CFilterComponentTest, ActiveButtonTogglesOrTakesAState) {
    SendUserIOIntMessage(kDeckFilterActive, 0, 1, kDefaultDecks);
    EXPECT_EQ(FramesUntilActiveIs(true), 2000);
    SendUserIOIntMessage(kDeckFilterActive, 0, 0, kDefaultDecks);  // a release does nothing
    EXPECT_EQ(mFilter.mDirection.load(), CFilterComponent::kIdle);
    // With set_absolute the value names the wanted state instead of toggling. Asking for on while
    // on must leave the direction idle; a plain press of the same value would fade out.
    auto* on = NewUserIOIntMessage(kDeckFilterActive, kDefaultDecks, 0, 1, 0);
    on->set_absolute = 1;  // already on
    SendUserIOMessage(kDeckFilterActive, on, false);
    EXPECT_EQ(mFilter.mDirection.load(), CFilterComponent::kIdle);
    SendUserIOIntMessage(kDeckFilterActive, 0, 1, kDefaultDecks);
    EXPECT_EQ(FramesUntilActiveIs(false), 2000);

    // The caller owns the message GetOutputValue returns. It reads 0 because the fade out has just
    // finished.
    std::unique_ptr<UserIO_MessageData> out(mFilter.GetOutputValue(nullptr, kDeckFilterActiveRel, 0, 0));
    EXPECT_EQ(out->GetInt(), 0);
    EXPECT_EQ(mFilter.GetOutputValue(nullptr, kDeckFilter, 0, 0), nullptr);
    EXPECT_EQ(CountUserOutputBindings(kDeckFilterActive, &mFilter), 1);
}

TEST_F(CFilterComponentTest, RelativeKnobStepsByOneHundredth) {
    auto step = [](int32_t value) {
        auto* m = NewUserIOIntMessage(kDeckFilterFrequencyRel, kDefaultDecks, 0, value, 0);
        // With a range of 127 the values wrap at 128, so large ones count backwards: 125 is 125 -
        // 128 = -3 steps, or -0.03.
        m->range = 127;
        SendUserIOMessage(kDeckFilterFrequencyRel, m, false);
    };
    for (int i = 0; i < 10; ++i) step(1);
    EXPECT_NEAR(mFilter.mFilter.mPosition.load(), 0.6f, 1e-5);
    step(125);  // three steps back
    EXPECT_NEAR(mFilter.mFilter.mPosition.load(), 0.57f, 1e-5);
    SendUserIOIntMessage(kDeckFilterActiveRel, 0, 1, kDefaultDecks);  // toggles and recentres
    EXPECT_EQ(mFilter.mDirection.load(), CFilterComponent::kFadingIn);
    EXPECT_EQ(mFilter.mFilter.mPosition.load(), 0.5f);
    step(1);
    EXPECT_NEAR(mFilter.mFilter.mPosition.load(), 0.51f, 1e-5);
}

TEST_F(CFilterComponentTest, BindingAppliesTheStoredKnob) {
    // Sent before any filter listens on deck 2. The hub keeps the value, and BindDeck applies it,
    // including the fade that a position off centre starts.
    SendUserIOFloatMessage(kDeckFilter, 2, 0.3f, kDefaultDecks);
    CFilterComponent filter;
    filter.BindDeck(2);
    EXPECT_NEAR(filter.mFilter.mPosition.load(), 0.3f, 1e-6);
    EXPECT_EQ(filter.mDirection.load(), CFilterComponent::kFadingIn);
}
