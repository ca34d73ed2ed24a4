/*
 * Runs a drop-down menu: a closed box that can show the current item and, when opened, a list of
 * rows drawn through a popup window whose content is the menu itself. A press opens the list
 * through Open and OpenAt, which make the popup the modal element; a later press goes through
 * CloseList, which gives that role back, before the checks change. MIDI moves only set pending
 * marks, which Run turns into checks after a delay, while OnOutputValue checks items directly. The
 * items are read and changed under mItemLock, and messages go out after it is released.
 */
#include "gui/panels/GUIPopupMenu.h"

#include "MessageIds.h"
#include "control/Scratch.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/TextUtils.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/GUIImage.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "gui/SkinImages.h"
#include "platform/GdiBitmap.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>

// The shared slot the constructor hands to AcquireSharedImage; each menu keeps its own reference
// in mTickImage and releases it in its destructor.
CGUIImage* gPopupTickImage = nullptr;

namespace {

// Guards gPopupTickImage while menus take and give back their references.
CLock gPopupTickLock;

// Single line, vertically centred, no prefix processing.
constexpr uint32_t kItemTextFormat = 0x824;
// Upper limit in pixels for one scroll step; Tick takes less when less of the list is left outside
// the window.
constexpr int32_t kScrollStep = 4;
constexpr uint32_t kScrollIntervalMs = 3;
// The zones are measured inward from the window's edges: the first 20 pixels scroll toward the
// list's start, the last 40 toward its end.
constexpr int32_t kScrollZoneTop = 20;
constexpr int32_t kScrollZoneBottom = 40;

// The two types order their edges differently: CBigRect is constructed as top, bottom, left,
// right, platform::Rect as left, top, right, bottom.
platform::Rect ToPlatformRect(const CBigRect& r) { return platform::Rect{r.left, r.top, r.right, r.bottom}; }

void SetDrawColorRgb(uint32_t rgb) {
    uint8_t bytes[3];
    ColorToRgbBytes(rgb, bytes);
    SetDrawColor(bytes[0], bytes[1], bytes[2]);
}

// Filters out the -1 of an item without a message, and any other id outside the message table,
// before something is sent.
bool IsUserIOId(int32_t id) { return id >= 0 && id < kNumUserIOMessages; }

}  // namespace

// The default arrow is set before the attributes are applied, because a `render` attribute
// replaces it through EnableRender; the other order would put the default back.
CGUIPopupMenu::CGUIPopupMenu(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
    mPopup.SetContent(this);
    SetArrowImage(u"drop_down_triangle.png");
    mTickImage = CGUIImage::AcquireSharedImage(&gPopupTickImage, FindSkinImage(u"iTick.png"),
                                               GetThemeColor(kRGBDropdownMenuBG), &gPopupTickLock);
    if (mTickImage) mTickImage->FollowThemeColor(kRGBDropdownMenuBG);
    ApplyXmlAttributes(count, names, values);
}

// Does not go through CloseList, which could redraw a menu that is being destroyed.
CGUIPopupMenu::~CGUIPopupMenu() {
    // A list still open would leave its region on the canvas and the controller a modal element
    // that is gone.
    if (mPopup.IsShown()) {
        // The content is cleared before hiding, so that the popup no longer refers to this menu
        // while it closes.
        mPopup.SetContent(nullptr);
        mPopup.HidePopup();
        // The modal role is given back only if the popup still holds it; an element that took over
        // in the meantime keeps it.
        if (gScratch && gScratch->mModalElement == &mPopup) {
            gScratch->mModalElement = mPreviousModal;
            gScratch->mPressedElement = mPreviousModal;
        }
    }
    if (mTickImage) {
        // The same lock was passed to AcquireSharedImage, so giving a reference back cannot
        // overlap another menu taking one.
        CLockGuard guard(gPopupTickLock);
        mTickImage->Release();
        mTickImage = nullptr;
    }
}

// ---- Items ----

