// The song database file of a volume, on real library folders made at test time: a file written by
// hand from the layout is read into the song database and written back byte for byte; the replay
// rules; torn, foreign and oversized files keep the songs that read and are never rewritten (damage
// inside a file: DriveContainerTest); a rewrite that cannot be made leaves the file as it was;
// appends by the drive thread.
#include "../support/ChildProcess.h"
#include "LibraryScope.h"
#include "SongDatabaseFileBytes.h"

#include "core/TextUtils.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/SongDatabase.h"
#include "library/SongDatabaseJournal.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "metadata/TagReaderManager.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
using namespace dbfile;
using testfiles::ReadBytes;
using testfiles::WriteBytes;

std::u16string Wide(const std::string& text) { return platform::FileNameFromUtf8(text); }

class SongDatabaseFileTest : public ::testing::Test {
protected:
    SongDatabaseFileTest() { fs::create_directories(library); }

    CDriveContainer* Load() {
        CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(driveId, root, u"stick");
        EXPECT_TRUE(testfiles::WaitUntil([drive] { return drive->IsLoaded(); }));
        return drive;
    }
    CDatabase* Database() { return gDatabaseManager->GetSongDatabase(); }
    // Whether every change queued so far is in the file: a change leaves the queue before the drive
    // thread writes its record, and the thread holds the file until it has written them all.
    static bool AllWritten(CJournal* journal) { return !journal->HasPendingChanges() && !journal->IsFileLockHeld(); }
    CSongInfo* Song(const std::u16string& stored) { return Database()->FindSong(root + stored); }
    // The stored paths of the songs of the database, in its order.
    std::vector<std::u16string> StoredPaths() {
        std::vector<std::u16string> paths;
        Database()->ForEachSong([&](CSongInfo* song) { paths.push_back(song->GetPath().substr(root.size())); });
        return paths;
    }
    std::string Log() {
        std::ifstream in(scope.Home().DataFolder() + "/SongDatabaseJournal.log");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string base = LibraryScope::TestFolder();
    std::string volume = base + "/stick";
    std::string library = volume + "/_Velmar_";
    std::string file = library + "/database V2";
    std::u16string root = Wide(volume + "/");
    uint16_t driveId = CDatabaseManager::GetDriveIdForRoot(root);
    LibraryScope scope{base, {volume}};
};

TEST_F(SongDatabaseFileTest, AFileOfEveryFieldReadsIntoTheLibraryAndIsWrittenBackByteForByte) {
    const int64_t added = 1700000000;
    const std::u16string path = u"Music/\u00C4lva \u2013 one.mp3";
    const Bytes full = Record(
        "otrk", {Text("ttyp", u"mp3"), Text("pfil", path), Text("pvid", u"Videos/one.mp4"), Text("tsng", u"One"),
                 Text("tart", u"Artist"), Text("talb", u"Album"), Text("tgen", u"House"), Text("tlen", u"03:07.52"),
                 Text("tsiz", u"7.5 MB"), Text("tbit", u"320kbps"), Text("tsmp", u"44.1kHz"), Text("tbpm", u"128.00"),
                 Text("tcom", u"Comment"), Text("tgrp", u"Group"), Text("trmx", u"Remixer"), Text("tlbl", u"Label"),
                 Text("tcmp", u"Composer"), Text("ttyr", u"1999"), Text("tadd", FormatDateTime(added)),
                 Text("tcor", u"Corrupt file: a frame breaks off"), Text("tvfx", u"Echo"), Text("tkey", u"Am"),
                 Text("tiid", u"4711"), U32("uadd", static_cast<uint32_t>(added)), U32("utkn", 7), U32("ulbl", 0xFF0000),
                 U32("utme", 1690000000), U32("ufsb", 7864320), U32("udsc", 2), U16("sbav", 0x0102), Flag("bhrt", true),
                 Flag("bmis", true), Flag("bply", true), Flag("blop", true), Flag("bitu", true), Flag("bovc", true),
                 Flag("bcrt", true), Flag("biro", true), Flag("bgmb", true), Flag("buns", true), Flag("bbgl", true)});
    const Bytes plain = PlainSong(u"wave", u"Music/two.wav");
    const Bytes pending = Record("odir", {Text("pdir", u"Music/New"), Text("tcrt", u"Fresh")});
    WriteBytes(file, Concat({Header(), full, PlainSong(u"aiff", u"Music/gone.aif"), plain, pending,
                             Record("odir", {Text("pdir", u"Music/Done")}), Record("ortk", {Text("pfil", u"Music/gone.aif")}),
                             Record("ordr", {Text("pdir", u"Music/Done")})}));
    CDriveContainer* drive = Load();

    EXPECT_EQ(StoredPaths(), (std::vector<std::u16string>{path, u"Music/two.wav"}));
    CSongInfo* song = Song(path);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->mFileKind, kSongKindMp3);
    EXPECT_EQ(song->GetDriveId(), driveId);
    const std::map<int32_t, std::u16string> texts = {
        {kFieldTitle, u"One"},       {kFieldArtist, u"Artist"},       {kFieldBpm, u"128.00"},
        {kFieldBpmRounded, u"128"},  {kFieldYear, u"1999"},           {kFieldKey, u"Am"},
        {kFieldEffects, u"Echo"},    {kFieldVideoPath, root + u"Videos/one.mp4"}, {kFieldLength, u"03:07.52"}};
    for (const auto& [id, text] : texts) EXPECT_EQ(song->CopyFieldText(id), text) << id;
    EXPECT_EQ(song->mTempo.load(), 128.0);
    // Its texts sort by their lower-case forms, and its frame index waits for its first scan.
    EXPECT_EQ(std::u16string(song->GetSortKey(kFieldArtist)), u"artist");
    EXPECT_EQ(song->HoldFrameIndex(), nullptr);
    EXPECT_EQ(song->mColour, 0xFF0000);
    EXPECT_EQ(song->mDiscNumber, 2);
    EXPECT_EQ(song->mAnalysisVersion, 0x0102);
    EXPECT_EQ(song->mFileWriteTime, 1690000000);
    EXPECT_EQ(std::u16string(song->GetCorruptReason()), u"Corrupt file: a frame breaks off");
    EXPECT_EQ(std::u16string(song->GetITunesId()), u"4711");
    EXPECT_TRUE(song->mTagsRead && song->mPlayed && song->mLoopOnLoad && song->mOverviewComputed);
    EXPECT_TRUE(song->IsMissing() && song->IsFromITunes() && song->IsReadOnly() && song->IsUnsupported());
    EXPECT_TRUE(song->IsGridLocked());
    EXPECT_EQ(song->GetStatusWord() & (kStatusFromITunes | kStatusCorrupt | kStatusMissing | kStatusReadOnly),
              kStatusFromITunes | kStatusCorrupt | kStatusMissing | kStatusReadOnly);
    // A song without a title has none: the field is not written, and not made up when read.
    EXPECT_EQ(Song(u"Music/two.wav")->CopyFieldText(kFieldTitle), u"");
    EXPECT_EQ(drive->GetSongDatabaseJournal()->GetPendingFolders(),
              (std::vector<CSongDatabaseJournal::PendingFolder>{{root + u"Music/New", u"Fresh"}}));

