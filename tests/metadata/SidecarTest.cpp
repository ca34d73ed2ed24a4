// The sidecar files of MP4 songs whose data lives beside them: where they go (the library folder of
// the song's volume), the XML written twice with one element per field and index and read back
// whole (the track colour apart from the label), the reading rules for odd files, the overview file
// and its checks, and the sidecar writer through the song writer: a write that fails is reported and
// stays queued, and a cover change keeps the old cover until the new one is in place.
#include "../support/TestHome.h"
#include "../support/TestFiles.h"
#include "WriterFixtures.h"

#include "core/Folders.h"
#include "media/QtExtract.h"
#include "media/QtInfo.h"
#include "metadata/MetadataManager.h"
#include "metadata/QtXMLTagWriter.h"
#include "metadata/SongOverview.h"
#include "metadata/SongWriterManager.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace {

using namespace writer_test;
namespace fs = std::filesystem;

class SidecarTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(ScratchFolder().empty());
        // A volume of the test's own, apart from the home that holds the data folder.
        base = ScratchPath("sidecar-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        volume = base + "/volume";
        home = std::make_unique<TestHome>(base, std::vector<std::string>{volume});
        fs::create_directories(volume + "/Music/Set");
        gMetadataManager = new CMetadataManager;
    }
    void TearDown() override {
        delete gMetadataManager;
        gMetadataManager = nullptr;
        home.reset();
        DiscardPostedMessages();
    }
    // The sidecar files of a song in the volume, by their path below it.
    std::string Sidecar(const std::string& below, const std::string& extension) const {
        return volume + "/_Plovastrind_/Metadata/" + below + extension;
    }
    CQtInfo* Song(const std::string& below) const {
        return new CQtInfo(0, platform::FileNameFromUtf8(volume + "/" + below), false);
    }
    static bool Write(CSongInfo& song) {
        const auto p = reinterpret_cast<intptr_t>(&song);
        return BroadcastMessage(kWriteXMLMetadata, p, p);
    }
    static bool Read(CSongInfo& song) {
        const auto p = reinterpret_cast<intptr_t>(&song);
        return BroadcastMessage(kReadXMLMetadata, p, p);
    }

    std::string base, volume;
    std::unique_ptr<TestHome> home;
};

void Fill(CSongInfo& song) {
    song.SetTitle(u"First title");
    song.SetLabel(u"Some Label");
    song.SetTrackColour(0x336699);
    song.mGain = {0.5, 0.5};
    song.mAutoGain = -6.5;
    song.mAutoGainAdjust = 1.25;
    song.mHasAutoGain = true;
    CSongMarkerGuard records(&song);
    CSongMarker* cue = song.GetCueRecord(0);
    cue->Reset();
    cue->mStart = 4200;
    cue->mEnd = -1;
    cue->mKind = CSongMarker::kCue;
    cue->mColour = 0xFF0000;
    cue->SetName(u"Vocal in");
    CSongMarker* loop = song.GetLoopRecord(2);
    loop->Reset();
    loop->mStart = 1000;
    loop->mEnd = 3000;
    loop->mKind = CSongMarker::kSavedLoop;
    loop->mLoopEnabled = 1;
    loop->mLoopLocked = 1;
}

size_t CountChildren(const tinyxml2::XMLElement* parent, const char* name) {
    size_t count = 0;
    for (auto* child = parent ? parent->FirstChildElement(name) : nullptr; child; child = child->NextSiblingElement(name)) ++count;
    return count;
}

