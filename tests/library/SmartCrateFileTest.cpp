// Smart crate files on real library folders made at test time: a full write is the layout byte for
// byte and reads back into a crate; rules read only in the order and with the types they need;
// damaged, foreign and unknown files are read up to what this version can take and never replaced;
// a write that cannot be completed keeps the old file; the days of date rules follow the user's
// locale and time zone.
#include "LibraryScope.h"
#include "SongDatabaseFileBytes.h"

#include "core/TextUtils.h"
#include "library/EntryDataTable.h"
#include "library/SmartCrate.h"
#include "library/SmartCrateJournal.h"
#include "library/SmartCrateManager.h"
#include "library/SmartCrateRule.h"
#include "media/EntryData.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace dbfile;
using testfiles::ReadBytes;
using testfiles::WriteBytes;

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) Append(out, part);
    return out;
}

// The default text is what a finished write puts at the head of a file. The cases below pass other
// version numbers: "1.7" is read like "1.0", while "2.0" is left unread.
Bytes SmartHeader(const std::u16string& version = u"1.0/Velmar Plovastrind Smart Crate") { return Text("vrsn", version); }
// A flag is a record wrapped around an inner "brut" field that holds the value, so Record(tag, {})
// is a flag whose value is absent.
Bytes FlagRecord(const char (&tag)[5], bool value) { return Record(tag, {Flag("brut", value)}); }

// Goes through mktime, so the result depends on the time zone of the process. std::tm counts years
// from 1900 and months from 0: May 2024 goes in as 124 and 4.
int64_t LocalTime(int year, int month, int day, int hour = 0) {
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    // With -1 mktime works out itself whether summer time applies on that day. A 0 would put
    // summer days an hour off in zones that have it, such as 1 May in Los Angeles.
    fields.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&fields));
}

// What a crate holds after reading: its settings and each rule as "condition field value".
struct Read {
    bool matchAll;
    bool liveUpdate;
    std::vector<std::u16string> rules;
};

// The text depends on the type of the rule: a string rule gives its text and its lower-case key,
// as in "cond_con_str 7 House/house", a number or date rule its plain value, as in "cond_greq_uint
// 15 120". The rule needs a condition, because the name of a null condition is a null pointer.
std::u16string Describe(const CSmartCrateRule& rule) {
    std::u16string text = GetSmartCrateConditionName(rule.GetCondition());
    text.append(u" ").append(platform::FileNameFromUtf8(std::to_string(rule.GetFieldId()))).append(u" ");
    if (const auto* words = dynamic_cast<const CSmartCrateStringRule*>(&rule))
        text.append(words->GetText()).append(u"/").append(words->GetKeyText());
    else if (const auto* number = dynamic_cast<const CSmartCrateUInt32Rule*>(&rule))
        text += platform::FileNameFromUtf8(std::to_string(number->GetValue()));
    else if (const auto* date = dynamic_cast<const CSmartCrateTimeTRule*>(&rule))
        text += platform::FileNameFromUtf8(std::to_string(date->GetValue()));
    return text;
}

// The rules stay in the order ForEachRule visits them, and the tests compare whole vectors, so a
// change of that order fails them too.
Read ReadOf(CSmartCrate& crate) {
    Read read{crate.IsMatchAll(), crate.IsLiveUpdate(), {}};
    crate.ForEachRule([&read](const CSmartCrateRule& rule) { read.rules.push_back(Describe(rule)); });
    return read;
}

