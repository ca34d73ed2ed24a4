// A folder scan as the program runs it: 20 000 small tagged MP3 files in 2 000 folders (made at
// bench time as the library benchmarks' files are, LibraryFolder.h), added to the library with a
// crate of their own while their volume's library is loaded. The scanner's worker lists them; the
// frame tick, every 16 ms as the window's 60 Hz timer gives it, delivers the posted messages and
// runs the background tasks' steps (the library's tag reader and the folder scanner, in the
// program's order, as many as the tick's time allows), the scanner's step being one import slice;
// the tag reader reads each new song's tags on its own worker. Measured: files per second until
// every file is imported and its tags read (as the user sees the scan end), and until every file is
// imported; the longest frame tick's work, on the clock and in the GUI thread's own CPU time; how
// many ticks imported songs, and how many ticks went over the goal. The goals (not enforced, in the label): at least 10 000 files per
// second, no tick's work over 4 ms. What the window's own receivers do with the messages is not
// part of it.
#include "LibraryFolder.h"
#include "ThreadCpu.h"
#include "core/BackgroundTask.h"
#include "library/Crate.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace benchlibrary;

constexpr int kFiles = 20000;
constexpr auto kFramePeriod = std::chrono::milliseconds(16);
constexpr double kGoalFilesPerSecond = 10000.0;
constexpr double kGoalSliceMs = 4.0;

// The time the calling thread has spent ready to run while waiting for a core (the kernel's run
// queue delay): of a tick's wall time, what neither its own work nor a wait of its own took.
double ThreadRunDelayMs() {
    std::FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
    if (!file) return 0.0;
    unsigned long long running = 0, waiting = 0;
    const bool read = std::fscanf(file, "%llu %llu", &running, &waiting) == 2;
    std::fclose(file);
    return read ? static_cast<double>(waiting) / 1e6 : 0.0;
}

// The calling thread's context switches: those it made itself by waiting (a lock, a read, a fault
// from a file) and those the scheduler made by taking its core.
struct Switches {
    long waited = 0;
    long preempted = 0;
};
Switches ThreadSwitches() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

struct Tree : BenchVolume {
    Tree() : BenchVolume("folder-scan") {
        if (!MakeTaggedMp3Files(volume + "/Music", base, 0, kFiles)) files = 0;
    }
    int files = kFiles;
};

