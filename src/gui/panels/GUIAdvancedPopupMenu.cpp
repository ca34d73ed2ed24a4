/*
 * Implements a dropdown menu: a closed element showing the chosen row, and a popup list opened
 * under it by mouse, with keyboard, MIDI and UserIO as further ways to choose. Incoming trees are
 * copied into rows owned by a root element, and a flat list of raw pointers numbers the selectable
 * ones for lookups and MIDI. Input handlers move a highlight or pick a row, and picks go through
 * Choose, which updates the state and announces the result. mMenuLock guards the rows and the open
 * state. Other threads leave flags and copied data that Run, the periodic task step, turns into
 * rows, redraws and announcements.
 */
#include "gui/panels/GUIAdvancedPopupMenu.h"

#include "MessageIds.h"
#include "control/Scratch.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/TextUtils.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/InputState.h"
#include "gui/SkinImages.h"
#include "gui/panels/GUIPopupWindow.h"
#include "platform/GdiBitmap.h"
#include "platform/Threads.h"
#include "platform/Window.h"

#include <algorithm>
#include <cwctype>

namespace {

// Single line, vertically centred, no prefix processing.
constexpr uint32_t kRowTextFormat = 0x824;
constexpr int32_t kRowHeight = CGUIAdvancedPopupMenuStyle::kRowHeight;
constexpr int32_t kMargin = CGUIAdvancedPopupMenuStyle::kMargin;
constexpr int32_t kTickColumn = CGUIAdvancedPopupMenuStyle::kTickColumn;

intptr_t Arg(const void* p) { return reinterpret_cast<intptr_t>(p); }

platform::Rect ToPlatformRect(const CBigRect& r) { return platform::Rect{r.left, r.top, r.right, r.bottom}; }

void SetDrawColorRgb(uint32_t rgb) {
    uint8_t bytes[3];
    ColorToRgbBytes(rgb, bytes);
    SetDrawColor(bytes[0], bytes[1], bytes[2]);
}

// The thread that owns gTaskScheduler counts as the GUI thread. Text measuring, row building and
// direct inversion of popup rows are gated on it.
bool OnGUIThread() { return gTaskScheduler.IsOwnerThread(); }

// A bitmap of the skin image tinted with the colour, made again only when the tint changed.
void TintedImage(std::unique_ptr<CGUIBitmap>& image, const EmbeddedImage* source, uint32_t tint) {
    // A missing skin image drops the old bitmap as well, so users of the pointer test it for null
    // before drawing or asking its size.
    if (!source) {
        image.reset();
        return;
    }
    // The source is compared by address and the tint by value, so calling this at every draw is
    // cheap and still picks up a changed theme colour.
    if (!image || image->mSourceImage != source || image->mTint != tint)
        image = std::make_unique<CGUIBitmap>(source, 1, tint, true, 1.0f);
}

// Works one UTF-16 unit at a time, which keeps the length. It serves as a sort key only and the
// shown text keeps its case.
std::u16string Lowered(const std::u16string& text) {
    std::u16string lowered = text;
    for (char16_t& c : lowered) c = static_cast<char16_t>(std::towlower(static_cast<wint_t>(c)));
    return lowered;
}

}  // namespace

// ---- The tree node ----

CGUIAdvancedPopupMenuTreeAtom::CGUIAdvancedPopupMenuTreeAtom(int32_t id, std::u16string_view text,
                                                             CGUIAdvancedPopupMenuTreeAtom* parent)
    : mId(id), mText(text), mParent(parent) {
    // AddChild inserts a freshly allocated node each time, so a duplicate check there would find
    // nothing.
    mChildren.SetRefuseDuplicates(false);
}

CGUIAdvancedPopupMenuTreeAtom::~CGUIAdvancedPopupMenuTreeAtom() { Clear(); }

// The parent owns the child and the returned pointer is for filling it in. If the list refuses the
// node, it is deleted here and the caller gets null.
CGUIAdvancedPopupMenuTreeAtom* CGUIAdvancedPopupMenuTreeAtom::AddChild(int32_t id, std::u16string_view text) {
    auto* child = new CGUIAdvancedPopupMenuTreeAtom(id, text, this);
    CLockGuard guard(mChildren.GetLock());
    if (!mChildren.PushBack(child)) {
        delete child;
        return nullptr;
    }
    return child;
}

void CGUIAdvancedPopupMenuTreeAtom::Clear() {
    CLockGuard guard(mChildren.GetLock());
    // Each child leaves the list before it is deleted, so the list never holds a dead pointer.
    // Deleting a child runs its own Clear, which takes the whole subtree down with it.
    while (void* child = mChildren.PeekFirst()) {
        mChildren.Remove(child);
        delete static_cast<CGUIAdvancedPopupMenuTreeAtom*>(child);
    }
}

// ---- Style ----

CGUIAdvancedPopupMenuStyle::CGUIAdvancedPopupMenuStyle()
    : closedBackground(kRGBTrackDisplayBG),
      listBackground(kRGBDropdownMenuBG),
      text(kRGBFocusSelectedText),
      menuText(kRGBDropdownMenuText),
      highlightedText(kRGBFocusSelectedText),
      disabledText(kRGBFocusSelectedText),
      border(kRGBDropdownMenuBorder) {}

CGUIAdvancedPopupMenuStyle::~CGUIAdvancedPopupMenuStyle() = default;

// ---- Rows ----

CGUIMenuElement::CGUIMenuElement(std::u16string_view text, intptr_t id, CGUIMenuElement* parent,
                                 CGUIAdvancedPopupMenuStyle* style)
    : mText(text), mParentRow(parent), mId(id), mStyle(style) {
    mChildren.reserve(10);
}

