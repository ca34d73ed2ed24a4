// A library table of 100 000 songs with the default columns and titles in several scripts, filling a
// 1920 x 1080 window: the frame in which the rows arrive (appended, copied, measured and laid out),
// frames scrolled by wheel notches through the mouse routing and by a drag of the scroll bar's thumb,
// and the frames that apply a sort after a click on a column title (title, artist, artist again, so
// reversed), and the frames that apply a sort after one song's title or tempo was edited. One frame
// is the table's tick and the table drawn into the canvas and flushed to the window. The goals, shown against the measured times in the labels (not enforced): at most 4 ms a
// scrolled frame, at most 50 ms for the frame that applies a sort, the table's first sort included.
// Each time is given on the wall clock and in the thread's own CPU time. The window is SDL's, on its
// dummy driver or on a virtual X screen (argument "screen", BenchScreen.h).
#include "BenchScreen.h"
#include "ThreadCpu.h"
#include "control/MouseRouting.h"
#include "control/Scratch.h"
#include "gui/Canvas.h"
#include "gui/ColorManager.h"
#include "gui/GUIContainer.h"
#include "gui/GUIScrollBar.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIColumnHeader.h"
#include "gui/library/GUIEntryDataTable.h"
#include "gui/library/GUISongEntryData.h"
#include "library/SongEntryDataTable.h"
#include "gui/CanvasText.h"
#include "media/SongInfo.h"
#include "platform/Window.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int32_t kRows = 100000;
constexpr double kScrollGoalMs = 4.0;
constexpr double kSortGoalMs = 50.0;
constexpr int32_t kNotch = 32;
constexpr int32_t kBarWidth = 14;

constexpr std::string_view kLayout = R"(<CGUIVerticalFlowContainer id="Base Panel"/>)";

// Words of several scripts that the titles and artists are made of.
const std::u16string kWords[] = {u"Night",      u"Nacht",           u"\u591C\u306E\u6B4C", u"\uBC24\uC758",
                                 u"\u0644\u064A\u0644", u"Canci\u00F3n", u"\u0645\u0648\u0633\u064A\u0642\u0649",
                                 u"Dance",      u"\u821E\u66F2",    u"Blue \U0001F3B6"};

class BenchSong : public CSongInfo {
public:
    explicit BenchSong(std::u16string path) : CSongInfo(0, std::move(path), false) {}
    void ReadOverview() override {}
};

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A frame's wall time and the GUI thread's CPU time in it.
struct FrameTime {
    double ms = 0;
    double cpuMs = 0;
};

template <typename Work>
FrameTime TimeFrame(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = bench::ThreadCpuMs();
    work();
    return {Since(start), bench::ThreadCpuMs() - cpuStart};
}

// The window, the canvas, the layout with the table and its rows, for one benchmark run.
class TableWindow {
public:
    explicit TableWindow(int64_t screen) : mScreen(screen, kWidth, kHeight) {}

    bool Open() {
        mWindow = platform::CreateSdlWindowSystem();
        if (!mScreen.Ok() || !mWindow->Open() || !mWindow->CreateMainWindow("table", kWidth, kHeight)) return false;
        mWindow->ShowMainWindow();
        gGUIWindow = mWindow.get();
        InitCanvas(CBigRect(0, kHeight, 0, kWidth));
        gWindowDC = mWindow.get();
        SetEntryTextMeasure(&GetTextWidth);
        // The flush only asks whether the central controller exists.
        gScratch = reinterpret_cast<CScratch*>(mControllerStandIn);
        gLayoutManager = new CGUILayoutManager(CBigRect(0, kHeight, 0, kWidth), kLayout);
        auto* root = dynamic_cast<CGUIContainer*>(gLayoutManager->GetRoot());
        if (!root) return false;
        mModel = std::make_unique<CSongEntryDataTable>(false);
        mModel->ResetColumns();
        mTable = new CGUIEntryDataTable(mModel.get());
        const CBigRect view(0, kHeight, 0, kWidth - kBarWidth);
        mTable->SetBounds(0, 0, view.right, 0);
        mTable->mViewport = view;
        root->AddChild(mTable);
        mTable->AttachToContainer(nullptr);
        mBar = std::make_unique<CGUIScrollBar>(CBigRect(0, kHeight, kWidth - kBarWidth, kWidth), CGUIScrollBar::kVertical);
        mBar->mTarget = mTable;
        mTable->mVerticalBar = mBar.get();
        Frame();
        return true;
    }
    ~TableWindow() {
        if (mTable) mTable->mVerticalBar = nullptr;
        mBar.reset();
        delete gLayoutManager;  // the table and its rows with it
        gLayoutManager = nullptr;
        for (CEntry* entry : mEntries) entry->Release();
        mModel.reset();
        SetEntryTextMeasure(nullptr);
        gScratch = nullptr;
        gWindowDC = nullptr;
        FreeCanvas();
        gGUIWindow = nullptr;
    }

