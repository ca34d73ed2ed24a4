// Crates and the crate manager on real library folders made at test time: names, renames that move
// every file of a crate's tree on every volume, which changes reach which crate file, the crate
// manager's names, refusals, tree order, library-wide removals and the drops on the "Add Crate
// Button".
#include "../support/BusSpy.h"
#include "../support/StatusBarRig.h"
#include "LibraryScope.h"

#include "core/MessageBus.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/FolderScan.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

std::u16string Wide(const std::string& text) { return platform::FileNameFromUtf8(text); }

// Starts at 1000 and moves only when a test adds to it, so code on the stepped clock sees no time
// pass between two steps. Atomic, so a read from another thread while the test steps it is no data
// race.
std::atomic<uint32_t> gNow{1000};
uint32_t SteppedClock() { return gNow.load(); }

// Two folders under one test folder stand in for two volumes: index 0 is "c" and index 1 is "e".
// Nothing is loaded by the constructor, so a test that expects crate files must call Load for the
// volume first.
class CrateTest : public ::testing::Test {
protected:
    CrateTest() {
        for (const std::string& volume : volumes) fs::create_directories(volume + "/_Velmar_/Subcrates");
    }
    // The drive is derived from the root, so the same index gives the same drive id. Loading
    // finishes on its own time, hence the wait; a timeout fails the test but still returns the
    // drive.
    CDriveContainer* Load(int index) {
        const std::u16string root = Root(index);
        CDriveContainer* drive =
            gDatabaseManager->FindOrAddDriveContainer(CDatabaseManager::GetDriveIdForRoot(root), root, u"stick");
        EXPECT_TRUE(testfiles::WaitUntil([drive] { return drive->IsLoaded(); }));
        return drive;
    }
    // Ends in a separator because stored paths are appended to it as they are: index 0 with
    // "Music/a.mp3" gives base + "/c/Music/a.mp3".
    std::u16string Root(int index) const { return Wide(volumes[static_cast<size_t>(index)] + "/"); }
    // Makes only the database entry and writes no song file. Asking again for the same path finds
    // the same song, which lets tests look one up anew in place of keeping the pointer.
    CSongInfo* Song(int index, const std::u16string& stored) {
        CSongInfo* song = gDatabaseManager->FindOrCreateSong(Root(index) + stored);
        if (song) song->mInLibrary = true;
        return song;
    }
    std::string CrateFile(int index, const std::string& name) const {
        return volumes[static_cast<size_t>(index)] + "/_Velmar_/Subcrates/" + name + ".crate";
    }
    // Holds the crate's lock around the one change. The default journals it, which is what makes
    // the crate file appear later; tests that wait for a file depend on that.
    static void Add(CCrate* crate, CSongInfo* song, bool journal = true) {
        crate->Lock();
        crate->AddSong(song, journal);
        crate->Unlock();
    }

    // The order of these three members matters: they are initialized as declared, volumes from
    // base and scope from both. The constructor body that makes the "Subcrates" folders runs after
    // all of them.
    std::string base = LibraryScope::TestFolder();
    std::vector<std::string> volumes{base + "/c", base + "/e"};
    LibraryScope scope{base, volumes};
};

TEST(CrateNames, TheShortNameIsTheTextAfterTheLastSeparatingPair) {
    // A pair separates only when it is exactly two signs with text on both sides. "A%%%B" has a
    // run of three and stays whole, and so do "%%B" and "ABC%%". "A%%B%%" ends in a pair and is
    // returned in full, not as "B%%". In "A%%B%%%C" the run of three is no separator, so the cut
    // is after the first pair and leaves "B%%%C".
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"A%%B%%C", u"C"}, {u"A%%%B", u"A%%%B"}, {u"ABC%%", u"ABC%%"}, {u"A%%B%%", u"A%%B%%"},
        {u"%%B", u"%%B"},   {u"Club", u"Club"},   {u"A%%B%%%C", u"B%%%C"},
    };
    for (const auto& [full, expected] : cases) EXPECT_EQ(CCrate::ShortNameOf(full), expected) << platform::FileNameToUtf8(full);
}

