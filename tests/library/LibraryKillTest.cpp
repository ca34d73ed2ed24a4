// The library killed at any moment: a child process loads a volume's library, adds songs to it and
// to crates (each change appended by the drive thread, a full save at the end), and is killed at a
// random point - while it loads, in its first appends on a new volume, anywhere. The next load has
// every song and crate membership saved before the child's last completed save, no file of the
// library is empty or of a version the program does not read, and no temporary or " (safe)" copy
// is left once it has loaded. The same for an older library whose crates are imported (its
// "Crates" folder, or the ".qxc" files of one older still): whenever the child is killed, the next
// load has every crate with every song. The same for the play history on the home volume: every
// track a killed child's history had written is in the history of the next start.
#include "../support/ChildProcess.h"
#include "LibraryScope.h"
#include "SongDatabaseFileBytes.h"

#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/EntryDataTable.h"
#include "library/FolderScan.h"
#include "library/RecordFile.h"
#include "library/SongReviewEntry.h"
#include "library/SongReviewJournal.h"
#include "library/SongReviewManager.h"
#include "library/SongReviewSession.h"
#include "library/SongDatabase.h"
#include "library/SongDatabaseJournal.h"
#include "media/EntryData.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"
#include "platform/NamedLock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 200;
// Songs a child adds before its full save, and how often the library starts again on a new volume.
constexpr int kSongsPerChild = 10;
constexpr int kNewVolumeEvery = 10;
constexpr int kHistoryRounds = 60;

std::u16string Wide(const std::string& text) { return platform::FileNameFromUtf8(text); }

std::u16string SongPath(const std::u16string& root, int n) { return root + u"Music/" + Wide(std::to_string(n)) + u".mp3"; }

// Song n goes to a crate of twelve, every fourth one to that crate's sub-crate.
std::u16string CrateOf(int n) {
    const std::u16string crate = u"Set " + Wide(std::to_string(n / 12));
    return n % 4 == 3 ? crate + u"%%Deep" : crate;
}

// What the child tells: loaded, or that every song it added below the number is saved.
struct Message {
    char kind;  // 'L' or 'S'
    int32_t count;
};

void Tell(int fd, char kind, int32_t count) {
    char bytes[5] = {kind};
    std::memcpy(bytes + 1, &count, 4);
    if (::write(fd, bytes, 5) != 5) ::_exit(3);
}

// The version field at the start of a library file: whole, and of the major version the program
// reads (2 for the song database, 1 for crate files).
bool HasVersionField(const std::string& path, char16_t major) {
    const testfiles::Bytes bytes = testfiles::ReadBytes(path);
    if (bytes.size() < 10 || std::memcmp(bytes.data(), "vrsn", 4) != 0) return false;
    const uint32_t length = static_cast<uint32_t>(bytes[4]) << 24 | bytes[5] << 16 | bytes[6] << 8 | bytes[7];
    return length >= 2 && bytes.size() >= 8 + length && bytes[8] == 0 && bytes[9] == major;
}

// Whether the " (safe)" copy is left over, not one the drive thread is writing now: what the load
// found (a crate's song that the killed child had not yet written to the database, say) is written
// after the volume counts as loaded, and the first append to a missing file makes it through its
// copy. Every write through a copy holds its journal's file lock (named after the journal's path)
// from the copy's making to its rename, so a copy still there once that lock is taken is no
// writer's. A copy of no journal of the volume is left over.
bool IsLeftOver(CDriveContainer* drive, const fs::path& copy) {
    std::vector<CJournal*> journals{drive->GetSongDatabaseJournal()};
    drive->GetCrateJournals().Lock();
    for (void* item = drive->GetCrateJournals().First(); item; item = drive->GetCrateJournals().Next())
        journals.push_back(static_cast<CJournal*>(item));
    drive->GetCrateJournals().Unlock();
    for (CJournal* journal : journals) {
        if (platform::FileNameToUtf8(journal->GetName()) + " (safe)" != copy.string()) continue;
        platform::NamedLock lock(journal->GetPath());
        lock.Acquire();
        const bool there = fs::exists(copy);
        lock.Release();
        return there;
    }
    return true;
}

