// CBeatGridHolder: the beat grid of a song, held by value in the song. Only the part the track
// object relies on is here so far: the grid hand-over, the tempo at the main marker and the lock
// flag (tempo and grid locked) that the song reads and writes.
#pragma once

#include <cstdint>

class CBeatGrid;

class CBeatGridHolder {
public:
    // Replaces the active grid.
    void SetGrid(const CBeatGrid* grid);
    // The tempo at the main marker, given the song's length in milliseconds; -1 when there is none.
    double GetMainMarkerPosition(double lengthMs) const;

    uint8_t mLocked = 0;
};
