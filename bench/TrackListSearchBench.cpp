// The library's track list of 100 000 songs searched through its search box: the songs of a library
// the program made from tagged MP3 files (LibraryFolder.h), loaded into the song database that the
// table shows, with the library panel's search fields. A word is typed letter by letter into the
// empty box and deleted letter by letter again, each letter one frame (the table's update, which
// narrows the rows, then its rows drawn into a 1920 x 1080 canvas, drawn once before the first letter
// as the shown list is), once the list made its search index (off the GUI thread, in the time before
// anyone types; that time is reported too). The first letter searches the whole library; it is
// reported on its own, beside the slowest letter of all, on the wall clock and in the thread's own CPU
// time. The goal, shown in the label (not enforced): at most 10 ms a letter. The memory the search
// index took is reported too: the process's resident memory once the index is in, less what it was
// as the rows arrived.
#include "LibraryFolder.h"
#include "ThreadCpu.h"
#include "gui/Canvas.h"
#include "gui/CanvasText.h"
#include "gui/GUIEditBox.h"
#include "gui/LibraryMetrics.h"
#include "gui/library/GUISongContainer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

// The process's resident memory in MiB.
double ResidentMiB() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr double kGoalMs = 10.0;

void BM_TrackListSearchTyping(benchmark::State& state) {
    static benchlibrary::Library library;
    InitCanvas(CBigRect(0, kHeight, 0, kWidth));
    InitLibraryTextMetrics();
    SetEntryTextMeasure(&GetTextWidth);
    benchlibrary::MakeManagers();
    {
        CGUIEditBox box;
        auto table = std::make_unique<CGUISongContainer>(CGUISongContainer::kKindDatabase);
        table->GetSongModel()->ResetColumns();
        table->SetBounds(0, 0, kWidth, 0);
        table->mViewport = CBigRect(0, kHeight, 0, kWidth);
        table->SetSearchBox(&box);
        // The library panel's search fields: all but the video track.
        table->SetSearchFields(true, true, true, true, true, true, true, true, true, true, false, true, true);
        table->SetSongList(gDatabaseManager->GetSongDatabase());
        benchlibrary::LoadVolume(library.volume);
        table->Update();
        // The list is on screen before anyone types into its search box: the first drawing of the
        // window (fonts, glyphs, the canvas) is not a letter's cost.
        BeginDrawToTarget();
        table->DrawContent(table->mViewport);
        EndDrawToTarget();
        if (table->GetRowCount() != benchlibrary::kSongs) state.SkipWithError("rows missing");
        // Nobody types in the instant the rows show: the list makes its search index off the GUI
        // thread meanwhile, its updates going on at the frame rate until the index is in. How long
        // that took from the rows' arrival is reported beside the letters.
        const auto arrived = std::chrono::steady_clock::now();
        const double residentAtRows = ResidentMiB();
        while (table->IsMakingSearchIndex()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
            table->Update();
        }
        const double indexMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - arrived).count();
        const double indexMiB = ResidentMiB() - residentAtRows;

        const std::u16string word = u"midnight";
        double slowest = 0, firstLetter = 0, slowestCpu = 0, firstLetterCpu = 0, lastCpu = 0;
        size_t slowestText = 0;
        auto frame = [&](const std::u16string& text) {
            box.SetText(text);
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = bench::ThreadCpuMs();
            table->Update();
            BeginDrawToTarget();
            table->DrawContent(table->mViewport);
            EndDrawToTarget();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            lastCpu = bench::ThreadCpuMs() - cpuStart;
            slowestCpu = std::max(slowestCpu, lastCpu);
            if (ms > slowest) {
                slowest = ms;
                slowestText = text.size();
            }
            return ms;
        };
        for (auto _ : state) {
            double total = 0;
            for (size_t n = 1; n <= word.size(); ++n) {
                const double ms = frame(word.substr(0, n));
                if (n == 1) {
                    firstLetter = std::max(firstLetter, ms);
                    firstLetterCpu = std::max(firstLetterCpu, lastCpu);
                }
                total += ms;
            }
            for (size_t n = word.size(); n-- > 0;) total += frame(word.substr(0, n));
            state.SetIterationTime(total / 1000.0);
        }
        state.counters["first_letter_ms"] = firstLetter;
        state.counters["slowest_letter_ms"] = slowest;
        state.counters["index_made_ms"] = indexMs;
        state.counters["index_resident_MiB"] = indexMiB;
        state.counters["first_letter_cpu_ms"] = firstLetterCpu;
        state.counters["slowest_letter_cpu_ms"] = slowestCpu;
        state.counters["goal_ms"] = kGoalMs;
        char label[200];
        std::snprintf(label, sizeof label, "first letter %.2f ms, slowest letter %.2f ms at %zu letters (goal: at most %.0f ms): %s",
                      firstLetter, slowest, slowestText, kGoalMs, slowest <= kGoalMs ? "met" : "MISSED");
        state.SetLabel(label);
        table.reset();
    }
    benchlibrary::UnloadLibrary(library.volume);
    SetEntryTextMeasure(nullptr);
    FreeCanvas();
}
BENCHMARK(BM_TrackListSearchTyping)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
