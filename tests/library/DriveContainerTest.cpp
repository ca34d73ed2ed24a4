// Drive containers on real library folders made at test time: what a load reads and announces, the
// crate order and collapsed files, the backup test, progress texts, appends by the drive thread, a
// volume that cannot be written, and the files a crash or a damaged disk left: empty ones, damaged
// ones, ones of another version, and what unfinished writes left beside them.
#include "../support/BusSpy.h"
#include "../support/StatusBarRig.h"
#include "LibraryScope.h"
#include "SongDatabaseFileBytes.h"
#include "TestJournal.h"

#include "core/TextUtils.h"
#include "library/Crate.h"
#include "library/CrateJournal.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/ProgressText.h"
#include "library/RecordFile.h"
#include "library/SmartCrateJournal.h"
#include "library/SongDatabase.h"
#include "library/SongDatabaseJournal.h"
#include "media/EntryData.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testfiles::ReadBytes;
using testfiles::WriteBytes;

std::u16string Wide(const std::string& text) { return platform::FileNameFromUtf8(text); }

void WriteRecordFile(const std::string& path, const std::vector<std::vector<std::pair<std::u16string, std::u16string>>>& records) {
    CRecordManager file;
    file.SetPath(Wide(path));
    ASSERT_TRUE(file.OpenForWrite());
    for (const auto& record : records) {
        file.BeginRecord();
        for (const auto& [key, value] : record) file.WriteItem(key, value);
        file.EndRecord();
    }
    ASSERT_TRUE(file.Close());
}

// The values of the key in every record of the file, in order; none when it cannot be opened.
std::vector<std::u16string> RecordValues(const std::string& path, const char16_t* key) {
    std::vector<std::u16string> found;
    CRecordManager file;
    file.SetPath(Wide(path));
    if (!file.OpenForRead()) return found;
    while (file.ReadRecord())
        for (bool f = file.FindItem(key); f; f = file.FindNextItem(key)) found.push_back(file.GetCurrentValue());
    file.Close();
    return found;
}

// A crate file (a smart crate file with CSmartCrateJournal) with its version field alone.
template <class Journal = CCrateJournal>
void WriteCrateFile(const std::string& path) {
    Journal journal(0, u"", nullptr);
    journal.SetPath(Wide(path));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(journal.WriteHeader(fd));
    ::close(fd);
}

// The millisecond clock stepped by the test, for the status bar's display times.
std::atomic<uint32_t> gNow{1000};
uint32_t SteppedClock() { return gNow.load(); }
struct SteppedClockScope {
    SteppedClockScope() { platform::SetMillisecondClockForTesting(&SteppedClock); }
    ~SteppedClockScope() { platform::SetMillisecondClockForTesting(nullptr); }
};

class RecordingProgress : public CProgressText {
public:
    void SetText(const char16_t* text) override {
        std::lock_guard<std::mutex> guard(mutex);
        texts.emplace_back(text ? text : u"");
    }
    std::vector<std::u16string> Texts() {
        std::lock_guard<std::mutex> guard(mutex);
        return texts;
    }
    std::mutex mutex;
    std::vector<std::u16string> texts;
};

// A container whose song database journal is a note journal; optionally one that only a queued
// change wakes.
class NoteDriveContainer : public CDriveContainer {
public:
    NoteDriveContainer(uint16_t id, std::u16string root, bool wakeOnly) : CDriveContainer(id, root, u"notes"), mWakeOnly(wakeOnly) {
        delete mDatabaseJournal;
        mDatabaseJournal = notes = new CTestJournal(u"", id, root, CJournal::kFolderLibrary);
    }
    ~NoteDriveContainer() override { StopThread(); }
    uint32_t GetWaitTimeout() override { return mWakeOnly ? 0 : CDriveContainer::GetWaitTimeout(); }
    void DoWork() override {
        passes.fetch_add(1);
        CDriveContainer::DoWork();
    }
    CTestJournal* notes;
    // The drive thread's passes so far.
    std::atomic<int> passes{0};

private:
    bool mWakeOnly;
};

