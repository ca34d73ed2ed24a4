// A list of 100 000 rows in a list box panel that fills a 1920 x 1080 window, scrolled through the
// mouse routing: one frame is a scroll step (a wheel notch over a row, or a step of a thumb drag
// from the top of the track to the bottom and back) and the frame tick's work for it (the panel
// drawn into the canvas and flushed to the window). The time column is the time of one frame; the
// goal is at most 4 ms, shown against the measured time in the label (not enforced). The window is
// SDL's, on its dummy driver or on a virtual X screen with the way of presenting the program chooses
// there (argument "screen", BenchScreen.h).
#include "BenchScreen.h"
#include "control/MouseRouting.h"
#include "control/Scratch.h"
#include "gui/Canvas.h"
#include "gui/ColorManager.h"
#include "gui/GUIScrollBar.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "gui/panels/GUIListBoxScrollable.h"
#include "platform/Window.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int32_t kRows = 100000;
constexpr double kGoalMs = 4.0;
constexpr int32_t kNotch = 32;

constexpr std::string_view kLayout = R"(<CGUIVerticalFlowContainer id="Base Panel">
  <CGUIListBoxScrollable id="Bench List" min_width="1920" min_height="1080"/>
</CGUIVerticalFlowContainer>)";

// The window, the canvas, the layout with the list and its rows, for one benchmark run.
class ListWindow {
public:
    explicit ListWindow(int64_t screen) : mScreen(screen, kWidth, kHeight) {}

    bool Open() {
        mWindow = platform::CreateSdlWindowSystem();
        if (!mScreen.Ok() || !mWindow->Open() || !mWindow->CreateMainWindow("list", kWidth, kHeight)) return false;
        mWindow->ShowMainWindow();
        gGUIWindow = mWindow.get();
        InitCanvas(CBigRect(0, kHeight, 0, kWidth));
        gWindowDC = mWindow.get();
        // The flush only asks whether the central controller exists.
        gScratch = reinterpret_cast<CScratch*>(mControllerStandIn);
        gLayoutManager = new CGUILayoutManager(CBigRect(0, kHeight, 0, kWidth), kLayout);
        mList = dynamic_cast<CGUIListBoxScrollable*>(gLayoutManager->FindElement(u"Bench List"));
        if (!mList) return false;
        CGUIListBox& box = mList->GetListBox();
        // Every row is new: the list's search for a duplicate at each push (the whole list, so the
        // fill alone took minutes) is left out while it is filled.
        box.mItems.SetRefuseDuplicates(false);
        for (int32_t i = 0; i < kRows; ++i) {
            const std::u16string text = u"Row " + std::u16string(1, char16_t(u'A' + i % 26)) + u" of the long list";
            box.mItems.PushBack(new CGUIListBoxItem(text, kRGBFocusSelectedText, kRGBUnselectedText));
        }
        box.mItems.SetRefuseDuplicates(true);
        box.SetSelectedIndex(3, false);
        box.UpdateContentSize();
        Frame();
        return true;
    }
    ~ListWindow() {
        delete gLayoutManager;
        gLayoutManager = nullptr;
        gScratch = nullptr;
        gWindowDC = nullptr;
        FreeCanvas();
        gGUIWindow = nullptr;
    }

    // The frame tick's work: the panel drawn and its area flushed.
    void Frame() {
        BeginDrawToTarget();
        mList->Draw();
        EndDrawToTarget();
        AddDirtyRect(mList->GetRect());
        FlushDirtyRects();
    }
    int32_t Top() const { return mList->GetListBox().GetRect().top; }
    CGUIScrollBar& Bar() const { return *mList->GetVerticalBar(); }

    CGUIListBoxScrollable* mList = nullptr;

    const char* ScreenLabel() const { return mScreen.Label(); }

private:
    bench::BenchScreen mScreen;
    std::unique_ptr<platform::IWindowSystem> mWindow;
    alignas(16) unsigned char mControllerStandIn[16] = {};
};

void Report(benchmark::State& state, const ListWindow& list, double frameMs, int64_t moved) {
    state.counters["frame_ms"] = frameMs;
    state.counters["goal_ms"] = kGoalMs;
    state.counters["frames_that_moved"] = double(moved);
    char label[160];
    std::snprintf(label, sizeof label, "%s: %.3f ms a frame (goal: at most %.0f ms): %s", list.ScreenLabel(), frameMs,
                  kGoalMs, frameMs <= kGoalMs ? "met" : "MISSED");
    state.SetLabel(label);
}

void BM_WheelNotchFrames(benchmark::State& state) {
    ListWindow list(state.range(0));
    if (!list.Open()) {
        state.SkipWithError("no window or no list");
        return;
    }
    // Down the list notch by notch, back up at its end.
    int32_t step = -kNotch;
    int64_t moved = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t before = list.Top();
        HandleVerticalScroll(400, 300, step);
        if (list.Top() == before) {
            step = -step;
            HandleVerticalScroll(400, 300, step);
        }
        moved += list.Top() != before;
        list.Frame();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    Report(state, list, total / double(state.iterations()), moved);
}
BENCHMARK(BM_WheelNotchFrames)->ArgName("screen")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ThumbDragFrames(benchmark::State& state) {
    ListWindow list(state.range(0));
    if (!list.Open()) {
        state.SkipWithError("no window or no list");
        return;
    }
    // The press on the thumb and its drag go where the routing sends them: the panel captures the
    // bar under the press and passes it the drags.
    CGUIScrollBar& bar = list.Bar();
    const int32_t x = (bar.mThumb.left + bar.mThumb.right) / 2;
    const int32_t y0 = bar.mThumb.top + 1;
    const int32_t span = bar.mTrack.bottom - bar.mThumb.bottom;
    list.mList->OnMouseDown(x, y0, 0);
    int32_t offset = 0, direction = 1;
    int64_t moved = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int32_t before = list.Top();
        offset += direction * 3;
        if (offset >= span || offset <= 0) direction = -direction;
        list.mList->OnMouseDrag(x, y0 + offset);
        moved += list.Top() != before;
        list.Frame();
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    list.mList->OnMouseUp(x, y0 + offset, 0);
    Report(state, list, total / double(state.iterations()), moved);
}
BENCHMARK(BM_ThumbDragFrames)->ArgName("screen")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
