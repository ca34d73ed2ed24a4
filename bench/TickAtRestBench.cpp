// A frame tick at rest: the whole application built on SDL's window at 1920 x 1080 with nothing
// loaded, no pointer moving and nothing changing, settled for two seconds of ticks; then each tick
// is timed (the flush, the posted messages, the UserIO queue, every element's tick, the due tasks).
// The window shows on SDL's dummy driver or on a virtual X screen with either way of presenting
// (argument "screen", BenchScreen.h). The counter "rects_per_tick" is the number of rectangles a
// tick found dirty and sent to the window; at rest it should be 0.
#include "BenchScreen.h"
#include "app/GlobalManagers.h"
#include "app/MainFrame.h"
#include "app/PlovastrindApp.h"
#include "app/StartUp.h"
#include "control/Scratch.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/InputState.h"
#include "platform/Window.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Every run's home, removed once more at the process's exit: the data folder and the settings' file
// are found once per process, in the first run's home, and later runs and the exit write them there.
std::vector<std::string>& Homes() {
    static std::vector<std::string> homes;
    static const bool registered = [] {
        return std::atexit([] {
            std::error_code error;
            for (const std::string& home : Homes()) std::filesystem::remove_all(home, error);
        }) == 0;
    }();
    (void)registered;
    return homes;
}

// Settings and the data folder go to a folder of their own, made anew for the run and removed with
// the object on every way out of the run.
struct FreshHome {
    std::string path;
    FreshHome() {
        char folder[] = "/tmp/velmar-tick-bench-XXXXXX";
        if (!mkdtemp(folder)) return;
        path = folder;
        Homes().push_back(path);
        std::filesystem::create_directories(path + "/Music");
        setenv("HOME", path.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
        setenv("XDG_MUSIC_DIR", (path + "/Music").c_str(), 1);
    }
    ~FreshHome() {
        std::error_code error;
        if (!path.empty()) std::filesystem::remove_all(path, error);
    }
    FreshHome(const FreshHome&) = delete;
    FreshHome& operator=(const FreshHome&) = delete;
};

void BM_TickAtRest(benchmark::State& state) {
    const FreshHome home;
    const bench::BenchScreen screen(state.range(0), kWidth, kHeight);
    auto window = platform::CreateSdlWindowSystem();
    if (home.path.empty() || !screen.Ok() || !window->Open()) {
        state.SkipWithError("no window");
        return;
    }
    SetUpProcessGlobals();
    auto app = std::make_unique<CPlovastrindApp>(*window);
    if (app->InitInstance(false) && gScratch) {
        CMainFrame& frame = *app->GetMainFrame();
        window->SetClientSize(kWidth, kHeight);
        platform::WindowEvent resized;
        resized.type = platform::WindowEventType::Resized;
        resized.width = kWidth;
        resized.height = kHeight;
        frame.Dispatch(resized);
        platform::WindowEvent tick;
        tick.type = platform::WindowEventType::Timer;
        for (int i = 0; i < 120; ++i) frame.Dispatch(tick);
        int64_t rects = 0;
        for (auto _ : state) {
            rects += DirtyRectCount(false) + DirtyRectCount(true);
            frame.Dispatch(tick);
        }
        state.counters["rects_per_tick"] = static_cast<double>(rects) / static_cast<double>(state.iterations());
        state.SetLabel(screen.Label());
    } else {
        state.SkipWithError("the application did not start");
    }
    app.reset();
    if (gScratch) DestroyGlobalManagers();
    FreeCanvas();
    gWindowDC = nullptr;
    gGUIWindow = nullptr;
    DiscardPostedMessages();
    window.reset();
}
BENCHMARK(BM_TickAtRest)->ArgName("screen")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
