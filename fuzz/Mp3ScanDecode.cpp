// An MP3 song on arbitrary bytes, driven as a deck's load drives it: the stored-index attempt, the
// scan steps until the song is ready, then reads through the buffer reader in order, after a seek
// and past the end. Nothing may read outside its buffers, whatever the bytes claim.
#include "core/MessageBus.h"
#include "media/Mp3BufferReader.h"
#include "media/Mp3Info.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/velmar-fuzz-mp3-" + std::to_string(::getpid()) + ".mp3";
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    } else {
        return 0;
    }

    auto* song = new CMp3Info(0, platform::FileNameFromUtf8(path), false);
    song->AddRef();
    {
        CMp3BufferReader reader(song, nullptr, false);
        reader.OnThreadStart();
        const bool held = song->AcquireDecodeState();
        for (int step = 0; step < 100000 && !song->mStreamReady; ++step) song->Run();
        if (held) song->ReleaseDecodeState();
        if (reader.PrepareScratch()) {
            std::vector<float> left(4096), right(4096);
            const int32_t length = static_cast<int32_t>(std::min(song->mLengthFrames, 400000.0));
            for (int32_t first = 0; first < length; first += 4096)
                if (reader.ReadFrames(left.data(), right.data(), first, 4096) == 0) break;
            reader.ReadFrames(left.data(), right.data(), length / 2 + 1, 3000);
            reader.ReadFrames(left.data(), right.data(), length + 10000, 4096);
        }
    }
    song->Release();
    DiscardPostedMessages();
    return 0;
}
