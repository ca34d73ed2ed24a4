// The Vorbis comment reader on any bytes: the bytes split at each line feed are the comments of a
// list, read into a song as an Ogg song's tags are, then its stored overview, then the list a
// rewrite would make of them. Every value the program reads (markers of every version, the grid,
// the overview, the named markers) must be read within its text.
#include "../tests/metadata/VorbisCommentList.h"
#include "core/MessageBus.h"
#include "media/OggVorbisInfo.h"
#include "metadata/SongOverview.h"
#include "metadata/VorbisComments.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const VorbisCommentList comments(data, size);
    COggVorbisInfo* song = new COggVorbisInfo(0, u"/nonexistent/fuzz.ogg", false);
    song->AddRef();
    song->mMarkersRead = true;
    ReadVorbisComments(comments.Get(), song);
    CSongOverview* overview = song->GetOverview();
    ReadVorbisOverview(comments.Get(), *overview);
    BuildVorbisComments(comments.Get(), *song);
    overview->Release();
    song->Release();
    DiscardPostedMessages();
    return 0;
}
