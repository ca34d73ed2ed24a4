/*
 * Shows one page at a time together with a bar of tab buttons, where button i belongs to page i by
 * the order in which they were added. The shown page is a child of the flow container; the waiting
 * pages are not children, but carry the panel in their holders list, and the panel deletes them.
 * SelectTab is the one place that swaps pages, and presses, keys, bound messages and HideTab lead
 * to it. While the layout is read, a TAB element makes the next AddChild take a tab button, and
 * other elements added become pages.
 */
#include "gui/panels/GUITabbedPanel.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/InputState.h"
#include "gui/KeyboardFocusManager.h"

#include <algorithm>

namespace {

constexpr uint32_t kKeyTab = 15;
constexpr uint32_t kKeyLeft = 75;
constexpr uint32_t kKeyRight = 77;

}  // namespace

CGUITabbedPanel::CGUITabbedPanel(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
    std::fill(std::begin(mTabMessages), std::end(mTabMessages), int32_t(kUnknown));
    mHAlign = kAlignFill;
    mVAlign = kAlignFill;
    SetPadding(4, 4);
    SetGaps(0, 0);
    mBackgroundColor = GetThemeColor(kRGBPanelBackground);
    mHasBackground = true;
    mRoundRadius = 4;

    // The tab buttons sit centred along the bottom of their bar, which spans the panel's width.
    mTabBar = new CGUIHorizontalFlowContainer();
    mTabBar->SetHAlign(kAlignCenter);
    mTabBar->SetVAlign(kAlignEnd);
    mTabBar->SetResizable(true, false);
    // The base version is called by name, because this class's AddChild would take the bar for the
    // first page.
    CGUIVerticalFlowContainer::AddChild(mTabBar);

    ApplyXmlAttributes(count, names, values);

    SetFocused(false);
    if (gKeyboardFocusManager) gKeyboardFocusManager->AddKeyboardFocusItem(this, true);
}

CGUITabbedPanel::~CGUITabbedPanel() {
    for (int32_t id : mSubscribedTabMessages) UnsubscribeInternalMessage(id, this);
    for (CGUIElement* page : mPageList) {
        if (page == mCurrentPage) continue;
        page->GetHolders().Remove(this);
        delete page;
    }
    mPageList.clear();
    // The shown page and the tab bar (with its buttons) go with the children.
}

// Answers null for an index out of range, and callers lean on that: mCurrentTab may be -1 after
// RemoveAllChildren, and TabOfMessage gives -1 for an unbound message.
CGUIButton* CGUITabbedPanel::GetTabButton(int32_t index) const {
    if (index < 0 || index >= GetTabCount()) return nullptr;
    return mTabButtons[size_t(index)];
}

int32_t CGUITabbedPanel::GetTabMessage(int32_t index) const {
    if (index < 0 || index >= kMaxTabs) return kUnknown;
    return mTabMessages[index];
}

// ---- Building ----

void CGUITabbedPanel::OnXmlChildElement(std::u16string_view name, int32_t count, const std::u16string_view* names,
                                        const std::u16string_view* values) {
    if (name != u"TAB") {
        CGUIVerticalFlowContainer::OnXmlChildElement(name, count, names, values);
        return;
    }
    mTabPending = true;
    // The button arrives with the next AddChild, so the present count is the index it will have.
    // Tabs from kMaxTabs on have no message slot, but their buttons are still added.
    const int32_t tab = GetTabCount();
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] != u"id" || tab >= kMaxTabs) continue;
        const int32_t id = GetMessageIdByName(values[i]);
        mTabMessages[tab] = id;
        // An unknown name binds nothing: every element without an event of its own sends kUnknown.
        if (id < 0 || id >= kNumMessages || id == kUnknown) continue;
        // Two tabs may name the same message. One subscription per id is kept, and the destructor
        // ends exactly those in this list.
        if (std::find(mSubscribedTabMessages.begin(), mSubscribedTabMessages.end(), id) != mSubscribedTabMessages.end())
            continue;
        SubscribeInternalMessage(id, this);
        mSubscribedTabMessages.push_back(id);
    }
}

bool CGUITabbedPanel::AddChild(CGUIElement* element) {
    if (!element) return false;
    if (mTabPending) {
        // The mark covers a single AddChild, even one that fails: an element that is not a button
        // is refused, and the one after it counts as a page again.
        mTabPending = false;
        auto* button = dynamic_cast<CGUIButton*>(element);
        if (!button) return false;
        button->SetDownOnly(true);
        button->mMidiAssignable = false;
        // A tab button's own event would be a message of the bus: the panel answers its presses.
        button->SetEvent(kUnknown);
        if (!mTabBar->AddChild(button)) return false;
        mTabButtons.push_back(button);
        return true;
    }
    if (std::find(mPageList.begin(), mPageList.end(), element) != mPageList.end()) return false;
    mPageList.push_back(element);
    // The first page is shown at once and becomes tab 0. Its button is lit only if it has been
    // added already.
    if (mPageList.size() == 1) {
        if (!mTabButtons.empty()) mTabButtons.front()->SetOn(true);
        mCurrentTab = 0;
        mCurrentPage = element;
        CGUIVerticalFlowContainer::AddChild(element);
        if (IsAttached()) element->AttachToContainer(this);
    } else {
        // A page waiting to be shown belongs to the panel: no one else deletes it.
        element->GetHolders().PushBack(this);
    }
    return true;
}

