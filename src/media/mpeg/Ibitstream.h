// Ibitstream: the byte source of one MPEG audio file for the decoder. It finds frame headers, holds
// the current frame's bytes (after the 4-byte header) and hands them out bit by bit. The file is
// read through a fixed read-ahead buffer inside the object, so that the many small reads of a frame
// walk cost no system calls; nothing is allocated after construction.
// One thread at a time (the decoder's owner); the header validator has its own lock.
#pragma once

#include "media/mpeg/MpegHeaderCheck.h"

#include <cstdint>
#include <string>

class MpegFrameHeader;

class Ibitstream final {
public:
    // The largest frame a valid header describes has 1725 bytes after its header.
    static constexpr int32_t kFrameBufferSize = 1732;

    // Opens an existing regular file for reading (platform::OpenRegularFile: a FIFO or device is
    // never read) and moves past an ID3v2 tag at its start.
    explicit Ibitstream(const std::u16string& path);
    // Reads an open file descriptor from its start (past an ID3v2 tag); the descriptor stays open
    // after destruction unless `owned`.
    Ibitstream(int fd, bool owned);
    virtual ~Ibitstream();
    Ibitstream(const Ibitstream&) = delete;
    Ibitstream& operator=(const Ibitstream&) = delete;

    virtual bool IsOpen() const { return mOpen; }

    // Searches the next valid header from `start` (when above 0) or from the current position; on
    // success the position is just past the header, `word` holds it, the frame is counted and its
    // position noted. False at the end of the file, or after kMaxBytesWithoutFrames bytes without
    // a header.
    virtual bool SyncToHeader(uint32_t& word, uint32_t start);

    // Reads n bytes (0 to kFrameBufferSize) into the frame buffer and starts its bits; true when all
    // n came.
    virtual bool ReadFrameData(int32_t n);

    // The next n bits (0 to 17) of the frame buffer, most significant first; bits past the frame's
    // bytes read as 0.
    virtual uint32_t GetBits(int32_t n);

    // The first valid header word the stream met (0 before any).
    virtual uint32_t GetFirstHeaderWord() const { return mFirstHeaderWord; }
    virtual int32_t GetFrameNumber() const { return mFrameNumber; }
    virtual int64_t GetFileSize() const { return mFileSize; }
    virtual int64_t GetFilePosition() const { return mPosition; }

    // Moves to the frame at the byte offset, which becomes frame number `frame`, and has the header
    // read it (searching on from there when no header is at the offset).
    virtual bool SeekToFrame(uint32_t offset, int32_t frame, MpegFrameHeader& header);

    // Whether the current frame carries a "Xing" or "VBRI" information tag 32 bytes past its header.
    virtual bool IsInfoFrame() const { return mInfoFrame; }

    // The byte position of the current frame's header.
    uint32_t GetHeaderPosition() const { return mHeaderPosition; }
    // The current frame's bytes and their count.
    const uint8_t* GetFrameData() const { return mFrame; }
    int32_t GetFrameByteCount() const { return mFrameBytes; }
    // Bits of the frame buffer handed out so far.
    int32_t GetBitPosition() const { return mBitPosition; }

private:
    void Open(int fd, bool owned);
    // Reads up to n bytes at the current position; the count read.
    int32_t Read(uint8_t* to, int32_t n);
    // Moves `at` to the next byte 0xFF (the only byte a header starts with) before `limit`, through
    // the read-ahead window; false at the end of the file or the limit.
    bool SkipToSyncByte(int64_t& at, int64_t limit);
    bool Seek(int64_t position);

    static constexpr int32_t kReadAheadSize = 32768;

    int mFd = -1;
    bool mOpen = false;
    bool mNotOwned = false;
    int64_t mFileSize = 0;
    int64_t mPosition = 0;
    // Where the audio starts: past an ID3v2 tag, else 0.
    int64_t mAudioStart = 0;
    // The read-ahead window: file bytes from mWindowStart, mWindowBytes of them.
    int64_t mWindowStart = 0;
    int32_t mWindowBytes = 0;

    // The current frame after its header, zero-filled past its bytes (plus room for 4-byte reads).
    uint8_t mFrame[kFrameBufferSize + 8] = {};
    int32_t mFrameBytes = 0;
    int32_t mBitPosition = 0;

    int32_t mFrameNumber = -1;
    uint32_t mHeaderPosition = 0;
    uint32_t mFirstHeaderWord = 0;
    bool mInfoFrame = false;
    MpegHeaderValidator mValidator;

    uint8_t mWindow[kReadAheadSize];
};