int32_t CGUIPopupMenu::MeasureText(std::u16string_view text) {
    // The canvas is the GUI thread's: an item added elsewhere leaves the width as it is.
    if (!gDrawTarget || !gTaskScheduler.IsOwnerThread()) return 0;
    // EndDrawToTarget is called even when no device context comes back, which keeps the begin and
    // end calls paired.
    platform::GdiDc* dc = BeginDrawToTarget();
    int32_t width = 0;
    if (dc) {
        // Save and Restore put back the font that was selected before the measurement.
        dc->Save();
        SelectFont(mFontNumber);
        // A string_view need not end in a null character, which c_str() of the copy provides.
        const std::u16string copy(text);
        width = GetTextWidth(copy.c_str());
        dc->Restore();
    }
    EndDrawToTarget();
    return width;
}

// The caller holds mItemLock. Passing mItems.size() as `keep` spares no item, since no index
// equals it. With `sends`, a 0 is queued for each unchecked item that has a message; nullptr
// unchecks silently. If several items were checked, mPreviousChecked ends up with the last of them
// in item order.
void CGUIPopupMenu::UncheckOthers(size_t keep, std::vector<Send>* sends) {
    for (size_t i = 0; i < mItems.size(); ++i) {
        if (i == keep || !mItems[i].checked) continue;
        mItems[i].checked = false;
        mPreviousChecked = mItems[i].text;
        if (sends && IsUserIOId(mItems[i].userioEvent)) sends->push_back({mItems[i].userioEvent, 0});
    }
}

// Takes the lock itself, so the caller must not rely on holding it. The text is measured first,
// which keeps canvas work outside the lock. A text 100 pixels wide needs a list of 124; off the
// GUI thread the text counts as 0 and only the margin of 24 is asked for.
void CGUIPopupMenu::AddItemLocked(Item item) {
    const int32_t width = MeasureText(item.text) + kWidthMargin;
    CLockGuard guard(mItemLock);
    // The new item is not in the list yet, so every existing item is unchecked here.
    if (item.checked && mOneOnly) UncheckOthers(mItems.size(), nullptr);
    if (item.checked) mPreviousChecked = item.text;
    mItems.push_back(std::move(item));
    mListRect.bottom += kRowHeight;
    // The width only grows: a narrower item, or a later removal, leaves it as it is.
    if (mListRect.right - mListRect.left < width) {
        if (mGrowsRight)
            mListRect.right = mListRect.left + width;
        else
            mListRect.left = mListRect.right - width;
    }
}

void CGUIPopupMenu::AddItem(std::u16string_view text, bool checked) {
    Item item;
    item.text = text;
    item.checked = checked;
    AddItemLocked(std::move(item));
}

void CGUIPopupMenu::RemoveItem(std::u16string_view text) {
    {
        CLockGuard guard(mItemLock);
        const auto found =
            std::find_if(mItems.begin(), mItems.end(), [&](const Item& item) { return item.text == text; });
        if (found == mItems.end()) return;
        const size_t index = static_cast<size_t>(found - mItems.begin());
        const bool wasChecked = found->checked;
        mItems.erase(found);
        mListRect.bottom -= kRowHeight;
        // Works on the list after the erase. Removing checked row 2 checks row 1; removing checked
        // row 0 checks the former row 1, which is now row 0. The last item's removal leaves
        // nothing to check. No message is sent for the handed-over check.
        if (mOneOnly && wasChecked && !mItems.empty()) mItems[index > 0 ? index - 1 : 0].checked = true;
    }
    SetNeedsRedraw(true);
}

// Only the height collapses; the list keeps its width and its place, and new items grow it again
// from there.
void CGUIPopupMenu::RemoveAllItems() {
    CLockGuard guard(mItemLock);
    mItems.clear();
    mListRect.bottom = mListRect.top;
}

int32_t CGUIPopupMenu::GetItemCount() const {
    CLockGuard guard(mItemLock);
    return static_cast<int32_t>(mItems.size());
}

bool CGUIPopupMenu::GetItem(int32_t index, std::u16string& text, bool& checked) const {
    CLockGuard guard(mItemLock);
    if (index < 0 || static_cast<size_t>(index) >= mItems.size()) return false;
    text = mItems[static_cast<size_t>(index)].text;
    checked = mItems[static_cast<size_t>(index)].checked;
    return true;
}

bool CGUIPopupMenu::IsItemChecked(std::u16string_view text) const {
    CLockGuard guard(mItemLock);
    for (const Item& item : mItems)
        if (item.text == text) return item.checked;
    return false;
}

bool CGUIPopupMenu::HasOnlinePlaylistsItem() const {
    CLockGuard guard(mItemLock);
    return std::any_of(mItems.begin(), mItems.end(), [](const Item& item) { return item.text == u"Velmar Playlists"; });
}

