#include "gui/library/GUILibrarySelector.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIScrollBar.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIEntryData.h"
#include "gui/library/GUIEntryDataTable.h"
#include "library/LibraryContainer.h"

#include <algorithm>
#include <cwctype>

namespace {

constexpr uint32_t kKeyUp = 0x48;
constexpr uint32_t kKeyDown = 0x50;
// Left-aligned, vertically centred, one line without prefixes, ended with an ellipsis when too long.
constexpr uint32_t kRowTextFormat = 0x8824;

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(wint_t(a[i])) != std::towlower(wint_t(b[i]))) return false;
    return true;
}

}  // namespace

CGUILibrarySelector::CGUILibrarySelector() { mFocusKey = 0; }

CGUILibrarySelector::~CGUILibrarySelector() = default;

void CGUILibrarySelector::AddLibraryContainer(CLibraryContainer* container, CGUIEntryDataTable* table) {
    if (!container) return;
    auto at = mRows.end();
    for (auto it = mRows.begin(); it != mRows.end(); ++it)
        if (it->container->mKind > container->mKind) {
            at = it;
            break;
        }
    const int32_t index = static_cast<int32_t>(at - mRows.begin());
    mRows.insert(at, Row{container, table});
    if (mSelected < 0)
        mSelected = 0;
    else if (index <= mSelected)
        ++mSelected;
    FitContent();
    mNeedsRedraw = true;
}

void CGUILibrarySelector::RemoveLibraryContainer(CLibraryContainer* container) {
    auto it = std::find_if(mRows.begin(), mRows.end(), [container](const Row& row) { return row.container == container; });
    if (it == mRows.end()) return;
    BroadcastMessage(kRemoveLibraryContainer, reinterpret_cast<intptr_t>(container), reinterpret_cast<intptr_t>(this));
    const int32_t index = static_cast<int32_t>(it - mRows.begin());
    mRows.erase(it);
    if (mRows.empty())
        mSelected = -1;
    else if (index < mSelected || mSelected >= GetRowCount())
        --mSelected;
    FitContent();
    mNeedsRedraw = true;
}

const CGUILibrarySelector::Row* CGUILibrarySelector::GetRow(int32_t index) const {
    return index >= 0 && index < GetRowCount() ? &mRows[size_t(index)] : nullptr;
}

CGUIEntryDataTable* CGUILibrarySelector::GetTableOf(const CLibraryContainer* container) const {
    for (const Row& row : mRows)
        if (row.container == container) return row.table;
    return nullptr;
}

CLibraryContainer* CGUILibrarySelector::GetSelectedContainer() const {
    const Row* row = GetRow(mSelected);
    return row ? row->container : nullptr;
}

CGUIEntryDataTable* CGUILibrarySelector::GetSelectedTable() const {
    const Row* row = GetRow(mSelected);
    return row ? row->table : nullptr;
}

bool CGUILibrarySelector::SelectRow(int32_t index, bool delayed) {
    if (mRows.empty()) return false;
    index = std::clamp(index, 0, GetRowCount() - 1);
    if (index == mSelected) return true;
    mSelected = index;
    ScrollRowIntoView(index);
    mNeedsRedraw = true;
    BroadcastMessage(kLibraryChildSignal, delayed ? 1 : 0, reinterpret_cast<intptr_t>(this));
    return true;
}

bool CGUILibrarySelector::MoveSelection(int32_t steps, bool delayed) {
    return SelectRow(std::max(mSelected, 0) + steps, delayed);
}

bool CGUILibrarySelector::SelectFirstLibraryRow() {
    for (int32_t i = 0; i < GetRowCount(); ++i)
        if (mRows[size_t(i)].container->mKind == CLibraryContainer::kLibraryList) return SelectRow(i, false);
    return false;
}

bool CGUILibrarySelector::SelectRowByName(std::u16string_view name) {
    for (int32_t i = 0; i < GetRowCount(); ++i)
        if (SameIgnoringCase(mRows[size_t(i)].container->GetName(), name)) return SelectRow(i, false);
    return false;
}

