// Folder scans on real folder trees made at test time: what a scan finds and skips, a second scan into a crate, the status text, and a scan cut short that the next start
// resumes from the volume's database file, which records the scan before its crate gets a file.
#include "../support/BusSpy.h"
#include "LibraryScope.h"
#include "SongDatabaseFileBytes.h"

#include "library/Crate.h"
#include "library/CrateJournal.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/FolderScan.h"
#include "library/SongDatabase.h"
#include "library/SongDatabaseJournal.h"
#include "media/SongInfo.h"
#include "metadata/TagReaderManager.h"
#include "platform/FileNames.h"
#include "platform/NamedLock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace dbfile;

std::u16string Wide(const std::string& text) { return platform::FileNameFromUtf8(text); }

class FolderScanTest : public ::testing::Test, protected LibraryVolume {
protected:
    FolderScanTest() {
        for (const char* name : {"A.mp3", "B.txt", "Sub/C.wav", ".x.mp3", ".Hidden/D.mp3", "Sub/Deeper/E.aif"}) {
            fs::create_directories(fs::path(music + "/" + name).parent_path());
            std::ofstream(music + "/" + name) << "x";
        }
        // A link back up the tree: never followed.
        fs::create_directory_symlink("..", music + "/Sub/loop");
    }
    // Lets the scans run to their end, importing on this thread as the window's frame ticks would.
    void ScanToEnd() {
        CDirectoryReaderManager* scanner = gDatabaseManager->GetFolderScanner();
        ASSERT_TRUE(testfiles::WaitUntil([scanner] {
            scanner->Run();
            return !scanner->IsBusy();
        }));
        scanner->Run();
    }
    // Closes the volume and starts a crate manager anew, as a restart does.
    void CloseVolume() {
        gDatabaseManager->RemoveDriveContainer(driveId, false);
        delete gCrateManager;
        gCrateManager = new CCrateManager;
    }
    // Closes the volume and empties its library folder for the next case of a table.
    void StartAgainEmpty() {
        CloseVolume();
        fs::remove_all(library);
        fs::create_directories(library + "/Subcrates");
    }
    // The stored paths of the library's songs, in the order they entered it.
    std::vector<std::u16string> Library() {
        std::vector<std::u16string> paths;
        gDatabaseManager->ForEachSong([&](CSongInfo* song) { paths.push_back(song->GetPath().substr(root.size())); });
        return paths;
    }

    // The order a scan lists the tree's files in: depth first, each folder's entries in the file
    // system's order; paths below the root.
    std::vector<std::u16string> ListedOrder(const std::string& tree) {
        std::vector<std::u16string> listed;
        std::function<void(const std::u16string&)> list = [&](const std::u16string& folder) {
            std::vector<std::u16string> names;
            EXPECT_TRUE(platform::ListFolder(folder, names));
            for (const std::u16string& name : names) {
                const std::u16string path = folder + u"/" + name;
                if (fs::is_directory(platform::FileNameToUtf8(path)))
                    list(path);
                else
                    listed.push_back(path.substr(root.size()));
            }
        };
        list(Wide(tree));
        return listed;
    }
    // The stored paths of the crate's songs, in its order.
    std::vector<std::u16string> CrateOrder(const std::u16string& name) {
        std::vector<std::u16string> paths;
        CCrate* crate = gCrateManager->FindCrateByName(name);
        if (!crate) return paths;
        crate->Lock();
        for (int32_t i = 0; i < crate->GetCount(); ++i) paths.push_back(crate->EntryAt(i)->GetSongInfo()->GetPath().substr(root.size()));
        crate->Unlock();
        return paths;
    }

    std::string music = volume + "/Music";
};

