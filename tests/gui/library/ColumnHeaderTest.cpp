// The column header of the library tables: resizing by an edge, moving a chosen column, sorting by a
// click, the "Columns..." menu, and the widths the columns take from their cells.
#include "../ColorManagerState.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/CanvasText.h"
#include "gui/GUIScrollBar.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIColumnHeader.h"
#include "gui/library/GUIEntryData.h"
#include "gui/library/GUIEntryDataTable.h"
#include "gui/panels/GUIPopupMenu.h"
#include "library/EntryDataTable.h"
#include "media/Entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

int32_t HundredPixels(const char16_t*) { return 100; }

// Seven pixels a character, counting the texts it measures.
int gMeasuredTexts = 0;
int32_t SevenPixelsAChar(const char16_t* text) {
    ++gMeasuredTexts;
    return 7 * static_cast<int32_t>(std::char_traits<char16_t>::length(text));
}

std::u16string TextOfLength(size_t length, char16_t letter) { return std::u16string(length, letter); }

class ColumnHeaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitCanvas(CBigRect(0, 300, 0, 1000));
        InitLibraryTextMetrics();
        BeginDrawToTarget();
        model.RemoveAllColumns();
        for (int32_t fixed : {kFieldStatus, kFieldColour}) {
            model.AddColumn(fixed, 16, true);
            model.SetUserColumn(fixed, false);
        }
        model.AddColumn(kFieldTitle, 200, true);
        model.AddColumn(kFieldArtist, 150, true);
        model.AddColumn(kFieldAlbum, 150, true);
        model.AddColumn(kFieldBpmRounded, 60, true);
        model.SetModified(false);
        table = std::make_unique<CGUIEntryDataTable>(&model);
        table->SetBounds(0, 0, 900, 0);
        table->mViewport = CBigRect(0, 300, 0, 900);
        table->Tick();
    }
    void TearDown() override {
        table.reset();
        for (CEntry* entry : entries) entry->Release();
        SetEntryTextMeasure(nullptr);
        DiscardPostedMessages();
        EndDrawToTarget();
        FreeCanvas();
    }
    std::vector<int32_t> ModelOrder() {
        std::vector<CEntryDataColumn*> columns = model.GetColumns();
        std::vector<int32_t> ids;
        for (CEntryDataColumn* column : columns) ids.push_back(column->mFieldId);
        CEntryDataTable::ReleaseColumns(columns);
        return ids;
    }
    CGUIEntryDataColumn* Element(int32_t fieldId) {
        for (CGUIEntryDataColumn* element : table->GetHeader()->GetElements())
            if (element->GetColumn()->mFieldId == fieldId) return element;
        return nullptr;
    }
    void Click(int32_t x, int32_t y, int32_t dragX, int32_t dragY) {
        table->OnMouseDown(x, y, 0);
        table->OnMouseDrag(dragX, dragY);
        table->OnMouseUp(dragX, dragY, 0);
        table->Tick();
    }

    // A row whose title, artist and album are texts of these lengths (of three different letters).
    CGUIEntryData* AddRow(size_t title, size_t artist, size_t album) {
        auto* entry = new CEntry;
        entry->AddRef();
        entry->SetFieldText(kFieldTitle, TextOfLength(title, u't').c_str(), false);
        entry->SetFieldText(kFieldArtist, TextOfLength(artist, u'a').c_str(), false);
        entry->SetFieldText(kFieldAlbum, TextOfLength(album, u'b').c_str(), false);
        entries.push_back(entry);
        auto* row = new CGUIEntryData(entry, table.get());
        table->AppendRow(row);
        return row;
    }
    // Ticks until the measuring ends (the worker measures what the first slice leaves, and a later
    // tick takes its widths); the ticks it took.
    int TickUntilMeasured() {
        int ticks = 0;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (table->IsMeasuringColumnWidths() && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            table->Tick();
            ++ticks;
        }
        return ticks;
    }
    int32_t Width(int32_t fieldId) { return Element(fieldId)->GetColumn()->mWidth; }

    ColorManagerState colours;
    CEntryDataTable model;
    std::unique_ptr<CGUIEntryDataTable> table;
    std::vector<CEntry*> entries;
};

