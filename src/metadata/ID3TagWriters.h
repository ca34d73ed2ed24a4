// The tag writers of the files that keep an ID3v2 tag: MP3 (the tag at the start of the file and,
// when the file has one, the ID3v1 block at its end), WAV (the tag in an "id3 " chunk) and AIFF or
// AIFF-C (the tag in an "ID3 " chunk). The tag bytes come from ID3Writer.h; each writer finds where
// its file keeps the tag for the in-place updates and lays out the new file for a full rewrite:
// - MP3: the new tag (with 512 bytes of padding), the audio up to the ID3v1 block, a fresh ID3v1
//   block when the file had one;
// - WAV: the RIFF header, every chunk but the old "id3 " chunk and the RIFF INFO items that the tag
//   carries, then a new "id3 " chunk at the end; the RIFF size is the new length minus 8 and the
//   length is even. A file whose RIFF size is not its length minus 8, or whose chunks run past the
//   RIFF end, is not rewritten;
// - AIFF: the form header, every chunk but the old "ID3 " chunk (odd lengths keep their pad byte),
//   then a new "ID3 " chunk (padded to even) at the end; the FORM size is the new length minus 8.
// No writer grows a tag inside the song's file: a tag that does not fit goes to the full rewrite.
//
// Threads: the song writer's worker thread (CTagWriter).
#pragma once

#include "metadata/ID3Tag.h"
#include "metadata/ID3Writer.h"
#include "metadata/TagWriter.h"

class CID3TagWriter : public CTagWriter {
public:
    CID3TagWriter(CSongInfo* song, CID3Tag& state) : CTagWriter(song), mState(state) {}

    bool WriteInPlace() override;
    // The gain in dB is 20 x log10 of the song's gain factor.
    bool WriteGain() override;
    bool WriteOverview() override;
    // Markers_ and Markers2; true only when both were updated.
    bool WriteMarkers() override;

protected:
    // The tag's first byte in the open file and the bytes the file gives it from there; false when
    // the file keeps no tag.
    virtual bool LocateTag(std::FILE* file, int64_t& start, int64_t& space) = 0;
    // After a successful in-place rewrite of the tag.
    virtual void AfterInPlace(std::FILE*) {}
    // The song's new tag with its padding, from the old one at `tagStart` of the source (none
    // without a source); a tag that cannot be rewritten refuses the rewrite.
    Plan BuildTag(std::FILE* source, int64_t tagStart, ID3v2TagImage& tag);

    CID3Tag& mState;
};

class CMp3TagWriter final : public CID3TagWriter {
public:
    CMp3TagWriter(CSongInfo* song, CID3Tag& state) : CID3TagWriter(song, state) {}

protected:
    bool LocateTag(std::FILE* file, int64_t& start, int64_t& space) override;
    // Rewrites an ID3v1 block that the file has.
    void AfterInPlace(std::FILE* file) override;
    Plan PlanRewrite(std::FILE* source, int64_t length) override;
};

class CWaveTagWriter final : public CID3TagWriter {
public:
    CWaveTagWriter(CSongInfo* song, CID3Tag& state) : CID3TagWriter(song, state) {}

protected:
    bool LocateTag(std::FILE* file, int64_t& start, int64_t& space) override;
    Plan PlanRewrite(std::FILE* source, int64_t length) override;
};

class CAiffTagWriter final : public CID3TagWriter {
public:
    CAiffTagWriter(CSongInfo* song, CID3Tag& state) : CID3TagWriter(song, state) {}

protected:
    bool LocateTag(std::FILE* file, int64_t& start, int64_t& space) override;
    Plan PlanRewrite(std::FILE* source, int64_t length) override;
};
