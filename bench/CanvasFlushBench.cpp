// The frame tick's flush: 20 dirty rectangles of a 1920 x 1080 canvas copied to the window, timed per
// frame in milliseconds, for element-sized rectangles (160 x 90) and for large panels (480 x 270).
// The window is SDL's, shown on its dummy driver or on a virtual X screen with either way of
// presenting (BenchScreen.h).
#include "BenchScreen.h"
#include "control/Scratch.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/InputState.h"
#include "platform/Window.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

void BM_Flush20Rects(benchmark::State& state) {
    const bench::BenchScreen screen(state.range(1), 1920, 1080);
    auto window = platform::CreateSdlWindowSystem();
    if (!screen.Ok() || !window->Open() || !window->CreateMainWindow("flush", 1920, 1080)) {
        state.SkipWithError("no window");
        return;
    }
    window->ShowMainWindow();
    state.SetLabel(screen.Label());
    gGUIWindow = window.get();
    InitCanvas(CBigRect(0, 1080, 0, 1920));
    gWindowDC = window.get();
    // The flush only asks whether the central controller exists.
    alignas(16) static unsigned char controllerStandIn[16];
    gScratch = reinterpret_cast<CScratch*>(controllerStandIn);
    FillRectWithColour(CBigRect(0, 1080, 0, 1920), 0x202020);
    FlushDirtyRects();

    const int32_t width = int32_t(state.range(0)), height = width * 9 / 16;
    CBigRect rects[20];
    for (int i = 0; i < 20; ++i) {
        const int32_t left = (i % 5) * (1920 - width) / 4, top = (i / 5) * (1080 - height) / 3;
        rects[i] = CBigRect(top, top + height, left, left + width);
        FillRectWithColour(rects[i], 0x103050 + uint32_t(i) * 0x060402);
    }
    for (auto _ : state) {
        for (const CBigRect& r : rects) AddDirtyRect(r);
        FlushDirtyRects();
    }
    gScratch = nullptr;
    gWindowDC = nullptr;
    FreeCanvas();
    gGUIWindow = nullptr;
}
// The time column is the time of one frame's flush.
BENCHMARK(BM_Flush20Rects)
    ->ArgNames({"width", "screen"})
    ->ArgsProduct({{160, 480}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