TEST_F(FolderScanTest, AScanFindsTheSongFilesOfTheTreeDepthFirstAndSkipsHiddenAndLinkedEntries) {
    Load();
    gDatabaseManager->AddFolderToLibraryNoCrate(Wide(music));
    ScanToEnd();
    std::vector<std::u16string> found = Library();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::u16string>{u"Music/A.mp3", u"Music/Sub/C.wav", u"Music/Sub/Deeper/E.aif"}));
    // Every folder it listed is done: nothing to resume.
    EXPECT_TRUE(gDatabaseManager->GetDriveContainer(driveId)->GetSongDatabaseJournal()->GetPendingFolders().empty());

    // A second scan finds the same songs, and its crate receives them all.
    gDatabaseManager->AddFolderToLibrary(Wide(music), u"Club%%Set", true);
    ScanToEnd();
    EXPECT_EQ(Library().size(), 3u);
    CCrate* crate = gCrateManager->FindCrateByName(u"Club%%Set");
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(crate->GetCount(), 3);
}

// A frame tick that finds the song table held by another thread (a reader switched out with its
// lock) imports nothing and returns at once; the ticks after it import the files.
TEST_F(FolderScanTest, ATickWhileAnotherThreadHoldsTheSongTableWaitsForNothing) {
    Load();
    CDirectoryReaderManager* scanner = gDatabaseManager->GetFolderScanner();
    gDatabaseManager->AddFolderToLibraryNoCrate(Wide(music));
    ASSERT_TRUE(testfiles::WaitUntil([scanner] {
        std::u16string folder, crate;
        return !scanner->GetReaderAt(0, folder, crate);
    })) << "the listing did not end";
    std::atomic<bool> held{false}, ran{false}, ranWhileHeld{false};
    std::thread holder([&] {
        gDatabaseManager->LockSongDatabase();
        held = true;
        // Let go after a while all the same, so that a tick that waits shows as a failure, not a hang.
        ranWhileHeld = testfiles::WaitUntil([&ran] { return ran.load(); }, std::chrono::seconds(10));
        gDatabaseManager->UnlockSongDatabase();
    });
    ASSERT_TRUE(testfiles::WaitUntil([&held] { return held.load(); }));
    scanner->Run();
    ran = true;
    EXPECT_TRUE(scanner->IsBusy());
    holder.join();
    EXPECT_TRUE(ranWhileHeld) << "the tick waited for the song table";
    EXPECT_TRUE(Library().empty());
    ScanToEnd();
    EXPECT_EQ(Library().size(), 3u);
}

// The reads of a scan's new songs remove what writers of their files that died left beside them,
// from the listing of each folder: a folder's leftovers go, a living writer's file stays, and a
// link's leftovers, beside its target in a folder the scan does not list, go too.
TEST_F(FolderScanTest, TheScansReadsRemoveWhatDeadWritersLeftBesideTheirFiles) {
    const std::string tree = volume + "/Rewrites";
    const std::string targets = volume + "/Targets";
    for (const std::string& folder : {tree + "/Stale", tree + "/Links", targets}) fs::create_directories(folder);
    for (const std::string& file : {tree + "/Stale/A.mp3", tree + "/Stale/B.mp3", targets + "/C.mp3"}) std::ofstream(file) << "x";
    fs::create_symlink(targets + "/C.mp3", tree + "/Links/Link.mp3");
    const struct {
        std::string path;
        bool held;  // by a writer still alive
        bool kept;
    } leftovers[] = {{tree + "/Stale/A.mp3.tmp-dead01", false, false},
                     {tree + "/Stale/B.mp3.tmp-live01", true, true},
                     {targets + "/C.mp3.tmp-dead02", false, false}};
    std::vector<int> writers;
    for (const auto& leftover : leftovers) {
        std::ofstream(leftover.path) << "half";
        if (!leftover.held) continue;
        const int fd = ::open(leftover.path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        writers.push_back(fd);
    }
    Load();
    gDatabaseManager->AddFolderToLibraryNoCrate(Wide(tree));
    ScanToEnd();
    std::vector<std::u16string> found = Library();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::u16string>{u"Rewrites/Links/Link.mp3", u"Rewrites/Stale/A.mp3", u"Rewrites/Stale/B.mp3"}));
    for (const auto& leftover : leftovers) EXPECT_EQ(fs::exists(leftover.path), leftover.kept) << leftover.path;
    for (const int fd : writers) ::close(fd);
}