TEST_F(ColumnHeaderTest, AnEdgeIsGrabbedWithinThreePixelsAndStopsAtTheTitlesWidth) {
    CGUIColumnHeader* header = table->GetHeader();
    const int32_t edge = Element(kFieldTitle)->GetRect().right;
    ASSERT_EQ(edge, 16 + 16 + 200);
    table->OnMouseDown(edge - 4, 5, 0);
    EXPECT_FALSE(header->IsResizing()) << "four pixels away";
    table->OnMouseUp(edge - 4, 5, 0);
    EXPECT_EQ(model.GetSortColumn(), kFieldTitle) << "a click on the title";
    table->OnMouseDown(edge + 3, 5, 0);
    EXPECT_TRUE(header->IsResizing()) << "three pixels away";
    // Dragged far left, the column stops at its title's width plus 8.
    table->OnMouseDrag(0, 5);
    table->OnMouseUp(0, 5, 0);
    SelectFont(kLibraryTextFont);
    EXPECT_EQ(Element(kFieldTitle)->GetColumn()->mWidth, GetTextWidth(u"song") + 8);
    EXPECT_FALSE(model.IsSortReversed()) << "a resize does not sort";

    table->SetLayoutMode(3);
    table->Tick();
    EXPECT_EQ(header->BorderAt(Element(kFieldTitle)->GetRect().right, 5), nullptr) << "no edges among tiles";
}

TEST_F(ColumnHeaderTest, AUserColumnDraggedFarLeftLandsAfterTheFixedColumns) {
    const CBigRect album = Element(kFieldAlbum)->GetRect();
    Click((album.left + album.right) / 2, 5, 1, 5);
    EXPECT_EQ(ModelOrder(), (std::vector<int32_t>{kFieldStatus, kFieldColour, kFieldAlbum, kFieldTitle, kFieldArtist,
                                                  kFieldBpmRounded}));
    EXPECT_EQ(Element(kFieldAlbum)->GetRect().left, 32) << "the header shows the new order";
    // A fixed column never moves.
    Click(8, 5, 600, 5);
    EXPECT_EQ(ModelOrder().front(), kFieldStatus);
}

TEST_F(ColumnHeaderTest, APressMovingLessThanNinePixelsSortsAndASecondReverses) {
    const CBigRect artist = Element(kFieldArtist)->GetRect();
    const int32_t x = (artist.left + artist.right) / 2;
    Click(x, 5, x + 8, 5 + 8);
    EXPECT_EQ(model.GetSortColumn(), kFieldArtist);
    EXPECT_FALSE(model.IsSortReversed());
    Click(x, 5, x, 5);
    EXPECT_EQ(model.GetSortColumn(), kFieldArtist);
    EXPECT_TRUE(model.IsSortReversed());
    Click(x, 5, x + 9, 5);
    EXPECT_TRUE(model.IsSortReversed()) << "nine pixels is a move, not a sort";

    table->GetHeader()->mClickToSort = false;
    const CBigRect title = Element(kFieldTitle)->GetRect();
    Click(title.left + 20, 5, title.left + 20, 5);
    EXPECT_EQ(model.GetSortColumn(), kFieldArtist) << "titles that do not sort";
}

TEST_F(ColumnHeaderTest, UntickingAColumnRemovesItWhenTheMenuCloses) {
    CGUIPopupMenu* menu = table->GetHeader()->CreateColumnsMenu();
    for (const char16_t* title : {u"song", u"artist", u"album", u"bpm", u"Artist"}) menu->AddItem(title, true);
    table->OnColumnsChanged();
    table->AttachToContainer(nullptr);
    menu->SetItemChecked(u"bpm", false);
    BroadcastMessage(kCloseMenu, reinterpret_cast<intptr_t>(menu), 0);
    EXPECT_TRUE(model.HasColumn(kFieldBpmRounded)) << "not before the tick";
    table->Tick();
    EXPECT_FALSE(model.HasColumn(kFieldBpmRounded));
    EXPECT_EQ(Element(kFieldBpmRounded), nullptr);
    EXPECT_EQ(table->GetHeader()->GetElements().size(), 5u) << "a title not in the list changes nothing";
}

