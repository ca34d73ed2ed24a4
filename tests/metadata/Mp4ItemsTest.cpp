// The program's own items in MP4 files, on AAC files made by ffmpeg: items put into a file by hand
// read into the song as their layouts say (the analysis version, the relative volume, the 19-byte
// marker entries placed by their position, the grid only in version 1.0, no automatic gain without
// its item); a full write through the song writer stores every item in the MP4 layout and reads
// back, keeps the tempo item of a song without BPM and leaves the audio as the reference decoder
// hears it; items cut short are read only as far as they hold whole fields.
#include "WriterFixtures.h"

#include "media/QtExtract.h"
#include "media/QtInfo.h"
#include "media/QtMetaDataManager.h"
#include "metadata/Markers2.h"
#include "metadata/Mp4Items.h"
#include "metadata/SongWriterManager.h"

#include <gtest/gtest.h>

#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include <cmath>
#include <memory>

namespace {

using namespace writer_test;

Bytes Be32(uint32_t value) { return {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)}; }

// One 19-byte "mark" entry.
Bytes MarkEntry(int32_t start, int32_t end, uint8_t type, int32_t colour) {
    return Cat({Be32(uint32_t(start)), Be32(uint32_t(end)), {1}, Be32(uint32_t(start + 7)), Be32(uint32_t(colour)),
                {type, 1}});
}

// Puts the items into the file's freeform atom through the metadata manager.
void PutItems(const std::string& path, const std::vector<std::pair<const char*, Bytes>>& items) {
    QTVPK::CQtMetaDataManager manager;
    ASSERT_TRUE(manager.Open(platform::FileNameFromUtf8(path)));
    for (const auto& [type, bytes] : items)
        manager.UpdateItem({QTVPK::AtomType(type), bytes.data(), static_cast<uint32_t>(bytes.size())});
    ASSERT_TRUE(manager.RewriteToTempFile(manager.FindVelmarAtom()));
}

Bytes ItemOfFile(const std::string& path, const char* type) {
    QTVPK::CQtMetaDataManager manager;
    if (!manager.Open(platform::FileNameFromUtf8(path))) return {};
    const int64_t length = manager.GetItemLength(type);
    if (length <= 0) return {};
    Bytes item(static_cast<size_t>(length));
    return manager.ReadItem(type, item.data(), item.size()) ? item : Bytes();
}

// The whole decoded audio as the reference decoder (ffmpeg) gives it, as a digest.
std::string AudioDigest(const std::string& path) {
    std::string digest;
    FILE* pipe = ::popen(("ffmpeg -v error -i " + Quote(path) + " -f s16le - | md5sum").c_str(), "r");
    if (!pipe) return digest;
    char line[128];
    while (std::fgets(line, sizeof line, pipe)) digest += line;
    ::pclose(pipe);
    return digest;
}

int TempoItem(const std::string& path) {
    TagLib::MP4::File file(path.c_str());
    if (!file.isValid() || !file.tag() || !file.tag()->contains("tmpo")) return -1;
    return file.tag()->item("tmpo").toInt();
}

using Mp4ItemsTest = Mp4SongWriterTest;