    // The songs, each with a title and an artist of several scripts; the rows are appended and the
    // frame that shows them is timed with them.
    FrameTime AddRows() {
        std::vector<CEntry*> made;
        made.reserve(kRows);
        for (int32_t i = 0; i < kRows; ++i) {
            const std::u16string number = std::u16string(u" ") + char16_t(u'0' + i % 10) + char16_t(u'0' + i / 10 % 10) +
                                          char16_t(u'0' + i / 100 % 10);
            auto* song = new BenchSong(u"/music/" + std::u16string(1, char16_t(u'a' + i % 26)) + number + u".mp3");
            song->SetTitle(kWords[size_t(i) % 10] + u" " + kWords[size_t(i / 10) % 10] + number);
            song->SetArtist(kWords[size_t(i / 7) % 10]);
            auto* entry = new CSongEntry(song);
            entry->AddRef();
            made.push_back(entry);
        }
        const FrameTime frame = TimeFrame([&] {
            for (CEntry* entry : made) mTable->AppendRow(new CGUISongEntryData(entry, mTable));
            Frame();
        });
        mEntries = std::move(made);
        return frame;
    }

    // The frame tick's work: the table's tick, the table drawn and its area flushed.
    void Frame() {
        mTable->Tick();
        BeginDrawToTarget();
        mTable->Draw();
        EndDrawToTarget();
        AddDirtyRect(mTable->GetViewRect());
        FlushDirtyRects();
    }
    // A click on the middle of the column's title.
    void ClickTitle(int32_t fieldId) {
        for (CGUIEntryDataColumn* element : mTable->GetHeader()->GetElements()) {
            if (element->GetColumn()->mFieldId != fieldId) continue;
            const CBigRect r = element->GetRect();
            const int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
            mTable->OnMouseDown(x, y, 0);
            mTable->OnMouseUp(x, y, 0);
        }
    }
    // The song of the row made for the nth entry.
    CSongInfo* SongAt(size_t n) const { return mEntries[n % mEntries.size()]->GetSongInfo(); }
    int32_t Top() const { return mTable->GetRect().top; }
    CGUIScrollBar& Bar() const { return *mBar; }
    const char* ScreenLabel() const { return mScreen.Label(); }

    CGUIEntryDataTable* mTable = nullptr;

private:
    bench::BenchScreen mScreen;
    std::unique_ptr<platform::IWindowSystem> mWindow;
    std::unique_ptr<CSongEntryDataTable> mModel;
    std::unique_ptr<CGUIScrollBar> mBar;
    std::vector<CEntry*> mEntries;
    alignas(16) unsigned char mControllerStandIn[16] = {};
};

void Report(benchmark::State& state, const TableWindow& table, const char* what, FrameTime total, double goal) {
    const double count = double(state.iterations());
    const FrameTime mean{total.ms / count, total.cpuMs / count};
    state.counters["frame_ms"] = mean.ms;
    state.counters["frame_cpu_ms"] = mean.cpuMs;
    state.counters["goal_ms"] = goal;
    char label[200];
    std::snprintf(label, sizeof label, "%s: %s %.3f ms, thread CPU %.3f ms (goal: at most %.0f ms): %s",
                  table.ScreenLabel(), what, mean.ms, mean.cpuMs, goal, mean.ms <= goal ? "met" : "MISSED");
    state.SetLabel(label);
}

