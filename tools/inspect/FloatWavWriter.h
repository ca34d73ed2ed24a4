// Writes planar float frames as a 32-bit float stereo WAV: a 46-byte header (format tag 3) and the
// interleaved frames. The sizes are written when the file is finished.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class CFloatWavWriter {
public:
    CFloatWavWriter() = default;
    ~CFloatWavWriter();
    CFloatWavWriter(const CFloatWavWriter&) = delete;
    CFloatWavWriter& operator=(const CFloatWavWriter&) = delete;

    // Creates (or truncates) the file and writes the header; false when it cannot be written.
    bool Open(const std::string& path, uint32_t sampleRate);
    // Appends `count` frames.
    bool Write(const float* left, const float* right, int32_t count);
    // Writes the sizes and closes the file; false when any write failed.
    bool Finish();

private:
    std::FILE* mFile = nullptr;
    int64_t mDataBytes = 0;
    bool mFailed = false;
};