// One volume with its library folder and its "SmartCrates" folder.
class Volume : public LibraryVolume {
public:
    // The name becomes a folder below the test folder, so two volumes of one test need different
    // names. "SmartCrates" is made here so that a test can put a file in it before the library is
    // loaded or a journal reads.
    explicit Volume(const std::string& name) : LibraryVolume(LibraryScope::TestFolder() + "/" + name) {
        fs::create_directories(library + "/SmartCrates");
    }
    std::string File(const std::string& name) const { return library + "/SmartCrates/" + name + ".scrate"; }
    // The journal works on the caller's crate through a plain pointer. The tests declare the crate
    // before the journal, so that the journal is destroyed first.
    std::unique_ptr<CSmartCrateJournal> Journal(CSmartCrate* crate, const std::string& name) const {
        auto journal = std::make_unique<CSmartCrateJournal>(driveId, root, crate);
        journal->SetPath(platform::FileNameFromUtf8(File(name)));
        return journal;
    }
    // Takes the path as a file stores it, without the root: "Music/A.mp3" becomes root +
    // "Music/A.mp3". The song is marked as in the library because a write leaves out songs that
    // are not.
    CSongInfo* Song(const std::u16string& stored) {
        CSongInfo* song = gDatabaseManager->FindOrCreateSong(root + stored);
        if (song) song->mInLibrary = true;
        return song;
    }
};

// Each rule holds its condition, then its field, then its value, the order a read depends on.
// Field 7 is what kFieldArtist is stored as, and 15 is kFieldBpmRounded, as the write test shows
// by building the same two rules in code.
const Bytes kHouseRules = Join({Record("rurt", {Text("trft", u"cond_con_str"), U32("urkt", 7), Text("trpt", u"House")}),
                                Record("rurt", {Text("trft", u"cond_greq_uint"), U32("urkt", 15), U32("urpt", 120)})});

// Writes a crate built in code, then reads the same bytes on a second volume and writes them
// again. The first volume lives in an inner block, so it is gone before the second one is made.
TEST(SmartCrateFileTest, AWriteIsTheLayoutByteForByteAndReadsBackIntoACrate) {
    // The order is part of what is tested: version, the two flags, rules, sort column, columns,
    // songs. Column widths are stored as text, "120" and "0".
    const Bytes golden = Join({SmartHeader(), FlagRecord("rart", false), FlagRecord("rlut", true), kHouseRules,
                               Record("osrt", {Text("tvcn", u"bpm"), Flag("brev", true)}),
                               Record("ovct", {Text("tvcn", u"artist"), Text("tvcw", u"120")}),
                               Record("ovct", {Text("tvcn", u"bpm"), Text("tvcw", u"0")}), Record("otrk", {Text("ptrk", u"Music/A.mp3")})});
    CEntryDataTable table;
    table.AddColumn(kFieldArtist, 120, true);
    // This column differs from the first in width and in the last argument, and the golden bytes
    // still have a record for it.
    table.AddColumn(kFieldBpm, 0, false);
    table.SetSortColumn(kFieldBpm);
    // The one toggle is what the "brev" flag of the sort record stands for: it is expected to be
    // true.
    table.ToggleSortDirection();
    // Optional, so that the table starts to answer between the two writes: the first must find
    // none. It is declared outside the block and so still answers in the second half of the test.
    std::optional<TableAnswer> answer;
    {
        Volume v("write");
        v.Load();
        CSmartCrate crate(u"House");
        crate.SetMatchAll(false);
        crate.AddRule(std::make_unique<CSmartCrateStringRule>(kFieldArtist, GetSmartCrateCondition(u"cond_con_str"), u"House"));
        crate.AddRule(std::make_unique<CSmartCrateUInt32Rule>(kFieldBpmRounded, GetSmartCrateCondition(u"cond_greq_uint"), 120));
        // This song is in the library but outside the volume's root, and the next one is on the
        // volume but not in the library. Each fails just one of the two conditions, so neither
        // check can stand in for the other.
        CSongInfo* elsewhere = gDatabaseManager->FindOrCreateSong(u"/elsewhere/B.mp3");
        elsewhere->mInLibrary = true;
        CSongInfo* loose = v.Song(u"Music/C.mp3");
        // Song() has just set this mark, so it has to be taken back here.
        loose->mInLibrary = false;
        crate.Lock();
        // Songs of another volume and songs not in the library are not written.
        for (CSongInfo* song : {v.Song(u"Music/A.mp3"), elsewhere, loose}) crate.AddSong(song, false);
        crate.Unlock();
        auto journal = v.Journal(&crate, "House");
        // No columns of its own and no table to take them from: its settings, rules and songs alone.
        ASSERT_TRUE(journal->WriteAll());
        EXPECT_EQ(ReadBytes(v.File("House")), Join({SmartHeader(), FlagRecord("rart", false), FlagRecord("rlut", true), kHouseRules,
                                                     Record("otrk", {Text("ptrk", u"Music/A.mp3")})}));
        answer.emplace(&table);
        ASSERT_TRUE(journal->WriteAll());
        EXPECT_EQ(ReadBytes(v.File("House")), golden);
    }
    Volume v("read");
    WriteBytes(v.File("House"), golden);
    v.Load();
    CSmartCrate crate(u"House");
    auto journal = v.Journal(&crate, "House");
    EXPECT_TRUE(journal->Read());
    const Read read = ReadOf(crate);
    EXPECT_FALSE(read.matchAll);
    EXPECT_TRUE(read.liveUpdate);
    EXPECT_EQ(read.rules, (std::vector<std::u16string>{u"cond_con_str 7 House/house", u"cond_greq_uint 15 120"}));
    crate.Lock();
    ASSERT_EQ(crate.GetCount(), 1);
    // The stored path has no root. The bytes were laid down for the volume "write" and here give a
    // song below the root of "read".
    EXPECT_EQ(crate.First()->GetPath(), v.root + u"Music/A.mp3");
    crate.Unlock();
    // The sort column was chosen as kFieldBpm but is stored by its name, "bpm". That name reads
    // back as field 15, the number kFieldBpmRounded is stored under in the rules.
    EXPECT_EQ(journal->GetSortField(), 15);
    EXPECT_TRUE(journal->IsSortReversed());
    EXPECT_TRUE(journal->IsRewritable());
    EXPECT_EQ(crate.GetColumns().size(), 2u);
    // Written again, the file is the same.
    ASSERT_TRUE(journal->WriteAll());
    EXPECT_EQ(ReadBytes(v.File("House")), golden);
}

