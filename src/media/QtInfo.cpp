#include "media/QtInfo.h"

#include "library/DatabaseManager.h"

CQtInfo::CQtInfo(uint16_t driveId, std::u16string path, bool stampDateAdded)
    : CSongInfo(driveId, std::move(path), stampDateAdded) {
    mFileKind = kSongKindQuickTime;
    SetVideoFile(IsVideoFileName(GetPath().c_str()));
}

void CQtInfo::SetPath(std::u16string path) {
    CSongInfo::SetPath(std::move(path));
    SetVideoFile(IsVideoFileName(GetPath().c_str()));
}

bool IsVideoFileName(const char16_t* path) {
    if (!path || std::u16string_view(path).size() < 5) return false;
    for (std::u16string_view extension :
         {u".dv", u".mov", u".avi", u".flv", u".mp4", u".mpg", u".m4v", u".swf", u".qtz", u".3gp", u".mpeg"})
        if (HasExtensionNoCase(path, extension)) return true;
    return false;
}

bool IsQuickTimeFile(const char16_t* path, bool importing, bool allowVideo) {
    if (!path || std::u16string_view(path).size() <= 4) return false;
    const bool audio = HasExtensionNoCase(path, u".m4a") || HasExtensionNoCase(path, u".aac");
    if (audio && gDatabaseManager && !gDatabaseManager->mImportAac) return false;
    const bool video = allowVideo && IsVideoFileName(path);
    // Videos are never imported. The refusal of every kind while the media framework is missing
    // joins here with the framework's probe.
    if (importing && (!audio || video)) return false;
    if (!audio && !video) return false;
    return IsNonHiddenFileName(path);
}
