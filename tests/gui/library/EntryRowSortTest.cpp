// The order of a library table's rows: the sort field, its chain of tie-breaks, the reversed
// direction, rows whose entry died, a model without a sort column, the readers of the rows' keys
// while another thread rewrites them, and the ranks a table's worker makes for its rows.
#include "../ColorManagerState.h"

#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/GUIEditBox.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/EntryRowSort.h"
#include "gui/library/GUIEntryData.h"
#include "gui/library/GUIEntryDataTable.h"
#include "gui/library/GUISongContainer.h"
#include "library/ArraySongList.h"
#include "library/EntryDataTable.h"
#include "media/SongInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

class SortSong : public CSongInfo {
public:
    explicit SortSong(std::u16string path) : CSongInfo(0, std::move(path), false) {}
    void ReadOverview() override {}
};

struct Track {
    const char16_t* path;
    const char16_t* artist;
    const char16_t* album;
    int32_t number;
    const char16_t* title;
};

class RowSortTest : public ::testing::Test {
protected:
    void TearDown() override {
        rows.clear();
        for (CEntry* entry : entries) entry->Release();
    }
    CEntry* AddTrack(const Track& t) {
        auto* song = new SortSong(t.path);
        song->SetArtist(t.artist);
        song->SetAlbum(t.album);
        song->SetTitle(t.title);
        song->SetTrackNumber(t.number);
        auto* entry = new CSongEntry(song);
        entry->AddRef();
        entries.push_back(entry);
        rows.push_back(std::make_unique<CGUIEntryData>(entry, nullptr));
        return entry;
    }
    // Songs whose artists, albums and titles repeat a few names (natural order and case included),
    // with track numbers 2 to 10 and tempos, in folders and names that repeat less.
    static constexpr const char16_t* kNames[] = {u"Mix 9", u"Mix 10", u"Ana", u"bo", u"Blue"};
    void AddTracksOfFewNames(int32_t count, uint32_t seed) {
        std::mt19937 random(seed);
        for (int32_t i = 0; i < count; ++i) {
            const std::u16string path = u"/m/" + std::u16string(1, char16_t(u'a' + i % 7)) + u"/" +
                                        char16_t(u'a' + i % 26) + char16_t(u'a' + i / 26) + u".mp3";
            AddTrack({path.c_str(), kNames[random() % 5], kNames[random() % 5], int32_t(random() % 9) + 2,
                      kNames[random() % 5]});
            entries.back()->GetSongInfo()->SetTempo(100.0 + double(random() % 20));
        }
    }
    std::vector<CGUIEntryData*> Rows() {
        std::vector<CGUIEntryData*> list;
        for (auto& row : rows) list.push_back(row.get());
        return list;
    }
    static std::vector<std::u16string> Paths(const std::vector<CGUIEntryData*>& list) {
        std::vector<std::u16string> paths;
        for (CGUIEntryData* row : list) {
            const char16_t* path = row->GetEntry() ? GetEntrySongPath(row->GetEntry()) : nullptr;
            paths.push_back(path ? path : u"-");
        }
        return paths;
    }

    std::vector<CEntry*> entries;
    std::vector<std::unique_ptr<CGUIEntryData>> rows;
};

TEST_F(RowSortTest, TiesGoByAlbumTrackTitleLocationAndFileName) {
    // Added in an order that none of the keys gives.
    AddTrack({u"/m/b/x.mp3", u"Ana", u"Blue", 1, u"Same"});
    AddTrack({u"/m/a/x.mp3", u"Ana", u"Blue", 1, u"Same"});
    AddTrack({u"/m/a/w.mp3", u"Ana", u"Blue", 1, u"Same"});
    AddTrack({u"/m/z.mp3", u"Ana", u"Blue", 1, u"Other"});
    AddTrack({u"/m/y.mp3", u"Ana", u"Blue", 2, u"Aaa"});
    AddTrack({u"/m/v.mp3", u"Ana", u"Amber", 9, u"Zed"});
    AddTrack({u"/m/u.mp3", u"Bo", u"Amber", 1, u"Aaa"});
    std::vector<CGUIEntryData*> list = Rows();
    SortEntryRows(list, kFieldArtist, false);
    const std::vector<std::u16string> byArtist{u"/m/v.mp3",   u"/m/z.mp3",   u"/m/a/w.mp3", u"/m/a/x.mp3",
                                               u"/m/b/x.mp3", u"/m/y.mp3",   u"/m/u.mp3"};
    EXPECT_EQ(Paths(list), byArtist);

    // Reversed, the tie-breaks turn too: the tracks of an album run downwards.
    SortEntryRows(list, kFieldAlbum, true);
    const std::vector<std::u16string> byAlbumReversed{u"/m/y.mp3",   u"/m/b/x.mp3", u"/m/a/x.mp3", u"/m/a/w.mp3",
                                                      u"/m/z.mp3",   u"/m/v.mp3",   u"/m/u.mp3"};
    EXPECT_EQ(Paths(list), byAlbumReversed);
}

TEST_F(RowSortTest, TheChainsFollowTheSortField) {
    EXPECT_EQ(GetSortTieBreakChain(kFieldLocation), (std::vector<int32_t>{4, 7, 8, 26, 6}));
    EXPECT_TRUE(GetSortTieBreakChain(kFieldFileName).empty());
    EXPECT_EQ(GetSortTieBreakChain(kFieldTitle), (std::vector<int32_t>{7, 8, 26, 3, 4}));
    EXPECT_EQ(GetSortTieBreakChain(kFieldTrackNumber), (std::vector<int32_t>{6, 3, 4}));
    EXPECT_EQ(GetSortTieBreakChain(kFieldBpmRounded), (std::vector<int32_t>{7, 8, 26, 6, 3, 4}));
}

TEST_F(RowSortTest, ManyRowsWithDeadEntriesSortCleanWithTheDeadLast) {
    // Rows may share entries here: the sort reads only the rows.
    for (int32_t i = 0; i < 500; ++i) {
        const std::u16string name = u"/m/" + std::u16string(1, char16_t(u'a' + i % 26)) + u".mp3";
        AddTrack({name.c_str(), i % 3 ? u"Ana" : u"Bo", u"Blue", i % 40, u"Song"});
    }
    std::vector<std::unique_ptr<CGUIEntryData>> many;
    std::mt19937 random(7);
    for (int32_t i = 0; i < 100000; ++i) {
        many.push_back(std::make_unique<CGUIEntryData>(entries[random() % entries.size()], nullptr));
        if (i % 97 == 0) many.back()->DetachEntry();
    }
    // Many rows of one entry: none of them is the view the entry tells when it dies.
    for (CEntry* entry : entries) entry->SetAttachedView(nullptr);
    std::vector<CGUIEntryData*> list;
    for (auto& row : many) list.push_back(row.get());
    for (bool reverse : {false, true}) {
        SortEntryRows(list, kFieldArtist, reverse);
        ASSERT_EQ(list.size(), 100000u);
        size_t firstDead = list.size();
        for (size_t i = 0; i < list.size(); ++i)
            if (!list[i]->GetEntry()) {
                firstDead = i;
                break;
            }
        EXPECT_EQ(firstDead, list.size() - (100000 + 96) / 97) << reverse;
        for (size_t i = firstDead; i < list.size(); ++i) ASSERT_EQ(list[i]->GetEntry(), nullptr);
    }
}

// The order one comparison down the sort field's chain gives, reading every key afresh (once per row
// and field: nothing changes them meanwhile).
std::vector<CGUIEntryData*> OrderByKeys(std::vector<CGUIEntryData*> list, int32_t field, bool reverse) {
    auto keyOf = [](CEntry* entry, int32_t id) -> const void* {
        return GetEntryFieldType(id) == kEntryTypeWideText ? entry->GetSortKey(id) : entry->GetFieldData(id);
    };
    std::vector<int32_t> chain;
    for (int32_t id : GetSortFields(field))
        if (GetEntryFieldComparator(id)) chain.push_back(id);
    std::vector<std::vector<const void*>> keys(list.size());
    for (size_t i = 0; i < list.size(); ++i)
        if (CEntry* entry = list[i]->GetEntry())
            for (int32_t id : chain) keys[i].push_back(keyOf(entry, id));
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (!list[a]->GetEntry() || !list[b]->GetEntry()) return list[a]->GetEntry() && !list[b]->GetEntry();
        for (size_t c = 0; c < chain.size(); ++c)
            if (const int result = GetEntryFieldComparator(chain[c])(keys[a][c], keys[b][c]))
                return reverse ? result > 0 : result < 0;
        return false;
    });
    std::vector<CGUIEntryData*> ordered;
    for (size_t i : order) ordered.push_back(list[i]);
    return ordered;
}