TEST_F(ColumnHeaderTest, ColumnsTakeTheirWidestCellAndAnEmptyColumnKeepsItsWidth) {
    SetEntryTextMeasure(&HundredPixels);
    Element(kFieldArtist)->GetColumn()->mManualWidth = false;
    table->UpdateColumnWidths();
    EXPECT_EQ(Element(kFieldArtist)->GetColumn()->mWidth, 150) << "no rows";
    for (int i = 0; i < 3; ++i) {
        auto* entry = new CEntry;
        entry->AddRef();
        entry->SetFieldText(kFieldArtist, u"Somebody", false);
        entries.push_back(entry);
        table->AppendRow(new CGUIEntryData(entry, table.get()));
    }
    table->Tick();
    EXPECT_EQ(Element(kFieldArtist)->GetColumn()->mWidth, 118);
    EXPECT_EQ(Element(kFieldStatus)->GetColumn()->mMaxWidth, Element(kFieldStatus)->GetColumn()->mMinWidth);
}

// 1000 rows, of which the tick measures a group of 32 and the worker the rest: the columns keep their
// widths until a later tick takes the worker's, then take the widest cells of all the rows, each text
// shared by several rows measured once.
TEST_F(ColumnHeaderTest, ALargeTableMeasuredOverTicksTakesTheWidestCellsOfAllItsRows) {
    SetEntryTextMeasure(&SevenPixelsAChar);
    for (int32_t field : {kFieldTitle, kFieldArtist, kFieldAlbum}) Element(field)->GetColumn()->mManualWidth = false;
    table->SetColumnWidthBudget(std::chrono::microseconds(0));
    for (size_t i = 0; i < 1000; ++i)
        AddRow(i == 900 ? 80 : 40 + i % 17, i == 3 ? 50 : i % 2 ? 41 : 45, i % 2 ? 42 : 44);
    gMeasuredTexts = 0;
    table->Tick();
    ASSERT_TRUE(table->IsMeasuringColumnWidths());
    EXPECT_EQ(Width(kFieldTitle), 200) << "unchanged until every row is measured";
    EXPECT_GE(TickUntilMeasured(), 1);
    EXPECT_EQ(Width(kFieldTitle), 80 * 7 + 18) << "the widest title is in the worker's rows";
    EXPECT_EQ(Width(kFieldArtist), 50 * 7 + 18);
    EXPECT_EQ(Width(kFieldAlbum), 44 * 7 + 18);
    EXPECT_EQ(gMeasuredTexts, 18 + 3 + 2) << "each different text once";

    // The same rows measured in one tick after a font change, which measures every cell again.
    table->SetColumnWidthBudget(std::chrono::seconds(100));
    BroadcastMessage(kLibraryFontSizeChanged, 0, 0);
    table->Tick();
    EXPECT_FALSE(table->IsMeasuringColumnWidths());
    EXPECT_EQ(Width(kFieldTitle), 80 * 7 + 18);
    EXPECT_EQ(Width(kFieldArtist), 50 * 7 + 18);
    EXPECT_EQ(gMeasuredTexts, 2 * (18 + 3 + 2));
}

// Rows that go or move while the measuring runs (the worker's job under way or done, not taken yet):
// the widths are those of the rows there when it ends; a table deleted in the middle of one leaves
// nothing behind (the sanitizer build).
TEST_F(ColumnHeaderTest, RowsThatGoWhileTheCellsAreMeasuredLeaveNoWidth) {
    SetEntryTextMeasure(&SevenPixelsAChar);
    Element(kFieldTitle)->GetColumn()->mManualWidth = false;
    table->SetColumnWidthBudget(std::chrono::microseconds(0));
    CGUIEntryData* widest = nullptr;
    for (size_t i = 0; i < 600; ++i) {
        CGUIEntryData* row = AddRow(i == 5 ? 90 : i == 599 ? 70 : 40, 41, 42);
        if (i == 5) widest = row;
    }
    table->Tick();
    ASSERT_TRUE(table->IsMeasuringColumnWidths()) << "the widest row was measured, the last not yet taken";
    ASSERT_TRUE(table->RemoveRow(widest));
    delete widest;
    TickUntilMeasured();
    EXPECT_EQ(Width(kFieldTitle), 70 * 7 + 18);

    AddRow(60, 41, 42);
    table->Tick();
    EXPECT_TRUE(table->IsMeasuringColumnWidths());
    table.reset();
}

