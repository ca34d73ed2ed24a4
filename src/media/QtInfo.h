// CQtInfo: the track object of every file read through the media framework: MPEG-4 audio (".m4a",
// ".aac") and the sound of video files. So far only what the format choice needs: the file-name
// tests, the file kind and the video flag; reading, decoding and tag writing join later.
#pragma once

#include "media/SongInfo.h"

class CQtInfo : public CSongInfo {
public:
    CQtInfo(uint16_t driveId, std::u16string path, bool stampDateAdded);

    void ReadOverview() override {}
    // The base work, then the video flag of the new path.
    void SetPath(std::u16string path) override;
};

// True when the path is at least 5 characters long and ends (any case) in ".dv", ".mov", ".avi",
// ".flv", ".mp4", ".mpg", ".m4v", ".swf", ".qtz", ".3gp" or ".mpeg". False for null.
bool IsVideoFileName(const char16_t* path);
// Audio kinds (".m4a", ".aac") unless the library's AAC import is off; video kinds only with
// `allowVideo`; while `importing`, videos are refused. Hidden files are refused.
bool IsQuickTimeFile(const char16_t* path, bool importing, bool allowVideo);