TEST_F(FolderScanTest, TheStatusTextNamesTheFolderBeingListed) {
    CDirectoryReaderManager* scanner = gDatabaseManager->GetFolderScanner();
    EXPECT_EQ(std::u16string(scanner->GetName()), u"Scanning directories....");
    // With the worker stopped the scans stay queued, the last one added on top.
    scanner->StopScanning();
    gDatabaseManager->AddFolderToLibrary(Wide(music) + u"/", u"Crate", false);
    gDatabaseManager->AddFolderToLibrary(Wide(music + "/Sub"), u"", false);
    void* item = scanner->GetCurrentItem();
    EXPECT_EQ(std::u16string(scanner->GetName()), u"Scanning: " + Wide(music + "/Sub"));
    EXPECT_EQ(scanner->GetCurrentItem(), item);
    std::u16string folder, crate;
    ASSERT_TRUE(scanner->GetReaderAt(1, folder, crate));
    EXPECT_EQ(folder, Wide(music));
    EXPECT_EQ(crate, u"Crate");
    EXPECT_FALSE(scanner->GetReaderAt(2, folder, crate));
    EXPECT_GT(scanner->GetUrgency(0), 0.0f);
}

TEST_F(FolderScanTest, ABigScanKeepsTheOrderItFoundTheFilesInInTheLibraryTheCrateAndTheirFiles) {
    // Enough files for many import slices while the worker still lists: three levels of folders.
    const std::string tree = music + "/Big";
    for (int folder = 0; folder < 16; ++folder) {
        // The tree itself, five folders in it and two in each of those.
        const std::string path =
            tree + (folder == 0 ? "" : "/F" + std::to_string(folder % 5) + (folder > 5 ? "/G" + std::to_string(folder) : ""));
        fs::create_directories(path);
        for (int n = 0; n < 30; ++n) std::ofstream(path + "/" + std::to_string(n) + ".mp3") << "x";
    }
    const std::vector<std::u16string> listed = ListedOrder(tree);
    ASSERT_EQ(listed.size(), 480u);

    CDriveContainer* drive = Load();
    gDatabaseManager->AddFolderToLibrary(Wide(tree), u"Big", true);
    ScanToEnd();
    EXPECT_EQ(Library(), listed);
    EXPECT_EQ(CrateOrder(u"Big"), listed);

    // What the drive thread appended reads back in the same order.
    ASSERT_TRUE(testfiles::WaitUntil([drive] { return LibraryScope::AllWritten(drive); }));
    gDatabaseManager->RemoveDriveContainer(driveId, false);
    EXPECT_TRUE(Library().empty());
    delete gCrateManager;
    gCrateManager = new CCrateManager;
    Load();
    EXPECT_EQ(Library(), listed);
    EXPECT_EQ(CrateOrder(u"Big"), listed);
}

