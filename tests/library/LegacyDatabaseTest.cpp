// The older database file of a library folder, written byte by byte from its layout: imported once
// into the song database and written out as "database V2"; a wrong header imports nothing; texts cut
// short, removals and absurd counts.
#include "LibraryScope.h"
#include "SongDatabaseFileBytes.h"

#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/LegacyDatabase.h"
#include "library/SongDatabase.h"
#include "library/SongDatabaseJournal.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;
using dbfile::Append;
using dbfile::Be32;
using testfiles::Bytes;
using testfiles::ReadBytes;
using testfiles::WriteBytes;

std::u16string Wide(const std::string& text) { return platform::FileNameFromUtf8(text); }

// The count is in UTF-16 units, not bytes: u"A" becomes 0, 0, 0, 1 and then the two bytes of its
// one unit. An empty text is the four count bytes alone.
Bytes Counted(const std::u16string& text) {
    Bytes out = Be32(static_cast<uint32_t>(text.size()));
    Append(out, dbfile::Utf16(text));
    return out;
}

// A song record: kind, flag, path, the eleven texts (title first, track number last), tags-read,
// missing, colour, played, loop-play.
Bytes LegacySong(uint32_t kind, bool add, const std::u16string& path, const std::vector<std::u16string>& texts,
                 uint32_t colour = 0xFFFFFF) {
    // Kind and flag are four bytes each, while the tags-read, missing, played and loop-play marks
    // near the end are one byte each, so the part after the texts is 8 bytes: 2 marks, 4 of
    // colour, 2 marks.
    Bytes out = Be32(kind);
    Append(out, Be32(add ? 1 : 0));
    Append(out, Counted(path));
    // Texts the caller leaves out are written as zero counts, never skipped, because the record
    // has no field names and position alone tells one text from the next. With {u"A"} that is one
    // counted text and ten zero counts.
    for (size_t i = 0; i < 11; ++i) Append(out, i < texts.size() ? Counted(texts[i]) : Be32(0));
    out.insert(out.end(), {1, 0});
    Append(out, Be32(colour));
    out.insert(out.end(), {1, 0});
    return out;
}

// A folder record ends after its two texts, with none of a song's marks or colour. The flag has
// the same use as in a song: 1 adds, 0 takes back an earlier record for the same path.
Bytes LegacyFolder(bool add, const std::u16string& path, const std::u16string& crate) {
    Bytes out = Be32(0x00646972);
    Append(out, Be32(add ? 1 : 0));
    Append(out, Counted(path));
    Append(out, Counted(crate));
    return out;
}

// The header is two numbers, 8 bytes in all, and the records follow with neither a total nor a
// length of their own. A reader finds the next record only by walking the current one to its end.
Bytes LegacyFile(std::initializer_list<Bytes> records) {
    Bytes out = Be32(1);
    Append(out, Be32(17));
    for (const Bytes& record : records) Append(out, record);
    return out;
}

class LegacyDatabaseTest : public ::testing::Test {
protected:
    LegacyDatabaseTest() { fs::create_directories(library); }

    // Reads the file directly, without loading the volume through a drive container. The songs
    // come back as plain pointers, so they are noted in held and stay usable until the test ends,
    // even when a test calls this several times.
    LegacyDatabaseResult Read(const Bytes& bytes) {
        WriteBytes(library + "/database", bytes);
        LegacyDatabaseResult result = ReadLegacyFile(Wide(library + "/database"), driveId, root);
        for (CSongInfo* song : result.songs) held.push_back(song);
        return result;
    }
    // The songs are released in the destructor's body, which runs before the members are
    // destroyed, so scope still stands at that point.
    ~LegacyDatabaseTest() override {
        for (CSongInfo* song : held) song->Release();
    }

    // Members are initialised in the order they are declared, and each of these builds on earlier
    // ones: volume on base, root on volume, driveId on root. Moving one above what it uses would
    // read an unconstructed string.
    std::string base = LibraryScope::TestFolder();
    std::string volume = base + "/stick";
    std::string library = volume + "/_Velmar_";
    std::u16string root = Wide(volume + "/");
    uint16_t driveId = CDatabaseManager::GetDriveIdForRoot(root);
    LibraryScope scope{base, {volume}};
    std::vector<CSongInfo*> held;
};

