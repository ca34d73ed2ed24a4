// ID3 tag reading. CID3Tag is the reading state of one MP3, WAV or AIFF song, embedded in it: one
// pass over an ID3v2 tag (versions 2.2, 2.3, 2.4; at the start of an MP3 file, in the "id3 " chunk of
// a WAV file or the "ID3 " chunk of an AIFF file) fills the song's text fields, comment, BPM, gain,
// cover location and the program's own per-track payloads carried in GEOB frames (cue points,
// loops, beat grid, automatic gain, analysis version, video association). The 128-byte ID3v1 block
// of an MP3 file is read before it, so that ID3v2 values replace ID3v1 values. Three more walks of
// the same tag run on demand: the cover locator, the overview reader and the MP3 frame-index reader.
// The state stays with the song after reading, for the tag writer.
//
// Every size in a tag is taken as untrusted: frames are read through readers held to the tag's and
// each frame's window (core/FileReader.h), buffers are bounded, and a damaged tag ends the walk with
// everything read before it kept.
//
// Threads: no lock of its own. The readers run on the thread that reads the song's tags (library,
// tag reader or the GUI thread during a load) while the song's file is open; the tag writer leaves
// songs with an open file alone.
#pragma once

#include "metadata/ID3V2GenreFormatter.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

class CSongInfo;

class CID3Tag {
public:
    // Receives the body of each text frame.
    uint8_t mTextBuffer[256] = {};
    bool mTbpmSeen = false;
    double mTbpm = 0.0;
    bool mTt22Seen = false;
    float mTt22 = 0.0f;
    bool mFbpmSeen = false;
    float mFbpm = 0.0f;
    // From an "sBPM" frame or the "Velmar Autotags" payload.
    bool mMakerBpmSeen = false;
    float mMakerBpm = 0.0f;
    bool mMakerGainSeen = false;
    float mMakerGain = 0.0f;
    // The third value of a version 1.1 "Velmar Autotags" payload (dB).
    float mGain = 0.0f;
    // The last value of an RVAD, RVA or RVA2 frame, in 1/512 dB.
    int32_t mRelativeVolume = 0;
    int32_t mTrackNumber = 0;
    // A "Velmar Overview" payload of version 1.5 was seen.
    bool mOverviewFramePresent = false;
    // Whether an ID3v1 block was seen by the last ReadID3v1Tag.
    bool mId3v1Present = false;
    // The tag or a frame uses a feature this reader does not undo (compression, encryption,
    // grouping, data-length indicators, a refused header): the writer then leaves the tag alone.
    bool mUnsupportedContent = false;
    bool mTagUnsynch = false;
    // Made from the last TCON/TCO frame read (replacing any earlier one); the writer carries the
    // genre frame over through it.
    std::unique_ptr<CID3V2GenreFormatter> mGenreFormatter;
    // The text encoding of that frame, so that an unchanged genre is written back as it was.
    int mGenreEncoding = 0;
};

// Clears the state (a new song, or the recorder before it writes a recording's tag).
void ResetID3ReadState(CID3Tag& state);
// Lets go of the genre formatter when the song goes.
void ReleaseID3ReadState(CID3Tag& state);

// The header of an ID3v2 tag.
struct ID3v2Header {
    // 0x0200, 0x0300, 0x0400 ...
    uint32_t version = 0;
    uint8_t flags = 0;
    uint32_t size = 0;
    // Header, frames, padding and footer.
    uint32_t totalLength = 0;
    // Where the frame area ends and where its first frame starts, from the tag's first byte.
    uint32_t frameAreaEnd = 0;
    uint32_t firstFrame = 10;
};

// Reads and checks the 10-byte header (and skips an extended header) at the file's position. False
// when there is no "ID3" there or the header is refused (then unsupported content is set).
bool ParseID3v2Header(CID3Tag& state, std::FILE* file, ID3v2Header& header);

// With the file at the tag's first byte: true when an ID3v2 header was found and accepted;
// `consumed` becomes the tag's total length and the file stands after the tag. Without a song only
// the state is filled.
bool ReadID3v2Tag(CID3Tag& state, std::FILE* file, CSongInfo* song, uint32_t& consumed);

// With the file 128 bytes before its end: true when those bytes begin with "TAG"; their texts and
// genre go to the song.
bool ReadID3v1Tag(CID3Tag& state, std::FILE* file, CSongInfo* song);

// The total length of an ID3v2 tag that starts at the file's position (header, body and footer),
// leaving the file after it; 0 when there is none, leaving the file where it was.
uint32_t SkipID3v2Tag(CID3Tag& state, std::FILE* file);

// With the file at the tag's first byte: records the cover picture's location in the song (frame
// position, data position, type and MIME type); reads no image bytes. `offset` becomes the tag's
// total length.
void ReadID3v2Picture(CID3Tag& state, std::FILE* file, CSongInfo* song, uint32_t& offset);

// With the file at the tag's first byte: the stored overview columns into the song's overview
// object (when it has one), and its overview-complete flag.
void ReadID3v2Overview(CID3Tag& state, std::FILE* file, CSongInfo* song, uint32_t& offset);

// With the tag starting at `position`: looks for the first GEOB frame holding the frame-index
// payload ("Velmar Offsets_", version 1.2). For an MP3 song its payload goes to
// CMp3Info::ReadOffsetsPayload straight from the file; the result is then whether the payload was
// accepted. For other songs it is whether the payload is there. `position` becomes the payload's
// file offset; the file's position afterwards is not defined.
bool ReadID3v2FrameIndex(CID3Tag& state, std::FILE* file, CSongInfo* song, uint32_t& position);

// One frame header of a tag walk: the header as read and the first body byte.
struct ID3FrameHeader {
    std::string id;
    uint32_t size = 0;
    uint8_t flags[2] = {};
    int first = 0;
    // File offset of the frame header.
    int64_t position = 0;
    // Body bytes after the first.
    uint32_t remaining = 0;
};

enum class ID3FrameRead {
    kFrame,  // a frame of at least one body byte that lies inside the frame area
    kEmpty,  // a frame of size 0: passed over (its header is stepped over)
    kEnd,    // padding, a header that cannot be read whole, or a frame reaching past the area
};

// Reads the frame header at `at` (and the first body byte) of a tag of the version word, whose
// frame area ends at `areaEnd`. Every walk over a tag's frames, reading or writing, goes through it.
ID3FrameRead ReadID3FrameHeader(std::FILE* file, uint32_t version, int64_t at, int64_t areaEnd, ID3FrameHeader& frame);

// Whether the frame id (3 characters for version 2.2, else 4) is one the text table handles.
bool IsKnownID3Frame(std::string_view id, uint32_t version);

// Text of an ID3 text encoding (0 Latin-1, 1 UTF-16 with byte-order mark or little-endian,
// 2 UTF-16 big-endian unless a mark says otherwise, 3 UTF-8), up to its first terminator.
std::u16string DecodeID3Text(int encoding, const uint8_t* bytes, size_t length);

// The decimal value of a BPM text; above 1000 it is taken as hundredths. Empty gives 0.
double ParseBpmText(std::u16string_view text);

// True when the description, as UTF-8, has at least 4 bytes and begins with "iTun".
bool IsITunesCommentDescription(std::u16string_view description);
