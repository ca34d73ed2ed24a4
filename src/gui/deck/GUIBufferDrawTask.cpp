/*
 * Repaints a vertical stack of child elements, and only those that asked for it. Tick passes the
 * frame on to each child and raises the container's redraw flag when an attached child, or a row
 * below it, has a request. GetUrgency turns that flag into a due value, and Run paints between
 * BeginDrawToTarget and EndDrawToTarget. Draw clears the requests it has handled, so a child must
 * ask again to be painted in the next pass.
 */
#include "gui/deck/GUIBufferDrawTask.h"

#include "gui/Canvas.h"
#include "platform/Threads.h"

#include <vector>

namespace {

constexpr float kDue = 1.0f;
constexpr float kNotDue = -10.0f;

// The children of a container's current list, in order.
std::vector<CGUIElement*> ChildrenOf(CGUIContainer& container) {
    std::vector<CGUIElement*> children;
    CLinkedContainerList& list = container.GetChildren();
    // The list is locked just while its pointers are copied, so callers can draw the elements
    // without holding the lock.
    list.Lock();
    for (void* item = list.First(); item; item = list.Next()) children.push_back(static_cast<CGUIElement*>(item));
    list.Unlock();
    return children;
}

bool Shown(CGUIElement* element) { return element->IsVisible() && element->IsAttached() && element->TakesUpSpace(); }

}  // namespace

CGUIBufferDrawTask::CGUIBufferDrawTask() {
    SetRedrawFlag(true);
    CTask::SetName(u"CGUIBufferDrawTask");
    mKeepRunning = true;
    mHasBackground = true;
}

float CGUIBufferDrawTask::GetUrgency(uint32_t) {
    if (!mAttached) return kNotDue;
    // Its redraw flag is raised only through the setter, which wakes the task: the frame's element
    // walk raises it when a waveform asks to be drawn.
    return RedrawFlag() ? kDue : kRestingUrgency;
}

void CGUIBufferDrawTask::Run() {
    mLastRunTime.store(platform::MillisecondClock(), std::memory_order_relaxed);
    if (!IsVisible() || !IsAttached() || !RedrawFlag()) return;
    // The waveforms mark what they copy to the screen themselves; a complete draw marks it all.
    if (mFullRedraw) AddDirtyRect(mRect);
    BeginDrawToTarget();
    Draw();
    EndDrawToTarget();
    SetRedrawFlag(false);
}

void CGUIBufferDrawTask::Tick() {
    for (CGUIElement* child : CurrentChildren()) {
        child->Tick();
        if (child->IsAttached() && Asked(child)) SetRedrawFlag(true);
    }
}

bool CGUIBufferDrawTask::Asked(CGUIElement* child) {
    CGUILayoutContainer* container = CGUILayoutContainer::Of(child);
    return (container && container->TreeNeedsRedraw()) || child->NeedsRedraw() || child->mFullRedraw;
}

void CGUIBufferDrawTask::DrawChild(CGUIElement* child, bool full) {
    CGUILayoutContainer* container = CGUILayoutContainer::Of(child);
    // An element that is no layout container has no inner requests to sort out, so it draws
    // itself.
    if (full || !container || container->mFullRedraw || container->RedrawFlag()) {
        child->Draw();
        return;
    }
    for (CGUIElement* inner : ChildrenOf(*container)) {
        if (Shown(inner) && Asked(inner)) DrawChild(inner, false);
        // Flags are cleared for hidden elements too; otherwise their old request would keep
        // TreeNeedsRedraw asking on later ticks.
        inner->SetFullRedraw(false);
        inner->SetRedrawFlag(false);
    }
}

void CGUIBufferDrawTask::Draw() {
    if (!IsAttached()) return;
    const bool full = mFullRedraw;
    for (CGUIElement* child : CurrentChildren()) {
        if (Shown(child) && (full || Asked(child))) {
            // Set before DrawChild so that the child knows it must paint everything, not just its
            // latest changes.
            if (full) child->SetFullRedraw(true);
            DrawChild(child, full);
        }
        child->SetFullRedraw(false);
        child->SetNeedsRedraw(false);
    }
    mFullRedraw = false;
    SetRedrawFlag(false);
}

void CGUIBufferDrawTask::Show() {
    CGUIVerticalFlowContainer::Show();
    SetNeedsRedraw(true);
}
