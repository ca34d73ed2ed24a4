/*
 * Reads tag bytes from a shared FILE in layers: CFileHandle keeps the size and error flag,
 * CBoundedFileReader adds window limits and its own position, and CUnsynchReader pulls raw bytes
 * from such a window and passes them through CUnsynchOps. Each fread starts where the FILE stands,
 * not where mPosition says, so once something else has moved the file, a seek or SyncPosition has
 * to bring the two together. SetWindow does so by seeking before it makes the new window.
 */
#include "core/FileReader.h"

#include <algorithm>
#include <cstring>

#include <stdio_ext.h>

namespace Velmar {

namespace {

bool SeekFile(std::FILE* file, int64_t offset, int origin) {
    return fseeko(file, static_cast<off_t>(offset), origin) == 0;
}

}  // namespace

int64_t TellFile(std::FILE* file) { return static_cast<int64_t>(ftello(file)); }

bool SeekFileTo(std::FILE* file, int64_t position) {
    if (position < 0) return false;
    // A seek costs system calls even inside the stream's buffer, and the tag readers seek to every
    // frame, most often to where the last read stopped: a stream that only reads and stands there
    // already stays. One at its end is seeked all the same, as that clears the end.
    if (!__fwritable(file) && !std::feof(file) && ftello(file) == position) return true;
    return SeekFile(file, position, SEEK_SET);
}

CFileHandle::CFileHandle(std::FILE* file, bool measure) : mFile(file) {
    if (mFile && measure) MeasureSize();
}

int32_t CFileHandle::MeasureSize() {
    const int64_t at = TellFile(mFile);
    mError = at < 0;
    if (mError) return mSize = -1;
    mError = !SeekFile(mFile, 0, SEEK_END);
    const int64_t end = mError ? -1 : TellFile(mFile);
    mError = !SeekFile(mFile, at, SEEK_SET);
    // The size is kept in 32 bits: an end beyond INT32_MAX is reported as -1, like a failed
    // measurement.
    mSize = end < 0 || end > INT32_MAX ? -1 : static_cast<int32_t>(end);
    return mSize;
}

CFileReader::CFileReader(std::FILE* file) : CFileReader(file, true) {}

CFileReader::CFileReader(std::FILE* file, bool measure) : mHandle(std::make_unique<CFileHandle>(file, measure)) {}

size_t CFileReader::Read(void* buffer, size_t count) {
    if (!GetFile() || !buffer || count == 0) return 0;
    const size_t got = std::fread(buffer, 1, count, GetFile());
    mHandle->mError = got == 0;
    return got;
}

int CFileReader::Seek(int64_t offset, int origin) {
    if (!GetFile()) return -1;
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const int result = SeekFile(GetFile(), offset, whence) ? 0 : -1;
    mHandle->mError = result != 0;
    return result;
}

int64_t CFileReader::Tell() {
    if (!GetFile()) return -1;
    const int64_t at = TellFile(GetFile());
    mHandle->mError = at < 0;
    return at;
}

bool CFileReader::IsAtEnd() {
    if (!GetFile()) {
        if (mHandle) mHandle->mError = true;
        return true;
    }
    // feof turns true only after a read has failed, so one byte is fetched and pushed back to
    // learn whether more follows.
    const int c = std::fgetc(GetFile());
    if (c == EOF) return true;
    std::ungetc(c, GetFile());
    return false;
}

int CFileReader::ReadByte() {
    if (!GetFile()) return -1;
    const int c = std::fgetc(GetFile());
    return c == EOF ? -1 : c;
}

bool CFileReader::HasError() const { return !GetFile() || mHandle->mError || std::ferror(GetFile()); }

// A window knows its size: the file is not measured, which would cost system calls for every frame
// of a tag.
CBoundedFileReader::CBoundedFileReader(std::FILE* file, int64_t start, int64_t end) : CFileReader(file, false) {
    if (!file) return;
    mStart = start;
    // A reversed window becomes an empty one, so that mEnd - mPosition in Read cannot be negative.
    mEnd = std::max(start, end);
    const int64_t at = TellFile(file);
    mPosition = at >= mStart && at <= mEnd ? at : mStart;
}

size_t CBoundedFileReader::Read(void* buffer, size_t count) {
    if (!buffer || !GetFile()) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    while (total < count && mPosition < mEnd) {
        // The smaller of what is still asked for and what the window has left: in a window of 100
        // to 110 at position 104, a request for 20 bytes reads 6.
        const size_t want = std::min<int64_t>(static_cast<int64_t>(count - total), mEnd - mPosition);
        const size_t got = std::fread(out + total, 1, want, GetFile());
        mHandle->mError = got == 0;
        if (got == 0) break;
        total += got;
        mPosition += static_cast<int64_t>(got);
    }
    return total;
}

int CBoundedFileReader::Seek(int64_t offset, int origin) {
    int64_t target;
    if (origin == 0) {
        if (offset < 0) return 0;
        // The offset counts from the window's start, while Tell gives a file position: with a
        // window at 100, SeekSet(30) leads to a Tell of 130.
        target = mStart + offset;
    } else if (origin == 1) {
        target = mPosition + offset;
        if (target < mStart) return 0;
    } else if (origin == 2) {
        if (offset > 0) return 0;
        target = mEnd + offset;
        if (target < mStart) return 0;
    } else {
        target = 0;
    }
    if (origin >= 0 && origin <= 2 && target > mEnd) return 0;
    if (!GetFile()) return -1;
    const int result = SeekFile(GetFile(), target, SEEK_SET) ? 0 : -1;
    mHandle->mError = result != 0;
    if (result == 0) mPosition = target;
    return result;
}

int CBoundedFileReader::ReadByte() {
    uint8_t byte = 0;
    return Read(&byte, 1) == 1 ? byte : -1;
}

int64_t CBoundedFileReader::SyncPosition() {
    if (!GetFile()) return -1;
    const int64_t at = TellFile(GetFile());
    mHandle->mError = at < 0;
    if (at >= mStart && at <= mEnd) mPosition = at;
    return at;
}

// 0xFF is held back until the next byte shows whether that one is stuffing: FF 00 41 comes out as
// FF 41, and FF E0 stays FF E0. A call can write one byte more than it reads: with a 0xFF pending
// from the last call, the single byte 41 yields FF 41.
size_t CUnsynchOps::Decode(const uint8_t* raw, size_t count, uint8_t* out) {
    size_t written = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = raw[i];
        if (!mPending) {
            if (b == 0xFF)
                mPending = true;
            else
                out[written++] = b;
        } else {
            out[written++] = 0xFF;
            if (b != 0x00) out[written++] = b;
            mPending = false;
        }
    }
    return written;
}

