/*
 * Checks songs and the entries built on them through a small song class with no format of its own:
 * paths, format choice, tempo, status flags, markers, row fields and the objects a song hands out.
 * Songs, entries, frame indexes and overviews are reference counted, so tests hold most songs and
 * entries in a guard that adds a reference and releases it at scope end. The shared fixture
 * empties the queue of posted messages before and after a test and deletes the two global
 * managers, so a test may create a manager and leave it behind. Where a notification is posted
 * rather than sent at once, the queue must be dispatched before the recorder's calls are looked
 * at.
 */
#include "core/MessageBus.h"
#include "core/NamedItemMap.h"
#include "gui/library/GUIEntryData.h"
#include "library/DatabaseManager.h"
#include "media/QtInfo.h"
#include "media/SongFactory.h"
#include "media/SongFrameIndex.h"
#include "media/SongInfo.h"
#include "metadata/SongOverview.h"
#include "metadata/SongWriterManager.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A song of no particular format that counts its overview reads and can change its title on a
// re-read, and says when it is destroyed.
class CTestSong : public CSongInfo {
public:
    // When destroyed is given it must outlive the song, because the destructor writes through it.
    CTestSong(std::u16string path, bool* destroyed = nullptr)
        : CSongInfo(0, std::move(path), false), mDestroyed(destroyed) {}
    ~CTestSong() override {
        if (mDestroyed) *mDestroyed = true;
    }
    // Counts the call instead of reading, so a test can tell how often GetOverview started a read.
    void ReadOverview() override { ++mOverviewReads; }
    // The base read runs first, so the title that stands for the one on disk wins over whatever
    // that read left. With mTitleOnDisk empty the title stays, and RereadTagsAndCompare reports no
    // change.
    void ReadInfo() override {
        CSongInfo::ReadInfo();
        if (mTitleOnDisk) SetTitle(*mTitleOnDisk);
    }

    int mOverviewReads = 0;
    std::optional<std::u16string> mTitleOnDisk;
    // Not owned; null when the test has no interest in the song's end.
    bool* mDestroyed;
};

// Holds one reference for the length of a test.
template <class T>
class Held {
public:
    // A new song starts with a count of 0, so it reads 1 under one guard, and the tests take a
    // count of 2 to mean one further holder. Null is accepted because the format tests expect some
    // paths to give no song.
    explicit Held(T* object) : mObject(object) {
        if (mObject) mObject->AddRef();
    }
    // Runs on an early return from a failed ASSERT too, so the reference is given back then as
    // well.
    ~Held() {
        if (mObject) mObject->Release();
    }
    // A copy would release a reference it had not added. Deleting the copy also leaves the guard
    // without a move, so containers must hold it through a pointer.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* operator->() const { return mObject; }
    T* get() const { return mObject; }

private:
    T* mObject;
};

// Makes an absent text differ from an empty one in a comparison, and gives a null something to
// print. A real text of "(null)" would compare equal to an absent one.
std::u16string Str(const char16_t* text) { return text ? std::u16string(text) : std::u16string(u"(null)"); }

// Reads a field as T, or nothing when the field is absent. The length is not checked, so T must be
// as large as the stored value.
template <class T>
std::optional<T> Field(CEntry& entry, int32_t id) {
    const void* bytes = entry.GetFieldData(id);
    if (!bytes) return std::nullopt;
    T value;
    // Copied byte by byte, because the pointer into the field store need not be aligned for T.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Stays subscribed to one message id for its whole life, so it must exist before the change it is
// to see. The destructor unsubscribes, or the bus would keep a pointer to a dead receiver.
class Recorder : public CMessageReceiver {
public:
    explicit Recorder(int32_t id) : mId(id) { SubscribeInternalMessage(id, this); }
    ~Recorder() override { UnsubscribeInternalMessage(mId, this); }
    // The id is not kept, since the recorder subscribes to a single one; the two parameters are
    // stored in order of arrival.
    bool OnMessage(int32_t, intptr_t p, intptr_t q) override {
        mCalls.push_back({p, q});
        return false;
    }
    struct Call {
        intptr_t p, q;
    };
    int32_t mId;
    std::vector<Call> mCalls;
};

// Messages carry a song as an integer. Taking a CSongInfo pointer converts a derived song to its
// base first, so both sides of a comparison hold the same address.
intptr_t Address(CSongInfo* song) { return reinterpret_cast<intptr_t>(song); }

// The entry's record form, as a copy of it reads it.
std::vector<uint8_t> SongRecord(CEntry& entry, bool bigEndian) {
    uint32_t size = 0;
    // With no buffer the call only reports the size needed. A failure here or in the second call
    // gives an empty vector.
    if (!entry.Serialize(nullptr, size, bigEndian)) return {};
    std::vector<uint8_t> bytes(size);
    if (!entry.Serialize(bytes.data(), size, bigEndian)) return {};
    // The second call may write its own value to size, so the vector is cut to what was reported
    // last.
    bytes.resize(size);
    return bytes;
}

class SongInfoTest : public ::testing::Test {
protected:
    // A message left in the queue could name a song already deleted, and this test's recorder
    // would count it as its own.
    void SetUp() override { DiscardPostedMessages(); }
    // The guards in the test body are gone by now, so a song still queued for writing lives on the
    // manager's reference and goes with it. Setting the pointers to null lets the next test start
    // without managers.
    void TearDown() override {
        DiscardPostedMessages();
        delete gSongWriterManager;
        gSongWriterManager = nullptr;
        delete gDatabaseManager;
        gDatabaseManager = nullptr;
    }
};

using SongPathTest = SongInfoTest;
using SongFormatChoiceTest = SongInfoTest;
using SongTempoTest = SongInfoTest;
using SongStatusTest = SongInfoTest;
using SongMarkerTest = SongInfoTest;
using SongEntryTest = SongInfoTest;
using SongAttachedObjectsTest = SongInfoTest;

}  // namespace

// Path

TEST_F(SongPathTest, PathGivesNameFolderAndSortKeys) {
    struct Case {
        const char16_t* path;
        const char16_t* folder;  // null: field 3 absent
        const char16_t* name;
        const char16_t* nameKey;
        const char16_t* folderKey;
    };
    // The folder ends before the last separator. "/top.mp3" has its only separator at the start,
    // so nothing is left for a folder and the field is absent, as for a bare name. The keys are
    // lower case beyond ASCII too: U+0178 becomes U+00FF and U+0100 becomes U+0101, while the
    // texts keep their case.
    const Case cases[] = {
        {u"C:\\Music\\A.mp3", u"C:\\Music", u"A.mp3", u"a.mp3", u"c:\\music"},
        {u"A.mp3", nullptr, u"A.mp3", u"a.mp3", nullptr},
        {u"/home/dj/M\u00DAsica/\u0178es \u0100B.MP3", u"/home/dj/M\u00DAsica", u"\u0178es \u0100B.MP3",
         u"\u00FFes \u0101b.mp3", u"/home/dj/m\u00FAsica"},
        {u"/top.mp3", nullptr, u"top.mp3", u"top.mp3", nullptr},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        Held song(new CTestSong(c.path));
        EXPECT_EQ(Str(song->GetFieldText(kFieldPath)), c.path);
        EXPECT_EQ(Str(song->GetFieldText(kFieldLocation)), Str(c.folder));
        EXPECT_EQ(Str(song->GetFieldText(kFieldFileName)), c.name);
        EXPECT_EQ(Str(song->GetSortKey(kFieldFileName)), c.nameKey);
        EXPECT_EQ(Str(song->GetSortKey(kFieldLocation)), Str(c.folderKey));
        EXPECT_EQ(song->GetFileName(), c.name);
        EXPECT_EQ(Str(song->GetLowerFileName()), c.nameKey);
        EXPECT_EQ(Str(song->GetName()), c.name);
        // The song's hash must equal that of the whole path text, so a lookup by text finds the
        // song.
        EXPECT_EQ(song->GetPathHash(), CNamedItemMap::HashName(c.path));
        EXPECT_LT(song->GetPathHash(), 1024u);
        // The record form holds the path's fields as a copy of their texts does.
        CEntryData copy;
        ASSERT_TRUE(copy.SetFieldValue(kFieldPath, c.path));
        ASSERT_TRUE(copy.SetFieldValue(kFieldFileName, c.name));
        // An absent folder is left out of the copy rather than set empty, so the loop below also
        // compares absence.
        if (c.folder) {
            ASSERT_TRUE(copy.SetFieldValue(kFieldLocation, c.folder));
        }
        for (const int32_t id : {kFieldLocation, kFieldFileName}) {
            uint32_t length = 0;
            // A null buffer asks only for presence and length. Length starts at 0, which is what a
            // missing field is compared with.
            const bool present = song->GetFieldStore().GetField(id, nullptr, length);
            EXPECT_EQ(present, copy.GetFieldPointer(id) != nullptr) << id;
            EXPECT_EQ(length, copy.GetFieldLength(id)) << id;
        }
        // The whole path is no stored field, yet the song's record holds it where the store would.
        const std::vector<uint8_t> record = SongRecord(*song.get(), true);
        CEntryData fromSong;
        // Reading the record back must give the path as a field of its own, equal in text and
        // length to the one set in the copy.
        ASSERT_TRUE(fromSong.Deserialize(record.data(), static_cast<uint32_t>(record.size()), true));
        for (const int32_t id : {kFieldPath, kFieldLocation, kFieldFileName}) {
            EXPECT_EQ(Str(static_cast<const char16_t*>(fromSong.GetFieldPointer(id))),
                      Str(static_cast<const char16_t*>(copy.GetFieldPointer(id))))
                << id;
            EXPECT_EQ(fromSong.GetFieldLength(id), copy.GetFieldLength(id)) << id;
        }
        // Serializing again gives the same size, so making the path for the first record left
        // nothing extra in the song.
        EXPECT_EQ(record.size(), SongRecord(*song.get(), true).size());
    }
}

