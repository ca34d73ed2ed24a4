// The "Velmar Markers2" codec: a song's cue points and loops with their names and data blocks, the
// track colour, the BPM lock and entries this program does not know, as a list of named entries
// (name, 0 byte, 32-bit big-endian length, data) after the version 1.1 and ended by an empty name,
// stored as base64 text (Base64.h). The same bytes serve every container; the ID3 GEOB form pads the
// text with 0 bytes to a multiple of 512 over head and payload.
//
// Runs on whichever thread reads or writes the song's tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CSongInfo;

// The Markers2 data of the song with its final 0 byte; false when a capacity is given (>= 0) and
// the data without that byte exceeds it.
bool BuildMarkers2Data(CSongInfo& song, int64_t capacity, std::vector<uint8_t>& out);
// The base64 text of the data and its length counted with a final 0 byte; false when a capacity is
// given and either the data or the text with its 0 exceeds it.
bool EncodeMarkers2(CSongInfo& song, int64_t capacity, std::string& text, size_t& length);
// The GEOB payload: the text, its 0 byte and 0 bytes up to the next multiple of 512 counted with the
// 44-byte head (a full 512 more when it is one already).
std::vector<uint8_t> BuildMarkers2Payload(CSongInfo& song);

// Decodes base64 text (characters outside the alphabet skipped) and parses it; false when nothing
// decodes. `merge`: a Markers_ payload of the same tag filled the records first.
bool DecodeMarkers2(size_t length, CSongInfo& song, const char* text, bool merge);
bool ParseMarkers2Data(size_t length, CSongInfo& song, const uint8_t* bytes, bool merge);

// Held by a tag reader while it reads a song's tags on this thread. A colour entry normally has a
// song whose markers were never read read its tags first; inside a tag read that would start the
// same read again (and reuse its open file), so it is left out there.
class CTagReadScope {
public:
    CTagReadScope();
    ~CTagReadScope();
    CTagReadScope(const CTagReadScope&) = delete;
    CTagReadScope& operator=(const CTagReadScope&) = delete;
    static bool IsActive();

private:
    bool mOuter;
};
