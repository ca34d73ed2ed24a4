/*
 * Shows a table model's columns as a strip of titles and lets the mouse resize, reorder and sort
 * them. Each element holds a counted reference to its model column; width and sort state live in
 * that column, while the left-to-right order is that of mElements. SyncColumns brings the elements
 * in line with the model, and LayoutColumns must follow a change of width or order to move the
 * rectangles. A mouse gesture runs from OnMouseDown, which picks resize or press, through
 * OnMouseDrag to OnMouseUp, which finishes it and broadcasts the result.
 */
#include "gui/library/GUIColumnHeader.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/InputState.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIEntryData.h"
#include "gui/library/GUIEntryDataTable.h"
#include "gui/panels/GUIPopupMenu.h"
#include "library/EntryDataTable.h"
#include "media/EntryData.h"

#include <algorithm>

namespace {

// A title as it is, on one line, centred in the band's height.
constexpr uint32_t kTitleFormat = 0x0824;

}  // namespace

CGUIEntryDataColumn::CGUIEntryDataColumn(CEntryDataColumn* column) : mColumn(column) {
    // The reference keeps the column alive for this element even after the model drops it; the
    // destructor gives it back.
    if (mColumn) mColumn->AddRef();
}

CGUIEntryDataColumn::~CGUIEntryDataColumn() {
    if (mColumn) mColumn->Release();
}

void CGUIEntryDataColumn::MeasureTitle() {
    if (!mColumn) return;
    const char16_t* title = GetEntryFieldDisplayName(mColumn->mFieldId);
    CTextMeasureScope measuring;
    SelectFont(kLibraryTextFont);
    // The extra 8 pixels are the 4 pixel margins that Draw leaves on either side. A title 50
    // pixels wide needs 58; a column without a title gets 16.
    const int32_t minimum = title && *title ? GetTextWidth(title) + 8 : 16;
    mColumn->mMinWidth = minimum;
    // Widths are only ever raised here: with a minimum of 58 a width of 40 becomes 58, while 120
    // stays.
    mColumn->mMaxWidth = std::max(mColumn->mMaxWidth, minimum);
    mColumn->mWidth = std::max(mColumn->mWidth, minimum);
    mMeasured = true;
}

int32_t CGUIEntryDataColumn::GetLayoutWidth() { return mColumn ? mColumn->mMinWidth : 0; }

bool CGUIEntryDataColumn::HitTest(int32_t x, int32_t y) {
    // The right and bottom edges are left out, so the pixel where two columns meet belongs to the
    // right one alone.
    return x >= mRect.left && x < mRect.right && y >= mRect.top && y < mRect.bottom;
}

void CGUIEntryDataColumn::Draw() {
    // Nothing is drawn until MeasureTitle has run.
    if (!mColumn || !mMeasured) return;
    const bool sorted = mColumn->mSorted;
    const uint32_t background = GetThemeColor(sorted ? kRGBTitleBarSelectedBG : kRGBTitleBarBG);
    const uint32_t text = GetThemeColor(sorted ? kRGBSelectedTitleBarText : kRGBTitleBarText);
    const uint32_t divider = GetThemeColor(kRGBTitleBarDivider);
    FillRectRgb(mRect, background);
    if (mColumn->mFieldId != kFieldStatus) DrawLineRgb(mRect.left, mRect.top, mRect.left, mRect.bottom - 1, divider);
    if (const char16_t* title = GetEntryFieldDisplayName(mColumn->mFieldId); title && *title) {
        uint8_t textRgb[3];
        uint8_t backgroundRgb[3];
        ColorToRgbBytes(text, textRgb);
        ColorToRgbBytes(background, backgroundRgb);
        SetTextColors(textRgb, backgroundRgb);
        SelectFont(kLibraryTextFont);
        CBigRect box(mRect.top - 1, mRect.bottom - 1, mRect.left + 4, mRect.right - 4);
        if (box.right > box.left) DrawTextInRect(title, &box, kTitleFormat);
    }
    DrawLineRgb(mRect.right - 1, mRect.top, mRect.right - 1, mRect.bottom - 1, divider);
    SetRedrawFlag(false);
}

