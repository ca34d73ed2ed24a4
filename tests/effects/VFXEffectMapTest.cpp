// The VFX-style surfaces' list in a slot: its parameter rules and texts, the delay's beat choices,
// user entries given another type, the presets file a connection writes, the menus it refills, and
// every entry played under the real-time guard.
#include "SlotRig.h"
#include "effects/Delay.h"
#include "effects/EffectsWindowHook.h"
#include "effects/Repeater.h"
#include "effects/Tremolo.h"
#include "effects/VFXEffectMap.h"

#include <functional>
#include <string>

using namespace slotrig;

namespace {

// Fixture for a slot whose map has been exchanged for the VFX one. The slot is made first and the
// connection is broadcast afterwards, so each test that uses ConnectedSlot starts with the
// twelve-entry list already in place.
class VFXEffectMapTest : public SlotRig {
protected:
    TestSlot& ConnectedSlot() {
        TestSlot& slot = MakeSlot(0, 0);
        BroadcastMessage(kVFXHardwareConnected, 1, 0);
        return slot;
    }
    // The cast is unchecked, so it holds only for a slot that has received the connection message;
    // the first test confirms the map's type with a dynamic_cast.
    static CVFXEffectMap& Map(CFXProcessor& slot) { return *static_cast<CVFXEffectMap*>(slot.GetMap()); }
};

struct TestMenu {
    std::vector<std::u16string> rows;
};
// The hook's lambdas capture nothing, so the menu and the shift state they work on live at
// namespace scope.
TestMenu gMenu;
bool gShift = false;

// Stands in for the effects window. Each new root is the same gMenu, so a refill overwrites the
// rows of the one before, and deleting a root has nothing to free.
EffectsWindowHook Hook() {
    EffectsWindowHook hook;
    hook.newMenuRoot = [] { return static_cast<void*>(&gMenu); };
    hook.fillMenu = [](void* root, const std::u16string* names, int32_t count) {
        static_cast<TestMenu*>(root)->rows.assign(names, names + count);
    };
    hook.deleteMenuRoot = [](void*) {};
    hook.isButtonOn = [](const char16_t* name) { return gShift && std::u16string(name) == u"Shift A Modifier"; };
    return hook;
}

}  // namespace

TEST_F(VFXEffectMapTest, TheKnobsSetTheSelectedEffectsSettingsAndShowTheirValues) {
    TestSlot& slot = ConnectedSlot();
    ASSERT_NE(dynamic_cast<CVFXEffectMap*>(slot.GetMap()), nullptr);
    struct Case {
        int32_t entry;
        int32_t which;
        float x;
        std::function<float(processor_spec*)> field;
        float expected;
        std::u16string text;
    };
    auto repeats = [](processor_spec* s) { return static_cast<repeater_spec*>(s)->repeat_count; };
    auto wave = [](processor_spec* s) { return static_cast<tremolo_spec*>(s)->wave; };
    auto feedback = [](processor_spec* s) { return static_cast<delay_spec*>(s)->feedback; };
    // The stored value and the text differ by rule. A repeat count is kept one above the shown
    // number (0.5 stores 5 and shows 4), with 0 standing for "Inf". A wave is kept one below it:
    // 0.99 stores 3 and shows 4, and 1.0 reaches 4. The feedback text follows the knob, so 0.95
    // and 1.625 both read 100.0%.
    const Case cases[] = {
        {9, 3, 1.0f, repeats, 0.0f, u"Inf"},
        {9, 3, 0.5f, repeats, 5.0f, u"4"},
        {10, 3, 0.0f, repeats, 2.0f, u"1"},
        {8, 2, 0.99f, wave, 3.0f, u"4"},
        {8, 2, 1.0f, wave, 4.0f, u"5"},
        {1, 2, 1.0f, feedback, 0.95f, u"100.0%"},
        {7, 2, 1.0f, feedback, 1.625f, u"100.0%"},
    };
    CLockGuard guard(slot.GetControlLock());
    CVFXEffectMap& map = Map(slot);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry * 10 + c.which);
        slot.SelectEffect(c.entry);
        (c.which == 2 ? slot.param2 : slot.param3) = c.x;
        // ApplyParam is given no value: it takes the knob's position from the slot, which is why
        // param2 or param3 is set first.
        map.ApplyParam(c.which, slot, c.entry);
        // Left and right have specs of their own, and a knob has to reach both.
        for (processor_spec* side : {map.GetStoredSpec(c.entry)->left_spec, map.GetStoredSpec(c.entry)->right_spec})
            EXPECT_FLOAT_EQ(c.field(side), c.expected);
        EXPECT_EQ(map.FormatParamValue(c.which, c.x, map.GetEntryType(c.entry), 0), c.text);
    }
    EXPECT_EQ(map.GetParamName(2, 0.0f, kEffectTypeBraker, 0), u"BRAKE CHANCE");
    EXPECT_EQ(map.GetParamName(3, 0.0f, kEffectTypeRepeater, 0), u"COUNT");
}

