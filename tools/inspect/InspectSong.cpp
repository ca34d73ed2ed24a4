#include "InspectSong.h"

#include "core/TextUtils.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "platform/FileNames.h"

#include <cstdio>

CHeldSong::CHeldSong(CSongInfo* song) : mSong(song) {
    if (mSong) mSong->AddRef();
}

CHeldSong::~CHeldSong() {
    if (mSong) mSong->Release();
}

CSongInfo* MakeSongForFile(const std::string& path) {
    std::u16string name = platform::AbsolutePath(platform::FileNameFromUtf8(path));
    if (name.empty()) name = platform::FileNameFromUtf8(path);
    CSongInfo* song = CreateSongForPath(0, std::move(name), false, false, false);
    if (!song) {
        std::fprintf(stderr, "velmar-inspect: no format reads \"%s\"\n", path.c_str());
        return nullptr;
    }
    song->ReadInfo();
    return song;
}

std::string FieldText(CSongInfo* song, int id) {
    const char16_t* text = song ? song->GetFieldText(id) : nullptr;
    return text ? Utf8FromWide(text) : std::string();
}

bool ScanSongStream(CSongInfo* song) {
    for (int32_t step = 0; step < 1000000 && !song->mStreamReady.load(std::memory_order_acquire) && !song->IsCorrupt();
         ++step)
        song->Run();
    return song->mStreamReady.load(std::memory_order_acquire);
}
