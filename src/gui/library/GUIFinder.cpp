/*
 * Builds and tears down the columns and routes input, drags and messages to them. A slot's tree,
 * element and panel share one index; the root chain feeds tree 0, and the children of a tree's
 * current node feed the next tree. A selection change in a column arrives as kChildSignal and ends
 * in TrimColumns, which drops what lies to the right and has BuildNextColumn open the next level.
 * A tree needs its new selection before that call, because widths and children are read from it.
 * Removed columns are parked until Tick or Run deletes them.
 */
#include "gui/library/GUIFinder.h"

#include "MessageIds.h"
#include "control/KeyboardShortcuts.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIPanel.h"
#include "gui/GUIScrollBar.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/ToolTipManager.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIEntryData.h"
#include "gui/library/GUIFinderElement.h"
#include "library/DriveContainer.h"
#include "media/SongInfo.h"
#include "platform/Threads.h"
#include "platform/Volumes.h"

#include <algorithm>

namespace {

constexpr intptr_t kSignalChanged = 0;
constexpr intptr_t kSignalLeft = 1;
constexpr intptr_t kSignalRight = 2;

// The constructor subscribes to this list and the destructor unsubscribes from the same one, so an
// id added here needs a case in OnMessage but no second list.
constexpr int32_t kMessages[] = {kAddDrive, kRemoveDrive, kChildSignal, kLibraryFontSizeChanged, kRefreshSelected};

// What a column panel's own auto-scroll does while a drag rests near its edge.
constexpr double kPanelAutoScrollFactor = 0.1;
constexpr int32_t kPanelHoverDelayMs = 100;

// The width of a name column: the widest name, the icon before it and the triangle after it.
constexpr int32_t kColumnTextExtra = 34 + 10;

// GetUrgency answers with one of these two: due while the browser is attached to a container, not
// due otherwise.
constexpr float kDue = 1.0f;
constexpr float kNotDue = -1.0f;

}  // namespace

// The special folders come last because adding a root builds column 0, which copies the tooltip
// and takes over the focus ring item registered just before.
CGUIFinder::CGUIFinder() {
    // NeedsRedraw answers more than the redraw flag.
    mOwnRedrawRule = true;
    CTask::SetName(u"CGUIFinder");
    mFocusKey = kColumnFocusKey;
    mToolTip = FindToolTip(u"Import area");
    for (int32_t id : kMessages) SubscribeInternalMessage(id, this);
    mHoverChangeTime = platform::MillisecondClock();
    // The browser holds its focus ring item until column 0 exists; the columns then pass it on.
    if (gKeyboardFocusManager) gKeyboardFocusManager->AddKeyboardFocusItem(this, true);
    AddSpecialFolderRoots();
}

// Messages stop first, so that none can rebuild a column during the teardown. Columns go from
// right to left, the holder of the focus item passing it to its left neighbour, until the browser
// has it and is itself forgotten. The trees let go of their nodes before the chain is deleted,
// because they point into it.
CGUIFinder::~CGUIFinder() {
    for (int32_t id : kMessages) UnsubscribeInternalMessage(id, this);
    for (int32_t i = kColumnCount - 1; i >= 0; --i) RemoveColumn(i);
    if (gKeyboardFocusManager) gKeyboardFocusManager->ForgetElement(this);
    mRetiredColumns.clear();
    mRetiredPanels.clear();
    for (CFinderTree& tree : mTrees) tree.Select(nullptr, false, true);
    CFinderNode::DeleteSiblingChain(mRoots);
    mRoots = nullptr;
}

// --- Columns ---------------------------------------------------------------------------------------

CGUIFinderElement* CGUIFinder::GetColumn(int32_t index) const {
    return index >= 0 && index < kColumnCount ? mColumns[static_cast<size_t>(index)].get() : nullptr;
}

