// CGUIEntryData: a row of a library table. It shows one entry as a row of cells or as a tile and knows
// whether it is selected. The table decides where rows go and asks them to draw and answer; a row
// only draws itself. A row registers itself with its entry, and an entry that dies while a row shows
// it detaches itself from that row first. A row is no element of the window's tree (the table draws
// it and routes its input), so that a table of 100 000 rows keeps only what a row needs: the links of
// a tree (the play history's) are kept by the rows of a tree alone (CGUITreeEntryData), and a flat
// list's rows carry none.
//
// Also here: the tile geometry the table lays out, and the cell rectangles of a row or tile by which
// the table hit-tests, edits and draws cells.
//
// GUI thread only.
#pragma once

#include "core/BigRect.h"
#include "media/Entry.h"

#include <cstdint>
#include <vector>

class CEntryDataColumn;
class CGUIEntryDataTable;

// The rectangles of one tile (or row), relative to its top-left corner. In the list modes only the
// tile's height, the row height, is used.
struct EntryTileLayout {
    CBigRect iconArea;
    CBigRect art;
    CBigRect titleArea;
    CBigRect fieldsArea;
    CBigRect tile;
    int32_t fieldsPerLine = 1;
};

// The rectangle of a column's cell inside a row or tile, relative to its corner: in the list modes
// (0 and 4) the column's span from xOffset, F high and vertically centred; in the tile modes (1 to 3)
// the title and artist in the title area, the other user columns on the fields grid (lineIndex counts
// them), the fixed columns in the icon area. False for a column that has no cell there (the artist in
// a title area less than two lines high) and for any other mode.
bool GetEntryCellRect(const CEntryDataColumn& column, int32_t layoutMode, int32_t lineIndex, int32_t xOffset,
                      const EntryTileLayout& layout, CBigRect& cell);

class CGUIEntryData : public CEntryView {
public:
    // The row becomes the entry's attached view; it belongs to the table, which may be null.
    CGUIEntryData(CEntry* entry, CGUIEntryDataTable* table = nullptr);
    // Tells the entry that no row shows it any more.
    ~CGUIEntryData() override;

    // The entry becomes the detached entry; the row shows no entry.
    void DetachEntry() override;
    // The row's cells across the columns, in font 10 on the row's band colour.
    virtual void DrawRow(int32_t x, int32_t y, const CBigRect& tile, const std::vector<CEntryDataColumn*>& columns,
                         bool focused, bool odd);
    // Tiles of the tile modes; rows of tables without tiles draw none.
    virtual void DrawWideTile(int32_t x, int32_t y, const std::vector<CEntryDataColumn*>& columns, bool focused,
                              const EntryTileLayout& layout);
    virtual void DrawTallTile(int32_t x, int32_t y, const std::vector<CEntryDataColumn*>& columns, bool focused,
                              const EntryTileLayout& layout);
    // Each column's cell left to right from x, with a divider left of every cell but the first.
    virtual void DrawCells(int32_t x, int32_t y, const CBigRect& tile, const std::vector<CEntryDataColumn*>& columns,
                           uint32_t background, uint32_t textColor, bool focused, bool flag);
    virtual int32_t GetRowHeight() { return mRowHeight; }
    virtual void SetRowHeight(int32_t height) { mRowHeight = height; }
    // The row's height; a tree row adds its children's.
    virtual int32_t GetTotalHeight() { return mRowHeight; }
    // A click or release inside a cell that the row handles itself; the base handles none.
    virtual bool OnCellClick(int32_t fieldId, int32_t x, int32_t y, uint16_t modifiers);
    virtual bool OnCellRelease(int32_t fieldId, int32_t x, int32_t y);
    CEntry* GetEntry() const { return mDetached ? nullptr : mEntry; }
    // The serial number of the entry the row was made with, read without reaching the entry: the
    // sorts of 100 000 rows would otherwise visit every entry's memory to tell it from a newer one.
    uint64_t GetEntrySerialNumber() const { return mEntrySerialNumber; }
    CEntry* GetDetachedEntry() const { return mDetached ? mEntry : nullptr; }
    // A change asks the table for a redraw.
    virtual void SetSelected(bool selected);
    // The row looks different now: its table draws again.
    void AskTableToRedraw();
    // Whether the table shows the row; every row does unless its kind hides some.
    virtual bool IsVisible() { return true; }
    virtual bool IsSelected() { return mSelected; }
    // The cached pixel width of the cell's text; 0 without an entry.
    virtual int32_t GetCellContentWidth(int32_t fieldId);
    // The field a column shows, and the field an edit of that column changes.
    virtual int32_t GetFieldForColumn(int32_t fieldId) { return fieldId; }
    virtual int32_t GetEditFieldForColumn(int32_t fieldId) { return GetFieldForColumn(fieldId); }
    virtual bool IsCollapsed() { return false; }
    virtual void SetCollapsed(bool) {}
    // Deletes the children, each after its own; a row of a flat list has none.
    virtual void DeleteChildren() {}
    // What the table's delete key does to the row's entry; the base has nothing to delete.
    virtual bool DeleteItem() { return true; }
    virtual void ForgetCellWidth(int32_t fieldId);
    // Whether a cell's width is its entry's text width of the column's own field, as the base row
    // measures and forgets it, so that another thread may measure it from the entry alone.
    virtual bool MeasuresCellsByEntryField() const { return true; }
    // The row's band: the selection colours, else the odd or even band.
    virtual uint32_t GetBackgroundColor(bool focused, bool flag, bool odd);
    virtual uint32_t GetTextColor(bool focused);
    virtual int32_t GetCellIndent(int32_t) { return 0; }
    // The cell x .. x + width, y .. y + height: the background (when given), the divider left of it
    // (when not first) and, with drawText, the entry's text of the column's field.
    virtual void DrawCell(int32_t fieldId, int32_t x, int32_t y, int32_t width, int32_t height, const uint32_t* background,
                          uint32_t textColor, bool focused, bool flag, bool drawText, bool notFirst);
    // The text left-aligned 4 pixels inside the cell, one line at the cell's text position.
    virtual void DrawCellText(const CBigRect& cell, const char16_t* text);

