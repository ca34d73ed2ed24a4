/*
 * Turns window-system events into calls on the view and runs the periodic work of the GUI thread.
 * Dispatch is the way in: a Timer event first polls the power status, then runs FrameTimerProc,
 * which delivers posted messages before it ticks elements and tasks. A close request only
 * broadcasts an exit message, while OnClose stops the timer and destroys the window. mTimerId
 * gates the ticks and mClosed marks the end, so both must stay in step with the window calls
 * beside them.
 */
#include "app/MainFrame.h"

#include "control/Scratch.h"
#include "control/ScratchWindow.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "gui/Canvas.h"
#include "gui/GUIElement.h"
#include "gui/LayoutManager.h"
#include "platform/Power.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"

namespace {

uint64_t gFrameTicks = 0;
uint32_t gFirstTickMs = 0;
uint32_t gLastTickMs = 0;

// The power status is polled: this system sends no notification when the battery level changes.
constexpr uint32_t kPowerPollMs = 120000;

}  // namespace

// Messages are delivered before gScratch and gLayoutManager are tested, so a message that clears
// those globals makes this same tick skip the elements. Tasks run last and need neither global.
void FrameTimerProc() {
    gLastTickMs = platform::MillisecondClock();
    if (gFrameTicks++ == 0) gFirstTickMs = gLastTickMs;
    FlushDirtyRects();
    DispatchPostedMessages();
    DrainUserIOQueue();
    if (gScratch) {
        if (gLayoutManager) {
            CGUIElement::BeginTickWalk();
            if (CGUIElement* root = gLayoutManager->GetRoot()) root->Tick();
            static CNamedElement secretElements(u"Secret GUI Elements");
            if (CGUIElement* secret = secretElements.Get()) secret->Tick();
        }
        // Tested again because the element ticks above may have cleared gScratch.
        if (gScratch && gScratch->mCurrentDragElement)
            static_cast<CGUIElement*>(gScratch->mCurrentDragElement)->Tick();
    }
    gTaskScheduler.Tick();
}

uint64_t FrameTickCount() { return gFrameTicks; }

// Ticks at 5000, 5016 and 5033 ms give 33; before the second tick the span is 0.
uint32_t FrameTickSpanMs() { return gLastTickMs - gFirstTickMs; }

// The view receives this frame before the members declared after mView are initialised, so its
// constructor may keep the reference but must not use the frame's state.
CMainFrame::CMainFrame(platform::IWindowSystem& window) : mWindow(window), mView(*this, window) {}

bool CMainFrame::Create() {
    if (!mWindow.CreateMainWindow("Velmar DJ", kMinimumWidth, kMinimumHeight)) return false;
    // The view is shown while the frame is created: the application is built here.
    mView.OnShowWindow();
    // Started only after the view is shown, so no timer tick of this frame meets a half-built
    // application.
    SetFrameTimerRate(mRefreshRate);
    return true;
}

// A rate of zero or less changes nothing and the running timer goes on, which also keeps the
// division below from dividing by zero.
void CMainFrame::SetFrameTimerRate(int32_t rate) {
    if (rate <= 0) return;
    if (mTimerId != 0) mWindow.KillTimer();
    mRefreshRate = rate;
    // Whole milliseconds: 60 gives 16 and 30 gives 33, so the real rate can be slightly above the
    // one asked for.
    mWindow.SetTimer(static_cast<uint32_t>(1000 / rate));
    mTimerId = 1;
}

void CMainFrame::EnterFullScreen() {
    mWindow.SetFullScreen(true);
    if (gScratch) {
        gScratch->mFullScreen = true;
        // Without the desktop's title bar the window shows buttons of its own; the central controller
        // keeps that, so that the exit prompt leaves the full-screen window as it is.
        gScratch->SetDisplayOSButtons(true);
    }
}

void CMainFrame::LeaveFullScreen() {
    mWindow.SetFullScreen(false);
    if (gScratch) {
        gScratch->mFullScreen = false;
        gScratch->SetDisplayOSButtons(false);
    }
}

void CMainFrame::OnSysCommand(SysCommand command) {
    switch (command) {
        case SysCommand::Maximise: EnterFullScreen(); break;
        case SysCommand::Close:
            // The desktop's close asks for the exit prompt; asked again while the prompt is shown, it
            // quits as the prompt's "Quit now" does.
            if (gScratch && gLayoutManager && gLayoutManager->GetCurrentScreen() == kExitScreen - kAllScreens)
                BroadcastMessage(kForceExit, 0, reinterpret_cast<intptr_t>(&mView));
            else if (gScratch)
                BroadcastMessage(kGotoExit, 0, reinterpret_cast<intptr_t>(this));
            break;
        case SysCommand::Restore:
            // For a minimised window only the window call is made; gScratch keeps its full-screen
            // flag and its own buttons.
            if (mWindow.IsMinimised())
                mWindow.SetFullScreen(false);
            else
                LeaveFullScreen();
            break;
        case SysCommand::Minimise: mWindow.Minimise(); break;
    }
}

