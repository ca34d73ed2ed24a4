// Text record files on real bytes: what reads as a record and an item, long lines, and writing
// through a replacement file.
#include "../support/TestFiles.h"

#include "library/RecordFile.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using testfiles::Bytes;

// Writes the high byte of each unit first, with no byte order mark: U+00C9 becomes 00 C9. A zero
// unit becomes two zero bytes, which the case of a file ended by a zero unit relies on.
Bytes Utf16Be(std::u16string_view text) {
    Bytes out;
    for (char16_t unit : text) {
        out.push_back(static_cast<uint8_t>(unit >> 8));
        out.push_back(static_cast<uint8_t>(unit));
    }
    return out;
}

using Record = std::vector<std::pair<std::u16string, std::u16string>>;

// Every record of the file, each as its items in order.
std::vector<Record> ReadAll(const std::string& path) {
    CRecordManager records;
    records.SetPath(platform::FileNameFromUtf8(path));
    std::vector<Record> all;
    if (!records.OpenForRead()) return all;
    while (records.ReadRecord()) {
        Record record;
        // All crate items are collected before the file items, so a Record is grouped by key and
        // does not show how the two kinds were mixed in the file. Items of other keys are not
        // collected.
        for (bool found = records.FindItem(u"crate"); found; found = records.FindNextItem(u"crate"))
            record.emplace_back(records.GetCurrentKey(), records.GetCurrentValue());
        for (bool found = records.FindItem(u"file"); found; found = records.FindNextItem(u"file"))
            record.emplace_back(records.GetCurrentKey(), records.GetCurrentValue());
        // A record with neither key is still added, as an empty Record, so the expected lists
        // count records as well as items.
        all.push_back(record);
    }
    return all;
}