    ASSERT_TRUE(drive->GetSongDatabaseJournal()->IsRewritable());
    ASSERT_TRUE(drive->GetSongDatabaseJournal()->WriteAll());
    EXPECT_EQ(Describe(ReadBytes(file)), Describe(Concat({Header(), full, plain, pending})));
    EXPECT_EQ(ReadBytes(file), Concat({Header(), full, plain, pending}));
}

// A file of several megabytes loads into room that its load makes of large pages first: the songs
// read from it are the ones a small file of the same records gives, every field and flag the same.
TEST_F(SongDatabaseFileTest, ALargeFileGivesEverySongAndFieldThatASmallOneGives) {
    // A text of its own for song i.
    const auto of = [](const char* before, uint32_t i, const char* after) {
        std::string text = before;
        text += std::to_string(i);
        text += after;
        return Wide(text);
    };
    Bytes records;
    for (uint32_t i = 0; i < 3000; ++i) {
        Append(records, Record("otrk", {Text("ttyp", i % 3 == 0 ? u"wave" : u"mp3"), Text("pfil", of("Music/", i, ".mp3")),
                                        Text("tsng", of("Title \xC3\xA9 ", i, "")), Text("tart", of("Artist ", i, "")),
                                        Text("talb", u"Album"), Text("tbpm", of("1", i % 90 + 10, ".50")),
                                        Text("tcom", std::u16string(i % 97, u'c')), Text("tkey", u"Am"), U32("utkn", i % 12),
                                        U32("ulbl", i * 977), U32("utme", 1690000000 + i), U16("sbav", uint16_t(i)),
                                        Flag("bply", i % 2 == 0), Flag("bmis", i % 5 == 0), Flag("bbgl", i % 7 == 0)}));
    }
    const auto songs = [&] {
        std::vector<std::u16string> described;
        Database()->ForEachSong([&](CSongInfo* song) {
            std::u16string text = song->GetPath();
            for (int32_t id = 0; id < kEntryFieldCount; ++id) {
                text += u'|';
                text += song->CopyFieldText(id);
            }
            text += Wide(" " + std::to_string(song->mColour) + " " + std::to_string(song->mFileWriteTime) + " " +
                         std::to_string(song->mAnalysisVersion) + " " + std::to_string(song->mPlayed) + " " +
                         std::to_string(song->IsMissing()) + " " + std::to_string(song->IsGridLocked()) + " " +
                         std::to_string(song->mTempo.load()));
            described.push_back(text);
        });
        return described;
    };
    WriteBytes(file, Concat({Header(), records}));
    Load();
    const std::vector<std::u16string> small = songs();
    ASSERT_EQ(small.size(), 3000u);
    gDatabaseManager->RemoveDriveContainer(driveId, false);
    Database()->RemoveAllSongs();
    // A run of zeros, stepped over, makes the file large without more songs.
    WriteBytes(file, Concat({Header(), records, Bytes(9 << 20, 0)}));
    Load();
    EXPECT_EQ(songs(), small);
}