// Items written by hand: "anal" 2.1 is version 513; "rvad" -1536 is -3 dB; fourteen "mark" entries
// fill cue slots 0 to 4 and loops 0 to 8 by their place (the sixth, of type 1, is loop 0), and the
// colour follows them; a grid of version 1.1 is passed over; without "gain" the song is not
// analysed.
TEST_F(Mp4ItemsTest, ItemsReadByTheirLayouts) {
    const std::string path = AacMovie("read-items.m4a", true);
    Bytes mark = Cat({BuildPayloadHead(kMarkersDescription, 2, 5), Be32(14)});
    for (int i = 0; i < 14; ++i) mark = Cat({mark, MarkEntry(1000 * (i + 1), 1000 * (i + 1) + 500, i < 5 ? 1 : 3, i)});
    mark = Cat({mark, Be32(0x123456)});
    mark[kPayloadHeadSize + 4 + 19 * 5 + 17] = 1;  // the sixth entry says "cue"
    const Bytes grid = Cat({BuildPayloadHead(kBeatGridDescription, 1, 1), Be32(1), Be32(0x3F000000), Be32(16), {0}});
    const Bytes video = Cat({BuildPayloadHead(kVideoAssocDescription, 1, 1), {1}, Text("clips/intro.mp4"), {0},
                             Text("strobe"), {0}});
    PutItems(path, {{"anal", BuildPayloadHead(kAnalysisDescription, 2, 1)},
                    {"rvad", Cat({BuildPayloadHead(kRelativeVolumeDescription, 1, 1), {1, 0xFA, 0x00}})},
                    {"mark", mark},
                    {"grid", grid},
                    {"vida", video}});

    HeldSong song(SongOf(path));
    EXPECT_EQ(song->mAnalysisVersion, 513);
    EXPECT_NEAR(song->mGain[0], 0.708, 0.0005);
    EXPECT_EQ(song->mGain[1], song->mGain[0]);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(song->GetCueRecord(i)->mStart, 1000 * (i + 1)) << i;
    const CSongMarker& loop0 = *song->GetLoopRecord(0);
    EXPECT_EQ(loop0.mStart, 6000);
    EXPECT_EQ(loop0.mEnd, 6500);
    EXPECT_EQ(loop0.mKind, 1);
    EXPECT_EQ(loop0.mValue1, 6007);
    EXPECT_EQ(loop0.mValue2, 6007);
    EXPECT_EQ(loop0.mLoopLocked, 1);
    EXPECT_EQ(song->GetLoopRecord(8)->mStart, 14000);
    EXPECT_EQ(song->mColour, 0x123456);
    EXPECT_TRUE(song->GetBeatGridHolder().GetRawRecords().empty());
    EXPECT_FALSE(song->mHasAutoGain);
    EXPECT_FALSE(song->mBpmKnown);
    EXPECT_TRUE(song->mMarkersRead);
    EXPECT_EQ(Field(*song, kFieldVideoRelativePath), u"clips/intro.mp4");
    EXPECT_EQ(Field(*song, kFieldEffects), u"strobe");
}

// The "gain" item: BPM, automatic gain and its adjustment; a gain of exactly 0 is kept as -0.001
// so that the song still counts as analysed.
TEST_F(Mp4ItemsTest, AutotagsItemMarksTheSongAnalysed) {
    struct Case {
        const char* texts;
        size_t length;
        double bpm, gain, adjust;
    } const cases[] = {{"124.00\0-3.512\0000.500", 19, 124.0, -3.512, 0.5}, {"98.50\0000.000\0-1.000", 18, 98.5, -0.001, -1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.texts);
        const std::string path = AacMovie("autotags.m4a", true);
        PutItems(path, {{"gain", Cat({BuildPayloadHead(kAutotagsDescription, 1, 1),
                                      Bytes(c.texts, c.texts + c.length), {0}})}});
        HeldSong song(SongOf(path));
        EXPECT_DOUBLE_EQ(song->mTempo, c.bpm);
        EXPECT_TRUE(song->mBpmKnown);
        EXPECT_DOUBLE_EQ(song->mAutoGain, c.gain);
        EXPECT_DOUBLE_EQ(song->mAutoGainAdjust, c.adjust);
        EXPECT_TRUE(song->mHasAutoGain);
    }
}