class DriveContainerTest : public ::testing::Test {
protected:
    // The volume's container, its library loaded.
    CDriveContainer* Load() {
        CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(driveId, root, u"stick");
        EXPECT_TRUE(testfiles::WaitUntil([drive] { return drive->IsLoaded(); }));
        return drive;
    }
    // The status bar's text once the texts posted before the one that begins so have had their turn.
    // The drive thread posts what its load found just after the container counts as loaded, so the
    // bar is stepped until the text comes rather than a fixed number of times.
    static std::u16string StatusText(const StatusBarRig& statusBar, const std::u16string& start) {
        testfiles::WaitUntil([&] {
            gNow += 500;
            gStatusBarManager->Run();
            return statusBar.Element()->GetText().rfind(start, 0) == 0;
        });
        return statusBar.Element()->GetText();
    }
    // The crate's songs below the root, in its order.
    std::vector<std::u16string> Stored(CCrate* crate) {
        std::vector<std::u16string> paths;
        if (!crate) return paths;
        crate->Lock();
        for (CSongInfo* song = crate->First(); song; song = crate->Next()) paths.push_back(song->GetPath().substr(root.size()));
        crate->Unlock();
        return paths;
    }
    std::vector<std::u16string> DatabaseSongs() {
        std::vector<std::u16string> paths;
        gDatabaseManager->GetSongDatabase()->ForEachSong([&](CSongInfo* song) { paths.push_back(song->GetPath().substr(root.size())); });
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    std::string base = LibraryScope::TestFolder();
    std::string volume = base + "/stick";
    std::string library = volume + "/_Velmar_";
    std::u16string root = Wide(volume + "/");
    uint16_t driveId = CDatabaseManager::GetDriveIdForRoot(root);
    LibraryScope scope{base, {volume}};
};

TEST_F(DriveContainerTest, AVolumeWithoutALibraryLoadsNothingAndSaysSo) {
    BusSpy spy({kSortCrates, kReorderedCrates, kFinishedReadingSelectorCollapsedStates, kChangedCrates, kImportFinished});
    CDriveContainer* drive = Load();
    // The end of the load is announced right after the container counts as loaded.
    EXPECT_TRUE(testfiles::WaitUntil([&spy] {
        DispatchPostedMessages();
        return spy.Count(kImportFinished) > 0;
    }));
    for (int32_t id : {kSortCrates, kFinishedReadingSelectorCollapsedStates, kChangedCrates, kImportFinished})
        EXPECT_EQ(spy.Count(id), 1) << id;
    EXPECT_EQ(spy.Count(kReorderedCrates), 0);
    for (const BusSpy::Entry& entry : spy.Entries()) EXPECT_EQ(entry.q, reinterpret_cast<intptr_t>(drive));
    EXPECT_FALSE(drive->IsBackupDue());
    EXPECT_FALSE(drive->IsHomeDrive());
    EXPECT_TRUE(LibraryScope::CrateOrder().empty());
    EXPECT_FALSE(fs::exists(library));
    EXPECT_FALSE(fs::exists(volume + "/_Plovastrind_"));
}

TEST_F(DriveContainerTest, TheCrateOrderFileOrdersTheCratesItNames) {
    struct Case {
        bool newOrder, oldOrder;
        int32_t announced;
    } cases[] = {{true, true, kSortCrates}, {false, true, kReorderedCrates}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newOrder);
        fs::remove_all(library);
        fs::create_directories(library + "/Subcrates");
        for (const char* name : {"A", "B", "C"}) WriteCrateFile(library + "/Subcrates/" + name + ".crate");
        if (c.newOrder) WriteRecordFile(library + "/neworder.pref", {{{u"crate", u"B"}, {u"crate", u"A"}}});
        if (c.oldOrder) WriteRecordFile(library + "/order.pref", {{{u"crate", c.newOrder ? u"A" : u"B"}, {u"crate", c.newOrder ? u"C" : u"A"}}});
        delete gCrateManager;
        gCrateManager = new CCrateManager;
        for (const char16_t* name : {u"A", u"B", u"C"}) gCrateManager->FindOrCreateCrate(name);
        BusSpy spy({kSortCrates, kReorderedCrates, kReadSongContainerProperties});
        Load();
        DispatchPostedMessages();
        EXPECT_EQ(LibraryScope::CrateOrder(), (std::vector<std::u16string>{u"C", u"B", u"A"}));
        EXPECT_EQ(spy.Count(c.announced), 1);
        EXPECT_EQ(spy.Count(kSortCrates) + spy.Count(kReorderedCrates), 1);
        EXPECT_EQ(spy.Count(kReadSongContainerProperties), 3);
        EXPECT_EQ(gCrateManager->GetCratesReadCount(), 3);
        gDatabaseManager->RemoveDriveContainer(driveId, false);
    }
}