TEST_F(CrateTest, ARenameMovesTheFilesOfTheWholeTreeOnEveryVolume) {
    Load(0);
    Load(1);
    CCrate* club = gCrateManager->FindOrCreateCrate(u"Club");
    CCrate* house = gCrateManager->FindOrCreateCrate(u"Club%%House");
    for (int v : {0, 1}) {
        Add(club, Song(v, u"a.mp3"));
        Add(house, Song(v, u"b.mp3"));
    }
    // The files are written in the background. All four must exist before the rename, or the
    // checks below would depend on whether there was a file to move yet.
    for (int v : {0, 1})
        for (const char* name : {"Club", "Club%%House"})
            ASSERT_TRUE(testfiles::WaitUntil([&] { return fs::exists(CrateFile(v, name)); })) << name;
    // Needs no songs: the name alone is enough to refuse the rename below.
    gCrateManager->FindOrCreateCrate(u"Taken");

    // Renaming a crate to the name it already has counts as success, while another crate's name is
    // refused and leaves the old name in place.
    EXPECT_TRUE(club->Rename(u"Club"));
    EXPECT_FALSE(club->Rename(u"Taken"));
    EXPECT_EQ(club->GetName(), u"Club");
    ASSERT_TRUE(club->Rename(u"Disco"));
    // A sub-crate's full name contains its parent's, so the rename of "Club" must rewrite
    // "Club%%House" too, in memory as well as on disk.
    EXPECT_EQ(house->GetName(), u"Disco%%House");
    for (int v : {0, 1}) {
        EXPECT_TRUE(fs::exists(CrateFile(v, "Disco")));
        EXPECT_TRUE(fs::exists(CrateFile(v, "Disco%%House")));
        EXPECT_FALSE(fs::exists(CrateFile(v, "Club")));
        EXPECT_FALSE(fs::exists(CrateFile(v, "Club%%House")));
    }
    // Later changes go to the renamed files.
    Add(house, Song(1, u"c.mp3"));
    // Until now both files list the single track "b.mp3", stored without its root, so they are
    // equally long. Only volume 1 gets "c.mp3", and its file growing past the other one shows that
    // the change reached the new name.
    EXPECT_TRUE(testfiles::WaitUntil([&] { return fs::file_size(CrateFile(1, "Disco%%House")) > fs::file_size(CrateFile(0, "Disco%%House")); }));
}

TEST_F(CrateTest, TheLastSongOfAVolumeTakesItsCrateFileAway) {
    CDriveContainer* c = Load(0);
    CDriveContainer* e = Load(1);
    CCrate* crate = gCrateManager->FindOrCreateCrate(u"Set");
    CSongInfo* c1 = Song(0, u"1.mp3");
    CSongInfo* e1 = Song(1, u"1.mp3");
    CSongInfo* e2 = Song(1, u"2.mp3");
    for (CSongInfo* song : {c1, e1, e2}) Add(crate, song);
    ASSERT_TRUE(testfiles::WaitUntil([&] { return fs::exists(CrateFile(0, "Set")) && fs::exists(CrateFile(1, "Set")); }));
    // Created after the files exist, so it sees only what the removals cause.
    BusSpy spy({kDeleteCrateJournal});
    crate->Lock();
    // "2.mp3" still keeps volume "e" in the crate, so this removal must not delete the file. Only
    // the next one leaves the volume without a song, and the single entry counted after
    // dispatching confirms that just one deletion was announced.
    crate->RemoveSong(e1, true);
    crate->Unlock();
    EXPECT_EQ(spy.Entries().size(), 0u);
    crate->Lock();
    crate->RemoveSong(e2, true);
    crate->Unlock();
    DispatchPostedMessages();
    ASSERT_EQ(spy.Entries().size(), 1u);
    // The message carries two pointers as integers: the drive in p and the crate in q.
    EXPECT_EQ(spy.Entries()[0].p, reinterpret_cast<intptr_t>(e));
    EXPECT_EQ(spy.Entries()[0].q, reinterpret_cast<intptr_t>(crate));
    EXPECT_FALSE(fs::exists(CrateFile(1, "Set")));
    EXPECT_TRUE(fs::exists(CrateFile(0, "Set")));
    EXPECT_EQ(crate->GetDrives(), std::vector<CDriveContainer*>{c});

    // A crate that is not journaled (the "Track Stack") never writes a file.
    CCrate* stack = gCrateManager->GetTrackStack();
    Add(stack, c1);
    // Closing the drives writes out what is pending, so a file that is absent afterwards is not
    // merely late.
    gDatabaseManager->CloseAllDrives();
    EXPECT_FALSE(fs::exists(CrateFile(0, "Track Stack")));
}