// Two writes keep one element per field, one "Marker" per cue slot and one "Loop" per loop; the
// label and the track colour have elements of their own, and a new song reads everything back.
TEST_F(SidecarTest, WrittenTwiceAndReadBack) {
    HeldSong song(Song("Music/Set/a.m4a"));
    Fill(*song);
    ASSERT_TRUE(Write(*song));
    song->SetTitle(u"Second title");
    ASSERT_TRUE(Write(*song));

    const std::string path = Sidecar("Music/Set/a.m4a", ".xml");
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* root = document.RootElement();
    ASSERT_TRUE(root);
    EXPECT_STREQ(root->Name(), "VPKMetadata");
    EXPECT_EQ(CountChildren(root, "Name"), 1u);
    EXPECT_STREQ(root->FirstChildElement("Name")->GetText(), "Second title");
    EXPECT_EQ(CountChildren(root, "Label"), 1u);
    EXPECT_STREQ(root->FirstChildElement("Label")->GetText(), "Some Label");
    EXPECT_STREQ(root->FirstChildElement("TrackColor")->GetText(), "0x336699");
    std::set<int> indexes;
    for (auto* marker = root->FirstChildElement("Markers")->FirstChildElement("Marker"); marker;
         marker = marker->NextSiblingElement("Marker"))
        indexes.insert(marker->IntAttribute("index", -1));
    EXPECT_EQ(indexes.size(), 32u);
    EXPECT_EQ(CountChildren(root->FirstChildElement("Markers"), "Marker"), 32u);
    EXPECT_EQ(CountChildren(root->FirstChildElement("Loops"), "Loop"), 9u);

    HeldSong back(Song("Music/Set/a.m4a"));
    ASSERT_TRUE(Read(*back));
    EXPECT_EQ(Field(*back, kFieldTitle), u"Second title");
    EXPECT_EQ(Field(*back, kFieldLabel), u"Some Label");
    EXPECT_EQ(back->mColour, 0x336699);
    EXPECT_NEAR(back->mGain[0], 0.5, 1e-6);
    EXPECT_DOUBLE_EQ(back->mAutoGain, -6.5);
    EXPECT_DOUBLE_EQ(back->mAutoGainAdjust, 1.25);
    EXPECT_TRUE(back->mHasAutoGain);
    EXPECT_TRUE(back->mMarkersRead);
    const CSongMarker& cue = *back->GetCueRecord(0);
    EXPECT_EQ(cue.mStart, 4200);
    EXPECT_EQ(cue.mColour, 0xFF0000);
    ASSERT_TRUE(cue.mLabel);
    EXPECT_EQ(*cue.mLabel, u"Vocal in");
    const CSongMarker& loop = *back->GetLoopRecord(2);
    EXPECT_EQ(loop.mStart, 1000);
    EXPECT_EQ(loop.mEnd, 3000);
    EXPECT_EQ(loop.mLoopEnabled, 1);
    EXPECT_EQ(loop.mLoopLocked, 1);

    // A song in the volume's root has its sidecar in the metadata root itself.
    HeldSong top(Song("top.m4a"));
    ASSERT_TRUE(Write(*top));
    EXPECT_TRUE(fs::exists(Sidecar("top.m4a", ".xml")));
}

// Files written elsewhere: a marker index above 32 is passed over, one without an index is slot 0,
// a gain factor above 16 is ignored, an automatic gain of 0 means not analysed; a file with a
// byte-order mark keeps it when written again; a file that does not parse changes nothing.
TEST_F(SidecarTest, ReadingRulesAndTheByteOrderMark) {
    HeldSong song(Song("Music/odd.m4a"));
    song->mHasAutoGain = true;
    song->mGain = {0.25, 0.25};
    const std::string path = Sidecar("Music/odd.m4a", ".xml");
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << "\xEF\xBB\xBF<VPKMetadata><GaindB>30</GaindB><AutoGain>0</AutoGain><Markers>"
                           "<Marker type=\"1\" index=\"40\"><Position>111</Position></Marker>"
                           "<Marker type=\"1\"><Position>222</Position></Marker></Markers></VPKMetadata>";
    ASSERT_TRUE(Read(*song));
    EXPECT_EQ(song->GetCueRecord(0)->mStart, 222);
    EXPECT_DOUBLE_EQ(song->mGain[0], 0.25);
    EXPECT_FALSE(song->mHasAutoGain);
    ASSERT_TRUE(Write(*song));
    const Bytes rewritten = ReadBytes(path);
    ASSERT_GE(rewritten.size(), 3u);
    EXPECT_EQ(Bytes(rewritten.begin(), rewritten.begin() + 3), Bytes({0xEF, 0xBB, 0xBF}));

    std::ofstream(path, std::ios::trunc) << "<VPKMetadata><Name>broken";
    song->SetTitle(u"Kept");
    EXPECT_FALSE(Read(*song));
    EXPECT_EQ(Field(*song, kFieldTitle), u"Kept");
    // The next write replaces the broken file with a new document.
    ASSERT_TRUE(Write(*song));
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
    EXPECT_STREQ(document.RootElement()->FirstChildElement("Name")->GetText(), "Kept");
}

