// The library's track list of 100 000 songs, filling a 1920 x 1080 window as the program shows it:
// the table of the song database with the default columns, its search box and the program's
// search fields, the songs those of a library the program made from tagged MP3 files
// (LibraryFolder.h), loaded by its volume's drive container after the table was made. Timed: the
// first frame after the load (the rows arrive: pulled from the library's log, sorted, indexed for
// the search, laid out, and drawn), the frame after it and the frames that measure the columns'
// cells until the columns take their widths, frames scrolled by wheel notches through the mouse
// routing and by a drag of the scroll bar's thumb, the frame that applies a click on each sortable
// column's title (and a second click on it, which reverses the order), and
// the frames that apply a sort after one song's title or tempo was edited. One frame is the table's
// tick and the table drawn into the canvas and flushed to the window. The goals, shown against the
// measured times in the labels (not enforced): at most 50 ms for each of the first two frames with
// the rows and for each sorting frame, at most 4 ms a scrolled frame. Each time is given on the wall
// clock and in the thread's own CPU time, the first frames' with the page faults they took (each first
// touch of fresh memory is one), and the process's resident memory once the rows show. The window is SDL's, on its dummy driver or on a virtual
// X screen (argument "screen", BenchScreen.h).
#include "BenchScreen.h"
#include "MessageIds.h"
#include "LibraryFolder.h"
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
#include "gui/GUIEditBox.h"
#include "gui/library/GUISongContainer.h"
#include "library/EntryDataTable.h"
#include "gui/CanvasText.h"
#include "media/SongInfo.h"
#include "platform/Window.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr double kScrollGoalMs = 4.0;
constexpr double kSortGoalMs = 50.0;
constexpr double kRowsGoalMs = 50.0;
constexpr int32_t kNotch = 32;
constexpr int32_t kBarWidth = 14;

constexpr std::string_view kLayout = R"(<CGUIVerticalFlowContainer id="Base Panel"/>)";

// The process's resident memory in MiB (0 when it cannot be read).
double ResidentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A frame's wall time, the GUI thread's CPU time in it and the page faults it took.
struct FrameTime {
    double ms = 0;
    double cpuMs = 0;
    long faults = 0;
};

template <typename Work>
FrameTime TimeFrame(Work&& work) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = bench::ThreadCpuMs();
    const long faultsStart = bench::ThreadMinorFaults();
    work();
    return {Since(start), bench::ThreadCpuMs() - cpuStart, bench::ThreadMinorFaults() - faultsStart};
}

// The window, the canvas, the layout with the library's track list, for one benchmark run; the
// library's managers live as long as it.
class TableWindow {
public:
    explicit TableWindow(int64_t screen) : mScreen(screen, kWidth, kHeight) {}

    bool Open() {
        mWindow = platform::CreateSdlWindowSystem();
        if (!mScreen.Ok() || !mWindow->Open() || !mWindow->CreateMainWindow("table", kWidth, kHeight)) return false;
        mWindow->ShowMainWindow();
        gGUIWindow = mWindow.get();
        InitCanvas(CBigRect(0, kHeight, 0, kWidth));
        InitLibraryTextMetrics();
        gWindowDC = mWindow.get();
        SetEntryTextMeasure(&GetTextWidth);
        // The flush only asks whether the central controller exists.
        gScratch = reinterpret_cast<CScratch*>(mControllerStandIn);
        gLayoutManager = new CGUILayoutManager(CBigRect(0, kHeight, 0, kWidth), kLayout);
        auto* root = dynamic_cast<CGUIContainer*>(gLayoutManager->GetRoot());
        if (!root) return false;
        benchlibrary::MakeManagers();
        mTable = new CGUISongContainer(CGUISongContainer::kKindDatabase);
        mTable->GetSongModel()->ResetColumns();
        mTable->SetSongList(gDatabaseManager->GetSongDatabase());
        mTable->SetSearchBox(&mSearchBox);
        // The library panel's search fields: all but the video track.
        mTable->SetSearchFields(true, true, true, true, true, true, true, true, true, true, false, true, true);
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
        CSongDatabase::FreeSnapshot(mSongs);
        if (gDatabaseManager) benchlibrary::UnloadLibrary(mLibrary.volume);
        SetEntryTextMeasure(nullptr);
        gScratch = nullptr;
        gWindowDC = nullptr;
        FreeCanvas();
        gGUIWindow = nullptr;
    }