CGUIPanel* CGUIFinder::GetColumnPanel(int32_t index) const {
    return index >= 0 && index < kColumnCount ? mPanels[static_cast<size_t>(index)].get() : nullptr;
}

// Searches from the right end, so the first filled slot found gives the count: with slots 0 to 2
// filled it stops at 2 and returns 3.
int32_t CGUIFinder::GetColumnCount() const {
    for (int32_t i = kColumnCount - 1; i >= 0; --i)
        if (mColumns[static_cast<size_t>(i)]) return i + 1;
    return 0;
}

// The holder of the focus key may be the browser itself, which is no column. ColumnIndexOf then
// gives -1 and the current column answers instead; the result is null when that slot is empty too.
CGUIFinderElement* CGUIFinder::GetPage() const {
    CGUIElement* holder = gKeyboardFocusManager ? gKeyboardFocusManager->GetKeyboardFocusElementByKey(kColumnFocusKey) : nullptr;
    const int32_t index = ColumnIndexOf(holder);
    return index >= 0 ? GetColumn(index) : GetColumn(mCurrentColumn);
}

// Compares addresses and doesn't look inside the element, so a pointer that matches no filled slot
// just gives -1.
int32_t CGUIFinder::ColumnIndexOf(const CGUIElement* element) const {
    if (!element) return -1;
    for (int32_t i = 0; i < kColumnCount; ++i)
        if (mColumns[static_cast<size_t>(i)].get() == element) return i;
    return -1;
}

// For the last slot, index + 1 falls outside the range and GetColumn answers null, so no separate
// bound check is needed.
bool CGUIFinder::HasFollowingColumn(int32_t index) const { return index >= 0 && GetColumn(index + 1) != nullptr; }

// Measures the display names along the whole sibling chain, in the font the rows are drawn with. A
// widest name of 120 pixels gives 120 + 44 = 164. Without a canvas nothing can be measured and a
// tree with a current node gets the bare 44.
int32_t CGUIFinder::GetColumnWidth(const CFinderTree& tree) const {
    if (!tree.GetCurrent()) return 0;
    int32_t widest = 0;
    if (HasCanvas()) {
        CTextMeasureScope measuring;
        SelectFont(kLibraryTextFont);
        for (const CFinderNode* node = tree.NodeAt(0); node; node = node->next)
            widest = std::max(widest, GetTextWidth(node->DisplayName().c_str()));
    }
    return widest + kColumnTextExtra;
}

// The browser owns the node from here on: it hangs on the mRoots chain, which the destructor
// deletes.
void CGUIFinder::AppendRoot(CFinderNode* node) {
    if (!mRoots)
        mRoots = node;
    else
        mRoots->GetLastSibling()->LinkNext(node);
}

// A folder the platform can't find gets no root. Column 0 is rebuilt after each folder found, so
// its width takes in the new name.
void CGUIFinder::AddSpecialFolderRoots() {
    struct Special {
        bool (*find)(std::u16string&);
        const char16_t* name;
        int32_t kind;
    };
    for (const Special& special : {Special{platform::GetMusicFolder, u"My Music", CFinderNode::kMusic},
                                   Special{platform::GetDocumentsFolder, u"My Documents", CFinderNode::kDocuments}}) {
        std::u16string folder;
        if (!special.find(folder)) continue;
        auto* node = new CFinderNode();
        node->path = folder;
        node->name = special.name;
        node->sortName = CSongInfo::LowerCase(node->name);
        node->kind = special.kind;
        AppendRoot(node);
        // Listed when the first column is built again.
        mTrees[0].Select(node, false, true);
        RebuildFirstColumn();
    }
}

// Does nothing unless tree 0 has a current node, so callers select one before they call. The first
// root becomes the current one and the deeper columns are closed, wherever the user was before.
void CGUIFinder::RebuildFirstColumn() {
    if (!mTrees[0].GetCurrent()) return;
    mCurrentColumn = 0;
    // The slot has to be emptied before MakeColumn fills it. Overwriting it would delete the old
    // element at once, without handing on the focus item or retiring it.
    RemoveColumn(0);
    mTrees[0].Select(mRoots, true, true);
    MakeColumn(0, mRect.left, GetColumnWidth(mTrees[0]));
    TrimColumns(0);
    if (CGUIFinderElement* first = GetColumn(0)) first->mOnPath = true;
}

