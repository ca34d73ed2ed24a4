// The AIFF chunk walk on any bytes: the song's info read, the tag-chunk search and the buffer
// reader's conversion must stay inside the file and end, whatever sizes and formats the chunks claim.
// The bytes are held in an in-memory file, opened again through its /proc path as any song's file is.
#include "MemoryFile.h"
#include "core/MessageBus.h"
#include "media/AiffBufferReader.h"
#include "media/AiffInfo.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzing::MemoryFile memory("aiff-chunks");
    if (!memory.Hold(data, size)) return 0;
    const std::u16string path = memory.Path();

    CAiffInfo* song = new CAiffInfo(0, path, false);
    song->AddRef();
    song->ReadInfo();
    song->ReadPicture();
    song->ReadOverview();
    {
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
        reader->InitScratchBuffer();
        std::vector<float> frames(2 * 1024);
        const int32_t length = song->GetLengthFrameCount();
        reader->ReadRaw(frames.data(), 0, 1024);
        reader->ReadRaw(frames.data(), std::max(0, length - 100), 1024);
    }
    song->Release();

    if (std::FILE* file = platform::OpenFile(path, "rb")) {
        uint32_t chunkSize = 0;
        CAiffInfo::FindID3Chunk(file, 12, static_cast<int64_t>(size), chunkSize);
        std::fclose(file);
    }
    // Reason texts post bus messages that nobody dispatches here.
    DiscardPostedMessages();
    return 0;
}