TEST_F(SongPathTest, SongsOfOneFolderShowItsTextWhateverOrderTheyGoIn) {
    // The songs of a folder show one text as their location (ASan sees a text read after it went).
    auto* first = new CTestSong(u"/m/Album/1.mp3");
    // Referenced by hand rather than by a guard, because this song has to go in the middle of the
    // test.
    first->AddRef();
    Held second(new CTestSong(u"/m/Album/2.mp3"));
    // Pointers are compared, not texts: both stores must show the very same buffer.
    EXPECT_EQ(first->GetFieldStore().GetFieldPointer(kFieldLocation), second->GetFieldStore().GetFieldPointer(kFieldLocation));
    // A song made on a thread that ends meanwhile.
    CTestSong* third = nullptr;
    // The join comes before third is read, so the pointer is set and the thread, with anything
    // local to it, is gone.
    std::thread([&third] {
        third = new CTestSong(u"/m/Album/3.mp3");
        third->AddRef();
    }).join();

    // The first song of the folder goes while the second still shows the folder's text, so the
    // text must not belong to the song that came first.
    first->Release();
    EXPECT_EQ(Str(second->GetFieldText(kFieldLocation)), u"/m/Album");
    second->SetPath(u"/m/Other/2.mp3");
    EXPECT_EQ(Str(second->GetFieldText(kFieldLocation)), u"/m/Other");
    EXPECT_EQ(Str(second->GetSortKey(kFieldLocation)), u"/m/other");
    // With the first song gone and the second moved, the third alone keeps the old folder's text
    // alive.
    EXPECT_EQ(Str(third->GetFieldText(kFieldLocation)), u"/m/Album");
    // The folder's last song goes, and a new one of it shows its text again.
    third->Release();
    Held fourth(new CTestSong(u"/m/Album/4.mp3"));
    EXPECT_EQ(Str(fourth->GetFieldText(kFieldLocation)), u"/m/Album");
    uint32_t size = 0;
    ASSERT_TRUE(fourth->GetFieldStore().GetField(kFieldLocation, nullptr, size));
    // The length is in bytes and counts the closing zero: 8 units and the zero make 9 units, or 18
    // bytes.
    EXPECT_EQ(size, sizeof(u"/m/Album"));
}

TEST_F(SongPathTest, NewPathReplacesEverythingDerivedFromTheOld) {
    Held song(new CTestSong(u"C:\\Music\\Old.mp3"));
    song->SetCorrupt(true, u"Corrupt file: old");
    song->SetUnsupported(true, u"Unsupported file", u"detail");
    song->SetITunesId(u"ABCDEF");
    // Three different values show which of the cached numbers a path change resets: the first and
    // third go to -1 and the middle one stays 6.
    song->mLibraryCache = {5, 6, 7};

    song->SetPath(u"New.wav");
    // The new path has no folder, so the old location and its key must go, not just be left
    // unreplaced.
    EXPECT_EQ(song->GetFieldText(kFieldLocation), nullptr);
    EXPECT_EQ(song->GetSortKey(kFieldLocation), nullptr);
    EXPECT_EQ(Str(song->GetFieldText(kFieldFileName)), u"New.wav");
    EXPECT_EQ(Str(song->GetSortKey(kFieldFileName)), u"new.wav");
    EXPECT_EQ(song->GetCorruptReason(), nullptr);
    EXPECT_EQ(song->GetUnsupportedReason(), nullptr);
    EXPECT_EQ(song->GetITunesId(), nullptr);
    EXPECT_EQ(song->mLibraryCache, (std::array<int32_t, 3>{-1, 6, -1}));
    // The flags stay; a new reason is kept again.
    EXPECT_TRUE(song->IsCorrupt());
    // A song keeps the first corrupt reason it is given. The path change dropped the old one, so
    // this text is taken although the flag was already set.
    EXPECT_EQ(Str(song->SetCorrupt(true, u"Corrupt file: new")), u"Corrupt file: new");

    // An empty path leaves the path field absent rather than empty and hashes to 0, and the name
    // falls back to a fixed text.
    Held unnamed(new CTestSong(u""));
    EXPECT_EQ(Str(unnamed->GetName()), u"unknown song");
    EXPECT_EQ(unnamed->GetFieldText(kFieldPath), nullptr);
    EXPECT_EQ(unnamed->GetPathHash(), 0u);
}

// A song keeps its path as its folder's shared text and the rest; every way of asking for the path
// gives back the path it was given, unit for unit.
TEST_F(SongPathTest, ThePathComesBackWholeFromItsFolderAndItsRest) {
    struct Case {
        std::u16string path;
        std::u16string folder;
        // Begins with the separator itself, so folder and rest join to the path with no guess
        // between slash and backslash: "C:\Music" and "\a.wav".
        std::u16string rest;
    };
    // Only the last separator of either kind splits: "/a//b.mp3" gives folder "/a/", and the
    // backslash in "/a/b\c" stays inside the folder. In the 11-unit path with a zero unit, the
    // last separator before the zero is at index 2, which leaves 2 units of folder and 9 of rest.
    const Case cases[] = {
        {u"/Music/Älva/一 🎵.mp3", u"/Music/Älva", u"/一 🎵.mp3"},
        {u"/top.mp3", u"", u"/top.mp3"},  // a file at a volume's root has no folder
        {u"top.mp3", u"", u"top.mp3"},
        {u"C:\\Music\\a.wav", u"C:\\Music", u"\\a.wav"},
        {u"/a/b\\c/d.mp3", u"/a/b\\c", u"/d.mp3"},
        {u"/a//b.mp3", u"/a/", u"/b.mp3"},
        {u"/m/dir/", u"/m/dir", u"/"},
        // The walk for the last separator ends at a zero unit; what follows is kept.
        {std::u16string(u"/m/a\0/b.mp3", 11), u"/m", std::u16string(u"/a\0/b.mp3", 9)},
    };
    for (const Case& c : cases) {
        // The narrowing to char garbles non-ASCII paths, which does no harm in a label for
        // failures.
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        Held song(new CTestSong(u"/elsewhere/before.mp3"));
        // The made text of the old path goes with it.
        EXPECT_EQ(Str(song->GetFieldText(kFieldPath)), u"/elsewhere/before.mp3");
        song->SetPath(c.path);
        EXPECT_EQ(song->GetPath(), c.path);
        const SongPathPieces pieces = song->GetPathPieces();
        EXPECT_EQ(pieces.folder, c.folder);
        EXPECT_EQ(pieces.rest, c.rest);
        EXPECT_EQ(pieces.Text(), c.path);
        // Pieces from a song and pieces split from a whole path must be equal and hash alike, or a
        // hashed lookup with one would miss the other.
        EXPECT_TRUE(pieces == SongPathPieces::Of(c.path));
        EXPECT_EQ(pieces.Hash(), SongPathPieces::Of(c.path).Hash());
        EXPECT_EQ(song->GetFolder(), c.folder);
        // A text read through a pointer ends at the first zero unit, so the path with a zero reads
        // as "/m/a" there, while GetPath returns all 11 units. For a path without one, find gives
        // npos and substr keeps everything.
        const std::u16string upToZero = c.path.substr(0, c.path.find(u'\0'));
        EXPECT_EQ(Str(song->GetFieldText(kFieldPath)), upToZero);
        EXPECT_EQ(Str(static_cast<const char16_t*>(song->GetFieldData(kFieldPath))), upToZero);
        EXPECT_EQ(song->CopyFieldText(kFieldPath), upToZero);
        Held row(new CSongEntry(song.get()));
        EXPECT_EQ(Str(GetEntrySongPath(row.get())), upToZero);
        // The hash also stops at the zero unit, unlike the piece comparison above, which covers
        // the whole path.
        EXPECT_EQ(song->GetPathHash(), CNamedItemMap::HashName(upToZero.c_str()));
    }
}

TEST_F(SongPathTest, SongsOfOneNameInManyFoldersKeepTheirOwnPaths) {
    // The guard can be neither copied nor moved, so the vector holds each one through a
    // unique_ptr.
    std::vector<std::unique_ptr<Held<CTestSong>>> songs;
    // Fifty different folders, one file name: 0 to 25 give "/m/A" to "/m/Z", and 26 to 49 give
    // "/m/Ax" to "/m/Xx".
    for (int i = 0; i < 50; ++i)
        songs.push_back(std::make_unique<Held<CTestSong>>(new CTestSong(u"/m/" + std::u16string(1, u'A' + i % 26) +
                                                                         (i < 26 ? u"" : u"x") + u"/01 Intro.mp3")));
    for (size_t i = 0; i < songs.size(); ++i) {
        CTestSong* song = songs[i]->get();
        const std::u16string folder = u"/m/" + std::u16string(1, u'A' + i % 26) + (i < 26 ? u"" : u"x");
        EXPECT_EQ(song->GetPath(), folder + u"/01 Intro.mp3");
        EXPECT_EQ(Str(song->GetFieldText(kFieldFileName)), u"01 Intro.mp3");
        // Compares each pair once; songs that share the name part must still differ by folder.
        for (size_t j = 0; j < i; ++j) EXPECT_FALSE(song->GetPathPieces() == songs[j]->get()->GetPathPieces());
    }
    // One folder's songs share its text, and a song moved to another folder takes that one's.
    Held other(new CTestSong(u"/m/A/02 Outro.mp3"));
    // The first song lies in "/m/A" and the second in "/m/B". Comparing data pointers shows that
    // the text is shared, which equal strings would not.
    EXPECT_EQ(other->GetFolder().data(), songs[0]->get()->GetFolder().data());
    other->SetPath(u"/m/B/02 Outro.mp3");
    EXPECT_EQ(other->GetFolder().data(), songs[1]->get()->GetFolder().data());
    EXPECT_EQ(Str(other->GetFieldText(kFieldPath)), u"/m/B/02 Outro.mp3");
}

