/*
 * Fills the cached reader's buffer with floats converted from the song's PCM bytes. The
 * constructor opens a file handle of the reader's own and the destructor closes it, each adjusting
 * the song's open-file count. In between, FillCache zeroes the requested stretch, copies the
 * song's current sound format, then seeks, reads and converts piece by piece through mBytes.
 * Because the zeros are written first, any early return after that leaves silence rather than
 * stale samples.
 */
#include "media/AiffBufferReader.h"

#include "core/FileReader.h"
#include "media/AiffInfo.h"

#include <algorithm>

namespace {

// Frames are read in pieces of at most this many bytes, whatever the frame size.
constexpr int64_t kMaxPieceBytes = 1 << 18;

// One sample of `bytes` bytes as float.
float ConvertSample(const uint8_t* p, int32_t bytes, bool littleEndian) {
    switch (bytes) {
        case 1:
            return static_cast<float>(static_cast<int8_t>(p[0])) / 127.0f;
        case 2: {
            const uint32_t raw = littleEndian ? (p[0] | p[1] << 8) : (p[0] << 8 | p[1]);
            return static_cast<float>(static_cast<int16_t>(raw)) / 32767.0f;
        }
        case 3: {
            // The bytes FF FF FE, big-endian, give raw 0xFFFFFE; shifted up to 0xFFFFFE00 the top
            // bit becomes the sign, and the shift back down gives -2.
            const uint32_t raw = littleEndian ? (p[0] | p[1] << 8 | p[2] << 16) : (p[0] << 16 | p[1] << 8 | p[2]);
            // Sign-extended from 24 bits.
            const int32_t x = static_cast<int32_t>(raw << 8) >> 8;
            return static_cast<float>(x) / 8388607.0f;
        }
        default:
            return 0.0f;
    }
}

}  // namespace

CAiffBufferReader::CAiffBufferReader(CAiffInfo* song, CDecodedBlockBuffer* buffer, bool raisePriority)
    : CCachedBufferReader(song, buffer, raisePriority), mAiff(song) {
    SetName(u"CAiffBufferReader");
    if (!mAiff) return;
    mFile = mAiff->OpenSongFile();
    if (mFile) ++mAiff->mOpenFileCount;
}

CAiffBufferReader::~CAiffBufferReader() {
    if (!mFile) return;
    std::fclose(mFile);
    mFile = nullptr;
    mAiff->LowerOpenCount();
}

void CAiffBufferReader::FillCache(float* cache, int32_t first, int32_t frames) {
    if (!cache || frames <= 0 || mChannels <= 0) return;
    // The cache holds mChannels floats per frame, whatever the file holds.
    std::fill_n(cache, static_cast<size_t>(frames) * mChannels, 0.0f);
    AiffSoundFormat format;
    if (!mFile || first < 0 || !mAiff->GetSoundFormat(format) || format.channels == 0) return;
    const int32_t sampleBytes = (format.sampleSize + 7) / 8;
    if (format.sampleSize != 8 && format.sampleSize != 16 && format.sampleSize != 24) return;
    const int64_t frameBytes = static_cast<int64_t>(format.channels) * sampleBytes;
    const int32_t outChannels = std::min<int32_t>(mChannels, format.channels);
    // Negative when `first` lies past the end, hence the clamp. With 1000 frames in the song, a
    // request for 256 from frame 900 gives 100 here, and the other 156 stay zero.
    const int64_t available = std::clamp<int64_t>(static_cast<int64_t>(format.sampleFrames) - first, 0, frames);
    const int32_t pieceFrames = static_cast<int32_t>(std::max<int64_t>(1, kMaxPieceBytes / frameBytes));
    for (int64_t done = 0; done < available;) {
        const int64_t count = std::min<int64_t>(pieceFrames, available - done);
        const int64_t position = format.soundOffset + (first + done) * frameBytes;
        const size_t wanted = static_cast<size_t>(count * frameBytes);
        if (mBytes.size() < wanted) mBytes.resize(wanted);
        if (!Velmar::SeekFileTo(mFile, position)) return;
        const size_t got = std::fread(mBytes.data(), 1, wanted, mFile);
        // A frame cut off by the end of the file is dropped: 10 bytes of 4-byte frames give 2.
        const int64_t whole = static_cast<int64_t>(got) / frameBytes;
        float* out = cache + static_cast<size_t>(done) * mChannels;
        for (int64_t f = 0; f < whole; ++f)
            for (int32_t c = 0; c < outChannels; ++c)
                out[f * mChannels + c] =
                    ConvertSample(mBytes.data() + f * frameBytes + c * sampleBytes, sampleBytes, format.littleEndian);
        // A short read: the rest stays silent.
        if (got < wanted) return;
        done += count;
    }
}