void BM_RowsArriveFrame(benchmark::State& state) {
    for (auto _ : state) {
        TableWindow table(state.range(0));
        if (!table.Open()) {
            state.SkipWithError("no window or no table");
            return;
        }
        const FrameTime frame = table.AddRows();
        state.counters["arrival_frame_ms"] = frame.ms;
        state.counters["arrival_frame_cpu_ms"] = frame.cpuMs;
        char label[160];
        std::snprintf(label, sizeof label, "%s: the frame in which %d rows arrive: %.1f ms, thread CPU %.1f ms",
                      table.ScreenLabel(), kRows, frame.ms, frame.cpuMs);
        state.SetLabel(label);
    }
}
BENCHMARK(BM_RowsArriveFrame)->ArgName("screen")->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WheelNotchFrames(benchmark::State& state) {
    TableWindow table(state.range(0));
    if (!table.Open()) {
        state.SkipWithError("no window or no table");
        return;
    }
    table.AddRows();
    int32_t step = -kNotch;
    FrameTime total;
    for (auto _ : state) {
        const FrameTime frame = TimeFrame([&] {
            const int32_t before = table.Top();
            HandleVerticalScroll(400, 300, step);
            if (table.Top() == before) {
                step = -step;
                HandleVerticalScroll(400, 300, step);
            }
            table.Frame();
        });
        total.ms += frame.ms;
        total.cpuMs += frame.cpuMs;
    }
    Report(state, table, "a wheel frame", total, kScrollGoalMs);
}
BENCHMARK(BM_WheelNotchFrames)->ArgName("screen")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ThumbDragFrames(benchmark::State& state) {
    TableWindow table(state.range(0));
    if (!table.Open()) {
        state.SkipWithError("no window or no table");
        return;
    }
    table.AddRows();
    CGUIScrollBar& bar = table.Bar();
    const int32_t x = (bar.mThumb.left + bar.mThumb.right) / 2;
    const int32_t y0 = bar.mThumb.top + 1;
    const int32_t span = bar.mTrack.bottom - bar.mThumb.bottom;
    bar.OnMouseDown(x, y0, 0);
    int32_t offset = 0, direction = 1;
    FrameTime total;
    for (auto _ : state) {
        const FrameTime frame = TimeFrame([&] {
            offset += direction * 3;
            if (offset >= span || offset <= 0) direction = -direction;
            bar.OnMouseDrag(x, y0 + offset);
            table.Frame();
        });
        total.ms += frame.ms;
        total.cpuMs += frame.cpuMs;
    }
    bar.OnMouseUp(x, y0 + offset, 0);
    Report(state, table, "a thumb-drag frame", total, kScrollGoalMs);
}
BENCHMARK(BM_ThumbDragFrames)->ArgName("screen")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Title, artist, artist again (reversed), three times: each click is followed by the frame that
// applies it. The table's first sort, which finds no order kept from an earlier one, is reported on
// its own; so is each later click's frame, and the slowest of them.
void BM_SortClickFrames(benchmark::State& state) {
    TableWindow table(state.range(0));
    if (!table.Open()) {
        state.SkipWithError("no window or no table");
        return;
    }
    table.AddRows();
    const int32_t order[] = {kFieldTitle, kFieldArtist, kFieldArtist};
    size_t next = 0;
    FrameTime first, later, worst;
    for (auto _ : state) {
        table.ClickTitle(order[next % 3]);
        const FrameTime frame = TimeFrame([&] { table.Frame(); });
        char name[32];
        std::snprintf(name, sizeof name, "click%zu_ms", next + 1);
        state.counters[name] = frame.ms;
        std::snprintf(name, sizeof name, "click%zu_cpu_ms", next + 1);
        state.counters[name] = frame.cpuMs;
        if (next++ == 0) {
            first = frame;
            continue;
        }
        later.ms += frame.ms;
        later.cpuMs += frame.cpuMs;
        if (frame.ms > worst.ms) worst = frame;
    }
    const double laterCount = double(next > 1 ? next - 1 : 1);
    later = {later.ms / laterCount, later.cpuMs / laterCount};
    state.counters["first_ms"] = first.ms;
    state.counters["first_cpu_ms"] = first.cpuMs;
    state.counters["later_ms"] = later.ms;
    state.counters["later_cpu_ms"] = later.cpuMs;
    state.counters["worst_ms"] = std::max(first.ms, worst.ms);
    state.counters["goal_ms"] = kSortGoalMs;
    const bool met = first.ms <= kSortGoalMs && worst.ms <= kSortGoalMs;
    char label[240];
    std::snprintf(label, sizeof label,
                  "%s: the first sorting frame %.1f ms, thread CPU %.1f ms; later ones %.1f ms, thread CPU %.1f ms, "
                  "the slowest %.1f ms (goal: every one at most %.0f ms): %s",
                  table.ScreenLabel(), first.ms, first.cpuMs, later.ms, later.cpuMs, worst.ms, kSortGoalMs,
                  met ? "met" : "MISSED");
    state.SetLabel(label);
}
BENCHMARK(BM_SortClickFrames)->ArgName("screen")->Arg(0)->Iterations(9)->Unit(benchmark::kMillisecond);

