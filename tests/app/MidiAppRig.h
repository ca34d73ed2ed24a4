// The whole program as AppRig runs it, with the in-memory MIDI ports and audio devices in place
// before it starts, for tests that plug a controller into it. Each test has a data folder of its
// own: what one learns (AUTO_SAVE) never reaches a controller that another plugs in.
#pragma once

#include "../support/TestHome.h"
#include "AppRig.h"
#include "MessageIds.h"
#include "audio/NativeMixer.h"
#include "control/Scratch.h"
#include "controllers/ControllerTable.h"
#include "controllers/HardwareIO.h"
#include "core/BuiltInData.h"
#include "core/EmbeddedBlob.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "platform/AudioDevice.h"
#include "platform/Midi.h"
#include "userio/UserIO.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

class MidiAppRig : public AppRig {
protected:
    void SetUp() override {
        // The MIDI back end is chosen when the hardware I/O object is made, during the start.
        platform::SetMidiPortsForTesting(&ports);
        // The hub's stored values of an earlier program in this process (a knob turned down) would
        // be restored into this one.
        DestroyUserIOHub();
        homeBase = testfiles::ScratchPath(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-home");
        std::filesystem::remove_all(homeBase);
        home = std::make_unique<TestHome>(homeBase);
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
        home.reset();
        std::filesystem::remove_all(homeBase);
    }

    // Once the first scan has passed, the row (the test's own, kept while the test runs) becomes the
    // table; the devices listed so far are the machine's.
    void UseControllerTable(const ControllerTableRow& row) {
        ASSERT_TRUE(TickUntil([] { return gScratch && gScratch->mHardwareIO && gScratch->mHardwareIO->HasScanned(); }, 10000));
        Tick();
        WriteSettingDword(kSettingAudioBufferSizeSamples, 256);
        SetControllerTableForTesting(&row, 1);
        platform::SetAudioDeviceLibraryForTesting(&devices);
        SubscribeToControllerMessages(gNativeMixer);
    }
    // As UseControllerTable, with the controller's audio device (the row's, with two outputs), which
    // its connected mode opens, listed too.
    void UseControllerRow(const ControllerTableRow& row) {
        platform::AudioDeviceInfo device;
        device.name = row.audioDeviceName;
        device.hostApi = devices.AddHostApi(platform::kHostApiAsio, "ASIO");
        device.maxOutputChannels = 2;
        devices.AddDevice(device);
        ASSERT_NO_FATAL_FAILURE(UseControllerTable(row));
    }
    // The preset text enciphered as the build stores a controller's built-in preset: `builtInPresets`
    // lists it for a row.
    void StoreBuiltInPreset(const char* text, const char* name) {
        const std::string bytes(text, std::strlen(text) + 1);  // with its closing zero byte
        stored = EncipherEmbeddedBlob(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                      BuiltInBlobKey(BuiltInKind::kMidiPreset));
        blob = CBuiltInBlob{BuiltInKind::kMidiPreset, name, stored.data(), stored.size()};
        builtInPresets[0] = &blob;
    }

    std::string homeBase;
    std::unique_ptr<TestHome> home;
    platform::MemoryMidiPorts ports;
    platform::MemoryAudioDevices devices;
    std::vector<uint8_t> stored;
    CBuiltInBlob blob{};
    const CBuiltInBlob* builtInPresets[1] = {};
};

}  // namespace