// A result of 0 can mean either the first item or no checked item; CurrentIndex tells these apart
// with -1.
int32_t CGUIPopupMenu::GetCheckedIndex() const {
    CLockGuard guard(mItemLock);
    for (size_t i = 0; i < mItems.size(); ++i)
        if (mItems[i].checked) return static_cast<int32_t>(i);
    return 0;
}

bool CGUIPopupMenu::GetCheckedStates(std::vector<uint8_t>& states, int32_t& count) const {
    CLockGuard guard(mItemLock);
    states.clear();
    count = static_cast<int32_t>(mItems.size());
    for (const Item& item : mItems) states.push_back(item.checked ? 1 : 0);
    return !mItems.empty();
}

void CGUIPopupMenu::SetCheckedIndex(int32_t index) {
    {
        CLockGuard guard(mItemLock);
        if (index < 0 || static_cast<size_t>(index) >= mItems.size()) return;
        // The target is spared, so choosing the item that is already checked does not record it as
        // the previous one.
        if (mOneOnly) UncheckOthers(static_cast<size_t>(index), nullptr);
        mItems[static_cast<size_t>(index)].checked = true;
    }
    SetNeedsRedraw(true);
    // Broadcast after the lock's scope has ended, so receivers run without this menu's item lock
    // held.
    BroadcastMessage(kCloseMenu, reinterpret_cast<intptr_t>(this), reinterpret_cast<intptr_t>(this));
}

// Matches by text, and duplicates are all visited. With one_only and the same text at rows 1 and
// 3, row 1 is checked first and then unchecked again when row 3 is reached, so the last match
// stays. Unchecking moves the check nowhere, so a single-choice menu can end up with none.
void CGUIPopupMenu::SetItemChecked(std::u16string_view text, bool checked) {
    {
        CLockGuard guard(mItemLock);
        for (size_t i = 0; i < mItems.size(); ++i) {
            if (mItems[i].text != text) continue;
            if (checked && mOneOnly) UncheckOthers(i, nullptr);
            mItems[i].checked = checked;
        }
    }
    SetNeedsRedraw(true);
}

std::u16string CGUIPopupMenu::GetPreviousCheckedText() const {
    CLockGuard guard(mItemLock);
    return mOneOnly ? mPreviousChecked : std::u16string();
}

int32_t CGUIPopupMenu::GetItemValue(int32_t index) const {
    CLockGuard guard(mItemLock);
    return index >= 0 && static_cast<size_t>(index) < mItems.size() ? mItems[static_cast<size_t>(index)].value : 0;
}

int32_t CGUIPopupMenu::GetItemUserIOEvent(int32_t index) const {
    CLockGuard guard(mItemLock);
    return index >= 0 && static_cast<size_t>(index) < mItems.size() ? mItems[static_cast<size_t>(index)].userioEvent
                                                                     : -1;
}

bool CGUIPopupMenu::IsItemPending(int32_t index) const {
    CLockGuard guard(mItemLock);
    return index >= 0 && static_cast<size_t>(index) < mItems.size() && mItems[static_cast<size_t>(index)].pending;
}

// The caller holds mItemLock. Because Draw uses this too, the closed menu previews a MIDI choice
// before it is committed.
int32_t CGUIPopupMenu::CurrentIndex() const {
    for (size_t i = 0; i < mItems.size(); ++i)
        if (mPendingMode ? mItems[i].pending : mItems[i].checked) return static_cast<int32_t>(i);
    return -1;
}

// ---- Properties ----

void CGUIPopupMenu::SetArrowImage(const char16_t* name) {
    mArrowImage = FindSkinImage(name);
    // Draw builds the bitmap again from the new image; without the reset it would keep the old one
    // until the tint changes.
    mArrowBitmap.reset();
}

void CGUIPopupMenu::EnableRender() {
    mRender = true;
    mFontNumber = 1;
    SetArrowImage(u"DownArrow.png");
}

// ---- The list ----

void CGUIPopupMenu::AnchorList() {
    const int32_t width = mListRect.right - mListRect.left;
    const int32_t height = mListRect.bottom - mListRect.top;
    mListRect.top = mRect.bottom;
    mListRect.bottom = mRect.bottom + height;
    if (mGrowsRight) {
        mListRect.left = mRect.left;
        mListRect.right = mRect.left + width;
    } else {
        mListRect.right = mRect.right;
        mListRect.left = mRect.right - width;
    }
}

