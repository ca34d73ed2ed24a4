// The MPEG audio decoder checked against a reference decoder (libmpg123, float output, no gapless
// trimming) on real streams made at test time: a stereo test signal (two sweeps, noise and short
// bursts that force short blocks) encoded with lame, ffmpeg's mp2 and shine encoders and twolame,
// castanet-like clicks over a quiet tone (short blocks next to near silence) encoded with lame, and
// layer I streams written by a small test-only encoder (no installed tool makes layer I). The
// accuracy: RMS and peak difference and signal-to-noise ratio against the reference's output.
// Then the bad-data behaviour: truncated files, junk, damaged side information and main data,
// frames of another layer, wrong check words, seeking and the end of the stream.
#include "MediaFixtures.h"
#include "core/MessageBus.h"
#include "media/Mp3Info.h"
#include "media/SongFrameIndex.h"
#include "media/mpeg/Ibitstream.h"
#include "media/mpeg/MpegFrameHeader.h"
#include "media/mpeg/MpegStreamDecoder.h"
#include "media/mpeg/MpegTables.h"
#include "media/mpeg/PolyphaseSynthesis.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>
#include <mpg123.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace media_test;

// Files

// The test signal, 4 s of 44.1 kHz stereo: a rising sweep on the left and a falling one on the
// right, white noise, and 16 bursts of loud noise 10 ms long (they make the encoders switch to short
// blocks). Its peak stays near 0.65, so that neither decoder clips.
const std::string& TestSignal() {
    static const std::string path = [] {
        const std::string out = ScratchPath("signal.wav");
        const std::string sweep = ScratchPath("sweep.wav");
        const std::string noise = ScratchPath("noise.wav");
        const std::string bursts = ScratchPath("bursts.wav");
        const std::string sox = "sox -n -r 44100 -c 2 -b 16 ";
        const bool made = Run(sox + Quote(sweep) + " synth 4 sine 20-18000 sine 18000-20 gain -8") &&
                          Run(sox + Quote(noise) + " synth 4 whitenoise gain -18") &&
                          Run(sox + Quote(bursts) + " synth 0.01 whitenoise gain -4 pad 0 0.24 repeat 15") &&
                          Run("sox -m " + Quote(sweep) + " " + Quote(noise) + " " + Quote(bursts) + " -b 16 " +
                              Quote(out));
        return made ? out : std::string();
    }();
    return path;
}

// 4.5 s of 44.1 kHz stereo castanet-like clicks: 30 bursts of noise 4 ms long that die away at
// once, 150 ms apart, over a two-note tone 30 dB down. Each click makes the encoder switch to short
// blocks and back while the tone keeps the granules around it from being empty.
const std::string& ClickSignal() {
    static const std::string path = [] {
        const std::string out = ScratchPath("clicks.wav");
        const std::string clicks = ScratchPath("click-bursts.wav");
        const std::string tone = ScratchPath("click-tone.wav");
        const std::string sox = "sox -n -r 44100 -c 2 -b 16 ";
        const bool made =
            Run(sox + Quote(clicks) + " synth 0.004 whitenoise fade q 0 0.004 0.0035 gain -3 pad 0 0.146 repeat 29") &&
            Run(sox + Quote(tone) + " synth 4.5 sine 330 sine 495 gain -30") &&
            Run("sox -m " + Quote(tone) + " " + Quote(clicks) + " -b 16 " + Quote(out));
        return made ? out : std::string();
    }();
    return path;
}

// Encodes a signal (the test signal unless another is given) with a command in which {in} and
// {out} stand for the two files; the file is made once per run. Empty when the tool failed.
std::string Encode(const std::string& name, const std::string& command, const std::string& input = TestSignal()) {
    static std::map<std::string, std::string> made;
    if (auto it = made.find(name); it != made.end()) return it->second;
    const std::string out = ScratchPath(name);
    std::string line = command;
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"{in}", Quote(input)},
                                     std::pair<std::string, std::string>{"{out}", Quote(out)}}) {
        for (size_t at = line.find(key); at != std::string::npos; at = line.find(key))
            line.replace(at, key.size(), value);
    }
    const std::string result = !input.empty() && Run(line) ? out : std::string();
    made[name] = result;
    return result;
}

// A test-only frame walker, from the standard's header layout: finds each frame's sync and steps
// over it by the length its header gives.

struct Frame {
    uint32_t offset = 0;
    uint32_t size = 0;  // with the header
    int layer = 0;
    bool mpeg1 = false;
    bool crc = false;
    int sampleRateIndex = 0;
    int channelMode = 0;
    int modeExtension = 0;
};

int BitRateKbps(bool mpeg1, int layer, int index) {
    static const int kMpeg1[3][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const int kMpeg2Layer1[15] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256};
    static const int kMpeg2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    if (mpeg1) return kMpeg1[layer - 1][index];
    return layer == 1 ? kMpeg2Layer1[index] : kMpeg2[index];
}

int SampleRate(bool mpeg1, int index) {
    static const int kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    return kRates[mpeg1 ? 1 : 0][index];
}

std::vector<Frame> WalkFrames(const Bytes& bytes) {
    std::vector<Frame> frames;
    size_t i = 0;
    if (bytes.size() >= 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3')
        i = 10 + ((bytes[6] & 0x7Fu) << 21 | (bytes[7] & 0x7Fu) << 14 | (bytes[8] & 0x7Fu) << 7 | (bytes[9] & 0x7Fu));
    while (i + 4 <= bytes.size()) {
        const uint32_t h = uint32_t(bytes[i]) << 24 | uint32_t(bytes[i + 1]) << 16 | uint32_t(bytes[i + 2]) << 8 |
                           bytes[i + 3];
        Frame f;
        f.mpeg1 = (h >> 19) & 1;
        f.layer = 4 - int((h >> 17) & 3);
        const int rateIndex = (h >> 12) & 15;
        f.sampleRateIndex = (h >> 10) & 3;
        if ((h >> 21) != 0x7FF || !((h >> 20) & 1) || f.layer == 4 || rateIndex == 0 || rateIndex == 15 ||
            f.sampleRateIndex == 3) {
            ++i;
            continue;
        }
        f.crc = !((h >> 16) & 1);
        f.channelMode = (h >> 6) & 3;
        f.modeExtension = (h >> 4) & 3;
        const int padding = (h >> 9) & 1;
        const int rate = BitRateKbps(f.mpeg1, f.layer, rateIndex) * 1000;
        const int sampleRate = SampleRate(f.mpeg1, f.sampleRateIndex);
        if (f.layer == 1)
            f.size = uint32_t((12 * rate / sampleRate + padding) * 4);
        else
            f.size = uint32_t((f.layer == 3 && !f.mpeg1 ? 72 : 144) * rate / sampleRate + padding);
        if (i + f.size > bytes.size()) break;
        f.offset = uint32_t(i);
        frames.push_back(f);
        i += f.size;
    }
    return frames;
}

int SideInfoBytes(const Frame& f) { return f.mpeg1 ? (f.channelMode == 3 ? 17 : 32) : (f.channelMode == 3 ? 9 : 17); }

// Whether a layer III frame carries an encoder's information tag (which the reference skips).
bool HasInformationTag(const Bytes& bytes, const Frame& f) {
    if (f.layer != 3) return false;
    auto at = [&](size_t offset, const char* tag) {
        return f.offset + offset + 4 <= bytes.size() && std::memcmp(&bytes[f.offset + offset], tag, 4) == 0;
    };
    // Encoders differ on whether the tag follows the check word of a protected frame.
    const size_t side = 4 + SideInfoBytes(f);
    for (const size_t offset : {side, side + 2})
        if (at(offset, "Xing") || at(offset, "Info")) return true;
    return at(36, "VBRI");
}

int SamplesPerFrame(const Frame& f) { return f.layer == 1 ? 384 : (f.layer == 3 && !f.mpeg1) ? 576 : 1152; }

// How many granules of each channel in the layer III frames use each block type: [0] to [3] by
// type, [4] the mixed blocks. Read from the side information by the standard's field widths.
std::array<int, 5> CountBlockTypes(const Bytes& bytes, const std::vector<Frame>& frames) {
    std::array<int, 5> counts{};
    for (const Frame& f : frames) {
        if (f.layer != 3) continue;
        size_t bit = (f.offset + 4 + (f.crc ? 2 : 0)) * 8;
        auto take = [&](int n) {
            uint32_t v = 0;
            for (int i = 0; i < n; ++i, ++bit) v = v << 1 | ((bytes[bit >> 3] >> (7 - (bit & 7))) & 1u);
            return v;
        };
        const int channels = f.channelMode == 3 ? 1 : 2;
        take(f.mpeg1 ? 9 : 8);                                              // main_data_begin
        take(f.mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));  // private bits
        if (f.mpeg1) take(4 * channels);                                    // scfsi
        for (int gr = 0; gr < (f.mpeg1 ? 2 : 1); ++gr)
            for (int ch = 0; ch < channels; ++ch) {
                take(12 + 9 + 8 + (f.mpeg1 ? 4 : 9));  // part2_3_length to scalefac_compress
                if (take(1)) {
                    const uint32_t type = take(2);
                    ++counts[take(1) ? 4 : type];
                    take(2 * 5 + 3 * 3);  // table_select, subblock_gain
                } else {
                    ++counts[0];
                    take(3 * 5 + 4 + 3);  // table_select, region counts
                }
                take(f.mpeg1 ? 3 : 2);
            }
    }
    return counts;
}