CGUIMenuElement::~CGUIMenuElement() {
    // The rows below go first, so popups nested deeper are hidden before this row's own.
    mChildren.clear();
    if (mPopupWindow && mPopupWindow->IsShown()) mPopupWindow->HidePopup();
}

CGUIMenuElement* CGUIMenuElement::AddRow(intptr_t id, std::u16string_view text, int32_t textWidth) {
    // The popup window belongs to the row whose children it lists and is made with the first
    // child. A row without children has none, which is why the drawing code checks for null.
    if (!mPopupWindow) mPopupWindow = std::make_unique<CGUIPopupWindow>();
    auto row = std::make_unique<CGUIMenuElement>(text, id, this, mStyle);
    row->mIndex = static_cast<int16_t>(mChildren.size());
    row->mSelectable = true;
    // The list grows by one row height downwards for each row added, so its height stays the child
    // count times kRowHeight as long as it started at zero.
    mListRect.bottom += kRowHeight;
    const int32_t arrow = mStyle && mStyle->arrow ? mStyle->arrow->Width() : 0;
    const int32_t needed = textWidth + 3 * kMargin + kTickColumn + arrow + 1;
    // The right edge is fixed and the list widens to the left: with a list from 100 to 200 and 130
    // needed, left becomes 70. A shorter text leaves the width alone, so the widest row decides.
    if (needed > mListRect.right - mListRect.left) mListRect.left = mListRect.right - needed;
    mChildren.push_back(std::move(row));
    // The row is held by pointer, so this address stays good while the vector grows or is sorted.
    return mChildren.back().get();
}

CGUIMenuElement* CGUIMenuElement::GetChild(int32_t index) const {
    // An index outside the list gives null, and callers rely on that at both ends of the list
    // instead of checking the range themselves.
    return index >= 0 && index < GetChildCount() ? mChildren[static_cast<size_t>(index)].get() : nullptr;
}

// ---- The menu ----

CGUIAdvancedPopupMenu::CGUIAdvancedPopupMenu() {
    mFlatList.reserve(20);
    // The root is never shown as a row. It holds the top level rows and their popup, and hands
    // each row the address of the menu's own style.
    mRoot = std::make_unique<CGUIMenuElement>(u"", 0, nullptr, &mStyle);
    TintedImage(mStyle.tick, FindSkinImage(u"iTick.png"), GetThemeColor(mStyle.listBackground));
    // The arrow must be loaded before rows are added, because AddRow reserves its width in the
    // list.
    TintedImage(mStyle.arrow, FindSkinImage(u"iMenuArrow.png"), GetThemeColor(mStyle.listBackground));
}

CGUIAdvancedPopupMenu::~CGUIAdvancedPopupMenu() {
    // An open menu is closed first, since Close gives the modal element back and hides the popups
    // while the rows still exist.
    if (mOpen) Close();
    // For bus events an id of 0 means none. UserIO ids start at 0, so there a negative value means
    // none.
    if (mPopulateEvent > 0) UnsubscribeInternalMessage(mPopulateEvent, this);
    if (mPopulateOutput >= 0) UnsubscribeUserIOOutput(mPopulateOutput, this, mDeckId, CUserOutputMessageReceiver::mDeckSet);
    if (mSelectRelativeEvent >= 0)
        UnsubscribeUserIOInput(mSelectRelativeEvent, this, CUserOutputMessageReceiver::mDeckId,
                               CUserOutputMessageReceiver::mDeckSet);
    CLockGuard guard(mMenuLock);
    // The flat list and the open chain hold bare pointers into the tree under mRoot, so they are
    // emptied before the tree goes.
    mFlatList.clear();
    mOpenChain.clear();
    mRoot.reset();
}

int32_t CGUIAdvancedPopupMenu::MeasureText(std::u16string_view text) {
    // Without a draw target or off the GUI thread the width is 0, and the row then asks only for
    // its margins, tick column and arrow.
    if (!gDrawTarget || !OnGUIThread()) return 0;
    platform::GdiDc* dc = BeginDrawToTarget();
    int32_t width = 0;
    if (dc) {
        dc->Save();
        SelectFont(mStyle.font);
        // A string view need not end in a zero, so the text is copied before its pointer is passed
        // on.
        const std::u16string copy(text);
        width = GetTextWidth(copy.c_str());
        // Puts back the font the device context had before the measuring.
        dc->Restore();
    }
    EndDrawToTarget();
    return width;
}

// Replaces all rows by the direct children of the node; deeper levels are not copied. A null node
// leaves the menu empty. After the call the menu keeps no pointer into the tree.
void CGUIAdvancedPopupMenu::Populate(CGUIAdvancedPopupMenuTreeAtom* node) {
    std::vector<CopiedRow> rows;
    if (node) {
        // The node's lock is held for the whole walk, so AddChild or Clear on another thread
        // cannot change the list halfway.
        CLockGuard nodeGuard(node->mChildren.GetLock());
        for (void* item = node->mChildren.First(); item; item = node->mChildren.Next()) {
            const auto* child = static_cast<const CGUIAdvancedPopupMenuTreeAtom*>(item);
            rows.push_back({child->mId, child->mText});
        }
    }
    if (OnGUIThread()) {
        PopulateRows(std::move(rows));
        return;
    }
    // Rows and their popup windows are the GUI thread's: they are made at its next tick.
    CLockGuard guard(mMenuLock);
    // A second call before the next tick overwrites the first, so only the latest rows are built.
    mWaitingRows = std::move(rows);
    mRowsWaiting = true;
}

