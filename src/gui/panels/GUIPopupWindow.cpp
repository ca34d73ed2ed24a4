/*
 * Hands ticks, drawing and input on to a content element, and moves the global drawing state to
 * the popup layer and back around a popup's drawing. ShowPopup and HidePopup register and
 * unregister the rectangle and switch the window focus state; the drawing pair works separately
 * from them. Each object has room for one saved target and context, so BeginPopupDraw and
 * EndPopupDraw must alternate on it, while different popups may nest.
 */
#include "gui/panels/GUIPopupWindow.h"

#include "control/Scratch.h"
#include "control/ScratchWindow.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/GUIBitmap.h"

void CGUIPopupWindow::ShowPopup(const CBigRect& rect) {
    if (mContent) mContent->Tick();
    SetPopupRect(&rect, this);
    if (gScratch) SetWindowFocusState(false);
    mShown = true;
    mRect = rect;
}

void CGUIPopupWindow::HidePopup() {
    if (mShown) {
        SetPopupRect(nullptr, this);
        // The count is taken after this popup's own registration has gone, so closing one of two
        // open popups leaves the focus state off and closing the second turns it on.
        if (gScratch && OpenPopupCount() == 0) SetWindowFocusState(true);
        mShown = false;
        AddDirtyRect(mRect);
    }
    if (mContent) mContent->Tick();
}

void CGUIPopupWindow::BeginPopupDraw() {
    mSavedDC = gCurrentDC;
    mSavedTarget = gDrawTarget;
    gCurrentDC = gPopupLayerBuffer ? gPopupLayerBuffer->mDC : nullptr;
    gDrawTarget = gPopupLayerBuffer;
    ActivatePopupClip(this);
}

platform::GdiDc* CGUIPopupWindow::EndPopupDraw() {
    ActivatePopupClip(nullptr);
    ApplyClipRegion();
    // Marked before gDrawTarget goes back, so that the popup layer is still the target here.
    AddDirtyRect(mRect);
    // A popup drawn inside another's drawing (a menu's list inside its editor) hands the drawing back
    // to the outer popup.
    gDrawTarget = mSavedTarget ? mSavedTarget : gBackBuffer;
    mSavedTarget = nullptr;
    platform::GdiDc* const saved = mSavedDC;
    gCurrentDC = saved;
    mSavedDC = nullptr;
    return saved;
}

void CGUIPopupWindow::Draw() {
    if (mContent) mContent->Draw();
}

void CGUIPopupWindow::Tick() {
    if (mContent) mContent->Tick();
}

void CGUIPopupWindow::BroadcastContentEvent(uint16_t modifiers) {
    BroadcastMessage(mContent->GetEventForModifiers(0), modifiers, reinterpret_cast<intptr_t>(mContent));
}

bool CGUIPopupWindow::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    if (mContent && mContent->OnMouseDown(x, y, modifiers)) BroadcastContentEvent(modifiers);
    return false;
}

bool CGUIPopupWindow::OnMouseDrag(int32_t x, int32_t y) {
    if (mContent && mContent->OnMouseDrag(x, y)) BroadcastContentEvent(0);
    return false;
}

bool CGUIPopupWindow::OnMouseUp(int32_t x, int32_t y, uint16_t /*modifiers*/) {
    if (mContent && mContent->OnMouseUp(x, y, 0)) BroadcastContentEvent(0);
    return false;
}

bool CGUIPopupWindow::OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) {
    OnMouseDown(-1, -1, 0);
    return mContent ? mContent->OnKeyDown(key, modifiers, text) : false;
}

bool CGUIPopupWindow::OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) {
    return OnKeyDown(character, modifiers, text);
}