// The cases keep two outcomes apart. A rule that is out of order, of the wrong type or of an
// unknown condition is dropped and the file may still be rewritten. An unknown record, a record
// running past the end or a version 2 header makes the file one to keep, though what could be read
// before or after it still counts.
TEST(SmartCrateFileTest, RulesReadOnlyInTheirOrderAndWithTheirTypes) {
    // The day is formatted by the same locale that will read it, so the case holds wherever the
    // test runs. The expected value is the local midnight of that day.
    const std::u16string may = FormatDate(LocalTime(2024, 5, 1));
    const std::u16string mayMidnight = platform::FileNameFromUtf8(std::to_string(LocalTime(2024, 5, 1)));
    Bytes oversized = Record("rurt", {Text("trft", u"cond_con_str")});
    // The length of a record starts right after its four-letter tag, so bytes 4 and 5 are the
    // first two of the length.
    oversized[4] = 0x00;
    oversized[5] = 0x02;  // a length above the record buffer, running past the end
    // The value 100 differs from the 120 in kHouseRules. Were this rule read, it would show up as
    // a third rule and not vanish as an equal one.
    Bytes torn = Record("rurt", {Text("trft", u"cond_greq_uint"), U32("urkt", 15), U32("urpt", 100)});
    // Three of the four value bytes go. Condition and field are still whole, but the record's
    // length now points three bytes past the end of the file.
    torn.resize(torn.size() - 3);
    // Only its first nine bytes are used: the eight of the version field's tag and length, and one
    // byte of its text.
    Bytes broken = Join({SmartHeader(), FlagRecord("rart", true), kHouseRules});
    struct Case {
        const char* name;
        Bytes file;
        // A new crate matches all rules and updates live, so {true, true} is also what a file
        // without flags leaves. A flag record that lacks its value reads as false instead, and
        // version 2 leaves both settings as they were although its file says false.
        Read read;
        bool rewritable;
    } cases[] = {
        {"value before condition", Join({SmartHeader(), Record("rurt", {Text("trpt", u"House"), Text("trft", u"cond_con_str"), U32("urkt", 7)})}),
         {true, true, {}}, true},
        {"date condition on artist",
         Join({SmartHeader(), Record("rurt", {Text("trft", u"cond_bef_time"), U32("urkt", 7), Text("trtt", may)}),
               Record("rurt", {Text("trft", u"cond_bef_time"), U32("urkt", 7), Text("trpt", u"x")})}),
         {true, true, {}}, true},
        {"unknown condition", Join({SmartHeader(), Record("rurt", {Text("trft", u"cond_near_str"), U32("urkt", 7), Text("trpt", u"x")})}),
         {true, true, {}}, true},
        {"number on a text field", Join({SmartHeader(), Record("rurt", {Text("trft", u"cond_greq_uint"), U32("urkt", 7), U32("urpt", 1)})}),
         {true, true, {}}, true},
        {"two rules in one record, a date among them",
         Join({SmartHeader(), Record("rurt", {Text("trft", u"cond_aft_time"), U32("urkt", 25), Text("trtt", may), Text("trft", u"cond_is_str"),
                                              U32("urkt", 51), Text("trpt", u"8A")})}),
         {true, true, {u"cond_aft_time 25 " + mayMidnight, u"cond_is_str 51 8A/8a"}}, true},
        {"a day that is no date", Join({SmartHeader(), Record("rurt", {Text("trft", u"cond_bef_time"), U32("urkt", 25), Text("trtt", u"NOT IMPLEMENTED")})}),
         {true, true, {u"cond_bef_time 25 0"}}, true},
        {"flag without its byte", Join({SmartHeader(), Record("rart", {}), FlagRecord("rlut", false)}), {false, false, {}}, true},
        {"equal rules", Join({SmartHeader(), kHouseRules, kHouseRules}), {true, true, {u"cond_con_str 7 House/house", u"cond_greq_uint 15 120"}}, true},
        {"unpaired surrogate", Join({SmartHeader(), Record("rurt", {Text("trft", u"cond_con_str"), U32("urkt", 6), Text("trpt", u"a\xD800")})}),
         {true, true, {u"cond_con_str 6 a\xD800/a\xD800"}}, true},
        {"unknown record", Join({SmartHeader(), Record("oxyz", {}), kHouseRules}), {true, true, {u"cond_con_str 7 House/house", u"cond_greq_uint 15 120"}}, false},
        {"torn", Join({SmartHeader(), kHouseRules, torn}), {true, true, {u"cond_con_str 7 House/house", u"cond_greq_uint 15 120"}}, false},
        {"oversized", Join({SmartHeader(), FlagRecord("rart", false), oversized}), {false, true, {}}, false},
        // A version field cut short holds nothing: the file counts as none, and is written anew.
        {"truncated header", Bytes(broken.begin(), broken.begin() + 9), {true, true, {}}, true},
        // A file of another version is not read at all.
        {"version 2", Join({SmartHeader(u"2.0/Velmar Plovastrind Smart Crate"), FlagRecord("rart", false), kHouseRules}), {true, true, {}}, false},
        {"version 1.7", Join({SmartHeader(u"1.7/Velmar Plovastrind Smart Crate"), FlagRecord("rart", false)}), {false, true, {}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Volume v(c.name);
        // The file is in place before the journal is asked to read, and the library is not loaded,
        // since none of these files holds a song.
        WriteBytes(v.File("Set"), c.file);
        CSmartCrate crate(u"Set");
        auto journal = v.Journal(&crate, "Set");
        // Read() returns true in each case, even for a torn file or one of version 2. Whether the
        // file was fully understood shows in IsRewritable().
        EXPECT_TRUE(journal->Read());
        const Read read = ReadOf(crate);
        EXPECT_EQ(read.matchAll, c.read.matchAll);
        EXPECT_EQ(read.liveUpdate, c.read.liveUpdate);
        EXPECT_EQ(read.rules, c.read.rules);
        EXPECT_EQ(journal->IsRewritable(), c.rewritable);
        // The crate itself remembers the drive whose file must be kept, and it has to agree with
        // the journal on this.
        EXPECT_EQ(crate.IsKeptDrive(v.driveId), !c.rewritable);
    }
}

TEST(SmartCrateFileTest, AWriteThatCannotBeCompletedKeepsTheOldFile) {
    CEntryDataTable table;
    TableAnswer answer(&table);
    const Bytes old = Join({SmartHeader(), FlagRecord("rart", true), kHouseRules});
    {
        // Of another version: never rewritten.
        Volume v("foreign");
        const Bytes foreign = Join({SmartHeader(u"2.0/Velmar Plovastrind Smart Crate"), kHouseRules});
        WriteBytes(v.File("Set"), foreign);
        CSmartCrate crate(u"Set");
        auto journal = v.Journal(&crate, "Set");
        // The read comes before the write because it is where the journal meets the foreign
        // version and marks the file as one to keep.
        journal->Read();
        EXPECT_FALSE(journal->WriteAll());
        EXPECT_EQ(ReadBytes(v.File("Set")), foreign);
    }
    // The copy cannot be made: the write says so and the file stays.
    Volume v("blocked");
    WriteBytes(v.File("Set"), old);
    // A folder takes the name of the copy, the file's name followed by " (safe)". The folder
    // within it keeps it from being empty, so a plain remove or a rename over it fails as well.
    fs::create_directories(v.File("Set") + " (safe)/inside");
    CSmartCrate crate(u"Set");
    auto journal = v.Journal(&crate, "Set");
    journal->Read();
    // This file has a known version and whole records, so unlike the one above it may be
    // rewritten. The refusal comes from the copy alone.
    EXPECT_FALSE(journal->WriteAll());
    EXPECT_EQ(ReadBytes(v.File("Set")), old);
}

TEST(SmartCrateFileTest, TheHomeVolumeLoadsItsSmartCratesAndWritesThemWholeAtExit) {
    LibraryScope scope(LibraryScope::TestFolder());
    const std::string folder = scope.Home().DataFolder() + "/SmartCrates";
    fs::create_directories(folder);
    const Bytes file = Join({SmartHeader(), FlagRecord("rart", false), FlagRecord("rlut", true), kHouseRules});
    WriteBytes(folder + "/House.scrate", file);
    // Made before the drive is added, so that the crate found during the load is registered with
    // it, as GetSmartCrates() shows further down.
    gSmartCrateManager = new CSmartCrateManager;
    const std::u16string root = u"/";
    CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(CDatabaseManager::GetDriveIdForRoot(root), root, u"home");
    // The drive may still be loading when FindOrAddDriveContainer returns, so the crate is looked
    // up only after this wait.
    ASSERT_TRUE(testfiles::WaitUntil([drive] { return drive->IsLoaded(); }));
    ASSERT_TRUE(drive->IsHomeDrive());
    CCrate* crate = gCrateManager->FindCrateByName(u"House");
    ASSERT_NE(crate, nullptr);
    ASSERT_TRUE(crate->IsSmartCrate());
    auto* smart = static_cast<CSmartCrate*>(crate);
    EXPECT_EQ(ReadOf(*smart).rules, (std::vector<std::u16string>{u"cond_con_str 7 House/house", u"cond_greq_uint 15 120"}));
    EXPECT_EQ(gSmartCrateManager->GetSmartCrates(), std::vector<CSmartCrate*>{smart});
    // The file on disk says true, so the false expected at the end can only come from a new write.
    smart->SetLiveUpdate(false);
    // The save at exit writes it whole; the smart crate manager is gone by then.
    CEntryDataTable table;
    // The table has no columns and no sort column, so the file expected below has neither "ovct"
    // nor "osrt" records.
    TableAnswer answer(&table);
    delete gSmartCrateManager;
    // The pointer is cleared before the drives close, so that code run by the close finds null and
    // not a deleted manager.
    gSmartCrateManager = nullptr;
    gDatabaseManager->CloseAllDrives();
    EXPECT_EQ(ReadBytes(folder + "/House.scrate"), Join({SmartHeader(), FlagRecord("rart", false), FlagRecord("rlut", false), kHouseRules}));
    // A smart crate must not be saved a second time as an ordinary crate.
    EXPECT_FALSE(fs::exists(scope.Home().DataFolder() + "/Subcrates/House.crate"));
}

// The day of a date rule at 10:00 is written in the locale's short date and reads back as the
// local midnight that starts it, in two locales and time zones, each in a process of its own
// (the locale is taken once per process).
TEST(SmartCrateFileTest, ADayReadsBackAsItsLocalMidnightUnderTheUsersLocale) {
    // The test plays two parts. Without the variable it is the parent, which starts this same
    // program once per locale. With it, it is the child, and the variable holds the date text
    // expected in that locale.
    if (const char* expected = std::getenv("VELMAR_SCRATE_DAY")) {
        const int64_t tenOClock = LocalTime(2024, 5, 1, 10);
        // The zone keeps the two children apart. Its slash makes a nested folder,
        // "scrate-day-Pacific/Auckland", hence create_directories.
        const std::string folder = testfiles::ScratchPath(std::string("scrate-day-") + std::getenv("TZ"));
        fs::remove_all(folder);
        fs::create_directories(folder);
        CEntryDataTable table;
        TableAnswer answer(&table);
        CSmartCrate crate(u"Day");
        crate.AddRule(std::make_unique<CSmartCrateTimeTRule>(kFieldDateAdded, GetSmartCrateCondition(u"cond_aft_time"), tenOClock));
        CSmartCrateJournal journal(0, u"", &crate);
        journal.SetPath(platform::FileNameFromUtf8(folder + "/Day.scrate"));
        ASSERT_TRUE(journal.WriteAll());
        EXPECT_EQ(Utf8FromWide(TimeToDateText(tenOClock)), expected);
        EXPECT_EQ(ReadBytes(folder + "/Day.scrate"),
                  Join({SmartHeader(), FlagRecord("rart", true), FlagRecord("rlut", true),
                        Record("rurt", {Text("trft", u"cond_aft_time"), U32("urkt", 25), Text("trtt", platform::FileNameFromUtf8(expected))})}));
        CSmartCrate back(u"Day");
        CSmartCrateJournal reader(0, u"", &back);
        reader.SetPath(platform::FileNameFromUtf8(folder + "/Day.scrate"));
        reader.Read();
        // The hour is lost on purpose. In Los Angeles 10:00 is 1714582800, written as
        // "05/01/2024", and it reads back as 1714546800, which is 36000 seconds or ten hours
        // earlier.
        EXPECT_EQ(ReadOf(back).rules, (std::vector<std::u16string>{u"cond_aft_time 25 " +
                                                                  platform::FileNameFromUtf8(std::to_string(LocalTime(2024, 5, 1)))}));
        fs::remove_all(folder);
        // The child must stop here, or it would go on to start children of its own.
        return;
    }
    char self[PATH_MAX] = {};
    // readlink adds no terminating zero and returns -1 on failure. The length is therefore checked
    // before it is used as the size of a string.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    const std::string locales = testfiles::ScratchPath("scrate-locales");
    fs::create_directories(locales);
    // The two locales put day and month in opposite order, and the zones lie on either side of
    // UTC. At 10:00 on 1 May in Auckland it is still 30 April in UTC, so a date worked out in UTC
    // would be a day off.
    struct Case {
        const char* locale;
        const char* zone;
        const char* day;
    } cases[] = {
        {"de_DE", "Pacific/Auckland", "01.05.2024"},
        {"en_US", "America/Los_Angeles", "05/01/2024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        const std::string name = std::string(c.locale) + ".UTF-8";
        // A locale that an earlier run compiled into this folder is used again.
        if (!fs::exists(locales + "/" + name)) {
            ASSERT_TRUE(testfiles::Run("localedef -i " + std::string(c.locale) + " -f UTF-8 " + locales + "/" + name));
        }
        // The C library keeps a few bytes of the locale path for good: not a leak of this program.
        EXPECT_EQ(testfiles::RunStatus("env ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" LOCPATH=" + locales + " LC_ALL=" + name + " TZ=" + c.zone + " VELMAR_SCRATE_DAY=" + c.day +
                                       " " + std::string(self, static_cast<size_t>(length)) +
                                       " --gtest_filter=SmartCrateFileTest.ADayReadsBackAsItsLocalMidnightUnderTheUsersLocale"),
                  0);
    }
}

}  // namespace
