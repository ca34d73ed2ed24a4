// The play history on the home volume, through the history manager and the home volume's drive
// container as the program runs them, checked on the files' bytes: every change reaches
// "history.database" and the sessions' files, the history comes back after a restart numbered on (a
// session made before it came in numbered again above it), and files that cannot be read whole are
// named, kept as they are and never written over while everything else goes on.
#include "../support/StatusBarRig.h"
#include "LibraryScope.h"
#include "SongDatabaseFileBytes.h"
#include "SongReviewRig.h"

#include "core/StatusBar.h"
#include "library/SongReviewJournal.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using namespace dbfile;
using namespace songreview;
using testfiles::ReadBytes;
using testfiles::WriteBytes;

Bytes FieldsOf(CEntry* entry) {
    const std::vector<uint8_t> fields = entry->GetFieldStore().Serialize(true);
    return Bytes(fields.begin(), fields.end());
}
Bytes Kind() { return Text("vrsn", u"1.0/Velmar Plovastrind Review"); }
Bytes SessionRecord(CEntry* session) { return Record("oses", {Field("adat", FieldsOf(session))}); }
Bytes EntryRecord(CEntry* entry) { return Record("oent", {Field("adat", FieldsOf(entry))}); }

// A session's file as it holds the session's entries now.
Bytes SessionFileOf(CSongReviewSession* session) {
    Bytes file = Kind();
    for (void* item = session->GetEntries().First(); item; item = session->GetEntries().Next())
        Append(file, EntryRecord(static_cast<CEntry*>(item)));
    return file;
}

// "history.database" as the exit writes it: one record per session.
Bytes HistoryFileOf(CSongReviewManager* history) {
    Bytes file = Kind();
    for (void* item = history->GetSessions().First(); item; item = history->GetSessions().Next())
        Append(file, SessionRecord(static_cast<CEntry*>(item)));
    return file;
}

std::vector<int32_t> Numbers(CLinkedContainerList& list) {
    std::vector<int32_t> numbers;
    for (void* item = list.First(); item; item = list.Next()) numbers.push_back(static_cast<CEntry*>(item)->GetUniqueId());
    return numbers;
}

std::string JournalLog(const std::string& dataFolder) {
    std::ifstream log(dataFolder + "/SongDatabaseJournal.log");
    return std::string((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
}

// The status bar's millisecond clock, stepped by the test.
std::atomic<uint32_t> gStatusNow{1000};
uint32_t StatusClock() { return gStatusNow.load(); }

class HistoryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        gNow = kMidnightUtc;
        SetSongReviewClockForTesting(&FakeNow);
    }
    void TearDown() override {
        Exit();
        SetSongReviewClockForTesting(nullptr);
    }

    // The program starts on the home: the library's managers and the history, then, with `load`, the
    // home volume, whose load hands the stored history over at the next frame tick.
    void Start(bool load = true) {
        scope = std::make_unique<LibraryScope>(base);
        data = scope->Home().DataFolder();
        manager = new CSongReviewManager;
        gSongReviewManager = manager;
        if (load) LoadHome();
    }
    void LoadHome() {
        const std::u16string root = u"/";
        CDriveContainer* home = gDatabaseManager->FindOrAddDriveContainer(CDatabaseManager::GetDriveIdForRoot(root), root, u"home");
        // The load's end is posted to the history manager after the volume counts as loaded.
        ASSERT_TRUE(testfiles::WaitUntil([this, home] {
            DispatchPostedMessages();
            return home->IsLoaded() && manager->GetJournal() != nullptr;
        }));
        ASSERT_TRUE(home->IsHomeDrive());
        ASSERT_EQ(manager->GetJournal(), home->GetHistoryJournal());
    }
    // The exit: the home volume saved and closed, then the history gone.
    void Exit() {
        if (!scope) return;
        gDatabaseManager->CloseAllDrives();
        delete manager;
        manager = nullptr;
        gSongReviewManager = nullptr;
        scope.reset();
    }
    // The frame tick hands the changes over; the drive thread writes them.
    void WaitForFile(const std::string& name, const Bytes& bytes) {
        DispatchPostedMessages();
        EXPECT_TRUE(testfiles::WaitUntil([&] { return fs::exists(Path(name)) && ReadBytes(Path(name)) == bytes; })) << name;
    }
    std::string Path(const std::string& name) const { return data + "/History/" + name; }
    CSongReviewSession* Session(int32_t number) {
        auto* found = manager->GetSessions().FindItem([number](void* item) { return static_cast<CSongReviewSession*>(item)->GetNumber() == number; });
        return static_cast<CSongReviewSession*>(found);
    }
    static CSongInfo* Song(const char16_t* path) { return gDatabaseManager->FindOrCreateSong(path); }
    std::vector<std::u16string> Paths(CSongReviewSession* session) {
        std::vector<std::u16string> paths;
        for (void* item = session->GetEntries().First(); item; item = session->GetEntries().Next()) {
            const char16_t* path = static_cast<CEntry*>(item)->GetFieldText(kFieldPath);
            paths.emplace_back(path ? path : u"");
        }
        return paths;
    }

    std::string base = LibraryScope::TestFolder();
    std::string data;
    std::unique_ptr<LibraryScope> scope;
    CSongReviewManager* manager = nullptr;
};

