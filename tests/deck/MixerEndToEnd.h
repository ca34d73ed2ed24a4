// The two-deck software-mixing controller row on the in-memory audio device, over the deck
// manager of DeckEndToEnd: the device runs the mixer callback block by block as its audio thread
// would (under the real-time guard), keeping what the callback writes.
#pragma once

#include "../audio/AudioTestSupport.h"
#include "DeckEndToEnd.h"
#include "MessageIds.h"
#include "audio/NativeMixer.h"
#include "controllers/ControllerTable.h"
#include "core/Settings.h"
#include "platform/AudioDevice.h"

#include <gtest/gtest.h>

#include <string>

namespace decktest {

constexpr int32_t kRowMode = kNumarkMixtrackPro3Mode;
constexpr int32_t kCallbackFrames = 256;
constexpr int32_t kSettleCallbacks = 40;
const ControllerTableRow kRow[] = {
    {.modelMessageId = kRowMode, .layoutModeIndex = 11, .usbVendorId = 0, .usbProductId = 0, .displayName = u"Two Deck",
     .hostApiType = platform::kHostApiAsio, .audioDeviceName = "Test Interface", .forcedSampleRate = 44100, .reopenAfterBufferSelect = 0,
     .deckCount = 2, .flags = {1, 0, 0, 1, 0, 0, 0, 0}},
};

class MixerEndToEnd : public DeckEndToEnd {
protected:
    void SetUp() override {
        DeckEndToEnd::SetUp();
        DestroyUserIOHub();
        WriteSettingDword(kSettingAudioBufferSizeSamples, kCallbackFrames);
        DeleteSettingValue(kSettingAudioMasterGain);
        SetControllerTableForTesting(kRow, 1);
        audiotest::InstallTestInterface(mDevices, 0, 2);
        mMixer = new CNativeMixer();
        gNativeMixer = mMixer;
    }
    void TearDown() override {
        delete mMixer;
        gNativeMixer = nullptr;
        platform::SetAudioDeviceLibraryForTesting(nullptr);
        SetControllerTableForTesting(nullptr, 0);
        DeleteSettingValue(kSettingAudioBufferSizeSamples);
        DeckEndToEnd::TearDown();
    }

    // Loads the song on the deck by the deck manager and waits until it is decoded whole.
    bool LoadWhole(int32_t deck, CSongInfo* song) {
        if (!song) return false;
        mManager->LoadSong(deck, song, nullptr, false, nullptr);
        return WaitForBlocks(deck, 1 << 20);
    }
    // Connects the row and lets the stream's fade-in and the faders settle on silence; the capture
    // then starts empty.
    bool Connect() {
        if (!BroadcastMessage(kRowMode, 0, 0) || mDevices.OutputChannels() != 2) return false;
        mDevices.Pump(kSettleCallbacks);
        mDevices.ClearCaptured();
        return true;
    }
    // The file on deck A, connected. Null when any step failed.
    CSongInfo* LoadAndConnect(const std::string& path) {
        CSongInfo* song = Song(path);
        return LoadWhole(0, song) && Connect() ? song : nullptr;
    }


    platform::MemoryAudioDevices mDevices;
    CNativeMixer* mMixer = nullptr;
};

}  // namespace decktest
