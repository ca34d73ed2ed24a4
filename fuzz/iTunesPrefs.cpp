// The iTunes preferences on any bytes: the library location they name (a base64 UTF-16 path) must
// be found or refused without reading past what the file holds.
#include "MemoryFile.h"
#include "library/WiniTunesImporter.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzing::MemoryFile memory("itunes-prefs");
    if (!memory.Hold(data, size)) return 0;
    FindiTunesLibraryLocation(memory.Path());
    return 0;
}
