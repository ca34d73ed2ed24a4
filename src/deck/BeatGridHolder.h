// CBeatGridHolder: the beat grid of a song, held by value in the song. Only the part the track
// object relies on is here so far: the grid hand-over, the tempo at the main marker and the lock
// flag (tempo and grid locked) that the song reads and writes, and the raw grid records a tag
// reader hands over until a deck builds the grid from them.
#pragma once

#include <cstdint>
#include <vector>

class CBeatGrid;

// One stored grid record as a tag holds it, in machine order: the marker's position in seconds and,
// for every marker but the last, the beats to the next marker (a signed integer); for the last marker
// the BPM of its segment (the bits of a float).
struct CBeatGridRecord {
    float position = 0.0f;
    uint32_t value = 0;
};

class CBeatGridHolder {
public:
    // Keeps the records read from a tag in place of earlier ones; the grid origin becomes 3 (read).
    void SetRawData(std::vector<CBeatGridRecord> records);
    // The records kept from a tag and not yet built into a grid.
    const std::vector<CBeatGridRecord>& GetRawRecords() const { return mRawRecords; }

    // Replaces the active grid.
    void SetGrid(const CBeatGrid* grid);
    // The tempo at the main marker, given the song's length in milliseconds; -1 when there is none.
    double GetMainMarkerPosition(double lengthMs) const;

    uint8_t mLocked = 0;
    // 0 none, 1 and 2 made by the analysis (without and with a known BPM), 3 read or edited.
    int32_t mGridOrigin = 0;

private:
    std::vector<CBeatGridRecord> mRawRecords;
};
