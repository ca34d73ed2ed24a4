// MIDI learn in the whole program: a controller on in-memory MIDI ports, the in-memory window, the
// setup page's "Midi Assign Button", and deck A's low knob learnt by pointing, clicking and moving
// the controller's knob.
#include "MidiAppRig.h"
#include "MessageIds.h"
#include "audio/NativeMixer.h"
#include "control/Scratch.h"
#include "controllers/ControllerTable.h"
#include "controllers/GUIMIDIManager.h"
#include "controllers/HardwareIO.h"
#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "gui/Canvas.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/GUIMIDIAssignableControl.h"
#include "gui/panels/GUIKnob.h"
#include "platform/AudioDevice.h"
#include "platform/Midi.h"
#include "userio/UserIO.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::u16string>;

class MIDILearn : public MidiAppRig {
protected:
    CGUIButton* AssignButton() { return dynamic_cast<CGUIButton*>(gLayoutManager->FindElement(u"Midi Assign Button")); }
    CGUIMIDIAssignableControl* Control(std::u16string_view name) {
        return dynamic_cast<CGUIMIDIAssignableControl*>(gLayoutManager->FindElement(name));
    }
    // The pointer rests on the element's centre for a frame.
    void PointAt(std::u16string_view name) {
        const CBigRect r = RectOf(name);
        window.cursorX = (r.left + r.right) / 2;
        window.cursorY = (r.top + r.bottom) / 2;
        Tick();
    }
    void ClickHere(bool ctrl = false, bool alt = false, bool shift = false) {
        window.modifiers.ctrl = ctrl;
        window.modifiers.alt = alt;
        window.modifiers.shift = shift;
        Mouse(WindowEventType::MouseDown, window.cursorX, window.cursorY);
        Mouse(WindowEventType::MouseUp, window.cursorX, window.cursorY);
        window.modifiers = {};
    }
    // The controller turns its knob; the binding is made 51 ms after the last message.
    void Turn(uint8_t number) {
        ports.Receive("Test Pad", {0xB0, number, 64});
        ports.WaitForDelivery();
    }
    Lines RowLines(uint16_t modifiers) { return gGUIMIDIManager->DescribeTooltipRow(modifiers).lines; }

    // "Test Pad", with the built-in preset when one is given, becomes the table.
    void UseTestPad(const char* builtInPreset = nullptr) {
        if (builtInPreset) StoreBuiltInPreset(builtInPreset, "Test Pad");
        row = ControllerTableRow{.modelMessageId = kNumarkMixtrackPro3Mode, .layoutModeIndex = 11, .usbVendorId = 0x15e4,
                                 .usbProductId = 0x0042, .usbProductIdAlt = 0x0042, .displayName = u"Test Pad",
                                 .deviceName = u"Test Pad", .builtInPresetCount = builtInPreset ? 1 : 0,
                                 .builtInPresets = builtInPreset ? builtInPresets : nullptr,
                                 .hostApiType = platform::kHostApiAsio, .audioDeviceName = "Test Interface",
                                 .forcedSampleRate = 44100, .deckCount = 2, .flags = {1, 0, 0, 1, 0, 0, 0, 0}};
        UseControllerRow(row);
    }
    // Plugs the controller in; returns once the window is in its mode and its audio is open.
    void PlugTestPad() {
        ports.Plug("Test Pad", "usb#vid_15e4&pid_0042#Test Pad");
        ASSERT_TRUE(TickUntil([&] { return devices.OutputChannels() == 2 && !AssignButton()->IsDisabled(); }, 10000))
            << "the controller did not connect";
    }

    ControllerTableRow row{};
};

}  // namespace