// The key ends at the first closing bracket, so "[crate]x]y" gives the value "x]y", and text
// before the opening bracket is dropped. A begin line inside an open record neither starts a
// second record nor loses the items read so far.
TEST(RecordFile, WhatReadsAsARecord) {
    const std::string path = testfiles::ScratchPath("records.pref");
    struct Case {
        const char* what;
        // An owning string and not a pointer to a literal, because the last case holds a zero unit
        // that would end the text early.
        std::u16string text;
        std::vector<Record> records;
    } cases[] = {
        {"a stray line before a record", u"stray text\n[begin record]\n[crate]Club%%House\n[end record]\n",
         {{{u"crate", u"Club%%House"}}}},
        {"a record without its end", u"[begin record]\n[crate]A\n[end record]\n[begin record]\n[crate]B\n", {{{u"crate", u"A"}}}},
        {"a carriage return before the line feed", u"[begin record]\r\n[crate]A\n[end record]\n", {}},
        {"an item without a value, and lines that are no item",
         u"[begin record]\n[file]\nno brackets\n[]empty key\n[crate]x]y\n[begin record]\n[end record]\n",
         {{{u"crate", u"x]y"}}}},
        {"a key after leading text", u"[begin record]\nab[file]Music/a.mp3\n[end record]\n", {{{u"file", u"Music/a.mp3"}}}},
        {"a zero unit ends the file",
         u"[begin record]\n[crate]A\n[end record]\n[begin record]\n[cr" + std::u16string(1, u'\0') + u"ate]B\n[end record]\n",
         {{{u"crate", u"A"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testfiles::WriteBytes(path, Utf16Be(c.text));
        EXPECT_EQ(ReadAll(path), c.records);
    }
}

// The crate items are out of alphabetical order and have a playlist item between them, so sorting,
// or stopping at the first other key, would show in the values.
TEST(RecordFile, FindNextItemVisitsEveryItemOfTheKeyInOrder) {
    const std::string path = testfiles::ScratchPath("order.pref");
    testfiles::WriteBytes(path, Utf16Be(u"[begin record]\n[crate]C\n[playlist]P\n[crate]B\n[crate]A\n[end record]\n"));
    CRecordManager records;
    records.SetPath(platform::FileNameFromUtf8(path));
    ASSERT_TRUE(records.OpenForRead());
    ASSERT_TRUE(records.ReadRecord());
    std::vector<std::u16string> values;
    for (bool found = records.FindItem(u"crate"); found; found = records.FindNextItem(u"crate"))
        values.push_back(records.GetCurrentValue());
    EXPECT_EQ(values, (std::vector<std::u16string>{u"C", u"B", u"A"}));
    // Once the search has run out there is no current item, and asking for the next one again
    // fails and does not start over.
    EXPECT_TRUE(records.GetCurrentKey().empty());
    EXPECT_FALSE(records.FindNextItem(u"crate"));
    EXPECT_FALSE(records.FindItem(u"Crate"));  // keys compare exactly
    // FindItem searches from the start of the record: the playlist item lies before the crate
    // items already passed.
    EXPECT_TRUE(records.FindItem(u"playlist"));
    EXPECT_EQ(records.GetCurrentValue(), u"P");
    EXPECT_FALSE(records.ReadRecord());
}

TEST(RecordFile, ALineLongerThanTheLimitReadsAsSeveralLines) {
    const std::string path = testfiles::ScratchPath("long.pref");
    // 3000 units: the first 2047 make an item line, the rest a line of its own, itself an item.
    std::u16string line = u"[crate]" + std::u16string(2040, u'a') + u"[file]" + std::u16string(3000 - 2047 - 6, u'b');
    // "[crate]" is 7 units and 2040 more make 2047, so the cut falls right before "[file]". The
    // remaining 953 units are those 6 and 947 of value. A limit one unit higher would put the
    // bracket into the crate's value and leave "file]" without its key.
    ASSERT_EQ(line.size(), 3000u);
    testfiles::WriteBytes(path, Utf16Be(u"[begin record]\n" + line + u"\n[end record]\n"));
    const std::vector<Record> expected = {{{u"crate", std::u16string(2040, u'a')}, {u"file", std::u16string(947, u'b')}}};
    EXPECT_EQ(ReadAll(path), expected);
}

TEST(RecordFile, WritingReplacesTheFileOnlyWhenClosed) {
    const std::string path = testfiles::ScratchPath("written.pref");
    testfiles::WriteBytes(path, Utf16Be(u"[begin record]\n[crate]Old\n[end record]\n"));
    const Bytes old = testfiles::ReadBytes(path);
    {
        // The inner block ends the manager's life before the file is compared and the folder is
        // listed.
        CRecordManager records;
        records.SetPath(platform::FileNameFromUtf8(path));
        ASSERT_TRUE(records.OpenForWrite());
        records.BeginRecord();
        records.WriteItem(u"crate", u"Club%%House");
        records.WriteItem(u"crate", u"\u00c9t\u00e9");
        records.EndRecord();
        EXPECT_EQ(testfiles::ReadBytes(path), old);  // until Close the old file stays
        EXPECT_TRUE(records.Close());
    }
    EXPECT_EQ(testfiles::ReadBytes(path),
              Utf16Be(u"[begin record]\n[crate]Club%%House\n[crate]\u00c9t\u00e9\n[end record]\n"));
    // Nothing is left beside it, and writing into a missing folder fails without a trace.
    size_t files = 0;
    // Counts names that begin with the file's own name. The file itself gives 1, so a temporary or
    // spare copy named after it would make it 2.
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path()))
        files += entry.path().filename().string().rfind("written.pref", 0) == 0;
    EXPECT_EQ(files, 1u);
    CRecordManager missing;
    missing.SetPath(platform::FileNameFromUtf8(testfiles::ScratchPath("no-such-folder/x.pref")));
    EXPECT_FALSE(missing.OpenForWrite());
    // With no file open, starting a record must do no harm and reading one must fail.
    missing.BeginRecord();
    EXPECT_FALSE(missing.ReadRecord());
}

}  // namespace