// Builds a new root from copied rows, then restores the remembered choice. It makes popup windows
// and measures text, so it belongs to the GUI thread: Populate and Run are its callers.
void CGUIAdvancedPopupMenu::PopulateRows(std::vector<CopiedRow> rows) {
    std::vector<int32_t> widths;
    widths.reserve(rows.size());
    // Measured before the menu lock is taken, so the lock is not held during the drawing calls.
    for (const CopiedRow& row : rows) widths.push_back(MeasureText(row.text));
    {
        CLockGuard guard(mMenuLock);
        // Close takes mMenuLock again on the same thread, so the lock has to be re-entrant. It
        // also empties the open chain, which points into the old tree.
        if (mOpen) Close();
        // Every bare pointer into the old rows is dropped before the root is replaced. A choice
        // still waiting to be announced is dropped with its row.
        mFlatList.clear();
        mSelected = nullptr;
        mHighlighted = nullptr;
        mPendingRow = nullptr;
        mPendingChoice = false;
        mItemCount = 0;
        mRoot = std::make_unique<CGUIMenuElement>(u"", 0, nullptr, &mStyle);
        // The list is at least as wide as the closed element.
        mRoot->mListRect = CBigRect(mRect.bottom, mRect.bottom, mRect.left, mRect.right);
        for (size_t i = 0; i < rows.size(); ++i) {
            mRoot->AddRow(rows[i].id, rows[i].text, widths[i]);
            ++mItemCount;
        }
        // Sorting comes before the flat list is built, because the flat indexes follow the order
        // of the children.
        if (mAlphabetized) SortRows();
        RebuildFlatList();
        mSortPending = false;
        mFlatListPending = false;
        // The id stays remembered after use, so it is looked up again each time the rows are
        // replaced. If no row has it, nothing is selected.
        if (mHasIdToReselect) {
            for (CGUIMenuElement* row : mFlatList) {
                if (row->mId != mIdToReselect) continue;
                // The rows are new: the choice they had before is taken again without a word.
                row->mChecked = true;
                mSelected = row;
                break;
            }
        }
    }
    RequestRedraw();
}

// Selects the row with the given id and remembers the id, so a call made before the rows arrive
// takes effect once they are populated.
void CGUIAdvancedPopupMenu::SelectId(intptr_t id) {
    {
        CLockGuard guard(mMenuLock);
        mIdToReselect = id;
        mHasIdToReselect = true;
        mFlatListPending = true;
    }
    CGUIMenuElement* found = nullptr;
    {
        CLockGuard guard(mMenuLock);
        for (CGUIMenuElement* row : mFlatList)
            if (row->mId == id) {
                found = row;
                break;
            }
        // The flat list may be waiting for a rebuild, so the top level rows are searched directly
        // too. A row found here that is not selectable is still refused by Choose.
        if (!found && mRoot)
            for (auto& row : mRoot->mChildren)
                if (row->mId == id) {
                    found = row.get();
                    break;
                }
    }
    // Called with the lock released. A null row or the one already selected changes nothing and
    // announces nothing.
    Choose(found, false, true);
}

// Returns false and leaves both outputs untouched when nothing is selected. The values are copies,
// so they stay good after the rows are replaced.
bool CGUIAdvancedPopupMenu::GetSelected(intptr_t& id, std::u16string& text) {
    CLockGuard guard(mMenuLock);
    if (!mSelected) return false;
    id = mSelected->mId;
    text = mSelected->mText;
    return true;
}

int32_t CGUIAdvancedPopupMenu::GetRowCount() {
    CLockGuard guard(mMenuLock);
    return static_cast<int32_t>(mFlatList.size());
}

// Counts by flat index, over selectable rows of all levels. The pointer belongs to the menu and
// dies at the next population, which destroys the old rows.
CGUIMenuElement* CGUIAdvancedPopupMenu::GetRow(int32_t index) {
    CLockGuard guard(mMenuLock);
    return FlatRow(index);
}

int32_t CGUIAdvancedPopupMenu::GetHighlightedIndex() {
    CLockGuard guard(mMenuLock);
    return mHighlighted ? mHighlighted->mFlatIndex : -1;
}

CGUIMenuElement* CGUIAdvancedPopupMenu::FlatRow(int32_t index) const {
    return index >= 0 && index < static_cast<int32_t>(mFlatList.size()) ? mFlatList[static_cast<size_t>(index)]
                                                                         : nullptr;
}

void CGUIAdvancedPopupMenu::SortRows() {
    if (!mRoot) return;
    // Only the top level is sorted, ignoring case. Rows whose lowered texts are equal keep the
    // order they came in.
    std::stable_sort(mRoot->mChildren.begin(), mRoot->mChildren.end(),
                     [](const std::unique_ptr<CGUIMenuElement>& a, const std::unique_ptr<CGUIMenuElement>& b) {
                         return Lowered(a->mText) < Lowered(b->mText);
                     });
    // The index must match the position in the vector: InvertRow computes the row's place on
    // screen from it and the arrow keys step from it.
    for (size_t i = 0; i < mRoot->mChildren.size(); ++i) mRoot->mChildren[i]->mIndex = static_cast<int16_t>(i);
}

void CGUIAdvancedPopupMenu::RebuildFlatList() {
    mFlatList.clear();
    if (!mRoot) return;
    // Depth first: a row, then the rows under it.
    std::vector<CGUIMenuElement*> stack;
    // Children are pushed last to first so that the first one is popped first. For rows A and B
    // with A1 under A, the list comes out as A, A1, B.
    for (auto it = mRoot->mChildren.rbegin(); it != mRoot->mChildren.rend(); ++it) stack.push_back(it->get());
    while (!stack.empty()) {
        CGUIMenuElement* row = stack.back();
        stack.pop_back();
        // A row that cannot be selected gets no flat index, but the rows under it are still
        // visited.
        if (row->mSelectable) {
            row->mFlatIndex = static_cast<int16_t>(mFlatList.size());
            mFlatList.push_back(row);
        }
        for (auto it = row->mChildren.rbegin(); it != row->mChildren.rend(); ++it) stack.push_back(it->get());
    }
}

