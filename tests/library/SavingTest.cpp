// The save at exit and the backup of a library folder, on real folders made at test time: crate
// files that no longer belong go, stale video copies go, the backup leaves recordings, plug-ins and
// media out, and a backup that cannot be finished - the disk full, or the process killed at any
// point - leaves the previous backup whole, and a crate file rewrite, or a whole save at exit and
// its backup, killed at any point leave each file old or new, whole.
#include "../support/ChildProcess.h"
#include "LibraryScope.h"
#include "SongDatabaseFileBytes.h"

#include "core/MessageBus.h"
#include "library/Crate.h"
#include "library/CrateJournal.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/EntryDataTable.h"
#include "library/FolderScan.h"
#include "library/LibraryBackup.h"
#include "media/EntryData.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sys/resource.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace dbfile;
using testfiles::ReadBytes;
using testfiles::WriteBytes;

std::u16string Wide(const std::string& text) { return platform::FileNameFromUtf8(text); }

void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every file below the folder (relative path -> bytes).
std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> files;
    if (!fs::exists(folder)) return files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[fs::relative(entry.path(), folder).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

class SavingTest : public ::testing::Test, protected LibraryVolume {
protected:
    std::string backup = library + "Backup";
};

TEST_F(SavingTest, AtExitACrateThatLostTheVolumesSongsLosesItsFileThereAndStaleVideoCopiesGo) {
    const Bytes header = Text("vrsn", u"1.0/Velmar Plovastrind Crate");
    Bytes one = header;
    Append(one, Record("otrk", {Text("ptrk", u"a.mp3")}));
    WriteBytes(library + "/Subcrates/Emptied.crate", one);
    WriteBytes(library + "/Subcrates/Kept.crate", one);
    WriteBytes(library + "/Subcrates/Videos/Old.crate", header);
    Load();
    // Emptied without a record of it (the library was emptied): the file is found out at exit.
    gCrateManager->FindCrateByName(u"Emptied")->Clear();
    gDatabaseManager->CloseAllDrives();
    EXPECT_FALSE(fs::exists(library + "/Subcrates/Emptied.crate"));
    EXPECT_TRUE(fs::exists(library + "/Subcrates/Kept.crate"));
    EXPECT_TRUE(Tree(library + "/Subcrates/Videos").empty());
}

TEST_F(SavingTest, AtExitTheOlderCratesFolderGetsEachTopLevelCrateWithTheSongsOfItsWholeTree) {
    CEntryDataTable table;
    table.AddColumn(kFieldArtist, 120, true);
    table.AddColumn(kFieldBpm, 0, false);
    table.SetSortColumn(kFieldBpm);
    table.ToggleSortDirection();
    TableAnswer answer(&table);
    const Bytes header = Text("vrsn", u"1.0/Velmar Plovastrind Crate");
    const auto track = [](const std::u16string& path) { return Record("otrk", {Text("ptrk", path)}); };
    Bytes old = header;
    Append(old, track(u"Music/old.mp3"));
    fs::create_directories(library + "/Crates");
    WriteBytes(library + "/Crates/Unlisted.crate", old);
    Load();
    const auto song = [this](const std::u16string& stored, bool inLibrary) {
        CSongInfo* info = gDatabaseManager->FindOrCreateSong(root + stored);
        info->mInLibrary = inLibrary;
        return info;
    };
    const auto add = [](const std::u16string& crateName, CSongInfo* info) {
        CCrate* crate = gCrateManager->FindOrCreateCrate(crateName);
        crate->Lock();
        crate->AddSong(info, false);
        crate->Unlock();
    };
    add(u"Club", song(u"Music/A.mp3", true));
    add(u"Club%%House", song(u"Music/B.mp3", true));
    add(u"Club%%House", song(u"Music/A.mp3", true));
    // Its only song has left the library: no complete file can be written, so the old one stays.
    add(u"Unlisted", song(u"Music/gone.mp3", false));
    add(u"Elsewhere", gDatabaseManager->FindOrCreateSong(Wide(base + "/other/x.mp3")));
    gDatabaseManager->CloseAllDrives();

    Bytes club = header;
    for (const Bytes& record : {Record("osrt", {Text("tvcn", u"bpm"), Flag("brev", true)}),
                                Record("ovct", {Text("tvcn", u"artist"), Text("tvcw", u"120")}),
                                Record("ovct", {Text("tvcn", u"bpm"), Text("tvcw", u"0")})})
        Append(club, record);
    Append(club, track(u"Music/A.mp3"));
    Append(club, track(u"Music/B.mp3"));
    EXPECT_EQ(ReadBytes(library + "/Crates/Club.crate"), club) << Describe(ReadBytes(library + "/Crates/Club.crate"));
    EXPECT_EQ(ReadBytes(library + "/Crates/Unlisted.crate"), old);
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(library + "/Crates")) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"Club.crate", "Unlisted.crate"}));
}

