// CGUIContainer: an element that holds other elements and passes input, drawing, visibility and
// layout operations on to them. With its default settings it has no look and no state of its own: it
// answers each forwarded operation from its children, and its children attach directly to the
// container's own parent. Each forwarded operation has its own flag; a subclass that clears one gets
// the element's behaviour for that operation back.
//
// The child list's order is the drawing order (later children paint over earlier ones) and the hit
// order (earlier children win where children overlap). A press decides the captured child once:
// drags and the release go to it even when the pointer has left it, and the release clears the
// capture. The drag target is the child that last accepted a dragged payload under the pointer.
//
// The container does not own its children. A plain container is never a MIDI learn target.
//
// GUI thread only. The forwarding loops walk the child list with its shared cursor, so a forwarding
// operation must not be re-entered for the same container; a child that removes itself during a walk
// is safe.
#pragma once

#include "core/LinkedContainerList.h"
#include "gui/GUIMIDIAssignableControl.h"

class CGUIContainer : public CGUIMIDIAssignableControl {
public:
    // The forwarding flags, one per operation; kForwardSpare is consulted by none, kForwardDragOver
    // stands for both the enter and the move of a drag.
    enum ForwardFlag {
        kForwardHitTest,
        kForwardElementAt,
        kForwardIsEditing,
        kForwardEndEditing,
        kForwardHide,
        kForwardShow,
        kForwardIsVisible,
        kForwardSetVisible,
        kForwardSetNeedsRedraw,
        kForwardNeedsRedraw,
        kForwardTick,
        kForwardInvalidate,
        kForwardDetachFromContainer,
        kForwardAttachToContainer,
        kForwardIsAttached,
        kForwardDraw,
        kForwardMouseDown,
        kForwardMouseDrag,
        kForwardMouseUp,
        kForwardDoubleClick,
        kForwardVerticalScroll,
        kForwardHorizontalScroll,
        kForwardCanAcceptDrop,
        kForwardDrop,
        kForwardSpare,
        kForwardDragOver,
        kForwardDragLeave,
        kForwardMidiControlAt,
        kForwardFlagCount
    };

    // Leaves the container not MIDI-assignable and broadcasts its deregistration from MIDI learn.
    CGUIContainer();
    // Unlinks every child; destroys none.
    ~CGUIContainer() override;

    // Appends the element; false when it is already a child (it keeps its place) or null.
    virtual bool AddChild(CGUIElement* element);
    // Clears the capture when the element holds it, then unlinks the element (absent: no effect). The
    // drag target stays.
    virtual void RemoveChild(CGUIElement* element);
    // Moves the element behind the anchor (to the head for a null anchor). False when the anchor is
    // not a child: the element is then out of the list.
    virtual bool InsertChild(CGUIElement* element, CGUIElement* anchor);
    // The first child, in list order, that is hit and visible, resolved through its ElementAt; null
    // when none.
    virtual CGUIElement* FindChildAt(int32_t x, int32_t y);
    // The first child, in list order, that is hit and visible, itself (not what it holds); null
    // when none.
    CGUIElement* DirectChildAt(int32_t x, int32_t y);

    // Whether the element is in the child list.
    bool HasChild(const CGUIElement* element) const { return mChildren->Contains(element) != nullptr; }
    // The current child list.
    CLinkedContainerList& GetChildren() { return *mChildren; }

    void Draw() override;
    bool HitTest(int32_t x, int32_t y) override;
    // Its HitTest, or (while hit tests are forwarded) any child's DropHitTest.
    bool DropHitTest(int32_t x, int32_t y) override;
    CGUIElement* ElementAt(int32_t x, int32_t y) override;
    CGUIElement* ChildAt(int32_t x, int32_t y) override;
    bool IsEditing() override;
    void EndEditing() override;
    void EndEditingExcept(CGUIElement* element) override;
    void Hide() override;
    void Show() override;
    bool IsVisible() override;
    void SetVisible(bool visible) override;
    void SetNeedsRedraw(bool needsRedraw) override;
    bool NeedsRedraw() override;
    // The children's ticks; the container rests when they all rest.
    void Tick() override;
    // What Tick does but the rest: an override that does work of its own beside its children's ticks
    // calls this, not Tick. Answers whether every child rests (never while ticks are not forwarded).
    virtual bool TickChildren();
    void Invalidate() override;
    // Forwarded as a detach from whatever the children were attached to.
    void DetachFromContainer(CGUILayoutContainer* container) override;
    // Forwarded with the container's argument: the children join the container's parent.
    void AttachToContainer(CGUILayoutContainer* container) override;
    bool IsAttached() override;
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseDrag(int32_t x, int32_t y) override;
    // The captured child gets the release with a modifier word of 0.
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnDoubleClick(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnVerticalScroll(int32_t x, int32_t y, int32_t amount) override;
    bool OnHorizontalScroll(int32_t x, int32_t y, int32_t amount) override;
    bool CanAcceptDrop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    // Ends the drag tracking first.
    bool Drop(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragEnter(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragOver(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    void OnDragLeave(CGUIDragonDrop* payload, int32_t x, int32_t y) override;
    bool MidiControlAt(int32_t x, int32_t y, CGUIMIDIAssignableControl*& control, bool visibleOnly) override;
    // Containers take no MIDI values.
    void OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) override;

    CGUIElement* GetCapturedChild() const { return mCapturedChild; }
    CGUIElement* GetDragTarget() const { return mDragTarget; }

    bool mForward[kForwardFlagCount];

protected:
    // The child at the point when it is another element than the container; else null.
    CGUIElement* OtherChildAt(int32_t x, int32_t y);
    // Calls the function on every child, in list order.
    template <class Function>
    void ForEachChild(Function&& function) {
        for (void* item = mChildren->First(); item; item = mChildren->Next())
            function(static_cast<CGUIElement*>(item));
    }
    // True when the test holds for some child; the walk stops there.
    template <class Test>
    bool AnyChild(Test&& test) {
        for (void* item = mChildren->First(); item; item = mChildren->Next())
            if (test(static_cast<CGUIElement*>(item))) return true;
        return false;
    }

    CGUIElement* mCapturedChild = nullptr;  // not owned
    CGUIElement* mDragTarget = nullptr;     // not owned
    // The current child list: the container's own, or one that a subclass keeps (a page of a layout
    // container). A subclass that points it elsewhere points it back before its own lists go.
    CLinkedContainerList mOwnChildren;
    CLinkedContainerList* mChildren = &mOwnChildren;
};
