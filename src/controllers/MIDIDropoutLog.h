// MIDIDropoutLog: what the controllers' jog wheels lose. A timed wheel reports each movement as a
// pair of messages; a pair that arrives broken is a dropout. The wheel elements count them here
// (gMIDIDropouts: unmasked ones the listener may hear, masked ones that were covered up), the
// layout's "MIDI Dropout Indicator" watches the counts, and one kind of fault also becomes a line of
// "MIDI_DROPOUTLOG.txt" in the data folder.
//
// Threads: the MIDI input thread only adds to the atomics (no lock, no allocation, no I/O). The
// log's own writer thread (CMIDIDropoutLog, owned by the MIDI manager) appends the lines owed,
// waking every quarter second and once more when it stops.
#pragma once

#include "platform/Threads.h"

#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>

struct MIDIDropoutCounts {
    std::atomic<int32_t> unmasked{0};
    std::atomic<int32_t> masked{0};
    // "No Time Diff?" lines owed to the log.
    std::atomic<int32_t> unloggedTimeFaults{0};
};
// Program-wide; lives as long as the program.
extern MIDIDropoutCounts gMIDIDropouts;

inline constexpr std::u16string_view kMIDIDropoutLogName = u"MIDI_DROPOUTLOG.txt";
inline constexpr std::u16string_view kNoTimeDiffLine = u"No Time Diff?";

class CMIDIDropoutLog {
public:
    // Starts the writer thread.
    CMIDIDropoutLog();
    // Stop.
    ~CMIDIDropoutLog();
    CMIDIDropoutLog(const CMIDIDropoutLog&) = delete;
    CMIDIDropoutLog& operator=(const CMIDIDropoutLog&) = delete;

    // Ends the writer after a last pass; once.
    void Stop();
    // Appends the lines owed (the writer's pass; a test may call it on its own thread). Returns how
    // many it wrote.
    static int32_t WriteOwedLines();

private:
    platform::Event mWake{false};
    std::atomic<bool> mRunning{true};
    std::thread mWriter;
};