// The album is built with an explicit length of 12 (5 + 1 + 6 units), since a plain literal would
// end at its 0 character and the file would never hold the rest.
TEST_F(LegacyDatabaseTest, ATextCutShortKeepsTheFieldsAfterItInPlace) {
    // The title holds a line feed and then more characters of its count; the artist must still be
    // read as the artist, and a 0 character ends the album the same way.
    const LegacyDatabaseResult result =
        Read(LegacyFile({LegacySong(1, true, u"Music/a.mp3",
                                    {u"Title\nrest of it", u"Artist", std::u16string(u"Album\0hidden", 12), u"Genre", u"", u"", u"", u"",
                                     u"128.00", u"Comment", u"7"},
                                    0xFF0000)}));
    ASSERT_TRUE(result.read);
    ASSERT_EQ(result.songs.size(), 1u);
    CSongInfo* song = result.songs[0];
    // The record holds the path relative to the volume; the import puts the root in front.
    EXPECT_EQ(song->GetPath(), root + u"Music/a.mp3");
    EXPECT_EQ(song->mFileKind, kSongKindMp3);
    // The line feed itself is kept, so 6 of the title's 16 units remain, whereas the 0 character
    // that ends the album is not part of it.
    EXPECT_EQ(song->CopyFieldText(kFieldTitle), u"Title\n");
    EXPECT_EQ(song->CopyFieldText(kFieldArtist), u"Artist");
    EXPECT_EQ(song->CopyFieldText(kFieldAlbum), u"Album");
    EXPECT_EQ(song->CopyFieldText(kFieldGenre), u"Genre");
    EXPECT_EQ(song->mTempo.load(), 128.0);
    EXPECT_EQ(song->CopyFieldText(kFieldComment), u"Comment");
    EXPECT_EQ(song->mTrackNumber, 7);
    EXPECT_EQ(song->mColour, 0xFF0000);
    EXPECT_TRUE(song->mTagsRead);
    EXPECT_TRUE(song->mPlayed);
}

TEST_F(LegacyDatabaseTest, RemovalsAndCancelledFolderScansLeaveNothingBehind) {
    // The removal repeats the kind and path of the song it takes back and is still a full record
    // with eleven zero counts. The song after the unknown kind shows that the reader was still at
    // a record's start there.
    const LegacyDatabaseResult result = Read(LegacyFile({
        LegacySong(2, true, u"Music/gone.wav", {u"Gone"}),
        LegacySong(4, true, u"Music/kept.aif", {u"Kept"}),
        LegacySong(2, false, u"Music/gone.wav", {}),
        LegacyFolder(true, u"Music/Scan", u"Crate"),
        LegacyFolder(true, u"Music/Cancelled", u""),
        LegacyFolder(false, u"Music/Cancelled", u""),
        Be32(99), Be32(1),  // an unknown kind is its 8 bytes alone
        LegacySong(5, true, u"Music/last.m4a", {u"Last"}),
    }));
    ASSERT_TRUE(result.read);
    std::vector<std::u16string> paths;
    for (CSongInfo* song : result.songs) paths.push_back(song->GetPath().substr(root.size()));
    EXPECT_EQ(paths, (std::vector<std::u16string>{u"Music/kept.aif", u"Music/last.m4a"}));
    EXPECT_EQ(result.folders, (std::vector<std::pair<std::u16string, std::u16string>>{{root + u"Music/Scan", u"Crate"}}));
}

