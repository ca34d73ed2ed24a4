// Play-history session files written byte by byte at test time: entries merged by number, removals,
// records of other kinds, a file cut short and one of another version, each of which blocks the
// rewrite, a rewrite that lets its list go only once the file is replaced, and the texts a history
// table shows for an entry.
#include "LibraryScope.h"
#include "SongDatabaseFileBytes.h"

#include "library/SongReviewEntry.h"
#include "library/SongReviewSessionJournal.h"
#include "media/EntryData.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace dbfile;
using testfiles::ReadBytes;
using testfiles::WriteBytes;

std::u16string Wide(const std::string& text) { return platform::FileNameFromUtf8(text); }

// The caller owns the one reference taken here and must release it. Field 1 is the number by which
// the journal merges and removes entries.
CSongReviewEntry* MakeEntry(int32_t number, const std::u16string& title) {
    auto* entry = new CSongReviewEntry;
    entry->AddRef();
    entry->SetFieldData(1, &number, false);
    entry->SetFieldText(kFieldTitle, title.c_str(), false);
    return entry;
}

std::vector<uint8_t> EntryFields(int32_t number, const std::u16string& title) {
    CSongReviewEntry* entry = MakeEntry(number, title);
    // The bytes are taken before the release, since the entry may not outlive it.
    std::vector<uint8_t> fields = entry->GetFieldStore().Serialize(true);
    entry->Release();
    return fields;
}

// The same field bytes serve twice: wrapped in a record here for a file on disk, and bare when
// handed to QueueEntries.
Bytes EntryRecord(int32_t number, const std::u16string& title) {
    const std::vector<uint8_t> fields = EntryFields(number, title);
    return Record("oent", {Field("adat", Bytes(fields.begin(), fields.end()))});
}

// Also builds the expected result of a rewrite, so the journal's output must match it byte for
// byte, with the version first and the records in the order given.
Bytes SessionFile(std::initializer_list<Bytes> records) {
    Bytes file = Text("vrsn", u"1.0/Velmar Plovastrind Review");
    for (const Bytes& record : records) Append(file, record);
    return file;
}

// The entries' numbers and titles, in order.
std::vector<std::pair<int32_t, std::u16string>> Entries(CSongReviewSessionJournal& journal) {
    std::vector<std::pair<int32_t, std::u16string>> out;
    for (CSongReviewEntry* entry : journal.GetEntries()) {
        const char16_t* title = entry->GetFieldText(kFieldTitle);
        out.emplace_back(entry->GetUniqueId(), title ? title : u"");
        // Each entry in the list comes with a reference of its own, which is given back once the
        // number and title are copied.
        entry->Release();
    }
    return out;
}

// Members are initialized in the order they are declared: the scope and both paths need base, and
// the constructor body then creates the folder.
class SessionFileTest : public ::testing::Test {
protected:
    SessionFileTest() { fs::create_directories(folder); }
    std::string base = LibraryScope::TestFolder();
    LibraryScope scope{base};
    std::string folder = base + "/Sessions";
    std::string file = folder + "/1.session";
};