// Each case: the records after the version field, the songs they leave (stored path and title), and
// whether the file may be rewritten afterwards.
struct ReplayCase {
    const char* what;
    Bytes records;
    std::map<std::u16string, std::u16string> songs;
    bool rewritable;
};

TEST_F(SongDatabaseFileTest, RecordsReplayInOrderAndWhatCannotBeKeptBlocksTheRewrite) {
    const std::u16string p = u"Music/p.mp3", q = u"Music/q.mp3";
    const std::vector<ReplayCase> cases = {
        {"the later record of a path wins", Concat({PlainSong(u"mp3", p, u"one"), PlainSong(u"mp3", p, u"two")}),
         {{p, u"two"}}, true},
        {"a removal takes the song out", Concat({PlainSong(u"mp3", p), PlainSong(u"mp3", q), Record("ortk", {Text("pfil", p)})}),
         {{q, u""}}, true},
        {"a removal with a leading separator names another path",
         Concat({PlainSong(u"mp3", u"/" + p, u"kept"), Record("ortk", {Text("pfil", u"/" + p)})}), {{p, u"kept"}}, true},
        {"fields before the type are dropped",
         Record("otrk", {Text("tsng", u"early"), Text("ttyp", u"mp3"), Text("pfil", p)}), {{p, u""}}, true},
        {"a stream is no song and does no harm",
         Concat({Record("otrk", {Text("ttyp", u"streaming"), Text("pfil", q)}), PlainSong(u"mp3", p)}), {{p, u""}}, true},
        {"a type this version does not know",
         Concat({Record("otrk", {Text("ttyp", u"flac"), Text("pfil", q)}), PlainSong(u"mp3", p)}), {{p, u""}}, false},
        {"a record this version does not know", Concat({Record("oxyz", {Text("tabc", u"?")}), PlainSong(u"mp3", p)}),
         {{p, u""}}, false},
        {"an empty path drops the record", Record("otrk", {Text("ttyp", u"mp3"), Field("pfil", {}), Text("tsng", u"x")}),
         {}, true},
        {"a video path that is not below the root drops the record",
         Record("otrk", {Text("ttyp", u"mp3"), Text("pfil", p), Text("pvid", u"/elsewhere.mp4")}), {}, true},
        {"a later path in the record is the song's",
         Record("otrk", {Text("ttyp", u"mp3"), Text("pfil", p), Text("tsng", u"x"), Text("pfil", q)}), {{q, u"x"}}, true},
        {"an empty path after a good one drops the record",
         Record("otrk", {Text("ttyp", u"mp3"), Text("pfil", p), Field("pfil", {})}), {}, true},
        {"a second type makes a new song with the path after it",
         Record("otrk", {Text("ttyp", u"mp3"), Text("pfil", p), Text("tsng", u"a"), Text("ttyp", u"wave"), Text("pfil", q),
                         Text("tsng", u"b")}),
         {{q, u"b"}}, true},
        {"a second type without a path after it leaves no song",
         Record("otrk", {Text("ttyp", u"mp3"), Text("pfil", p), Text("ttyp", u"mp3"), Text("tsng", u"b")}), {}, true},
    };
    for (const ReplayCase& test : cases) {
        SCOPED_TRACE(test.what);
        WriteBytes(file, Concat({Header(), test.records}));
        CSongDatabaseJournal journal(driveId, root);
        journal.SetPath(Wide(library + "/database"));
        EXPECT_TRUE(journal.Read());
        std::map<std::u16string, std::u16string> songs;
        Database()->ForEachSong(
            [&](CSongInfo* song) { songs[song->GetPath().substr(root.size())] = song->CopyFieldText(kFieldTitle); });
        EXPECT_EQ(songs, test.songs);
        EXPECT_EQ(journal.IsRewritable(), test.rewritable);
        Database()->RemoveAllSongs();
    }
}