// Texts of many scripts, each measured by the program's measures on the GUI thread and on a
// thread of its own over the fonts taken from the canvas; and a table whose widest cells lie past
// its first slice, so that the worker measures them: the same widths, cell by cell.
TEST_F(ColumnHeaderTest, TheWorkerMeasuresEveryTextAsTheGuiThreadDoes) {
    const std::vector<std::u16string> texts = {
        u"Plain title",
        u"Ça déjà vu — Ümlaut façade",
        u"東京の夜 (Remix) 日本語のタイトル",
        u"한국어 노래 제목",
        u"أغنية عربية طويلة جدا",
        u"שיר בעברית עם English mixed in",
        u"Emoji 🎧🔥🎶 and 👩‍🎤 star",
        u"Tabs\tand\nbreaks in a title",
        u"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW iiiiiiii",
        u"Ελληνικά και кириллица вместе",
    };
    for (EntryTextMeasure measure : {&MeasureLibraryText, &GetTextWidth}) {
        SCOPED_TRACE(measure == &MeasureLibraryText ? "the library font's measure" : "the current font's measure");
        std::vector<int32_t> gui;
        std::vector<int32_t> worker;
        {
            CTextMeasureScope measuring;
            SelectFont(kLibraryTextFont);
            for (const std::u16string& text : texts) gui.push_back(measure(text.c_str()));
            const CCanvasFonts fonts = CCanvasFonts::Take();
            std::thread([&] {
                CTextMeasureScope taken(fonts);
                for (const std::u16string& text : texts) worker.push_back(measure(text.c_str()));
            }).join();
        }
        EXPECT_EQ(worker, gui);
        EXPECT_GT(*std::min_element(gui.begin(), gui.end()), 20) << "real glyphs, not nothing";
    }

    SetEntryTextMeasure(&MeasureLibraryText);
    for (int32_t field : {kFieldTitle, kFieldArtist, kFieldAlbum}) Element(field)->GetColumn()->mManualWidth = false;
    table->SetColumnWidthBudget(std::chrono::microseconds(0));
    const size_t firstRows = 64;
    for (size_t i = 0; i < firstRows + 3 * texts.size(); ++i) AddRow(1, 1, 1);
    for (size_t i = firstRows; i < entries.size(); ++i) {
        entries[i]->SetFieldText(kFieldTitle, texts[i % texts.size()].c_str(), false);
        entries[i]->SetFieldText(kFieldArtist, texts[(i + 3) % texts.size()].c_str(), false);
    }
    table->Tick();
    ASSERT_TRUE(table->IsMeasuringColumnWidths()) << "the worker measures the rows past the first slice";
    TickUntilMeasured();
    ASSERT_FALSE(table->IsMeasuringColumnWidths());
    int32_t widest = 0;
    {
        CTextMeasureScope measuring;
        for (size_t i = firstRows; i < entries.size(); ++i)
            for (int32_t field : {kFieldTitle, kFieldArtist}) {
                const char16_t* text = entries[i]->GetFieldText(field);
                const int32_t expected = MeasureLibraryText(text);
                EXPECT_EQ(entries[i]->GetFieldTextWidth(field), expected) << "row " << i << " field " << field;
                widest = std::max(widest, expected);
            }
    }
    EXPECT_EQ(Width(kFieldTitle), widest + 18);
    EXPECT_EQ(Width(kFieldArtist), widest + 18);
}

// A table deleted while its worker measures: the deletion stops the worker first, which measures
// nothing after it and holds none of the entries (the sanitizer build sees what it would touch).
std::atomic<int> gSlowMeasures{0};
int32_t SlowMeasure(const char16_t* text) {
    ++gSlowMeasures;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return static_cast<int32_t>(std::char_traits<char16_t>::length(text));
}

