// The byte readers the tag code reads files through: a reader over a whole open file, a reader held
// to a window of a file that it shares with other readers (one tag, one frame), and a reader that
// removes ID3v2 unsynchronisation (the 0x00 stuffed after each 0xFF) on the fly.
//
// Several readers share one open FILE and its single position; a reader does not seek before it
// reads, so the callers keep the file where the next reader expects it. Failures are the handle's
// error flag and 0 / -1 results; nothing here throws or allocates per byte. No locking: a file and
// its readers are used by one thread at a time (whoever reads the song's tags).
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace Velmar {

// The position of an open stream in bytes (-1 on failure), and a seek to an absolute position
// (false for a negative position or a failed seek; a read-only stream that stands there already is
// not moved); files are addressed in 64 bits.
int64_t TellFile(std::FILE* file);
bool SeekFileTo(std::FILE* file, int64_t position);

class CFileHandle {
public:
    // A handle on an open stream that it does not own; the size is measured once, unless the owner
    // says it has no use for it.
    explicit CFileHandle(std::FILE* file, bool measure = true);
    virtual ~CFileHandle() = default;

    // Remembers the position, seeks to the end, takes the size, seeks back; -1 when that fails.
    int32_t MeasureSize();

    bool mError = false;
    std::FILE* mFile = nullptr;
    int32_t mSize = -1;
};

class CFileReader {
public:
    // A non-owning reader over an open stream (null gives a reader that delivers nothing).
    explicit CFileReader(std::FILE* file);
    virtual ~CFileReader() = default;
    CFileReader(const CFileReader&) = delete;
    CFileReader& operator=(const CFileReader&) = delete;

    // One read of up to `count` bytes; the error flag is set exactly when it returned 0 bytes.
    virtual size_t Read(void* buffer, size_t count);
    // 0 on success; origin 0 start, 1 current, 2 end.
    virtual int Seek(int64_t offset, int origin);
    virtual int64_t Tell();
    virtual bool IsAtEnd();
    // The next byte, or -1.
    virtual int ReadByte();
    bool SeekSet(int64_t offset) { return Seek(offset, 0) == 0; }
    bool SeekEnd(int64_t offset) { return Seek(offset, 2) == 0; }
    bool SeekCur(int64_t offset) { return Seek(offset, 1) == 0; }
    virtual int64_t Size() { return mHandle ? mHandle->mSize : -1; }
    bool HasError() const;
    std::FILE* GetFile() const { return mHandle ? mHandle->mFile : nullptr; }

protected:
    // For a reader that knows its size otherwise: the file is not measured.
    CFileReader(std::FILE* file, bool measure);

    std::unique_ptr<CFileHandle> mHandle;
};

// A window [start, end) of a shared file. Reads never pass the end; positions are absolute.
class CBoundedFileReader : public CFileReader {
public:
    // The window is set without a check; the position is the file's when it lies inside the
    // window, else start. The file is not moved.
    CBoundedFileReader(std::FILE* file, int64_t start, int64_t end);

    // Reads from where the shared file stands, at most up to the window's end.
    size_t Read(void* buffer, size_t count) override;
    // A target outside the window is refused without moving anything (result 0, as a success).
    int Seek(int64_t offset, int origin) override;
    int64_t Tell() override { return mPosition; }
    bool IsAtEnd() override { return mPosition >= mEnd; }
    int ReadByte() override;
    int64_t Size() override { return mEnd - mStart; }
    // Takes the file's position as the reader's when it lies inside the window; the file's position.
    int64_t SyncPosition();

    int64_t mStart = -1;
    int64_t mEnd = -1;
    int64_t mPosition = -1;
};

// Removes unsynchronisation across read boundaries: 0xFF 0x00 becomes 0xFF; a 0xFF at the end of a
// chunk waits for the next byte.
class CUnsynchOps {
public:
    virtual ~CUnsynchOps() = default;
    // Decodes `count` raw bytes into `out` (room for count + 1); the bytes written.
    size_t Decode(const uint8_t* raw, size_t count, uint8_t* out);
    bool mPending = false;
};

class CUnsynchReader {
public:
    // Over the whole open stream; unsynchronisation off until the caller turns it on.
    explicit CUnsynchReader(std::FILE* file);
    virtual ~CUnsynchReader() = default;

    // Positions the file at `start` and reads from there up to `end` (at most the file's end, as
    // measured when the reader was made); false (nothing changed) when the start cannot be reached.
    // The decoding state and a held byte stay.
    bool SetWindow(int64_t start, int64_t end);
    virtual size_t Read(void* buffer, size_t count);
    int ReadByte();
    // Forgets a held byte and a pending 0xFF (a new frame starts).
    void ResetState();
    // The raw file position the next raw byte comes from.
    int64_t RawPosition() const { return mInner ? mInner->mPosition : -1; }
    bool IsAtEnd() const { return !mHeld && (!mInner || mInner->mPosition >= mInner->mEnd); }

    bool mUnsynch = false;

private:
    CUnsynchOps mOps;
    std::unique_ptr<CBoundedFileReader> mInner;
    std::FILE* mFile;
    // Measured once: a window is set for every frame of a tag, and measuring costs system calls.
    int64_t mFileSize = -1;
    bool mHeld = false;
    uint8_t mHeldByte = 0;
    std::vector<uint8_t> mRaw;
    std::vector<uint8_t> mDecoded;
};

}  // namespace Velmar
