// The program's first start after a library of 100 000 songs was written, as a user gets it: the
// real program on a virtual X screen of 1920 x 1080 with a fresh home, timed from its exec to the
// first rows its track list draws. The library is LibraryFolder.h's, on a volume of its own: the
// cached volume under an overlay mounted in a private mount namespace, so that nothing the program
// writes reaches the cache. Its pages are dropped from the page cache before each start (cold; see
// LibraryLoadBench). Needs the right to make a mount namespace (root or CAP_SYS_ADMIN); skips
// otherwise. The goal, shown in the label (not enforced): the rows within 1.05 s of the exec (the
// library's load in 1 s, the frame that shows its rows in 50 ms).
#include "LibraryFolder.h"
#include "RepeatStatistics.h"
#include "../tests/support/VirtualScreen.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr double kGoalSeconds = 1.05;
constexpr auto kLimit = std::chrono::seconds(120);

bool MayMakeMountNamespace() {
    return std::system("unshare -m --propagation private true >/dev/null 2>&1") == 0;
}

// The folders of one start's overlay: its upper and work folders and where it is mounted.
struct Overlay {
    std::string base;
    Overlay() {
        char pattern[] = "/tmp/velmar-start-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        base = pattern;
        for (const char* name : {"upper", "work", "stick"}) std::filesystem::create_directories(base + "/" + name);
    }
    ~Overlay() {
        std::error_code error;
        if (!base.empty()) std::filesystem::remove_all(base, error);
    }
    // The command that mounts the volume and then runs the program given as its last argument.
    std::vector<std::string> Launcher(const std::string& volume) const {
        const std::string mount = "mount -t overlay overlay -o 'lowerdir=" + volume + ",upperdir=" + base +
                                  "/upper,workdir=" + base + "/work' '" + base + "/stick' && exec \"$0\"";
        return {"unshare", "-m", "--propagation", "private", "sh", "-c", mount};
    }
};

void BM_FirstStartRows(benchmark::State& state) {
    static benchlibrary::Library library;
    if (!MayMakeMountNamespace()) {
        state.SkipWithError("no right to make a mount namespace (run as root)");
        return;
    }
    for (auto _ : state) {
        const double cached = benchlibrary::DropLibraryPages(library.volume + "/_Velmar_");
        Overlay overlay;
        virtualscreen::Screen screen(kWidth, kHeight);
        if (overlay.base.empty() || !screen.Ok()) {
            state.SkipWithError("Xvfb or the overlay's folder did not start");
            break;
        }
        virtualscreen::Program program(screen, VELMAR_DJ_PATH, {"JACK_NO_START_SERVER=1"},
                                       overlay.Launcher(library.volume));
        const double frame = program.WaitFirstFrame(kLimit);
        const double rows = frame < 0.0 ? -1.0 : program.WaitFirstRows(kLimit);
        if (rows < 0.0) {
            state.SkipWithError(("no rows were shown: " + program.Log()).c_str());
            break;
        }
        state.SetIterationTime(rows);
        state.counters["first_frame_ms"] = 1000.0 * frame;
        state.counters["rows_ms"] = 1000.0 * rows;
        state.counters["rss_MiB"] = program.MemoryMiB("VmRSS");
        state.counters["hwm_MiB"] = program.MemoryMiB("VmHWM");
        state.counters["cached_after_drop"] = cached;
        state.SetLabel("exec to the first rows (goal: at most " + std::to_string(kGoalSeconds).substr(0, 4) +
                       " s): " + (rows <= kGoalSeconds ? "met" : "MISSED"));
    }
}
BENCHMARK(BM_FirstStartRows)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", benchstats::Min)
    ->ComputeStatistics("max", benchstats::Max)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