// Works on a copy, so mListRect keeps the unshifted place. With a back buffer 600 high, a list
// from 500 to 660 passes the bottom by 60 and is shown from 440 to 600. A list 800 high starts at
// -200, and a scroll offset of 200 brings its first row to 0.
CBigRect CGUIPopupMenu::GetListRect() const {
    CBigRect list = mListRect;
    if (gBackBuffer) {
        const int32_t below = list.bottom - gBackBuffer->Height();
        if (below > 0) {
            list.top -= below;
            list.bottom -= below;
        }
        const int32_t beyond = list.right - gBackBuffer->Width();
        if (beyond > 0) {
            list.left -= beyond;
            list.right -= beyond;
        }
    }
    list.top += mScrollOffset;
    list.bottom += mScrollOffset;
    return list;
}

// OpenAt stores the corner it is given, so the shifted position becomes the placed one. This
// relies on the scroll offset being 0 here, as CloseList leaves it; otherwise the offset would be
// counted twice.
void CGUIPopupMenu::Open() {
    AnchorList();
    const CBigRect list = GetListRect();
    OpenAt(list.left, list.top);
}

// Expects a closed list: called while open, it would save the popup as its own previous modal
// element and CloseList would hand the role back to the popup.
void CGUIPopupMenu::OpenAt(int32_t x, int32_t y) {
    const int32_t width = mListRect.right - mListRect.left;
    const int32_t height = mListRect.bottom - mListRect.top;
    // Only the corner changes; width and height come from the rows and texts added so far.
    mListRect = CBigRect(y, y + height, x, x + width);
    mPopup.ShowPopup(GetListRect());
    if (gScratch) {
        mPreviousModal = gScratch->mModalElement;
        gScratch->mModalElement = &mPopup;
        gScratch->mPressedElement = &mPopup;
    }
    if (!mOwnerDraws) Redraw();
}

// The popup is hidden before the redraw, because Draw paints the list as long as IsOpen holds.
// Resetting the scroll offset also changes what GetListRect returns, so callers that still need
// the shown rectangle must take it first.
void CGUIPopupMenu::CloseList() {
    mPopup.HidePopup();
    if (gScratch) {
        gScratch->mModalElement = mPreviousModal;
        gScratch->mPressedElement = mPreviousModal;
    }
    mScrollOffset = 0;
    if (!mOwnerDraws) Redraw();
}

// Supplies the begin and end pair that Draw expects around it. Only the closed menu's rectangle is
// marked dirty here; the list is drawn through the popup's own begin and end calls.
void CGUIPopupMenu::Redraw() {
    BeginDrawToTarget();
    Draw();
    EndDrawToTarget();
    AddDirtyRect(mRect);
}

// ---- Input ----

void CGUIPopupMenu::SendItemMessages(const std::vector<Send>& sends) {
    for (const Send& send : sends) {
        UserIO_IntMessageData* message = NewUserIOIntMessage(send.id, 0, -1, send.value, 0);
        message->set_absolute = 1;
        SendUserIOMessage(send.id, message, false);
    }
}

// Sends a fresh integer message built from the template, which stays with the menu for the next
// choice. Without a template, or with an id out of range, nothing is sent.
void CGUIPopupMenu::SendMenuWideMessage(int32_t value) {
    if (!mMenuWideMessage || !IsUserIOId(mMenuWideMessage->userio_event)) return;
    auto* message = new UserIO_IntMessageData(*mMenuWideMessage);
    message->range = 1;
    message->value = value;
    message->set_absolute = 1;
    SendUserIOMessage(mMenuWideMessage->userio_event, message, false);
}