void CGUITabbedPanel::RemoveChild(CGUIElement* element) {
    const auto page = std::find(mPageList.begin(), mPageList.end(), element);
    // A waiting page is no child of the container, so dropping the hold is enough; the shown page
    // goes on to the base class below.
    if (page != mPageList.end()) {
        mPageList.erase(page);
        if (element == mCurrentPage) {
            mCurrentPage = nullptr;
        } else {
            element->GetHolders().Remove(this);
            return;
        }
    }
    if (element == mTabBar) mTabBar = nullptr;
    CGUIVerticalFlowContainer::RemoveChild(element);
}

void CGUITabbedPanel::RemoveAllChildren() {
    if (mCurrentPage) {
        CGUIVerticalFlowContainer::RemoveChild(mCurrentPage);
        mCurrentPage->DetachFromContainer(this);
    }
    if (CGUIButton* button = GetTabButton(mCurrentTab)) button->SetOn(false);
    for (CGUIElement* page : mPageList) {
        if (page != mCurrentPage) page->GetHolders().Remove(this);
        if (auto* container = dynamic_cast<CGUILayoutContainer*>(page)) container->RemoveAllChildren();
    }
    if (mTabBar) mTabBar->RemoveAllChildren();
    mPageList.clear();
    mTabButtons.clear();
    // Cleared only after the loop, which uses it to tell the shown page, the one without a hold to
    // drop.
    mCurrentPage = nullptr;
    mCurrentTab = -1;
    mLayoutDirty = true;
}

// ---- Tabs ----

void CGUITabbedPanel::SelectTab(int32_t index) {
    if (index < 0) return;
    if (CGUIButton* button = GetTabButton(index)) button->SetOn(true);
    if (index != mCurrentTab)
        if (CGUIButton* previous = GetTabButton(mCurrentTab)) previous->SetOn(false);

    // A tab without a page still becomes the current tab with its button lit, and the page shown
    // before stays.
    if (index < GetTabPageCount()) {
        CGUIElement* page = mPageList[size_t(index)];
        const bool attached = IsAttached();
        if (attached) {
            DetachFromContainer(nullptr);
            FillRectWithColour(mRect, mBackgroundColor);
        }
        // The two pages trade places: the old one leaves the children and gets the panel as
        // holder, the new one loses that holder and becomes a child.
        if (mCurrentPage && mCurrentPage != page) {
            CGUIVerticalFlowContainer::RemoveChild(mCurrentPage);
            mCurrentPage->GetHolders().PushBack(this);
        }
        if (mCurrentPage != page) {
            page->GetHolders().Remove(this);
            CGUIVerticalFlowContainer::AddChild(page);
            mCurrentPage = page;
        }
        mLayoutDirty = true;
        if (attached) AttachToContainer(nullptr);
        // Setting the size it already has lays out the children in the same rectangle; HideTab
        // counts on this even when the page does not change. Skipped while the panel has no area.
        if (mRect.right > mRect.left && mRect.bottom > mRect.top)
            SetSize(mRect.right - mRect.left, mRect.bottom - mRect.top);
    }

    mCurrentTab = index;
    if (IsAttached() && IsVisible())
        RedrawNow();
    else
        SetNeedsRedraw(true);
}

void CGUITabbedPanel::RedrawNow() {
    FillRectWithSkinColour(mRect);
    BeginDrawToTarget();
    Draw();
    EndDrawToTarget();
    Invalidate();
}

int32_t CGUITabbedPanel::TabOfMessage(int32_t messageId) const {
    // kUnknown has to be refused here, or it would match the first tab without a message. If two
    // tabs share an id, the lower index wins.
    if (messageId < 0 || messageId >= kNumMessages || messageId == kUnknown) return -1;
    for (int32_t i = 0; i < std::min(GetTabCount(), kMaxTabs); ++i)
        if (mTabMessages[i] == messageId) return i;
    return -1;
}

void CGUITabbedPanel::ShowTab(int32_t messageId) {
    CGUIButton* button = GetTabButton(TabOfMessage(messageId));
    if (!button) return;
    button->SetTakesUpSpace(true);
    button->Show();
    // The bar takes its new width with the next relayout.
    mLayoutDirty = true;
    mTabBar->NotifyParent(true);
}

void CGUITabbedPanel::HideTab(int32_t messageId) {
    const int32_t tab = TabOfMessage(messageId);
    CGUIButton* button = GetTabButton(tab);
    if (!button) return;
    button->Hide();
    button->SetTakesUpSpace(false);
    // The selection below lays the panel out again at once.
    mLayoutDirty = true;
    mTabBar->MarkLayoutDirty(true);
    // Hiding tab 0 selects tab 1 and hiding another selects tab 0, whichever tab was current.
    SelectTab(tab == 0 ? 1 : 0);
}