// Long runs of tied rows order by ranks of their distinct keys; short ones compare the keys. Both must
// give the order of one comparison down the whole chain, which OrderByKeys spells out.
TEST_F(RowSortTest, LongRunsOfTiedRowsOrderAsOneComparisonDownTheChain) {
    const char16_t* artists[] = {u"Mix 9", u"Mix 10", u"mix 010", u"MIX 10b", u"Ana", nullptr};
    const char16_t* albums[] = {u"Blue", u"blue", u"Amber 2", u"Amber 12", nullptr};
    const char16_t* titles[] = {u"Intro", u"Track 2", u"Track 02", u"track 10", u"Outro"};
    std::mt19937 random(11);
    for (int32_t i = 0; i < 700; ++i) {
        // Folders and names repeat, so that some rows tie down to the file name.
        const auto number = static_cast<int32_t>(random() % 30);
        const std::u16string path = u"/m/" + std::u16string(1, char16_t(u'a' + random() % 5)) + u"/" +
                                    char16_t(u'0' + number / 10) + char16_t(u'0' + number % 10) + u".mp3";
        auto* song = new SortSong(path);
        if (const char16_t* artist = artists[random() % 6]) song->SetArtist(artist);
        if (const char16_t* album = albums[random() % 5]) song->SetAlbum(album);
        song->SetTitle(titles[random() % 5]);
        song->SetTrackNumber(static_cast<int32_t>(random() % 4));
        auto* entry = new CSongEntry(song);
        entry->AddRef();
        entries.push_back(entry);
        rows.push_back(std::make_unique<CGUIEntryData>(entry, nullptr));
    }
    // Rows whose entry went; the entries, which live on here, forget them.
    for (size_t i : {5, 300}) {
        rows[i]->DetachEntry();
        entries[i]->SetAttachedView(nullptr);
    }
    CEntryRowRanks ranks;
    std::vector<CGUIEntryData*> kept;
    for (int32_t field : {kFieldArtist, kFieldAlbum, kFieldTitle, kFieldTrackNumber, kFieldLocation}) {
        for (bool reverse : {false, true}) {
            const std::vector<CGUIEntryData*> expected = OrderByKeys(Rows(), field, reverse);
            std::vector<CGUIEntryData*> list = Rows();
            SortEntryRows(list, field, reverse);
            EXPECT_EQ(list, expected) << "field " << field << (reverse ? " reversed" : "");
            // A table's sorts keep ranks from one sort to the next, by which the next one orders.
            kept = Rows();
            SortEntryRows(kept, kFieldTitle, false, &ranks);
            const std::vector<CGUIEntryData*> expectedAfterTitles = OrderByKeys(kept, field, reverse);
            SortEntryRows(kept, field, reverse, &ranks);
            EXPECT_EQ(kept, expectedAfterTitles) << "with kept ranks, field " << field << (reverse ? " reversed" : "");
            // Ranks made for the rows as they arrived, before any sort, give the same order.
            CEntryRowRanks arrived;
            std::vector<CGUIEntryData*> fresh = Rows();
            RankEntryRows(fresh, GetSortFields(field), arrived);
            EXPECT_TRUE(arrived.HasField(field));
            SortEntryRows(fresh, field, reverse, &arrived);
            EXPECT_EQ(fresh, expected) << "with ranks from arrival, field " << field << (reverse ? " reversed" : "");
        }
    }
    // Rows taken out leave the others' ranks, by which the next sort orders the rows left.
    std::vector<CGUIEntryData*> left;
    for (size_t i = 0; i < kept.size(); ++i)
        if (i % 3 != 1) left.push_back(kept[i]);
    const std::vector<CGUIEntryData*> expectedLeft = OrderByKeys(left, kFieldAlbum, true);
    SortEntryRows(left, kFieldAlbum, true, &ranks);
    EXPECT_EQ(left, expectedLeft);
    // The song of a row made below, its title set now: the sort below leaves its ranks current.
    auto* song = new SortSong(u"/m/z/new.mp3");
    song->SetTitle(u"Aa before all");
    auto* entry = new CSongEntry(song);
    entry->AddRef();
    entries.push_back(entry);
    // A changed title is seen by the next sort that keeps ranks; so is a row whose entry went.
    entries[10]->GetSongInfo()->SetTitle(u"Aaa first");
    rows[20]->DetachEntry();
    entries[20]->SetAttachedView(nullptr);
    const std::vector<CGUIEntryData*> expected = OrderByKeys(kept, kFieldTitle, false);
    SortEntryRows(kept, kFieldTitle, false, &ranks);
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(kept.front(), rows[10].get());
    // So is a row made anew where one that went was (at its very address), showing another entry:
    // the kept ranks are those of the entry that went.
    CGUIEntryData* place = rows[30].get();
    place->~CGUIEntryData();
    new (place) CGUIEntryData(entry, nullptr);
    SortEntryRows(kept, kFieldTitle, false, &ranks);
    EXPECT_EQ(kept, OrderByKeys(kept, kFieldTitle, false));
    EXPECT_EQ(kept.front(), place);
}

