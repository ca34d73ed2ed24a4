// Loading a volume's library: a library folder whose "database V2" holds 100 000 songs, read by its
// drive container into the song database (the goal is at most 1 s on one core).
#include "LibraryFolder.h"
#include "library/SongDatabase.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

using namespace benchlibrary;

// What the drive's thread spent on the load: its CPU time in seconds and its minor page faults,
// read from the kernel's record of the thread when the load is done (the thread lives on).
struct Usage {
    double cpu = 0.0;
    double faults = 0.0;
    // The heap the loaded library holds (not a figure of the thread, but of the whole load).
    double bytes = 0.0;
};

Usage DriveThreadUsage() {
    Usage usage;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "velmar-drive") continue;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // After the name in parentheses: state, then fields 4 to 52; minflt is 10, utime 14, stime 15.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
        if (values.size() < 13) continue;
        usage.faults += std::stod(values[7]);
        usage.cpu += (std::stod(values[11]) + std::stod(values[12])) / ticks;
    }
    return usage;
}

void BM_LoadLibraryOf100000Songs(benchmark::State& state) {
    static Library library;
    const uint16_t driveId = CDatabaseManager::GetDriveIdForRoot(platform::FileNameFromUtf8(library.volume + "/"));
    Usage spent;
    for (auto _ : state) {
        MakeManagers();
        const size_t heapBefore = mallinfo2().uordblks;
        const auto start = std::chrono::steady_clock::now();
        LoadVolume(library, driveId);
        const auto end = std::chrono::steady_clock::now();
        const Usage drive = DriveThreadUsage();
        spent.bytes += static_cast<double>(mallinfo2().uordblks - heapBefore);
        spent.cpu += drive.cpu;
        spent.faults += drive.faults;
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (gDatabaseManager->GetSongDatabase()->GetCount() != kSongs) state.SkipWithError("songs missing");
        state.PauseTiming();
        UnloadLibrary(driveId);
        state.ResumeTiming();
    }
    state.counters["drive_cpu_ms"] = benchmark::Counter(spent.cpu * 1000.0, benchmark::Counter::kAvgIterations);
    state.counters["drive_page_faults"] = benchmark::Counter(spent.faults, benchmark::Counter::kAvgIterations);
    state.counters["heap_bytes_per_song"] = benchmark::Counter(spent.bytes / kSongs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LoadLibraryOf100000Songs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
