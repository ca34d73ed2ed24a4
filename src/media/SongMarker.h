// CSongMarker: one cue or loop record of a song. Positions are milliseconds; -1 means unset.
// Marker records are plain data; the song's marker editors write them and broadcast
// kSongMarkerChanged afterwards, readers copy them without a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CSongMarker {
public:
    enum Kind : uint8_t { kUnset = 0, kCue = 1, kLoop = 2, kSavedLoop = 3 };

    // Reset values.
    CSongMarker() = default;

    // Start, end and the two values -1; colour, kind, the flag bytes and loop locked 0; no label
    // and no data block.
    void Reset();
    // Copies every field, label and data block included.
    void Assign(const CSongMarker& other);
    // Replaces the label with a copy; null removes it.
    void SetName(const char16_t* name);
    // Replaces the data block with a copy; none for a length of 0 or less.
    void SetData(const void* bytes, int32_t length);

    int32_t mStart = -1;
    // The loop end of a loop or of a cue with a loop; -1 for none.
    int32_t mEnd = -1;
    int32_t mColour = 0;
    uint8_t mKind = kUnset;
    uint8_t mFlag = 0;
    uint8_t mLoopEnabled = 0;
    int32_t mValue1 = -1;
    int32_t mValue2 = -1;
    uint8_t mLoopLocked = 0;
    std::optional<std::u16string> mLabel;
    uint8_t mLastFlag = 0;
    // Per-track bytes this program does not interpret, kept so that a rewrite preserves them.
    std::vector<uint8_t> mData;
};

// The order of cue records by start position: 0 when either is missing; an unset record sorts
// after every set one and equals another unset one.
int CompareMarkerPositions(const CSongMarker* a, const CSongMarker* b);
