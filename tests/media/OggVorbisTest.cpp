// Ogg Vorbis files made with oggenc at test time: the stream properties and texts, the comments,
// and the decoded samples against oggdec's decoding of the same file; reads past the end, files
// that hold no Vorbis stream and a file that went away before its reader was made.
#include "MediaFixtures.h"
#include "core/MessageBus.h"
#include "media/OggVorbisBufferReader.h"
#include "media/OggVorbisInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace media_test;

// A sweep, a tone and a square wave on the channels in turn, made by sox, encoded by oggenc with the comments given.
std::string MakeOgg(const std::string& name, int channels, int rate, double seconds, const std::string& comments,
                    const std::string& quality = "-b 128") {
    const std::string wave = ScratchPath(name + ".wav");
    const std::string out = ScratchPath(name);
    const bool made =
        Run("sox -R -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " + Quote(wave) +
            " synth " + std::to_string(seconds) + " sine 200-5000 sine 440 square 110 gain -6") &&
        Run("oggenc -Q " + quality + " " + comments + " -o " + Quote(out) + " " + Quote(wave));
    return made ? out : std::string();
}

// oggdec's decoding: 16-bit signed little-endian samples, interleaved.
std::vector<int16_t> OggdecDecode(const std::string& path) {
    const std::string raw = path + ".oggdec.raw";
    std::vector<int16_t> samples;
    if (!Run("oggdec -Q -R -b 16 -e 0 -s 1 -o " + Quote(raw) + " " + Quote(path))) return samples;
    const Bytes bytes = ReadBytes(raw);
    for (size_t at = 0; at + 2 <= bytes.size(); at += 2) samples.push_back(static_cast<int16_t>(GetLe(bytes, at, 2)));
    return samples;
}

// The frames of our float output that are not oggdec's 16-bit value for it: oggdec rounds x * 32768
// to the nearest integer and clips, so ours must lie within half a step of its value.
size_t Mismatches(const std::vector<float>& ours, const std::vector<int16_t>& reference, int channels, int channel,
                  size_t from = 0) {
    size_t mismatches = 0;
    for (size_t f = 0; f < ours.size(); ++f) {
        const size_t at = (from + f) * static_cast<size_t>(channels) + static_cast<size_t>(channel);
        if (at >= reference.size()) return mismatches + ours.size() - f;
        const double scaled = static_cast<double>(ours[f]) * 32768.0;
        const double clipped = std::clamp(scaled, -32768.0, 32767.0);
        if (std::fabs(clipped - reference[at]) > 0.5 + 1e-3) ++mismatches;
    }
    return mismatches;
}

using OggVorbisTest = media_test::FormatTest;

// ---------------------------------------------------------------------------------------------------

using OggVorbisInfoRead = OggVorbisTest;

TEST_F(OggVorbisInfoRead, StreamTextsLengthAndComments) {
    const std::string path = MakeOgg(
        "tagged.ogg", 2, 44100, 2.5,
        "-t 'Über Title' -a Artist -l Album -G Techno -c BPM=126.5 -c DESCRIPTION=Described -c COMMENT=Commented");
    ASSERT_FALSE(path.empty());
    const size_t frames = OggdecDecode(path).size() / 2;
    HeldSong song(ReadSong(path));
    ASSERT_NE(dynamic_cast<COggVorbisInfo*>(song.get()), nullptr);
    ASSERT_TRUE(song->mStreamReady);
    EXPECT_FALSE(song->IsCorrupt());
    EXPECT_EQ(song->mLengthFrames, static_cast<double>(frames));
    EXPECT_EQ(song->mLengthFrames, 2.5 * 44100);
    EXPECT_EQ(song->mSampleRate, 44100.0);
    EXPECT_TRUE(song->mStereo);
    EXPECT_EQ(FieldText(song.get(), kFieldLength), u"00:02.50");
    EXPECT_EQ(FieldText(song.get(), kFieldSampleRate), u"44.1k");
    EXPECT_EQ(FieldText(song.get(), kFieldBitrate), u"128.0kbps");
    // No size texts for these files.
    EXPECT_EQ(FieldText(song.get(), kFieldSize), u"");
    EXPECT_EQ(FieldText(song.get(), kFieldTitle), u"Über Title");
    EXPECT_EQ(FieldText(song.get(), kFieldArtist), u"Artist");
    EXPECT_EQ(FieldText(song.get(), kFieldAlbum), u"Album");
    EXPECT_EQ(FieldText(song.get(), kFieldGenre), u"Techno");
    EXPECT_EQ(FieldText(song.get(), kFieldComment), u"Commented");
    EXPECT_EQ(song->mTempo, 126.5);

    // DESCRIPTION stands in for a missing COMMENT.
    const std::string described = MakeOgg("described.ogg", 1, 22050, 0.5, "-c description=Only", "-q 2");
    ASSERT_FALSE(described.empty());
    HeldSong other(ReadSong(described));
    EXPECT_EQ(FieldText(other.get(), kFieldComment), u"Only");
    EXPECT_FALSE(other->mStereo);
    EXPECT_EQ(FieldText(other.get(), kFieldSampleRate), u"22.1k");
}

