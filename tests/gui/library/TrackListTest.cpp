// The track list over a real song list: rows that follow the list's changes, the search box's words,
// the next and previous song for the decks, type-to-find and the jump to a letter, the copy to the
// Track Stack, the status tips and the colour picker of the colour column.
#include "../../library/LibraryScope.h"
#include "../../support/BusSpy.h"
#include "../ColorManagerState.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/GUIEditBox.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIColumnHeader.h"
#include "gui/library/GUISongContainer.h"
#include "gui/library/GUISongEntryData.h"
#include "gui/panels/GUIColorPicker.h"
#include "library/ArraySongList.h"
#include "media/SongInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class ListSong : public CSongInfo {
public:
    explicit ListSong(std::u16string path) : CSongInfo(0, std::move(path), false) {}
    void ReadOverview() override {}
    void ReadInfo() override {}
};

// Answers the confirmation question with the answer set beforehand and keeps its first text.
class Confirmer : public CMessageReceiver {
public:
    Confirmer() { SubscribeInternalMessage(kPopupLibraryEditConfirmation, this); }
    ~Confirmer() override { UnsubscribeInternalMessage(kPopupLibraryEditConfirmation, this); }
    bool OnMessage(int32_t, intptr_t p, intptr_t) override {
        question = reinterpret_cast<const char16_t*>(p);
        return true;
    }
    std::u16string question;
};

class TrackListTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitCanvas(CBigRect(0, 400, 0, 800));
        InitLibraryTextMetrics();
        table = std::make_unique<CGUISongContainer>(CGUISongContainer::kKindCrate);
        table->SetBounds(0, 0, 600, 0);
        table->mViewport = CBigRect(0, 400, 0, 600);
        table->GetSongModel()->SetSortColumn(kFieldTitle);
        table->SetSongList(&list);
    }
    void TearDown() override {
        table.reset();
        list.Clear();
        for (CSongInfo* song : songs) song->Release();
        DiscardPostedMessages();
        FreeCanvas();
    }
    CSongInfo* AddSong(const std::u16string& title, const std::u16string& artist = u"", bool add = true) {
        auto* song = new ListSong(u"/music/" + title + u".mp3");
        song->AddRef();
        song->SetTitle(title);
        if (!artist.empty()) song->SetArtist(artist);
        songs.push_back(song);
        if (add) list.AddSong(song, false);
        return song;
    }
    std::vector<std::u16string> Shown() {
        std::vector<std::u16string> titles;
        for (CGUIEntryData* row : table->GetDisplayedRows()) {
            const char16_t* title = row->GetEntry()->GetFieldText(kFieldTitle);
            titles.push_back(title ? title : u"");
        }
        return titles;
    }
    // The titles of the rows whose title or artist (or the fields given) holds every word of the text
    // (case ignored), in the order of all rows.
    std::vector<std::u16string> TitlesOrArtistsHoldingEveryWord(const std::u16string& text,
                                                                std::vector<int32_t> searched = {kFieldTitle, kFieldArtist}) {
        std::vector<std::u16string> words;
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find(u' ', at), text.size());
            if (end > at) words.push_back(CSongInfo::LowerCase(text.substr(at, end - at)));
            at = end + 1;
        }
        std::vector<std::u16string> titles;
        for (CGUIEntryData* row : table->GetAllRows()) {
            CEntry* entry = row->GetEntry();
            std::u16string fields;
            for (int32_t field : searched)
                if (const char16_t* value = entry->GetFieldText(field)) fields += CSongInfo::LowerCase(value) + u'\n';
            bool all = true;
            for (const std::u16string& word : words) all = all && fields.find(word) != std::u16string::npos;
            if (all) titles.push_back(entry->GetFieldText(kFieldTitle));
        }
        return titles;
    }
    std::u16string Current() {
        CSongInfo* song = table->GetCurrentSongInfo();
        return song ? song->GetFieldText(kFieldTitle) : u"(none)";
    }

    ColorManagerState colours;
    CArraySongList list;
    std::unique_ptr<CGUISongContainer> table;
    std::vector<CSongInfo*> songs;
};

TEST_F(TrackListTest, RowsFollowTheListsAddsRemovalsAndResetSorted) {
    AddSong(u"Charlie");
    AddSong(u"alpha");
    CSongInfo* bravo = AddSong(u"Bravo");
    EXPECT_TRUE(Shown().empty()) << "nothing before the next update";
    table->Update();
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"alpha", u"Bravo", u"Charlie"}));

    list.RemoveSong(bravo, false);
    AddSong(u"Delta");
    table->Update();
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"alpha", u"Charlie", u"Delta"}));
    EXPECT_EQ(table->GetAllRows().size(), 3u);

    // A song added and taken out between two updates never gets a row.
    CSongInfo* echo = AddSong(u"Echo");
    list.RemoveSong(echo, false);
    table->Update();
    EXPECT_EQ(Shown().size(), 3u);

    list.Clear();
    CSongInfo* foxtrot = AddSong(u"Foxtrot");
    table->Update();
    EXPECT_EQ(Shown(), std::vector<std::u16string>{u"Foxtrot"});

    // A shown song taken out and the whole list emptied before the next update: the row lets go of
    // its entry once.
    list.RemoveSong(foxtrot, false);
    list.Clear();
    AddSong(u"Golf");
    table->Update();
    EXPECT_EQ(Shown(), std::vector<std::u16string>{u"Golf"});
}

// Rows arriving into an empty table (all at once) or into one with rows (one by one) hold the same
// references: each song one more while its row lives, each entry the two the list's log gave; rows
// taken out, the rows' index asked right after a bulk arrival, and a table destroyed while its
// workers read the arrived rows' entries all give them back.
TEST_F(TrackListTest, ArrivingRowsHoldTheirReferencesWhetherTheTableWasEmptyOrNot) {
    constexpr int32_t kRows = 5000;
    auto title = [](int32_t i) {
        std::u16string text = u"Song ";
        for (int32_t digit : {i % 26, i / 26 % 26, i / 676}) text += char16_t(u'a' + digit);
        return text;
    };
    struct Case {
        const char* what;
        bool rowsBefore;
    };
    for (const Case c : {Case{"into an empty table", false}, Case{"into a table with rows", true}}) {
        SCOPED_TRACE(c.what);
        TearDown();
        songs.clear();
        SetUp();
        CGUIEditBox box;
        table->SetSearchBox(&box);
        if (c.rowsBefore) {
            AddSong(u"Zulu first");
            table->Update();
        }
        for (int32_t i = 0; i < kRows; ++i) AddSong(title(i));
        std::vector<int32_t> songCounts;
        std::vector<CSongEntry*> entries;
        for (CSongInfo* song : songs) {
            songCounts.push_back(song->GetReferenceCount());
            entries.push_back(list.FindEntry(song));
        }
        table->Update();
        ASSERT_EQ(table->GetAllRows().size(), songs.size());
        for (size_t i = 0; i < songs.size(); ++i) {
            ASSERT_EQ(songs[i]->GetReferenceCount(), songCounts[i] + (c.rowsBefore && i == 0 ? 0 : 1)) << i;
            ASSERT_EQ(table->GetAllRows()[i]->GetEntry()->GetAttachedView(), table->GetAllRows()[i]);
        }
        // Right after the arrival: one row found and taken out, a new song gets its one row.
        const size_t leavingAt = songs.size() / 2;
        CSongInfo* leaving = songs[leavingAt];
        const std::u16string leavingTitle = leaving->GetFieldText(kFieldTitle);
        list.RemoveSong(leaving, false);
        AddSong(u"Aardvark");
        table->Update();
        EXPECT_EQ(table->GetAllRows().size(), songs.size() - 1);
        const std::vector<std::u16string> shown = Shown();
        EXPECT_EQ(shown.front(), u"Aardvark");
        EXPECT_EQ(std::count(shown.begin(), shown.end(), leavingTitle), 0);
        EXPECT_TRUE(table->IsMakingSearchIndex() || table->IsRankingRows());
        table.reset();
        EXPECT_EQ(leaving->GetReferenceCount(), songCounts[leavingAt] - 1) << "its entry went with its row";
        for (size_t i = 0; i + 1 < songs.size(); ++i) {
            if (i == leavingAt) continue;
            ASSERT_EQ(songs[i]->GetReferenceCount(), songCounts[i] - (c.rowsBefore && i == 0 ? 1 : 0)) << i;
            // The list's own is left: both of the log's went with the row.
            ASSERT_EQ(entries[i]->GetReferenceCount(), 1) << i;
        }
    }
}

