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

    ControllerTableRow row{};
};

}  // namespace

TEST_F(MIDILearn, AKnobIsLearntByPointingClickingAndTurningTheController) {
    ASSERT_NE(gGUIMIDIManager, nullptr);
    ASSERT_TRUE(TickUntil([] { return gScratch && gScratch->mHardwareIO && gScratch->mHardwareIO->HasScanned(); }, 10000));
    row = ControllerTableRow{.modelMessageId = kNumarkMixtrackPro3Mode, .layoutModeIndex = 11, .usbVendorId = 0x15e4,
                             .usbProductId = 0x0042, .usbProductIdAlt = 0x0042, .displayName = u"Test Pad",
                             .deviceName = u"Test Pad", .hostApiType = platform::kHostApiAsio,
                             .audioDeviceName = "Test Interface", .forcedSampleRate = 44100, .deckCount = 2,
                             .flags = {1, 0, 0, 1, 0, 0, 0, 0}};
    // The controller's own audio device, which the connected mode opens.
    WriteSettingDword(kSettingAudioBufferSizeSamples, 256);
    SetControllerTableForTesting(&row, 1);
    platform::AudioDeviceInfo device;
    device.name = "Test Interface";
    device.hostApi = devices.AddHostApi(platform::kHostApiAsio, "ASIO");
    device.maxOutputChannels = 2;
    devices.AddDevice(device);
    platform::SetAudioDeviceLibraryForTesting(&devices);
    SubscribeToControllerMessages(gNativeMixer);

    // Without a controller the assign button is off limits; plugged in, it works.
    BroadcastMessage(kDisconnectedMode, 1, 0);
    ASSERT_NE(AssignButton(), nullptr);
    EXPECT_TRUE(AssignButton()->IsDisabled());
    ports.Plug("Test Pad", "usb#vid_15e4&pid_0042#Test Pad");
    ASSERT_TRUE(TickUntil([&] { return devices.OutputChannels() == 2 && !AssignButton()->IsDisabled(); }, 10000))
        << "the controller did not connect";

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