// Ranking and sorting rows read the keys their songs have not made from the texts, and make no key,
// nor an empty key store for a field that no song has (a library's worth of those is megabytes):
// with all of a sort's fields ranked, with none kept (short runs of ties compared by their copied
// keys) and with kept ranks mended after an edit, the order is still the one of all keys.
// Rows that arrived are numbered by the ranking job's run, from the list of the hold of their
// entries. A job that never ran leaves the numbering to the next sort: made from the hold while a
// share of it lives, from the rows while they are those kept and unchanged, else made anew. Every
// sort orders right, and again by another field with the ranks it kept.
TEST_F(RowSortTest, ANumberingLeftByAJobThatNeverRanIsMadeByTheSort) {
    AddTracksOfFewNames(300, 11);
    struct Case {
        const char* what;
        bool shareLives;
        bool rowTakenOut;
    };
    const Case cases[] = {
        {"another share of the hold lives", true, false},
        {"the rows are those kept", false, false},
        {"a row was taken out", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CEntryRowRanks ranks;
        uint64_t changes = 0;
        ranks.FollowRowChanges([&changes] { return changes; });
        std::vector<CGUIEntryData*> shown = Rows();
        CEntryHold::Share other;
        {
            std::unique_ptr<CEntryRankJob> job =
                CEntryRankJob::Prepare(shown, GetSortFields(kFieldArtist), ranks, [&] {
                    CEntryHold::Share share = CEntryHold::Make(shown);
                    if (c.shareLives) other = CEntryHold::Share::Join(share.Watch());
                    return share;
                });
            ASSERT_TRUE(job);
        }
        if (c.rowTakenOut) {
            shown.erase(shown.begin() + 17);
            ++changes;
        }
        SortEntryRows(shown, kFieldArtist, false, &ranks);
        EXPECT_EQ(shown, OrderByKeys(shown, kFieldArtist, false));
        SortEntryRows(shown, kFieldAlbum, true, &ranks);
        EXPECT_EQ(shown, OrderByKeys(shown, kFieldAlbum, true));
        EXPECT_TRUE(ranks.HasField(kFieldArtist));
    }
}

TEST_F(RowSortTest, RankingMakesNoKeyItsSongsKeep) {
    AddTracksOfFewNames(300, 5);
    const auto keyStores = [this] {
        size_t count = 0;
        for (CEntry* entry : entries) count += entry->HasSortKeyStore() + entry->GetSongInfo()->HasSortKeyStore();
        return count;
    };
    ASSERT_EQ(keyStores(), 0u);
    struct Sorted {
        std::vector<CGUIEntryData*> got;
        int32_t field;
        bool reverse;
    };
    std::vector<Sorted> sorts;
    // The comment: a text no song has.
    for (int32_t field : {kFieldArtist, kFieldTitle, kFieldTrackNumber, kFieldLocation, kFieldFileName, kFieldComment}) {
        for (bool reverse : {false, true}) {
            CEntryRowRanks ranks;
            std::vector<CGUIEntryData*> list = Rows();
            RankEntryRows(list, GetSortFields(field), ranks);
            SortEntryRows(list, field, reverse, &ranks);
            sorts.push_back({list, field, reverse});
            list = Rows();
            SortEntryRows(list, field, reverse);
            sorts.push_back({list, field, reverse});
        }
    }
    EXPECT_EQ(keyStores(), 0u);
    // An edit mended into kept ranks: the edited song is placed among the others by comparisons. It
    // orders as the plain sort (checked below); the title is put back for the sorts above.
    {
        CEntryRowRanks ranks;
        std::vector<CGUIEntryData*> list = Rows();
        SortEntryRows(list, kFieldTitle, false, &ranks);
        const uint64_t mendings = ranks.GetMendings();
        CSongInfo* edited = entries[7]->GetSongInfo();
        const std::u16string title = edited->GetFieldText(kFieldTitle);
        edited->SetTitle(u"Mix 95");
        const size_t storesOfTheEdit = keyStores();
        SortEntryRows(list, kFieldTitle, false, &ranks);
        EXPECT_EQ(ranks.GetMendings(), mendings + 1);
        EXPECT_EQ(keyStores(), storesOfTheEdit);
        std::vector<CGUIEntryData*> afresh = Rows();
        SortEntryRows(afresh, kFieldTitle, false);
        EXPECT_EQ(list, afresh);
        edited->SetTitle(title.c_str());
    }
    // Only now are the keys made, by the plain comparison down the chain.
    for (const Sorted& sorted : sorts)
        EXPECT_EQ(sorted.got, OrderByKeys(Rows(), sorted.field, sorted.reverse))
            << "field " << sorted.field << (sorted.reverse ? " reversed" : "");
}

// Rows enough for several slices (on a machine of four cores or more) are ranked over all of them by
// several threads, each ordering the keys of its own slice, and the slices' orders merge into one:
// equal keys in different slices take one rank, and the sorts order as one comparison down the chain.
TEST_F(RowSortTest, ManyRowsRankedInSlicesOrderAsOneComparisonDownTheChain) {
    AddTracksOfFewNames(9000, 5);
    for (int32_t field : {kFieldArtist, kFieldTitle, kFieldBpm, kFieldLocation}) {
        const bool reverse = field == kFieldTitle;
        CEntryRowRanks ranks;
        std::vector<CGUIEntryData*> list = Rows();
        RankEntryRows(list, GetSortFields(field), ranks);
        SortEntryRows(list, field, reverse, &ranks);
        EXPECT_EQ(list, OrderByKeys(Rows(), field, reverse)) << field;
    }
}

// A ranking over enough rows for several threads splits the distinct keys of all slices into ranges
// of the order, each ranked on its own thread. Titles of mixed scripts and cases (which the lower-case
// keys fold), digit runs, units above the one-byte range and a title of none, most of them distinct
// and some shared by rows far apart (in different slices and ranges' edges), must rank as one plain
// comparison sort of the keys: the rows of one title are ordered by their artists, which run against
// the rows' order, so a title that took two ranks would show. With one row in ten sharing a title,
// the keys are nearly all distinct and each slice stops looking them up after its first ones.
TEST_F(RowSortTest, ManyMixedScriptKeysRankAsOnePlainComparisonSort) {
    for (const int32_t sharedEvery : {5, 10}) {
        SCOPED_TRACE(sharedEvery);
        TearDown();
        entries.clear();
        const std::u16string pieces[] = {u"Ärger ", u"ärger ", u"Straße ", u"Ωμέγα ", u"ωμέγα ", u"Москва ", u"москва ",
                                         u"東京 ", u"القاهرة ", u"Track ", u"track ", u"007 ", u"7 ", u"\uFFFD ", u"Éclair "};
        std::mt19937 random(23);
        constexpr int32_t kRows = 20000;
        for (int32_t i = 0; i < kRows; ++i) {
            std::u16string title;
            if (i % sharedEvery == 0) {
                // One of a few titles that many rows share.
                title = pieces[random() % std::size(pieces)] + pieces[random() % 3];
            } else if (i % 97 != 1) {
                title = pieces[random() % std::size(pieces)] + pieces[random() % std::size(pieces)];
                const uint32_t number = random() % 5000;
                for (char c : std::to_string(number)) title += char16_t(c);
            }
            const std::u16string path = u"/m/" + std::u16string(1, char16_t(u'a' + i % 7)) + u"/" +
                                        std::u16string(1, char16_t(u'a' + i % 26)) + char16_t(u'a' + (i / 26) % 26) +
                                        char16_t(u'a' + i / 676) + u".mp3";
            std::u16string artist = u"Artist ";
            for (char c : std::to_string(kRows - i)) artist += char16_t(c);
            AddTrack({path.c_str(), artist.c_str(), u"Album", 1, title.c_str()});
        }
        for (const bool reverse : {false, true}) {
            CEntryRowRanks ranks;
            std::vector<CGUIEntryData*> list = Rows();
            RankEntryRows(list, GetSortFields(kFieldTitle), ranks);
            SortEntryRows(list, kFieldTitle, reverse, &ranks);
            EXPECT_EQ(list, OrderByKeys(Rows(), kFieldTitle, reverse)) << (reverse ? "reversed" : "");
        }
    }
}

// Ranks by a field outlive changes of other fields: an edit re-ranks only the field it wrote, and
// only when a sort needs it, whichever thread wrote it (the analysis sets tempos on its worker).
TEST_F(RowSortTest, AnEditReRanksOnlyTheFieldItWrote) {
    AddTracksOfFewNames(300, 5);
    const std::vector<int32_t> fields{kFieldArtist, kFieldAlbum, kFieldTitle, kFieldTrackNumber,
                                      kFieldLocation, kFieldFileName, kFieldBpm};
    std::vector<CGUIEntryData*> list = Rows();
    CEntryRowRanks ranks;
    std::vector<int32_t> all;
    for (int32_t field : fields)
        for (int32_t id : GetSortFields(field)) all.push_back(id);
    RankEntryRows(list, all, ranks);
    for (int32_t field : fields) ASSERT_TRUE(ranks.HasField(field)) << field;

    struct Case {
        const char* what;
        int32_t field;
        // The edit of the song of row `n`, which sends that row to the front of an ascending sort.
        std::function<void(CSongInfo*)> edit;
    };
    const Case cases[] = {
        {"title", kFieldTitle, [](CSongInfo* song) { song->SetTitle(u"Aaa first"); }},
        {"artist", kFieldArtist, [](CSongInfo* song) { song->SetArtist(u"Aaa first"); }},
        {"track number", kFieldTrackNumber, [](CSongInfo* song) { song->SetTrackNumber(1); }},
        {"tempo by a worker thread", kFieldBpm,
         [](CSongInfo* song) { std::thread([song] { song->SetTempo(1.5); }).join(); }},
    };
    size_t n = 17;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        n += 40;
        c.edit(entries[n]->GetSongInfo());
        for (int32_t field : fields) EXPECT_EQ(ranks.HasField(field), field != c.field) << field;
        // A sort that reads no edited field ranks nothing.
        uint64_t before = ranks.GetFieldRankings();
        SortEntryRows(list, kFieldFileName, true, &ranks);
        EXPECT_EQ(ranks.GetFieldRankings(), before);
        EXPECT_EQ(list, OrderByKeys(list, kFieldFileName, true));
        // The next sort by the edited field ranks it alone again, and the edited row comes first.
        before = ranks.GetFieldRankings();
        SortEntryRows(list, c.field, false, &ranks);
        EXPECT_EQ(ranks.GetFieldRankings(), before + 1);
        EXPECT_EQ(list, OrderByKeys(list, c.field, false));
        EXPECT_EQ(list.front(), rows[n].get());
        for (int32_t field : fields) EXPECT_TRUE(ranks.HasField(field)) << field;
    }

    // A row whose entry dies goes last and leaves the others' ranks.
    CGUIEntryData* dying = rows[3].get();
    entries[3]->Release();
    entries.erase(entries.begin() + 3);
    ASSERT_EQ(dying->GetEntry(), nullptr);
    const uint64_t before = ranks.GetFieldRankings();
    SortEntryRows(list, kFieldArtist, true, &ranks);
    EXPECT_EQ(ranks.GetFieldRankings(), before);
    EXPECT_EQ(list, OrderByKeys(list, kFieldArtist, true));
    EXPECT_EQ(list.back(), dying);

    // A row that arrives drops them all; the next sort orders it among the others.
    AddTrack({u"/m/new.mp3", u"Ana", u"Blue", 1, u"Zed"});
    list.push_back(rows.back().get());
    const uint64_t beforeArrival = ranks.GetFieldRankings();
    SortEntryRows(list, kFieldArtist, false, &ranks);
    EXPECT_GT(ranks.GetFieldRankings(), beforeArrival);
    EXPECT_EQ(list, OrderByKeys(list, kFieldArtist, false));
}

