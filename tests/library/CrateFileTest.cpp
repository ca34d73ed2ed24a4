// Crate files on real library folders made at test time: a file written from the layout alone is
// what a rewrite writes; the replay of tracks, columns and sort; files this version cannot keep
// whole are read up to what it knows and never replaced; a rewrite that has nothing complete to
// write keeps the old file; the drive thread appends a crate's changes.
#include "LibraryScope.h"
#include "SongDatabaseFileBytes.h"

#include "core/MessageBus.h"
#include "library/Crate.h"
#include "library/CrateJournal.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/EntryDataTable.h"
#include "media/EntryData.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace {

namespace fs = std::filesystem;
using namespace dbfile;
using testfiles::ReadBytes;
using testfiles::WriteBytes;


Bytes CrateHeader(const std::u16string& version = u"1.0/Velmar Plovastrind Crate") { return Text("vrsn", version); }
Bytes Track(const char (&tag)[5], const std::u16string& path) { return Record(tag, {Text("ptrk", path)}); }

using ItemList = std::vector<std::pair<std::u16string, std::u16string>>;
ItemList Items(const std::vector<CRecordItem>& items) {
    ItemList list;
    for (const CRecordItem& item : items) list.emplace_back(item.Key(), item.Value());
    return list;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) Append(out, part);
    return out;
}

// One volume with its library folder; each case of a test makes its own.
class Volume : public LibraryVolume {
public:
    explicit Volume(const std::string& name) : LibraryVolume(LibraryScope::TestFolder() + "/" + name) {}
    CSongInfo* Song(const std::u16string& stored) {
        CSongInfo* song = gDatabaseManager->FindOrCreateSong(root + stored);
        if (song) song->mInLibrary = true;
        return song;
    }
    // The crate's songs below the root, in order.
    std::vector<std::u16string> Stored(CCrate* crate) {
        std::vector<std::u16string> paths;
        crate->Lock();
        for (CSongInfo* song = crate->First(); song; song = crate->Next()) paths.push_back(song->GetPath().substr(root.size()));
        crate->Unlock();
        return paths;
    }
    std::string CrateFile(const std::string& name) const { return library + "/Subcrates/" + name + ".crate"; }
};

TEST(CrateFileTest, ARewriteWritesTheLayoutByteForByteAndReadsBackIntoACrate) {
    const Bytes golden = Join({CrateHeader(), Record("osrt", {Text("tvcn", u"bpm"), Flag("brev", true)}),
                               Record("ovct", {Text("tvcn", u"artist"), Text("tvcw", u"120")}),
                               Record("ovct", {Text("tvcn", u"bpm"), Text("tvcw", u"0")}), Track("otrk", u"Music/A.mp3"),
                               Track("otrk", u"Music/B.mp3")});
    CEntryDataTable table;
    table.AddColumn(kFieldArtist, 120, true);
    table.AddColumn(kFieldBpm, 0, false);
    table.SetSortColumn(kFieldBpm);
    table.ToggleSortDirection();
    std::optional<TableAnswer> answer;
    {
        Volume v("write");
        CDriveContainer* drive = v.Load();
        CCrate* crate = gCrateManager->FindOrCreateCrate(u"Set");
        crate->Lock();
        for (const char16_t* path : {u"Music/A.mp3", u"Music/B.mp3"}) crate->AddSong(v.Song(path), false);
        crate->Unlock();
        CCrateJournal* journal = drive->FindOrCreateCrateJournal(crate);
        // No columns of its own and no table to take them from: the tracks alone.
        ASSERT_TRUE(journal->WriteAll());
        EXPECT_EQ(ReadBytes(v.CrateFile("Set")), Join({CrateHeader(), Track("otrk", u"Music/A.mp3"), Track("otrk", u"Music/B.mp3")}));
        answer.emplace(&table);
        ASSERT_TRUE(journal->WriteAll());
        EXPECT_EQ(ReadBytes(v.CrateFile("Set")), golden);
    }
    Volume v("read");
    WriteBytes(v.CrateFile("Set"), golden);
    CDriveContainer* drive = v.Load();
    CCrate* crate = gCrateManager->FindCrateByName(u"Set");
    ASSERT_NE(crate, nullptr);
    EXPECT_EQ(v.Stored(crate), (std::vector<std::u16string>{u"Music/A.mp3", u"Music/B.mp3"}));
    CCrateJournal* journal = drive->FindCrateJournal(crate);
    // "bpm" titles two fields: the lower id is the one sorted by.
    EXPECT_EQ(journal->GetSortField(), 15);
    EXPECT_TRUE(journal->IsSortReversed());
    EXPECT_TRUE(journal->IsRewritable());
    EXPECT_EQ(Items(crate->GetViewState()), (ItemList{{u"rsort", u"bpm"}, {u"artist", u"120"}, {u"bpm", u"0"}}));
}

