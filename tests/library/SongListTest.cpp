// Song lists and their tree, on crates: the change logs' references, sub-list counts and moves, the
// refresh that climbs to the root, removals that reach into sub-lists.
#include "../support/BusSpy.h"

#include "library/Crate.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// A song held by the test for its lifetime.
class HeldSong {
public:
    explicit HeldSong(const char16_t* path) : mSong(CreateSongForPath(0, path, false, false, false)) { mSong->AddRef(); }
    ~HeldSong() { mSong->Release(); }
    HeldSong(const HeldSong&) = delete;
    HeldSong& operator=(const HeldSong&) = delete;
    CSongInfo* get() const { return mSong; }

private:
    CSongInfo* mSong;
};

CSongEntry* LogEntry(CArrayContainerList& log, int32_t i) { return static_cast<CSongEntry*>(log.At(i)); }

TEST(SongList, TheLogsHandOverTheirReferences) {
    HeldSong song(u"/music/a.wav");
    {
        // Added and removed before any view looked: only the removed log has it, with one reference.
        CCrate crate(u"Set");
        ASSERT_TRUE(crate.AddSong(song.get(), false));
        EXPECT_FALSE(crate.AddSong(song.get(), false));  // a crate holds a song once
        CSongEntry* entry = crate.FindEntry(song.get());
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetReferenceCount(), 3);  // the crate's and the added log's two
        crate.RemoveSong(song.get(), false);
        EXPECT_EQ(crate.GetAddedLog().Count(), 0);
        ASSERT_EQ(crate.GetRemovedLog().Count(), 1);
        EXPECT_EQ(LogEntry(crate.GetRemovedLog(), 0), entry);
        EXPECT_EQ(entry->GetReferenceCount(), 1);
        EXPECT_TRUE(crate.IsModified());
    }  // the crate's end releases the log's reference: nothing leaks
    {
        // A view makes its row (keeping one reference) before the removal; the removed log takes a
        // reference of its own, and the view releases both when it drops the row.
        CCrate crate(u"Set");
        crate.AddSong(song.get(), false);
        CSongEntry* entry = LogEntry(crate.GetAddedLog(), 0);
        entry->Release();
        crate.GetAddedLog().Reset();
        EXPECT_EQ(entry->GetReferenceCount(), 2);
        crate.RemoveSong(song.get(), false);
        EXPECT_EQ(entry->GetReferenceCount(), 2);
        ASSERT_EQ(crate.GetRemovedLog().Count(), 1);
        LogEntry(crate.GetRemovedLog(), 0)->Release();
        crate.GetRemovedLog().Reset();
        entry->Release();  // the row
    }
    {
        // The same, but the crate is emptied before the view looks again: the row's reference is
        // still the view's to release.
        CCrate crate(u"Set");
        crate.AddSong(song.get(), false);
        CSongEntry* entry = LogEntry(crate.GetAddedLog(), 0);
        entry->Release();
        crate.GetAddedLog().Reset();
        crate.RemoveSong(song.get(), false);
        crate.Clear();
        EXPECT_TRUE(crate.IsRebuildNeeded());
        EXPECT_EQ(crate.GetRemovedLog().Count(), 0);
        EXPECT_EQ(entry->GetReferenceCount(), 1);
        entry->Release();  // the row, dropped with all the others
    }
    EXPECT_EQ(song.get()->GetReferenceCount(), 1);  // only the test's own
}

class SongTreeTest : public ::testing::Test {
protected:
    // root
    //   a
    //     a1, a2, a3
    //   b
    void SetUp() override {
        for (const char16_t* name : {u"root", u"a", u"b", u"a1", u"a2", u"a3"}) lists.push_back(std::make_unique<CCrate>(name));
        ASSERT_TRUE(a().SetParent(&root()));
        ASSERT_TRUE(b().SetParent(&root()));
        for (int i = 3; i < 6; ++i) ASSERT_TRUE(lists[i]->SetParent(&a()));
    }
    void TearDown() override {
        // Children first, as the crate manager deletes a tree.
        while (!lists.empty()) lists.pop_back();
        DiscardPostedMessages();
    }
    CCrate& root() { return *lists[0]; }
    CCrate& a() { return *lists[1]; }
    CCrate& b() { return *lists[2]; }
    CCrate& a1() { return *lists[3]; }
    std::vector<std::unique_ptr<CCrate>> lists;
};

