#include "gui/GUITaskElement.h"

#include "gui/Canvas.h"
#include "platform/Threads.h"

namespace {
constexpr float kNotDue = -10.0f;
}  // namespace

CGUITaskElement::CGUITaskElement() {
    mIsTaskElement = true;
    CTask::SetName(u"CGUITaskElement");
}

CGUITaskElement::~CGUITaskElement() {
    Deactivate();
    // What the element's own destruction still sets wakes no task.
    mIsTaskElement = false;
}

void CGUITaskElement::DetachFromContainer(CGUILayoutContainer* container) {
    CGUIElement::DetachFromContainer(container);
    // A detach meant for another container leaves the element in the layout, and its task running.
    if (!mAttached) Deactivate();
}

void CGUITaskElement::AttachToContainer(CGUILayoutContainer* container) {
    CGUIElement::AttachToContainer(container);
    Activate();
}

float CGUITaskElement::GetUrgency(uint32_t now) {
    if (!mAlwaysRunTask && !mVisible) return kRestingUrgency;
    if (!mAlwaysRunTask && !mOwnRedrawRule && !RedrawFlag() && !mRedrawRequested.load(std::memory_order_acquire))
        return kRestingUrgency;
    return RedrawUrgency(now);
}

float CGUITaskElement::RedrawUrgency(uint32_t now) {
    if (mRect.top == 0 || mRect.left == 0) return kNotDue;
    if (!mAlwaysRunTask && !(mVisible && IsRedrawPending())) return kNotDue;
    const uint32_t since = now - mLastRunTime.load(std::memory_order_relaxed);
    return static_cast<float>(since) / 1000.0f - 0.01f;
}

void CGUITaskElement::Run() {
    mLastRunTime.store(platform::MillisecondClock(), std::memory_order_relaxed);
    // Taken before drawing: a request that comes while the element draws brings another run.
    mRedrawRequested.store(false, std::memory_order_release);
    if (!IsVisible() || !IsAttached()) return;
    AddDirtyRect(mRect);
    BeginDrawToTarget();
    Draw();
    EndDrawToTarget();
    SetNeedsRedraw(false);
}
