// Array song lists on crates: the sub-crate tracks that a parent holds while the setting is on,
// with their holder counts; the cursor; moves, inserts and growth; and that every removal reaches
// the views.
#include "library/ArraySongList.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"

#include "core/MessageBus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class ArraySongListTest : public ::testing::Test {
protected:
    ArraySongListTest() { gCrateManager = new CCrateManager; }
    ~ArraySongListTest() override {
        crates.clear();
        for (CSongInfo* song : songs) song->Release();
        delete gCrateManager;
        gCrateManager = nullptr;
        DiscardPostedMessages();
    }

    CSongInfo* Song(const std::string& name) {
        const std::u16string path = u"/music/" + std::u16string(name.begin(), name.end()) + u".wav";
        CSongInfo* song = CreateSongForPath(0, path, false, false, false);
        song->AddRef();
        songs.push_back(song);
        return song;
    }
    CCrate& Crate(const char16_t* name, CCrate* parent = nullptr) {
        crates.push_back(std::make_unique<CCrate>(name));
        if (parent) {
            EXPECT_TRUE(crates.back()->SetParent(parent));
        }
        return *crates.back();
    }
    // (song, from a sub-list, holder count, position) of each entry, in array order.
    struct Row {
        CSongInfo* song;
        bool fromSubList;
        int32_t holders;
        int32_t position;
        bool operator==(const Row&) const = default;
    };
    static std::vector<Row> Rows(CArraySongList& list) {
        std::vector<Row> rows;
        for (int32_t i = 0; i < list.GetCount(); ++i) {
            CSongEntry* entry = list.EntryAt(i);
            const auto* position = static_cast<const int32_t*>(entry->GetFieldData(kFieldRowNumber));
            rows.push_back({entry->GetSongInfo(), entry->mFromSubList, entry->mHolderCount, position ? *position : -1});
        }
        return rows;
    }
    // A view that makes its rows and drops them again: both references of an added entry, the one of
    // a removed entry.
    static void DrainLogs(CSongList& list) {
        for (int32_t i = 0; i < list.GetAddedLog().Count(); ++i) {
            static_cast<CSongEntry*>(list.GetAddedLog().At(i))->Release();
            static_cast<CSongEntry*>(list.GetAddedLog().At(i))->Release();
        }
        list.GetAddedLog().Reset();
        for (int32_t i = 0; i < list.GetRemovedLog().Count(); ++i) static_cast<CSongEntry*>(list.GetRemovedLog().At(i))->Release();
        list.GetRemovedLog().Reset();
    }

    std::vector<CSongInfo*> songs;
    std::vector<std::unique_ptr<CCrate>> crates;  // parents before children; deleted children first
};

TEST_F(ArraySongListTest, AParentHoldsItsSubCratesTracksWhileTheSettingIsOn) {
    CCrate& top = Crate(u"A");
    CCrate& sub = Crate(u"A%%B", &top);
    CSongInfo* s = Song("s");
    CSongInfo* own = Song("own");
    gCrateManager->SetShowingSubListSongs(true);

    ASSERT_TRUE(top.AddSong(own, false));
    ASSERT_TRUE(sub.AddSong(s, false));
    EXPECT_EQ(Rows(top), (std::vector<Row>{{own, false, 1, 1}, {s, true, 1, 2}}));
    // An own add of a sub-crate's track clears its mark and counts one more holder.
    ASSERT_TRUE(top.AddSong(s, false));
    EXPECT_EQ(Rows(top), (std::vector<Row>{{own, false, 1, 1}, {s, false, 2, 2}}));
    EXPECT_EQ(top.GetCount(), 2);

    // The sub-crate lets the track go: the parent keeps its own entry.
    CLinkedContainerList removed;
    removed.PushBack(s);
    sub.RemoveSongs(removed, false);
    EXPECT_EQ(sub.GetCount(), 0);
    EXPECT_EQ(Rows(top), (std::vector<Row>{{own, false, 1, 1}, {s, false, 1, 2}}));

    // Off: marked entries go and every count is 1 again; on: the top list pulls its sub-lists in.
    CSongInfo* t = Song("t");
    ASSERT_TRUE(sub.AddSong(t, false));
    ASSERT_TRUE(sub.AddSong(s, false));
    EXPECT_EQ(Rows(top), (std::vector<Row>{{own, false, 1, 1}, {s, false, 2, 2}, {t, true, 1, 3}}));
    gCrateManager->SetShowingSubListSongs(false);
    EXPECT_EQ(Rows(top), (std::vector<Row>{{own, false, 1, 1}, {s, false, 1, 2}}));
    gCrateManager->SetShowingSubListSongs(true);
    EXPECT_EQ(Rows(top), (std::vector<Row>{{own, false, 1, 1}, {s, false, 2, 2}, {t, true, 1, 3}}));
    // With the setting off a list holds a song once.
    gCrateManager->SetShowingSubListSongs(false);
    EXPECT_FALSE(top.AddSong(own, false));
    DrainLogs(top);
    DrainLogs(sub);
}

