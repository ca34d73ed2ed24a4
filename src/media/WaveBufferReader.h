// CWaveBufferReader: the decoder of WAV songs, a raw-mode buffer reader. It keeps a file handle of
// its own for its lifetime (the song's open-file count stays raised meanwhile) and converts the
// first two channels of the song's audio chunk to float: unsigned 8-bit, signed 16- and 24-bit PCM;
// wider samples decode as silence, as do frames the file does not supply.
//
// Threads: the reader's worker thread (or the analyser that drives it); the audio record is copied
// from the song under the song's chunk lock on every read.
#pragma once

#include "media/BufferReader.h"

#include <cstdint>
#include <cstdio>
#include <vector>

class CWaveInfo;

class CWaveBufferReader : public CBufferReader {
public:
    // Opens the song's file "rb"; a reader whose file does not open delivers nothing.
    CWaveBufferReader(CWaveInfo* song, CDecodedBlockBuffer* buffer, bool raisePriority);
    // Closes the file and lowers the song's open-file count.
    ~CWaveBufferReader() override;

    // `count` frames from song frame `first` (one float per frame for a mono song, else two);
    // returns count, or 0 without a file or an audio chunk.
    int32_t ReadRaw(float* interleaved, int32_t first, int32_t count) override;

    bool IsFileOpen() const { return mFile != nullptr; }

private:
    CWaveInfo* mWave;
    std::FILE* mFile = nullptr;
    // The file position after the last read, so that reads in order need no seek; -1 when unknown.
    int64_t mFilePosition = -1;
    std::vector<uint8_t> mBytes;
};