TEST_F(DriveContainerTest, CratesComeFromTheirFilesWithTheirParentsAndSafeNames) {
    fs::create_directories(library + "/Subcrates/Videos");
    WriteCrateFile(library + "/Subcrates/Club%%House.crate");
    WriteCrateFile(library + "/Subcrates/AC\xe2\x88\x95" "DC.crate");  // "AC/DC"
    WriteCrateFile(library + "/Subcrates/Videos/Clips.crate");
    WriteCrateFile(library + "/Subcrates/.hidden.crate");
    fs::create_directories(library + "/Subcrates/Folder.crate");
    testfiles::WriteBytes(library + "/Subcrates/Broken.crate", {0x76, 0x72, 0x73, 0x6E, 0, 0, 0, 4, 0, 0x32, 0, 0x2E});
    CDriveContainer* drive = Load();
    std::vector<std::u16string> order = LibraryScope::CrateOrder();
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<std::u16string>{u"AC/DC", u"Broken", u"Clips", u"Club", u"Club%%House"}));
    CCrate* house = gCrateManager->FindCrateByName(u"Club%%House");
    ASSERT_NE(house, nullptr);
    EXPECT_EQ(house->GetParent(), gCrateManager->FindCrateByName(u"Club"));
    EXPECT_EQ(house->GetShortName(), u"House");
    // The crate read from "Videos" keeps its own name in "Subcrates".
    CCrateJournal* clips = drive->FindCrateJournal(gCrateManager->FindCrateByName(u"Clips"));
    ASSERT_NE(clips, nullptr);
    EXPECT_EQ(clips->GetName(), Wide(library + "/Subcrates/Clips.crate"));
    CCrateJournal* slash = drive->FindCrateJournal(gCrateManager->FindCrateByName(u"AC/DC"));
    ASSERT_NE(slash, nullptr);
    EXPECT_EQ(slash->GetName(), Wide(library + "/Subcrates/AC\xe2\x88\x95" "DC.crate"));
    EXPECT_EQ(gCrateManager->GetCratesReadCount(), 4);
}

TEST_F(DriveContainerTest, ABackupIsDueAfterSevenDays) {
    struct Case {
        int ageDays;  // -1: no backup folder
        bool due;
    } cases[] = {{-1, true}, {8, true}, {6, false}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ageDays);
        fs::remove_all(library + "Backup");
        fs::create_directories(library);
        if (c.ageDays >= 0) {
            fs::create_directories(library + "Backup");
            fs::last_write_time(library + "Backup", fs::file_time_type::clock::now() - std::chrono::hours(24 * c.ageDays));
        }
        EXPECT_EQ(Load()->IsBackupDue(), c.due);
        gDatabaseManager->RemoveDriveContainer(driveId, false);
    }
}