// Each case: fields of a song record after its type and path, and the setters' calls that give a
// song the same values.
struct StoredValuesCase {
    const char* what;
    Bytes fields;
    std::function<void(CSongInfo& song)> set;
};

TEST_F(SongDatabaseFileTest, ASongReadFromTheFileHoldsWhatItsSettersStore) {
    const std::u16string p = u"Music/p.mp3";
    const std::vector<StoredValuesCase> cases = {
        {"a plain song: every flag clear and the colour white", PlainTail(),
         [](CSongInfo& song) {
             song.SetTrackColour(0xFFFFFF);
             song.SetMissing(false);
             song.SetFromITunes(false);
             song.SetCorrupt(false, nullptr);
             song.SetReadOnly(false);
             song.SetUnsupported(false, nullptr, nullptr);
             song.SetGridLock(false, false);
             const uint8_t promo = 0;
             song.SetFieldData(kFieldPromoTrack, &promo, false);
         }},
        {"a tempo, a colour and the flags with plain setters",
         Concat({Text("tbpm", u"126.50"), U32("ulbl", 0x00FF00), Flag("bmis", true), Flag("bitu", true), Flag("biro", true)}),
         [](CSongInfo& song) {
             song.SetTempoText(u"126.50");
             song.SetTrackColour(0x00FF00);
             song.SetMissing(true);
             song.SetFromITunes(true);
             song.SetReadOnly(true);
         }},
        {"a flag set and cleared, then the others with their own setters",
         Concat({Flag("biro", true), Flag("biro", false), Flag("bcrt", true), Flag("buns", true), Flag("bbgl", true)}),
         [](CSongInfo& song) {
             song.SetReadOnly(true);
             song.SetReadOnly(false);
             song.SetCorrupt(true, nullptr);
             song.SetUnsupported(true, u"Unsupported file format", nullptr);
             song.SetGridLock(true, false);
         }},
        {"a tempo of zero and a tempo that is no number", Concat({Text("tbpm", u"0"), Text("tbpm", u"fast")}),
         [](CSongInfo& song) {
             song.SetTempoText(u"0");
             song.SetTempoText(u"fast");
         }},
        {"a tempo replaced by another", Concat({Text("tbpm", u"99.99"), Text("tbpm", u"174")}),
         [](CSongInfo& song) {
             song.SetTempoText(u"99.99");
             song.SetTempoText(u"174");
         }},
    };
    for (const StoredValuesCase& test : cases) {
        SCOPED_TRACE(test.what);
        WriteBytes(file, Concat({Header(), Record("otrk", {Text("ttyp", u"mp3"), Text("pfil", p), test.fields})}));
        CSongDatabaseJournal journal(driveId, root);
        journal.SetPath(Wide(library + "/database"));
        ASSERT_TRUE(journal.Read());
        CSongInfo* read = Song(p);
        ASSERT_NE(read, nullptr);
        CSongInfo* made = CreateSongForKindName(u"mp3", driveId, root + p, false);
        made->AddRef();
        test.set(*made);
        EXPECT_EQ(read->GetFieldStore().Serialize(false), made->GetFieldStore().Serialize(false));
        EXPECT_EQ(read->mTempo.load(), made->mTempo.load());
        EXPECT_EQ(read->mColour, made->mColour);
        EXPECT_EQ(read->GetStatusWord(), made->GetStatusWord());
        EXPECT_EQ(std::vector<bool>({read->IsMissing(), read->IsFromITunes(), read->IsReadOnly(), read->IsCorrupt(),
                                     read->IsUnsupported(), read->IsGridLocked()}),
                  std::vector<bool>({made->IsMissing(), made->IsFromITunes(), made->IsReadOnly(), made->IsCorrupt(),
                                     made->IsUnsupported(), made->IsGridLocked()}));
        made->Release();
        Database()->RemoveAllSongs();
    }
}

