// Loading a volume's library of 100 000 songs as after a restart: the "database V2" that the
// program's own scan and exit wrote for small tagged MP3 files (LibraryFolder.h), read by the
// volume's drive container into the song database of a fresh process (this program started again
// with "--load-child"). Cold: the first load after the library's files were written, their pages
// dropped from the page cache first (synced, then posix_fadvise DONTNEED; "cached_after_drop" gives
// the part of the database file still cached then). Warm: the same fresh process with the files
// cached. The time is from the drive container's making to its loaded library; the counters give
// the child's whole run from exec, its resident memory after the load and its peak, and the drive
// thread's CPU time. The goals (not enforced, shown in the label): at most 1 s and at most 250 MB.
#include "LibraryFolder.h"
#include "library/SongDatabase.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using namespace benchlibrary;

constexpr const char* kChildFlag = "--load-child";
constexpr double kGoalSeconds = 1.0;
constexpr double kGoalMB = 250.0;

// The CPU time in seconds the drive threads spent so far.
double DriveThreadCpu() {
    double cpu = 0.0;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != "velmar-drive") continue;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // After the name in parentheses: state, then fields 4 to 52; utime is 14, stime 15.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
        if (values.size() < 13) continue;
        cpu += (std::stod(values[11]) + std::stod(values[12])) / ticks;
    }
    return cpu;
}

// A "Vm..." line of /proc/self/status in bytes.
double StatusBytes(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key))) * 1024.0;
    return 0.0;
}

// The child: one load, its figures on one line of the standard output.
int LoadChild() {
    Library library;
    MakeManagers();
    const auto start = std::chrono::steady_clock::now();
    LoadVolume(library.volume);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.6f %.0f %.0f %d %.6f\n", seconds, StatusBytes("VmRSS:"), StatusBytes("VmHWM:"),
                gDatabaseManager->GetSongDatabase()->GetCount(), DriveThreadCpu());
    std::fflush(stdout);
    // The process's end takes the library with it, as a user's quit does not wait for it here.
    std::_Exit(0);
}

struct ChildFigures {
    double loadSeconds = 0, processSeconds = 0, resident = 0, peak = 0, driveCpu = 0;
    int songs = 0;
};

// This program started again as the load's child; false when it did not answer.
bool RunChild(ChildFigures& figures) {
    int out[2];
    if (::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char self[] = "/proc/self/exe";
    char flag[] = "--load-child";
    char* argv[] = {self, flag, nullptr};
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; spawned == 0 && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    figures.processSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(out[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    return std::sscanf(text.c_str(), "%lf %lf %lf %d %lf", &figures.loadSeconds, &figures.resident, &figures.peak,
                       &figures.songs, &figures.driveCpu) == 5;
}

void LoadInFreshProcess(benchmark::State& state, bool cold) {
    const std::string libraryFolder = LibraryBase() + "/stick/_Velmar_";
    ChildFigures sum, worst;
    double cached = 0.0;
    for (auto _ : state) {
        if (cold) cached = std::max(cached, DropLibraryPages(libraryFolder));
        ChildFigures figures;
        if (!RunChild(figures)) {
            state.SkipWithError("the load's child process failed");
            return;
        }
        if (figures.songs != kSongs) {
            state.SkipWithError("songs missing");
            return;
        }
        state.SetIterationTime(figures.loadSeconds);
        sum.processSeconds += figures.processSeconds;
        sum.driveCpu += figures.driveCpu;
        worst.loadSeconds = std::max(worst.loadSeconds, figures.loadSeconds);
        worst.resident = std::max(worst.resident, figures.resident);
        worst.peak = std::max(worst.peak, figures.peak);
    }
    constexpr double kMB = 1e6;
    const auto average = benchmark::Counter::kAvgIterations;
    state.counters["process_ms"] = benchmark::Counter(sum.processSeconds * 1000.0, average);
    state.counters["drive_cpu_ms"] = benchmark::Counter(sum.driveCpu * 1000.0, average);
    state.counters["resident_MB"] = worst.resident / kMB;
    state.counters["peak_MB"] = worst.peak / kMB;
    state.counters["database_MB"] = static_cast<double>(std::filesystem::file_size(libraryFolder + "/database V2")) / kMB;
    if (cold) state.counters["cached_after_drop"] = cached;
    char label[200];
    const bool met = worst.loadSeconds <= kGoalSeconds && worst.resident / kMB <= kGoalMB;
    std::snprintf(label, sizeof label, "%s: slowest %.0f ms, resident %.0f MB (goal: at most %.0f ms and %.0f MB): %s",
                  cold ? "cold" : "warm", worst.loadSeconds * 1000.0, worst.resident / kMB, kGoalSeconds * 1000.0, kGoalMB,
                  met ? "met" : "MISSED");
    state.SetLabel(label);
}

void BM_LoadLibraryOf100000SongsCold(benchmark::State& state) { LoadInFreshProcess(state, true); }
BENCHMARK(BM_LoadLibraryOf100000SongsCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadLibraryOf100000SongsWarm(benchmark::State& state) { LoadInFreshProcess(state, false); }
BENCHMARK(BM_LoadLibraryOf100000SongsWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The benchmarks, or with "--load-child" the load in a fresh process.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], kChildFlag) == 0) return LoadChild();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
