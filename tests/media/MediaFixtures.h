// What the media tests share besides the test files: file names, the reference decoder's PCM, the
// measure of a decoder's difference from it, and the reading of the float WAV files that
// `velmar-inspect decode` writes.
#pragma once

#include "../support/TestFiles.h"
#include "core/MessageBus.h"
#include "media/BufferReader.h"
#include "media/DecodedBlocks.h"
#include "media/SongFactory.h"
#include "media/WaveInfo.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace media_test {

using testfiles::Bytes;
using testfiles::ReadBytes;
using testfiles::Run;
using testfiles::RunStatus;
using testfiles::ScratchFolder;
using testfiles::ScratchPath;
using testfiles::WriteBytes;

inline std::string Quote(const std::string& text) { return "'" + text + "'"; }

inline std::u16string Utf16(const std::string& path) { return platform::FileNameFromUtf8(path); }

// Decoded audio, interleaved when there are two channels.
struct Pcm {
    int channels = 0;
    std::vector<float> samples;
};

// The reference: libmpg123 with float output, keeping the encoder delay and padding (it skips the
// encoder's information frame). Gapless, it also leaves out what the information frame's LAME tag
// names as the encoder's delay and padding, and the decoder's own delay of 529 samples: the song's
// samples as they went into the encoder.
inline Pcm ReferenceDecode(const std::string& path, bool gapless = false) {
    static const bool initialised = mpg123_init() == MPG123_OK;
    Pcm pcm;
    if (!initialised) return pcm;
    int error = 0;
    mpg123_handle* handle = mpg123_new(nullptr, &error);
    if (!handle) return pcm;
    mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_FORCE_FLOAT | MPG123_QUIET, 0);
    mpg123_param(handle, gapless ? MPG123_ADD_FLAGS : MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    long rate = 0;
    int encoding = 0;
    if (mpg123_open(handle, path.c_str()) == MPG123_OK &&
        mpg123_getformat(handle, &rate, &pcm.channels, &encoding) == MPG123_OK) {
        std::vector<unsigned char> buffer(1 << 16);
        for (;;) {
            size_t done = 0;
            const int result = mpg123_read(handle, buffer.data(), buffer.size(), &done);
            const auto* floats = reinterpret_cast<const float*>(buffer.data());
            pcm.samples.insert(pcm.samples.end(), floats, floats + done / sizeof(float));
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
        }
        mpg123_close(handle);
    }
    mpg123_delete(handle);
    return pcm;
}

// A decoder's accuracy against the reference: within the quantisation noise of 16-bit output (RMS
// below 2^-15 / sqrt(12), peak below 2^-14), and a signal-to-noise ratio (the reference's power over
// the difference's) that float arithmetic reaches and a fault anywhere in the chain does not.
inline const double kRmsLimit = std::ldexp(1.0, -15) / std::sqrt(12.0);
inline const double kPeakLimit = std::ldexp(1.0, -14);
inline constexpr double kSnrFloorDb = 100.0;

struct DecodedDifference {
    double rms = 0.0;
    double peak = 0.0;
    double snrDb = 0.0;  // infinite when the samples agree
};

// Our samples against the reference's, over the samples both have: from `from`, at most `count`.
inline DecodedDifference CompareDecoded(const std::vector<float>& ours, const std::vector<float>& reference,
                                        size_t from = 0, size_t count = std::numeric_limits<size_t>::max()) {
    DecodedDifference d;
    const size_t end = std::min({ours.size(), reference.size(), from > SIZE_MAX - count ? SIZE_MAX : from + count});
    double error = 0.0;
    double power = 0.0;
    for (size_t i = from; i < end; ++i) {
        const double e = double(ours[i]) - double(reference[i]);
        error += e * e;
        power += double(reference[i]) * double(reference[i]);
        d.peak = std::max(d.peak, std::fabs(e));
    }
    d.rms = end > from ? std::sqrt(error / double(end - from)) : 0.0;
    d.snrDb = error > 0.0 ? 10.0 * std::log10(power / error) : std::numeric_limits<double>::infinity();
    return d;
}

inline uint32_t GetLe(const Bytes& bytes, size_t at, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
    return value;
}

struct Decoded {
    std::vector<float> left;
    std::vector<float> right;
};

