/*
 * Sends each operation either to the children or to the element's own handling, depending on that
 * operation's entry in mForward. Point-based calls pick a direct child by hit and visibility, then
 * let that child's ElementAt resolve further, so the element reached may sit several levels down.
 * Press, double click, drag and release are tied together by mCapturedChild, while the
 * drag-and-drop calls share mDragTarget. Tick puts the container to rest once its children rest,
 * which is why adding or inserting a child has to wake it again.
 */
#include "gui/GUIContainer.h"

#include "core/MessageBus.h"

CGUIContainer::CGUIContainer() {
    // NeedsRedraw answers more than the redraw flag.
    mOwnRedrawRule = true;
    // Base constructors run before a subclass's constructor body, so a subclass can clear flags
    // there without this loop setting them again.
    for (bool& flag : mForward) flag = true;
    // A plain container is never a MIDI learn target: it takes itself off the learn manager's list
    // that the base just put it on.
    mMidiAssignable = false;
    // The pointer is cast to the base type before it becomes an integer, because turning the
    // integer back into a pointer is valid only for the type it was made from.
    const auto self = reinterpret_cast<intptr_t>(static_cast<CGUIMIDIAssignableControl*>(this));
    BroadcastMessage(kDeregisterGUIMIDIAssignableControl, self, self);
}

// Works on whichever list mChildren points to now. A subclass's own members are already destroyed
// when this body runs, so the pointer must not still refer to one of them.
CGUIContainer::~CGUIContainer() { mChildren->RemoveAll(); }

bool CGUIContainer::AddChild(CGUIElement* element) {
    if (!element || mChildren->Contains(element)) return false;
    // The container, or one that holds it, may rest: the walks must come down to the new child.
    WakeTicks();
    return mChildren->PushBack(element);
}

void CGUIContainer::RemoveChild(CGUIElement* element) {
    // Without this, the next drag or release would still be delivered to an element that has left
    // the list.
    if (mCapturedChild == element) mCapturedChild = nullptr;
    mChildren->Remove(element);
}

bool CGUIContainer::InsertChild(CGUIElement* element, CGUIElement* anchor) {
    WakeTicks();
    return mChildren->InsertAfter(element, anchor);
}

// Takes two steps: if the direct child at the point is a forwarding container holding a button,
// the first step gives the container and its ElementAt gives the button. When ElementAt answers
// null the result is null; later siblings under the point are not tried.
CGUIElement* CGUIContainer::FindChildAt(int32_t x, int32_t y) {
    CGUIElement* child = DirectChildAt(x, y);
    return child ? child->ElementAt(x, y) : nullptr;
}

CGUIElement* CGUIContainer::DirectChildAt(int32_t x, int32_t y) {
    for (void* item = mChildren->First(); item; item = mChildren->Next()) {
        auto* child = static_cast<CGUIElement*>(item);
        // A hidden child is passed over, so a visible one later in the list can still answer for
        // the same point.
        if (child->HitTest(x, y) && child->IsVisible()) return child;
    }
    return nullptr;
}

CGUIElement* CGUIContainer::OtherChildAt(int32_t x, int32_t y) {
    CGUIElement* child = FindChildAt(x, y);
    // FindChildAt is virtual and may answer with this container. Forwarding an event to that
    // answer would re-enter the same handler without end, so it counts as no child.
    return child == this ? nullptr : child;
}

void CGUIContainer::Draw() {
    if (!mForward[kForwardDraw]) {
        CGUIMIDIAssignableControl::Draw();
        return;
    }
    ForEachChild([](CGUIElement* child) { child->Draw(); });
}

bool CGUIContainer::HitTest(int32_t x, int32_t y) {
    // With the flag cleared the answer is false without a look at the container's rectangle; a
    // subclass that clears it and wants to be hit must override this method.
    if (!mForward[kForwardHitTest]) return false;
    return AnyChild([x, y](CGUIElement* child) { return child->HitTest(x, y); });
}

bool CGUIContainer::DropHitTest(int32_t x, int32_t y) {
    if (HitTest(x, y)) return true;
    // The second walk is for children whose drop area is larger than their hit area, such as a
    // CGUIDeckTarget, which takes drops anywhere in its rectangle.
    return mForward[kForwardHitTest] && AnyChild([x, y](CGUIElement* child) { return child->DropHitTest(x, y); });
}

CGUIElement* CGUIContainer::ElementAt(int32_t x, int32_t y) {
    return mForward[kForwardElementAt] ? FindChildAt(x, y) : this;
}

CGUIElement* CGUIContainer::ChildAt(int32_t x, int32_t y) { return FindChildAt(x, y); }