// Entries arriving together, into an empty table or one with rows, give the rows, the order and the
// index that the same entries arriving one update at a time give; an entry logged again (in the same
// arrival, or after its row was made, or while another table's row took its view) keeps its one row,
// and a row taken out while others arrive goes. Every entry is left with the list's reference alone
// once the table goes.
TEST_F(TrackListTest, EntriesArrivingTogetherGiveTheRowsOrderAndIndexOfOneAtATime) {
    struct Case {
        const char* what;
        int32_t rowsBefore;
        int32_t arriving;
    };
    for (const Case c : {Case{"into an empty table", 0, 300}, Case{"into a table with a few rows", 3, 300},
                         Case{"a few into a table with many rows", 300, 3}}) {
        SCOPED_TRACE(c.what);
        TearDown();
        songs.clear();
        SetUp();
        // The same songs in a second list and table, which take the arriving ones one at a time.
        CArraySongList singleList;
        auto single = std::make_unique<CGUISongContainer>(CGUISongContainer::kKindCrate);
        single->GetSongModel()->SetSortColumn(kFieldTitle);
        single->SetSongList(&singleList);
        // Titles all different, arriving out of their order.
        auto title = [](int32_t i) {
            return u"Song " + std::u16string{char16_t(u'a' + i * 7 % 26), char16_t(u'a' + i / 26 % 26), char16_t(u'a' + i % 13)};
        };
        auto add = [&](int32_t i) {
            CSongInfo* song = AddSong(title(i));
            singleList.AddSong(song, false);
            return song;
        };
        for (int32_t i = 0; i < c.rowsBefore; ++i) add(i);
        table->Update();
        single->Update();
        // A table that made a row of an entry of the list after this one did takes its view.
        CSongInfo* before = songs.empty() ? nullptr : songs.back();
        auto other = std::make_unique<CGUISongContainer>(CGUISongContainer::kKindCrate);
        other->SetSongList(&list);
        if (before) list.LogAdded(list.FindEntry(before));
        other->Update();
        for (int32_t i = 0; i < c.arriving; ++i) {
            CSongInfo* song = add(c.rowsBefore + i);
            single->Update();
            if (i == c.arriving / 2) {
                list.LogAdded(list.FindEntry(song));
                if (before) list.LogAdded(list.FindEntry(before));
            }
        }
        // The first song goes: shown before, or arrived and gone in the same update.
        CSongInfo* leaving = songs.front();
        list.RemoveSong(leaving, false);
        singleList.RemoveSong(leaving, false);
        table->Update();
        single->Update();
        ASSERT_EQ(table->GetAllRows().size(), songs.size() - 1);
        ASSERT_EQ(single->GetAllRows().size(), songs.size() - 1);
        for (size_t i = 0; i < table->GetAllRows().size(); ++i) {
            CGUIEntryData* row = table->GetAllRows()[i];
            CGUIEntryData* alone = single->GetAllRows()[i];
            ASSERT_EQ(row->GetEntry()->GetSongInfo(), alone->GetEntry()->GetSongInfo()) << i;
            ASSERT_EQ(table->FindRowForEntry(row->GetEntry()), row) << i;
            ASSERT_EQ(single->FindRowForEntry(alone->GetEntry()), alone) << i;
        }
        EXPECT_TRUE(std::none_of(table->GetAllRows().begin(), table->GetAllRows().end(),
                                 [&](CGUIEntryData* row) { return row->GetEntry()->GetSongInfo() == leaving; }));
        EXPECT_EQ(table->GetDisplayedRows(), table->GetAllRows());
        std::vector<CSongEntry*> entries;
        for (CSongInfo* song : songs)
            if (CSongEntry* entry = list.FindEntry(song)) entries.push_back(entry);
        table.reset();
        single.reset();
        other.reset();
        DiscardPostedMessages();
        for (CSongEntry* entry : entries) EXPECT_EQ(entry->GetReferenceCount(), 1);
    }
}

// Rows that arrived together go one by one, in any order, and the emptied table takes rows arriving
// together again (under the address checker, a row reached after it went, or memory kept after the
// last went, is reported).
TEST_F(TrackListTest, RowsThatArrivedTogetherGoOneByOneAndTheEmptiedTableFillsAgain) {
    CSongInfo* alpha = AddSong(u"alpha");
    CSongInfo* bravo = AddSong(u"Bravo");
    CSongInfo* charlie = AddSong(u"Charlie");
    table->Update();
    ASSERT_EQ(Shown(), (std::vector<std::u16string>{u"alpha", u"Bravo", u"Charlie"}));
    table->SelectRow(table->GetDisplayedRows()[1]);
    const struct {
        CSongInfo* leaving;
        std::vector<std::u16string> left;
    } steps[] = {{bravo, {u"alpha", u"Charlie"}}, {charlie, {u"alpha"}}, {alpha, {}}};
    for (const auto& step : steps) {
        list.RemoveSong(step.leaving, false);
        table->Update();
        EXPECT_EQ(Shown(), step.left);
        for (CGUIEntryData* selected : table->GetSelection())
            EXPECT_NE(std::find(table->GetAllRows().begin(), table->GetAllRows().end(), selected), table->GetAllRows().end());
    }
    list.AddSong(bravo, false);
    AddSong(u"Delta");
    table->Update();
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"Bravo", u"Delta"}));
    EXPECT_EQ(table->FindRowForEntry(list.FindEntry(bravo)), table->GetDisplayedRows()[0]);
}

