// M3U playlists: any bytes must be read line by line without reading past them, each line tried as
// Latin-1 and as UTF-8, and every entry handed on must name something that exists.
#include "library/LibraryContainer.h"
#include "library/SongFiles.h"
#include "MemoryFile.h"
#include "platform/FileNames.h"

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzing::MemoryFile file("playlist");
    if (!file.Hold(data, size)) return 0;
    if (!ReadM3UEntries(file.Path(), [](const std::u16string& path) {
            struct stat info {};
            if (!platform::StatPath(path, info)) __builtin_trap();
            return false;
        }))
        __builtin_trap();
    // No library: the entries are looked at and nothing is added.
    ReadM3UPlaylist(file.Path(), nullptr);
    return 0;
}