    // The library's volume loaded (untimed, its drive container's thread logs the songs into the
    // library) and the end of its import told (as the program's tag reader does: the database's table
    // measures its columns only after it), then the frame that shows the rows, timed.
    FrameTime AddRows() {
        benchlibrary::LoadVolume(mLibrary.volume);
        mTable->OnMessage(kImportFinished, 0, 0);
        const FrameTime frame = TimeFrame([&] { Frame(); });
        mSongs = gDatabaseManager->GetSongDatabase()->Snapshot();
        return frame;
    }
    int32_t RowCount() const { return static_cast<int32_t>(mTable->GetRowCount()); }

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
    // The shown columns whose title click sorts.
    std::vector<int32_t> SortableColumns() const {
        std::vector<int32_t> ids;
        for (CGUIEntryDataColumn* element : mTable->GetHeader()->GetElements())
            if (GetEntryFieldComparator(element->GetColumn()->mFieldId)) ids.push_back(element->GetColumn()->mFieldId);
        return ids;
    }
    // The song of the library's nth song.
    CSongInfo* SongAt(size_t n) const { return mSongs[n % mSongs.size()]->GetSongInfo(); }
    int32_t Top() const { return mTable->GetRect().top; }
    CGUIScrollBar& Bar() const { return *mBar; }
    const char* ScreenLabel() const { return mScreen.Label(); }

    CGUISongContainer* mTable = nullptr;

private:
    benchlibrary::Library mLibrary;
    bench::BenchScreen mScreen;
    std::unique_ptr<platform::IWindowSystem> mWindow;
    CGUIEditBox mSearchBox;
    std::unique_ptr<CGUIScrollBar> mBar;
    std::vector<CSongEntry*> mSongs;
    alignas(16) unsigned char mControllerStandIn[16] = {};
};

