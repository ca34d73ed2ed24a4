// The flanger, the phaser and the reverb in an effect slot: what the knob sets in each, every
// render path under the real-time guard, and the reverb's tail ringing on after a switch-off.
#include "SlotRig.h"

#include "effects/Flanger.h"
#include "effects/NuvelEffectMap.h"
#include "effects/Phaser.h"
#include "effects/Reverb.h"

#include <cmath>

using namespace slotrig;

namespace {

// Drives a slot the way the program does: effects are chosen and the knob moved by hub messages,
// never by calling the effect directly. One test then reads the settings back from the selected
// effect. The other renders noise through the slot and looks at the samples. In both, an effect
// has to be chosen before the knob is sent, since the checks concern the effect selected at that
// moment.
class SpaceEffectsSlotTest : public SlotRig {};

// The menu's rows of the entries FLANGER, PHASER and REVERB.
constexpr int32_t kFlangerRow = 3;
constexpr int32_t kPhaserRow = 4;
// Choose takes the entry plus one, so row 6 selects entry 5.
constexpr int32_t kReverbRow = 6;

// Null when the effect is not stereo or its settings are not of type Spec, so asserting non-null
// also proves which effect is selected. The pointer refers to the effect's own settings, not to a
// copy.
template <typename Spec>
const Spec* Channel(CEffect* effect, bool right) {
    auto* stereo = dynamic_cast<stereo_processor*>(effect);
    if (!stereo) return nullptr;
    const auto* both = dynamic_cast<const stereo_processor_spec*>(stereo->GetSpec());
    return both ? dynamic_cast<const Spec*>(right ? both->right_spec : both->left_spec) : nullptr;
}

}  // namespace

// Nothing is rendered after the warm-up, so the values have to be in the settings as soon as the
// messages are handled.
TEST_F(SpaceEffectsSlotTest, TheKnobSetsEachEffect) {
    TestSlot& slot = MakeSlot(0, 0);
    WarmUp(slot);

    ASSERT_TRUE(Choose(0, 0, kReverbRow));
    ASSERT_EQ(slot.GetEntryName(slot.GetSelected()), u"REVERB");
    SendFloat(kEffectMain, 0, 0, 1.0f);
    for (bool right : {false, true}) {
        const auto* reverb = Channel<new_fdn_reverb_spec>(slot.GetSelectedEffect(), right);
        ASSERT_NE(reverb, nullptr);
        EXPECT_FLOAT_EQ(reverb->mix, 1.0f);
        EXPECT_NEAR(reverb->dry_level, 0.420244f, 1e-6);
        EXPECT_FLOAT_EQ(reverb->room_size, 0.75f);
        // About 8.70 dB + 0.75 dB = 9.45 dB, a gain near 2.97.
        EXPECT_NEAR(reverb->output_level, std::pow(10.0, ((1.0 - 0.420244) * 15.0 + 0.25 * 3.0) / 20.0), 1e-5);
        EXPECT_FLOAT_EQ(reverb->wet_level, 1.0f);
    }
    SendFloat(kEffectMain, 0, 0, 0.2f);  // parameter 1 = 0.158: the mixed signal crossfaded in at 0.316
    const auto* quiet = Channel<new_fdn_reverb_spec>(slot.GetSelectedEffect(), false);
    ASSERT_NE(quiet, nullptr);
    EXPECT_FLOAT_EQ(quiet->dry_level, 1.0f);
    EXPECT_NEAR(quiet->mix, 2.0f * 0.789878f * 0.2f, 1e-6);

    ASSERT_TRUE(Choose(0, 0, kPhaserRow));
    SendFloat(kEffectMain, 0, 0, 0.5f);
    // p1 is about 0.746 and p2 about 0.351, giving wet 0.373, dry 0.627 and feedback 0.334.
    const float p1 = 0.5f / 0.67f, p2 = 0.205563f + (0.657991f - 0.205563f) * (0.5f - 0.27f) / (0.985f - 0.27f);
    for (bool right : {false, true}) {
        const auto* phase = Channel<phaser_spec>(slot.GetSelectedEffect(), right);
        ASSERT_NE(phase, nullptr);
        EXPECT_NEAR(phase->wet, p1 / 2.0f, 1e-5);
        EXPECT_NEAR(phase->dry, 1.0f - p1 / 2.0f, 1e-5);
        EXPECT_NEAR(phase->feedback, 0.95f * p2, 1e-5);
        // The expectation goes through the same map functions, so this checks that the knob
        // reaches q, not the curve's numbers.
        EXPECT_FLOAT_EQ(phase->q, CNuvelEffectMap::PhaserQFromParam(CNuvelEffectMap::CurveValue(kEffectTypePhaser, 3, 0.5f)));
        EXPECT_FLOAT_EQ(phase->lfo_phase, right ? 0.234375f : 0.0f);
    }

    ASSERT_TRUE(Choose(0, 0, kFlangerRow));
    SendFloat(kEffectMain, 0, 0, 1.0f);
    for (bool right : {false, true}) {
        const auto* flange = Channel<flanger_spec>(slot.GetSelectedEffect(), right);
        ASSERT_NE(flange, nullptr);
        EXPECT_FLOAT_EQ(flange->wet, 1.0f);
        EXPECT_FLOAT_EQ(flange->feedback, 0.9f);
        EXPECT_FLOAT_EQ(flange->depth, 0.52f);
        EXPECT_FLOAT_EQ(flange->delay_ms, CNuvelEffectMap::FlangerDelayFromParam(0.117365f));
        EXPECT_FLOAT_EQ(flange->lfo_phase, right ? 0.234375f : 0.0f);
    }
}

