// CGUIEntryDataTable: the scrolled table element of the library browser, showing the rows of one
// entry table model in one of five layout modes: 0 a plain list, 4 a list with album art, 1 and 2
// wide tiles, 3 tall tiles. It owns its row elements (all rows) and keeps the order they are shown in
// (the displayed rows); rows are found by their entry through an index, so that many rows arrive in
// linear time. Costly work (relayout, the copy of the displayed rows, sorting, column widths, resizing)
// is only requested when it is asked for; the frame tick's Update runs each request once, in a fixed
// order, however many came in between.
//
// Drawing holds the model's column list lock and then the model lock. GUI thread only.
#pragma once

#include "core/MessageReceiver.h"
#include "gui/GUIScrolledWindow.h"
#include "gui/library/GUIEntryData.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class CEntry;
class CEntryDataColumn;
class CEntryDataTable;
class CGUIColumnHeader;

// The album-art edge of a layout mode at an art size step (1 to 5; others count as 1).
int32_t GetLibraryArtEdge(int32_t layoutMode, int32_t artSizeStep);

class CGUIEntryDataTable : public CGUIScrolledWindow, public CMessageReceiver {
public:
    // The model is not owned. A relayout is pending from the start.
    explicit CGUIEntryDataTable(CEntryDataTable* model);
    // Deletes every row (and the hidden children of collapsed rows).
    ~CGUIEntryDataTable() override;

    CEntryDataTable* GetModel() const { return mModel; }

    // Gives the row the row height and appends it to all rows, which own it.
    virtual bool AppendRow(CGUIEntryData* row);
    // After the previous row (at the front when it is not in the table); false for no row or when a
    // row shows the row's entry already.
    virtual bool InsertRowAfter(CGUIEntryData* row, CGUIEntryData* previous);
    // Takes the row out of all rows without deleting it; false when it is not there.
    virtual bool RemoveRow(CGUIEntryData* row);
    virtual bool HasRowForEntry(CEntry* entry);
    CGUIEntryData* FindRowForEntry(CEntry* entry);
    // The entry goes away from its row: the index lets go of it.
    void ForgetRowEntry(CEntry* entry, CGUIEntryData* row);
    // The displayed rows become a copy of all rows.
    virtual void RefreshDisplayedRows();

    // Requests, each run once by the next Update.
    void RequestDisplayCopy() { mDisplayCopyPending = true; }
    void RequestRelayout() { mRelayoutPending = true; }
    void RequestResize() { mResizePending = true; }
    void RequestColumnWidthUpdate() { mWidthUpdatePending = true; }
    void RequestSort() { mSortPending = true; }
    // The pending work in its order: model changes, relayout, display copy, sort, column widths,
    // resize.
    virtual void Update();
    void Tick() override;

    // Ends an open edit, stores the mode and lays the table out again at the next Update.
    virtual void SetLayoutMode(int32_t mode);
    int32_t GetLayoutMode() const { return mLayoutMode; }
    // The row height, tile size and tile rectangles of the layout mode.
    virtual void Relayout();
    // The element's size from its content.
    virtual void Resize();
    // All rows in the order of the model's sort column and direction, then shown in that order;
    // nothing without a model or a sort column.
    virtual void SortRows();
    // Each column as wide as its widest cell (within its bounds), unless the user set it wider; the
    // status and colour columns at their minimum, the art column at the art edge.
    virtual void UpdateColumnWidths();
    // The header follows the model's columns, the menu its ticks, and the rows are sorted again.
    virtual void OnColumnsChanged();
    // The model takes the header's order of the columns.
    virtual void ApplyHeaderOrder();
    // The model's columns changed through the header; the track list saves them.
    virtual void MarkColumnsChanged() {}
    // The ticks of the "Columns..." menu become the model's columns (at the next attached Update).
    virtual void ApplyColumnsMenu();
    void RequestApplyColumnsMenu() { mColumnsMenuPending = true; }
    // Each menu item with a column title is ticked when the model has that column.
    void SyncColumnsMenu();
    // The menu's titles become columns the user chose.
    void MarkMenuColumns();
    CGUIColumnHeader* GetHeader() const { return mHeader.get(); }
    virtual int32_t GetContentWidth();
    virtual int32_t GetContentHeight();
    // The height of the column header's band (0 without a header).
    virtual int32_t GetHeaderHeight();
    // The width of all columns side by side.
    int32_t GetColumnsWidth();

