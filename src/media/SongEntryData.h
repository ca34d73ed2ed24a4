// CSongEntryData: the entry class of song fields, the base of the track object and of the
// play-history entry. It adds the snapshot of a song's fields that the re-read check compares.
#pragma once

#include "media/Entry.h"

class CSongEntryData : public CEntry {
public:
    CSongEntryData();
    ~CSongEntryData() override;

    // Takes the song's path fields, its display texts of the tag and stream fields and its tempo,
    // without change notification. False without a song.
    bool CopyFromSongInfo(CSongInfo* song);
};

// Change detection between the same field of an entry and of a song: 0 when equal (both missing
// included), -1 when one is missing, otherwise by type: texts unit by unit (-1 or 1 at the first
// difference), 32- and 64-bit integers the difference of their low 32 bits, float and double their
// difference truncated toward zero (so values less than 1 apart are equal), -1 for the others.
int CompareFieldValues(int32_t id, CEntry* entry, CEntry* song);