CUnsynchReader::CUnsynchReader(std::FILE* file) : mFile(file) {
    if (!file || std::ferror(file)) return;
    // The probe measures the file and seeks back to where it was; it does not own the stream, so
    // its end closes nothing.
    CFileHandle probe(file);
    mFileSize = probe.mSize;
    mInner = std::make_unique<CBoundedFileReader>(file, 0, probe.mSize < 0 ? 0 : probe.mSize);
}

bool CUnsynchReader::SetWindow(int64_t start, int64_t end) {
    if (!mFile || start < 0 || end < start) return false;
    // A size of -1 also stands for a file over INT32_MAX bytes, so no window can be set there.
    if (mFileSize < 0 || start > mFileSize) return false;
    // A window that reaches past a cut-short file ends with the file.
    end = std::min<int64_t>(end, mFileSize);
    // The seek has to come first, as the new reader takes its position from the file; when it
    // fails, the old window stays in use.
    if (!SeekFileTo(mFile, start)) return false;
    mInner = std::make_unique<CBoundedFileReader>(mFile, start, end);
    return true;
}

void CUnsynchReader::ResetState() {
    mHeld = false;
    mOps.mPending = false;
}

size_t CUnsynchReader::Read(void* buffer, size_t count) {
    if (count == 0 || !buffer || !mInner) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    if (!mUnsynch) {
        const size_t got = mInner->Read(out, count);
        return mInner->HasError() && got == 0 ? 0 : got;
    }
    if (mRaw.size() < count) mRaw.resize(count);
    if (mDecoded.size() < count + 1) mDecoded.resize(count + 1);
    size_t decoded = 0;
    if (mHeld) {
        out[decoded++] = mHeldByte;
        mHeld = false;
    }
    // Dropping stuffed zeros leaves fewer bytes than were read, so the loop goes on until the
    // request is filled or nothing more comes: for 4 bytes, raw FF 00 41 42 gives 3 and the next
    // pass asks for 1. Asking for no more than is missing limits the excess to one byte, which
    // fits in mHeldByte.
    while (decoded < count) {
        const size_t got = mInner->Read(mRaw.data(), count - decoded);
        if (got == 0) break;
        const size_t n = mOps.Decode(mRaw.data(), got, mDecoded.data());
        size_t take = n;
        if (decoded + n > count) {
            // One byte more than asked for came out: keep it for the next read.
            mHeldByte = mDecoded[n - 1];
            mHeld = true;
            take = n - 1;
        }
        std::memcpy(out + decoded, mDecoded.data(), take);
        decoded += take;
    }
    return decoded;
}

int CUnsynchReader::ReadByte() {
    uint8_t byte = 0;
    return Read(&byte, 1) == 1 ? byte : -1;
}

}  // namespace Velmar