void CGUILibrarySelector::ScrollToTable(const CGUIEntryDataTable* table) {
    for (int32_t i = 0; i < GetRowCount(); ++i)
        if (mRows[size_t(i)].table == table) ScrollRowIntoView(i);
}

void CGUILibrarySelector::HideAllTables() {
    for (const Row& row : mRows)
        if (row.table) row.table->SetVisible(false);
}

int32_t CGUILibrarySelector::RowHeight() const { return gLibraryText.rowHeight; }

int32_t CGUILibrarySelector::RowTop(int32_t index) const { return index * RowHeight(); }

void CGUILibrarySelector::FitContent() {
    const int32_t height = std::max(GetRowCount() * RowHeight(), mViewport.bottom - mViewport.top);
    mRect.bottom = mRect.top + height;
    mRect.left = mViewport.left;
    mRect.right = mViewport.right;
    if (mVerticalBar) mVerticalBar->UpdateThumb();
}

void CGUILibrarySelector::SetViewRect(const CBigRect& rect) {
    CGUIScrolledWindow::SetViewRect(rect);
    FitContent();
}

void CGUILibrarySelector::ScrollRowIntoView(int32_t index) {
    if (index < 0) return;
    const int32_t top = mRect.top + RowTop(index);
    const int32_t bottom = top + RowHeight();
    int32_t dy = 0;
    if (top < mViewport.top)
        dy = mViewport.top - top;
    else if (bottom > mViewport.bottom)
        dy = mViewport.bottom - bottom;
    if (dy == 0) return;
    mRect.top += dy;
    mRect.bottom += dy;
    if (mVerticalBar) mVerticalBar->UpdateThumb();
    mNeedsRedraw = true;
}

void CGUILibrarySelector::DrawContent(const CBigRect& viewport) {
    FillRectRgb(viewport, GetThemeColor(kRGBSongUnselectedBG));
    SelectFont(kLibraryTextFont);
    const int32_t height = RowHeight();
    for (int32_t i = 0; i < GetRowCount(); ++i) {
        const CBigRect row(mRect.top + RowTop(i), mRect.top + RowTop(i) + height, viewport.left, viewport.right);
        if (row.bottom <= viewport.top || row.top >= viewport.bottom) continue;
        const bool selected = i == mSelected;
        if (selected)
            FillRectRgb(row, GetThemeColor(mFocused ? kRGBSongFocusSelectedBG : kRGBSongNonfocusSelectedBG));
        uint8_t rgb[3];
        ColorToRgbBytes(GetThemeColor(!selected ? kRGBSongUnselectedText
                                                : (mFocused ? kRGBSongFocusSelectedText : kRGBSongNonfocusSelectedText)),
                        rgb);
        SetTextColors(rgb, nullptr);
        const std::u16string name = mRows[size_t(i)].container->GetName();
        CBigRect box(row.top, row.bottom, row.left + 8, row.right - 4);
        if (box.right > box.left) DrawTextInRect(name.c_str(), &box, kRowTextFormat);
    }
}

bool CGUILibrarySelector::OnMouseDown(int32_t x, int32_t y, uint16_t) {
    if (!HitTest(x, y) || RowHeight() <= 0) return false;
    const int32_t index = (y - mRect.top) / RowHeight();
    if (index < 0 || index >= GetRowCount()) return false;
    SelectRow(index, false);
    return true;
}

bool CGUILibrarySelector::OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) { return OnMouseDown(x, y, modifiers); }

bool CGUILibrarySelector::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t*) {
    if (modifiers & 0x1A00) return false;
    if (key == kKeyUp) return MoveSelection(-1, true);
    if (key == kKeyDown) return MoveSelection(1, true);
    return false;
}

void CGUILibrarySelector::SetFocused(bool focused) {
    if (mFocused == focused) return;
    mFocused = focused;
    mNeedsRedraw = true;
}