// An entry read again takes the new title but keeps its first place: 1, 2, 1 gives "again" and
// then "two". A removal that names no number must remove nothing, which is why that case uses
// entry 0, the one a defaulted number would hit.
TEST_F(SessionFileTest, RecordsMergeByEntryNumberAndOnlyAWholeFileOfThisVersionIsRewritten) {
    using Titles = std::vector<std::pair<int32_t, std::u16string>>;
    using Read = CSongReviewSessionJournal::ReadResult;
    Bytes cut = SessionFile({EntryRecord(1, u"one"), EntryRecord(2, u"two")});
    // Three bytes fewer leave the second record incomplete, so only the first entry is read.
    cut.resize(cut.size() - 3);
    // Only the version number differs. The entry behind it is well formed, yet none may be read.
    Bytes otherVersion = Text("vrsn", u"2.0/Velmar Plovastrind Review");
    Append(otherVersion, EntryRecord(1, u"one"));
    const struct Case {
        const char* name;
        Bytes file;
        Titles entries;
        Read read;
    } cases[] = {
        {"merged", SessionFile({EntryRecord(1, u"first"), EntryRecord(2, u"two"), EntryRecord(1, u"again")}),
         {{1, u"again"}, {2, u"two"}}, Read::kWhole},
        {"removed", SessionFile({EntryRecord(3, u"three"), Record("oren", {U32("uent", 3)})}), {}, Read::kWhole},
        {"removal without number", SessionFile({EntryRecord(0, u"zero"), Record("oren", {}), Record("oren", {Text("tabc", u"0")})}),
         {{0, u"zero"}}, Read::kWhole},
        {"not an entry field", SessionFile({Record("oent", {Text("tdat", u"x")}), EntryRecord(4, u"four")}), {{4, u"four"}}, Read::kWhole},
        {"other record", SessionFile({EntryRecord(5, u"five"), Record("oxyz", {}), EntryRecord(6, u"six")}),
         {{5, u"five"}, {6, u"six"}}, Read::kWhole},
        {"cut short", cut, {{1, u"one"}}, Read::kCutShort},
        {"another version", otherVersion, {}, Read::kUnreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(file, c.file);
        CSongReviewSessionJournal journal(Wide(base + "/"));
        journal.SetPath(Wide(file));
        EXPECT_EQ(journal.ReadFile(), c.read);
        EXPECT_EQ(Entries(journal), c.entries);
        // Only a whole file of known records is rewritten; any other keeps what this version
        // cannot write back.
        const bool rewritable = c.read == Read::kWhole && std::string(c.name) != "other record";
        EXPECT_EQ(journal.IsRewritable(), rewritable);
        journal.QueueEntries({EntryFields(9, u"nine")});
        EXPECT_EQ(journal.WriteAll(), rewritable);
        // The queued list replaces the file's entries and is not merged with them, so entry 9
        // stands alone. A refused rewrite leaves every byte as it was.
        EXPECT_EQ(ReadBytes(file), rewritable ? SessionFile({EntryRecord(9, u"nine")}) : c.file);
    }
}

// The order of the steps matters: a rewrite fails with a list queued, a second list replaces the
// first, and only then can the folder exist again.
TEST_F(SessionFileTest, ARewriteHoldsTheLastListInItsOrderAndLetsItGoOnlyWhenItSucceeded) {
    CSongReviewSessionJournal journal(Wide(base + "/"));
    journal.SetPath(Wide(file));
    EXPECT_FALSE(journal.Read());  // no file
    EXPECT_FALSE(journal.WriteAll());  // nothing queued
    journal.QueueEntries({EntryFields(1, u"one"), EntryFields(2, u"two")});
    // The folder is a file: the rewrite cannot be made and the list waits, replaced by a newer one.
    fs::remove_all(folder);
    // A one-byte file now stands where the folder was, so no path below it can be created.
    WriteBytes(folder, {1});
    EXPECT_FALSE(journal.WriteAll());
    EXPECT_TRUE(journal.HasQueuedEntries());
    // The numbers run 2, 1 so that a rewrite sorting by number would show, and the changed title
    // tells this list from the first one.
    journal.QueueEntries({EntryFields(2, u"two"), EntryFields(1, u"one again")});
    fs::remove(folder);
    fs::create_directories(folder);
    ASSERT_TRUE(journal.WriteAll());
    EXPECT_FALSE(journal.HasQueuedEntries());
    EXPECT_EQ(ReadBytes(file), SessionFile({EntryRecord(2, u"two"), EntryRecord(1, u"one again")}));
    // A second journal has nothing in memory, so what it lists can only come from the file.
    CSongReviewSessionJournal again(Wide(base + "/"));
    again.SetPath(Wide(file));
    ASSERT_TRUE(again.Read());
    EXPECT_EQ(Entries(again), (std::vector<std::pair<int32_t, std::u16string>>{{2, u"two"}, {1, u"one again"}}));
    again.DeleteSessionFile();
    EXPECT_FALSE(fs::exists(file));
}

TEST(SessionEntry, TheDeckAndTempoTextsOfAHistoryRow) {
    CSongReviewEntry entry;
    EXPECT_EQ(entry.GetDisplayText(CSongReviewEntry::kDeckField), u"");
    // Decks 1 and 2 have names, and any other number, here 3, is shown as digits.
    const std::pair<int32_t, std::u16string> decks[] = {{1, u"left"}, {2, u"right"}, {3, u"3"}};
    for (const auto& [deck, text] : decks) {
        entry.SetFieldData(CSongReviewEntry::kDeckField, &deck, false);
        EXPECT_EQ(entry.GetDisplayText(CSongReviewEntry::kDeckField), text);
    }
    // The deck field still holds 3 from the loop, so this shows that the offline flag wins over a
    // deck number. The flag is one byte wide, while deck and tempo are 32-bit.
    const uint8_t offline = 1;
    entry.SetFieldData(CSongReviewEntry::kOfflineField, &offline, false);
    EXPECT_EQ(entry.GetDisplayText(CSongReviewEntry::kDeckField), u"offline");
    // A tempo of 0 counts as none and shows an empty text, not "0".
    const int32_t noTempo = 0, tempo = 128;
    entry.SetFieldData(CSongReviewEntry::kWholeTempoField, &noTempo, false);
    EXPECT_EQ(entry.GetDisplayText(CSongReviewEntry::kWholeTempoField), u"");
    entry.SetFieldData(CSongReviewEntry::kWholeTempoField, &tempo, false);
    EXPECT_EQ(entry.GetDisplayText(CSongReviewEntry::kWholeTempoField), u"128");
    // Column 41 is mapped to a different field number, 6, while 7 passes through unchanged.
    EXPECT_EQ(CSongReviewEntry::MapColumnField(41), 6);
    EXPECT_EQ(CSongReviewEntry::MapColumnField(7), 7);
}

}  // namespace