// A song knows its volume's root only while the library has the volume, on every thread, however
// many songs of the volume the thread made before.
TEST_F(SongDatabaseFileTest, ASongOfAVolumeTheLibraryDoesNotHaveLoadsWithoutItsRoot) {
    const std::u16string p = u"Music/p.mp3";
    WriteBytes(file, Concat({Header(), PlainSong(u"mp3", p, u"title")}));
    const auto readOnThisThread = [&] {
        CSongDatabaseJournal journal(driveId, root);
        journal.SetPath(Wide(library + "/database"));
        EXPECT_TRUE(journal.Read());
        CSongInfo* song = Song(p);
        std::u16string songRoot = u"no song";
        if (song) {
            songRoot = song->GetDriveRootPath();
            EXPECT_EQ(song->CopyFieldText(kFieldTitle), u"title");
        }
        Database()->RemoveAllSongs();
        return songRoot;
    };
    EXPECT_EQ(readOnThisThread(), u"");
    Load();
    CSongInfo* made = CreateSongForKindName(u"mp3", driveId, root + u"Music/q.mp3", false);
    made->AddRef();
    EXPECT_EQ(made->GetDriveRootPath(), root);
    made->Release();
    gDatabaseManager->RemoveDriveContainer(driveId, false);
    EXPECT_EQ(readOnThisThread(), u"");
}

TEST_F(SongDatabaseFileTest, AClearedOverviewFlagNeverClearsOneSetBefore) {
    WriteBytes(file, Concat({Header(), Record("otrk", {Text("ttyp", u"mp3"), Text("pfil", u"a.mp3"), Flag("bovc", true),
                                                       Flag("bovc", false)})}));
    Load();
    ASSERT_NE(Song(u"a.mp3"), nullptr);
    EXPECT_TRUE(Song(u"a.mp3")->mOverviewComputed);
}

TEST_F(SongDatabaseFileTest, ARunOfZeroBytesIsSteppedOverAndLogged) {
    WriteBytes(file, Concat({Header(), PlainSong(u"mp3", u"a.mp3"), Bytes(100, 0), PlainSong(u"mp3", u"b.mp3"), Bytes(20, 0)}));
    CDriveContainer* drive = Load();
    EXPECT_EQ(StoredPaths(), (std::vector<std::u16string>{u"a.mp3", u"b.mp3"}));
    const std::string log = Log();
    EXPECT_NE(log.find("Zeroed database found - "), std::string::npos) << log;
    EXPECT_NE(log.find("Path: " + file + "\nZeros Removed: 92\n"), std::string::npos) << log;
    // The run at the end of the file.
    EXPECT_NE(log.find("Zeros Removed: 12\nEnd of file reached\n"), std::string::npos) << log;
    EXPECT_TRUE(drive->GetSongDatabaseJournal()->IsRewritable());
}

