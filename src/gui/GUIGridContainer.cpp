/*
 * Measures the children into per-column widths and per-row heights, then places them cell by cell.
 * Relayout fills those arrays, the stretch marks and the natural size and clears mLayoutDirty; the
 * layout getters and SetSize run it first when the flag is set. SetSize turns the room beyond the
 * natural size into one extra amount per column and per row and walks the cells again, so both
 * passes must map child k to the same row and column.
 */
#include "gui/GUIGridContainer.h"

#include "core/TextUtils.h"

#include <algorithm>
#include <numeric>

CGUIGridContainer::CGUIGridContainer() {
    mResizableH = true;
    mResizableV = true;
    mRoundRadius = 4;
}

CGUIGridContainer::CGUIGridContainer(int32_t count, const std::u16string_view* names,
                                     const std::u16string_view* values)
    : CGUIGridContainer() {
    ApplyXmlAttributes(count, names, values);
}

void CGUIGridContainer::SetGrid(int32_t rows, int32_t columns) {
    // Negative counts become 0, and a grid without cells measures and places no child. The four
    // arrays must keep exactly these lengths, as Relayout and SetSize index them unchecked.
    mRows = std::max(0, rows);
    mColumns = std::max(0, columns);
    mRowStretch.assign(size_t(mRows), 0);
    mColumnStretch.assign(size_t(mColumns), 0);
    mColumnWidths.assign(size_t(mColumns), 0);
    mRowHeights.assign(size_t(mRows), 0);
    mLayoutDirty = true;
}

int32_t CGUIGridContainer::GetColumnWidth(int32_t column) const {
    return column >= 0 && column < mColumns ? mColumnWidths[size_t(column)] : 0;
}

int32_t CGUIGridContainer::GetRowHeight(int32_t row) const {
    return row >= 0 && row < mRows ? mRowHeights[size_t(row)] : 0;
}

void CGUIGridContainer::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                           const std::u16string_view* values) {
    CGUILayoutContainer::ApplyXmlAttributes(count, names, values);
    int32_t rows = 1;
    int32_t columns = 1;
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"rows")
            rows = ParseDecimal(values[i]);
        else if (names[i] == u"cols")
            columns = ParseDecimal(values[i]);
        else if (names[i] == u"hgridalign")
            mGridHAlign = ReadAlignment(values[i]);
        else if (names[i] == u"vgridalign")
            mGridVAlign = ReadAlignment(values[i]);
    }
    // Runs even when neither attribute was given, so applying attributes again without rows and
    // cols brings the grid back to 1 x 1.
    SetGrid(rows, columns);
}

void CGUIGridContainer::Relayout() {
    std::fill(mRowStretch.begin(), mRowStretch.end(), 0);
    std::fill(mColumnStretch.begin(), mColumnStretch.end(), 0);
    std::fill(mColumnWidths.begin(), mColumnWidths.end(), 0);
    std::fill(mRowHeights.begin(), mRowHeights.end(), 0);
    const std::vector<CGUIElement*> children = CurrentChildren();
    const int32_t cells = mRows * mColumns;
    const int32_t placed = std::min<int32_t>(int32_t(children.size()), cells);
    // With 0 columns cells is 0 and the loop never starts, so the division by mColumns is not
    // reached. Index 5 in a grid of 3 columns lands in row 1, column 2.
    for (int32_t k = 0; k < placed; ++k) {
        CGUIElement* child = children[size_t(k)];
        const size_t row = size_t(k / mColumns);
        const size_t column = size_t(k % mColumns);
        mColumnWidths[column] = std::max(mColumnWidths[column], child->GetLayoutWidth());
        mRowHeights[row] = std::max(mRowHeights[row], child->GetLayoutHeight());
        if (child->IsResizable(true)) mColumnStretch[column] = 1;
        if (child->IsResizable(false)) mRowStretch[row] = 1;
    }
    mStretchAcross = int32_t(std::count(mColumnStretch.begin(), mColumnStretch.end(), 1));
    mStretchDown = int32_t(std::count(mRowStretch.begin(), mRowStretch.end(), 1));
    mParticipatingCount = int32_t(children.size());

    // For example, 4 columns with two children 30 and 50 wide: the sum is 80 and the two unreached
    // columns add 50 each, giving 180.
    int32_t width = std::accumulate(mColumnWidths.begin(), mColumnWidths.end(), 0);
    // Columns that no child reaches count as wide as the last child's column.
    if (placed > 0 && placed < mColumns) width += (mColumns - placed) * mColumnWidths[size_t((placed - 1) % mColumns)];
    const int32_t height = std::accumulate(mRowHeights.begin(), mRowHeights.end(), 0);
    mNatural[0] = NaturalSize{width, height};
    mNatural[1] = mNatural[0];
    // Cleared before SetSize, which would otherwise find the layout dirty and come back here
    // without end.
    mLayoutDirty = false;
    if (!mResizableH && !mResizableV) SetSize(GetLayoutWidth(), GetLayoutHeight());
}

