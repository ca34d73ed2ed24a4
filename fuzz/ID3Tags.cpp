// The ID3v2 tag reader and the per-track payload codecs on any bytes: the tag read of a song (and
// its cover, overview and frame-index walks) and each payload parser given the bytes whole must stay
// inside them and end, whatever sizes and counts they claim. The bytes are held in an in-memory file,
// opened again through its /proc path as any song's file is.
#include "core/MessageBus.h"
#include "media/Mp3Info.h"
#include "metadata/ID3Tag.h"
#include "metadata/Markers2.h"
#include "metadata/MarkersPayload.h"
#include "metadata/SongOverview.h"
#include "metadata/TrackPayloads.h"
#include "platform/FileNames.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

int MemoryFile() {
    static const int fd = memfd_create("id3-tags", 0);
    return fd;
}

bool HoldBytes(const uint8_t* data, size_t size) {
    const int fd = MemoryFile();
    if (fd < 0 || ftruncate(fd, 0) != 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t written = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (written <= 0) return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!HoldBytes(data, size)) return 0;
    const std::u16string path = platform::FileNameFromUtf8("/proc/self/fd/" + std::to_string(MemoryFile()));

    CMp3Info* song = new CMp3Info(0, path, false);
    song->AddRef();
    song->ReadInfo();
    song->ReadPicture();
    CSongOverview* overview = song->GetOverview();
    overview->Release();
    if (std::FILE* file = platform::OpenFile(path, "rb")) {
        uint32_t position = 0;
        ReadID3v2FrameIndex(song->GetId3State(), file, song, position);
        std::fclose(file);
    }

    // The codecs on the bytes themselves.
    const uint8_t minor = size > 0 ? data[0] % 6 : 0;
    ParseMarkers2Data(size, *song, data, size > 1 && (data[1] & 1));
    DecodeMarkers2(size, *song, reinterpret_cast<const char*>(data), false);
    ReadMarkersPayload(*song, data, size, minor < 2 ? 1 : 2, minor < 2 ? 4 : minor, false);
    std::vector<CBeatGridRecord> records;
    ParseBeatGridPayload(data, size, records);
    AutotagsTexts texts;
    ParseAutotagsPayload(data, size, minor & 1, texts);
    ParseVideoTextPayload(data, size, minor & 1);
    song->Release();
    DiscardPostedMessages();
    return 0;
}
