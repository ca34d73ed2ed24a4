// The program's own per-track data as payloads of bytes that do not depend on the container: the
// common 44-byte head (MIME type, description, version) and the bodies of the analysis version,
// overview, beat grid, automatic gain and BPM ("Autotags") and video association payloads. In MP3,
// WAV and AIFF files each is the body of an ID3v2 GEOB frame after its encoding byte. The cue and
// loop payloads live in MarkersPayload.h and Markers2.h; the MP3 frame index is parsed by
// CMp3Info::ReadOffsetsPayload.
//
// Every parser takes the payload's length from the file as untrusted: nothing is read past it.
// Pure functions over the caller's bytes and song; they run on whichever thread reads or writes the
// song's tags.
#pragma once

#include "deck/BeatGridHolder.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CSongOverview;

using PayloadBytes = std::vector<uint8_t>;

constexpr size_t kPayloadHeadSize = 44;
constexpr size_t kPayloadDescriptionSize = 15;
constexpr size_t kOverviewColumns = 240;
constexpr size_t kOverviewColumnBytes = 16;
constexpr size_t kOverviewPayloadSize = kOverviewColumns * kOverviewColumnBytes;
// The text buffer that a video text is read into.
constexpr size_t kPayloadTextBufferSize = 256;

constexpr char kAnalysisDescription[] = "Velmar Analysis";
constexpr char kOverviewDescription[] = "Velmar Overview";
constexpr char kOffsetsDescription[] = "Velmar Offsets_";
constexpr char kMarkersDescription[] = "Velmar Markers_";
constexpr char kMarkers2Description[] = "Velmar Markers2";
constexpr char kBeatGridDescription[] = "Velmar BeatGrid";
constexpr char kVideoAssocDescription[] = "Velmar VidAssoc";
constexpr char kVideoEffectsDescription[] = "Velmar VidEffex";
constexpr char kAutotagsDescription[] = "Velmar Autotags";
constexpr char kRelativeVolumeDescription[] = "Velmar RelVolAd";

struct PayloadHead {
    // The 15 characters of the description.
    std::string description;
    uint8_t major = 0;
    uint8_t minor = 0;
};

// Big-endian and syncsafe (7 bits per byte) numbers of the payloads.
uint32_t ReadBigEndian32(const uint8_t* bytes);
void WriteBigEndian32(uint8_t* out, uint32_t value);
uint32_t ReadSyncsafe32(const uint8_t* bytes);
void WriteSyncsafe32(uint8_t* out, uint32_t value);

// The 44 bytes of a head; true when its MIME type begins with "application/octet-stream".
bool ParsePayloadHead(const uint8_t* head, PayloadHead& out);
PayloadBytes BuildPayloadHead(const char* description, uint8_t major, uint8_t minor);

// Overview 1.5: 240 columns of 16 bytes, stored with 0 written as 1 and 255 as 254.
PayloadBytes BuildOverviewPayload(const CSongOverview& overview);
// True when all 3840 bytes are there and none is 0 (a stored overview that is complete).
bool IsOverviewPayloadComplete(const uint8_t* payload, size_t length);
// Each whole column of the payload into the overview; true when every column then counts as filled.
bool StoreOverviewPayload(CSongOverview& overview, const uint8_t* payload, size_t length);

// BeatGrid 1.0: the record count, the records (position float, beats or last BPM; each 4-byte group
// big-endian), one more byte (0). The count is syncsafe in ID3 payloads and a plain big-endian
// number in MP4 items; it is read as it is written, and only the records that the payload holds
// are taken.
enum class GridCount { kSyncsafe, kPlain };
PayloadBytes BuildBeatGridPayload(const std::vector<CBeatGridRecord>& records, GridCount count = GridCount::kSyncsafe);
bool ParseBeatGridPayload(const uint8_t* payload, size_t length, std::vector<CBeatGridRecord>& records,
                          GridCount count = GridCount::kSyncsafe);

// Autotags: BPM "%.2f", automatic gain "%.3f" and (1.1) adjustment "%.3f", each ended by a 0 byte.
struct AutotagsTexts {
    std::u16string bpm;
    std::u16string gain;
    std::optional<std::u16string> adjust;
};
PayloadBytes BuildAutotagsPayload(double bpm, double gain, double adjust);
// Versions 1.0 (two texts) and 1.1 (three); false for other versions or no first text.
bool ParseAutotagsPayload(const uint8_t* payload, size_t length, uint8_t minor, AutotagsTexts& out);

// VidAssoc 1.0 (Latin-1 text and two 0 bytes) and VidEffex 1.0 (UTF-16 little-endian and a 16-bit
// 0), each after its 32-bit length. At most the 256-byte text buffer and never more than the payload
// holds is read.
PayloadBytes BuildVideoAssocPayload(const std::u16string& text);
PayloadBytes BuildVideoEffectsPayload(const std::u16string& text);
std::u16string ParseVideoTextPayload(const uint8_t* payload, size_t length, bool utf16);
