/*
 * Serves an MPEG file to the decoder in two stages: file bytes pass through the read-ahead window,
 * and one frame's bytes are then copied into mFrame and taken out as bits. SyncToHeader leaves the
 * position just behind a header, ReadFrameData must then load the frame, and GetBits works on that
 * copy alone. Read and SkipToSyncByte share the window and fetch with pread, which neither uses
 * nor moves the descriptor's own offset.
 */
#include "media/mpeg/Ibitstream.h"

#include "media/mpeg/MpegFrameHeader.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

Ibitstream::Ibitstream(const std::u16string& path) {
    Open(platform::OpenRegularFile(path, O_RDONLY), true);
}

Ibitstream::Ibitstream(int fd, bool owned) { Open(fd, owned); }

Ibitstream::~Ibitstream() {
    if (mFd >= 0 && !mNotOwned) ::close(mFd);
}

void Ibitstream::Open(int fd, bool owned) {
    // Stored before the checks, so that the destructor closes an owned descriptor even when it is
    // not a regular file.
    mFd = fd;
    mNotOwned = !owned;
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return;
    mFileSize = info.st_size;
    // Has to be set, along with the size, before the Read below, which fetches nothing for a
    // stream that is not open.
    mOpen = true;
    // An ID3v2 tag: 10 bytes of head, then the syncsafe size of its body.
    uint8_t head[10];
    if (Read(head, 10) == 10 && head[0] == 'I' && head[1] == 'D' && head[2] == '3') {
        // Seven bits count in each byte: 00 00 02 01 gives 2 * 128 + 1 = 257, so the audio starts
        // at 267.
        const int64_t size = (static_cast<int64_t>(head[6] & 0x7F) << 21) | ((head[7] & 0x7F) << 14) |
                             ((head[8] & 0x7F) << 7) | (head[9] & 0x7F);
        mAudioStart = 10 + size;
    }
    Seek(mAudioStart);
}

int32_t Ibitstream::Read(uint8_t* to, int32_t n) {
    int32_t done = 0;
    while (done < n) {
        if (mPosition >= mWindowStart && mPosition < mWindowStart + mWindowBytes) {
            const int32_t offset = static_cast<int32_t>(mPosition - mWindowStart);
            const int32_t take = std::min(n - done, mWindowBytes - offset);
            std::memcpy(to + done, mWindow + offset, static_cast<size_t>(take));
            done += take;
            mPosition += take;
            continue;
        }
        if (!mOpen || mPosition >= mFileSize) break;
        const ssize_t got = ::pread(mFd, mWindow, kReadAheadSize, mPosition);
        if (got <= 0) break;
        mWindowStart = mPosition;
        mWindowBytes = static_cast<int32_t>(got);
    }
    return done;
}

bool Ibitstream::Seek(int64_t position) {
    if (!mOpen || position < 0) return false;
    // The window is kept, so a move within it costs no file access. A position past the end is
    // accepted, and Read then returns 0.
    mPosition = position;
    return true;
}

bool Ibitstream::SyncToHeader(uint32_t& word, uint32_t start) {
    if (start > 0 && !Seek(start)) return false;
    const int64_t limit = mPosition + kMaxBytesWithoutFrames;
    // After a rejected candidate the search resumes one byte later, as a real header may start
    // inside the four bytes just tested.
    for (int64_t at = mPosition; SkipToSyncByte(at, limit); ++at) {
        uint8_t bytes[4];
        mPosition = at;
        if (Read(bytes, 4) < 4) return false;
        if (!mValidator.CheckMpegHeader(bytes)) continue;
        const int64_t afterHeader = mPosition;
        // A "Xing" or "VBRI" tag sits 32 bytes past the header of an information frame.
        uint8_t tag[4];
        mPosition = afterHeader + 32;
        mInfoFrame = Read(tag, 4) == 4 && (std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "VBRI", 4) == 0);
        // The look at the tag moved the position; back behind the header, ReadFrameData gets the
        // frame from its first byte.
        mPosition = afterHeader;
        word = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
               (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
        if (mFirstHeaderWord == 0) mFirstHeaderWord = word;
        ++mFrameNumber;
        mHeaderPosition = static_cast<uint32_t>(at);
        return true;
    }
    return false;
}

bool Ibitstream::SkipToSyncByte(int64_t& at, int64_t limit) {
    while (at < limit) {
        if (at >= mWindowStart && at < mWindowStart + mWindowBytes) {
            const int64_t offset = at - mWindowStart;
            const int64_t n = std::min<int64_t>(mWindowBytes - offset, limit - at);
            if (const void* found = std::memchr(mWindow + offset, 0xFF, static_cast<size_t>(n))) {
                at = mWindowStart + (static_cast<const uint8_t*>(found) - mWindow);
                return true;
            }
            at += n;
            continue;
        }
        if (!mOpen || at >= mFileSize) return false;
        const ssize_t got = ::pread(mFd, mWindow, kReadAheadSize, at);
        if (got <= 0) return false;
        mWindowStart = at;
        mWindowBytes = static_cast<int32_t>(got);
    }
    return false;
}

bool Ibitstream::ReadFrameData(int32_t n) {
    mBitPosition = 0;
    if (n < 0 || n > kFrameBufferSize) {
        mFrameBytes = 0;
        std::memset(mFrame, 0, sizeof(mFrame));
        return false;
    }
    mFrameBytes = Read(mFrame, n);
    // Clears what is left of the previous frame, so a frame cut short by the end of the file goes
    // on as zero bits.
    std::memset(mFrame + mFrameBytes, 0, sizeof(mFrame) - static_cast<size_t>(mFrameBytes));
    return mFrameBytes == n;
}

uint32_t Ibitstream::GetBits(int32_t n) {
    if (n <= 0) return 0;
    const int32_t byte = mBitPosition >> 3;
    uint32_t value = 0;
    // Past the buffer everything reads as 0; the position stops growing there.
    if (byte + 4 <= static_cast<int32_t>(sizeof(mFrame))) {
        value = (static_cast<uint32_t>(mFrame[byte]) << 24) | (static_cast<uint32_t>(mFrame[byte + 1]) << 16) |
                (static_cast<uint32_t>(mFrame[byte + 2]) << 8) | mFrame[byte + 3];
        // The left shift drops the bits already used, the right shift moves the n wanted ones to
        // the bottom: at bit position 12 with n = 5, `byte` is 1 and the shifts are 4 and 27. An n
        // of 0 has returned above, because a shift by 32 is undefined.
        value = (value << (mBitPosition & 7)) >> (32 - n);
        mBitPosition += n;
    }
    return value;
}

bool Ibitstream::SeekToFrame(uint32_t offset, int32_t frame, MpegFrameHeader& header) {
    // One less, because SyncToHeader adds one for the header it finds.
    mFrameNumber = frame - 1;
    mFrameBytes = 0;
    mBitPosition = 0;
    std::memset(mFrame, 0, sizeof(mFrame));
    // Offset 0 (no frame there in the index) searches from the start of the audio, past a tag.
    if (!Seek(offset > 0 ? offset : mAudioStart)) return false;
    return header.ReadHeader(*this, offset);
}
