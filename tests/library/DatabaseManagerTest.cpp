// The database manager: one song per path key, the volume a path lies on, one container per volume.
#include "../support/BusSpy.h"
#include "LibraryScope.h"

#include "core/Task.h"
#include "core/TextUtils.h"
#include "library/DriveContainer.h"
#include "library/SongDatabase.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class DatabaseManagerTest : public ::testing::Test {
protected:
    std::string base = LibraryScope::TestFolder();
    LibraryScope library{base};
};

TEST_F(DatabaseManagerTest, APathKeyGivesOneSongAndOnlyFormatsMakeSongs) {
    CSongInfo* song = gDatabaseManager->FindOrCreateSong(u"/m/a.mp3");
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->GetPath(), u"/m/a.mp3");
    for (const char16_t* same : {u"/m//a.mp3", u"/m///a.mp3", u"//m/a.mp3", u"/m/./a.mp3", u"/./m/./a.mp3"})
        EXPECT_EQ(gDatabaseManager->FindOrCreateSong(same), song) << testing::PrintToString(std::u16string(same));
    // Case names another song, and so does a ".." after a folder that is not there (it names nothing).
    for (const char16_t* other : {u"/M/a.mp3", u"/x/../m/a.mp3"}) {
        CSongInfo* different = gDatabaseManager->FindOrCreateSong(other);
        EXPECT_NE(different, nullptr);
        EXPECT_NE(different, song);
    }
    EXPECT_EQ(gDatabaseManager->FindOrCreateSong(u"/m/a.flac"), nullptr);
    EXPECT_EQ(gDatabaseManager->FindSong(u"/m/a.flac"), nullptr);
    EXPECT_EQ(gDatabaseManager->FindOrCreateSong(u""), nullptr);
    // A file that does not exist keeps its song: nothing is looked up on disk.
    EXPECT_EQ(gDatabaseManager->FindSong(u"/m/a.mp3"), song);
    // Activation counts the holder and puts nothing in the scheduler; each run of the base's task
    // step (a format's own run does its work) lets go of one count, never going below none.
    ASSERT_EQ(song->mUseCount, 0);
    const int tasks = gTaskScheduler.Count();
    gDatabaseManager->FindOrCreateSong(u"/m/a.mp3", true, false);
    gDatabaseManager->FindOrCreateSong(u"/m/a.mp3", true, false);
    EXPECT_EQ(song->mUseCount, 2);
    EXPECT_FALSE(song->Activate());
    EXPECT_EQ(gTaskScheduler.Count(), tasks);
    for (int32_t expected : {1, 0, 0}) {
        song->CSongInfo::Run();
        EXPECT_EQ(song->mUseCount, expected);
    }
}

