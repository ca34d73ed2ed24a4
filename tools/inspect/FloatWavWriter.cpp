/*
 * Interleaves two channel arrays into a float WAV whose length is unknown until the end. Open
 * writes the header with both size fields zero, Write appends frames and counts their bytes, and
 * Finish goes back to fill the sizes in. A failed write sets mFailed, which later calls leave set,
 * so checking Finish alone is enough.
 */
#include "FloatWavWriter.h"

#include "media/WaveInfo.h"
#include "platform/FileNames.h"

#include <bit>
#include <cstring>
#include <vector>

static_assert(std::endian::native == std::endian::little, "samples are written in the machine's byte order");

namespace {

constexpr int kHeaderBytes = 46;

void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

}  // namespace

CFloatWavWriter::~CFloatWavWriter() {
    if (mFile) std::fclose(mFile);
}

bool CFloatWavWriter::Open(const std::string& path, uint32_t sampleRate) {
    mFile = platform::OpenFile(platform::FileNameFromUtf8(path), "w+b");
    if (!mFile) return false;
    // A format other than PCM carries the extension size (0) in its "fmt " chunk.
    uint8_t header[kHeaderBytes] = {};
    std::memcpy(header, "RIFF", 4);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 18);
    PutLe16(header + 20, 3);  // IEEE float
    PutLe16(header + 22, 2);
    PutLe32(header + 24, sampleRate);
    // A frame is two 4-byte samples, 8 bytes, so 44100 Hz gives 352800 bytes a second.
    PutLe32(header + 28, sampleRate * 8);
    PutLe16(header + 32, 8);
    PutLe16(header + 34, 32);
    std::memcpy(header + 38, "data", 4);
    mFailed = std::fwrite(header, 1, sizeof header, mFile) != sizeof header;
    return !mFailed;
}

bool CFloatWavWriter::Write(const float* left, const float* right, int32_t count) {
    if (!mFile || count <= 0) return mFile != nullptr;
    std::vector<float> frames(static_cast<size_t>(count) * 2);
    for (int32_t f = 0; f < count; ++f) {
        frames[static_cast<size_t>(f) * 2] = left[f];
        frames[static_cast<size_t>(f) * 2 + 1] = right[f];
    }
    if (std::fwrite(frames.data(), sizeof(float), frames.size(), mFile) != frames.size()) mFailed = true;
    mDataBytes += static_cast<int64_t>(frames.size() * sizeof(float));
    return !mFailed;
}

bool CFloatWavWriter::Finish() {
    if (!mFile) return false;
    uint8_t size[4];
    PutLe32(size, static_cast<uint32_t>(mDataBytes));
    // The data size is the header's last four bytes, at offset 42, just behind the "data" tag at
    // 38.
    if (fseeko(mFile, kHeaderBytes - 4, SEEK_SET) != 0 || std::fwrite(size, 1, 4, mFile) != 4) mFailed = true;
    if (!FixRiffSize(mFile)) mFailed = true;
    // Closing flushes buffered samples, so a full disk may show up only here. The null pointer
    // then keeps the destructor from closing again.
    if (std::fclose(mFile) != 0) mFailed = true;
    mFile = nullptr;
    return !mFailed;
}
