// The library tables' model: sorting by a column and the next column, column widths, the view state
// saved and loaded, shared columns, the track lists' default columns and the browse value lists.
#include "../support/BusSpy.h"

#include "core/MessageBus.h"
#include "core/MessageReceiver.h"
#include "library/EntryDataTable.h"
#include "library/RecordFile.h"
#include "library/SongEntryDataTable.h"
#include "media/Entry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Returns the field ids in the table's own column order, so tests can compare the order as well as
// the set. GetColumns hands out references that ReleaseColumns gives back, so the ids are copied
// out first.
std::vector<int32_t> ColumnIds(CEntryDataTable& table) {
    std::vector<CEntryDataColumn*> columns = table.GetColumns();
    std::vector<int32_t> ids;
    for (CEntryDataColumn* column : columns) ids.push_back(column->mFieldId);
    CEntryDataTable::ReleaseColumns(columns);
    return ids;
}

// Returns a borrowed pointer, good only while the table still holds the column. It is null when no
// column has the id, and callers here dereference it unchecked, so they ask for columns they know
// are there.
CEntryDataColumn* Column(CEntryDataTable& table, int32_t id) {
    std::vector<CEntryDataColumn*> columns = table.GetColumns();
    CEntryDataColumn* found = nullptr;
    for (CEntryDataColumn* column : columns)
        if (column->mFieldId == id) found = column;
    CEntryDataTable::ReleaseColumns(columns);  // the table still holds them
    return found;
}

// Each column remembers its own direction. Sorting by 6 twice reverses it, column 7 then starts
// unreversed, and going back to 6 finds it still reversed, because only a repeated sort by the
// current column flips.
TEST(EntryDataTable, SortingByAColumnFlipsItAndAnotherColumnKeepsItsOwnDirection) {
    CEntryDataTable table;
    for (int32_t id : {6, 7, 8}) table.AddColumn(id, 0, false);
    table.SortBy(6);
    EXPECT_EQ(table.GetSortColumn(), 6);
    EXPECT_FALSE(table.IsSortReversed());
    table.SortBy(6);
    EXPECT_TRUE(table.IsSortReversed());
    table.SortBy(7);
    EXPECT_EQ(table.GetSortColumn(), 7);
    EXPECT_FALSE(table.IsSortReversed());
    table.SortBy(6);
    EXPECT_EQ(table.GetSortColumn(), 6);
    EXPECT_TRUE(table.IsSortReversed());
}

TEST(EntryDataTable, TheNextColumnFollowsTheSortedOneAmongTheFirstFiveElseTheThird) {
    struct Case {
        int32_t sortedIndex;  // -1: none
        int32_t columns;
        int32_t expected;     // field id; 0: none sorted
    };
    // Columns have the field ids 10, 11, 12, ... in order.
    const Case cases[] = {{0, 8, 11}, {3, 8, 14}, {4, 8, 15}, {5, 8, 12}, {6, 8, 12}, {7, 8, 12}, {-1, 8, 12}, {-1, 2, 0}};
    for (const Case& test : cases) {
        CEntryDataTable table;
        for (int32_t i = 0; i < test.columns; ++i) table.AddColumn(10 + i, 0, false);
        if (test.sortedIndex >= 0) table.SetSortColumn(10 + test.sortedIndex);
        // For sorted indexes 0 to 4 the next column takes over: index 4 (id 14) moves on to id 15.
        // From index 5 on, or with nothing sorted, the third column (id 12) is taken. With two
        // columns there is no third, so the sort column stays 0.
        table.SortBy(kNextColumn);
        EXPECT_EQ(table.GetSortColumn(), test.expected) << "sorted at " << test.sortedIndex << " of " << test.columns;
    }
}

TEST(EntryDataTable, WidthsAreHeldBetweenTheirBoundsAndAManualOneRaisesTheMaximum) {
    CEntryDataTable table;
    table.AddColumn(7, 0, false);
    // The pointer reaches the table's own column object, so the bounds set through it apply to the
    // later SetColumnWidth calls and their results can be read from it.
    CEntryDataColumn* column = Column(table, 7);
    column->mMinWidth = 20;
    column->mMaxWidth = 80;
    table.SetColumnWidth(7, 200, false);
    EXPECT_EQ(column->mWidth, 80);
    table.SetColumnWidth(7, 5, false);
    EXPECT_EQ(column->mWidth, 20);
    // A manual width may pass the maximum: 120 is kept although the limit was 80, and the limit
    // becomes 121, one more than the width.
    table.SetColumnWidth(7, 120, true);
    EXPECT_EQ(column->mWidth, 120);
    EXPECT_EQ(column->mMaxWidth, 121);
    EXPECT_TRUE(column->mManualWidth);
    // Width 0 is not raised to the minimum of 20. It ends the manual setting, and the column takes
    // its maximum, which the previous call left at 121.
    table.SetColumnWidth(7, 0, true);
    EXPECT_FALSE(column->mManualWidth);
    EXPECT_EQ(column->mWidth, 121);
}

