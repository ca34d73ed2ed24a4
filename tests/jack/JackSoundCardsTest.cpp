// Which card a JACK server's ports stand for, asked of a real server (the test script starts one with
// its dummy back end). A client of the test stands for a server running on the USB card "Platinum"
// (card 2 of a sysfs tree made here): its ports carry the aliases jackd's ALSA back end gives them.
#include "platform/SoundCards.h"

#include "../support/SysfsCards.h"
#include "RunsServer.h"

#include <jack/jack.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

TEST(JackSoundCards, AClientWhosePortsAliasACardHasThatCardsUsbIdsAndTheDummyServerNone) {
    jack_status_t status{};
    jack_client_t* card = nullptr;
    const bool answers = jacktest::ServerAnswers([&] {
        card = jack_client_open("Test Card", JackNoStartServer, &status);
        return card != nullptr;
    });
    if (!answers) GTEST_SKIP() << "no JACK server runs (scripts/test starts one with its dummy back end)";
    SysfsCards sysfs("velmar-jack-sysfs");
    sysfs.AddUsbCard(2, "Platinum", "15e4", "003a");

    // Its first port has no alias; the second is aliased by the card's id.
    jack_port_register(card, "capture_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput | JackPortIsPhysical, 0);
    jack_port_t* playback = jack_port_register(card, "playback_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput | JackPortIsPhysical, 0);
    ASSERT_NE(playback, nullptr);
    ASSERT_EQ(jack_port_set_alias(playback, "alsa_pcm:hw:Platinum:in1"), 0);
    ASSERT_EQ(jack_activate(card), 0);

    const std::map<std::string, std::string> ids = platform::UsbIdsOfJackClients(sysfs.Root());
    jack_client_close(card);
    ASSERT_EQ(ids.count("Test Card"), 1u);
    EXPECT_EQ(ids.at("Test Card"), "vid_15e4&pid_003a");
    // The dummy back end's hardware ports name no card.
    ASSERT_EQ(ids.count("system"), 1u);
    EXPECT_EQ(ids.at("system"), "");
}