// The overview file: the version bytes 01 05 and 240 columns of 16 bytes (no 0 or 255 byte), 3842
// bytes; read back into a new song it is complete. A file of another version or cut short changes
// no column and clears the overview-complete flag.
TEST_F(SidecarTest, OverviewFile) {
    HeldSong song(Song("Music/ov.m4a"));
    CSongOverview* overview = song->GetOverview();
    for (int32_t c = 0; c < 240; ++c) {
        uint8_t column[16];
        for (int i = 0; i < 16; ++i) column[i] = uint8_t(c * 16 + i);
        overview->SetColumn(column, c, 16);
    }
    const auto p = reinterpret_cast<intptr_t>(song.get());
    ASSERT_TRUE(BroadcastMessage(kWriteXMLOverview, p, p));
    overview->Release();
    const std::string path = Sidecar("Music/ov.m4a", ".ovb");
    const Bytes file = ReadBytes(path);
    ASSERT_EQ(file.size(), 3842u);
    EXPECT_EQ(file[0], 1);
    EXPECT_EQ(file[1], 5);
    EXPECT_EQ(std::count(file.begin() + 2, file.end(), 0), 0);
    EXPECT_EQ(std::count(file.begin() + 2, file.end(), 255), 0);

    // The overview a read makes lives while someone holds it: this test does.
    HeldSong back(Song("Music/other-name.m4a"));
    const auto q = reinterpret_cast<intptr_t>(back.get());
    const std::u16string wide = platform::FileNameFromUtf8(path);
    CSongOverview* read = back->GetOverview();
    ASSERT_TRUE(BroadcastMessage(kReadXMLOverviewAtPath, reinterpret_cast<intptr_t>(wide.c_str()), q));
    EXPECT_TRUE(back->mOverviewComplete);
    EXPECT_EQ(read->GetColumn(3)[5], 3 * 16 + 5);

    Bytes bad = file;
    bad[0] = 2;
    const Bytes cut(file.begin(), file.end() - 1);
    for (const Bytes& wrong : {bad, cut}) {
        WriteBytes(path, wrong);
        back->mOverviewComplete = true;
        EXPECT_FALSE(BroadcastMessage(kReadXMLOverviewAtPath, reinterpret_cast<intptr_t>(wide.c_str()), q));
        EXPECT_FALSE(back->mOverviewComplete);
        EXPECT_EQ(read->GetColumn(3)[5], 3 * 16 + 5);
    }
    read->Release();
}

