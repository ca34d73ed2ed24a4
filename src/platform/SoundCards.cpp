/*
 * Finds the USB ids behind a sound device's name by matching patterns in the text and following
 * the card it names through sysfs. Ids written in the text win; otherwise the card's number leads
 * to the id files of its USB device. A JACK port is tried by its name, then by its aliases, and
 * UsbIdsOfJackClients opens a short-lived client to do this port by port. Missing files and
 * unmatched text give an empty string or -1, not an error.
 */
#include "platform/SoundCards.h"

#include "platform/WaveOut.h"

#include <jack/jack.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <system_error>
#include <vector>

namespace platform {

namespace {

// A file that cannot be read gives an empty line, which no caller takes for an id.
std::string ReadFirstLine(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The card whose number or id the text is, -1 when none.
int32_t CardOf(const std::string& numberOrId, const std::string& sysRoot) {
    if (numberOrId.empty()) return -1;
    // Digits alone are a card number, whether or not that card exists. The limit of three digits
    // keeps stoi in range: "2" gives 2, "1234" gives -1.
    if (numberOrId.find_first_not_of("0123456789") == std::string::npos)
        return numberOrId.size() <= 3 ? std::stoi(numberOrId) : -1;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(sysRoot + "/class/sound", error)) {
        const std::string name = entry.path().filename().string();
        // Passes over entries such as "controlC0" and "pcmC0D0p", and a bare "card" without a
        // number.
        if (name.rfind("card", 0) != 0 || name.size() == 4 || name.find_first_not_of("0123456789", 4) != std::string::npos)
            continue;
        if (ReadFirstLine(entry.path().string() + "/id") == numberOrId) return std::stoi(name.substr(4));
    }
    return -1;
}

}  // namespace

std::string UsbIdsOfAlsaCard(int32_t card, const std::string& sysRoot) {
    if (card < 0) return {};
    // The card's device is a USB interface; the USB device above it carries the ids.
    const std::string device = sysRoot + "/class/sound/card" + std::to_string(card) + "/device/..";
    unsigned vendor = 0, product = 0;
    if (std::sscanf(ReadFirstLine(device + "/idVendor").c_str(), "%x", &vendor) != 1) return {};
    if (std::sscanf(ReadFirstLine(device + "/idProduct").c_str(), "%x", &product) != 1) return {};
    char ids[40];
    // Masked and padded to four digits each, to match UsbIdsNamedIn: 0x15e4 and 0x3a give
    // "vid_15e4&pid_003a".
    std::snprintf(ids, sizeof ids, "vid_%04x&pid_%04x", vendor & 0xFFFFu, product & 0xFFFFu);
    return ids;
}

std::string UsbIdsNamedIn(const std::string& text) {
    static const std::regex ids(R"(vid_([0-9a-f]{4}).*pid_([0-9a-f]{4}))", std::regex::icase);
    std::smatch match;
    if (!std::regex_search(text, match, ids)) return {};
    return "vid_" + Lower(match[1].str()) + "&pid_" + Lower(match[2].str());
}

int32_t AlsaCardNamedIn(const std::string& text, const std::string& sysRoot) {
    // In the order tried: "hw:CARD=<id>,DEV=0" names its card after "CARD=", not after "hw:".
    static const std::regex forms[] = {std::regex(R"(CARD=(\w+))"), std::regex(R"(hw:(\w+))"),
                                       std::regex(R"(^alsa:pcm:(\w+):)"), std::regex(R"(^alsa_pcm:(\w+)/)")};
    for (const std::regex& form : forms) {
        std::smatch match;
        // The first form that matches decides, even when CardOf finds no card for it. In
        // "plughw:2,0" the match stops at the comma and gives "2".
        if (std::regex_search(text, match, form)) return CardOf(match[1].str(), sysRoot);
    }
    return -1;
}

std::string UsbIdsOfName(const std::string& text, const std::string& sysRoot) {
    if (std::string ids = UsbIdsNamedIn(text); !ids.empty()) return ids;
    return UsbIdsOfAlsaCard(AlsaCardNamedIn(text, sysRoot), sysRoot);
}

std::string UsbIdsOfJackPort(jack_client_t* client, const std::string& portName, const std::string& sysRoot) {
    if (std::string ids = UsbIdsNamedIn(portName); !ids.empty()) return ids;
    jack_port_t* port = client ? jack_port_by_name(client, portName.c_str()) : nullptr;
    if (!port) return {};
    const auto size = static_cast<size_t>(jack_port_name_size());
    // JACK fills in up to two aliases of at most this size each, so one block is split in halves.
    std::vector<char> storage(2 * size);
    char* aliases[2] = {storage.data(), storage.data() + size};
    const int count = jack_port_get_aliases(port, aliases);
    for (int i = 0; i < count && i < 2; ++i)
        if (std::string ids = UsbIdsOfName(aliases[i], sysRoot); !ids.empty()) return ids;
    return {};
}

std::map<std::string, std::string> UsbIdsOfJackClients(const std::string& sysRoot) {
    std::map<std::string, std::string> clients;
    SilenceAudioLibraryChatter();
    jack_status_t status{};
    jack_client_t* client = jack_client_open("Velmar DJ devices", JackNoStartServer, &status);
    if (!client) return clients;
    if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, 0)) {
        for (const char** name = ports; *name; ++name) {
            const std::string port = *name;
            // Makes the entry even when no ids are found, so each client with audio ports is
            // listed: "system:capture_1" goes under "system".
            std::string& ids = clients[port.substr(0, port.find(':'))];
            if (ids.empty()) ids = UsbIdsOfJackPort(client, port, sysRoot);
        }
        jack_free(ports);
    }
    jack_client_close(client);
    return clients;
}

}  // namespace platform
