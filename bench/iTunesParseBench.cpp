// Reading a 100 MB iTunes library whose tracks name no file on the disk (the goal: under 3 s in a
// Release build, with the process's memory growing by less than 32 MB while it reads).
#include "BenchVolume.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/WiniTunesImporter.h"
#include "platform/FileNames.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

// Generates a synthetic library once, loads it with a fresh importer in each of three passes, and
// reports the parse time and the largest memory growth of the passes. Building the file happens in
// a static object's constructor, outside the measured interval. Each pass resets the kernel's peak
// counter, notes the resident size, loads, then compares the new peak with that note. The two
// global managers must exist before the first load and are deleted after the last importer is
// gone.
constexpr size_t kLibraryBytes = 100u << 20;

// The library file, written a track at a time: tracks in the volume's missing folder "gone", and a
// playlist naming every one of them.
struct Library : BenchVolume {
    std::string file;
    int tracks = 0;
    Library() : BenchVolume("itunes"), file(base + "/iTunes Music Library.xml") {
        std::ofstream out(file, std::ios::binary);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST "
               "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
               "\t<key>Major Version</key><integer>1</integer>\n\t<key>Tracks</key>\n\t<dict>\n";
        // Counts track bytes only; the header and the playlist are not included.
        size_t written = 0;
        std::string playlist;
        // Stops at 15/16 of the target, 93.75 MiB of tracks, leaving 6.25 MiB for the playlist
        // entries, so the whole file lands near 100 MiB.
        while (written < kLibraryBytes - (kLibraryBytes >> 4)) {
            // Ids start at 1000 and artists and albums repeat: the track with index 1000 gets id
            // 2000, "Artist 23" (1000 % 977) and "Album 1000".
            const std::string id = std::to_string(1000 + tracks);
            std::string track = "\t\t<key>" + id + "</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>" + id +
                                "</integer>\n\t\t\t<key>Name</key><string>Track number " + id +
                                " (Extended Mix)</string>\n\t\t\t<key>Artist</key><string>Artist " +
                                std::to_string(tracks % 977) + "</string>\n\t\t\t<key>Album Artist</key><string>Various</string>"
                                "\n\t\t\t<key>Album</key><string>Album " + std::to_string(tracks % 4099) +
                                "</string>\n\t\t\t<key>Genre</key><string>House</string>\n\t\t\t<key>Kind</key><string>MPEG "
                                "audio file</string>\n\t\t\t<key>Size</key><integer>9437184</integer>\n\t\t\t<key>Total "
                                "Time</key><integer>245000</integer>\n\t\t\t<key>Track Number</key><integer>3</integer>\n"
                                "\t\t\t<key>Date Modified</key><date>2019-04-01T10:00:00Z</date>\n\t\t\t<key>Date "
                                "Added</key><date>2018-01-01T10:00:00Z</date>\n\t\t\t<key>Bit Rate</key><integer>320</integer>"
                                "\n\t\t\t<key>Sample Rate</key><integer>44100</integer>\n\t\t\t<key>BPM</key><integer>126</integer>"
                                "\n\t\t\t<key>Comments</key><string>A comment of some length, as DJs keep them</string>\n"
                                "\t\t\t<key>Persistent ID</key><string>A1B2C3D4E5F6" + id +
                                "</string>\n\t\t\t<key>Track Type</key><string>File</string>\n\t\t\t<key>Location</key>"
                                "<string>file://" + volume + "/gone/Artist%20" + std::to_string(tracks % 977) + "/Track%20" +
                                id + ".mp3</string>\n\t\t</dict>\n";
            out << track;
            written += track.size();
            // Gathered in memory because the playlist has to follow the closed track dictionary in
            // the file.
            playlist += "\t\t\t\t<dict><key>Track ID</key><integer>" + id + "</integer></dict>\n";
            ++tracks;
        }
        out << "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n\t\t<dict>\n\t\t\t<key>Name</key><string>All of it</string>"
               "\n\t\t\t<key>Playlist Persistent ID</key><string>0123456789ABCDEF</string>\n\t\t\t<key>Playlist "
               "Items</key>\n\t\t\t<array>\n"
            << playlist << "\t\t\t</array>\n\t\t</dict>\n\t</array>\n</dict>\n</plist>\n";
    }
};

// The process's resident and peak resident memory in bytes, from /proc.
long StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon makes the match cover the whole field name, not just the beginning of a longer
    // one.
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, prefix.size(), prefix) == 0) return std::stol(line.substr(prefix.size()));
    return 0;
}

void BM_ReadA100MBITunesLibraryNamingNoFiles(benchmark::State& state) {
    static Library library;
    gCrateManager = new CCrateManager;
    gDatabaseManager = new CDatabaseManager;
    const std::u16string path = platform::FileNameFromUtf8(library.file);
    double growthMb = 0.0;
    for (auto _ : state) {
        // The peak is set back to the present, so that what the read adds shows alone.
        std::ofstream("/proc/self/clear_refs") << "5";
        // The temporary stream is destroyed at the end of its statement, so the reset has been
        // written before this reading.
        const long before = StatusKb("VmRSS");
        CWiniTunesImporter importer;
        const auto start = std::chrono::steady_clock::now();
        importer.LoadLibrary(path);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        // Both readings are in kB: 51200 before and a peak of 71680 give 20 MB. The largest growth
        // of the passes is kept, not the last.
        growthMb = std::max(growthMb, static_cast<double>(StatusKb("VmHWM") - before) / 1024.0);
        if (!importer.tracks.empty()) state.SkipWithError("a track naming no file was taken");
    }
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(library.file)) / (1 << 20);
    state.counters["tracks"] = library.tracks;
    state.counters["memory_growth_MB"] = growthMb;
    state.counters["goal_s"] = 3.0;
    state.counters["goal_growth_MB"] = 32.0;
    // Deleted in the reverse order of creation, with each global cleared so that no dangling
    // pointer stays behind.
    delete gDatabaseManager;
    gDatabaseManager = nullptr;
    delete gCrateManager;
    gCrateManager = nullptr;
}
// Manual time makes the row show what SetIterationTime was given, so the memory readings and the
// importer's destruction do not count.
BENCHMARK(BM_ReadA100MBITunesLibraryNamingNoFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
