// COggVorbisInfo: the track object of Ogg Vorbis files. So far only what the format choice needs: the
// file-name test and the file kind; reading, decoding and tag writing join later.
#pragma once

#include "media/SongInfo.h"

class COggVorbisInfo : public CSongInfo {
public:
    COggVorbisInfo(uint16_t driveId, std::u16string path, bool stampDateAdded);

    void ReadOverview() override {}
};

// True when the path is longer than four characters, ends in ".ogg" (any case) and is not hidden.
bool IsOggFile(const char16_t* path);
