// The search for lost files on a volume of the test's own: how a candidate file scores against a
// missing song, which folders the search never enters, that a missing song moves to its best file
// (logged), that one file never takes two songs, what a search with nothing missing posts, and that
// a search stopped midway moves nothing and says nothing.
#include "../support/BusSpy.h"
#include "../support/StatusBarRig.h"
#include "LibraryScope.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "library/FileRelocator.h"
#include "library/SongDatabase.h"
#include "media/EntryData.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

std::u16string W(const std::string& text) { return platform::FileNameFromUtf8(text); }

// A song of the path (no file read), with a title.
CSongInfo* Song(const std::string& path, const std::u16string& title) {
    CSongInfo* song = CreateSongForPath(0, W(path), false, false, false);
    song->AddRef();
    if (!title.empty()) song->SetTitle(title);
    return song;
}

bool MakeWave(const std::string& path, double seconds) {
    fs::create_directories(fs::path(path).parent_path());
    return testfiles::Run("sox -n -r 44100 -c 2 -b 16 '" + path + "' synth " + std::to_string(seconds) + " sine 440");
}

// Runs one search of the folder to its end.
void Search(CFileRelocator& relocator, const std::string& folder) {
    relocator.StartRelocateLostFiles(W(folder));
    ASSERT_TRUE(testfiles::WaitUntil([&relocator] { return !relocator.IsRunning(); }, std::chrono::seconds(60)));
    relocator.StopRelocateLostFiles();
}