// Makes the column the current one and rebuilds what follows it. With columns 0 to 4 shown, a call
// for 1 removes 4, 3 and 2, empties their trees, and then opens 2 again from the node now current
// in 1.
void CGUIFinder::TrimColumns(int32_t index) {
    if (index < 0 || index >= kColumnCount) return;
    // Going from right to left lets a removed column hand the focus item to a neighbour that still
    // exists.
    for (int32_t i = kColumnCount - 1; i > index; --i) {
        if (mPanels[static_cast<size_t>(i)] || mColumns[static_cast<size_t>(i)]) RemoveColumn(i);
        if (mTrees[static_cast<size_t>(i)].GetCurrent()) mTrees[static_cast<size_t>(i)].Select(nullptr, false, true);
    }
    mCurrentColumn = index;
    BuildNextColumn(index);
}

// Needs the column's panel to exist. MakeColumn and RemoveColumn fill and empty the element and
// panel of a slot together, so the element is used below without a test of its own.
void CGUIFinder::BuildNextColumn(int32_t index) {
    if (index < 0 || index >= kColumnCount || !mPanels[static_cast<size_t>(index)]) return;
    mCurrentColumn = index;
    const CFinderNode* node = mTrees[static_cast<size_t>(index)].GetCurrent();
    // The last slot opens no further column: a deeper tree ends there.
    const bool room = index + 1 < kColumnCount;
    // With no node, or one that can't be listed, the next tree stays as it is; TrimColumns has
    // cleared its selection just before.
    if (room && node && node->IsListable()) mTrees[static_cast<size_t>(index + 1)].Select(node->firstChild, false, true);
    CGUIFinderElement* column = GetColumn(index);
    if (gKeyboardFocusManager) gKeyboardFocusManager->SetKeyboardFocusKey(kColumnFocusKey, column);
    column->mOnPath = true;
    if (CGUIFinderElement* before = GetColumn(index - 1)) before->mOnPath = true;
    if (room) {
        const CFinderTree& next = mTrees[static_cast<size_t>(index + 1)];
        // A next tree without rows gets no column. One with a current node gets a new column even
        // if one is shown, because the width was measured for the old list.
        if (next.GetCount() == 0) {
            RemoveColumn(index + 1);
        } else if (next.GetCurrent()) {
            RemoveColumn(index + 1);
            MakeColumn(index + 1, mPanels[static_cast<size_t>(index)]->GetRect().right, GetColumnWidth(next));
        }
    }
    LayoutColumns();
    if (mHorizontalBar) mHorizontalBar->UpdateThumb();
    SetRedrawFlag(true);
}

// The slot must be empty and its tree filled. The width given covers the names alone: 164 becomes
// a panel of 164 + 12 = 176 pixels, and this full width is what mWidths keeps for LayoutColumns.
void CGUIFinder::MakeColumn(int32_t index, int32_t left, int32_t width) {
    auto element = std::make_unique<CGUIFinderElement>();
    element->mToolTip = mToolTip;
    element->mFocusKey = kColumnFocusKey;
    if (index == 0 && gKeyboardFocusManager) gKeyboardFocusManager->SetKeyboardFocusKey(kColumnFocusKey, element.get());
    element->SetFinder(this);
    const int32_t panelWidth = width + kPanelExtra;
    // CBigRect takes its edges as top, bottom, left, right.
    auto panel = std::make_unique<CGUIPanel>(CBigRect(mRect.top, mRect.bottom, left, left + panelWidth));
    panel->mVerticalAutoScrollFactor = kPanelAutoScrollFactor;
    panel->mHoverDelay = kPanelHoverDelayMs;
    panel->AddVerticalScrollBar();
    panel->SetContent(element.get());
    // SetTree sizes the element from its view and updates its scroll bar, so it comes after the
    // element has been placed in the panel.
    element->SetTree(&mTrees[static_cast<size_t>(index)]);
    panel->SetVisible(mVisible);
    AddChild(panel.get());
    // A column made while the browser is detached is attached later, by AttachToContainer.
    if (IsAttached()) panel->AttachToContainer(GetParent());
    mWidths[static_cast<size_t>(index)] = panelWidth;
    mColumns[static_cast<size_t>(index)] = std::move(element);
    mPanels[static_cast<size_t>(index)] = std::move(panel);
}

