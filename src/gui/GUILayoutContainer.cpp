#include "gui/GUILayoutContainer.h"

#include "gui/CanvasDraw.h"

CGUILayoutContainer::CGUILayoutContainer() {
    // The container is a live part of the layout of its own: it keeps its own attached flag and
    // hands its children itself as their parent.
    mForward[kForwardAttachToContainer] = false;
    mForward[kForwardDetachFromContainer] = false;
    mForward[kForwardIsAttached] = false;
}

CGUILayoutContainer::~CGUILayoutContainer() {
    ForEachChild([this](CGUIElement* child) { child->GetHolders().Remove(this); });
}

bool CGUILayoutContainer::AddChild(CGUIElement* element) {
    if (!CGUIContainer::AddChild(element)) return false;
    element->GetHolders().PushBack(this);
    return true;
}

void CGUILayoutContainer::RemoveChild(CGUIElement* element) {
    CGUIContainer::RemoveChild(element);
    if (element) element->GetHolders().Remove(this);
}

bool CGUILayoutContainer::InsertChild(CGUIElement* element, CGUIElement* anchor) {
    const bool inserted = CGUIContainer::InsertChild(element, anchor);
    if (element) {
        if (inserted)
            element->GetHolders().PushBack(this);
        else
            element->GetHolders().Remove(this);
    }
    return inserted;
}

void CGUILayoutContainer::AttachToContainer(CGUILayoutContainer* container) {
    CGUIContainer::AttachToContainer(container);
    ForEachChild([this](CGUIElement* child) { child->AttachToContainer(this); });
}

void CGUILayoutContainer::DetachFromContainer(CGUILayoutContainer* container) {
    if (!mAttached || (container && container != GetParent())) return;
    ForEachChild([this](CGUIElement* child) { child->DetachFromContainer(this); });
    CGUIContainer::DetachFromContainer(container);
}

void CGUILayoutContainer::Draw() {
    if (mHasBackground) FillRectWithColour(mRect, mBackgroundColor);
    CGUIContainer::Draw();
}

void CGUILayoutContainer::NotifyParent(bool flag) {
    mLayoutChanged = true;
    CGUIContainer::NotifyParent(flag);
}

void CGUILayoutContainer::PaintBackgroundUnder(const CBigRect& area) {
    CBigRect clipped;
    if (mHasBackground && IntersectRects(area, mRect, clipped)) FillRectWithColour(clipped, mBackgroundColor);
    // Children repaint their parent's background while the parent's own draw walks its children with
    // the list's cursor, so this walk leaves the cursor alone.
    GetChildren().FindItem([](void* child) {
        static_cast<CGUIElement*>(child)->SetFullRedraw(true);
        return false;
    });
}