TEST_F(ColumnHeaderTest, ATableDeletedWhileItsWorkerMeasuresStopsItFirst) {
    SetEntryTextMeasure(&SlowMeasure);
    gSlowMeasures = 0;
    table->SetColumnWidthBudget(std::chrono::microseconds(0));
    // Every text different: 3000 of them, measured for 0.6 s.
    constexpr size_t kRows = 1000;
    for (size_t i = 0; i < kRows; ++i) AddRow(1 + i, 1 + i, 1 + i);
    table->Tick();
    const int inTheTick = gSlowMeasures;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (gSlowMeasures < inTheTick + 50 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(gSlowMeasures, inTheTick + 50) << "the worker measures";
    ASSERT_TRUE(table->IsMeasuringColumnWidths());
    table.reset();
    const int measured = gSlowMeasures;
    for (CEntry* entry : entries) EXPECT_EQ(entry->GetReferenceCount(), 1) << "the job let go of every entry";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(gSlowMeasures, measured) << "nothing measured after the deletion";
    EXPECT_LT(measured, int(3 * kRows)) << "stopped on the way";
}

// Seven pixels a character, counting the texts measured on the GUI thread; the slow one slow enough
// that the worker's share of a thousand rows lasts a while.
std::thread::id gGuiThread;
std::atomic<int> gGuiMeasures{0};
int32_t MeasureCountingGui(const char16_t* text) {
    if (std::this_thread::get_id() == gGuiThread) ++gGuiMeasures;
    return 7 * static_cast<int32_t>(std::char_traits<char16_t>::length(text));
}
int32_t SlowMeasureCountingGui(const char16_t* text) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return MeasureCountingGui(text);
}

// A table of more rows than a tick could measure hands them all to the worker: the tick that starts
// the measuring shapes no text. A row that goes before the worker is done still starts it again, and
// the widths are those of the rows left.
TEST_F(ColumnHeaderTest, AVeryLargeTableLeavesEveryRowToTheWorker) {
    SetEntryTextMeasure(&MeasureCountingGui);
    gGuiThread = std::this_thread::get_id();
    Element(kFieldTitle)->GetColumn()->mManualWidth = false;
    CGUIEntryData* widest = nullptr;
    for (size_t i = 0; i < 5000; ++i) {
        CGUIEntryData* row = AddRow(i == 0 ? 90 : i == 4000 ? 70 : 1 + i % 40, 41, 42);
        if (i == 0) widest = row;
    }
    gGuiMeasures = 0;
    table->Tick();
    EXPECT_EQ(gGuiMeasures, 0);
    ASSERT_TRUE(table->RemoveRow(widest));
    delete widest;
    TickUntilMeasured();
    EXPECT_EQ(Width(kFieldTitle), 70 * 7 + 18);
    EXPECT_EQ(gGuiMeasures, 0);
}

