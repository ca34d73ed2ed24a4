// Loading a volume's library: a library folder whose "database V2" holds 100 000 songs, read by its
// drive container into the song database (the goal is at most 1 s on one core).
#include "LibraryFolder.h"
#include "library/SongDatabase.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

using namespace benchlibrary;

void BM_LoadLibraryOf100000Songs(benchmark::State& state) {
    static Library library;
    const uint16_t driveId = CDatabaseManager::GetDriveIdForRoot(platform::FileNameFromUtf8(library.volume + "/"));
    for (auto _ : state) {
        MakeManagers();
        const auto start = std::chrono::steady_clock::now();
        LoadVolume(library, driveId);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (gDatabaseManager->GetSongDatabase()->GetCount() != kSongs) state.SkipWithError("songs missing");
        state.PauseTiming();
        UnloadLibrary(driveId);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadLibraryOf100000Songs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
