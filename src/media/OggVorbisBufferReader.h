// COggVorbisBufferReader: the decoder of Ogg Vorbis songs, a planar buffer reader over a vorbisfile
// stream of its own, open for the reader's whole life (counted in the song's open-file count), so
// that several decks decode one file independently. A read seeks exactly to its first frame (unless
// the stream already stands there) and takes the decoder's floats as they come: channel 0 to the
// left array and, for a stereo song, channel 1 to the right; further channels are left out.
//
// A stream that did not open (the file went away after the info was read, or is no longer Vorbis)
// leaves the reader without one: the song is marked with why, and every read delivers zeros.
//
// Threads: made on the thread that loads the song, then used by the reader's worker thread (or the
// analyser that drives it) alone.
#pragma once

#include "media/BufferReader.h"

#include <vorbis/vorbisfile.h>

#include <memory>

class COggVorbisInfo;

class COggVorbisBufferReader : public CBufferReader {
public:
    COggVorbisBufferReader(COggVorbisInfo* song, CDecodedBlockBuffer* buffer, bool raisePriority);
    // Clears the stream (closing its file) and lowers the song's open-file count.
    ~COggVorbisBufferReader() override;

    // `count` frames from song frame `first`: returns count when all were decoded; otherwise the
    // rest of both arrays is zero and the result is 0 (end of stream, a seek beyond it, any decoding
    // error, or no stream).
    int32_t ReadFrames(float* left, float* right, int32_t first, int32_t count) override;

    bool IsStreamOpen() const { return mOpen; }

private:
    COggVorbisInfo* mOgg;
    std::unique_ptr<OggVorbis_File> mState;
    bool mOpen = false;
};
