/*
 * Keeps a list of text rows, draws the ones that meet the clip rectangle and turns mouse and key
 * input into selection changes, in-place renames and broadcast events. Row positions are counted
 * from the top of the content rectangle in steps of the row height, and hit testing, scrolling
 * into view, edit box placement and drawing all share that arithmetic. The selected index also
 * names the row being edited, so the edit box follows it. Drawing refreshes the content size
 * first, because the visible row range is worked out from it.
 */
#include "gui/GUIListBox.h"

#include "control/KeyboardShortcuts.h"
#include "gui/Canvas.h"
#include "core/MessageBus.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIScrollBar.h"
#include "gui/InputState.h"
#include "gui/KeyboardFocusManager.h"

#include <algorithm>

namespace {

// Single line, vertically centred, '&' shown as it is.
constexpr uint32_t kRowTextFormat = 0x824;
// Row rectangles stay within the 16-bit range the drawing layer works in.
constexpr int32_t kWidestRow = 32767;

}  // namespace

// The suffix exists only for drawing and measuring; searching and renaming work on the plain text.
std::u16string CGUIListBoxItem::ShownText() const {
    if (!preset || !preset->IsReadOnly()) return text;
    std::u16string shown = text;
    shown += u" (read only)";
    return shown;
}

CGUIListBox::CGUIListBox() {
    SetFocused(false);
    if (gKeyboardFocusManager) gKeyboardFocusManager->AddKeyboardFocusItem(this, false);
    mEditBox.SetVisible(false);
}

CGUIListBox::~CGUIListBox() {
    // Clear may still broadcast the edit-end event, so it runs while the list box is whole.
    Clear();
    if (gKeyboardFocusManager) gKeyboardFocusManager->RemoveKeyboardFocusElement(this);
}

void CGUIListBox::Report(int32_t event) {
    if (event != 0) BroadcastMessage(event, mSelectedIndex, reinterpret_cast<intptr_t>(this));
}

bool CGUIListBox::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    // The result is not clamped. With the top at 100 and rows of 17, y 120 gives (120 - 100 - 4) /
    // 17 = 0 and y 121 gives row 1; a press below the last row therefore counts as another row and
    // commits an edit.
    const int32_t row = RowAt(y);
    if (mEditing && row != mSelectedIndex) {
        // This press only ends the edit: the selection stays on the renamed row.
        EndEditing(true);
        return true;
    }
    SetSelectedIndex(row, false);
    return mEditBox.OnMouseDown(x, y, modifiers);
}

bool CGUIListBox::OnMouseDrag(int32_t x, int32_t y) { return mEditBox.OnMouseDrag(x, y); }

bool CGUIListBox::OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) {
    return mEditBox.OnMouseUp(x, y, modifiers);
}

bool CGUIListBox::OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) {
    if (!mDoubleClickEdits) return true;
    if (mEditing) {
        SetSelectedIndex(RowAt(y), false);
        return mEditBox.OnDoubleClick(x, y, modifiers);
    }
    CGUIListBoxItem* item = GetSelectedItem();
    // EditSelectedItem does not look at the editable flag, so it has to be checked before the
    // call.
    if (item && item->editable) {
        Report(mEditBeginEvent);
        EditSelectedItem();
    }
    return true;
}

bool CGUIListBox::OnVerticalScroll(int32_t x, int32_t y, int32_t amount) {
    return !mEditing && CGUIScrolledWindow::OnVerticalScroll(x, y, amount);
}

bool CGUIListBox::OnHorizontalScroll(int32_t x, int32_t y, int32_t amount) {
    return !mEditing && CGUIScrolledWindow::OnHorizontalScroll(x, y, amount);
}

void CGUIListBox::Tick() {
    // The edit box is painted by DrawContent, so its redraw request, like those of the bars, is
    // passed on through the list box's own flag.
    if ((mVerticalBar && mVerticalBar->NeedsRedraw()) || (mHorizontalBar && mHorizontalBar->NeedsRedraw()) ||
        (mEditing && mEditBox.NeedsRedraw()))
        SetRedrawFlag(true);
}

bool CGUIListBox::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) {
    using namespace keycode;
    if (mEditing) {
        if (key == kEscape)
            EndEditing(false);
        else if (key == kEnter)
            EndEditing(true);
        else
            mEditBox.OnKeyDown(key, modifiers, text);
        return true;
    }
    if (key == kUp || key == kDown) {
        // Clamping happens in SetSelectedIndex: Up on row 0 changes and reports nothing, and with
        // nothing selected (-1) either key lands on row 0.
        SetSelectedIndex(mSelectedIndex + (key == kUp ? -1 : 1), true);
        return true;
    }
    if (key == kEnter)
        Report(mEnterEvent);
    else if ((key == kDelete || key == kBackspace) && (modifiers & kModifierCtrl))
        Report(mDeleteEvent);
    return false;
}

