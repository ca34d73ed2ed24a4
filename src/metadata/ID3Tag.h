// CID3Tag: the state of the ID3 reading code, one per song that stores ID3 tags. The reading of
// tag texts, pictures and overviews joins later; what is here is what the MP3 stream needs now:
// finding where the audio starts and reading the stored frame index.
#pragma once

#include "metadata/ID3V2GenreFormatter.h"

#include <cstdint>
#include <cstdio>
#include <memory>

class CSongInfo;

class CID3Tag {
public:
    // Whether an ID3v1 block was seen by the last ReadID3v1Tag.
    bool mId3v1Present = false;
    // Made from the last TCON/TCO frame read (replacing any earlier one); the writer carries the
    // genre frame over through it.
    std::unique_ptr<CID3V2GenreFormatter> mGenreFormatter;
};

// The total length of an ID3v2 tag that starts at the file's position (header, body and footer),
// leaving the file after it; 0 when there is none, leaving the file where it was.
uint32_t SkipID3v2Tag(CID3Tag& state, std::FILE* file);

// With the file 128 bytes before its end: true when those bytes begin with "TAG". The texts are not
// taken into the song yet.
bool ReadID3v1Tag(CID3Tag& state, std::FILE* file, CSongInfo* song);

// With the file at the tag's first byte: true when an ID3v2 tag is there; `consumed` becomes its
// total length and the file stands after it. The frames are not taken into the song yet.
bool ReadID3v2Tag(CID3Tag& state, std::FILE* file, CSongInfo* song, uint32_t& consumed);

// With the file at its start: looks through the ID3v2 tag (versions 2.3 and 2.4) for the first GEOB
// frame holding the frame-index record ("Velmar Offsets_", version 1.2). For an MP3 song its payload
// goes to CMp3Info::ReadOffsetsPayload; the result is then whether the payload was accepted. For
// other songs it is whether the record is there. The file's position afterwards is not defined.
bool ReadID3v2FrameIndex(CID3Tag& state, std::FILE* file, CSongInfo* song, uint32_t& position);