TEST_F(MIDILearn, AKnobIsLearntByPointingClickingAndTurningTheController) {
    ASSERT_NE(gGUIMIDIManager, nullptr);
    ASSERT_NO_FATAL_FAILURE(UseTestPad());

    // Without a controller the assign button is off limits; plugged in, it works.
    BroadcastMessage(kDisconnectedMode, 1, 0);
    ASSERT_NE(AssignButton(), nullptr);
    EXPECT_TRUE(AssignButton()->IsDisabled());
    ASSERT_NO_FATAL_FAILURE(PlugTestPad());

    OpenSetupTab(u"Midi Setup Button");
    ClickOn(u"Midi Assign Button");
    ASSERT_TRUE(gGUIMIDIManager->IsAssignMode());
    ClickOn(u"Rirurez Button");
    Tick();

    ASSERT_EQ(gLayoutManager->GetCurrentScreen(), kMainScreen - kAllScreens) << "the settings did not close";
    ASSERT_TRUE(gGUIMIDIManager->IsAssignMode()) << "leaving the setup page switched learning off";

    // Hovering the knob shows its plain row only, unassigned.
    CGUIMIDIAssignableControl* knob = Control(u"Low Knob A");
    ASSERT_NE(knob, nullptr);
    PointAt(u"Low Knob A");
    ASSERT_EQ(gGUIMIDIManager->GetHoveredControl(), knob);
    EXPECT_TRUE(gGUIMIDIManager->IsTooltipShown());
    EXPECT_EQ(gGUIMIDIManager->CountTooltipRows(), 1);
    EXPECT_EQ(gGUIMIDIManager->DescribeTooltipRow(0).colour, CGUIMIDIManager::kUnboundColour);
    EXPECT_EQ(RowLines(0), (Lines{u"Unassigned to MIDI input", u"", u"click to assign", u"to MIDI input"}));
    // Its corners are marked in the hover colour on the window.
    const CBigRect knobRect = RectOf(u"Low Knob A");
    EXPECT_EQ(CanvasPixel(knobRect.left, knobRect.top), GetThemeColor(CGUIMIDIManager::kHoverColour));
    EXPECT_EQ(CanvasPixel(knobRect.right - 1, knobRect.bottom - 1), GetThemeColor(CGUIMIDIManager::kHoverColour));
    const CBigRect box = gGUIMIDIManager->GetTooltipRect();
    EXPECT_EQ(box.right - box.left, 190);
    EXPECT_EQ(box.bottom - box.top, 115);

    // A click, then control change 7 on channel 1: bound once it has stood 51 ms.
    ClickHere();
    ASSERT_TRUE(gGUIMIDIManager->IsLearning());
    EXPECT_EQ(gGUIMIDIManager->DescribeTooltipRow(0).colour, CGUIMIDIManager::kLearningColour);
    Turn(7);
    ASSERT_TRUE(TickUntil([] { return !gGUIMIDIManager->IsLearning(); }, 5000)) << "the knob was not bound";
    EXPECT_EQ(gGUIMIDIManager->DescribeTooltipRow(0).colour, CGUIMIDIManager::kBoundColour);
    EXPECT_EQ(RowLines(0), (Lines{u"Assigned to MIDI input:", u"", u"channel: 1", u"CC: 7", u"press tab to reverse",
                                  u"click to re-assign", u"MIDI input"}));

    Tick();
    // Tab reverses the binding, and again undoes it.
    const auto reversed = [&] {
        CLockGuard guard(gMIDIManager->mInputLock);
        CMIDIInputManager* input = gMIDIManager->FindInputManagerByName(u"Test Pad");
        CLockGuard mapping(input->mMappingLock);
        MIDIInputMapping* entry = input->FindControlMappingRecord(knob, 0);
        return entry && entry->reversed;
    };
    EXPECT_TRUE(gScratch->SendKeyCommand(15, 0));
    EXPECT_TRUE(reversed());
    EXPECT_TRUE(gScratch->SendKeyCommand(15, 0));
    EXPECT_FALSE(reversed());

    // A ctrl click learns a second binding beside the first.
    ClickHere(true);
    ASSERT_TRUE(gGUIMIDIManager->IsLearning());
    EXPECT_EQ(gGUIMIDIManager->CountTooltipRows(), 2);
    Turn(8);
    ASSERT_TRUE(TickUntil([] { return !gGUIMIDIManager->IsLearning(); }, 5000));
    EXPECT_EQ(gMIDIManager->FindControlMapping(knob, kModifierCtrl).number, 8);
    Tick();

    // Esc while learning keeps the binding; Enter removes that modifier's binding only.
    ClickHere(true);
    ASSERT_TRUE(gGUIMIDIManager->IsLearning());
    EXPECT_TRUE(gScratch->SendKeyCommand(1, 0));
    EXPECT_FALSE(gGUIMIDIManager->IsLearning());
    EXPECT_EQ(gMIDIManager->FindControlMapping(knob, kModifierCtrl).number, 8);
    ClickHere(true);
    EXPECT_TRUE(gScratch->SendKeyCommand(28, 0));
    EXPECT_FALSE(gGUIMIDIManager->IsLearning());
    EXPECT_EQ(gMIDIManager->FindControlMapping(knob, kModifierCtrl).status, 0);
    EXPECT_EQ(gMIDIManager->FindControlMapping(knob, 0).number, 7);

    // A click with shift, ctrl and alt starts nothing.
    ClickHere(true, true, true);
    EXPECT_FALSE(gGUIMIDIManager->IsLearning());

    // Moving to another control while learning cancels: its message binds nothing.
    ClickHere();
    ASSERT_TRUE(gGUIMIDIManager->IsLearning());
    PointAt(u"Mid Knob A");
    EXPECT_EQ(gGUIMIDIManager->GetHoveredControl(), Control(u"Mid Knob A"));
    EXPECT_FALSE(gGUIMIDIManager->IsLearning());
    Turn(9);
    for (int i = 0; i < 20; ++i) Tick();
    EXPECT_EQ(gMIDIManager->FindControlMapping(knob, 0).number, 7);
    EXPECT_EQ(gMIDIManager->FindControlMapping(Control(u"Mid Knob A"), 0).status, 0);

    // In disconnected mode the assign button is disabled and learning is off.
    BroadcastMessage(kDisconnectedMode, 1, 0);
    EXPECT_TRUE(AssignButton()->IsDisabled());
    EXPECT_FALSE(gGUIMIDIManager->IsAssignMode());
}

