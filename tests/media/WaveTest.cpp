// WAV files: the chunk walk, the stream properties and their texts, the reason texts, and the
// decoded samples, on files made at test time. Sample files are written as raw integers by the test
// and wrapped into WAV by sox, so the decoded floats are checked against the very samples written;
// odd layouts are written byte by byte. The developer tool's decode command is run on a sox file,
// and the inputs that once crashed the chunk-walk fuzzer are replayed.
#include "../support/FuzzRegression.h"
#include "MediaFixtures.h"
#include "core/MessageBus.h"
#include "deck/ScratchDynBuffer.h"
#include "media/SongFactory.h"
#include "media/WaveBufferReader.h"
#include "media/WaveInfo.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using namespace media_test;

// Appends the low count bytes of value, lowest first, so PutLe(b, 0x1234, 2) adds 34 12. A
// negative sample cast to uint32_t keeps its two's complement bytes: -2 written in 3 bytes becomes
// FE FF FF. count must not exceed 4, since a shift by 32 or more on a uint32_t is undefined.
void PutLe(Bytes& bytes, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Sample values

// Pseudo-random samples of the given width (unsigned for 8 bits, signed otherwise), the extremes
// and zero first.
std::vector<int32_t> MakeSamples(int bits, size_t count, uint32_t seed) {
    // 8 bits give 0 to 255, 16 bits -32768 to 32767 and 24 bits -8388608 to 8388607.
    const int32_t low = bits == 8 ? 0 : -(1 << (bits - 1));
    const int32_t high = bits == 8 ? 255 : (1 << (bits - 1)) - 1;
    // The fixed values come before the random ones so that rounding and sign errors at the ends of
    // the range show up whatever the seed. 128 is the 8-bit midpoint, the value that decodes to 0.
    // The same seed is relied on to give the same samples.
    return RandomSamples(low, high, {low, high, bits == 8 ? 128 : 0, low + 1, high - 1}, count, seed);
}

// What the decoder makes of a sample: 8-bit unsigned (x - 128) / 127, 16-bit x * 32769 / 2^30,
// 24-bit x / 2^23.
float Expected(int bits, int32_t x) {
    switch (bits) {
        case 8:
            // The product is formed in double and rounded to float once. 255 gives 127 *
            // 0.007874016 = 1.000000032, which rounds to exactly 1.0f; 0 gives about -1.00787, a
            // little below -1.
            return static_cast<float>((x - 128) * 0.007874016);
        case 16:
            // 32767 * 32769 is 2^30 - 1, so the largest sample rounds to 1.0f, while -32768 gives
            // -(1 + 2^-15), about -1.0000305. The double holds the product exactly, which leaves a
            // single rounding in the cast.
            return static_cast<float>(std::ldexp(static_cast<double>(x) * 32769.0, -30));
        case 24:
            // A 24-bit sample fits a float's significand, so this case is exact: 8388607 becomes
            // 0.99999988 and -8388608 becomes -1.
            return static_cast<float>(std::ldexp(static_cast<double>(x), -23));
        default:
            return 0.0f;
    }
}

// Keeps the order of the samples, so interleaved input gives interleaved audio. bits has to be a
// multiple of 8, because bits / 8 is the number of bytes written for each sample.
Bytes PackSamples(int bits, const std::vector<int32_t>& samples) {
    Bytes bytes;
    for (int32_t x : samples) PutLe(bytes, static_cast<uint32_t>(x), bits / 8);
    return bytes;
}

// A WAV file of the samples (interleaved), wrapped by sox; "wavpcm" writes format tag 1, "wav"
// the extensible header sox uses for more than 16 bits.
std::string SoxWave(const std::string& name, int bits, int channels, int rate, const std::vector<int32_t>& samples,
                    const std::string& type = "wavpcm") {
    // The raw file has no header, so the rate, encoding, width and channel count in the command
    // must describe exactly what PackSamples wrote; sox cannot find a mismatch by itself.
    const std::string raw = ScratchPath(name + ".raw");
    const std::string out = ScratchPath(name);
    WriteBytes(raw, PackSamples(bits, samples));
    // WAV stores 8-bit samples unsigned and wider integers signed. MakeSamples follows the same
    // split, so sox can pass the values through unconverted.
    const std::string encoding = bits == 8 ? "unsigned-integer" : "signed-integer";
    const bool made = Run("sox -t raw -r " + std::to_string(rate) + " -e " + encoding + " -b " + std::to_string(bits) +
                          " -c " + std::to_string(channels) + " " + Quote(raw) + " -t " + type + " " + Quote(out));
    // An empty string stands for a failed sox run. Callers assert that the path is not empty
    // before they read the file, so a sox failure is not mistaken for a decoder failure.
    return made ? out : std::string();
}

// Hand-made files

Bytes Chunk(const char* id, const Bytes& data, bool pad = true) {
    // Takes exactly four characters of id, so a shorter id must be filled up with a space, as in
    // "fmt ".
    Bytes bytes(id, id + 4);
    // The size field counts the data without the pad byte. Three bytes of data give a chunk of 4 +
    // 4 + 3 + 1 = 12 bytes whose size field says 3, so a reader has to skip one byte more than the
    // field tells it.
    PutLe(bytes, static_cast<uint32_t>(data.size()), 4);
    bytes.insert(bytes.end(), data.begin(), data.end());
    if (pad && data.size() % 2 != 0) bytes.push_back(0);
    return bytes;
}

// Builds a format chunk with a 16-byte body plus extra zero bytes. The block align and byte rate
// are derived from the other values: 2 channels of 16 bits at 44100 Hz give 4 and 176400. Tests
// that need an align that contradicts the rest write the chunk by hand instead.
Bytes Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, size_t extra = 0) {
    // Rounds the width up to whole bytes, so 24 bits take 3. A width of 0 gives (0 + 7) / 8 = 0
    // and with it a block align of 0, which one of the hostile inputs below relies on.
    const uint16_t align = static_cast<uint16_t>(channels * ((bits + 7) / 8));
    Bytes data;
    PutLe(data, tag, 2);
    PutLe(data, channels, 2);
    PutLe(data, rate, 4);
    PutLe(data, rate * align, 4);
    PutLe(data, align, 2);
    PutLe(data, bits, 2);
    data.resize(data.size() + extra, 0);
    return Chunk("fmt ", data);
}

// Puts the parts end to end without adding padding or sizes. Chunk has already padded its own
// output, so joined chunks start at even offsets as long as raw parts placed between them have
// even lengths.
Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes bytes;
    for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// "RIFF", the size of what follows (or the one given), "WAVE", the chunks.
Bytes Riff(const Bytes& chunks, int64_t riffSize = -1) {
    Bytes bytes = {'R', 'I', 'F', 'F'};
    // The size covers the "WAVE" id as well, hence the 4. It leaves out the "RIFF" id and the size
    // field itself, so a complete file is 8 bytes longer than the number stored here.
    PutLe(bytes, static_cast<uint32_t>(riffSize >= 0 ? riffSize : static_cast<int64_t>(chunks.size()) + 4), 4);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E'});
    bytes.insert(bytes.end(), chunks.begin(), chunks.end());
    return bytes;
}

Bytes Pcm16(const std::vector<int32_t>& samples) { return Chunk("data", PackSamples(16, samples)); }

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end() + 1); }  // with its zero byte

// Channels 1 and 2 of interleaved samples (channel 1 twice for mono) as the decoder gives them.
Decoded ExpectedFrames(int bits, int channels, const std::vector<int32_t>& samples) {
    Decoded expected;
    // A last frame with fewer samples than channels is dropped. With four channels the frames
    // start at samples 0, 4, 8 and so on, and the third and fourth sample of each are ignored.
    // channels must be at least 1, or the loop would not advance.
    for (size_t at = 0; at + static_cast<size_t>(channels) <= samples.size(); at += static_cast<size_t>(channels)) {
        expected.left.push_back(Expected(bits, samples[at]));
        expected.right.push_back(Expected(bits, samples[at + (channels > 1 ? 1 : 0)]));
    }
    return expected;
}

