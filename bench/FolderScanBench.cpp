// Folder scans: 20 000 small audio files in 200 folders, made at bench time, scanned by the
// scanner's worker and imported into the library and a crate in the window's 2 ms slices, run back
// to back (the goals: at least 10 000 files per second, and no frame tick's slice longer than 4 ms,
// Release).
#include "BenchVolume.h"
#include "ThreadCpu.h"
#include "core/MessageBus.h"
#include "library/Crate.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/FolderScan.h"
#include "library/SongDatabase.h"
#include "platform/FileNames.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;
constexpr const char* kExtensions[] = {".mp3", ".wav", ".aif", ".ogg"};

struct Tree : BenchVolume {
    Tree() : BenchVolume("folder-scan") {
        for (int folder = 0; folder < kFolders; ++folder) {
            const std::string path = volume + "/Music/Artist " + std::to_string(folder / 10) + "/Album " + std::to_string(folder);
            fs::create_directories(path);
            for (int file = 0; file < kFilesPerFolder; ++file)
                std::ofstream(path + "/" + std::to_string(file) + " Track" + kExtensions[file % 4]) << "RIFF";
        }
    }
};

void BM_ScanAndImport20000Files(benchmark::State& state) {
    static Tree tree;
    const std::u16string root = platform::FileNameFromUtf8(tree.volume + "/");
    const uint16_t driveId = CDatabaseManager::GetDriveIdForRoot(root);
    // The longest slice on the clock, and in the thread's own CPU time (which a busy machine's other
    // work does not stretch).
    double files = 0.0, seconds = 0.0, longestSliceMs = 0.0, longestSliceCpuMs = 0.0;
    for (auto _ : state) {
        gCrateManager = new CCrateManager;
        gDatabaseManager = new CDatabaseManager;
        CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(driveId, root, u"stick");
        while (!drive->IsLoaded()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        CDirectoryReaderManager* scanner = gDatabaseManager->GetFolderScanner();
        const auto start = std::chrono::steady_clock::now();
        gDatabaseManager->AddFolderToLibrary(platform::FileNameFromUtf8(tree.volume + "/Music"), u"Bench", true);
        // Each pass is a frame tick: an import slice, then the messages it posted.
        do {
            const auto sliceStart = std::chrono::steady_clock::now();
            const double cpuStart = bench::ThreadCpuMs();
            scanner->Run();
            longestSliceCpuMs = std::max(longestSliceCpuMs, bench::ThreadCpuMs() - cpuStart);
            longestSliceMs = std::max(
                longestSliceMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sliceStart).count());
            DispatchPostedMessages();
        } while (scanner->IsBusy());
        scanner->Run();
        DispatchPostedMessages();
        const auto end = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(elapsed);
        CCrate* crate = gCrateManager->FindCrateByName(u"Bench");
        const int32_t found = gDatabaseManager->GetSongDatabase()->GetCount();
        if (found != kFolders * kFilesPerFolder || !crate || crate->GetCount() != found) state.SkipWithError("files missing");
        files += found;
        seconds += elapsed;
        state.PauseTiming();
        gDatabaseManager->RemoveDriveContainer(driveId, false);
        delete gDatabaseManager;
        gDatabaseManager = nullptr;
        delete gCrateManager;
        gCrateManager = nullptr;
        fs::remove_all(tree.volume + "/_Velmar_");
        fs::create_directories(tree.volume + "/_Velmar_");
        state.ResumeTiming();
    }
    state.counters["files_per_s"] = seconds > 0.0 ? files / seconds : 0.0;
    state.counters["longest_slice_ms"] = longestSliceMs;
    state.counters["longest_slice_cpu_ms"] = longestSliceCpuMs;
}
BENCHMARK(BM_ScanAndImport20000Files)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
