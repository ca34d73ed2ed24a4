// The program's per-track data as the items of its freeform atom in an MP4 file: each item is the
// 44-byte payload head (TrackPayloads.h) followed by a body, in the layouts of the ID3 payloads
// except where MP4 files differ: the cue and loop markers ("mark") are plain big-endian numbers in
// 19-byte entries, the named markers ("mrkr") are padded by the length of their text alone, the
// beat grid ("grid") counts its records in a plain big-endian number, and the relative volume
// ("rvad") and the video association ("vida") have items of their own.
//
// The builders give whole items (head and body); the readers take a whole item as the file holds it
// and never read past its length: a short item is read as far as it holds whole fields, or skipped
// when even its first field is missing. The readers store what they find on the song; which item
// exists at all, and the flags set for an absent item, are the caller's (CQtInfo).
//
// Pure functions over the caller's bytes and song; they run on whichever thread reads or writes the
// song's tags.
#pragma once

#include "metadata/TrackPayloads.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CSongInfo;
class CSongOverview;

// The four-letter types of the items.
constexpr char kMp4OverviewItem[] = "over";
constexpr char kMp4AnalysisItem[] = "anal";
constexpr char kMp4AutotagsItem[] = "gain";
constexpr char kMp4MarkersItem[] = "mark";
constexpr char kMp4Markers2Item[] = "mrkr";
constexpr char kMp4BeatGridItem[] = "grid";
constexpr char kMp4RelativeVolumeItem[] = "rvad";
constexpr char kMp4VideoItem[] = "vida";

constexpr size_t kMp4MarkerEntrySize = 19;
// The head, the count, 14 entries and the track colour.
constexpr size_t kMp4MarkersItemSize = kPayloadHeadSize + 4 + kMp4MarkerEntrySize * 14 + 4;
// Markers2 text and its padding fill whole multiples of this.
constexpr size_t kMp4Markers2Granule = 512;

PayloadBytes BuildMp4OverviewItem(const CSongOverview& overview);
PayloadBytes BuildMp4AnalysisItem(uint16_t version);
PayloadBytes BuildMp4AutotagsItem(double bpm, double gain, double adjust);
// Cue slots 0 to 4 (made when missing) and loops 0 to 8, then the track colour; 318 bytes.
PayloadBytes BuildMp4MarkersItem(CSongInfo& song);
// The Markers2 base64 text with its 0 byte, then 0 bytes up to the next multiple of 512 of that
// length (a full 512 more when it is one already).
PayloadBytes BuildMp4Markers2Item(CSongInfo& song);
PayloadBytes BuildMp4BeatGridItem(const std::vector<CBeatGridRecord>& records);
// 20 x log10(gain) x 512, truncated toward zero, as a signed 16-bit number after a byte 1.
PayloadBytes BuildMp4RelativeVolumeItem(double gain);
// A byte 1, then the two texts as UTF-8, each ended by a 0 byte.
PayloadBytes BuildMp4VideoItem(const std::u16string& video, const std::u16string& effects);

// Readers of whole items (`length` = the item's payload length). Each returns false when the item
// is too short for anything (or of a version it does not read) and nothing was stored.
bool ReadMp4AnalysisItem(CSongInfo& song, const uint8_t* item, size_t length);
// Both gain factors, unless the factor is above 16.
bool ReadMp4RelativeVolumeItem(CSongInfo& song, const uint8_t* item, size_t length);
// Cue slots 0 to 4 and loops 0 to 8, each reset first; the cues sorted when the sort setting is on;
// the track colour after the last entry. Only whole entries are read; the colour only when it is
// there too.
bool ReadMp4MarkersItem(CSongInfo& song, const uint8_t* item, size_t length);
// The Markers2 text decoded with the merge flag set: it adds to what "mark" filled.
bool ReadMp4Markers2Item(CSongInfo& song, const uint8_t* item, size_t length);
// Version 1.0 only: the records the item holds whole become the grid holder's raw records.
bool ReadMp4BeatGridItem(CSongInfo& song, const uint8_t* item, size_t length);
// BPM (and the BPM-known flag), automatic gain (0 kept as -0.001) and its adjustment, and the
// has-automatic-gain flag; the version bytes are not looked at.
bool ReadMp4AutotagsItem(CSongInfo& song, const uint8_t* item, size_t length);
// The video association (none when its text is empty) and the video effects (when the second text
// starts inside the item).
bool ReadMp4VideoItem(CSongInfo& song, const uint8_t* item, size_t length);
// Each whole column into the overview; true when every column then counts as filled.
bool ReadMp4OverviewItem(CSongOverview& overview, const uint8_t* item, size_t length);