bool CGUIListBox::OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) {
    if (!mEditing) return false;
    mEditBox.OnChar(character, modifiers, text);
    return true;
}

bool CGUIListBox::IsEditing() { return mEditing; }

void CGUIListBox::ApplyXmlAttributes(int32_t, const std::u16string_view*, const std::u16string_view*) {}

int32_t CGUIListBox::FindItemIndex(const char16_t* text) {
    if (!text) return -1;
    int32_t index = 0;
    // First and Next share one cursor inside the list, so the loop body must not start another
    // walk of mItems.
    for (void* item = mItems.First(); item; item = mItems.Next(), ++index)
        if (static_cast<CGUIListBoxItem*>(item)->text == text) return index;
    return -1;
}

CGUIListBoxItem* CGUIListBox::ItemAt(int32_t index) {
    return index < 0 ? nullptr : static_cast<CGUIListBoxItem*>(mItems.At(index));
}

CGUIListBoxItem* CGUIListBox::GetSelectedItem() { return ItemAt(mSelectedIndex); }

void CGUIListBox::RemoveItem(CGUIListBoxItem* item) {
    if (item && mItems.Contains(item)) {
        // Unlinked before it is deleted, so the list never holds a pointer to a dead row.
        mItems.Remove(item);
        delete item;
    }
    SetRedrawFlag(true);
}

void CGUIListBox::Clear() {
    for (void* item = mItems.First(); item; item = mItems.Next()) delete static_cast<CGUIListBoxItem*>(item);
    mItems.RemoveAll();
    // The edit is closed without EndEditing, which would look up the selected row and could store
    // the text.
    if (mEditing) {
        mEditBox.Hide();
        mEditing = false;
        Report(mEditEndEvent);
    }
    SetRedrawFlag(true);
}

void CGUIListBox::SetSelectedIndex(int32_t index, bool scroll) {
    const int32_t count = mItems.Count();
    if (count == 0) {
        mSelectedIndex = -1;
        Report(mSelectionEvent);
        return;
    }
    index = std::clamp(index, 0, count - 1);
    // Selecting the same row again neither redraws nor broadcasts; owners hear about changes only,
    // apart from the empty case above.
    if (index == mSelectedIndex) return;
    mSelectedIndex = index;
    if (scroll && mVerticalBar) {
        const int32_t top = mRect.top + index * mRowHeight;
        mVerticalBar->EnsureVisible(top, top + mRowHeight);
    }
    SetRedrawFlag(true);
    Report(mSelectionEvent);
}

void CGUIListBox::PlaceEditBox() {
    // For a content width of 200, an inset of 5 and a bar 15 wide, the box gets 180.
    int32_t width = mRect.right - mRect.left - mTextInset;
    if (mVerticalBar) width -= mVerticalBar->GetRect().right - mVerticalBar->GetRect().left;
    mEditBox.SetBounds(mRect.left, mRect.top + mSelectedIndex * mRowHeight, width, mRowHeight);
}

void CGUIListBox::EditSelectedItem() {
    CGUIListBoxItem* item = GetSelectedItem();
    if (!item) return;
    if (gKeyboardFocusManager) gKeyboardFocusManager->FocusElement(this);
    mEditing = true;
    PlaceEditBox();
    mEditBox.SetColors(0xCCCCCC, 0xCCCCCC, 0xCCCCCC, 0x333333, 0x333333, 0x999999);
    // The plain text is edited, not ShownText, so the read-only suffix can never be saved into a
    // name.
    mEditBox.SetText(item->text);
    mEditBox.Show();
    if (mVerticalBar) {
        const int32_t top = mRect.top + mSelectedIndex * mRowHeight;
        mVerticalBar->EnsureVisible(top, top + mRowHeight);
    }
}

void CGUIListBox::EndEditing(bool commit) {
    mEditing = false;
    mEditBox.Hide();
    SetRedrawFlag(true);
    CGUIListBoxItem* item = GetSelectedItem();
    // An empty text is treated as a cancel. Exactly one of the two events is sent, and the commit
    // event goes out after the row has its new text.
    if (commit && item && !mEditBox.Text().empty()) {
        item->text = mEditBox.Text();
        mWidestKnown = false;
        Report(mCommitEvent);
    } else {
        Report(mEditEndEvent);
    }
}