// A tick that finds a lock of the import held by another thread (switched out with it) stops where
// it is, without waiting, and the next ticks go on from there: every file enters the library, the
// crate, the database file and the crate's file once, in the order it was found.
TEST_F(FolderScanTest, ATickThatFindsALockOfTheImportHeldGoesOnFromThereAtTheNextTick) {
    const std::string tree = music + "/Held";
    for (const char* folder : {"", "/A", "/A/B", "/C"}) {
        fs::create_directories(tree + folder);
        for (int n = 0; n < 40; ++n) std::ofstream(tree + folder + "/" + std::to_string(n) + ".mp3") << "x";
    }
    const std::vector<std::u16string> listed = ListedOrder(tree);
    ASSERT_EQ(listed.size(), 160u);
    struct Holder {
        const char* lock;
        // Holds the lock until `release` answers true.
        std::function<void(CDriveContainer* drive, CCrate* crate, const std::function<bool()>& release)> hold;
    };
    const Holder holders[] = {
        {"the song table",
         [](CDriveContainer*, CCrate*, const std::function<bool()>& release) {
             gDatabaseManager->LockSongDatabase();
             release();
             gDatabaseManager->UnlockSongDatabase();
         }},
        // Its records wait in the queue while the file is held (below), and a visit holds the queue.
        {"the database file's queue",
         [](CDriveContainer* drive, CCrate*, const std::function<bool()>& release) {
             drive->GetSongDatabaseJournal()->VisitPendingChanges([&release](const CJournalQueueObject&) { return !release(); });
         }},
        // The folders' ends wait on the queue with the files' records: a folder not ended yet is held.
        {"the database file's pending folders",
         [](CDriveContainer* drive, CCrate*, const std::function<bool()>& release) {
             drive->GetSongDatabaseJournal()->VisitPendingFolders([&release](const CSongDatabaseJournal::PendingFolder&) { return !release(); });
         }},
        // Held as a thread that changes a field holds it (the scan's tag readers stop on it meanwhile).
        {"the log of field changes",
         [](CDriveContainer*, CCrate*, const std::function<bool()>& release) {
             const std::unique_lock<std::mutex> log = CEntry::HoldFieldChangeLog();
             release();
         }},
        // Held as a thread that walks the crate's rows holds it.
        {"the crate",
         [](CDriveContainer*, CCrate* crate, const std::function<bool()>& release) {
             crate->Lock();
             release();
             crate->Unlock();
         }},
        // Held as the volume's thread holds it to take a record: a column change waits in it.
        {"the crate file's queue",
         [](CDriveContainer* drive, CCrate* crate, const std::function<bool()>& release) {
             CCrateJournal* journal = drive->FindOrCreateCrateJournal(crate);
             journal->QueueColumn(u"Title", 120, true);
             journal->VisitPendingChanges([&release](const CJournalQueueObject&) { return !release(); });
         }},
    };
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.lock);
        CDriveContainer* drive = Load();
        platform::NamedLock database(drive->GetSongDatabaseJournal()->GetPath());
        database.Acquire();
        gDatabaseManager->AddFolderToLibrary(Wide(tree), u"Held", true);
        CDirectoryReaderManager* scanner = gDatabaseManager->GetFolderScanner();
        // The listing over and nothing imported yet (a fast tick imports all 160 files), so that
        // every record waits when the lock is taken.
        ASSERT_TRUE(testfiles::WaitUntil([&] {
            std::u16string folder, crate;
            return !scanner->GetReaderAt(0, folder, crate);
        }));
        ASSERT_EQ(gDatabaseManager->GetSongDatabase()->GetCount(), 0);
        CCrate* crate = gCrateManager->FindOrCreateCrate(u"Held");
        std::atomic<bool> held{false}, ran{false}, ranWhileHeld{false};
        std::thread thread([&] {
            holder.hold(drive, crate, [&] {
                held = true;
                // Let go after a while all the same, so that a tick that waits shows as a failure.
                ranWhileHeld = testfiles::WaitUntil([&ran] { return ran.load(); }, std::chrono::seconds(10));
                return true;
            });
            held = true;
        });
        ASSERT_TRUE(testfiles::WaitUntil([&held] { return held.load(); }));
        scanner->Run();
        ran = true;
        thread.join();
        EXPECT_TRUE(ranWhileHeld) << "the tick waited for the lock";
        // The log of field changes stops nothing: a new song's first field is counted unlogged.
        if (std::string(holder.lock) != "the log of field changes") {
            EXPECT_TRUE(scanner->IsBusy());
        }
        ScanToEnd();
        EXPECT_EQ(Library(), listed);
        EXPECT_EQ(CrateOrder(u"Held"), listed);
        database.Release();
        ASSERT_TRUE(testfiles::WaitUntil([drive] { return LibraryScope::AllWritten(drive); }));
        // The database file read back: each song once, in the same order, and no scan pending.
        CloseVolume();
        drive = Load();
        EXPECT_EQ(Library(), listed);
        EXPECT_EQ(CrateOrder(u"Held"), listed);
        EXPECT_TRUE(drive->GetSongDatabaseJournal()->GetPendingFolders().empty());
        // The crate's file holds each song's record once.
        std::ifstream crateFile(library + "/Subcrates/Held.crate", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(crateFile)), std::istreambuf_iterator<char>());
        size_t tracks = 0;
        for (size_t at = bytes.find("otrk"); at != std::string::npos; at = bytes.find("otrk", at + 4)) ++tracks;
        EXPECT_EQ(tracks, listed.size());
        StartAgainEmpty();
    }
}