// Adding to a sub-crate leaves the parent alone. Inserting passes the song up only if the
// sub-crate held nothing from that volume: "P%%C" already has "added.mp3", so "inserted.mp3" stays
// there, while "P%%D" is empty and "first.mp3" enters "P" as well.
TEST_F(CrateTest, AFirstSongOfAVolumeInsertedInASubCrateEntersItsParent) {
    Load(0);
    CCrate* parent = gCrateManager->FindOrCreateCrate(u"P");
    CCrate* child = gCrateManager->FindOrCreateCrate(u"P%%C");
    Add(child, Song(0, u"added.mp3"));
    child->Lock();
    child->InsertSongBefore(Song(0, u"inserted.mp3"), nullptr);
    child->Unlock();
    parent->Lock();
    EXPECT_FALSE(parent->ContainsSong(Song(0, u"added.mp3")));
    EXPECT_FALSE(parent->ContainsSong(Song(0, u"inserted.mp3")));  // the volume was known to the crate already
    parent->Unlock();

    CCrate* other = gCrateManager->FindOrCreateCrate(u"P%%D");
    other->Lock();
    other->InsertSongBefore(Song(0, u"first.mp3"), nullptr);
    other->Unlock();
    parent->Lock();
    EXPECT_TRUE(parent->ContainsSong(Song(0, u"first.mp3")));
    parent->Unlock();
}

TEST_F(CrateTest, TheManagerNamesMakesAndOrdersCrates) {
    {
        BusSpy spy({kAddedCrate});
        gCrateManager->FindOrCreateCrate(u"A%%B");
        DispatchPostedMessages();
        // Two, because the missing parent "A" is made and announced along with "A%%B".
        EXPECT_EQ(spy.Entries().size(), 2u);
    }
    EXPECT_EQ(gCrateManager->FindCrateByName(u"A%%B")->GetParent(), gCrateManager->FindCrateByName(u"A"));
    // Nothing stands before the pair, so there is no parent to make: the crate is top-level and
    // keeps the signs in its name.
    EXPECT_EQ(gCrateManager->FindOrCreateCrate(u"%%B")->GetParent(), nullptr);
    EXPECT_EQ(gCrateManager->FindCrateByName(u"%%B")->GetName(), u"%%B");

    gCrateManager->FindOrCreateCrate(u"crate 1");
    gCrateManager->FindOrCreateCrate(u"crate 3");
    // The lowest free number is taken, filling the gap between 1 and 3 instead of going on to 4.
    EXPECT_EQ(gCrateManager->NewCrate(false)->GetName(), u"crate 2");
    // At least six crates exist by now, so this count must not be read as their total.
    EXPECT_EQ(gCrateManager->GetCrateCount(), 1);
    gCrateManager->FindOrCreateCrate(u"Friday");
    gCrateManager->FindOrCreateCrate(u"Friday 1");
    // A taken name gets the first free number, here 2 because "Friday 1" is taken as well; a free
    // name comes back unchanged.
    EXPECT_EQ(gCrateManager->MakeUniqueCrateName(u"Friday"), u"Friday 2");
    EXPECT_EQ(gCrateManager->MakeUniqueCrateName(u"Saturday"), u"Saturday");

    // Tree order from any order that had A before B and A1 before A2.
    delete gCrateManager;
    // The new manager starts without the crates made above, so the order checked at the end lists
    // these four alone.
    gCrateManager = new CCrateManager;
    CCrate* a2 = gCrateManager->FindOrCreateCrate(u"A2");
    CCrate* b = gCrateManager->FindOrCreateCrate(u"B");
    CCrate* a = gCrateManager->FindOrCreateCrate(u"A");
    CCrate* a1 = gCrateManager->FindOrCreateCrate(u"A1");
    gCrateManager->MoveCrateAfter(a, nullptr);
    gCrateManager->MoveCrateAfter(a1, a);
    gCrateManager->MoveCrateAfter(b, a1);
    for (CCrate* child : {a1, a2}) ASSERT_TRUE(gCrateManager->MoveCrate(child, a));
    // Puts "A%%A2" behind the top-level "B", which breaks the tree order. SortCrates has to bring
    // it back under "A", after "A%%A1".
    gCrateManager->MoveCrateAfter(a2, b);
    gCrateManager->SortCrates();
    EXPECT_EQ(LibraryScope::CrateOrder(), (std::vector<std::u16string>{u"A", u"A%%A1", u"A%%A2", u"B"}));
}