TEST_F(TrackListTest, SearchKeepsRowsHoldingEveryWordAndNarrowsOnlyWhileTyping) {
    AddSong(u"Blue Monday", u"New Order");
    AddSong(u"Blue Train", u"John Coltrane");
    AddSong(u"Monday Morning", u"Blue Boy");
    CSongInfo* later = AddSong(u"Sunday", u"Someone");
    CGUIEditBox box;
    table->SetSearchBox(&box);
    table->SetSearchFields(false, true, true, false, false, false, false, false, false, false, false, false, false);
    table->Update();
    ASSERT_EQ(Shown().size(), 4u);

    box.SetText(u"blue MONDAY");
    table->Update();
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"Blue Monday", u"Monday Morning"}))
        << "each word in any searched field";

    box.SetText(u"blue");
    table->Update();
    EXPECT_EQ(Shown().size(), 3u);
    // A hidden row that would now match is not tested while the text only grows...
    later->SetArtist(u"Bluest");
    box.SetText(u"blues");
    table->Update();
    EXPECT_TRUE(Shown().empty());
    // ...and is tested again once a character is deleted.
    box.SetText(u"blue");
    table->Update();
    EXPECT_EQ(Shown().size(), 4u);

    // Sorted again and with a song added, every row is still found by its own fields, in the new order.
    table->GetSongModel()->SetSortColumn(kFieldArtist);
    table->SortRows();
    AddSong(u"Monday Blues", u"Another");
    box.SetText(u"");
    table->Update();
    std::vector<std::u16string> mondays;
    for (const std::u16string& title : Shown())
        if (title.find(u"Monday") != std::u16string::npos) mondays.push_back(title);
    ASSERT_EQ(mondays.size(), 3u);
    ASSERT_NE(mondays, (std::vector<std::u16string>{u"Blue Monday", u"Monday Blues", u"Monday Morning"}))
        << "the order is the artists', no longer the titles'";
    box.SetText(u"monday");
    table->Update();
    EXPECT_EQ(Shown(), mondays);
    box.SetText(u"monday new");
    table->Update();
    EXPECT_EQ(Shown(), (std::vector<std::u16string>{u"Blue Monday"}));

    table->SetSearchFields(false, false, false, false, false, false, false, false, false, false, false, false,
                           false);
    table->Update();
    EXPECT_TRUE(Shown().empty()) << "no searched field: no row";
    box.SetText(u"");
    table->Update();
    EXPECT_EQ(Shown().size(), 5u) << "an empty text shows every row";
}

// Many rows that arrive have their search texts made off the GUI thread; a search typed before the
// index is installed waits for it, and shows what the rows hold now, in their order: after an edit
// while it was made (its change is taken as any other), after a row went (the index is made again
// here), after a sort (each row keeps its text), after an arrival that logged an entry twice and
// took a row out again (the entries the jobs read are those of the rows that stayed). A list
// destroyed with the index in the making lets go of its entries.
TEST_F(TrackListTest, ManyArrivingRowsAreIndexedOffTheGUIThreadAndFoundAsTheyAreNow) {
    constexpr int32_t kRows = 5000;
    auto title = [](int32_t i) {
        return (i % 100 == 0 ? u"Needle " : u"Song ") + std::u16string(1, char16_t(u'a' + i % 26)) +
               std::u16string(1, char16_t(u'a' + (i / 26) % 26)) + std::u16string(1, char16_t(u'a' + i / 676));
    };
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        size_t found;
        std::function<void()> arriving = [] {};
    };
    const Case cases[] = {
        {"typed at once", [] {}, kRows / 100},
        {"logged twice and gone in the arrival", [] {}, kRows / 100 - 1,
         [&] {
             list.LogAdded(list.FindEntry(songs[300]));
             list.LogAdded(list.FindEntry(songs[7]));
             list.RemoveSong(songs[200], false);
         }},
        {"titles edited meanwhile",
         [&] {
             songs[1]->SetTitle(u"Needle edited");
             songs[0]->SetTitle(u"Plain");
         },
         kRows / 100},
        {"a row gone meanwhile",
         [&] {
             list.RemoveSong(songs[100], false);
             table->Update();
         },
         kRows / 100 - 1},
        {"sorted the other way meanwhile",
         [&] {
             table->GetSongModel()->ToggleSortDirection();
             table->Update();
         },
         kRows / 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        songs.clear();
        SetUp();
        CGUIEditBox box;
        table->SetSearchBox(&box);
        table->SetSearchFields(false, true, true, false, false, false, false, false, false, false, false, false, false);
        for (int32_t i = 0; i < kRows; ++i) AddSong(title(i));
        c.arriving();
        table->Update();
        ASSERT_EQ(Shown().size(), table->GetAllRows().size());
        ASSERT_EQ(Shown().size(), size_t(list.GetCount()));
        EXPECT_TRUE(table->IsMakingSearchIndex());
        c.meanwhile();
        box.SetText(u"needle");
        table->Update();
        EXPECT_FALSE(table->IsMakingSearchIndex());
        std::vector<std::u16string> expected;
        for (CGUIEntryData* row : table->GetAllRows()) {
            const std::u16string text = row->GetEntry()->GetFieldText(kFieldTitle);
            if (text.starts_with(u"Needle")) expected.push_back(text);
        }
        EXPECT_EQ(expected.size(), c.found);
        EXPECT_EQ(Shown(), expected);
        box.SetText(u"needle edited");
        table->Update();
        EXPECT_EQ(Shown().size(), std::string(c.what) == "titles edited meanwhile" ? 1u : 0u);
    }
    // Destroyed while the index is made: its job stops, and the entries end with the list.
    TearDown();
    songs.clear();
    SetUp();
    CGUIEditBox box;
    table->SetSearchBox(&box);
    for (int32_t i = 0; i < kRows; ++i) AddSong(title(i));
    table->Update();
    EXPECT_TRUE(table->IsMakingSearchIndex());
    table.reset();
}

// What a search shows after sorts, edits (one at a time, of fields searched or not, many at once and
// round after round) and removals is what testing every row's searched fields as they are now shows,
// in the rows' order, whether the text was typed onto a shorter one or replaced another.
TEST_F(TrackListTest, SearchShowsWhatTheRowsHoldNowInTheirOrderAfterSortsEditsAndRemovals) {
    std::vector<CSongInfo*> added;
    for (int32_t i = 0; i < 40; ++i)
        added.push_back(AddSong(u"Song " + std::u16string(1, char16_t(u'a' + i % 26)) + (i % 3 == 0 ? u" Night" : u""),
                                i % 2 ? u"Moon" : u"Sun"));
    CGUIEditBox box;
    table->SetSearchBox(&box);
    table->SetSearchFields(false, true, true, false, false, false, false, false, false, false, false, false, false);
    table->Update();
    auto expected = [&](const std::u16string& text) { return TitlesOrArtistsHoldingEveryWord(text); };
    auto check = [&](const std::string& step) {
        for (const std::u16string text : {u"night", u"moon night", u"sun", u"song"}) {
            box.SetText(u"");
            table->Update();
            box.SetText(text);
            table->Update();
            EXPECT_EQ(Shown(), expected(text)) << step << ", typed";
            box.SetText(u"zz");
            table->Update();
            box.SetText(text);
            table->Update();
            EXPECT_EQ(Shown(), expected(text)) << step << ", replaced";
        }
    };
    check("arrived");
    table->GetSongModel()->SetSortColumn(kFieldArtist);
    table->RequestSort();
    table->Update();
    check("sorted by artist");
    added[3]->SetTitle(u"Daylight");
    added[4]->SetArtist(u"Night Owl");
    added[5]->SetTempo(120.0);
    check("one title and one artist edited");
    table->SetSortReversed(true);
    table->Update();
    check("reversed");
    list.RemoveSong(added[6], false);
    list.RemoveSong(added[9], false);
    table->Update();
    check("two removed");
    for (int32_t round = 0; round < 8; ++round)
        for (size_t i = 0; i < added.size(); ++i) added[i]->SetTitle(u"Many " + std::u16string(1, char16_t(u'a' + (i + round) % 26)));
    check("many edited at once");
    // Each round makes the texts of every row again, beyond the slots the index keeps spare.
    for (int32_t round = 0; round < 120; ++round) {
        for (size_t i = 0; i < added.size(); ++i)
            added[i]->SetTitle((i + size_t(round)) % 4 == 0 ? u"Late Night" : u"Early");
        box.SetText(u"night");
        table->Update();
        box.SetText(u"nigh");
        table->Update();
        ASSERT_EQ(Shown(), expected(u"nigh")) << "round " << round;
    }
    check("after many rounds");
}

