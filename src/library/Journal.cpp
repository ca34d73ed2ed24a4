#include "library/Journal.h"

#include "core/Folders.h"
#include "core/TextUtils.h"
#include "core/ThreadedTask.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"
#include "platform/Volumes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::u16string_view kSafeSuffix = u" (safe)";

std::u16string TagText(uint32_t tag) {
    std::u16string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char16_t c = static_cast<char16_t>((tag >> shift) & 0xFF);
        text += c >= 0x20 && c < 0x7F ? c : u'?';
    }
    return text;
}

void LogJournalLine(const std::u16string& line) { AppendToDataFile(line.c_str(), kSongDatabaseJournalLog, true); }

// The size of a file, or -1.
int64_t FileSize(std::FILE* file) {
    struct stat info {};
    return ::fstat(::fileno(file), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

uint32_t ReadBigEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

}  // namespace

CJournal::CJournal(uint16_t driveId, std::u16string rootPath, int32_t folderKind)
    : mDriveId(driveId),
      mRootPath(std::move(rootPath)),
      mFileLock(std::make_unique<platform::NamedLock>(u"")),
      mFolderKind(folderKind) {
    mPendingChanges.SetRefuseDuplicates(false);
}

CJournal::~CJournal() {
    CloseAfterAppend();
    DeletePendingChanges();
}

uint8_t* CJournal::Buffer() {
    if (!mBuffer) mBuffer = std::make_unique<uint8_t[]>(kBufferSize);
    return mBuffer.get();
}

// --- The file ------------------------------------------------------------------------------------

void CJournal::SetPath(std::u16string path) {
    // Under the old file's lock: a read, rewrite or append of it in progress ends first, and one
    // waiting for the lock meanwhile takes it under the new file's name.
    mFileLock->Acquire();
    if (path != mPath) {
        mFileLock->SetName(path);
        mPath = std::move(path);
        mFileDevice = mFileInode = mWholeEnd = 0;
    }
    mFileLock->Release();
}

std::u16string CJournal::GetName() { return mPath; }

void CJournal::LockFile() { mFileLock->Acquire(); }

void CJournal::UnlockFile() { mFileLock->Release(); }

bool CJournal::MakeFolder() {
    // Never on a volume that has left the mount table: its mount point is a folder of another one.
    if (mRootPath.empty() || platform::GetVolumeRoot(mRootPath) != mRootPath) return false;
    const char16_t* root = mRootPath.c_str();
    std::u16string folder;
    switch (mFolderKind) {
        case kFolderLibrary: folder = GetLibraryFolder(root, true); break;
        case kFolderSubcrates: folder = GetSubcratesFolder(root, true); break;
        case kFolderHistory: folder = GetHistoryFolder(root, true); break;
        case kFolderSessions: folder = GetSessionsFolder(root); break;
        case kFolderSmartCrates: folder = GetSmartCratesFolder(root, true); break;
        default: return false;
    }
    return !folder.empty();
}

void CJournal::RecoverSafeCopy() {
    const std::u16string name = GetName();
    if (name.empty() || platform::PathOrPatternExists(name)) return;
    const std::u16string safe = name + std::u16string(kSafeSuffix);
    std::FILE* file = platform::OpenFile(safe, "rb");
    if (!file) return;
    const bool readable = ReadHeader(file);
    std::fclose(file);
    if (!readable) return;
    // A rewrite that was cut short between taking the old file away and putting the new one in its
    // place: the copy is complete up to its last whole record, which the reader stops at.
    if (platform::RenameNoReplace(safe, name))
        LogJournalLine(u"Took " + safe + u" in place of the missing " + name);
}

std::FILE* CJournal::OpenForReading() {
    LockFile();
    RecoverSafeCopy();
    std::FILE* file = platform::OpenFile(GetName(), "rb");
    if (!file) {
        UnlockFile();
        return nullptr;
    }
    struct stat info {};
    if (::fstat(::fileno(file), &info) == 0) {
        mFileDevice = info.st_dev;
        mFileInode = info.st_ino;
    }
    // A stream that has never been positioned asks the kernel where it stands on every ftell, and
    // the replay asks once or twice per record: one seek lets the stream keep its position itself.
    std::fseek(file, 0, SEEK_SET);
    mWholeEnd = 0;
    mReadingFile = file;
    return file;
}

void CJournal::CloseAfterReading(std::FILE* file) {
    if (!file) return;
    // What the last load left in the buffer is no part of the next record written.
    mLength = mReadPos = 0;
    if (mReadingFile == file) mReadingFile = nullptr;
    std::fclose(file);
    UnlockFile();
}

void CJournal::NoteWholeEnd(std::FILE* file) {
    if (file != mReadingFile) return;
    const long position = std::ftell(file);
    if (position >= 0) mWholeEnd = static_cast<uint64_t>(position);
}

bool CJournal::ReplaceFile(const std::function<bool(int fd)>& writeContent) {
    LockFile();
    const std::u16string name = GetName();
    if (name.empty()) {
        UnlockFile();
        return false;
    }
    platform::ReplacementFile copy;
    const std::u16string safe = name + std::u16string(kSafeSuffix);
    bool made = copy.CreateAt(name, safe);
    if (!made && MakeFolder()) made = copy.CreateAt(name, safe);
    bool done = false;
    if (made) {
        mLength = mReadPos = 0;
        if (writeContent(::fileno(copy.File()))) {
            const int64_t written = FileSize(copy.File());
            done = written >= 0 && copy.Commit(written);
            if (done) {
                struct stat info {};
                if (platform::StatPath(name, info)) {
                    mFileDevice = info.st_dev;
                    mFileInode = info.st_ino;
                    mWholeEnd = static_cast<uint64_t>(info.st_size);
                }
            }
        }
        if (!done) {
            LogJournalLine(u"Could not rewrite " + name + u": " +
                           WideFromUtf8(std::strerror(copy.GetError() != 0 ? copy.GetError() : EIO)) +
                           u"; the file is kept as it was");
        }
    }
    UnlockFile();
    return done;
}

bool CJournal::CheckWrittenCopy(int fd, uint32_t records) {
    struct stat info {};
    if (::fsync(fd) != 0 || ::fstat(fd, &info) != 0) return false;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    uint64_t position = 0;
    uint32_t elements = 0;
    bool first = true;
    while (position + 8 <= size) {
        uint8_t header[8];
        if (::pread(fd, header, 8, static_cast<off_t>(position)) != 8) return false;
        if (first && ReadBigEndian32(header) != kVersionTag) return false;
        const uint64_t length = ReadBigEndian32(header + 4);
        if (position + 8 + length > size) return false;
        position += 8 + length;
        if (!first) ++elements;
        first = false;
    }
    return !first && position == size && elements == records;
}

// --- Appending -----------------------------------------------------------------------------------

bool CJournal::OpenForAppend() {
    if (mFileLock->IsHeldByCaller()) return false;
    LockFile();
    if (GetName().empty()) {
        UnlockFile();
        return false;
    }
    mAppendLockTaken = true;
    RecoverSafeCopy();
    // A link in a library folder is not followed: appends go to the library's own file only.
    const int flags = O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW;
    int fd = platform::OpenRegularFile(GetName(), flags);
    if (fd < 0 && MakeFolder()) fd = platform::OpenRegularFile(GetName(), flags);
    if (fd < 0) {
        FailAppending(errno);
        return false;
    }
    mAppendFile = fd;
    mLength = mReadPos = 0;
    if (!CutTornTail()) {
        FailAppending(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}

bool CJournal::CutTornTail() {
    struct stat info {};
    if (::fstat(mAppendFile, &info) != 0) return false;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    const bool known = info.st_dev == mFileDevice && info.st_ino == mFileInode && mFileInode != 0;
    if (known && size == mWholeEnd) return true;
    // Another process may have appended since: only what lies beyond the known end is walked.
    uint64_t position = known && size > mWholeEnd ? mWholeEnd : 0;
    while (position + 8 <= size) {
        uint8_t header[8];
        if (::pread(mAppendFile, header, 8, static_cast<off_t>(position)) != 8) return false;
        const uint64_t length = static_cast<uint64_t>(header[4]) << 24 | header[5] << 16 | header[6] << 8 | header[7];
        if (position + 8 + length > size) break;
        position += 8 + length;
    }
    if (position < size) {
        // A record whose length runs past the end was cut short by a crash while it was written;
        // left in place, it would swallow every record appended after it.
        if (::ftruncate(mAppendFile, static_cast<off_t>(position)) != 0) return false;
        LogJournalLine(u"Cut a torn record of " + std::u16string(WideFromUtf8(std::to_string(size - position))) +
                       u" bytes off the end of " + GetName());
    }
    mFileDevice = info.st_dev;
    mFileInode = info.st_ino;
    mWholeEnd = position;
    return true;
}

void CJournal::FailAppending(int error) {
    const std::u16string name = GetName();
    if (mAppendFile >= 0) {
        ::close(mAppendFile);
        mAppendFile = -1;
    }
    mWriteFailed.store(true, std::memory_order_release);
    DeletePendingChanges();
    if (mAppendLockTaken) {
        mAppendLockTaken = false;
        UnlockFile();
    }
    CDriveContainer* drive = gDatabaseManager ? gDatabaseManager->GetDriveContainer(mDriveId) : nullptr;
    if (drive)
        drive->MarkUnwritable(name, error);
    else
        ReportUnwritableLibrary(mRootPath, name, error);
}

void CJournal::CloseAfterAppend() {
    if (mAppendFile >= 0) {
        ::close(mAppendFile);
        mAppendFile = -1;
    }
    if (mAppendLockTaken) {
        mAppendLockTaken = false;
        UnlockFile();
    }
}

void CJournal::FlushPendingChanges() {
    if (!HasPendingChanges()) return;
    if (!OpenForAppend()) return;
    do {
        AppendNextChange();
    } while (HasPendingChanges() && mAppendFile >= 0);
    CloseAfterAppend();
}

// --- The queue -----------------------------------------------------------------------------------

bool CJournal::QueueChange(CJournalQueueObject* change) {
    if (!change) return false;
    bool queued = false;
    mPendingChanges.Lock();
    if (!mWriteFailed.load(std::memory_order_acquire)) queued = mPendingChanges.PushBack(change);
    if (queued) mDirty.store(true, std::memory_order_release);
    mPendingChanges.Unlock();
    if (!queued) {
        delete change;
        return false;
    }
    if (CThreadedTask* owner = mOwnerTask.load(std::memory_order_acquire)) owner->Wake();
    return true;
}

CJournalQueueObject* CJournal::TakeNextChange() {
    mPendingChanges.Lock();
    auto* change = static_cast<CJournalQueueObject*>(mPendingChanges.PeekFirst());
    if (change) mPendingChanges.Remove(change);
    mPendingChanges.Unlock();
    return change;
}

void CJournal::DeletePendingChanges() {
    mPendingChanges.Lock();
    while (auto* change = static_cast<CJournalQueueObject*>(mPendingChanges.PeekFirst())) {
        mPendingChanges.Remove(change);
        delete change;
    }
    mPendingChanges.Unlock();
}

bool CJournal::HasPendingChanges() {
    mPendingChanges.Lock();
    const bool pending = mPendingChanges.Count() > 0;
    mPendingChanges.Unlock();
    return pending;
}

// --- Version field -------------------------------------------------------------------------------

bool CJournal::ReadHeader(std::FILE* file) {
    uint32_t tag = 0, length = 0;
    if (!ReadFieldHeader(file, tag, length) || tag != kVersionTag || length > kBufferSize) return false;
    if (!LoadRecord(file, length)) return false;
    const std::u16string text = ReadText(length / 2);
    int32_t major = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9' && major < 100000; ++i) major = major * 10 + (text[i] - u'0');
    return i > 0 && major == GetMajorVersion();
}

bool CJournal::WriteHeader(int fd) {
    mLength = mReadPos = 0;
    const std::u16string version = WideFromUtf8(std::to_string(GetMajorVersion()) + "." + std::to_string(GetMinorVersion())) +
                                   u"/" + std::u16string(GetKindText());
    WriteTextField(kVersionTag, version);
    return WriteRecord(fd);
}

// --- Writing the buffer --------------------------------------------------------------------------

void CJournal::WriteTag(uint32_t tag) { WriteU32(tag); }

void CJournal::WriteLength(uint32_t length) { WriteU32(length); }

void CJournal::WriteTextLength(uint32_t count) { WriteU32(2 * count); }

void CJournal::WriteUnits(const char16_t* text, uint32_t count) {
    if (!text || !Fits(2 * static_cast<uint64_t>(count))) return;
    uint8_t* out = Buffer() + mLength;
    for (uint32_t i = 0; i < count; ++i) {
        out[2 * i] = static_cast<uint8_t>(text[i] >> 8);
        out[2 * i + 1] = static_cast<uint8_t>(text[i]);
    }
    mLength += 2 * count;
}

// Paths are stored as they are in memory: "/" is the program's separator on every system, and a
// backslash inside a name is part of the name.
void CJournal::WritePathChars(const char16_t* text, uint32_t count) { WriteUnits(text, count); }

void CJournal::WriteTextChars(const char16_t* text, uint32_t count) { WriteUnits(text, count); }

void CJournal::WriteU32(uint32_t value) {
    if (!Fits(4)) return;
    uint8_t* out = Buffer() + mLength;
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
    mLength += 4;
}

void CJournal::WriteU16(uint16_t value) {
    if (!Fits(2)) return;
    uint8_t* out = Buffer() + mLength;
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
    mLength += 2;
}

void CJournal::WriteBytes(const void* data, uint32_t count) {
    if (!data || count == 0 || !Fits(count)) return;
    std::memcpy(Buffer() + mLength, data, count);
    mLength += count;
}

void CJournal::WriteBool(bool value) {
    if (!Fits(1)) return;
    Buffer()[mLength++] = value ? 1 : 0;
}

void CJournal::PatchU32(uint32_t offset, uint32_t value) {
    if (static_cast<uint64_t>(offset) + 4 > mLength) return;
    uint8_t* out = Buffer() + offset;
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
}

bool CJournal::FieldFits(uint32_t tag, uint64_t valueBytes) {
    if (Fits(valueBytes + 8)) return true;
    LogJournalLine(u"Left out a field \"" + TagText(tag) + u"\" of " + WideFromUtf8(std::to_string(valueBytes)) +
                   u" bytes that does not fit in a record of " + GetName());
    return false;
}

void CJournal::WritePathField(uint32_t tag, std::u16string_view text) {
    if (text.empty() || !FieldFits(tag, 2 * static_cast<uint64_t>(text.size()))) return;
    WriteTag(tag);
    WriteTextLength(static_cast<uint32_t>(text.size()));
    WritePathChars(text.data(), static_cast<uint32_t>(text.size()));
}

void CJournal::WriteTextField(uint32_t tag, std::u16string_view text) {
    if (text.empty() || !FieldFits(tag, 2 * static_cast<uint64_t>(text.size()))) return;
    WriteTag(tag);
    WriteTextLength(static_cast<uint32_t>(text.size()));
    WriteTextChars(text.data(), static_cast<uint32_t>(text.size()));
}

void CJournal::WriteU32Field(uint32_t tag, uint32_t value) {
    if (!FieldFits(tag, 4)) return;
    WriteTag(tag);
    WriteLength(4);
    WriteU32(value);
}

void CJournal::WriteU16Field(uint32_t tag, uint16_t value) {
    if (!FieldFits(tag, 2)) return;
    WriteTag(tag);
    WriteLength(2);
    WriteU16(value);
}

void CJournal::WriteBoolField(uint32_t tag, bool value) {
    if (!FieldFits(tag, 1)) return;
    WriteTag(tag);
    WriteLength(1);
    WriteBool(value);
}

void CJournal::WriteBytesField(uint32_t tag, const void* data, uint32_t count) {
    if (!FieldFits(tag, count)) return;
    WriteTag(tag);
    WriteLength(count);
    WriteBytes(data, count);
}

void CJournal::BeginRecord(uint32_t tag) {
    mRecordStart = mLength;
    WriteTag(tag);
    WriteLength(0);
}

void CJournal::EndRecord() {
    if (mLength >= mRecordStart + 8) PatchU32(mRecordStart + 4, mLength - mRecordStart - 8);
}

bool CJournal::WriteRecord(int fd) {
    const uint32_t length = mLength;
    mLength = mReadPos = 0;
    if (fd < 0) return false;
    if (length == 0) return true;
    const uint8_t* bytes = Buffer();
    // One write: records appended by two processes, or by two journals of one file, never mix.
    ssize_t written;
    do {
        written = ::write(fd, bytes, length);
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(length)) {
        if (fd == mAppendFile) mWholeEnd += length;
        return true;
    }
    const int error = written < 0 ? errno : ENOSPC;
    if (fd == mAppendFile) {
        // Whatever part went out is taken back, so that the file ends with a whole record.
        if (::ftruncate(fd, static_cast<off_t>(mWholeEnd)) != 0)
            LogJournalLine(u"Could not take a part-written record back off " + GetName());
        FailAppending(error);
    }
    return false;
}

// --- Reading the buffer --------------------------------------------------------------------------

uint32_t CJournal::ReadU32() {
    if (BytesLeft() < 4) return 0;
    const uint8_t* in = mBuffer.get() + mReadPos;
    mReadPos += 4;
    return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 | static_cast<uint32_t>(in[2]) << 8 | in[3];
}

uint16_t CJournal::ReadU16() {
    if (BytesLeft() < 2) return 0;
    const uint8_t* in = mBuffer.get() + mReadPos;
    mReadPos += 2;
    return static_cast<uint16_t>(in[0] << 8 | in[1]);
}

uint32_t CJournal::ReadTag() { return ReadU32(); }

uint32_t CJournal::ReadLength() { return ReadU32(); }

void CJournal::ReadUnits(uint32_t count, std::u16string& text) {
    text.clear();
    if (count == 0 || BytesLeft() / 2 < count) return;
    text.resize(count);
    const uint8_t* in = mBuffer.get() + mReadPos;
    for (uint32_t i = 0; i < count; ++i) text[i] = static_cast<char16_t>(in[2 * i] << 8 | in[2 * i + 1]);
    mReadPos += 2 * count;
}

std::u16string CJournal::ReadPath(uint32_t count) {
    std::u16string text;
    ReadUnits(count, text);
    return text;
}

std::u16string CJournal::ReadText(uint32_t count) {
    std::u16string text;
    ReadUnits(count, text);
    return text;
}

void CJournal::ReadPath(uint32_t count, std::u16string& text) { ReadUnits(count, text); }

void CJournal::ReadText(uint32_t count, std::u16string& text) { ReadUnits(count, text); }

std::vector<uint8_t> CJournal::ReadBytes(uint32_t count) {
    if (count == 0 || BytesLeft() < count) return {};
    const uint8_t* in = mBuffer.get() + mReadPos;
    mReadPos += count;
    return std::vector<uint8_t>(in, in + count);
}

bool CJournal::ReadBool() {
    if (BytesLeft() < 1) return false;
    return mBuffer[mReadPos++] != 0;
}

bool CJournal::ReadNextField(uint32_t& tag, uint32_t& length) {
    tag = length = 0;
    if (BytesLeft() < 8) return false;
    const uint32_t start = mReadPos;
    const uint32_t fieldTag = ReadTag();
    const uint32_t fieldLength = ReadLength();
    if (fieldLength > BytesLeft()) {
        mReadPos = start;
        return false;
    }
    tag = fieldTag;
    length = fieldLength;
    return true;
}

void CJournal::SkipValue(uint32_t count) { mReadPos += count < BytesLeft() ? count : BytesLeft(); }

// --- Reading the file ----------------------------------------------------------------------------

bool CJournal::ReadFieldHeader(std::FILE* file, uint32_t& tag, uint32_t& length) {
    tag = length = 0;
    mLength = mReadPos = 0;
    if (!file) return false;
    if (std::fread(Buffer(), 1, 8, file) != 8) return false;
    mLength = 8;
    tag = ReadTag();
    length = ReadLength();
    return true;
}

bool CJournal::LoadRecord(std::FILE* file, uint32_t count) {
    mLength = mReadPos = 0;
    if (!file) return false;
    if (count > kBufferSize) {
        SkipRecord(file, count);
        return false;
    }
    const size_t read = count == 0 ? 0 : std::fread(Buffer(), 1, count, file);
    mLength = static_cast<uint32_t>(read);
    if (read != count) return false;
    NoteWholeEnd(file);
    return true;
}

bool CJournal::SkipRecord(std::FILE* file, uint32_t count) {
    if (!file) return false;
    const long position = std::ftell(file);
    const int64_t size = FileSize(file);
    if (position < 0 || size < 0 || static_cast<uint64_t>(position) + count > static_cast<uint64_t>(size)) {
        std::fseek(file, 0, SEEK_END);
        return false;
    }
    if (std::fseek(file, static_cast<long>(position + static_cast<long>(count)), SEEK_SET) != 0) return false;
    NoteWholeEnd(file);
    return true;
}

bool CJournal::ReadRecords(std::FILE* file, const std::function<void(uint32_t tag, bool loaded)>& read) {
    uint32_t tag = 0, length = 0;
    while (true) {
        const long start = std::ftell(file);
        if (!ReadFieldHeader(file, tag, length)) {
            // A clean end has no byte left after the last record.
            return start >= 0 && FileSize(file) == start;
        }
        if (length > kBufferSize) {
            if (!SkipRecord(file, length)) return false;
            read(tag, false);
            continue;
        }
        if (!LoadRecord(file, length)) return false;
        read(tag, true);
    }
}