// A full write through the song writer: every item in its MP4 layout, read back whole; the tempo
// item of a song whose BPM is 0 stays as it was, and the audio decodes the same.
TEST_F(Mp4ItemsTest, FullWriteRoundTrip) {
    const std::string path = AacMovie("round-trip.m4a", false, 3.0, "-metadata title=Old -metadata tmpo=97");
    ASSERT_EQ(TempoItem(path), 97);
    const std::string audio = AudioDigest(path);
    ASSERT_FALSE(audio.empty());
    HeldSong song(SongOf(path));
    ASSERT_DOUBLE_EQ(song->mTempo, 97.0);
    song->SetTempo(0.0);
    song->mBpmKnown = true;
    song->mAutoGain = -4.25;
    song->mHasAutoGain = true;
    song->mAnalysisVersion = 0x0201;
    song->mGain = {0.5, 0.5};
    song->mMarkersRead = true;
    {
        CSongMarkerGuard records(song.get());
        CSongMarker* cue = song->GetCueRecord(2);
        cue->Reset();
        cue->mStart = 1500;
        cue->mKind = CSongMarker::kCue;
        cue->mColour = 0xFF8000;
        cue->SetName(u"Drop");
        CSongMarker* loop = song->GetLoopRecord(3);
        loop->Reset();
        loop->mStart = 250;
        loop->mEnd = 750;
        loop->mKind = CSongMarker::kSavedLoop;
        loop->mLoopEnabled = 1;
    }
    const std::vector<CBeatGridRecord> grid = {{0.5f, 16}, {8.5f, 0x43000000u}};
    song->GetBeatGridHolder().SetRawData(grid);
    song->SetVideoRelativePath(u"clips/a.mp4");
    WriteSong(*song, false);

    EXPECT_EQ(AudioDigest(path), audio);
    EXPECT_EQ(TempoItem(path), 97);
    EXPECT_EQ(ItemOfFile(path, "anal"), BuildPayloadHead(kAnalysisDescription, 2, 1));
    const Bytes markers2 = ItemOfFile(path, "mrkr");
    ASSERT_GT(markers2.size(), kPayloadHeadSize);
    EXPECT_EQ((markers2.size() - kPayloadHeadSize) % 512, 0u);
    const Bytes gridItem = ItemOfFile(path, "grid");
    ASSERT_EQ(gridItem.size(), 49u + 8 * grid.size());
    EXPECT_EQ(Bytes(gridItem.begin() + 44, gridItem.begin() + 48), Be32(2));
    EXPECT_EQ(gridItem.back(), 0);
    EXPECT_EQ(ItemOfFile(path, "mark").size(), kMp4MarkersItemSize);

    HeldSong back(SongOf(path));
    EXPECT_EQ(back->mAnalysisVersion, 0x0201);
    EXPECT_DOUBLE_EQ(back->mTempo, 0.0);
    EXPECT_TRUE(back->mBpmKnown);
    EXPECT_DOUBLE_EQ(back->mAutoGain, -4.25);
    EXPECT_NEAR(20.0 * std::log10(back->mGain[0]), 20.0 * std::log10(0.5), 1.0 / 256.0);
    EXPECT_EQ(back->GetCueRecord(2)->mStart, 1500);
    EXPECT_EQ(back->GetCueRecord(2)->mColour, 0xFF8000);
    ASSERT_TRUE(back->GetCueRecord(2)->mLabel);
    EXPECT_EQ(*back->GetCueRecord(2)->mLabel, u"Drop");
    EXPECT_EQ(back->GetLoopRecord(3)->mStart, 250);
    EXPECT_EQ(back->GetLoopRecord(3)->mEnd, 750);
    const std::vector<CBeatGridRecord>& read = back->GetBeatGridHolder().GetRawRecords();
    ASSERT_EQ(read.size(), grid.size());
    for (size_t i = 0; i < grid.size(); ++i) {
        EXPECT_EQ(read[i].position, grid[i].position);
        EXPECT_EQ(read[i].value, grid[i].value);
    }
    EXPECT_EQ(Field(*back, kFieldVideoRelativePath), u"clips/a.mp4");
}

// The named markers are padded by the length of their text alone, to the next multiple of 512, and
// by a whole 512 more when the text with its 0 byte is one already.
TEST(Mp4ItemLayouts, MarkersTextPaddedByItsOwnLength) {
    HeldSong song(new CQtInfo(0, u"/nowhere/padding.m4a", false));
    bool exact = false;
    for (int letters = 0; letters < 700 && !exact; ++letters) {
        song->GetCueRecord(0)->mStart = 10;
        song->GetCueRecord(0)->SetName(std::u16string(size_t(letters), u'x').c_str());
        std::string text;
        size_t length = 0;
        ASSERT_TRUE(EncodeMarkers2(*song, -1, text, length));
        const Bytes item = BuildMp4Markers2Item(*song);
        const size_t body = item.size() - kPayloadHeadSize;
        ASSERT_EQ(body % 512, 0u);
        ASSERT_GT(body, text.size());
        EXPECT_EQ(Bytes(item.begin() + 44, item.begin() + 44 + long(text.size())), Text(text));
        EXPECT_EQ(Bytes(item.begin() + 44 + long(text.size()), item.end()), Bytes(body - text.size(), 0));
        exact = (text.size() + 1) % 512 == 0;
        if (exact) {
            EXPECT_EQ(body, text.size() + 1 + 512);
        }
    }
    EXPECT_TRUE(exact) << "no label length gave a text of a whole multiple of 512";
}

