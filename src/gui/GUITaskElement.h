// CGUITaskElement: an element that is also a task of the GUI thread's scheduler, so that it can
// redraw itself on its own (meters, displays, every container). Its task is in the scheduler while
// the element is attached: attaching activates it, leaving the layout deactivates it, and the
// destructor takes it out. A run draws the element when it is shown and clears its redraw request.
// GUI thread only.
#pragma once

#include "core/Task.h"
#include "gui/GUIElement.h"

class CGUITaskElement : public CGUIElement, public CTask {
public:
    CGUITaskElement();
    ~CGUITaskElement() override;

    // The element's name, not the task's.
    using CGUIElement::GetName;
    using CGUIElement::SetName;

    void DetachFromContainer(CGUILayoutContainer* container) override;
    void AttachToContainer(CGUILayoutContainer* container) override;

    // Not due (-10) while the element's top or left edge is 0: it is taken as not yet placed.
    // Otherwise due, with the seconds since the last run minus 0.01, when it always runs or when it
    // is visible and needs a redraw.
    float GetUrgency(uint32_t now) override;
    // Stamps the run; when the element is visible and attached, marks its rectangle dirty, draws it
    // and clears its redraw request.
    void Run() override;
};