TEST_F(CrateTest, MovesThatWouldDuplicateANameOrLoopTheTreeAreRefusedAndSaidWhy) {
    platform::SetMillisecondClockForTesting(&SteppedClock);
    StatusBarRig statusBar;
    CCrate* a = gCrateManager->FindOrCreateCrate(u"A");
    CCrate* ab = gCrateManager->FindOrCreateCrate(u"A%%B");
    CCrate* xc = gCrateManager->FindOrCreateCrate(u"X%%C");
    gCrateManager->FindOrCreateCrate(u"C");
    // Steps the clock by 500 ms and runs the status bar until the text shows, at most 40 times.
    // That is up to 20 seconds of stepped time without any sleeping, enough for an earlier message
    // to give way to the next.
    const auto shown = [&statusBar](const std::u16string& text) {
        for (int i = 0; i < 40 && statusBar.Element()->GetText() != text; ++i) {
            gNow += 500;
            gStatusBarManager->Run();
        }
        return statusBar.Element()->GetText() == text;
    };
    EXPECT_FALSE(gCrateManager->MoveCrate(a, ab));
    EXPECT_TRUE(shown(u"You can't move the crate to be a subcrate of itself"));
    // At the top level "X%%C" would become "C", which is taken. The crate must keep its full name
    // after the refusal.
    EXPECT_FALSE(gCrateManager->MoveCrate(xc, nullptr));
    EXPECT_TRUE(shown(u"You can't drop the crate here because a crate with the same name already exists"));
    EXPECT_EQ(xc->GetName(), u"X%%C");
    EXPECT_EQ(ab->GetParent(), a);
    // Gives the clock back, since it is set for the whole process. The checks above are EXPECTs
    // for that matter too: a failing ASSERT would return before this line.
    platform::SetMillisecondClockForTesting(nullptr);
}

TEST_F(CrateTest, LibraryWideRemovalsReachEveryCrate) {
    CCrate* top = gCrateManager->FindOrCreateCrate(u"Top");
    CCrate* sub = gCrateManager->FindOrCreateCrate(u"Top%%Sub");
    CSongInfo* one = Song(0, u"1.mp3");
    CSongInfo* two = Song(0, u"2.mp3");
    for (CCrate* crate : {top, sub, gCrateManager->GetTrackStack()}) {
        Add(crate, one, false);
        Add(crate, two, false);
    }
    gCrateManager->RemoveSongEverywhere(one);
    EXPECT_EQ(gCrateManager->CountSongInCrates(one), 0);
    // Three because the count covers the top-level crate, its sub-crate and the "Track Stack".
    EXPECT_EQ(gCrateManager->CountSongInCrates(two), 3);
    // Emptying the library empties the top-level crates; their sub-crates keep their entries.
    gCrateManager->ClearAllCrates();
    EXPECT_EQ(top->GetCount(), 0);
    EXPECT_EQ(gCrateManager->GetTrackStack()->GetCount(), 0);
    EXPECT_EQ(sub->GetCount(), 1);
}

TEST_F(CrateTest, ADropMakesACrateForItsFilesAndOneForEachFolderAndPlaylist) {
    Load(0);
    const std::string music = volumes[0] + "/Music";
    fs::create_directories(music + "/Techno");
    fs::create_directories(base + "/Taken");
    for (const char* name : {"/a.mp3", "/b.mp3", "/Techno/t.mp3"}) std::ofstream(music + name) << "x";
    std::ofstream(base + "/Taken/k.wav") << "x";
    // Entries are relative to the playlist's own folder. "missing.mp3" has no file, so three
    // entries give a crate of two songs.
    std::ofstream(music + "/Set.m3u8") << "#EXTM3U\r\na.mp3\r\nmissing.mp3\r\nb.mp3";
    gCrateManager->FindOrCreateCrate(u"Taken");
    const std::u16string m = Wide(music);
    // The two loose files are deliberately apart in the list: they still share one crate, "crate
    // 1". The folders come once with and once without a trailing separator.
    gCrateManager->CreateCratesFromDrop({{CrateDropItem::kFile, m + u"/a.mp3", nullptr},
                                         {CrateDropItem::kFolder, m + u"/Techno/", nullptr},
                                         {CrateDropItem::kPlaylist, m + u"/Set.m3u8", nullptr},
                                         {CrateDropItem::kFile, m + u"/b.mp3", nullptr},
                                         {CrateDropItem::kFolder, Wide(base) + u"/Taken", nullptr}});
    CDirectoryReaderManager* scanner = gDatabaseManager->GetFolderScanner();
    // The scan advances through Run, so the condition itself has to keep calling it; waiting on
    // IsBusy alone would not drive it. The folder crates are complete only once it is idle.
    ASSERT_TRUE(testfiles::WaitUntil([scanner] {
        scanner->Run();
        return !scanner->IsBusy();
    }));
    EXPECT_EQ(gCrateManager->FindCrateByName(u"crate 1")->GetCount(), 2);
    CCrate* set = gCrateManager->FindCrateByName(u"Set");
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->GetCount(), 2);
    CCrate* techno = gCrateManager->FindCrateByName(u"Techno");
    ASSERT_NE(techno, nullptr);
    EXPECT_TRUE(techno->ContainsSong(Song(0, u"Music/Techno/t.mp3")));
    // "Taken" exists: the folder fills a new numbered crate.
    CCrate* taken = gCrateManager->FindCrateByName(u"crate 2");
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->GetCount(), 1);
}

}  // namespace
