// The library table element: the layout of its five modes, the pending work its tick runs once in
// order (and before it shows or comes back active), hit tests, scrolling a row into view, and drawing
// only the rows in view, with empty bands below the last row and the drop marker.
#include "../ColorManagerState.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIScrollBar.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIEntryData.h"
#include "gui/library/GUIEntryDataTable.h"
#include "library/EntryDataTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// These three match the theme colours that SetUp sets as strings, so a change to either side has
// to be made to both, or the pixel checks fail.
constexpr uint32_t kEven = 0x202020;
constexpr uint32_t kOdd = 0x282828;
constexpr uint32_t kDivider = 0x404040;

// A row that counts its drawings.
class CountingRow : public CGUIEntryData {
public:
    // The counter belongs to the caller and is touched only by DrawRow. A test may therefore let
    // its local counter go before TearDown destroys the rows, provided nothing draws them in
    // between.
    CountingRow(CEntry* entry, CGUIEntryDataTable* table, int32_t* draws) : CGUIEntryData(entry, table), mDraws(draws) {}
    void DrawRow(int32_t x, int32_t y, const CBigRect& tile, const std::vector<CEntryDataColumn*>& columns, bool focused,
                 bool odd) override {
        ++*mDraws;
        CGUIEntryData::DrawRow(x, y, tile, columns, focused, odd);
    }

private:
    int32_t* mDraws;
};

// A table that writes down the pending work it runs.
class RecordingTable : public CGUIEntryDataTable {
public:
    using CGUIEntryDataTable::CGUIEntryDataTable;
    // Column changes, sorting and width updates are only written down, without running the base's
    // work, whereas relayout, row copy and resize also pass on to the base because the geometry
    // tests need their results.
    void OnColumnsChanged() override { done.push_back("columns"); }
    void Relayout() override {
        done.push_back("relayout");
        CGUIEntryDataTable::Relayout();
    }
    void RefreshDisplayedRows() override {
        done.push_back("copy");
        CGUIEntryDataTable::RefreshDisplayedRows();
    }
    void SortRows() override { done.push_back("sort"); }
    void UpdateColumnWidths() override { done.push_back("widths"); }
    void Resize() override {
        done.push_back("resize");
        CGUIEntryDataTable::Resize();
    }
    // Names in the order they ran. MakeTable's first tick adds its own, so a test clears this
    // before the part it checks.
    std::vector<std::string> done;
};

class TableElementTest : public ::testing::Test {
protected:
    void SetUp() override {
        // CBigRect takes top, bottom, left, right: this canvas is 400 high and 1200 wide.
        InitCanvas(CBigRect(0, 400, 0, 1200));
        InitLibraryTextMetrics();
        gLibraryAlbumArtSizeStep = 3;
        SetThemeColor(u"kRGBSongUnselectedBG", u"0x202020");
        SetThemeColor(u"kRGBSongUnselectedBGOdd", u"0x282828");
        SetThemeColor(u"kRGBTextDividingLine", u"0x404040");
        // With these two columns the title spans x 0 to 200 and the artist 200 to 350; the hit,
        // divider and cursor tests rely on those edges.
        model.RemoveAllColumns();
        model.AddColumn(kFieldTitle, 200, true);
        model.AddColumn(kFieldArtist, 150, true);
        model.SetModified(false);
    }
    void TearDown() override {
        // The table and its rows go first, while the entries they show still have the fixture's
        // reference.
        table.reset();
        for (CEntry* entry : entries) entry->Release();
        DiscardPostedMessages();
        InitLibraryTextMetrics();
        FreeCanvas();
    }
    // A table showing the view rectangle, laid out by its first tick.
    void MakeTable(const CBigRect& view, int32_t mode) {
        // May be called repeatedly in one test: the former table and its rows are destroyed, while
        // their entries stay in the fixture's list until TearDown.
        table = std::make_unique<RecordingTable>(&model);
        // The height starts at 0 and is worked out by the tick from the header and the rows.
        table->SetBounds(view.left, view.top, view.right - view.left, 0);
        table->mViewport = view;
        table->SetLayoutMode(mode);
        table->Tick();
    }
    // Needs MakeTable first. The fixture keeps one reference to each entry for TearDown to
    // release, and the table is handed the row. Titles repeat after 26 rows. The closing tick
    // brings the layout up to date, so callers can measure at once.
    void AddRows(int32_t count, int32_t* draws = nullptr) {
        for (int32_t i = 0; i < count; ++i) {
            auto* entry = new CEntry;
            entry->AddRef();
            entry->SetFieldText(kFieldTitle, (u"Title " + std::u16string(1, char16_t(u'a' + i % 26))).c_str(), false);
            entries.push_back(entry);
            table->AppendRow(draws ? new CountingRow(entry, table.get(), draws) : new CGUIEntryData(entry, table.get()));
        }
        table->Tick();
    }
    static void Draw(CGUIElement& element) {
        BeginDrawToTarget();
        element.Draw();
        EndDrawToTarget();
    }