TEST_F(SavingTest, TheBackupReplacesThePreviousOneAndLeavesRecordingsPluginsAndMediaOut) {
    for (const char* name : {"/database V2", "/Subcrates/A.crate", "/notes.txt", "/Recording/take.wav", "/Recording temp/x",
                             "/Plugins/p.so", "/song.mp3", "/LOUD.MP3", "/clip.Mov", "/Imported/i.txt", "/pack.zip"})
        Write(library + name, name);
    Write(backup + "/old.txt", "previous");
    Write(backup + "Temp/stale.txt", "left by a killed run");
    ASSERT_TRUE(Load()->Backup());
    using Files = std::map<std::string, std::string>;
    EXPECT_EQ(Tree(backup), (Files{{"database V2", "/database V2"}, {"Subcrates/A.crate", "/Subcrates/A.crate"}, {"notes.txt", "/notes.txt"}}));
    EXPECT_FALSE(fs::exists(backup + "Temp"));
}

TEST_F(SavingTest, ABackupThatCannotBeFinishedKeepsThePreviousOne) {
    Write(library + "/database V2", std::string(64 * 1024, 'd'));
    Write(backup + "/database V2", "previous");
    const auto previous = Tree(backup);
    // The disk fills up while the copy is written.
    const int code = testprocess::Wait(testprocess::Fork([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_FALSE(BackupLibraryFolder(Wide(library)));
    }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Tree(backup), previous);
    EXPECT_FALSE(fs::exists(backup + "Temp"));

    // Killed at any point: the backup is the previous one or the new one, whole; the next backup
    // goes through.
    std::mt19937 random(12345);
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        for (int file = 0; file < 8; ++file)
            Write(library + "/Subcrates/" + std::to_string(file) + ".crate", std::string(32 * 1024, static_cast<char>('a' + round)));
        const auto before = Tree(backup);
        auto expected = Tree(library);
        const pid_t child = testprocess::Fork([&] { BackupLibraryFolder(Wide(library)); });
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 10000)(random)));
        ::kill(child, SIGKILL);
        testprocess::Wait(child);
        const auto after = Tree(backup);
        EXPECT_TRUE(after == before || after == expected) << after.size() << " files";
        ASSERT_TRUE(BackupLibraryFolder(Wide(library)));
        EXPECT_EQ(Tree(backup), expected);
        EXPECT_FALSE(fs::exists(backup + "Temp"));
    }
}

TEST_F(SavingTest, ARewriteKilledAtAnyPointLeavesTheOldFileOrTheNewOneWhole) {
    CEntryDataTable table;
    table.AddColumn(kFieldArtist, 100, true);
    TableAnswer answer(&table);
    CDriveContainer* drive = Load();
    CCrate* crate = gCrateManager->FindOrCreateCrate(u"Set");
    crate->Lock();
    for (int n = 0; n < 1500; ++n)
        crate->AddSong(gDatabaseManager->FindOrCreateSong(root + u"Music/" + Wide(std::to_string(n)) + u" Track.mp3"), false);
    crate->Unlock();
    LibraryScope::StopTagReads();
    for (int n = 0; n < 1500; ++n) gDatabaseManager->FindSong((root + u"Music/" + Wide(std::to_string(n)) + u" Track.mp3").c_str())->mInLibrary = true;
    CCrateJournal* journal = drive->FindOrCreateCrateJournal(crate);
    const std::string file = library + "/Subcrates/Set.crate";
    Bytes old = Text("vrsn", u"1.0/Velmar Plovastrind Crate");
    Append(old, Record("otrk", {Text("ptrk", u"Music/old.mp3")}));
    std::mt19937 random(777);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        WriteBytes(file, old);
        const pid_t child = testprocess::Fork([&] { journal->WriteAll(); });
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 6000)(random)));
        ::kill(child, SIGKILL);
        testprocess::Wait(child);
        const Bytes after = ReadBytes(file);
        ASSERT_TRUE(journal->WriteAll());
        EXPECT_TRUE(after == old || after == ReadBytes(file)) << after.size();
    }
}

