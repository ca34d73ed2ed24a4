// CQtBufferReader: the decoder of tracks read through the media framework, a planar buffer reader
// over an extractor of its own (media/QtExtract.h), whose movie stays open for the reader's whole
// life (counted in the song's open-file count), so that several decks decode one file
// independently. Reads in order continue the extraction; any other first frame seeks. A mono source
// is read as one channel, which the base reader puts on both sides.
//
// A movie that does not open leaves the reader closed: every read delivers zeros and 0 frames.
//
// Threads: made on the thread that loads the song, then used by the reader's worker thread (or the
// analyser that drives it) alone.
#pragma once

#include "media/BufferReader.h"

#include <memory>
#include <string>

class CQtInfo;
namespace QTVPK {
class QtExtract;
}

class CQtBufferReader : public CBufferReader {
public:
    CQtBufferReader(CQtInfo* song, CDecodedBlockBuffer* buffer, bool raisePriority);
    ~CQtBufferReader() override;

    // `count` frames from song frame `first`: the frames the movie delivered; those it did not are
    // zero (a short read at the end of the track, or a decoding error, returns what was decoded, so
    // that the caller can tell and try again).
    int32_t ReadFrames(float* left, float* right, int32_t first, int32_t count) override;

    bool IsOpen() const { return mOpen; }

private:
    void Open();
    void Close();

    CQtInfo* mQt;
    std::unique_ptr<QTVPK::QtExtract> mExtractor;
    std::u16string mPath;
    bool mOpen = false;
};