// ---- Choosing ----

void CGUIAdvancedPopupMenu::Choose(CGUIMenuElement* row, bool pending, bool broadcast) {
    intptr_t id = 0;
    {
        CLockGuard guard(mMenuLock);
        // Selecting the current row again stops here, so a repeated MIDI position or UserIO value
        // causes no second announcement.
        if (!row || !row->mSelectable || row == mSelected) return;
        if (mSelected) mSelected->mChecked = false;
        row->mChecked = true;
        mSelected = row;
        id = row->mId;
        // A pending choice shows at once but is announced later by Run or Open. Each newly chosen
        // row restarts the delay, so turning quickly through rows 1, 2 and 3 announces only row 3.
        if (pending) {
            mPendingChoice = true;
            mPendingTime = platform::MillisecondClock();
            mPendingRow = row;
        }
    }
    RequestRedraw();
    if (pending) return;
    // Both messages go out after the lock is released, with the id copied beforehand.
    AnnounceChoice(id, broadcast);
    SendChoice();
}

void CGUIAdvancedPopupMenu::AnnounceChoice(intptr_t id, bool broadcast) {
    // An event of 0 means none is configured and nothing is sent. Otherwise the message carries
    // the row's id and the menu's address, so a receiver can tell menus apart.
    const int32_t event = GetEventForModifiers(0);
    if (event == 0) return;
    if (broadcast)
        BroadcastMessage(event, id, Arg(this));
    else
        PostBusMessage(event, id, Arg(this));
}

void CGUIAdvancedPopupMenu::SendChoice() {
    if (!mMenuWideMessage) return;
    void* pointer = nullptr;
    {
        CLockGuard guard(mMenuLock);
        if (!mSelected) return;
        // The row id travels in the pointer field as a plain number; OnOutputValue turns it back
        // the same way.
        pointer = reinterpret_cast<void*>(mSelected->mId);
    }
    // The configured message serves as a template and each send works on a fresh copy. The copy is
    // not deleted here once it has been passed on.
    auto* message = new UserIO_VoidPtrMessageData(*mMenuWideMessage);
    message->pointer = pointer;
    SendUserIOMessage(mMenuWideMessage->userio_event, message, false);
}

// ---- The list ----

CBigRect CGUIAdvancedPopupMenu::ClampedList(const CGUIMenuElement& element) const {
    // Works on a copy, so the stored rectangle keeps its unclamped position. Drawing and mouse
    // tracking must both use this result, or a click would land on another row than the one shown.
    CBigRect list = element.mListRect;
    if (!gBackBuffer) return list;
    // Too low a list moves up without changing its height: in a buffer 600 high, 560 to 640
    // becomes 520 to 600.
    const int32_t below = list.bottom - gBackBuffer->Height();
    if (below > 0) {
        list.top -= below;
        list.bottom -= below;
    }
    const int32_t beyond = list.right - gBackBuffer->Width();
    if (beyond > 0) {
        list.left -= beyond;
        list.right -= beyond;
    } else if (list.left < 0) {
        // Left is negative here, so subtracting it moves the right edge outwards and keeps the
        // width: -30 to 100 becomes 0 to 130.
        list.right -= list.left;
        list.left = 0;
    }
    return list;
}

CBigRect CGUIAdvancedPopupMenu::GetListRect() {
    CLockGuard guard(mMenuLock);
    return mRoot ? ClampedList(*mRoot) : CBigRect();
}

void CGUIAdvancedPopupMenu::Open() {
    intptr_t pendingId = 0;
    bool announce = false;
    {
        CLockGuard guard(mMenuLock);
        if (mOpen || !mRoot) return;
        // Leftover sorting and flattening are finished before the list is shown, in this order,
        // because sorting makes the flat list stale.
        if (mSortPending) {
            SortRows();
            mSortPending = false;
            mFlatListPending = true;
        }
        if (mFlatListPending) {
            RebuildFlatList();
            mFlatListPending = false;
        }
        // A choice still waiting for its delay is settled now, so it is not left for Run, which
        // would close the list along with announcing it.
        if (mPendingChoice) {
            mPendingChoice = false;
            announce = mPendingRow != nullptr;
            pendingId = mPendingRow ? mPendingRow->mId : 0;
            mPendingRow = nullptr;
        }
    }
    if (announce) AnnounceChoice(pendingId, true);
    {
        CLockGuard guard(mMenuLock);
        mOpenChain.push_back(mRoot.get());
        CBigRect& list = mRoot->mListRect;
        const int32_t width = list.right - list.left, height = list.bottom - list.top;
        // The size comes from the rows, the place from where the element is now. With its bottom
        // at 50 and right at 200, a list 130 wide and 60 high gets top 50, bottom 110, left 70 and
        // right 200.
        list = CBigRect(mRect.bottom, mRect.bottom + height, mRect.right - width, mRect.right);
        if (gScratch) {
            // The former modal element is kept so that Close can hand the role back.
            mPreviousModal = gScratch->mModalElement;
            gScratch->mModalElement = this;
            gScratch->mPressedElement = this;
        }
        mOpen = true;
        mMouseMoved = false;
        // The pointer where it is now counts as unmoved: only a move highlights under it.
        if (!gGUIWindow || !gGUIWindow->CursorPosition(mLastMouseX, mLastMouseY)) mLastMouseX = mLastMouseY = -1;
        ShowList(mRoot.get());
    }
}

