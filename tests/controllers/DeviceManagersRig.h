// What the device manager tests share: rows for the models the shipped table does not carry, a
// small layout of the test's own, the in-memory MIDI ports with the hardware I/O thread, and a wait
// that delivers posted bus messages.
#pragma once

#include "../support/DataFolderScope.h"
#include "../support/TestFiles.h"
#include "MessageIds.h"
#include "controllers/ControllerTable.h"
#include "controllers/HardwareIO.h"
#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "gui/LayoutManager.h"
#include "platform/Midi.h"
#include "userio/UserIO.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace devicerig {

using namespace std::chrono_literals;

inline bool WaitFor(const std::function<bool()>& condition) {
    return testfiles::WaitUntil(
        [&] {
            DispatchPostedMessages();
            return condition();
        },
        5s, 2ms);
}

// Rows for the models that the shipped table does not carry.
inline const ControllerTableRow kRows[] = {
    {.modelMessageId = kNumarkNS7Mode, .usbVendorId = 0x15e4, .usbProductId = 0x0071, .usbProductIdAlt = 0x1071, .deviceName = u"Numark NS7"},
    {.modelMessageId = kDenonHCXMode, .usbVendorId = 0x15e4, .usbProductId = 0x0072, .deviceName = u"Denon HCX"},
    {.modelMessageId = kNumarkNK14Mode, .usbVendorId = 0x15e4, .usbProductId = 0x0073, .deviceName = u"Numark NK14"},
    {.modelMessageId = kAHDXMode, .usbVendorId = 0x15e4, .usbProductId = 0x0074, .deviceName = u"Allen&Heath Xone:DX"},
    {.modelMessageId = kDDJS1Mode, .usbVendorId = 0x15e4, .usbProductId = 0x0075, .deviceName = u"PIONEER DDJ-S1"},
    {.modelMessageId = kNS6Mode, .usbVendorId = 0x15e4, .usbProductId = 0x0076, .usbProductIdAlt = 0x2079, .deviceName = u"Numark NS6"},
    {.modelMessageId = kNovationTwitchMode, .usbVendorId = 0x1235, .usbProductId = 0x0018, .deviceName = u"Twitch"},
    {.modelMessageId = 850, .usbVendorId = 0x15e4, .usbProductId = 0x0077, .deviceName = u"MixDeck Express"},
    {.modelMessageId = kReloopBeatMixMode, .usbVendorId = 0x200c, .usbProductId = 0x0001, .deviceName = u"Reloop BeatMix"},
    {.modelMessageId = kTyphoonMode, .usbVendorId = 0x15e4, .usbProductId = 0x0078, .deviceName = u"Numark NSFX"},
    {.modelMessageId = kTyphoonMode, .usbVendorId = 0x0a4d, .usbProductId = 0x0079, .deviceName = u"VFX-1"},
    {.modelMessageId = kTyphoonMode, .usbVendorId = 0x15e4, .usbProductId = 0x007a, .deviceName = u"Typhoon"},
    {.modelMessageId = 900, .usbVendorId = 0x15e4, .usbProductId = 0x007b, .deviceName = u"Far Away"},
};

class DeviceManagersTest : public DataFolderScope {
protected:
    void SetUp() override {
        DataFolderScope::SetUp();
        DestroyUserIOHub();
        DiscardPostedMessages();
        SetControllerTableForTesting(kRows, static_cast<int32_t>(std::size(kRows)));
        gMIDIManager = new CMIDIManager();
    }
    void TearDown() override {
        mHardware.reset();
        delete gMIDIManager;
        gMIDIManager = nullptr;
        platform::SetMidiPortsForTesting(nullptr);
        mLayout.reset();
        SetControllerTableForTesting(nullptr, 0);
        gConnectedDeviceRow.store(nullptr);
        gPlatterType.store(-1);
        DiscardPostedMessages();
        DestroyUserIOHub();
        DataFolderScope::TearDown();
    }

    void UseLayout(std::string_view text) { mLayout = std::make_unique<CGUILayoutManager>(CBigRect(0, 700, 0, 1024), text); }

    // Plugs the device of that row name on the in-memory ports (the hardware I/O thread starts with
    // the first); the scan opens and activates it.
    void Plug(const std::string& name) {
        if (!mHardware) {
            platform::SetMidiPortsForTesting(&mPorts);
            mHardware = std::make_unique<CHardwareIO>(false);
            ASSERT_TRUE(WaitFor([&] { return mHardware->HasScanned(); }));
        }
        const ControllerTableRow* row = FindControllerRowByDeviceName(std::u16string(name.begin(), name.end()));
        ASSERT_NE(row, nullptr) << name;
        char path[64];
        std::snprintf(path, sizeof path, "usb#vid_%04x&pid_%04x#", row->usbVendorId, row->usbProductId);
        mPorts.Plug(name, path + name);
    }
    // The bytes sent to the device, in order.
    std::vector<uint8_t> SentStream(const std::string& name) {
        std::vector<uint8_t> all;
        for (const auto& m : mPorts.Sent(name)) all.insert(all.end(), m.begin(), m.end());
        return all;
    }

    platform::MemoryMidiPorts mPorts;
    std::unique_ptr<CHardwareIO> mHardware;
    std::unique_ptr<CGUILayoutManager> mLayout;
};

}  // namespace devicerig
