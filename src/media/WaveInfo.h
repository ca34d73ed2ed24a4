// CWaveInfo: the track object of WAV files. So far only what the format choice needs: the
// file-name test and the file kind; reading, decoding and tag writing join later.
#pragma once

#include "media/SongInfo.h"

class CWaveInfo : public CSongInfo {
public:
    CWaveInfo(uint16_t driveId, std::u16string path, bool stampDateAdded);

    void ReadOverview() override {}
    bool StoresId3Tags() override { return true; }
};

// True when the path is longer than four characters, ends in ".wav" (any case) and is not hidden.
bool IsWaveFile(const char16_t* path);