void BM_ScanAndImport20000Files(benchmark::State& state) {
    static Tree tree;
    if (tree.files == 0) return state.SkipWithError("lame made no MP3 frames");
    double files = 0.0, seconds = 0.0, importSeconds = 0.0, longestSliceMs = 0.0, longestSliceCpuMs = 0.0, frames = 0.0,
           importFrames = 0.0, slowFrames = 0.0, slowCpuFrames = 0.0;
    // Where a slow tick's wall time went besides its own work: waiting for a core (queued) or
    // asleep (a lock, a read, a fault from a file), with the switches of either kind.
    double longestQueuedMs = 0.0, longestAsleepMs = 0.0, slowQueuedMs = 0.0, slowAsleepMs = 0.0, slowWaits = 0.0,
           slowPreemptions = 0.0;
    for (auto _ : state) {
        gBackgroundTaskManager = new CBackgroundTaskManager;
        MakeManagers();
        LoadVolume(tree.volume);
        const auto start = std::chrono::steady_clock::now();
        gDatabaseManager->AddFolderToLibrary(platform::FileNameFromUtf8(tree.volume + "/Music"), u"Bench", true);
        CDirectoryReaderManager* scanner = gDatabaseManager->GetFolderScanner();
        auto nextFrame = start;
        double imported = 0.0;
        int32_t songsBefore = 0;
        do {
            std::this_thread::sleep_until(nextFrame);
            const double queuedStart = ThreadRunDelayMs();
            const Switches switchesStart = ThreadSwitches();
            const auto sliceStart = std::chrono::steady_clock::now();
            nextFrame = std::max(nextFrame + kFramePeriod, sliceStart);
            const double cpuStart = bench::ThreadCpuMs();
            DispatchPostedMessages();
            gBackgroundTaskManager->RunStep();
            const double sliceCpuMs = bench::ThreadCpuMs() - cpuStart;
            longestSliceCpuMs = std::max(longestSliceCpuMs, sliceCpuMs);
            const auto sliceEnd = std::chrono::steady_clock::now();
            const double sliceMs = std::chrono::duration<double, std::milli>(sliceEnd - sliceStart).count();
            const double queuedMs = ThreadRunDelayMs() - queuedStart;
            const Switches switchesEnd = ThreadSwitches();
            const double asleepMs = std::max(0.0, sliceMs - sliceCpuMs - queuedMs);
            if (sliceMs > longestSliceMs) {
                longestQueuedMs = queuedMs;
                longestAsleepMs = asleepMs;
            }
            longestSliceMs = std::max(longestSliceMs, sliceMs);
            if (sliceMs > kGoalSliceMs) {
                slowFrames += 1.0;
                slowQueuedMs += queuedMs;
                slowAsleepMs += asleepMs;
                slowWaits += static_cast<double>(switchesEnd.waited - switchesStart.waited);
                slowPreemptions += static_cast<double>(switchesEnd.preempted - switchesStart.preempted);
            }
            if (sliceCpuMs > kGoalSliceMs) slowCpuFrames += 1.0;
            frames += 1.0;
            // A tick that brought songs into the library ran an import slice (the tag reader's
            // step may have come first).
            const int32_t count = gDatabaseManager->GetSongDatabase()->GetCount();
            if (count > songsBefore) importFrames += 1.0;
            songsBefore = count;
            if (imported == 0.0 && !scanner->IsBusy()) imported = std::chrono::duration<double>(sliceEnd - start).count();
        } while (!ScanDone());
        DispatchPostedMessages();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(elapsed);
        CCrate* crate = gCrateManager->FindCrateByName(u"Bench");
        const int32_t found = gDatabaseManager->GetSongDatabase()->GetCount();
        if (found != kFiles || !crate || crate->GetCount() != found) state.SkipWithError("files missing");
        files += found;
        seconds += elapsed;
        importSeconds += imported > 0.0 ? imported : elapsed;
        state.PauseTiming();
        UnloadLibrary(tree.volume);
        delete gBackgroundTaskManager;
        gBackgroundTaskManager = nullptr;
        DispatchPostedMessages();
        fs::remove_all(tree.volume + "/_Velmar_");
        fs::create_directories(tree.volume + "/_Velmar_");
        state.ResumeTiming();
    }
    const double rate = seconds > 0.0 ? files / seconds : 0.0;
    state.counters["files_per_s"] = rate;
    state.counters["imported_files_per_s"] = importSeconds > 0.0 ? files / importSeconds : 0.0;
    state.counters["longest_slice_ms"] = longestSliceMs;
    state.counters["longest_slice_cpu_ms"] = longestSliceCpuMs;
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    // The ticks that imported songs.
    state.counters["import_frames"] = benchmark::Counter(importFrames, benchmark::Counter::kAvgIterations);
    // The ticks over the goal, on the clock and in the thread's own time: the frames the user sees
    // late, of which the longest tells only the worst.
    state.counters["ticks_over_goal"] = benchmark::Counter(slowFrames, benchmark::Counter::kAvgIterations);
    state.counters["ticks_over_goal_cpu"] = benchmark::Counter(slowCpuFrames, benchmark::Counter::kAvgIterations);
    state.counters["longest_tick_queued_ms"] = longestQueuedMs;
    state.counters["longest_tick_asleep_ms"] = longestAsleepMs;
    state.counters["slow_ticks_queued_ms"] = benchmark::Counter(slowQueuedMs, benchmark::Counter::kAvgIterations);
    state.counters["slow_ticks_asleep_ms"] = benchmark::Counter(slowAsleepMs, benchmark::Counter::kAvgIterations);
    state.counters["slow_ticks_waits"] = benchmark::Counter(slowWaits, benchmark::Counter::kAvgIterations);
    state.counters["slow_ticks_preemptions"] = benchmark::Counter(slowPreemptions, benchmark::Counter::kAvgIterations);
    char label[200];
    std::snprintf(label, sizeof label, "%.0f files/s, longest tick %.1f ms (goal: at least %.0f files/s, no tick over %.0f ms): %s",
                  rate, longestSliceMs, kGoalFilesPerSecond, kGoalSliceMs,
                  rate >= kGoalFilesPerSecond && longestSliceMs <= kGoalSliceMs ? "met" : "MISSED");
    state.SetLabel(label);
}
BENCHMARK(BM_ScanAndImport20000Files)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