CGUIColumnHeader::CGUIColumnHeader(CGUIEntryDataTable* owner) : mOwner(owner) {}

CGUIColumnHeader::~CGUIColumnHeader() {
    for (CGUIEntryDataColumn* element : mElements) delete element;
    mElements.clear();
    mMenu.reset();
}

// Matches elements to the model's columns and follows the model's order. Matched elements move to
// the new list, so what remains in mElements is gone from the model and is deleted. With A, B, C
// here and C, A, D in the model, C and A are reused, D is made and B is deleted. Without a model,
// all elements go.
void CGUIColumnHeader::SyncColumns() {
    CEntryDataTable* model = mOwner ? mOwner->GetModel() : nullptr;
    std::vector<CEntryDataColumn*> columns;
    if (model) columns = model->GetColumns();
    std::vector<CGUIEntryDataColumn*> synced;
    for (CEntryDataColumn* column : columns) {
        auto kept = std::find_if(mElements.begin(), mElements.end(),
                                 [column](CGUIEntryDataColumn* element) { return element->GetColumn() == column; });
        if (kept != mElements.end()) {
            synced.push_back(*kept);
            mElements.erase(kept);
        } else {
            auto* element = new CGUIEntryDataColumn(column);
            element->MeasureTitle();
            synced.push_back(element);
        }
    }
    for (CGUIEntryDataColumn* gone : mElements) {
        // The pressed element may be the one being deleted, and a drag still under way would go on
        // using it.
        if (mPressed == gone) mPressed = nullptr;
        delete gone;
    }
    mElements.swap(synced);
    // Gives back the references GetColumns took, after the new elements have taken their own.
    CEntryDataTable::ReleaseColumns(columns);
    LayoutColumns();
}

// Can widen columns but moves nothing; the rectangles change with the next LayoutColumns.
void CGUIColumnHeader::RemeasureTitles() {
    for (CGUIEntryDataColumn* element : mElements) element->MeasureTitle();
}

void CGUIColumnHeader::PlaceHeader(int32_t x, int32_t y) {
    const CBigRect view = mOwner ? mOwner->GetViewRect() : CBigRect();
    // At least as wide as the view, so that the strip also covers the space to the right of the
    // last column.
    const int32_t width = std::max(GetTotalWidth(), view.right - view.left);
    SetHeaderRect(CBigRect(y, y + LibraryHeaderHeight(), x, x + width));
}

void CGUIColumnHeader::SetHeaderRect(const CBigRect& rect) {
    CBigRect placed = rect;
    // An empty rectangle is widened to one pixel, so the header never has zero width.
    if (placed.right == placed.left) placed.right = placed.left + 1;
    mRect = placed;
    CGUIElement::SetSize(placed.right - placed.left, placed.bottom - placed.top);
    LayoutColumns();
    SetRedrawFlag(true);
}

// List mode uses the adjustable width; otherwise each column is just as wide as its title needs.
int32_t CGUIColumnHeader::ElementWidth(CGUIEntryDataColumn* element) {
    return IsListMode() ? element->GetColumn()->mWidth : element->GetLayoutWidth();
}

void CGUIColumnHeader::LayoutColumns() {
    const int32_t height = LibraryHeaderHeight();
    int32_t x = mRect.left;
    for (CGUIEntryDataColumn* element : mElements) {
        const int32_t width = ElementWidth(element);
        element->SetBounds(x, mRect.top, width, height);
        x += width;
    }
    SetRedrawFlag(true);
}

int32_t CGUIColumnHeader::GetTotalWidth() {
    // Starts at 1, so the total is one more than the sum: columns of 58 and 120 give 179.
    int32_t width = 1;
    for (CGUIEntryDataColumn* element : mElements) width += ElementWidth(element);
    return width;
}

int32_t CGUIColumnHeader::GetColumnWidth(int32_t fieldId) {
    for (CGUIEntryDataColumn* element : mElements)
        if (element->GetColumn()->mFieldId == fieldId) return element->GetColumn()->mWidth;
    return 0;
}