class LibraryKillTest : public ::testing::Test {
protected:
    LibraryKillTest() { fs::create_directories(library); }

    // The child: loads the library, adds songs from `next` on, each to the song database and its
    // crate, tells after each song once everything queued is in the files, and ends with the full
    // save of the program's exit.
    void Child(int fd, int next) {
        LibraryScope scope(base, {volume});
        CEntryDataTable table;
        table.AddColumn(kFieldArtist, 100, true);
        TableAnswer answer(&table);
        CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(driveId, root, u"stick");
        if (!testfiles::WaitUntil([drive] { return drive->IsLoaded(); })) ::_exit(4);
        Tell(fd, 'L', 0);
        for (int n = next; n < next + kSongsPerChild; ++n) {
            CSongInfo* song = CreateSongForPath(driveId, CDatabaseManager::MakeSongKey(SongPath(root, n)), false, false, true);
            if (!song) ::_exit(5);
            song->mInLibrary = true;
            AddSongToDatabase(song, true, true);
            CCrate* crate = gCrateManager->FindOrCreateCrate(CrateOf(n));
            crate->Lock();
            crate->AddSong(song, true);
            crate->Unlock();
            if (!testfiles::WaitUntil([drive] { return LibraryScope::AllWritten(drive); })) ::_exit(6);
            Tell(fd, 'S', n + 1);
        }
        gDatabaseManager->CloseAllDrives();
        Tell(fd, 'S', next + kSongsPerChild);
    }

    // Forks a child that runs `body` (it tells on the descriptor), kills it `delay` after it started
    // (after it loaded, with `afterLoad`) unless it ended first, and gives what it told.
    std::vector<Message> RunChild(const std::function<void(int fd)>& body, std::chrono::microseconds delay, bool afterLoad,
                                  bool kill) {
        int pipe[2];
        EXPECT_EQ(::pipe(pipe), 0);
        const pid_t child = testprocess::Fork([&] {
            ::close(pipe[0]);
            body(pipe[1]);
        });
        EXPECT_GT(child, 0);
        ::close(pipe[1]);
        std::vector<Message> told;
        const auto take = [&] {
            char bytes[5];
            for (size_t got = 0; got < 5;) {
                char byte = 0;
                if (!testprocess::ReadByte(pipe[0], byte)) return false;
                bytes[got++] = byte;
            }
            Message message{bytes[0], 0};
            std::memcpy(&message.count, bytes + 1, 4);
            told.push_back(message);
            return true;
        };
        if (kill) {
            if (afterLoad && !take()) ADD_FAILURE() << "the child did not load";
            std::this_thread::sleep_for(delay);
            ::kill(child, SIGKILL);
        }
        const int code = testprocess::Wait(child);
        EXPECT_TRUE(code == 0 || (kill && code == 128 + SIGKILL)) << code;
        while (take()) {
        }
        ::close(pipe[0]);
        return told;
    }

    const std::string base = LibraryScope::TestFolder();
    const std::string volume = base + "/stick";
    const std::string library = volume + "/_Velmar_";
    const std::u16string root = Wide(volume + "/");
    const uint16_t driveId = CDatabaseManager::GetDriveIdForRoot(root);
};