TEST_F(VFXEffectMapTest, TheDelaysBeatChoicesAreTheDelayRowsTwoFurtherOn) {
    TestSlot& slot = ConnectedSlot();
    CLockGuard guard(slot.GetControlLock());
    slot.SelectEffect(1);  // DELAY
    slot.SetBeatIndex(5);
    EXPECT_EQ(slot.GetBeatFraction(), gDelayBeatFractions[7]);
    // 10 + 2 would be row 12; the choice comes out as row 0 instead.
    slot.SetBeatIndex(10);
    EXPECT_EQ(slot.GetBeatFraction(), gDelayBeatFractions[0]);
    slot.SelectEffect(3);  // FLANGER: the effects' rows as they are
    slot.SetBeatIndex(5);
    EXPECT_EQ(slot.GetBeatFraction(), gEffectBeatFractions[5]);
}

TEST_F(VFXEffectMapTest, AUserEntryMadeAgainWithAnotherTypeKeepsItsNameAndTakesThatTypesDefaults) {
    TestSlot& slot = ConnectedSlot();
    {
        CLockGuard guard(slot.GetControlLock());
        slot.SelectEffect(10);
        EXPECT_FLOAT_EQ(slot.param2, 1.0f);  // the reverser's chance
    }
    // The message carries only the entry's index, so the new type has to be in the table before it
    // is sent.
    gCurrentEffectTypes[10].store(kEffectTypeReverb);
    BroadcastMessage(kUpdateEffectType, 10, 0);
    CLockGuard guard(slot.GetControlLock());
    const CEffect* effect = slot.GetEffect(10);
    ASSERT_NE(effect, nullptr);
    EXPECT_EQ(effect->effect_type, kEffectTypeReverb);
    // The qualified call reads the component's own name, which stays from the first effect, while
    // the entry's name follows the new type.
    EXPECT_EQ(std::u16string(effect->CAudioProcessingComponent::GetName()), u"REVERSER");
    EXPECT_EQ(slot.GetEntryName(10), u"REVERB");
    EXPECT_FLOAT_EQ(slot.param2, 0.5f);  // the reverb's, from its place at the top of the list
    // The user entries start at 9; those before it belong to the fixed part.
    EXPECT_FALSE(Map(slot).IsUserEntry(8));
    EXPECT_TRUE(Map(slot).IsUserEntry(9));
}

