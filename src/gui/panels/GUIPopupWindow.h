// CGUIPopupWindow: the element that stands for one open popup on the canvas's popup layer. Popup
// classes (the popup menu, the colour picker, the confirmation popups) own one as a member and set
// themselves as its content; it is never built from the layout and belongs to no container.
//
// While shown, its rectangle is registered with the canvas as an open popup (the back buffer's
// flush leaves it alone and tooltips are off while any popup is registered). It brackets a popup's
// drawing on the popup layer (BeginPopupDraw ... EndPopupDraw). An owner that makes it the central
// controller's modal element has every press, drag, release and key of the window forwarded to the
// content; the content's default event is broadcast once, with the content as the sender.
//
// The content is not owned. The destructor neither hides nor unregisters: the owner hides its popup
// before it goes. GUI thread only.
#pragma once

#include "gui/GUIElement.h"

#include <cstdint>

namespace platform {
class GdiDc;
}

class CGUIBitmap;

class CGUIPopupWindow : public CGUIElement {
public:
    CGUIPopupWindow() = default;
    ~CGUIPopupWindow() override = default;

    void SetContent(CGUIElement* content) { mContent = content; }
    CGUIElement* GetContent() const { return mContent; }
    bool IsShown() const { return mShown; }

    // The content ticks once (a menu clears its hover that way), the rectangle is registered under
    // this popup window, tooltips go off, and the element takes the rectangle. Neither draws nor
    // touches the modal element: the owner does both.
    void ShowPopup(const CBigRect& rect);
    // When shown: the registration goes, tooltips come back once no popup is registered, and the
    // rectangle is marked dirty so the back buffer is copied over it. The content ticks once in
    // every case.
    void HidePopup();

    // Drawing now goes to the popup layer, clipped to this popup less the popups opened after it.
    void BeginPopupDraw();
    // Ends that: the popup's rectangle is marked dirty on the popup layer, drawing goes back to the
    // target and the context current before BeginPopupDraw (the back buffer, or the popup layer of an
    // outer popup being drawn), and that context is returned.
    platform::GdiDc* EndPopupDraw();

    void Draw() override;
    void Tick() override;
    // The content's handler; when it handles the input, the content's default event is broadcast
    // with the content as the sender. The popup window itself always answers false, so the mouse
    // routing never broadcasts an event of its own.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    // The modifiers are not passed on.
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    // A press at (-1, -1) first, outside every element, so a content that closes on a press outside
    // itself closes now; then the content's key handler.
    bool OnKeyDown(uint32_t key, uint16_t modifiers, const char16_t* text) override;
    bool OnChar(uint32_t character, uint16_t modifiers, const char16_t* text) override;

private:
    void BroadcastContentEvent(uint16_t modifiers);

    bool mShown = false;
    CGUIElement* mContent = nullptr;  // not owned
    platform::GdiDc* mSavedDC = nullptr;
    CGUIBitmap* mSavedTarget = nullptr;
};
