// The iTunes library reader on any bytes: the bytes as a library file read into an importer, whose
// playlists are then built into their tree and cleared. It must take only what the file holds and
// end, whatever the nesting, the texts or the faults.
#include "MemoryFile.h"
#include "core/MessageBus.h"
#include "library/WiniTunesImporter.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzing::MemoryFile memory("itunes-library");
    if (!memory.Hold(data, size)) return 0;
    CWiniTunesImporter importer;
    importer.LoadLibrary(memory.Path());
    importer.BuildLibraryContainers();
    importer.Clear();
    DiscardPostedMessages();
    return 0;
}