std::string ReadLog(const LibraryVolume& volume) {
    std::ifstream in(volume.scope.Home().DataFolder() + "/RelocateLostFiles.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A relocator whose worker, at the first file it reads, waits until the search is stopped.
class HaltingRelocator : public CFileRelocator {
public:
    std::atomic<bool> halted{false};

protected:
    CSongInfo* MakeCandidate(const std::u16string& folder, const std::u16string& name) override {
        CSongInfo* song = CFileRelocator::MakeCandidate(folder, name);
        halted.store(true);
        while (IsRunning()) std::this_thread::yield();
        return song;
    }
};

}  // namespace

TEST(FileRelocator, ScoresNamesFoldersTitlesLengthsAndSizes) {
    CSongInfo* missing = Song("/d/Old/Artist/Album/01 Track.mp3", u"Intro");
    missing->SetFieldTextWithKey(u"03:00", kFieldLength);
    const struct {
        const char* path;
        std::u16string title;
        const char* length;
        float score;
    } cases[] = {
        // The name, "/Album" and "/Artist/Album"; "/Old/Artist/Album" is not the candidate's.
        {"/e/New/Artist/Album/01 Track.mp3", u"Other", "", 2.0f},
        {"/e/01 Track.mp3", u"Other", "", 1.0f},
        {"/e/01 track.MP3", u"Other", "", 0.75f},
        {"/e/new/artist/album/01 Track.mp3", u"Other", "", 1.5f},
        // Folders count only after an equal name.
        {"/e/New/Artist/Album/02 Other.mp3", u"Other", "", 0.0f},
        // The title twice, the length once.
        {"/e/x.mp3", u"Intro", "", 2.0f},
        {"/e/x.mp3", u"INTRO", "", 1.5f},
        {"/e/x.mp3", u"", "03:00", 1.0f},
        {"/e/Old/Artist/Album/01 Track.mp3", u"Intro", "03:00", 1.0f + 1.5f + 2.0f + 1.0f},
    };
    for (const auto& c : cases) {
        CSongInfo* candidate = Song(c.path, c.title);
        if (*c.length) candidate->SetFieldTextWithKey(W(c.length), kFieldLength);
        EXPECT_FLOAT_EQ(CFileRelocator::FileNameSimilarity(missing, candidate), c.score) << c.path;
        candidate->Release();
    }
    missing->Release();
}

TEST(FileRelocator, FoldersThatAreNeverSearched) {
    const struct {
        const char* path;
        const char* name;
        bool skipped;
    } cases[] = {
        {"/v/Music", "Music", false},         {"/v/.cache", ".cache", true},   {"/v/", "", true},
        {"/proc", "proc", true},               {"/sys", "sys", true},           {"/usr", "usr", true},
        {"/v/Photos.app", "Photos.app", true}, {"/v/old.backupdb", "old.backupdb", true},
        {"/v/Tools.pkg", "Tools.pkg", true},   {"/v/Photos.APP", "Photos.APP", false},
        {"/v/proc", "proc", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFileRelocator::IsSkippedFolder(W(c.path), W(c.name)), c.skipped) << c.path;
}

TEST(FileRelocator, AMissingSongMovesToItsBestFileAndAFileTakesOneSong) {
    LibraryVolume volume;
    volume.Load();
    const std::string v = volume.volume;
    // Lost: a track whose album folder moved, and two songs of one name whose one file turned up.
    CSongInfo* track = gDatabaseManager->FindOrCreateSong(W(v + "/Old/Artist/Album/01 Track.wav"));
    CSongInfo* first = gDatabaseManager->FindOrCreateSong(W(v + "/one/Set/Tune.wav"));
    CSongInfo* second = gDatabaseManager->FindOrCreateSong(W(v + "/two/Set/Tune.wav"));
    // And one whose only file shares its name alone (1.0; an untagged file's title is its name): not
    // enough.
    CSongInfo* lonely = gDatabaseManager->FindOrCreateSong(W(v + "/Lonely/Solo.wav"));
    lonely->SetTitle(u"Solo (Live)");
    for (CSongInfo* song : {track, first, second, lonely}) song->AddRef();
    ASSERT_TRUE(MakeWave(v + "/elsewhere/Solo.wav", 3));
    ASSERT_TRUE(MakeWave(v + "/New/Artist/Album/01 Track.wav", 1));
    ASSERT_TRUE(MakeWave(v + "/new/Set/Tune.wav", 2));
    // Better places that the search must not enter: a hidden folder, a package and a link loop.
    ASSERT_TRUE(MakeWave(v + "/.hidden/Old/Artist/Album/01 Track.wav", 1));
    ASSERT_TRUE(MakeWave(v + "/Pack.app/Old/Artist/Album/01 Track.wav", 1));
    fs::create_directory_symlink(v, v + "/loop");

    CFileRelocator relocator;
    Search(relocator, v);

    EXPECT_EQ(gDatabaseManager->FindSong(W(v + "/Old/Artist/Album/01 Track.wav").c_str()), nullptr);
    EXPECT_NE(gDatabaseManager->FindSong(W(v + "/New/Artist/Album/01 Track.wav").c_str()), nullptr);
    const bool firstMoved = gDatabaseManager->FindSong(W(v + "/one/Set/Tune.wav").c_str()) == nullptr;
    const bool secondMoved = gDatabaseManager->FindSong(W(v + "/two/Set/Tune.wav").c_str()) == nullptr;
    EXPECT_TRUE(firstMoved) << "of two equal scores the first song takes the file";
    EXPECT_FALSE(secondMoved) << "one file took two songs";
    EXPECT_NE(gDatabaseManager->FindSong(W(v + "/new/Set/Tune.wav").c_str()), nullptr);
    EXPECT_EQ(gDatabaseManager->FindSong(W(v + "/Lonely/Solo.wav").c_str()), lonely);
    EXPECT_EQ(gDatabaseManager->FindSong(W(v + "/elsewhere/Solo.wav").c_str()), nullptr);

    const std::string log = ReadLog(volume);
    EXPECT_NE(log.find("Replacing: " + v + "/Old/Artist/Album/01 Track.wav With: " + v + "/New/Artist/Album/01 Track.wav\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Scanning File: " + v + "/new/Set/Tune.wav\n"), std::string::npos) << log;
    for (const char* never : {"/.hidden/", ".app/", "/loop/"}) EXPECT_EQ(log.find(never), std::string::npos) << never;
    size_t replaced = 0;
    for (size_t at = log.find("Replacing: "); at != std::string::npos; at = log.find("Replacing: ", at + 1)) ++replaced;
    EXPECT_EQ(replaced, 2u);
    for (CSongInfo* song : {track, first, second, lonely}) song->Release();
    DiscardPostedMessages();
}

TEST(FileRelocator, WithNothingMissingTheSearchEndsAtOnce) {
    LibraryVolume volume;
    volume.Load();
    ASSERT_TRUE(MakeWave(volume.volume + "/here.wav", 1));
    ASSERT_NE(gDatabaseManager->FindOrCreateSong(W(volume.volume + "/here.wav")), nullptr);
    BusSpy bus({kRelocateLostFilesStop});
    CFileRelocator relocator;
    Search(relocator, volume.volume);
    DispatchPostedMessages();
    // Once from the pass, once from the thread's end.
    EXPECT_EQ(bus.Count(kRelocateLostFilesStop), 2);
    EXPECT_EQ(ReadLog(volume).find("Scanning File: "), std::string::npos);
    // It may start again afterwards.
    Search(relocator, volume.volume);
    DispatchPostedMessages();
    EXPECT_EQ(bus.Count(kRelocateLostFilesStop), 4);
}

TEST(FileRelocator, ASearchStoppedMidwayMovesNothingAndPostsNoSummary) {
    StatusBarRig bar;
    LibraryVolume volume;
    volume.Load();
    const std::string v = volume.volume;
    CSongInfo* lost = gDatabaseManager->FindOrCreateSong(W(v + "/Old/Artist/Album/01 Track.wav"));
    ASSERT_TRUE(MakeWave(v + "/New/Artist/Album/01 Track.wav", 1));
    BusSpy bus({kRelocateLostFilesStop});
    HaltingRelocator relocator;
    relocator.StartRelocateLostFiles(W(v));
    ASSERT_TRUE(testfiles::WaitUntil([&relocator] { return relocator.halted.load(); }, std::chrono::seconds(60)))
        << "the search read no file";
    relocator.StopRelocateLostFiles();
    DispatchPostedMessages();
    // Every text the search posted, as the bar shows them one after another.
    std::u16string shown;
    for (int32_t run = 0; run < 100; ++run) {
        gStatusBarManager->Run();
        shown += bar.Element()->GetText() + u"\n";
    }
    EXPECT_EQ(shown.find(u"found"), std::u16string::npos) << Utf8FromWide(shown);
    EXPECT_EQ(gDatabaseManager->FindSong(W(v + "/Old/Artist/Album/01 Track.wav").c_str()), lost);
    EXPECT_EQ(gDatabaseManager->FindSong(W(v + "/New/Artist/Album/01 Track.wav").c_str()), nullptr);
    EXPECT_EQ(ReadLog(volume).find("Replacing: "), std::string::npos);
    // Only the thread's end says the search stopped.
    EXPECT_EQ(bus.Count(kRelocateLostFilesStop), 1);
}