// Words in any script are found where their characters are and nowhere else: accented Latin, Greek,
// CJK and signs beyond U+FFFF (two units each), typed in either case, beside characters that share a
// part of their code (é and ï, ũ and i), at a row's start, middle and end.
TEST_F(TrackListTest, SearchFindsWordsOfEveryScriptOnlyWhereTheyAre) {
    const std::u16string titles[] = {u"Café Olé",          u"Naïve Cafe",     u"Ωμέγα Night",     u"東京 Nights",
                                     u"京都",               u"Song \U0001F3B5 One", u"\U0001F3B6 Two", u"© 2020 Label",
                                     u"Ünïcödé Überall",   u"plain ascii",       u"Ũlla"};
    for (const std::u16string& title : titles) AddSong(title, u"Artist");
    CGUIEditBox box;
    table->SetSearchBox(&box);
    table->SetSearchFields(false, true, false, false, false, false, false, false, false, false, false, false, false);
    table->Update();
    struct Case {
        std::u16string typed;
        std::vector<std::u16string> found;
    };
    const Case cases[] = {
        {u"é", {u"Café Olé", u"Ünïcödé Überall"}},
        {u"É", {u"Café Olé", u"Ünïcödé Überall"}},
        {u"cafe", {u"Naïve Cafe"}},
        {u"café", {u"Café Olé"}},
        {u"ï", {u"Naïve Cafe", u"Ünïcödé Überall"}},
        {u"ΜΈΓΑ", {u"Ωμέγα Night"}},
        {u"京", {u"京都", u"東京 Nights"}},
        {u"東京 night", {u"東京 Nights"}},
        {u"都", {u"京都"}},
        {u"\U0001F3B5", {u"Song \U0001F3B5 One"}},
        {u"\U0001F3B6 two", {u"\U0001F3B6 Two"}},
        {u"©", {u"© 2020 Label"}},
        {u"überall", {u"Ünïcödé Überall"}},
        {u"ü ö", {u"Ünïcödé Überall"}},
        {u"e", {u"Naïve Cafe", u"Song \U0001F3B5 One", u"Ünïcödé Überall", u"© 2020 Label"}},
        {u"i", {u"Ωμέγα Night", u"東京 Nights", u"plain ascii"}},
        {u"ũ", {u"Ũlla"}},
        {u"λ", {}},
        {u"\U0001F3B7", {}},
    };
    for (size_t at = 0; at < std::size(cases); ++at) {
        const Case& c = cases[at];
        box.SetText(c.typed);
        table->Update();
        std::vector<std::u16string> shown = Shown();
        std::vector<std::u16string> expected = c.found;
        std::sort(shown.begin(), shown.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(shown, expected) << "case " << at;
        box.SetText(u"");
        table->Update();
    }
}

// Typing a word on, letter by letter, finds it wherever it is in a row that held the shorter word:
// where the shorter one was, later in the same field or in a later field, and the rows where it is
// not go; so too for the last of several words, and for a word beyond U+FFFF.
TEST_F(TrackListTest, TypingOnFindsTheLongerWordWhereverItIsAfterTheShorterOne) {
    const std::pair<std::u16string, std::u16string> songsByArtist[] = {
        {u"Midnight", u"Blue"},          {u"Mid Mile Midnight", u"Blue"}, {u"Mild", u"Midnight Blue"},
        {u"Amid the Midnight", u"Red"},  {u"Mi Mi Mi", u"Blue Midnight"}, {u"Midday", u"Blue"},
        {u"\U0001F3B5\U0001F3B5 Midnight", u"Blue"}, {u"midnigh", u"t"}};
    for (const auto& [title, artist] : songsByArtist) AddSong(title, artist);
    CGUIEditBox box;
    table->SetSearchBox(&box);
    table->SetSearchFields(false, true, true, false, false, false, false, false, false, false, false, false, false);
    table->Update();
    auto expected = [&](const std::u16string& text) { return TitlesOrArtistsHoldingEveryWord(text); };
    for (const std::u16string typed : {u"midnight", u"blue midnight", u"\U0001F3B5\U0001F3B5 mid"}) {
        box.SetText(u"");
        table->Update();
        for (size_t n = 1; n <= typed.size(); ++n) {
            box.SetText(typed.substr(0, n));
            table->Update();
            EXPECT_EQ(Shown(), expected(typed.substr(0, n))) << n << " units of the text " << typed.size();
        }
    }
}

// Whatever happens between two letters, the rows shown at the next letter are those a search of
// every row finds: a
// letter typed on, a space and a new word, letters deleted or replaced, a shown row edited to hold the
// word no more, rows gone or come, other searched fields, the rows sorted the other way; among rows
// whose words repeat in part ("mid", "mile", "midday" before "midnight"), in a text longer than 65535
// bytes whose word is far in, in a list large enough to be searched in slices on several threads (its
// index made before the rows were sorted), and in one whose texts too are searched in slices.
TEST_F(TrackListTest, TypingOnShowsWhatASearchOfEveryRowFindsWhateverHappensBetweenLetters) {
    const std::u16string longTitle = std::u16string(40000, u'm') + u" mi " + std::u16string(40000, u'x') + u" Midnight";
    const std::pair<std::u16string, std::u16string> fixed[] = {
        {u"Midnight", u"Blue"},          {u"Mid Mile Midnight", u"Blue"}, {u"Mild", u"Midnight Blue"},
        {u"Amid the Midday", u"Red"},    {u"Mi Mi Midnigh", u"Blue Midnight"}, {u"Midday Midnight", u"Mid"},
        {u"midmidnight", u"Nid"},        {longTitle, u"Long"}, {u"Blue Mile", u"Midnight"}};
    // Enough rows that matching ones fill several slices (each title its own song).
    constexpr int32_t kManyRows = 24000;
    // Long titles make an index of several megabytes, whose texts are searched in slices too.
    auto manyTitle = [](int32_t i, bool longTitles) {
        static const char16_t* const kWords[] = {u"Mid", u"Midnight", u"Mile", u"Blue", u"Night", u"Midday"};
        std::u16string number;
        for (const char digit : std::to_string(i)) number += char16_t(digit);
        return std::u16string(size_t(i % 53) + (longTitles ? 120 : 0), u'z') + u" " + kWords[i % 6] + u" " + kWords[i / 6 % 6] + u" " +
               kWords[i / 36 % 6] + u" " + number;
    };
    CGUIEditBox box;
    std::vector<int32_t> searched = {kFieldTitle, kFieldArtist};
    auto type = [&](const std::u16string& text) { return [&box, text] { box.SetText(text); }; };
    auto typeEach = [&](const std::u16string& text, size_t from) {
        std::vector<std::function<void()>> steps;
        for (size_t n = from; n <= text.size(); ++n) steps.push_back(type(text.substr(0, n)));
        return steps;
    };
    enum Many { kFew, kMany, kManyLong };
    struct Case {
        const char* what;
        Many many;
        std::vector<std::function<void()>> steps;
    };
    auto join = [](std::vector<std::vector<std::function<void()>>> parts) {
        std::vector<std::function<void()>> all;
        for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    std::vector<CSongInfo*> added;
    auto sortOtherWay = [&] {
        table->GetSongModel()->ToggleSortDirection();
        table->Update();
    };
    const Case cases[] = {
        {"typed on", kFew, typeEach(u"midnight", 1)},
        {"a space and new words", kFew, typeEach(u"mid blue mi mile", 1)},
        {"deleted and typed otherwise", kFew,
         join({typeEach(u"midni", 1), {type(u"midn"), type(u"mid"), type(u"midd"), type(u"midda"), type(u"mi"), type(u"mil")},
               typeEach(u"mile", 4)})},
        {"the last of several words typed on", kFew, join({typeEach(u"blue m", 1), typeEach(u"blue midnight", 7)})},
        {"a shown row edited between letters", kFew,
         join({typeEach(u"midn", 1), {[&] { added[0]->SetTitle(u"Noon"); }}, typeEach(u"midnight", 5),
               {[&] { added[1]->SetArtist(u"Gone"); }, type(u"midnight ")}})},
        {"rows gone and come between letters", kFew,
         join({typeEach(u"mid", 1), {[&] { list.RemoveSong(added[1], false); }}, typeEach(u"midni", 4),
               {[&] { added.push_back(AddSong(u"Late Midnight", u"Come")); }}, typeEach(u"midnight", 6)})},
        {"other searched fields between letters", kFew,
         join({{[&] {
                   searched = {kFieldTitle};
                   table->SetSearchFields(false, true, false, false, false, false, false, false, false, false, false, false, false);
               }},
               typeEach(u"midn", 1),
               {[&] {
                   searched = {kFieldTitle, kFieldArtist};
                   table->SetSearchFields(false, true, true, false, false, false, false, false, false, false, false, false, false);
                   box.SetText(u"midni");
               }},
               typeEach(u"midnight", 6)})},
        {"in many rows", kMany, join({typeEach(u"midnight", 1), {type(u"mid"), type(u"midd")}})},
        {"in many long rows", kManyLong, join({typeEach(u"midnight", 1), {type(u"mid"), type(u"midd")}})},
        {"sorted the other way between letters", kFew, join({typeEach(u"midn", 1), {sortOtherWay}, typeEach(u"midnight", 5)})},
        {"many rows sorted the other way between letters", kMany,
         join({typeEach(u"mi", 1), {sortOtherWay}, typeEach(u"midnight", 3), {sortOtherWay, type(u"midnigh")}, typeEach(u"midnight ni", 8)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        songs.clear();
        SetUp();
        added.clear();
        searched = {kFieldTitle, kFieldArtist};
        for (const auto& [title, artist] : fixed) added.push_back(AddSong(title, artist));
        if (c.many != kFew)
            for (int32_t i = 0; i < kManyRows; ++i) AddSong(manyTitle(i, c.many == kManyLong), i % 7 == 0 ? u"Midnight Band" : u"Band");
        table->SetSearchBox(&box);
        table->SetSearchFields(false, true, true, false, false, false, false, false, false, false, false, false, false);
        box.SetText(u"");
        table->Update();
        for (size_t at = 0; at < c.steps.size(); ++at) {
            const std::u16string before = box.GetText();
            c.steps[at]();
            table->Update();
            const std::u16string text = box.GetText();
            // A change alone leaves the rows shown as they are until the next letter.
            if (text == before) continue;
            ASSERT_EQ(Shown(), TitlesOrArtistsHoldingEveryWord(text, searched)) << "step " << at << ": \"" << std::string(text.begin(), text.end()) << '"';
        }
    }
}

// A row is searched for a word only when it holds the kinds of bytes the word has; digits and signs
// share their kinds with others (0, 6 and $ one, 1, 7 and % another), so a row that holds only the
// word's kin is still told apart, while a word of one letter is answered without reading any text.
TEST_F(TrackListTest, SearchTellsCharactersThatShareAKindApart) {
    for (const std::u16string title : {u"Track 6", u"Track 0", u"$ Bill", u"100% Pure", u"Seven 7", u"A-Side",
                                       u"Quiet Storm", u"ZZ", u"xylo"})
        AddSong(title, u"Band");
    CGUIEditBox box;
    table->SetSearchBox(&box);
    table->SetSearchFields(false, true, true, false, false, false, false, false, false, false, false, false, false);
    table->Update();
    for (const std::u16string typed : {u"0", u"6", u"$", u"%", u"1", u"7", u"-", u"q", u"z", u"zz", u"x", u"j",
                                       u"k 6", u"6 k", u"0 $", u"a-s", u"band 7"}) {
        box.SetText(u"");
        table->Update();
        box.SetText(typed);
        table->Update();
        EXPECT_EQ(Shown(), TitlesOrArtistsHoldingEveryWord(typed)) << "typed";
        // The same text reached by typing on from one letter fewer.
        box.SetText(typed.substr(0, typed.size() - 1));
        table->Update();
        box.SetText(typed);
        table->Update();
        EXPECT_EQ(Shown(), TitlesOrArtistsHoldingEveryWord(typed)) << "typed on";
    }
}

// Letters deleted and typed again show what the rows hold now: the rows a shorter text showed come
// back as they were while nothing changed, and after a row's title was edited to match (or to match no
// longer), a matching row went or came, every letter shows the rows as they are.
TEST_F(TrackListTest, LettersDeletedAndTypedAgainShowWhatTheRowsHoldNow) {
    std::vector<CSongInfo*> added;
    for (int32_t i = 0; i < 30; ++i)
        added.push_back(AddSong((i % 3 == 0 ? u"Midnight " : i % 3 == 1 ? u"Mid " : u"Morning ") +
                                    std::u16string(1, char16_t(u'a' + i % 26)),
                                i % 4 == 0 ? u"Night Shift" : u"Day"));
    CGUIEditBox box;
    table->SetSearchBox(&box);
    table->SetSearchFields(false, true, true, false, false, false, false, false, false, false, false, false, false);
    table->Update();
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"nothing changed", [] {}},
        {"a title edited to match", [&] { added[1]->SetTitle(u"Midnight Edit"); }},
        {"a title edited to match no more", [&] { added[0]->SetTitle(u"Noon"); }},
        {"a matching row gone", [&] { list.RemoveSong(added[3], false); }},
        {"a matching row come", [&] { AddSong(u"Midnight Late", u"Day"); }},
    };
    const std::u16string word = u"midnight s";
    auto typeAndDelete = [&](const std::string& what) {
        for (size_t n = 1; n <= word.size(); ++n) {
            box.SetText(word.substr(0, n));
            table->Update();
            EXPECT_EQ(Shown(), TitlesOrArtistsHoldingEveryWord(word.substr(0, n))) << what << ", typed " << n;
        }
        for (size_t n = word.size(); n-- > 0;) {
            box.SetText(word.substr(0, n));
            table->Update();
            EXPECT_EQ(Shown(), TitlesOrArtistsHoldingEveryWord(word.substr(0, n))) << what << ", deleted to " << n;
        }
    };
    for (const Case& c : cases) {
        typeAndDelete(c.what);
        c.change();
        table->Update();
        typeAndDelete(c.what);
    }
}

// The box's text is read at every update; the same text again leaves the rows as they are, and each of
// these changes between two updates shows what a search of every row finds.
TEST_F(TrackListTest, TheSameBoxTextAgainKeepsTheRowsAndEveryChangeBetweenUpdatesShows) {
    AddSong(u"Blue Monday", u"New Order");
    AddSong(u"Red Train", u"Blue Boy");
    AddSong(u"Sunday", u"Someone");
    CGUIEditBox box;
    table->SetSearchBox(&box);
    table->SetSearchFields(false, true, true, false, false, false, false, false, false, false, false, false, false);
    table->Update();
    box.SetText(u"blue");
    table->Update();
    ASSERT_EQ(Shown(), TitlesOrArtistsHoldingEveryWord(u"blue"));
    struct Case {
        const char* what;
        std::function<void()> change;
        std::u16string text;
        std::vector<int32_t> searched;
    };
    const Case cases[] = {
        {"nothing", [] {}, u"blue", {kFieldTitle, kFieldArtist}},
        {"the same text set again", [&] { box.SetText(u"blue"); }, u"blue", {kFieldTitle, kFieldArtist}},
        {"the text in capitals", [&] { box.SetText(u"BLUE"); }, u"blue", {kFieldTitle, kFieldArtist}},
        {"the artist no longer searched",
         [&] {
             table->SetSearchField(kFieldArtist, false);
         },
         u"blue", {kFieldTitle}},
        {"the artist searched again", [&] { table->SetSearchField(kFieldArtist, true); }, u"blue", {kFieldTitle, kFieldArtist}},
        {"another text", [&] { box.SetText(u"day"); }, u"day", {kFieldTitle, kFieldArtist}},
        {"the text cleared", [&] { box.SetText(u""); }, u"", {kFieldTitle, kFieldArtist}},
        {"the first text again", [&] { box.SetText(u"blue"); }, u"blue", {kFieldTitle, kFieldArtist}},
    };
    for (const Case& c : cases) {
        c.change();
        table->Update();
        EXPECT_EQ(Shown(), TitlesOrArtistsHoldingEveryWord(c.text, c.searched)) << c.what;
        table->Update();
        EXPECT_EQ(Shown(), TitlesOrArtistsHoldingEveryWord(c.text, c.searched)) << c.what << ", at the next update";
    }
}

// Text typed while the list is still empty, or while rows come in, narrows the rows that come from the
// update they arrive at, sorted or not: the library's rows arrive some frames after the search box shows.
TEST_F(TrackListTest, RowsArrivingAfterTheTextIsTypedAreSearchedToo) {
    for (const int32_t sortColumn : {int32_t(kFieldTitle), int32_t(0)}) {
        SCOPED_TRACE(sortColumn);
        TearDown();
        songs.clear();
        SetUp();
        table->GetSongModel()->SetSortColumn(sortColumn);
        CGUIEditBox box;
        table->SetSearchBox(&box);
        table->SetSearchFields(false, true, true, false, false, false, false, false, false, false, false, false, false);
        box.SetText(u"blue");
        table->Update();
        EXPECT_TRUE(Shown().empty());
        AddSong(u"Blue Monday", u"New Order");
        AddSong(u"Sunday", u"Someone");
        table->Update();
        EXPECT_EQ(Shown(), TitlesOrArtistsHoldingEveryWord(u"blue")) << "the first rows";
        AddSong(u"Red Train", u"Blue Boy");
        AddSong(u"Yellow", u"Someone Else");
        table->Update();
        EXPECT_EQ(Shown(), TitlesOrArtistsHoldingEveryWord(u"blue")) << "rows added while the text shows";
        table->SetSearchBox(nullptr);
    }
}

// Seven pixels a character.
int32_t SevenPixelsAChar(const char16_t* text) { return 7 * static_cast<int32_t>(std::char_traits<char16_t>::length(text)); }

// The columns' widths are measured again (over every row, on the worker past the first slice) only
// after something that may change a shown cell: rows that come, an edit of a shown field. What reads
// the rows without changing what they show (a sort and the keys it makes, a typed jump, a search, a
// copy of the list's entries) and an edit of a field no column shows leave the widths as measured.
TEST_F(TrackListTest, ColumnWidthsAreMeasuredAgainOnlyWhenAShownTextMayHaveChanged) {
    SetEntryTextMeasure(&SevenPixelsAChar);
    table->SetColumnWidthBudget(std::chrono::microseconds(0));
    CGUIEditBox box;
    table->SetSearchBox(&box);
    table->SetSearchFields(false, true, true, false, false, false, false, false, false, false, false, false, false);
    for (int32_t i = 0; i < 200; ++i)
        AddSong(u"Song " + std::u16string(1, char16_t(u'a' + i % 26)) + std::u16string(size_t(1 + i % 7), u'x'),
                u"Artist " + std::u16string(1, char16_t(u'a' + i % 5)));
    const auto shown = [&](int32_t field) {
        for (CGUIEntryDataColumn* element : table->GetHeader()->GetElements())
            if (element->GetColumn()->mFieldId == field) return element->GetColumn();
        return static_cast<CEntryDataColumn*>(nullptr);
    };
    ASSERT_NE(shown(kFieldTitle), nullptr);
    ASSERT_EQ(shown(kFieldBpm), nullptr);
    ASSERT_EQ(shown(kFieldBpmRounded), nullptr);
    const auto measureAll = [&] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            table->Update();
        } while (table->IsMeasuringColumnWidths() && std::chrono::steady_clock::now() < limit);
        ASSERT_FALSE(table->IsMeasuringColumnWidths());
    };
    const std::u16string longTitle = u"A title longer than every other one";
    struct Case {
        const char* action;
        std::function<void()> act;
        bool measuredAgain;
    };
    const Case cases[] = {
        {"rows arrive", [&] { AddSong(u"Late arrival"); }, true},
        {"a sort making the keys of another field",
         [&] {
             table->GetSongModel()->SetSortColumn(kFieldArtist);
             table->SortRows();
         },
         false},
        {"a typed jump reading the keys", [&] { table->FindTypedText(u"song c"); }, false},
        {"a search", [&] { box.SetText(u"artist b"); }, false},
        {"the search cleared", [&] { box.SetText(u""); }, false},
        {"a copy of the list's entries made and let go of",
         [&] {
             std::vector<CSongEntry*> copy = list.Snapshot();
             CArraySongList::FreeSnapshot(copy);
         },
         false},
        {"an edit of a field no column shows", [&] { songs[7]->SetTempo(128.0); }, false},
        {"an edit of the shown title", [&] { songs[7]->SetTitle(longTitle); }, true},
    };
    measureAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        c.act();
        table->Update();
        table->RequestColumnWidthUpdate();
        table->Update();
        EXPECT_EQ(table->IsMeasuringColumnWidths(), c.measuredAgain);
        measureAll();
    }
    EXPECT_EQ(shown(kFieldTitle)->mMaxWidth, static_cast<int32_t>(longTitle.size()) * 7 + 18)
        << "the edited title is the widest";
    SetEntryTextMeasure(nullptr);
}

