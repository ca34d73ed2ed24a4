// The "Velmar Markers_" payload: five cue points, nine loops and the track colour of a song, read in
// versions 1.4, 2.2, 2.3 and 2.5 and written in version 2.5. Numbers are kept free of 0xFF bytes so
// that the payload can be updated in place: positions as 5-byte values (7 bits per byte, the first
// byte holding bits 31-28 with the sign, so -1 is 7F 7F 7F 7F 7F), colours and counts syncsafe.
//
// Runs on whichever thread reads or writes the song's tags. The song's marker records are plain
// data; readers of the song copy them without a lock, as everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CSongInfo;

constexpr size_t kMarkersEntrySize = 22;
constexpr uint32_t kMarkersWrittenCount = 14;
// The count, 14 entries and the colour.
constexpr size_t kMarkersPayloadSize = 4 + kMarkersEntrySize * kMarkersWrittenCount + 4;

// The sort-cues-chronologically setting, which the central controller keeps here while it lives (off
// without a controller): the marker readers sort the cue slots by position after reading when it is
// on. Any thread.
bool SortsCuesChronologically();
void SetSortsCuesChronologically(bool on);

void WriteMarkerValue(uint8_t* out, int32_t value);
int32_t ReadMarkerValue(const uint8_t* bytes);

// Version 2.5 from cue slots 0 to 4 and loop records 0 to 8 (316 bytes).
std::vector<uint8_t> BuildMarkersPayload(CSongInfo& song);

// Reads a payload of the given version into the song. `merge`: a markers payload of the same tag
// was read before, so the records are added to rather than reset. Entries are read only while the
// payload holds them whole. False (nothing read) for a version this reader does not know.
bool ReadMarkersPayload(CSongInfo& song, const uint8_t* payload, size_t length, uint8_t major, uint8_t minor,
                        bool merge);