// One decoder on one song, closed and let go the way its owner does.
class Session {
public:
    explicit Session(const std::string& path) : mSong(new CMp3Info(0, Utf16(path), false)), mPath(path) {
        mSong->AddRef();
    }
    ~Session() {
        Close();
        mSong->Release();
        DiscardPostedMessages();
    }

    bool Open(const Frame& first) {
        mOpen = decoder.Open(Utf16(mPath), first.layer, SamplesPerFrame(first), first.channelMode, first.mpeg1,
                             first.sampleRateIndex, mSong);
        mSamplesPerFrame = SamplesPerFrame(first);
        mLeft.assign(size_t(mSamplesPerFrame), 0.0f);
        mRight.assign(size_t(mSamplesPerFrame), 0.0f);
        return mOpen;
    }
    void Close() {
        if (!mOpen) return;
        decoder.Close();
        mSong->LowerOpenCount();
        mSong->Release();
        mOpen = false;
    }

    // Decodes one frame; the samples written (over both channels).
    int DecodeOne() {
        std::fill(mLeft.begin(), mLeft.end(), 7.0f);
        std::fill(mRight.begin(), mRight.end(), 7.0f);
        return decoder.DecodeFrame(mLeft.data(), mRight.data());
    }
    // Decodes to the end of the stream, appending each frame; the frames decoded.
    int DecodeAll(Pcm& pcm, int limit = 100000) {
        int frames = 0;
        while (!decoder.IsInErrorState() && frames < limit) {
            if (DecodeOne() == 0) break;
            Append(pcm);
            ++frames;
        }
        return frames;
    }
    void Append(Pcm& pcm) const {
        for (int i = 0; i < mSamplesPerFrame; ++i) {
            pcm.samples.push_back(mLeft[size_t(i)]);
            if (pcm.channels == 2) pcm.samples.push_back(mRight[size_t(i)]);
        }
    }
    bool LeftIsSilent() const {
        return std::all_of(mLeft.begin(), mLeft.end(), [](float v) { return v == 0.0f; });
    }
    bool RightIsSilent() const {
        return std::all_of(mRight.begin(), mRight.end(), [](float v) { return v == 0.0f; });
    }
    std::u16string CorruptText() const {
        const char16_t* text = mSong->GetCorruptReason();
        return text ? std::u16string(text) : std::u16string();
    }

    MpegStreamDecoder decoder;
    CMp3Info* song() const { return mSong; }

private:
    CMp3Info* mSong;
    std::string mPath;
    bool mOpen = false;
    int mSamplesPerFrame = 0;
    std::vector<float> mLeft;
    std::vector<float> mRight;
};

// Decodes a whole stream with our decoder and with the reference and compares them sample by
// sample; our decoder keeps an information frame as a frame of silence, the reference drops it.
void ExpectMatchesReference(const std::string& name, const std::string& path) {
    ASSERT_FALSE(path.empty()) << "could not make " << name;
    const Bytes bytes = ReadBytes(path);
    const std::vector<Frame> frames = WalkFrames(bytes);
    ASSERT_GT(frames.size(), 10u);
    const Frame& first = frames.front();
    const bool tagged = HasInformationTag(bytes, first);

    const Pcm reference = ReferenceDecode(path);
    ASSERT_EQ(reference.channels, first.channelMode == 3 ? 1 : 2);

    Session session(path);
    ASSERT_TRUE(session.Open(first));
    Pcm ours;
    ours.channels = reference.channels;
    const int decoded = session.DecodeAll(ours);
    EXPECT_EQ(decoded, int(frames.size()));
    EXPECT_TRUE(session.decoder.IsInErrorState());
    EXPECT_EQ(session.DecodeOne(), 0);

    const size_t frameSamples = size_t(SamplesPerFrame(first)) * size_t(ours.channels);
    if (tagged) {
        ASSERT_GE(ours.samples.size(), frameSamples);
        EXPECT_TRUE(std::all_of(ours.samples.begin(), ours.samples.begin() + long(frameSamples),
                                [](float v) { return v == 0.0f; }))
            << "the information frame is silent";
        ours.samples.erase(ours.samples.begin(), ours.samples.begin() + long(frameSamples));
    }
    ASSERT_EQ(ours.samples.size(), reference.samples.size());
    // Our output is clamped to full scale and the reference's is not: the streams stay below it.
    double level = 0.0;
    float loudest = 0.0f;
    for (const float v : reference.samples) {
        level += double(v) * v;
        loudest = std::max(loudest, std::fabs(v));
    }
    level = std::sqrt(level / double(reference.samples.size()));
    ASSERT_LT(loudest, 1.0f) << name;
    const DecodedDifference d = CompareDecoded(ours.samples, reference.samples);
    std::printf("[ figures  ] %-32s frames %4zu  level %.3f  peak %.3f  difference rms %.2g peak %.2g  SNR %.1f dB\n",
                name.c_str(), frames.size(), level, double(loudest), d.rms, d.peak, d.snrDb);
    EXPECT_LT(d.rms, kRmsLimit) << name;
    EXPECT_LT(d.peak, kPeakLimit) << name;
    EXPECT_GT(d.snrDb, kSnrFloorDb) << name;
    EXPECT_FALSE(session.song()->IsCorrupt()) << platform::FileNameToUtf8(session.CorruptText());
}

// A test-only layer I encoder: frames of random allocations, scale factors and sample codes (the
// structure of ISO/IEC 11172-3 2.4.1.5), within the frame's bit budget.

class BitWriter {
public:
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (mBits % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (mBits % 8));
            ++mBits;
        }
    }
    int Bits() const { return mBits; }
    Bytes bytes;

private:
    int mBits = 0;
};

// CRC-16, polynomial 0x8005, register 0xFFFF, most significant bit first.
uint16_t Crc16(const std::vector<std::pair<uint32_t, int>>& fields) {
    uint16_t r = 0xFFFF;
    for (const auto& [value, bits] : fields)
        for (int i = bits - 1; i >= 0; --i) {
            const bool feedback = ((r >> 15) ^ (value >> i)) & 1;
            r = uint16_t(r << 1);
            if (feedback) r ^= 0x8005;
        }
    return r;
}

struct Layer1FrameSpec {
    bool mpeg1 = true;
    int sampleRateIndex = 0;
    int bitRateIndex = 12;
    int channelMode = 0;
    int modeExtension = 0;
    bool crc = false;
    bool wrongCheckWord = false;
};

