#include "media/Mp3Info.h"

CMp3Info::CMp3Info(uint16_t driveId, std::u16string path, bool stampDateAdded)
    : CSongInfo(driveId, std::move(path), stampDateAdded) {
    mFileKind = kSongKindMp3;
}

bool IsMp3File(const char16_t* path) {
    return path && std::u16string_view(path).size() > 4 && HasExtensionNoCase(path, u".mp3") &&
           IsNonHiddenFileName(path);
}
