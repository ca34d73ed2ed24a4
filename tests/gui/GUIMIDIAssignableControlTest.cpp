/*
 * Checks how a control that MIDI can be assigned to announces itself, keeps its assignments and
 * sends its events. Registration goes out at once from construction and destruction, while
 * assignment changes and ordinary control events wait in the message queue until it is dispatched.
 * The tests therefore look at the spy before and after dispatching, and the fixture empties the
 * queue around each test. A control marked thread-safe sends its event directly instead.
 */
#include "../support/BusSpy.h"
#include "ElementProbes.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/InputState.h"

#include <gtest/gtest.h>

namespace {

// Messages carry the control as an integer, so this is the form to compare with.
intptr_t Self(CGUIMIDIAssignableControl& control) { return reinterpret_cast<intptr_t>(&control); }

class MIDIAssignableControlTest : public ::testing::Test {
protected:
    // The queue outlives a test: posts left over would reach the next test's spy and name a
    // control that no longer exists.
    void SetUp() override { DiscardPostedMessages(); }
    void TearDown() override { DiscardPostedMessages(); }
};

}  // namespace

TEST_F(MIDIAssignableControlTest, RegisteredWithMidiLearnForItsLifetime) {
    BusSpy spy({kRegisterGUIMIDIAssignableControl, kDeregisterGUIMIDIAssignableControl});
    // Kept outside the block because the control is gone when the last check runs; the address is
    // just compared.
    intptr_t self = 0;
    {
        ProbeControl control(0, 0, 10, 10);
        self = Self(control);
        EXPECT_EQ(spy.Count(kRegisterGUIMIDIAssignableControl, self), 1);
        EXPECT_EQ(spy.Count(kDeregisterGUIMIDIAssignableControl), 0);
    }
    EXPECT_EQ(spy.Count(kDeregisterGUIMIDIAssignableControl, self), 1);
}

TEST_F(MIDIAssignableControlTest, MidiAssignAttribute) {
    // The value is matched by case, so TRUE counts as not assignable. The value ignore also turns
    // assignment off, but lets clicks through during learning.
    struct Case {
        std::u16string_view value;
        bool assignable, passesClicks;
    } cases[] = {{u"true", true, false}, {u"false", false, false}, {u"ignore", false, true}, {u"TRUE", false, false}};
    for (const Case& c : cases) {
        ProbeControl control(0, 0, 10, 10);
        Attributes({{u"midi_assign", c.value}, {u"midi_forward", u"Save Button A"}, {u"thread_safe", u"true"}})
            .ApplyTo(control);
        EXPECT_EQ(control.mMidiAssignable, c.assignable);
        EXPECT_EQ(control.mMidiLearnPassesClicks, c.passesClicks);
        EXPECT_EQ(std::u16string(control.GetMidiForwardName()), u"Save Button A");
        EXPECT_TRUE(control.mThreadSafe);
    }
}

TEST_F(MIDIAssignableControlTest, AssignmentIsKeptPerModifierCombination) {
    // Several combinations share a flag: Caps Lock counts as no modifier, and Shift is dropped
    // beside Ctrl or Alt but has its own flag when alone.
    struct Case {
        uint16_t modifiers;
        bool CGUIMIDIAssignableControl::*flag;
    } cases[] = {
        {0, &CGUIMIDIAssignableControl::mAssignedNone},
        {kModifierCapsLock, &CGUIMIDIAssignableControl::mAssignedNone},
        {kModifierCtrl, &CGUIMIDIAssignableControl::mAssignedCtrl},
        {kModifierCtrl | kModifierShift, &CGUIMIDIAssignableControl::mAssignedCtrl},
        {kModifierAlt | kModifierShift, &CGUIMIDIAssignableControl::mAssignedAlt},
        {kModifierCtrl | kModifierAlt, &CGUIMIDIAssignableControl::mAssignedCtrlAlt},
        {kModifierShift, &CGUIMIDIAssignableControl::mAssignedShift},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modifiers);
        ProbeControl control(0, 0, 10, 10);
        BusSpy spy({kAssignedControlToMIDIInput, kUnassignedControlFromMIDIInput});
        control.SetMidiAssigned(true, c.modifiers);
        EXPECT_TRUE(control.*c.flag);
        EXPECT_TRUE(control.HasMidiAssignment());
        // The low byte passed in is discarded and the result's lowest bit says assigned: with no
        // modifiers, 0x20 gives 1.
        EXPECT_EQ(control.GetMidiAssignedForModifiers(c.modifiers | 0x20), (c.modifiers & 0xFF00) | 1);
        control.SetMidiAssigned(false, c.modifiers);
        EXPECT_FALSE(control.HasMidiAssignment());
        // Posted, not broadcast.
        EXPECT_TRUE(spy.Ids().empty());
        DispatchPostedMessages();
        EXPECT_EQ(spy.Ids(), (std::vector<int32_t>{kAssignedControlToMIDIInput, kUnassignedControlFromMIDIInput}));
        EXPECT_EQ(spy.LastP(kAssignedControlToMIDIInput), Self(control));
    }
}