Bytes MakeLayer1Frame(const Layer1FrameSpec& spec, std::mt19937& random) {
    const int rate = BitRateKbps(spec.mpeg1, 1, spec.bitRateIndex) * 1000;
    const int size = 12 * rate / SampleRate(spec.mpeg1, spec.sampleRateIndex) * 4;
    const int channels = spec.channelMode == 3 ? 1 : 2;
    const int bound = spec.channelMode == 1 ? spec.modeExtension * 4 + 4 : 32;

    // Allocations in the lower 20 sub-bands, 2 to 15 bits a sample, thinned until the frame holds them.
    int allocation[2][32] = {};
    for (int sb = 0; sb < 20; ++sb)
        for (int ch = 0; ch < channels; ++ch) {
            const int value = random() % 3 == 0 ? 0 : 1 + int(random() % 14);
            allocation[ch][sb] = (ch == 1 && sb >= bound) ? allocation[0][sb] : value;
        }
    auto bitsNeeded = [&] {
        int bits = 32 + (spec.crc ? 16 : 0);
        for (int sb = 0; sb < 32; ++sb) {
            const int coded = sb >= bound ? 1 : channels;
            bits += 4 * coded;
            for (int ch = 0; ch < channels; ++ch) bits += allocation[ch][sb] ? 6 : 0;
            for (int ch = 0; ch < coded; ++ch) bits += allocation[ch][sb] ? 12 * (allocation[ch][sb] + 1) : 0;
        }
        return bits;
    };
    for (int sb = 19; sb >= 0 && bitsNeeded() > size * 8; --sb)
        for (int ch = 0; ch < channels; ++ch) allocation[ch][sb] = 0;

    BitWriter w;
    const uint32_t header = 0xFFF00000u | uint32_t(spec.mpeg1) << 19 | 3u << 17 | uint32_t(!spec.crc) << 16 |
                            uint32_t(spec.bitRateIndex) << 12 | uint32_t(spec.sampleRateIndex) << 10 |
                            uint32_t(spec.channelMode) << 6 | uint32_t(spec.modeExtension) << 4;
    w.Put(header, 32);
    if (spec.crc) w.Put(0, 16);
    std::vector<std::pair<uint32_t, int>> checked{{header & 0xFFFF, 16}};
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < (sb >= bound ? 1 : channels); ++ch) {
            w.Put(uint32_t(allocation[ch][sb]), 4);
            checked.push_back({uint32_t(allocation[ch][sb]), 4});
        }
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels; ++ch)
            if (allocation[ch][sb]) w.Put(12 + random() % 30, 6);
    for (int s = 0; s < 12; ++s)
        for (int sb = 0; sb < 32; ++sb)
            for (int ch = 0; ch < (sb >= bound ? 1 : channels); ++ch)
                if (const int a = allocation[ch][sb]) {
                    const int bits = a + 1;
                    w.Put(uint32_t(random() % ((1u << bits) - 1)), bits);  // all ones is not a code
                }
    Bytes frame = w.bytes;
    frame.resize(size_t(size), 0);
    if (spec.crc) {
        uint16_t check = Crc16(checked);
        if (spec.wrongCheckWord) check ^= 0x0100;
        frame[4] = uint8_t(check >> 8);
        frame[5] = uint8_t(check);
    }
    return frame;
}