// Rows that share texts (artists, albums and genres repeat over many rows; one row's artist is
// another's title) are each found by their own fields: typed on letter by letter, in several words,
// in any case and script, with a letter deleted, after one row's shared text was edited while its
// rows are shown (the other rows keep theirs), a row gone and one come with texts the others have,
// and a word that holds a line feed, which runs from the end of one field into the next.
TEST_F(TrackListTest, RowsSharingTextsAreEachFoundByTheirOwnFields) {
    const std::u16string artists[] = {u"Café Olé", u"東京 Nights", u"Ωμέγα", u"Deep House", u"Blue Moon", u"Naïve"};
    const std::u16string albums[] = {u"Vol. One", u"Caf\u00E9 Sessions", u"Midnight House", u"Tracks"};
    const std::u16string genres[] = {u"House", u"Deep House", u"Techno"};
    // Enough rows, with titles long enough, that the index is made off the GUI thread and its texts
    // and rows are searched in slices.
    constexpr int32_t kRows = 9000;
    const std::u16string tail = u" " + std::u16string(240, u'x');
    std::vector<CSongInfo*> added;
    for (int32_t i = 0; i < kRows; ++i) {
        std::u16string number;
        for (const char digit : std::to_string(i)) number += char16_t(digit);
        CSongInfo* song = AddSong(i % 500 == 0 ? u"Blue Moon" : u"Track " + number + tail, artists[i % 6]);
        song->SetAlbum(albums[i / 7 % 4]);
        song->SetGenre(genres[i / 3 % 3]);
        added.push_back(song);
    }
    const std::vector<int32_t> searched = {kFieldTitle, kFieldArtist, kFieldAlbum, kFieldGenre};
    CGUIEditBox box;
    table->SetSearchBox(&box);
    table->SetSearchFields(false, true, true, true, true, false, false, false, false, false, false, false, false);
    table->Update();
    auto typeEach = [](const std::u16string& text) {
        std::vector<std::u16string> steps;
        for (size_t n = 1; n <= text.size(); ++n) steps.push_back(text.substr(0, n));
        return steps;
    };
    struct Case {
        const char* what;
        std::function<void()> before;
        std::vector<std::u16string> texts;
    };
    const Case cases[] = {
        {"typed on", [] {}, typeEach(u"deep house")},
        {"several words", [] {}, {u"blue", u"blue moon", u"blue moon caf", u"house techno", u"track 12 vol"}},
        {"case and diacritics", [] {}, {u"CAFÉ", u"café olé", u"cafe", u"NAÏVE", u"naive"}},
        {"other scripts", [] {}, {u"東京", u"ΩΜΈΓΑ", u"ωμέγα deep", u"京 nights"}},
        {"a letter deleted", [] {}, {u"midnight", u"midnigh", u"midnig", u"midni house", u"midni hous"}},
        {"nothing and no row", [] {}, {u"", u"   ", u"zzz", u""}},
        {"one row's shared artist edited while shown",
         [&] {
             box.SetText(u"caf");
             table->Update();
             added[6]->SetArtist(u"Caf Noir");
         },
         {u"caf", u"café", u"caf noir", u"caf ", u"noir"}},
        {"one row's shared album edited", [&] { added[7]->SetAlbum(u"Blue Moon"); }, {u"blue moon", u"blue moon house", u"sessions"}},
        {"a row gone, one come", [&] {
             list.RemoveSong(added[500], false);
             AddSong(u"Blue Moon", u"Ωμέγα")->SetGenre(u"House");
         },
         typeEach(u"blue moon ω")},
        {"a line feed across fields", [] {}, {u"moon\ncaf", u"moon\nnaïve", u"xx\ncaf", u"house\n"}},
    };
    for (const Case& c : cases) {
        c.before();
        for (const std::u16string& text : c.texts) {
            box.SetText(text);
            table->Update();
            ASSERT_EQ(Shown(), TitlesOrArtistsHoldingEveryWord(text, searched))
                << c.what << ": \"" << std::string(text.begin(), text.end()) << '"';
        }
    }
}