TEST(EntryDataTable, TheViewStateComesBackAsSaved) {
    EXPECT_EQ(GetEntryFieldIdForDisplayName(u"bpm"), 15);
    EXPECT_EQ(GetEntryFieldIdForDisplayName(u"location"), 3);
    EXPECT_EQ(GetEntryFieldIdForDisplayName(u"start time"), 28);
    // The result 0 also means that no field has the title, so "name" looks the same here as an
    // unknown title.
    EXPECT_EQ(GetEntryFieldIdForDisplayName(u"name"), 0);
    EXPECT_EQ(GetEntryFieldIdForDisplayName(u"nothing"), 0);

    CSongEntryDataTable saved(false);
    saved.AddColumn(7, 120, true);
    saved.AddColumn(15, 0, false);
    saved.SortBy(15);
    // The second sort by the same column reverses it, which is why the saved key is "rsort".
    saved.SortBy(15);
    std::vector<CRecordItem> items;
    saved.SaveViewState(items);
    // The sort comes first, and three items follow although the table has five columns, so not
    // every column is written out.
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].Key(), u"rsort");
    EXPECT_EQ(items[0].Value(), u"bpm");

    CSongEntryDataTable loaded(false);
    // The record's own name is never a column.
    items.emplace_back(u"name", u"Main");
    loaded.LoadViewState(items);
    // 65, 66 and 6 are in a plain list from the start; 7 and 15 come from the items.
    EXPECT_EQ(ColumnIds(loaded), (std::vector<int32_t>{65, 66, 6, 7, 15}));
    EXPECT_EQ(loaded.GetSortColumn(), 15);
    EXPECT_TRUE(loaded.IsSortReversed());
    EXPECT_EQ(Column(loaded, 7)->mWidth, 120);
    EXPECT_EQ(Column(loaded, 7)->mMaxWidth, 121);
    EXPECT_TRUE(Column(loaded, 7)->mManualWidth);
    // Column 15 was added with width 0 and not as manual, and it must not come back as manual.
    EXPECT_FALSE(Column(loaded, 15)->mManualWidth);
    EXPECT_FALSE(loaded.HasColumn(41));

    // A sort by a title no field has sorts by the song title, here descending.
    loaded.LoadViewState({CRecordItem(u"rsort", u"no such column")});
    EXPECT_EQ(loaded.GetSortColumn(), 6);
    EXPECT_TRUE(loaded.IsSortReversed());
    // One item applied on its own may name "name", the play history's column.
    loaded.ApplyColumnItem(CRecordItem(u"name", u"90"));
    // The same key was skipped by LoadViewState above, so only ApplyColumnItem turns "name" into
    // column 41.
    EXPECT_TRUE(loaded.HasColumn(41));
}

TEST(EntryDataTable, TablesSharingColumnsSeeEachOthersWidths) {
    CEntryDataTable first, second;
    first.AddColumn(7, 0, false);
    std::vector<CEntryDataColumn*> columns = first.GetColumns();
    second.ShareColumnsOf(columns);
    CEntryDataTable::ReleaseColumns(columns);
    // Raises the limit so that the width of 150 is not cut down to a smaller maximum. The width is
    // then set through one table and read through the other.
    Column(first, 7)->mMaxWidth = 300;
    first.SetColumnWidth(7, 150, false);
    EXPECT_EQ(second.GetColumnWidth(7), 150);
}

// Answers the column set request of numbered lists.
class ColumnSetAnswer : public CMessageReceiver {
public:
    // Subscribed for exactly the object's lifetime; the destructor must unsubscribe, or the bus
    // would keep a pointer to a dead receiver.
    ColumnSetAnswer() { SubscribeInternalMessage(kGetDefaultColumns, this); }
    ~ColumnSetAnswer() override { UnsubscribeInternalMessage(kGetDefaultColumns, this); }
    // The first parameter carries the address of the asker's vector, which is filled before the
    // call returns. The last flag of a descriptor marks the sort column, here 8.
    bool OnMessage(int32_t, intptr_t p, intptr_t) override {
        *reinterpret_cast<std::vector<ColumnDescriptor>*>(p) = {{7, false, false}, {6, false, false}, {8, false, true}};
        return true;
    }
};