// Files that hold no seekable Vorbis stream are corrupt with the reason and never ready; a reader
// made for one anyway delivers zeros and result 0.
TEST_F(OggVorbisInfoRead, NoVorbisStreamIsCorruptWithItsReason) {
    const std::string flac = ScratchPath("flac-in-ogg.ogg");
    ASSERT_TRUE(media_test::Run("sox -n -r 8000 -c 1 " + Quote(ScratchPath("flac.wav")) + " synth 0.2 sine 300"));
    ASSERT_TRUE(media_test::Run("ffmpeg -v error -y -i " + Quote(ScratchPath("flac.wav")) + " -c:a flac " + Quote(flac)));
    const std::string random = ScratchPath("random.ogg");
    Bytes noise(4096);
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 131 + 7);
    WriteBytes(random, noise);
    for (const std::string& path : {flac, random}) {
        SCOPED_TRACE(path);
        HeldSong song(ReadSong(path));
        EXPECT_FALSE(song->mStreamReady);
        EXPECT_TRUE(song->IsCorrupt());
        EXPECT_EQ(CorruptReason(song.get()), COggVorbisInfo::kNotVorbisText);
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
        std::vector<float> left(64, 3.0f), right(64, 3.0f);
        EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), 0, 64), 0);
        EXPECT_EQ(left, std::vector<float>(64, 0.0f));
        EXPECT_EQ(right, std::vector<float>(64, 0.0f));
        EXPECT_EQ(song->mOpenFileCount, 0);
    }
}

// ---------------------------------------------------------------------------------------------------

using OggVorbisDecoding = OggVorbisTest;

// Block by block as the analysers read, mono, stereo and three channels (the first two of them):
// every sample within half a step of oggdec's 16-bit decoding.
TEST_F(OggVorbisDecoding, EqualsOggdecWithinRounding) {
    for (int channels : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(channels) + " channels");
        const std::string path = MakeOgg("decode-" + std::to_string(channels) + ".ogg", channels, 44100, 3.0, "");
        ASSERT_FALSE(path.empty());
        const std::vector<int16_t> reference = OggdecDecode(path);
        HeldSong song(ReadSong(path));
        ASSERT_TRUE(song->mStreamReady);
        EXPECT_EQ(song->mStereo, channels > 1);
        const Decoded decoded = DecodeAll(song.get(), 8192);
        ASSERT_EQ(decoded.left.size() * static_cast<size_t>(channels), reference.size());
        EXPECT_EQ(Mismatches(decoded.left, reference, channels, 0), 0u);
        EXPECT_EQ(Mismatches(decoded.right, reference, channels, channels > 1 ? 1 : 0), 0u);
    }
}