TEST_F(LibraryKillTest, AKillAtAnyMomentLosesNothingSavedBeforeTheLastSave) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer runs no threads in a forked child";
#endif
    // A child let run to its end: how long one lives.
    const auto start = std::chrono::steady_clock::now();
    RunChild([this](int fd) { Child(fd, 0); }, {}, false, false);
    const auto lifetime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

    std::mt19937 random(81);
    // The song numbers a child told were saved with their crate memberships; the next song's number.
    std::vector<bool> saved;
    int next = 0;
    int songsRequired = 0, songsLost = 0, membershipsRequired = 0, membershipsLost = 0;
    int emptyFiles = 0, foreignFiles = 0, leftovers = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        if (round % kNewVolumeEvery == 0) {
            fs::remove_all(library);
            saved.clear();
            next = 0;
        }
        // A volume whose library holds no song loses its folder at exit; the user's next song makes
        // it again, under this name.
        fs::create_directories(library);
        // A third are killed anywhere from their start, a third in their first appends, a third
        // anywhere after their load.
        const int mode = round % 3;
        const int64_t span = mode == 1 ? 4000 : lifetime.count();
        const std::chrono::microseconds delay(std::uniform_int_distribution<int64_t>(0, span)(random));
        for (const Message& message : RunChild([this, next](int fd) { Child(fd, next); }, delay, mode != 0, true)) {
            if (message.kind != 'S') continue;
            saved.resize(std::max<size_t>(saved.size(), static_cast<size_t>(message.count)));
            for (int n = next; n < message.count; ++n) saved[static_cast<size_t>(n)] = true;
        }

        // The load after it, and the save of its end (which rewrites the crate files too).
        CEntryDataTable table;
        table.AddColumn(kFieldArtist, 100, true);
        TableAnswer answer(&table);
        LibraryScope scope(base, {volume});
        CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(driveId, root, u"stick");
        ASSERT_TRUE(testfiles::WaitUntil([drive] { return drive->IsLoaded(); }));

        // Everything saved is there again.
        std::string lost;
        for (int n = 0; n < static_cast<int>(saved.size()); ++n) {
            if (!saved[static_cast<size_t>(n)]) continue;
            ++songsRequired;
            ++membershipsRequired;
            CSongInfo* song = gDatabaseManager->GetSongDatabase()->FindSong(SongPath(root, n));
            if (!song || !song->mInLibrary) {
                ++songsLost;
                lost += " song " + std::to_string(n);
            }
            CCrate* crate = gCrateManager->FindCrateByName(CrateOf(n));
            bool member = false;
            if (crate && song) {
                crate->Lock();
                member = crate->ContainsSong(song);
                crate->Unlock();
            }
            if (!member) {
                ++membershipsLost;
                lost += " membership " + std::to_string(n);
            }
        }
        // Every file whole and readable; nothing left beside them.
        std::error_code error;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(library, error)) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().filename().string();
            if (name.ends_with(" (safe)") && !IsLeftOver(drive, entry.path())) continue;
            if (name.ends_with(" (safe)") || name.ends_with(" safe") || name.find(".tmp-") != std::string::npos) {
                ++leftovers;
                lost += " leftover \"" + name + "\"";
            } else if (entry.file_size() == 0) {
                ++emptyFiles;
                lost += " empty \"" + name + "\"";
            } else if ((name == "database V2" && !HasVersionField(entry.path(), u'2')) ||
                       (name.ends_with(".crate") && !HasVersionField(entry.path(), u'1'))) {
                ++foreignFiles;
                lost += " unreadable \"" + name + "\"";
            }
        }
        if (!lost.empty()) ADD_FAILURE() << "after the load:" << lost;
        // The next child goes on after the songs there are.
        gDatabaseManager->GetSongDatabase()->ForEachSong([&next, this](CSongInfo* song) {
            const std::u16string& path = song->GetPath();
            if (path.compare(0, root.size() + 6, root + u"Music/") == 0)
                next = std::max(next, std::stoi(platform::FileNameToUtf8(path.substr(root.size() + 6))) + 1);
        });
    }
    EXPECT_EQ(songsLost + membershipsLost + emptyFiles + foreignFiles + leftovers, 0)
        << kRounds << " rounds: " << songsLost << " of " << songsRequired << " saved songs lost, " << membershipsLost << " of "
        << membershipsRequired << " saved crate memberships lost, " << emptyFiles << " empty files, " << foreignFiles
        << " files that do not read, " << leftovers << " leftovers after a load";
}