// More changes of other fields than the log of changes keeps, between a sort that finds its field
// unchanged and an edit of that field, leave that edit to be mended: only the edited row is placed
// again, and the order is the one of all keys.
TEST_F(RowSortTest, AnEditAfterManyChangesOfOtherFieldsIsMended) {
    AddTracksOfFewNames(300, 5);
    std::vector<CGUIEntryData*> list = Rows();
    CEntryRowRanks ranks;
    SortEntryRows(list, kFieldTitle, false, &ranks);
    for (size_t i = 0; i < entries.size(); ++i) entries[i]->GetSongInfo()->SetTempo(100.0 + double(i));
    SortEntryRows(list, kFieldTitle, true, &ranks);
    const uint64_t rankings = ranks.GetFieldRankings();
    const uint64_t mendings = ranks.GetMendings();
    entries[42]->GetSongInfo()->SetTitle(u"Aaa first");
    SortEntryRows(list, kFieldTitle, false, &ranks);
    EXPECT_EQ(ranks.GetMendings(), mendings + 1);
    EXPECT_EQ(ranks.GetFieldRankings(), rankings + 1);
    EXPECT_EQ(list, OrderByKeys(list, kFieldTitle, false));
    EXPECT_EQ(list.front(), rows[42].get());
}

// A few edits of a field mend the ranks kept by it: the edited rows alone are placed again among the
// others' ranks. Whatever an edit makes of a value (first, last, equal to others, between two values
// next to each other), the order is the one a sort that ranks every row afresh gives; many edits, or
// a song's fields taken whole, rank the field again over all rows.
TEST_F(RowSortTest, MendedRanksOrderAsRankingEveryRowAgain) {
    AddTracksOfFewNames(400, 23);
    std::vector<CGUIEntryData*> list = Rows();
    CEntryRowRanks ranks;
    for (int32_t field : {kFieldBpm, kFieldTrackNumber, kFieldTitle}) SortEntryRows(list, field, false, &ranks);

    auto song = [this](size_t n) { return entries[n]->GetSongInfo(); };
    struct Case {
        const char* what;
        int32_t field;
        std::function<void()> edit;
        bool mended;
    };
    const Case cases[] = {
        {"a title before all", kFieldTitle, [&] { song(5)->SetTitle(u"Aaa"); }, true},
        {"a title after all", kFieldTitle, [&] { song(6)->SetTitle(u"zzz"); }, true},
        {"a title equal to others but for case", kFieldTitle, [&] { song(5)->SetTitle(u"ANA"); }, true},
        {"a title between two next to each other", kFieldTitle, [&] { song(7)->SetTitle(u"Mix 9b"); }, true},
        {"the last of its title moved away", kFieldTitle, [&] { song(6)->SetTitle(u"Blue"); }, true},
        {"the same title again", kFieldTitle, [&] { song(7)->SetTitle(u"Mix 9b"); }, true},
        {"a title taken away", kFieldTitle, [&] { song(8)->SetTitle(u""); }, true},
        {"three titles, one twice", kFieldTitle,
         [&] {
             song(9)->SetTitle(u"Mix 9a");
             song(10)->SetTitle(u"Mix 9c");
             song(11)->SetTitle(u"Mix 9a");
             song(9)->SetTitle(u"Mix 11");
         },
         true},
        {"a track number", kFieldTrackNumber, [&] { song(12)->SetTrackNumber(1); }, true},
        {"two track numbers past the others", kFieldTrackNumber,
         [&] {
             song(13)->SetTrackNumber(99);
             song(14)->SetTrackNumber(98);
         },
         true},
        {"a tempo by a worker thread", kFieldBpm,
         [&] { std::thread([&] { song(15)->SetTempo(100.5); }).join(); }, true},
        {"many titles", kFieldTitle,
         [&] {
             for (size_t n = 100; n < 200; ++n) song(n)->SetTitle(kNames[n % 5]);
         },
         false},
        {"a song's fields taken whole", kFieldTitle, [&] { song(16)->CopyFrom(song(17)); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.edit();
        for (bool reverse : {false, true}) {
            std::vector<CGUIEntryData*> afresh = list;
            SortEntryRows(afresh, c.field, reverse);
            const uint64_t mendings = ranks.GetMendings();
            SortEntryRows(list, c.field, reverse, &ranks);
            EXPECT_EQ(list, afresh) << (reverse ? "reversed" : "");
            EXPECT_EQ(list, OrderByKeys(list, c.field, reverse));
            // The edits are mended once, at the first sort after them.
            EXPECT_EQ(ranks.GetMendings(), mendings + (c.mended && !reverse ? 1 : 0));
        }
        // Ranks by the other fields are as they were: a sort by each still orders as afresh.
        for (int32_t field : {kFieldBpm, kFieldTrackNumber, kFieldTitle, kFieldArtist}) {
            std::vector<CGUIEntryData*> afresh = list;
            SortEntryRows(afresh, field, false);
            SortEntryRows(list, field, false, &ranks);
            EXPECT_EQ(list, afresh) << field;
        }
    }
}

// A table whose kept ranks the tests read, and which waits for its worker.
struct RankedTable : CGUIEntryDataTable {
    using CGUIEntryDataTable::CGUIEntryDataTable;
    uint64_t Rankings() const { return mSortRanks.GetFieldRankings(); }
    uint64_t Installed() const { return mSortRanks.GetInstalledRankings(); }
    bool Holds(int32_t field) const { return mSortRanks.HasField(field); }
    // Until the worker's run has finished, its ranks not installed yet.
    bool WaitForWorker() {
        for (int i = 0; i < 20000; ++i) {
            if (!mRankWorker || mRankWorker->HasFinished()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }
    // Ticks until the worker's ranks are installed.
    bool UpdateUntilRanked() {
        for (int i = 0; i < 100 && IsRankingRows(); ++i) {
            if (!WaitForWorker()) return false;
            Update();
        }
        return !IsRankingRows();
    }
    // The tick's install of what the worker finished, alone.
    void InstallFinished() { InstallWorkerRanks(); }
    // The install a sort makes of what the worker published so far, alone.
    void InstallPublished() {
        if (CEntryRankJob* job = mRankWorker ? mRankWorker->LastInHand() : nullptr) job->Install(mAllRows, mSortRanks);
    }
    void Sort(int32_t field, bool reverse = false) {
        GetModel()->SetSortColumn(field);
        if (GetModel()->IsSortReversed() != reverse) GetModel()->ToggleSortDirection();
        RequestSort();
        Update();
    }
};

// The columns of the tables below and every field a sort by one of them reads.
constexpr int32_t kTableColumns[] = {kFieldTitle, kFieldArtist, kFieldAlbum};
std::vector<int32_t> TableSortFields() {
    std::vector<int32_t> fields;
    for (int32_t column : kTableColumns)
        for (int32_t field : GetSortFields(column))
            if (GetEntryFieldComparator(field) && std::find(fields.begin(), fields.end(), field) == fields.end())
                fields.push_back(field);
    return fields;
}

// Rows that arrive are ranked by the table's worker and installed at a later tick, so that a click on
// a column title reads no row's keys; an edit leaves only its field to rank again, at the next sort.
TEST_F(RowSortTest, ATableRanksItsRowsOnItsWorkerAndAnEditOnlyItsField) {
    CEntryDataTable model;
    model.RemoveAllColumns();
    for (int32_t field : kTableColumns) model.AddColumn(field, 100, true);
    RankedTable table(&model);
    for (int32_t i = 0; i < 200; ++i) {
        auto* song = new SortSong(u"/m/" + std::u16string(1, char16_t(u'a' + i % 26)) + char16_t(u'a' + i / 26));
        song->SetTitle(i % 2 ? u"Odd" : u"Even");
        auto* entry = new CSongEntry(song);
        entry->AddRef();
        entries.push_back(entry);
        table.AppendRow(new CGUIEntryData(entry, &table));
    }
    table.Update();
    // The frame the rows came in ranked nothing itself.
    EXPECT_EQ(table.Rankings(), table.Installed());
    ASSERT_TRUE(table.UpdateUntilRanked());
    const std::vector<int32_t> fields = TableSortFields();
    EXPECT_EQ(table.Installed(), fields.size());
    for (int32_t field : fields) EXPECT_TRUE(table.Holds(field)) << field;
    // While they are kept, the job's entries are let go of: each holds the test's reference alone.
    for (CEntry* entry : entries) EXPECT_EQ(entry->GetReferenceCount(), 1);
    const uint64_t arrived = table.Rankings();
    table.Sort(kFieldTitle);
    EXPECT_EQ(table.Rankings(), arrived);
    EXPECT_EQ(table.GetDisplayedRows(), OrderByKeys(table.GetDisplayedRows(), kFieldTitle, false));

    entries[1]->GetSongInfo()->SetTitle(u"Aardvark");
    table.Sort(kFieldTitle);
    EXPECT_EQ(table.Rankings(), arrived + 1);
    EXPECT_EQ(table.GetDisplayedRows().front()->GetEntry(), entries[1]);
    EXPECT_EQ(table.GetDisplayedRows(), OrderByKeys(table.GetDisplayedRows(), kFieldTitle, false));
    table.Sort(kFieldArtist, true);
    EXPECT_EQ(table.Rankings(), arrived + 1);
    EXPECT_EQ(table.GetDisplayedRows(), OrderByKeys(table.GetDisplayedRows(), kFieldArtist, true));
    EXPECT_FALSE(table.IsRankingRows()) << "a sort hands the worker nothing";
}

// A song that lets another thread rewrite its own title right after a read of its title's key lets go
// of the song's lock: the moment a tag reader or an edit may choose while a table reads its rows.
class RewrittenMeanwhileSong : public SortSong {
public:
    using SortSong::SortSong;
    // Run once, after the next read of the watched field's key or value under the song's lock (by
    // the first of the threads that read it).
    std::function<void()> afterRead;
    int32_t watched = kFieldTitle;
    // Counts every read of a key or value, when given.
    std::atomic<int32_t>* reads = nullptr;
    void ReadSortKey(int32_t id, bool allowUnmade, SortKeyReader read) override {
        SortSong::ReadSortKey(id, allowUnmade, read);
        Fire(id);
    }
    bool ReadFieldValue(int32_t id, uint64_t& value) override {
        const bool read = SortSong::ReadFieldValue(id, value);
        Fire(id);
        return read;
    }

private:
    void Fire(int32_t id) {
        if (reads) reads->fetch_add(1);
        if (id != watched) return;
        std::function<void()> work;
        {
            std::lock_guard<std::mutex> lock(mFiring);
            work = std::move(afterRead);
            afterRead = nullptr;
        }
        if (work) work();
    }
    std::mutex mFiring;
};

// Whatever reads the rows' keys is done with the bytes it was given once the song's lock is let go:
// another thread may rewrite the title at once and free them. Each reader runs with the first song's
// long title (a block of its own, which a longer one replaces and frees) rewritten right after its
// read. Later rows have the title it had, so a ranking that looked them up by the entry's own bytes
// would compare with freed ones too.
TEST_F(RowSortTest, ATextRewrittenRightAfterItsReadLeavesEveryReaderWhole) {
    const std::u16string longTitle = u"Same Title " + std::u16string(2100, u'x');
    std::vector<RewrittenMeanwhileSong*> songs;
    CEntryRowRanks ranks;
    // After the reads, sorts with the kept ranks (the second after any mending the rewrite left to do)
    // order as one comparison down the chain of every key read afresh.
    auto sortsAfresh = [&] {
        std::vector<CGUIEntryData*> list = Rows();
        SortEntryRows(list, kFieldTitle, false, &ranks);
        SortEntryRows(list, kFieldTitle, false, &ranks);
        EXPECT_EQ(list, OrderByKeys(Rows(), kFieldTitle, false));
    };
    auto ranksAll = [&] {
        std::vector<CGUIEntryData*> list = Rows();
        RankEntryRows(list, {kFieldTitle}, ranks);
        // The rewrite came after the field's count was read: the ranks are stale, and the next sort
        // mends them by the title as it is now.
        EXPECT_FALSE(ranks.HasField(kFieldTitle));
        sortsAfresh();
    };
    auto sortsWithoutKeptRanks = [&] {
        std::vector<CGUIEntryData*> list = Rows();
        SortEntryRows(list, kFieldTitle, false);
        sortsAfresh();
    };
    const struct Case {
        const char* what;
        bool keysMade;
        // Rows: a run this long, or longer, is ranked by the sort rather than compared row by row.
        size_t rowCount;
        // What runs before the rewrite is armed.
        std::function<void()> prepare;
        // The read after which the title is rewritten, and what it must still give.
        std::function<void()> read;
        // Every other row's title made its own: keys enough to be ranked in ranges on several threads.
        bool manyTitles = false;
    } cases[] = {
        {"a ranking of keys not made", false, 4, [] {}, ranksAll},
        {"a ranking of many rows on several threads", false, 18000, [] {}, ranksAll, true},
        {"a ranking of keys made", true, 4, [] {}, ranksAll},
        {"a long run ranked by a sort without kept ranks", false, 70, [] {}, sortsWithoutKeptRanks},
        {"a short run compared row by row", false, 4, [] {}, sortsWithoutKeptRanks},
        {"a mending of kept ranks", false, 4,
         [&] {
             std::vector<CGUIEntryData*> list = Rows();
             RankEntryRows(list, {kFieldTitle}, ranks);
             songs[0]->SetTitle(u"Zz " + longTitle);
         },
         [&] {
             const uint64_t mendings = ranks.GetMendings();
             std::vector<CGUIEntryData*> list = Rows();
             SortEntryRows(list, kFieldTitle, false, &ranks);
             EXPECT_GT(ranks.GetMendings(), mendings);
             sortsAfresh();
         }},
        {"the search index", false, 4, [] {},
         [&] {
             ColorManagerState colours;
             InitCanvas(CBigRect(0, 400, 0, 800));
             InitLibraryTextMetrics();
             CArraySongList songList;
             for (RewrittenMeanwhileSong* song : songs) songList.AddSong(song, false);
             auto table = std::make_unique<CGUISongContainer>(CGUISongContainer::kKindCrate);
             table->SetSongList(&songList);
             // The rows arrive and are sorted, and their ranks made on the table's worker, before the
             // rewrite is let loose.
             std::function<void()> rewrite = std::move(songs[0]->afterRead);
             songs[0]->afterRead = nullptr;
             table->Update();
             for (int i = 0; i < 5000 && table->IsRankingRows(); ++i) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
                 table->Update();
             }
             ASSERT_FALSE(table->IsRankingRows());
             songs[0]->afterRead = std::move(rewrite);
             CGUIEditBox box;
             table->SetSearchBox(&box);
             table->SetSearchFields(false, true, false, false, false, false, false, false, false, false, false,
                                    false, false);
             // The title before the rewrite and after it both hold the words.
             box.SetText(u"same title");
             table->Update();
             EXPECT_EQ(table->GetDisplayedRows().size(), 2u);
             table.reset();
             songList.Clear();
             DiscardPostedMessages();
             FreeCanvas();
         }},
        {"a typed text found", true, 4, [] {},
         [&] { EXPECT_TRUE(CGUISongContainer::MatchesTypedText(entries[0], u"same t", 6, kFieldTitle)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        entries.clear();
        songs.clear();
        ranks.Clear();
        const std::u16string titles[] = {longTitle, u"Other", longTitle, u"Another"};
        for (size_t i = 0; i < c.rowCount; ++i) {
            auto* song = new RewrittenMeanwhileSong(u"/m/" + std::u16string(1, char16_t(u'a' + i % 26)) +
                                                    char16_t(u'a' + i / 26));
            song->SetTitle(c.manyTitles && i % 2 ? titles[i % 4] + std::u16string(1, char16_t(u'a' + i % 26)) +
                                                       char16_t(u'a' + i / 26 % 26) + char16_t(u'a' + i / 676)
                                                 : titles[i % 4]);
            if (c.keysMade) song->GetSortKey(kFieldTitle);
            songs.push_back(song);
            auto* entry = new CSongEntry(song);
            entry->AddRef();
            entries.push_back(entry);
            rows.push_back(std::make_unique<CGUIEntryData>(entry, nullptr));
        }
        c.prepare();
        songs[0]->afterRead = [&] { std::thread([&] { songs[0]->SetTitle(u"Aaa " + longTitle); }).join(); };
        c.read();
        EXPECT_FALSE(songs[0]->afterRead) << "the title was read";
    }
}

// A number field is read under the song's lock too, and only the value read is used: with the first
// song's tempo rewritten by another thread right after its read, a ranking, a sort with kept ranks
// (mended afterwards) and sorts of short and long runs all read it, and order as the tempi then are.
TEST_F(RowSortTest, ANumberRewrittenRightAfterItsReadLeavesEveryReaderWhole) {
    for (const size_t rowCount : {size_t(4), size_t(70)}) {
        for (const bool keptRanks : {false, true}) {
            SCOPED_TRACE(testing::Message() << rowCount << " rows, kept ranks " << keptRanks);
            TearDown();
            entries.clear();
            std::vector<RewrittenMeanwhileSong*> songs;
            for (size_t i = 0; i < rowCount; ++i) {
                auto* song = new RewrittenMeanwhileSong(u"/m/" + std::u16string(1, char16_t(u'a' + i % 26)) +
                                                        char16_t(u'a' + i / 26));
                song->SetTempo(120.0 + double(i % 5));
                song->watched = kFieldBpmRounded;
                songs.push_back(song);
                auto* entry = new CSongEntry(song);
                entry->AddRef();
                entries.push_back(entry);
                rows.push_back(std::make_unique<CGUIEntryData>(entry, nullptr));
            }
            CEntryRowRanks ranks;
            songs[0]->afterRead = [&] { std::thread([&] { songs[0]->SetTempo(90.0); }).join(); };
            std::vector<CGUIEntryData*> list = Rows();
            if (keptRanks) {
                RankEntryRows(list, {kFieldBpmRounded}, ranks);
                EXPECT_FALSE(ranks.HasField(kFieldBpmRounded)) << "the ranks outlived the rewrite";
            } else {
                SortEntryRows(list, kFieldBpmRounded, false);
            }
            EXPECT_FALSE(songs[0]->afterRead) << "the tempo was not read under the song's lock";
            SortEntryRows(list, kFieldBpmRounded, false, keptRanks ? &ranks : nullptr);
            EXPECT_EQ(list, OrderByKeys(Rows(), kFieldBpmRounded, false));
            EXPECT_EQ(list.front()->GetEntry(), entries[0]) << "the rewritten tempo, now the lowest, is not first";
        }
    }
}

// A table of songs whose reads the tests watch: few titles, artists and albums over many rows.
class WorkerRankTest : public RowSortTest {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override {
        // A read held still (a test that stopped half-way) lets the worker go before its table does.
        release = true;
        table.reset();
        RowSortTest::TearDown();
        entries.clear();
        songs.clear();
        held = false;
        release = false;
    }
    // A new table of `count` rows, the last one's ahead of the others by title and artist.
    void Reset(int32_t count = 0) {
        TearDown();
        reads = 0;
        model.RemoveAllColumns();
        for (int32_t field : kTableColumns) model.AddColumn(field, 100, true);
        table = std::make_unique<RankedTable>(&model);
        table->SetRankingThreads(rankingThreads);
        for (int32_t i = 0; i < count; ++i) AddSong(kNames[i % 5], kNames[(i / 5) % 5]);
    }
    RewrittenMeanwhileSong* AddSong(const char16_t* title, const char16_t* artist) {
        const auto i = static_cast<int32_t>(songs.size());
        auto* song = new RewrittenMeanwhileSong(u"/m/" + std::u16string(1, char16_t(u'a' + i % 26)) +
                                                char16_t(u'a' + i / 26));
        song->SetTitle(title);
        song->SetArtist(artist);
        song->SetAlbum(kNames[(i / 25) % 5]);
        song->reads = &reads;
        songs.push_back(song);
        auto* entry = new CSongEntry(song);
        entry->AddRef();
        entries.push_back(entry);
        table->AppendRow(new CGUIEntryData(entry, table.get()));
        return song;
    }
    bool Sorted(int32_t field, bool reverse) {
        return table->GetDisplayedRows() == OrderByKeys(table->GetDisplayedRows(), field, reverse);
    }
    // The next read of the first song's watched field (its title unless a test chose another) sets
    // `held` and waits for `release`.
    void HoldFirstSongsRead() {
        songs[0]->afterRead = [this] {
            held = true;
            for (int i = 0; i < 10000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
    // A tick that hands the rows to the worker, then the wait until the worker is held on that read;
    // whether it was.
    bool UpdateUntilHeld() {
        table->Update();
        for (int i = 0; i < 5000 && !held; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return held;
    }
    // A new table sorted by title, of 120 rows of distinct titles (a sort by title needs no other
    // field) handed to the worker, held on its read of the first song's artist; whether it was.
    bool RankTitledRowsHoldingAnArtistRead() {
        Reset();
        model.SetSortColumn(kFieldTitle);
        // The change of the sort column is taken before any row comes (its sort would rank them).
        table->Update();
        for (int32_t i = 0; i < 120; ++i)
            AddSong((u"Title " + std::u16string(1, char16_t(u'a' + i / 26)) + char16_t(u'a' + i % 26)).c_str(),
                    kNames[songs.size() % 5]);
        songs[0]->watched = kFieldArtist;
        HoldFirstSongsRead();
        return UpdateUntilHeld();
    }

    CEntryDataTable model;
    std::unique_ptr<RankedTable> table;
    std::vector<RewrittenMeanwhileSong*> songs;
    std::atomic<int32_t> reads{0};
    // The worker's held read (HoldFirstSongsRead).
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    // Several, whatever the machine's cores, unless a test sets it before its first Reset.
    unsigned rankingThreads = 3;
};

// Ranks that went stale between the worker's read of their field and the tick that would install
// them are dropped (those by every field when rows arrived); the sort that needs them ranks them
// itself and orders right, and the ranks of the fields that did not change are installed.
TEST_F(WorkerRankTest, StaleRanksAreNotInstalledAndTheSortStillOrdersRight) {
    const std::vector<int32_t> fields = TableSortFields();
    std::thread::id rewriter;
    struct Case {
        const char* what;
        // Armed before the rows are handed to the worker.
        std::function<void()> duringRun;
        // Once the run finished, before the tick that installs it.
        std::function<void()> afterRun;
        // The fields whose ranks are dropped; all with rows arrived.
        std::vector<int32_t> stale;
        // The song first by title after it, when it is one song.
        size_t first = SIZE_MAX;
    };
    const Case cases[] = {
        {"a title rewritten right after the worker read it (on the worker)",
         [&] {
             songs[60]->afterRead = [&] {
                 rewriter = std::this_thread::get_id();
                 songs[60]->SetTitle(u"Aaa first");
             };
         },
         [] {}, {kFieldTitle}, 60},
        {"a title edited before the install", [] {}, [&] { songs[60]->SetTitle(u"Aaa first"); }, {kFieldTitle}, 60},
        {"a tempo edited, no column's field", [] {}, [&] { songs[60]->SetTempo(99.0); }, {}},
        {"a row arrived before the install", [] {}, [&] { AddSong(u"Aaa first", u"Aaa first"); }, fields, 120},
        // The ranks of the rows left still order them.
        {"a row taken out before the install", [] {},
         [&] {
             CGUIEntryData* row = table->GetDisplayedRows()[30];
             ASSERT_TRUE(table->RemoveRow(row));
             delete row;
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset(120);
        rewriter = {};
        c.duringRun();
        table->Update();
        ASSERT_TRUE(table->WaitForWorker());
        c.afterRun();
        table->InstallFinished();
        EXPECT_EQ(table->Installed(), fields.size() - c.stale.size());
        for (int32_t field : fields) {
            const bool stale = std::find(c.stale.begin(), c.stale.end(), field) != c.stale.end();
            EXPECT_EQ(table->Holds(field), !stale) << field;
        }
        // The sort ranks the stale fields it needs itself.
        table->Sort(kFieldTitle);
        EXPECT_TRUE(Sorted(kFieldTitle, false));
        if (c.first != SIZE_MAX) {
            EXPECT_EQ(table->GetDisplayedRows().front()->GetEntry()->GetSongInfo(), songs[c.first]);
        }
        if (rewriter != std::thread::id()) {
            EXPECT_NE(rewriter, std::this_thread::get_id()) << "the GUI thread read it";
        }
        // Rows that arrived are handed over again; then no sort reads a key.
        ASSERT_TRUE(table->UpdateUntilRanked());
        for (int32_t field : fields) EXPECT_TRUE(table->Holds(field)) << field;
        const uint64_t ranked = table->Rankings();
        table->Sort(kFieldArtist, true);
        EXPECT_EQ(table->Rankings(), ranked);
        EXPECT_TRUE(Sorted(kFieldArtist, true));
    }
}

// A click before the worker is done waits for the fields the sort needs, which the worker makes
// next, rather than making them again beside it: the GUI thread reads no key, and the worker reads
// each field's once.
TEST_F(WorkerRankTest, ASortBeforeTheRanksArriveAwaitsTheWorkersRanks) {
    // One thread: held on the title, it has made no other field.
    rankingThreads = 1;
    Reset(120);
    HoldFirstSongsRead();
    ASSERT_TRUE(UpdateUntilHeld()) << "the worker read no title";
    std::thread releaser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        release = true;
    });
    table->Sort(kFieldArtist);
    releaser.join();
    EXPECT_GT(table->Installed(), 0u);
    EXPECT_EQ(table->Rankings(), table->Installed()) << "the sort ranked a field itself";
    // Checked once the worker is done: the check reads keys too.
    const std::vector<CGUIEntryData*> shown = table->GetDisplayedRows();
    const std::vector<int32_t> fields = TableSortFields();
    ASSERT_TRUE(table->UpdateUntilRanked());
    EXPECT_EQ(table->Installed(), fields.size());
    EXPECT_EQ(reads, static_cast<int32_t>(120 * fields.size())) << "a key was read twice";
    EXPECT_EQ(shown, OrderByKeys(shown, kFieldArtist, false));
    const uint64_t ranked = table->Rankings();
    table->Sort(kFieldTitle, true);
    EXPECT_EQ(table->Rankings(), ranked);
    EXPECT_TRUE(Sorted(kFieldTitle, true));
}

// The worker ranks the sort column's fields first and publishes each field's ranks as soon as they
// are made: a sort by that column while it still ranks the next field installs them and reads no
// key. Published ranks that went stale before the sort (their field edited, or a row arrived) are
// dropped, and the sort ranks what it needs itself and orders right.
TEST_F(WorkerRankTest, RanksPublishedFieldByFieldAreInstalledWhileTheWorkerRunsUnlessStale) {
    struct Case {
        const char* what;
        // While the worker is held in the middle of its second field.
        std::function<void()> meanwhile;
        bool installed;
        // The song first by title after it.
        size_t first;
    };
    const Case cases[] = {
        {"nothing changed", [] {}, true, 0},
        {"a title edited after its ranks were made", [&] { songs[70]->SetTitle(u"Aaa first"); }, false, 70},
        {"a row arrived", [&] { AddSong(u"Aaa first", u"Aaa first"); }, false, 120},
    };
    // One thread: held on the artist, it has published the title alone.
    rankingThreads = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(RankTitledRowsHoldingAnArtistRead()) << "the worker read no artist";
        c.meanwhile();
        // A tick leaves the ranks made so far where they are: the sort takes them.
        table->Update();
        EXPECT_TRUE(table->IsRankingRows());
        EXPECT_EQ(table->Installed(), 0u);
        const uint64_t ranked = table->Rankings();
        table->Sort(kFieldTitle);
        EXPECT_EQ(table->Installed(), c.installed ? 1u : 0u);
        // Installed, or made by the sort itself: the title alone.
        EXPECT_EQ(table->Rankings(), ranked + 1);
        EXPECT_TRUE(table->Holds(kFieldTitle));
        EXPECT_FALSE(table->Holds(kFieldArtist));
        EXPECT_TRUE(Sorted(kFieldTitle, false));
        EXPECT_EQ(table->GetDisplayedRows().front()->GetEntry()->GetSongInfo(), songs[c.first]);
        release = true;
        ASSERT_TRUE(table->UpdateUntilRanked());
        EXPECT_TRUE(table->Holds(kFieldTitle));
        EXPECT_TRUE(table->Holds(kFieldArtist));
    }
}

// Several threads rank the fields at once: while one is held in the middle of the artist, the others
// make and publish every other field, which serve sorts that read no key. A title edited meanwhile
// leaves its published ranks stale: the sort by title ranks it again itself and orders by the edit.
// The artist, once made, is installed by a later tick.
TEST_F(WorkerRankTest, FieldsRankedBySeveralThreadsAtOnceServeSortsWhileOneIsHeld) {
    ASSERT_TRUE(RankTitledRowsHoldingAnArtistRead()) << "the worker read no artist";
    const std::vector<int32_t> fields = TableSortFields();
    const auto othersHeld = [&] {
        for (int32_t field : fields)
            if (field != kFieldArtist && !table->Holds(field)) return false;
        return true;
    };
    for (int i = 0; i < 10000 && !othersHeld(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        table->InstallPublished();
    }
    ASSERT_TRUE(othersHeld()) << "the other threads made every other field while the artist was held";
    EXPECT_FALSE(table->Holds(kFieldArtist));
    EXPECT_EQ(table->Rankings(), table->Installed()) << "the worker made them all";
    EXPECT_EQ(table->Installed(), fields.size() - 1);

    // Sorts that read no key (the check of their order reads them all).
    for (int32_t field : {kFieldTitle, kFieldAlbum}) {
        const int32_t readsBefore = reads;
        table->Sort(field, true);
        EXPECT_EQ(reads, readsBefore) << "the sort by " << field << " read a key";
        EXPECT_TRUE(Sorted(field, true)) << field;
    }

    songs[70]->SetTitle(u"Aaa first");
    const uint64_t ranked = table->Rankings();
    table->Sort(kFieldTitle);
    EXPECT_EQ(table->Rankings(), ranked + 1) << "the title ranked again, by the sort";
    EXPECT_TRUE(Sorted(kFieldTitle, false));
    EXPECT_EQ(table->GetDisplayedRows().front()->GetEntry()->GetSongInfo(), songs[70]);

    release = true;
    ASSERT_TRUE(table->UpdateUntilRanked());
    EXPECT_TRUE(table->Holds(kFieldArtist));
    const int32_t readsRanked = reads;
    table->Sort(kFieldArtist);
    EXPECT_EQ(reads, readsRanked);
    EXPECT_TRUE(Sorted(kFieldArtist, false));
}

// Rows enough for slices are ranked one field after the other, each by all the worker's threads. A
// sort waits for the fields it needs rather than ranking them again beside the worker: the field the
// worker is ranking is finished; a field it has not begun is taken at once, the field in hand set
// aside and taken up again after it from where it was, so that the sort waits for its own fields
// alone. Every field is read once, by the worker. A field edited while it was set aside is not
// installed: the sort that needs it ranks it again.
TEST_F(WorkerRankTest, ManyRowsRankedFieldByFieldServeASortThatWaitsForWhatItNeeds) {
    constexpr int32_t kRows = 3 * 4096;
    struct Case {
        const char* what;
        int32_t field;
        // Whether the artist, the field in hand, is set aside for the sort's.
        bool setAside;
        // Whether an artist already read is edited while it is set aside.
        bool edited;
    };
    const Case cases[] = {
        {"a sort by the field being ranked", kFieldArtist, false, false},
        {"a sort by a field not begun", kFieldTitle, true, false},
        {"an artist edited while set aside", kFieldTitle, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        model.SetSortColumn(kFieldArtist);
        table->Update();
        // Titles of their own (a sort by title needs no other field), artists of a few names.
        for (int32_t i = 0; i < kRows; ++i)
            AddSong((u"Title " + std::u16string(1, char16_t(u'a' + i % 26)) + char16_t(u'a' + i / 26 % 26) +
                     char16_t(u'a' + i / 676))
                        .c_str(),
                    kNames[i % 5]);
        // The worker's read of the first song's artist, its first field, waits; so does its read of
        // the last artist of the first slice, until the sort is checked when the artist is set aside.
        std::atomic<bool> releaseLast{!c.setAside};
        RewrittenMeanwhileSong* last = songs[kRows / 3 - 1];
        last->watched = kFieldArtist;
        last->afterRead = [&releaseLast] {
            for (int i = 0; i < 10000 && !releaseLast; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        songs[0]->watched = kFieldArtist;
        HoldFirstSongsRead();
        ASSERT_TRUE(UpdateUntilHeld()) << "the worker read no artist";
        std::thread releaser([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            release = true;
        });
        table->Sort(c.field);
        releaser.join();
        // The sort came back with its field; the artist set aside is not made until released.
        table->InstallPublished();
        EXPECT_TRUE(table->Holds(c.field));
        EXPECT_EQ(table->Holds(kFieldArtist), !c.setAside);
        if (c.edited) songs[70]->SetArtist(u"Aaa first");
        releaseLast = true;
        EXPECT_EQ(table->Rankings(), table->Installed()) << "the sort ranked a field itself";
        // Checked once the worker is done: the check reads keys too.
        const std::vector<CGUIEntryData*> shown = table->GetDisplayedRows();
        ASSERT_TRUE(table->UpdateUntilRanked());
        const std::vector<int32_t> fields = TableSortFields();
        for (int32_t sortField : fields)
            EXPECT_EQ(table->Holds(sortField), !(c.edited && sortField == kFieldArtist)) << sortField;
        EXPECT_EQ(reads, static_cast<int32_t>(kRows * fields.size())) << "a key was read twice";
        EXPECT_EQ(shown, OrderByKeys(shown, c.field, false));
        if (c.edited) {
            table->Sort(kFieldArtist);
            EXPECT_TRUE(Sorted(kFieldArtist, false));
            EXPECT_EQ(table->GetDisplayedRows().front()->GetEntry()->GetSongInfo(), songs[70]);
        }
    }
}

// Every column a list is sorted by orders its rows as one comparison down the column's chain, its
// values and every tie-break's tied across many rows, in both directions: while the worker is still
// to make the ranks (the sort waits for them), once every rank is installed, and after an edit of
// the column's field in one song.
TEST_F(WorkerRankTest, EveryColumnOrdersAsOneComparisonDownItsChainBeforeAndAfterItsRanksAndAfterAnEdit) {
    struct Column {
        int32_t field;
        // Values given to the songs in turn (none: the songs' own, from their paths); the edit's.
        std::vector<const char16_t*> values;
        const char16_t* edit;
    };
    const Column columns[] = {
        {kFieldTitle, {u"Mix 9", u"Mix 10", u"ana", u"Ana", u"Blue", u""}, u"Mix 9b"},
        {kFieldArtist, {u"Bo", u"bo", u"Ana", u"Mix 10", u"Mix 9"}, u"Aaa"},
        {kFieldAlbum, {u"Amber 2", u"Amber 12", u"blue", u"Blue"}, u"Zed"},
        {kFieldGenre, {u"House", u"house", u"Techno", u""}, u"Ambient"},
        {kFieldComment, {u"live", u"Live 2", u"live 10"}, u"Intro"},
        {kFieldKey, {u"8A", u"12B", u"1A", u"8A"}, u"3B"},
        {kFieldYear, {u"1999", u"2024", u"1985"}, u"2000"},
        {kFieldBpm, {u"120", u"99.5", u"128", u"120"}, u"60"},
        {kFieldBpmRounded, {u"121", u"99", u"128"}, u"140"},
        {kFieldLength, {u"180", u"240.5", u"60"}, u"1"},
        {kFieldRating, {u"1", u"5", u"3"}, u"4"},
        {kFieldPlays, {u"0", u"12", u"3", u"12"}, u"7"},
        {kFieldTrackNumber, {u"2", u"10", u"1"}, u"3"},
        {kFieldLocation, {}, nullptr},
        {kFieldFileName, {}, nullptr},
    };
    constexpr int32_t kRows = 300;
    for (const Column& column : columns) {
        ASSERT_NE(GetEntryFieldComparator(column.field), nullptr) << column.field;
        for (const bool reverse : {false, true}) {
            SCOPED_TRACE(testing::Message() << "field " << column.field << (reverse ? " reversed" : ""));
            Reset();
            for (const Column& other : columns)
                if (!model.HasColumn(other.field)) model.AddColumn(other.field, 100, true);
            table->Update();
            std::mt19937 random(static_cast<uint32_t>(column.field));
            for (int32_t i = 0; i < kRows; ++i) {
                AddSong(kNames[random() % 5], kNames[random() % 5]);
                for (const Column& other : columns)
                    if (!other.values.empty())
                        model.SetEntryText(entries.back(), other.field,
                                           other.values[random() % other.values.size()]);
            }
            // Before: the worker is held on its first read until the sort has waited a while.
            HoldFirstSongsRead();
            ASSERT_TRUE(UpdateUntilHeld()) << "the worker read no title";
            std::thread releaser([this] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                release = true;
            });
            table->Sort(column.field, reverse);
            releaser.join();
            EXPECT_TRUE(Sorted(column.field, reverse)) << "before the ranks were installed";
            // After: every field ranked, sorted the other way and back.
            ASSERT_TRUE(table->UpdateUntilRanked());
            for (const bool direction : {!reverse, reverse}) {
                table->Sort(column.field, direction);
                EXPECT_TRUE(Sorted(column.field, direction)) << "with every rank installed";
            }
            if (!column.edit) continue;
            model.SetEntryText(entries[kRows / 2], column.field, column.edit);
            for (const bool direction : {reverse, !reverse}) {
                table->Sort(column.field, direction);
                EXPECT_TRUE(Sorted(column.field, direction)) << "after an edit";
            }
        }
    }
}

// A table destroyed with its rows in the worker's hands stops the worker before it goes: no key is
// read after, and the job's references to the entries are let go of.
TEST_F(WorkerRankTest, ATableDestroyedWithWorkInFlightStopsItsWorkerFirst) {
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "while the worker reads" : "with the ranks made, not installed");
        Reset(600);
        std::atomic<bool> reading{false};
        // The read of a title is slow: the destruction comes in the middle of the run.
        if (running)
            songs[0]->afterRead = [&] {
                reading = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            };
        table->Update();
        if (running) {
            for (int i = 0; i < 5000 && !reading; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(reading);
        } else {
            ASSERT_TRUE(table->WaitForWorker());
        }
        table.reset();
        const int32_t readsAtEnd = reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        EXPECT_EQ(reads, readsAtEnd) << "a key was read after the table went";
        for (CEntry* entry : entries) ASSERT_EQ(entry->GetReferenceCount(), 1);
    }
}

// A run lets go of the entries others hold as it ends, on the worker, so that the tick that installs
// its ranks has none to let go of; an entry whose last reference the job holds (its song went
// meanwhile) ends at that tick on the GUI thread, which tells its row. Few rows (a field a thread)
// and many (each field in slices).
TEST_F(WorkerRankTest, AFinishedRunLeavesOnlyTheLastReferencesForTheGUIThread) {
    for (const int32_t count : {120, 3 * 4096}) {
        SCOPED_TRACE(count);
        Reset(count);
        HoldFirstSongsRead();
        ASSERT_TRUE(UpdateUntilHeld()) << "the worker read no title";
        // The column widths' worker, which holds the entries too, is done first (the ticks install
        // nothing of a run not ended).
        for (int i = 0; i < 60000 && table->IsMeasuringColumnWidths(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            table->Update();
        }
        ASSERT_FALSE(table->IsMeasuringColumnWidths());
        // The job's reference to the last song's entry is now its only one.
        CEntry* gone = entries.back();
        entries.pop_back();
        songs.pop_back();
        gone->Release();
        CGUIEntryData* goneRow = nullptr;
        for (CGUIEntryData* row : table->GetDisplayedRows())
            if (row->GetEntry() == gone) goneRow = row;
        ASSERT_NE(goneRow, nullptr);
        release = true;
        ASSERT_TRUE(table->WaitForWorker());
        for (CEntry* entry : entries) ASSERT_EQ(entry->GetReferenceCount(), 1) << "the job holds an entry still";
        EXPECT_EQ(gone->GetReferenceCount(), 1) << "the worker let go of the last reference";
        EXPECT_EQ(goneRow->GetEntry(), gone);
        table->Update();
        EXPECT_FALSE(table->IsRankingRows());
        EXPECT_EQ(goneRow->GetEntry(), nullptr) << "the entry did not end at the tick that took the job";
        for (int32_t field : TableSortFields()) EXPECT_TRUE(table->Holds(field)) << field;
        table->Sort(kFieldArtist, true);
        EXPECT_EQ(table->GetDisplayedRows().back(), goneRow) << "the row without an entry goes last";
        std::vector<CGUIEntryData*> shown = table->GetDisplayedRows();
        shown.pop_back();
        EXPECT_EQ(shown, OrderByKeys(shown, kFieldArtist, true));
    }
}

TEST_F(RowSortTest, ATableSortsByItsModelAndWithoutASortColumnLeavesItsRows) {
    CEntryDataTable model;
    model.RemoveAllColumns();
    model.AddColumn(kFieldTitle, 100, true);
    CGUIEntryDataTable table(&model);
    for (const char16_t* title : {u"Track 10", u"Track 9", u"track 1"}) {
        auto* song = new SortSong(std::u16string(u"/m/") + title);
        song->SetTitle(title);
        auto* entry = new CSongEntry(song);
        entry->AddRef();
        entries.push_back(entry);
        table.AppendRow(new CGUIEntryData(entry, &table));
    }
    table.Update();
    const std::vector<CGUIEntryData*> added = table.GetDisplayedRows();
    table.SortRows();
    EXPECT_EQ(table.GetDisplayedRows(), added) << "no sort column";
    model.SetSortColumn(kFieldTitle);
    table.RequestSort();
    table.Update();
    const std::vector<CGUIEntryData*> sorted{added[2], added[1], added[0]};
    EXPECT_EQ(table.GetDisplayedRows(), sorted) << "by key, numbers by their value";
}

}  // namespace