bool CGUIPopupMenu::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    mPressModifiers = modifiers;
    // Each press starts a new gesture, so a drag from an earlier one cannot make the next release
    // choose a row.
    mDraggedIntoList = false;
    // Taken before CloseList, which resets the scroll offset: a scrolled list would otherwise give
    // the wrong row.
    const CBigRect list = GetListRect();
    if (!IsOpen()) {
        Open();
        return false;
    }
    if (modifiers & kModifierRightButton) return false;
    CloseList();
    if (!list.ContainsPoint(x, y)) return false;
    // Integer division picks the row: a press 35 pixels below the list's top gives 35 / 16 = 2,
    // the third item.
    const size_t row = static_cast<size_t>((y - list.top) / kRowHeight);

    // Messages are collected under the lock and sent after it, in list order: first a 0 for each
    // item unchecked, then a 1 for the chosen one. Choosing the checked item again therefore sends
    // it 0 and then 1.
    std::vector<Send> sends;
    int32_t chosenValue = 0;
    {
        CLockGuard guard(mItemLock);
        // The item count may have changed since the list was drawn, so the row is checked again
        // under the lock.
        if (row >= mItems.size()) return false;
        Item& chosen = mItems[row];
        if (mOneOnly) {
            // Every checked item is unchecked, the chosen one too when it was, and then checked.
            UncheckOthers(mItems.size(), &sends);
            chosen.checked = true;
            if (IsUserIOId(chosen.userioEvent)) sends.push_back({chosen.userioEvent, 1});
            chosenValue = chosen.value;
        } else {
            // A multiple-choice menu only toggles; no item message and no menu-wide message is
            // sent for it.
            chosen.checked = !chosen.checked;
        }
    }
    if (mOneOnly) {
        SendItemMessages(sends);
        if (mMenuWideMessage) {
            SendMenuWideMessage(chosenValue);
            // The closed menu shows the new choice at its next redraw.
            SetNeedsRedraw(true);
            return false;
        }
    }
    // CloseList has already redrawn the menu, but before the checks changed, so the box still
    // shows the old text.
    if (!mOwnerDraws && mRender) Redraw();
    BroadcastMessage(kCloseMenu, reinterpret_cast<intptr_t>(this), reinterpret_cast<intptr_t>(this));
    return true;
}

bool CGUIPopupMenu::OnMouseDrag(int32_t x, int32_t y) {
    if (IsOpen() && GetListRect().ContainsPoint(x, y) && !(mPressModifiers & kModifierRightButton))
        mDraggedIntoList = true;
    return false;
}

bool CGUIPopupMenu::OnMouseUp(int32_t x, int32_t y, uint16_t /*modifiers*/) {
    // Supports press, drag and release as one gesture: the press opens the list, a drag into it
    // sets the flag, and the release is handled as a second press. Released outside the list after
    // that, it closes the list without a choice. A plain click never sets the flag, so the list
    // stays open.
    const bool result = mDraggedIntoList ? OnMouseDown(x, y, 0) : false;
    mPressModifiers = 0;
    return result;
}

// Covers the closed box only; the open list is not part of this element's hit area.
bool CGUIPopupMenu::HitTest(int32_t x, int32_t y) { return mRect.ContainsPoint(x, y); }

bool CGUIPopupMenu::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* /*text*/) {
    return key == kEscapeKey && modifiers == 0;
}

bool CGUIPopupMenu::OnKeyUp(uint32_t key, uint16_t modifiers, const char16_t* /*text*/) {
    return key == kEscapeKey && modifiers == 0;
}

void CGUIPopupMenu::Tick() {
    if (!IsOpen()) {
        mHighlightedRow = -1;
        return;
    }
    int32_t x = -1, y = -1;
    // Without a window or a cursor position the point becomes (-1, -1), so an old position is not
    // reused.
    if (!gGUIWindow || !gGUIWindow->CursorPosition(x, y)) x = y = -1;
    CBigRect list = GetListRect();
    int32_t row = -1;
    bool scrolled = false;
    if (list.ContainsPoint(x, y)) {
        row = (y - list.top) / kRowHeight;
        const uint32_t now = platform::MillisecondClock();
        // The unsigned difference stays right when the millisecond clock wraps round to 0.
        if (gLayoutManager && now - mLastScrollTime >= kScrollIntervalMs) {
            const CBigRect& window = gLayoutManager->GetBounds();
            if (y < window.top + kScrollZoneTop && list.top < window.top) {
                // The step shrinks at the end so that the list's edge stops on the window's edge:
                // with 6 pixels hidden above, one step moves 4 and the next 2.
                mScrollOffset += std::min(kScrollStep, window.top - list.top);
                scrolled = true;
            } else if (y > window.bottom - kScrollZoneBottom && list.bottom > window.bottom) {
                mScrollOffset -= std::min(kScrollStep, list.bottom - window.bottom);
                scrolled = true;
            }
            if (scrolled) {
                mLastScrollTime = now;
                // The list has moved under a resting cursor, so the row is worked out again from
                // the new rectangle.
                list = GetListRect();
                row = (y - list.top) / kRowHeight;
            }
        }
    }
    // GetItemCount takes the item lock itself, so Tick must not hold it here.
    if (row >= GetItemCount()) row = -1;
    if (scrolled || NeedsRedraw()) {
        // The whole list drawn again, without a highlight, at its new place.
        Redraw();
        mHighlightedRow = -1;
    } else if (row == mHighlightedRow) {
        return;
    } else if (mHighlightedRow >= 0) {
        // Inverting a second time restores the row's normal colours, so the old highlight goes
        // without drawing the list again. That works only while mHighlightedRow matches what is on
        // screen.
        InvertRow(mHighlightedRow);
    }
    if (row >= 0) InvertRow(row);
    mHighlightedRow = row;
}

