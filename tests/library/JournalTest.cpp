// The journal encoding on real bytes: field layouts, the record buffer's limits, the version check,
// damaged and torn files, the " (safe)" copy and failed appends.
#include "../support/DataFolderScope.h"
#include "../support/TestFiles.h"
#include "SongDatabaseFileBytes.h"
#include "TestJournal.h"

#include "core/TextUtils.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using dbfile::WithLength;
using testfiles::Bytes;

void Put32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

Bytes Units(std::u16string_view text) {
    Bytes out;
    for (char16_t unit : text) {
        out.push_back(static_cast<uint8_t>(unit >> 8));
        out.push_back(static_cast<uint8_t>(unit));
    }
    return out;
}

Bytes Field(uint32_t tag, const Bytes& value) {
    Bytes out;
    Put32(out, tag);
    Put32(out, static_cast<uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes Version(std::u16string_view text) { return Field(CJournal::kVersionTag, Units(text)); }
Bytes Note(std::u16string_view text) { return Field(CTestJournal::kNoteRecord, Field(CTestJournal::kNoteText, Units(text))); }

// The bytes without their last n.
Bytes Cut(Bytes bytes, size_t n) {
    bytes.resize(bytes.size() - n);
    return bytes;
}

Bytes BufferBytes(const CJournal& journal) { return Bytes(journal.GetBuffer(), journal.GetBuffer() + journal.GetLength()); }

class JournalFileTest : public DataFolderScope {
protected:
    void SetUp() override {
        DataFolderScope::SetUp();
        file = folder + "/notes";
        journal = std::make_unique<CTestJournal>(platform::FileNameFromUtf8(file));
    }
    void TearDown() override {
        journal.reset();
        DataFolderScope::TearDown();
    }
    std::string JournalLog() {
        std::ifstream in(dataFolder + "/SongDatabaseJournal.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string file;
    std::unique_ptr<CTestJournal> journal;
};

TEST(JournalEncoding, FieldsHaveTheirByteLayoutAndReadBack) {
    CTestJournal journal(u"");
    journal.WritePathField(JournalTag("ppth"), u"A/B");
    journal.WritePathField(JournalTag("pwin"), u"A\\B");
    journal.WriteTextField(JournalTag("tnon"), u"");
    journal.WriteTextField(JournalTag("ttxt"), u"\u00e9\U0001F3B5");
    journal.WriteU32Field(JournalTag("unum"), 0x01020304);
    journal.WriteU16Field(JournalTag("ssho"), 0xBEEF);
    journal.WriteBoolField(JournalTag("bflg"), true);
    const uint8_t raw[] = {0, 0xFF, 7};
    journal.WriteBytesField(JournalTag("araw"), raw, 3);
    const Bytes expected = Cat({
        {0x70, 0x70, 0x74, 0x68, 0, 0, 0, 6, 0x00, 0x41, 0x00, 0x2F, 0x00, 0x42},
        {0x70, 0x77, 0x69, 0x6E, 0, 0, 0, 6, 0x00, 0x41, 0x00, 0x5C, 0x00, 0x42},  // a backslash is part of a name
        {0x74, 0x74, 0x78, 0x74, 0, 0, 0, 6, 0x00, 0xE9, 0xD8, 0x3C, 0xDF, 0xB5},
        {0x75, 0x6E, 0x75, 0x6D, 0, 0, 0, 4, 1, 2, 3, 4},
        {0x73, 0x73, 0x68, 0x6F, 0, 0, 0, 2, 0xBE, 0xEF},
        {0x62, 0x66, 0x6C, 0x67, 0, 0, 0, 1, 1},
        {0x61, 0x72, 0x61, 0x77, 0, 0, 0, 3, 0, 0xFF, 7},
    });
    ASSERT_EQ(BufferBytes(journal), expected);

    uint32_t tag = 0, length = 0;
    ASSERT_TRUE(journal.ReadNextField(tag, length));
    EXPECT_EQ(journal.ReadPath(length / 2), u"A/B");
    ASSERT_TRUE(journal.ReadNextField(tag, length));
    EXPECT_EQ(journal.ReadPath(length / 2), u"A\\B");
    ASSERT_TRUE(journal.ReadNextField(tag, length));
    EXPECT_EQ(journal.ReadText(length / 2), u"\u00e9\U0001F3B5");
    ASSERT_TRUE(journal.ReadNextField(tag, length));
    EXPECT_EQ(journal.ReadU32(), 0x01020304u);
    ASSERT_TRUE(journal.ReadNextField(tag, length));
    EXPECT_EQ(journal.ReadU16(), 0xBEEF);
    ASSERT_TRUE(journal.ReadNextField(tag, length));
    EXPECT_TRUE(journal.ReadBool());
    ASSERT_TRUE(journal.ReadNextField(tag, length));
    EXPECT_EQ(journal.ReadBytes(length), Bytes(raw, raw + 3));
    EXPECT_FALSE(journal.ReadNextField(tag, length));
    // Past the end every reader gives nothing and leaves the cursor.
    EXPECT_EQ(journal.ReadU32(), 0u);
    EXPECT_EQ(journal.ReadU16(), 0u);
    EXPECT_FALSE(journal.ReadBool());
    EXPECT_TRUE(journal.ReadText(1).empty());
    EXPECT_EQ(journal.BytesLeft(), 0u);
}

TEST(JournalEncoding, AFileNameThatIsNotUtf8RoundTrips) {
    const std::string name = "/music/\xff\xc3\x28 set\x80.wav";
    const std::u16string path = platform::FileNameFromUtf8(name);
    CTestJournal journal(u"");
    journal.WritePathField(JournalTag("ptrk"), path);
    uint32_t tag = 0, length = 0;
    ASSERT_TRUE(journal.ReadNextField(tag, length));
    EXPECT_EQ(platform::FileNameToUtf8(journal.ReadPath(length / 2)), name);
}

TEST_F(JournalFileTest, AFieldThatDoesNotFitIsLeftOutWholeAndLogged) {
    journal->BeginRecord(CTestJournal::kNoteRecord);
    const std::vector<uint8_t> fits(CJournal::kMaxWriteLength - 16, 0xAB);
    journal->WriteBytesField(JournalTag("afit"), fits.data(), static_cast<uint32_t>(fits.size()));
    journal->EndRecord();
    EXPECT_EQ(journal->GetLength(), CJournal::kMaxWriteLength);

    journal->WriteRecord(-1);  // empties the buffer
    journal->BeginRecord(CTestJournal::kNoteRecord);
    journal->WriteTextField(JournalTag("tbig"), std::u16string(40000, u'x'));
    journal->WriteBytesField(JournalTag("aone"), fits.data(), static_cast<uint32_t>(fits.size()) + 1);
    journal->WriteU32Field(JournalTag("ukep"), 7);
    journal->EndRecord();
    EXPECT_EQ(BufferBytes(*journal), Cat({{0x6F, 0x6E, 0x6F, 0x74, 0, 0, 0, 12}, Field(JournalTag("ukep"), {0, 0, 0, 7})}));
    const std::string log = JournalLog();
    EXPECT_NE(log.find("\"tbig\" of 80000 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("\"aone\""), std::string::npos) << log;
}

TEST_F(JournalFileTest, RecordsUpToTheBufferLoadAndLongerOnesAreSkipped) {
    const Bytes filled(CJournal::kBufferSize - 8, 0x11);
    testfiles::WriteBytes(file, Cat({Version(u"1.0/Velmar Test Notes"), Field(JournalTag("ofit"), Field(JournalTag("abig"), filled)),
                                     Field(JournalTag("olng"), Bytes(CJournal::kBufferSize + 1, 0x22)), Note(u"after")}));
    std::FILE* in = std::fopen(file.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    ASSERT_TRUE(journal->ReadHeader(in));
    std::vector<std::pair<uint32_t, bool>> seen;
    EXPECT_TRUE(journal->ReadRecords(in, [&](uint32_t tag, bool loaded) {
        seen.emplace_back(tag, loaded);
        if (tag == JournalTag("ofit")) {
            EXPECT_EQ(journal->GetLength(), CJournal::kBufferSize);
        }
    }));
    std::fclose(in);
    const std::vector<std::pair<uint32_t, bool>> expected = {
        {JournalTag("ofit"), true}, {JournalTag("olng"), false}, {CTestJournal::kNoteRecord, true}};
    EXPECT_EQ(seen, expected);
}

TEST_F(JournalFileTest, OnlyTheExpectedMajorVersionIsRead) {
    struct Case {
        Bytes header;
        bool accepted;
    } cases[] = {
        {Version(u"1.0/Velmar Test Notes"), true},
        {Version(u"1.9/Velmar Test Notes"), true},
        {Version(u"2.0/Velmar Test Notes"), false},
        {Version(u"10.0/Velmar Test Notes"), false},
        {Version(u"/Velmar Test Notes"), false},
        {Field(JournalTag("vers"), Units(u"1.0/Velmar Test Notes")), false},
        {{0x76, 0x72, 0x73}, false},
    };
    for (const Case& c : cases) {
        testfiles::WriteBytes(file, Cat({c.header, Note(u"n")}));
        EXPECT_EQ(journal->Read(), c.accepted) << testing::PrintToString(c.header);
        EXPECT_EQ(journal->notes.size(), c.accepted ? 1u : 0u);
    }
}

TEST_F(JournalFileTest, DamagedLengthsEndTheReadAfterTheWholeRecords) {
    Bytes huge;
    Put32(huge, CTestJournal::kNoteRecord);
    Put32(huge, 0xFFFFFFFF);
    struct Case {
        const char* what;
        Bytes tail;
        bool whole;  // the file ends after a whole record
    } cases[] = {
        {"a length of 0xFFFFFFFF", Cat({huge, Bytes(100, 0)}), false},
        {"a record cut short", Cut(Note(u"torn"), 3), false},
        {"half a field header", {0x6F, 0x6E, 0x6F}, false},
        {"a field running past its record", Field(CTestJournal::kNoteRecord, {0x74, 0x6E, 0x6F, 0x74, 0, 0, 0, 9, 0}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testfiles::WriteBytes(file, Cat({Version(u"1.0/Velmar Test Notes"), Note(u"one"), Note(u"two"), c.tail}));
        const bool whole = journal->Read();
        const std::vector<std::u16string> expected = {u"one", u"two"};
        EXPECT_EQ(journal->notes, expected);
        EXPECT_EQ(whole, c.whole);
    }
}

// The records after a damaged one are all read: the damage is told from the fields themselves, the
// file is kept as it was beside it, and an append leaves the damage where it is.
TEST_F(JournalFileTest, ADamagedRecordInsideTheFileKeepsEveryRecordAfterIt) {
    const Bytes one = Note(u"one"), two = Note(u"two"), three = Note(u"three"), four = Note(u"four");
    const uint32_t twoLength = static_cast<uint32_t>(two.size() - 8);
    Bytes badField = two;
    badField[8 + 7] = 0x7F;  // the text's length runs past its record
    const std::vector<std::u16string> all = {u"one", u"two", u"three", u"four"};
    const std::vector<std::u16string> lessTwo = {u"one", u"three", u"four"};
    struct Case {
        const char* what;
        Bytes damaged;  // in two's place
        std::vector<std::u16string> notes;
    } cases[] = {
        {"a length that runs past the end", WithLength(two, 0x7FFFFFF0), all},
        {"a length that swallows the next record and part of one more",
         WithLength(two, twoLength + static_cast<uint32_t>(three.size()) + 5), all},
        {"a length that ends on a later record", WithLength(two, twoLength + static_cast<uint32_t>(three.size())), all},
        {"a length cut short inside a field", WithLength(two, 5), all},
        // Ended where a field of its own begins: it reads as an empty record, its fields are left out.
        {"a length of zero", WithLength(two, 0), lessTwo},
        {"bytes that are no record before it", Cat({Bytes(21, 0xAB), two}), all},
        {"a field that runs past its record", badField, lessTwo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(folder + "/notes (damaged)");
        const Bytes bytes = Cat({Version(u"1.0/Velmar Test Notes"), one, c.damaged, three, four});
        testfiles::WriteBytes(file, bytes);
        EXPECT_TRUE(journal->Read());
        EXPECT_EQ(journal->notes, c.notes);
        EXPECT_TRUE(journal->GetDamage().Any());
        EXPECT_EQ(testfiles::ReadBytes(file + " (damaged)"), bytes);
        const std::string log = JournalLog();
        EXPECT_NE(log.find("Warning: " + file + " was damaged: "), std::string::npos) << log;
        EXPECT_NE(log.find("every record after the damage was kept, and the file as it was is kept as " + file + " (damaged)"),
                  std::string::npos)
            << log;

        // Nothing is cut: the next record goes after the damage, and reads back with the others.
        journal->QueueNote(u"five");
        journal->FlushPendingChanges();
        EXPECT_EQ(testfiles::ReadBytes(file), Cat({bytes, Note(u"five")}));
        EXPECT_TRUE(journal->Read());
        std::vector<std::u16string> expected = c.notes;
        expected.push_back(u"five");
        EXPECT_EQ(journal->notes, expected);
        // The copy kept before serves: no second one.
        EXPECT_FALSE(std::filesystem::exists(file + " (damaged 2)"));
    }
    // A file without damage makes no copy.
    std::filesystem::remove_all(folder + "/notes (damaged)");
    testfiles::WriteBytes(file, Cat({Version(u"1.0/Velmar Test Notes"), one, two}));
    EXPECT_TRUE(journal->Read());
    EXPECT_FALSE(journal->GetDamage().Any());
    EXPECT_FALSE(std::filesystem::exists(file + " (damaged)"));
}

// A file that holds nothing but its version field's start - or nothing at all, as a writer killed
// between making the file and writing into it left it - is no file: it goes, and the next append
// makes it whole, version field first.
TEST_F(JournalFileTest, AFileWithoutAWholeVersionFieldIsNoFile) {
    const Bytes version = Version(u"1.0/Velmar Test Notes");
    for (const Bytes& bytes : {Bytes{}, Bytes(version.begin(), version.begin() + 3), Cut(version, 1)}) {
        SCOPED_TRACE(bytes.size());
        testfiles::WriteBytes(file, bytes);
        EXPECT_FALSE(journal->Read());
        EXPECT_FALSE(std::filesystem::exists(file));
        testfiles::WriteBytes(file, bytes);
        journal->QueueNote(u"kept");
        journal->FlushPendingChanges();
        EXPECT_EQ(testfiles::ReadBytes(file), Cat({version, Note(u"kept")}));
        EXPECT_FALSE(std::filesystem::exists(file + " (safe)"));
    }
    // A file that begins otherwise is not this program's: it stays as it is.
    testfiles::WriteBytes(file, {'a', 'b', 'c'});
    EXPECT_FALSE(journal->Read());
    EXPECT_EQ(testfiles::ReadBytes(file), (Bytes{'a', 'b', 'c'}));
}

TEST_F(JournalFileTest, QueueingTouchesNoFileAndAFlushAppendsEachChange) {
    EXPECT_TRUE(journal->QueueNote(u"first"));
    EXPECT_TRUE(journal->QueueNote(u"second"));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(journal->HasPendingChanges());
    journal->FlushPendingChanges();
    EXPECT_FALSE(journal->HasPendingChanges());
    EXPECT_EQ(testfiles::ReadBytes(file), Cat({Version(u"1.0/Velmar Test Notes"), Note(u"first"), Note(u"second")}));
    EXPECT_FALSE(journal->IsFileLockHeld());
}

TEST_F(JournalFileTest, TheFirstAppendCutsATornRecord) {
    const Bytes whole = Cat({Version(u"1.0/Velmar Test Notes"), Note(u"one"), Note(u"two")});
    struct Case {
        const char* what;
        Bytes bytes;
        std::vector<std::u16string> before;
    } cases[] = {
        {"a record", Cat({whole, Cut(Note(u"three"), 1)}), {u"one", u"two"}},
        {"a field header", Cat({whole, {0x6F, 0x6E}}), {u"one", u"two"}},
        {"the version field", {0x76, 0x72, 0x73, 0x6E, 0, 0, 0, 42, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A journal that has read the file, and one that has not: both cut before they append.
        for (bool readFirst : {true, false}) {
            testfiles::WriteBytes(file, c.bytes);
            CTestJournal writer(platform::FileNameFromUtf8(file));
            if (readFirst) {
                EXPECT_FALSE(writer.Read());
                EXPECT_EQ(writer.notes, c.before);
            }
            writer.QueueNote(u"later");
            writer.FlushPendingChanges();
            EXPECT_TRUE(journal->Read()) << readFirst;
            std::vector<std::u16string> expected = c.before;
            expected.push_back(u"later");
            EXPECT_EQ(journal->notes, expected);
        }
    }
}

// The bytes this thread has read from files (and the like) so far.
uint64_t BytesReadByThisThread() {
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// An append walks only what was added to its file since the journal last knew it. A journal pointed
// at another file for a while (to write a copy there, as the older "Crates" folder is written) and
// back still knows its own file and reads none of it; one that never knew the file walks it whole.
TEST_F(JournalFileTest, AJournalPointedElsewhereAndBackAppendsWithoutWalkingItsFileAgain) {
    journal->notes.assign(20000, u"a note of a few words");
    ASSERT_TRUE(journal->WriteAll());
    const uint64_t size = std::filesystem::file_size(file);
    const std::u16string own = journal->GetPath();
    journal->SetPath(platform::FileNameFromUtf8(folder + "/copy"));
    ASSERT_TRUE(journal->WriteAll());
    journal->SetPath(own);
    CTestJournal stranger(own);
    struct Case {
        const char* what;
        CTestJournal* writer;
        bool walks;
    } cases[] = {{"back at its file", journal.get(), false}, {"never knew it", &stranger, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t before = BytesReadByThisThread();
        c.writer->QueueNote(u"later");
        c.writer->FlushPendingChanges();
        const uint64_t read = BytesReadByThisThread() - before;
        if (c.walks)
            EXPECT_GE(read, size);
        else
            EXPECT_LT(read, size / 100);
    }
    CTestJournal reader(own);
    ASSERT_TRUE(reader.Read());
    ASSERT_EQ(reader.notes.size(), 20002u);
    EXPECT_EQ(reader.notes.back(), u"later");
}

TEST_F(JournalFileTest, AFullRewriteGoesThroughTheSafeCopy) {
    const std::string safe = file + " (safe)";
    journal->notes = {u"a", u"b"};
    ASSERT_TRUE(journal->WriteAll());
    EXPECT_FALSE(std::filesystem::exists(safe));
    const Bytes written = testfiles::ReadBytes(file);
    EXPECT_EQ(written, Cat({Version(u"1.0/Velmar Test Notes"), Note(u"a"), Note(u"b")}));

    // A link left under the copy's name is removed, never written through.
    const std::string victim = folder + "/victim";
    testfiles::WriteBytes(victim, {1, 2, 3});
    std::filesystem::create_symlink(victim, safe);
    ASSERT_TRUE(journal->WriteAll());
    EXPECT_EQ(testfiles::ReadBytes(victim), (Bytes{1, 2, 3}));
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(testfiles::ReadBytes(file), written);

    // A failed rewrite keeps the old file and leaves no copy behind.
    EXPECT_FALSE(journal->ReplaceFileForTest([](int) { return false; }));
    EXPECT_EQ(testfiles::ReadBytes(file), written);
    EXPECT_FALSE(std::filesystem::exists(safe));

    // A crash between the copy and its rename leaves the copy beside the old file: the old file wins,
    // and the copy goes once the file has been read.
    testfiles::WriteBytes(safe, Cat({Version(u"1.0/Velmar Test Notes"), Note(u"newer")}));
    ASSERT_TRUE(journal->Read());
    EXPECT_EQ(journal->notes, (std::vector<std::u16string>{u"a", u"b"}));
    EXPECT_FALSE(std::filesystem::exists(safe));

    // A copy beside a missing file is taken when its version field reads, and only then.
    std::filesystem::remove(file);
    testfiles::WriteBytes(safe, Cat({Version(u"2.0/Velmar Test Notes"), Note(u"newer")}));
    EXPECT_FALSE(journal->Read());
    EXPECT_TRUE(std::filesystem::exists(safe));
    testfiles::WriteBytes(safe, Cat({Version(u"1.0/Velmar Test Notes"), Note(u"newer")}));
    ASSERT_TRUE(journal->Read());
    EXPECT_EQ(journal->notes, (std::vector<std::u16string>{u"newer"}));
    EXPECT_FALSE(std::filesystem::exists(safe));

    // So is one beside a file that holds no version field; a copy that holds none itself goes.
    testfiles::WriteBytes(file, {});
    testfiles::WriteBytes(safe, Cat({Version(u"1.0/Velmar Test Notes"), Note(u"copied")}));
    ASSERT_TRUE(journal->Read());
    EXPECT_EQ(journal->notes, (std::vector<std::u16string>{u"copied"}));
    testfiles::WriteBytes(safe, {});
    ASSERT_TRUE(journal->Read());
    EXPECT_FALSE(std::filesystem::exists(safe));
}

TEST_F(JournalFileTest, AFailedAppendDropsTheQueueForGoodAndSaysSo) {
    // A folder where the file should be: no open can succeed, not even as root.
    std::filesystem::create_directories(file);
    journal->QueueNote(u"one");
    journal->QueueNote(u"two");
    journal->FlushPendingChanges();
    EXPECT_TRUE(journal->HasWriteFailed());
    EXPECT_FALSE(journal->HasPendingChanges());
    EXPECT_FALSE(journal->QueueNote(u"three"));
    EXPECT_FALSE(journal->HasPendingChanges());
    EXPECT_FALSE(journal->IsFileLockHeld());
    const std::string log = JournalLog();
    EXPECT_NE(log.find("Cannot write " + file), std::string::npos) << log;
}

}  // namespace