TEST_F(LegacyDatabaseTest, WrongHeadersAndAbsurdCountsImportNothingThatIsNotThere) {
    EXPECT_TRUE(Read(LegacyFile({})).read);
    Bytes wrong = LegacyFile({LegacySong(1, true, u"Music/a.mp3", {u"A"})});
    // Byte 7 is the low byte of the header's second number, so 17 becomes 18 while the first
    // number stays right.
    wrong[7] = 18;
    EXPECT_FALSE(Read(wrong).read);
    EXPECT_FALSE(Read(Bytes{0, 0, 0, 1}).read);

    // A count far beyond the file ends the import there; the song before it stays.
    Bytes absurd = LegacyFile({LegacySong(1, true, u"Music/a.mp3", {u"A"})});
    Append(absurd, Be32(1));
    Append(absurd, Be32(1));
    // The path claims 0x7FFFFFF0 units where 11 follow. Doubled to bytes that is 0xFFFFFFE0, more
    // than a signed 32-bit number holds.
    Append(absurd, Be32(0x7FFFFFF0));
    Append(absurd, dbfile::Utf16(u"Music/b.mp3"));
    const LegacyDatabaseResult result = Read(absurd);
    EXPECT_TRUE(result.read);
    ASSERT_EQ(result.songs.size(), 1u);
    EXPECT_EQ(result.songs[0]->CopyFieldText(kFieldTitle), u"A");

    // A record that breaks off at the end is dropped; the import still counts.
    Bytes torn = LegacyFile({LegacySong(1, true, u"Music/a.mp3", {u"A"}), LegacySong(1, true, u"Music/b.mp3", {u"B"})});
    // This takes off the two closing marks and one byte of the colour: the second song's path and
    // texts are whole, yet it must not be imported half read.
    torn.resize(torn.size() - 3);
    const LegacyDatabaseResult partial = Read(torn);
    EXPECT_TRUE(partial.read);
    EXPECT_EQ(partial.songs.size(), 1u);
}

TEST_F(LegacyDatabaseTest, AVolumeWithOnlyTheOlderFileImportsItOnceAndWritesTheNewOne) {
    const Bytes legacy = LegacyFile({LegacySong(1, true, u"Music/a.mp3", {u"A"}), LegacySong(2, true, u"Music/b.wav", {u"B"})});
    WriteBytes(library + "/database", legacy);
    CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(driveId, root, u"stick");
    ASSERT_TRUE(testfiles::WaitUntil([drive] { return drive->IsLoaded(); }));
    EXPECT_EQ(gDatabaseManager->GetSongDatabase()->GetCount(), 2);
    // Checked without a further wait: the new file has to be there by the time the volume counts
    // as loaded.
    ASSERT_TRUE(fs::exists(library + "/database V2"));
    EXPECT_EQ(ReadBytes(library + "/database"), legacy);
    // The container is removed so that the volume is loaded afresh below, from its files.
    gDatabaseManager->RemoveDriveContainer(driveId, true);

    // The next load reads "database V2" only: a change made to the older file is not seen.
    WriteBytes(library + "/database", LegacyFile({LegacySong(1, true, u"Music/c.mp3", {u"C"})}));
    drive = gDatabaseManager->FindOrAddDriveContainer(driveId, root, u"stick");
    ASSERT_TRUE(testfiles::WaitUntil([drive] { return drive->IsLoaded(); }));
    EXPECT_EQ(gDatabaseManager->GetSongDatabase()->GetCount(), 2);
    EXPECT_NE(gDatabaseManager->FindSong((root + u"Music/a.mp3").c_str()), nullptr);
    EXPECT_EQ(gDatabaseManager->FindSong((root + u"Music/c.mp3").c_str()), nullptr);
}

TEST_F(LegacyDatabaseTest, AnOlderFileWithAWrongHeaderImportsNothingAndWritesNothing) {
    Bytes legacy = LegacyFile({LegacySong(1, true, u"Music/a.mp3", {u"A"})});
    // Here the first header number is wrong, 2 instead of 1, and the file goes through a whole
    // volume load rather than the reader alone.
    legacy[3] = 2;
    WriteBytes(library + "/database", legacy);
    CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(driveId, root, u"stick");
    ASSERT_TRUE(testfiles::WaitUntil([drive] { return drive->IsLoaded(); }));
    EXPECT_EQ(gDatabaseManager->GetSongDatabase()->GetCount(), 0);
    // An empty "database V2" would matter, because later loads read that file and no longer look
    // at the older one.
    EXPECT_FALSE(fs::exists(library + "/database V2"));
}

}  // namespace