// Both Dispatch and the message loop may call this; mClosed turns a repeated call into nothing.
void CMainFrame::OnClose() {
    if (mClosed) return;
    mWindow.KillTimer();
    // Cleared with the timer, so that a Timer event still queued is dropped by Dispatch.
    mTimerId = 0;
    if (gScratch && !gScratch->mExitConfirmed) {
        // Closed from outside the exit sequence: run the whole exit now (the answer posts it).
        BroadcastMessage(kForceExit, 0, reinterpret_cast<intptr_t>(&mView));
        // With the timer stopped no further tick would deliver the posted exit, so the queue is
        // emptied here, before the window goes.
        DispatchPostedMessages();
        gWindowDC = nullptr;
    }
    gWindowDC = nullptr;
    mWindow.DestroyMainWindow();
    mClosed = true;
}

// Line status 0 turns the warning on and 1 turns it off; with another value, or a failed reading,
// the display stays as it was.
void CMainFrame::RefreshPowerStatus() {
    platform::PowerStatus status;
    if (!platform::ReadPowerStatus(status) || !gScratch) return;
    if (status.acLineStatus == 0)
        ShowPowerWarning(true, status.batteryPercent);
    else if (status.acLineStatus == 1)
        ShowPowerWarning(false, status.batteryPercent);
}

// The first call only takes the stamp, so the first reading comes more than 120 seconds later. The
// unsigned difference survives the clock's wrap: stamp 4294960000 and now 113000 give 120296,
// which is due.
void CMainFrame::PreTranslateTimer() {
    uint32_t now = platform::MillisecondClock();
    if (!mPowerStamped) {
        mPowerStamped = true;
        mPowerStamp = now;
    } else if (now - mPowerStamp > kPowerPollMs) {
        RefreshPowerStatus();
        mPowerStamp = now;
    }
}

void CMainFrame::Dispatch(const platform::WindowEvent& event) {
    using platform::WindowEventType;
    using platform::MouseButton;
    switch (event.type) {
        case WindowEventType::Timer:
            if (mTimerId == 0) return;
            PreTranslateTimer();
            FrameTimerProc();
            break;
        case WindowEventType::CloseRequest: OnSysCommand(SysCommand::Close); break;
        case WindowEventType::Close: OnClose(); break;
        case WindowEventType::MouseDown:
            if (event.button == MouseButton::Left)
                mView.OnLButtonDown(event.x, event.y);
            else if (event.button == MouseButton::Right)
                mView.OnRButtonDown(event.x, event.y);
            break;
        case WindowEventType::MouseDoubleClick:
            if (event.button == MouseButton::Left) mView.OnLButtonDblClk(event.x, event.y);
            break;
        case WindowEventType::MouseUp:
            if (event.button == MouseButton::Left)
                mView.OnLButtonUp(event.x, event.y);
            else if (event.button == MouseButton::Right)
                mView.OnRButtonUp(event.x, event.y);
            break;
        case WindowEventType::MouseMove: mView.OnMouseMove(event.x, event.y); break;
        case WindowEventType::MouseWheel: mView.OnMouseWheel(event.x, event.y, event.wheelDelta); break;
        case WindowEventType::CaptureLost: mView.OnCaptureChanged(); break;
        case WindowEventType::KeyDown: mView.PreTranslateKeyDown(event.key); break;
        case WindowEventType::KeyUp: {
            // The Alt key's own release is tested by key code, since the modifier state may no
            // longer show it as held.
            bool system = mWindow.Modifiers().alt || event.key.virtualKey == platform::kVirtualKeyAlt;
            mView.PreTranslateKeyUp(event.key, system);
            break;
        }
        case WindowEventType::Character: mView.OnChar(event.character); break;
        case WindowEventType::TextInput: mView.OnTextInput(event.text); break;
        case WindowEventType::FocusGained: mView.OnFocusChange(true); break;
        case WindowEventType::FocusLost: mView.OnFocusChange(false); break;
        case WindowEventType::Resized: {
            // Local copies: whatever the view does to them is not handed back to the window.
            int32_t width = event.width, height = event.height;
            mView.OnWindowPosChanging(width, height);
            break;
        }
        case WindowEventType::Exposed: mView.OnPaint(); break;
        case WindowEventType::DeviceChange: mView.OnDeviceChange(event.device); break;
        case WindowEventType::FileDrop: mView.OnDropFiles(event.droppedPaths, event.x, event.y); break;
    }
}
