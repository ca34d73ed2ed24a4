// A library folder of 100 000 songs for the library benchmarks: a volume of its own in a mount table
// of its own, whose "database V2" holds one record per song with the fields an analysed, tagged
// track has (500 artists, 37 albums), and the library's managers loading it through the volume's
// drive container.
#pragma once

#include "BenchVolume.h"
#include "library/CrateManager.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "platform/FileNames.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace benchlibrary {


inline constexpr int kSongs = 100000;

using Bytes = std::vector<uint8_t>;

inline void Be32(Bytes& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

inline void Field(Bytes& out, const char* tag, const Bytes& value) {
    out.insert(out.end(), tag, tag + 4);
    Be32(out, static_cast<uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

inline Bytes Text(const std::string& text) {
    Bytes out;
    for (char c : text) {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(c));
    }
    return out;
}

inline Bytes Number(uint32_t value) {
    Bytes out;
    Be32(out, value);
    return out;
}

// A song record with the fields an analysed, tagged track has.
inline Bytes SongRecord(int n) {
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
    Library() : BenchVolume("library") {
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

// The library's managers, without a volume.
inline void MakeManagers() {
    gCrateManager = new CCrateManager;
    gDatabaseManager = new CDatabaseManager;
}

// The folder's volume loaded into the library by its drive container.
inline CDriveContainer* LoadVolume(const Library& library, uint16_t driveId) {
    CDriveContainer* drive =
        gDatabaseManager->FindOrAddDriveContainer(driveId, platform::FileNameFromUtf8(library.volume + "/"), u"stick");
    while (!drive->IsLoaded()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return drive;
}

// The volume and the managers taken down again.
inline void UnloadLibrary(uint16_t driveId) {
    gDatabaseManager->RemoveDriveContainer(driveId, false);
    delete gDatabaseManager;
    gDatabaseManager = nullptr;
    delete gCrateManager;
    gCrateManager = nullptr;
}

}  // namespace benchlibrary