void CGUIPopupMenu::InvertRow(int32_t row) {
    if (row < 0) return;
    const CBigRect list = GetListRect();
    const int32_t top = list.top + kRowHeight * row;
    mPopup.BeginPopupDraw();
    // The row's first pixel line and one pixel at each side are left out, which keeps the list's
    // side borders and its top border from being inverted.
    if (gCurrentDC) gCurrentDC->InvertRect(ToPlatformRect(CBigRect(top + 1, top + kRowHeight, list.left + 1, list.right - 1)));
    mPopup.EndPopupDraw();
}

// ---- Drawing ----

void CGUIPopupMenu::Draw() {
    if (mRender) {
        SetDrawColorRgb(GetThemeColor(kRGBDropdownMenuBG));
        FillRectForeground(&mRect);
        SelectFont(mFontNumber);
        uint8_t text[3], background[3];
        ColorToRgbBytes(GetThemeColor(kRGBDropdownMenuText), text);
        ColorToRgbBytes(GetThemeColor(kRGBDropdownMenuBG), background);
        SetTextColors(text, nullptr);
        const uint32_t tint = GetThemeColor(kRGBBackground);
        // The bitmap is cached with its tint and rebuilt when the theme's background colour no
        // longer matches it.
        if (mArrowImage && (!mArrowBitmap || mArrowBitmap->mTint != tint))
            mArrowBitmap = std::make_unique<CGUIBitmap>(mArrowImage, 1, tint, true, 1.0f);
        {
            // Held through the drawing call, since the text pointer belongs to an item that
            // another thread could remove.
            CLockGuard guard(mItemLock);
            const int32_t current = CurrentIndex();
            // The text ends where the arrow starts, never past the menu's own edge: a menu as narrow
            // as its arrow (the search fields') shows the arrow alone.
            const int32_t right = mRect.right - (mArrowBitmap ? mArrowBitmap->Width() : 0);
            const CBigRect box(mRect.top, mRect.bottom, mRect.left + mSelectedPadding, right);
            if (current >= 0 && box.right > box.left)
                DrawTextInRect(mItems[static_cast<size_t>(current)].text.c_str(), &box, kItemTextFormat);
        }
        if (mArrowBitmap)
            mArrowBitmap->BlitAt(mRect.right - mArrowBitmap->Width(),
                                 mRect.top + (mRect.bottom - mRect.top - mArrowBitmap->Height()) / 2);
    }
    if (IsOpen()) DrawList();
    SetRedrawFlag(false);
}

// Draws every row in its normal colours at the scrolled position, so any highlight on screen is
// lost and Tick has to apply it again. When reached through Redraw, the draw calls here are nested
// inside the outer pair, and each begin needs its own end.
void CGUIPopupMenu::DrawList() {
    const CBigRect list = GetListRect();
    mPopup.BeginPopupDraw();
    BeginDrawToTarget();
    const uint32_t background = GetThemeColor(kRGBDropdownMenuBG);
    SetDrawColorRgb(background);
    FillRectForeground(&list);
    SetDrawColorRgb(GetThemeColor(kRGBDropdownMenuBorder));
    DrawRectFrame(list);

    SelectFont(mFontNumber);
    uint8_t text[3], back[3];
    ColorToRgbBytes(GetThemeColor(kRGBDropdownMenuText), text);
    ColorToRgbBytes(background, back);
    SetTextColors(text, back);
    {
        CLockGuard guard(mItemLock);
        for (size_t i = 0; i < mItems.size(); ++i) {
            const int32_t top = list.top + kRowHeight * static_cast<int32_t>(i);
            const CBigRect box(top, top + kRowHeight, list.left + kTextInset, list.right);
            DrawTextInRect(mItems[i].text.c_str(), &box, kItemTextFormat);
            // The tick sits 4 pixels in, within the 20 pixels that kTextInset keeps free to the
            // left of the text.
            if (mItems[i].checked && mTickImage) mTickImage->DrawAt(list.left + 4, top + 2);
        }
    }
    EndDrawToTarget();
    mPopup.EndPopupDraw();
}

