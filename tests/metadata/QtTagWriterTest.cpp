// The MP4 tag writer through the song writer, on AAC files made by ffmpeg (the movie before or after
// the media data): edited texts and the tempo reach the file as a reference reader sees them, the
// media data stays byte for byte and decodes the same (every chunk offset follows it), the
// program's own items are written, a full rewrite after a new cover finds the moved audio, a text
// edited while the copy runs is not lost, and only a track whose atom tree was read gets this writer.
#include "WriterFixtures.h"

#include "media/QtAtomCopier.h"
#include "media/QtExtract.h"
#include "media/QtInfo.h"
#include "media/QtMetaDataManager.h"
#include "metadata/Mp4Items.h"
#include "metadata/QtTagWriter.h"
#include "metadata/QtXMLTagWriter.h"
#include "metadata/SongWriterManager.h"

#include <gtest/gtest.h>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

namespace {

using namespace writer_test;

// The first frames as the extractor decodes them through the file's chunk offsets.
std::vector<float> DecodeStart(const std::string& path) {
    QTVPK::QtExtract extract;
    std::vector<float> left(8192), right(8192);
    if (!extract.Open(platform::FileNameFromUtf8(path)) || extract.ReadFrames(left.data(), right.data(), 0, 8192) != 8192)
        return {};
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

struct Mp4Reading {
    bool valid = false;
    std::string title, artist;
    int tempo = -1;
};
Mp4Reading ReadMp4(const std::string& path) {
    Mp4Reading r;
    TagLib::MP4::File file(path.c_str());
    if (!file.isValid() || !file.tag()) return r;
    r.valid = true;
    r.title = file.tag()->title().to8Bit(true);
    r.artist = file.tag()->artist().to8Bit(true);
    if (file.tag()->contains("tmpo")) r.tempo = file.tag()->item("tmpo").toInt();
    return r;
}

using QtTagWriterTest = Mp4SongWriterTest;

TEST_F(QtTagWriterTest, TitleArtistAndTempoReachTheFileAndTheAudioStays) {
    for (bool moovFirst : {true, false}) {
        SCOPED_TRACE(moovFirst);
        const std::string path = AacMovie(moovFirst ? "tags-first.m4a" : "tags-last.m4a", moovFirst);
        const Bytes mdat = TopAtom(ReadBytes(path), "mdat");
        const std::vector<float> audio = DecodeStart(path);
        ASSERT_FALSE(mdat.empty());
        ASSERT_FALSE(audio.empty());
        HeldSong song(SongOf(path));
        ASSERT_EQ(song->mFileKind, kSongKindQuickTime);
        ASSERT_EQ(Field(*song, kFieldTitle), u"Old");
        song->SetTitle(u"A new title, longer than the old one");
        song->SetArtist(u"Somebody");
        song->SetTempo(127.6);
        song->mGain[0] = 0.5;
        AddToWriterQueue(Writer().mTagsQueue, song.get());
        Writer().DoWork();
        EXPECT_EQ(Writer().CountPending(), 0);

        const Mp4Reading theirs = ReadMp4(path);
        ASSERT_TRUE(theirs.valid);
        EXPECT_EQ(theirs.title, "A new title, longer than the old one");
        EXPECT_EQ(theirs.artist, "Somebody");
        EXPECT_EQ(theirs.tempo, 128);
        EXPECT_EQ(TopAtom(ReadBytes(path), "mdat"), mdat);
        EXPECT_EQ(DecodeStart(path), audio);
        EXPECT_TRUE(TemporaryFilesOf(path).empty());

        HeldSong reread(SongOf(path));
        EXPECT_EQ(Field(*reread, kFieldTitle), u"A new title, longer than the old one");
        EXPECT_EQ(Field(*reread, kFieldArtist), u"Somebody");
        EXPECT_DOUBLE_EQ(reread->mTempo, 128.0);
        // The program's own items: the analysis version's bare head and the relative volume of a
        // gain of one half, -6.02 dB x 512 = -3082 truncated toward zero.
        QTVPK::CQtMetaDataManager manager;
        ASSERT_TRUE(manager.Open(platform::FileNameFromUtf8(path)));
        EXPECT_EQ(manager.GetItemLength("anal"), 44);
        uint8_t rvad[47] = {};
        ASSERT_TRUE(manager.ReadItem("rvad", rvad, sizeof rvad));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rvad) + 26, 15), "Velmar RelVolAd");
        EXPECT_EQ(rvad[44], 1);
        EXPECT_EQ(int16_t(uint16_t(rvad[45] << 8 | rvad[46])), -3082);
    }
}