// A song's keys are made from its texts when first asked for, and each set of a text drops the key
// made from the one before. Only keyed fields have one.
TEST_F(SongPathTest, KeysFollowTheirTextsAndAreMadeWhenFirstAskedFor) {
    Held song(new CTestSong(u"/Music/Hi\u00C9r/Track.MP3"));
    song->SetTitle(u"\u00C4rger Im B\u00DCro");
    song->SetArtist(u"");
    // Nothing of the path or the tags made a key yet.
    EXPECT_FALSE(song->HasSortKeyStore());
    EXPECT_EQ(song->GetFolder(), u"/Music/Hi\u00C9r");
    EXPECT_EQ(Str(song->GetSortKey(kFieldTitle)), u"\u00E4rger im b\u00FCro");
    EXPECT_TRUE(song->HasSortKeyStore());
    // An empty text has an empty key, which differs from the null of a field without a key.
    EXPECT_EQ(Str(song->GetSortKey(kFieldArtist)), u"");
    EXPECT_EQ(Str(song->GetSortKey(kFieldLocation)), u"/music/hi\u00E9r");

    const char16_t* before = song->GetSortKey(kFieldTitle);
    EXPECT_EQ(song->GetSortKey(kFieldTitle), before);  // asked again: the same key
    song->SetTitle(u"Zweite Seite");
    // A reader that takes the text of a key not made yet gets that text, told so, and no key is made;
    // once one is, it gets the key.
    auto read = [&song](bool allowUnmade) {
        // The key is copied inside the callback, so the comparison does not depend on the pointer
        // staying valid after it returns.
        std::pair<std::u16string, bool> got;
        song->ReadSortKey(kFieldTitle, allowUnmade, [&got](const char16_t* key, bool unmade) { got = {Str(key), unmade}; });
        return got;
    };
    using Read = std::pair<std::u16string, bool>;
    EXPECT_EQ(read(true), Read(u"Zweite Seite", true));
    // Asking twice shows that the first read left the key unmade. Both must come before
    // read(false), which makes the key and so changes what read(true) returns.
    EXPECT_EQ(read(true), Read(u"Zweite Seite", true));
    EXPECT_EQ(read(false), Read(u"zweite seite", false));
    EXPECT_EQ(read(true), Read(u"zweite seite", false));
    EXPECT_EQ(Str(song->GetSortKey(kFieldTitle)), u"zweite seite");
    EXPECT_EQ(song->GetSortKeyCopy(kFieldTitle), std::u16string(u"zweite seite"));

    // A number keyed from its text; a text set without a key has none.
    {
        // The caller holds the field lock for this setter; the block ends the hold before the key
        // is asked for.
        CLockGuard guard(gSongFieldLock);
        song->SetFieldTextWithKey(u"12", kFieldTrackNumber);
    }
    EXPECT_EQ(Str(song->GetSortKey(kFieldTrackNumber)), u"12");
    song->SetFieldText(kFieldGrouping, u"Warm Up", false);
    EXPECT_EQ(song->GetSortKey(kFieldGrouping), nullptr);

    // A key set by hand stands until its text is set again.
    song->SetSortKey(kFieldAlbum, u"hand made");
    EXPECT_EQ(Str(song->GetSortKey(kFieldAlbum)), u"hand made");
    song->SetAlbum(u"Album");
    EXPECT_EQ(Str(song->GetSortKey(kFieldAlbum)), u"album");

    // A song's row answers with the song's keys.
    Held entry(new CSongEntry(song.get()));
    EXPECT_EQ(Str(entry->GetSortKey(kFieldTitle)), u"zweite seite");
    EXPECT_EQ(Str(entry->GetSortKey(kFieldFileName)), u"track.mp3");
}

TEST_F(SongPathTest, PathHelpers) {
    // Slash and backslash both separate, and the last of either kind counts. A null path gives a
    // null name.
    EXPECT_EQ(Str(GetPathFileName(u"a\\b/c.mp3")), u"c.mp3");
    EXPECT_EQ(GetPathFileName(nullptr), nullptr);
    // A separator at the very start leaves no folder, and that is reported as no value rather than
    // as an empty text.
    EXPECT_EQ(GetPathFolder(u"\\a.mp3"), std::nullopt);
    EXPECT_EQ(GetPathFolder(u"a/b\\c"), std::u16string(u"a/b"));

    struct Case {
        const char16_t* path;
        bool visible;
    };
    // A dot hides the file when it begins the file name or the whole text, so ".x/a.mp3" is
    // hidden. A dot folder further in, as in "/m/.hidden/a.mp3", does not hide it. Null counts as
    // not visible.
    for (const Case& c : {Case{u"/m/a.mp3", true}, Case{u".x/a.mp3", false}, Case{u"/m/.a.mp3", false},
                          Case{u"C:\\m\\.a.wav", false}, Case{u"/m/.hidden/a.mp3", true}, Case{nullptr, false}}) {
        EXPECT_EQ(IsNonHiddenFileName(c.path), c.visible) << Str(c.path).size();
    }
}

// Format choice

TEST_F(SongFormatChoiceTest, FirstAcceptingNameTestDecides) {
    struct Case {
        const char16_t* path;
        bool importing, allowVideo;
        int32_t kind;  // -1: no song
    };
    // Extensions match in any case, and a name that begins with a dot gives no song, even when the
    // name is just ".mp3". "v.mp4" needs video allowed and no import: the same name gives a song
    // with (false, true) and none with (true, true).
    const Case cases[] = {
        {u"C:\\m\\a.mp3", false, false, kSongKindMp3},
        {u"a.MP3", false, false, kSongKindMp3},
        {u".mp3", false, false, -1},
        {u"C:\\m\\.a.mp3", false, false, -1},
        {u"b.WaV", false, false, kSongKindWave},
        {u".x\\a.wav", false, false, -1},
        {u".wav", false, false, -1},
        {u"c.ogg", false, false, kSongKindOggVorbis},
        {u"d.aif", false, false, kSongKindAiff},
        {u"d.AIFF", false, false, kSongKindAiff},
        {u"d.aifc", false, false, kSongKindAiff},
        {u"/m/.aif", false, false, -1},
        {u"e.m4a", true, false, kSongKindQuickTime},
        {u"e.AAC", false, false, kSongKindQuickTime},
        {u"v.mp4", false, true, kSongKindQuickTime},
        {u"v.mp4", false, false, -1},
        {u"v.mp4", true, true, -1},
        {u"/m/.v.mov", false, true, -1},
        {u"notes.txt", false, true, -1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // The guard may hold null here, which is the expected result for a kind of -1.
        Held song(CreateSongForPath(0, c.path, c.importing, c.allowVideo, false));
        if (c.kind < 0) {
            EXPECT_EQ(song.get(), nullptr);
            continue;
        }
        ASSERT_NE(song.get(), nullptr);
        EXPECT_EQ(song->mFileKind, c.kind);
        EXPECT_EQ(song->GetPath(), c.path);
    }

    // The library's AAC import setting turns the MPEG-4 audio kinds off.
    gDatabaseManager = new CDatabaseManager;
    // With the setting at 0 an m4a gives no song, although the same format was accepted above
    // without a database manager. Teardown deletes the manager.
    gDatabaseManager->mImportAac = 0;
    EXPECT_EQ(CreateSongForPath(0, u"e.m4a", false, false, false), nullptr);
    // The setting leaves video alone: a MOV still gives a song when video is allowed, marked as
    // video by its method and in the status word.
    Held video(CreateSongForPath(0, u"v.MOV", false, true, false));
    ASSERT_NE(video.get(), nullptr);
    EXPECT_TRUE(video->IsVideoFile());
    EXPECT_EQ(video->GetStatusWord() & kStatusVideoFile, kStatusVideoFile);
}

TEST_F(SongFormatChoiceTest, StoredKindNameDecides) {
    struct Case {
        const char16_t* kind;
        int32_t fileKind;
    };
    // Stored names must match exactly: "MP3" in capitals, an unlisted name and an empty one give
    // no song.
    for (const Case& c : {Case{u"mp3", kSongKindMp3}, Case{u"wave", kSongKindWave}, Case{u"aiff", kSongKindAiff},
                          Case{u"oggvorbis", kSongKindOggVorbis}, Case{u"quicktime", kSongKindQuickTime},
                          Case{u"streaming", -1}, Case{u"MP3", -1}, Case{u"", -1}}) {
        // The extension .bin belongs to none of the tested formats, so the kind name alone
        // decides. The 3 must come back as the drive id.
        Held song(CreateSongForKindName(c.kind, 3, u"/m/whatever.bin", true));
        if (c.fileKind < 0) {
            EXPECT_EQ(song.get(), nullptr);
            continue;
        }
        ASSERT_NE(song.get(), nullptr);
        EXPECT_EQ(song->mFileKind, c.fileKind);
        EXPECT_EQ(song->GetDriveId(), 3);
        EXPECT_TRUE(song->GetFieldData(kFieldDateAdded));
    }
}

// Tempo and title

TEST_F(SongTempoTest, SetTempoFillsTheMemberAndBothFields) {
    struct Case {
        double tempo;
        double stored;
        int32_t rounded;
        const char16_t* shown;
    };
    // The tempo is kept to two decimals, so 99.994 becomes 99.99 in the member, the field and the
    // text, while the whole-number field holds 100.
    for (const Case& c : {Case{127.6, 127.6, 128, u"127.60"}, Case{0.0, 0.0, 0, u"0.00"},
                          Case{99.994, 99.99, 100, u"99.99"}, Case{-3.25, -3.25, -3, u"-3.25"}}) {
        SCOPED_TRACE(c.tempo);
        Held song(new CTestSong(u"/m/a.mp3"));
        // A different tempo goes in first, so a place the second call failed to write would still
        // show 55. This matters most for 0.0, which must be stored as a value and not taken as
        // nothing to set.
        song->SetTempo(55.0);
        song->SetTempo(c.tempo);
        EXPECT_EQ(song->mTempo, c.stored);
        EXPECT_EQ(Field<double>(*song.get(), kFieldBpm), c.stored);
        EXPECT_EQ(Field<int32_t>(*song.get(), kFieldBpmRounded), c.rounded);
        EXPECT_EQ(Str(song->GetFieldText(kFieldBpm)), c.shown);
    }
    Held song(new CTestSong(u"/m/a.mp3"));
    song->SetTempoText(u"140.5");
    EXPECT_EQ(song->mTempo, 140.5);
    // A null text sets the tempo to zero in the member and both fields; it does not leave 140.5
    // standing.
    song->SetTempoText(nullptr);
    EXPECT_EQ(song->mTempo, 0.0);
    EXPECT_EQ(Field<double>(*song.get(), kFieldBpm), 0.0);
    EXPECT_EQ(Field<int32_t>(*song.get(), kFieldBpmRounded), 0);
    // The whole tempo rounds as printf's "%.f" does: a half goes to the even number.
    for (const auto& [text, rounded] : std::initializer_list<std::pair<const char16_t*, int32_t>>{
             {u"124.5", 124}, {u"125.5", 126}, {u"2.5", 2}, {u"-2.5", -2}, {u"-0.4", 0}, {u"0.50001", 1},
             {u"99.49999", 99}, {u"2147483647.4", 2147483647}}) {
        SCOPED_TRACE(rounded);
        // The whole number comes from the value as given, not from one cut to two decimals:
        // 0.50001 gives 1, where 0.50 would go to the even 0, and 99.49999 gives 99, where 99.50
        // would give 100. The last case rounds to the largest int32_t.
        song->SetTempoText(text);
        EXPECT_EQ(Field<int32_t>(*song.get(), kFieldBpmRounded), rounded);
    }
    // No grid marker: the tempo stays.
    song->SetTempo(90.0);
    song->UpdateTempoFromGrid();
    EXPECT_EQ(song->mTempo, 90.0);
}

TEST_F(SongTempoTest, NormalizeTempoTextKeepsDigitsAndTwoDecimals) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    };
    // Leading blanks are skipped, and the text must then begin with a digit, so ".5" gives
    // nothing. Decimals are cut, not rounded: 128.456 becomes "128.45". A second point or any
    // other character ends the number, while a point with nothing after it stays.
    for (const Case& c : {Case{u"  128.456x", u"128.45"}, Case{u".5", u""}, Case{u"128.", u"128."},
                          Case{u"90", u"90"}, Case{u"7.1.2", u"7.1"}, Case{u"abc", u""}, Case{u"", u""}}) {
        std::u16string text = c.in;
        NormalizeTempoText(text);
        EXPECT_EQ(text, c.out);
    }
}