Bytes MakeLayer1Stream(const std::vector<Layer1FrameSpec>& specs, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes stream;
    for (const Layer1FrameSpec& spec : specs) {
        const Bytes frame = MakeLayer1Frame(spec, random);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

std::string WriteLayer1(const std::string& name, const Layer1FrameSpec& spec, int frames, uint32_t seed,
                        bool varyModeExtension = false) {
    std::vector<Layer1FrameSpec> specs(size_t(frames), spec);
    if (varyModeExtension)
        for (int i = 0; i < frames; ++i) specs[size_t(i)].modeExtension = i % 4;
    const std::string path = ScratchPath(name);
    WriteBytes(path, MakeLayer1Stream(specs, seed));
    return path;
}

// A test-only layer III encoder of random but well-formed frames: every block type (with mixed
// blocks), every Huffman table with linbits, both count-1 tables, scale-factor selection and
// pre-emphasis, the MPEG-2 scale-factor partitions, and joint stereo with middle/side and (MPEG-1)
// intensity stereo. Each frame's main data starts in the frame itself (no reservoir).

struct Layer3StreamSpec {
    bool mpeg1 = true;
    int sampleRateIndex = 0;
    int bitRateIndex = 14;
    int channelMode = 1;
};

class Layer3Writer {
public:
    Layer3Writer(const Layer3StreamSpec& spec, uint32_t seed)
        : mSpec(spec), mRandom(seed), mBands(kMpegScaleFactorBands[spec.sampleRateIndex + (spec.mpeg1 ? 3 : 0)]) {}

    Bytes MakeFrame() {
        const int rate = BitRateKbps(mSpec.mpeg1, 3, mSpec.bitRateIndex) * 1000;
        const int size = (mSpec.mpeg1 ? 144 : 72) * rate / SampleRate(mSpec.mpeg1, mSpec.sampleRateIndex);
        const int channels = mSpec.channelMode == 3 ? 1 : 2;
        const int side = mSpec.mpeg1 ? (channels == 1 ? 17 : 32) : (channels == 1 ? 9 : 17);
        for (int budgetTry = 0;; ++budgetTry) {
            mMaxPairs = std::max(8, 288 >> budgetTry);
            const Bytes frame = TryFrame(size, side, channels);
            if (!frame.empty()) return frame;
        }
    }

private:
    struct Granule {
        int part23 = 0, bigValues = 0, globalGain = 0, scalefacCompress = 0, windowSwitching = 0;
        int blockType = 0, mixed = 0, table[3] = {}, subblockGain[3] = {}, region0 = 0, region1 = 0;
        int preflag = 0, scalefacScale = 0, count1Table = 0;
        BitWriter data;
    };

    int Rand(int n) { return n <= 1 ? 0 : int(mRandom() % uint32_t(n)); }

    // Encodes a value pair with a big-values table.
    void PutPair(BitWriter& w, int table, int x, int y) {
        if (table == 0) return;
        const MpegHuffmanTable& t = GetMpegHuffmanTables()[table];
        const MpegHuffmanCodes codes = GetMpegHuffmanCodes(table);
        const int cx = std::min(std::abs(x), 15);
        const int cy = std::min(std::abs(y), 15);
        const int i = cx * t.size + cy;
        w.Put(codes.codes[i], codes.lengths[i]);
        for (const int v : {x, y}) {
            if (t.linbits && std::abs(v) >= 15) w.Put(uint32_t(std::abs(v) - 15), t.linbits);
            if (v) w.Put(v < 0 ? 1 : 0, 1);
        }
    }

    // A random value a table can carry: mostly small, sometimes past 15 through linbits.
    int RandomValue(int table) {
        const MpegHuffmanTable& t = GetMpegHuffmanTables()[table];
        if (table == 0 || Rand(2) == 0) return 0;
        int v = 1 + Rand(std::min(t.size, 4) - 1 + 1);
        if (t.linbits && Rand(6) == 0) v = 15 + Rand(std::min(1 << t.linbits, 64));
        v = std::min(v, t.linbits ? v : t.size - 1);
        return Rand(2) ? v : -v;
    }

    int RandomTable() {
        static const int kTables[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 18, 19, 20,
                                      21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
        return kTables[Rand(int(std::size(kTables)))];
    }

    void ChooseBlock(Granule& g) {
        const int kind = Rand(10);
        g.windowSwitching = kind >= 4;
        g.blockType = kind < 4 ? 0 : kind < 6 ? 1 : kind < 9 ? 2 : 3;
        g.mixed = g.blockType == 2 && Rand(3) == 0;
        for (int& gain : g.subblockGain) gain = g.blockType == 2 ? Rand(4) : 0;
    }

    // Scale factors for one granule and channel; `keep` marks the MPEG-1 groups taken from granule 0.
    void PutScaleFactors(Granule& g, bool intensityChannel, const int* keep) {
        BitWriter& w = g.data;
        const bool shortBlocks = g.windowSwitching && g.blockType == 2;
        if (mSpec.mpeg1) {
            static const int kSlen1[16] = {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
            static const int kSlen2[16] = {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3};
            g.scalefacCompress = Rand(16);
            const int s1 = kSlen1[g.scalefacCompress];
            const int s2 = kSlen2[g.scalefacCompress];
            // Intensity positions run 0 to 7 (7: not intensity-coded).
            auto put = [&](int bits) {
                if (bits) w.Put(uint32_t(Rand(intensityChannel ? std::min(1 << bits, 8) : 1 << bits)), bits);
            };
            if (shortBlocks) {
                if (g.mixed)
                    for (int b = 0; b < 8; ++b) put(s1);
                for (int s = g.mixed ? 3 : 0; s < 12; ++s)
                    for (int win = 0; win < 3; ++win) put(s < 6 ? s1 : s2);
            } else {
                static const int kGroups[5] = {0, 6, 11, 16, 21};
                for (int group = 0; group < 4; ++group)
                    if (!keep[group])
                        for (int b = kGroups[group]; b < kGroups[group + 1]; ++b) put(group < 2 ? s1 : s2);
            }
            return;
        }
        // MPEG-2: partitions of the scale factors by scalefac_compress.
        static const int kCounts[3][3][4] = {{{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
                                             {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
                                             {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}};
        int slen[4] = {0, 0, 0, 0};
        int row = 0;
        const int sfc = Rand(512);
        g.scalefacCompress = sfc;
        if (sfc < 400) {
            slen[0] = (sfc >> 4) / 5, slen[1] = (sfc >> 4) % 5, slen[2] = (sfc % 16) >> 2, slen[3] = sfc % 4;
        } else if (sfc < 500) {
            const int t = sfc - 400;
            slen[0] = (t >> 2) / 5, slen[1] = (t >> 2) % 5, slen[2] = t % 4, row = 1;
        } else {
            const int t = sfc - 500;
            slen[0] = t / 3, slen[1] = t % 3, row = 2;
        }
        const int column = shortBlocks ? (g.mixed ? 2 : 1) : 0;
        for (int p = 0; p < 4; ++p)
            for (int i = 0; i < kCounts[row][column][p]; ++i)
                if (slen[p]) w.Put(uint32_t(Rand(1 << slen[p])), slen[p]);
    }

    // The spectrum of one granule and channel up to `maxLine` (intensity stereo keeps the right
    // channel low), with its region layout and tables.
    void PutSpectrum(Granule& g, int maxLine) {
        BitWriter& w = g.data;
        const int pairs = Rand(std::min(mMaxPairs, maxLine / 2) + 1);
        g.bigValues = pairs;
        int bounds[2];
        if (g.windowSwitching) {
            bounds[0] = g.blockType == 2 ? mBands.shortBounds[3] * 3 : mBands.longBounds[8];
            bounds[1] = 576;
        } else {
            g.region0 = Rand(16);
            g.region1 = Rand(8);
            bounds[0] = mBands.longBounds[std::min(g.region0 + 1, 22)];
            bounds[1] = mBands.longBounds[std::min(g.region0 + g.region1 + 2, 22)];
        }
        for (int r = 0; r < 3; ++r) g.table[r] = RandomTable();
        if (g.windowSwitching) g.table[2] = 0;
        for (int line = 0; line < pairs * 2; line += 2) {
            const int region = line < bounds[0] ? 0 : line < bounds[1] ? 1 : 2;
            const int table = g.table[region];
            PutPair(w, table, RandomValue(table), RandomValue(table));
        }
        g.count1Table = Rand(2);
        const MpegHuffmanCodes quad = GetMpegHuffmanCodes(32 + g.count1Table);
        const int quads = Rand(std::max(0, std::min(maxLine - pairs * 2, 576 - pairs * 2)) / 4 / 2 + 1);
        for (int q = 0; q < quads; ++q) {
            const int index = Rand(16);
            w.Put(quad.codes[index], quad.lengths[index]);
            for (int bit = 3; bit >= 0; --bit)
                if (index & (1 << bit)) w.Put(uint32_t(Rand(2)), 1);
        }
    }

    Bytes TryFrame(int size, int side, int channels) {
        const int granules = mSpec.mpeg1 ? 2 : 1;
        // MPEG-2 streams use middle/side stereo only: on MPEG-2 intensity stereo the reference
        // decoder departs from the standard's rules (it takes position 7 for the mark of bands that
        // are not intensity-coded, as in MPEG-1), so it cannot judge ours there.
        const int modeExtension = mSpec.channelMode == 1 ? (mSpec.mpeg1 ? Rand(4) : Rand(2) * 2) : 0;
        const bool intensity = mSpec.channelMode == 1 && (modeExtension & 1);
        Granule g[2][2];
        int scfsi[2][4] = {};
        for (int gr = 0; gr < granules; ++gr) {
            // Joint stereo keeps both channels on one block type, as intensity stereo requires.
            ChooseBlock(g[gr][0]);
            for (int ch = 1; ch < channels; ++ch) {
                if (mSpec.channelMode == 1) {
                    g[gr][ch].windowSwitching = g[gr][0].windowSwitching;
                    g[gr][ch].blockType = g[gr][0].blockType;
                    g[gr][ch].mixed = g[gr][0].mixed;
                    for (int i = 0; i < 3; ++i) g[gr][ch].subblockGain[i] = g[gr][0].subblockGain[i];
                } else {
                    ChooseBlock(g[gr][ch]);
                }
            }
        }
        if (mSpec.mpeg1)
            for (int ch = 0; ch < channels; ++ch)
                if (g[0][ch].blockType != 2 && g[1][ch].blockType != 2)
                    for (int& keep : scfsi[ch]) keep = Rand(2);
        for (int gr = 0; gr < granules; ++gr)
            for (int ch = 0; ch < channels; ++ch) {
                Granule& x = g[gr][ch];
                // Loud enough to judge, below full scale even with the largest values.
                x.globalGain = 132 + Rand(30);
                x.scalefacScale = Rand(2);
                x.preflag = mSpec.mpeg1 ? Rand(2) : 0;
                const bool intensityChannel = intensity && ch == 1;
                static const int kNone[4] = {};
                PutScaleFactors(x, intensityChannel, gr == 1 ? scfsi[ch] : kNone);
                const int part2 = x.data.Bits();
                PutSpectrum(x, intensityChannel ? 36 + Rand(100) : 576);
                x.part23 = x.data.Bits();
                if (x.part23 >= 4096 || part2 > x.part23) return {};
            }

        BitWriter w;
        const uint32_t header = 0xFFF00000u | uint32_t(mSpec.mpeg1) << 19 | 1u << 17 | 1u << 16 |
                                uint32_t(mSpec.bitRateIndex) << 12 | uint32_t(mSpec.sampleRateIndex) << 10 |
                                uint32_t(mSpec.channelMode) << 6 | uint32_t(modeExtension) << 4;
        w.Put(header, 32);
        w.Put(0, mSpec.mpeg1 ? 9 : 8);  // main data begins in this frame
        w.Put(0, mSpec.mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
        if (mSpec.mpeg1)
            for (int ch = 0; ch < channels; ++ch)
                for (int band = 0; band < 4; ++band) w.Put(uint32_t(scfsi[ch][band]), 1);
        for (int gr = 0; gr < granules; ++gr)
            for (int ch = 0; ch < channels; ++ch) {
                const Granule& x = g[gr][ch];
                w.Put(uint32_t(x.part23), 12);
                w.Put(uint32_t(x.bigValues), 9);
                w.Put(uint32_t(x.globalGain), 8);
                w.Put(uint32_t(x.scalefacCompress), mSpec.mpeg1 ? 4 : 9);
                w.Put(uint32_t(x.windowSwitching), 1);
                if (x.windowSwitching) {
                    w.Put(uint32_t(x.blockType), 2);
                    w.Put(uint32_t(x.mixed), 1);
                    w.Put(uint32_t(x.table[0]), 5);
                    w.Put(uint32_t(x.table[1]), 5);
                    for (int i = 0; i < 3; ++i) w.Put(uint32_t(x.subblockGain[i]), 3);
                } else {
                    for (int i = 0; i < 3; ++i) w.Put(uint32_t(x.table[i]), 5);
                    w.Put(uint32_t(x.region0), 4);
                    w.Put(uint32_t(x.region1), 3);
                }
                if (mSpec.mpeg1) w.Put(uint32_t(x.preflag), 1);
                w.Put(uint32_t(x.scalefacScale), 1);
                w.Put(uint32_t(x.count1Table), 1);
            }
        if (w.Bits() != (4 + side) * 8) return {};
        for (int gr = 0; gr < granules; ++gr)
            for (int ch = 0; ch < channels; ++ch) {
                const BitWriter& data = g[gr][ch].data;
                for (int bit = 0; bit < data.Bits(); ++bit)
                    w.Put((data.bytes[size_t(bit / 8)] >> (7 - bit % 8)) & 1, 1);
            }
        if (w.Bits() > size * 8) return {};
        Bytes frame = w.bytes;
        frame.resize(size_t(size), 0);
        return frame;
    }

    Layer3StreamSpec mSpec;
    std::mt19937 mRandom;
    const MpegScaleFactorBands& mBands;
    int mMaxPairs = 288;
};

std::string WriteLayer3(const std::string& name, const Layer3StreamSpec& spec, int frames, uint32_t seed) {
    Layer3Writer writer(spec, seed);
    Bytes stream;
    for (int i = 0; i < frames; ++i) {
        const Bytes frame = writer.MakeFrame();
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    const std::string path = ScratchPath(name);
    WriteBytes(path, stream);
    return path;
}

// The reference comparisons.

struct ReferenceCase {
    const char* name;
    std::function<std::string()> make;
};

std::ostream& operator<<(std::ostream& out, const ReferenceCase& c) { return out << c.name; }

std::function<std::string()> Encoded(const char* file, const char* command) {
    return [=] { return Encode(file, command); };
}

std::function<std::string()> EncodedClicks(const char* file, const char* command) {
    return [=] { return Encode(file, command, ClickSignal()); };
}

const ReferenceCase kReferenceCases[] = {
    // Layer III, lame.
    {"Layer3Cbr128", Encoded("cbr128.mp3", "lame --quiet -b 128 {in} {out}")},
    {"Layer3Cbr320JointStereo", Encoded("cbr320.mp3", "lame --quiet -b 320 -m j {in} {out}")},
    {"Layer3VbrXing", Encoded("vbr.mp3", "lame --quiet -V 2 {in} {out}")},
    {"Layer3Mono", Encoded("mono.mp3", "lame --quiet -m m -b 96 {in} {out}")},
    {"Layer3Stereo", Encoded("stereo.mp3", "lame --quiet -m s -b 192 {in} {out}")},
    {"Layer3DualChannel", Encoded("dual.mp3", "lame --quiet -m d -b 256 {in} {out}")},
    {"Layer3Crc", Encoded("crc.mp3", "lame --quiet -p -b 160 {in} {out}")},
    {"Layer3At48000", Encoded("48k.mp3", "lame --quiet --resample 48 -b 224 {in} {out}")},
    {"Layer3At32000", Encoded("32k.mp3", "lame --quiet --resample 32 -b 128 {in} {out}")},
    {"Layer3Mpeg2At22050", Encoded("22k.mp3", "lame --quiet --resample 22.05 -b 64 {in} {out}")},
    {"Layer3Mpeg2At24000", Encoded("24k.mp3", "lame --quiet --resample 24 -b 96 {in} {out}")},
    {"Layer3Mpeg2At16000Mono", Encoded("16k.mp3", "lame --quiet --resample 16 -m m -b 32 {in} {out}")},
    {"Layer3ShineEncoder", Encoded("shine.mp3", "ffmpeg -v error -y -i {in} -c:a libshine -b:a 128k {out}")},
    {"Layer3ClicksCbr128JointStereo", EncodedClicks("clicks128.mp3", "lame --quiet -b 128 -m j {in} {out}")},
    {"Layer3ClicksVbr", EncodedClicks("clicksvbr.mp3", "lame --quiet -V 2 {in} {out}")},
    {"Layer3ClicksMono", EncodedClicks("clicksmono.mp3", "lame --quiet -m m -b 64 {in} {out}")},
    {"Layer3ClicksMpeg2At24000", EncodedClicks("clicks24k.mp3", "lame --quiet --resample 24 -b 64 {in} {out}")},
    // Layer II, ffmpeg and twolame.
    {"Layer2", Encoded("l2.mp2", "ffmpeg -v error -y -i {in} -c:a mp2 -b:a 192k {out}")},
    {"Layer2Mono", Encoded("l2mono.mp2", "ffmpeg -v error -y -i {in} -ac 1 -c:a mp2 -b:a 96k {out}")},
    {"Layer2JointStereo",
     Encoded("l2joint.mp2", "ffmpeg -v error -y -i {in} -c:a libtwolame -b:a 128k -mode joint_stereo {out}")},
    {"Layer2Crc",
     Encoded("l2crc.mp2", "ffmpeg -v error -y -i {in} -c:a libtwolame -b:a 192k -error_protection 1 {out}")},
    {"Layer2EightSubbands", Encoded("l2at48.mp2", "ffmpeg -v error -y -i {in} -ar 48000 -c:a mp2 -b:a 64k {out}")},
    {"Layer2TwelveSubbands", Encoded("l2at32.mp2", "ffmpeg -v error -y -i {in} -ar 32000 -c:a mp2 -b:a 64k {out}")},
    {"Layer2Mpeg2At22050",
     Encoded("l2at22.mp2", "ffmpeg -v error -y -i {in} -ar 22050 -c:a libtwolame -b:a 64k {out}")},
    {"Layer2Mpeg2At16000Mono",
     Encoded("l2at16.mp2", "ffmpeg -v error -y -i {in} -ar 16000 -ac 1 -c:a libtwolame -b:a 32k {out}")},
    // Layer I, the test's own encoder.
    {"Layer1Stereo", [] { return WriteLayer1("l1.mp1", {true, 0, 12, 0, 0, false, false}, 60, 1); }},
    {"Layer1Mono", [] { return WriteLayer1("l1mono.mp1", {true, 2, 6, 3, 0, false, false}, 60, 2); }},
    {"Layer1JointStereo", [] { return WriteLayer1("l1joint.mp1", {true, 1, 14, 1, 0, false, false}, 60, 3, true); }},
    {"Layer1DualChannel", [] { return WriteLayer1("l1dual.mp1", {true, 0, 10, 2, 0, false, false}, 60, 4); }},
    {"Layer1Crc", [] { return WriteLayer1("l1crc.mp1", {true, 0, 12, 0, 0, true, false}, 60, 5); }},
    {"Layer1Mpeg2At22050", [] { return WriteLayer1("l1lsf.mp1", {false, 0, 14, 0, 0, false, false}, 60, 6); }},
    // Layer III, the test's own encoder.
    {"Layer3SyntheticJointStereo", [] { return WriteLayer3("s3joint.mp3", {true, 0, 14, 1}, 80, 31); }},
    {"Layer3SyntheticStereoAt48000", [] { return WriteLayer3("s3at48.mp3", {true, 1, 14, 0}, 60, 32); }},
    {"Layer3SyntheticMonoAt32000", [] { return WriteLayer3("s3at32.mp3", {true, 2, 13, 3}, 60, 33); }},
    {"Layer3SyntheticMpeg2JointStereo", [] { return WriteLayer3("s3lsf.mp3", {false, 0, 14, 1}, 100, 34); }},
    {"Layer3SyntheticMpeg2At24000", [] { return WriteLayer3("s3at24.mp3", {false, 1, 14, 1}, 100, 35); }},
    {"Layer3SyntheticMpeg2DualAt16000", [] { return WriteLayer3("s3at16.mp3", {false, 2, 14, 2}, 80, 36); }},
};

class MpegDecoderReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(MpegDecoderReference, MatchesLibmpg123) {
    const ReferenceCase& c = GetParam();
    ExpectMatchesReference(c.name, c.make());
}

INSTANTIATE_TEST_SUITE_P(Streams, MpegDecoderReference, ::testing::ValuesIn(kReferenceCases),
                         [](const ::testing::TestParamInfo<ReferenceCase>& info) { return info.param.name; });

// The comparisons above judge the short-block paths (reordering, the 12-point transforms, the
// switch through start and stop blocks) only when lame really used them: these streams must hold
// every long block type and short blocks.
TEST(MpegDecoderFixtures, LameStreamsWithTransientsHoldShortBlocks) {
    for (const char* name : {"Layer3Cbr128", "Layer3ClicksCbr128JointStereo", "Layer3ClicksVbr", "Layer3ClicksMono",
                             "Layer3ClicksMpeg2At24000"}) {
        SCOPED_TRACE(name);
        const auto c = std::find_if(std::begin(kReferenceCases), std::end(kReferenceCases),
                                    [&](const ReferenceCase& r) { return std::strcmp(r.name, name) == 0; });
        ASSERT_NE(c, std::end(kReferenceCases));
        const std::string path = c->make();
        ASSERT_FALSE(path.empty());
        const Bytes bytes = ReadBytes(path);
        const std::array<int, 5> counts = CountBlockTypes(bytes, WalkFrames(bytes));
        std::printf("[ figures  ] %-32s granules: normal %d, start %d, short %d, stop %d, mixed %d\n", name, counts[0],
                    counts[1], counts[2], counts[3], counts[4]);
        EXPECT_GT(counts[0], 0);
        EXPECT_GT(counts[1], 0);
        EXPECT_GT(counts[2], 0);
        EXPECT_GT(counts[3], 0);
    }
}

// Header fields of layer II: sub-bands by bit rate per channel and sampling rate, and the
// intensity-stereo bound.

TEST(MpegDecoderHeader, Layer2SubbandsAndIntensityBound) {
    struct Case {
        int versionBit, bitRateIndex, sampleRateIndex, channelMode, modeExtension;
        int subbands, bound;
    };
    const Case cases[] = {
        {1, 4, 0, 1, 0, 8, 4},     // 64 kbit/s joint stereo at 44.1 kHz: 32 per channel; bound 4
        {1, 5, 2, 0, 0, 12, 12},   // 80 kbit/s stereo at 32 kHz: 12 sub-bands
        {1, 3, 0, 3, 0, 27, 27},   // 56 kbit/s mono
        {1, 10, 0, 1, 3, 30, 16},  // 192 kbit/s joint stereo, mode extension 3: bound 16
        {1, 10, 1, 0, 0, 27, 27},  // 48 kHz: 27
        {1, 2, 1, 3, 0, 8, 8},     // 48 kbit/s mono at 48 kHz
        {1, 4, 0, 1, 3, 8, 8},     // the bound never passes the sub-bands
        {0, 8, 0, 1, 1, 30, 8},    // MPEG-2: 30 sub-bands
    };
    const std::string path = ScratchPath("header.mp2");
    for (const Case& c : cases) {
        const uint32_t word = 0xFFF40000u | uint32_t(c.versionBit) << 19 | 1u << 16 | uint32_t(c.bitRateIndex) << 12 |
                              uint32_t(c.sampleRateIndex) << 10 | uint32_t(c.channelMode) << 6 |
                              uint32_t(c.modeExtension) << 4;
        Bytes bytes{uint8_t(word >> 24), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
        bytes.resize(4096, 0);
        WriteBytes(path, bytes);
        Ibitstream stream(Utf16(path));
        MpegFrameHeader header;
        ASSERT_TRUE(header.ReadHeader(stream, 0));
        EXPECT_EQ(header.mLayer, 2);
        EXPECT_EQ(header.mSubbands, c.subbands) << c.bitRateIndex << " " << c.sampleRateIndex;
        EXPECT_EQ(header.mIntensityBound, c.bound) << c.modeExtension;
    }
}

// Bad data

// A layer III stream of the test signal and its frames.
struct Layer3Fixture {
    std::string path;
    Bytes bytes;
    std::vector<Frame> frames;
    Pcm reference;
};

const Layer3Fixture& Cbr128() {
    static const Layer3Fixture fixture = [] {
        Layer3Fixture f;
        f.path = Encode("cbr128.mp3", "lame --quiet -b 128 {in} {out}");
        f.bytes = ReadBytes(f.path);
        f.frames = WalkFrames(f.bytes);
        f.reference = ReferenceDecode(f.path);
        return f;
    }();
    return fixture;
}

// Writes a copy of the fixture with changes made to its bytes.
std::string WriteVariant(const std::string& name, const std::function<void(Bytes&)>& change) {
    Bytes bytes = Cbr128().bytes;
    change(bytes);
    const std::string path = ScratchPath(name);
    WriteBytes(path, bytes);
    return path;
}

class MpegDecoderBadData : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Cbr128().path.empty());
        ASSERT_GT(Cbr128().frames.size(), 100u);
        // The stream starts with an information frame, which the reference skips.
        ASSERT_TRUE(HasInformationTag(Cbr128().bytes, Cbr128().frames[0]));
    }
    // Sample index in the reference of frame n of the file (frame 0 is the information frame).
    static size_t ReferenceIndex(size_t frame) { return (frame - 1) * 1152 * 2; }
};

TEST_F(MpegDecoderBadData, TruncatedMidFrameDecodesTheWholeFramesThenStops) {
    const Layer3Fixture& f = Cbr128();
    const Frame& cut = f.frames[f.frames.size() / 2];
    const std::string path = WriteVariant("truncated.mp3", [&](Bytes& b) { b.resize(cut.offset + cut.size / 2); });
    Session session(path);
    ASSERT_TRUE(session.Open(f.frames[0]));
    Pcm ours{2, {}};
    const size_t whole = f.frames.size() / 2;
    EXPECT_EQ(session.DecodeAll(ours), int(whole));
    EXPECT_TRUE(session.decoder.IsInErrorState());
    EXPECT_EQ(session.DecodeOne(), 0);
    ours.samples.erase(ours.samples.begin(), ours.samples.begin() + 2304);
    const DecodedDifference d = CompareDecoded(ours.samples, f.reference.samples, 0, ReferenceIndex(whole));
    EXPECT_LT(d.peak, kPeakLimit);
    EXPECT_FALSE(session.song()->IsCorrupt());
}

TEST_F(MpegDecoderBadData, RandomBytesNeverCrash) {
    std::mt19937 random(7);
    for (int round = 0; round < 12; ++round) {
        Bytes bytes(20000 + random() % 20000);
        for (uint8_t& b : bytes) b = uint8_t(random());
        // Plant headers so that the decoder gets past the search and decodes junk.
        for (int i = 0; i < 30; ++i) {
            const size_t at = random() % (bytes.size() - 4);
            const uint8_t layerBits = uint8_t((1 + round % 3) << 1);
            bytes[at] = 0xFF;
            bytes[at + 1] = uint8_t(0xF8 | layerBits | (round & 1));
            bytes[at + 2] = uint8_t(0x10 + (random() % 14) * 0x10 + (random() % 3) * 4);
            bytes[at + 3] = uint8_t(random() & 0xF0);
        }
        const std::string path = ScratchPath("random" + std::to_string(round) + ".mp3");
        WriteBytes(path, bytes);
        const std::vector<Frame> frames = WalkFrames(bytes);
        if (frames.empty()) continue;
        Session session(path);
        if (!session.Open(frames[0])) continue;
        int decoded = 0;
        while (!session.decoder.IsInErrorState() && decoded < 2000) {
            ASSERT_EQ(session.DecodeOne(), SamplesPerFrame(frames[0]) * (frames[0].channelMode == 3 ? 1 : 2));
            ++decoded;
        }
        EXPECT_TRUE(session.decoder.IsInErrorState());
    }
}

TEST_F(MpegDecoderBadData, JunkWithoutHeaderOrMissingFileDoesNotOpen) {
    const std::string junk = ScratchPath("junk.mp3");
    WriteBytes(junk, Bytes(5000, 0x55));
    for (const std::string& path : {junk, ScratchPath("missing.mp3")}) {
        Session session(path);
        EXPECT_FALSE(session.Open(Cbr128().frames[0]));
        EXPECT_EQ(session.song()->mOpenFileCount.load(), 0);
        EXPECT_EQ(session.song()->GetReferenceCount(), 1);
        EXPECT_FALSE(session.decoder.IsOpen());
    }
}

// main_data_begin is the first field after the header: 9 bits in MPEG-1.
void SetMainDataBegin(Bytes& bytes, const Frame& f, int value) {
    uint8_t* side = &bytes[f.offset + 4 + (f.crc ? 2 : 0)];
    side[0] = uint8_t(value >> 1);
    side[1] = uint8_t((side[1] & 0x7F) | ((value & 1) << 7));
}

TEST_F(MpegDecoderBadData, MissingMainDataGivesSilenceAndDuringAnalysisAText) {
    const Layer3Fixture& f = Cbr128();
    const size_t k = 40;
    // Frames k and k + 1 point further back than anything held after a seek to k.
    const std::string path = WriteVariant("backpointer.mp3", [&](Bytes& b) {
        SetMainDataBegin(b, f.frames[k], 511);
        SetMainDataBegin(b, f.frames[k + 1], 511);
    });
    for (const bool analysis : {false, true}) {
        Session session(path);
        ASSERT_TRUE(session.Open(f.frames[0]));
        session.decoder.SetAnalysis(analysis);
        ASSERT_TRUE(session.decoder.Seek(f.frames[k].offset, int(k)));
        EXPECT_EQ(session.decoder.GetHeaderPosition(), f.frames[k].offset);
        for (size_t n = k; n < k + 2; ++n) {
            EXPECT_EQ(session.DecodeOne(), 2304);
            EXPECT_TRUE(session.LeftIsSilent() && session.RightIsSilent()) << n;
        }
        EXPECT_EQ(session.decoder.GetFailedFrames(), analysis ? 2 : 0);
        if (analysis)
            EXPECT_EQ(session.CorruptText(), kMpegTextCorruptFrames);
        else
            EXPECT_FALSE(session.song()->IsCorrupt());
        // Reading on gives audio again: the reference's samples once the transform and filter
        // history are rebuilt.
        Pcm ours{2, {}};
        for (int n = 0; n < 6; ++n) {
            ASSERT_EQ(session.DecodeOne(), 2304);
            session.Append(ours);
        }
        const DecodedDifference d = CompareDecoded(ours.samples, std::vector<float>(f.reference.samples.begin() +
                                                                           long(ReferenceIndex(k + 2)),
                                                                       f.reference.samples.end()),
                                     3 * 2304);
        EXPECT_LT(d.peak, kPeakLimit);
    }
}

TEST_F(MpegDecoderBadData, SeekIntoTheReservoirIsSilentThenReadingOnGivesAudio) {
    const Layer3Fixture& f = Cbr128();
    // A frame whose data begins in earlier frames.
    size_t k = 60;
    auto backPointer = [&](size_t n) {
        const uint8_t* side = &f.bytes[f.frames[n].offset + 4];
        return (side[0] << 1) | (side[1] >> 7);
    };
    while (k < f.frames.size() - 10 && backPointer(k) == 0) ++k;
    ASSERT_GT(backPointer(k), 0);
    Session session(f.path);
    ASSERT_TRUE(session.Open(f.frames[0]));
    // Read a while first, so that the seek really has to drop what was held.
    for (int n = 0; n < 20; ++n) session.DecodeOne();
    ASSERT_TRUE(session.decoder.Seek(f.frames[k].offset, int(k)));
    EXPECT_EQ(session.decoder.GetFrameNumber(), int(k));
    EXPECT_EQ(session.DecodeOne(), 2304);
    EXPECT_TRUE(session.LeftIsSilent() && session.RightIsSilent());
    Pcm ours{2, {}};
    for (int n = 0; n < 6; ++n) {
        session.DecodeOne();
        session.Append(ours);
    }
    const std::vector<float> tail(f.reference.samples.begin() + long(ReferenceIndex(k + 1)),
                                  f.reference.samples.end());
    EXPECT_GT(CompareDecoded(ours.samples, tail, 0, 2304).peak, kPeakLimit)
        << "without history the first frame differs";
    EXPECT_LT(CompareDecoded(ours.samples, tail, 3 * 2304, 3 * 2304).peak, kPeakLimit);
    EXPECT_FALSE(session.song()->IsCorrupt());
}

TEST_F(MpegDecoderBadData, OversizedBigValuesRegionMarksTheSongAndDecodingGoesOn) {
    const Layer3Fixture& f = Cbr128();
    const size_t k = 30;
    // big_values of granule 0, channel 0: 9 bits at bit 9 + 3 + 8 (scfsi) + 12 of the side information.
    const std::string path = WriteVariant("bigvalues.mp3", [&](Bytes& b) {
        uint8_t* side = &b[f.frames[k].offset + 4];
        const int at = 9 + 3 + 8 + 12;
        for (int i = 0; i < 9; ++i) side[(at + i) / 8] |= uint8_t(0x80 >> ((at + i) % 8));
    });
    Session session(path);
    ASSERT_TRUE(session.Open(f.frames[0]));
    Pcm ours{2, {}};
    EXPECT_EQ(session.DecodeAll(ours), int(f.frames.size()));
    EXPECT_EQ(session.CorruptText(), kMpegTextCorruptData);
    // The frames before the damage are untouched.
    const std::vector<float> from1(ours.samples.begin() + 2304, ours.samples.end());
    EXPECT_LT(CompareDecoded(from1, f.reference.samples, 0, ReferenceIndex(k)).peak, kPeakLimit);
}

TEST_F(MpegDecoderBadData, DamagedHuffmanDataNeverCrashesAndTheStreamRecovers) {
    const Layer3Fixture& f = Cbr128();
    std::mt19937 random(11);
    // Scramble the main data (after the side information) of frames 20 to 59.
    const std::string path = WriteVariant("huffman.mp3", [&](Bytes& b) {
        for (size_t n = 20; n < 60; ++n)
            for (uint32_t i = 4 + 32; i < f.frames[n].size; ++i) b[f.frames[n].offset + i] = uint8_t(random());
    });
    Session session(path);
    ASSERT_TRUE(session.Open(f.frames[0]));
    Pcm ours{2, {}};
    EXPECT_EQ(session.DecodeAll(ours), int(f.frames.size()));
    for (float v : ours.samples) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
    // Well after the damage the output is the reference's again.
    const std::vector<float> from1(ours.samples.begin() + 2304, ours.samples.end());
    EXPECT_LT(CompareDecoded(from1, f.reference.samples, ReferenceIndex(70)).peak, kPeakLimit);
}

TEST_F(MpegDecoderBadData, FrameOfAnotherLayerIsSilentAndReported) {
    const Layer3Fixture& f = Cbr128();
    const std::string layer2 = Encode("l2.mp2", "ffmpeg -v error -y -i {in} -c:a mp2 -b:a 192k {out}");
    ASSERT_FALSE(layer2.empty());
    const Bytes other = ReadBytes(layer2);
    const Frame foreign = WalkFrames(other).at(5);
    const size_t k = 25;
    const std::string path = WriteVariant("mixedlayers.mp3", [&](Bytes& b) {
        b.insert(b.begin() + f.frames[k].offset, other.begin() + foreign.offset,
                 other.begin() + foreign.offset + foreign.size);
    });
    Session session(path);
    ASSERT_TRUE(session.Open(f.frames[0]));
    for (size_t n = 0; n < k; ++n) session.DecodeOne();
    EXPECT_FALSE(session.song()->IsCorrupt());
    EXPECT_EQ(session.DecodeOne(), 2304);
    EXPECT_TRUE(session.LeftIsSilent() && session.RightIsSilent());
    EXPECT_EQ(session.CorruptText(), kMpegTextInvalidFrames);
    // Decoding goes on with the next layer III frame.
    Pcm rest{2, {}};
    EXPECT_EQ(session.DecodeAll(rest), int(f.frames.size() - k));
}

TEST_F(MpegDecoderBadData, AfterTheLastFrameSilenceUntilASeek) {
    const Layer3Fixture& f = Cbr128();
    Session session(f.path);
    ASSERT_TRUE(session.Open(f.frames[0]));
    Pcm all{2, {}};
    session.DecodeAll(all);
    ASSERT_TRUE(session.decoder.IsInErrorState());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(session.DecodeOne(), 0);
    ASSERT_TRUE(session.decoder.Seek(f.frames[1].offset, 1));
    EXPECT_FALSE(session.decoder.IsInErrorState());
    Pcm again{2, {}};
    EXPECT_EQ(session.DecodeAll(again), int(f.frames.size() - 1));
    EXPECT_LT(CompareDecoded(again.samples, f.reference.samples).peak, kPeakLimit);
}

TEST_F(MpegDecoderBadData, OpenStartsAtTheFrameIndexAndHoldsTheSong) {
    const Layer3Fixture& f = Cbr128();
    Session session(f.path);
    std::vector<uint32_t> offsets;
    for (size_t n = 3; n < f.frames.size(); ++n) offsets.push_back(f.frames[n].offset);
    CSongFrameIndex* index = session.song()->GetFrameIndex();
    index->SetOffsets(offsets, 0);
    ASSERT_TRUE(session.Open(f.frames[0]));
    EXPECT_EQ(session.decoder.GetHeaderPosition(), f.frames[3].offset);
    EXPECT_FALSE(session.decoder.GetStream()->IsInfoFrame());
    EXPECT_EQ(session.song()->mOpenFileCount.load(), 1);
    EXPECT_EQ(session.song()->GetReferenceCount(), 2);  // the session's and the decoder's
    index->Release();
}

TEST(MpegDecoderInfoFrame, XingFrameIsOneFrameOfSilenceWithoutText) {
    const std::string path = Encode("vbr.mp3", "lame --quiet -V 2 {in} {out}");
    ASSERT_FALSE(path.empty());
    const Bytes bytes = ReadBytes(path);
    const Frame first = WalkFrames(bytes).at(0);
    ASSERT_EQ(std::memcmp(&bytes[first.offset + 36], "Xing", 4), 0);
    Session session(path);
    ASSERT_TRUE(session.Open(first));
    EXPECT_TRUE(session.decoder.GetStream()->IsInfoFrame());
    EXPECT_EQ(session.DecodeOne(), 2304);
    EXPECT_TRUE(session.LeftIsSilent() && session.RightIsSilent());
    EXPECT_FALSE(session.decoder.GetStream()->IsInfoFrame());
    EXPECT_FALSE(session.song()->IsCorrupt());
}

// Layer I frames with their particular cases.

TEST(MpegDecoderLayer1, WrongCheckWordGivesOneFrameOfSilenceAndNoText) {
    std::vector<Layer1FrameSpec> specs(12, Layer1FrameSpec{true, 0, 12, 0, 0, true, false});
    specs[6].wrongCheckWord = true;
    const std::string path = ScratchPath("l1badcrc.mp1");
    WriteBytes(path, MakeLayer1Stream(specs, 21));
    std::vector<Layer1FrameSpec> good = specs;
    good[6].wrongCheckWord = false;
    const std::string goodPath = ScratchPath("l1goodcrc.mp1");
    WriteBytes(goodPath, MakeLayer1Stream(good, 21));
    const Pcm reference = ReferenceDecode(goodPath);
    ASSERT_EQ(reference.samples.size(), 12u * 384 * 2);

    Session session(path);
    ASSERT_TRUE(session.Open(WalkFrames(ReadBytes(path)).at(0)));
    Pcm ours{2, {}};
    for (int n = 0; n < 12; ++n) {
        ASSERT_EQ(session.DecodeOne(), 768);
        EXPECT_EQ(session.LeftIsSilent() && session.RightIsSilent(), n == 6) << n;
        session.Append(ours);
    }
    EXPECT_LT(CompareDecoded(ours.samples, reference.samples, 0, 6 * 768).peak, kPeakLimit);
    EXPECT_FALSE(session.song()->IsCorrupt());
}

TEST(MpegDecoderLayer1, SingleChannelFrameInAStereoStreamIsSilent) {
    std::vector<Layer1FrameSpec> specs(8, Layer1FrameSpec{true, 0, 12, 0, 0, false, false});
    specs[3].channelMode = 3;
    const std::string path = ScratchPath("l1monoframe.mp1");
    WriteBytes(path, MakeLayer1Stream(specs, 22));
    Session session(path);
    ASSERT_TRUE(session.Open(WalkFrames(ReadBytes(path)).at(0)));
    for (int n = 0; n < 8; ++n) {
        ASSERT_EQ(session.DecodeOne(), 768);
        EXPECT_EQ(session.LeftIsSilent() && session.RightIsSilent(), n == 3) << n;
    }
    EXPECT_FALSE(session.song()->IsCorrupt());
}

// The synthesis filter's output limits and its check of non-finite samples.

// The level a constant input in sub-band 0 settles at.
float SteadyOutput(float input, bool* error = nullptr) {
    PolyphaseSynthesis filter(0);
    std::vector<float> out(32 * 40);
    filter.SetOutput(out.data());
    float in[32] = {};
    in[0] = input;
    for (int set = 0; set < 40; ++set) filter.Synthesize(in);
    if (error) *error = filter.HasError();
    return out.back();
}

TEST(MpegDecoderSynthesis, OutputIsClampedToFullScale) {
    const float gain = SteadyOutput(0.1f) / 0.1f;
    ASSERT_GT(gain, 0.5f);
    EXPECT_EQ(SteadyOutput(1.3f / gain), 1.0f);
    EXPECT_EQ(SteadyOutput(-2.0f / gain), -1.0f);
    EXPECT_NEAR(SteadyOutput(0.9f / gain), 0.9f, 1e-4f);
}

TEST(MpegDecoderSynthesis, NonFiniteSamplesCountAsZeroAndSetTheErrorFlag) {
    for (const float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN()}) {
        PolyphaseSynthesis clean(0);
        PolyphaseSynthesis dirty(0);
        std::vector<float> a(32 * 20);
        std::vector<float> b(32 * 20);
        clean.SetOutput(a.data());
        dirty.SetOutput(b.data());
        for (int set = 0; set < 20; ++set) {
            float in[32];
            for (int i = 0; i < 32; ++i) in[i] = 0.01f * float((set * 7 + i * 3) % 11 - 5);
            in[3] = 0.0f;
            clean.Synthesize(in);
            if (set == 5) in[3] = bad;
            dirty.Synthesize(in);
        }
        EXPECT_FALSE(clean.HasError());
        EXPECT_TRUE(dirty.HasError());
        EXPECT_EQ(a, b);
    }
}

}  // namespace