bool CGUITabbedPanel::TakesRoom(int32_t index) const {
    CGUIButton* button = GetTabButton(index);
    return button && button->TakesUpSpace();
}

int32_t CGUITabbedPanel::StepTab(int32_t step) {
    const int32_t count = GetTabCount();
    if (count == 0) return mCurrentTab;
    int32_t index = mCurrentTab;
    // At most one round: a panel whose buttons all take no room keeps its tab.
    for (int32_t i = 0; i < count; ++i) {
        // The remainder of a negative number is negative or zero in C++, so count is added before
        // the second one. With 3 tabs, from tab 0 and step -1: -1 % 3 is -1, plus 3 is 2, so it
        // wraps to the last tab.
        index = ((index + step) % count + count) % count;
        if (TakesRoom(index)) return index;
    }
    return mCurrentTab;
}

int32_t CGUITabbedPanel::NextTab() { return StepTab(1); }

int32_t CGUITabbedPanel::PreviousTab() { return StepTab(-1); }

// ---- Input ----

bool CGUITabbedPanel::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t*) {
    if (key == kKeyTab && (modifiers & kModifierShift)) {
        SelectTab(PreviousTab());
        return false;
    }
    if (key == kKeyTab || key == kKeyRight) {
        SelectTab(NextTab());
        return true;
    }
    if (key == kKeyLeft) {
        SelectTab(PreviousTab());
        return true;
    }
    return false;
}

bool CGUITabbedPanel::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    mCapturedChild = FindChildAt(x, y);
    if (!mCapturedChild) return false;
    // The button gets its press before SelectTab runs, so SelectTab has the last word on which
    // buttons are lit. The child stays captured for the drag and the release.
    mCapturedChild->OnMouseDown(x, y, modifiers);
    if (mTabBar && mTabBar->HitTest(x, y)) {
        const auto button = std::find(mTabButtons.begin(), mTabButtons.end(), mCapturedChild);
        if (button != mTabButtons.end()) {
            SelectTab(static_cast<int32_t>(button - mTabButtons.begin()));
            return false;
        }
    }
    return true;
}

bool CGUITabbedPanel::OnMouseDrag(int32_t x, int32_t y) {
    if (!mCapturedChild || !mCapturedChild->OnMouseDrag(x, y)) return false;
    BroadcastMessage(mCapturedChild->GetEventForModifiers(0), 0, reinterpret_cast<intptr_t>(this));
    return true;
}

bool CGUITabbedPanel::OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) {
    CGUIElement* child = mCapturedChild;
    mCapturedChild = nullptr;
    if (!child || !child->OnMouseUp(x, y, modifiers)) return false;
    BroadcastMessage(child->GetEventForModifiers(0), 0, reinterpret_cast<intptr_t>(this));
    return true;
}

// Looks into the shown page alone: a point on the tab bar or on empty space answers the panel
// itself.
CGUIElement* CGUITabbedPanel::ElementAt(int32_t x, int32_t y) {
    if (mCurrentPage && mCurrentPage->HitTest(x, y) && mCurrentPage->IsVisible()) {
        if (CGUIElement* found = mCurrentPage->ElementAt(x, y)) return found;
    }
    return this;
}

CGUIElement* CGUITabbedPanel::ElementAtDeep(int32_t x, int32_t y) {
    if (mCurrentPage && mCurrentPage->HitTest(x, y) && mCurrentPage->IsVisible()) {
        CGUIElement* found = nullptr;
        if (auto* container = dynamic_cast<CGUILayoutContainer*>(mCurrentPage))
            found = container->ElementAtDeep(x, y);
        else
            found = mCurrentPage->ElementAt(x, y);
        if (found) return found;
    }
    return this;
}

// ---- Layout ----

int32_t CGUITabbedPanel::GetLayoutWidth() {
    // Waiting pages count too, so the wanted size stays the same when the tab changes. With a bar
    // of 120, pages of 200 and 260 and a padding of 4, the width is 268.
    int32_t widest = mTabBar ? mTabBar->GetLayoutWidth() : 0;
    for (CGUIElement* page : mPageList) widest = std::max(widest, page->GetLayoutWidth());
    return widest + 2 * mHPad;
}

int32_t CGUITabbedPanel::GetLayoutHeight() {
    int32_t tallest = 0;
    for (CGUIElement* page : mPageList) tallest = std::max(tallest, page->GetLayoutHeight());
    return (mTabBar ? mTabBar->GetLayoutHeight() : 0) + 2 * mVPad + mVGap + tallest;
}

// ---- Messages ----

bool CGUITabbedPanel::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    // These two go to the container even if a tab is bound to one of them.
    if (id != kChildHasChanged && id != kUpdateColors) {
        const int32_t tab = TabOfMessage(id);
        if (tab >= 0) {
            SelectTab(tab);
            return true;
        }
    }
    return CGUIVerticalFlowContainer::OnMessage(id, p, q);
}
