// The history export: the padded text table, CSV and M3U bytes of one session (a track that never
// passed the play threshold left out but still widening the text columns), the names of the files
// (never one that exists, readable or not) and the status text, and a disk that fills up during the
// write, which leaves no file and no "exported" text.
#include "SongReviewRig.h"
#include "../support/ChildProcess.h"
#include "../support/StatusBarRig.h"

#include "library/SongReviewExporter.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace songreview;
namespace fs = std::filesystem;

class SongReviewExportTest : public SongReviewRig {
protected:
    void SetUp() override {
        SongReviewRig::SetUp();
        // Name, deck and artist; the period column is never exported.
        manager->RemoveAllColumns();
        for (int32_t id : {kFieldPeriod, kFieldSessionName, kFieldDeck, kFieldArtist}) manager->AddColumn(id, 100, false);

        intro = Add(u"/music/intro.mp3", 1, u"Intro", u"A\u00e9");
        const int64_t end = gNow + 185;
        Live()->SetEntryField(intro, kFieldEndPlayTime, &end);
        const uint8_t yes = 1, no = 0;
        Live()->SetEntryField(intro, kFieldReviewThreshold, &yes);
        // Never passed the play threshold: left out while unplayed tracks are hidden.
        CSongReviewEntry* skipped = Add(u"/music/skipped.mp3", 2, u"A much longer title", u"B");
        Live()->SetEntryField(skipped, kFieldReviewThreshold, &no);
        Add(u"/music/outro.mp3", 1, u"Outro", u"The \"Best\"");
        session = Live();
        session->SetFieldText(kFieldSessionName, u"12/31/2014", false);
        ASSERT_TRUE(CSongReviewExporter::GetExportFolder(folder));
    }

    CSongReviewEntry* Add(const char16_t* path, int32_t deck, const char16_t* title, const char16_t* artist) {
        manager->AddSongToReview(Song(path), deck);
        CSongReviewEntry* entry = LastEntry(Live());
        entry->SetFieldText(kFieldTitle, title, false);
        entry->SetFieldText(kFieldArtist, artist, false);
        return entry;
    }

    std::string File(const std::u16string& name) const { return platform::FileNameToUtf8(folder + u"/" + name); }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(platform::FileNameToUtf8(folder))) names.insert(entry.path().filename().string());
        return names;
    }

    CSongReviewEntry* intro = nullptr;
    CSongReviewSession* session = nullptr;
    std::u16string folder;
};

TEST_F(SongReviewExportTest, TextTableIsPaddedToTheLongestTextOfEachColumn) {
    StatusBarRig statusBar;
    CSongReviewExporter exporter;
    ASSERT_TRUE(exporter.Export(session));
    // name: the hidden track's title (19) + 5; deck: its title (4) + 5; artist: 'The "Best"' (10) + 5.
    const std::string expected = "\xEF\xBB\xBF"
                                 "name                    deck     artist         \r\n"
                                 "------------------------------------------------\r\n"
                                 "12/31/2014                                      \r\n"
                                 "------------------------------------------------\r\n"
                                 "Intro                   left     A\xC3\xA9             \r\n"
                                 "Outro                   left     The \"Best\"     \r\n";
    EXPECT_EQ(Read(File(u"12-31-2014.txt")), expected);
    gStatusBarManager->Run();
    EXPECT_EQ(statusBar.Element()->GetText(), u"Session Exported To: " + folder + u"/12-31-2014.txt");

    // A second export takes the next free name and leaves the first alone.
    ASSERT_TRUE(exporter.Export(session));
    EXPECT_EQ(Read(File(u"12-31-2014 1.txt")), expected);
    EXPECT_EQ(Read(File(u"12-31-2014.txt")), expected);
}

TEST_F(SongReviewExportTest, CsvQuotesEveryValueAndDoublesItsQuotes) {
    // A file of the name is kept as it is, even one that cannot be read.
    std::ofstream(File(u"12-31-2014.csv")) << "kept";
    ::chmod(File(u"12-31-2014.csv").c_str(), 0);
    CSongReviewExporter exporter;
    exporter.mFormat = CSongReviewExporter::kCsv;
    ASSERT_TRUE(exporter.Export(session));
    EXPECT_EQ(Read(File(u"12-31-2014 1.csv")), "\"name\",\"deck\",\"artist\"\n"
                                               "\"12/31/2014\",\"\",\"\"\n"
                                               "\"Intro\",\"left\",\"A\xC3\xA9\"\n"
                                               "\"Outro\",\"left\",\"The \"\"Best\"\"\"\n");
    ::chmod(File(u"12-31-2014.csv").c_str(), 0644);
    EXPECT_EQ(Read(File(u"12-31-2014.csv")), "kept");

    manager->mHideUnplayed = false;
    ASSERT_TRUE(exporter.Export(session));
    EXPECT_NE(Read(File(u"12-31-2014 2.csv")).find("\"A much longer title\",\"right\",\"B\"\n"), std::string::npos);
}

TEST_F(SongReviewExportTest, M3uGivesLengthsOnlyForFinishedTracks) {
    CSongReviewExporter exporter;
    exporter.mFormat = CSongReviewExporter::kM3u;
    ASSERT_TRUE(exporter.Export(session));
    EXPECT_EQ(Read(File(u"12-31-2014.m3u")), "#EXTM3U\n"
                                             "#EXTINF:185,A\xC3\xA9 - Intro\n"
                                             "/music/intro.mp3\n"
                                             "/music/outro.mp3\n");
}

TEST_F(SongReviewExportTest, ASessionWithoutANameIsNotExported) {
    StatusBarRig statusBar;
    session->SetFieldText(kFieldSessionName, nullptr, false);
    CSongReviewExporter exporter;
    const int32_t uses = session->GetUseCount();
    EXPECT_FALSE(exporter.Export(session));
    EXPECT_EQ(session->GetUseCount(), uses);
    EXPECT_TRUE(Names().empty());
    gStatusBarManager->Run();
    EXPECT_EQ(statusBar.Element()->GetText(), u"");
}

TEST_F(SongReviewExportTest, AFullDiskLeavesNoFileAndNoExportedText) {
    LibraryScope::StopTagReads();
    for (int32_t format : {CSongReviewExporter::kText, CSongReviewExporter::kCsv, CSongReviewExporter::kM3u}) {
        const int code = testprocess::Wait(testprocess::Fork([&] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 40;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            StatusBarRig statusBar;
            CSongReviewExporter exporter;
            exporter.mFormat = format;
            EXPECT_FALSE(exporter.Export(session));
            gStatusBarManager->Run();
            EXPECT_EQ(statusBar.Element()->GetText(), u"");
        }));
        EXPECT_EQ(code, 0) << format;
        EXPECT_TRUE(Names().empty()) << format;
    }
}

}  // namespace
