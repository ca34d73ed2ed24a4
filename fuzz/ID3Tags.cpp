// The ID3v2 tag reader and the per-track payload codecs on any bytes: the tag read of a song (and
// its cover, overview and frame-index walks) and each payload parser given the bytes whole must stay
// inside them and end, whatever sizes and counts they claim. The bytes are held in an in-memory file,
// opened again through its /proc path as any song's file is.
#include "MemoryFile.h"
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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzing::MemoryFile memory("id3-tags");
    if (!memory.Hold(data, size)) return 0;
    const std::u16string path = memory.Path();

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