// Needs no fixture, since formatting a length uses neither messages nor managers.
TEST(SongLengthText, MinutesAndSecondsOfAnyLength) {
    struct Case {
        double seconds;
        const char16_t* text;
    };
    // Minutes are not folded into hours, so 6000 seconds read "100:00.00". Huge and infinite
    // lengths stop at 1000000000 seconds, which is 16666666 minutes and 40 seconds; NaN and
    // negative lengths read as zero.
    for (const Case& c : {Case{0.0, u"00:00.00"}, Case{187.52, u"03:07.52"}, Case{59.5, u"00:59.50"},
                          Case{6000.0, u"100:00.00"},
                          // Lengths no stream gives: a claimed frame count over a tiny rate, a
                          // division by zero, a negative value.
                          Case{1e300, u"16666666:40.00"}, Case{std::nan(""), u"00:00.00"},
                          Case{INFINITY, u"16666666:40.00"}, Case{-5.0, u"00:00.00"}}) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(FormatLengthText(c.seconds), c.text);
    }
}

TEST_F(SongTempoTest, BlankTitleIsMadeFromTheFileName) {
    struct Case {
        const char16_t* path;
        const char16_t* title;  // null: none set
        const char16_t* result;
        const char16_t* stored;  // field 6 afterwards
    };
    // A blank title is replaced by the file name without its extension, and the made title is
    // stored. The four-unit name "abcd" without an extension makes none: an unset title stays
    // null, and a blank one comes back empty while its blanks stay stored. A real title loses its
    // leading blanks in the answer but not in the field.
    const Case cases[] = {
        {u"C:\\Music\\A.mp3", u" \t\r\n", u"A", u"A"},
        {u"/m/x.aiff", nullptr, u"x", u"x"},
        {u"/m/track01", u"", u"track01", u"track01"},
        {u"/m/abcd", nullptr, u"(null)", u"(null)"},
        {u"/m/abcd", u"  ", u"", u"  "},
        {u"/m/Song.mp3", u"  Real Title", u"Real Title", u"  Real Title"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        Held song(new CTestSong(c.path));
        if (c.title) song->SetTitle(c.title);
        // Asked before the field is read, because the field is checked for what GetTitle left
        // there.
        EXPECT_EQ(Str(song->GetTitle()), c.result);
        EXPECT_EQ(Str(song->GetFieldText(kFieldTitle)), c.stored);
    }
}

// A text copied while another thread replaces it comes out whole: the tag writers and the library
// copy the texts of songs that the window or a tag reader may be changing. The setters here replace
// a text without the global field lock, under it, and through the entry's own setter.
TEST_F(SongTempoTest, ACopiedTextIsWholeWhileAnotherThreadReplacesIt) {
    using Setter = void (*)(CSongInfo&, const std::u16string&);
    struct Case {
        int32_t field;
        Setter set;
    };
    const Case cases[] = {
        {kFieldEffects, [](CSongInfo& song, const std::u16string& text) { song.SetEffectsText(text.c_str()); }},
        {kFieldGenre, [](CSongInfo& song, const std::u16string& text) { song.SetGenre(text); }},
        {kFieldVideoRelativePath,
         [](CSongInfo& song, const std::u16string& text) { song.SetFieldText(kFieldVideoRelativePath, text.c_str(), false); }},
    };
    // Of very different length and content, so a copy mixed from both, or cut short, equals
    // neither.
    const std::u16string texts[] = {u"short", std::u16string(300, u'x')};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        Held song(new CTestSong(u"/m/Song.mp3"));
        // Set before the writer starts, so the reader does not find the field absent and count
        // that as torn.
        c.set(*song.get(), texts[1]);
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            for (size_t i = 0; !stop.load(); ++i) c.set(*song.get(), texts[i % 2]);
        });
        // Counted in the loop and checked once after the join, which gives one failure instead of
        // thousands.
        int32_t torn = 0;
        for (int32_t i = 0; i < 20000; ++i) {
            const std::u16string copy = song->CopyFieldText(c.field);
            if (copy != texts[0] && copy != texts[1]) ++torn;
        }
        // The writer runs until it sees the flag, so the join would not return if this came after
        // it.
        stop.store(true);
        writer.join();
        EXPECT_EQ(torn, 0);
        // Either text is right here, because the writer may have stopped after setting the short
        // or the long one.
        EXPECT_TRUE(song->CopyFieldText(c.field) == texts[0] || song->CopyFieldText(c.field) == texts[1]);
    }
}

// Status flags

TEST_F(SongStatusTest, SetCorruptKeepsTheFirstReason) {
    Recorder posted(kUpdateVisiblePlaylists);
    Held song(new CTestSong(u"/m/a.mp3"));

    // The call returns the reason the song now keeps, which need not be the one passed in.
    EXPECT_EQ(Str(song->SetCorrupt(true, u"Corrupt file: first")), u"Corrupt file: first");
    EXPECT_EQ(Str(song->SetCorrupt(true, u"Corrupt file: second")), u"Corrupt file: first");
    EXPECT_EQ(song->GetStatusWord() & kStatusCorrupt, kStatusCorrupt);
    // The update is posted, so nothing is recorded until the queue is dispatched. The second call
    // left the flag as it was, so there is one message for the two.
    DispatchPostedMessages();
    ASSERT_EQ(posted.mCalls.size(), 1u);
    EXPECT_EQ(posted.mCalls[0].p, 0);
    EXPECT_EQ(posted.mCalls[0].q, Address(song.get()));

    // Clearing the flag drops the kept reason and ignores the text passed with it, so the next
    // reason is taken as the first.
    EXPECT_EQ(song->SetCorrupt(false, u"ignored"), nullptr);
    EXPECT_EQ(song->GetStatusWord() & kStatusCorrupt, 0u);
    EXPECT_EQ(Str(song->SetCorrupt(true, u"Corrupt file: second")), u"Corrupt file: second");
    DispatchPostedMessages();
    // One message for each change of the flag: set, cleared, set again. The last two waited in the
    // queue together and were not merged.
    EXPECT_EQ(posted.mCalls.size(), 3u);

    // A change without a reason keeps the first reason that comes later.
    song->SetCorrupt(false, nullptr);
    EXPECT_EQ(song->SetCorrupt(true, nullptr), nullptr);
    EXPECT_EQ(Str(song->SetCorrupt(true, u"late")), u"late");
}

TEST_F(SongStatusTest, EveryFlagIsMirroredInFieldSixtyFive) {
    Held song(new CTestSong(u"/m/a.mp3"));
    struct Case {
        uint32_t bit;
        void (*set)(CSongInfo&, bool);
    };
    const Case cases[] = {
        {kStatusUnsupported, [](CSongInfo& s, bool on) { s.SetUnsupported(on, nullptr, nullptr); }},
        {kStatusGridLocked, [](CSongInfo& s, bool on) { s.SetGridLock(on, false); }},
        {kStatusFromITunes, [](CSongInfo& s, bool on) { s.SetFromITunes(on); }},
        {kStatusCorrupt, [](CSongInfo& s, bool on) { s.SetCorrupt(on, nullptr); }},
        {kStatusMissing, [](CSongInfo& s, bool on) { s.SetMissing(on); }},
        {kStatusVideoFile, [](CSongInfo& s, bool on) { s.SetVideoFile(on); }},
        {kStatusReadOnly, [](CSongInfo& s, bool on) { s.SetReadOnly(on); }},
    };
    // Holds the bits expected so far. The whole word is compared each time, so a setter that
    // touched another flag's bit, or a new song that had one set, would show.
    uint32_t all = 0;
    for (const Case& c : cases) {
        c.set(*song.get(), true);
        all |= c.bit;
        EXPECT_EQ(song->GetStatusWord(), all) << std::hex << c.bit;
    }
    EXPECT_TRUE(song->IsGridLocked());
    // Cleared in the order they were set, so each step but the last leaves other flags on that
    // must survive it.
    for (const Case& c : cases) {
        c.set(*song.get(), false);
        all &= ~c.bit;
        EXPECT_EQ(song->GetStatusWord(), all) << std::hex << c.bit;
    }
}