// The tick only counts the records it imported; the lister drops them, also once the scan has ended
// and when the volume closed in the middle of it, so that the queue keeps nothing after a scan.
TEST_F(FolderScanTest, TheQueueHoldsNoRecordOnceTheScanIsOverEvenWhenItsVolumeClosedMidScan) {
    const std::string flat = volume + "/Flat";
    fs::create_directories(flat + "/Sub");
    for (int n = 0; n < 300; ++n) std::ofstream(flat + (n % 3 == 0 ? "/Sub/" : "/") + std::to_string(n) + ".mp3") << "x";
    for (const bool closeMidScan : {false, true}) {
        SCOPED_TRACE(closeMidScan ? "volume closed mid-scan" : "scan to its end");
        Load();
        CDirectoryReaderManager* scanner = gDatabaseManager->GetFolderScanner();
        gDatabaseManager->AddFolderToLibrary(Wide(flat), u"Flat", true);
        bool closed = !closeMidScan;
        ASSERT_TRUE(testfiles::WaitUntil([&] {
            scanner->Run();
            // Closed once some songs are in and others wait.
            if (!closed && gDatabaseManager->GetSongDatabase()->GetCount() > 0 && scanner->IsBusy()) {
                gDatabaseManager->RemoveDriveContainer(driveId, false);
                closed = true;
            }
            return closed && !scanner->IsBusy();
        }));
        scanner->Run();
        if (!closeMidScan) {
            EXPECT_EQ(Library().size(), 300u);
        }
        // Dropped by the lister without another tick.
        EXPECT_TRUE(testfiles::WaitUntil([scanner] { return scanner->GetHeldRecordCount() == 0; }))
            << scanner->GetHeldRecordCount() << " records held";
        StartAgainEmpty();
    }
}

TEST_F(FolderScanTest, TheScanReadsItsNewSongsBeforeTheyEnterTheLibraryAndTheTagReaderTellsOfThemAsItsOwnReads) {
    // Files that no MP3 read takes: a read marks each one corrupt.
    const std::string flat = volume + "/Flat";
    fs::create_directories(flat);
    for (int n = 0; n < 150; ++n) std::ofstream(flat + "/" + std::to_string(n) + ".mp3") << "x";
    Load();
    CTagReaderManager* tags = gDatabaseManager->GetSongDatabase()->GetTagReader();
    const auto tagReaderTold = [tags](const BusSpy& spy) {
        std::vector<int32_t> ids;
        for (const BusSpy::Entry& entry : spy.Entries())
            if (entry.q == reinterpret_cast<intptr_t>(tags) || entry.id == kImportFinished) ids.push_back(entry.id);
        return ids;
    };
    BusSpy spy({kUpdateVisiblePlaylists, kImportFinished, kFinishedRescanningTags});
    gDatabaseManager->AddFolderToLibraryNoCrate(Wide(flat));
    CDirectoryReaderManager* scanner = gDatabaseManager->GetFolderScanner();
    int32_t imported = 0;
    bool readBeforeImport = true;
    ASSERT_TRUE(testfiles::WaitUntil([&] {
        scanner->Run();
        // Each song a slice brought in was read already.
        gDatabaseManager->ForEachSong([&](CSongInfo* song) {
            if (imported-- > 0) return;
            readBeforeImport = readBeforeImport && song->mTagsRead && song->IsCorrupt();
        });
        imported = gDatabaseManager->GetSongDatabase()->GetCount();
        return !scanner->IsBusy();
    }));
    EXPECT_TRUE(readBeforeImport);
    EXPECT_EQ(imported, 150);
    ASSERT_TRUE(testfiles::WaitUntil([tags] { return tags->GetQueuedCount() == 0; }));
    ASSERT_TRUE(testfiles::WaitUntil([&] {
        DispatchPostedMessages();
        return spy.Count(kFinishedRescanningTags) > 0;
    }));
    // Every song was taken by the tag reader as a read: one word at the hundredth, and the end.
    EXPECT_EQ(tags->GetReadCount(), 150);
    std::vector<int32_t> told = tagReaderTold(spy);
    ASSERT_GE(told.size(), 3u);
    EXPECT_EQ(std::count(told.begin(), told.end(), kUpdateVisiblePlaylists), 1);
    EXPECT_EQ(std::vector<int32_t>(told.end() - 2, told.end()), (std::vector<int32_t>{kImportFinished, kFinishedRescanningTags}));
}

