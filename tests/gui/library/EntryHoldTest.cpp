#include "gui/library/EntryHold.h"
#include "gui/library/GUIEntryData.h"
#include "gui/library/GUIEntryDataTable.h"
#include "library/EntryDataTable.h"
#include "media/EntryData.h"
#include "media/SongInfo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// An entry that counts the entries of its kind that ended.
class CountedEntry : public CSongEntry {
public:
    CountedEntry(CSongInfo* song, std::atomic<int32_t>& ended) : CSongEntry(song), mEnded(ended) {}
    ~CountedEntry() override { ++mEnded; }

private:
    std::atomic<int32_t>& mEnded;
};

// A song whose first read of its title's sort key waits for `release`, while `held` tells it began.
class HeldSong : public CSongInfo {
public:
    explicit HeldSong(std::u16string path) : CSongInfo(0, std::move(path), false) {}
    void ReadOverview() override {}
    void ReadSortKey(int32_t id, bool allowUnmade, SortKeyReader read) override {
        CSongInfo::ReadSortKey(id, allowUnmade, read);
        if (!waits || id != kFieldTitle || held.exchange(true)) return;
        for (int i = 0; i < 10000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool waits = false;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
};

std::vector<CEntry*> Entries(int32_t count, std::atomic<int32_t>& ended) {
    std::vector<CEntry*> entries;
    for (int32_t i = 0; i < count; ++i) {
        auto* song = new HeldSong(u"/m/" + std::u16string(1, char16_t(u'a' + i % 26)) + char16_t(u'a' + i / 26));
        song->SetTitle((u"Title " + std::u16string(1, char16_t(u'a' + i % 26))).c_str());
        auto* entry = new CountedEntry(song, ended);
        entry->AddRef();
        entries.push_back(entry);
    }
    return entries;
}

// The references the hold's shares take and let go of, by where the last share goes: each entry is
// held once however many shares there are; the last share on the GUI thread lets go of them all; the
// last on a worker lets go of those that others hold as well there, and leaves an entry whose last
// reference the hold kept to its end on the GUI thread, which tells the entry's row.
TEST(EntryHoldTest, EachEntryIsHeldOnceAndTheLastShareLetsGoOfIt) {
    for (const bool lastOnWorker : {false, true}) {
        SCOPED_TRACE(lastOnWorker);
        std::atomic<int32_t> ended{0};
        std::vector<CEntry*> entries = Entries(3, ended);
        std::vector<std::unique_ptr<CGUIEntryData>> rows;
        for (CEntry* entry : entries) rows.push_back(std::make_unique<CGUIEntryData>(entry, nullptr));
        rows.push_back(std::make_unique<CGUIEntryData>(nullptr, nullptr));
        std::vector<CGUIEntryData*> shown;
        for (const auto& row : rows) shown.push_back(row.get());

        auto first = std::make_unique<CEntryHold::Share>(CEntryHold::Make(shown));
        const std::weak_ptr<CEntryHold> watched = first->Watch();
        auto second = std::make_unique<CEntryHold::Share>(CEntryHold::Share::Join(watched));
        ASSERT_TRUE(*second);
        EXPECT_EQ(watched.lock()->Count(), 3u) << "a row without an entry holds none";
        for (CEntry* entry : entries) EXPECT_EQ(entry->GetReferenceCount(), 2) << "two shares, one reference";

        // The last entry's only reference is the hold's from now on.
        CEntry* last = entries.back();
        last->Release();
        first->LetGoOnWorker();
        for (CEntry* entry : entries) EXPECT_EQ(entry->GetReferenceCount(), entry == last ? 1 : 2);
        first.reset();
        EXPECT_EQ(rows[2]->GetEntry(), last) << "a share is left";
        if (lastOnWorker) {
            second->LetGoOnWorker();
            EXPECT_EQ(entries[0]->GetReferenceCount(), 1) << "the worker let go of what others hold";
            EXPECT_EQ(rows[2]->GetEntry(), last) << "the last reference is the GUI thread's to let go of";
            EXPECT_FALSE(CEntryHold::Share::Join(watched)) << "a hold let go of takes no new share";
        }
        second.reset();
        EXPECT_EQ(entries[0]->GetReferenceCount(), 1);
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(rows[2]->GetEntry(), nullptr);
        EXPECT_EQ(rows[2]->GetDetachedEntry(), last);
        rows.clear();
        for (size_t i = 0; i + 1 < entries.size(); ++i) entries[i]->Release();
        EXPECT_EQ(ended, 3);
    }
}

// A large table's rows hand the ranking and the measuring of their columns to the workers: both
// jobs share one hold of the entries, and a table destroyed while they are under way stops them and
// lets go of the entries before its rows, so that an entry whose last reference the jobs held ends
// while its row is there to be told.
TEST(EntryHoldTest, TheWorkersShareOneHoldThatATableDestroyedMeanwhileLetsGoOf) {
    constexpr int32_t kRows = 3 * 4096;
    std::atomic<int32_t> ended{0};
    std::vector<CEntry*> entries = Entries(kRows, ended);
    auto* waiting = static_cast<HeldSong*>(entries[0]->GetSongInfo());
    waiting->waits = true;
    CEntryDataTable model;
    model.RemoveAllColumns();
    model.AddColumn(kFieldTitle, 100, true);
    model.AddColumn(kFieldArtist, 100, true);
    {
        CGUIEntryDataTable table(&model);
        table.SetColumnWidthBudget(std::chrono::microseconds(0));
        for (CEntry* entry : entries) table.AppendRow(new CGUIEntryData(entry, &table));
        table.Update();
        for (int i = 0; i < 5000 && !waiting->held; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(waiting->held) << "the ranking read no title";
        ASSERT_TRUE(table.IsRankingRows());
        ASSERT_TRUE(table.IsMeasuringColumnWidths());
        for (CEntry* entry : entries) ASSERT_EQ(entry->GetReferenceCount(), 2) << "the jobs hold each entry once";
        for (CEntry* entry : entries) entry->Release();
        EXPECT_EQ(ended, 0);
        waiting->release = true;
    }
    EXPECT_EQ(ended, kRows);
}

}  // namespace
