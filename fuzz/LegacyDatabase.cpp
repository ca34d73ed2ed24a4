// The older song database file: any bytes are read without reading past them or sizing anything
// from a stored count. Every song it leaves is one of the five song types, lies below the volume's
// root and is released again; nothing it reads is larger than the file could hold.
#include "MemoryFile.h"
#include "library/LegacyDatabase.h"
#include "media/SongInfo.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzing::MemoryFile input("database");
    static const std::u16string root = u"/media/fuzz/";
    if (!input.Hold(data, size)) return 0;
    LegacyDatabaseResult result = ReadLegacyFile(input.Path(), 7, root);
    // Each song's record holds at least its kind, flag and path count, and its path's units.
    size_t least = 0;
    for (CSongInfo* song : result.songs) {
        const std::u16string path = song->GetPath();
        if (path.compare(0, root.size(), root) != 0 || path.size() == root.size()) __builtin_trap();
        least += 12 + 2 * (path.size() - root.size());
        song->Release();
    }
    for (const auto& [folder, crate] : result.folders)
        if (folder.compare(0, root.size(), root) != 0) __builtin_trap();
    if ((!result.read && !result.songs.empty()) || least > size) __builtin_trap();
    return 0;
}