// The index must be a valid slot, as it isn't checked here; an empty slot is allowed. The tree is
// left alone, which BuildNextColumn relies on when it removes a column and makes it again from the
// same tree.
void CGUIFinder::RemoveColumn(int32_t index) {
    const auto slot = static_cast<size_t>(index);
    CGUIFinderElement* element = mColumns[slot].get();
    if (element && gKeyboardFocusManager) {
        // The column gives the focus ring's item to the column before it (the browser for column 0).
        if (gKeyboardFocusManager->GetKeyboardFocusElementByKey(kColumnFocusKey) == element) {
            CGUIElement* heir = index > 0 && mColumns[slot - 1] ? static_cast<CGUIElement*>(mColumns[slot - 1].get()) : this;
            gKeyboardFocusManager->SetKeyboardFocusKey(kColumnFocusKey, heir);
        }
        gKeyboardFocusManager->ForgetElement(element);
    }
    if (CGUIPanel* panel = mPanels[slot].get()) {
        // The panel and its element are retired in separate lists, so the panel has to give up its
        // pointer to the element first.
        panel->SetContent(nullptr);
        RemoveChild(panel);
        if (panel->IsAttached()) panel->DetachFromContainer(nullptr);
    }
    // A column built later in this slot must not receive the drag or the mouse release that
    // belonged to the old one. With -1, the next drag movement also enters the new column
    // properly.
    if (mDragColumn == index) mDragColumn = -1;
    if (mPressedColumn == index) mPressedColumn = -1;
    mWidths[slot] = 0;
    // A column may be removed while one of its own handlers runs (a key that steps back, a click):
    // it is deleted at the next tick.
    if (mColumns[slot]) mRetiredColumns.push_back(std::move(mColumns[slot]));
    if (mPanels[slot]) mRetiredPanels.push_back(std::move(mPanels[slot]));
    SetRedrawFlag(true);
}

// Places the panels from the stored widths. Widths of 176 and 150 in a view of 500 total 326, so
// the content stays 500 wide; a third column of 200 makes it 526 and there is something to scroll.
void CGUIFinder::LayoutColumns() {
    int32_t x = mRect.left;
    const int32_t height = mRect.bottom - mRect.top;
    for (int32_t i = 0; i < kColumnCount; ++i) {
        CGUIPanel* panel = mPanels[static_cast<size_t>(i)].get();
        if (!panel) continue;
        const int32_t width = mWidths[static_cast<size_t>(i)];
        const CBigRect wanted(mRect.top, mRect.top + height, x, x + width);
        // Panels already in place are skipped, so repeated calls cost little.
        if (panel->GetRect().Differs(wanted)) panel->SetBounds(x, mRect.top, width, height);
        x += width;
    }
    const int32_t total = x - mRect.left;
    mRect.right = mRect.left + std::max(total, mViewport.right - mViewport.left);
}

void CGUIFinder::RevealColumn(int32_t index) {
    const CGUIPanel* panel = GetColumnPanel(index);
    if (!panel || !mHorizontalBar) return;
    const CGUIPanel* next = GetColumnPanel(index + 1);
    mHorizontalBar->EnsureVisible(panel->GetRect().left, (next ? next : panel)->GetRect().right);
}

