// Start-up to the first drawn frame: the application built on an in-memory window of 1920 x 1080
// (the process globals, the canvas, every global manager, the layout description with its skin
// images, the central controller), the first paint and the first frame tick that copies it to the
// window; timed per start in milliseconds, the process's first (cold) start apart from the warm ones
// after it. The counters give the resident memory after that first frame and what the cold start
// added to it, in MiB. Each start is torn down again untimed. A third row measures from outside:
// exec of the Release program on a virtual X screen to its first frame drawn there.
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
#include "../tests/support/VirtualScreen.h"

#include <benchmark/benchmark.h>

#include <chrono>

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

bool gStartedBefore = false;

// One start to the first drawn frame, then the teardown. The seconds to the frame, or a negative
// value when the application did not start; the resident memory after the first frame in `resident`.
double StartOnce(double& resident) {
    platform::MemoryWindowSystem window;
    window.desktop = platform::Rect{0, 0, 1920, 1080};
    const auto t0 = std::chrono::steady_clock::now();
    SetUpProcessGlobals();
    auto app = std::make_unique<CPlovastrindApp>(window);
    const bool started = app->InitInstance(false) && gScratch;
    if (started) {
        platform::WindowEvent tick;
        tick.type = platform::WindowEventType::Timer;
        app->GetMainFrame()->Dispatch(tick);
        benchmark::DoNotOptimize(window.presents);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    gStartedBefore = true;
    resident = ResidentMiB();
    app.reset();
    if (gScratch) DestroyGlobalManagers();
    FreeCanvas();
    gWindowDC = nullptr;
    gGUIWindow = nullptr;
    DiscardPostedMessages();
    return started ? seconds : -1.0;
}

// The first start of the process: fonts, skin images and the layout description are met for the
// first time. It must run first (run the whole program, or filter to this row alone).
void BM_StartUpCold(benchmark::State& state) {
    UseScratchHome("velmar-startup-bench");
    if (gStartedBefore) {
        state.SkipWithError("not the first start of this process");
        return;
    }
    const double before = ResidentMiB();
    double after = 0.0;
    for (auto _ : state) {
        const double seconds = StartOnce(after);
        if (seconds < 0.0) {
            state.SkipWithError("the application did not start");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["resident_MiB"] = after;
    state.counters["added_MiB"] = after - before;
}
BENCHMARK(BM_StartUpCold)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// Starts after the first in the same process, each after a full teardown.
void BM_StartUpWarm(benchmark::State& state) {
    UseScratchHome("velmar-startup-bench");
    double after = 0.0;
    // The cold start is not what this row measures.
    if (!gStartedBefore) StartOnce(after);
    for (auto _ : state) {
        const double seconds = StartOnce(after);
        if (seconds < 0.0) {
            state.SkipWithError("the application did not start");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["resident_MiB"] = after;
}
BENCHMARK(BM_StartUpWarm)->Unit(benchmark::kMillisecond)->Iterations(4)->UseManualTime();

// From outside, as a user meets it: exec of the Release program on a virtual X screen of 1920 x
// 1080, with a fresh home each time, to its first drawn frame on the screen; then it is killed.
void BM_StartUpExecToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        virtualscreen::Screen screen(1920, 1080);
        if (!screen.Ok()) {
            state.SkipWithError("Xvfb did not start");
            break;
        }
        virtualscreen::Program program(screen, VELMAR_DJ_PATH,
                                       {"SDL_AUDIODRIVER=dummy", "JACK_NO_START_SERVER=1", "JACK_DEFAULT_SERVER=velmar-no-server"});
        const double seconds = program.WaitFirstFrame(std::chrono::seconds(30));
        if (seconds < 0.0) {
            state.SkipWithError(("no frame was drawn: " + program.Log()).c_str());
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_StartUpExecToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

}  // namespace