// The columns and sort a crate's file gives are the crate's own: a rewrite at exit writes them
// whatever its table shows meanwhile (the list shares the main list's columns), and a change of the
// columns its table keeps takes every old column back, so that a removed one stays removed.
TEST(CrateFileTest, ACratesOwnColumnsAndSortAreWhatItsFileKeepsWhateverItsTableShows) {
    const Bytes layout = Join({CrateHeader(), Record("osrt", {Text("tvcn", u"bpm"), Flag("brev", true)}),
                               Record("ovct", {Text("tvcn", u"artist"), Text("tvcw", u"90")}),
                               Record("ovct", {Text("tvcn", u"bpm"), Text("tvcw", u"0")})});
    const Bytes file = Join({layout, Track("otrk", u"Music/A.mp3")});
    CEntryDataTable shared;
    shared.AddColumn(kFieldTitle, 0, false);
    shared.SetSortColumn(kFieldTitle);
    std::optional<TableAnswer> answer(std::in_place, &shared);
    {
        Volume v("shared");
        WriteBytes(v.CrateFile("Set"), file);
        v.Load();
        CCrate* crate = gCrateManager->FindCrateByName(u"Set");
        crate->Lock();
        crate->AddSong(v.Song(u"Music/C.mp3"), true);
        crate->Unlock();
        gDatabaseManager->CloseAllDrives();
        EXPECT_EQ(ReadBytes(v.CrateFile("Set")), Join({layout, Track("otrk", u"Music/A.mp3"), Track("otrk", u"Music/C.mp3")}));
    }

    // The table keeps its own columns: "bpm" unticked, sorted by "artist".
    CEntryDataTable own;
    own.AddColumn(kFieldArtist, 90, true);
    own.SetSortColumn(kFieldArtist);
    answer.emplace(&own);
    {
        Volume v("own");
        WriteBytes(v.CrateFile("Set"), file);
        CDriveContainer* drive = v.Load();
        CCrate* crate = gCrateManager->FindCrateByName(u"Set");
        const Bytes appended = Join({file, Record("orvc", {Text("tvcn", u"artist")}), Record("orvc", {Text("tvcn", u"bpm")}),
                                     Record("ovct", {Text("tvcn", u"artist"), Text("tvcw", u"90")})});
        for (int round = 0; round < 2; ++round) {
            // The second time the table shows what the crate has: nothing is queued.
            BroadcastMessage(kSaveWindowPreferences, reinterpret_cast<intptr_t>(crate), 0);
            EXPECT_TRUE(testfiles::WaitUntil([&] { return LibraryScope::AllWritten(drive); }));
            EXPECT_EQ(ReadBytes(v.CrateFile("Set")), appended) << "round " << round;
        }
        EXPECT_EQ(Items(crate->GetViewState()), (ItemList{{u"sort", u"artist"}, {u"artist", u"90"}}));
        EXPECT_TRUE(crate->IsDirty()) << "the sort is written by the rewrite at exit";
        // Gone before its save: what the records say is read back.
        drive->Drop();
    }
    // "bpm" stays gone.
    Volume v("own");
    v.Load();
    EXPECT_EQ(Items(gCrateManager->FindCrateByName(u"Set")->GetColumns()), (ItemList{{u"artist", u"90"}}));
}