bool CGUIContainer::IsEditing() {
    if (!mForward[kForwardIsEditing]) return false;
    return AnyChild([](CGUIElement* child) { return child->IsEditing(); });
}

void CGUIContainer::EndEditing() {
    if (!mForward[kForwardEndEditing]) return;
    ForEachChild([](CGUIElement* child) {
        if (child->IsEditing()) child->EndEditing();
    });
}

void CGUIContainer::EndEditingExcept(CGUIElement* element) {
    // No forwarding flag is consulted here, so the walk takes place even where kForwardEndEditing
    // is cleared.
    ForEachChild([element](CGUIElement* child) { child->EndEditingExcept(element); });
}

void CGUIContainer::Hide() {
    if (!mForward[kForwardHide]) {
        CGUIMIDIAssignableControl::Hide();
        return;
    }
    ForEachChild([](CGUIElement* child) { child->Hide(); });
}

void CGUIContainer::Show() {
    if (!mForward[kForwardShow]) {
        CGUIMIDIAssignableControl::Show();
        return;
    }
    ForEachChild([](CGUIElement* child) { child->Show(); });
}

bool CGUIContainer::IsVisible() {
    if (!mForward[kForwardIsVisible]) return mVisible;
    // An empty container therefore counts as invisible, and DirectChildAt of a container around it
    // passes over it.
    return AnyChild([](CGUIElement* child) { return child->IsVisible(); });
}

void CGUIContainer::SetVisible(bool visible) {
    if (!mForward[kForwardSetVisible]) {
        CGUIMIDIAssignableControl::SetVisible(visible);
        return;
    }
    ForEachChild([visible](CGUIElement* child) { child->SetVisible(visible); });
}

void CGUIContainer::SetNeedsRedraw(bool needsRedraw) {
    if (!mForward[kForwardSetNeedsRedraw]) {
        SetRedrawFlag(needsRedraw);
        return;
    }
    // The container's own redraw flag is left as it was; NeedsRedraw, when forwarded, reads the
    // children instead.
    ForEachChild([needsRedraw](CGUIElement* child) { child->SetNeedsRedraw(needsRedraw); });
}

bool CGUIContainer::NeedsRedraw() {
    if (!mForward[kForwardNeedsRedraw]) return RedrawFlag();
    return AnyChild([](CGUIElement* child) { return child->NeedsRedraw(); });
}

void CGUIContainer::Tick() {
    if (TickChildren()) RestTick();
}

bool CGUIContainer::TickChildren() {
    if (!mForward[kForwardTick]) return false;
    bool resting = true;
    // TickChild stands first in the && so that every child is ticked. With answers true, false,
    // true, resting goes true, false, false and the third child still runs; the other way round,
    // it would be skipped. An empty list leaves resting true.
    ForEachChild([&resting](CGUIElement* child) { resting = TickChild(child) && resting; });
    return resting;
}

void CGUIContainer::Invalidate() {
    if (!mForward[kForwardInvalidate]) {
        CGUIMIDIAssignableControl::Invalidate();
        return;
    }
    ForEachChild([](CGUIElement* child) { child->Invalidate(); });
}

void CGUIContainer::DetachFromContainer(CGUILayoutContainer* container) {
    if (!mForward[kForwardDetachFromContainer]) {
        CGUIMIDIAssignableControl::DetachFromContainer(container);
        return;
    }
    ForEachChild([](CGUIElement* child) { child->DetachFromContainer(nullptr); });
}

void CGUIContainer::AttachToContainer(CGUILayoutContainer* container) {
    if (!mForward[kForwardAttachToContainer]) {
        CGUIMIDIAssignableControl::AttachToContainer(container);
        return;
    }
    ForEachChild([container](CGUIElement* child) { child->AttachToContainer(container); });
}

bool CGUIContainer::IsAttached() {
    if (!mForward[kForwardIsAttached]) return mAttached;
    return AnyChild([](CGUIElement* child) { return child->IsAttached(); });
}

bool CGUIContainer::OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) {
    if (!mForward[kForwardMouseDown]) return false;
    // The capture is replaced before the child is asked, and it stays when the child answers
    // false, so later drags still reach that child. A press that hits nothing clears an earlier
    // capture.
    mCapturedChild = FindChildAt(x, y);
    if (!mCapturedChild || mCapturedChild == this) return false;
    return mCapturedChild->OnMouseDown(x, y, modifiers);
}

bool CGUIContainer::OnMouseDrag(int32_t x, int32_t y) {
    if (!mForward[kForwardMouseDrag]) return false;
    if (!mCapturedChild || mCapturedChild == this) return false;
    return mCapturedChild->OnMouseDrag(x, y);
}

