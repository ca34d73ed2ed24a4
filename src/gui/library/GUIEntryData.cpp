/*
 * Works out where a column's cell lies in a row or tile, draws an entry's cells, and keeps the
 * parent and child links of tree rows. Drawing runs from DrawRow, which picks the font and
 * colours, through DrawCells, which steps across the columns, to DrawCell and DrawCellText. Row
 * and entry point at each other, so constructor, DetachEntry and destructor keep both sides in
 * step; after a detach GetEntry returns null and the cells show their band without text. A tree's
 * links are separate from the table's flat list of rows: ShowOrHideChildren copies the tree's
 * order into that list or takes it out again.
 */
#include "gui/library/GUIEntryData.h"

#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIEntryDataTable.h"
#include "library/EntryDataTable.h"

#include <algorithm>

namespace {

// The title and the artist of a tile sit in its title area; every other user column on its grid.
constexpr int32_t kTitleField = kFieldTitle;
constexpr int32_t kArtistField = kFieldArtist;
constexpr int32_t kStatusField = kFieldStatus;

// Drawn as it is (no prefix character), on one line at the top of its box.
constexpr uint32_t kCellTextFormat = 0x0804;

}  // namespace

// The bits above the low 24 are ignored: 0x336699 gives red 0x33, green 0x66 and blue 0x99. The
// draw colour stays set afterwards.
void FillRectRgb(const CBigRect& rect, uint32_t rgb) {
    SetDrawColor(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
    FillRectForeground(&rect);
}

void DrawLineRgb(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint32_t rgb) {
    SetDrawColor(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
    MoveDrawPosition(x0, y0);
    DrawLineTo(x1, y1);
}

bool GetEntryCellRect(const CEntryDataColumn& column, int32_t layoutMode, int32_t lineIndex, int32_t xOffset,
                      const EntryTileLayout& layout, CBigRect& cell) {
    const int32_t f = gLibraryText.fontSize;
    if (layoutMode == 0 || layoutMode == 4) {
        // With a row 30 high and a font size of 12 the cell runs from 15 - 6 = 9 to 21. In a row
        // lower than the font the top becomes negative, so the cell sticks out evenly above and
        // below.
        const int32_t top = (layout.tile.bottom - layout.tile.top) / 2 - f / 2;
        cell = CBigRect(top, top + f, xOffset, xOffset + column.mWidth);
        return true;
    }
    if (layoutMode < 1 || layoutMode > 3) return false;
    const CBigRect& title = layout.titleArea;
    // With a font size of 12, a title area 24 high is split at 12 between title and artist; one of
    // 23 goes whole to the title, and the artist gets no cell.
    const bool twoLines = title.bottom - title.top >= 2 * f;
    const int32_t middle = title.top + (title.bottom - title.top) / 2;
    if (column.mFieldId == kTitleField) {
        cell = twoLines ? CBigRect(title.top, middle, title.left, title.right) : title;
        return true;
    }
    if (column.mFieldId == kArtistField) {
        if (!twoLines) return false;
        cell = CBigRect(middle, title.bottom, title.left, title.right);
        return true;
    }
    if (column.mUserColumn) {
        const int32_t perLine = std::max(layout.fieldsPerLine, 1);
        const int32_t line = lineIndex / perLine;
        const int32_t slot = lineIndex % perLine;
        const int32_t width = (layout.fieldsArea.right - layout.fieldsArea.left) / perLine;
        const int32_t top = layout.fieldsArea.top + line * f;
        const int32_t left = layout.fieldsArea.left + slot * width;
        cell = CBigRect(top, top + f, left, left + width);
        return true;
    }
    // The status cell lies one line below the other fixed columns, which share the top line of the
    // icon area.
    const int32_t top = layout.iconArea.top + (column.mFieldId == kStatusField ? f : 0);
    cell = CBigRect(top, top + f, layout.iconArea.left, layout.iconArea.left + column.mWidth);
    return true;
}

CGUIEntryData::CGUIEntryData(CEntry* entry, CGUIEntryDataTable* table)
    : mOwnerTable(table), mEntry(entry), mEntrySerialNumber(entry ? entry->GetSerialNumber() : 0) {
    if (mEntry) mEntry->SetAttachedView(this);
}

CGUIEntryData::~CGUIEntryData() {
    // The entry is cleared only if it still points here: a row made later for the same entry has
    // replaced this one as its view. A detached entry is not touched at all, because GetEntry
    // returns null for it.
    if (CEntry* entry = GetEntry(); entry && entry->GetAttachedView() == this) entry->SetAttachedView(nullptr);
}

void CGUIEntryData::DetachEntry() {
    // Must come before mDetached is set: from then on GetEntry returns null, and the table could
    // no longer find the entry in its index to drop it.
    if (mOwnerTable) mOwnerTable->ForgetRowEntry(GetEntry(), this);
    mDetached = mEntry != nullptr;
}

void CGUIEntryData::DrawRow(int32_t x, int32_t y, const CBigRect& tile, const std::vector<CEntryDataColumn*>& columns,
                            bool focused, bool odd) {
    SelectFont(kLibraryTextFont);
    DrawCells(x, y, tile, columns, GetBackgroundColor(focused, false, odd), GetTextColor(focused), focused, false);
}

void CGUIEntryData::DrawWideTile(int32_t, int32_t, const std::vector<CEntryDataColumn*>&, bool,
                                 const EntryTileLayout&) {}

void CGUIEntryData::DrawTallTile(int32_t, int32_t, const std::vector<CEntryDataColumn*>&, bool,
                                 const EntryTileLayout&) {}

void CGUIEntryData::DrawCells(int32_t x, int32_t y, const CBigRect& tile, const std::vector<CEntryDataColumn*>& columns,
                              uint32_t background, uint32_t textColor, bool focused, bool flag) {
    const int32_t height = tile.bottom - tile.top;
    bool notFirst = false;
    for (CEntryDataColumn* column : columns) {
        DrawCell(column->mFieldId, x, y, column->mWidth, height, &background, textColor, focused, flag, true, notFirst);
        x += column->mWidth;
        notFirst = true;
    }
}

bool CGUIEntryData::OnCellClick(int32_t, int32_t, int32_t, uint16_t) { return false; }

bool CGUIEntryData::OnCellRelease(int32_t, int32_t, int32_t) { return false; }

void CGUIEntryData::SetSelected(bool selected) {
    if (mSelected == selected) return;
    mSelected = selected;
    AskTableToRedraw();
}

void CGUIEntryData::AskTableToRedraw() {
    if (mOwnerTable) mOwnerTable->SetRedrawFlag(true);
}

int32_t CGUIEntryData::GetCellContentWidth(int32_t fieldId) {
    CEntry* entry = GetEntry();
    return entry ? entry->GetFieldTextWidth(GetFieldForColumn(fieldId)) : 0;
}

void CGUIEntryData::ForgetCellWidth(int32_t fieldId) {
    if (CEntry* entry = GetEntry()) entry->InvalidateFieldWidth(fieldId);
}

uint32_t CGUIEntryData::GetBackgroundColor(bool focused, bool, bool odd) {
    if (mSelected) return GetThemeColor(focused ? kRGBSongFocusSelectedBG : kRGBSongNonfocusSelectedBG);
    return GetThemeColor(odd ? kRGBSongUnselectedBGOdd : kRGBSongUnselectedBG);
}

uint32_t CGUIEntryData::GetTextColor(bool focused) {
    if (!mSelected) return GetThemeColor(kRGBSongUnselectedText);
    return GetThemeColor(focused ? kRGBSongFocusSelectedText : kRGBSongNonfocusSelectedText);
}

void CGUIEntryData::DrawCell(int32_t fieldId, int32_t x, int32_t y, int32_t width, int32_t height,
                             const uint32_t* background, uint32_t textColor, bool, bool, bool drawText,
                             bool notFirst) {
    const CBigRect cell(y, y + height, x, x + width);
    if (background) FillRectRgb(cell, *background);
    // Drawn after the fill, which would otherwise cover it. The line takes the cell's own first
    // pixel column, and ends at height - 1 because both its ends are drawn.
    if (notFirst) DrawLineRgb(x, y, x, y + height - 1, GetThemeColor(kRGBTextDividingLine));
    CEntry* entry = GetEntry();
    if (!drawText || !entry) return;
    const char16_t* text = entry->GetFieldText(GetFieldForColumn(fieldId));
    if (!text || !*text) return;
    uint8_t textRgb[3];
    ColorToRgbBytes(textColor, textRgb);
    // The cell is filled already: the text goes over it without a background box of its own.
    SetTextColors(textRgb, nullptr);
    DrawCellText(cell, text);
}

void CGUIEntryData::DrawCellText(const CBigRect& cell, const char16_t* text) {
    const int32_t f = gLibraryText.fontSize;
    // The text's line starts where an F-high line sits centred in the cell; it never reaches past
    // the cell's bottom into the next row.
    const int32_t top = cell.top + (cell.bottom - cell.top) / 2 - f / 2 + 1;
    CBigRect box(std::max(top, cell.top), cell.bottom, cell.left + 4, cell.right - 4);
    // A cell 8 pixels wide or less has no room left between its two margins of 4.
    if (box.right <= box.left || box.bottom <= box.top) return;
    DrawTextInRect(text, &box, kCellTextFormat);
}

CGUITreeEntryData::~CGUITreeEntryData() {
    // The children outlive this row, so their parent pointers must not go on pointing at it.
    for (CGUITreeEntryData* child : mChildren) child->mParentRow = nullptr;
}

void CGUITreeEntryData::AddChild(CGUITreeEntryData* child) {
    if (!child) return;
    mChildren.push_back(child);
    child->mParentRow = this;
    // A row that is itself hidden under a closed row keeps the child hidden until it shows.
    if (IsCollapsed() || !mOwnerTable) return;
    // ShowChildren goes through all the children, not just the new one: the table turns down those
    // whose entry already has a row, and walking past them finds the place after the last shown
    // descendant.
    const std::vector<CGUIEntryData*>& rows = mOwnerTable->GetAllRows();
    if (std::find(rows.begin(), rows.end(), this) != rows.end()) ShowChildren();
}

// Cuts the link only: the child is not deleted, and its row stays in the table if it is shown
// there.
void CGUITreeEntryData::RemoveChild(CGUITreeEntryData* child) {
    auto it = std::find(mChildren.begin(), mChildren.end(), child);
    if (it == mChildren.end()) return;
    child->mParentRow = nullptr;
    mChildren.erase(it);
}

bool CGUITreeEntryData::HasChild(CGUITreeEntryData* child) const {
    return std::find(mChildren.begin(), mChildren.end(), child) != mChildren.end();
}

// Counts hidden rows too: two children, one of them with three of its own, make 5.
int32_t CGUITreeEntryData::CountDescendants() const {
    int32_t count = 0;
    for (const CGUITreeEntryData* child : mChildren) count += 1 + child->CountDescendants();
    return count;
}

void CGUITreeEntryData::DeleteChildren() {
    std::vector<CGUITreeEntryData*> children;
    // The list is emptied before anything is deleted, so this row never holds a pointer to a
    // deleted child. The table's list is not touched, so children shown there must not be deleted
    // this way while the table still holds them.
    children.swap(mChildren);
    for (CGUITreeEntryData* child : children) {
        child->DeleteChildren();
        delete child;
    }
}

CGUIEntryData* CGUITreeEntryData::ShowOrHideChildren(bool show) {
    if (mChildren.empty() || !mOwnerTable) return this;
    CGUIEntryData* previous = this;
    for (CGUITreeEntryData* child : mChildren) {
        if (show) {
            // Each child goes after the last row placed so far. For children B and C, where B is
            // expanded and holds D, the order becomes this row, B, D, C. The table puts a row at
            // its front when it cannot find the previous one.
            mOwnerTable->InsertRowAfter(child, previous);
            CGUIEntryData* last = child;
            if (!child->IsCollapsed() && child->CountDescendants() > 0) last = child->ShowChildren();
            previous = last;
        } else {
            mOwnerTable->RemoveRow(child);
            // Goes down into collapsed children as well; RemoveRow does nothing for rows not in
            // the table. The children's collapsed state is left alone, so showing them again
            // brings back the same nesting.
            child->HideChildren();
            previous = child;
        }
    }
    return previous;
}