// The rows the table drew anew in a frame, on average (the rest it copied as they were drawn).
void Report(benchmark::State& state, const TableWindow& table, const char* what, FrameTime total, double goal,
            double rowsDrawn) {
    const double count = double(state.iterations());
    const FrameTime mean{total.ms / count, total.cpuMs / count};
    state.counters["rows_drawn"] = rowsDrawn / count;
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
        state.counters["arrival_resident_MiB"] = ResidentMiB();
        if (table.RowCount() != benchlibrary::kSongs) state.SkipWithError("rows missing");
        // The frame after it, with nothing new to show, is timed too: work the first one leaves
        // falls there.
        const FrameTime next = TimeFrame([&] { table.Frame(); });
        // The frames that measure the columns' cells after it, until the columns take their widths.
        int32_t measuringFrames = 0;
        FrameTime slowest, measuring;
        while (table.mTable->IsMeasuringColumnWidths() && measuringFrames < 100000) {
            const FrameTime one = TimeFrame([&] { table.Frame(); });
            ++measuringFrames;
            measuring.ms += one.ms;
            measuring.cpuMs += one.cpuMs;
            if (one.ms > slowest.ms) slowest = one;
        }
        state.counters["measuring_frames"] = measuringFrames;
        state.counters["measuring_ms"] = measuring.ms;
        state.counters["measuring_slowest_ms"] = slowest.ms;
        state.counters["arrival_frame_ms"] = frame.ms;
        state.counters["arrival_frame_cpu_ms"] = frame.cpuMs;
        state.counters["arrival_frame_faults"] = double(frame.faults);
        state.counters["next_frame_ms"] = next.ms;
        state.counters["next_frame_cpu_ms"] = next.cpuMs;
        state.counters["next_frame_faults"] = double(next.faults);
        state.counters["goal_ms"] = kRowsGoalMs;
        char label[320];
        std::snprintf(label, sizeof label,
                      "%s: the first frame with the %d rows: %.1f ms, thread CPU %.1f ms; the next %.1f ms (goal: each at most %.0f ms): %s; "
                      "then %d frames measure the columns (%.1f ms in all, the slowest %.1f ms)",
                      table.ScreenLabel(), table.RowCount(), frame.ms, frame.cpuMs, next.ms, kRowsGoalMs,
                      std::max(frame.ms, next.ms) <= kRowsGoalMs ? "met" : "MISSED", measuringFrames, measuring.ms, slowest.ms);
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
    double rowsDrawn = 0;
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
        rowsDrawn += table.mTable->GetRowsDrawnLastFrame();
    }
    Report(state, table, "a wheel frame", total, kScrollGoalMs, rowsDrawn);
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
    double rowsDrawn = 0;
    for (auto _ : state) {
        const FrameTime frame = TimeFrame([&] {
            offset += direction * 3;
            if (offset >= span || offset <= 0) direction = -direction;
            bar.OnMouseDrag(x, y0 + offset);
            table.Frame();
        });
        total.ms += frame.ms;
        total.cpuMs += frame.cpuMs;
        rowsDrawn += table.mTable->GetRowsDrawnLastFrame();
    }
    bar.OnMouseUp(x, y0 + offset, 0);
    Report(state, table, "a thumb-drag frame", total, kScrollGoalMs, rowsDrawn);
}
BENCHMARK(BM_ThumbDragFrames)->ArgName("screen")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Every sortable column of the table's header clicked twice in turn (the second click reverses the
// order), each click followed by the frame that applies it; one iteration is one round over the
// columns. The table's first sorting frame is reported on its own; each column's slowest frame after
// it is a counter of its own, and the label names the slowest column.
void BM_SortClickFrames(benchmark::State& state) {
    TableWindow table(state.range(0));
    if (!table.Open()) {
        state.SkipWithError("no window or no table");
        return;
    }
    table.AddRows();
    const std::vector<int32_t> columns = table.SortableColumns();
    if (columns.empty()) return state.SkipWithError("no sortable column");
    std::vector<FrameTime> slowest(columns.size());
    FrameTime first;
    bool firstDone = false;
    for (auto _ : state) {
        for (size_t c = 0; c < columns.size(); ++c)
            for (int click = 0; click < 2; ++click) {
                table.ClickTitle(columns[c]);
                const FrameTime frame = TimeFrame([&] { table.Frame(); });
                if (!firstDone) {
                    first = frame;
                    firstDone = true;
                } else if (frame.ms > slowest[c].ms) {
                    slowest[c] = frame;
                }
            }
    }
    size_t worst = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
        state.counters[benchlibrary::ColumnName(columns[c]) + "_ms"] = slowest[c].ms;
        if (slowest[c].ms > slowest[worst].ms) worst = c;
    }
    state.counters["first_ms"] = first.ms;
    state.counters["first_cpu_ms"] = first.cpuMs;
    state.counters["first_faults"] = double(first.faults);
    state.counters["worst_ms"] = slowest[worst].ms;
    state.counters["worst_cpu_ms"] = slowest[worst].cpuMs;
    state.counters["goal_ms"] = kSortGoalMs;
    char label[300];
    std::snprintf(label, sizeof label,
                  "%s: %zu columns; the first sorting frame (by %s) %.1f ms, thread CPU %.1f ms; later the slowest %.1f ms, "
                  "thread CPU %.1f ms, by %s (goal: every one at most %.0f ms): %s",
                  table.ScreenLabel(), columns.size(), benchlibrary::ColumnName(columns[0]).c_str(), first.ms, first.cpuMs,
                  slowest[worst].ms, slowest[worst].cpuMs, benchlibrary::ColumnName(columns[worst]).c_str(), kSortGoalMs,
                  std::max(first.ms, slowest[worst].ms) <= kSortGoalMs ? "met" : "MISSED");
    state.SetLabel(label);
}
BENCHMARK(BM_SortClickFrames)->ArgName("screen")->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);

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