int32_t CGUIListBox::WidestRowText() {
    // Widths depend on the selected font, so it must be the one DrawRow uses.
    SelectFont(mRowFont);
    int32_t widest = 0;
    for (void* item = mItems.First(); item; item = mItems.Next())
        widest = std::max(widest, GetTextWidth(static_cast<CGUIListBoxItem*>(item)->ShownText().c_str()));
    return widest;
}

void CGUIListBox::UpdateContentSize() {
    // Measured here maybe without a drawing context: the next draw measures again.
    mWidestKnown = false;
    ApplyContentSize(WidestRowText());
}

void CGUIListBox::ApplyContentSize(int32_t widest) {
    // With a widest text of 120, an inset of 5 and a minimum of 200 the width is 200; ten rows of
    // 17 give a height of 170 unless the minimum is larger.
    const int32_t width = std::max(widest + mTextInset, mMinimumWidth);
    const int32_t height = std::max(mRowHeight * mItems.Count(), mMinimumHeight);
    CGUIElement::SetSize(width, height);
    for (CGUIScrollBar* bar : {mHorizontalBar, mVerticalBar}) {
        if (!bar) continue;
        bar->UpdateThumb();
        bar->Layout();
    }
}

void CGUIListBox::DrawRow(CGUIListBoxItem* item, int32_t index) {
    const int32_t y = mRect.top + index * mRowHeight;
    const bool selected = index == mSelectedIndex;
    // The rectangle takes top, bottom, left, right, in that order.
    const CBigRect row(y, y + mRowHeight, mRect.left, mRect.left + std::min(mRect.right - mRect.left, kWidestRow));
    uint8_t rgb[3];
    GetThemeColorRgb(rgb, selected ? kRGBFocusSelectedBG : kRGBUnselectedBG);
    SetDrawColor(rgb[0], rgb[1], rgb[2]);
    FillRectForeground(&row);

    SelectFont(mRowFont);
    GetThemeColorRgb(rgb, selected ? item->selectedColor : item->unselectedColor);
    SetTextColors(rgb, nullptr);
    CBigRect textRect = row;
    textRect.left += mTextInset;
    DrawTextInRect(item->ShownText().c_str(), &textRect, kRowTextFormat);
}

void CGUIListBox::DrawContent(const CBigRect& clip) {
    PushClipRect(&clip);
    uint8_t rgb[3];
    GetThemeColorRgb(rgb, kRGBUnselectedBG);
    SetDrawColor(rgb[0], rgb[1], rgb[2]);
    FillRectForeground(&clip);
    // The rows are measured once after each change, not at every frame: a long list would spend
    // the frame measuring.
    if (!mWidestKnown || mItems.Count() != mMeasuredCount) {
        // A changed row count is noticed here, but a changed text is not: whoever renames a row
        // must clear mWidestKnown, as EndEditing and UpdateContentSize do.
        mWidest = WidestRowText();
        mMeasuredCount = mItems.Count();
        mWidestKnown = true;
    }
    ApplyContentSize(mWidest);

    // The minimum height can make this larger than the number of items, hence the second limit on
    // last.
    const int32_t rows = (mRect.bottom - mRect.top) / mRowHeight;
    // With the content top at -34, a clip from 0 to 100 and rows of 17, first is 34 / 17 = 2 and
    // last is 134 / 17 + 1 = 8, so rows 2 to 7 are drawn.
    const int32_t first = std::clamp((clip.top - mRect.top) / mRowHeight, 0, rows);
    const int32_t last = std::min(std::clamp((clip.bottom - mRect.top) / mRowHeight + 1, 0, rows), mItems.Count());
    const CBigRect view = GetViewRect();
    // The walk continues from this position with Next, so DrawRow must leave the list's cursor
    // alone.
    void* item = first < last ? mItems.At(first) : nullptr;
    for (int32_t index = first; item && index < last; ++index, item = mItems.Next())
        DrawRow(static_cast<CGUIListBoxItem*>(item), index);
    // The dividers go over the rows so that no row covers the line above it.
    GetThemeColorRgb(rgb, kRGBTextDividingLine);
    SetDrawColor(rgb[0], rgb[1], rgb[2]);
    for (int32_t index = first; index < last; ++index) {
        const int32_t y = mRect.top + (index + 1) * mRowHeight;
        MoveDrawPosition(view.left, y);
        DrawLineTo(view.right - 1, y);
    }

    if (mEditing) {
        // Placed again at each draw, since the content may have moved or changed size, and drawn
        // last to cover the row beneath.
        PlaceEditBox();
        mEditBox.Draw();
    }
    PushClipRect(nullptr);
    SetRedrawFlag(false);
}