// The grid counts its records in a plain big-endian number (200 is 00 00 00 C8, where a syncsafe
// count would be 00 00 01 48) and ends with a 0 byte.
TEST(Mp4ItemLayouts, GridCountIsPlainAndTheLastByteCleared) {
    const std::vector<CBeatGridRecord> records(200, {1.5f, 4});
    const Bytes item = BuildMp4BeatGridItem(records);
    ASSERT_EQ(item.size(), 49u + 1600);
    EXPECT_EQ(Bytes(item.begin() + 44, item.begin() + 48), Bytes({0, 0, 0, 0xC8}));
    EXPECT_EQ(item.back(), 0);
    HeldSong song(new CQtInfo(0, u"/nowhere/grid.m4a", false));
    ASSERT_TRUE(ReadMp4BeatGridItem(*song, item.data(), item.size()));
    EXPECT_EQ(song->GetBeatGridHolder().GetRawRecords().size(), 200u);
    EXPECT_EQ(BuildMp4BeatGridItem({}), Cat({BuildPayloadHead(kBeatGridDescription, 1, 0), {0, 0, 0, 0, 0}}));
}

// Every item cut at every length is read only as far as it holds whole fields (each cut is a heap
// block of exactly that size, so a read past it is a sanitizer report); a "mark" item cut inside its
// fourth entry fills three records and takes no colour.
TEST(Mp4ItemLayouts, ItemsCutShortAreReadOnlyWhereWhole) {
    HeldSong source(new CQtInfo(0, u"/nowhere/source.m4a", false));
    source->GetCueRecord(0)->mStart = 100;
    source->GetCueRecord(0)->SetName(u"Intro");
    source->mColour = 0x00AA00;
    using Reader = bool (*)(CSongInfo&, const uint8_t*, size_t);
    const std::vector<std::pair<Bytes, Reader>> items = {
        {BuildMp4AnalysisItem(0x0201), ReadMp4AnalysisItem},
        {BuildMp4RelativeVolumeItem(0.5), ReadMp4RelativeVolumeItem},
        {BuildMp4MarkersItem(*source), ReadMp4MarkersItem},
        {BuildMp4Markers2Item(*source), ReadMp4Markers2Item},
        {BuildMp4BeatGridItem({{0.5f, 16}, {2.5f, 8}}), ReadMp4BeatGridItem},
        {BuildMp4AutotagsItem(120.0, -2.5, 0.0), ReadMp4AutotagsItem},
        {BuildMp4VideoItem(u"v.mp4", u"fx"), ReadMp4VideoItem},
    };
    for (const auto& [item, reader] : items) {
        for (size_t cut = 0; cut <= item.size(); ++cut) {
            HeldSong song(new CQtInfo(0, u"/nowhere/cut.m4a", false));
            std::unique_ptr<uint8_t[]> bytes(new uint8_t[cut > 0 ? cut : 1]);
            std::copy(item.begin(), item.begin() + long(cut), bytes.get());
            const bool read = reader(*song, bytes.get(), cut);
            if (cut < kPayloadHeadSize) {
                EXPECT_FALSE(read) << cut;
            }
        }
    }
    HeldSong song(new CQtInfo(0, u"/nowhere/short-mark.m4a", false));
    song->mColour = 0x777777;
    for (int i = 0; i < 5; ++i) song->GetCueRecord(i)->mStart = 9;
    const Bytes mark = BuildMp4MarkersItem(*source);
    ASSERT_TRUE(ReadMp4MarkersItem(*song, mark.data(), 48 + 3 * 19 + 10));
    EXPECT_EQ(song->GetCueRecord(0)->mStart, 100);
    EXPECT_EQ(song->GetCueRecord(2)->mStart, -1);
    EXPECT_EQ(song->GetCueRecord(3)->mStart, 9);
    EXPECT_EQ(song->mColour, 0x777777);
}

}  // namespace