// The number of frames of `decoded` that differ (bit for bit) from `expected`; sizes must match.
size_t Mismatches(const Decoded& decoded, const Decoded& expected) {
    // These are EXPECT checks because gtest's ASSERT macros need a function that returns void. A
    // size mismatch therefore fails the test but the comparison still runs, over the shortest of
    // the four vectors so that no index leaves its range.
    EXPECT_EQ(decoded.left.size(), expected.left.size());
    EXPECT_EQ(decoded.right.size(), expected.right.size());
    size_t mismatches = 0;
    const size_t n = std::min({decoded.left.size(), expected.left.size(), decoded.right.size(), expected.right.size()});
    // Frames are compared with != and no tolerance, which works because Expected is meant to round
    // just as the decoder does. A frame counts once even when both of its channels differ.
    for (size_t i = 0; i < n; ++i)
        if (decoded.left[i] != expected.left[i] || decoded.right[i] != expected.right[i]) ++mismatches;
    return mismatches;
}

using WaveTest = media_test::FormatTest;

// ---------------------------------------------------------------------------------------------------

using WaveFileName = WaveTest;

// The extension is matched without regard to case. A name is refused when its last part starts
// with a dot, after either kind of slash, and so is a path that itself starts with one: ".x\a.wav"
// fails although its last part is "a.wav". "awav" has the right letters but no dot.
TEST_F(WaveFileName, OnlyVisibleWavNamesOfMoreThanFourCharacters) {
    struct Case {
        const char16_t* path;
        bool accepted;
    };
    const Case cases[] = {
        {u"a.wav", true},          {u"/music/Track.WAV", true}, {u"C:\\m\\x.Wav", true}, {u".wav", false},
        {u".x\\a.wav", false},     {u"C:\\m\\.a.wav", false},   {u"/m/.a.wav", false},   {u"a.wave", false},
        {u"a.mp3", false},         {u"awav", false},            {u"", false},
    };
    for (const Case& c : cases) {
        // Narrows the path character by character for the trace text. That is enough here because
        // the paths in the table are plain ASCII.
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
        EXPECT_EQ(IsWaveFile(c.path), c.accepted);
    }
    // A null path is a valid argument and simply gives false.
    EXPECT_FALSE(IsWaveFile(nullptr));
}

// ---------------------------------------------------------------------------------------------------

using WaveProperties = WaveTest;

TEST_F(WaveProperties, TenSecondsOfCdAudio) {
    const std::string path = ScratchPath("cd.wav");
    // sox synthesises one sine per channel. Ten seconds at 44100 Hz make 441000 frames, the length
    // expected below, and 44100 * 2 * 16 = 1411200 bits per second make the 1411.2kbps text.
    ASSERT_TRUE(media_test::Run("sox -n -r 44100 -c 2 -b 16 -t wavpcm " + Quote(path) + " synth 10 sine 440 sine 660"));
    HeldSong song(ReadSong(path));

    EXPECT_EQ(song->mFileKind, kSongKindWave);
    EXPECT_TRUE(song->mStreamReady.load());
    EXPECT_FALSE(song->IsCorrupt());
    EXPECT_EQ(song->mLengthFrames, 441000.0);
    EXPECT_EQ(song->mSampleRate, 44100.0);
    EXPECT_TRUE(song->mStereo);
    EXPECT_EQ(FieldText(song.get(), kFieldLength), u"00:10.00");
    EXPECT_EQ(FieldText(song.get(), kFieldBitrate), u"1411.2kbps");
    EXPECT_EQ(FieldText(song.get(), kFieldSampleRate), u"44.1k");
    // 1764000 bytes of audio behind a 44-byte header.
    EXPECT_EQ(FieldText(song.get(), kFieldSize), u"1.7MB");
    int32_t byteSize = 0;
    uint32_t size = sizeof byteSize;
    // The numeric field is fetched through an untyped pointer, so size has to hold the number of
    // bytes in the target variable.
    ASSERT_TRUE(song->GetFieldStore().GetField(kFieldByteSize, &byteSize, size));
    EXPECT_EQ(byteSize, 1764044);
    // No tags: the title comes from the file name.
    EXPECT_EQ(FieldText(song.get(), kFieldTitle), u"cd");
    EXPECT_TRUE(song->mTagsRead);
    EXPECT_TRUE(song->mMarkersRead);
    // The info handle is closed again.
    EXPECT_EQ(song->mOpenFileCount.load(), 0);
}

// The expected texts follow from the numbers in each row. 48000 * 75 + 24000 frames at 48 kHz last
// 75.5 seconds, shown as 01:15.50; 22050 * 2 * 24 gives 1058.4kbps; 22050 Hz rounds up to 22.1k;
// 441 frames at 44100 Hz are the single hundredth in 00:00.01.
TEST_F(WaveProperties, TextsFollowRateAndLength) {
    struct Case {
        int rate;
        int channels;
        int bits;
        int frames;
        const char16_t* length;
        const char16_t* bitRate;
        const char16_t* sampleRate;
    };
    const Case cases[] = {
        {48000, 1, 8, 48000 * 75 + 24000, u"01:15.50", u"384.0kbps", u"48.0k"},
        {22050, 2, 24, 11025, u"00:00.50", u"1058.4kbps", u"22.1k"},
        {44100, 1, 16, 441, u"00:00.01", u"705.6kbps", u"44.1k"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.bits) + " bits");
        // channels * bits / 8 is the size of a frame: 1, 6 and 2 bytes for the three rows. The
        // value of the bytes does not matter, since this test looks at properties and decodes
        // nothing.
        const Bytes data(static_cast<size_t>(c.frames) * static_cast<size_t>(c.channels * c.bits / 8), 0x80);
        const std::string path = WriteTemp("texts.wav", Riff(Join({Format(1, static_cast<uint16_t>(c.channels),
                                                                        static_cast<uint32_t>(c.rate),
                                                                        static_cast<uint16_t>(c.bits)),
                                                                 Chunk("data", data)})));
        HeldSong song(ReadSong(path));
        EXPECT_FALSE(song->IsCorrupt());
        EXPECT_EQ(song->mLengthFrames, c.frames);
        EXPECT_EQ(song->mStereo, c.channels > 1);
        EXPECT_EQ(FieldText(song.get(), kFieldLength), c.length);
        EXPECT_EQ(FieldText(song.get(), kFieldBitrate), c.bitRate);
        EXPECT_EQ(FieldText(song.get(), kFieldSampleRate), c.sampleRate);
    }
}

// A file that cannot be opened counts as missing and not as corrupt, and the two states must stay
// apart. The tags are still marked as read, so code that waits for that flag is not left waiting
// on an absent file.
TEST_F(WaveProperties, FileThatDoesNotOpenLeavesTheStreamNotReady) {
    HeldSong song(ReadSong(ScratchPath("absent.wav")));
    EXPECT_FALSE(song->mStreamReady.load());
    EXPECT_TRUE(song->IsMissing());
    EXPECT_FALSE(song->IsCorrupt());
    EXPECT_TRUE(song->mTagsRead);
    EXPECT_EQ(FieldText(song.get(), kFieldLength), u"");
    EXPECT_EQ(song->mOpenFileCount.load(), 0);
    // Its reader delivers nothing.
    std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
    // A reader object is handed out even though there is no file behind it. Callers learn of the
    // failure from ReadRaw, which returns 0 frames, and not from a null pointer.
    ASSERT_NE(reader, nullptr);
    float frames[8] = {};
    EXPECT_EQ(reader->ReadRaw(frames, 0, 4), 0);
}

// ---------------------------------------------------------------------------------------------------