// The view is tested first because a panel scrolled partly out of it still has a rectangle there,
// and a point outside the view must not hit it.
int32_t CGUIFinder::ColumnUnder(int32_t x, int32_t y) const {
    if (!mViewport.ContainsPoint(x, y)) return -1;
    for (int32_t i = 0; i < kColumnCount; ++i) {
        const CGUIPanel* panel = mPanels[static_cast<size_t>(i)].get();
        if (panel && panel->GetRect().ContainsPoint(x, y)) return i;
    }
    return -1;
}

// --- Moving between columns ------------------------------------------------------------------------

void CGUIFinder::MoveLeft() {
    CFinderNode* node = mTrees[static_cast<size_t>(mCurrentColumn)].GetCurrent();
    // A root has no parent and column 0 has nothing to its left, so the step ends here in both
    // cases.
    if (!node || !node->parent || mCurrentColumn == 0) return;
    // The parent of the node being left becomes the current node of the column to the left.
    // TrimColumns then removes the old column, possibly while its key handler is running, and
    // opens it again as the next level.
    mTrees[static_cast<size_t>(mCurrentColumn)].Select(nullptr, false, true);
    --mCurrentColumn;
    mTrees[static_cast<size_t>(mCurrentColumn)].Select(node->parent, true, true);
    TrimColumns(mCurrentColumn);
}

void CGUIFinder::MoveRight(bool) {
    CFinderNode* node = mTrees[static_cast<size_t>(mCurrentColumn)].GetCurrent();
    if (!node) return;
    CFinderNode* child = node->kind == CFinderNode::kClosed ? nullptr : node->firstChild;
    // With no child to step into, the following column, if there is one, is made current without
    // choosing a node in it. A node of kind kClosed counts as having no child.
    if (!child) {
        if (HasFollowingColumn(mCurrentColumn)) TrimColumns(mCurrentColumn + 1);
        return;
    }
    if (mCurrentColumn + 1 >= kColumnCount) return;
    ++mCurrentColumn;
    // The first child must be selected before TrimColumns runs, as that opens the child's own
    // children one column further on.
    mTrees[static_cast<size_t>(mCurrentColumn)].Select(child, true, true);
    TrimColumns(mCurrentColumn);
}

// With no current node, Left goes back to the previous column and counts as taken even in column
// 0, while Right is refused.
bool CGUIFinder::OnColumnKeyNotTaken(uint32_t key, uint16_t) {
    const bool hasCurrent = mTrees[static_cast<size_t>(mCurrentColumn)].GetCurrent() != nullptr;
    if (key == keycode::kLeft) {
        if (!hasCurrent) {
            if (mCurrentColumn - 1 >= 0) TrimColumns(mCurrentColumn - 1);
            SetRedrawFlag(true);
        } else {
            MoveLeft();
        }
        return true;
    }
    if (key == keycode::kRight) {
        if (!hasCurrent) return false;
        MoveRight(false);
        return true;
    }
    return false;
}

// --- Element operations ----------------------------------------------------------------------------

bool CGUIFinder::IsVisible() { return mVisible; }

void CGUIFinder::SetVisible(bool visible) {
    CGUIScrolledWindow::SetVisible(visible);
    for (auto& panel : mPanels)
        if (panel) panel->SetVisible(visible);
}

void CGUIFinder::Tick() {
    // Run empties these lists as well, so whichever comes first deletes the retired columns,
    // outside the handler that removed them.
    mRetiredColumns.clear();
    mRetiredPanels.clear();
    if (mFullRedraw) return;
    // Covers the columns up to the one after the current, capped at the last slot: for current
    // column 255 the bound is 255, not 256.
    for (int32_t i = 0; i <= std::min(mCurrentColumn + 1, kColumnCount - 1); ++i) {
        CGUIPanel* panel = mPanels[static_cast<size_t>(i)].get();
        if (!panel) continue;
        panel->Tick();
        if (panel->NeedsRedraw()) SetRedrawFlag(true);
    }
}