// What a killed writer may leave beside a file: its " (safe)" copy or a temporary file.
bool IsLeftover(const std::string& name) {
    return name.ends_with(" (safe)") || name.ends_with(" safe") || name.find(".tmp-") != std::string::npos ||
           name.find(" (safe) ") != std::string::npos;
}

std::map<std::string, std::string> Kept(std::map<std::string, std::string> files) {
    std::erase_if(files, [](const auto& file) { return IsLeftover(file.first); });
    return files;
}

TEST_F(SavingTest, ASaveAndBackupKilledAtAnyPointLeaveEveryFileAndTheBackupWholeOldOrNew) {
    CEntryDataTable table;
    table.AddColumn(kFieldArtist, 100, true);
    TableAnswer answer(&table);
    CDriveContainer* drive = Load();
    const std::pair<const char16_t*, int> crates[] = {{u"Set", 1200}, {u"Set%%Deep", 400}, {u"Other", 400}};
    int number = 0;
    for (const auto& [name, count] : crates) {
        CCrate* crate = gCrateManager->FindOrCreateCrate(name);
        crate->Lock();
        for (int n = 0; n < count; ++n, ++number) {
            // Added with their tags taken as read: no tag reader runs while the save is forked.
            CSongInfo* song = CreateSongForPath(driveId, CDatabaseManager::MakeSongKey(root + u"Music/" + Wide(std::to_string(number)) + u" Track.mp3"),
                                                false, false, true);
            AddSongToDatabase(song, true, false);
            song->mInLibrary = true;
            crate->AddSong(song, false);
        }
        crate->Unlock();
        drive->FindOrCreateCrateJournal(crate);
    }
    // The child that saves is a fork: no other thread of the library may hold a lock meanwhile.
    drive->StopThread();
    gDatabaseManager->GetFolderScanner()->StopScanning();

    // The files as an earlier run left them, each whole, and a backup of them.
    std::map<std::string, std::string> old;
    Bytes crateFile = Text("vrsn", u"1.0/Velmar Plovastrind Crate");
    Append(crateFile, Record("otrk", {Text("ptrk", u"Music/old.mp3")}));
    for (const char* name : {"Subcrates/Set.crate", "Subcrates/Set%%Deep.crate", "Subcrates/Other.crate", "Crates/Set.crate",
                             "Crates/Other.crate"})
        old[name] = std::string(crateFile.begin(), crateFile.end());
    old["database V2"] = std::string(96 * 1024, 'd');
    old["neworder.pref"] = "old order";
    const auto restore = [&] {
        fs::remove_all(library);
        fs::remove_all(backup);
        fs::remove_all(backup + "Temp");
        for (const auto& [name, bytes] : old) {
            Write(library + "/" + name, bytes);
            Write(backup + "/" + name, bytes);
        }
    };
    const auto save = [&] {
        for (const auto& [name, count] : crates) gCrateManager->FindCrateByName(name)->MarkChanged();
        drive->SaveAll();
        EXPECT_TRUE(drive->Backup());
    };

    // A save let run to its end: the new files, and how long it takes.
    restore();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(testprocess::Wait(testprocess::Fork(save)), 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    const auto saved = Tree(library);
    ASSERT_EQ(Kept(saved), saved);
    for (const auto& [name, bytes] : old) ASSERT_NE(saved.at(name), bytes) << name << " was not rewritten";
    ASSERT_EQ(Tree(backup), saved);

    std::mt19937 random(4242);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        restore();
        const pid_t child = testprocess::Fork(save);
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, took)(random)));
        ::kill(child, SIGKILL);
        testprocess::Wait(child);
        // Every file is there, whole: the old one or the new one.
        const auto files = Kept(Tree(library));
        EXPECT_EQ(files.size(), saved.size());
        for (const auto& [name, bytes] : files) {
            ASSERT_TRUE(saved.contains(name)) << name;
            EXPECT_TRUE(bytes == old.at(name) || bytes == saved.at(name)) << name << ": " << bytes.size() << " bytes";
        }
        // The backup is the previous one or the new one, never a mix.
        const auto backedUp = Kept(Tree(backup));
        EXPECT_TRUE(backedUp == old || backedUp == saved) << backedUp.size() << " files";
        // The next save goes through from whatever was left.
        ASSERT_EQ(testprocess::Wait(testprocess::Fork(save)), 0);
        EXPECT_EQ(Kept(Tree(library)), saved);
        EXPECT_EQ(Kept(Tree(backup)), saved);
    }
}

}  // namespace
