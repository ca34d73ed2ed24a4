// The WAV chunk walk on any bytes: the song's info read, the chunk search and the buffer reader's
// conversion must stay inside the file and end, whatever sizes the chunks claim. The bytes are held
// in an in-memory file, opened again through its /proc path as any song's file is.
#include "MemoryFile.h"
#include "core/MessageBus.h"
#include "media/WaveBufferReader.h"
#include "media/WaveInfo.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzing::MemoryFile memory("wave-chunks");
    if (!memory.Hold(data, size)) return 0;
    const std::u16string path = memory.Path();

    CWaveInfo* song = new CWaveInfo(0, path, false);
    song->AddRef();
    song->ReadInfo();
    song->ReadPicture();
    {
        std::unique_ptr<CBufferReader> reader(song->CreateBufferReader(nullptr, false));
        reader->InitScratchBuffer();
        std::vector<float> frames(2 * 1024);
        const int32_t length = static_cast<int32_t>(std::min(song->mLengthFrames, 1e9));
        reader->ReadRaw(frames.data(), 0, 1024);
        reader->ReadRaw(frames.data(), std::max(0, length - 100), 1024);
    }
    song->Release();

    if (std::FILE* file = platform::OpenFile(path, "rb")) {
        uint32_t chunkSize = 0;
        if (std::fseek(file, 12, SEEK_SET) == 0) FindWaveChunk(file, static_cast<int64_t>(size) - 12, "id3 ", chunkSize);
        std::fclose(file);
    }
    // Reason texts post bus messages that nobody dispatches here.
    DiscardPostedMessages();
    return 0;
}
