// AIFF and AIFF-C files: the chunk walk, the stream properties and their texts, the refusals, and
// the decoded samples. Sample files are written by sox (and the little-endian "sowt" kind by ffmpeg)
// from random integers, and each is decoded again by sox as the reference; odd layouts are written
// byte by byte. The inputs that once crashed the chunk-walk fuzzer are replayed.
#include "../metadata/TagFixtures.h"
#include "../support/FuzzRegression.h"
#include "MediaFixtures.h"
#include "core/MessageBus.h"
#include "media/AiffBufferReader.h"
#include "media/AiffInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace media_test;

void PutBe(Bytes& bytes, uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Random signed samples of the width, the extremes and zero first.
std::vector<int32_t> MakeSamples(int bits, size_t count, uint32_t seed) {
    const int32_t low = -(1 << (bits - 1));
    const int32_t high = (1 << (bits - 1)) - 1;
    return RandomSamples(low, high, {low, high, 0, low + 1, high - 1, -1, 1}, count, seed);
}

Bytes PackLe(int bits, const std::vector<int32_t>& samples) {
    Bytes bytes;
    for (int32_t x : samples)
        for (int i = 0; i < bits / 8; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i)));
    return bytes;
}

// Interleaved samples of the width, as raw little-endian bytes; sox gives them the file type, or
// ffmpeg makes the little-endian AIFF-C kind.
std::string MakeAiff(const std::string& name, int bits, int channels, int rate, const std::vector<int32_t>& samples,
                     const std::string& maker) {
    const std::string raw = ScratchPath(name + ".raw");
    const std::string out = ScratchPath(name);
    WriteBytes(raw, PackLe(bits, samples));
    bool made;
    if (maker == "ffmpeg-sowt") {
        made = Run("ffmpeg -v error -y -f s" + std::to_string(bits) + "le -ar " + std::to_string(rate) + " -ac " +
                   std::to_string(channels) + " -i " + Quote(raw) + " -c:a pcm_s" + std::to_string(bits) +
                   "le -f aiff " + Quote(out));
    } else {
        made = Run("sox -t raw -L -r " + std::to_string(rate) + " -e signed-integer -b " + std::to_string(bits) + " -c " +
                   std::to_string(channels) + " " + Quote(raw) + " -t " + maker + " " + Quote(out));
    }
    return made ? out : std::string();
}

// sox's own decoding of a file: its samples as 32-bit integers, interleaved.
std::vector<int32_t> SoxDecode(const std::string& path) {
    const std::string raw = path + ".sox.raw";
    std::vector<int32_t> samples;
    if (!Run("sox " + Quote(path) + " -t raw -L -e signed-integer -b 32 " + Quote(raw))) return samples;
    const Bytes bytes = ReadBytes(raw);
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4)
        samples.push_back(static_cast<int32_t>(GetLe(bytes, at, 4)));
    return samples;
}

// What our decoder must give for sox's 32-bit decoding of a sample of `bits` bits: the same integer
// over the largest positive value of that width.
float Expected(int bits, int32_t sox32) {
    const int32_t x = sox32 >> (32 - bits);
    return static_cast<float>(x) / static_cast<float>((1 << (bits - 1)) - 1);
}

