#include "media/WaveBufferReader.h"

#include "media/WaveInfo.h"

#include <algorithm>

namespace {

// Frames are read in pieces of at most this many bytes: a block align of up to 65535 bytes must
// not make one block's read allocate hundreds of megabytes.
constexpr int64_t kMaxPieceBytes = 1 << 18;

// One sample of `bytes` bytes (little-endian) as float.
float ConvertSample(const uint8_t* p, int32_t bytes) {
    switch (bytes) {
        case 1:
            return static_cast<float>((p[0] - 128) * 0.007874016);
        case 2: {
            const int32_t x = static_cast<int16_t>(p[0] | p[1] << 8);
            // x * 32769 / 2^30 is exact in double; one rounding to float.
            return static_cast<float>(static_cast<double>(x * 32769) / 1073741824.0);
        }
        case 3: {
            const int32_t x = static_cast<int32_t>(static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16) << 8) >> 8;
            return static_cast<float>(x) * (1.0f / 8388608.0f);
        }
        default:
            return 0.0f;
    }
}

}  // namespace

CWaveBufferReader::CWaveBufferReader(CWaveInfo* song, CDecodedBlockBuffer* buffer, bool raisePriority)
    : CBufferReader(song, buffer, raisePriority), mWave(song) {
    SetName(u"CWaveBufferReader");
    if (!mWave) return;
    mFile = mWave->OpenSongFile();
    if (mFile) ++mWave->mOpenFileCount;
}

CWaveBufferReader::~CWaveBufferReader() {
    if (!mFile) return;
    std::fclose(mFile);
    mFile = nullptr;
    mWave->LowerOpenCount();
}

int32_t CWaveBufferReader::ReadRaw(float* interleaved, int32_t first, int32_t count) {
    WaveDataChunk audio;
    if (!mFile || !interleaved || count <= 0 || mChannels <= 0 || !mWave->GetAudioChunk(audio)) return 0;
    const int32_t outChannels = std::min(mChannels, 2);
    std::fill_n(interleaved, static_cast<size_t>(count) * mChannels, 0.0f);
    const int64_t align = audio.blockAlign;
    const int32_t sampleBytes = (audio.bitsPerSample + 7) / 8;
    if (align > 0 && sampleBytes >= 1 && sampleBytes <= 3) {
        const int32_t pieceFrames = static_cast<int32_t>(std::max<int64_t>(1, kMaxPieceBytes / align));
        for (int32_t done = 0; done < count;) {
            const int32_t frames = std::min(pieceFrames, count - done);
            const int64_t frame = static_cast<int64_t>(first) + done;
            // Only bytes of the audio chunk are audio; anything else is silence.
            const int64_t start = frame * align;
            const int64_t wanted = std::clamp<int64_t>(audio.size - start, 0, frames * align);
            size_t got = 0;
            if (frame >= 0 && wanted > 0) {
                const int64_t position = audio.offset + start;
                if (position == mFilePosition || fseeko(mFile, static_cast<off_t>(position), SEEK_SET) == 0) {
                    if (mBytes.size() < static_cast<size_t>(wanted)) mBytes.resize(static_cast<size_t>(wanted));
                    got = std::fread(mBytes.data(), 1, static_cast<size_t>(wanted), mFile);
                    mFilePosition = got == static_cast<size_t>(wanted) ? position + wanted : -1;
                } else {
                    mFilePosition = -1;
                }
            }
            float* out = interleaved + static_cast<size_t>(done) * mChannels;
            for (int32_t f = 0; f < frames; ++f) {
                for (int32_t c = 0; c < outChannels; ++c) {
                    // A mono chunk under a stereo song gives its one channel on both.
                    const int64_t channel = audio.channels > c ? c : 0;
                    const int64_t at = f * align + channel * sampleBytes;
                    if (at + sampleBytes <= static_cast<int64_t>(got))
                        out[static_cast<size_t>(f) * mChannels + c] = ConvertSample(mBytes.data() + at, sampleBytes);
                }
            }
            done += frames;
        }
    }
    return count;
}