// The single updates rewrite only the program's own atom: the cue points reach it, the movie and
// the audio stay byte for byte.
TEST_F(QtTagWriterTest, MarkersGoToTheProgramsOwnAtomOnly) {
    const std::string path = AacMovie("markers.m4a", true);
    const Bytes before = ReadBytes(path);
    HeldSong song(SongOf(path));
    song->SetCuePoint(44100, 0xFF0000, 0, 1);
    Writer().DoWork();
    EXPECT_EQ(Writer().CountPending(), 0);
    const Bytes after = ReadBytes(path);
    EXPECT_EQ(TopAtom(after, "moov"), TopAtom(before, "moov"));
    EXPECT_EQ(TopAtom(after, "mdat"), TopAtom(before, "mdat"));
    QTVPK::CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(platform::FileNameFromUtf8(path)));
    ASSERT_EQ(manager.GetItemLength("mark"), int64_t(kMp4MarkersItemSize));
    Bytes item(kMp4MarkersItemSize);
    ASSERT_TRUE(manager.ReadItem("mark", item.data(), item.size()));
    EXPECT_EQ(item, BuildMp4MarkersItem(*song));
    // Cue slot 1 is the second entry of 19 bytes: its start in a plain big-endian number.
    EXPECT_EQ(ReadBigEndian32(item.data() + 48 + 19), 44100u);
    EXPECT_EQ(ReadMp4(path).title, "Old");
}

// A new cover moves the media data of a file whose movie comes first; a full rewrite after it
// still finds the audio where it now is, and the cover, the title and the audio all read back.
TEST_F(QtTagWriterTest, CoverThenFullRewriteKeepTheAudio) {
    const std::string path = AacMovie("cover.m4a", true);
    const Bytes mdat = TopAtom(ReadBytes(path), "mdat");
    const std::vector<float> audio = DecodeStart(path);
    const std::string png = ScratchPath("cover.png");
    const Bytes image = Cat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Bytes(3000, 7)});
    WriteBytes(png, image);
    HeldSong song(SongOf(path));
    song->SetPendingCoverPath(platform::FileNameFromUtf8(png));
    {
        std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->WriteArtwork());
    }
    song->SetTitle(u"After the cover");
    WriteSong(*song, false);

    TagLib::MP4::File file(path.c_str());
    ASSERT_TRUE(file.isValid());
    EXPECT_EQ(file.tag()->title().to8Bit(true), "After the cover");
    const TagLib::MP4::CoverArtList covers = file.tag()->item("covr").toCoverArtList();
    ASSERT_EQ(covers.size(), 1u);
    const TagLib::ByteVector cover = covers.front().data();
    EXPECT_EQ(Bytes(cover.begin(), cover.end()), image);
    EXPECT_EQ(TopAtom(ReadBytes(path), "mdat"), mdat);
    EXPECT_EQ(DecodeStart(path), audio);
}

// A title edited while the copy runs: the copy starts again from the tree as it now is, and the
// file holds the last title, whole.
TEST_F(QtTagWriterTest, TitleEditedDuringTheCopyIsWritten) {
    const std::string path = AacMovie("edited.m4a", true, 30.0);
    const Bytes mdat = TopAtom(ReadBytes(path), "mdat");
    ASSERT_GT(mdat.size(), 3 * size_t(QTVPK::CQtAtomCopier::kBufferBytes));
    HeldSong song(SongOf(path));
    song->SetTitle(u"First");
    int steps = 0;
    Writer().SetStepObserver([&](CSongInfo* writing) {
        if (++steps == 3) writing->SetTitle(u"Second, written while the first was copied");
    });
    AddToWriterQueue(Writer().mTagsQueue, song.get());
    Writer().DoWork();
    Writer().SetStepObserver(nullptr);
    EXPECT_GT(steps, 3);
    const Mp4Reading theirs = ReadMp4(path);
    ASSERT_TRUE(theirs.valid);
    EXPECT_EQ(theirs.title, "Second, written while the first was copied");
    EXPECT_EQ(TopAtom(ReadBytes(path), "mdat"), mdat);
    QTVPK::CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(platform::FileNameFromUtf8(path)));
    EXPECT_TRUE(manager.AllFit());
}

// Only a track whose atom tree was read gets the MP4 writer: a raw AAC stream (no atoms) keeps its
// data in sidecar files and gets their writer, and a truncated file (corrupt) gets none.
TEST_F(QtTagWriterTest, WriterOnlyForATrackWithItsTree) {
    const std::string adts = ScratchPath("raw.aac");
    ASSERT_TRUE(tag_test::Run("ffmpeg -v error -y -f lavfi -i sine=f=440:d=1 -c:a aac -f adts " + Quote(adts)));
    const std::string cut = AacMovie("cut.m4a", true);
    Bytes bytes = ReadBytes(cut);
    ASSERT_GT(bytes.size(), 500u);
    // erase, not resize: GCC's size analysis at -O1 under the sanitizers cannot see the bound above.
    bytes.erase(bytes.end() - 500, bytes.end());
    WriteBytes(cut, bytes);
    struct Case {
        std::string path;
        bool mp4, sidecar;
    } const cases[] = {{AacMovie("whole.m4a", true), true, false}, {adts, false, true}, {cut, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HeldSong song(SongOf(c.path));
        ASSERT_EQ(song->mFileKind, kSongKindQuickTime);
        std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
        EXPECT_EQ(dynamic_cast<CQtTagWriter*>(writer.get()) != nullptr, c.mp4);
        EXPECT_EQ(dynamic_cast<CQtXMLTagWriter*>(writer.get()) != nullptr, c.sidecar);
    }
}

}  // namespace
