// MP4 songs through the media framework: AAC and Apple Lossless files made with ffmpeg decode equal
// to ffmpeg's own decoding of the same file, a seek lands on the same samples as a sequential read,
// mono fills both sides, the stream texts and tags come out of the file, and without the framework
// the track is refused and makes no reader.
#include "MediaFixtures.h"
#include "media/QtBufferReader.h"
#include "media/QtExtract.h"
#include "media/QtInfo.h"
#include "media/QtMetaDataManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace media_test;

// A movie made by ffmpeg: two different tones (or one for mono), then the codec's options.
std::string MakeMovie(const std::string& name, int channels, const std::string& codec, double seconds = 3.0,
                      const std::string& extra = "") {
    const std::string path = ScratchPath(name);
    const std::string tones = channels == 1 ? "0.5*sin(2*PI*440*t)" : "0.5*sin(2*PI*440*t)|0.4*sin(2*PI*660*t+1)";
    const std::string command = "ffmpeg -v error -y -f lavfi -i " +
                                Quote("aevalsrc=" + tones + ":s=44100:d=" + std::to_string(seconds)) + " " + codec +
                                " " + extra + " " + Quote(path);
    EXPECT_TRUE(media_test::Run(command)) << command;
    return path;
}

// ffmpeg's own decoding of the file: planar float channels.
std::vector<std::vector<float>> FfmpegDecode(const std::string& path, int channels) {
    const std::string raw = path + ".f32";
    EXPECT_TRUE(media_test::Run("ffmpeg -v error -y -i " + Quote(path) + " -f f32le -c:a pcm_f32le " + Quote(raw)));
    const Bytes bytes = ReadBytes(raw);
    std::vector<std::vector<float>> planes(static_cast<size_t>(channels));
    const size_t frames = bytes.size() / (4 * static_cast<size_t>(channels));
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c) {
            float value;
            std::memcpy(&value, bytes.data() + 4 * (f * static_cast<size_t>(channels) + static_cast<size_t>(c)), 4);
            planes[static_cast<size_t>(c)].push_back(value);
        }
    return planes;
}