TEST_F(HistoryFileTest, EveryChangeReachesTheFilesAndTheHistoryComesBackAfterARestartNumberedOn) {
    Start();
    for (const auto& [path, deck] : {std::pair{u"/music/a.mp3", 1}, std::pair{u"/music/b.mp3", 2}, std::pair{u"/music/x.mp3", 2},
                                     std::pair{u"/music/c.mp3", 1}})
        manager->AddSongToReview(Song(path), deck);
    CSongReviewSession* first = manager->GetNewestSession();
    ASSERT_EQ(Numbers(first->GetEntries()), (std::vector<int32_t>{3, 4, 5, 6}));
    WaitForFile("Sessions/1.session", SessionFileOf(first));
    // A track taken out of the session leaves its file.
    manager->RemoveEntryFromHistory(static_cast<CSongReviewEntry*>(first->GetEntries().At(2)));
    manager->EndLiveSession();
    WaitForFile("Sessions/1.session", SessionFileOf(first));
    gNow += 3600;
    manager->AddSongToReview(Song(u"/music/d.mp3"), 2);
    CSongReviewSession* second = manager->GetNewestSession();
    ASSERT_EQ(second->GetNumber(), 7);
    // A session removed takes its file with it.
    manager->EndLiveSession();
    manager->AddSongToReview(Song(u"/music/gone.mp3"), 1);
    CSongReviewSession* removed = manager->GetNewestSession();
    ASSERT_EQ(removed->GetNumber(), 10);
    WaitForFile("Sessions/10.session", SessionFileOf(removed));
    manager->RemoveSession(removed);
    DispatchPostedMessages();
    EXPECT_TRUE(testfiles::WaitUntil([this] { return !fs::exists(Path("Sessions/10.session")); }));
    // The second session is still live when the program stops without its exit's end of it.
    WaitForFile("Sessions/7.session", SessionFileOf(second));
    // At the exit the history file holds each session once.
    const Bytes history = HistoryFileOf(manager);
    Exit();
    EXPECT_EQ(ReadBytes(Path("history.database")), history);
    const Bytes firstFile = ReadBytes(Path("Sessions/1.session"));

    // The next run plays a track before the home volume's load is in: that session and its track are
    // numbered again above everything stored, and no stored file is written over.
    gNow += 7200;
    Start(false);
    manager->AddSongToReview(Song(u"/music/e.mp3"), 1);
    ASSERT_EQ(manager->GetNewestSession()->GetNumber(), 1);
    LoadHome();
    EXPECT_EQ(Numbers(manager->GetSessions()), (std::vector<int32_t>{1, 7, 10}));
    CSongReviewSession* stored = Session(1);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(Paths(stored), (std::vector<std::u16string>{u"/music/a.mp3", u"/music/b.mp3", u"/music/c.mp3"}));
    EXPECT_EQ(Numbers(stored->GetEntries()), (std::vector<int32_t>{3, 4, 6}));
    // The history table's workers hold what its rows show and let go of it: the stored session and
    // its tracks stay the history's.
    HoldAndLetGo({stored, static_cast<CSongReviewEntry*>(stored->GetEntries().PeekFirst())});
    EXPECT_EQ(Numbers(stored->GetEntries()), (std::vector<int32_t>{3, 4, 6}));
    EXPECT_TRUE(stored->HasEndTime());
    EXPECT_FALSE(stored->IsLive());
    // The session whose run stopped without ending it ends with its last track's start.
    CSongReviewSession* unended = Session(7);
    ASSERT_NE(unended, nullptr);
    EXPECT_EQ(Paths(unended), std::vector<std::u16string>{u"/music/d.mp3"});
    EXPECT_EQ(Int64Field(unended, kFieldSessionEnd), kMidnightUtc + 3600);
    CSongReviewSession* now = Session(10);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(Numbers(now->GetEntries()), std::vector<int32_t>{11});
    int32_t sessionId = 0;
    EXPECT_TRUE(GetEntryInt32(static_cast<CEntry*>(now->GetEntries().PeekFirst()), kFieldSessionId, sessionId));
    EXPECT_EQ(sessionId, 10);
    EXPECT_EQ(manager->GetNewestSession(), now);
    WaitForFile("Sessions/10.session", SessionFileOf(now));
    EXPECT_EQ(ReadBytes(Path("Sessions/1.session")), firstFile);
    const Bytes again = HistoryFileOf(manager);
    Exit();
    EXPECT_EQ(ReadBytes(Path("history.database")), again);
}