TEST_F(LibraryKillTest, AKillDuringAFolderScanLeavesAScanThatTheNextLoadCompletes) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer runs no threads in a forked child";
#endif
    // A tree of 180 song files in six folders, scanned into a crate.
    const std::string tree = volume + "/Music";
    std::vector<std::u16string> files;
    for (int folder = 0; folder < 6; ++folder) {
        const std::string path =
            tree + (folder == 0 ? "" : "/F" + std::to_string(folder % 3) + (folder > 2 ? "/G" + std::to_string(folder) : ""));
        fs::create_directories(path);
        for (int n = 0; n < 30; ++n) {
            std::ofstream(path + "/" + std::to_string(n) + ".mp3") << "x";
            files.push_back(Wide(path + "/" + std::to_string(n) + ".mp3"));
        }
    }
    const auto scanToEnd = [] {
        CDirectoryReaderManager* scanner = gDatabaseManager->GetFolderScanner();
        return testfiles::WaitUntil([scanner] {
            scanner->Run();
            return !scanner->IsBusy();
        });
    };
    // The child scans with the frame ticks' import, waits until its files hold it all and exits.
    const auto child = [&](int fd) {
        LibraryScope scope(base, {volume});
        CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(driveId, root, u"stick");
        if (!testfiles::WaitUntil([drive] { return drive->IsLoaded(); })) ::_exit(4);
        Tell(fd, 'L', 0);
        gDatabaseManager->AddFolderToLibrary(Wide(tree), u"Scan", true);
        if (!scanToEnd()) ::_exit(5);
        gDatabaseManager->GetFolderScanner()->Run();
        if (!testfiles::WaitUntil([drive] { return LibraryScope::AllWritten(drive); })) ::_exit(6);
        Tell(fd, 'S', static_cast<int32_t>(files.size()));
        gDatabaseManager->CloseAllDrives();
    };
    const auto start = std::chrono::steady_clock::now();
    RunChild([&](int fd) { child(fd); }, {}, false, false);
    const auto lifetime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

    std::mt19937 random(84);
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        fs::remove_all(library);
        fs::create_directories(library);
        const std::chrono::microseconds delay(std::uniform_int_distribution<int64_t>(0, lifetime.count())(random));
        bool finished = false;
        for (const Message& message : RunChild(child, delay, true, true)) finished = finished || message.kind == 'S';

        // The next load resumes what the scan left, unless the kill came before it was recorded.
        LibraryScope scope(base, {volume});
        CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(driveId, root, u"stick");
        ASSERT_TRUE(testfiles::WaitUntil([drive] { return drive->IsLoaded(); }));
        ASSERT_TRUE(scanToEnd());
        gDatabaseManager->GetFolderScanner()->Run();
        CCrate* crate = gCrateManager->FindCrateByName(u"Scan");
        const int32_t songs = gDatabaseManager->GetSongDatabase()->GetCount();
        if (!finished && songs == 0 && !crate) continue;
        ASSERT_NE(crate, nullptr);
        int missing = 0, outside = 0;
        crate->Lock();
        for (const std::u16string& path : files) {
            CSongInfo* song = gDatabaseManager->GetSongDatabase()->FindSong(path);
            if (!song)
                ++missing;
            else if (!crate->ContainsSong(song))
                ++outside;
        }
        EXPECT_EQ(crate->GetCount(), static_cast<int32_t>(files.size()));
        crate->Unlock();
        EXPECT_EQ(songs, static_cast<int32_t>(files.size()));
        EXPECT_EQ(missing + outside, 0) << missing << " files not in the library, " << outside << " not in the crate";
        EXPECT_TRUE(drive->GetSongDatabaseJournal()->GetPendingFolders().empty());
    }
}

