// The small displays that keep no record cache: each message is built when its value changes and
// handed to the device's output manager at once, through its raw queue or straight to the port.
//
// CMIDIMixtrackPro4DisplayManager (MixTrack Platinum): per deck of four, the tempo, the song's
// length and the play position as system-exclusive nibble messages, and the elapsed or remaining
// time format as a note. CMIDI202DisplayManager (DJ-202): the tempo of the external deck as a
// pitch-wheel message, the tempo wheel's value as that deck's tempo, and a keep-alive every 300 ms.
// CMIDISB2DisplayManager (DDJ-SB2): per deck of four, the tempo as a nibble message.
//
// Threads: as every display manager (MIDIDisplayManager.h); hub values arrive on the GUI thread and
// the DJ-202's tempo wheel on the MIDI input thread.
#pragma once

#include "controllers/MIDIDisplayManager.h"
#include "deck/UserOutputMessageReceiver.h"
#include "userio/UserIOMessageReceiver.h"

#include <atomic>
#include <cstdint>

// F0 00 20 7F, the address byte, the selector byte (none when negative), `nibbles` (at most 8)
// nibbles of the value, one a byte, most significant first, higher bits dropped, and F7.
struct NibbleMessage {
    uint8_t bytes[16] = {};
    size_t length = 0;
};
NibbleMessage BuildNibbleMessage(uint8_t address, int32_t selector, uint32_t value, int32_t nibbles);

class CMIDIMixtrackPro4DisplayManager : public CMIDIDisplayManager, public CUserOutputMessageReceiver {
public:
    static constexpr int32_t kDecks = 4;

    explicit CMIDIMixtrackPro4DisplayManager(CMIDIOutputManager& output);
    ~CMIDIMixtrackPro4DisplayManager() override;

    // Each deck's song length and position, queued when their whole milliseconds changed.
    void Refresh() override;
    void SendPending(int32_t, bool) override {}
    void OnDeactivate() override;
    // The tempo (queued when it moved by more than 0.001 BPM) and the time format.
    void OnOutputValue(UserIO_MessageData* message) override;

private:
    void QueueValue(int32_t deck, uint8_t selector, uint32_t value, int32_t nibbles);

    CMIDIOutputManager& mOutput;
    float mLastTempo[kDecks] = {};
    bool mLastRemaining[kDecks] = {};
    int32_t mLastPosition[kDecks];
    int32_t mLastLength[kDecks];
};

class CMIDI202DisplayManager : public CMIDIDisplayManager,
                               public CUserOutputMessageReceiver,
                               public CUserIOMessageReceiver {
public:
    static constexpr uint32_t kKeepAliveMs = 300;

    // Connects the external deck whose tempo the controller shows.
    explicit CMIDI202DisplayManager(CMIDIOutputManager& output);
    ~CMIDI202DisplayManager() override;

    void Refresh() override {}
    // The keep-alive, once more than 300 ms have passed since the last.
    void SendPending(int32_t budget, bool all) override;
    void OnDeactivate() override;
    // The external deck's tempo, above 40 BPM, when it changed.
    void OnOutputValue(UserIO_MessageData* message) override;
    // kPitchWheelBPM (tenths of a BPM) becomes the external deck's tempo.
    bool OnUserIOMessage(int32_t id, UserIO_MessageData* message) override;

private:
    CMIDIOutputManager& mOutput;
    uint32_t mLastKeepAlive;
    float mLastTempo = 0.0f;
    MIDIOutRecordList mKeepAlive;
    MIDIOutRecordList mOff;
};

class CMIDISB2DisplayManager : public CMIDIDisplayManager, public CUserOutputMessageReceiver {
public:
    static constexpr int32_t kDecks = 4;

    explicit CMIDISB2DisplayManager(CMIDIOutputManager& output);
    ~CMIDISB2DisplayManager() override;

    void Refresh() override {}
    void SendPending(int32_t, bool) override {}
    // The tempo in whole BPM, queued when it changed.
    void OnOutputValue(UserIO_MessageData* message) override;

private:
    CMIDIOutputManager& mOutput;
    int32_t mLastTempo[kDecks] = {};
};