TEST_F(TrackListTest, NextAndPreviousSongFollowTheShownRows) {
    EXPECT_EQ(table->GetNextSong(nullptr), nullptr) << "an empty list";
    CSongInfo* a = AddSong(u"a");
    table->Update();
    EXPECT_EQ(table->GetNextSong(a), nullptr) << "one row: nothing after it";
    EXPECT_EQ(table->GetPreviousSong(a), nullptr);
    CSongInfo* b = AddSong(u"b");
    CSongInfo* c = AddSong(u"c");
    CSongInfo* other = AddSong(u"z", u"", false);
    table->Update();
    struct Case {
        CSongInfo* from;
        CSongInfo* next;
        CSongInfo* previous;
    } cases[] = {{a, b, nullptr}, {b, c, a}, {c, nullptr, b}, {other, a, c}};
    for (const Case& k : cases) {
        EXPECT_EQ(table->GetNextSong(k.from), k.next) << char(k.from->GetFieldText(kFieldTitle)[0]);
        EXPECT_EQ(table->GetPreviousSong(k.from), k.previous) << char(k.from->GetFieldText(kFieldTitle)[0]);
    }
}

TEST_F(TrackListTest, TypedTextAndLetterJumpsSelectByTheSortColumn) {
    AddSong(u"t1", u"(remix)");
    AddSong(u"t2", u"7 Seconds");
    AddSong(u"t3", u"Abba");
    AddSong(u"t4", u"Beatles");
    AddSong(u"t5", u"Cure");
    AddSong(u"t6", u"\u00C9lan");
    table->GetSongModel()->AddColumn(kFieldArtist, 100, false);
    table->GetSongModel()->SetSortColumn(kFieldArtist);
    table->Update();

    EXPECT_TRUE(table->FindTypedText(u"BEA"));
    EXPECT_EQ(Current(), u"t4");
    EXPECT_FALSE(table->FindTypedText(u"beaz"));
    EXPECT_EQ(Current(), u"t4") << "no match changes nothing";

    struct Case {
        const char16_t* text;
        bool descending;
        const char16_t* selected;
    } cases[] = {
        {u"b", false, u"t4"},   // the first artist at b or later
        {u"d", false, u"t6"},   // past every letter: a character of class 36
        {u"a", false, u"t3"},   // digits and punctuation never count for a letter
        {u"0", false, u"t2"},   // a digit takes the first at or after it
        {u"b", true, u"t4"},    // descending: the first at b or before it
        {u"z", true, u"t5"},    // descending: past the last letter
        {u"#", false, u"t1"},   // punctuation: class 36 first
    };
    for (const Case& k : cases) {
        table->SetSortReversed(k.descending);
        table->Update();
        ASSERT_TRUE(table->JumpToText(k.text)) << static_cast<char>(k.text[0]);
        EXPECT_EQ(Current(), k.selected) << static_cast<char>(k.text[0]) << (k.descending ? " descending" : "");
    }
}