TEST_F(LibraryKillTest, AKillDuringTheImportOfOlderCrateFilesLosesNoCrateAndNoSong) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer runs no threads in a forked child";
#endif
    constexpr int kCrates = 6, kSongsPerCrate = 8, kImportRounds = 80;
    // The last crate is a sub-crate of the one before it.
    const auto crateName = [](int c) { return c == kCrates - 1 ? u"Old 4%%Deep" : u"Old " + Wide(std::to_string(c)); };
    const auto songPath = [](int c, int n) { return u"Music/" + Wide(std::to_string(c) + "-" + std::to_string(n)) + u".mp3"; };
    // The older library, made anew for each child: crate files in "Crates", or ".qxc" files.
    const auto makeOldLibrary = [&](bool textFiles) {
        fs::remove_all(library);
        fs::create_directories(library + "/Crates");
        for (int c = 0; c < kCrates; ++c) {
            const std::string name = platform::FileNameToUtf8(crateName(c));
            if (textFiles) {
                CRecordManager records;
                records.SetPath(Wide(library + "/" + name + ".qxc"));
                ASSERT_TRUE(records.OpenForWrite());
                for (int n = 0; n < kSongsPerCrate; ++n) {
                    records.BeginRecord();
                    records.WriteItem(u"file", songPath(c, n));
                    records.EndRecord();
                }
                ASSERT_TRUE(records.Close());
                continue;
            }
            dbfile::Bytes file = dbfile::Text("vrsn", u"1.0/Velmar Plovastrind Crate");
            for (int n = 0; n < kSongsPerCrate; ++n) dbfile::Append(file, dbfile::Record("otrk", {dbfile::Text("ptrk", songPath(c, n))}));
            testfiles::WriteBytes(library + "/Crates/" + name + ".crate", file);
        }
        if (textFiles) fs::remove(library + "/Crates");
    };
    // The child loads the library, waits until what the load queued is written, and exits.
    const auto child = [this](int fd) {
        LibraryScope scope(base, {volume});
        CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(driveId, root, u"stick");
        if (!testfiles::WaitUntil([drive] { return drive->IsLoaded(); })) ::_exit(4);
        Tell(fd, 'L', 0);
        if (!testfiles::WaitUntil([drive] { return LibraryScope::AllWritten(drive); })) ::_exit(6);
        gDatabaseManager->CloseAllDrives();
        Tell(fd, 'S', 0);
    };
    ASSERT_NO_FATAL_FAILURE(makeOldLibrary(false));
    const auto start = std::chrono::steady_clock::now();
    RunChild(child, {}, false, false);
    const auto lifetime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

    std::mt19937 random(82);
    int lost = 0;
    std::string what;  // what went wrong in which round
    for (int round = 0; round < kImportRounds; ++round) {
        SCOPED_TRACE(round);
        const bool textFiles = round % 2 == 1;
        ASSERT_NO_FATAL_FAILURE(makeOldLibrary(textFiles));
        const std::chrono::microseconds delay(std::uniform_int_distribution<int64_t>(0, lifetime.count())(random));
        RunChild(child, delay, false, true);

        LibraryScope scope(base, {volume});
        CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(driveId, root, u"stick");
        ASSERT_TRUE(testfiles::WaitUntil([drive] { return drive->IsLoaded(); }));
        int missing = 0;
        for (int c = 0; c < kCrates; ++c) {
            CCrate* crate = gCrateManager->FindCrateByName(crateName(c));
            for (int n = 0; n < kSongsPerCrate; ++n) {
                CSongInfo* song = gDatabaseManager->GetSongDatabase()->FindSong(root + songPath(c, n));
                bool member = false;
                if (crate && song) {
                    crate->Lock();
                    member = crate->ContainsSong(song);
                    crate->Unlock();
                }
                missing += member ? 0 : 1;
            }
        }
        const std::string where = "; round " + std::to_string(round) + (textFiles ? " (.qxc)" : " (Crates)");
        if (missing > 0) what += where + ": " + std::to_string(missing) + " songs missing";
        if (fs::exists(library + "/Subcrates (importing)")) what += where + ": the import's folder is left";
        lost += missing;
    }
    EXPECT_TRUE(what.empty()) << lost << " songs missing from their crates over " << kImportRounds << " rounds" << what;
}

// The play history of a run on the home volume: the history manager with the home loaded and its
// stored history handed over.
class HistoryRun {
public:
    explicit HistoryRun(const std::string& base) : mScope(base) {
        gSongReviewManager = &mHistory;
        const std::u16string root = u"/";
        mHome = gDatabaseManager->FindOrAddDriveContainer(CDatabaseManager::GetDriveIdForRoot(root), root, u"home");
        // The load's end is posted to the history manager after the volume counts as loaded.
        mAttached = testfiles::WaitUntil([this] {
            DispatchPostedMessages();
            return mHome->IsLoaded() && mHistory.GetJournal() != nullptr;
        });
    }
    ~HistoryRun() {
        gDatabaseManager->CloseAllDrives();
        gSongReviewManager = nullptr;
    }
    HistoryRun(const HistoryRun&) = delete;
    HistoryRun& operator=(const HistoryRun&) = delete;

