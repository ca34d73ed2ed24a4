#include "media/AiffInfo.h"

CAiffInfo::CAiffInfo(uint16_t driveId, std::u16string path, bool stampDateAdded)
    : CSongInfo(driveId, std::move(path), stampDateAdded) {
    mFileKind = kSongKindAiff;
}

bool IsAiffFile(const char16_t* path) {
    if (!IsNonHiddenFileName(path)) return false;
    const std::u16string_view name(path);
    for (std::u16string_view extension : {u".aif", u".aiff", u".aifc"})
        if (name.size() > extension.size() && HasExtensionNoCase(path, extension)) return true;
    return false;
}
