// A controller's audio device in the whole program: the in-memory device stands where a two-deck
// controller's row names its interface, so that the mixer plays every deck through it.
#pragma once

#include "MessageIds.h"
#include "audio/NativeMixer.h"
#include "control/Scratch.h"
#include "controllers/ControllerTable.h"
#include "controllers/HardwareIO.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "platform/AudioDevice.h"

#include "../support/TestFiles.h"

#include <chrono>

namespace {

// A two-deck controller whose mixer works in software, on the interface "Test Interface".
constexpr ControllerTableRow kTwoDeckRow[] = {
    {.modelMessageId = kNumarkMixtrackPro3Mode, .layoutModeIndex = 11, .usbVendorId = 0, .usbProductId = 0,
     .displayName = u"Two Deck", .hostApiType = platform::kHostApiAsio, .audioDeviceName = "Test Interface",
     .forcedSampleRate = 44100, .reopenAfterBufferSelect = 0, .deckCount = 2, .flags = {1, 0, 0, 1, 0, 0, 0, 0}},
};

// A controller row's audio device, the in-memory one, connected for one test: the stream is closed
// again before the devices go.
struct ControllerAudio {
    ControllerAudio(platform::MemoryAudioDevices& d, const ControllerTableRow* row) {
        // The hardware thread's first scan finds no controller and posts the disconnected mode:
        // it is delivered before this test connects its own row.
        testfiles::WaitUntil([] { return !gScratch || !gScratch->mHardwareIO || gScratch->mHardwareIO->HasScanned(); },
                             std::chrono::seconds(10), std::chrono::milliseconds(5));
        DispatchPostedMessages();
        WriteSettingDword(kSettingAudioBufferSizeSamples, 256);
        SetControllerTableForTesting(row, 1);
        platform::AudioDeviceInfo device;
        device.name = "Test Interface";
        device.hostApi = d.AddHostApi(platform::kHostApiAsio, "ASIO");
        device.maxOutputChannels = 2;
        d.AddDevice(device);
        platform::SetAudioDeviceLibraryForTesting(&d);
        // The built-in table has no rows yet: the mixer takes the test row's mode message.
        SubscribeToControllerMessages(gNativeMixer);
    }
    ~ControllerAudio() {
        BroadcastMessage(kDisconnectedMode, 1, 0);
        UnsubscribeFromControllerMessages(gNativeMixer);
        platform::SetAudioDeviceLibraryForTesting(nullptr);
        SetControllerTableForTesting(nullptr, 0);
        DeleteSettingValue(kSettingAudioBufferSizeSamples);
    }
    ControllerAudio(const ControllerAudio&) = delete;
    ControllerAudio& operator=(const ControllerAudio&) = delete;
};

}  // namespace
