// CWaveInfo: the track object of RIFF WAVE files with PCM samples. Reading the info walks the
// file's chunks: the format ("fmt ") and audio ("data") chunks give the stream properties and
// their display texts, the RIFF INFO list gives tag texts, the legacy marker chunk "VLMK" gives cue
// records and the colour label. Problems of the file go to the song's corrupt flag with the first
// reason text; a format chunk whose rate or channel count no reader takes refuses the file's audio
// (CSongInfo::RefuseStream). The decoder is CWaveBufferReader (media/WaveBufferReader.h).
//
// Any chunk size read from the file is taken as data, never trusted: the walk only moves forward,
// ends at the end of the file, and reads no more than the file holds.
//
// Threads: ReadInfo, ReadPicture and the file calls run on whichever thread reads the song's tags;
// the info file handle is open only during those calls. The data-chunk records are guarded by a lock
// of their own, so a buffer reader on its worker thread can copy the audio's record at any time.
#pragma once

#include "core/Lock.h"
#include "media/SongInfo.h"
#include "metadata/ID3Tag.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The values of a "fmt " chunk.
struct WaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
};

// One "data" chunk with the format read before it. The first one of a file is its audio.
struct WaveDataChunk {
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    // File offset of the first frame, and the bytes of audio from there (no more than the file
    // holds).
    int64_t offset = 0;
    int64_t size = 0;
};

class CWaveInfo : public CSongInfo {
public:
    // The reason texts.
    static constexpr const char16_t* kFileOver2GbText = u"Unsupported file : This file is more than 2GB in size";
    static constexpr const char16_t* kDataOver2GbText =
        u"Unsupported file : This file has data blocks greater than 2GB in size";
    static constexpr const char16_t* kNoValidChunksText = u"Corrupt file: This wav contains no valid chunks";
    static constexpr const char16_t* kNotPcmText = u"Unsupported file: This file's data is not in PCM format";
    static constexpr const char16_t* kRateOver96kText =
        u"Unsupported file: This file has a sampling rate greater than 96kHz";
    static constexpr const char16_t* kOver24BitsText = u"Unsupported file: This file uses more than 24 bits per sample";

    CWaveInfo(uint16_t driveId, std::u16string path, bool stampDateAdded);
    // Closes an open file.
    ~CWaveInfo() override;

    // Refreshes the missing flag and the write time, walks the chunks and publishes the stream
    // properties; the stream is ready afterwards unless the file did not open.
    void ReadInfo() override;
    // A new CWaveBufferReader with its own file handle.
    CBufferReader* CreateBufferReader(CDecodedBlockBuffer* buffer, bool raisePriority) override;
    // Opens the file "rb" (closing an open one first) and raises the open-file count; false when it
    // does not open or is 2 GB or more (then marked corrupt).
    bool OpenFile() override;
    void CloseFile() override;
    bool StoresId3Tags() override { return true; }
    // A new CWaveTagWriter over the song's ID3 state.
    CTagWriter* CreateTagWriter() override;
    // Locates the cover in the "id3 " chunk's tag; true when the file holds such a chunk.
    bool ReadPicture() override;
    // The stored overview of the "id3 " chunk's tag.
    void ReadOverview() override;
    CID3Tag& GetId3State() { return mId3; }

    // A copy of the audio's record (the first data chunk); false when the file has none.
    bool GetAudioChunk(WaveDataChunk& chunk) const;
    // Copies of every data-chunk record, in file order.
    std::vector<WaveDataChunk> GetDataChunks() const;

private:
    // One pass over the file's chunks from its start.
    void ParseChunks();
    // The chunk at the current position: its id, then unless it is "WAVE" its size and content.
    // False when the walk ends.
    bool ReadChunk();
    // The chunk whose header was just read (the file stands at its data); false when the walk ends.
    bool HandleChunk(const char* id, uint32_t size);
    // The sub-chunks of an INFO list up to `end`; false when the walk ends inside it.
    bool ReadInfoList(int64_t end);
    void ReadInfoText(const char* id, uint32_t size);
    void ReadGain(uint32_t size);
    void ReadLegacyMarkers(uint32_t size);
    // At the RIFF end: an "id3 " chunk placed after it.
    void ReadTrailingChunk();
    // Hands an "id3 " chunk's data to the ID3v2 tag reader; true when a tag was read.
    bool ReadId3Chunk(uint32_t size);

    // Opens the file and finds the "id3 " chunk's data (the file stands there); false when none.
    bool OpenId3Chunk();

    std::FILE* mFile = nullptr;
    int64_t mFileLength = 0;
    CID3Tag mId3;
    // The last "fmt " chunk's values until a "data" chunk takes them.
    std::optional<WaveFormat> mPendingFormat;
    std::vector<WaveDataChunk> mDataChunks;
    mutable CLock mChunkLock;
    int64_t mRiffEnd = 0;
    bool mId3Read = false;
    bool mInsideInfo = false;
    // A "fmt " chunk too short to hold its values, or whose rate or channel count no reader takes:
    // the file is refused.
    bool mFormatRefused = false;
};

// True when the path is longer than four characters, ends in ".wav" (any case) and is not hidden.
bool IsWaveFile(const char16_t* path);

// After a rewrite of a RIFF file's chunks: pads an odd-length file with one zero byte, writes the
// file length minus 8 (little-endian) at offset 4 and returns to the previous position. True when
// that last seek succeeds; false when the end of the file cannot be reached.
bool FixRiffSize(std::FILE* file);

// With the file just after the 12-byte RIFF header and `remaining` the RIFF size minus 4: walks the
// chunks, entering a "LIST" of type "INFO", until the RIFF body is used up, and stops at the data of
// the first chunk with the 4-character id, giving its size. False when there is none.
bool FindWaveChunk(std::FILE* file, int64_t remaining, const char* id, uint32_t& size);