using WaveDecode = WaveTest;

// Runs each width and layout from raw integers through sox, ReadSong and DecodeAll, then compares
// with the values computed from the same integers. The four-channel case shows that a file with
// more than two channels counts as stereo and plays its first two.
TEST_F(WaveDecode, SamplesOfEveryWidthAndLayoutDecodeExactly) {
    struct Case {
        const char* name;
        int bits;
        int channels;
        int rate;
    };
    const Case cases[] = {
        {"8-bit mono 44.1k", 8, 1, 44100},     {"8-bit stereo 48k", 8, 2, 48000},
        {"16-bit stereo 44.1k", 16, 2, 44100}, {"16-bit mono 48k", 16, 1, 48000},
        {"24-bit stereo 48k", 24, 2, 48000},   {"24-bit mono 44.1k", 24, 1, 44100},
        {"16-bit four channels", 16, 4, 44100},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Not a whole number of blocks, so the last block is a short one.
        const size_t frames = 3 * 4096 + 1000;
        // The seed changes from case to case, so audio left over from the previous "decode.wav"
        // could not pass for the new one.
        const std::vector<int32_t> samples = MakeSamples(c.bits, frames * static_cast<size_t>(c.channels), seed++);
        const std::string path = SoxWave("decode.wav", c.bits, c.channels, c.rate, samples);
        ASSERT_FALSE(path.empty());
        HeldSong song(ReadSong(path));
        EXPECT_FALSE(song->IsCorrupt());
        EXPECT_EQ(song->mLengthFrames, static_cast<double>(frames));
        EXPECT_EQ(song->mSampleRate, c.rate);
        EXPECT_EQ(song->mStereo, c.channels > 1);
        EXPECT_EQ(Mismatches(DecodeAll(song.get()), ExpectedFrames(c.bits, c.channels, samples)), 0u);
    }
}

TEST_F(WaveDecode, EightBitExtremesAreNotClamped) {
    // Three bytes of audio are an odd size, so Chunk adds a pad byte. Decoding exactly three
    // frames shows that the pad is not taken for a fourth sample.
    const std::string path = WriteTemp("extremes.wav", Riff(Join({Format(1, 1, 44100, 8), Chunk("data", {0, 255, 128})})));
    HeldSong song(ReadSong(path));
    const Decoded decoded = DecodeAll(song.get());
    ASSERT_EQ(decoded.left.size(), 3u);
    // The lowest value lies outside -1 to 1 and must come through as it is; a clamp would turn it
    // into -1. It is compared with a tolerance because the expected number is written rounded,
    // while 1 and 0 are exact.
    EXPECT_NEAR(decoded.left[0], -1.0079, 1e-4);
    EXPECT_EQ(decoded.left[1], 1.0f);
    EXPECT_EQ(decoded.left[2], 0.0f);
}

TEST_F(WaveDecode, ExtensibleHeaderIsFlaggedButStillDecodes) {
    const std::vector<int32_t> samples = MakeSamples(24, 2 * 5000, 77);
    // The "wav" type makes sox write the extensible format tag for 24 bits, where the other 24-bit
    // tests ask for "wavpcm" and so for tag 1.
    const std::string path = SoxWave("extensible.wav", 24, 2, 44100, samples, "wav");
    ASSERT_FALSE(path.empty());
    HeldSong song(ReadSong(path));
    // Being flagged as corrupt does not stop playback here. The flag and its reason text are set,
    // yet the stream is ready and the samples decode exactly, so code must not take IsCorrupt to
    // mean that there is no audio.
    EXPECT_TRUE(song->IsCorrupt());
    EXPECT_EQ(CorruptReason(song.get()), CWaveInfo::kNotPcmText);
    EXPECT_TRUE(song->mStreamReady.load());
    EXPECT_EQ(Mismatches(DecodeAll(song.get()), ExpectedFrames(24, 2, samples)), 0u);
}

TEST_F(WaveDecode, ReaderKeepsItsOwnFileAndReadsOnlyTheAudioChunk) {
    // The audio chunk is followed by another chunk whose bytes must not be taken for audio.
    const std::vector<int32_t> samples = MakeSamples(16, 2 * 100, 5);
    const std::string path = WriteTemp(
        "reader.wav", Riff(Join({Format(1, 2, 44100, 16), Pcm16(samples), Chunk("junk", Bytes(64, 0x55))})));
    HeldSong song(ReadSong(path));
    ASSERT_EQ(song->mLengthFrames, 100.0);
    {
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
        ASSERT_NE(reader, nullptr);
        EXPECT_TRUE(static_cast<CWaveBufferReader*>(reader.get())->IsFileOpen());
        // Reading the properties has already closed its own handle, so the count of 1 belongs to
        // the reader. It falls back to 0 after the inner block, where the reader is destroyed.
        EXPECT_EQ(song->mOpenFileCount.load(), 1);
        reader->InitScratchBuffer();

        // Frames 90 to 109: ten of the song, ten past its end, all counted.
        std::vector<float> frames(40, 9.0f);
        // The return value counts the frames delivered, silence included, so it is 20 and not 10.
        // The buffer is filled with 9.0f beforehand to show that the reader itself writes the
        // zeros past the end, and the 0x55 bytes of the next chunk would decode to something other
        // than zero.
        EXPECT_EQ(reader->ReadRaw(frames.data(), 90, 20), 20);
        for (int f = 0; f < 20; ++f) {
            SCOPED_TRACE(f);
            // Frame 90 + f starts at sample 2 * (90 + f), with the right channel one after it.
            // From f = 10 on the index would pass the 200 samples, so silence is expected instead.
            const float left = f < 10 ? Expected(16, samples[static_cast<size_t>(2 * (90 + f))]) : 0.0f;
            const float right = f < 10 ? Expected(16, samples[static_cast<size_t>(2 * (90 + f) + 1)]) : 0.0f;
            EXPECT_EQ(frames[static_cast<size_t>(2 * f)], left);
            EXPECT_EQ(frames[static_cast<size_t>(2 * f + 1)], right);
        }
        // Back to the start, then on in order.
        EXPECT_EQ(reader->ReadRaw(frames.data(), 0, 3), 3);
        EXPECT_EQ(frames[0], Expected(16, samples[0]));
        EXPECT_EQ(reader->ReadRaw(frames.data(), 3, 2), 2);
        // The read began at frame 3, whose samples are 6 and 7, so frames[1] is its right channel.
        // frames[2] is the left channel of frame 4, sample 8.
        EXPECT_EQ(frames[1], Expected(16, samples[7]));
        EXPECT_EQ(frames[2], Expected(16, samples[8]));
    }
    EXPECT_EQ(song->mOpenFileCount.load(), 0);
}

TEST_F(WaveDecode, ReaderOfAStereoSongWhoseFileBecameMonoGivesItsChannelTwice) {
    const std::string path =
        WriteTemp("changed.wav", Riff(Join({Format(1, 2, 44100, 16), Pcm16(MakeSamples(16, 2 * 64, 6))})));
    HeldSong song(ReadSong(path));
    // The reader is declared after the song and so is destroyed before it. This order keeps the
    // song alive for as long as the reader may use it.
    std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
    reader->InitScratchBuffer();
    ASSERT_EQ(reader->GetChannelCount(), 2);

    // Rewritten in place and read again while the reader lives.
    const std::vector<int32_t> mono = MakeSamples(16, 64, 7);
    WriteBytes(path, Riff(Join({Format(1, 1, 44100, 16), Pcm16(mono)})));
    // Refreshes the song's idea of the format while the reader still has the two channels it was
    // created with. The reader has to combine both: it reads 2-byte mono frames from the file and
    // still fills two floats for each.
    song->ReadInfo();
    std::vector<float> frames(2 * 64);
    EXPECT_EQ(reader->ReadRaw(frames.data(), 0, 64), 64);
    for (size_t f = 0; f < 64; ++f) {
        EXPECT_EQ(frames[2 * f], Expected(16, mono[f])) << f;
        EXPECT_EQ(frames[2 * f + 1], Expected(16, mono[f])) << f;
    }
}

