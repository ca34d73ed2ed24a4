// CAiffInfo: the track object of AIFF and AIFF-C files. So far only what the format choice needs: the
// file-name test and the file kind; reading, decoding and tag writing join later.
#pragma once

#include "media/SongInfo.h"

class CAiffInfo : public CSongInfo {
public:
    CAiffInfo(uint16_t driveId, std::u16string path, bool stampDateAdded);

    void ReadOverview() override {}
    bool StoresId3Tags() override { return true; }
};

// True when the path ends in ".aif", ".aiff" or ".aifc" (any case) with at least one character before it and is not hidden.
bool IsAiffFile(const char16_t* path);