TEST_F(ArraySongListTest, TheCursorMovesAndInsertsKeepPositionsConsecutive) {
    CCrate& list = Crate(u"List");
    CSongInfo* a = Song("a");
    CSongInfo* b = Song("b");
    CSongInfo* c = Song("c");
    for (CSongInfo* song : {a, b, c}) ASSERT_TRUE(list.AddSong(song, false));
    EXPECT_EQ(list.SeekTo(2), c);
    EXPECT_EQ(list.Previous(), b);
    EXPECT_EQ(list.SeekTo(0), nullptr);
    EXPECT_EQ(list.Current(), nullptr);  // past the end
    EXPECT_EQ(list.Last(), c);
    EXPECT_EQ(list.IndexOfEntry(nullptr), 0);

    // Past the end and outside the array nothing is done.
    EXPECT_FALSE(list.InsertSongHere(a, 4));
    EXPECT_FALSE(list.InsertSongHere(a, -1));
    EXPECT_EQ(list.EntryAt(3), nullptr);
    EXPECT_EQ(list.EntryAt(-1), nullptr);

    CSongEntry* entryC = list.FindEntry(c);
    CSongEntry* entryA = list.FindEntry(a);
    ASSERT_TRUE(list.MoveEntry(entryC, entryA));
    EXPECT_EQ(Rows(list), (std::vector<Row>{{a, false, 1, 1}, {c, false, 1, 2}, {b, false, 1, 3}}));
    // An anchor the list does not hold puts the entry at the front.
    CSongEntry stranger(Song("x"));
    ASSERT_TRUE(list.MoveEntry(list.FindEntry(b), &stranger));
    EXPECT_EQ(Rows(list), (std::vector<Row>{{b, false, 1, 1}, {a, false, 1, 2}, {c, false, 1, 3}}));
    ASSERT_TRUE(list.InsertSongBefore(c, list.FindEntry(a)));
    EXPECT_EQ(list.GetSongCount(c), 2);
    list.RemoveEntry(list.FindEntry(b), false);
    EXPECT_EQ(Rows(list), (std::vector<Row>{{c, false, 1, 1}, {a, false, 1, 2}, {c, false, 1, 3}}));
    list.RemoveSong(c, false);
    EXPECT_EQ(Rows(list), (std::vector<Row>{{a, false, 1, 1}}));
    DrainLogs(list);
}

TEST_F(ArraySongListTest, AMarkedEntryStaysWhereItsOwnListPutsIt) {
    CCrate& top = Crate(u"A");
    CCrate& sub = Crate(u"A%%B", &top);
    CSongInfo* own = Song("own");
    CSongInfo* s = Song("s");
    gCrateManager->SetShowingSubListSongs(true);
    ASSERT_TRUE(top.AddSong(own, false));
    ASSERT_TRUE(sub.AddSong(s, false));
    EXPECT_FALSE(top.MoveEntry(top.FindEntry(s), nullptr));
    EXPECT_EQ(top.EntryAt(1)->GetSongInfo(), s);
    // The snapshot holds each song once, those of sub-lists marked after the list's own.
    std::vector<CSongEntry*> snapshot = top.Snapshot();
    ASSERT_EQ(snapshot.size(), 2u);
    EXPECT_FALSE(snapshot[0]->mFromSubList);
    CArraySongList::FreeSnapshot(snapshot);
    DrainLogs(top);
    DrainLogs(sub);
}