// Each case: the file, the songs that must come out of it, and the bytes that must still begin the
// file after a song was added and the volume closed. A record cut short at the end is taken off by
// the first append, as after a crash; everything else stays, since the file is never rewritten.
struct DamagedCase {
    const char* what;
    Bytes bytes;
    std::vector<std::u16string> songs;
    Bytes kept;
};

TEST_F(SongDatabaseFileTest, TornForeignAndOversizedFilesGiveWhatReadsAndAreNeverRewritten) {
    const Bytes first = PlainSong(u"mp3", u"first.mp3"), second = PlainSong(u"mp3", u"second.mp3");
    Bytes torn = Concat({Header(), first, second});
    torn.resize(torn.size() - second.size() / 2);
    const Bytes huge = Concat({Header(), first,
                               Record("otrk", {Text("ttyp", u"mp3"), Text("pfil", u"huge.mp3"),
                                               Text("tsng", std::u16string(5 * 1024 * 1024, u'x'))}),
                               second});
    const Bytes foreign = Concat({Header(u"3.0/Velmar Plovastrind Database"), first});
    const std::vector<DamagedCase> cases = {
        {"a file that breaks off inside a record", torn, {u"first.mp3"}, Concat({Header(), first})},
        {"a version this program does not read", foreign, {}, foreign},
        {"a record of 10 MB", huge, {u"first.mp3", u"second.mp3"}, huge},
    };
    for (const DamagedCase& test : cases) {
        SCOPED_TRACE(test.what);
        WriteBytes(file, test.bytes);
        CDriveContainer* drive = Load();
        EXPECT_EQ(StoredPaths(), test.songs);
        CSongInfo* added = gDatabaseManager->FindOrCreateSong(root + u"new.mp3");
        ASSERT_NE(added, nullptr);
        EXPECT_TRUE(testfiles::WaitUntil([&] {
            return !Database()->GetTagReader()->IsQueued(added) && AllWritten(drive->GetSongDatabaseJournal());
        }));
        EXPECT_FALSE(drive->GetSongDatabaseJournal()->IsRewritable());
        gDatabaseManager->RemoveDriveContainer(driveId, true);
        const Bytes after = ReadBytes(file);
        ASSERT_GE(after.size(), test.kept.size());
        EXPECT_TRUE(std::equal(test.kept.begin(), test.kept.end(), after.begin()));
        if (test.bytes == foreign) {
            EXPECT_EQ(after, foreign);  // not even appended to
        }
        EXPECT_TRUE(StoredPaths().empty());
    }
}

TEST_F(SongDatabaseFileTest, ANameThatIsNotUtf8IsKeptUnitForUnit) {
    // The platform turns each byte of a file name that is not UTF-8 into one unit of U+DC80..U+DCFF.
    const std::u16string name = u"Music/caf\xDCE9.mp3";
    const Bytes bytes = Concat({Header(), PlainSong(u"mp3", name, u"Caf\u00E9")});
    WriteBytes(file, bytes);
    CDriveContainer* drive = Load();
    ASSERT_NE(Song(name), nullptr);
    EXPECT_EQ(platform::FileNameToUtf8(Song(name)->GetPath()), volume + "/Music/caf\xE9.mp3");
    ASSERT_TRUE(drive->GetSongDatabaseJournal()->WriteAll());
    EXPECT_EQ(Describe(ReadBytes(file)), Describe(bytes));
}