    ColorManagerState colours;
    CEntryDataTable model;
    // Declared after the model it points to, so that it would be destroyed before it even without
    // TearDown's reset.
    std::unique_ptr<RecordingTable> table;
    std::vector<CEntry*> entries;
};

TEST_F(TableElementTest, TileModesFitTheirTilesToTheContentWidth) {
    const int32_t f = gLibraryText.fontSize;
    ASSERT_EQ(f, 17);
    // Tall tiles, A 120: a base width of 152, six to a row of 1000, the rest shared out.
    MakeTable(CBigRect(0, 300, 0, 1000), 3);
    // Six tiles of 152 take 912 of the 1000, and a seventh would need 1064. Sharing out the width
    // gives 1000 / 6 = 166 each.
    EXPECT_EQ(table->GetTilesPerRow(), 6);
    EXPECT_EQ(table->GetTileWidth(), 166);
    EXPECT_EQ(table->GetRowHeight(), 120 + 2 * f + 4);

    // Wide tiles narrower than one unit (A + 9F + 16) take the whole width in one tile.
    const int32_t unit = GetLibraryArtEdge(2, 3) + 9 * f + 16;
    MakeTable(CBigRect(0, 300, 0, unit - 1), 2);
    EXPECT_EQ(table->GetTilesPerRow(), 1);
    EXPECT_EQ(table->GetTileWidth(), unit - 1);
    // The 5 left over are too few for a third tile.
    MakeTable(CBigRect(0, 300, 0, 2 * unit + 5), 2);
    EXPECT_EQ(table->GetTilesPerRow(), 2);
    // Mode 1 is laid out as wide tiles with an art edge of its own.
    MakeTable(CBigRect(0, 300, 0, 1000), 1);
    EXPECT_EQ(table->GetTileLayout().art.right - table->GetTileLayout().art.left, 80);
    // With F at 17 the unit is 80 + 153 + 16 = 249, so four tiles fit.
    EXPECT_EQ(table->GetTilesPerRow(), 1000 / (80 + 9 * f + 16));

    // The lists: one row per entry, F high (A with art).
    MakeTable(CBigRect(0, 300, 0, 1000), 4);
    EXPECT_EQ(table->GetRowHeight(), 60);
    MakeTable(CBigRect(0, 300, 0, 1000), 0);
    EXPECT_EQ(table->GetRowHeight(), f);
}

TEST_F(TableElementTest, ALargerLibraryFontTakesEffectAtTheNextTick) {
    MakeTable(CBigRect(0, 300, 0, 1000), 0);
    AddRows(3);
    ASSERT_TRUE(SetLibraryFontSize(20));
    DispatchPostedMessages();
    EXPECT_EQ(table->GetRowHeight(), 17) << "nothing before the tick";
    table->Tick();
    EXPECT_EQ(table->GetRowHeight(), 20);
    EXPECT_EQ(table->GetHeaderHeight(), 18);
    for (CGUIEntryData* row : table->GetAllRows()) EXPECT_EQ(row->GetRowHeight(), 20);
    // The header counts towards the element's height: 60 for the rows and 18 for the header.
    EXPECT_EQ(table->GetRect().bottom - table->GetRect().top, 3 * 20 + 18);
}