TEST_F(ArraySongListTest, InsertsAfterAReverseGrowTheArrayInSteps) {
    CCrate& list = Crate(u"Big");
    for (int i = 0; i < 3; ++i) list.AddSong(Song("first" + std::to_string(i)), false);
    list.Reverse();
    CSongInfo* song = Song("many");
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(list.InsertSongHere(song, i % 2 == 0 ? 0 : list.GetCount()));
    EXPECT_EQ(list.GetCount(), 2003);
    EXPECT_EQ(list.GetCapacity(), 3000);
    const std::vector<Row> rows = Rows(list);
    for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].position, static_cast<int32_t>(i) + 1);
    DrainLogs(list);
}

// Room made ahead (as a folder scan's import makes it) holds the songs added after it without the
// array growing again; they keep their order and positions and are found by their paths.
TEST_F(ArraySongListTest, RoomMadeAheadHoldsTheSongsAddedAfterIt) {
    CCrate& list = Crate(u"Scanned");
    for (int i = 0; i < 3; ++i) list.AddSong(Song("before" + std::to_string(i)), false);
    constexpr int kMore = 2500;
    ASSERT_TRUE(list.TryReserveSongs(kMore));
    const int32_t capacity = list.GetCapacity();
    EXPECT_GE(capacity, 3 + kMore);
    std::vector<CSongInfo*> added;
    for (int i = 0; i < kMore; ++i) {
        added.push_back(Song("scanned" + std::to_string(i)));
        bool joined = false;
        ASSERT_TRUE(list.TryAddSong(added.back(), joined));
        EXPECT_TRUE(joined);
    }
    EXPECT_EQ(list.GetCapacity(), capacity);
    const std::vector<Row> rows = Rows(list);
    ASSERT_EQ(rows.size(), static_cast<size_t>(3 + kMore));
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].position, static_cast<int32_t>(i) + 1);
    for (int i = 0; i < kMore; ++i) {
        EXPECT_EQ(rows[3 + i].song, added[i]);
        CSongEntry* entry = list.FindEntry(added[i]);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetSongInfo(), added[i]);
    }
    DrainLogs(list);
}

TEST_F(ArraySongListTest, TwoSongsOfOnePathStayFoundWhenTheFirstOneGoes) {
    // The path index compares the path of the first entry's song: once that song is gone, the next
    // entry of the path must stand for it (ASan sees a path read after its song died).
    CCrate& list = Crate(u"List");
    CSongInfo* first = CreateSongForPath(0, u"/music/same.wav", false, false, false);
    first->AddRef();
    CSongInfo* second = Song("same");
    ASSERT_TRUE(list.InsertSongHere(first, 0));
    ASSERT_TRUE(list.InsertSongHere(second, 1));
    EXPECT_EQ(list.GetSongCount(second), 2);
    EXPECT_EQ(list.FindEntry(second)->GetSongInfo(), first);
    DrainLogs(list);

    list.RemoveSong(first, false);
    DrainLogs(list);
    first->Release();
    // Enough further paths that the index grows and hashes every key again.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(list.AddSong(Song("other" + std::to_string(i)), false));
    ASSERT_NE(list.FindEntry(second), nullptr);
    EXPECT_EQ(list.FindEntry(second)->GetSongInfo(), second);
    EXPECT_EQ(list.GetSongCount(second), 1);
    EXPECT_FALSE(list.AddSong(second, false));

    list.RemoveSong(second, false);
    EXPECT_FALSE(list.ContainsSong(second));
    EXPECT_EQ(list.GetSongCount(second), 0);
    EXPECT_EQ(list.GetCount(), 40);
    DrainLogs(list);
}

TEST_F(ArraySongListTest, EntriesRemovedTogetherAreReportedToTheViews) {
    CCrate& list = Crate(u"List");
    CSongInfo* a = Song("a");
    CSongInfo* b = Song("b");
    list.AddSong(a, false);
    list.AddSong(b, false);
    DrainLogs(list);  // a view made its rows
    CSongEntry* entryA = list.FindEntry(a);
    entryA->AddRef();  // the view's row
    CLinkedContainerList entries;
    entries.PushBack(entryA);
    list.RemoveEntries(entries, false);
    ASSERT_EQ(list.GetRemovedLog().Count(), 1);
    EXPECT_EQ(list.GetRemovedLog().At(0), entryA);
    EXPECT_EQ(Rows(list), (std::vector<Row>{{b, false, 1, 1}}));
    // The row's reference and the removed log's: once the view drops its row and empties the log,
    // nothing else holds the entry.
    EXPECT_EQ(entryA->GetReferenceCount(), 2);
    entryA->Release();
    DrainLogs(list);
}

}  // namespace