TEST_F(VFXEffectMapTest, AConnectionWritesThePresetsRefillsTheMenusAndShiftStepsAUserEntrysType) {
    const EffectsWindowHook hook = Hook();
    SetEffectsWindowHook(&hook);
    gMenu = {};
    gShift = false;
    TestSlot& slot = MakeSlot(0, 0);
    PollUserOutputBindings();
    EXPECT_EQ(gMenu.rows.size(), 6u);

    BroadcastMessage(kVFXHardwareConnected, 1, 0);
    PollUserOutputBindings();
    ASSERT_EQ(gMenu.rows.size(), 12u);
    EXPECT_EQ(gMenu.rows[0], u"REVERB");
    EXPECT_EQ(gMenu.rows[11], u"BRAKER");
    UserPresetRows rows;
    ASSERT_TRUE(ReadUserPresetsFile(UserPresetsPath(), rows));
    for (int32_t i = 0; i < 12; ++i) EXPECT_EQ(rows.types[i], CVFXEffectMap::ListType(i)) << i;

    // Shift and the second knob's step: the user entry BRAKER becomes the list's next type, REVERB.
    {
        CLockGuard guard(slot.GetControlLock());
        slot.SelectEffect(11);
    }
    // Shift is held for this one broadcast only, so that the later step on entry 3 counts as a
    // plain parameter step.
    gShift = true;
    BroadcastMessage(kEffectsParameterA2Increase, 1, 0);
    gShift = false;
    // The step itself has rewritten the file: row 11 held BRAKER after the connection. BRAKER is
    // the last of the list, so its next type wraps round to the first.
    ASSERT_TRUE(ReadUserPresetsFile(UserPresetsPath(), rows));
    EXPECT_EQ(rows.types[11], kEffectTypeReverb);
    {
        CLockGuard guard(slot.GetControlLock());
        EXPECT_EQ(slot.GetEffect(11)->effect_type, kEffectTypeReverb);
    }
    // Without shift, on an entry of the fixed part, the step moves the parameter instead.
    {
        CLockGuard guard(slot.GetControlLock());
        slot.SelectEffect(3);
    }
    BroadcastMessage(kEffectsParameterA2Increase, 1, 0);
    EXPECT_EQ(slot.GetEffect(3)->effect_type, kEffectTypeFlanger);

    // A later connection takes the file's types for the user entries.
    mSlots.clear();
    // With the types in memory back at their defaults, REVERB on entry 11 can only have come from
    // the file. Entry 9, never stepped, still gives the repeater.
    ResetCurrentEffectTypes();
    TestSlot& again = MakeSlot(0, 0, false);
    BroadcastMessage(kVFXHardwareConnected, 1, 0);
    {
        CLockGuard guard(again.GetControlLock());
        EXPECT_EQ(again.GetEffect(11)->effect_type, kEffectTypeReverb);
        EXPECT_EQ(again.GetEffect(9)->effect_type, kEffectTypeRepeater);
    }
    mSlots.clear();
    // The hook is a local handed over by address, so it is taken out before the test returns.
    SetEffectsWindowHook(nullptr);
}

TEST_F(VFXEffectMapTest, EveryEntryPlaysUnderTheRealtimeGuardAndADisconnectionPassesBlocks) {
    TestSlot& slot = ConnectedSlot();
    WarmUp(slot);
    slot.SetBypass(false);
    for (int32_t entry = 0; entry < 12; ++entry) {
        SCOPED_TRACE(entry);
        {
            // The lock covers only the selection and the parameter, and is released before the
            // rendering starts.
            CLockGuard guard(slot.GetControlLock());
            slot.SelectEffect(entry);
            slot.param1 = 0.8f;
            slot.ApplyParam(1);
        }
        // The seed changes with the entry, so each effect gets its own repeatable noise.
        std::vector<float> block = Noise(8192, static_cast<uint32_t>(entry + 1));
        Render(slot, block, 128);
        for (float v : block) ASSERT_TRUE(std::isfinite(v));
    }
    BroadcastMessage(kVFXHardwareConnected, 0, 0);
    // Render works in place, so the input is kept apart for the comparison. Bypass is still off
    // here: the exact equality shows that the disconnected slot itself leaves the samples
    // untouched.
    const std::vector<float> input = Noise(4096, 99);
    std::vector<float> block = input;
    Render(slot, block, 128);
    EXPECT_EQ(block, input);
}
