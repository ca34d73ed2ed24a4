// ID3 tag writing: the whole ID3v2 tag of a song (its texts, BPM, gain, comment, cover and the
// program's per-track payloads, then the frames of the old tag that it does not write anew), the
// rewrite of a tag inside the space the old one takes, the single updates of one payload inside an
// existing tag (gain, overview, cue and loop markers) and the 128-byte ID3v1 block. The MP3, WAV and
// AIFF tag writers and the recorder decide where the bytes go; this file makes them.
//
// A tag is built in memory and reaches the file in one positioned write (in place) or as part of a
// rewritten file (the tag writers' temporary file), never frame by frame. The old tag is walked with
// the reader's own frame-header parser (ID3Tag.h), and a tag whose reading met content this program
// does not undo (compression, encryption, grouping, data-length indicators, a refused header) is
// never rewritten.
//
// Runs on the song writer's worker thread. The song's overview and frame index are held by
// references during a write; the beat grid is read under its holder's lock.
#pragma once

#include "metadata/ID3Tag.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class CSongInfo;

// Zero bytes after the frames of a tag written whole, so that later edits fit in place.
constexpr size_t kID3PaddingBytes = 512;

// The kinds of frame the writer makes; their ids per tag version come from GetID3FrameId.
enum ID3FrameKind : int {
    kID3Title = 0,
    kID3Artist,
    kID3Album,
    kID3Genre,
    kID3Comment,
    kID3Grouping,
    kID3Remixer,
    kID3Label,
    kID3Composer,
    kID3Year,
    kID3Bpm,
    kID3HundredthsBpm,
    kID3RelativeVolume,
    kID3Object,
    kID3UserText,
    kID3MakerBpm,
    kID3MakerGain,
    kID3Key,
    kID3Picture,
};

// The id of the kind for the version word (below 0x0300: 2.2; from 0x0400: 2.4); empty when the
// version has no such frame.
std::string_view GetID3FrameId(int kind, uint32_t version);

// A text as an ID3 text: Latin-1 (encoding 0) when every character fits, cut to 255 characters
// beyond 256; otherwise UTF-16 little-endian after the byte-order mark (encoding 1), cut to 126
// characters beyond 254.
std::vector<uint8_t> EncodeID3Text(std::u16string_view text, int& encoding);

// The body of the relative-volume frame for a gain in dB: RVA/RVAD (versions 2.2 and 2.3: sign
// flags 3 when above 0, 16 bits, |gain| x 512 twice, four 0 peak bytes) or RVA2 (2.4: "VelmarGain",
// master channel, gain x 512 signed, no peak).
std::vector<uint8_t> BuildRelativeVolumeBody(double gainDb, uint32_t version);

// A whole tag made in memory.
struct ID3v2TagImage {
    // Header, the song's frames, the carried frames and the padding.
    std::vector<uint8_t> bytes;
    // Header and frames, without the padding.
    size_t contentLength = 0;
    // The old tag's total length (header, frames, padding, footer); 0 when there was none.
    uint32_t oldTotalLength = 0;
};

// Builds the song's complete tag. With a source, the old tag (when one starts at `tagStart`) gives
// the version, the flags and the frames carried over; without one, or without a tag there, the tag
// is version 2.3 with no carried frames. `padding` zero bytes follow the frames and are counted in
// the tag's size. False, with nothing made, when the old tag has content this writer does not undo
// or cannot be read.
bool BuildID3v2Tag(CID3Tag& state, std::FILE* source, int64_t tagStart, CSongInfo& song, size_t padding,
                   ID3v2TagImage& out);

// Writes the song's complete tag (version 2.3, no old tag, no padding) at the file's position, as a
// new recording carries it; its length in bytes, 0 when it could not be made or the file did not take
// it all.
uint32_t WriteID3v2Tag(std::FILE* file, CSongInfo* song);

// Rewrites the tag that starts at `tagStart` of the open ("r+b") file within the space it takes:
// false, with the file untouched, when there is no tag, when it cannot be rewritten, when the new tag
// does not fit, when the old tag claims more than the `space` bytes its container gives it from
// `tagStart`, or when the write fails. The new tag keeps the old total length (its padding fills the
// rest) and its size says so.
bool RewriteID3v2TagInPlace(CID3Tag& state, std::FILE* file, int64_t tagStart, int64_t space, CSongInfo& song);

// Single updates of the tag that starts at `tagStart` (and claims no more than `space` bytes);
// each rewrites the payload of the first frame
// it is meant for, only when the new bytes fit that frame, and answers false (file untouched) when
// there is no such frame, it is too short, the tag is unsynchronised as a whole or the write fails.
// The gain: the first RVA/RVAD of 16 bits per value or RVA2 "VelmarGain".
bool WriteID3v2GainInPlace(CID3Tag& state, double gainDb, std::FILE* file, int64_t tagStart, int64_t space);
// The overview: the first "Velmar Overview" 1.5; false when the song has no overview object.
bool WriteID3v2OverviewInPlace(CID3Tag& state, std::FILE* file, int64_t tagStart, int64_t space, CSongInfo& song);
// Cue points and loops: the first "Velmar Markers_" 2.5.
bool WriteID3v2MarkersInPlace(CID3Tag& state, std::FILE* file, int64_t tagStart, int64_t space, CSongInfo& song);
// Named markers: the first "Velmar Markers2" 1.1, whose payload length is the capacity.
bool WriteID3v2Markers2InPlace(CID3Tag& state, std::FILE* file, int64_t tagStart, int64_t space, CSongInfo& song);

// The ID3v1 block: "TAG", then title, artist, album and comment (each only when Latin-1 can hold
// it, at most 29 bytes), genre byte 12.
std::array<uint8_t, 128> BuildID3v1Tag(CSongInfo& song);