    // The displayed index under a point (-1 above the rows; may be past the last row).
    int32_t IndexAtPoint(int32_t x, int32_t y);
    CGUIEntryData* RowAtPoint(int32_t x, int32_t y);
    // Where a drop at the point inserts: held to the last row, -1 above the first.
    int32_t DropIndexAtPoint(int32_t x, int32_t y);
    // The rectangle of a displayed index (of a tile, or of a row one tile width wide).
    CBigRect GetTileRect(int32_t index);
    // The field id of the column whose cell holds the point (0 for none), with the point relative to
    // the cell and the cell's rectangle.
    int32_t CellAtPoint(int32_t x, int32_t y, int32_t* cellX = nullptr, int32_t* cellY = nullptr,
                        CBigRect* cellRect = nullptr);

    void ScrollIndexIntoView(int32_t index, bool centre);
    void ScrollRowIntoView(CGUIEntryData* row, bool centre);

    void SetSize(int32_t width, int32_t height) override;
    void SetViewRect(const CBigRect& rect) override;
    void DrawContent(const CBigRect& viewport) override;
    virtual void DrawTableRows(const CBigRect& update);
    virtual void DrawWideTiles(const CBigRect& update);
    virtual void DrawTallTiles(const CBigRect& update);
    // The insertion point of a drop under the last mouse position: a line under a row, or beside a
    // tile.
    virtual void DrawDropMarker();
    void SetDropMarkerShown(bool shown) { mDropMarkerShown = shown; }
    void SetMousePosition(int32_t x, int32_t y) { mLastMouseX = x; mLastMouseY = y; }

    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;
    // Presses on the header go to it while the button is held; an answered release applies the
    // header's column order to the model.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    void SetFocused(bool focused) override { mFocused = focused; mNeedsRedraw = true; }
    bool IsFocused() override { return mFocused; }

    int32_t GetRowCount() const { return static_cast<int32_t>(mAllRows.size()); }
    const std::vector<CGUIEntryData*>& GetAllRows() const { return mAllRows; }
    const std::vector<CGUIEntryData*>& GetDisplayedRows() const { return mDisplayedRows; }
    int32_t GetRowHeight() const { return mRowHeight; }
    int32_t GetTilesPerRow() const { return mTilesPerRow; }
    int32_t GetTileWidth() const { return mTileWidth; }
    const EntryTileLayout& GetTileLayout() const { return mLayout; }

protected:
    void RequestRowWork();
    // The band above the rows that the header covers.
    int32_t HeaderBand() { return GetHeaderHeight(); }
    void DrawMarkerLines(bool vertical, int32_t at, int32_t from, int32_t to);
    // Calls visit (menu, title, field, checked) for each "Columns..." item whose title names a field.
    template <typename Visit>
    void ForEachMenuColumn(Visit visit);
    void LayoutWideTiles(const std::vector<CEntryDataColumn*>& columns, int32_t art);
    void LayoutTallTiles(const std::vector<CEntryDataColumn*>& columns, int32_t art);
    // The tiles from the first the view shows to the last, each drawn by the function.
    template <typename DrawOne>
    void DrawTiles(const CBigRect& update, DrawOne drawOne);

    CEntryDataTable* mModel = nullptr;
    std::unique_ptr<CGUIColumnHeader> mHeader;
    std::vector<CGUIEntryData*> mAllRows;
    std::vector<CGUIEntryData*> mDisplayedRows;
    // The row of each entry that has one (an entry shows in one row of a table).
    std::unordered_map<CEntry*, CGUIEntryData*> mRowOfEntry;

    bool mResizePending = false;
    bool mRelayoutPending = true;
    bool mWidthUpdatePending = false;
    bool mDisplayCopyPending = false;
    bool mSortPending = false;
    bool mColumnsMenuPending = false;
    bool mHeaderPressed = false;
    // The cells are measured again at the next width update (the font or the art size changed).
    bool mRemeasure = false;
    bool mArtColumnShown = false;
    bool mRelayoutOnArtChange = true;
    bool mDropMarkerShown = false;
    bool mFocused = false;
    int32_t mLastMouseX = 0;
    int32_t mLastMouseY = 0;
    int32_t mColumnMoveMarker = -1;
    int32_t mLayoutMode = 0;
    int32_t mRowHeight = 0;
    int32_t mTilesPerRow = 1;
    int32_t mTileWidth = 1;
    EntryTileLayout mLayout;
};