    bool IsAttached() const { return mAttached; }
    CSongReviewManager& History() { return mHistory; }
    const TestHome& Home() const { return mScope.Home(); }
    // What the history handed over is in its files.
    bool Written() {
        DispatchPostedMessages();
        CJournal* journal = mHome->GetHistoryJournal();
        return !journal->HasPendingChanges() && !journal->IsFileLockHeld();
    }

private:
    LibraryScope mScope;
    CSongReviewManager mHistory;
    CDriveContainer* mHome = nullptr;
    bool mAttached = false;
};

std::u16string TrackPath(int n) { return u"/music/" + Wide(std::to_string(n)) + u".mp3"; }

TEST_F(LibraryKillTest, AKilledRunLosesNoTrackItsHistoryHadWritten) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer runs no threads in a forked child";
#endif
    // Plays tracks from `next` on, alternating decks, telling after each once the history wrote it.
    const auto child = [this](int fd, int next) {
        HistoryRun run(base);
        if (!run.IsAttached()) ::_exit(4);
        Tell(fd, 'L', 0);
        for (int n = next; n < next + kSongsPerChild; ++n) {
            run.History().AddSongToReview(gDatabaseManager->FindOrCreateSong(TrackPath(n)), 1 + n % 2);
            if (!testfiles::WaitUntil([&run] { return run.Written(); })) ::_exit(6);
            Tell(fd, 'S', n + 1);
        }
    };
    const auto start = std::chrono::steady_clock::now();
    RunChild([&child](int fd) { child(fd, 0); }, {}, false, false);
    const auto lifetime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);

    std::mt19937 random(82);
    std::vector<bool> saved;
    int next = 0, required = 0, lost = 0, unreadable = 0, leftovers = 0;
    for (int round = 0; round < kHistoryRounds; ++round) {
        SCOPED_TRACE(round);
        if (round % kNewVolumeEvery == 0) {
            fs::remove_all(base);
            saved.clear();
            next = 0;
        }
        const int mode = round % 3;
        const int64_t span = mode == 1 ? 4000 : lifetime.count();
        const std::chrono::microseconds delay(std::uniform_int_distribution<int64_t>(0, span)(random));
        for (const Message& message : RunChild([&child, next](int fd) { child(fd, next); }, delay, mode != 0, true)) {
            if (message.kind != 'S') continue;
            saved.resize(std::max<size_t>(saved.size(), static_cast<size_t>(message.count)));
            for (int n = next; n < message.count; ++n) saved[static_cast<size_t>(n)] = true;
        }

        HistoryRun run(base);
        ASSERT_TRUE(run.IsAttached());
        std::set<std::u16string> played;
        CLinkedContainerList& sessions = run.History().GetSessions();
        for (void* item = sessions.First(); item; item = sessions.Next()) {
            auto* session = static_cast<CSongReviewSession*>(item);
            for (CSongReviewEntry* entry = session->FirstEntry(); entry; entry = session->NextEntry())
                if (const char16_t* path = entry->GetFieldText(kFieldPath)) played.insert(path);
        }
        std::string missing;
        for (int n = 0; n < static_cast<int>(saved.size()); ++n) {
            if (!saved[static_cast<size_t>(n)]) continue;
            ++required;
            if (played.count(TrackPath(n)) == 0) {
                ++lost;
                missing += " track " + std::to_string(n);
            }
        }
        std::error_code error;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(run.Home().DataFolder() + "/History", error)) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().filename().string();
            if (name.ends_with(" (safe)") || name.find(".tmp-") != std::string::npos) {
                ++leftovers;
                missing += " leftover \"" + name + "\"";
            } else if (!HasVersionField(entry.path(), u'1')) {
                ++unreadable;
                missing += " unreadable \"" + name + "\"";
            }
        }
        if (!missing.empty()) ADD_FAILURE() << "after the load:" << missing;
        while (played.count(TrackPath(next)) != 0) ++next;
    }
    EXPECT_EQ(lost + unreadable + leftovers, 0) << kHistoryRounds << " rounds: " << lost << " of " << required << " written tracks lost, "
                                                 << unreadable << " files that do not read, " << leftovers << " leftovers after a load";
}

}  // namespace
