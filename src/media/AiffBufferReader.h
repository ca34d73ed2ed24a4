// CAiffBufferReader: the decoder of AIFF and AIFF-C songs, a cached buffer reader. It keeps a file
// handle of its own for its lifetime (counted in the song's open-file count) and converts signed
// 8-, 16- and 24-bit PCM, big-endian or little-endian ("sowt"), to float: x / 127, x / 32767 and
// x / 8388607, so that the most negative sample lies slightly below -1.0. A mono song gives one
// float per frame; any other gives its first two channels. Other sample sizes, frames past the
// song's length and frames the file does not supply are zeros.
//
// Threads: the reader's worker thread (or the analyser that drives it); the sound format is copied
// from the song under its lock on every cache fill.
#pragma once

#include "media/BufferReader.h"

#include <cstdint>
#include <cstdio>
#include <vector>

class CAiffInfo;

class CAiffBufferReader : public CCachedBufferReader {
public:
    // Opens the song's file "rb"; a reader whose file does not open delivers zeros.
    CAiffBufferReader(CAiffInfo* song, CDecodedBlockBuffer* buffer, bool raisePriority);
    // Closes the file and lowers the song's open-file count.
    ~CAiffBufferReader() override;

    void FillCache(float* cache, int32_t first, int32_t frames) override;

    bool IsFileOpen() const { return mFile != nullptr; }

private:
    CAiffInfo* mAiff;
    std::FILE* mFile = nullptr;
    std::vector<uint8_t> mBytes;
};