TEST_F(SongStatusTest, UnsupportedReasonsAndCodecClass) {
    Recorder posted(kUpdateVisiblePlaylists);
    Held song(new CTestSong(u"/m/a.m4a"));
    song->SetCodecClass(u"AAC");
    // The same codec text gives 2 here and 1 when it is set again below, after the song was marked
    // unsupported.
    EXPECT_EQ(song->mCodecClass, 2);

    // The two UTF-8 bytes C3 A9 must become the single unit U+00E9.
    song->SetUnsupportedUtf8(true, "Unsupported file : caf\xC3\xA9");
    EXPECT_TRUE(song->IsUnsupported());
    EXPECT_EQ(Str(song->GetUnsupportedReason()), u"Unsupported file : caf\u00E9");
    EXPECT_EQ(song->GetUnsupportedDetail(), nullptr);
    // Unlike a corrupt reason, a later unsupported reason replaces the earlier one.
    song->SetUnsupported(true, u"Unsupported file: other", u"detail");
    EXPECT_EQ(Str(song->GetUnsupportedReason()), u"Unsupported file: other");
    EXPECT_EQ(Str(song->GetUnsupportedDetail()), u"detail");
    DispatchPostedMessages();
    // Two calls but one message, since the second changed the reason and not the flag.
    EXPECT_EQ(posted.mCalls.size(), 1u);

    song->SetCodecClass(u"AAC");
    EXPECT_EQ(song->mCodecClass, 1);
    song->SetCodecClass(u"Apple Lossless (ALAC)");
    EXPECT_EQ(song->mCodecClass, 0);
}

TEST_F(SongStatusTest, UpdateMissingFlagLooksForTheFile) {
    // The process id keeps test runs at the same time from using one file, and the accented letter
    // takes the lookup through the conversion from UTF-16 to the file system's encoding.
    const std::string path = testing::TempDir() + "song-" + std::to_string(getpid()) + "-\u00E9.mp3";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    Held song(new CTestSong(std::u16string(std::filesystem::path(path).u16string())));
    EXPECT_FALSE(song->UpdateMissingFlag());
    std::remove(path.c_str());
    // The result is true when the file is missing, and the status word must say the same.
    EXPECT_TRUE(song->UpdateMissingFlag());
    EXPECT_EQ(song->GetStatusWord() & kStatusMissing, kStatusMissing);
}

TEST_F(SongStatusTest, GridLockQueuesATagWriteOnce) {
    gSongWriterManager = new CSongWriterManager;
    Held song(new CTestSong(u"/m/a.mp3"));
    song->SetGridLock(true, true);
    EXPECT_TRUE(song->IsGridLocked());
    // Nobody held the song, so its tags were read before the write was queued.
    EXPECT_TRUE(song->mTagsRead);
    EXPECT_TRUE(gSongWriterManager->mTagsQueue.Contains(song.get()));
    // One reference is the guard's and one the queue's, so the song outlives its other holders
    // until the write is done.
    EXPECT_EQ(song->GetReferenceCount(), 2);
    song->SetGridLock(true, true);  // no change: nothing happens
    // Unlocking asks for a write too, but the song is already queued: it stays there once and with
    // one reference.
    song->SetGridLock(false, true);
    EXPECT_EQ(song->GetReferenceCount(), 2);
    EXPECT_EQ(gSongWriterManager->mTagsQueue.Count(), 1);
    EXPECT_EQ(song->GetStatusWord() & kStatusGridLocked, 0u);

    // Queued already: the tags are not read again over the pending write.
    song->mTagsRead = false;
    song->SetGridLock(true, true);
    EXPECT_FALSE(song->mTagsRead);
    // Deleting the manager releases the queued song, which brings the count back to the guard's 1.
    // The pointer is set to null so that teardown does not delete the manager again.
    delete gSongWriterManager;
    gSongWriterManager = nullptr;
    EXPECT_EQ(song->GetReferenceCount(), 1);
}

// Markers

TEST_F(SongMarkerTest, SortCuesAndRestoreTheOrder) {
    Recorder changed(kSongMarkerChanged);
    Held song(new CTestSong(u"/m/a.mp3"));
    // By slot. The -1 stands for a slot left unset, and the two cues at 1000 check that equal
    // positions keep their order.
    const int32_t positions[] = {5000, -1, 1000, 1000, 300};
    std::array<CSongMarker*, 5> records{};
    for (int slot = 0; slot < 5; ++slot) {
        // The record pointers are kept from before the sort, because sorting moves whole records
        // between slots and identity shows where each one went.
        records[slot] = song->GetCueRecord(slot);
        if (positions[slot] >= 0) song->SetCuePoint(positions[slot], 0x10 + slot, 0, slot);
    }
    auto order = [&] {
        std::array<CSongMarker*, 5> now{};
        for (int slot = 0; slot < 5; ++slot) now[slot] = song->GetCueRecord(slot);
        return now;
    };
    // By start: 300, the two at 1000 in their old order, 5000, then the unset record last.
    const std::array<CSongMarker*, 5> sorted{records[4], records[2], records[3], records[0], records[1]};

    // Drops whatever filling the slots recorded, so the count below covers the sort and the
    // restore alone.
    changed.mCalls.clear();
    song->SortCues();
    EXPECT_EQ(order(), sorted);
    EXPECT_EQ(song->GetCueRecord(0)->mStart, 300);
    EXPECT_EQ(song->GetCueRecord(4)->mStart, -1);
    song->RestoreCueOrder();
    EXPECT_EQ(order(), records);
    EXPECT_EQ(changed.mCalls.size(), 2u);
    EXPECT_EQ(changed.mCalls[0].p, Address(song.get()));

    // Sorting again before restoring keeps the order from before the first sort.
    song->SortCues();
    // This sort finds the cues in order already. If it saved that order, the restore would bring
    // back the sorted one.
    song->SortCues();
    song->RestoreCueOrder();
    EXPECT_EQ(order(), records);

    // An edit between sort and restore makes the restore do nothing.
    song->SortCues();
    // After the sort, slot 4 holds the unset record. Giving it a start of 200 changes the markers,
    // so the saved order no longer applies.
    song->SetCuePoint(200, 0x20, 0, 4);
    changed.mCalls.clear();
    song->RestoreCueOrder();
    // The order is still that of the last sort although 200 is now the earliest start: an edit
    // does not sort again.
    EXPECT_EQ(order(), sorted);
    EXPECT_TRUE(changed.mCalls.empty());
    EXPECT_EQ(song->GetCueRecord(4)->mStart, 200);
}

TEST_F(SongMarkerTest, FindNearestCue) {
    Held song(new CTestSong(u"/m/a.mp3"));
    // With no cue set the result is still not null: it is an unset record outside the five main
    // slots.
    CSongMarker* spare = song->FindNearestCue(1000);
    ASSERT_NE(spare, nullptr);
    EXPECT_EQ(spare->mStart, -1);
    for (int slot = 0; slot < 5; ++slot) EXPECT_NE(spare, song->GetCueRecord(slot));

    song->SetCuePoint(3000, 0, 0, 3);
    song->SetCuePoint(1000, 0, 0, 1);
    song->SetCuePoint(9000, 0, 0, 7);  // beyond the five main slots: never a candidate
    struct Case {
        int32_t position;
        int slot;
    };
    // 2000 is 1000 away from both cues, and slot 1 wins the tie. Unset slots are passed over: from
    // -50000 their start of -1 would be nearer, at 49999, than the cue at 1000, at 51000. 8999
    // gives slot 3 although slot 7 lies one away.
    for (const Case& c : {Case{2000, 1}, Case{2001, 3}, Case{-50000, 1}, Case{8999, 3}, Case{2147483647, 3}}) {
        EXPECT_EQ(song->FindNearestCue(c.position), song->GetCueRecord(c.slot)) << c.position;
    }
}

TEST_F(SongMarkerTest, RecordsByIndexAndTheirOperations) {
    Held song(new CTestSong(u"/m/a.mp3"));
    // Indexes 0 to 9 are the saved loops and 10 to 41 the 32 cue records, so cue slot n has index
    // n + 10. Anything outside gives null.
    EXPECT_EQ(song->GetMarker(-1), nullptr);
    for (int id = 0; id < 10; ++id) EXPECT_EQ(song->GetMarker(id)->mKind, CSongMarker::kSavedLoop);
    EXPECT_EQ(song->GetMarker(10), song->GetCueRecord(0));
    EXPECT_EQ(song->GetMarker(41), song->GetCueRecord(31));
    EXPECT_EQ(song->GetMarker(42), nullptr);
    EXPECT_EQ(song->GetCueRecord(32), nullptr);
    EXPECT_EQ(song->GetCueRecord(31)->mStart, -1);

    song->SetCuePoint(4000, 0xFF0000, 0, 2);
    CSongMarker* cue = song->GetCueRecord(2);
    EXPECT_EQ(cue->mKind, CSongMarker::kCue);
    EXPECT_EQ(cue->mColour, 0xFF0000);
    // Written straight into the record to give the cue a loop, which ClearCueLoop must remove
    // without moving the start.
    cue->mEnd = 6000;
    cue->mLoopEnabled = 1;
    song->ClearCueLoop(2);
    EXPECT_EQ(cue->mEnd, -1);
    EXPECT_EQ(cue->mLoopEnabled, 0);
    EXPECT_EQ(cue->mStart, 4000);
    // Resetting goes further than clearing the loop: the start and the kind go too.
    song->ResetCue(2);
    EXPECT_EQ(cue->mStart, -1);
    EXPECT_EQ(cue->mKind, CSongMarker::kUnset);

    EXPECT_EQ(song->FindLoopSlot(4), -1);
    // Resetting turns the record's kind from saved loop to unset. The same 3 comes back for index
    // 10, which is past the ten loops.
    EXPECT_EQ(song->ResetLoop(4), 3);
    EXPECT_EQ(song->GetMarker(4)->mKind, CSongMarker::kUnset);
    EXPECT_EQ(song->ResetLoop(10), 3);
}

