// The background analysis of one fresh 5-minute MP3 on one core, as a deck load runs it: the song
// made by the library's song factory with its info read, the frame scan of its stream, then one
// overview filler driven step by step on this thread (overview, loudness, tempo and grid; the
// decoding is the filler's own reader, which has no thread of its own here) up to its end. No tag
// write is queued: there is no song writer in this program.
//
// The goal: the whole analysis takes at most 0.3 % of the track's duration on one core. The
// "of_duration" counter is that fraction (CPU seconds of this thread per second of audio, so that
// other work on the machine does not inflate it); "wall_of_duration" is the same on the wall clock,
// and the scan's own share is shown apart. The goal is shown, not enforced.
//
// The track is made at start with sox and lame in a temporary folder that is removed at exit: a
// 125 BPM kick and off-beat hi-hat over a tremolo chord, 320 kbit/s joint stereo, 44.1 kHz.
// The process is pinned to the core it starts on, and "other_threads_cpu_s" (CPU time of the
// process outside this thread) shows that nothing of the analysis ran on another thread.
#include "BenchTrack.h"
#include "InspectSong.h"

#include "core/MessageBus.h"
#include "media/SongInfo.h"
#include "metadata/OverviewFiller.h"
#include "metadata/SongOverview.h"

#include <benchmark/benchmark.h>
#include <sched.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

constexpr double kTrackSeconds = 300.0;
constexpr double kGoalFraction = 0.003;

const BenchTrack& Track() {
    static const BenchTrack track("velmar-analysis-XXXXXX", 1);
    return track;
}

double CpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Keeps the calling thread on the core it runs on for the life of the object.
class PinnedToOneCore {
public:
    PinnedToOneCore() {
        CPU_ZERO(&mBefore);
        if (sched_getaffinity(0, sizeof mBefore, &mBefore) != 0) return;
        const int cpu = sched_getcpu();
        if (cpu < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        mPinned = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~PinnedToOneCore() {
        if (mPinned) sched_setaffinity(0, sizeof mBefore, &mBefore);
    }
    PinnedToOneCore(const PinnedToOneCore&) = delete;
    PinnedToOneCore& operator=(const PinnedToOneCore&) = delete;
    bool IsPinned() const { return mPinned; }

private:
    cpu_set_t mBefore;
    bool mPinned = false;
};

struct RunResult {
    bool done = false;
    double tempo = 0.0;
    float filledPercent = 0.0f;
    int32_t blocksRead = 0;
};

void BM_AnalyseMp3(benchmark::State& state) {
    const std::string& path = Track().Path();
    if (path.empty()) {
        state.SkipWithError("could not make the 5-minute track with sox and lame");
        return;
    }
    const PinnedToOneCore pin;
    if (!pin.IsPinned()) {
        state.SkipWithError("could not pin the benchmark to one core");
        return;
    }
    // One filler for every run, as a deck keeps its filler from song to song.
    const BlockGeometry geometry = COverviewFiller::MakeGeometry();
    COverviewFiller filler(&geometry);
    filler.mYieldToDecks = false;
    filler.OnMessage(kSetAutoBpmButton, 1, 0);
    filler.OnMessage(kSetBeatGridButton, 1, 0);

    double cpu = 0.0, wall = 0.0, scanCpu = 0.0, otherCpu = 0.0, length = 0.0;
    RunResult result;
    for (auto _ : state) {
        const auto wall0 = std::chrono::steady_clock::now();
        const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double thread0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        {
            // A new song each time: an analysed song would not be read again.
            CHeldSong song(MakeSongForFile(path));
            CSongOverview* overview = song ? song->GetOverview() : nullptr;
            const bool scanned = song && ScanSongStream(song.get());
            scanCpu += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
            if (scanned) {
                filler.SetSong(song.get());
                filler.SetEnabled(true);
                filler.RunToRest(INT32_MAX);
            }
            result.done = scanned && filler.GetState() == COverviewFiller::kDone;
            result.blocksRead = filler.GetBlocksRead();
            result.tempo = song ? song->mTempo.load() : 0.0;
            result.filledPercent = overview ? overview->GetFilledPercent() : 0.0f;
            length = song && song->mSampleRate > 0.0 ? song->mLengthFrames / song->mSampleRate : 0.0;
            filler.SetSong(nullptr);
            if (overview) overview->Release();
        }
        const double thread = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - thread0;
        const double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        cpu += thread;
        otherCpu += process - thread;
        wall += seconds;
        state.SetIterationTime(seconds);
        // Stands in for the frame tick that would deliver the filler's posted messages.
        DiscardPostedMessages();
        if (!result.done) {
            state.SkipWithError("the analysis did not complete");
            break;
        }
    }
    if (state.error_occurred()) return;
    const double n = static_cast<double>(state.iterations());
    const double duration = length > 0.0 ? length : kTrackSeconds;
    const double fraction = cpu / n / duration;
    state.counters["track_s"] = duration;
    state.counters["cpu_s"] = cpu / n;
    state.counters["of_duration"] = fraction;
    state.counters["wall_of_duration"] = wall / n / duration;
    state.counters["scan_of_duration"] = scanCpu / n / duration;
    state.counters["goal"] = kGoalFraction;
    state.counters["other_threads_cpu_s"] = otherCpu / n;
    state.counters["bpm"] = result.tempo;
    state.counters["overview_pct"] = result.filledPercent;
    state.counters["blocks_read"] = result.blocksRead;
    char label[96];
    std::snprintf(label, sizeof label, "%.2f %% of the track's duration (goal: at most %.1f %%)", 100.0 * fraction,
                  100.0 * kGoalFraction);
    state.SetLabel(label);
}

}  // namespace

BENCHMARK(BM_AnalyseMp3)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(5.0);