// A song whose own path is not its key (a database file may name one with a run of separators or a
// "." element) is held under the key, found by any form and taken out again.
TEST_F(DatabaseManagerTest, ASongWhosePathIsNotItsKeyIsHeldUnderTheKey) {
    CDatabase* database = gDatabaseManager->GetSongDatabase();
    CSongInfo* song = CreateSongForPath(0, u"/m//./b.mp3", false, false, false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    EXPECT_EQ(database->AddSong(song, false, false), nullptr);
    EXPECT_TRUE(database->IsHeld(song));
    for (const char16_t* same : {u"/m/b.mp3", u"/m//b.mp3", u"//m/b.mp3", u"/m/./b.mp3"}) {
        EXPECT_EQ(database->FindSong(same), song) << testing::PrintToString(std::u16string(same));
        EXPECT_EQ(gDatabaseManager->FindOrCreateSong(same), song);
    }
    // Another song of the same key is not taken.
    CSongInfo* twin = CreateSongForPath(0, u"/m/b.mp3", false, false, false);
    twin->AddRef();
    EXPECT_EQ(database->AddSong(twin, false, false), song);
    EXPECT_FALSE(database->IsHeld(twin));
    twin->Release();

    database->RemoveDatabaseSong(song, false);
    EXPECT_FALSE(database->IsHeld(song));
    EXPECT_EQ(database->FindSong(u"/m/b.mp3"), nullptr);
    song->Release();
}

// Songs leaving from the middle of the table's runs, while others share their folders and some are
// held under keys that differ from their paths, leave every other song found under its key.
TEST_F(DatabaseManagerTest, SongsLeavingInAnyOrderLeaveTheOthersFoundByTheirKeys) {
    CDatabase* database = gDatabaseManager->GetSongDatabase();
    constexpr int kSongs = 3000;
    const auto number = [](int n) { return WideFromUtf8(std::to_string(n)); };
    const auto keyOf = [&](int i) { return u"/m/f" + number(i / 10) + u"/s" + number(i) + u".mp3"; };
    std::vector<CSongInfo*> songs;
    for (int i = 0; i < kSongs; ++i) {
        // Every seventh path names its folder with a run of separators.
        const std::u16string path = i % 7 == 0 ? u"/m//f" + number(i / 10) + u"/s" + number(i) + u".mp3" : keyOf(i);
        CSongInfo* song = CreateSongForPath(0, path, false, false, false);
        ASSERT_NE(song, nullptr);
        song->AddRef();
        ASSERT_EQ(database->AddSong(song, false, false), nullptr);
        songs.push_back(song);
    }
    const auto leaves = [](int i) { return i % 3 == 0; };
    // Scattered over the table: 7919 is prime to the count.
    for (int n = 0; n < kSongs; ++n)
        if (const int i = n * 7919 % kSongs; leaves(i)) database->RemoveDatabaseSong(songs[i], false);
    EXPECT_EQ(database->GetCount(), kSongs - (kSongs + 2) / 3);
    for (int i = 0; i < kSongs; ++i) {
        EXPECT_EQ(database->FindSong(keyOf(i)), leaves(i) ? nullptr : songs[i]) << i;
        EXPECT_EQ(database->IsHeld(songs[i]), !leaves(i)) << i;
    }
    // They come back under the same keys.
    for (int i = 0; i < kSongs; i += 3) EXPECT_EQ(database->AddSong(songs[i], false, false), nullptr);
    for (int i = 0; i < kSongs; ++i) EXPECT_EQ(database->FindSong(keyOf(i)), songs[i]) << i;
    for (CSongInfo* song : songs) song->Release();
}

// Room made on another thread (as a folder scan's lister makes it) while songs join, some held
// under keys that differ from their paths, loses none: each is found under its key, and the
// library's walk gives them in the order they joined.
TEST_F(DatabaseManagerTest, RoomMadeOnAnotherThreadWhileSongsJoinKeepsEverySongInItsOrder) {
    CDatabase* database = gDatabaseManager->GetSongDatabase();
    constexpr int kSongs = 6000;
    const auto number = [](int n) { return WideFromUtf8(std::to_string(n)); };
    const auto keyOf = [&](int i) { return u"/m/f" + number(i / 10) + u"/s" + number(i) + u".mp3"; };
    std::atomic<int> joined{0};
    std::thread maker([&] {
        // Room for what joined and a little more, asked again and again, with and without waiting.
        for (int n = 0; joined.load() < kSongs; ++n) database->ReserveSongs(joined.load() / 2 + 64, n % 2 == 0);
    });
    std::vector<CSongInfo*> songs;
    for (int i = 0; i < kSongs; ++i) {
        const std::u16string path = i % 5 == 0 ? u"/m//f" + number(i / 10) + u"/s" + number(i) + u".mp3" : keyOf(i);
        CSongInfo* song = CreateSongForPath(0, path, false, false, false);
        ASSERT_NE(song, nullptr);
        song->AddRef();
        CSongInfo* held = nullptr;
        // The frame tick's way in: tried, and tried again while the other thread holds the table.
        while (!database->TryAddSong(song, held)) std::this_thread::yield();
        EXPECT_EQ(held, nullptr) << i;
        songs.push_back(song);
        joined.store(i + 1);
    }
    maker.join();
    EXPECT_EQ(database->GetCount(), kSongs);
    for (int i = 0; i < kSongs; ++i) EXPECT_EQ(database->FindSong(keyOf(i)), songs[i]) << i;
    database->Lock();
    std::vector<CSongInfo*> walked;
    for (CSongInfo* song = database->First(); song; song = database->Next()) walked.push_back(song);
    database->Unlock();
    EXPECT_EQ(walked, songs);
    for (CSongInfo* song : songs) song->Release();
}

TEST_F(DatabaseManagerTest, ARelocatedSongIsUsedByNoOneAndGoesWithTheLibrary) {
    // The song of the new path is new, already in the library, or the song itself.
    CSongInfo* lost = gDatabaseManager->FindOrCreateSong(u"/m/lost.mp3");
    CSongInfo* known = gDatabaseManager->FindOrCreateSong(u"/n/known.mp3");
    CSongInfo* stays = gDatabaseManager->FindOrCreateSong(u"/m/stays.mp3");
    CSongInfo* other = gDatabaseManager->FindOrCreateSong(u"/m/other.mp3");
    ASSERT_TRUE(RelocateSong(lost, u"/n/found.mp3"));
    ASSERT_TRUE(RelocateSong(other, u"/n/known.mp3"));
    ASSERT_TRUE(RelocateSong(stays, u"/m/stays.mp3"));
    EXPECT_EQ(gDatabaseManager->FindSong(u"/m/lost.mp3"), nullptr);
    EXPECT_EQ(gDatabaseManager->FindSong(u"/m/other.mp3"), nullptr);
    CSongInfo* found = gDatabaseManager->FindSong(u"/n/found.mp3");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(gDatabaseManager->FindSong(u"/n/known.mp3"), known);
    EXPECT_EQ(gDatabaseManager->FindSong(u"/m/stays.mp3"), stays);
    // Nothing holds them for playing: no use is counted that nobody would end.
    for (CSongInfo* song : {found, known, stays}) EXPECT_EQ(song->mUseCount, 0) << testing::PrintToString(song->GetPath());
    DiscardPostedMessages();
}

TEST_F(DatabaseManagerTest, ThreadsAskingForTheSamePathsGetOneSongEach) {
    constexpr int kThreads = 8, kPaths = 300;
    std::vector<std::vector<CSongInfo*>> found(kThreads, std::vector<CSongInfo*>(kPaths));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ++ready;
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int i = 0; i < kPaths; ++i) {
                // Every other thread spells the path with a doubled separator.
                const std::string path = (t % 2 ? "/music//" : "/music/") + std::to_string(i) + ".wav";
                found[t][i] = gDatabaseManager->FindOrCreateSong(std::u16string(path.begin(), path.end()));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    int songs = 0;
    gDatabaseManager->ForEachSong([&songs](CSongInfo*) { ++songs; });
    EXPECT_EQ(songs, kPaths);
    for (int i = 0; i < kPaths; ++i) {
        ASSERT_NE(found[0][i], nullptr);
        for (int t = 1; t < kThreads; ++t) ASSERT_EQ(found[t][i], found[0][i]) << i;
    }
}

TEST_F(DatabaseManagerTest, APathBelongsToTheVolumeWithTheLongestRoot) {
    const uint16_t rootId = CDatabaseManager::GetDriveIdForRoot(u"/");
    const uint16_t stickId = CDatabaseManager::GetDriveIdForRoot(u"/media/stick/");
    EXPECT_GE(rootId, CDatabaseManager::kFirstDriveId);
    EXPECT_GE(stickId, CDatabaseManager::kFirstDriveId);
    EXPECT_NE(rootId, stickId);
    EXPECT_EQ(CDatabaseManager::GetDriveIdForRoot(u"/media/stick/"), stickId);  // kept for the run
    EXPECT_EQ(gDatabaseManager->GetDriveIdForPath(u"/media/stick/a.mp3"), 0);   // no container yet

    gDatabaseManager->FindOrAddDriveContainer(rootId, u"/", u"/");
    gDatabaseManager->FindOrAddDriveContainer(stickId, u"/media/stick/", u"stick");
    struct Case {
        const char16_t* path;
        uint16_t id;
    } cases[] = {
        {u"/media/stick/Music/a.mp3", stickId}, {u"/media/stick/", stickId},     {u"/media/sticky/a.mp3", rootId},
        {u"/MEDIA/stick/a.mp3", rootId},        {u"/home/dj/a.mp3", rootId},      {u"music/a.mp3", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(gDatabaseManager->GetDriveIdForPath(c.path), c.id) << testing::PrintToString(std::u16string(c.path));
    CSongInfo* song = gDatabaseManager->FindOrCreateSong(u"/media/stick/Music/a.mp3");
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->GetDriveId(), stickId);
    EXPECT_EQ(song->GetDriveRootPath(), u"/media/stick/");
    ASSERT_NE(gDatabaseManager->GetDrivePath(stickId), nullptr);
    EXPECT_EQ(std::u16string(gDatabaseManager->GetDrivePath(stickId)), u"/media/stick/");
}

TEST_F(DatabaseManagerTest, AVolumeHasOneContainerAndTakesItsSongsAlongWhenRemoved) {
    const std::string stick = base + "/stick/";
    const std::u16string root(stick.begin(), stick.end());
    const uint16_t id = CDatabaseManager::GetDriveIdForRoot(root);
    BusSpy spy({kAddDrive, kRemoveDrive, kRemoveSongs});
    CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(id, root, u"stick");
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(gDatabaseManager->FindOrAddDriveContainer(id, root, u"again"), drive);
    EXPECT_EQ(drive->GetDisplayName(), u"stick");
    EXPECT_EQ(spy.Count(kAddDrive), 1);
    EXPECT_EQ(gDatabaseManager->FindOrAddDriveContainer(0, root, u"none"), nullptr);

    CSongInfo* onStick = gDatabaseManager->FindOrCreateSong(root + u"a.wav");
    CSongInfo* elsewhere = gDatabaseManager->FindOrCreateSong(u"/elsewhere/b.wav");
    ASSERT_NE(onStick, nullptr);
    ASSERT_NE(elsewhere, nullptr);
    gDatabaseManager->RemoveDriveContainer(id, false);
    EXPECT_EQ(gDatabaseManager->GetDriveContainer(id), nullptr);
    EXPECT_EQ(gDatabaseManager->FindSong((root + u"a.wav").c_str()), nullptr);
    EXPECT_EQ(gDatabaseManager->FindSong(u"/elsewhere/b.wav"), elsewhere);
    EXPECT_EQ(spy.Count(kRemoveDrive), 2);
    EXPECT_EQ(spy.Count(kRemoveSongs), 1);
}

// Other threads find a volume by path and by id, and queue its songs' records, while the volume
// comes and goes: each finds it or nothing, and none reaches a container once it is deleted (the
// sanitizer build reports a use of one).
TEST_F(DatabaseManagerTest, LookUpsOnOtherThreadsWhileAVolumeComesAndGoesNeverReachAGoneContainer) {
    const std::string stick = base + "/stick/";
    const std::u16string root(stick.begin(), stick.end());
    const uint16_t id = CDatabaseManager::GetDriveIdForRoot(root);
    CSongInfo* song = CreateSongForPath(id, root + u"a.wav", false, false, false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    std::atomic<bool> done{false};
    std::atomic<int> wrongIds{0}, found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            while (!done.load()) {
                const uint16_t at = gDatabaseManager->GetDriveIdForPath((root + u"Music/b.wav").c_str());
                if (at != 0 && at != id) ++wrongIds;
                // A container found is used inside the hold: a bare pointer from GetDriveContainer may be
                // gone once it returns, while the volume is closed on another thread.
                gDatabaseManager->WithDriveContainer(
                    id, [&](CDriveContainer* drive) { found += drive->GetDriveId() == id ? 1 : 0; });
                QueueDatabaseRecord(song, true);
            }
        });
    }
    for (int round = 0; round < 20; ++round) {
        ASSERT_NE(gDatabaseManager->FindOrAddDriveContainer(id, root, u"stick"), nullptr);
        EXPECT_EQ(gDatabaseManager->GetDriveIdForPath((root + u"x.wav").c_str()), id);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        gDatabaseManager->RemoveDriveContainer(id, false);
        EXPECT_EQ(gDatabaseManager->GetDriveContainer(id), nullptr);
        EXPECT_EQ(gDatabaseManager->GetDriveIdForPath((root + u"x.wav").c_str()), 0);
    }
    done = true;
    for (std::thread& thread : threads) thread.join();
    song->Release();
    EXPECT_EQ(wrongIds.load(), 0);
    EXPECT_GT(found.load(), 0);
}