namespace {

// The controller's own preset: control change 20 turns deck A's low knob, 21 its mid knob.
const char kKnobsPreset[] = R"(<midi>
  <Control name="Low Knob A" channel="1" event_type="Control Change" control="20"/>
  <Control name="Mid Knob A" channel="1" event_type="Control Change" control="21"/>
</midi>)";

}  // namespace

// Deck A's low knob, which the controller's own preset puts on control change 20, learnt on control
// change 7: the learnt binding is the knob's, and the rest of the preset stays, when the controller
// is plugged in again and when the program starts again.
TEST_F(MIDILearn, ALearntBindingOutlastsAReplugAndARestart) {
    ASSERT_NO_FATAL_FAILURE(UseTestPad(kKnobsPreset));
    ASSERT_NO_FATAL_FAILURE(PlugTestPad());
    const auto boundTo = [&](std::u16string_view knob) { return gMIDIManager->FindControlMapping(Control(knob), 0).number; };
    ASSERT_TRUE(TickUntil([&] { return boundTo(u"Low Knob A") == 20; }, 5000)) << "the preset did not bind the knob";

    // The learn path of a click on the knob in assign mode, then the controller's message.
    gMIDIManager->StartMIDILearn(Control(u"Low Knob A"), 0);
    Turn(7);
    ASSERT_TRUE(TickUntil([&] { return boundTo(u"Low Knob A") == 7; }, 5000)) << "the knob was not learnt";

    // Control change 20 drives nothing any more; 7 turns the low knob and 21 the mid knob to the value.
    const auto expectLearntBinding = [&](uint8_t value) {
        ASSERT_TRUE(TickUntil([&] { return boundTo(u"Low Knob A") == 7; }, 10000)) << "the learnt binding is gone";
        EXPECT_EQ(boundTo(u"Mid Knob A"), 21) << "the rest of the preset is gone";
        {
            CLockGuard guard(gMIDIManager->mInputLock);
            CMIDIInputManager* input = gMIDIManager->FindInputManagerByName(u"Test Pad");
            ASSERT_NE(input, nullptr);
            CLockGuard mapping(input->mMappingLock);
            EXPECT_FALSE(input->PlainEntry(0, kMIDIControlChange, 20).IsMapped()) << "the preset's binding of the knob is back";
        }
        auto* low = dynamic_cast<CGUIKnob*>(gLayoutManager->FindElement(u"Low Knob A"));
        auto* mid = dynamic_cast<CGUIKnob*>(gLayoutManager->FindElement(u"Mid Knob A"));
        ASSERT_TRUE(low && mid);
        ports.Receive("Test Pad", {0xB0, 7, value});
        ports.Receive("Test Pad", {0xB0, 21, value});
        ports.WaitForDelivery();
        const float scaled = value / 127.0f;
        EXPECT_TRUE(TickUntil([&] { return low->GetScaledValue() == scaled && mid->GetScaledValue() == scaled; }, 5000))
            << "low " << low->GetScaledValue() << ", mid " << mid->GetScaledValue();
    };

    ports.Unplug("Test Pad");
    ASSERT_TRUE(TickUntil([&] { return AssignButton()->IsDisabled() && gMIDIManager->CountInputManagers() == 0; }, 10000));
    ASSERT_NO_FATAL_FAILURE(PlugTestPad());
    {
        SCOPED_TRACE("plugged in again");
        expectLearntBinding(0);
    }

    ASSERT_NO_FATAL_FAILURE(Restart());
    ASSERT_TRUE(TickUntil([&] { return !AssignButton()->IsDisabled(); }, 10000)) << "the controller did not connect";
    {
        SCOPED_TRACE("after a restart");
        expectLearntBinding(127);
    }
}