double Rms(const std::vector<float>& a, const std::vector<float>& b, size_t count) {
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

class QtDecodeTest : public FormatTest {
protected:
    void TearDown() override {
        platform::SetMovieFrameworkAbsent(false);
        ProbeQuickTime();
        FormatTest::TearDown();
    }
};

// Each codec and channel count decodes, block by block through the song's reader, to what ffmpeg
// decodes, over the song's whole length; the stream texts follow the file.
TEST_F(QtDecodeTest, DecodesEqualToFfmpeg) {
    struct Case {
        const char* name;
        int channels;
        const char* codec;
    } const cases[] = {
        {"aac.m4a", 2, "-c:a aac -b:a 160k"},
        {"alac.m4a", 2, "-c:a alac"},
        {"mono.m4a", 1, "-c:a aac -b:a 96k"},
        {"mono-alac.m4a", 1, "-c:a alac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = MakeMovie(c.name, c.channels, c.codec);
        HeldSong song(ReadSong(path));
        ASSERT_EQ(song->mFileKind, kSongKindQuickTime);
        ASSERT_TRUE(song->mStreamReady.load()) << std::string(song->GetCorruptReason() ? "corrupt" : "");
        EXPECT_EQ(song->mSampleRate, 44100.0);
        EXPECT_EQ(song->mLengthFrames, 3.0 * 44100.0);
        EXPECT_EQ(FieldText(song.get(), kFieldLength), u"00:03.00");
        EXPECT_EQ(FieldText(song.get(), kFieldSampleRate), u"44.1k");
        EXPECT_EQ(song->mOpenFileCount.load(), 0);

        const Decoded ours = DecodeAll(song.get());
        const auto reference = FfmpegDecode(path, c.channels);
        const size_t length = static_cast<size_t>(song->mLengthFrames);
        ASSERT_EQ(ours.left.size(), length);
        ASSERT_GE(reference[0].size(), length);
        EXPECT_LT(Rms(ours.left, reference[0], length), 1e-6);
        // Mono carries its one channel on both sides.
        EXPECT_LT(Rms(ours.right, reference[c.channels == 1 ? 0 : 1], length), 1e-6);
    }
}

// A raw AAC stream (".aac", no MP4 atoms) is read and decoded as ffmpeg decodes it; its length is
// counted from its packets (ffmpeg keeps the encoder's priming and padding of such a stream).
TEST_F(QtDecodeTest, RawAacStreamDecodes) {
    const std::string path = MakeMovie("raw.aac", 2, "-c:a aac -b:a 128k -f adts");
    HeldSong song(ReadSong(path));
    ASSERT_EQ(song->mFileKind, kSongKindQuickTime);
    ASSERT_TRUE(song->mStreamReady.load());
    EXPECT_FALSE(song->IsCorrupt());
    EXPECT_TRUE(song.as<CQtInfo>()->UsesSidecar());
    const Decoded ours = DecodeAll(song.get());
    const auto reference = FfmpegDecode(path, 2);
    EXPECT_EQ(song->mLengthFrames, double(reference[0].size()));
    const size_t length = reference[0].size();
    ASSERT_EQ(ours.left.size(), length);
    EXPECT_LT(Rms(ours.left, reference[0], length), 1e-6);
    EXPECT_LT(Rms(ours.right, reference[1], length), 1e-6);
}

// A 5.1 source is folded down to two channels as ffmpeg folds it.
TEST_F(QtDecodeTest, SurroundIsAskedForAsTwoChannels) {
    const std::string path = ScratchPath("surround.m4a");
    ASSERT_TRUE(media_test::Run("ffmpeg -v error -y -f lavfi -i " +
                    Quote("aevalsrc=0.3*sin(2*PI*200*t)|0.3*sin(2*PI*300*t)|0.3*sin(2*PI*400*t)|0|0.2*sin(2*PI*500*t)|0.2*sin(2*PI*600*t):s=48000:d=1:c=5.1") +
                    " -c:a aac " + Quote(path)));
    QTVPK::QtExtract extract;
    ASSERT_TRUE(extract.Open(Utf16(path)));
    EXPECT_FALSE(extract.IsMono());
    EXPECT_EQ(extract.GetSampleRate(), 48000.0);
    std::vector<float> left(4800), right(4800);
    EXPECT_EQ(extract.ReadFrames(left.data(), right.data(), 0, 4800), 4800u);
    const std::string raw = path + ".f32";
    ASSERT_TRUE(media_test::Run("ffmpeg -v error -y -i " + Quote(path) + " -ac 2 -f f32le -c:a pcm_f32le " + Quote(raw)));
    const Bytes bytes = ReadBytes(raw);
    ASSERT_GE(bytes.size(), 4800u * 8);
    std::vector<float> reference[2] = {std::vector<float>(4800), std::vector<float>(4800)};
    for (size_t i = 0; i < 4800; ++i)
        for (size_t c = 0; c < 2; ++c) std::memcpy(&reference[c][i], bytes.data() + 8 * i + 4 * c, 4);
    EXPECT_LT(Rms(left, reference[0], 4800), 1e-6);
    EXPECT_LT(Rms(right, reference[1], 4800), 1e-6);
    double energy = 0.0;
    for (float sample : right) energy += sample * sample;
    EXPECT_GT(energy, 1.0);
}

// Reads from random first frames, after one another and out of order, give exactly the samples of
// one sequential read; the end of the track gives what is left, and a read past it nothing. (The AAC
// file has no noise substitution: its decoder draws that noise at random, so no two decodes of
// such bands agree.)
TEST_F(QtDecodeTest, SeeksAgreeWithSequentialReads) {
    for (const char* codec : {"-c:a aac -aac_pns 0 -b:a 128k", "-c:a alac"}) {
        SCOPED_TRACE(codec);
        const std::string path = MakeMovie(std::string("seek-") + (codec[5] == 'a' && codec[6] == 'a' ? "aac" : "alac") + ".m4a", 2, codec);
        QTVPK::QtExtract sequential;
        ASSERT_TRUE(sequential.Open(Utf16(path)));
        const auto total = static_cast<int64_t>(sequential.GetLengthInSamples());
        ASSERT_EQ(total, 132300);
        std::vector<float> left(static_cast<size_t>(total)), right(static_cast<size_t>(total));
        for (int64_t at = 0; at < total; at += 1000)
            ASSERT_EQ(sequential.ReadFrames(left.data() + at, right.data() + at, at, std::min<int64_t>(1000, total - at)),
                      static_cast<uint32_t>(std::min<int64_t>(1000, total - at)));

        QTVPK::QtExtract seeking;
        ASSERT_TRUE(seeking.Open(Utf16(path)));
        const std::vector<int32_t> firsts = RandomSamples(0, static_cast<int32_t>(total) - 3000, {100000, 0, 1, 5000, 4999, 1023, 1024}, 40, 7);
        std::vector<float> l(3000), r(3000);
        for (int32_t first : firsts) {
            SCOPED_TRACE(first);
            ASSERT_EQ(seeking.ReadFrames(l.data(), r.data(), first, 3000), 3000u);
            for (size_t i = 0; i < 3000; ++i) {
                ASSERT_EQ(l[i], left[static_cast<size_t>(first) + i]) << i;
                ASSERT_EQ(r[i], right[static_cast<size_t>(first) + i]) << i;
            }
        }
        // A short read at the end returns what was decoded (so that a caller can tell), zeros after.
        const uint32_t tail = seeking.ReadFrames(l.data(), r.data(), total + 3000 - 3000 - 10, 3000);
        EXPECT_GE(tail, 10u);
        EXPECT_LT(tail, 3000u);
        EXPECT_EQ(l[2999], 0.0f);
    }
}

// The reader of a song returns the frames it decoded: a read beyond the end of the track returns
// fewer than asked (never the whole count with silence), so that a failed read can be told.
TEST_F(QtDecodeTest, ShortReadReturnsWhatWasDecoded) {
    const std::string path = MakeMovie("short.m4a", 2, "-c:a alac", 1.0);
    HeldSong song(ReadSong(path));
    ASSERT_TRUE(song->mStreamReady.load());
    std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(song->mOpenFileCount.load(), 1);
    std::vector<float> left(4096, 1.0f), right(4096, 1.0f);
    EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), 0, 4096), 4096);
    EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), 44100 - 96, 4096), 96);
    EXPECT_EQ(left[96], 0.0f);
    EXPECT_EQ(reader->ReadFrames(left.data(), right.data(), 88200, 4096), 0);
    reader.reset();
    EXPECT_EQ(song->mOpenFileCount.load(), 0);
}