// A volume's songs leave the song database's added log, except those a view already took a row of,
// and enter its removed log in the database's order; the other volumes' songs stay in the added log.
TEST_F(DatabaseManagerTest, AVolumesSongsMoveFromTheAddedLogToTheRemovedLogWhenItGoes) {
    const std::string stick = base + "/stick/";
    const std::u16string root(stick.begin(), stick.end());
    const uint16_t id = CDatabaseManager::GetDriveIdForRoot(root);
    ASSERT_NE(gDatabaseManager->FindOrAddDriveContainer(id, root, u"stick"), nullptr);
    CDatabase* database = gDatabaseManager->GetSongDatabase();
    ASSERT_NE(database, nullptr);
    for (const char16_t* name : {u"a.wav", u"b.wav", u"c.wav"}) ASSERT_NE(gDatabaseManager->FindOrCreateSong(root + name), nullptr);
    ASSERT_NE(gDatabaseManager->FindOrCreateSong(u"/elsewhere/d.wav"), nullptr);
    CArrayContainerList& added = database->GetAddedLog();
    ASSERT_EQ(added.Count(), 4);
    std::vector<CSongEntry*> order;
    for (int32_t i = 0; i < added.Count(); ++i) order.push_back(static_cast<CSongEntry*>(added.At(i)));
    // A view takes its row of "b": the log lets the entry go and the view keeps one reference.
    CSongEntry* shown = order[1];
    added.Remove(shown);
    shown->Release();

    gDatabaseManager->RemoveDriveContainer(id, false);
    ASSERT_EQ(added.Count(), 1);
    EXPECT_EQ(added.At(0), order[3]);
    CArrayContainerList& removed = database->GetRemovedLog();
    ASSERT_EQ(removed.Count(), 3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(removed.At(i), order[static_cast<size_t>(i)]) << i;
    // The removed log holds a reference of its own for each: they go with the database, and a count
    // gone wrong shows there. "b" keeps its row's until the view drops the row.
    EXPECT_EQ(shown->GetReferenceCount(), 2);
    shown->Release();
}

}  // namespace

