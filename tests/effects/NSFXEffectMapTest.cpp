// The NSFX-style surfaces' list in a slot: the first knob's mix curves, the second knob's times and
// the ring of LEDs it lights (through the window's knob, on the GUI thread's side of the hook).
#include "SlotRig.h"
#include "effects/Delay.h"
#include "effects/EffectsWindowHook.h"
#include "effects/Filter.h"
#include "effects/NSFXEffectMap.h"
#include "effects/Reverb.h"

#include <cmath>
#include <string>
#include <utility>

using namespace slotrig;

namespace {

// At namespace scope because the hook's lambda captures nothing. It outlives a test, so a test
// that counts entries has to clear it first.
std::vector<std::pair<std::u16string, float>> gKnobs;

class NSFXEffectMapTest : public SlotRig {
protected:
    // The slot is made before the broadcast, so that it is there when the news of the surface goes
    // out.
    TestSlot& ConnectedSlot() {
        TestSlot& slot = MakeSlot(0, 0);
        BroadcastMessage(kNSFXHardwareConnected, 1, 0);
        return slot;
    }
    // The first knob at x on the entry; its left channel's settings.
    template <class Spec>
    static Spec& Mix(TestSlot& slot, int32_t entry, float x) {
        // The knob is set by hand: the entry is selected, the position written to the slot, and
        // the map told to apply it.
        slot.SelectEffect(entry);
        slot.param1 = x;
        slot.GetMap()->ApplyParam(1, slot, entry);
        // The cast is unchecked, so Spec has to be the type the entry holds: delay_spec for 0 and
        // 1, new_fdn_reverb_spec for 2, filter_spec for 3. The result refers to the map's stored
        // settings and is no copy, so check it before turning the knob again on the same entry.
        return *static_cast<Spec*>(slot.GetMap()->GetStoredSpec(entry)->left_spec);
    }
};

}  // namespace

TEST_F(NSFXEffectMapTest, TheFirstKnobMixesEachTypeInAlongItsCurve) {
    TestSlot& slot = ConnectedSlot();
    ASSERT_NE(dynamic_cast<CNSFXEffectMap*>(slot.GetMap()), nullptr);
    CLockGuard guard(slot.GetControlLock());
    // The two points fit a wet level of twice the knob, full from the middle on, with feedback
    // coming in above that: 0.25 gives wet 0.5 and no feedback, 0.75 gives wet 1 and feedback
    // 0.25.
    const delay_spec& quiet = Mix<delay_spec>(slot, 0, 0.25f);
    EXPECT_FLOAT_EQ(quiet.wet, 0.5f);
    EXPECT_FLOAT_EQ(quiet.feedback, 0.0f);
    const delay_spec& loud = Mix<delay_spec>(slot, 0, 0.75f);
    EXPECT_FLOAT_EQ(loud.wet, 1.0f);
    EXPECT_FLOAT_EQ(loud.feedback, 0.25f);
    const delay_spec& echo = Mix<delay_spec>(slot, 1, 0.75f);
    EXPECT_FLOAT_EQ(echo.feedback, 0.3425f);
    EXPECT_FLOAT_EQ(echo.send, 1.0f);
    EXPECT_FLOAT_EQ(Mix<filter_spec>(slot, 3, 0.03f).mix, 0.6f);
    const filter_spec& open = Mix<filter_spec>(slot, 3, 0.0f);
    EXPECT_FLOAT_EQ(open.mix, 0.0f);
    EXPECT_NEAR(open.cutoff, 20.0f, 1e-3f);
    const new_fdn_reverb_spec& room = Mix<new_fdn_reverb_spec>(slot, 2, 0.75f);
    EXPECT_FLOAT_EQ(room.mix, 1.0f);
    EXPECT_FLOAT_EQ(room.dry_level, 0.5f);
    // Decibels turned into a linear gain: 7.5 dB for room size 1 (about 2.37), up to 10.5 dB for
    // room size 0 (about 3.35). The room size is read back from the settings, so the check holds
    // for whatever size the entry starts with.
    EXPECT_NEAR(room.output_level, std::pow(10.0, (7.5 + (1.0 - room.room_size) * 3.0) / 20.0), 1e-4);
}