// ---- Layout ----

void CGUIPopupMenu::SetSize(int32_t width, int32_t height) {
    // The base class goes first, because AnchorList places the list from the new mRect.
    CGUIMIDIAssignableControl::SetSize(width, height);
    AnchorList();
}

void CGUIPopupMenu::MoveTo(int32_t x, int32_t y) {
    CGUIMIDIAssignableControl::MoveTo(x, y);
    AnchorList();
}

void CGUIPopupMenu::OnXmlChildElement(std::u16string_view /*name*/, int32_t count, const std::u16string_view* names,
                                      const std::u16string_view* values) {
    Item item;
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"name")
            item.text = values[i];
        else if (names[i] == u"default")
            item.checked = IsTrueAttribute(values[i]);
        else if (names[i] == u"userio_event")
            item.userioEvent = GetMessageIdByName(values[i]);
        else if (names[i] == u"value")
            item.value = ParseDecimal(values[i]);
    }
    BindExtraOutput(u"userio_output", count, names, values);
    // Copied before the move below, after which the item must no longer be read.
    const bool checked = item.checked;
    const int32_t value = item.value;
    AddItemLocked(std::move(item));
    // An item checked by default announces its value through the menu-wide message as soon as it
    // is added, if the menu has one.
    if (checked) SendMenuWideMessage(value);
}

void CGUIPopupMenu::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                       const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    CUserOutputMessageReceiver::ApplyXmlAttributes(count, names, values);
    CGUIMIDIAssignableControl::ApplyXmlAttributes(count, names, values);
    // The returned message is owned by the menu from here on; when the attributes describe none,
    // an earlier template stays.
    if (UserIO_MessageData* message = ParseUserIOMessageAttributes(count, names, values))
        mMenuWideMessage.reset(message);
    int32_t width = 0, height = 0;
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i];
        const std::u16string_view value = values[i];
        if (name == u"message") {
            mMessage = value;
        } else if (name == u"width") {
            width = ParseDecimal(value);
        } else if (name == u"height") {
            height = ParseDecimal(value);
        } else if (name == u"ticks_left") {
            mTicksLeft = IsTrueAttribute(value);
        } else if (name == u"one_only") {
            mOneOnly = IsTrueAttribute(value);
        } else if (name == u"render") {
            // A false value does not switch rendering off again; it leaves the state as it was.
            if (IsTrueAttribute(value)) EnableRender();
        } else if (name == u"selected_padding") {
            const int32_t padding = ParseDecimal(value);
            // A padding outside the range is ignored and the current one stays, 2 by default.
            if (padding >= 0 && padding < 20) mSelectedPadding = padding;
        }
    }
    // Applied after the loop because the two attributes can come in either order and SetSize needs
    // both.
    if (width > 0 && height > 0) SetSize(width, height);
}

// ---- MIDI ----

void CGUIPopupMenu::OnMidiValue(float value, uint16_t /*modifiers*/, const MIDIInputEvent* /*message*/) {
    bool changed = false;
    {
        CLockGuard guard(mItemLock);
        if (!mOneOnly || mItems.empty()) return;
        const int32_t last = static_cast<int32_t>(mItems.size()) - 1;
        // Rounds to the nearest row: with 5 items the last index is 4, so 0.7 gives 2.8 + 0.5 =
        // 3.3 and row 3. The clamp keeps values outside 0 to 1 on the first or last row.
        const int32_t target = std::clamp(static_cast<int32_t>(static_cast<float>(last) * value + 0.5f), 0, last);
        for (size_t i = 0; i < mItems.size(); ++i)
            if (static_cast<int32_t>(i) != target) mItems[i].pending = false;
        Item& item = mItems[static_cast<size_t>(target)];
        changed = !item.pending;
        item.pending = true;
        // Restarted by every value, even one that falls on the same row, so the commit waits until
        // the control has been still.
        mPendingTime = platform::MillisecondClock();
        mPendingMode = true;
    }
    if (changed) SetNeedsRedraw(true);
}