// While a volume loads, each crate's name follows "Loading Crates: " in the progress text, and on
// the home volume each smart crate's follows "Loading Smart Crates: ", when it is short enough for
// the text; a longer name loads without one. The text is emptied at the end.
TEST_F(DriveContainerTest, CrateNamesShowWhileTheyLoadUnlessTooLong) {
    struct Case {
        bool home;
        const char* folder;
        void (*write)(const std::string&);
        const char* extension;
        std::u16string prefix;
        size_t longest;
    } cases[] = {{false, "/Subcrates", &WriteCrateFile<CCrateJournal>, ".crate", u"Loading Crates: ", 238},
                 {true, "/SmartCrates", &WriteCrateFile<CSmartCrateJournal>, ".scrate", u"Loading Smart Crates: ", 232}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string folder = (c.home ? scope.Home().DataFolder() : library) + c.folder;
        fs::create_directories(folder);
        const std::string shown(c.longest, 's'), hidden(c.longest + 1, 'h');
        for (const std::string& name : {shown, hidden}) c.write(folder + "/" + name + c.extension);
        RecordingProgress progress;
        gDatabaseManager->SetProgressText(&progress);
        const std::u16string volume = c.home ? u"/" : root;
        CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(CDatabaseManager::GetDriveIdForRoot(volume), volume, u"v");
        ASSERT_TRUE(testfiles::WaitUntil([drive] { return drive->IsLoaded(); }));
        ASSERT_EQ(drive->IsHomeDrive(), c.home);
        gDatabaseManager->SetProgressText(nullptr);
        const std::vector<std::u16string> texts = progress.Texts();
        EXPECT_EQ(std::count(texts.begin(), texts.end(), c.prefix + Wide(shown)), 1);
        for (const std::u16string& text : texts) EXPECT_EQ(text.find(Wide(hidden)), std::u16string::npos);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), u"");
        EXPECT_NE(gCrateManager->FindCrateByName(Wide(hidden)), nullptr);
        gDatabaseManager->RemoveDriveContainer(drive->GetDriveId(), false);
    }
}

TEST_F(DriveContainerTest, TheOrderAndCollapsedFilesNameOnlyCratesOfTheVolume) {
    fs::create_directories(library);
    CDriveContainer* drive = Load();
    CCrate* held = gCrateManager->FindOrCreateCrate(u"Held");
    CCrate* empty = gCrateManager->FindOrCreateCrate(u"Empty");
    CCrate* kept = gCrateManager->FindOrCreateCrate(u"Kept");
    CCrate* parent = gCrateManager->FindOrCreateCrate(u"Parent");
    CCrate* child = gCrateManager->FindOrCreateCrate(u"Parent%%Child");
    gCrateManager->FindOrCreateCrate(u"Other");
    kept->AddKeptDrive(driveId);
    CSongInfo* song = gDatabaseManager->FindOrCreateSong(root + u"Music/a.wav");
    CSongInfo* away = gDatabaseManager->FindOrCreateSong(u"/elsewhere/b.wav");
    ASSERT_TRUE(song && away);
    held->AddSong(song, true);
    child->AddSong(song, true);
    gCrateManager->FindCrateByName(u"Other")->AddSong(away, true);
    for (CCrate* crate : {held, empty, parent}) crate->SetCollapsed(true);

    drive->WriteCrateOrder();
    drive->WriteCollapsedStates();
    EXPECT_EQ(RecordValues(library + "/neworder.pref", u"crate"), (std::vector<std::u16string>{u"Held", u"Kept", u"Parent%%Child"}));
    EXPECT_EQ(RecordValues(library + "/collapsed.pref", u"playlist"), (std::vector<std::u16string>{u"Held", u"Parent"}));

    held->RemoveSong(song, true);
    child->RemoveSong(song, true);
    // With no crate of the volume left, both files go; the kept one still names its crate.
    drive->WriteCollapsedStates();
    EXPECT_FALSE(fs::exists(library + "/collapsed.pref"));
    drive->WriteCrateOrder();
    EXPECT_EQ(RecordValues(library + "/neworder.pref", u"crate"), (std::vector<std::u16string>{u"Kept"}));
}

