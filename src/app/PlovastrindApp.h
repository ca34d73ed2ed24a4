// CPlovastrindApp: the application object. It makes the program a single instance, creates the main
// frame (which builds the application) and runs the message loop until the frame has closed.
// Runs on the process's main thread, which is the GUI thread.
#pragma once

#include "app/MainFrame.h"
#include "platform/Window.h"

#include <memory>

// The single-instance lock's name.
inline constexpr const char* kSingleInstanceName = "{729DD09F-F35D-4251-9C47-FDE0FF4101CA}";

class CPlovastrindApp {
public:
    explicit CPlovastrindApp(platform::IWindowSystem& window);
    ~CPlovastrindApp();

    // False when the program must end at once (another instance runs, or the window failed).
    bool InitInstance(bool anotherInstanceRuns);
    // The message loop; returns the process's exit code.
    int Run();

    CMainFrame* GetMainFrame() { return mMainFrame.get(); }

private:
    platform::IWindowSystem& mWindow;
    std::unique_ptr<CMainFrame> mMainFrame;
};

// The whole program: single-instance check, window system, application, message loop, exit.
int RunVelmarDJ();
