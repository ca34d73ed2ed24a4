// The whole program as AppRig runs it, with the in-memory MIDI ports and audio devices in place
// before it starts, for tests that plug a controller into it.
#pragma once

#include "AppRig.h"
#include "MessageIds.h"
#include "audio/NativeMixer.h"
#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "platform/AudioDevice.h"
#include "platform/Midi.h"
#include "userio/UserIO.h"

namespace {

class MidiAppRig : public AppRig {
protected:
    void SetUp() override {
        // The MIDI back end is chosen when the hardware I/O object is made, during the start.
        platform::SetMidiPortsForTesting(&ports);
        // The hub's stored values of an earlier program in this process (a knob turned down) would
        // be restored into this one.
        DestroyUserIOHub();
        AppRig::SetUp();
    }
    void TearDown() override {
        BroadcastMessage(kDisconnectedMode, 1, 0);
        if (gNativeMixer) UnsubscribeFromControllerMessages(gNativeMixer);
        AppRig::TearDown();
        platform::SetAudioDeviceLibraryForTesting(nullptr);
        SetControllerTableForTesting(nullptr, 0);
        // A program closed while the test's row was connected leaves it as the connected row: the
        // next program of this process must not find it once the row is gone.
        gConnectedDeviceRow.store(nullptr);
        DeleteSettingValue(kSettingAudioBufferSizeSamples);
        platform::SetMidiPortsForTesting(nullptr);
    }

    platform::MemoryMidiPorts ports;
    platform::MemoryAudioDevices devices;
};

}  // namespace
