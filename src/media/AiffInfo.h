// CAiffInfo: the track object of AIFF and AIFF-C files (big-endian PCM, or little-endian through
// the "sowt" compression type). Reading the info walks the IFF chunks: "COMM" gives the sound
// format, "SSND" where the sample frames start, "ID3 " the ID3v2 tag with the cover and the stored
// overview. The decoder is CAiffBufferReader (media/AiffBufferReader.h). Tag writing joins later.
//
// Chunk sizes from the file are taken as data: the walk only moves forward and ends at the end of
// the file or at a skip that fails. A format that cannot be read (no channels, no sample size, a
// rate or channel count no reader takes) is refused with its reason, so that nothing sizes a buffer
// or divides by it.
//
// Threads: ReadInfo, ReadPicture and ReadOverview run on whichever thread reads the song's tags; the
// info's file is open only during those calls. The sound format is copied under a lock of its own,
// so a buffer reader on its worker thread can take it at any time.
#pragma once

#include "core/Lock.h"
#include "media/SongInfo.h"
#include "metadata/ID3Tag.h"

#include <cstdint>
#include <cstdio>

// What a reader needs of the "COMM" and "SSND" chunks.
struct AiffSoundFormat {
    uint16_t channels = 0;
    uint32_t sampleFrames = 0;
    // Bits per sample; each sample takes (sampleSize + 7) / 8 whole bytes.
    uint16_t sampleSize = 0;
    double sampleRate = 0.0;
    bool littleEndian = false;
    // File offset of the first sample frame.
    int64_t soundOffset = 0;
    // File offset just after the sound data chunk as its header gives it.
    int64_t soundEnd = 0;
};

class CAiffInfo : public CSongInfo {
public:
    static constexpr const char16_t* kChunksMissingText = u"Corrupt file: This aiff file has required chunks missing";
    static constexpr const char16_t* kNoSampleSizeText = u"Corrupt file: This aiff file's format gives no sample size";

    CAiffInfo(uint16_t driveId, std::u16string path, bool stampDateAdded);
    ~CAiffInfo() override;

    // Missing flag, write time, the chunk walk, the stream properties and the ID3v2 tag; the title
    // falls back to the file name.
    void ReadInfo() override;
    // A new CAiffBufferReader with its own file handle.
    CBufferReader* CreateBufferReader(CDecodedBlockBuffer* buffer, bool raisePriority) override;
    // Opens the file "rb" (closing an open one first), counted in the open-file count.
    bool OpenFile() override;
    void CloseFile() override;
    bool StoresId3Tags() override { return true; }
    // A new CAiffTagWriter over the song's ID3 state.
    CTagWriter* CreateTagWriter() override;
    // Locates the cover in the "ID3 " chunk's tag; true when the file holds such a chunk.
    bool ReadPicture() override;
    void ReadOverview() override;
    CID3Tag& GetId3State() { return mId3; }

    // A copy of the sound format; false until a valid "COMM" and an "SSND" chunk were read.
    bool GetSoundFormat(AiffSoundFormat& format) const;

    // From the file's chunk at `position` (12, just after the form header) while below `formEnd`:
    // stops at the data of the "ID3 " chunk, giving its size. False when there is none.
    static bool FindID3Chunk(std::FILE* file, int64_t position, int64_t formEnd, uint32_t& size);

private:
    // Reads the 12-byte form header; true for "FORM" with "AIFF" or "AIFC". The end of the form
    // goes to `formEnd`.
    bool ReadFormHeader(int64_t& formEnd);
    // One chunk at the file's position; false ends the walk.
    bool ReadChunk();
    bool ReadCommonChunk(uint32_t size);
    // Opens the file and finds the "ID3 " chunk's data (the file stands there); false when none.
    bool OpenId3Chunk();

    std::FILE* mFile = nullptr;
    CID3Tag mId3;
    bool mAifc = false;
    bool mSoundFound = false;
    bool mFormatValid = false;
    AiffSoundFormat mFormat;
    mutable CLock mFormatLock;
};

// The 80-bit IEEE 754 extended value (big-endian, as "COMM" stores the sample rate) as a double.
double ExtendedToDouble(const uint8_t* bytes);

// True when the path ends in ".aif", ".aiff" or ".aifc" (any case) with at least one character before it and is not hidden.
bool IsAiffFile(const char16_t* path);
