// CAiffInfo: the track object of AIFF and AIFF-C files. What is here: the file-name test, the file
// kind, and the info read: the "COMM" chunk's stream properties (refused, CSongInfo::RefuseStream,
// when no reader takes their rate or channel count) and the ID3v2 tag of the "ID3 " chunk with its
// cover and stored overview. Decoding and tag writing join later.
//
// Chunk sizes from the file are taken as data: the walk only moves forward and ends at the end of
// the FORM or of the file. Threads: whichever thread reads the song's tags; the file is open only
// during those calls.
#pragma once

#include "media/SongInfo.h"
#include "metadata/ID3Tag.h"

#include <cstdio>

class CAiffInfo : public CSongInfo {
public:
    CAiffInfo(uint16_t driveId, std::u16string path, bool stampDateAdded);

    // Missing flag, write time, stream properties and the ID3v2 tag; the title falls back to the
    // file name.
    void ReadInfo() override;
    bool ReadPicture() override;
    void ReadOverview() override;
    bool StoresId3Tags() override { return true; }
    CID3Tag& GetId3State() { return mId3; }

private:
    // Walks the chunks from the file's start; stops with the file at the "ID3 " chunk's data when
    // `stopAtTag` is set (true then). Reads the "COMM" values on the way.
    bool WalkChunks(std::FILE* file, bool stopAtTag);

    CID3Tag mId3;
};

// True when the path ends in ".aif", ".aiff" or ".aifc" (any case) with at least one character before it and is not hidden.
bool IsAiffFile(const char16_t* path);