TEST_F(WaveDecode, FileCutShortInItsAudioKeepsTheFramesItHolds) {
    const std::vector<int32_t> samples = MakeSamples(16, 2 * 1000, 9);
    // The audio starts at byte 44: 12 bytes of RIFF header, 24 of format chunk and 8 of data
    // header. The cut leaves 2802 bytes of audio while the data chunk still claims 4000, so the
    // length has to come from what the file holds: 2802 / 4 gives 700 whole frames and the odd
    // half frame is dropped.
    Bytes bytes = Riff(Join({Format(1, 2, 44100, 16), Pcm16(samples)}));
    // Cut in the middle of frame 700.
    bytes.resize(44 + 700 * 4 + 2);
    HeldSong song(ReadSong(WriteTemp("cut.wav", bytes)));
    EXPECT_FALSE(song->IsCorrupt());
    EXPECT_EQ(song->mLengthFrames, 700.0);
    // 700 stereo frames are 1400 samples. The half frame at the cut is left out here too, so a
    // decoder that delivered it would fail on the size.
    std::vector<int32_t> held(samples.begin(), samples.begin() + 1400);
    EXPECT_EQ(Mismatches(DecodeAll(song.get()), ExpectedFrames(16, 2, held)), 0u);
}

// ---------------------------------------------------------------------------------------------------

using WaveChunkWalk = WaveTest;

TEST_F(WaveChunkWalk, LayoutsThatHoldAudio) {
    // The two sets differ in seed and in length, 300 frames against 200, so taking the wrong data
    // chunk shows in the frame count as well as in the values.
    const std::vector<int32_t> first = MakeSamples(16, 2 * 300, 21);
    const std::vector<int32_t> second = MakeSamples(16, 2 * 200, 22);
    struct Case {
        const char* name;
        Bytes file;
        const std::vector<int32_t>* audio;
        // The number of data chunks the walk is expected to record. A data chunk counts once a
        // format has come before it, so a leading one without a format adds nothing, while two
        // complete pairs give 2 even though the first one alone is played.
        size_t records;
    };
    const Case cases[] = {
        {"an id3 chunk after the RIFF end",
         Join({Riff(Join({Format(1, 2, 44100, 16), Pcm16(first)})), Chunk("id3 ", Text("ID3 tag bytes"))}), &first,
         1},
        {"a data chunk before the format, then a pair",
         Riff(Join({Pcm16(second), Format(1, 2, 44100, 16), Pcm16(first)})), &first, 1},
        {"two pairs: the first is the audio",
         Riff(Join({Format(1, 2, 44100, 16), Pcm16(first), Format(1, 2, 48000, 16), Pcm16(second)})), &first, 2},
        {"odd chunks before the format are padded",
         Riff(Join({Chunk("junk", Bytes(3, 1)), Chunk("abcd", Bytes(5, 2)), Format(1, 2, 44100, 16, 2),
                    Pcm16(first)})),
         &first, 1},
        {"a format chunk with extra bytes",
         Riff(Join({Format(1, 2, 44100, 16, 6), Chunk("fact", Bytes(4, 0)), Pcm16(first)})), &first, 1},
        {"an unknown list and a WAVE id between chunks",
         Riff(Join({Chunk("LIST", Join({Bytes{'a', 'd', 't', 'l'}, Bytes(9, 3)})), Bytes{'W', 'A', 'V', 'E'},
                    Format(1, 2, 44100, 16), Pcm16(first)})),
         &first, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldSong song(ReadSong(WriteTemp("layout.wav", c.file)));
        EXPECT_FALSE(song->IsCorrupt()) << std::string(CorruptReason(song.get()).begin(), CorruptReason(song.get()).end());
        EXPECT_EQ(song.wave()->GetDataChunks().size(), c.records);
        // In the case with two pairs the second format says 48000 Hz, so this also checks that the
        // later format does not replace the first.
        EXPECT_EQ(song->mSampleRate, 44100.0);
        EXPECT_EQ(Mismatches(DecodeAll(song.get()), ExpectedFrames(16, 2, *c.audio)), 0u);
    }
}

TEST_F(WaveChunkWalk, FilesWithoutUsableAudioAreRefusedAsCorrupt) {
    const std::vector<int32_t> samples = MakeSamples(16, 2 * 50, 3);
    // The audio of this file begins at byte 44, so each of the cut lengths below, 43 being the
    // longest, ends inside or before the data chunk's header.
    const Bytes good = Riff(Join({Format(1, 2, 44100, 16), Pcm16(samples)}));
    // A 14-byte "fmt " chunk: the values without the bits per sample.
    const Bytes fullFormat = Format(1, 2, 44100, 16);
    // Skips the 8 bytes of id and size and drops the last 2 of the 16-byte body. Chunk then writes
    // a fresh size of 14, so the chunk is well formed and just too small.
    const Bytes shortFormat = Chunk("fmt ", Bytes(fullFormat.begin() + 8, fullFormat.end() - 2));
    Bytes otherForm = good;
    // Bytes 8 to 11 hold the form id after "RIFF" and the size. Everything else in the file stays
    // valid, so a refusal can come from the id alone.
    std::memcpy(otherForm.data() + 8, "AVI ", 4);
    struct Case {
        const char* name;
        Bytes file;
    };
    // Two rows show that one bad chunk decides for the whole file. A short format chunk discards
    // even the good pair before it, and an empty unknown chunk stops the walk before it gets to
    // the valid pair behind it. In the last row a RIFF size of 4 covers the "WAVE" id and nothing
    // more.
    std::vector<Case> cases = {
        {"not a RIFF file", Bytes{'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        {"a RIFF file of another form", otherForm},
        {"a data chunk without a format", Riff(Pcm16(samples))},
        {"a format chunk below 16 bytes", Riff(Join({shortFormat, Pcm16(samples)}))},
        {"a format chunk below 16 bytes after a good pair",
         Riff(Join({Format(1, 2, 44100, 16), Pcm16(samples), shortFormat, Pcm16(samples)}))},
        {"a format chunk of size 0", Riff(Join({Chunk("fmt ", {}), Pcm16(samples)}))},
        {"an empty unknown chunk ends the walk", Riff(Join({Chunk("junk", {}), Format(1, 2, 44100, 16), Pcm16(samples)}))},
        {"a RIFF size that ends before the format", Riff(Join({Format(1, 2, 44100, 16), Pcm16(samples)}), 4)},
    };
    // Cut short anywhere before the audio's first byte.
    for (size_t length : {0, 3, 8, 11, 12, 15, 19, 20, 35, 36, 40, 43}) {
        Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length));
        cases.push_back({"cut short", cut});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.file.size()) + " bytes");
        HeldSong song(ReadSong(WriteTemp("refused.wav", c.file)));
        EXPECT_TRUE(song->IsCorrupt());
        EXPECT_EQ(CorruptReason(song.get()), CWaveInfo::kNoValidChunksText);
        // The stream is ready because the file could be opened. Readiness tells of the open and
        // not of usable audio, unlike the absent file, which leaves the flag false.
        EXPECT_TRUE(song->mStreamReady.load());
        EXPECT_TRUE(song.wave()->GetDataChunks().empty());
        EXPECT_EQ(song->mLengthFrames, 0.0);
        EXPECT_EQ(song->mOpenFileCount.load(), 0);
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
        // A refused song still gives a reader that can be set up and asked for frames. It returns
        // 0, where a read past the end of valid audio would return the full count filled with
        // silence.
        reader->InitScratchBuffer();
        float frames[4] = {};
        EXPECT_EQ(reader->ReadRaw(frames, 0, 2), 0);
    }
}

