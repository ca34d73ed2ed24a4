// The deck waveforms on the frame tick: the built-in layout on a 1920 x 1080 canvas with decks A and
// B playing (the render benchmarks' decks, at speed 1.07), each frame a sixtieth of a second of
// audio later. Timed per frame in milliseconds: the waveforms' container's tick and its draw (both
// strips scroll by the columns that entered them) and the flush of what they drew to the window;
// and, for comparison, a frame in which both strips are drawn completely. The window is SDL's, on its
// dummy driver or on a virtual X screen with the way of presenting the program chooses there
// (argument "screen", BenchScreen.h); rendering the audio between frames is not timed.
#include "BenchScreen.h"
#include "FourDecks.h"
#include "control/Scratch.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUIBuffer.h"
#include "gui/deck/GUIBufferDrawTask.h"
#include "platform/Window.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr int32_t kFrameFrames = bench::kRate / 60;

void RunWaveformFrames(benchmark::State& state, bool complete) {
    const bench::BenchScreen display(state.range(0), kWidth, kHeight);
    auto window = platform::CreateSdlWindowSystem();
    if (!display.Ok() || !window->Open() || !window->CreateMainWindow("waveforms", kWidth, kHeight)) {
        state.SkipWithError("no window");
        return;
    }
    window->ShowMainWindow();
    state.SetLabel(display.Label());
    gGUIWindow = window.get();
    const CBigRect screen(0, kHeight, 0, kWidth);
    InitCanvas(screen);
    gWindowDC = window.get();
    // The flush only asks whether the central controller exists.
    alignas(16) static unsigned char controllerStandIn[16];
    gScratch = reinterpret_cast<CScratch*>(controllerStandIn);
    {
        bench::FourDecks decks;
        bench::InstalledDecks installed(decks);
        CGUILayoutManager layout(screen);
        DispatchPostedMessages();
        if (CGUIElement* root = layout.GetRoot()) root->SetBounds(0, 0, kWidth, kHeight);
        DispatchPostedMessages();
        auto* task = dynamic_cast<CGUIBufferDrawTask*>(layout.FindElement(u"Buffer Draw Task"));
        CGUIBuffer* strips[2] = {dynamic_cast<CGUIBuffer*>(layout.FindElement(u"Buffer A")),
                                 dynamic_cast<CGUIBuffer*>(layout.FindElement(u"Buffer B"))};
        if (!task || !strips[0] || !strips[1]) {
            state.SkipWithError("no waveforms in the layout");
        } else {
            for (int32_t d = 0; d < 2; ++d) {
                decktest::MemoryDeck& deck = decks.Deck(d);
                strips[d]->SetBuffer(&deck.buffer);
                strips[d]->SetSong(deck.song, deck.reader.get());
            }
            DispatchPostedMessages();
            layout.DrawAll();
            FlushDirtyRects();
            for (auto _ : state) {
                state.PauseTiming();
                decks.Advance(kFrameFrames);
                for (int32_t d = 0; d < 2; ++d) decktest::RenderFrames(decks.decoders[d], kFrameFrames);
                if (complete)
                    for (CGUIBuffer* strip : strips) strip->SetFullRedraw(true);
                state.ResumeTiming();
                task->Tick();
                task->Run();
                FlushDirtyRects();
            }
            state.counters["strip_px"] = double(strips[0]->GetRect().right - strips[0]->GetRect().left);
        }
        DiscardPostedMessages();
    }
    gScratch = nullptr;
    gWindowDC = nullptr;
    FreeCanvas();
    gGUIWindow = nullptr;
}

void BM_TwoWaveformsScrolling(benchmark::State& state) { RunWaveformFrames(state, false); }
void BM_TwoWaveformsDrawnCompletely(benchmark::State& state) { RunWaveformFrames(state, true); }

// The time column is the time of one frame tick.
BENCHMARK(BM_TwoWaveformsScrolling)->ArgName("screen")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoWaveformsDrawnCompletely)->ArgName("screen")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
