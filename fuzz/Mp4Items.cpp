// The readers of the program's own MP4 items on any bytes: the first byte chooses the item, the rest
// is the item as the file holds it (its 44-byte head and body). Every reader must stay inside the
// item, whatever its counts and texts claim.
#include "core/MessageBus.h"
#include "media/QtInfo.h"
#include "metadata/Mp4Items.h"
#include "metadata/SongOverview.h"

#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    using Reader = bool (*)(CSongInfo&, const uint8_t*, size_t);
    static constexpr Reader kReaders[] = {ReadMp4AnalysisItem, ReadMp4RelativeVolumeItem, ReadMp4MarkersItem,
                                          ReadMp4Markers2Item, ReadMp4BeatGridItem,       ReadMp4AutotagsItem,
                                          ReadMp4VideoItem};
    // A copy of exactly the item's length, so that a read past it is a report.
    std::unique_ptr<uint8_t[]> item(new uint8_t[size - 1 > 0 ? size - 1 : 1]);
    std::copy(data + 1, data + size, item.get());
    CQtInfo* song = new CQtInfo(0, u"/nonexistent/fuzz.m4a", false);
    song->AddRef();
    // The colour of the named markers does not start a read of the song's tags.
    song->mMarkersRead = true;
    const size_t choice = data[0] % (std::size(kReaders) + 1);
    if (choice < std::size(kReaders)) {
        kReaders[choice](*song, item.get(), size - 1);
    } else {
        CSongOverview* overview = song->GetOverview();
        ReadMp4OverviewItem(*overview, item.get(), size - 1);
        overview->Release();
    }
    song->Release();
    DiscardPostedMessages();
    return 0;
}