TEST_F(WaveChunkWalk, UnsupportedFormatsKeepTheFirstReasonAndReadOn) {
    const std::vector<int32_t> samples = MakeSamples(16, 2 * 64, 4);
    struct Case {
        const char* name;
        Bytes format;
        Bytes data;
        const char16_t* reason;
        // True when the format cannot be decoded, in which case the song keeps its length but
        // plays zeros. The 192 kHz integer file is flagged too, yet its samples decode as usual.
        bool silent;
    };
    Bytes floats;
    // 64 stereo frames, none of them zero, so silence in the result cannot have come from the
    // input.
    for (int i = 0; i < 64 * 2; ++i) PutLe(floats, 0x3F000000u, 4);  // 0.5f
    Bytes wide;
    for (int i = 0; i < 64 * 2; ++i) PutLe(wide, 0x12345678u, 4);
    const Case cases[] = {
        {"32-bit float", Format(3, 2, 44100, 32), floats, CWaveInfo::kNotPcmText, true},
        {"32-bit integer", Format(1, 2, 44100, 32), wide, CWaveInfo::kOver24BitsText, true},
        {"192 kHz", Format(1, 2, 192000, 16), PackSamples(16, samples), CWaveInfo::kRateOver96kText, false},
        {"192 kHz float: the first reason stays", Format(3, 2, 192000, 32), floats, CWaveInfo::kNotPcmText, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldSong song(ReadSong(WriteTemp("unsupported.wav", Riff(Join({c.format, Chunk("data", c.data)})))));
        EXPECT_TRUE(song->IsCorrupt());
        // The fourth row breaks two rules, the format tag and the rate, and expects the tag's
        // text. The reason set first must survive later checks.
        EXPECT_EQ(CorruptReason(song.get()), c.reason);
        EXPECT_TRUE(song->mStreamReady.load());
        EXPECT_EQ(song->mLengthFrames, 64.0);
        const Decoded decoded = DecodeAll(song.get());
        if (c.silent)
            EXPECT_EQ(Mismatches(decoded, Decoded{std::vector<float>(64), std::vector<float>(64)}), 0u);
        else
            EXPECT_EQ(Mismatches(decoded, ExpectedFrames(16, 2, samples)), 0u);
    }

    // A sox-made float file is one of them.
    const std::string path = ScratchPath("float.wav");
    // A tenth of a second at 48000 Hz gives the 4800 frames expected below. This file has whatever
    // header sox writes for floats, where the rows above use the plain 16-byte format chunk.
    ASSERT_TRUE(media_test::Run("sox -n -r 48000 -c 2 -e floating-point -b 32 " + Quote(path) + " synth 0.1 sine 440"));
    HeldSong song(ReadSong(path));
    EXPECT_EQ(CorruptReason(song.get()), CWaveInfo::kNotPcmText);
    EXPECT_EQ(song->mLengthFrames, 4800.0);
    const Decoded decoded = DecodeAll(song.get());
    EXPECT_TRUE(std::all_of(decoded.left.begin(), decoded.left.end(), [](float x) { return x == 0.0f; }));
}

TEST_F(WaveChunkWalk, RatesAndChannelCountsNoReaderTakesRefuseTheAudio) {
    struct Case {
        uint32_t rate;
        uint16_t channels;
        // The refusal, or null when the audio is taken (with the first reason, if any).
        const char16_t* refusal;
        // The text expected from CorruptReason. It can be set while refusal is null: 384000 Hz is
        // accepted but flagged as over 96k.
        const char16_t* reason;
    };
    // The rows sit on both sides of the limits. Rates from 8000 to 384000 Hz and channel counts
    // from 1 to 64 are taken, both ends included; 7999, 384001, 0 and 65 are the nearest values
    // outside.
    const Case cases[] = {
        {8000, 2, nullptr, nullptr},
        {384000, 2, nullptr, CWaveInfo::kRateOver96kText},
        {44100, 1, nullptr, nullptr},
        {44100, 64, nullptr, nullptr},
        {7999, 2, CSongInfo::kSampleRateRefusedText, CSongInfo::kSampleRateRefusedText},
        {384001, 2, CSongInfo::kSampleRateRefusedText, CSongInfo::kSampleRateRefusedText},
        {0xFFFFFFFF, 2, CSongInfo::kSampleRateRefusedText, CSongInfo::kSampleRateRefusedText},
        {44100, 0, CSongInfo::kChannelsRefusedText, CSongInfo::kChannelsRefusedText},
        {44100, 65, CSongInfo::kChannelsRefusedText, CSongInfo::kChannelsRefusedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        // Enough samples for 32 frames at any of the channel counts. The max keeps the data chunk
        // from being empty for 0 channels, so that the refusal is due to the count and not to
        // missing audio.
        const std::vector<int32_t> samples = MakeSamples(16, std::max<size_t>(c.channels, 1) * 32, 5);
        HeldSong song(ReadSong(WriteTemp("edge.wav", Riff(Join({Format(1, c.channels, c.rate, 16), Pcm16(samples)})))));
        EXPECT_EQ(song->IsUnsupported(), c.refusal != nullptr);
        EXPECT_EQ(CorruptReason(song.get()), c.reason ? c.reason : u"");
        EXPECT_TRUE(song->mStreamReady.load());
        // A refused file must not leave its rate or length in the song: both read 0, so later code
        // cannot calculate with a rate it was never meant to see.
        EXPECT_EQ(song->mSampleRate, c.refusal ? 0.0 : double(c.rate));
        EXPECT_EQ(song->mLengthFrames, c.refusal ? 0.0 : 32.0);
        // The reader of a refused file reads nothing of it.
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
        reader->InitScratchBuffer();
        float frames[4] = {};
        EXPECT_EQ(reader->ReadRaw(frames, 0, 2), c.refusal ? 0 : 2);
    }
}

TEST_F(WaveChunkWalk, SizesOfTwoGigabytesAndMoreAreRefused) {
    // A RIFF size whose end lies at 2 GB or beyond.
    {
        // The body starts 8 bytes into the file, so 0x7FFFFFF8 + 8 = 0x80000000 puts the end at
        // exactly 2 GB, the first position that is refused. The file itself is tiny, so the size
        // field alone causes the refusal.
        HeldSong song(ReadSong(WriteTemp("riff2gb.wav", Riff(Join({Format(1, 2, 44100, 16), Pcm16({1, 2})}),
                                                              0x7FFFFFF8))));
        EXPECT_EQ(CorruptReason(song.get()), CWaveInfo::kDataOver2GbText);
        EXPECT_TRUE(song->mStreamReady.load());
        EXPECT_EQ(song->mOpenFileCount.load(), 0);
    }
    // A file of 2 GB (sparse: only its header is written).
    const std::string path = WriteTemp("file2gb.wav", Riff(Join({Format(1, 2, 44100, 16), Pcm16({1, 2})})));
    // Extends the file to exactly 2^31 bytes, one more than a signed 32-bit offset can express.
    // The RIFF size inside still describes the small original, so this refusal comes from the
    // file's real length.
    ASSERT_EQ(::truncate(path.c_str(), int64_t{1} << 31), 0);
    HeldSong song(ReadSong(path));
    EXPECT_EQ(CorruptReason(song.get()), CWaveInfo::kFileOver2GbText);
    // Here the stream is not ready and OpenFile fails as well, whereas a too large RIFF size in a
    // small file leaves the stream ready.
    EXPECT_FALSE(song->mStreamReady.load());
    EXPECT_EQ(song->mOpenFileCount.load(), 0);
    EXPECT_FALSE(song->OpenFile());
    // Later tests have no use for a file with an apparent size of 2 GB, so it goes at once.
    fs::remove(path);
}

// ---------------------------------------------------------------------------------------------------

using WaveTags = WaveTest;

TEST_F(WaveTags, InfoTextsGoToTheirFields) {
    // Odd sizes: the pad byte counts inside the list.
    const Bytes info = Join({Bytes{'I', 'N', 'F', 'O'}, Chunk("INAM", Text("Title1")), Chunk("IART", Text("Artist")),
                             Chunk("IPRD", Text("Album")), Chunk("IGNR", Text("House")), Chunk("ICMT", Text("Notes")),
                             Chunk("ISBJ", Text("Group")), Chunk("ISRC", Text("Label")), Chunk("ITCH", Text("Remix")),
                             Chunk("IDIM", Text("124.5")),
                             Chunk("IART", Bytes{'D', 0xC3, 0xA9, 'j', 0xC3, 0xA0, 0, 'x', 'y'})});
    const std::string path = WriteTemp(
        "info.wav", Riff(Join({Format(1, 2, 44100, 16), Chunk("LIST", info), Pcm16(MakeSamples(16, 20, 1))})));
    // Some sub-chunks map to fields that their ids do not suggest: "ISBJ" fills the grouping,
    // "ISRC" the label, "ITCH" the remixer and "IDIM" the tempo. Most of the texts are of odd size
    // with their zero byte, so a walk that forgot the padding would lose its place within the
    // list.
    HeldSong song(ReadSong(path));
    EXPECT_FALSE(song->IsCorrupt());
    EXPECT_EQ(FieldText(song.get(), kFieldTitle), u"Title1");
    // The last "IART" wins; its text ends at the zero byte.
    EXPECT_EQ(FieldText(song.get(), kFieldArtist), u"D\u00e9j\u00e0");
    EXPECT_EQ(FieldText(song.get(), kFieldAlbum), u"Album");
    EXPECT_EQ(FieldText(song.get(), kFieldGenre), u"House");
    EXPECT_EQ(FieldText(song.get(), kFieldComment), u"Notes");
    EXPECT_EQ(FieldText(song.get(), kFieldGrouping), u"Group");
    EXPECT_EQ(FieldText(song.get(), kFieldLabel), u"Label");
    EXPECT_EQ(FieldText(song.get(), kFieldRemixer), u"Remix");
    EXPECT_DOUBLE_EQ(song->mTempo, 124.5);
    // 20 samples of 16-bit stereo make 10 frames. The list before the data chunk must not disturb
    // the walk to the audio.
    EXPECT_EQ(song->mLengthFrames, 10.0);
}

TEST_F(WaveTags, GainSubChunkOfTwelveBytes) {
    struct Case {
        const char* name;
        Bytes chunk;
        double gain;
    };
    // Fills the text up to 12 bytes with zeros, because a gain chunk of another size is ignored.
    // Text("+3.0") has 5 bytes, which is why that row expects a gain of 1.
    auto twelve = [](const std::string& text) {
        Bytes bytes(text.begin(), text.end());
        bytes.resize(12, 0);
        return Chunk("IDPI", bytes);
    };
    // Decibels become a factor through 10^(dB / 20): +3 gives about 1.4125 and -6 about 0.5012.
    // +30 would give about 31.6, which is over 16, so the gain stays at 1 instead of being cut
    // down to the limit.
    const Case cases[] = {
        {"+3 dB", twelve("+3.0"), std::pow(10.0, 3.0 / 20.0)},
        {"-6 dB", twelve("-6"), std::pow(10.0, -6.0 / 20.0)},
        {"+30 dB is above a factor of 16", twelve("+30"), 1.0},
        {"not twelve bytes", Chunk("IDPI", Text("+3.0")), 1.0},
        {"empty", Chunk("IDPI", {}), 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes info = Join({Bytes{'I', 'N', 'F', 'O'}, c.chunk, Chunk("INAM", Text("After"))});
        HeldSong song(ReadSong(WriteTemp(
            "gain.wav", Riff(Join({Chunk("LIST", info), Format(1, 1, 44100, 16), Pcm16(MakeSamples(16, 8, 2))})))));
        // Both channels get the gain even though the file is mono.
        EXPECT_NEAR(song->mGain[0], c.gain, 1e-12);
        EXPECT_NEAR(song->mGain[1], c.gain, 1e-12);
        // The walk goes on after it.
        EXPECT_EQ(FieldText(song.get(), kFieldTitle), u"After");
        EXPECT_FALSE(song->IsCorrupt());
    }
}

TEST_F(WaveTags, LegacyMarkerChunkSetsCuesAndTheColourLabel) {
    // Version 1.4, three entries (slot 1 a loop), colour label 0x00FF8000.
    const std::string text = "00000001" "00000004" "00000003"
                             "000003E8" "00FF0000" "01"
                             "00002710" "0000FF00" "02"
                             "000186A0" "000000FF" "01"
                             "00FF8000";
    HeldSong song(ReadSong(WriteTemp(
        "markers.wav", Riff(Join({Format(1, 2, 44100, 16), Chunk("VLMK", Text(text)), Pcm16(MakeSamples(16, 8, 3))})))));
    struct Expect {
        int32_t start;
        int32_t colour;
        uint8_t kind;
    };
    // The text is all hex digits: three header numbers of 8 digits, the third being the entry
    // count, then 18 digits for each entry, split into start (8), colour (8) and kind (2).
    // 000003E8 is 1000, 00002710 is 10000 and 000186A0 is 100000.
    const Expect expected[] = {{1000, 0xFF0000, 1}, {10000, 0x00FF00, 2}, {100000, 0x0000FF, 1}};
    for (int slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE(slot);
        const CSongMarker* cue = song->GetCueRecord(slot);
        ASSERT_NE(cue, nullptr);
        EXPECT_EQ(cue->mStart, expected[slot].start);
        EXPECT_EQ(cue->mColour, expected[slot].colour);
        EXPECT_EQ(cue->mKind, expected[slot].kind);
    }
    // Slot 3 has no entry in the text. An unset slot still gives a record, marked by a start of
    // -1, so callers test the start and not the pointer.
    EXPECT_EQ(song->GetCueRecord(3)->mStart, -1);
    EXPECT_EQ(song->mColour, 0xFF8000);
    int32_t field = 0;
    uint32_t size = sizeof field;
    // The label has to reach both the member and the field store, since either can be asked for
    // the colour.
    ASSERT_TRUE(song->GetFieldStore().GetField(kFieldColour, &field, size));
    EXPECT_EQ(field, 0xFF8000);

    // The last entry needs only its own 18 digits; without a label the colour stays.
    {
        // 24 header digits and one entry of 18, with nothing after them. The parser must not
        // demand the 8 label digits before it accepts the last entry.
        const std::string oneEntry = "00000001" "00000004" "00000001" "000003E8" "00FF0000" "01";
        HeldSong last(ReadSong(WriteTemp(
            "markers.wav",
            Riff(Join({Format(1, 2, 44100, 16), Chunk("VLMK", Text(oneEntry)), Pcm16(MakeSamples(16, 8, 3))})))));
        EXPECT_EQ(last->GetCueRecord(0)->mStart, 1000);
        // 0xFFFFFF is the colour of a song that has been given no label.
        EXPECT_EQ(last->mColour, 0xFFFFFF);
    }

    // Another version, or a text that ends with the header, is passed over.
    for (const std::string& other : {std::string("00000001" "00000005" "00000001" "000003E8" "00FF0000" "01"),
                                     std::string("00000001" "00000004" "00000001")}) {
        HeldSong plain(ReadSong(WriteTemp(
            "markers.wav",
            Riff(Join({Format(1, 2, 44100, 16), Chunk("VLMK", Text(other)), Pcm16(MakeSamples(16, 8, 3))})))));
        // The text is ignored as a whole, so neither a cue nor a colour is set. The second text
        // announces one entry but ends after its 24 header digits.
        EXPECT_EQ(plain->GetCueRecord(0)->mStart, -1);
        EXPECT_EQ(plain->mColour, 0xFFFFFF);
    }
}

// ---------------------------------------------------------------------------------------------------

using WaveRiffHelpers = WaveTest;

TEST_F(WaveRiffHelpers, FindWaveChunkWalksTheRiffBodyAndTheInfoList) {
    const Bytes info = Join({Bytes{'I', 'N', 'F', 'O'}, Chunk("INAM", Text("ab")), Chunk("id3 ", Text("tag!"))});
    struct Case {
        const char* name;
        Bytes file;
        const char* id;
        bool found;
        // The size as the chunk header gives it, with the text's zero byte but without padding:
        // "ID3xyz" and its zero make 7. It is compared when the chunk is expected to be found, as
        // is data, which holds the first bytes after the header.
        uint32_t size;
        std::string data;
    };
    // The search goes into the INFO list as well as along the top level, and it stops at the end
    // of the RIFF body, so an id3 chunk placed after that end is not found. A chunk that claims
    // 0x7FFFFFF0 bytes must end the search with false.
    const Case cases[] = {
        {"at the top level after an odd chunk",
         Riff(Join({Chunk("junk", Bytes(3, 0)), Format(1, 2, 44100, 16), Chunk("id3 ", Text("ID3xyz"))})), "id3 ", true,
         7, "ID3xyz"},
        {"inside the INFO list", Riff(Join({Format(1, 2, 44100, 16), Chunk("LIST", info)})), "id3 ", true, 5, "tag!"},
        {"the format chunk", Riff(Join({Chunk("junk", Bytes(3, 0)), Format(1, 2, 44100, 16)})), "fmt ", true, 16,
         std::string("\x01\x00", 2)},
        {"absent", Riff(Join({Format(1, 2, 44100, 16), Pcm16({1, 2})})), "id3 ", false, 0, ""},
        {"after the RIFF end", Join({Riff(Join({Format(1, 2, 44100, 16)})), Chunk("id3 ", Text("late"))}), "id3 ", false,
         0, ""},
        {"a chunk size that runs past the file", Riff(Join({Bytes{'b', 'i', 'g', ' ', 0xF0, 0xFF, 0xFF, 0x7F}})), "id3 ",
         false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteTemp("find.wav", c.file);
        std::FILE* file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        // FindWaveChunk expects the file to stand just behind the "WAVE" id, at byte 12.
        ASSERT_EQ(std::fseek(file, 12, SEEK_SET), 0);
        uint32_t size = 0;
        // The RIFF size at offset 4 includes the 4 bytes of "WAVE" that have already been passed,
        // so the body left to search is 4 bytes shorter.
        EXPECT_EQ(FindWaveChunk(file, static_cast<int64_t>(GetLe(c.file, 4, 4)) - 4, c.id, size), c.found);
        if (c.found) {
            EXPECT_EQ(size, c.size);
            std::string data(c.data.size(), '\0');
            // Reads on without a seek, because a successful search leaves the file at the first
            // data byte of the chunk.
            EXPECT_EQ(std::fread(data.data(), 1, data.size(), file), data.size());
            EXPECT_EQ(data, c.data);
        }
        std::fclose(file);
    }
}

TEST_F(WaveRiffHelpers, ReadPictureLooksForTheId3Chunk) {
    const Bytes withTag = Riff(Join({Format(1, 2, 44100, 16), Pcm16({1, 2}), Chunk("id3 ", Text("ID3"))}));
    const Bytes without = Riff(Join({Format(1, 2, 44100, 16), Pcm16({1, 2})}));
    // These songs are built directly and ReadInfo is not called, so ReadPicture has to open the
    // file and find the chunk by itself, then close the file again.
    HeldSong tagged(new CWaveInfo(0, Utf16(WriteTemp("tagged.wav", withTag)), false));
    HeldSong plain(new CWaveInfo(0, Utf16(WriteTemp("plain.wav", without)), false));
    // Set to values other than -1 so that the check below proves a reset. The chunk holds just
    // "ID3" and a zero byte, so there is no picture in it: the result is true because the chunk
    // exists, and the descriptor goes back to -1.
    tagged->mPictureDescriptor = {1, 2, 3};
    EXPECT_TRUE(tagged->ReadPicture());
    EXPECT_EQ(tagged->mPictureDescriptor, (std::array<int32_t, 3>{-1, -1, -1}));
    EXPECT_FALSE(plain->ReadPicture());
    EXPECT_EQ(tagged->mOpenFileCount.load(), 0);
    EXPECT_EQ(plain->mOpenFileCount.load(), 0);
}

TEST_F(WaveRiffHelpers, FixRiffSizePadsAndWritesTheSize) {
    // One odd and one even length. 45 is padded to 46 and gets a size of 38; 60 stays as it is and
    // gets 52.
    for (size_t length : {45, 60}) {
        SCOPED_TRACE(length);
        // The stored size is wrong on purpose. The header and format chunk take 36 bytes, and the
        // resize below adds bytes of 7 up to the wanted length, so a pad byte of 0 can be told
        // from the content.
        Bytes bytes = Riff(Join({Format(1, 1, 8000, 8)}), 0x1234);
        bytes.resize(length, 7);
        const std::string path = WriteTemp("fix.wav", bytes);
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        // Puts the file at a position that is neither the start nor the end, to check that
        // FixRiffSize brings the caller's position back after its own seeks.
        ASSERT_EQ(std::fseek(file, 10, SEEK_SET), 0);
        EXPECT_TRUE(FixRiffSize(file));
        EXPECT_EQ(std::ftell(file), 10);
        std::fclose(file);

        // Read after fclose, when buffered writes have reached the file.
        const Bytes fixed = ReadBytes(path);
        const size_t even = length + length % 2;
        ASSERT_EQ(fixed.size(), even);
        EXPECT_EQ(GetLe(fixed, 4, 4), even - 8);
        if (length % 2 != 0) {
            EXPECT_EQ(fixed.back(), 0);
        }
        // Beyond the size field and the pad byte nothing may change, so the bytes from offset 8 to
        // the old end must match the original.
        EXPECT_TRUE(std::equal(fixed.begin() + 8, fixed.begin() + static_cast<std::ptrdiff_t>(length), bytes.begin() + 8));
    }
    EXPECT_FALSE(FixRiffSize(nullptr));
}

// ---------------------------------------------------------------------------------------------------

// Reads a song from the bytes and decodes a little from its start and its end, as the fuzz target
// does: nothing may read out of bounds, hang or fail an assertion.
void ExerciseWaveBytes(const Bytes& bytes) {
    // There is no EXPECT in this function. A bad input shows itself by a crash, a failed
    // assertion, a sanitizer report or a hang.
    const std::string path = WriteTemp("exercise.wav", bytes);
    HeldSong song(new CWaveInfo(0, Utf16(path), false));
    song->ReadInfo();
    song->ReadPicture();
    std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
    reader->InitScratchBuffer();
    std::vector<float> frames(2 * 512);
    // The length is a double and may be far larger than an int32_t can hold, where the cast would
    // be undefined. Capping it at 1e9 first keeps the value below the limit of about 2.147e9.
    const int32_t length = static_cast<int32_t>(std::min(song->mLengthFrames, 1e9));
    reader->ReadRaw(frames.data(), 0, 512);
    // Starts 100 frames before the end and asks for 512, so the read crosses the end of the audio.
    // Songs shorter than 100 frames start at 0 instead of at a negative frame.
    reader->ReadRaw(frames.data(), std::max(0, length - 100), 512);
    DiscardPostedMessages();
}

using WaveFuzzRegression = WaveTest;

TEST_F(WaveFuzzRegression, HostileChunkSizesAndSavedCrashInputs) {
    // Each input makes a size or count disagree with the bytes present or with another field. The
    // align of 65535 belongs to frames of 4 bytes, the align of 1 to 24-bit stereo frames of 6,
    // and a width of 0 makes Format write an align of 0, which must not end up as a divisor.
    std::vector<std::pair<std::string, Bytes>> inputs = {
        {"every size field at its largest",
         Riff(Join({Bytes{'f', 'm', 't', ' ', 0xFF, 0xFF, 0xFF, 0xFF}, Bytes(16, 0xFF)}), 0x7FFFFFF0)},
        {"a huge data chunk in a small file",
         Riff(Join({Format(1, 2, 44100, 16), Bytes{'d', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF}, Bytes(10, 1)}))},
        {"a block align of 65535",
         Riff(Join({Chunk("fmt ", Bytes{1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 16, 0}),
                    Chunk("data", Bytes(70000, 1))}))},
        {"a block align below the frame", Riff(Join({Chunk("fmt ", Bytes{1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 1, 0,
                                                                      24, 0}),
                                                     Chunk("data", Bytes(31, 1))}))},
        {"lists inside the INFO list",
         Riff(Join({Chunk("LIST", Join({Bytes{'I', 'N', 'F', 'O'},
                                        Chunk("LIST", Join({Bytes{'I', 'N', 'F', 'O'}, Chunk("INAM", Text("x"))}))})),
                    Format(1, 1, 8000, 8), Chunk("data", Bytes(9, 200))}))},
        {"an INFO list whose size runs past the file",
         Riff(Join({Bytes{'L', 'I', 'S', 'T', 0xFF, 0xFF, 0xFF, 0x7F, 'I', 'N', 'F', 'O'}, Chunk("ICMT", Text("c"))}))},
        {"a marker text with a huge entry count", Riff(Chunk("VLMK", Text("00000001" "00000004" "FFFFFFFF" +
                                                                          std::string(18 * 40, '7'))))},
        {"bits per sample of 0", Riff(Join({Format(1, 2, 44100, 0), Chunk("data", Bytes(16, 1))}))},
    };
    // Saved inputs go through the same loop as the handmade ones. A new one that
    // FuzzRegressionInputs returns under this name is picked up without a change here.
    for (auto& saved : testfiles::FuzzRegressionInputs("WaveChunks")) inputs.push_back(std::move(saved));
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        ExerciseWaveBytes(bytes);
    }
}

// ---------------------------------------------------------------------------------------------------

using WaveInspectTool = WaveTest;

TEST_F(WaveInspectTool, DecodeWritesEveryFrameAsFloatStereo) {
    struct Case {
        const char* name;
        int bits;
        int channels;
        int rate;
        size_t frames;
    };
    // More than one deck-sized block, not a whole number of them.
    const Case cases[] = {{"16-bit stereo 48k", 16, 2, 48000, 30000}, {"8-bit mono 44.1k", 8, 1, 44100, 12000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int32_t> samples = MakeSamples(c.bits, c.frames * static_cast<size_t>(c.channels), 11);
        // The space in both file names checks that the paths get through the shell and the tool in
        // one piece.
        const std::string input = SoxWave("tool input.wav", c.bits, c.channels, c.rate, samples);
        ASSERT_FALSE(input.empty());
        const std::string output = ScratchPath("tool output.wav");
        // Removes the output of the previous case, so that a run that wrote nothing cannot pass
        // with an old file.
        fs::remove(output);
        ASSERT_EQ(RunStatus(Quote(VELMAR_INSPECT_PATH) + " decode " + Quote(input) + " " + Quote(output)), 0);

        uint32_t rate = 0;
        Decoded decoded;
        ASSERT_TRUE(ReadFloatWave(output, rate, decoded));
        EXPECT_EQ(rate, static_cast<uint32_t>(c.rate));
        // The output is compared without tolerance, which is possible because floats are written
        // and nothing is rounded to integers. For the mono input both output channels must hold
        // the same samples.
        EXPECT_EQ(Mismatches(decoded, ExpectedFrames(c.bits, c.channels, samples)), 0u);
        // sox reads it too.
        EXPECT_TRUE(media_test::Run("sox " + Quote(output) + " -n stat"));
    }
}

// The exit status separates two kinds of failure. 2 means the command line is wrong: no command,
// an unknown one, or decode without an output path. 1 means the command was understood but the
// input is absent or not a sound file.
TEST_F(WaveInspectTool, RefusesWhatItCannotDo) {
    const std::string tool = Quote(VELMAR_INSPECT_PATH);
    const std::string text = WriteTemp("notes.txt", Text("hello"));
    EXPECT_EQ(RunStatus(tool), 2);
    EXPECT_EQ(RunStatus(tool + " frobnicate"), 2);
    EXPECT_EQ(RunStatus(tool + " decode " + Quote(text)), 2);
    EXPECT_EQ(RunStatus(tool + " decode " + Quote(text) + " " + Quote(ScratchPath("o.wav"))), 1);
    EXPECT_EQ(RunStatus(tool + " decode " + Quote(ScratchPath("absent.wav")) + " " + Quote(ScratchPath("o.wav"))), 1);
}

TEST_F(WaveInspectTool, FileNamesPrintWithTheirControlCharactersEscaped) {
    struct Case {
        std::string name;
        std::string printed;
    };
    const Case cases[] = {
        {"tab\there.wav", "tab\\there.wav"},
        {"line\nbreak.wav", "line\\nbreak.wav"},
        {"cr\rhere.wav", "cr\\rhere.wav"},
        {"esc\x1b[31mred.wav", "esc\\x1B[31mred.wav"},
        {"del\x7f.wav", "del\\x7F.wav"},
        {"c1 \xc2\x85.wav", "c1 \\u0085.wav"},
        {"latin-1 \xe9.wav", "latin-1 \\xE9.wav"},
        {"caf\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb5.wav", "caf\xc3\xa9 \xe2\x99\xaa \xf0\x9f\x8e\xb5.wav"},
    };
    // Any control character but the line ends.
    auto hasControl = [](const std::string& text) {
        // The cast matters where char is signed: without it the bytes of UTF-8 text from 0x80 up
        // would be negative, compare below 0x20 and count as control characters.
        return std::any_of(text.begin(), text.end(),
                           [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F; });
    };
    // The bound only catches a tool that hangs: a sanitizer build starting on a busy machine may take
    // seconds.
    constexpr int kHangMs = 30000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        // Missing: every command stops at once, naming the file.
        for (const char* command : {"tags", "analyse"}) {
            // The arguments go in as a list and without Quote, unlike the RunStatus calls that
            // build one command line.
            const testfiles::ChildRun run = testfiles::RunChild({VELMAR_INSPECT_PATH, command, ScratchPath(c.name)}, kHangMs);
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.out, "");
            // The whole message is compared, so the name must appear once, in quotes and escaped.
            // Standard output has to stay empty, since a caller may pass it on as data.
            EXPECT_EQ(run.err, "velmar-inspect: \"" + ScratchPath(c.printed) + "\": no such file\n");
            EXPECT_FALSE(hasControl(run.err));
        }
    }
    // A title made from such a name prints escaped too.
    const std::string path = SoxWave(std::string("title\tof\x1b.wav"), 16, 2, 44100, MakeSamples(16, 64, 1));
    // The song has no tags, so its title comes from the file name, and the tab and escape
    // characters get into the tool's normal output that way.
    ASSERT_FALSE(path.empty());
    const testfiles::ChildRun run = testfiles::RunChild({VELMAR_INSPECT_PATH, "tags", path}, kHangMs);
    EXPECT_EQ(run.status, 0);
    // The search text ends with a line feed, so the title must stop there, without the ".wav" of
    // the file name.
    EXPECT_NE(run.out.find("title: title\\tof\\x1B\n"), std::string::npos) << run.out;
    EXPECT_FALSE(hasControl(run.out));
}

}  // namespace
