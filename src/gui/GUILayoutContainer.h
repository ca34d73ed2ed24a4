// CGUILayoutContainer: the container of the layout description that places its children and is a
// part of the layout itself (it is attached and detached, and its children attach to it as their
// parent). So far the part that every element relies on: it enters itself in the holders list of
// each child it holds and leaves it when the child goes, repaints its background under a child that
// hides (and has the children draw completely afterwards), and passes layout notices up to its own
// parent. Placement, pages, gradients and borders come with the layout loader.
// GUI thread only.
#pragma once

#include "gui/GUIContainer.h"

#include <cstdint>

class CGUILayoutContainer : public CGUIContainer {
public:
    CGUILayoutContainer();
    // Leaves the holders list of every child it still holds.
    ~CGUILayoutContainer() override;

    bool AddChild(CGUIElement* element) override;
    void RemoveChild(CGUIElement* element) override;
    // A child moved out of the list (the anchor is not a child) is no longer held.
    bool InsertChild(CGUIElement* element, CGUIElement* anchor) override;

    // The container joins (leaves) the layout itself and its children join (leave) it as their
    // parent.
    void AttachToContainer(CGUILayoutContainer* container) override;
    void DetachFromContainer(CGUILayoutContainer* container) override;

    // Its background, then the children in list order.
    void Draw() override;
    // Records that the layout must be redone and passes the notice up.
    void NotifyParent(bool flag) override;

    // Repaints the background under the rectangle (clipped to the container), adds it to the dirty
    // list and has every child draw completely at its next draw.
    void PaintBackgroundUnder(const CBigRect& area);
    bool HoldsChild(const CGUIElement* element) const { return HasChild(element); }

    // 0xRRGGBB; with no background the container paints nothing of its own.
    bool mHasBackground = false;
    uint32_t mBackgroundColor = 0;
    // A child's layout changed since the last layout pass.
    bool mLayoutChanged = false;
};
