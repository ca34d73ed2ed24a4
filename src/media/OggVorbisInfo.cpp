#include "media/OggVorbisInfo.h"

COggVorbisInfo::COggVorbisInfo(uint16_t driveId, std::u16string path, bool stampDateAdded)
    : CSongInfo(driveId, std::move(path), stampDateAdded) {
    mFileKind = kSongKindOggVorbis;
}

bool IsOggFile(const char16_t* path) {
    return path && std::u16string_view(path).size() > 4 && HasExtensionNoCase(path, u".ogg") &&
           IsNonHiddenFileName(path);
}