bool CGUIFinder::NeedsRedraw() { return RedrawFlag(); }

bool CGUIFinder::IsFocused() {
    CGUIFinderElement* column = GetColumn(mCurrentColumn);
    return column && column->IsFocused();
}

bool CGUIFinder::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) {
    // The column falls back to the browser's own keys.
    if (CGUIFinderElement* column = GetColumn(mCurrentColumn)) return column->OnKeyDown(key, modifiers, text);
    return OnColumnKeyNotTaken(key, modifiers);
}

bool CGUIFinder::OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) {
    CGUIFinderElement* column = GetColumn(mCurrentColumn);
    return column && column->OnChar(character, modifiers, text);
}

bool CGUIFinder::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    // The column is remembered so that drag and release go to the one pressed, even when the
    // pointer has moved over another. A press outside the columns stores -1, which finds no panel.
    mPressedColumn = ColumnUnder(x, y);
    CGUIPanel* panel = GetColumnPanel(mPressedColumn);
    if (!panel) return false;
    panel->OnMouseDown(x, y, modifiers);
    // The column the press left current takes the keys.
    if (gKeyboardFocusManager)
        gKeyboardFocusManager->FocusElement(gKeyboardFocusManager->GetKeyboardFocusElementByKey(kColumnFocusKey));
    SetRedrawFlag(true);
    return true;
}

bool CGUIFinder::OnMouseDrag(int32_t x, int32_t y) {
    CGUIPanel* panel = GetColumnPanel(mPressedColumn);
    return panel && panel->OnMouseDrag(x, y);
}

bool CGUIFinder::OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) {
    CGUIPanel* panel = GetColumnPanel(mPressedColumn);
    mPressedColumn = -1;
    const bool taken = panel && panel->OnMouseUp(x, y, modifiers);
    SetRedrawFlag(true);
    return taken;
}

bool CGUIFinder::OnVerticalScroll(int32_t x, int32_t y, int32_t amount) {
    CGUIPanel* panel = GetColumnPanel(ColumnUnder(x, y));
    if (!panel) return false;
    panel->OnVerticalScroll(x, y, amount);
    SetRedrawFlag(true);
    return true;
}

// --- Drags over the browser ------------------------------------------------------------------------

bool CGUIFinder::CanAcceptDrop(CGUIDragonDrop*, int32_t, int32_t) { return true; }

void CGUIFinder::OnDragEnter(CGUIDragonDrop* payload, int32_t x, int32_t y) { OnDragOver(payload, x, y); }

// Keeps the position for Run, which does the scrolling even while the pointer rests, and turns
// movement between columns into a leave for the old and an enter for the new.
void CGUIFinder::OnDragOver(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    mDragX = x;
    mDragY = y;
    const int32_t under = ColumnUnder(x, y);
    if (under != mDragColumn) {
        if (CGUIFinderElement* old = GetColumn(mDragColumn)) old->OnDragLeave(payload, x, y);
        // Stored before the enter call, because the column's OnDragEnter signals a selection
        // change, and the TrimColumns that follows checks mDragColumn for the columns it removes.
        mDragColumn = under;
        if (CGUIFinderElement* column = GetColumn(under)) column->OnDragEnter(payload, x, y);
    } else if (CGUIFinderElement* column = GetColumn(under)) {
        column->OnDragOver(payload, x, y);
    }
    SetRedrawFlag(true);
}

void CGUIFinder::OnDragLeave(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    if (CGUIFinderElement* column = GetColumn(mDragColumn)) column->OnDragLeave(payload, x, y);
    mDragColumn = -1;
    // Run scrolls and opens folders only while both coordinates are at least 0, so -1 ends both.
    mDragX = mDragY = -1;
    mSpringOpened = nullptr;
    SetRedrawFlag(true);
}

