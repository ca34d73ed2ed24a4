/*
 * Checks how MIDI bytes are cut into messages, how device paths are built, and what a machine
 * without MIDI reports. The first test plugs a port into an in-memory set of ports, opens it,
 * sends through the id it got and compares what the port recorded. The last test asks for the
 * machine's own ports and is skipped where there are some.
 */
#include "platform/Midi.h"

#include <gtest/gtest.h>

namespace {

TEST(Midi, AByteStreamIsSentMessageByMessageSkippingBytesThatStartNone) {
    platform::MemoryMidiPorts ports;
    ports.Plug("Pad", "usb#vid_26ad&pid_726f#Pad");
    int32_t id = 0;
    ASSERT_EQ(ports.OpenOutput("Pad", id), platform::MidiOpenResult::kOpened);
    // Starts different from id, so the check below proves that a second open hands back the id
    // already in use along with kAllocated.
    int32_t again = 0;
    EXPECT_EQ(ports.OpenOutput("Pad", again), platform::MidiOpenResult::kAllocated);
    EXPECT_EQ(again, id);
    // A stray F7 first, three system-exclusive messages, a note, an unfinished message.
    const std::vector<uint8_t> stream = {0xF7, 0xF0, 0x0A, 0x00, 0xF7, 0xF0, 0x0B, 0x00, 0xF7, 0xF0, 0x7E,
                                         0x7F, 0x06, 0x01, 0xF7, 0x94, 0x00, 0x00, 0xF0, 0x01};
    EXPECT_TRUE(ports.SendLong(id, stream.data(), stream.size()));
    // The status byte sits lowest and the first data byte above it: 0xC5 | 0x07 << 8 is 0x07C5 and
    // goes out as C5 07.
    ports.SendShort(id, 0xC5 | (0x07 << 8));  // a program change has one data byte
    ports.SendShort(id, 0xF8);                // a clock none
    EXPECT_EQ(ports.Sent("Pad"), (std::vector<std::vector<uint8_t>>{{0xF0, 0x0A, 0x00, 0xF7},
                                                                   {0xF0, 0x0B, 0x00, 0xF7},
                                                                   {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7},
                                                                   {0x94, 0x00, 0x00},
                                                                   {0xC5, 0x07},
                                                                   {0xF8}}));
    ports.CloseOutput(id);
    // The same bytes were accepted before the close, so only the closed id can be the reason for
    // the refusal.
    EXPECT_FALSE(ports.SendLong(id, stream.data(), stream.size()));
}

TEST(Midi, AUsbPortsDevicePathCarriesItsCardsIdsAndItsName) {
    EXPECT_EQ(platform::MidiDevicePath("vid_15e4&pid_003a", "MixTrack Platinum MIDI 1"),
              "usb#vid_15e4&pid_003a#MixTrack Platinum MIDI 1");
    EXPECT_EQ(platform::MidiDevicePath("", "Keyboard"), "");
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
