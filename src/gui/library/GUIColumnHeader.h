// CGUIColumnHeader: the strip of column titles above a library table. It shows one
// CGUIEntryDataColumn per column of the table's model, in the model's order; the user resizes a
// column by dragging its right edge, moves a chosen column by dragging its title, sorts by clicking a
// title, and picks the shown columns in the "Columns..." menu (right click). The table keeps the
// model's columns and the header in step.
//
// The header walks the model's columns under the model's column lock. GUI thread only.
#pragma once

#include "gui/GUIElement.h"

#include <cstdint>
#include <memory>
#include <vector>

class CEntryDataColumn;
class CGUIEntryDataTable;
class CGUIPopupMenu;

// One column title of the header. It holds a reference to its model column.
class CGUIEntryDataColumn : public CGUIElement {
public:
    explicit CGUIEntryDataColumn(CEntryDataColumn* column);
    ~CGUIEntryDataColumn() override;

    // The title on the header's band (the sorted column's own colours), dividers at its edges.
    void Draw() override;
    // Right and bottom edges excluded.
    bool HitTest(int32_t x, int32_t y) override;
    // The column's minimum width.
    int32_t GetLayoutWidth() override;
    // The minimum width becomes the title's width in the library font plus 8 (16 without a title);
    // the maximum and the width are raised to it.
    void MeasureTitle();

    CEntryDataColumn* GetColumn() const { return mColumn; }

private:
    CEntryDataColumn* mColumn;
    bool mMeasured = false;
};

class CGUIColumnHeader : public CGUIElement {
public:
    // A press moving this far (in x or y) moves the column instead of sorting by it.
    static constexpr int32_t kMoveDistance = 8;
    // How near a column's right edge a press grabs it.
    static constexpr int32_t kEdgeReach = 4;

    explicit CGUIColumnHeader(CGUIEntryDataTable* owner);
    ~CGUIColumnHeader() override;

    // One element per model column in the model's order (new ones measured at once), then the layout.
    void SyncColumns();
    void RemeasureTitles();
    // At (x, y), as wide as the columns or the owner's view, whichever is wider, one header high.
    void PlaceHeader(int32_t x, int32_t y);
    virtual void SetHeaderRect(const CBigRect& rect);
    void LayoutColumns();
    // 1 plus the widths of the columns.
    int32_t GetTotalWidth();
    virtual int32_t GetColumnWidth(int32_t fieldId);
    // The column whose right edge is within reach of the point (list modes only).
    CGUIEntryDataColumn* BorderAt(int32_t x, int32_t y);
    CGUIEntryDataColumn* ElementAtPoint(int32_t x, int32_t y);
    // The column a dragged column goes after: never before the fixed columns.
    CGUIEntryDataColumn* DropTargetElement(int32_t x, int32_t y);
    void MoveColumnElement(CGUIEntryDataColumn* element, CGUIEntryDataColumn* after);
    // The model column is going away: its element goes, and its menu item is unticked.
    void RemoveColumnElement(CEntryDataColumn* column);
    // The sorted column turns its direction; another column becomes the sorted one in the direction
    // it last had.
    void SortByElement(CGUIEntryDataColumn* element);
    // The "Columns..." menu, made once; its items are the column titles the owner offers.
    CGUIPopupMenu* CreateColumnsMenu();
    CGUIPopupMenu* GetColumnsMenu() const { return mMenu.get(); }

    void Draw() override;
    bool HitTest(int32_t x, int32_t y) override;
    // A right press opens the menu; a press on an edge starts a resize, on a title a move or a sort.
    // False: the table still takes the press.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;

    const std::vector<CGUIEntryDataColumn*>& GetElements() const { return mElements; }
    void SetLayoutMode(int32_t mode) { mLayoutMode = mode; }
    bool IsMoving() const { return mMoving; }
    bool IsResizing() const { return mResizing; }
    // The history panel's titles do not sort.
    bool mClickToSort = true;

private:
    // The width a column takes in the header: its own in the list modes, its minimum in the tiles.
    int32_t ElementWidth(CGUIEntryDataColumn* element);
    bool IsListMode() const { return mLayoutMode == 0 || mLayoutMode == 4; }

    std::vector<CGUIEntryDataColumn*> mElements;  // owned
    CGUIEntryDataColumn* mPressed = nullptr;
    bool mMoving = false;
    bool mResizing = false;
    CGUIEntryDataTable* mOwner;
    std::unique_ptr<CGUIPopupMenu> mMenu;
    int32_t mLayoutMode = 0;
    int32_t mPressX = 0;
    int32_t mPressY = 0;
};
