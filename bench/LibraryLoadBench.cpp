// Loading a volume's library: a library folder whose "database V2" holds 100 000 songs, read by its
// drive container into the song database (the goal is at most 1 s on one core).
#include "BenchVolume.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "library/SongDatabase.h"
#include "platform/FileNames.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kSongs = 100000;

using Bytes = std::vector<uint8_t>;

void Be32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void Field(Bytes& out, const char* tag, const Bytes& value) {
    out.insert(out.end(), tag, tag + 4);
    Be32(out, static_cast<uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

Bytes Text(const std::string& text) {
    Bytes out;
    for (char c : text) {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(c));
    }
    return out;
}

Bytes Number(uint32_t value) {
    Bytes out;
    Be32(out, value);
    return out;
}

// A song record with the fields an analysed, tagged track has.
Bytes SongRecord(int n) {
    Bytes value;
    const std::string id = std::to_string(n);
    Field(value, "ttyp", Text("mp3"));
    Field(value, "pfil", Text("Music/Artist " + std::to_string(n % 500) + "/Album " + std::to_string(n % 37) + "/" + id + " Track.mp3"));
    Field(value, "tsng", Text("Track " + id));
    Field(value, "tart", Text("Artist " + std::to_string(n % 500)));
    Field(value, "talb", Text("Album " + std::to_string(n % 37)));
    Field(value, "tgen", Text("House"));
    Field(value, "tlen", Text("05:12.40"));
    Field(value, "tsiz", Text("11.9 MB"));
    Field(value, "tbit", Text("320kbps"));
    Field(value, "tsmp", Text("44.1kHz"));
    Field(value, "tbpm", Text("124.00"));
    Field(value, "tkey", Text("Am"));
    for (const char* tag : {"uadd", "utkn", "ulbl", "utme", "udsc"}) Field(value, tag, Number(static_cast<uint32_t>(n)));
    Field(value, "sbav", Bytes{1, 2});
    for (const char* tag : {"bhrt", "bmis", "bply", "blop", "bitu", "bovc", "bcrt", "biro", "bgmb", "buns", "bbgl"})
        Field(value, tag, Bytes{0});
    Bytes record;
    Field(record, "otrk", value);
    return record;
}

struct Library : BenchVolume {
    Library() : BenchVolume("library-load") {
        Bytes file;
        Field(file, "vrsn", Text("2.0/Velmar Plovastrind Database"));
        for (int n = 0; n < kSongs; ++n) {
            const Bytes record = SongRecord(n);
            file.insert(file.end(), record.begin(), record.end());
        }
        std::ofstream(volume + "/_Velmar_/database V2", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
};

void BM_LoadLibraryOf100000Songs(benchmark::State& state) {
    static Library library;
    const std::u16string root = platform::FileNameFromUtf8(library.volume + "/");
    const uint16_t driveId = CDatabaseManager::GetDriveIdForRoot(root);
    for (auto _ : state) {
        gCrateManager = new CCrateManager;
        gDatabaseManager = new CDatabaseManager;
        const auto start = std::chrono::steady_clock::now();
        CDriveContainer* drive = gDatabaseManager->FindOrAddDriveContainer(driveId, root, u"stick");
        while (!drive->IsLoaded()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (gDatabaseManager->GetSongDatabase()->GetCount() != kSongs) state.SkipWithError("songs missing");
        state.PauseTiming();
        gDatabaseManager->RemoveDriveContainer(driveId, false);
        delete gDatabaseManager;
        gDatabaseManager = nullptr;
        delete gCrateManager;
        gCrateManager = nullptr;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LoadLibraryOf100000Songs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