// The float frames of a 32-bit float stereo WAV, read by the test's own walk of its chunks.
inline bool ReadFloatWave(const std::string& path, uint32_t& rate, Decoded& frames) {
    const Bytes bytes = ReadBytes(path);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return false;
    if (GetLe(bytes, 4, 4) != bytes.size() - 8) return false;
    bool haveFormat = false;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = GetLe(bytes, at + 4, 4);
        const size_t data = at + 8;
        if (data + size > bytes.size()) return false;
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0) {
            if (GetLe(bytes, data, 2) != 3 || GetLe(bytes, data + 2, 2) != 2 || GetLe(bytes, data + 14, 2) != 32)
                return false;
            rate = GetLe(bytes, data + 4, 4);
            haveFormat = true;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0 && haveFormat) {
            for (size_t p = data; p + 8 <= data + size; p += 8) {
                float pair[2];
                std::memcpy(pair, bytes.data() + p, 8);
                frames.left.push_back(pair[0]);
                frames.right.push_back(pair[1]);
            }
            return true;
        }
        at = data + size + size % 2;
    }
    return false;
}

// Songs

// Holds one reference to a song for the length of a test.
class HeldSong {
public:
    explicit HeldSong(CSongInfo* song) : mSong(song) { mSong->AddRef(); }
    ~HeldSong() { mSong->Release(); }
    HeldSong(const HeldSong&) = delete;
    HeldSong& operator=(const HeldSong&) = delete;
    CSongInfo* operator->() const { return mSong; }
    CSongInfo* get() const { return mSong; }
    CWaveInfo* wave() const { return static_cast<CWaveInfo*>(mSong); }
    template <class T>
    T* as() const {
        return static_cast<T*>(mSong);
    }

private:
    CSongInfo* mSong;
};

// The song of a path as the library makes it (by the name), with its info read.
inline CSongInfo* ReadSong(const std::string& path) {
    CSongInfo* song = CreateSongForPath(0, Utf16(path), false, false, false);
    EXPECT_NE(song, nullptr) << path;
    if (!song) song = new CWaveInfo(0, Utf16(path), false);
    song->ReadInfo();
    return song;
}

inline std::u16string FieldText(CSongInfo* song, int32_t id) {
    const char16_t* text = song->GetFieldText(id);
    return text ? std::u16string(text) : std::u16string();
}

inline std::u16string CorruptReason(CSongInfo* song) {
    const char16_t* reason = song->GetCorruptReason();
    return reason ? std::u16string(reason) : std::u16string();
}

// Every frame of the song through its buffer reader, block by block as the analysers read, without
// a deck buffer (whose filter would change the samples).
inline Decoded DecodeAll(CSongInfo* song, int32_t blockFrames = 4096) {
    Decoded decoded;
    std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
    if (!reader) return decoded;
    reader->InitScratchBuffer();
    reader->SetBlockFrames(blockFrames);
    BufferBlock block(BufferBlock::kEmpty, blockFrames, 16);
    const int32_t length = static_cast<int32_t>(song->mLengthFrames);
    for (int32_t index = 0; index * blockFrames < length; ++index) {
        if (!reader->ReadBlock(&block, index)) break;
        const int32_t frames = std::min(blockFrames, length - index * blockFrames);
        EXPECT_EQ(block.validFrames, frames);
        decoded.left.insert(decoded.left.end(), block.left.begin(), block.left.begin() + frames);
        decoded.right.insert(decoded.right.end(), block.right.begin(), block.right.begin() + frames);
    }
    return decoded;
}

// `first`, then pseudo-random values from low to high (inclusive): `count` values in all.
inline std::vector<int32_t> RandomSamples(int32_t low, int32_t high, std::vector<int32_t> first, size_t count,
                                          uint32_t seed) {
    std::vector<int32_t> samples = std::move(first);
    uint32_t state = seed;
    while (samples.size() < count) {
        state = state * 1664525u + 1013904223u;
        samples.push_back(low + static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(high - low + 1)));
    }
    samples.resize(count);
    return samples;
}

inline std::string WriteTemp(const std::string& name, const Bytes& bytes) {
    const std::string path = ScratchPath(name);
    WriteBytes(path, bytes);
    return path;
}

// The base of the format tests: a scratch folder, and the bus messages that reason texts post
// (nobody dispatches them here) discarded after each test.
class FormatTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(ScratchFolder().empty()); }
    void TearDown() override { DiscardPostedMessages(); }
};

}  // namespace media_test