CGUIEntryDataColumn* CGUIColumnHeader::BorderAt(int32_t x, int32_t y) {
    if (!IsListMode() || y < mRect.top || y > mRect.bottom) return nullptr;
    for (CGUIEntryDataColumn* element : mElements) {
        const int32_t right = element->GetRect().right;
        // Both comparisons are strict, so a point exactly kEdgeReach away misses. Where the
        // reaches of two edges overlap, the left column wins, being tested first.
        if (right - kEdgeReach < x && x < right + kEdgeReach) return element;
    }
    return nullptr;
}

CGUIEntryDataColumn* CGUIColumnHeader::ElementAtPoint(int32_t x, int32_t y) {
    for (CGUIEntryDataColumn* element : mElements)
        if (element->HitTest(x, y)) return element;
    return nullptr;
}

// Finds the column to drop behind, searching from the right for the first whose middle lies left
// of x. With user columns at 0 to 100 and 100 to 200, x 160 gives the second, 120 the first and 30
// none. A column that is not a user column ends the search whatever x is, so nothing is dropped to
// the left of it.
CGUIEntryDataColumn* CGUIColumnHeader::DropTargetElement(int32_t x, int32_t) {
    for (auto it = mElements.rbegin(); it != mElements.rend(); ++it) {
        CGUIEntryDataColumn* element = *it;
        const CBigRect r = element->GetRect();
        if (!element->GetColumn()->mUserColumn || r.right - (r.right - r.left) / 2 < x) return element;
    }
    return nullptr;
}

void CGUIColumnHeader::MoveColumnElement(CGUIEntryDataColumn* element, CGUIEntryDataColumn* after) {
    // No target, or the element itself, leaves the order alone. The element must otherwise be one
    // of mElements, as the erase below relies on finding it.
    if (!element || !after || element == after) return;
    mElements.erase(std::find(mElements.begin(), mElements.end(), element));
    // Looked up only now, because the erase shifts the elements behind the removed one and
    // invalidates iterators to them.
    auto at = std::find(mElements.begin(), mElements.end(), after);
    mElements.insert(at == mElements.end() ? mElements.end() : at + 1, element);
    BroadcastMessage(kUpdateEntryDataColumnsToColumnHeader, reinterpret_cast<intptr_t>(this),
                     reinterpret_cast<intptr_t>(this));
}

void CGUIColumnHeader::RemoveColumnElement(CEntryDataColumn* column) {
    auto at = std::find_if(mElements.begin(), mElements.end(),
                           [column](CGUIEntryDataColumn* element) { return element->GetColumn() == column; });
    if (at == mElements.end()) return;
    CGUIEntryDataColumn* element = *at;
    mElements.erase(at);
    // The column is read before the element is deleted, since the element may hold the last
    // reference to it.
    if (mMenu)
        if (const char16_t* title = GetEntryFieldDisplayName(column->mFieldId)) mMenu->SetItemChecked(title, false);
    if (mPressed == element) mPressed = nullptr;
    delete element;
    LayoutColumns();
}

void CGUIColumnHeader::SortByElement(CGUIEntryDataColumn* element) {
    if (!element) return;
    CEntryDataColumn* chosen = element->GetColumn();
    // Choosing the sorted column again flips its direction. Another column takes over the sorting
    // with the mReverse it already had, and the loop below keeps a single column marked.
    if (chosen->mSorted) {
        chosen->mReverse = !chosen->mReverse;
        return;
    }
    for (CGUIEntryDataColumn* other : mElements) other->GetColumn()->mSorted = false;
    chosen->mSorted = true;
}

CGUIPopupMenu* CGUIColumnHeader::CreateColumnsMenu() {
    // Made on the first call and kept; until then a right click has no menu to open.
    if (!mMenu) {
        const std::u16string_view names[] = {u"message", u"one_only"};
        const std::u16string_view values[] = {u"Columns...", u"0"};
        mMenu = std::make_unique<CGUIPopupMenu>(2, names, values);
        // The menu's list opens over the table, which draws itself again when it closes.
        mMenu->mFloating = true;
    }
    return mMenu.get();
}

