#include "platform/Midi.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(Midi, AByteStreamIsSentMessageByMessageSkippingBytesThatStartNone) {
    platform::MemoryMidiPorts ports;
    ports.Plug("Pad", "usb#vid_26ad&pid_726f#Pad");
    int32_t id = 0;
    ASSERT_EQ(ports.OpenOutput("Pad", id), platform::MidiOpenResult::kOpened);
    int32_t again = 0;
    EXPECT_EQ(ports.OpenOutput("Pad", again), platform::MidiOpenResult::kAllocated);
    EXPECT_EQ(again, id);
    // A stray F7 first, three system-exclusive messages, a note, an unfinished message.
    const std::vector<uint8_t> stream = {0xF7, 0xF0, 0x0A, 0x00, 0xF7, 0xF0, 0x0B, 0x00, 0xF7, 0xF0, 0x7E,
                                         0x7F, 0x06, 0x01, 0xF7, 0x94, 0x00, 0x00, 0xF0, 0x01};
    EXPECT_TRUE(ports.SendLong(id, stream.data(), stream.size()));
    ports.SendShort(id, 0xC5 | (0x07 << 8));  // a program change has one data byte
    ports.SendShort(id, 0xF8);                // a clock none
    EXPECT_EQ(ports.Sent("Pad"), (std::vector<std::vector<uint8_t>>{{0xF0, 0x0A, 0x00, 0xF7},
                                                                   {0xF0, 0x0B, 0x00, 0xF7},
                                                                   {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
                                                                   {0x94, 0x00, 0x00},
                                                                   {0xC5, 0x07},
                                                                   {0xF8}}));
    ports.CloseOutput(id);
    EXPECT_FALSE(ports.SendLong(id, stream.data(), stream.size()));
}

TEST(Midi, ASoundCardsUsbIdsComeFromTheDeviceAboveItInSysfs) {
    const fs::path root = fs::temp_directory_path() / ("velmar-midi-sysfs-" + std::to_string(::getpid()));
    fs::create_directories(root / "devices/usb1/1-1/1-1:1.0");
    fs::create_directories(root / "class/sound");
    std::ofstream(root / "devices/usb1/1-1/idVendor") << "15e4\n";
    std::ofstream(root / "devices/usb1/1-1/idProduct") << "003A\n";
    fs::create_directory_symlink(root / "devices/usb1/1-1", root / "class/sound/card2");
    fs::create_directory_symlink(root / "devices/usb1/1-1/1-1:1.0", root / "devices/usb1/1-1/device");
    fs::create_directories(root / "class/sound/card3/device");  // a card that is no USB device

    EXPECT_EQ(platform::UsbIdsOfAlsaCard(2, root.string()), "vid_15e4&pid_003a");
    EXPECT_EQ(platform::UsbIdsOfAlsaCard(3, root.string()), "");
    EXPECT_EQ(platform::UsbIdsOfAlsaCard(-1, root.string()), "");
    EXPECT_EQ(platform::MidiDevicePath("vid_15e4&pid_003a", "MixTrack Platinum MIDI 1"),
              "usb#vid_15e4&pid_003a#MixTrack Platinum MIDI 1");
    EXPECT_EQ(platform::MidiDevicePath("", "Keyboard"), "");
    fs::remove_all(root);
}

TEST(Midi, WithoutAServerOrASequencerTheMachineHasNoPortsAndOpensNone) {
    platform::MidiPorts& ports = platform::GetMidiPorts();
    if (std::string(ports.ApiName()) != "none") GTEST_SKIP() << "this machine has MIDI through " << ports.ApiName();
    EXPECT_TRUE(ports.InputPorts().empty());
    EXPECT_TRUE(ports.OutputPorts().empty());
    int32_t id = 0;
    EXPECT_EQ(ports.OpenOutput("Anything", id), platform::MidiOpenResult::kFailed);
}

}  // namespace