TEST_F(SpaceEffectsSlotTest, EveryPathRunsUnderTheRealtimeGuardAndTheReverbRingsOn) {
    for (int32_t row : {kFlangerRow, kPhaserRow, kReverbRow}) {
        SCOPED_TRACE(row);
        TestSlot& slot = MakeSlot(0, 1);
        const std::vector<float> music = Noise(128 * 40, 5);
        std::vector<float> block = music;
        // Render overwrites the block, so each pass starts again from the same music.
        const auto play = [&] {
            block = music;
            Render(slot, block, 128);
        };
        WarmUp(slot, 128);
        ASSERT_TRUE(Choose(0, 1, row));
        SendFloat(kEffectMain, 0, 1, 0.8f);
        slot.SetBypass(false);
        play();
        // The checks below see only this second pass, which begins 40 blocks after the switch-on.
        play();
        EXPECT_GT(Rms(block, 0, 128 * 40), 0.0);
        bool changed = false;
        for (size_t i = 0; i < block.size(); ++i) {
            ASSERT_TRUE(std::isfinite(block[i])) << i;
            changed = changed || block[i] != music[i];
        }
        EXPECT_TRUE(changed) << "the effect is not heard";
        // From here to the switch-off no samples are checked; the passes only have to run under
        // the guard.
        SendFloat(kEffectBeatsMult, 0, 1, 3.0f);
        SendFloat(kEffectMain, 0, 1, 0.3f);
        play();
        Choose(0, 1, 5);  // the echo: the change fade from this effect
        play();
        ASSERT_TRUE(Choose(0, 1, row));
        play();

        // Off: a reverb rings on over the dry signal, with silence coming in.
        slot.SetBypass(true);
        play();
        std::vector<float> silence(2 * 128 * 40, 0.0f);
        Render(slot, silence, 128);
        // The input is all zeros, so any level in these first 1024 frames comes from the tail.
        if (row == kReverbRow) {
            EXPECT_GT(Rms(silence, 0, 128 * 8), 1e-4) << "the reverb's tail stops at the switch-off";
        }
        slot.SetBypass(false);
        play();
        // Destroys the slot before the next row builds another with the same unit and index; slot
        // and play dangle from here on.
        mSlots.clear();
    }
}
