// CGUITaskElement: an element that is also a task of the GUI thread's scheduler, so that it can
// redraw itself on its own (meters, displays, every container). Its task is in the scheduler while
// the element is attached: attaching activates it, leaving the layout deactivates it, and the
// destructor takes it out. A run draws the element when it is shown and clears its redraw request.
// GUI thread only, but for RequestRedraw: an element whose value other threads change asks there
// for a redraw that its task then makes on the GUI thread.
#pragma once

#include "core/Task.h"
#include "gui/GUIElement.h"

#include <atomic>

class CGUITaskElement : public CGUIElement, public CTask {
public:
    CGUITaskElement();
    ~CGUITaskElement() override;

    // The element's name, not the task's.
    using CGUIElement::GetName;
    using CGUIElement::SetName;

    void DetachFromContainer(CGUILayoutContainer* container) override;
    void AttachToContainer(CGUILayoutContainer* container) override;

    // Any thread: the element's task redraws it at its next run. The redraw flag itself stays the GUI
    // thread's.
    void RequestRedraw() {
        mRedrawRequested.store(true, std::memory_order_release);
        Wake();
    }
    // The redraw flag is set, or a redraw was asked for from any thread since the last run.
    bool IsRedrawPending() { return NeedsRedraw() || mRedrawRequested.load(std::memory_order_acquire); }

    // Due, with the seconds since the last run minus 0.01, when it always runs or when it is visible
    // and a redraw is pending, unless the element's top or left edge is 0 (taken as not yet placed:
    // not due, -10). Otherwise it rests (kRestingUrgency) until the redraw flag, the visible flag, the
    // always-run flag or a redraw request wakes it; an element with a redraw rule of its own
    // (mOwnRedrawRule) rests only while hidden.
    float GetUrgency(uint32_t now) override;
    // Stamps the run and takes the redraw asked for from other threads; when the element is visible
    // and attached, marks its rectangle dirty, draws it and clears its redraw flag.
    void Run() override;

protected:
    // GetUrgency's answer with -10 instead of resting: for elements whose own urgency adds reasons
    // to be due that do not wake the task.
    float RedrawUrgency(uint32_t now);

private:
    std::atomic<bool> mRedrawRequested{false};
};