// After a sort by title and one by artist: one song's title edited, then a click on the title column
// (the edited field is sorted by); one song's tempo edited, then a click on the artist column (a sort
// that reads no tempo). Each click's frame is timed; the two kinds are reported apart.
void BM_SortAfterEditFrames(benchmark::State& state) {
    TableWindow table(state.range(0));
    if (!table.Open()) {
        state.SkipWithError("no window or no table");
        return;
    }
    table.AddRows();
    for (int32_t field : {kFieldTitle, kFieldArtist}) {
        table.ClickTitle(field);
        table.Frame();
    }
    size_t next = 0;
    FrameTime edited, other;
    double editedCount = 0, otherCount = 0, worst = 0;
    for (auto _ : state) {
        CSongInfo* song = table.SongAt(next * 7919);
        const bool title = next++ % 2 == 0;
        if (title)
            song->SetTitle(u"Edited " + std::u16string(1, char16_t(u'a' + next % 26)));
        else
            song->SetTempo(90.0 + double(next % 50));
        table.ClickTitle(title ? kFieldTitle : kFieldArtist);
        const FrameTime frame = TimeFrame([&] { table.Frame(); });
        FrameTime& sum = title ? edited : other;
        sum.ms += frame.ms;
        sum.cpuMs += frame.cpuMs;
        (title ? editedCount : otherCount) += 1;
        worst = std::max(worst, frame.ms);
    }
    edited = {edited.ms / std::max(editedCount, 1.0), edited.cpuMs / std::max(editedCount, 1.0)};
    other = {other.ms / std::max(otherCount, 1.0), other.cpuMs / std::max(otherCount, 1.0)};
    state.counters["edited_field_ms"] = edited.ms;
    state.counters["edited_field_cpu_ms"] = edited.cpuMs;
    state.counters["other_field_ms"] = other.ms;
    state.counters["other_field_cpu_ms"] = other.cpuMs;
    state.counters["worst_ms"] = worst;
    state.counters["goal_ms"] = kSortGoalMs;
    char label[240];
    std::snprintf(label, sizeof label,
                  "%s: sorting by the edited title %.1f ms, thread CPU %.1f ms; by artist after a tempo edit %.1f ms, "
                  "thread CPU %.1f ms; the slowest %.1f ms (goal: every one at most %.0f ms): %s",
                  table.ScreenLabel(), edited.ms, edited.cpuMs, other.ms, other.cpuMs, worst, kSortGoalMs,
                  worst <= kSortGoalMs ? "met" : "MISSED");
    state.SetLabel(label);
}
BENCHMARK(BM_SortAfterEditFrames)->ArgName("screen")->Arg(0)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