TEST_F(SongDatabaseFileTest, ARewriteThatCannotBeMadeLeavesTheFileAsItWas) {
    WriteBytes(file, Concat({Header(), PlainSong(u"mp3", u"a.mp3"), PlainSong(u"mp3", u"b.mp3")}));
    CDriveContainer* drive = Load();
    CSongDatabaseJournal* journal = drive->GetSongDatabaseJournal();
    for (int i = 0; i < 200; ++i) gDatabaseManager->FindOrCreateSong(root + u"more " + Wide(std::to_string(i)) + u".mp3");
    // The new songs' tags are read and their records appended; then nothing changes the file.
    ASSERT_TRUE(testfiles::WaitUntil([&] {
        return Database()->GetTagReader()->GetQueuedCount() == 0 && AllWritten(journal);
    }));
    const Bytes bytes = ReadBytes(file);

    // The copy cannot be opened: a folder with a file in it stands where it goes.
    fs::create_directories(file + " (safe)");
    WriteBytes(file + " (safe)/in the way", Bytes{1});
    EXPECT_FALSE(journal->WriteAll());
    EXPECT_EQ(ReadBytes(file), bytes);
    fs::remove_all(file + " (safe)");

    // The disk fills up while the copy is written: a file-size limit makes the writes past it fail.
    const int code = testprocess::Wait(testprocess::Fork([&] {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_FALSE(journal->WriteAll());
    }));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadBytes(file), bytes);
    EXPECT_FALSE(fs::exists(file + " (safe)"));

    // With room, the rewrite goes through.
    EXPECT_TRUE(journal->WriteAll());
    EXPECT_GT(ReadBytes(file).size(), 4096u);
}

TEST_F(SongDatabaseFileTest, ChangesAreAppendedByTheDriveThreadAndReadBackAfterARestart) {
    WriteBytes(file, Concat({Header(), PlainSong(u"mp3", u"a.mp3"), PlainSong(u"mp3", u"b.mp3")}));
    Load();
    CSongInfo* a = Song(u"a.mp3");
    ASSERT_NE(a, nullptr);
    a->SetTitle(u"Retitled");
    QueueSongDatabaseWrite(a);
    gDatabaseManager->RemoveSongAndRecord(Song(u"b.mp3"));
    ASSERT_NE(gDatabaseManager->FindOrCreateSong(root + u"c.mp3", false, true), nullptr);
    // A song of no volume of the library is written nowhere.
    ASSERT_NE(gDatabaseManager->FindOrCreateSong(Wide(base + "/elsewhere.mp3"), false, true), nullptr);
    EXPECT_TRUE(testfiles::WaitUntil([&] { return AllWritten(gDatabaseManager->GetDriveContainer(driveId)->GetSongDatabaseJournal()); }));

    // A restart without a rewrite at the close: what the appends left is what is read.
    gDatabaseManager->RemoveDriveContainer(driveId, false);
    const Bytes appended = ReadBytes(file);
    gDatabaseManager->GetSongDatabase()->RemoveAllSongs();
    Load();
    EXPECT_EQ(StoredPaths(), (std::vector<std::u16string>{u"a.mp3", u"c.mp3"}));
    EXPECT_EQ(Song(u"a.mp3")->CopyFieldText(kFieldTitle), u"Retitled");
    EXPECT_EQ(ReadBytes(file), appended);
}

TEST_F(SongDatabaseFileTest, RemovingAllSongsQueuesOneRemovalPerSongOnItsVolume) {
    WriteBytes(file, Concat({Header(), PlainSong(u"mp3", u"a.mp3"), PlainSong(u"mp3", u"b.mp3")}));
    CDriveContainer* drive = Load();
    ASSERT_NE(gDatabaseManager->FindOrCreateSong(Wide(base + "/elsewhere.mp3")), nullptr);
    const size_t before = ReadBytes(file).size();
    Database()->RemoveAllSongs();
    EXPECT_EQ(Database()->GetCount(), 0);
    EXPECT_TRUE(Database()->IsRebuildNeeded());
    EXPECT_TRUE(testfiles::WaitUntil([&] { return AllWritten(drive->GetSongDatabaseJournal()); }));
    const Bytes bytes = ReadBytes(file);
    const Bytes removals = Concat({Record("ortk", {Text("pfil", u"a.mp3")}), Record("ortk", {Text("pfil", u"b.mp3")})});
    ASSERT_EQ(bytes.size(), before + removals.size());
    EXPECT_EQ(Bytes(bytes.begin() + static_cast<ptrdiff_t>(before), bytes.end()), removals);
}

