/*
 * One press handler opens, closes and picks. OnMouseDown toggles the popup, swaps it with the
 * controller's modal element, redraws, and then tests the point against the swatches; a release
 * that follows a drag into the grid goes through the same handler. Painting and hit testing both
 * take their geometry from SwatchRect, which works from the rectangle PlaceAt sets, so a colour is
 * picked exactly where it is shown.
 */
#include "gui/panels/GUIColorPicker.h"

#include "control/Scratch.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"

#include <algorithm>

// mRows is declared before mColors, so the clamped count is ready when the palette is sized; a
// negative row count gives an empty palette.
CGUIColorPicker::CGUIColorPicker(int32_t rows)
    : mRows(std::max(rows, 0)), mColors(static_cast<size_t>(mRows * kColumns), 0xFFFFFFu) {
    mPopup.SetContent(this);
    PlaceAt(0, 0);
}

CGUIColorPicker::~CGUIColorPicker() {
    // A grid still open leaves the canvas and the controller as if it had been closed.
    if (mPopup.IsShown()) {
        mPopup.SetContent(nullptr);
        mPopup.HidePopup();
        // The modal element goes back only if the popup still holds it; an element that took over
        // in the meantime keeps its place.
        if (gScratch && gScratch->mModalElement == &mPopup) {
            gScratch->mModalElement = mPreviousModal;
            gScratch->mPressedElement = mPreviousModal;
        }
    }
}

void CGUIColorPicker::SetCellColor(int32_t row, int32_t column, uint32_t rgb) {
    if (row < 0 || row >= mRows || column < 0 || column >= kColumns) return;
    mColors[static_cast<size_t>(row * kColumns + column)] = rgb & 0xFFFFFF;
}

uint32_t CGUIColorPicker::GetCellColor(int32_t row, int32_t column) const {
    if (row < 0 || row >= mRows || column < 0 || column >= kColumns) return 0xFFFFFF;
    return mColors[static_cast<size_t>(row * kColumns + column)];
}

void CGUIColorPicker::PlaceAt(int32_t x, int32_t y) {
    // The extra kLine closes the right and bottom edges: 5 rows give 68 x 72 pixels.
    mGridRect = CBigRect(y, y + mRows * kCellHeight + kLine, x, x + kColumns * kCellWidth + kLine);
    mRect = mGridRect;
}

CBigRect CGUIColorPicker::SwatchRect(int32_t row, int32_t column) const {
    const int32_t left = mGridRect.left + kCellWidth * column;
    const int32_t top = mGridRect.top + kCellHeight * row;
    // With the grid at (0, 0), row 1, column 2 covers x from 46 to 66 and y from 16 to 28.
    return CBigRect(top + kLine, top + kCellHeight, left + kLine, left + kCellWidth);
}

void CGUIColorPicker::Draw() {
    if (mPopup.IsShown()) DrawGrid();
    SetRedrawFlag(false);
}

void CGUIColorPicker::DrawGrid() {
    mPopup.BeginPopupDraw();
    SetDrawColor(0xFF, 0xFF, 0xFF);
    FillRectForeground(&mGridRect);
    for (int32_t row = 0; row < mRows; ++row) {
        for (int32_t column = 0; column < kColumns; ++column) {
            uint8_t rgb[3];
            ColorToRgbBytes(GetCellColor(row, column), rgb);
            SetDrawColor(rgb[0], rgb[1], rgb[2]);
            const CBigRect swatch = SwatchRect(row, column);
            FillRectForeground(&swatch);
        }
    }
    mPopup.EndPopupDraw();
}

bool CGUIColorPicker::OnMouseDown(int32_t x, int32_t y, uint16_t /*modifiers*/) {
    mPressedInGrid = false;
    if (mPopup.IsShown()) {
        mPopup.HidePopup();
        if (gScratch) {
            gScratch->mModalElement = mPreviousModal;
            gScratch->mPressedElement = mPreviousModal;
        }
    } else {
        mPopup.ShowPopup(mGridRect);
        if (gScratch) {
            // The earlier modal element must be saved before the popup replaces it, as closing
            // restores it from here.
            mPreviousModal = gScratch->mModalElement;
            gScratch->mModalElement = &mPopup;
            gScratch->mPressedElement = &mPopup;
        }
    }
    BeginDrawToTarget();
    Draw();
    EndDrawToTarget();
    AddDirtyRect(mRect);

    // By now the popup has been toggled, so a press outside still closes an open grid.
    if (!mGridRect.ContainsPoint(x, y)) return false;
    const int32_t column = (x - mGridRect.left) / kCellWidth;
    const int32_t row = (y - mGridRect.top) / kCellHeight;
    // A point 67 pixels from the left edge divides to column 3, which is the closing line and no
    // cell.
    if (column < kColumns && row < mRows && SwatchRect(row, column).ContainsPoint(x, y)) {
        // The colour is stored before the broadcast, so receivers can read it from the picker
        // passed to them.
        mPickedColor = GetCellColor(row, column);
        if (mPickMessage > 0) BroadcastMessage(mPickMessage, 0, reinterpret_cast<intptr_t>(this));
    }
    return true;
}

bool CGUIColorPicker::OnMouseDrag(int32_t x, int32_t y) {
    if (mPopup.IsShown() && mGridRect.ContainsPoint(x, y)) mPressedInGrid = true;
    return false;
}

bool CGUIColorPicker::OnMouseUp(int32_t x, int32_t y, uint16_t /*modifiers*/) {
    // OnMouseDown clears the flag, so one drag lets only one release act.
    if (!mPressedInGrid) return false;
    return OnMouseDown(x, y, 0);
}

bool CGUIColorPicker::HitTest(int32_t x, int32_t y) { return mRect.ContainsPoint(x, y); }

bool CGUIColorPicker::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* /*text*/) {
    return key == kEscapeKey && modifiers == 0;
}

bool CGUIColorPicker::OnKeyUp(uint32_t key, uint16_t modifiers, const char16_t* /*text*/) {
    return key == kEscapeKey && modifiers == 0;
}
