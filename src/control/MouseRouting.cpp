#include "control/MouseRouting.h"

#include "MessageIds.h"
#include "control/Scratch.h"
#include "controllers/GUIMIDIManager.h"
#include "core/MessageBus.h"
#include "gui/GUIContainer.h"
#include "gui/GUIDragonDrop.h"
#include "gui/GUIElement.h"
#include "gui/GUILayoutContainer.h"
#include "gui/InputState.h"
#include "gui/KeyboardFocusManager.h"
#include "gui/LayoutManager.h"
#include "gui/LibraryMetrics.h"

namespace {

bool InsideWindow(int32_t x, int32_t y) { return gLayoutManager && gLayoutManager->GetBounds().ContainsPoint(x, y); }

CGUIElement* Root() { return gLayoutManager ? gLayoutManager->GetRoot() : nullptr; }

// The deepest element under the point that takes presses.
CGUIElement* PressTargetAt(int32_t x, int32_t y) {
    CGUIElement* root = Root();
    if (!root) return nullptr;
    if (auto* container = dynamic_cast<CGUILayoutContainer*>(root)) return container->ElementAtDeep(x, y);
    return root->ElementAt(x, y);
}

CGUIElement* DropTargetAt(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    CGUIElement* root = Root();
    return root ? root->DropTargetAt(x, y, payload) : nullptr;
}

void BroadcastDefaultEvent(CGUIElement* element, uint16_t modifiers) {
    BroadcastMessage(element->GetEventForModifiers(0), modifiers, reinterpret_cast<intptr_t>(element));
}

// The modal element, when one is set, becomes the pressed element; the pressed element.
CGUIElement* PressedOrModal() {
    if (gScratch->mModalElement) gScratch->mPressedElement = gScratch->mModalElement;
    return gScratch->mPressedElement;
}

// The wheel goes to the deepest element under the point first; when it refuses, each element that
// holds it is asked in turn, up to the root, so that a row of a list or a table scrolls the list.
template <class Scroll>
bool OfferWheel(CGUIElement* element, int32_t x, int32_t y, const Scroll& scroll) {
    if (!element) return false;
    auto* container = dynamic_cast<CGUIContainer*>(element);
    // A container that answers for the point itself holds nothing deeper there.
    if (container && element->ElementAt(x, y) != element && OfferWheel(container->DirectChildAt(x, y), x, y, scroll))
        return true;
    return scroll(element);
}

}  // namespace

bool HandleMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    if (!gScratch) return false;
    gNoMouseButtonHeld = 0;
    modifiers |= kModifierButtonDown;
    gScratch->mPressModifiers = modifiers;
    if (!InsideWindow(x, y)) {
        // No element holds the press, and the view does not capture for it: nothing will release it.
        gNoMouseButtonHeld = 1;
        return false;
    }
    if (gGUIMIDIManager && gGUIMIDIManager->OnMouseDown(x, y, modifiers)) return true;

    CGUIElement* target = gScratch->mModalElement ? gScratch->mModalElement : PressTargetAt(x, y);
    gScratch->mPressedElement = target;
    gLayoutManager->EndEditingExcept(target);
    if (!target) {
        gScratch->mPressModifiers = static_cast<uint16_t>(modifiers & ~kModifierButtonDown);
        gNoMouseButtonHeld = 1;
        return false;
    }
    // The handler may clear the press (a popup that opens takes it over): then nothing is announced.
    if (target->OnMouseDown(x, y, modifiers) && gScratch && gScratch->mPressedElement)
        BroadcastDefaultEvent(gScratch->mPressedElement, modifiers);
    if (gScratch && gKeyboardFocusManager) {
        CGUIElement* pressed = gScratch->mPressedElement;
        gKeyboardFocusManager->FocusElement(pressed ? pressed->ElementAt(x, y) : nullptr);
    }
    return true;
}

void HandleMouseDrag(int32_t x, int32_t y) {
    if (!gScratch) return;
    CGUIElement* element = PressedOrModal();
    if (element && element->OnMouseDrag(x, y) && gScratch) BroadcastDefaultEvent(element, gScratch->mPressModifiers);
}

void HandleMouseUp(int32_t x, int32_t y) {
    gNoMouseButtonHeld = 1;
    UpdateSizeCursor();
    if (!gScratch) return;
    CGUIElement* element = PressedOrModal();
    const auto modifiers =
        static_cast<uint16_t>((gScratch->mPressModifiers & ~kModifierButtonDown) | kModifierButtonUp);
    gScratch->mPressedElement = nullptr;
    gScratch->mPressModifiers = 0;
    // A drag payload ends itself here and may be gone afterwards; it never asks for its event.
    if (element && element->OnMouseUp(x, y, modifiers)) BroadcastDefaultEvent(element, modifiers);
}

bool HandleMouseDoubleClick(int32_t x, int32_t y, uint16_t modifiers) {
    if (!gScratch || !InsideWindow(x, y)) return false;
    if (gGUIMIDIManager && gGUIMIDIManager->OnDoubleClick(x, y, modifiers)) return true;
    CGUIElement* target = gScratch->mModalElement ? gScratch->mModalElement : PressTargetAt(x, y);
    gScratch->mPressedElement = target;
    if (!target) return false;
    gLayoutManager->EndEditingExcept(target);
    gNoMouseButtonHeld = 0;
    modifiers |= kModifierButtonDown;
    if (target->OnDoubleClick(x, y, modifiers)) BroadcastDefaultEvent(target, modifiers);
    if (gScratch) gScratch->mPressModifiers = modifiers;
    return true;
}

bool HandleVerticalScroll(int32_t x, int32_t y, int32_t step) {
    return OfferWheel(Root(), x, y, [=](CGUIElement* element) { return element->OnVerticalScroll(x, y, step); });
}

bool HandleHorizontalScroll(int32_t x, int32_t y, int32_t step) {
    return OfferWheel(Root(), x, y, [=](CGUIElement* element) { return element->OnHorizontalScroll(x, y, step); });
}

void TrackMouseHover(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    if (!gScratch || !InsideWindow(x, y)) return;
    CGUIElement* target = DropTargetAt(payload, x, y);
    CGUIElement* hover = gScratch->mHoverDropElement;
    if (target != hover) {
        if (hover) hover->OnDragLeave(payload, x, y);
        if (target) target->OnDragEnter(payload, x, y);
    }
    gScratch->mHoverDropElement = target;
    if (target) target->OnDragOver(payload, x, y);
}

bool QueryDropTarget(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    if (!InsideWindow(x, y)) return false;
    CGUIElement* target = DropTargetAt(payload, x, y);
    return target && target->CanAcceptDrop(payload, x, y);
}

bool HandleDrop(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    if (!gScratch) return false;
    if (CGUIElement* hover = gScratch->mHoverDropElement) {
        gScratch->mHoverDropElement = nullptr;
        hover->OnDragLeave(payload, x, y);
    }
    if (!payload || !InsideWindow(x, y)) return false;
    payload->RestoreModalElement();
    CGUIElement* receiver = gScratch->mModalElement ? gScratch->mModalElement : DropTargetAt(payload, x, y);
    return receiver && receiver->Drop(payload, x, y);
}