TEST(SongEntryDataTable, ANumberedListTakesTheBrowsersColumnSetAfterItsFixedColumns) {
    {
        // No one answers the request yet, so the numbered list has only its fixed columns, with 34
        // added before 6.
        CSongEntryDataTable plain(false);
        EXPECT_EQ(ColumnIds(plain), (std::vector<int32_t>{65, 66, 6}));
        CSongEntryDataTable numbered(true);
        EXPECT_EQ(ColumnIds(numbered), (std::vector<int32_t>{65, 66, 34, 6}));
    }
    // Must exist before the table below is built, so that its request finds an answer.
    ColumnSetAnswer answer;
    CSongEntryDataTable numbered(true);
    // Column 6 appears once, at the place the answer gives it, after 7.
    EXPECT_EQ(ColumnIds(numbered), (std::vector<int32_t>{65, 66, 34, 7, 6, 8}));
    EXPECT_EQ(numbered.GetSortColumn(), 8);
}

// Rows with one field's text each (none for null).
class Rows {
public:
    Rows(int32_t field, std::initializer_list<const char16_t*> texts) {
        for (const char16_t* text : texts) {
            auto* entry = new CEntry;
            entry->AddRef();
            // A null text leaves the field unset, which differs from setting a blank text.
            if (text) entry->SetFieldText(field, text, false);
            mEntries.push_back(entry);
            rows.push_back(entry);
        }
    }
    ~Rows() {
        // Goes through mEntries, not rows, because filtering removes pointers from rows and those
        // entries must still be released.
        for (CEntry* entry : mEntries) entry->Release();
    }
    std::vector<CEntry*> rows;

private:
    std::vector<CEntry*> mEntries;
};

std::vector<std::u16string> Texts(const std::vector<CEntry*>& rows, int32_t field) {
    std::vector<std::u16string> texts;
    for (CEntry* row : rows) texts.push_back(row->GetFieldText(field) ? row->GetFieldText(field) : u"(none)");
    return texts;
}

TEST(BrowseList, DistinctValuesInOrderWithTheMissingOnesLast) {
    Rows artists(kFieldArtist, {u"alpha", u"Alpha  ", nullptr, u"Alpha", u"Beta"});
    EXPECT_EQ(BuildBrowseList(1, artists.rows),
              (std::vector<std::u16string>{u"All...", u"Alpha", u"Beta", u"alpha", u"???"}));
    Rows blank(kFieldGenre, {u"  ", u"\t", u"\r\n"});
    EXPECT_EQ(BuildBrowseList(0, blank.rows), (std::vector<std::u16string>{u"All..."}));
    // Tempos sort as numbers: as texts, "128" would come before "90".
    Rows tempos(kFieldBpmRounded, {u"128", nullptr, u"90", u"0", u"128"});
    // 0 is no tempo: it sorts with the missing ones, after the tempos.
    EXPECT_EQ(BuildBrowseList(3, tempos.rows), (std::vector<std::u16string>{u"All...", u"90", u"128", u"???"}));
}

TEST(BrowseList, FilteringKeepsTheRowsOfTheChosenValue) {
    struct Case {
        const char16_t* value;
        std::vector<std::u16string> kept;
    };
    const Case cases[] = {
        {nullptr, {u"Alpha", u"alpha", u"Alpha  ", u"(none)", u"  ", u"???", u"Alphabet"}},
        {u"all...", {u"Alpha", u"alpha", u"Alpha  ", u"(none)", u"  ", u"???", u"Alphabet"}},
        {u"Alpha ", {u"Alpha", u"Alpha  "}},
        {u"alpha", {u"alpha"}},
        {u"???", {u"(none)", u"  ", u"???"}},
        {u" ", {u"(none)", u"  ", u"???"}},
        {u"Gamma", {}},
    };
    for (const Case& test : cases) {
        // Built anew for each case, since the filter shortens the vector in place.
        Rows artists(kFieldArtist, {u"Alpha", u"alpha", u"Alpha  ", nullptr, u"  ", u"???", u"Alphabet"});
        FilterByBrowseValue(1, test.value, artists.rows);
        EXPECT_EQ(Texts(artists.rows, kFieldArtist), test.kept);
    }
    EXPECT_TRUE(IsBlankText(u" \t\r\n"));
    EXPECT_TRUE(IsBlankText(u""));
    EXPECT_FALSE(IsBlankText(u" x "));
}

}  // namespace