// The drop changes no files: the column clears its drag state, and the leave resets what the
// browser kept.
bool CGUIFinder::Drop(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    if (CGUIFinderElement* column = GetColumn(mDragColumn)) column->Drop(payload, x, y);
    OnDragLeave(payload, x, y);
    return true;
}

void CGUIFinder::NoteHoverChange() {
    mHoverChangeTime = platform::MillisecondClock();
    // Forgetting the opened folder lets it open again when the drag comes back to it after another
    // node.
    mSpringOpened = nullptr;
}

// --- Layout ----------------------------------------------------------------------------------------

void CGUIFinder::DetachFromContainer(CGUILayoutContainer* container) {
    CGUIScrolledWindow::DetachFromContainer(container);
    for (auto& panel : mPanels)
        if (panel) panel->DetachFromContainer(container);
}

void CGUIFinder::AttachToContainer(CGUILayoutContainer* container) {
    CGUIScrolledWindow::AttachToContainer(container);
    for (auto& panel : mPanels)
        if (panel) panel->AttachToContainer(container);
}

void CGUIFinder::SetViewRect(const CBigRect& rect) {
    CGUIScrolledWindow::SetViewRect(rect);
    // The columns scroll up and down by themselves: the browser is as high as its view.
    mRect.top = rect.top;
    mRect.bottom = rect.bottom;
    LayoutColumns();
    if (mHorizontalBar) mHorizontalBar->UpdateThumb();
}

void CGUIFinder::MoveTo(int32_t x, int32_t y) {
    CGUIElement::MoveTo(x, y);
    // Panels are placed from the content's left edge, so they have to be laid out again once it
    // moves.
    LayoutColumns();
}

void CGUIFinder::SetSize(int32_t width, int32_t height) {
    CGUIElement::SetSize(width, height);
    // The layout sets the right edge itself from the column widths and the view, so the width
    // passed in does not last.
    LayoutColumns();
}

void CGUIFinder::DrawContent(const CBigRect& viewport) {
    int32_t right = mRect.left;
    for (auto& panel : mPanels) {
        if (!panel) continue;
        const CBigRect r = panel->GetRect();
        // The right edge is taken before the skip below, so panels out of view still count and the
        // background fill starts after the last column.
        right = std::max(right, r.right);
        if (r.right <= viewport.left || r.left >= viewport.right) continue;
        panel->SetNeedsRedraw(true);
        panel->Draw();
    }
    if (right < viewport.right)
        FillRectRgb(CBigRect(viewport.top, viewport.bottom, std::max(right, viewport.left), viewport.right),
                    GetThemeColor(kRGBSongUnselectedBG));
    SetRedrawFlag(false);
}

// --- Task ------------------------------------------------------------------------------------------

float CGUIFinder::GetUrgency(uint32_t) { return IsAttached() ? kDue : kNotDue; }