// A session made by hand, as a file of an earlier run holds it.
void MakeSession(CSongReviewSession& session, int32_t number, const char16_t* name) {
    SetEntryInt32(&session, kFieldUniqueId, number, false);
    session.SetFieldText(kFieldSessionName, name, false);
    SetEntryInt64(&session, kFieldSessionStart, kMidnightUtc - 600, false);
    SetEntryInt64(&session, kFieldSessionEnd, kMidnightUtc - 60, false);
}
Bytes TrackRecord(int32_t number, int32_t session, const char16_t* path) {
    CSongReviewEntry entry;
    SetEntryInt32(&entry, kFieldUniqueId, number, false);
    SetEntryInt32(&entry, kFieldSessionId, session, false);
    entry.SetFieldText(kFieldPath, path, false);
    SetEntryBool(&entry, kFieldReviewThreshold, true, false);
    return EntryRecord(&entry);
}
Bytes Cut(Bytes bytes, size_t count) {
    bytes.resize(bytes.size() - count);
    return bytes;
}

TEST_F(HistoryFileTest, SessionFilesCutShortOrOfAnotherVersionAreNamedKeptAndNeverWrittenOver) {
    platform::SetMillisecondClockForTesting(&StatusClock);
    StatusBarRig statusBar;
    CSongReviewSession one, two, three;
    MakeSession(one, 1, u"Monday");
    MakeSession(two, 2, u"Tuesday");
    MakeSession(three, 3, u"Wednesday");
    {
        // The files an earlier run left, on the home the test starts.
        LibraryScope earlier(base);
        const std::string folder = earlier.Home().DataFolder() + "/History/Sessions";
        fs::create_directories(folder);
        WriteBytes(folder + "/../history.database", Concat({Kind(), SessionRecord(&one), SessionRecord(&two), SessionRecord(&three)}));
        WriteBytes(folder + "/1.session", Concat({Kind(), TrackRecord(10, 1, u"/music/1a.mp3"), TrackRecord(11, 1, u"/music/1b.mp3")}));
        WriteBytes(folder + "/2.session", Cut(Concat({Kind(), TrackRecord(20, 2, u"/music/2a.mp3"), TrackRecord(21, 2, u"/music/2b.mp3")}), 5));
        WriteBytes(folder + "/3.session", Concat({Text("vrsn", u"2.0/Velmar Plovastrind Review"), TrackRecord(30, 3, u"/music/3a.mp3")}));
        // A file no session names any more.
        WriteBytes(folder + "/40.session", Concat({Kind(), TrackRecord(41, 40, u"/music/40.mp3")}));
    }
    Start();
    const Bytes damaged = ReadBytes(Path("Sessions/2.session")), otherVersion = ReadBytes(Path("Sessions/3.session")),
                orphan = ReadBytes(Path("Sessions/40.session"));
    EXPECT_EQ(Numbers(manager->GetSessions()), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(Paths(Session(1)), (std::vector<std::u16string>{u"/music/1a.mp3", u"/music/1b.mp3"}));
    EXPECT_EQ(Paths(Session(2)), std::vector<std::u16string>{u"/music/2a.mp3"});
    EXPECT_EQ(Paths(Session(3)), std::vector<std::u16string>{});
    // Each is named in the journal log; the status bar shows the first after the load's texts and
    // counts the other.
    std::vector<std::u16string> shown;
    for (int32_t i = 0; i < 40; ++i) {
        gStatusNow += 500;
        gStatusBarManager->Run();
        const std::u16string text = statusBar.Element()->GetText();
        if (!text.empty() && (shown.empty() || shown.back() != text)) shown.push_back(text);
    }
    const std::string cutShort = "Warning: The history session \"Tuesday\" could not be read whole: the tracks before the break are shown, and " +
                                 Path("Sessions/2.session") + " is kept as it is";
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), platform::FileNameFromUtf8(cutShort + " (and 1 more in SongDatabaseJournal.log)"));
    const std::string log = JournalLog(data);
    EXPECT_NE(log.find(cutShort + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Warning: " + Path("Sessions/3.session") + " has a version this program does not read"), std::string::npos) << log;

    // Their sessions change, as does the whole one; a new session is numbered above every file.
    CSongReviewEntry* kept = static_cast<CSongReviewEntry*>(Session(2)->GetEntries().PeekFirst());
    SetEntryBool(kept, kFieldReviewThreshold, false, true);
    Session(2)->SetCollapsed(true);
    SetEntryBool(static_cast<CEntry*>(Session(1)->GetEntries().PeekFirst()), kFieldReviewThreshold, false, true);
    manager->AddSongToReview(Song(u"/music/new.mp3"), 1);
    ASSERT_EQ(manager->GetNewestSession()->GetNumber(), 41);
    WaitForFile("Sessions/1.session", SessionFileOf(Session(1)));
    WaitForFile("Sessions/41.session", SessionFileOf(Session(41)));
    const Bytes history = HistoryFileOf(manager);
    Exit();
    EXPECT_EQ(ReadBytes(Path("history.database")), history);
    EXPECT_EQ(ReadBytes(Path("Sessions/2.session")), damaged);
    EXPECT_EQ(ReadBytes(Path("Sessions/3.session")), otherVersion);
    EXPECT_EQ(ReadBytes(Path("Sessions/40.session")), orphan);
    platform::SetMillisecondClockForTesting(nullptr);
}

TEST_F(HistoryFileTest, AHistoryFileCutShortIsAppendedToADamagedRecordCostsOnlyItselfAndAnotherVersionIsLeftAsItIs) {
    CSongReviewSession one, two;
    MakeSession(one, 1, u"Monday");
    MakeSession(two, 2, u"Tuesday");
    const Bytes sessionFile = Concat({Kind(), TrackRecord(10, 1, u"/music/1a.mp3")});
    const Bytes secondFile = Concat({Kind(), TrackRecord(20, 2, u"/music/2a.mp3")});
    // The first session's record with a length of its fields' field that runs past the record.
    Bytes damagedOne = SessionRecord(&one);
    damagedOne[14] += 1;
    const struct Case {
        const char* name;
        Bytes history;
        std::vector<int32_t> read;   // the sessions the history shows
        int32_t next;                // the number of a new session
        std::vector<int32_t> after;  // what the file gives afterwards; empty: left as it was
        std::string told;            // the journal log's line, "%s" standing for the file's path
    } cases[] = {
        // Above the entries read and the session files' names; the torn record is cut by the append.
        {"cut short", Cut(Concat({Kind(), SessionRecord(&one), SessionRecord(&two)}), 5), {1}, 11, {1, 11},
         "Warning: The play history could not be read whole: the sessions before the break are shown, and %s is not rewritten"},
        // Rewritten at the exit without it, the file as it was kept beside.
        {"damaged record", Concat({Kind(), damagedOne, SessionRecord(&two)}), {2}, 21, {2, 21},
         "Warning: %s was damaged: 1 damaged record(s) could not be read whole, every record after the damage was kept, and the "
         "file as it was is kept as %s (damaged)"},
        {"another version", Concat({Text("vrsn", u"2.0/Velmar Plovastrind Review"), SessionRecord(&one)}), {}, 3, {},
         "Warning: %s has a version this program does not read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base = LibraryScope::TestFolder() + "-" + c.name;
        {
            LibraryScope earlier(base);
            const std::string folder = earlier.Home().DataFolder() + "/History/Sessions";
            fs::create_directories(folder);
            WriteBytes(folder + "/../history.database", c.history);
            WriteBytes(folder + "/1.session", sessionFile);
            WriteBytes(folder + "/2.session", secondFile);
        }
        Start();
        EXPECT_EQ(Numbers(manager->GetSessions()), c.read);
        manager->AddSongToReview(Song(u"/music/new.mp3"), 1);
        EXPECT_EQ(manager->GetNewestSession()->GetNumber(), c.next);
        DispatchPostedMessages();
        Exit();
        if (c.after.empty()) {
            EXPECT_EQ(ReadBytes(Path("history.database")), c.history);
            EXPECT_FALSE(fs::exists(Path("Sessions/" + std::to_string(c.next) + ".session")));
        } else {
            CSongReviewJournal reader(0, u"/");
            reader.SetPath(platform::FileNameFromUtf8(Path("history.database")));
            EXPECT_EQ(reader.ReadSessionsFromFile(), CSongReviewJournal::ReadResult::kWhole);
            EXPECT_EQ(reader.GetSessionNumbers(), c.after);
            EXPECT_TRUE(fs::exists(Path("Sessions/" + std::to_string(c.next) + ".session")));
        }
        EXPECT_EQ(ReadBytes(Path("Sessions/1.session")), sessionFile);
        EXPECT_EQ(ReadBytes(Path("Sessions/2.session")), secondFile);
        if (std::string(c.name) == "damaged record") {
            EXPECT_EQ(ReadBytes(Path("history.database (damaged)")), c.history);
        }
        std::string told = c.told;
        for (size_t at = told.find("%s"); at != std::string::npos; at = told.find("%s", at))
            told.replace(at, 2, Path("history.database"));
        const std::string log = JournalLog(data);
        EXPECT_NE(log.find(told), std::string::npos) << log;
    }
}

}  // namespace