TEST_F(TrackListTest, PunctuationRowsOnlyAsFallbackForALetter) {
    AddSong(u"t1", u"!!!");
    AddSong(u"t2", u"3 Doors");
    table->GetSongModel()->AddColumn(kFieldArtist, 100, false);
    table->GetSongModel()->SetSortColumn(kFieldArtist);
    table->Update();
    ASSERT_TRUE(table->JumpToText(u"m"));
    EXPECT_EQ(Current(), u"t1") << "no later letter: the punctuation row is the fallback";
    table->GetSongModel()->SetSortColumn(kFieldTitle);
    table->Update();
    EXPECT_FALSE(table->JumpToText(u"z")) << "no title at z or later";
}

TEST_F(TrackListTest, AddToTrackStackCopiesSelectedOrAllSongs) {
    LibraryScope scope(LibraryScope::TestFolder());
    AddSong(u"one");
    AddSong(u"two");
    AddSong(u"three");
    table->Update();
    table->SelectIndex(1);
    CCrate* stack = gCrateManager->GetTrackStack();
    ASSERT_NE(stack, nullptr);
    EXPECT_TRUE(table->AddToTrackStack(true));
    EXPECT_EQ(stack->GetCount(), 1);
    EXPECT_FALSE(table->AddToTrackStack(true)) << "already there";
    EXPECT_TRUE(table->AddToTrackStack(false));
    EXPECT_EQ(stack->GetCount(), 3);

    CGUISongContainer stackTable(CGUISongContainer::kKindCrate);
    stackTable.SetSongList(stack);
    stackTable.Update();
    EXPECT_FALSE(stackTable.AddToTrackStack(false)) << "the Track Stack's own list";
}

