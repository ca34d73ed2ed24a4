// CMp3Info: the track object of MPEG audio files. So far only what the format choice needs: the
// file-name test and the file kind; reading, decoding and tag writing join later.
#pragma once

#include "media/SongInfo.h"

class CMp3Info : public CSongInfo {
public:
    CMp3Info(uint16_t driveId, std::u16string path, bool stampDateAdded);

    void ReadOverview() override {}
    bool StoresId3Tags() override { return true; }
};

// True when the path is longer than four characters, ends in ".mp3" (any case) and is not hidden.
bool IsMp3File(const char16_t* path);