    CGUIEntryDataTable* GetOwnerTable() const { return mOwnerTable; }

protected:
    // The row shows no entry from now on, nor keeps a detached one (a row letting go of its entry
    // as it goes).
    void ForgetEntry() {
        mEntry = nullptr;
        mDetached = false;
    }

    CGUIEntryDataTable* mOwnerTable = nullptr;

private:
    // The entry shown, or once detached (mDetached) the detached entry: a row is either, and a table
    // of 100 000 rows keeps one pointer for both.
    CEntry* mEntry = nullptr;
    uint64_t mEntrySerialNumber = 0;

protected:
    int32_t mRowHeight = 0;
    bool mSelected = false;

private:
    bool mDetached = false;
};

// A row of a tree (the play history's): it may hold child rows, which it shows in its table after
// itself while it is expanded.
class CGUITreeEntryData : public CGUIEntryData {
public:
    using CGUIEntryData::CGUIEntryData;
    // The children are let go of, not deleted.
    ~CGUITreeEntryData() override;

    CGUITreeEntryData* GetParentRow() const { return mParentRow; }
    const std::vector<CGUITreeEntryData*>& GetChildren() const { return mChildren; }
    // Appends the child; an expanded row shows its children at once.
    void AddChild(CGUITreeEntryData* child);
    void RemoveChild(CGUITreeEntryData* child);
    bool HasChild(CGUITreeEntryData* child) const;
    int32_t CountDescendants() const;
    void DeleteChildren() override;
    CGUIEntryData* ShowChildren() { return ShowOrHideChildren(true); }
    CGUIEntryData* HideChildren() { return ShowOrHideChildren(false); }
    // Puts the children (and their shown descendants) into the table after this row, or takes them
    // out; the last row handled, this one without children.
    CGUIEntryData* ShowOrHideChildren(bool show);

private:
    CGUITreeEntryData* mParentRow = nullptr;
    std::vector<CGUITreeEntryData*> mChildren;
};


// Fills the rectangle with 0xRRGGBB in the current context.
void FillRectRgb(const CBigRect& rect, uint32_t rgb);
// A one-pixel line from (x0, y0) to (x1, y1), both ends included, in 0xRRGGBB.
void DrawLineRgb(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t rgb);