TEST_F(TrackListTest, TrackTipsNameTheFirstProblem) {
    CSongInfo* song = AddSong(u"tip");
    EXPECT_EQ(CGUISongContainer::TrackTipText(song), u"");
    song->SetGridLock(true, false);
    EXPECT_EQ(CGUISongContainer::TrackTipText(song), u"This tracks Beatgrid is locked");
    song->SetReadOnly(true);
    EXPECT_EQ(CGUISongContainer::TrackTipText(song), u"This track is read only");
    song->SetCorrupt(true, u"Bad frame header");
    EXPECT_EQ(CGUISongContainer::TrackTipText(song), u"Bad frame header");
    song->SetMissing(true);
    EXPECT_EQ(CGUISongContainer::TrackTipText(song), u"This track could not be found here: /music/tip.mp3");
}

TEST_F(TrackListTest, AColourCellOpensThePickerAndASwatchColoursTheSelectedSongs) {
    CSongInfo* first = AddSong(u"a");
    CSongInfo* second = AddSong(u"b");
    AddSong(u"c");
    table->Update();
    table->Relayout();
    const int32_t header = table->GetHeaderHeight();
    const int32_t rowHeight = table->GetRowHeight();
    // The colour column follows the 16-pixel status column.
    const int32_t colourX = 16 + 8;
    const int32_t rowY = header + rowHeight + rowHeight / 2;
    ASSERT_EQ(table->CellAtPoint(colourX, rowY), kFieldColour);
    EXPECT_TRUE(table->OnMouseDown(colourX, rowY, 0));
    CGUIColorPicker* picker = table->GetColourPicker();
    ASSERT_TRUE(picker->IsOpen());
    EXPECT_EQ(table->GetCurrentSongInfo(), second) << "the cell's row became the selection";
    const CBigRect grid = picker->GetGridRect();
    // The second swatch of the first row.
    picker->OnMouseDown(grid.left + CGUIColorPicker::kCellWidth + 10, grid.top + 8, 0);
    EXPECT_FALSE(picker->IsOpen());
    EXPECT_EQ(second->mColour, 0xFF99DD);
    EXPECT_EQ(first->mColour, 0xFFFFFF);
    // Drawn again, the row's dot has the new colour and the other rows keep theirs.
    table->Update();
    BeginDrawToTarget();
    table->Draw();
    EndDrawToTarget();
    const int32_t dotX = 16 + 1 + 8;
    EXPECT_EQ(CanvasPixel(dotX, rowY), GetColourDotColour(0xFF99DD));
    EXPECT_EQ(CanvasPixel(dotX, rowY - rowHeight), GetColourDotColour(0xFFFFFF));

    // Several selected rows: the colour waits for the answer to "3 tags".
    Confirmer confirmer;
    table->SelectRange(0, 2);
    table->OnMouseDown(colourX, rowY, 0);
    picker->OnMouseDown(grid.left + 10, grid.top + 8, 0);
    EXPECT_EQ(confirmer.question, u"Are you sure you want to edit 3 tags?");
    EXPECT_EQ(first->mColour, 0xFFFFFF);
    BroadcastMessage(kPopupLibraryEditConfirmationYes, 0, 0);
    EXPECT_EQ(first->mColour, 0xFF99FF);
    EXPECT_EQ(second->mColour, 0xFF99FF);
}

// The ids of the model's columns in order.
std::vector<int32_t> ColumnIds(CEntryDataTable* model) {
    std::vector<CEntryDataColumn*> columns = model->GetColumns();
    std::vector<int32_t> ids;
    for (CEntryDataColumn* column : columns) ids.push_back(column->mFieldId);
    CEntryDataTable::ReleaseColumns(columns);
    return ids;
}

TEST_F(TrackListTest, CrateListsShareTheMainListsColumnsOrKeepTheirOwn) {
    CGUISongContainer main(CGUISongContainer::kKindDatabase);
    main.BecomeMainTrackList();
    CSongEntryDataTable* mainModel = main.GetSongModel();
    mainModel->AddColumn(kFieldArtist, 120, true);
    mainModel->AddColumn(kFieldBpmRounded, 60, false);
    mainModel->SetSortColumn(kFieldArtist);
    mainModel->ToggleSortDirection();

    CGUISongContainer crate(CGUISongContainer::kKindCrate);
    CEntryDataTable* model = crate.GetModel();
    EXPECT_EQ(ColumnIds(model), (std::vector<int32_t>{kFieldStatus, kFieldColour, kFieldRowNumber, kFieldTitle,
                                                      kFieldArtist, kFieldBpmRounded}));
    EXPECT_EQ(model->GetSortColumn(), kFieldArtist);
    EXPECT_TRUE(model->IsSortReversed()) << "the main list's direction";
    EXPECT_EQ(model->GetColumnWidth(kFieldArtist), 120);

    // Its own columns, kept in a snapshot, come back when it keeps its own again.
    model->RemoveColumn(kFieldBpmRounded);
    model->AddColumn(kFieldYear, 50, true);
    model->SetSortColumn(kFieldYear);
    model->TakeColumnSnapshot();
    crate.UseSharedColumns();
    EXPECT_TRUE(model->HasColumn(kFieldBpmRounded));
    EXPECT_FALSE(model->HasColumn(kFieldYear));
    crate.UseOwnColumns();
    EXPECT_TRUE(crate.KeepsOwnColumns());
    EXPECT_TRUE(model->HasColumn(kFieldYear));
    EXPECT_FALSE(model->HasColumn(kFieldBpmRounded));
    EXPECT_EQ(model->GetSortColumn(), kFieldYear);

    // Without a sort column in the main list a shared crate list sorts by "#" in its own direction.
    mainModel->SetSortColumn(0);
    if (mainModel->GetSortColumn() == 0) {
        const bool own = model->IsSortReversed();
        crate.UseSharedColumns();
        EXPECT_EQ(model->GetSortColumn(), kFieldRowNumber);
        EXPECT_EQ(model->IsSortReversed(), own);
    }
    main.LeaveMainTrackList();
}

TEST_F(TrackListTest, TheListWithArtHasTheArtColumnAfterTheFixedOnes) {
    CEntryDataTable* model = table->GetModel();
    table->SetLayoutMode(4);
    EXPECT_EQ(ColumnIds(model),
              (std::vector<int32_t>{kFieldStatus, kFieldColour, kFieldRowNumber, kFieldArt, kFieldTitle}));
    table->SetLayoutMode(0);
    EXPECT_FALSE(model->HasColumn(kFieldArt));
    EXPECT_FALSE(table->GetSongModel()->GetShowArt());
}

}  // namespace