// A reorder sorts the crate tree and the volume's thread writes the sorted order, each crate followed
// by its sub-crates, so the thread that handled the message does not wait on the disk.
TEST_F(DriveContainerTest, AReorderHasTheVolumesThreadWriteTheSortedCrateOrder) {
    fs::create_directories(library);
    ASSERT_TRUE(Load());
    CCrate* parent = gCrateManager->FindOrCreateCrate(u"P");
    CCrate* other = gCrateManager->FindOrCreateCrate(u"Q");
    CCrate* child = gCrateManager->FindOrCreateCrate(u"P%%Kid");
    ASSERT_TRUE(gCrateManager->MoveCrateAfter(child, other));
    CSongInfo* song = gDatabaseManager->FindOrCreateSong(root + u"Music/a.wav");
    ASSERT_TRUE(song);
    for (CCrate* crate : {parent, other, child}) crate->AddSong(song, true);
    const std::string order = library + "/neworder.pref";
    fs::remove(order);

    ASSERT_TRUE(gCrateManager->OnMessage(kReorderedCrates, 0, 0));
    std::vector<std::u16string> written;
    ASSERT_TRUE(testfiles::WaitUntil([&] {
        written = RecordValues(order, u"crate");
        return written.size() == 3;
    }));
    EXPECT_EQ(written, (std::vector<std::u16string>{u"P", u"P%%Kid", u"Q"}));
}

