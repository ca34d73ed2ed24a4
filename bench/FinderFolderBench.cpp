// The library's file browser selecting a folder of 10 000 files: the folder listed, its names
// sorted in the natural order, the new column's width measured over every name, and the browser's
// first draw with the new column. The time column is one selection; the goal is at most 100 ms,
// shown against the measured time in the label (not enforced). Drawn into the canvas, without a
// window.
#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/Canvas.h"
#include "gui/GUIPanel.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUIFinder.h"
#include "gui/library/GUIFinderElement.h"
#include "platform/Volumes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int32_t kFiles = 10000;
constexpr double kGoalMs = 100.0;

// A home whose Music folder holds an empty folder "a" and the folder "big" of 10 000 song files
// with numbered names, made once and removed at the end.
class BigFolder {
public:
    BigFolder() : mRoot(fs::temp_directory_path() / ("finder-bench-" + std::to_string(::getpid()))) {
        fs::create_directories(mRoot / "Music" / "a");
        fs::create_directories(mRoot / "Music" / "big");
        for (int32_t i = 0; i < kFiles; ++i)
            std::ofstream(mRoot / "Music" / "big" / ("Track " + std::to_string(kFiles - i) + " of the long set.mp3"));
        platform::VolumeSources sources;
        sources.home = mRoot.string();
        sources.configHome = (mRoot / "config").string();
        platform::SetVolumeSources(sources);
    }
    ~BigFolder() {
        platform::ResetVolumeSources();
        std::error_code ignored;
        fs::remove_all(mRoot, ignored);
    }

private:
    fs::path mRoot;
};

void BM_SelectFolderOf10000Files(benchmark::State& state) {
    BigFolder folder;
    InitCanvas(CBigRect(0, 1080, 0, 1920));
    InitLibraryTextMetrics();
    double total = 0;
    {
        auto finder = std::make_unique<CGUIFinder>();
        CGUIPanel outer;
        outer.SetHorizontalScrollBar(true);
        outer.SetContent(finder.get());
        outer.SetBounds(0, 600, 1920, 480);
        CFinderTree& folders = finder->GetTree(1);
        auto choose = [&](int32_t row) {
            folders.Select(folders.NodeAt(row), true, true);
            finder->TrimColumns(1);
        };
        for (auto _ : state) {
            choose(0);  // "a": the big folder's listing goes
            const auto start = std::chrono::steady_clock::now();
            choose(1);  // "big"
            BeginDrawToTarget();
            finder->Draw();
            EndDrawToTarget();
            total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            if (finder->GetTree(2).GetCount() != kFiles) state.SkipWithError("the folder was not listed whole");
        }
        outer.SetContent(nullptr);
        finder.reset();
    }
    FreeCanvas();
    const double ms = state.iterations() ? total / double(state.iterations()) : 0.0;
    state.counters["select_ms"] = ms;
    state.counters["goal_ms"] = kGoalMs;
    char label[128];
    std::snprintf(label, sizeof label, "%.1f ms a selection (goal: at most %.0f ms): %s", ms, kGoalMs,
                  ms <= kGoalMs ? "met" : "MISSED");
    state.SetLabel(label);
}
BENCHMARK(BM_SelectFolderOf10000Files)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