void CGUIFinder::Run() {
    const uint32_t now = platform::MillisecondClock();
    mLastRunTime.store(now, std::memory_order_relaxed);
    mRetiredColumns.clear();
    mRetiredPanels.clear();
    if (mDragX >= 0 && mDragY >= 0) {
        // Scrolling speeds up towards the edge. With the view ending at 800 the band starts at
        // 785, so a drag at 792 scrolls by -7 per run. Sideways scrolling goes first; a column
        // scrolls up or down when the drag is in neither side band.
        if (mHorizontalBar && mDragX > mViewport.right - kDragScrollBand) {
            mHorizontalBar->ScrollBy(-(mDragX - (mViewport.right - kDragScrollBand)), 0);
        } else if (mHorizontalBar && mDragX < mViewport.left + kDragScrollBand) {
            mHorizontalBar->ScrollBy(mViewport.left + kDragScrollBand - mDragX, 0);
        } else if (CGUIPanel* panel = GetColumnPanel(mDragColumn); panel && panel->GetVerticalBar()) {
            const CBigRect content = panel->GetContentRect();
            if (mDragY < content.top + kDragScrollBand)
                panel->GetVerticalBar()->ScrollBy(0, content.top + kDragScrollBand - mDragY);
            else if (mDragY > content.bottom - kDragScrollBand)
                panel->GetVerticalBar()->ScrollBy(0, -(mDragY - (content.bottom - kDragScrollBand)));
        }
        // A folder the drag rests on opens in the next column, once for each rest.
        CGUIFinderElement* column = GetColumn(mDragColumn);
        // Both times are unsigned, so the difference stays right when the millisecond clock wraps
        // past its maximum.
        if (column && column->mCanOpenHover && column->mHoverNode && column->mHoverNode != mSpringOpened &&
            now - mHoverChangeTime >= kSpringOpenMs) {
            // Noted before the selection changes, so the same rest doesn't open the folder again
            // on the next run.
            mSpringOpened = column->mHoverNode;
            column->GetTree()->Select(column->mHoverNode, true, true);
            BroadcastMessage(kChildSignal, kSignalChanged, reinterpret_cast<intptr_t>(static_cast<CGUIElement*>(column)));
        }
    }
    if (RedrawFlag() && IsVisible() && IsAttached() && HasCanvas()) {
        AddDirtyRect(mViewport);
        BeginDrawToTarget();
        Draw();
        EndDrawToTarget();
    }
}

// --- Messages --------------------------------------------------------------------------------------

bool CGUIFinder::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
    case kChildSignal:
        if (p == kSignalChanged) {
            const int32_t index = ColumnIndexOf(reinterpret_cast<CGUIElement*>(q));
            // The pointer was sent as a CGUIElement, the type ColumnIndexOf compares. A sender
            // that is no column of this browser leaves the message untaken.
            if (index < 0) return false;
            TrimColumns(index);
            return true;
        }
        // Left and Right act on the current column, without looking at who sent them.
        if (p == kSignalLeft) MoveLeft();
        if (p == kSignalRight) MoveRight(false);
        return true;
    case kAddDrive: {
        const auto* drive = reinterpret_cast<const CDriveContainer*>(p);
        if (!drive) return true;
        auto* node = new CFinderNode();
        node->path = drive->GetRootPath();
        node->name = drive->GetDisplayName();
        node->sortName = CSongInfo::LowerCase(node->name);
        node->kind = CFinderNode::kDrive;
        AppendRoot(node);
        mTrees[0].Select(node, false, true);
        RebuildFirstColumn();
        return true;
    }
    case kRemoveDrive: {
        const auto* drive = reinterpret_cast<const CDriveContainer*>(p);
        CFinderNode* node = mRoots;
        while (node && (!drive || node->DisplayPath() != drive->GetRootPath())) node = node->next;
        if (!node) return false;
        // When the first root goes, the head moves on before the node is unlinked. Otherwise
        // mRoots would keep pointing at a node outside the chain, and later roots would be
        // appended to that.
        if (node == mRoots) mRoots = node->next;
        mTrees[0].Select(mRoots, false, true);
        node->owningTree = nullptr;
        node->Unlink();
        if (mRoots) {
            RebuildFirstColumn();
        } else {
            // With the last root gone there is nothing to list. Removing from right to left brings
            // the focus item back to the browser.
            for (int32_t i = kColumnCount - 1; i >= 0; --i) RemoveColumn(i);
            mCurrentColumn = 0;
        }
        return true;
    }
    case kLibraryFontSizeChanged:
        return true;
    case kRefreshSelected: {
        CFinderTree& tree = mTrees[static_cast<size_t>(mCurrentColumn)];
        // Refreshes the counts for the current node first, so that the next column is rebuilt from
        // them.
        tree.UpdateRowCounts(tree.GetCurrent(), true);
        TrimColumns(mCurrentColumn);
        return true;
    }
    default:
        return false;
    }
}