TEST(CrateFileTest, TheRecordsReplayInOrderAndWhatCannotBeKeptBlocksTheRewrite) {
    Bytes oversized = Track("otrk", u"Music/C.mp3");
    oversized[4] = 0x00;
    oversized[5] = 0x02;  // a length above the record buffer, running past the end
    Bytes torn = Track("otrk", u"Music/B.mp3");
    torn.resize(torn.size() - 3);
    struct Case {
        const char* name;
        Bytes file;
        std::vector<std::u16string> songs;
        bool rewritable;
        bool whole;
        bool kept;  // the crate keeps its file on the volume
    } cases[] = {
        {"removed", Join({CrateHeader(), Track("otrk", u"Music/A.mp3"), Track("otrk", u"Music/B.mp3"), Track("ortk", u"Music/A.mp3")}),
         {u"Music/B.mp3"}, true, true, false},
        // Only "otrk" drops a leading separator: "ortk" compares its path as stored.
        {"separator", Join({CrateHeader(), Track("otrk", u"/Music/A.mp3"), Track("ortk", u"/Music/A.mp3")}), {u"Music/A.mp3"}, true, true, false},
        {"columns", Join({CrateHeader(), Record("ovct", {Text("tvcn", u"artist"), Text("tvcw", u"90")}),
                          Record("orvc", {Text("tvcn", u"artist")})}),
         {}, false, true, false},
        {"unknown record", Join({CrateHeader(), Record("oxyz", {Text("tabc", u"?")}), Track("otrk", u"Music/A.mp3")}),
         {u"Music/A.mp3"}, false, true, true},
        {"no song", Join({CrateHeader(), Track("otrk", u"Music/notes.txt"), Track("otrk", u"Music/A.mp3")}), {u"Music/A.mp3"}, false, true, true},
        {"torn", Join({CrateHeader(), Track("otrk", u"Music/A.mp3"), torn}), {u"Music/A.mp3"}, false, false, true},
        {"oversized", Join({CrateHeader(), Track("otrk", u"Music/A.mp3"), oversized}), {u"Music/A.mp3"}, false, false, true},
        {"version 2", Join({CrateHeader(u"2.0/Velmar Plovastrind Crate"), Track("otrk", u"Music/A.mp3")}), {}, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Volume v(c.name);
        WriteBytes(v.CrateFile("Set"), c.file);
        CDriveContainer* drive = v.Load();
        CCrate* crate = gCrateManager->FindCrateByName(u"Set");
        ASSERT_NE(crate, nullptr);
        EXPECT_EQ(v.Stored(crate), c.songs);
        CCrateJournal* journal = drive->FindCrateJournal(crate);
        EXPECT_EQ(journal->IsRewritable(), c.rewritable);
        EXPECT_EQ(journal->WasReadWhole(), c.whole);
        EXPECT_EQ(crate->IsKeptDrive(v.driveId), c.kept);
    }
}

TEST(CrateFileTest, AFileThatCannotBeKeptWholeOrHasNothingToWriteStaysAsItWas) {
    CEntryDataTable table;
    table.AddColumn(kFieldArtist, 80, true);
    TableAnswer answer(&table);
    struct Case {
        const char* name;
        Bytes file;
        bool appended;  // a change queued meanwhile is appended to it
    } cases[] = {
        {"version 2", Join({CrateHeader(u"2.0/Velmar Plovastrind Crate"), Track("otrk", u"Music/A.mp3")}), false},
        {"unknown record", Join({CrateHeader(), Record("oxyz", {}), Track("otrk", u"Music/A.mp3")}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Volume v(c.name);
        WriteBytes(v.CrateFile("Set"), c.file);
        v.Load();
        CCrate* crate = gCrateManager->FindCrateByName(u"Set");
        crate->Lock();
        crate->AddSong(v.Song(u"Music/C.mp3"), true);
        crate->Unlock();
        EXPECT_TRUE(crate->IsDirty());
        gDatabaseManager->CloseAllDrives();
        const Bytes expected = c.appended ? Join({c.file, Track("otrk", u"Music/C.mp3")}) : c.file;
        EXPECT_EQ(ReadBytes(v.CrateFile("Set")), expected);
    }

    // A crate that holds no track of the volume: the new file would list none, so the old one stays
    // and the rewrite reports it.
    Volume v("no tracks");
    const Bytes old = Join({CrateHeader(), Track("otrk", u"Music/A.mp3")});
    WriteBytes(v.CrateFile("Set"), old);
    CDriveContainer* drive = v.Load();
    CCrate* crate = gCrateManager->FindCrateByName(u"Set");
    CCrateJournal* journal = drive->FindCrateJournal(crate);
    crate->Clear();
    EXPECT_FALSE(journal->WriteAll());
    EXPECT_EQ(ReadBytes(v.CrateFile("Set")), old);
    EXPECT_FALSE(fs::exists(v.CrateFile("Set") + " (safe)"));
}

TEST(CrateFileTest, AJournaledChangeIsAppendedByTheDriveThreadAndADroppedColumnFollows) {
    Volume v("appends");
    CDriveContainer* drive = v.Load();
    CCrate* crate = gCrateManager->FindOrCreateCrate(u"Set");
    crate->Lock();
    crate->AddSong(v.Song(u"Music/A.mp3"), true);
    crate->AddSong(v.Song(u"Music/B.mp3"), true);
    crate->RemoveSong(v.Song(u"Music/A.mp3"), true);
    crate->Unlock();
    crate->QueueColumn(u"artist", 75, true);
    const Bytes expected = Join({CrateHeader(), Track("otrk", u"Music/A.mp3"), Track("otrk", u"Music/B.mp3"),
                                 Track("ortk", u"Music/A.mp3"), Record("ovct", {Text("tvcn", u"artist"), Text("tvcw", u"75")})});
    EXPECT_TRUE(testfiles::WaitUntil([&] { return fs::exists(v.CrateFile("Set")) && ReadBytes(v.CrateFile("Set")) == expected; }))
        << ReadBytes(v.CrateFile("Set")).size();
    EXPECT_EQ(crate->GetDrives(), std::vector<CDriveContainer*>{drive});
}

}  // namespace
