// A stand-in Twitch on the in-memory MIDI ports for the firmware update tests.
#pragma once

#include "platform/Midi.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace standin {

// A stand-in Twitch: it answers the update's messages on the in-memory ports as the unit does, and
// keeps the image bytes it is sent.
class StandInTwitch {
public:
    // `version`: what it answers to a version request (0: it does not answer).
    explicit StandInTwitch(platform::MemoryMidiPorts& ports, uint32_t version = 0) : mPorts(ports), mVersion(version) {}
    // Answers what arrived since the last call; true once the end message came.
    bool Answer() {
        const auto sent = mPorts.Sent("Twitch");
        if (sent.size() < mSeen) mSeen = 0;  // plugged in again: a new port
        for (; mSeen < sent.size(); ++mSeen) {
            const std::vector<uint8_t>& m = sent[mSeen];
            if (m.size() < 7 || m[0] != 0xF0 || m[1] != 0x00 || m[2] != 0x20 || m[3] != 0x29) continue;
            if (m[5] == 0x70 && mVersion != 0) {
                ++mVersionAnswers;
                mPorts.Receive("Twitch", {0xF0, 0x00, 0x20, 0x29, 0x00, 0x70, 0x05, 0x00, static_cast<uint8_t>(mVersion >> 16),
                                          static_cast<uint8_t>(mVersion & 0xFF), 0xF7});
                mPorts.WaitForDelivery();
            }
            if (m[5] == 0x71) Request(0);
            if (m[5] == 0x72 && m.size() == 26) {
                mImage.insert(mImage.end(), m.begin() + 6, m.begin() + 25);
                Request(static_cast<int32_t>(mImage.size() / 19));
            }
            if (m[5] == 0x73) mEnded = true;
        }
        return mEnded;
    }
    const std::vector<uint8_t>& Image() const { return mImage; }
    int VersionAnswers() const { return mVersionAnswers; }
    void Forget() {
        mSeen = mPorts.Sent("Twitch").size();
        mImage.clear();
        mEnded = false;
    }

private:
    void Request(int32_t block) {
        mPorts.Receive("Twitch", {0xF0, 0x00, 0x20, 0x29, 0x00, 0x72, static_cast<uint8_t>(block & 0x7F),
                                  static_cast<uint8_t>(block >> 7), 0xF7});
        mPorts.WaitForDelivery();
    }

    platform::MemoryMidiPorts& mPorts;
    uint32_t mVersion;
    int mVersionAnswers = 0;
    size_t mSeen = 0;
    std::vector<uint8_t> mImage;
    bool mEnded = false;
};

}  // namespace standin