// A sort that asks for the widths again (as the track list's does) only reorders the rows: a
// measuring under way goes on on the worker, with nothing measured again on the GUI thread, and ends
// with the widest cells of all the rows; once the widths are in, a sort measures nothing and leaves
// them. A changed value, or a row that goes, still measures again.
TEST_F(ColumnHeaderTest, ASortLetsTheMeasuringGoOnAndLeavesTheWidths) {
    SetEntryTextMeasure(&SlowMeasureCountingGui);
    gGuiThread = std::this_thread::get_id();
    for (int32_t field : {kFieldTitle, kFieldArtist, kFieldAlbum}) Element(field)->GetColumn()->mManualWidth = false;
    table->SetColumnWidthBudget(std::chrono::microseconds(0));
    // Every title different, growing with the row: the sort by title reversed puts the rows the
    // worker measures first.
    constexpr size_t kRows = 2000;
    size_t longest = 0;
    for (size_t i = 0; i < kRows; ++i) {
        const size_t length = 1 + i % 700 + i / 700;
        AddRow(length, 41, 42);
        entries.back()->SetSortKey(kFieldTitle, TextOfLength(length, u't').c_str());
        longest = std::max(longest, length);
    }
    table->Tick();
    ASSERT_TRUE(table->IsMeasuringColumnWidths());
    const auto sortByTitle = [&](bool reversed) {
        model.SetSortColumn(kFieldTitle);
        if (model.IsSortReversed() != reversed) model.ToggleSortDirection();
        table->RequestSort();
        table->RequestColumnWidthUpdate();
        gGuiMeasures = 0;
        table->Tick();
    };
    sortByTitle(true);
    ASSERT_EQ(table->GetAllRows().front()->GetEntry(), entries[1399]) << "the longest title first";
    EXPECT_EQ(gGuiMeasures, 0) << "the sort measured rows the worker has";
    EXPECT_TRUE(table->IsMeasuringColumnWidths()) << "the worker's measuring goes on";
    TickUntilMeasured();
    const int32_t widest = static_cast<int32_t>(longest) * 7 + 18;
    EXPECT_EQ(Width(kFieldTitle), widest);
    EXPECT_EQ(Width(kFieldArtist), 41 * 7 + 18);
    EXPECT_EQ(gGuiMeasures, 0);

    // Measured: a sort starts no measuring and keeps the widths, in either direction.
    for (bool reversed : {false, true}) {
        sortByTitle(reversed);
        EXPECT_FALSE(table->IsMeasuringColumnWidths());
        EXPECT_EQ(Width(kFieldTitle), widest);
        EXPECT_EQ(Width(kFieldAlbum), 42 * 7 + 18);
    }

    // A title grown by an edit is measured before the sort that follows it ends.
    entries[10]->SetFieldText(kFieldTitle, TextOfLength(800, u'z').c_str(), false);
    sortByTitle(true);
    TickUntilMeasured();
    EXPECT_EQ(Width(kFieldTitle), 800 * 7 + 18);

    // The row that held it goes: the widths are those of the rows left.
    CGUIEntryData* edited = table->FindRowForEntry(entries[10]);
    ASSERT_TRUE(table->RemoveRow(edited));
    delete edited;
    sortByTitle(true);
    TickUntilMeasured();
    EXPECT_EQ(Width(kFieldTitle), widest);
}

TEST_F(ColumnHeaderTest, ADraggedColumnPastTheViewsEdgeScrollsTheViewByTheOvershoot) {
    // A 300-pixel view over the 593 pixels of columns.
    CGUIScrollBar bar(CBigRect(300, 312, 0, 300), CGUIScrollBar::kHorizontal);
    bar.mTarget = table.get();
    table->mHorizontalBar = &bar;
    table->mViewport = CBigRect(0, 300, 0, 300);
    table->RequestResize();
    table->Tick();
    ASSERT_EQ(table->GetRect().left, 0);
    auto pointerAt = [&](int32_t x) {
        table->SetMousePosition(x, 5);
        table->AutoScrollColumnDrag();
        return table->GetRect().left;
    };
    EXPECT_EQ(pointerAt(340), 0) << "no column is dragged";

    // Resizing: the edge follows the pointer, and the view follows the edge.
    Element(kFieldTitle)->GetColumn()->mMaxWidth = 1000;
    table->OnMouseDown(232, 5, 0);
    ASSERT_TRUE(table->GetHeader()->IsResizing());
    EXPECT_EQ(pointerAt(310), -10);
    EXPECT_EQ(Element(kFieldTitle)->GetColumn()->mWidth, 200 + 310 - 232);
    table->OnMouseUp(310, 5, 0);
    bar.ScrollBy(1000, 0);
    ASSERT_EQ(table->GetRect().left, 0);

    // Moving the title: each tick the view follows the pointer by what it overshot, the header with it.
    table->OnMouseDown(132, 5, 0);
    table->OnMouseDrag(150, 5);
    ASSERT_TRUE(table->GetHeader()->IsMoving());
    EXPECT_EQ(pointerAt(340), -40);
    EXPECT_EQ(pointerAt(340), -80);
    EXPECT_EQ(Element(kFieldStatus)->GetRect().left, -80);
    EXPECT_EQ(pointerAt(200), -80) << "inside the view";
    EXPECT_EQ(pointerAt(-30), -50);
    EXPECT_EQ(pointerAt(-100), 0) << "never past the content's start";
    EXPECT_EQ(pointerAt(900), 300 - table->GetHeader()->GetTotalWidth()) << "nor past its end";
    table->OnMouseUp(900, 5, 0);
    table->mHorizontalBar = nullptr;
}

}  // namespace