TEST_F(SongDatabaseFileTest, ASongNewToTheLibraryHasItsTagsReadInTheBackground) {
    const std::string path = volume + "/Music/fresh.mp3";
    CSongInfo* song = gDatabaseManager->FindOrCreateSong(Wide(path));
    ASSERT_NE(song, nullptr);
    // The file is not there: the reader's test of it marks the song, on the reader's thread.
    EXPECT_TRUE(testfiles::WaitUntil([&] { return !Database()->GetTagReader()->IsQueued(song); }));
    EXPECT_TRUE(song->IsMissing());
    EXPECT_TRUE(song->mTagsRead);
    // A song that leaves the library leaves the reader's queue.
    CSongInfo* other = gDatabaseManager->FindOrCreateSong(Wide(volume + "/Music/other.mp3"));
    gDatabaseManager->RemoveSongAndRecord(other);
    EXPECT_FALSE(Database()->GetTagReader()->IsQueued(other));
}

TEST_F(SongDatabaseFileTest, PathsReadBackUnitForUnitFindTheirSongsAndAreWrittenBackByteForByte) {
    // A file at the volume's top, names beyond ASCII, one name in many folders, and folders that
    // begin with one another's names or with units below the separator's.
    const std::vector<std::u16string> stored = {
        u"Top.mp3",           u"Music/\u00C4lva \u2013 \u4E00/\U0001F3B5 caf\u00E9.mp3",
        u"A/01 Intro.mp3",    u"B/01 Intro.mp3",
        u"A B/01 Intro.mp3",  u"A-B/01 Intro.mp3",
        u"A/B/01 Intro.mp3",  u"AB/01 Intro.mp3",
        u"A/01 Intro.mp3x",
    };
    std::vector<Bytes> records = {Header()};
    for (const std::u16string& path : stored) records.push_back(PlainSong(u"mp3", path));
    Bytes bytes;
    for (const Bytes& record : records) Append(bytes, record);
    WriteBytes(file, bytes);
    CDriveContainer* drive = Load();

    EXPECT_EQ(StoredPaths(), stored);
    for (const std::u16string& path : stored) {
        CSongInfo* song = Song(path);
        ASSERT_NE(song, nullptr) << std::string(path.begin(), path.end());
        EXPECT_EQ(song->GetPath(), root + path);
        EXPECT_TRUE(Database()->IsHeld(song));
    }
    // Another spelling of a held path finds its song; a path that is only a beginning finds none.
    EXPECT_EQ(Database()->FindSong(root + u"A//01 Intro.mp3"), Song(u"A/01 Intro.mp3"));
    EXPECT_EQ(Database()->FindSong(root + u"A/./01 Intro.mp3"), Song(u"A/01 Intro.mp3"));
    EXPECT_EQ(Database()->FindSong(root + u"A/01 Intro.mp"), nullptr);
    EXPECT_EQ(Database()->FindSong(root + u"A"), nullptr);
    ASSERT_TRUE(drive->GetSongDatabaseJournal()->WriteAll());
    EXPECT_EQ(Describe(ReadBytes(file)), Describe(bytes));
    EXPECT_EQ(ReadBytes(file), bytes);

    // A song that goes takes only its own path along.
    Database()->RemoveDatabaseSong(Song(u"A/01 Intro.mp3"), false);
    EXPECT_EQ(Song(u"A/01 Intro.mp3"), nullptr);
    for (const std::u16string& path : stored) {
        if (path != u"A/01 Intro.mp3") {
            EXPECT_NE(Song(path), nullptr) << std::string(path.begin(), path.end());
        }
    }
}

TEST_F(SongDatabaseFileTest, ASecondSongObjectOfAHeldPathGetsTheHeldOne) {
    CSongInfo* held = gDatabaseManager->FindOrCreateSong(root + u"held.mp3");
    ASSERT_NE(held, nullptr);
    CSongInfo* second = gDatabaseManager->FindOrCreateSong(root + u"other.mp3");
    second->AddRef();
    gDatabaseManager->RemoveSongAndRecord(second);
    second->SetPath(root + u"held.mp3");
    EXPECT_EQ(Database()->AddSong(second, false, false), held);
    EXPECT_TRUE(Database()->IsHeld(held));
    EXPECT_FALSE(Database()->IsHeld(second));
    EXPECT_EQ(Database()->GetCount(), 1);
    second->Release();
}

}  // namespace
