// MIDIOutRecord: one MIDI record, {time in milliseconds, length, 512 bytes of one or more complete
// MIDI messages}. The same layout carries an input packet from the driver (a short message has
// length 3) and a record to send (length 3 goes out as a short message, any other length as one
// system-exclusive message). A record to send may carry the steady-clock time it is due at, for a
// port that holds messages until their time. A value type; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

struct MIDIOutRecord {
    static constexpr size_t kMaxBytes = 512;

    uint32_t time = 0;
    uint32_t length = 0;
    uint8_t bytes[kMaxBytes] = {};
    double dueMicroseconds = 0.0;  // steady clock; 0 sends at once

    // A record of the bytes (at most kMaxBytes of them).
    static MIDIOutRecord Of(const uint8_t* data, size_t count, uint32_t timeMs = 0) {
        MIDIOutRecord record;
        record.time = timeMs;
        record.length = static_cast<uint32_t>(count < kMaxBytes ? count : kMaxBytes);
        if (record.length) std::memcpy(record.bytes, data, record.length);
        return record;
    }
};

using MIDIOutRecordList = std::vector<MIDIOutRecord>;