void CGUIAdvancedPopupMenu::ShowList(CGUIMenuElement* element) {
    CGUIPopupWindow* popup = element ? element->GetPopupWindow() : nullptr;
    // A list without rows has nothing to show, and its popup stays hidden.
    if (!popup || element->GetChildCount() == 0) return;
    popup->ShowPopup(ClampedList(*element));
    DrawElementList(element);
    AddDirtyRect(mRect);
}

void CGUIAdvancedPopupMenu::Close() {
    {
        CLockGuard guard(mMenuLock);
        // All traces of the open state are reset together: MIDI mode, the chain, the highlight and
        // the mouse flag. Callers that want the highlighted row must read it before closing.
        mMidiMode = false;
        mOpen = false;
        for (CGUIMenuElement* element : mOpenChain) {
            element->mHighlighted = false;
            if (CGUIPopupWindow* popup = element->GetPopupWindow(); popup && popup->IsShown()) popup->HidePopup();
        }
        mOpenChain.clear();
        if (mHighlighted) mHighlighted->mHighlighted = false;
        mHighlighted = nullptr;
        mMouseInsideList = false;
        // The modal role is given back only while this menu still holds it, so an element that
        // took it over meanwhile is not displaced.
        if (gScratch && gScratch->mModalElement == this) {
            gScratch->mModalElement = mPreviousModal;
            gScratch->mPressedElement = mPreviousModal;
        }
        mPreviousModal = nullptr;
    }
    RequestRedraw();
}

CGUIMenuElement* CGUIAdvancedPopupMenu::InnermostOpenList() const {
    return mOpenChain.empty() ? nullptr : mOpenChain.back();
}

void CGUIAdvancedPopupMenu::DrawElementList(CGUIMenuElement* element) {
    CGUIPopupWindow* popup = element ? element->GetPopupWindow() : nullptr;
    if (!popup || !gPopupLayerBuffer) return;
    const CBigRect list = ClampedList(*element);
    // The two begin calls nest and are ended in reverse order below.
    popup->BeginPopupDraw();
    BeginDrawToTarget();
    const uint32_t background = GetThemeColor(mStyle.listBackground);
    SetDrawColorRgb(background);
    FillRectForeground(&list);
    SetDrawColorRgb(GetThemeColor(mStyle.border));
    DrawRectFrame(list);

    SelectFont(mStyle.font);
    uint8_t text[3], back[3];
    ColorToRgbBytes(GetThemeColor(mStyle.menuText), text);
    ColorToRgbBytes(background, back);
    SetTextColors(text, back);
    // Fetched again at each draw, so the tick's tint follows the list background when the theme
    // changes.
    TintedImage(mStyle.tick, FindSkinImage(u"iTick.png"), background);
    for (int32_t i = 0; i < element->GetChildCount(); ++i) {
        CGUIMenuElement* row = element->GetChild(i);
        const int32_t top = list.top + kRowHeight * i;
        const CBigRect box(top, top + kRowHeight, list.left + kTickColumn + 2 * kMargin, list.right);
        DrawTextInRect(row->mText.c_str(), &box, kRowTextFormat);
        if (row->mChecked && mStyle.tick) mStyle.tick->BlitAt(list.left + kMargin, top + 2);
        // The highlight is an inversion over the finished row, one pixel in from the frame. The
        // background was just filled, so the row is inverted exactly once.
        if (row->mHighlighted && gCurrentDC)
            gCurrentDC->InvertRect(ToPlatformRect(CBigRect(top + 1, top + kRowHeight - 1, list.left + 1, list.right - 1)));
    }
    EndDrawToTarget();
    popup->EndPopupDraw();
}

// Flips one row of a visible popup without drawing the list again. A second call on the same row
// restores it, so calls must pair up with changes of the highlight flag.
void CGUIAdvancedPopupMenu::InvertRow(CGUIMenuElement* row) {
    CGUIMenuElement* parent = row ? row->mParentRow : nullptr;
    CGUIPopupWindow* popup = parent ? parent->GetPopupWindow() : nullptr;
    if (!popup || !popup->IsShown() || !OnGUIThread()) return;
    const CBigRect list = ClampedList(*parent);
    const int32_t top = list.top + kRowHeight * row->mIndex;
    popup->BeginPopupDraw();
    if (gCurrentDC)
        gCurrentDC->InvertRect(ToPlatformRect(CBigRect(top + 1, top + kRowHeight - 1, list.left + 1, list.right - 1)));
    popup->EndPopupDraw();
}

void CGUIAdvancedPopupMenu::Highlight(CGUIMenuElement* row) {
    // Without this return the same row would be inverted twice and lose its highlight on screen
    // while still counting as highlighted.
    if (row == mHighlighted) return;
    if (mHighlighted) {
        mHighlighted->mHighlighted = false;
        InvertRow(mHighlighted);
    }
    mHighlighted = row;
    if (row) {
        row->mHighlighted = true;
        InvertRow(row);
    }
}

void CGUIAdvancedPopupMenu::TrackMouse(int32_t x, int32_t y) {
    // The innermost list is tested first, so it wins where it covers an outer one.
    for (auto it = mOpenChain.rbegin(); it != mOpenChain.rend(); ++it) {
        CGUIMenuElement* element = *it;
        const CBigRect list = ClampedList(*element);
        if (!list.ContainsPoint(x, y)) continue;
        mMouseInsideList = true;
        // The integer division gives the row: with the pointer two and a half row heights below
        // the top, it is row 2. A point past the last row gives null and clears the highlight.
        Highlight(element->GetChild((y - list.top) / kRowHeight));
        return;
    }
    // Outside every open list. OnMouseDown reads this flag to close the menu without choosing.
    mMouseInsideList = false;
    Highlight(nullptr);
}

