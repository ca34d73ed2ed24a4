// The sidecar files of the metadata manager on any bytes: the bytes as a sidecar XML document read
// into a song (fields, gains, colour, cover names, markers and loops of any index and type), and as
// an overview file. Both must take only what the file holds and end.
#include "MemoryFile.h"
#include "core/MessageBus.h"
#include "media/QtInfo.h"
#include "metadata/MetadataManager.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzing::MemoryFile memory("sidecar-xml");
    if (!memory.Hold(data, size)) return 0;
    const std::u16string path = memory.Path();
    CQtInfo* song = new CQtInfo(0, u"/nonexistent/fuzz.m4a", false);
    song->AddRef();
    CMetadataManager::ReadXml(*song, path);
    CMetadataManager::ReadOverview(*song, path, true);
    song->Release();
    DiscardPostedMessages();
    return 0;
}