TEST_F(TableElementTest, RequestsBetweenTwoTicksRunOnceEachInOrder) {
    MakeTable(CBigRect(0, 300, 0, 1000), 0);
    table->done.clear();
    // The requests are made in a different order from the one expected and three times over, so
    // the result shows that the tick sets the order and merges repeats. The model's modified flag
    // is what brings "columns".
    for (int i = 0; i < 3; ++i) {
        table->RequestResize();
        table->RequestColumnWidthUpdate();
        table->RequestSort();
        table->RequestDisplayCopy();
        table->RequestRelayout();
        model.SetModified(true);
    }
    table->Tick();
    EXPECT_EQ(table->done, (std::vector<std::string>{"columns", "relayout", "copy", "sort", "widths", "resize"}));
    table->done.clear();
    table->Tick();
    EXPECT_TRUE(table->done.empty());
}

TEST_F(TableElementTest, ShowAndActivateRunThePendingWorkAndActivateShowsAgainWhatWasVisible) {
    MakeTable(CBigRect(0, 300, 0, 1000), 0);
    table->done.clear();
    table->RequestSort();
    table->Show();
    EXPECT_EQ(table->done, std::vector<std::string>{"sort"}) << "before it draws";

    // The second case shows that Activate goes by the visibility at Deactivate and doesn't simply
    // show the table.
    struct Case {
        bool visibleAtDeactivate;
        bool visibleAfterActivate;
    } cases[] = {{true, true}, {false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.visibleAtDeactivate);
        table->SetVisible(c.visibleAtDeactivate);
        table->Deactivate();
        EXPECT_FALSE(table->IsActive());
        table->SetVisible(false);  // the panel hid it meanwhile
        table->done.clear();
        table->RequestRelayout();
        table->Activate();
        EXPECT_EQ(table->done, std::vector<std::string>{"relayout"});
        EXPECT_EQ(table->IsVisible(), c.visibleAfterActivate);
        EXPECT_TRUE(table->IsActive());
    }
    table->Deactivate();
}

TEST_F(TableElementTest, PointsFindTheirRowTileAndCell) {
    // The table's top is at 0, so the header covers y 0 to h - 1 and row i starts at h + 17 * i.
    const int32_t h = LibraryHeaderHeight();
    MakeTable(CBigRect(0, 300, 0, 1000), 0);
    AddRows(5);
    EXPECT_EQ(table->IndexAtPoint(10, h - 1), -1);
    EXPECT_EQ(table->RowAtPoint(10, h + 17 * 2 + 3), table->GetDisplayedRows()[2]);
    EXPECT_EQ(table->RowAtPoint(10, h + 17 * 5 + 3), nullptr) << "below the last row";
    // A drop below the five rows is held to the last index, 4, where RowAtPoint finds nothing.
    EXPECT_EQ(table->DropIndexAtPoint(10, h + 17 * 9), 4);
    int32_t cellX = 0;
    CBigRect cell;
    EXPECT_EQ(table->CellAtPoint(230, h + 17 + 8, &cellX, nullptr, &cell), kFieldArtist);
    EXPECT_EQ(cellX, 30);
    EXPECT_EQ(cell.left, 200);
    EXPECT_EQ(table->CellAtPoint(100, h + 8), kFieldTitle);
    EXPECT_EQ(table->CellAtPoint(400, h + 8), 0) << "right of the columns";

    MakeTable(CBigRect(0, 300, 0, 1000), 3);
    AddRows(8);
    const int32_t r = table->GetRowHeight();
    // Eight rows have indices 0 to 7, so 8 is past the end: IndexAtPoint answers from the geometry
    // alone, and its result must be checked against the row count before use.
    EXPECT_EQ(table->IndexAtPoint(166 * 2 + 5, h + r + 5), 6 + 2);
    const CBigRect tile = table->GetTileRect(7);
    EXPECT_EQ(tile.left, 166);
    EXPECT_EQ(tile.top, h + r);
}