TEST_F(MIDIAssignableControlTest, MessageKindsAndModifiersLearnAccepts) {
    ProbeControl control(0, 0, 10, 10);
    // Kind 9 is refused without a modifier but taken with Ctrl, kind 8 is refused even with Ctrl,
    // and kind 11 is taken plain but not with Shift alone.
    struct Case {
        int32_t kind;
        uint16_t modifiers;
        bool accepted;
    } cases[] = {
        {9, 0, false}, {9, kModifierCtrl, true}, {11, 0, true}, {11, kModifierShift, false},
        {14, 0, true}, {14, kModifierCtrl | kModifierShift, true}, {8, kModifierCtrl, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(control.AcceptsMidiMessage(c.kind, c.modifiers), c.accepted) << c.kind << " " << c.modifiers;
    // No modifier is acceptable in itself, so the refusal of a plain kind 9 above comes from its
    // kind.
    EXPECT_TRUE(control.AcceptsModifiers(0));
    EXPECT_TRUE(control.AcceptsModifiers(kModifierCtrl | kModifierAlt));
    EXPECT_FALSE(control.AcceptsModifiers(kModifierAlt));
}

TEST_F(MIDIAssignableControlTest, MidiControlAtWithTheVisibleOnlyFlag) {
    ProbeControl control(0, 0, 10, 10);
    control.AttachToContainer(nullptr);
    CGUIMIDIAssignableControl* found = nullptr;
    EXPECT_TRUE(control.MidiControlAt(5, 5, found, true));
    EXPECT_EQ(found, &control);
    control.SetVisible(false);
    // Cleared so that the earlier hit cannot pass for a new one.
    found = nullptr;
    EXPECT_FALSE(control.MidiControlAt(5, 5, found, true));
    EXPECT_TRUE(control.MidiControlAt(5, 5, found, false));
    control.DetachFromContainer(nullptr);
}

TEST_F(MIDIAssignableControlTest, ControlEventIsPostedUnlessThreadSafe) {
    BusSpy spy({kCGUIButtonDrop, kUpdateColors});
    ProbeControl control(0, 0, 10, 10);
    control.SetEvent(kCGUIButtonDrop);
    // Slot 1 belongs to Ctrl and takes the place of the control's plain event, which a send
    // without modifiers still uses.
    control.mModifierEvents[1] = kUpdateColors;
    control.SendControlEvent(kModifierCtrl, 7);
    EXPECT_TRUE(spy.Ids().empty());
    DispatchPostedMessages();
    ASSERT_EQ(spy.Ids(), (std::vector<int32_t>{kUpdateColors}));
    // The value sent comes first and the control second.
    EXPECT_EQ(spy.Entries()[0].p, 7);
    EXPECT_EQ(spy.Entries()[0].q, Self(control));
    control.mThreadSafe = true;
    control.SendControlEvent(0, 1);
    // The second event is there without another dispatch, so it did not go through the queue.
    EXPECT_EQ(spy.Ids(), (std::vector<int32_t>{kUpdateColors, kCGUIButtonDrop}));
}