// Title, artist, album, genre by number, year, composer, track, tempo and the cover come from the
// file's atoms; the bit rate from the movie.
TEST_F(QtDecodeTest, TagsComeFromTheAtomTree) {
    const std::string path = MakeMovie("tags.m4a", 2, "-c:a aac -b:a 128k", 2.0,
                                       "-metadata title='Night Drive' -metadata artist='Ana' -metadata album='Roads' "
                                       "-metadata date=2019 -metadata composer='Bo' -metadata track=7/9 "
                                       "-metadata genre='Techno' -metadata comment='first'");
    HeldSong song(ReadSong(path));
    ASSERT_TRUE(song->mStreamReady.load());
    EXPECT_EQ(FieldText(song.get(), kFieldTitle), u"Night Drive");
    EXPECT_EQ(FieldText(song.get(), kFieldArtist), u"Ana");
    EXPECT_EQ(FieldText(song.get(), kFieldAlbum), u"Roads");
    EXPECT_EQ(FieldText(song.get(), kFieldGenre), u"Techno");
    EXPECT_EQ(FieldText(song.get(), kFieldYear), u"2019");
    EXPECT_EQ(FieldText(song.get(), kFieldComposer), u"Bo");
    EXPECT_EQ(FieldText(song.get(), kFieldComment), u"first");
    EXPECT_EQ(song->mTrackNumber, 7);
    const std::u16string rate = FieldText(song.get(), kFieldBitrate);
    EXPECT_NE(rate.find(u" kbps"), std::u16string::npos) << std::string(rate.begin(), rate.end());
    EXPECT_FALSE(song->IsCorrupt());
    EXPECT_TRUE(song->mTagsRead);
}

// Without the framework: the track is unsupported with its reason and makes no reader; imports
// refuse MP4 audio files, and the extractor opens nothing.
TEST_F(QtDecodeTest, AbsentFrameworkRefuses) {
    const std::string path = MakeMovie("absent.m4a", 2, "-c:a alac", 0.5);
    platform::SetMovieFrameworkAbsent(true);
    ProbeQuickTime();
    EXPECT_EQ(gQuickTimeStatus, (std::array<uint8_t, 4>{0, 0, 0, 0}));
    HeldSong song(ReadSong(path));
    EXPECT_TRUE(song->IsUnsupported());
    EXPECT_EQ(std::u16string(song->GetUnsupportedReason()), u"QuickTime to be installed");
    EXPECT_FALSE(song->mStreamReady.load());
    EXPECT_EQ(song->CreateBufferReader(nullptr, false), nullptr);
    EXPECT_FALSE(IsQuickTimeFile(u"/music/a.m4a", true, false));
    EXPECT_TRUE(IsQuickTimeFile(u"/music/a.m4a", false, false));
    QTVPK::QtExtract extract;
    EXPECT_FALSE(extract.Open(Utf16(path)));
    EXPECT_FALSE(extract.OpenMovie(Utf16(path)));
}

// A file that is not a movie, and one whose movie has no sound, are refused with a reason instead of
// publishing an empty stream.
TEST_F(QtDecodeTest, FilesWithoutSoundAreRefused) {
    const std::string video = ScratchPath("silent.mp4");
    ASSERT_TRUE(media_test::Run("ffmpeg -v error -y -f lavfi -i color=c=blue:s=32x32:d=1 -c:v mpeg4 " + Quote(video)));
    HeldSong silent(new CQtInfo(0, Utf16(video), false));
    silent->ReadInfo();
    EXPECT_FALSE(silent->mStreamReady.load());
    EXPECT_TRUE(silent->IsUnsupported());

    const std::string noise = WriteTemp("noise.m4a", Bytes(5000, 0x5A));
    HeldSong garbage(ReadSong(noise));
    EXPECT_FALSE(garbage->mStreamReady.load());
    EXPECT_TRUE(garbage->IsCorrupt());
    EXPECT_EQ(CorruptReason(garbage.get()), u"Corrupt file: This file's structure is incorrect");
}

}  // namespace
