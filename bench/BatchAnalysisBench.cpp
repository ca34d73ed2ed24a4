// The batch analysis of twenty 5-minute MP3s with every core: the batch analyser with one worker per
// processor (each with its filler and the filler's reader thread), stepped on this thread as the
// GUI thread's ticks step it, and the song writer writing every analysed song back to its file. The
// songs are made by the song factory with their info read, as the library holds them, and queued;
// the run ends when every song is analysed and written.
//
// Counters: "wall_s", the run's wall-clock time; "of_duration_per_core", that time times the number
// of workers over the audio's whole duration (the share of each core's time the analysis of one
// second of audio takes); "cpu_s", the CPU time of the whole process; "cpu_of_duration", that over
// the audio's duration. The tracks are made at start with sox and lame in a temporary folder that is
// removed at exit: the analysis benchmark's track (BenchTrack.h), copied twenty times.
#include "BenchTrack.h"
#include "core/MessageBus.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "metadata/BatchAnalyserManager.h"
#include "metadata/OverviewFiller.h"
#include "metadata/SongWriterManager.h"
#include "platform/FileNames.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kSongs = 20;
constexpr double kTrackSeconds = 300.0;

const BenchTrack& Tracks() {
    static const BenchTrack tracks("velmar-batch-XXXXXX", kSongs);
    return tracks;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void BM_BatchAnalysis(benchmark::State& state) {
    const std::vector<std::string>& paths = Tracks().Paths();
    if (paths.size() != kSongs) {
        state.SkipWithError("could not make the 5-minute tracks with sox and lame");
        return;
    }
    const BlockGeometry geometry = COverviewFiller::MakeGeometry();
    double wall = 0.0, cpu = 0.0, duration = 0.0;
    int32_t workers = 0;
    bool complete = true;
    for (auto _ : state) {
        gSongWriterManager = new CSongWriterManager;
        auto* manager = new CBatchAnalyserManager(&geometry);
        workers = static_cast<int32_t>(manager->GetWorkers().size());
        // As the batch-analysis panel sets them at start-up.
        BroadcastMessage(kSetBeatGridButton, 1, 0);
        BroadcastMessage(kSetAutoBpmButton, 1, 0);
        std::vector<CSongInfo*> songs;
        duration = 0.0;
        for (const std::string& path : paths) {
            CSongInfo* song = CreateSongForPath(0, platform::FileNameFromUtf8(path), false, false, false);
            if (!song) continue;
            song->AddRef();
            song->ReadInfo();
            songs.push_back(song);
            manager->AddSong(song);
        }
        const double cpu0 = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        manager->SetRunning(true);
        // The frame tick: the manager's task, the writer's task and the posted messages.
        while (manager->IsRunning() || gSongWriterManager->CountPending() > 0) {
            if (manager->IsRunning()) manager->Run();
            gSongWriterManager->Run();
            DispatchPostedMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += ProcessCpuSeconds() - cpu0;
        wall += seconds;
        state.SetIterationTime(seconds);
        for (CSongInfo* song : songs) {
            complete = complete && song->mOverviewComplete && song->mHasAutoGain;
            duration += song->mSampleRate > 0.0 ? song->mLengthFrames / song->mSampleRate : kTrackSeconds;
        }
        delete manager;
        delete gSongWriterManager;
        gSongWriterManager = nullptr;
        for (CSongInfo* song : songs) song->Release();
        DiscardPostedMessages();
    }
    if (!complete) {
        state.SkipWithError("a song was not analysed");
        return;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["songs"] = kSongs;
    state.counters["workers"] = workers;
    state.counters["audio_s"] = duration;
    state.counters["wall_s"] = wall / n;
    state.counters["of_duration_per_core"] = wall / n * workers / duration;
    state.counters["cpu_s"] = cpu / n;
    state.counters["cpu_of_duration"] = cpu / n / duration;
    char label[128];
    std::snprintf(label, sizeof label, "%.1f s for %.0f s of audio on %d cores: %.2f %% of the duration per core",
                  wall / n, duration, workers, 100.0 * wall / n * workers / duration);
    state.SetLabel(label);
}

}  // namespace

BENCHMARK(BM_BatchAnalysis)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(2);