// Deck A's jog wheel, which has no look of its own, is learnt on the deck's platter: in assign mode
// the pointer on "Pad A" is on "Platter Control Left", a click and a touch learn its touch, a click
// and a turn its turn, and both stay. Learnt, the wheel's touch holds the stopped deck and its turn
// moves the platter under the hand.
TEST_F(MIDILearn, AJogWheelIsLearntOnItsDecksPlatterByATouchAndATurn) {
    ASSERT_NO_FATAL_FAILURE(UseTestPad());
    ASSERT_NO_FATAL_FAILURE(PlugTestPad());
    OpenSetupTab(u"Midi Setup Button");
    ClickOn(u"Midi Assign Button");
    ClickOn(u"Rirurez Button");
    Tick();
    ASSERT_TRUE(gGUIMIDIManager->IsAssignMode());

    CGUIMIDIAssignableControl* wheel = Control(u"Platter Control Left");
    ASSERT_NE(wheel, nullptr);
    PointAt(u"Pad A");
    ASSERT_EQ(gGUIMIDIManager->GetHoveredControl(), wheel);
    EXPECT_TRUE(gGUIMIDIManager->IsTooltipShown());
    EXPECT_EQ(RowLines(0), (Lines{u"Unassigned to MIDI input", u"", u"click to assign", u"to MIDI input"}));
    const CBigRect pad = RectOf(u"Pad A");
    EXPECT_EQ(CanvasPixel(pad.left, pad.top), GetThemeColor(CGUIMIDIManager::kHoverColour));
    EXPECT_EQ(CanvasPixel(pad.right - 1, pad.bottom - 1), GetThemeColor(CGUIMIDIManager::kHoverColour));

    // A touch is a note, pressed and let go; a turn is control changes.
    const auto learn = [&](std::initializer_list<std::vector<uint8_t>> messages) {
        Tick();
        ClickHere();
        ASSERT_TRUE(gGUIMIDIManager->IsLearning());
        for (const auto& message : messages) ports.Receive("Test Pad", message);
        ports.WaitForDelivery();
        ASSERT_TRUE(TickUntil([] { return !gGUIMIDIManager->IsLearning(); }, 5000)) << "nothing was learnt";
    };
    ASSERT_NO_FATAL_FAILURE(learn({{0x90, 50, 127}, {0x90, 50, 0}}));
    ASSERT_NO_FATAL_FAILURE(learn({{0xB0, 51, 64}, {0xB0, 51, 62}, {0xB0, 51, 60}}));
    EXPECT_EQ(gMIDIManager->FindControlMapping(wheel, 0, kMIDINoteOn).number, 50) << "the turn took the touch's place";
    EXPECT_EQ(gMIDIManager->FindControlMapping(wheel, 0, kMIDIControlChange).number, 51);
    EXPECT_EQ(RowLines(0), (Lines{u"Assigned to MIDI input:", u"", u"channel: 1", u"note: 50", u"CC: 51",
                                  u"press tab to reverse", u"click to re-assign", u"MIDI input"}));

    // Tab reverses the turn, never the touch; a second Tab puts it back.
    const auto reversed = [&](int32_t type) {
        CLockGuard guard(gMIDIManager->mInputLock);
        CMIDIInputManager* input = gMIDIManager->FindInputManagerByName(u"Test Pad");
        CLockGuard mapping(input->mMappingLock);
        MIDIInputMapping* entry = input->FindControlMappingRecord(wheel, 0, type);
        return entry && entry->reversed;
    };
    EXPECT_TRUE(gScratch->SendKeyCommand(15, 0));
    EXPECT_TRUE(reversed(kMIDIControlChange));
    EXPECT_FALSE(reversed(kMIDINoteOn));
    EXPECT_TRUE(gScratch->SendKeyCommand(15, 0));
    EXPECT_FALSE(reversed(kMIDIControlChange));

    // Out of assign mode: a touch holds the stopped deck and a turn of 13/127 of the wheel moves its
    // platter by ten times that of a record turn (1.8 s).
    BroadcastMessage(kMIDIAssign, 0, 0);
    Tick();
    ASSERT_FALSE(gGUIMIDIManager->IsAssignMode());
    CTurntableDecoder* deck = gDeckManager->GetDecoder(0);
    ports.Receive("Test Pad", {0x90, 50, 127});
    ports.Receive("Test Pad", {0xB0, 51, 64});
    ports.WaitForDelivery();
    ASSERT_TRUE(deck->IsPlatterHeld()) << "the touch did not hold the deck";
    const double start = deck->mHoldPosition.load();
    ports.Receive("Test Pad", {0xB0, 51, 77});
    ports.WaitForDelivery();
    EXPECT_NEAR(deck->mHoldPosition.load() - start, 10.0 * 13.0 / 127.0 * 1800.0, 1.0);
}