void CGUIAdvancedPopupMenu::DrawList() {
    for (CGUIMenuElement* element : mOpenChain)
        if (element->GetChildCount() > 0) DrawElementList(element);
}

void CGUIAdvancedPopupMenu::Redraw() {
    if (!gDrawTarget) return;
    BeginDrawToTarget();
    Draw();
    EndDrawToTarget();
    AddDirtyRect(mRect);
}

// ---- Element ----

void CGUIAdvancedPopupMenu::Draw() {
    // The menu lock is taken before the draw lock here and in the MIDI handlers. Keep that order,
    // since reversing it in one place could deadlock two threads.
    CLockGuard menuGuard(mMenuLock);
    CLockGuard drawGuard(mDrawLock);
    const uint32_t closedBackground = GetThemeColor(mStyle.closedBackground);
    // With both images named, they stand for the whole closed element and the selected text is not
    // drawn.
    if (!mOnImageName.empty() && !mOffImageName.empty()) {
        TintedImage(mStyle.on, FindSkinImage(mOnImageName), closedBackground);
        TintedImage(mStyle.off, FindSkinImage(mOffImageName), closedBackground);
        if (CGUIBitmap* image = mOpen ? mStyle.on.get() : mStyle.off.get()) image->BlitAt(mRect.left, mRect.top);
    } else {
        SetDrawColorRgb(closedBackground);
        FillRectForeground(&mRect);
        if (mSelected) {
            SelectFont(mStyle.font);
            uint8_t text[3], back[3];
            ColorToRgbBytes(GetThemeColor(mStyle.text), text);
            ColorToRgbBytes(closedBackground, back);
            SetTextColors(text, back);
            const CBigRect box(mRect.top, mRect.bottom, mRect.left + mSelectedPadding, mRect.right);
            DrawTextInRect(mSelected->mText.c_str(), &box, kRowTextFormat);
        }
        if (!mDropdownImageName.empty()) {
            TintedImage(mStyle.dropdown, FindSkinImage(mDropdownImageName), closedBackground);
            // Placed at the right edge and centred vertically: in an element 20 high, an image 8
            // high starts 6 below the top.
            if (mStyle.dropdown)
                mStyle.dropdown->BlitAt(mRect.right - mStyle.dropdown->Width(),
                                        mRect.top + (mRect.bottom - mRect.top - mStyle.dropdown->Height()) / 2);
        }
    }
    if (mOpen) DrawList();
    SetRedrawFlag(false);
}

// The first press opens the list. With it open, a right press or a press on a row that cannot be
// selected leaves it open; other presses close it, with or without a choice.
bool CGUIAdvancedPopupMenu::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    if (!mOpen) {
        Open();
        return false;
    }
    CGUIMenuElement* chosen = nullptr;
    {
        CLockGuard guard(mMenuLock);
        if (modifiers & kModifierRightButton) return false;
        // The press itself says where the pointer is, whether or not a tick followed its last move.
        TrackMouse(x, y);
        if (mMouseInsideList && mHighlighted && !mHighlighted->mSelectable) return false;
        if (mMouseInsideList && mHighlighted) chosen = mHighlighted;
    }
    // The row was saved above because Close clears the highlight. Closing first also means the
    // modal role is already back when the choice is announced. Outside the list the row is null
    // and Choose does nothing.
    Close();
    Choose(chosen, false, true);
    return false;
}

// Only the closed element counts as a hit, not the open list. While the list is open, the menu is
// registered as the modal element.
bool CGUIAdvancedPopupMenu::HitTest(int32_t x, int32_t y) { return mRect.ContainsPoint(x, y); }

bool CGUIAdvancedPopupMenu::OnKeyDown(uint32_t key, uint16_t, const char16_t*) {
    CGUIMenuElement* chosen = nullptr;
    bool close = false;
    {
        CLockGuard guard(mMenuLock);
        if (!mOpen) return false;
        switch (key) {
        case kEscapeKey:
            close = true;
            break;
        case kEnterKey:
            close = true;
            // Without a highlight this stays null, so Enter then just closes the list.
            chosen = mHighlighted;
            break;
        case kUpKey:
        case kDownKey: {
            // The arrows move within the list that holds the highlighted row. With no highlight,
            // either arrow starts at the first row of the innermost list.
            CGUIMenuElement* list = mHighlighted ? mHighlighted->mParentRow : InnermostOpenList();
            if (!list || list->GetChildCount() == 0) break;
            mMidiMode = false;
            if (!mHighlighted) {
                Highlight(list->GetChild(0));
                break;
            }
            // There is no wrapping: Up on row 0 asks for row -1, gets null and leaves the
            // highlight where it is.
            const int32_t next = mHighlighted->mIndex + (key == kUpKey ? -1 : 1);
            if (CGUIMenuElement* row = list->GetChild(next)) Highlight(row);
            break;
        }
        default:
            break;
        }
    }
    if (close) {
        Close();
        Choose(chosen, false, true);
    }
    return false;
}

bool CGUIAdvancedPopupMenu::OnKeyUp(uint32_t key, uint16_t, const char16_t*) {
    return key == kUpKey || key == kDownKey || key == kLeftKey || key == kRightKey;
}

void CGUIAdvancedPopupMenu::DetachFromContainer(CGUILayoutContainer* container) {
    // Closed before it leaves the container, so a detached menu does not stay the modal element
    // with its popup showing.
    if (mOpen) Close();
    CGUIMIDIAssignableControl::DetachFromContainer(container);
}

void CGUIAdvancedPopupMenu::AttachToContainer(CGUILayoutContainer* container) {
    CGUIMIDIAssignableControl::AttachToContainer(container);
}

