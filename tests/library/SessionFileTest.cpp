// Play-history session files written byte by byte at test time: entries merged by number, removals,
// records of other kinds that block the rewrite, a rewrite that lets its changes go only once the
// file is replaced, and the texts a history table shows for an entry.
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

CSongReviewEntry* MakeEntry(int32_t number, const std::u16string& title) {
    auto* entry = new CSongReviewEntry;
    entry->AddRef();
    entry->SetFieldData(1, &number, false);
    entry->SetFieldText(kFieldTitle, title.c_str(), false);
    return entry;
}

Bytes EntryRecord(int32_t number, const std::u16string& title) {
    CSongReviewEntry* entry = MakeEntry(number, title);
    const std::vector<uint8_t> fields = entry->GetFieldStore().Serialize(true);
    entry->Release();
    return Record("oent", {Field("adat", Bytes(fields.begin(), fields.end()))});
}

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
        entry->Release();
    }
    return out;
}

class SessionFileTest : public ::testing::Test {
protected:
    SessionFileTest() { fs::create_directories(folder); }
    std::string base = LibraryScope::TestFolder();
    LibraryScope scope{base};
    std::string folder = base + "/Sessions";
    std::string file = folder + "/1.session";
};

TEST_F(SessionFileTest, RecordsMergeByEntryNumberAndOnlyAReadableNumberRemoves) {
    using Titles = std::vector<std::pair<int32_t, std::u16string>>;
    const struct Case {
        const char* name;
        Bytes file;
        Titles entries;
        bool rewritable;
    } cases[] = {
        {"merged", SessionFile({EntryRecord(1, u"first"), EntryRecord(2, u"two"), EntryRecord(1, u"again")}),
         {{1, u"again"}, {2, u"two"}}, true},
        {"removed", SessionFile({EntryRecord(3, u"three"), Record("oren", {U32("uent", 3)})}), {}, true},
        {"removal without number", SessionFile({EntryRecord(0, u"zero"), Record("oren", {}), Record("oren", {Text("tabc", u"0")})}),
         {{0, u"zero"}}, true},
        {"not an entry field", SessionFile({Record("oent", {Text("tdat", u"x")}), EntryRecord(4, u"four")}), {{4, u"four"}}, true},
        {"other record", SessionFile({EntryRecord(5, u"five"), Record("oxyz", {}), EntryRecord(6, u"six")}),
         {{5, u"five"}, {6, u"six"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(file, c.file);
        CSongReviewSessionJournal journal(Wide(base + "/"));
        journal.SetPath(Wide(file));
        ASSERT_TRUE(journal.Read());
        EXPECT_EQ(Entries(journal), c.entries);
        EXPECT_EQ(journal.IsRewritable(), c.rewritable);
        // Another kind of record keeps the file as it is.
        CSongReviewEntry* entry = MakeEntry(9, u"nine");
        journal.QueueEntry(entry, false);
        entry->Release();
        EXPECT_EQ(journal.WriteAll(), c.rewritable);
        if (!c.rewritable) {
            EXPECT_EQ(ReadBytes(file), c.file);
        }
    }
}

TEST_F(SessionFileTest, ARewriteHoldsEveryEntryAndLetsItsChangesGoOnlyWhenItSucceeded) {
    CSongReviewSessionJournal journal(Wide(base + "/"));
    journal.SetPath(Wide(file));
    EXPECT_FALSE(journal.Read());  // no file
    EXPECT_FALSE(journal.WriteAll());  // nothing queued
    for (const auto& [number, title] : {std::pair{1, u"one"}, std::pair{2, u"two"}, std::pair{1, u"one again"}}) {
        CSongReviewEntry* entry = MakeEntry(number, title);
        journal.QueueEntry(entry, true);
        entry->Release();
    }
    // The folder is a file: the rewrite cannot be made and the changes wait.
    fs::remove_all(folder);
    WriteBytes(folder, {1});
    EXPECT_FALSE(journal.WriteAll());
    EXPECT_TRUE(journal.HasQueuedChanges());
    fs::remove(folder);
    fs::create_directories(folder);
    ASSERT_TRUE(journal.WriteAll());
    EXPECT_FALSE(journal.HasQueuedChanges());
    EXPECT_EQ(journal.GetHighestEntryNumber(), 2);
    EXPECT_EQ(ReadBytes(file), SessionFile({EntryRecord(1, u"one again"), EntryRecord(2, u"two")}));
    CSongReviewSessionJournal again(Wide(base + "/"));
    again.SetPath(Wide(file));
    ASSERT_TRUE(again.Read());
    EXPECT_EQ(Entries(again), (std::vector<std::pair<int32_t, std::u16string>>{{1, u"one again"}, {2, u"two"}}));
    again.DeleteSessionFile();
    EXPECT_FALSE(fs::exists(file));
}

TEST(SessionEntry, TheDeckAndTempoTextsOfAHistoryRow) {
    CSongReviewEntry entry;
    EXPECT_EQ(entry.GetDisplayText(CSongReviewEntry::kDeckField), u"");
    const std::pair<int32_t, std::u16string> decks[] = {{1, u"left"}, {2, u"right"}, {3, u"3"}};
    for (const auto& [deck, text] : decks) {
        entry.SetFieldData(CSongReviewEntry::kDeckField, &deck, false);
        EXPECT_EQ(entry.GetDisplayText(CSongReviewEntry::kDeckField), text);
    }
    const uint8_t offline = 1;
    entry.SetFieldData(CSongReviewEntry::kOfflineField, &offline, false);
    EXPECT_EQ(entry.GetDisplayText(CSongReviewEntry::kDeckField), u"offline");
    const int32_t noTempo = 0, tempo = 128;
    entry.SetFieldData(CSongReviewEntry::kWholeTempoField, &noTempo, false);
    EXPECT_EQ(entry.GetDisplayText(CSongReviewEntry::kWholeTempoField), u"");
    entry.SetFieldData(CSongReviewEntry::kWholeTempoField, &tempo, false);
    EXPECT_EQ(entry.GetDisplayText(CSongReviewEntry::kWholeTempoField), u"128");
    EXPECT_EQ(CSongReviewEntry::MapColumnField(41), 6);
    EXPECT_EQ(CSongReviewEntry::MapColumnField(7), 7);
}

}  // namespace