int32_t CGUIGridContainer::GetLayoutWidth() {
    if (mLayoutDirty) Relayout();
    return std::max(0, mColumns - 1) * mHGap + 2 * mHPad + mNatural[0].width;
}

int32_t CGUIGridContainer::GetLayoutHeight() {
    if (mLayoutDirty) Relayout();
    return std::max(0, mRows - 1) * mVGap + 2 * mVPad + mNatural[0].height;
}

void CGUIGridContainer::SetSize(int32_t w, int32_t h) {
    CGUIElement::SetSize(w, h);
    if (mLayoutDirty) Relayout();
    if (mColumns == 0 || mRows == 0) return;
    const int32_t layoutWidth = GetLayoutWidth();
    const int32_t layoutHeight = GetLayoutHeight();
    // Without fill alignment the grid keeps its natural size, so the room shared out below is 0
    // and the whole block is moved instead: 120 wide in a rectangle of 200, it shifts by 40 when
    // centred and by 80 at the end.
    const int32_t a = mGridHAlign != kAlignFill ? layoutWidth : w;
    const int32_t b = mGridVAlign != kAlignFill ? layoutHeight : h;
    const int32_t width = mRect.right - mRect.left;
    const int32_t height = mRect.bottom - mRect.top;
    int32_t x0 = mRect.left;
    if (mGridHAlign == kAlignCenter) x0 += (width - a) / 2;
    if (mGridHAlign == kAlignEnd) x0 += width - a;
    int32_t y0 = mRect.top;
    if (mGridVAlign == kAlignCenter) y0 += (height - b) / 2;
    if (mGridVAlign == kAlignEnd) y0 += height - b;

    // The room beyond the natural size goes to the stretching columns (rows), else to all.
    int32_t m = 0, o = 0, t = 0, u = 0;
    // Integer division drops the remainder: 100 over 3 columns gives 33 each and leaves 1 unused.
    // A size below the natural one makes the shares negative, which narrows the cells.
    if (mStretchAcross > 0)
        m = (a - layoutWidth) / mStretchAcross;
    else
        o = (a - layoutWidth) / mColumns;
    if (mStretchDown > 0)
        t = (b - layoutHeight) / mStretchDown;
    else
        u = (b - layoutHeight) / mRows;
    // Divisor for the free room before a child: 1 pushes it to the far edge, 2 centres it. A child
    // 20 wide in a non-stretching column 50 wide with o = 10 starts 20 in when centred (5 + 15)
    // and 40 in at the end (10 + 30).
    const int32_t dx = mHAlign == kAlignEnd ? 1 : 2;
    const int32_t dy = mVAlign == kAlignEnd ? 1 : 2;

    const std::vector<CGUIElement*> children = CurrentChildren();
    const size_t cells = size_t(mRows) * size_t(mColumns);
    int32_t cellX = x0 + mHPad;
    int32_t cellY = y0 + mVPad;
    int32_t i = 0, j = 0;
    for (size_t k = 0; k < children.size() && k < cells; ++k) {
        CGUIElement* child = children[k];
        const int32_t columnWidth = mColumnWidths[size_t(j)];
        const int32_t rowHeight = mRowHeights[size_t(i)];
        const bool columnStretches = mColumnStretch[size_t(j)] != 0;
        const bool rowStretches = mRowStretch[size_t(i)] != 0;
        const CBigRect r = child->GetRect();
        const int32_t childWidth = r.right - r.left;
        const int32_t childHeight = r.bottom - r.top;
        int32_t x = cellX;
        if (mHAlign != kAlignStart)
            x = columnStretches ? cellX + m : cellX + o / dx + (columnWidth - childWidth) / dx;
        // A child takes the cell's size along an axis it can resize and keeps its own along the
        // other; with any resizable axis it starts at the cell's top.
        if (child->IsResizableAny()) {
            const bool wide = child->IsResizable(true);
            child->SetBounds(wide ? cellX : x, cellY, wide ? columnWidth + m : childWidth,
                             child->IsResizable(false) ? rowHeight + t : childHeight);
        } else {
            int32_t y = cellY;
            if (mVAlign != kAlignStart)
                y = rowStretches ? cellY + t : cellY + u / dy + (rowHeight - childHeight) / dy;
            child->MoveTo(x, y);
        }
        if (j + 1 < mColumns) {
            cellX += columnWidth + mHGap + (columnStretches ? m : o);
            ++j;
        } else {
            cellY += rowHeight + mVGap + (rowStretches ? t : u);
            cellX = x0 + mHPad;
            ++i;
            j = 0;
        }
    }
}