bool CGUIPopupMenu::OnMidiRelative(int32_t direction, int32_t /*steps*/, int32_t /*context1*/, int32_t /*context2*/) {
    {
        CLockGuard guard(mItemLock);
        if (!mOneOnly || mItems.empty()) return false;
        // The first step starts from the checked item, later ones from the pending item. With
        // nothing checked there is no starting point and the move is refused.
        const int32_t current = CurrentIndex();
        if (current < 0) return false;
        const int32_t next = direction == 1 ? current - 1 : current + 1;
        // Steps do not wrap. At either end the marks and the commit timer stay as they were,
        // though the move still counts as handled.
        if (next >= 0 && next < static_cast<int32_t>(mItems.size())) {
            mItems[static_cast<size_t>(current)].pending = false;
            mItems[static_cast<size_t>(next)].pending = true;
            mPendingTime = platform::MillisecondClock();
            mPendingMode = true;
        }
    }
    SetNeedsRedraw(true);
    return true;
}

// ---- Task and outputs ----

float CGUIPopupMenu::GetUrgency(uint32_t now) {
    if (mPendingMode) return 1.0f;
    // A pending mode wakes nothing: the task never rests.
    return RedrawUrgency(now);
}

void CGUIPopupMenu::Run() {
    CGUIMIDIAssignableControl::Run();
    bool announce = false;
    {
        CLockGuard guard(mItemLock);
        // An earlier return here leaves the marks for a later run; the delay must be exceeded, not
        // just reached.
        if (!mPendingMode || platform::MillisecondClock() - mPendingTime <= kCommitDelayMs) return;
        bool alreadyChecked = false;
        for (Item& item : mItems) {
            if (mOneOnly) {
                if (item.pending && item.checked) alreadyChecked = true;
                // Copying the pending mark to every item checks the new choice and unchecks the
                // old one in a single pass.
                item.checked = item.pending;
            } else if (item.pending) {
                item.checked = !item.checked;
            }
            item.pending = false;
        }
        mPendingMode = false;
        // Moving away and back to the checked item within the delay changes nothing, so no event
        // goes out.
        announce = !(mOneOnly && alreadyChecked);
    }
    if (!announce) return;
    // A menu marked thread safe delivers its event directly from this thread; any other one posts
    // it to the bus.
    if (mThreadSafe)
        BroadcastMessage(GetEventForModifiers(0), 0, reinterpret_cast<intptr_t>(this));
    else
        PostBusMessage(GetEventForModifiers(0), 0, reinterpret_cast<intptr_t>(this));
    SetNeedsRedraw(true);
}

void CGUIPopupMenu::OnOutputValue(UserIO_MessageData* message) {
    if (!message) return;
    std::u16string text;
    bool found = false;
    bool check = true;
    {
        CLockGuard guard(mItemLock);
        if (message->userio_event == mOutputId) {
            const int32_t value = message->GetInt();
            // The first item with the value wins. If none has it, `found` stays false and the
            // checks are left alone.
            for (const Item& item : mItems) {
                if (item.value != value) continue;
                text = item.text;
                found = true;
                break;
            }
        } else {
            const Item* bound = nullptr;
            for (const Item& item : mItems) {
                if (item.userioEvent != message->userio_event) continue;
                bound = &item;
                break;
            }
            if (bound && message->GetBool()) {
                text = bound->text;
                // With a message bound to row 2, true checks row 2 and false moves the check to
                // row 0 if row 2 was checked. False on an unchecked row 2 changes nothing.
                found = true;
            } else if (!bound || bound->checked) {
                if (!mItems.empty()) {
                    text = mItems.front().text;
                    found = true;
                }
            } else {
                check = false;
            }
        }
    }
    // Runs after the lock's scope because SetItemChecked takes the lock itself, which is why the
    // text was copied. It sends no UserIO message, so following an output does not send the choice
    // back.
    if (found && check) SetItemChecked(text, true);
}