TEST_F(TableElementTest, OnlyTheRowsInViewAreDrawnAndTheViewFollowsARow) {
    int32_t draws = 0;
    const int32_t h = LibraryHeaderHeight();
    MakeTable(CBigRect(0, 100, 0, 400), 0);
    CGUIScrollBar bar(CBigRect(0, 100, 400, 412), CGUIScrollBar::kVertical);
    bar.mTarget = table.get();
    table->mVerticalBar = &bar;
    AddRows(1000, &draws);
    EXPECT_EQ(table->GetRect().bottom - table->GetRect().top, 1000 * 17 + h);
    Draw(*table);
    // Five whole rows fit in 100, and the margin of three allows for rows cut off at the edges.
    EXPECT_LE(draws, 100 / 17 + 3);
    EXPECT_GE(draws, 100 / 17);

    // Without centring, the view moves just far enough: a row below it ends at the bottom edge, a
    // row above it comes to the top.
    table->ScrollIndexIntoView(500, false);
    EXPECT_EQ(table->GetRect().top + h + 500 * 17 + 17, 100) << "row 500 ends at the view's bottom";
    table->ScrollIndexIntoView(20, false);
    // The row itself lies h further down, clear of the header that covers the top of the view.
    EXPECT_EQ(table->GetRect().top + 20 * 17, 0) << "row 20 starts just below the header";
    table->ScrollIndexIntoView(300, true);
    // The middle is taken over the full view height of 100, header included.
    EXPECT_EQ(table->GetRect().top + h + 300 * 17 + 17 / 2, 50) << "centred";
    draws = 0;
    Draw(*table);
    EXPECT_LE(draws, 100 / 17 + 3);
    // The bar is a local and ends before the fixture's table does, so the table must not keep
    // pointing to it.
    table->mVerticalBar = nullptr;
}

TEST_F(TableElementTest, AnEmptyTableDrawsBandsAndDividersToTheBottomAndTheDropMarkerUnderTheHeader) {
    const int32_t h = LibraryHeaderHeight();
    SetThemeColor(u"kRGBTitleBarBG", u"0x505050");
    MakeTable(CBigRect(0, 200, 0, 500), 0);
    Draw(*table);
    // x 450 is right of the last column, which ends at 350, so the band has to run on past the
    // content.
    EXPECT_EQ(CanvasPixel(450, h / 2), 0x505050u) << "the header's band";
    for (int32_t band = 0; band < (200 - h) / 17; ++band) {
        const int32_t y = h + band * 17 + 5;
        EXPECT_EQ(CanvasPixel(100, y), band % 2 ? kOdd : kEven) << band;
        EXPECT_EQ(CanvasPixel(200, y), kDivider) << "between the columns, band " << band;
        EXPECT_EQ(CanvasPixel(350, y), kDivider) << "closing the content, band " << band;
        EXPECT_EQ(CanvasPixel(450, y), band % 2 ? kOdd : kEven) << "on to the view's edge, band " << band;
    }

    table->SetDropMarkerShown(true);
    // The pointer is inside the header, yet the marker goes to the first place a row can take.
    table->SetMousePosition(50, 2);
    Draw(*table);
    EXPECT_EQ(CanvasPixel(50, h), 0x666666u) << "on the header's bottom edge";
    EXPECT_EQ(CanvasPixel(50, h - 1), 0x333333u);
    AddRows(2);
    // The pointer is far below the two rows, and the marker is held to the end of the last one, h
    // + 34.
    table->SetMousePosition(50, 150);
    Draw(*table);
    EXPECT_EQ(CanvasPixel(50, h + 2 * 17), 0x666666u) << "under the last row";
}

}  // namespace

namespace {

// The edge at 200 reacts 3 pixels to its left but not 4, and only within the header. The cases
// share one table, so the third also shows that a tick takes back the request made by the one
// before.
TEST_F(TableElementTest, ThePointerOnAColumnEdgeAsksForTheResizeCursor) {
    MakeTable(CBigRect(0, 200, 0, 500), 0);
    const int32_t h = LibraryHeaderHeight();
    struct Case {
        int32_t x, y;
        bool wanted;
    } cases[] = {{200, h / 2, true}, {197, h / 2, true}, {196, h / 2, false}, {200, h + 10, false}, {100, h / 2, false}};
    for (const Case& c : cases) {
        table->SetMousePosition(c.x, c.y);
        table->Tick();
        EXPECT_EQ(gViewCursor.resizeWanted, c.wanted) << c.x << "," << c.y;
    }
    // The cursor state is global and would otherwise carry over into later tests.
    gViewCursor.resizeWanted = false;
}

}  // namespace
