// The card behind each way the back ends name a device, and that card's USB ids, on a sysfs tree
// laid out as the kernel lays it out: a USB controller's card (2, id "Platinum") and an onboard card
// (0, id "PCH") on the PCI bus.
#include "platform/SoundCards.h"

#include "../support/SysfsCards.h"

#include <gtest/gtest.h>

#include <string>

TEST(SoundCards, EachWayABackEndNamesACardGivesThatCardsUsbIds) {
    SysfsCards sysfs("velmar-sysfs");
    sysfs.AddUsbCard(2, "Platinum", "15e4", "003A");
    sysfs.AddPciCard(0, "PCH");
    const std::string root = sysfs.Root();
    const std::string platinum = "vid_15e4&pid_003a";
    struct Case {
        const char* name;
        int32_t card;
        std::string ids;
    };
    const Case cases[] = {
        {"MixTrack Platinum: USB Audio (hw:2,0)", 2, platinum},     // PortAudio's ALSA device
        {"sysdefault:CARD=Platinum", 2, platinum},                  // an ALSA plug-in on the card
        {"alsa_pcm:hw:2,0:in1", 2, platinum},                       // jackd on "hw:2,0"
        {"alsa_pcm:hw:Platinum:out3", 2, platinum},                 // jackd on the card's id
        {"alsa_pcm:plughw:2:in1", 2, platinum},
        {"alsa_pcm:Platinum/midi_capture_1", 2, platinum},          // jackd's MIDI port
        {"alsa:pcm:2:front:2:playback:playback_0", 2, platinum},    // PipeWire's JACK
        {"hw:3 Some Card vid_1AA1&pid_0121", 3, "vid_1aa1&pid_0121"},  // ids in the name itself
        {"HDA Intel PCH: ALC3246 Analog (hw:0,0)", 0, ""},          // a card that is no USB device
        {"alsa_pcm:hw:PCH:in1", 0, ""},
        {"USB Audio (hw:7,0)", 7, ""},                               // no such card
        {"alsa_pcm:hw:Missing:in1", -1, ""},
        {"dummy_pcm:dummy:in1", -1, ""},                             // jackd's dummy back end
        {"system:playback_1", -1, ""},
        {"default", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::AlsaCardNamedIn(c.name, root), c.card);
        EXPECT_EQ(platform::UsbIdsOfName(c.name, root), c.ids);
    }
    EXPECT_EQ(platform::UsbIdsOfAlsaCard(2, root), platinum);
    EXPECT_EQ(platform::UsbIdsOfAlsaCard(-1, root), "");
}