TEST_F(NSFXEffectMapTest, TheSecondKnobSetsTheTimeLabelsItAndLightsTheRing) {
    EffectsWindowHook hook;
    hook.setKnobScaledValue = [](const char16_t* name, float value) { gKnobs.emplace_back(name, value); };
    SetEffectsWindowHook(&hook);
    gKnobs.clear();
    TestSlot& slot = ConnectedSlot();
    {
        // The lock comes from the slot, so this block ends, and the guard lets go, before mSlots
        // is cleared below.
        CLockGuard guard(slot.GetControlLock());
        slot.SelectEffect(0);
        // Cleared again after the connection and the selection, so that what is counted below
        // comes from the two knob positions.
        gKnobs.clear();
        for (float x : {0.55f, 1.0f}) {
            slot.param2 = x;
            slot.GetMap()->ApplyParam(2, slot, 0);
        }
        // Asks for the beats at position 1, where the loop left the knob, so they can be compared
        // with the stored delay.
        const BeatFraction beats = slot.GetMap()->SetBeatFromParam(kEffectTypeDelay, 1.0f);
        const auto* line = static_cast<delay_spec*>(slot.GetMap()->GetStoredSpec(0)->left_spec);
        // Milliseconds to samples at 44.1 kHz, the fraction dropped: 500 ms, for example, would be
        // 22050 samples.
        EXPECT_EQ(line->delay_samples,
                  static_cast<uint32_t>(BeatFractionMilliseconds(beats.numerator, beats.denominator, 120.0f) * 0.001 * 44100));
        // The slot still has the delay selected; the names and values follow the type passed in.
        CEffectMap& map = *slot.GetMap();
        EXPECT_EQ(map.GetParamName(2, 0.0f, kEffectTypeCrusher, 0), u"SKEW");
        EXPECT_EQ(map.FormatParamValue(2, 0.5f, kEffectTypeCrusher, 0), u"50.0%");
        EXPECT_EQ(map.GetParamName(2, 0.0f, kEffectTypeReverb, 0), u"ROOM SIZE");
        EXPECT_EQ(map.FormatParamValue(2, 0.0f, kEffectTypeReverb, 0), u"1.0");
        EXPECT_EQ(map.FormatParamValue(2, 1.0f, kEffectTypeReverb, 0), u"100.0");
        EXPECT_EQ(map.GetParamName(1, 0.0f, kEffectTypeBraker, 0), u"CHANCE");
    }
    // One ring value for each knob position. An ASSERT, because the lines below index the list.
    ASSERT_EQ(gKnobs.size(), 2u);
    EXPECT_EQ(gKnobs[0].first, u"NSFX Left Ring LED");
    EXPECT_FLOAT_EQ(gKnobs[0].second, 6.0f / 127.0f);
    EXPECT_FLOAT_EQ(gKnobs[1].second, 11.0f / 127.0f);
    // The slots go while the hook is still set, and the hook is unset before the local object it
    // points to ends.
    mSlots.clear();
    SetEffectsWindowHook(nullptr);
}

TEST_F(NSFXEffectMapTest, TheSurfacesSourceSelectorPicksTheUnitsSourceOnlyWhileItIsConnected) {
    // Tells whether any value was recorded for the deck, not what the value is.
    auto assignedTo = [](int32_t deck) { return GetUserIOLastValue(kEffectSingleSouceAssign, deck, kDefaultDecks, 0) != nullptr; };
    MakeSlot(0, 0);
    // The selector stood at deck B before the surface came: the connection takes it up.
    Press(kEffectSourceSelector, 0, 0, 1);
    EXPECT_FALSE(assignedTo(1));
    BroadcastMessage(kNSFXHardwareConnected, 1, 0);
    EXPECT_TRUE(assignedTo(1));
    Press(kEffectSourceSelector, 0, 0, 0);
    EXPECT_TRUE(assignedTo(0));
    BroadcastMessage(kNSFXHardwareConnected, 0, 0);
    // Position 2 is the aux input.
    Press(kEffectSourceSelector, 0, 0, 2);
    // Nothing in this test has assigned the aux input before, so a null here shows that the press
    // after the disconnection was ignored.
    EXPECT_EQ(GetUserIOLastValue(kEffectAuxAssign, 0, kDefaultDecks, 0), nullptr);
}

TEST_F(NSFXEffectMapTest, ADisconnectedSurfaceLeavesTheSlotOffWithNothingOnTheCue) {
    TestSlot& slot = ConnectedSlot();
    WarmUp(slot);
    Press(kEffectOn, 0, 0);
    // These two are preconditions: without them the slot could be found off at the end without the
    // disconnection having done anything.
    ASSERT_TRUE(slot.IsOn());
    ASSERT_FALSE(slot.GetCueSend().IsBypassed());
    std::vector<float> block = Noise(512);
    Render(slot, block, 128);
    BroadcastMessage(kNSFXHardwareConnected, 0, 0);
    EXPECT_FALSE(slot.IsOn());
    EXPECT_EQ(slot.GetSurfaceMode(), CFXProcessor::kNoSurface);
    // Filled with ones, so the zeros expected back cannot be left over from the buffer. 128 stereo
    // frames make 256 samples.
    std::vector<float> cue(256, 1.0f);
    const float* kept = slot.GetCueSend().Run(cue.data(), 128);
    ASSERT_NE(kept, nullptr);
    for (int32_t i = 0; i < 256; ++i) ASSERT_EQ(kept[i], 0.0f) << i;
    // Fresh noise compared sample for sample, so any remainder of the block rendered before the
    // disconnection would show.
    const std::vector<float> input = Noise(512, 7);
    std::vector<float> output = input;
    Render(slot, output, 128);
    EXPECT_EQ(output, input);
}