void CGUIAdvancedPopupMenu::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                               const std::u16string_view* values) {
    // The bases go first, because the subscriptions made in the loop below use the deck fields of
    // CUserOutputMessageReceiver.
    CGUIElement::ApplyXmlAttributes(count, names, values);
    CGUIMIDIAssignableControl::ApplyXmlAttributes(count, names, values);
    CUserOutputMessageReceiver::ApplyXmlAttributes(count, names, values);
    if (UserIO_MessageData* message = ParseUserIOMessageAttributes(count, names, values))
        mMenuWideMessage.reset(message);
    // Sizes are collected and applied after the loop, one dimension at a time, so a missing, zero
    // or negative value keeps the current one.
    int32_t width = -1, height = -1;
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i], value = values[i];
        if (name == u"text_color")
            mStyle.text = FindThemeColorIndex(value);
        else if (name == u"menu_text_color")
            mStyle.menuText = FindThemeColorIndex(value);
        else if (name == u"highlighted_text_color")
            mStyle.highlightedText = FindThemeColorIndex(value);
        else if (name == u"disabled_text_color")
            mStyle.disabledText = FindThemeColorIndex(value);
        else if (name == u"border_color")
            mStyle.border = FindThemeColorIndex(value);
        else if (name == u"width")
            width = ParseDecimal(value);
        else if (name == u"height")
            height = ParseDecimal(value);
        else if (name == u"bitmap_off")
            mOffImageName = value;
        else if (name == u"bitmap_on")
            mOnImageName = value;
        else if (name == u"dropdown_bitmap")
            mDropdownImageName = value;
        else if (name == u"selected_padding")
            mSelectedPadding = ParseDecimal(value);
        else if (name == u"alphabetized")
            mAlphabetized = IsTrueAttribute(value);
        else if (name == u"populate_data_event") {
            // Attributes can be applied more than once, so the earlier subscription is dropped
            // before its id is overwritten.
            if (mPopulateEvent > 0) UnsubscribeInternalMessage(mPopulateEvent, this);
            mPopulateEvent = GetMessageIdByName(value);
            if (mPopulateEvent > 0) SubscribeInternalMessage(mPopulateEvent, this);
        } else if (name == u"populate_data_userio_output") {
            if (mPopulateOutput >= 0) UnsubscribeUserIOOutput(mPopulateOutput, this, mDeckId, CUserOutputMessageReceiver::mDeckSet);
            mPopulateOutput = GetMessageIdByName(value);
            // The id must be a valid UserIO index. Otherwise it becomes -1, which the destructor
            // and OnOutputValue read as no subscription.
            if (mPopulateOutput >= 0 && mPopulateOutput < kNumUserIOMessages)
                SubscribeUserIOOutput(mPopulateOutput, this, mDeckId, CUserOutputMessageReceiver::mDeckSet);
            else
                mPopulateOutput = -1;
        } else if (name == u"userio_event_select_relative_data") {
            mSelectRelativeEvent = GetMessageIdByName(value);
            if (mSelectRelativeEvent >= 0 && mSelectRelativeEvent < kNumUserIOMessages) {
                // The input and output receiver bases each have their own deck fields, so the
                // input side is given the output side's values before it subscribes.
                CUserIOMessageReceiver::mDeck = CUserOutputMessageReceiver::mDeckId;
                CUserIOMessageReceiver::mDeckSet = CUserOutputMessageReceiver::mDeckSet;
                SubscribeUserIOInput(mSelectRelativeEvent, this, CUserOutputMessageReceiver::mDeckId,
                                     CUserOutputMessageReceiver::mDeckSet);
            } else {
                mSelectRelativeEvent = -1;
            }
        }
    }
    if (width > 0) SetSize(width, mRect.bottom - mRect.top);
    if (height > 0) SetSize(mRect.right - mRect.left, height);
    if (!mOnImageName.empty() && !mOffImageName.empty()) {
        const uint32_t tint = GetThemeColor(mStyle.closedBackground);
        TintedImage(mStyle.on, FindSkinImage(mOnImageName), tint);
        TintedImage(mStyle.off, FindSkinImage(mOffImageName), tint);
        // The image size is set last and so wins over the width and height attributes.
        if (mStyle.on) SetSize(mStyle.on->Width(), mStyle.on->Height());
    }
}

// ---- MIDI and UserIO ----

void CGUIAdvancedPopupMenu::MidiTarget(CGUIMenuElement* row) {
    // Handles one MIDI step in three ways: a detached menu chooses at once, an open one moves the
    // highlight and leaves the choice to Run, and a closed one makes a pending choice.
    mMidiMode = true;
    mMouseMoved = false;
    mLastMidiTime = platform::MillisecondClock();
    if (!IsAttached()) {
        Choose(row, false, mThreadSafe);
    } else if (mOpen) {
        // The flags are set without InvertRow, which does nothing off the GUI thread. The
        // requested redraw makes Run draw the lists afresh.
        if (mHighlighted) mHighlighted->mHighlighted = false;
        mHighlighted = row;
        if (row) row->mHighlighted = true;
        // The list is drawn again by the GUI thread's next tick.
        RequestRedraw();
    } else {
        Choose(row, true, true);
    }
}

void CGUIAdvancedPopupMenu::OnMidiValue(float value, uint16_t, const MIDIInputEvent*) {
    CLockGuard guard(mMenuLock);
    CLockGuard drawGuard(mDrawLock);
    const int32_t count = static_cast<int32_t>(mFlatList.size());
    // An empty menu has no row to aim at, and the clamp below needs an upper bound of at least 0.
    if (count == 0) return;
    // The control's top is the last row, not one past it.
    const int32_t index = std::clamp(static_cast<int32_t>(static_cast<float>(count) * value), 0, count - 1);
    MidiTarget(FlatRow(index));
}