// What is asked of the drive thread while a pass of it runs, once that pass is past the request's
// turn, is written before the thread ends: a crate collapsed while the thread writes the crate
// order, just before the program quits, is still collapsed at the next start.
TEST_F(DriveContainerTest, WhatIsAskedDuringTheDriveThreadsLastPassIsWrittenAsItEnds) {
    fs::create_directories(library);
    NoteDriveContainer drive(driveId, root, true);
    drive.StartThread();
    drive.Wake();
    ASSERT_TRUE(testfiles::WaitUntil([&drive] { return drive.IsLoaded(); }));
    CCrate* crate = gCrateManager->FindOrCreateCrate(u"Sets");
    CSongInfo* song = CreateSongForPath(driveId, root + u"Music/a.wav", false, false, false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    crate->Lock();
    crate->AddSong(song, false);
    crate->Unlock();
    crate->SetCollapsed(true);

    // The pass that writes the order waits on the crate list, held here, past its look at the
    // collapsed crates; the collapse is asked for meanwhile and the thread is stopped.
    gCrateManager->LockCrates();
    const int before = drive.passes.load();
    drive.OnMessage(kWriteCrateOrder, reinterpret_cast<intptr_t>(&drive), reinterpret_cast<intptr_t>(&drive));
    const bool passStarted = testfiles::WaitUntil([&] { return drive.passes.load() > before; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    drive.OnMessage(kWriteCrateCollapsedStates, 0, 0);
    std::thread stopping([&drive] { drive.StopThread(); });
    const bool stopAsked = testfiles::WaitUntil([&drive] { return drive.IsStopped(); });
    gCrateManager->UnlockCrates();
    stopping.join();
    song->Release();
    ASSERT_TRUE(passStarted);
    ASSERT_TRUE(stopAsked);

    EXPECT_EQ(RecordValues(library + "/neworder.pref", u"crate"), (std::vector<std::u16string>{u"Sets"}));
    EXPECT_EQ(RecordValues(library + "/collapsed.pref", u"playlist"), (std::vector<std::u16string>{u"Sets"}));
}

TEST_F(DriveContainerTest, AQueuedChangeWakesTheDriveThreadWhichAppendsIt) {
    fs::create_directories(library);
    NoteDriveContainer drive(driveId, root, true);
    drive.StartThread();
    drive.Wake();
    ASSERT_TRUE(testfiles::WaitUntil([&drive] { return drive.IsLoaded(); }));
    const std::string file = library + "/database";
    EXPECT_FALSE(fs::exists(file));
    ASSERT_TRUE(drive.notes->QueueNote(u"one"));
    ASSERT_TRUE(testfiles::WaitUntil([&] { return fs::exists(file) && !drive.notes->HasPendingChanges(); }));
    for (const char16_t* note : {u"two", u"three"}) drive.notes->QueueNote(note);
    drive.StopThread();  // the thread's end appends what is still queued
    CTestJournal reader(Wide(file));
    ASSERT_TRUE(reader.Read());
    EXPECT_EQ(reader.notes, (std::vector<std::u16string>{u"one", u"two", u"three"}));
}

TEST_F(DriveContainerTest, AtRestTheDriveThreadSleepsUntilAChangeOrARequestWakesIt) {
    fs::create_directories(library);
    NoteDriveContainer drive(driveId, root, false);
    drive.StartThread();
    ASSERT_TRUE(testfiles::WaitUntil([&drive] { return drive.IsLoaded(); }));
    // Polling would have made dozens of passes meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int settled = drive.passes.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(drive.passes.load(), settled);

    const std::string file = library + "/database";
    ASSERT_TRUE(drive.notes->QueueNote(u"one"));
    ASSERT_TRUE(testfiles::WaitUntil([&] { return fs::exists(file) && !drive.notes->HasPendingChanges(); }));
    CTestJournal reader(Wide(file));
    ASSERT_TRUE(reader.Read());
    EXPECT_EQ(reader.notes, (std::vector<std::u16string>{u"one"}));

    // A request to write the collapsed crates wakes it as well.
    const int appended = drive.passes.load();
    BroadcastMessage(kWriteCrateCollapsedStates, 0, 0);
    EXPECT_TRUE(testfiles::WaitUntil([&] { return drive.passes.load() > appended; }));
    drive.StopThread();
}

TEST_F(DriveContainerTest, AVolumeThatCannotBeWrittenIsToldOnceAndTakesNoMoreChanges) {
    SteppedClockScope clock;
    StatusBarRig statusBar;
    fs::create_directories(library + "/database");  // a folder where the file should be
    fs::create_directories(library + "/Subcrates/Set.crate");
    CDriveContainer* drive = Load();
    CTestJournal first(Wide(library + "/database"), driveId, root, CJournal::kFolderLibrary);
    CTestJournal second(Wide(library + "/Subcrates/Set.crate"), driveId, root, CJournal::kFolderSubcrates);
    for (CTestJournal* journal : {&first, &second}) {
        journal->QueueNote(u"lost");
        journal->FlushPendingChanges();
        EXPECT_TRUE(journal->HasWriteFailed());
        EXPECT_FALSE(journal->QueueNote(u"refused"));
    }
    EXPECT_TRUE(drive->IsUnwritable());
    EXPECT_EQ(drive->FindOrCreateCrateJournal(gCrateManager->FindOrCreateCrate(u"New")), nullptr);
    EXPECT_FALSE(fs::exists(library + "/Subcrates/New.crate"));

    std::ifstream log(scope.Home().DataFolder() + "/SongDatabaseJournal.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    const std::string line = "the library on stick (" + volume + "/) is no longer written";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
    // The texts queued before it ("Loading Crates") go first.
    for (int i = 0; i < 20 && statusBar.Element()->GetText().rfind(u"Error", 0) != 0; ++i) {
        gNow += 500;
        gStatusBarManager->Run();
    }
    EXPECT_EQ(statusBar.Element()->GetText(),
              u"Error: The library on stick (" + Wide(volume) + u"/) cannot be written: its changes are not saved");
}

// A file made by a writer killed before it wrote the version field holds nothing: it is no file of
// another version, and what the user adds afterwards is kept in it.
TEST_F(DriveContainerTest, AnEmptyDatabaseOrCrateFileIsNewAndKeepsWhatIsAddedAfterIt) {
    const std::string database = library + "/database V2", crateFile = library + "/Subcrates/Set.crate";
    for (const testfiles::Bytes& empty : {testfiles::Bytes{}, testfiles::Bytes{'v', 'r', 's', 'n', 0}}) {
        SCOPED_TRACE(empty.size());
        delete gCrateManager;
        gCrateManager = new CCrateManager;
        fs::remove_all(library);
        fs::create_directories(library + "/Subcrates");
        testfiles::WriteBytes(database, empty);
        testfiles::WriteBytes(crateFile, empty);
        CDriveContainer* drive = Load();
        EXPECT_FALSE(fs::exists(database));
        EXPECT_FALSE(fs::exists(crateFile));
        EXPECT_TRUE(drive->GetSongDatabaseJournal()->IsRewritable());
        CCrate* crate = gCrateManager->FindCrateByName(u"Set");
        ASSERT_NE(crate, nullptr);
        CSongInfo* song = gDatabaseManager->FindOrCreateSong(root + u"Music/kept.mp3", false, true);
        ASSERT_NE(song, nullptr);
        crate->Lock();
        crate->AddSong(song, true);
        crate->Unlock();
        ASSERT_TRUE(testfiles::WaitUntil([drive] { return LibraryScope::AllWritten(drive); }));
        // Closed without a save: what the appends wrote is all there is.
        gDatabaseManager->RemoveDriveContainer(driveId, false);
        delete gCrateManager;
        gCrateManager = new CCrateManager;
        Load();
        EXPECT_EQ(DatabaseSongs(), (std::vector<std::u16string>{u"Music/kept.mp3"}));
        EXPECT_EQ(Stored(gCrateManager->FindCrateByName(u"Set")), (std::vector<std::u16string>{u"Music/kept.mp3"}));
        gDatabaseManager->RemoveDriveContainer(driveId, false);
    }
}

// A damaged length inside the song database and a crate file: every record after it is read, each
// file is kept as it was beside it, the user is told which file and what was kept, and the save at
// exit writes both whole again.
TEST_F(DriveContainerTest, DamagedFilesAreReadPastTheDamageKeptToldOfAndWrittenWholeAtExit) {
    using namespace dbfile;
    SteppedClockScope clock;
    StatusBarRig statusBar;
    CEntryDataTable table;
    table.AddColumn(kFieldArtist, 100, true);
    TableAnswer answer(&table);
    fs::create_directories(library + "/Subcrates");
    const std::string database = library + "/database V2", crateFile = library + "/Subcrates/Set.crate";
    const std::vector<std::u16string> names = {u"a.mp3", u"b.mp3", u"c.mp3", u"d.mp3"};
    Bytes songs = Header(), tracks = Text("vrsn", u"1.0/Velmar Plovastrind Crate");
    for (size_t i = 0; i < names.size(); ++i) {
        Bytes song = PlainSong(u"mp3", names[i]), track = Record("otrk", {Text("ptrk", names[i])});
        if (i == 1) {
            // b's length runs past the end of the database; in the crate file it takes in c and a
            // part of d.
            song = WithLength(song, 0x00FFFFFF);
            track = WithLength(track, static_cast<uint32_t>(track.size() - 8 + 30));
        }
        Append(songs, song);
        Append(tracks, track);
    }
    WriteBytes(database, songs);
    WriteBytes(crateFile, tracks);
    CDriveContainer* drive = Load();
    EXPECT_EQ(DatabaseSongs(), names);
    EXPECT_EQ(Stored(gCrateManager->FindCrateByName(u"Set")), names);
    EXPECT_EQ(ReadBytes(database + " (damaged)"), songs);
    EXPECT_EQ(ReadBytes(crateFile + " (damaged)"), tracks);
    EXPECT_TRUE(drive->GetSongDatabaseJournal()->IsRewritable());
    // The first file's text, with the count of the others, once the load's own texts are through.
    EXPECT_EQ(StatusText(statusBar, u"Warning"), u"Warning: " + Wide(database) +
                                                    u" was damaged: every record after the damage was kept, and the file as it was is "
                                                    u"kept as " +
                                                    Wide(database) + u" (damaged) (and 1 more in SongDatabaseJournal.log)");

    gDatabaseManager->CloseAllDrives();
    const std::string written = Describe(ReadBytes(database)), crateWritten = Describe(ReadBytes(crateFile));
    EXPECT_EQ(written.find("runs past the end"), std::string::npos) << written;
    EXPECT_EQ(crateWritten.find("runs past the end"), std::string::npos) << crateWritten;
    for (const std::u16string& name : names) {
        const std::string path = "\"" + platform::FileNameToUtf8(name) + "\"";
        EXPECT_NE(written.find("pfil=" + path), std::string::npos) << written;
        EXPECT_NE(crateWritten.find("ptrk=" + path), std::string::npos) << crateWritten;
    }
    EXPECT_EQ(ReadBytes(database + " (damaged)"), songs);
    EXPECT_EQ(ReadBytes(crateFile + " (damaged)"), tracks);
}

TEST_F(DriveContainerTest, AFileOfAnotherVersionIsKeptAsItIsAndShownToTheUser) {
    using namespace dbfile;
    SteppedClockScope clock;
    StatusBarRig statusBar;
    fs::create_directories(library + "/Subcrates");
    const std::string database = library + "/database V2";
    const Bytes foreign = Concat({Header(u"3.0/Velmar Plovastrind Database"), PlainSong(u"mp3", u"a.mp3")});
    WriteBytes(database, foreign);
    WriteBytes(library + "/Subcrates/Set.crate", Text("vrsn", u"2.0/Velmar Plovastrind Crate"));
    Load();
    EXPECT_EQ(StatusText(statusBar, u"Warning"),
              u"Warning: " + Wide(database) +
                  u" has a version this program does not read: it is kept as it is, and the changes to it are not saved (and 1 more "
                  u"in SongDatabaseJournal.log)");
    std::ifstream log(scope.Home().DataFolder() + "/SongDatabaseJournal.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Warning: " + library + "/Subcrates/Set.crate has a version this program does not read"), std::string::npos)
        << text;
    gDatabaseManager->CloseAllDrives();
    EXPECT_EQ(ReadBytes(database), foreign);
}

// What a write killed before its end left beside the library's files goes at the next load: a
// " (safe)" copy beside a whole file, one that holds nothing, the temporary files of the crate order
// and collapsed files, a video crate's copy. A copy beside a missing file takes its place.
TEST_F(DriveContainerTest, WhatUnfinishedWritesLeftBesideTheFilesGoesAtTheNextLoad) {
    using namespace dbfile;
    const Bytes crateHeader = Text("vrsn", u"1.0/Velmar Plovastrind Crate");
    const Bytes track = Concat({crateHeader, Record("otrk", {Text("ptrk", u"a.mp3")})});
    const std::map<std::string, Bytes> files = {
        {"database V2", Concat({Header(), PlainSong(u"mp3", u"a.mp3")})},
        {"database V2 (safe)", Header()},
        {"Subcrates/Set.crate", track},
        {"Subcrates/Set.crate (safe)", crateHeader},
        {"Subcrates/New.crate (safe)", track},
        {"Subcrates/Nothing.crate (safe)", {}},
        {"Subcrates/Videos/Set.crate safe", track},
        {"Crates/Set.crate", track},
        {"Crates/Set.crate (safe)", crateHeader},
        {"Crates/Gone.crate (safe)", track},
        {"neworder.pref.tmp-AbC123", {0, 'x'}},
        {"collapsed.pref.tmp-xyz789", {0, 'x'}},
    };
    for (const auto& [name, bytes] : files) {
        fs::create_directories(fs::path(library + "/" + name).parent_path());
        WriteBytes(library + "/" + name, bytes);
    }
    Load();
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(library)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with("safe)") || name.ends_with(" safe") || name.find(".tmp-") != std::string::npos) left.push_back(name);
    }
    EXPECT_TRUE(left.empty()) << testing::PrintToString(left);
    EXPECT_EQ(DatabaseSongs(), (std::vector<std::u16string>{u"a.mp3"}));
    EXPECT_EQ(ReadBytes(library + "/Subcrates/New.crate"), track);
    EXPECT_EQ(Stored(gCrateManager->FindCrateByName(u"New")), (std::vector<std::u16string>{u"a.mp3"}));
    EXPECT_EQ(gCrateManager->FindCrateByName(u"Nothing"), nullptr);
    EXPECT_EQ(ReadBytes(library + "/Crates/Gone.crate"), track);
    EXPECT_EQ(ReadBytes(library + "/Crates/Set.crate"), track);
}

}  // namespace
