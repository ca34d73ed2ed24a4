#include "app/PlovastrindApp.h"

#include "audio/StandalonePlayer.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "platform/SingleInstance.h"

#include <cstdio>
#include <cstdlib>

CPlovastrindApp::CPlovastrindApp(platform::IWindowSystem& window) : mWindow(window) {}

CPlovastrindApp::~CPlovastrindApp() = default;

bool CPlovastrindApp::InitInstance(bool anotherInstanceRuns) {
    if (anotherInstanceRuns) return false;
    mMainFrame = std::make_unique<CMainFrame>(mWindow);
    // The computer's output opens once the first frame is shown (or the start has given up), before
    // the first frame tick, whose posted messages may connect a controller.
    struct OutputHold {
        OutputHold() { HoldStandaloneOutput(); }
        ~OutputHold() { ReleaseStandaloneOutput(); }
    } hold;
    if (!mMainFrame->Create()) return false;
    if (mMainFrame->View().IsScreenTooSmall()) return true;  // the posted close ends the program
    mWindow.ShowMainWindow();
    mMainFrame->EnterFullScreen();
    // The first paint, as the window system does once the window is shown.
    platform::WindowEvent paint;
    paint.type = platform::WindowEventType::Exposed;
    mMainFrame->Dispatch(paint);
    return true;
}

int CPlovastrindApp::Run() {
    // Whoever asked for the tick report also learns when the ticks begin: a start-up slowed by a
    // busy machine then does not shorten the span it measures.
    bool firstTickToReport = std::getenv("VELMAR_REPORT_TICKS") != nullptr;
    platform::WindowEvent event;
    while (!mMainFrame->IsClosed()) {
        if (!mWindow.WaitEvent(event)) {
            // The window system failed or ran dry: close as if the window had been closed.
            mMainFrame->OnClose();
            break;
        }
        mMainFrame->Dispatch(event);
        if (firstTickToReport && FrameTickCount() > 0) {
            std::fprintf(stderr, "the first frame tick came\n");
            firstTickToReport = false;
        }
    }
    return 0;
}

int RunVelmarDJ() {
    platform::SingleInstanceLock instance(kSingleInstanceName);
    if (instance.AlreadyExists()) return 0;

    auto window = platform::CreateSdlWindowSystem();
    if (!window->Open()) {
        std::fprintf(stderr, "Velmar DJ: the window cannot open: %s\n", window->OpenError().c_str());
        return 1;
    }
    int code = 0;
    {
        CPlovastrindApp app(*window);
        if (app.InitInstance(false)) code = app.Run();
    }
    if (std::getenv("VELMAR_REPORT_TICKS"))
        std::fprintf(stderr, "frame ticks: %llu over %u ms\n", static_cast<unsigned long long>(FrameTickCount()),
                     FrameTickSpanMs());
    // What the exit left behind: tasks still listed, messages still queued.
    gTaskScheduler.DeleteAllTasks();
    ShutdownMessageBus();
    return code;
}