TEST_F(SongTreeTest, ListsBelowAreCountedAtEveryDepth) {
    EXPECT_EQ(root().CountSubListsInTree(), 5);
    EXPECT_EQ(root().CountSubListsInTreeLocked(), 5);
    EXPECT_EQ(a().CountSubListsInTree(), 3);
    EXPECT_EQ(a1().GetDepth(), 2);
    // Moving a sub-tree carries the depths of its lists along.
    ASSERT_TRUE(a().SetParent(&b()));
    EXPECT_EQ(a1().GetDepth(), 3);
    EXPECT_EQ(root().CountSubListsInTree(), 5);
    EXPECT_EQ(b().CountSubListsInTree(), 4);
    EXPECT_TRUE(root().IsInSubTree(&a1()));
    EXPECT_FALSE(a1().IsInSubTree(&root()));
}

TEST_F(SongTreeTest, AParentFromTheListsOwnSubTreeIsRefused) {
    for (CCrate* below : {&root(), &a(), &a1()}) {
        EXPECT_FALSE(root().SetParent(below));
        EXPECT_EQ(root().GetParent(), nullptr);
        EXPECT_EQ(root().GetDepth(), 0);
    }
    EXPECT_FALSE(a().SetParent(&a1()));
    EXPECT_EQ(a().GetParent(), &root());
    EXPECT_TRUE(root().HasSubList(&a()));
    EXPECT_FALSE(a1().HasSubList(&a()));
    EXPECT_EQ(root().CountSubListsInTree(), 5);
}

TEST_F(SongTreeTest, ARefreshClimbsToTheRootOneLevelPerDelivery) {
    CCrate below(u"below");
    ASSERT_TRUE(below.SetParent(&a1()));  // depth 3
    DiscardPostedMessages();
    BusSpy spy({kRefreshSongListContents});
    BroadcastMessage(kRefreshSongListContents, reinterpret_cast<intptr_t>(&below), 1);
    for (CCrate* reached : {&a1(), &a(), &root()}) {
        DispatchPostedMessages();
        EXPECT_EQ(spy.LastP(kRefreshSongListContents), reinterpret_cast<intptr_t>(reached));
    }
    const size_t delivered = spy.Entries().size();
    DispatchPostedMessages();
    EXPECT_EQ(spy.Entries().size(), delivered);  // the root has nowhere to send it
    // Without the forward flag nothing climbs.
    BroadcastMessage(kRefreshSongListContents, reinterpret_cast<intptr_t>(&below), 0);
    DispatchPostedMessages();
    EXPECT_EQ(spy.Entries().size(), delivered + 1);
    below.SetParent(nullptr);
}

TEST_F(SongTreeTest, RemovalReachesIntoSubListsOnlyWhenAsked) {
    HeldSong song(u"/music/a.wav");
    for (CCrate* list : {&root(), &a(), &a1(), &b()}) ASSERT_TRUE(list->AddSong(song.get(), false));
    root().RemoveSong(song.get(), false);
    EXPECT_FALSE(root().ContainsSong(song.get()));
    for (CCrate* list : {&a(), &a1(), &b()}) EXPECT_TRUE(list->ContainsSong(song.get()));
    a1().ClearModified();
    root().ClearModified();
    root().AddSong(song.get(), false);
    root().RemoveSong(song.get(), true);
    for (CCrate* list : {&root(), &a(), &a1(), &b()}) EXPECT_FALSE(list->ContainsSong(song.get()));
    // A change in a sub-list marks its ancestors.
    HeldSong other(u"/music/b.wav");
    for (CCrate* list : {&root(), &a(), &b()}) list->ClearModified();
    a1().AddSong(other.get(), false);
    EXPECT_TRUE(a().IsModified());
    EXPECT_TRUE(root().IsModified());
    EXPECT_FALSE(b().IsModified());
}

}  // namespace
