// CMainFrame: the one top-level window. It owns the view and the frame timer, whose tick drives
// everything that happens on the GUI thread between input events, and it routes the window
// system's events to the view. GUI thread only.
#pragma once

#include "app/ChildView.h"
#include "platform/Window.h"

#include <cstdint>

// One frame tick: flush, deliver posted messages, drain the UserIO queue, tick the element tree,
// run the due tasks.
void FrameTimerProc();
// Frame ticks run since the program started.
uint64_t FrameTickCount();
// Milliseconds from the first frame tick to the latest.
uint32_t FrameTickSpanMs();

class CMainFrame {
public:
    enum class SysCommand { Maximise, Restore, Minimise, Close };

    explicit CMainFrame(platform::IWindowSystem& window);

    // Creates the window and the view (which builds the application) and starts the timer.
    bool Create();
    // Routes one event of the window system.
    void Dispatch(const platform::WindowEvent& event);

    void SetFrameTimerRate(int32_t rate);
    void EnterFullScreen();
    void LeaveFullScreen();
    void OnSysCommand(SysCommand command);
    void OnClose();
    void RefreshPowerStatus();

    bool IsClosed() const { return mClosed; }
    bool IsTimerRunning() const { return mTimerId != 0; }
    int32_t RefreshRate() const { return mRefreshRate; }
    CChildView& View() { return mView; }

private:
    void PreTranslateTimer();

    platform::IWindowSystem& mWindow;
    CChildView mView;
    uint32_t mTimerId = 1;
    int32_t mRefreshRate = 60;
    uint32_t mPowerStamp = 0;
    bool mPowerStamped = false;
    bool mClosed = false;
};