// A song without an atom tree (a raw AAC stream) gets the sidecar writer. Through the song writer:
// a write that cannot be made (a file stands where the metadata folder must be) is reported and the
// song stays queued; once the way is free the retry writes both files, and the song reads them.
TEST_F(SidecarTest, FailedWriteStaysQueuedAndIsRetried) {
    const std::string path = volume + "/Music/raw.aac";
    ASSERT_TRUE(tag_test::Run("ffmpeg -v error -y -f lavfi -i sine=f=440:d=1 -c:a aac -f adts " + Quote(path)));
    HeldSong song(SongOf(path));
    ASSERT_TRUE(song->UsesSidecar());
    std::unique_ptr<CTagWriter> writer(song->CreateTagWriter());
    ASSERT_TRUE(dynamic_cast<CQtXMLTagWriter*>(writer.get()));
    writer.reset();

    fs::create_directories(volume + "/_Plovastrind_");
    std::ofstream(volume + "/_Plovastrind_/Metadata") << "in the way";
    CSongWriterManager manager;
    gSongWriterManager = &manager;
    song->SetTitle(u"Sidecar title");
    CSongOverview* overview = song->GetOverview();
    AddToWriterQueue(manager.mTagsQueue, song.get());
    manager.DoWork();
    EXPECT_EQ(manager.CountPending(), 1);
    EXPECT_FALSE(fs::exists(Sidecar("Music/raw.aac", ".xml")));

    fs::remove(volume + "/_Plovastrind_/Metadata");
    testfiles::WaitUntil(
        [&] {
            if (manager.CountPending() == 0) return true;
            manager.DoWork();
            return false;
        },
        std::chrono::seconds(4), std::chrono::milliseconds(10));
    EXPECT_EQ(manager.CountPending(), 0);
    gSongWriterManager = nullptr;
    overview->Release();
    EXPECT_TRUE(fs::exists(Sidecar("Music/raw.aac", ".xml")));
    EXPECT_EQ(ReadBytes(Sidecar("Music/raw.aac", ".ovb")).size(), 3842u);
    HeldSong back(SongOf(path));
    EXPECT_EQ(Field(*back, kFieldTitle), u"Sidecar title");
}

// Cover changes: a JPEG, then a PNG leaves only the ".png" beside the XML, which names it; a cover
// that cannot be copied leaves the old one in place and reports failure; an image of neither kind
// is copied without an extension and named so.
TEST_F(SidecarTest, CoverFilesBesideTheXml) {
    HeldSong song(Song("Music/Set/cover.m4a"));
    const std::string jpeg = ScratchPath("cover.jpg"), png = ScratchPath("cover.png"), other = ScratchPath("cover.bin");
    WriteBytes(jpeg, Cat({{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}, Text("JFIF"), {0}, Bytes(500, 3)}));
    WriteBytes(png, Cat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, Bytes(700, 4)}));
    WriteBytes(other, Bytes(300, 5));
    const std::string cover = Sidecar("Music/Set/cover.m4a", "");
    auto art = [&] {
        tinyxml2::XMLDocument document;
        if (document.LoadFile(Sidecar("Music/Set/cover.m4a", ".xml").c_str()) != tinyxml2::XML_SUCCESS) return std::string();
        const char* name = document.RootElement()->FirstChildElement("AlbumArt")->FirstChildElement("Art")->Attribute("filename");
        return std::string(name ? name : "");
    };

    CQtXMLTagWriter writer(static_cast<CQtInfo*>(song.get()));
    song->SetPendingCoverPath(platform::FileNameFromUtf8(jpeg));
    ASSERT_TRUE(writer.WriteArtwork());
    EXPECT_EQ(ReadBytes(cover + ".jpg"), ReadBytes(jpeg));
    song->SetPendingCoverPath(platform::FileNameFromUtf8(png));
    ASSERT_TRUE(writer.WriteArtwork());
    EXPECT_FALSE(fs::exists(cover + ".jpg"));
    EXPECT_EQ(ReadBytes(cover + ".png"), ReadBytes(png));
    EXPECT_EQ(art(), "cover.m4a.png");

    song->SetPendingCoverPath(platform::FileNameFromUtf8(ScratchPath("gone.jpg")));
    EXPECT_FALSE(writer.WriteArtwork());
    EXPECT_EQ(ReadBytes(cover + ".png"), ReadBytes(png));
    EXPECT_EQ(art(), "cover.m4a.png");

    song->SetPendingCoverPath(platform::FileNameFromUtf8(other));
    ASSERT_TRUE(writer.WriteArtwork());
    EXPECT_EQ(ReadBytes(cover), ReadBytes(other));
    EXPECT_FALSE(fs::exists(cover + ".png"));
    EXPECT_EQ(art(), "cover.m4a");
}

}  // namespace