// A read that reaches past the end delivers the frames there are, zeros for the rest and result 0;
// one that starts beyond the end delivers zeros only. A read that jumps back seeks exactly.
TEST_F(OggVorbisDecoding, ReadsPastTheEndAndJumps) {
    const std::string path = MakeOgg("ends.ogg", 2, 44100, 1.0, "");
    ASSERT_FALSE(path.empty());
    const std::vector<int16_t> reference = OggdecDecode(path);
    HeldSong song(ReadSong(path));
    ASSERT_TRUE(song->mStreamReady);
    const int32_t length = song->GetLengthFrameCount();
    ASSERT_EQ(static_cast<size_t>(length) * 2, reference.size());
    std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
    reader->InitScratchBuffer();

    std::vector<float> left(1000, 3.0f), right(1000, 3.0f);
    EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), length - 100, 1000), 0);
    EXPECT_EQ(Mismatches({left.begin(), left.begin() + 100}, reference, 2, 0, length - 100), 0u);
    EXPECT_EQ(Mismatches({right.begin(), right.begin() + 100}, reference, 2, 1, length - 100), 0u);
    EXPECT_TRUE(std::all_of(left.begin() + 100, left.end(), [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(std::all_of(right.begin() + 100, right.end(), [](float x) { return x == 0.0f; }));

    std::fill(left.begin(), left.end(), 3.0f);
    EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), length + 5000, 1000), 0);
    EXPECT_EQ(left, std::vector<float>(1000, 0.0f));

    for (int32_t first : {20000, 1234, 20000 + 1000, 0}) {
        SCOPED_TRACE(first);
        EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), first, 1000), 1000);
        EXPECT_EQ(Mismatches(left, reference, 2, 0, static_cast<size_t>(first)), 0u);
        EXPECT_EQ(Mismatches(right, reference, 2, 1, static_cast<size_t>(first)), 0u);
    }
}

// A damaged page in the middle makes the decoder report a hole: the read ends there as an error, the
// frames before the damage are the undamaged file's, the rest are zeros and the result is 0.
TEST_F(OggVorbisDecoding, DamagedPageEndsTheRead) {
    const std::string path = MakeOgg("damaged.ogg", 2, 44100, 4.0, "");
    ASSERT_FALSE(path.empty());
    const std::vector<int16_t> reference = OggdecDecode(path);
    Bytes bytes = ReadBytes(path);
    std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2),
              bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2 + 300), 0x55);
    WriteBytes(path, bytes);
    HeldSong song(ReadSong(path));
    ASSERT_TRUE(song->mStreamReady);
    const int32_t length = song->GetLengthFrameCount();
    std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
    reader->InitScratchBuffer();
    std::vector<float> left(static_cast<size_t>(length), 3.0f), right(static_cast<size_t>(length), 3.0f);
    EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), 0, length), 0);
    // The decoded part ends before the damage; everything after it is silence.
    const auto silentFrom = [](const std::vector<float>& x) {
        size_t end = x.size();
        while (end > 0 && x[end - 1] == 0.0f) --end;
        return end;
    };
    const size_t decoded = silentFrom(left);
    EXPECT_GT(decoded, static_cast<size_t>(length) / 4);
    EXPECT_LT(decoded, static_cast<size_t>(length) * 3 / 4);
    EXPECT_EQ(Mismatches({left.begin(), left.begin() + static_cast<std::ptrdiff_t>(decoded / 2)}, reference, 2, 0), 0u);
    EXPECT_LE(silentFrom(right), decoded);
}

// The file went away between the info read and the load: the reader has no stream, says so through
// the song, and reads zeros; the open-file count is back at 0.
TEST_F(OggVorbisDecoding, ReaderWithoutItsFileReadsZeros) {
    const std::string path = MakeOgg("gone.ogg", 2, 44100, 0.5, "");
    ASSERT_FALSE(path.empty());
    HeldSong song(ReadSong(path));
    ASSERT_TRUE(song->mStreamReady);
    ASSERT_EQ(std::remove(path.c_str()), 0);
    auto* reader = static_cast<COggVorbisBufferReader*>(song->CreateBufferReader(nullptr, false));
    std::unique_ptr<CBufferReader> owner(reader);
    EXPECT_FALSE(reader->IsStreamOpen());
    EXPECT_TRUE(song->IsMissing());
    EXPECT_EQ(song->mOpenFileCount, 0);
    reader->InitScratchBuffer();
    std::vector<float> left(100, 3.0f), right(100, 3.0f);
    EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), 0, 100), 0);
    EXPECT_EQ(left, std::vector<float>(100, 0.0f));
    EXPECT_EQ(right, std::vector<float>(100, 0.0f));
}

TEST_F(OggVorbisInfoRead, FileNames) {
    struct Case {
        const char16_t* path;
        bool ogg;
    };
    const Case cases[] = {{u"/m/a.ogg", true}, {u"/m/a.OGG", true}, {u"/m/a.oga", false}, {u"/m/.ogg", false},
                          {u".ogg", false},    {u"/m/.a.ogg", false}};
    for (const Case& c : cases) EXPECT_EQ(IsOggFile(c.path), c.ogg) << platform::FileNameToUtf8(c.path);
}

}  // namespace