TEST_F(SongMarkerTest, MarkerRecordCopiesAndResets) {
    CSongMarker marker;
    marker.mStart = 100;
    marker.mEnd = 200;
    marker.mKind = CSongMarker::kLoop;
    marker.mLoopLocked = 1;
    marker.SetName(u"Drop");
    const uint8_t data[] = {1, 2, 3};
    marker.SetData(data, 3);

    CSongMarker copy;
    // The copy must own its label and data, so the changes made to the source next must not reach
    // it.
    copy.Assign(marker);
    marker.SetName(u"Changed");
    // A length of 0 empties the data even though the pointer is not null.
    marker.SetData(data, 0);
    EXPECT_EQ(copy.mLabel, std::u16string(u"Drop"));
    EXPECT_EQ(copy.mData, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(marker.mData.empty());
    EXPECT_EQ(copy.mEnd, 200);

    copy.Reset();
    EXPECT_EQ(copy.mStart, -1);
    EXPECT_EQ(copy.mEnd, -1);
    EXPECT_EQ(copy.mValue1, -1);
    EXPECT_EQ(copy.mKind, CSongMarker::kUnset);
    EXPECT_EQ(copy.mLoopLocked, 0);
    // After a reset there is no label at all, which differs from an empty one.
    EXPECT_FALSE(copy.mLabel.has_value());
    EXPECT_TRUE(copy.mData.empty());

    // A set marker comes before an unset one whichever side it is on, although the unset start of
    // -1 is the smaller number. Two unset markers are equal, and so is a comparison with null.
    CSongMarker set, other, unset, otherUnset;
    set.mStart = 10;
    other.mStart = 20;
    EXPECT_LT(CompareMarkerPositions(&set, &other), 0);
    EXPECT_GT(CompareMarkerPositions(&other, &set), 0);
    EXPECT_GT(CompareMarkerPositions(&unset, &set), 0);
    EXPECT_LT(CompareMarkerPositions(&set, &unset), 0);
    EXPECT_EQ(CompareMarkerPositions(&unset, &otherUnset), 0);
    EXPECT_EQ(CompareMarkerPositions(nullptr, &set), 0);
}

TEST_F(SongMarkerTest, EditsQueueTheSongForWritingButSortsDoNot) {
    Held song(new CTestSong(u"/m/a.mp3"));
    song->SetCuePoint(100, 0, 0, 0);  // no writer: nothing queued, nothing breaks
    gSongWriterManager = new CSongWriterManager;
    // Sorting and restoring change only which slot a record is in, so neither queues a tag write.
    song->SortCues();
    song->RestoreCueOrder();
    EXPECT_FALSE(IsSongQueuedForWriting(song.get()));

    // Three edits of different kinds queue the song once, with one added reference.
    song->SetCuePoint(100, 0, 0, 0);
    song->ResetCue(1);
    song->ResetLoop(2);
    EXPECT_TRUE(gSongWriterManager->mMarkersQueue.Contains(song.get()));
    EXPECT_EQ(gSongWriterManager->mMarkersQueue.Count(), 1);
    EXPECT_TRUE(gSongWriterManager->IsActive());
    EXPECT_EQ(song->GetReferenceCount(), 2);
}

// Entries

TEST_F(SongEntryTest, RowFieldsStayWithTheRowEverythingElseGoesToTheSong) {
    Held song(new CTestSong(u"/m/Tune.mp3"));
    song->SetTitle(u"Tune");
    // Different values on purpose: if the row read the song's row number it would give 77 instead
    // of its own.
    const int32_t songNumber = 77, rowNumber = 3;
    song->SetFieldData(kFieldRowNumber, &songNumber, false);

    Held entry(new CSongEntry(song.get()));
    EXPECT_EQ(song->GetReferenceCount(), 2);
    EXPECT_EQ(entry->GetSongInfo(), song.get());
    EXPECT_EQ(Str(GetEntrySongPath(entry.get())), u"/m/Tune.mp3");
    // The song is an entry too but not a row standing for one, so no path comes back.
    EXPECT_EQ(GetEntrySongPath(song.get()), nullptr);
    // The pointers are equal: the row hands on the song's text and makes no copy.
    EXPECT_EQ(entry->GetFieldText(kFieldTitle), song->GetFieldText(kFieldTitle));
    // A row number not yet set on the row reads as absent and does not fall back to the song's 77.
    EXPECT_EQ(entry->GetFieldData(kFieldRowNumber), nullptr);

    entry->SetFieldData(kFieldRowNumber, &rowNumber, false);
    EXPECT_EQ(Field<int32_t>(*entry.get(), kFieldRowNumber), 3);
    EXPECT_EQ(Field<int32_t>(*song.get(), kFieldRowNumber), 77);
    EXPECT_EQ(Str(entry->GetFieldText(kFieldRowNumber)), u"3");

    entry->SetFieldText(kFieldArtist, u"Someone", false);
    EXPECT_EQ(Str(song->GetFieldText(kFieldArtist)), u"Someone");
    entry->SetSortKey(kFieldArtist, u"someone");
    EXPECT_EQ(Str(song->GetSortKey(kFieldArtist)), u"someone");

    // Without a song the row answers from its own store.
    entry->SetSongInfo(nullptr);
    EXPECT_EQ(song->GetReferenceCount(), 1);
    EXPECT_EQ(Str(entry->GetFieldText(kFieldArtist)), u"Someone");
    EXPECT_EQ(entry->GetFieldText(kFieldTitle), nullptr);
    EXPECT_EQ(GetEntrySongPath(entry.get()), nullptr);
    // The row's identity is its address in decimal digits.
    const std::string digits = std::to_string(reinterpret_cast<uintptr_t>(entry.get()));
    EXPECT_EQ(entry->GetIdentityText(), std::u16string(digits.begin(), digits.end()));
}

// A library's row (its number alone, the store compacted as the library makes it) and a list's row
// (its number and its id, given in either order): every field but those two reads through the row
// as from its song, value, length and text, while the song's own fields 1 and 34 stay apart; the
// row's two read back as set.
TEST_F(SongEntryTest, RowReadsEveryFieldOfItsSongAndKeepsItsOwnTwo) {
    Held song(new CTestSong(u"/m/Set/Tune.mp3"));
    // Every other field with a value of its type; the path's three are the song's own.
    for (int32_t id = 0; id < kEntryFieldCount; ++id) {
        if (id == kFieldPath || id == kFieldLocation || id == kFieldFileName) continue;
        uint8_t value[40] = {};
        // The loop stops one short of the end, so the last byte stays zero and closes the value
        // when a field takes it as text. Starting at a letter that depends on the id makes
        // neighbouring fields differ.
        for (size_t at = 0; at + 1 < sizeof value; ++at) value[at] = static_cast<uint8_t>('a' + (id + at) % 26);
        if (GetEntryFieldType(id) == kEntryTypeWideText) {
            const std::u16string text(static_cast<size_t>(id % 13 + 1), static_cast<char16_t>(u'A' + id % 26));
            song->SetFieldData(id, text.c_str(), false);
        } else if (GetEntryFieldType(id) == kEntryTypeRaw) {
            // Raw bytes carry no length of their own, so it is given here as 5.
            song->GetFieldStore().SetField(id, value, 5);
        } else {
            song->SetFieldData(id, value, false);
        }
    }
    // Done before the rows are made, because they are compared by pointer with the song's
    // compacted store.
    song->GetFieldStore().Compact();

    struct Row {
        const char* name;
        std::optional<int32_t> uniqueId;
        int32_t number;
        bool numberFirst;
        bool compact;
    };
    for (const Row& r : {Row{"library", std::nullopt, 0, true, true}, Row{"list", 9, 4, true, false},
                         Row{"list, id first", 11, 7, false, true}}) {
        SCOPED_TRACE(r.name);
        Held entry(new CSongEntry(song.get()));
        // The number goes in before or after the id, so the row's store must give both back
        // whichever came first.
        if (r.numberFirst) entry->SetFieldData(kFieldRowNumber, &r.number, false);
        if (r.uniqueId) entry->SetFieldData(kFieldUniqueId, &*r.uniqueId, false);
        if (!r.numberFirst) entry->SetFieldData(kFieldRowNumber, &r.number, false);
        if (r.compact) entry->GetFieldStore().Compact();

        for (int32_t id = 0; id < kEntryFieldCount; ++id) {
            SCOPED_TRACE(id);
            if (id == kFieldUniqueId || id == kFieldRowNumber) continue;
            const void* bytes = song->GetFieldData(id);
            // Compared by pointer: the row must not hold a copy of the song's value.
            EXPECT_EQ(entry->GetFieldData(id), bytes);
            EXPECT_EQ(Str(entry->GetFieldText(id)), Str(song->GetFieldText(id)));
            // Both start at 0, so a field that neither can read as a number compares equal as
            // well.
            uint64_t fromRow = 0, fromSong = 0;
            EXPECT_EQ(entry->ReadFieldValue(id, fromRow), song->ReadFieldValue(id, fromSong));
            EXPECT_EQ(fromRow, fromSong);
        }
        EXPECT_EQ(Field<int32_t>(*entry.get(), kFieldRowNumber), r.number);
        const std::string digits = std::to_string(r.number);
        EXPECT_EQ(Str(entry->GetFieldText(kFieldRowNumber)), std::u16string(digits.begin(), digits.end()));
        // The library row has no id and must read as absent, although the song's own field holds a
        // value. GetUniqueId then gives -1.
        EXPECT_EQ(Field<int32_t>(*entry.get(), kFieldUniqueId), r.uniqueId);
        EXPECT_EQ(entry->GetUniqueId(), r.uniqueId.value_or(-1));
        uint64_t number = 0;
        ASSERT_TRUE(entry->ReadFieldValue(kFieldRowNumber, number));
        // The value comes back in 64 bits without sign extension, hence the cast through uint32_t.
        EXPECT_EQ(number, static_cast<uint32_t>(r.number));
        EXPECT_NE(Field<int32_t>(*song.get(), kFieldRowNumber), r.number);
        EXPECT_NE(song->GetFieldData(kFieldRowNumber), entry->GetFieldData(kFieldRowNumber));

        // Renumbered in place, as a list renumbers its rows.
        const int32_t renumbered = r.number + 100;
        const void* place = entry->GetFieldData(kFieldRowNumber);
        entry->SetFieldData(kFieldRowNumber, &renumbered, false);
        // A new value of the same size goes over the old one, so a pointer to the row's number
        // stays good.
        EXPECT_EQ(entry->GetFieldData(kFieldRowNumber), place);
        EXPECT_EQ(Field<int32_t>(*entry.get(), kFieldRowNumber), renumbered);
    }
}

TEST_F(SongEntryTest, TheLastReleaseDeletesTheSong) {
    bool destroyed = false;
    auto* song = new CTestSong(u"/m/a.mp3", &destroyed);
    auto* entry = new CSongEntry(song);
    song->AddRef();
    // The row still holds the song, so giving back the test's reference does not end it.
    song->Release();
    EXPECT_FALSE(destroyed);
    // The test took no reference on the row, and one Release is still enough to end it and with it
    // the last hold on the song.
    entry->Release();
    EXPECT_TRUE(destroyed);
}

TEST_F(SongEntryTest, CopyFromSongInfoTakesTheSongsFields) {
    Held song(new CTestSong(u"/m/Set/Tune.mp3"));
    song->SetTitle(u"Tune");
    song->SetKey(u"8A");
    song->SetTempo(126.4);
    song->SetCommentLanguage("deu");
    const int32_t release = 42;
    song->SetFieldData(kFieldPromoReleaseId, &release, false);

    CSongEntryData snapshot;
    // With no song there is nothing to copy, and the call says so by returning false.
    EXPECT_FALSE(snapshot.CopyFromSongInfo(nullptr));
    ASSERT_TRUE(snapshot.CopyFromSongInfo(song.get()));
    // The path is no stored field of the song, so the snapshot has to be given the text made from
    // folder and rest.
    EXPECT_EQ(Str(snapshot.GetFieldText(kFieldPath)), u"/m/Set/Tune.mp3");
    EXPECT_EQ(Str(snapshot.GetFieldText(kFieldLocation)), u"/m/Set");
    EXPECT_EQ(Str(snapshot.GetFieldText(kFieldFileName)), u"Tune.mp3");
    EXPECT_EQ(Str(snapshot.GetFieldText(kFieldTitle)), u"Tune");
    EXPECT_EQ(Str(snapshot.GetFieldText(kFieldKey)), u"8A");
    EXPECT_STREQ(static_cast<const char*>(snapshot.GetFieldData(kFieldCommentLanguage)), "deu");
    EXPECT_EQ(Field<int32_t>(snapshot, kFieldPromoReleaseId), 42);
    EXPECT_EQ(Field<int32_t>(snapshot, kFieldBpmRounded), 126);
    EXPECT_EQ(Field<double>(snapshot, kFieldBpm), 126.4);
    // A field the song lacks stays absent in the snapshot rather than becoming empty.
    EXPECT_EQ(snapshot.GetFieldData(kFieldArtist), nullptr);
}

TEST_F(SongEntryTest, RereadReportsWhetherTheTagsChanged) {
    Held song(new CTestSong(u"/m/a.mp3"));
    song->SetTitle(u"Before");
    song->SetTempo(120.0);
    // Nothing stands for a changed file yet, so the tags after the read equal those before it.
    EXPECT_FALSE(song->RereadTagsAndCompare());
    song->mTitleOnDisk = u"After";
    EXPECT_TRUE(song->RereadTagsAndCompare());
    EXPECT_EQ(Str(song->GetFieldText(kFieldTitle)), u"After");
}

TEST_F(SongEntryTest, CachedTextsFollowTheFields) {
    class CCountingEntry : public CEntry {
    public:
        void OnFieldChanged() override { ++mChanges; }
        int mChanges = 0;
    };
    Held entry(new CCountingEntry);
    // The last argument asks for the change notice: this call passes true and the next false,
    // which leaves the count at 1.
    entry->SetFieldText(kFieldTitle, u"First", true);
    entry->SetFieldText(kFieldPlays, u"12", false);
    EXPECT_EQ(entry->mChanges, 1);
    const char16_t* cached = entry->GetFieldText(kFieldPlays);
    EXPECT_EQ(Str(cached), u"12");
    // The text of a number is made once and kept, so asking again gives the same pointer.
    EXPECT_EQ(entry->GetFieldText(kFieldPlays), cached);
    EXPECT_EQ(entry->GetUniqueId(), -1);

    // Copying another entry replaces the stored texts that the caches pointed at.
    Held other(new CEntry);
    other->SetFieldText(kFieldTitle, u"Second, a longer title", false);
    other->SetFieldText(kFieldPlays, u"13", false);
    other->SetFieldText(kFieldUniqueId, u"9", false);
    // Read for its side effect: the title is now cached, so the copy has a cached text to replace.
    entry->GetFieldText(kFieldTitle);
    entry->CopyFrom(other.get());
    EXPECT_EQ(Str(entry->GetFieldText(kFieldTitle)), u"Second, a longer title");
    EXPECT_EQ(Str(entry->GetFieldText(kFieldPlays)), u"13");
    // The id was set as text and reads back as a number, and the -1 returned before the copy must
    // not stick.
    EXPECT_EQ(entry->GetUniqueId(), 9);

    EXPECT_FALSE(entry->Deserialize(nullptr, 10, false));
    uint32_t size = 0;
    ASSERT_TRUE(other->Serialize(nullptr, size, true));
    std::vector<uint8_t> bigEndian(size);
    ASSERT_TRUE(other->Serialize(bigEndian.data(), size, true));
    // Changed and then read, so a stale cache would show "x" after the record is taken in.
    entry->SetFieldText(kFieldTitle, u"x", false);
    entry->GetFieldText(kFieldTitle);
    ASSERT_TRUE(entry->Deserialize(bigEndian.data(), size, true));
    EXPECT_EQ(Str(entry->GetFieldText(kFieldTitle)), u"Second, a longer title");

    // Reading a key that is not there makes no key store; setting one does.
    EXPECT_FALSE(entry->HasSortKeyStore());
    EXPECT_EQ(entry->GetSortKey(kFieldTitle), nullptr);
    EXPECT_FALSE(entry->HasSortKeyStore());
    entry->SetSortKey(kFieldTitle, u"second");
    EXPECT_TRUE(entry->HasSortKeyStore());
    EXPECT_EQ(Str(entry->GetSortKey(kFieldTitle)), u"second");
    // A field without a text has width 0.
    EXPECT_EQ(entry->GetFieldTextWidth(kFieldArtist), 0);
}

// A width is kept only once it was measured: a text asked for before the window can measure it (no
// measure yet, or one that cannot measure now) gets its real width when asked again.
TEST_F(SongEntryTest, ATextThatCouldNotBeMeasuredIsMeasuredAgainLater) {
    // Static, so the measuring function can use it without a capture and still convert to a plain
    // function pointer.
    static int32_t sWidth = 0;
    SetEntryTextMeasure(nullptr);
    Held entry(new CEntry);
    entry->SetFieldText(kFieldTitle, u"Title", false);
    EXPECT_EQ(entry->GetFieldTextWidth(kFieldTitle), 0);
    SetEntryTextMeasure([](const char16_t*) { return sWidth; });
    // A negative width means the text cannot be measured now. It reads as 0 but is not kept, so
    // the next call measures again.
    sWidth = -1;
    EXPECT_EQ(entry->GetFieldTextWidth(kFieldTitle), 0);
    sWidth = 42;
    EXPECT_EQ(entry->GetFieldTextWidth(kFieldTitle), 42);
    sWidth = 7;
    EXPECT_EQ(entry->GetFieldTextWidth(kFieldTitle), 42) << "a measured width is kept";
    // The measure is global, so it is taken out again for the tests that follow.
    SetEntryTextMeasure(nullptr);
}

TEST_F(SongEntryTest, DyingEntryDetachesItsRow) {
    auto* entry = new CEntry;
    CGUIEntryData row(entry);
    EXPECT_EQ(entry->GetAttachedView(), &row);
    // The count goes from 0 to 1 and back, and that release deletes the entry while the row still
    // exists.
    entry->AddRef();
    entry->Release();
    EXPECT_EQ(row.GetEntry(), nullptr);
    // Only the address is compared. The entry is gone, so it must not be used through this
    // pointer.
    EXPECT_EQ(row.GetDetachedEntry(), entry);
}

// Attached objects

TEST_F(SongAttachedObjectsTest, FrameIndexLivesWhileHeld) {
    Held song(new CTestSong(u"/m/a.mp3"));
    // Comes with a reference for the caller, who must release it.
    CSongFrameIndex* index = song->GetFrameIndex();
    // An index not built yet answers 0 for any frame, the same as for a frame out of range.
    EXPECT_EQ(index->GetFrameOffset(0), 0u);
    EXPECT_EQ(index->GetFrameOffset(5), 0u);
    index->SetOffsets({10, 20, 30}, 100);
    // The second argument is added to each offset: 20 + 100 gives 120.
    EXPECT_EQ(index->GetFrameOffset(1), 120u);
    EXPECT_EQ(index->GetFrameOffset(3), 0u);
    EXPECT_EQ(index->GetFrameOffset(-1), 0u);

    CSongFrameIndex* again = song->GetFrameIndex();
    EXPECT_EQ(again, index);
    // Two calls give a count of 2, so the song counts no reference of its own and the index lives
    // only as long as its callers hold it.
    EXPECT_EQ(index->GetReferenceCount(), 2);
    again->Release();
    index->Clear();
    EXPECT_FALSE(index->IsBuilt());
    EXPECT_EQ(index->GetFrameOffset(1), 0u);
    // Built again before the last release, so an unbuilt index afterwards must be a new object and
    // not this one kept.
    index->SetOffsets({10, 20, 30}, 0);
    index->Release();

    // The last release dropped the index: a new one starts unbuilt.
    CSongFrameIndex* fresh = song->GetFrameIndex();
    EXPECT_FALSE(fresh->IsBuilt());
    fresh->Release();
}

TEST_F(SongAttachedObjectsTest, OverviewIsReadOnceWhileHeldAndOutlivesNothing) {
    auto* song = new CTestSong(u"/m/a.mp3");
    song->AddRef();
    CSongOverview* overview = song->GetOverview();
    CSongOverview* again = song->GetOverview();
    EXPECT_EQ(overview, again);
    EXPECT_EQ(song->mOverviewReads, 1);
    // Both calls returned the same overview with a reference each, so it goes only after two
    // releases, and the next request has to read again.
    again->Release();
    overview->Release();
    CSongOverview* fresh = song->GetOverview();
    EXPECT_EQ(song->mOverviewReads, 2);

    // The overview outlives its song: it forgets the song instead of pointing at freed memory.
    CSongFrameIndex* index = song->GetFrameIndex();
    // The song goes first, while the test still holds both objects. Their pointers back to it must
    // be null before they are released themselves.
    song->Release();
    EXPECT_EQ(fresh->mSong, nullptr);
    EXPECT_EQ(index->mSong, nullptr);
    fresh->Release();
    index->Release();
}

TEST_F(SongAttachedObjectsTest, VideoAssociation) {
    Held song(new CTestSong(u"/m/Tune.mp3"));
    Held video(new CTestSong(u"/v/Clips/Clip.MOV"));
    // The video's full path goes into the relative path field as well, and the name, its key and
    // the status bit follow from it.
    song->SetVideoSong(video.get());
    EXPECT_EQ(Str(song->GetFieldText(kFieldVideoPath)), u"/v/Clips/Clip.MOV");
    EXPECT_EQ(Str(song->GetFieldText(kFieldVideoRelativePath)), u"/v/Clips/Clip.MOV");
    EXPECT_EQ(Str(song->GetFieldText(kFieldVideoName)), u"Clip.MOV");
    EXPECT_EQ(Str(song->GetSortKey(kFieldVideoName)), u"clip.mov");
    EXPECT_EQ(song->GetStatusWord() & kStatusVideoAssociated, kStatusVideoAssociated);

    // A null path ends the whole association, so the full path, the name, its key and the status
    // bit go along with it.
    song->SetVideoRelativePath(nullptr);
    for (int32_t id : {kFieldVideoPath, kFieldVideoRelativePath, kFieldVideoName})
        EXPECT_EQ(song->GetFieldText(id), nullptr) << id;
    EXPECT_EQ(song->GetSortKey(kFieldVideoName), nullptr);
    EXPECT_EQ(song->GetStatusWord() & kStatusVideoAssociated, 0u);

    // A relative path leaves the status word alone.
    song->SetVideoRelativePath(u"Clips/Other.mp4");
    EXPECT_EQ(Str(song->GetFieldText(kFieldVideoRelativePath)), u"Clips/Other.mp4");
    // The relative path is also what the video path field then shows; no folder is put before it.
    EXPECT_EQ(Str(song->GetFieldText(kFieldVideoPath)), u"Clips/Other.mp4");
    EXPECT_EQ(Str(song->GetFieldText(kFieldVideoName)), u"Other.mp4");
    EXPECT_EQ(song->GetStatusWord() & kStatusVideoAssociated, 0u);

    // The analysis copy carries the association and the stream texts over.
    Held copy(new CTestSong(u"/m/Tune copy.mp3"));
    song->SetBitrateText(u"320.0kbps");
    song->SetFromITunes(true);
    const int64_t added = 1700000000;
    song->SetDateAdded(added);
    // Besides the stream texts and the video, the date added and the flag for songs from iTunes go
    // over to the copy.
    copy->CopyAnalysisFrom(song.get());
    EXPECT_EQ(Str(copy->GetFieldText(kFieldBitrate)), u"320.0kbps");
    EXPECT_EQ(Str(copy->GetFieldText(kFieldVideoRelativePath)), u"Clips/Other.mp4");
    EXPECT_EQ(Field<int64_t>(*copy.get(), kFieldDateAdded), added);
    EXPECT_TRUE(copy->IsFromITunes());
}

// A song's beat grid is made when something first sets, locks or builds one: until then the song has
// none, and reads as a song without a grid or BPM lock, whose tempo no grid changes. Once made, what
// was set there is what the song reads.
TEST_F(SongAttachedObjectsTest, TheGridIsMadeWhenFirstSetOrLocked) {
    Held plain(new CTestSong(u"/m/a.mp3"));
    // Rate and length are set, 10 seconds in all, so the missing grid is what leaves the tempo
    // unchanged below.
    plain->mSampleRate = 44100.0;
    plain->mLengthFrames = 441000.0;
    plain->SetTempo(128.0);
    // Unlocking a song without a grid must not make one just to store that it is unlocked.
    plain->SetGridLock(false, false);
    plain->UpdateTempoFromGrid();
    EXPECT_FALSE(plain->IsGridLocked());
    EXPECT_EQ(plain->mTempo.load(), 128.0);
    EXPECT_EQ(plain->FindBeatGridHolder(), nullptr);

    // Locking has to be remembered somewhere, so this makes the holder, and the status bit
    // follows.
    plain->SetGridLock(true, false);
    ASSERT_NE(plain->FindBeatGridHolder(), nullptr);
    EXPECT_TRUE(plain->IsGridLocked());
    EXPECT_EQ(plain->GetStatusWord() & kStatusGridLocked, kStatusGridLocked);
    plain->SetGridLock(false, false);
    EXPECT_FALSE(plain->IsGridLocked());

    Held gridded(new CTestSong(u"/m/b.mp3"));
    gridded->mSampleRate = 44100.0;
    gridded->mLengthFrames = 441000.0;
    gridded->SetTempo(128.0);
    gridded->SetBeatGrid(new CBeatGrid(CBeatGrid::kDefaultStepDuration, 0.5, 126.0));
    CBeatGridHolder* holder = gridded->FindBeatGridHolder();
    ASSERT_NE(holder, nullptr);
    // The getter must return the holder already there; a new one would lose the grid just set.
    EXPECT_EQ(&gridded->GetBeatGridHolder(), holder);
    EXPECT_TRUE(holder->HasPages());
    gridded->UpdateTempoFromGrid();
    // The grid's 126 replaces the 128 set before. The comparison allows a small error, since the
    // tempo comes back out of the grid's own arithmetic.
    EXPECT_NEAR(gridded->mTempo.load(), 126.0, 1e-9);
}

TEST_F(SongAttachedObjectsTest, SmallMembers) {
    Held song(new CTestSong(u"/m/a.mp3"));
    // A track number of 0 counts as none, so no field is stored.
    song->SetTrackNumber(0);
    EXPECT_EQ(song->GetFieldData(kFieldTrackNumber), nullptr);
    song->SetTrackNumber(5);
    EXPECT_EQ(Field<int32_t>(*song.get(), kFieldTrackNumber), 5);
    EXPECT_EQ(song->mTrackNumber, 5);

    // Without a sample rate the length is 0 rather than the result of a division by zero.
    EXPECT_EQ(song->GetLengthMs(), 0.0);
    song->mSampleRate = 44100.0;
    song->mLengthFrames = 441000.0;
    // 441000 frames at 44100 a second are 10 seconds; below, 22050 samples are half a second.
    EXPECT_DOUBLE_EQ(song->GetLengthMs(), 10000.0);
    EXPECT_DOUBLE_EQ(song->SamplesToMs(22050.0), 500.0);

    // The first number goes into the high byte and the second into the low byte, and the third is
    // ignored. A text without a second number, like "3", leaves the earlier version in place.
    song->ParseAnalysisVersion(u"2.7.1");
    EXPECT_EQ(song->mAnalysisVersion, 0x0207);
    song->ParseAnalysisVersion(u"3");
    EXPECT_EQ(song->mAnalysisVersion, 0x0207);

    song->mOpenFileCount = 1;
    song->LowerOpenCount();
    // One call more than there are open files: the count stops at 0 and does not go negative.
    song->LowerOpenCount();
    EXPECT_EQ(song->mOpenFileCount.load(), 0);

    EXPECT_STREQ(static_cast<const char*>(song->GetFieldData(kFieldCommentLanguage)), "eng");
    // The member has a default colour while the field stays absent, so a colour nobody set is not
    // stored.
    EXPECT_EQ(song->mColour, 0xFFFFFF);
    EXPECT_EQ(song->GetFieldData(kFieldColour), nullptr);
    EXPECT_EQ(song->GetFieldData(kFieldDateAdded), nullptr);
    EXPECT_EQ(song->GetSortKeyCopy(kFieldFileName), std::u16string(u"a.mp3"));
    // Without a text there is no key to copy, and that is no value rather than an empty one.
    EXPECT_EQ(song->GetSortKeyCopy(kFieldGenre), std::nullopt);

    song->AddRawDataBlock("abc", 3);
    // A block of length 0 is not added, so one block remains.
    song->AddRawDataBlock("x", 0);
    EXPECT_EQ(song->GetRawDataBlocks().size(), 1u);
    song->ClearRawDataBlocks();
    EXPECT_TRUE(song->GetRawDataBlocks().empty());
}