namespace {

// As the central controller does on kRemoveAllSongs: the crates are emptied.
class CrateClearing : public CMessageReceiver {
public:
    CrateClearing() { SubscribeInternalMessage(kRemoveAllSongs, this); }
    ~CrateClearing() override { UnsubscribeInternalMessage(kRemoveAllSongs, this); }
    bool OnMessage(int32_t, intptr_t, intptr_t) override {
        gCrateManager->ClearAllCrates();
        return false;
    }
};

// At exit, once every volume is closed, the songs leave the library (kRemoveAllSongs) and each crate
// that this emptied goes, announced with kRemoveCrate: not a crate that was empty before, nor one
// that still has sub-crates.
TEST_F(DatabaseManagerTest, ClosingEveryVolumeEmptiesTheLibraryAndDropsTheCratesItEmptied) {
    CrateClearing controller;
    const auto fill = [](const char16_t* crateName, const char16_t* path) {
        CCrate* crate = gCrateManager->FindOrCreateCrate(crateName);
        crate->Lock();
        crate->AddSong(gDatabaseManager->FindOrCreateSong(path), false);
        crate->Unlock();
        return crate;
    };
    CCrate* filled = fill(u"Filled", u"/m/a.mp3");
    gCrateManager->FindOrCreateCrate(u"Empty");
    fill(u"Parent", u"/m/b.mp3");
    fill(u"Parent%%Child", u"/m/c.mp3");
    BusSpy spy({kRemoveAllSongs, kRemoveCrate});
    gDatabaseManager->CloseAllDrives();
    EXPECT_EQ(spy.Count(kRemoveAllSongs), 1);
    EXPECT_EQ(gDatabaseManager->GetSongDatabase()->GetCount(), 0);
    ASSERT_EQ(spy.Count(kRemoveCrate), 1);
    EXPECT_EQ(spy.Entries().back().p, reinterpret_cast<intptr_t>(filled));
    EXPECT_EQ(LibraryScope::CrateOrder(), (std::vector<std::u16string>{u"Empty", u"Parent", u"Parent%%Child"}));
}

}  // namespace
