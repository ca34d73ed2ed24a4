// Start-up to the first drawn frame: the application built on an in-memory window of 1920 x 1080
// (the process globals, the canvas, every global manager, the layout description with its skin
// images, the central controller), the first paint and the first frame tick that copies it to the
// window; timed per start in milliseconds. The counters give the resident memory after that first
// frame and what the first start added to it, in MiB. Each start is torn down again untimed.
#include "app/GlobalManagers.h"
#include "app/MainFrame.h"
#include "app/PlovastrindApp.h"
#include "app/StartUp.h"
#include "control/Scratch.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/InputState.h"
#include "platform/MemoryWindow.h"
#include "ScratchHome.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Resident memory of this process in MiB.
double ResidentMiB() {
    long pages = 0;
    long resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void BM_StartUpToTheFirstDrawnFrame(benchmark::State& state) {
    UseScratchHome("velmar-startup-bench");
    const double before = ResidentMiB();
    double after = 0.0;
    double firstGrowth = -1.0;
    for (auto _ : state) {
        platform::MemoryWindowSystem window;
        window.desktop = platform::Rect{0, 0, 1920, 1080};
        SetUpProcessGlobals();
        auto app = std::make_unique<CPlovastrindApp>(window);
        if (!app->InitInstance(false) || !gScratch) {
            state.SkipWithError("the application did not start");
            break;
        }
        platform::WindowEvent tick;
        tick.type = platform::WindowEventType::Timer;
        app->GetMainFrame()->Dispatch(tick);
        benchmark::DoNotOptimize(window.presents);

        state.PauseTiming();
        after = ResidentMiB();
        if (firstGrowth < 0.0) firstGrowth = after - before;
        app.reset();
        if (gScratch) DestroyGlobalManagers();
        FreeCanvas();
        gWindowDC = nullptr;
        gGUIWindow = nullptr;
        DiscardPostedMessages();
        state.ResumeTiming();
    }
    state.counters["resident_MiB"] = after;
    state.counters["first_start_added_MiB"] = firstGrowth;
}
BENCHMARK(BM_StartUpToTheFirstDrawnFrame)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