// Hand-made files: "FORM", the size of what follows, the form type, the chunks.
Bytes Chunk(const char* id, const Bytes& data) {
    Bytes bytes(id, id + 4);
    PutBe(bytes, static_cast<uint32_t>(data.size()), 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    if (data.size() % 2 != 0) bytes.push_back(0);
    return bytes;
}

Bytes Form(const char* type, std::initializer_list<Bytes> chunks) {
    Bytes body(type, type + 4);
    for (const Bytes& chunk : chunks) body.insert(body.end(), chunk.begin(), chunk.end());
    Bytes bytes = {'F', 'O', 'R', 'M'};
    PutBe(bytes, static_cast<uint32_t>(body.size()), 4);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

// 44100 Hz as an 80-bit extended value.
const Bytes kRate44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

Bytes Comm(uint16_t channels, uint32_t frames, uint16_t bits, const char* compression = nullptr) {
    Bytes data;
    PutBe(data, channels, 2);
    PutBe(data, frames, 4);
    PutBe(data, bits, 2);
    data.insert(data.end(), kRate44100.begin(), kRate44100.end());
    if (compression) {
        data.insert(data.end(), compression, compression + 4);
        data.insert(data.end(), {0, 0});  // the empty name
    }
    return Chunk("COMM", data);
}

Bytes Ssnd(const Bytes& frames) {
    Bytes data(8, 0);  // offset and block size
    data.insert(data.end(), frames.begin(), frames.end());
    return Chunk("SSND", data);
}

Bytes Be16(std::initializer_list<int32_t> samples) {
    Bytes bytes;
    for (int32_t x : samples) PutBe(bytes, static_cast<uint32_t>(x), 2);
    return bytes;
}

using AiffTest = media_test::FormatTest;

// ---------------------------------------------------------------------------------------------------

using AiffDecoding = AiffTest;

// Every width in each byte order and container, mono, stereo and six channels: the decoded floats
// are sox's own decoding of the same file, scaled to the largest positive value (the first two
// channels of six).
TEST_F(AiffDecoding, EqualsTheReferenceDecodingForEveryWidthAndLayout) {
    struct Case {
        int bits;
        int channels;
        const char* maker;
    };
    const Case cases[] = {
        {8, 1, "aiff"},         {8, 2, "aiff"},         {16, 1, "aiff"},        {16, 2, "aiff"},
        {24, 2, "aiff"},        {24, 1, "aiff"},        {16, 2, "aifc"},        {16, 6, "aiff"},
        {24, 6, "aifc"},        {8, 2, "aifc"},         {16, 2, "ffmpeg-sowt"}, {16, 1, "ffmpeg-sowt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.channels) + " channels, " + c.maker);
        const size_t frames = 70000;  // more than one cache window
        const std::string path = MakeAiff("decode-" + std::to_string(c.bits) + "-" + std::to_string(c.channels) + "-" +
                                              c.maker + ".aif",
                                          c.bits, c.channels, 44100, MakeSamples(c.bits, frames * c.channels, 7), c.maker);
        ASSERT_FALSE(path.empty());
        const std::vector<int32_t> reference = SoxDecode(path);
        ASSERT_EQ(reference.size(), frames * c.channels);

        HeldSong song(ReadSong(path));
        ASSERT_TRUE(song->mStreamReady);
        EXPECT_EQ(song->mLengthFrames, frames);
        EXPECT_EQ(song->mStereo, c.channels >= 2);
        const Decoded decoded = DecodeAll(song.get());
        ASSERT_EQ(decoded.left.size(), frames);
        size_t mismatches = 0;
        for (size_t f = 0; f < frames; ++f) {
            const float left = Expected(c.bits, reference[f * c.channels]);
            const float right = Expected(c.bits, reference[f * c.channels + (c.channels > 1 ? 1 : 0)]);
            if (decoded.left[f] != left || decoded.right[f] != right) ++mismatches;
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

// The extremes of 16 bits, in both byte orders: 0x8000 lies just below -1.0, 0x7FFF is 1.0.
TEST_F(AiffDecoding, ExtremesAreMinusOneAndABitAndExactlyOne) {
    for (const char* maker : {"aiff", "ffmpeg-sowt"}) {
        SCOPED_TRACE(maker);
        const std::string path =
            MakeAiff(std::string("extremes-") + maker + ".aif", 16, 2, 44100, {-32768, 32767, 32767, -32768}, maker);
        ASSERT_FALSE(path.empty());
        HeldSong song(ReadSong(path));
        const Decoded decoded = DecodeAll(song.get());
        ASSERT_EQ(decoded.left.size(), 2u);
        EXPECT_EQ(decoded.left[0], -32768.0f / 32767.0f);
        EXPECT_LT(decoded.left[0], -1.0f);
        EXPECT_EQ(decoded.right[0], 1.0f);
        EXPECT_EQ(decoded.left[1], 1.0f);
        EXPECT_EQ(decoded.right[1], -32768.0f / 32767.0f);
    }
}

// A read that reaches past the song's frames gives the frames there are and zeros after them.
TEST_F(AiffDecoding, FramesPastTheEndAreZeros) {
    const std::string path = WriteTemp("short.aif", Form("AIFF", {Comm(1, 3, 16), Ssnd(Be16({1000, -1000, 32767}))}));
    HeldSong song(ReadSong(path));
    ASSERT_TRUE(song->mStreamReady);
    std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
    reader->InitScratchBuffer();
    std::vector<float> out(6, 9.0f);
    EXPECT_EQ(reader->ReadRaw(out.data(), 1, 6), 6);
    EXPECT_EQ(out, (std::vector<float>{-1000.0f / 32767.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
}

// ---------------------------------------------------------------------------------------------------

using AiffInfoRead = AiffTest;

TEST_F(AiffInfoRead, StreamTextsOfAStereoFile) {
    const std::string path = MakeAiff("texts.aif", 16, 2, 44100, MakeSamples(16, 2 * 22050, 3), "aiff");
    ASSERT_FALSE(path.empty());
    HeldSong song(ReadSong(path));
    ASSERT_TRUE(song->mStreamReady);
    EXPECT_EQ(FieldText(song.get(), kFieldBitrate), u"1411.2kbps");
    EXPECT_EQ(FieldText(song.get(), kFieldSampleRate), u"44.1k");
    EXPECT_EQ(FieldText(song.get(), kFieldLength), u"00:00.50");
    EXPECT_EQ(FieldText(song.get(), kFieldSize), u"0.1MB");
    EXPECT_EQ(song->mSampleRate, 44100.0);
    EXPECT_TRUE(song->mStereo);
    EXPECT_FALSE(song->IsCorrupt());
}

// The length comes from "COMM", but never more than the sound data holds: a frame count of 4 G
// over one second of sound is one second (not 27 hours to show and analyse), and so is a sound
// chunk that claims more bytes than the file has left.
TEST_F(AiffInfoRead, LengthIsTheFormatsFrameCountAtMostWhatTheSoundDataHolds) {
    const Bytes second(4 * 44100, 0);  // one second of 16-bit stereo
    Bytes cut = Form("AIFF", {Comm(2, 44100, 16), Ssnd(second)});
    cut.erase(cut.end() - 3 * 44100, cut.end());  // a quarter of the sound left in the file
    const struct {
        const char* name;
        Bytes bytes;
        double frames;
        std::u16string text;
    } cases[] = {
        {"thirty seconds claimed", Form("AIFF", {Comm(2, 1323000, 16), Ssnd(second)}), 44100, u"00:01.00"},
        {"4 G frames claimed", Form("AIFF", {Comm(2, 0xFFFFFFFFu, 16), Ssnd(second)}), 44100, u"00:01.00"},
        {"half a second claimed", Form("AIFF", {Comm(2, 22050, 16), Ssnd(second)}), 22050, u"00:00.50"},
        {"file cut short", cut, 11025, u"00:00.25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldSong song(ReadSong(WriteTemp("claims.aif", c.bytes)));
        ASSERT_TRUE(song->mStreamReady);
        EXPECT_EQ(song->mLengthFrames, c.frames);
        EXPECT_EQ(FieldText(song.get(), kFieldLength), c.text);
    }
}

// An "ID3 " chunk of odd size is followed by its pad byte; the walk finds the sound data after it,
// and the tag's title is read.
TEST_F(AiffInfoRead, OddTagChunkIsWalkedOverItsPadByte) {
    Bytes tag = tag_test::Tag(3, tag_test::TextFrame(3, "TIT2", "Odd one"), 0, 0);
    if (tag.size() % 2 == 0) tag = tag_test::Tag(3, tag_test::TextFrame(3, "TIT2", "Odd one"), 0, 1);
    ASSERT_EQ(tag.size() % 2, 1u);
    for (const char* type : {"AIFF", "AIFC"}) {
        SCOPED_TRACE(type);
        const bool aifc = std::strcmp(type, "AIFC") == 0;
        const std::string path = WriteTemp(std::string("odd-tag-") + type + ".aif",
                                           Form(type, {Comm(1, 2, 16, aifc ? "NONE" : nullptr), Chunk("ID3 ", tag),
                                                       Ssnd(Be16({16384, -16384}))}));
        HeldSong song(ReadSong(path));
        ASSERT_TRUE(song->mStreamReady);
        EXPECT_EQ(FieldText(song.get(), kFieldTitle), u"Odd one");
        const Decoded decoded = DecodeAll(song.get());
        EXPECT_EQ(decoded.left, (std::vector<float>{16384.0f / 32767.0f, -16384.0f / 32767.0f}));
        EXPECT_TRUE(song->ReadPicture());
    }
}

// Files whose sound cannot be read are refused with their reason and never made ready; a reader made
// for them anyway reads nothing and writes nothing (no channels, no sample size: a frame size of 0).
TEST_F(AiffInfoRead, UnreadableFormatsAreRefused) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char16_t* reason;
    };
    const Bytes sound = Ssnd(Be16({1, 2, 3, 4}));
    const Case cases[] = {
        {"compressed", Form("AIFC", {Comm(2, 2, 16, "ima4"), sound}), CAiffInfo::kChunksMissingText},
        {"no-comm", Form("AIFF", {sound}), CAiffInfo::kChunksMissingText},
        {"no-ssnd", Form("AIFF", {Comm(2, 2, 16)}), CAiffInfo::kChunksMissingText},
        {"not-aiff", Form("WAVE", {Comm(2, 2, 16), sound}), CAiffInfo::kChunksMissingText},
        {"short-comm", Form("AIFF", {Chunk("COMM", Bytes(10, 1)), sound}), CAiffInfo::kChunksMissingText},
        {"no-channels", Form("AIFF", {Comm(0, 2, 16), sound}), CSongInfo::kChannelsRefusedText},
        {"no-sample-size", Form("AIFF", {Comm(2, 2, 0), sound}), CAiffInfo::kNoSampleSizeText},
        {"sixty-five-channels", Form("AIFF", {Comm(65, 2, 16), sound}), CSongInfo::kChannelsRefusedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldSong song(ReadSong(WriteTemp(std::string(c.name) + ".aif", c.bytes)));
        EXPECT_FALSE(song->mStreamReady);
        EXPECT_TRUE(song->IsCorrupt());
        EXPECT_EQ(CorruptReason(song.get()), c.reason);
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
        reader->InitScratchBuffer();
        std::vector<float> out(16, 5.0f);
        EXPECT_EQ(reader->ReadRaw(out.data(), 0, 8), 0);
        EXPECT_EQ(out, std::vector<float>(16, 5.0f));
    }
}

TEST_F(AiffInfoRead, ExtendedRatesConvert) {
    struct Case {
        Bytes bytes;
        double value;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100.0},
        {{0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 96000.0},
        {{0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 1}, 1.0 + std::ldexp(1.0, -63)},
        {{0xC0, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}, -2.0},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.0},
        {{0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, infinity},
        {{0xFF, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}, -infinity},
    };
    for (const Case& c : cases) EXPECT_EQ(ExtendedToDouble(c.bytes.data()), c.value);
    EXPECT_TRUE(std::signbit(ExtendedToDouble(Bytes{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0}.data())));
}

TEST_F(AiffInfoRead, FileNames) {
    struct Case {
        const char16_t* path;
        bool aiff;
    };
    const Case cases[] = {
        {u"/m/a.aif", true},  {u"/m/a.AIFF", true}, {u"/m/a.aifc", true}, {u"/m/.aif", false},
        {u"/m/a.aiff.mp3", false}, {u"/m/a.wav", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsAiffFile(c.path), c.aiff) << platform::FileNameToUtf8(c.path);
}

TEST_F(AiffInfoRead, FuzzRegressionInputsEnd) {
    for (const auto& [name, bytes] : testfiles::FuzzRegressionInputs("AiffChunks")) {
        SCOPED_TRACE(name);
        HeldSong song(ReadSong(WriteTemp("fuzz-" + name + ".aif", bytes)));
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
        reader->InitScratchBuffer();
        std::vector<float> frames(2 * 1024);
        reader->ReadRaw(frames.data(), 0, 1024);
        reader->ReadRaw(frames.data(), std::max(0, song->GetLengthFrameCount() - 100), 1024);
    }
}

}  // namespace
