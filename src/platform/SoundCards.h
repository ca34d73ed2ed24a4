// Which sound card stands behind a device, as the back ends name it, and the USB ids of that card.
//
// A controller's card is one ALSA card; the back ends show it in their own ways: PortAudio's ALSA
// host API by "(hw:N,M)" in a device name, the program's kernel streaming by the ids in its device
// name, and a JACK server through its ports' aliases, which name the ALSA device the server was
// started on ("alsa_pcm:hw:2,0:in1" from jackd's ALSA back end, "alsa_pcm:<card id>/midi_capture_1"
// for its MIDI ports, "alsa:pcm:2:..." from PipeWire's JACK library). The ids are given as a
// "vid_XXXX&pid_YYYY" text (lower-case hexadecimal), empty when unknown: a card that is no USB
// device, a JACK server on the dummy back end, a name that names no card.
//
// The sysfs root is a parameter for tests. Any thread but the audio thread (they read files).
#pragma once

#include <jack/types.h>

#include <cstdint>
#include <map>
#include <string>

namespace platform {

// The ids of ALSA card N, read from the USB device above the card in sysfs
// (<sysRoot>/class/sound/cardN/device/..); empty when the card is no USB device.
std::string UsbIdsOfAlsaCard(int32_t card, const std::string& sysRoot = "/sys");

// The ids a text names itself ("VID_15E4&PID_003A", "vid_15e4 ... pid_003a"); empty when it names
// not both.
std::string UsbIdsNamedIn(const std::string& text);

// The ALSA card a device name or port alias names, -1 when none: "hw:N" (also "plughw:N", "hw:N,M"),
// "CARD=<id>", "alsa:pcm:N:", "alsa_pcm:<id>/", where a card's id (its sysfs "id" file) may stand for
// its number.
int32_t AlsaCardNamedIn(const std::string& text, const std::string& sysRoot = "/sys");

// The ids a device name or port alias gives: those it names itself, else those of the card it names.
std::string UsbIdsOfName(const std::string& text, const std::string& sysRoot = "/sys");

// The ids of a JACK port: named in its name, else given by its aliases (the first that gives any).
std::string UsbIdsOfJackPort(jack_client_t* client, const std::string& portName, const std::string& sysRoot = "/sys");

// The ids of each JACK client that has audio ports, by client name (PortAudio's JACK host API lists
// each such client as one device of that name): the first of its ports that gives any, else empty.
// Asked through a client of its own that never starts a server; empty while no server runs.
std::map<std::string, std::string> UsbIdsOfJackClients(const std::string& sysRoot = "/sys");

}  // namespace platform