bool CGUIAdvancedPopupMenu::OnMidiRelative(int32_t direction, int32_t steps, int32_t, int32_t) {
    CLockGuard guard(mMenuLock);
    CLockGuard drawGuard(mDrawLock);
    // Direction 1 means towards the first row.
    if (direction == 1) steps = -steps;
    int32_t base = 0;
    if (IsAttached() && mOpen)
        base = mHighlighted ? mHighlighted->mFlatIndex : 0;
    else
        base = mSelected ? mSelected->mFlatIndex : 0;
    // Past either end FlatRow gives null, and a closed menu then keeps its selection.
    MidiTarget(FlatRow(base + steps));
    return true;
}

float CGUIAdvancedPopupMenu::GetUrgency(uint32_t now) {
    {
        CLockGuard guard(mMenuLock);
        // An open menu asks for full urgency because Run finds mouse movement by polling the
        // cursor.
        if (mSortPending || mFlatListPending || mPendingChoice || mOpen || mRowsWaiting) return 1.0f;
    }
    // Work left by other threads wakes nothing: the task never rests.
    return RedrawUrgency(now);
}

void CGUIAdvancedPopupMenu::Run() {
    // Decisions are gathered under the lock and carried out after it is released, so no
    // announcement goes out while it is held.
    bool close = false, announce = false, choose = false;
    intptr_t announceId = 0;
    CGUIMenuElement* toChoose = nullptr;
    std::vector<CopiedRow> waiting;
    bool rowsWaiting = false;
    {
        CLockGuard guard(mMenuLock);
        if (mRowsWaiting) {
            rowsWaiting = true;
            waiting = std::move(mWaitingRows);
            mWaitingRows.clear();
            mRowsWaiting = false;
        }
    }
    // New rows are built before the sorting and flattening below, which then work on the new tree.
    if (rowsWaiting) PopulateRows(std::move(waiting));
    {
        CLockGuard guard(mMenuLock);
        if (mSortPending) {
            SortRows();
            mSortPending = false;
            mFlatListPending = true;
        }
        if (mFlatListPending) {
            RebuildFlatList();
            mFlatListPending = false;
        }
        const uint32_t now = platform::MillisecondClock();
        // The unsigned difference survives a wrap of the millisecond clock: from 0xFFFFFFF0 to
        // 0x10 it is 32.
        if (mPendingChoice && now - mPendingTime > kPendingChoiceMs) {
            mPendingChoice = false;
            announce = mPendingRow != nullptr;
            announceId = mPendingRow ? mPendingRow->mId : 0;
            mPendingRow = nullptr;
            close = mOpen;
        } else if (mOpen) {
            int32_t x = -1, y = -1;
            // Only a changed position counts as a move, so a resting mouse does not take the
            // highlight back from MIDI or the arrow keys.
            if (gGUIWindow && gGUIWindow->CursorPosition(x, y) && (x != mLastMouseX || y != mLastMouseY)) {
                mLastMouseX = x;
                mLastMouseY = y;
                mMouseMoved = true;
                mMidiMode = false;
            }
            if (mMouseMoved) {
                TrackMouse(mLastMouseX, mLastMouseY);
                mMouseMoved = false;
            } else if (mMidiMode) {
                // Once the MIDI control has rested long enough, the highlighted row is taken and
                // the list closes. Each further step restarts this wait through mLastMidiTime.
                if (now - mLastMidiTime > kMidiChooseMs && mHighlighted && mHighlighted->mSelectable) {
                    choose = true;
                    toChoose = mHighlighted;
                    close = true;
                } else if (IsRedrawPending()) {
                    // A highlight moved by MIDI shows now.
                    DrawList();
                }
            }
        } else {
            mHighlighted = nullptr;
        }
    }
    if (announce) AnnounceChoice(announceId, true);
    // Close comes before Choose, as with a mouse press; the row was saved because closing clears
    // the highlight.
    if (close) Close();
    if (choose) Choose(toChoose, false, true);
    // The base runs last, so redraws requested by Close and Choose are already marked when it
    // starts.
    CGUIMIDIAssignableControl::Run();
}

bool CGUIAdvancedPopupMenu::OnMessage(int32_t id, intptr_t p, intptr_t) {
    if (id == mPopulateEvent && mPopulateEvent > 0)
        Populate(reinterpret_cast<CGUIAdvancedPopupMenuTreeAtom*>(p));
    return false;
}

void CGUIAdvancedPopupMenu::OnOutputValue(UserIO_MessageData* message) {
    if (!message) return;
    // The two outputs read the same pointer field differently: the first as a tree to copy rows
    // from, the second as the id of a row to select.
    if (message->userio_event == mPopulateOutput && mPopulateOutput >= 0)
        Populate(static_cast<CGUIAdvancedPopupMenuTreeAtom*>(message->GetPointer()));
    else if (message->userio_event == mOutputId)
        SelectId(reinterpret_cast<intptr_t>(message->GetPointer()));
}

bool CGUIAdvancedPopupMenu::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    // Messages for another property are left alone, even when the event matches.
    if (!message || id != mSelectRelativeEvent || message->userio_property != mUserIOProperty) return false;
    const int32_t value = message->GetInt();
    const int32_t range = message->GetRange();
    // The upper half of the range stands for negative steps: with a range of 127, a value of 1
    // stays 1, while 127 becomes -1 and 126 becomes -2.
    const int32_t signedValue = value > range / 2 ? value - range - 1 : value;
    // OnMidiRelative wants a direction and an unsigned count, so -2 is passed as direction 1 with
    // 2 steps.
    OnMidiRelative(signedValue < 1 ? 1 : 0, signedValue < 0 ? -signedValue : signedValue, 0, 0);
    return true;
}
