/*
 * Keeps a column of child elements stacked inside a scrolled window and routes keys, wheel and
 * focus to them. Adding or removing a child runs Relayout, which ends in SetSize; SetSize places
 * the children, derives the window's height from where the last one ends and then updates the
 * scroll bars. Moving the window moves the children with it, so bringing a row into view is simply
 * a move of the whole content.
 */
#include "gui/GUIScrolledElementWindow.h"

#include "control/KeyboardShortcuts.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIScrollBar.h"

#include <algorithm>

CGUIScrolledElementWindow::CGUIScrolledElementWindow() {
    // The base constructor has already cleared every forwarding flag, so only these three start
    // on.
    mForward[kForwardElementAt] = true;
    mForward[kForwardIsEditing] = true;
    mForward[kForwardNeedsRedraw] = true;
}

bool CGUIScrolledElementWindow::OnVerticalScroll(int32_t x, int32_t y, int32_t amount) {
    if (mVerticalBar) mVerticalBar->ScrollBy(0, amount);
    if (mForward[kForwardVerticalScroll])
        if (CGUIElement* child = OtherChildAt(x, y)) child->OnVerticalScroll(x, y, amount);
    return true;
}

CGUIElement* CGUIScrolledElementWindow::EditingChild() {
    CGUIElement* editing = nullptr;
    AnyChild([&](CGUIElement* child) {
        if (child->IsEditing()) editing = child;
        return editing != nullptr;
    });
    return editing;
}

bool CGUIScrolledElementWindow::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) {
    using namespace keycode;
    // Tab is handled before the editing child is looked up, so a row being edited does not receive
    // it.
    if (key == kTab) {
        FocusNextChild();
        return true;
    }
    if (key == kUp || key == kDown || key == kPageUp || key == kPageDown) return true;
    CGUIElement* editing = EditingChild();
    return editing && editing->OnKeyDown(key, modifiers, text);
}

bool CGUIScrolledElementWindow::OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) {
    CGUIElement* editing = EditingChild();
    return editing && editing->OnChar(character, modifiers, text);
}

void CGUIScrolledElementWindow::FocusNextChild() {
    CGUIElement* first = nullptr;
    CGUIElement* next = nullptr;
    bool passedFocused = false;
    ForEachChild([&](CGUIElement* child) {
        // One pass does both jobs: it clears the focused child and picks the one after it. With A,
        // B, C and the focus on B, C gains it; with the focus on C, next stays null.
        if (!first) first = child;
        if (passedFocused && !next) {
            next = child;
        } else if (!passedFocused && child->IsFocused()) {
            child->SetFocused(false);
            passedFocused = true;
        }
    });
    // After the last row, or with no row focused, the first one takes the focus.
    CGUIElement* gaining = next ? next : first;
    if (!gaining) return;
    gaining->SetFocused(true);
    BringIntoView(gaining);
}

void CGUIScrolledElementWindow::BringIntoView(CGUIElement* child) {
    const CBigRect view = GetViewRect();
    const CBigRect row = child->GetRect();
    if (row.top >= view.top && row.bottom <= view.bottom) return;
    // A positive shift moves the content down. With a view of 100..300 and a row at 320..340, the
    // shift is 300 - 340 = -40, which puts the row's bottom on the view's bottom.
    const int32_t shift = row.top < view.top ? view.top - row.top : view.bottom - row.bottom;
    MoveTo(mRect.left, mRect.top + shift);
}

void CGUIScrolledElementWindow::SetSize(int32_t width, int32_t height) {
    const int32_t oldWidth = mRect.right - mRect.left;
    const int32_t oldHeight = mRect.bottom - mRect.top;
    // Runs before the base call because it must clear the old rectangle. A side that was still
    // zero does not count as changed.
    if ((oldWidth != 0 && oldWidth != width) || (oldHeight != 0 && oldHeight != height))
        FillRectWithColour(mRect, GetThemeColor(kRGBBackground));
    CGUIElement::SetSize(width, height);
    if (mRelayoutPending) Relayout();

    int32_t y = mRect.top;
    ForEachChild([&](CGUIElement* child) {
        const int32_t childWidth = std::min(width, child->GetLayoutWidth());
        const int32_t childHeight = child->GetLayoutHeight();
        if (child->IsResizableAny())
            child->SetBounds(mRect.left, y, childWidth, childHeight);
        else
            child->MoveTo(mRect.left, y);
        // The next child starts one gap lower. From top 0 with gap 1, heights 20 and 30 give 0..20
        // and 21..51, and y ends at 52, so the height includes a gap after the last child. A child
        // that takes no space leaves y alone.
        if (child->TakesUpSpace()) y = child->GetRect().bottom + mGap;
    });
    mRect.bottom = std::max(y, mRect.top + mMinimumHeight);
    CGUIElement::SetSize(mRect.right - mRect.left, mRect.bottom - mRect.top);

    for (CGUIScrollBar* bar : {mHorizontalBar, mVerticalBar})
        if (bar) bar->UpdateThumb();
}

void CGUIScrolledElementWindow::Relayout() {
    ForEachChild([](CGUIElement* child) {
        if (child->TakesUpSpace() && child->IsVisible()) {
            child->GetLayoutWidth();
            child->GetLayoutHeight();
        }
    });
    // Cleared before the call below, because SetSize calls Relayout while the flag is set and the
    // two would recurse without end.
    mRelayoutPending = false;
    SetSize(GetLayoutWidth(), GetLayoutHeight());
}

void CGUIScrolledElementWindow::MoveTo(int32_t x, int32_t y) {
    // The offsets need the old corner, so they are taken before the base call changes it.
    const int32_t dx = x - mRect.left;
    const int32_t dy = y - mRect.top;
    CGUIElement::MoveTo(x, y);
    if (IsResizableAny()) {
        ForEachChild([&](CGUIElement* child) {
            const CBigRect r = child->GetRect();
            child->MoveTo(r.left + dx, r.top + dy);
        });
    } else {
        SetSize(mRect.right - mRect.left, mRect.bottom - mRect.top);
    }
}

bool CGUIScrolledElementWindow::AddChild(CGUIElement* element) {
    const bool added = CGUIScrolledWindow::AddChild(element);
    mRelayoutPending = true;
    Relayout();
    SetRedrawFlag(true);
    return added;
}

void CGUIScrolledElementWindow::RemoveChild(CGUIElement* element) {
    CGUIScrolledWindow::RemoveChild(element);
    Relayout();
    SetRedrawFlag(true);
}

CGUIElement* CGUIScrolledElementWindow::FindChildAt(int32_t x, int32_t y) {
    CGUIElement* child = CGUIScrolledWindow::FindChildAt(x, y);
    return child ? child : this;
}

void CGUIScrolledElementWindow::DrawContent(const CBigRect&) {
    uint8_t rgb[3];
    ColorToRgbBytes(mBackgroundColor, rgb);
    SetDrawColor(rgb[0], rgb[1], rgb[2]);
    FillRectForeground(&mRect);
    const bool shown = TakesUpSpace();
    ForEachChild([&](CGUIElement* child) {
        // The redraw flag is cleared even for children that are not drawn, so a hidden one does
        // not keep asking.
        if (shown && child->IsVisible() && child->IsAttached()) child->Draw();
        child->SetNeedsRedraw(false);
    });
    SetRedrawFlag(false);
}