bool CGUIContainer::OnMouseUp(int32_t x, int32_t y, uint16_t) {
    if (!mForward[kForwardMouseUp]) return false;
    CGUIElement* captured = mCapturedChild;
    bool handled = false;
    if (captured && captured != this) handled = captured->OnMouseUp(x, y, 0);
    // Cleared after the child's handler has run, so the capture can still be read during the
    // release. The container must outlive that handler, because this line writes to it.
    mCapturedChild = nullptr;
    return handled;
}

bool CGUIContainer::OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) {
    // Without forwarding, or while the container holds its own capture, the second click is
    // treated as an ordinary press. Otherwise the child found becomes the captured one, as with a
    // press, and gets the drags and release that follow.
    if (!mForward[kForwardDoubleClick] || mCapturedChild == this) return OnMouseDown(x, y, modifiers);
    mCapturedChild = FindChildAt(x, y);
    if (!mCapturedChild) return false;
    return mCapturedChild->OnDoubleClick(x, y, modifiers);
}

bool CGUIContainer::OnVerticalScroll(int32_t x, int32_t y, int32_t amount) {
    if (!mForward[kForwardVerticalScroll]) return false;
    // Scrolling goes by the pointer's position and ignores the capture: with one child pressed, a
    // scroll over another goes to that other one.
    CGUIElement* child = OtherChildAt(x, y);
    return child && child->OnVerticalScroll(x, y, amount);
}

bool CGUIContainer::OnHorizontalScroll(int32_t x, int32_t y, int32_t amount) {
    if (!mForward[kForwardHorizontalScroll]) return false;
    CGUIElement* child = OtherChildAt(x, y);
    return child && child->OnHorizontalScroll(x, y, amount);
}

bool CGUIContainer::CanAcceptDrop(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    if (!mForward[kForwardCanAcceptDrop]) return false;
    CGUIElement* child = OtherChildAt(x, y);
    return child && child->CanAcceptDrop(payload, x, y);
}

bool CGUIContainer::Drop(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    if (!mForward[kForwardDrop]) return false;
    // Tracking ends before delivery. The child is then looked up and asked again, since the drop
    // point may differ from the last move's point.
    if (mDragTarget) OnDragLeave(payload, x, y);
    CGUIElement* child = OtherChildAt(x, y);
    if (!child || !child->CanAcceptDrop(payload, x, y)) return false;
    return child->Drop(payload, x, y);
}

void CGUIContainer::OnDragEnter(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    if (!mForward[kForwardDragOver]) return;
    CGUIElement* child = OtherChildAt(x, y);
    // A new drag starts with no target; an old one is forgotten without being sent a leave.
    mDragTarget = nullptr;
    if (child && child->CanAcceptDrop(payload, x, y)) {
        child->OnDragEnter(payload, x, y);
        mDragTarget = child;
    }
}

void CGUIContainer::OnDragOver(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    if (!mForward[kForwardDragOver]) return;
    CGUIElement* child = OtherChildAt(x, y);
    // Moving from child A to child B sends A the leave, then B the enter if it accepts, then B the
    // over, all within one call. A child that refuses leaves the target null, so it is asked again
    // on each further move.
    if (child != mDragTarget) {
        if (mDragTarget) mDragTarget->OnDragLeave(payload, x, y);
        mDragTarget = nullptr;
        if (child && child->CanAcceptDrop(payload, x, y)) {
            child->OnDragEnter(payload, x, y);
            mDragTarget = child;
        }
    }
    if (mDragTarget) mDragTarget->OnDragOver(payload, x, y);
}

void CGUIContainer::OnDragLeave(CGUIDragonDrop* payload, int32_t x, int32_t y) {
    if (!mForward[kForwardDragLeave]) {
        // With the flag cleared, a leave is handled as a move: where no child is under the point,
        // OnDragOver finds null, sends the old target its leave and clears it.
        OnDragOver(payload, x, y);
        return;
    }
    if (mDragTarget) mDragTarget->OnDragLeave(payload, x, y);
    mDragTarget = nullptr;
}

bool CGUIContainer::MidiControlAt(int32_t x, int32_t y, CGUIMIDIAssignableControl*& control, bool visibleOnly) {
    if (mForward[kForwardMidiControlAt]) {
        // Children need not be assignable controls, hence the dynamic_cast. An assignable child's
        // answer is final, even when it is false; with no such child, the container offers itself
        // if the point hits it.
        if (auto* child = dynamic_cast<CGUIMIDIAssignableControl*>(OtherChildAt(x, y)))
            return child->MidiControlAt(x, y, control, visibleOnly);
    }
    if (!HitTest(x, y)) return false;
    control = this;
    return true;
}

void CGUIContainer::OnMidiValue(float, uint16_t, const MIDIInputEvent*) {}
