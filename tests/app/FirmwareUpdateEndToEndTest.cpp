// A Twitch's firmware update through the whole program: a stand-in unit on the in-memory MIDI ports
// answers version 31, the settings page offers the update, the user clicks through the firmware
// screen, and the unit receives the image of the data folder's "Firmware" folder byte for byte; pulled
// out halfway, the page says so, and Yes after plugging it back starts over and completes.
#include "../controllers/StandInTwitch.h"
#include "MidiAppRig.h"
#include "MessageIds.h"
#include "audio/NativeMixer.h"
#include "control/Scratch.h"
#include "controllers/ControllerTable.h"
#include "controllers/Firmware.h"
#include "controllers/HardwareIO.h"
#include "controllers/MIDIManager.h"
#include "core/Folders.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "gui/panels/GUIProgressBar.h"
#include "gui/panels/MessageBox.h"
#include "platform/AudioDevice.h"
#include "platform/Midi.h"
#include "userio/UserIO.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr char kPath[] = "usb#vid_1235&pid_0018#Twitch";

class FirmwareUpdateEndToEnd : public MidiAppRig {
protected:
    // The Twitch's row and its audio interface, then the unit plugged in.
    void PlugTwitch() {
        ASSERT_NO_FATAL_FAILURE(UseControllerRow(row));
        ports.Plug("Twitch", kPath);
    }

    std::u16string Text(std::u16string_view name) {
        auto* box = dynamic_cast<CGUIMessageBox*>(gLayoutManager->FindElement(name));
        return box ? box->GetText() : u"(missing)";
    }
    bool OnFirmwareScreen() { return gLayoutManager->GetCurrentScreen() == kFirmwareUpdateScreen - kAllScreens; }
    // The page's offer, then the firmware screen.
    void OpenFirmwareScreen() {
        OpenSetupTab(u"Hardware Setup Button");
        ASSERT_TRUE(gLayoutManager->FindElement(u"Firmware Update Button")->IsVisible());
        ClickOn(u"Firmware Update Button");
        ASSERT_TRUE(TickUntil([&] { return OnFirmwareScreen(); }, 5000));
        Tick();  // laid out for the next frame
    }

    ControllerTableRow row{.modelMessageId = kNovationTwitchMode, .layoutModeIndex = 9, .usbVendorId = 0x1235,
                           .usbProductId = 0x0018, .displayName = u"Twitch", .deviceName = u"Twitch",
                           .hostApiType = platform::kHostApiAsio, .audioDeviceName = "Twitch Audio",
                           .forcedSampleRate = 44100, .deckCount = 2, .flags = {1, 0, 0, 1, 0, 0, 0, 0}};
};

TEST_F(FirmwareUpdateEndToEnd, AnOutdatedTwitchIsUpdatedByteForByteAndStartsOverAfterAnUnplug) {
    std::vector<uint8_t> image;
    for (int i = 0; i < 60 * 19; ++i) image.push_back(static_cast<uint8_t>((i * 13) & 0x7F));
    std::u16string data;
    ASSERT_TRUE(GetAppDataFolder(data));
    const std::string folder = std::string(data.begin(), data.end()) + "/Firmware";
    std::filesystem::create_directories(folder);
    const std::vector<uint8_t> file = firmware::BuildImage(firmware::kModelTwitch, image);
    std::ofstream(folder + "/Twitch.fw", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());

    standin::StandInTwitch unit(ports, 31);
    ASSERT_NO_FATAL_FAILURE(PlugTwitch());
    ASSERT_TRUE(TickUntil([&] {
        unit.Answer();
        return Text(u"Firmware Status") == u"Update Available";
    }, 10000)) << "the page never offered the update";
    ASSERT_NO_FATAL_FAILURE(OpenFirmwareScreen());

    // Pulled out after twenty blocks: the page says so and stays.
    unit.Forget();
    ClickOn(u"Firmware Update Yes");
    ASSERT_TRUE(TickUntil([&] {
        unit.Answer();
        return unit.Image().size() >= 20 * 19;
    }, 10000));
    ports.Unplug("Twitch");
    ASSERT_TRUE(TickUntil([&] { return Text(u"Firmware Update Message").find(u"disconnected") != std::u16string::npos; }, 10000))
        << "no error after the unplug";
    ASSERT_TRUE(TickUntil([&] { return gMIDIManager->CountOutputManagers() == 0 && gMIDIManager->CountInputManagers() == 0; }, 5000))
        << gMIDIManager->CountInputManagers() << gMIDIManager->CountOutputManagers();

    // Plugged back: Yes starts from the first step and the unit ends with the whole image.
    const int answers = unit.VersionAnswers();
    ports.Plug("Twitch", kPath);
    ASSERT_TRUE(TickUntil([&] {
        unit.Answer();
        return unit.VersionAnswers() > answers && Text(u"Firmware Status") == u"Update Available";
    }, 10000)) << ports.Sent("Twitch").size() << " sent, open " << ports.IsOutputOpen("Twitch") << ports.IsInputOpen("Twitch")
               << ", managers " << gMIDIManager->CountInputManagers() << gMIDIManager->CountOutputManagers();
    if (!OnFirmwareScreen()) {
        ASSERT_NO_FATAL_FAILURE(OpenFirmwareScreen());
    }
    unit.Forget();
    ClickOn(u"Firmware Update Yes");
    EXPECT_EQ(Text(u"Firmware Update Message"), u"Updating the Firmware.");
    ASSERT_TRUE(TickUntil([&] { return unit.Answer(); }, 20000))
        << "the update did not reach its end: " << unit.Image().size() << " bytes, "
        << [&] { const std::u16string t = Text(u"Firmware Update Message"); return std::string(t.begin(), t.end()); }()
        << ", screen " << gLayoutManager->GetCurrentScreen();
    EXPECT_EQ(unit.Image(), image);
    auto* progress = dynamic_cast<CGUIProgressBar*>(gLayoutManager->FindElement(u"Firmware Update Progress"));
    ASSERT_NE(progress, nullptr);
    EXPECT_FLOAT_EQ(progress->GetProgress(), 1.0f);
    ASSERT_TRUE(TickUntil([&] { return !OnFirmwareScreen(); }, 5000)) << "the main screen did not come back";
}

}  // namespace