void CGUIColumnHeader::Draw() {
    int32_t x = mRect.left;
    for (CGUIEntryDataColumn* element : mElements) {
        element->Draw();
        x += ElementWidth(element);
    }
    // After the loop x is the end of the last column; when the view is wider, the rest of the band
    // gets the plain title background.
    if (x < mRect.right) FillRectRgb(CBigRect(mRect.top, mRect.bottom, x + 1, mRect.right), GetThemeColor(kRGBTitleBarBG));
    if (mMenu && mMenu->NeedsRedraw()) mMenu->Draw();
    SetRedrawFlag(false);
}

bool CGUIColumnHeader::HitTest(int32_t x, int32_t y) {
    return x >= mRect.left && x < mRect.right && y >= mRect.top && y < mRect.bottom;
}

bool CGUIColumnHeader::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    mResizing = false;
    mMoving = false;
    if (modifiers & kModifierRightButton) {
        if (mMenu) mMenu->OpenAt(x, y);
        return false;
    }
    mPressX = x;
    mPressY = y;
    // Edges are tried before titles, because the grip reaches into the columns on both sides and
    // ElementAtPoint would claim those points.
    mPressed = BorderAt(x, y);
    if (mPressed)
        mResizing = true;
    else
        mPressed = ElementAtPoint(x, y);
    return false;
}

bool CGUIColumnHeader::OnMouseDrag(int32_t x, int32_t y) {
    if (mResizing && mPressed) {
        CEntryDataColumn* column = mPressed->GetColumn();
        // The step is measured from the edge's current place, and LayoutColumns moves that edge,
        // so steps do not add up twice. Width 120 with its edge at 178 and the mouse at 190 asks
        // for 132.
        column->SetWidth(column->mWidth + x - mPressed->GetRect().right, true);
        if (column->mFieldId == kFieldArt)
            BroadcastMessage(kUpdateSongContainerRowHeights, reinterpret_cast<intptr_t>(this),
                             reinterpret_cast<intptr_t>(this));
        LayoutColumns();
        return true;
    }
    if (!mPressed) return false;
    const bool far = std::abs(x - mPressX) > kMoveDistance || std::abs(y - mPressY) > kMoveDistance;
    // Once set, the flag holds until release, even if the mouse returns to where it was pressed.
    // Columns that are not user columns never start to move.
    if (far && mPressed->GetColumn()->mUserColumn) mMoving = true;
    return true;
}

bool CGUIColumnHeader::OnMouseUp(int32_t x, int32_t y, uint16_t) {
    CGUIEntryDataColumn* pressed = mPressed;
    const bool resizing = mResizing;
    const bool moving = mMoving;
    // The gesture is copied and cleared first, so the header is already idle when the broadcasts
    // below go out, whichever way the method leaves.
    mPressed = nullptr;
    mResizing = false;
    mMoving = false;
    if (resizing) {
        if (!pressed) return true;
        CEntryDataColumn* column = pressed->GetColumn();
        // An edge dragged out to the widest content gives the column back its automatic width.
        column->mManualWidth = column->mWidth < column->mMaxWidth;
        BroadcastMessage(kEntryDataColumnWidthChanged, reinterpret_cast<intptr_t>(column),
                         reinterpret_cast<intptr_t>(this));
        return true;
    }
    if (moving && pressed) {
        // A null target makes this a no-op, but the position message and the new layout follow all
        // the same.
        MoveColumnElement(pressed, DropTargetElement(x, y));
        BroadcastMessage(kEntryDataColumnPositionChanged, reinterpret_cast<intptr_t>(pressed),
                         reinterpret_cast<intptr_t>(this));
        LayoutColumns();
        return true;
    }
    // Sorts by the title under the release point, which need not be the one that was pressed.
    if (mClickToSort) SortByElement(ElementAtPoint(x, y));
    return true;
}
