#include "gui/library/GUIFinder.h"

#include "gui/ColorManager.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/library/GUIEntryData.h"
#include "gui/library/GUIFinderElement.h"

CGUIFinder::CGUIFinder() : mPage(std::make_unique<CGUIFinderElement>()) {
    mPage->mFocusKey = kColumnFocusKey;
    mFocusKey = kColumnFocusKey;
}

CGUIFinder::~CGUIFinder() {
    if (gKeyboardFocusManager) gKeyboardFocusManager->ForgetElement(mPage.get());
}

int32_t CGUIFinder::ColumnIndexOf(const CGUIElement* element) const { return element && element == mPage.get() ? 0 : -1; }

bool CGUIFinder::IsFocused() { return IsKeyboardFocusElement(mPage.get()) || IsKeyboardFocusElement(this); }

void CGUIFinder::SetViewRect(const CBigRect& rect) {
    CGUIScrolledWindow::SetViewRect(rect);
    mRect = rect;
    mPage->SetRect(rect);
}

void CGUIFinder::DrawContent(const CBigRect& viewport) { FillRectRgb(viewport, GetThemeColor(kRGBSongUnselectedBG)); }

bool CGUIFinder::OnMouseDown(int32_t x, int32_t y, uint16_t) {
    if (!HitTest(x, y)) return false;
    if (gKeyboardFocusManager) gKeyboardFocusManager->FocusElement(mPage.get());
    return true;
}

bool CGUIFinder::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) {
    return mPage->OnKeyDown(key, modifiers, text);
}