TEST_F(FolderScanTest, AScanCutShortIsResumedWhenTheVolumeIsLoadedAgain) {
    // The database file as a scan left it when the program ended: the folder and its crate pending.
    testfiles::WriteBytes(library + "/database V2",
                          [] {
                              Bytes file = Header();
                              Append(file, Record("odir", {Text("pdir", u"Music"), Text("tcrt", u"Resumed")}));
                              Append(file, Record("odir", {Text("pdir", u"Music/Sub"), Text("tcrt", u"Resumed")}));
                              return file;
                          }());
    CDriveContainer* drive = Load();
    ScanToEnd();
    CCrate* crate = gCrateManager->FindCrateByName(u"Resumed");
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(crate->GetCount(), 3);
    EXPECT_TRUE(drive->GetSongDatabaseJournal()->GetPendingFolders().empty());
}

TEST_F(FolderScanTest, TheDatabaseFileRecordsAScanBeforeItsCrateGetsAFile) {
    // A folder without sub-folders: the scan's worker queues no start of its own.
    const std::string flat = volume + "/Flat";
    fs::create_directories(flat);
    for (const char* name : {"A.mp3", "B.wav", "C.aif"}) std::ofstream(flat + "/" + name) << "x";
    CDriveContainer* drive = Load();
    // Another crate with a file of its own.
    CCrate* other = gCrateManager->FindOrCreateCrate(u"Other");
    const auto addToOther = [other](const std::string& path) {
        CSongInfo* song = gDatabaseManager->FindOrCreateSong(Wide(path));
        ASSERT_NE(song, nullptr);
        song->mInLibrary = true;
        other->Lock();
        other->AddSong(song, true);
        other->Unlock();
    };
    ASSERT_NO_FATAL_FAILURE(addToOther(music + "/A.mp3"));
    ASSERT_TRUE(testfiles::WaitUntil([drive] { return LibraryScope::AllWritten(drive); }));
    // The database file and the other crate's file held (as by another process of the user), and a
    // change queued for the other crate: the drive thread's pass waits on its file, and the next
    // pass finds the scan's start and the crate's songs queued at once, as a thread that the system
    // ran late would.
    platform::NamedLock database(drive->GetSongDatabaseJournal()->GetPath());
    platform::NamedLock otherFile(Wide(library + "/Subcrates/Other.crate"));
    database.Acquire();
    otherFile.Acquire();
    ASSERT_NO_FATAL_FAILURE(addToOther(music + "/Sub/C.wav"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gDatabaseManager->AddFolderToLibrary(Wide(flat), u"Scan", true);
    CDirectoryReaderManager* scanner = gDatabaseManager->GetFolderScanner();
    ASSERT_TRUE(testfiles::WaitUntil([scanner] {
        scanner->Run();
        return !scanner->IsBusy();
    }));
    otherFile.Release();
    // Killed now, the next load would find a crate and no scan to resume: no crate file may exist
    // while the scan is not recorded.
    const std::string crateFile = library + "/Subcrates/Scan.crate";
    EXPECT_FALSE(testfiles::WaitUntil([&crateFile] { return fs::exists(crateFile); }, std::chrono::milliseconds(300)));
    database.Release();
    ASSERT_TRUE(testfiles::WaitUntil([drive] { return LibraryScope::AllWritten(drive); }));
    EXPECT_TRUE(fs::exists(crateFile));
    EXPECT_TRUE(drive->GetSongDatabaseJournal()->GetPendingFolders().empty());
}

}  // namespace
