#include "library/Journal.h"

#include "core/Folders.h"
#include "core/TextUtils.h"
#include "core/ThreadedTask.h"
#include "library/DatabaseManager.h"
#include "library/DriveContainer.h"
#include "platform/FileNames.h"
#include "platform/FileReplace.h"
#include "platform/Volumes.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::u16string_view kSafeSuffix = u" (safe)";
constexpr std::u16string_view kDamagedSuffix = u" (damaged";
constexpr uint32_t kNoticeMs = 3000;
// Bytes read from the file at a time while its records are walked.
constexpr size_t kWindowBytes = 256 * 1024;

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

// A text unit copied from its big-endian bytes as they lie, in this machine's order.
char16_t FromBigEndian16(char16_t unit) {
    if constexpr (std::endian::native == std::endian::big) return unit;
    return static_cast<char16_t>(unit << 8 | unit >> 8);
}

uint32_t ReadBigEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
           static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
}

std::u16string Decimal(uint64_t value) { return WideFromUtf8(std::to_string(value)); }

// Reads up to count bytes at the offset; the number read.
size_t ReadAt(int fd, uint8_t* out, size_t count, uint64_t offset) {
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, out + got, count - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

// Whether the open file holds no whole version field and nothing but the start of one: it is
// empty, or a write of its version field was cut short. Such a file holds nothing to keep.
bool HoldsNoVersionField(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size == 0) return true;
    uint8_t head[8] = {};
    const size_t got = ReadAt(fd, head, 8, 0);
    if (got != std::min<uint64_t>(size, 8) || std::memcmp(head, "vrsn", std::min<size_t>(got, 4)) != 0) return false;
    return size < 8 || 8 + static_cast<uint64_t>(ReadBigEndian32(head + 4)) > size;
}

// The same for a path; false when it cannot be opened (it is missing, or not a plain file).
bool PathHoldsNoVersionField(const std::u16string& path) {
    const int fd = platform::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool none = HoldsNoVersionField(fd);
    ::close(fd);
    return none;
}

// Whether the file at the path holds the bytes the open file begins with, all of them: the same
// file, or the same before appends made it longer.
bool BeginsWith(int fd, const std::u16string& path) {
    const int other = platform::OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
    if (other < 0) return false;
    struct stat mine {}, theirs {};
    bool same = ::fstat(fd, &mine) == 0 && ::fstat(other, &theirs) == 0 && theirs.st_size <= mine.st_size;
    std::vector<uint8_t> a(65536), b(65536);
    for (uint64_t at = 0; same && at < static_cast<uint64_t>(theirs.st_size); at += a.size()) {
        const size_t n = ReadAt(other, b.data(), b.size(), at);
        same = n > 0 && ReadAt(fd, a.data(), n, at) == n && std::memcmp(a.data(), b.data(), n) == 0;
    }
    ::close(other);
    return same;
}

}  // namespace

// The bytes of an open file, read through a window that follows the reader along.
class CJournal::FileWindow {
public:
    FileWindow(int fd, uint64_t size) : mFd(fd), mSize(size) {}
    uint64_t Size() const { return mSize; }
    // The count bytes at the offset (count at most kWindowBytes); null when they run past the end of
    // the file or cannot be read.
    const uint8_t* At(uint64_t offset, size_t count) {
        if (count > kWindowBytes || offset > mSize || count > mSize - offset) return nullptr;
        if (offset < mStart || offset + count > mStart + mFilled) {
            if (mBytes.empty()) mBytes.resize(kWindowBytes);
            mStart = offset;
            mFilled = ReadAt(mFd, mBytes.data(), static_cast<size_t>(std::min<uint64_t>(kWindowBytes, mSize - offset)), offset);
            if (count > mFilled) return nullptr;
        }
        return mBytes.data() + (offset - mStart);
    }
    uint32_t Read32(uint64_t offset) {
        const uint8_t* bytes = At(offset, 4);
        return bytes ? ReadBigEndian32(bytes) : 0;
    }
    // Copies count bytes at the offset; false when they cannot all be read.
    bool Copy(uint64_t offset, uint8_t* out, uint64_t count) {
        while (count > 0) {
            const size_t part = static_cast<size_t>(std::min<uint64_t>(count, kWindowBytes));
            const uint8_t* bytes = At(offset, part);
            if (!bytes) return false;
            std::memcpy(out, bytes, part);
            out += part;
            offset += part;
            count -= part;
        }
        return true;
    }

private:
    int mFd;
    uint64_t mSize;
    uint64_t mStart = 0;
    size_t mFilled = 0;
    std::vector<uint8_t> mBytes;
};

// What begins at a place of the file.
struct CJournal::Element {
    enum Kind {
        kRecord,    // a record whose fields fill its length
        kRepaired,  // a record whose length was damaged: its whole fields end where the next record begins
        kPartial,   // a record whose length holds but whose fields do not fill it
        kSkipped,   // no record: left out up to the next whole record
        kZeroRun,   // zero bytes, where the kind steps over them
        kTorn,      // a record cut short by the end of the file, nothing whole after it
    };
    Kind kind;
    uint32_t tag = 0;
    uint64_t content = 0, contentEnd = 0;  // the record's fields
    uint64_t next = 0;                     // where the next element begins
};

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
        FileKnowledge left{mPath, mFileDevice, mFileInode, mWholeEnd};
        if (path == mLeftFile.path) {
            // Back at the file it left: an append checks that the file is still that one, and walks
            // only what was added to it meanwhile.
            mFileDevice = mLeftFile.device;
            mFileInode = mLeftFile.inode;
            mWholeEnd = mLeftFile.wholeEnd;
        } else {
            mFileDevice = mFileInode = mWholeEnd = 0;
        }
        mLeftFile = std::move(left);
        mFileLock->SetName(path);
        mPath = std::move(path);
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
    if (name.empty()) return;
    const bool missing = !platform::PathOrPatternExists(name);
    if (!missing && !PathHoldsNoVersionField(name)) return;
    const std::u16string safe = name + std::u16string(kSafeSuffix);
    std::FILE* file = platform::OpenFile(safe, "rb");
    if (!file) return;
    const bool empty = HoldsNoVersionField(::fileno(file));
    const bool readable = !empty && ReadHeader(file);
    std::fclose(file);
    // A write cut short before the copy held its version field: there is nothing in it.
    if (empty) {
        platform::RemoveFile(safe);
        return;
    }
    if (!readable) return;
    // A rewrite that was cut short between taking the old file away and putting the new one in its
    // place: the copy is complete up to its last whole record, which the reader stops at.
    if (!missing) platform::RemoveFile(name);
    if (platform::RenameNoReplace(safe, name))
        LogJournalLine(u"Took " + safe + u" in place of the missing " + name);
}

void CJournal::TidySafeCopy(const std::u16string& path) {
    if (path.empty()) return;
    platform::NamedLock lock(path);
    lock.Acquire();
    const std::u16string safe = path + std::u16string(kSafeSuffix);
    const int fd = platform::OpenRegularFile(safe, O_RDONLY | O_NOFOLLOW);
    if (fd >= 0) {
        const bool holdsNothing = HoldsNoVersionField(fd);
        ::close(fd);
        const bool fileHolds = platform::PathOrPatternExists(path) && !PathHoldsNoVersionField(path);
        if (fileHolds || holdsNothing) {
            // The file is whole, or the copy holds nothing: the copy is what a write left unfinished.
            platform::RemoveFile(safe);
            LogJournalLine(u"Removed " + safe + u", left by a write that did not finish");
        } else {
            platform::RemoveFile(path);
            if (platform::RenameNoReplace(safe, path)) LogJournalLine(u"Took " + safe + u" in place of the missing " + path);
        }
    }
    lock.Release();
}

std::FILE* CJournal::OpenForReading() {
    LockFile();
    RecoverSafeCopy();
    mDamage = {};
    mHeaderRead = false;
    std::FILE* file = platform::OpenFile(GetName(), "rb");
    if (file && HoldsNoVersionField(::fileno(file))) {
        // A file made by a writer that did not get as far as its version field holds nothing.
        std::fclose(file);
        file = nullptr;
        if (platform::RemoveFile(GetName())) LogJournalLine(u"Removed " + GetName() + u", which held no version field");
    }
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
    if (mReadingFile == file) {
        mReadingFile = nullptr;
        const std::u16string name = GetName();
        if (mHeaderRead) {
            // The file reads: a copy beside it is what a rewrite left unfinished.
            const std::u16string safe = name + std::u16string(kSafeSuffix);
            if (platform::PathOrPatternExists(safe) && platform::RemoveFile(safe))
                LogJournalLine(u"Removed " + safe + u", left by a rewrite that did not finish");
        }
        if (mDamage.Any()) {
            const std::u16string kept = KeepDamagedFile(::fileno(file));
            std::u16string text = u"Warning: " + name + u" was damaged: ";
            if (mDamage.skipped + mDamage.partial > 0)
                text += Decimal(mDamage.skipped + mDamage.partial) + u" damaged record(s) could not be read whole, ";
            text += u"every record after the damage was kept";
            if (!kept.empty()) {
                text += u", and the file as it was is kept as " + kept;
            } else {
                // Never rewritten while nothing keeps what this version could not read.
                SetRewritable(false);
                text += u"; the file as it was could not be copied and is kept as it is";
            }
            LogJournalLine(name + u": " + Decimal(mDamage.repaired) + u" record(s) with a damaged length read from their fields, " +
                           Decimal(mDamage.partial) + u" read as far as their fields go, " + Decimal(mDamage.skipped) +
                           u" stretch(es) that are no record left out");
            TellUser(text);
        }
    }
    std::fclose(file);
    UnlockFile();
}

std::u16string CJournal::KeepDamagedFile(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return {};
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    for (int n = 1; n < 100; ++n) {
        std::u16string copy = GetName();
        copy += kDamagedSuffix;
        if (n > 1) {
            copy += u' ';
            copy += Decimal(static_cast<uint64_t>(n));
        }
        copy += u")";
        struct stat existing {};
        if (platform::StatPath(copy, existing)) {
            // Kept by an earlier load already, the file grown by appends since.
            if (BeginsWith(fd, copy)) return copy;
            continue;
        }
        platform::ReplacementFile out;
        if (!out.Create(copy)) return {};
        std::vector<uint8_t> bytes(65536);
        for (uint64_t at = 0; at < size;) {
            const size_t got = ReadAt(fd, bytes.data(), bytes.size(), at);
            if (got == 0 || std::fwrite(bytes.data(), 1, got, out.File()) != got) return {};
            at += got;
        }
        return out.Commit(static_cast<int64_t>(size)) ? copy : std::u16string();
    }
    return {};
}

void CJournal::TellUser(const std::u16string& text) {
    CDriveContainer* drive = gDatabaseManager && mDriveId != 0 ? gDatabaseManager->GetDriveContainer(mDriveId) : nullptr;
    if (drive) {
        drive->TellUser(text);
        return;
    }
    LogJournalLine(text);
    PostStatusTextForMs(false, text.c_str(), kNoticeMs);
}

void CJournal::ReportForeignFile() {
    TellUser(u"Warning: " + GetName() + u" has a version this program does not read: it is kept as it is, and the changes to it are not saved");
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
    if (!StartFile()) {
        FailAppending(errno != 0 ? errno : EIO);
        return false;
    }
    // A link in a library folder is not followed: appends go to the library's own file only.
    const int fd = platform::OpenRegularFile(GetName(), O_RDWR | O_APPEND | O_NOFOLLOW);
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

bool CJournal::StartFile() {
    const std::u16string name = GetName();
    if (platform::PathOrPatternExists(name) && !PathHoldsNoVersionField(name)) return true;
    // Made whole beside it and renamed into place: no file is ever seen without its version field.
    platform::ReplacementFile copy;
    const std::u16string safe = name + std::u16string(kSafeSuffix);
    bool made = copy.CreateAt(name, safe);
    if (!made && MakeFolder()) made = copy.CreateAt(name, safe);
    if (!made) {
        errno = copy.GetError();
        return false;
    }
    if (!WriteHeader(::fileno(copy.File())) || !copy.Commit()) {
        errno = copy.GetError() != 0 ? copy.GetError() : EIO;
        return false;
    }
    struct stat info {};
    if (platform::StatPath(name, info)) {
        mFileDevice = info.st_dev;
        mFileInode = info.st_ino;
        mWholeEnd = static_cast<uint64_t>(info.st_size);
    }
    return true;
}

bool CJournal::CutTornTail() {
    struct stat info {};
    if (::fstat(mAppendFile, &info) != 0) return false;
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    const bool known = info.st_dev == mFileDevice && info.st_ino == mFileInode && mFileInode != 0;
    if (known && size == mWholeEnd) return true;
    FileWindow file(mAppendFile, size);
    // Another process may have appended since: only what lies beyond the known end is walked.
    uint64_t position = known && size > mWholeEnd ? mWholeEnd : 0;
    if (position == 0) {
        // The records begin after the version field; a file that does not begin with one is not
        // this program's to cut.
        const uint8_t* head = file.At(0, 8);
        position = head && ReadBigEndian32(head) == kVersionTag ? 8 + static_cast<uint64_t>(ReadBigEndian32(head + 4)) : size;
        position = std::min(position, size);
    }
    while (position < size) {
        const Element element = NextElement(file, position);
        if (element.kind == Element::kTorn) break;
        position = element.next;
    }
    if (position < size) {
        // The last record was cut short by a crash while it was written; left in place, it would
        // swallow every record appended after it. Damage inside the file is never cut.
        if (::ftruncate(mAppendFile, static_cast<off_t>(position)) != 0) return false;
        LogJournalLine(u"Cut a torn record of " + Decimal(size - position) + u" bytes off the end of " + GetName());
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

void CJournal::FlushPendingChanges() { FlushFirstChanges(INT32_MAX); }

void CJournal::FlushFirstChanges(int32_t count) {
    if (count <= 0 || !HasPendingChanges()) return;
    if (!OpenForAppend()) return;
    do {
        AppendNextChange();
    } while (--count > 0 && HasPendingChanges() && mAppendFile >= 0);
    CloseAfterAppend();
}

int32_t CJournal::CountPendingChanges() {
    mPendingChanges.Lock();
    const int32_t count = mPendingChanges.Count();
    mPendingChanges.Unlock();
    return count;
}

// --- The queue -----------------------------------------------------------------------------------

namespace {

// Numbered under the queue's lock, in the step that puts the change into it: each queue holds its
// changes in number order, and a number read here is passed only by changes already in their queue
// or being put into it under that queue's lock.
std::atomic<uint64_t> gNextQueueNumber{1};

}  // namespace

uint64_t CJournal::NextQueueNumber() { return gNextQueueNumber.load(std::memory_order_seq_cst); }

bool CJournal::QueueChange(CJournalQueueObject* change) {
    if (!change) return false;
    mPendingChanges.Lock();
    return QueueChangeLocked(change);
}

bool CJournal::TryQueueChange(CJournalQueueObject* change) {
    if (!change) return true;
    if (!mPendingChanges.TryLock()) return false;
    QueueChangeLocked(change);
    return true;
}

bool CJournal::TryQueueChange(std::unique_ptr<CJournalQueueObject> change) {
    if (!TryQueueChange(change.get())) return false;
    change.release();
    return true;
}

bool CJournal::QueueChangeLocked(CJournalQueueObject* change) {
    bool queued = false;
    change->mQueueNumber = gNextQueueNumber.fetch_add(1, std::memory_order_seq_cst);
    if (!mWriteFailed.load(std::memory_order_acquire)) queued = mPendingChanges.PushBack(change);
    if (queued) mDirty.store(true, std::memory_order_release);
    mPendingChanges.Unlock();
    if (!queued) {
        delete change;
        return false;
    }
    if (CThreadedTask* owner = mOwnerTask.load(std::memory_order_acquire)) owner->WakeInBatch();
    return true;
}

CJournalQueueObject* CJournal::TakeNextChange() {
    mPendingChanges.Lock();
    auto* change = static_cast<CJournalQueueObject*>(mPendingChanges.PeekFirst());
    if (change) mPendingChanges.Remove(change);
    mPendingChanges.Unlock();
    return change;
}

void CJournal::VisitPendingChanges(const std::function<bool(const CJournalQueueObject& change)>& visit) {
    mPendingChanges.Lock();
    mPendingChanges.FindItem([&visit](void* item) { return !visit(*static_cast<const CJournalQueueObject*>(item)); });
    mPendingChanges.Unlock();
}

int32_t CJournal::CountChangesBefore(uint64_t number) {
    int32_t count = 0;
    VisitPendingChanges([&count, number](const CJournalQueueObject& change) {
        if (change.GetQueueNumber() >= number) return false;
        ++count;
        return true;
    });
    return count;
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
    const bool read = i > 0 && major == GetMajorVersion();
    if (read && file == mReadingFile) mHeaderRead = true;
    return read;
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
    AppendUnits(count, text);
}

void CJournal::AppendUnits(uint32_t count, std::u16string& text) {
    if (count == 0 || BytesLeft() / 2 < count) return;
    const size_t at = text.size();
    text.resize(at + count);
    char16_t* out = text.data() + at;
    // Copied whole, then each unit's bytes swapped in place: a loop the compiler does many units at a
    // time, where a library's load reads some 600 units a song.
    std::memcpy(out, mBuffer.get() + mReadPos, 2 * size_t{count});
    for (uint32_t i = 0; i < count; ++i) out[i] = FromBigEndian16(out[i]);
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

void CJournal::AppendPath(uint32_t count, std::u16string& text) { AppendUnits(count, text); }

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
    mDamage = {};
    const long start = file ? std::ftell(file) : -1;
    const int64_t size = file ? FileSize(file) : -1;
    if (start < 0 || size < 0) return false;
    // Every byte from here to the end is read: the disk is asked for all of them at once, so that
    // a cold read takes them in while the records already in are applied.
    ::posix_fadvise(::fileno(file), start, 0, POSIX_FADV_WILLNEED);
    FileWindow bytes(::fileno(file), static_cast<uint64_t>(size));
    uint64_t position = static_cast<uint64_t>(start);
    bool whole = true;
    while (position < bytes.Size()) {
        // The usual record, told in the buffer it is read into: it fits the buffer, a record (or the
        // end of the file) begins where its length says, and its fields fill it exactly.
        if (const uint8_t* head = bytes.At(position, 8)) {
            const uint32_t tag = ReadBigEndian32(head), length = ReadBigEndian32(head + 4);
            const uint64_t end = position + 8 + length;
            if (IsRecordTag(tag) && length <= kBufferSize && end <= bytes.Size() && StartsRecord(bytes, end) &&
                bytes.Copy(position + 8, Buffer(), length) && FieldsFill(Buffer(), length)) {
                mLength = length;
                mReadPos = 0;
                read(tag, true);
                position = end;
                if (file == mReadingFile) mWholeEnd = position;
                continue;
            }
        }
        const Element element = NextElement(bytes, position);
        if (element.kind == Element::kTorn) {
            whole = false;
            break;
        }
        switch (element.kind) {
            case Element::kZeroRun: OnZeroRun(element.next - position, element.next == bytes.Size()); break;
            case Element::kSkipped:
                ++mDamage.skipped;
                LogJournalLine(u"Left out " + Decimal(element.next - position) + u" bytes that are no record at " + Decimal(position) +
                               u" of " + GetName());
                break;
            default: {
                if (element.kind == Element::kRepaired) ++mDamage.repaired;
                if (element.kind == Element::kPartial) ++mDamage.partial;
                const uint64_t length = element.contentEnd - element.content;
                mLength = mReadPos = 0;
                const bool loaded = length <= kBufferSize && bytes.Copy(element.content, Buffer(), length);
                mLength = loaded ? static_cast<uint32_t>(length) : 0;
                read(element.tag, loaded);
                break;
            }
        }
        position = element.next;
        if (file == mReadingFile) mWholeEnd = position;
    }
    std::fseek(file, static_cast<long>(position), SEEK_SET);
    return whole;
}

// --- Telling records from damage ----------------------------------------------------------------

bool CJournal::IsRecordTag(uint32_t tag) const {
    const auto lower = [](uint32_t letter) { return letter >= 'a' && letter <= 'z'; };
    const uint32_t first = tag >> 24;
    return lower(first) && (mRecordLetters >> (first - 'a') & 1) != 0 && lower((tag >> 16) & 0xFF) && lower((tag >> 8) & 0xFF) &&
           lower(tag & 0xFF);
}

bool CJournal::FieldsFill(const uint8_t* bytes, uint32_t length) const {
    for (uint32_t at = 0; at < length;) {
        if (length - at < 8) return false;
        const uint32_t tag = ReadBigEndian32(bytes + at);
        const uint32_t fieldLength = ReadBigEndian32(bytes + at + 4);
        if (IsRecordTag(tag) || (mStepsOverZeroRuns && tag == 0) || fieldLength > length - at - 8) return false;
        at += 8 + fieldLength;
    }
    return true;
}

namespace {

// A field's tag inside a record: a lower-case letter that names its kind, then lower-case letters
// or digits.
bool IsFieldTagShape(uint32_t tag) {
    const auto letter = [](uint32_t c) { return c >= 'a' && c <= 'z'; };
    const auto letterOrDigit = [&letter](uint32_t c) { return letter(c) || (c >= '0' && c <= '9'); };
    return letter(tag >> 24) && letterOrDigit((tag >> 16) & 0xFF) && letterOrDigit((tag >> 8) & 0xFF) && letterOrDigit(tag & 0xFF);
}

}  // namespace

bool CJournal::StartsRecord(FileWindow& file, uint64_t at) const {
    if (at >= file.Size() || file.Size() - at < 8) return true;
    const uint32_t tag = file.Read32(at);
    return IsRecordTag(tag) || (mStepsOverZeroRuns && tag == 0);
}

bool CJournal::IsWholeRecordAt(FileWindow& file, uint64_t at) const {
    const uint8_t* head = file.At(at, 8);
    if (!head || !IsRecordTag(ReadBigEndian32(head))) return false;
    const uint64_t end = at + 8 + ReadBigEndian32(head + 4);
    if (end > file.Size()) return false;
    for (uint64_t x = at + 8; x < end;) {
        const uint8_t* field = file.At(x, 8);
        if (!field) return false;
        const uint32_t tag = ReadBigEndian32(field);
        if (!IsFieldTagShape(tag) || IsRecordTag(tag)) return false;
        x += 8 + static_cast<uint64_t>(ReadBigEndian32(field + 4));
        if (x > end) return false;
    }
    return StartsRecord(file, end);
}

uint64_t CJournal::FindWholeRecord(FileWindow& file, uint64_t from) const {
    for (uint64_t at = from; at < file.Size() && file.Size() - at >= 8; ++at) {
        const uint8_t* first = file.At(at, 1);
        if (first && *first >= 'a' && *first <= 'z' && (mRecordLetters >> (*first - 'a') & 1) != 0 && IsWholeRecordAt(file, at)) return at;
    }
    return file.Size();
}

CJournal::Element CJournal::NextElement(FileWindow& file, uint64_t at) const {
    const uint64_t size = file.Size();
    const uint8_t* head = file.At(at, 8);
    if (!head) return {Element::kTorn};
    const uint32_t tag = ReadBigEndian32(head);
    if (tag == 0 && mStepsOverZeroRuns) {
        uint64_t end = at;
        while (end < size) {
            const uint8_t* byte = file.At(end, 1);
            if (!byte || *byte != 0) break;
            ++end;
        }
        return {Element::kZeroRun, 0, 0, 0, end};
    }
    if (!IsRecordTag(tag)) return {Element::kSkipped, tag, 0, 0, FindWholeRecord(file, at + 1)};
    // The fields are walked from the record's start: they end where its length says, or where a
    // record tag stands in a field's place. While a record begins where the length says, that end
    // holds and no field runs past it; otherwise the length is taken for damaged, and only fields of
    // the proper shape lead on to the record's real end.
    const uint64_t declaredEnd = at + 8 + ReadBigEndian32(head + 4);
    const bool lengthHolds = declaredEnd <= size && StartsRecord(file, declaredEnd);
    uint64_t x = at + 8;
    while (x != declaredEnd) {
        if (x == size) {
            // Whole fields up to the end of the file: a record cut short there, or one whose length
            // was damaged and that ends the file.
            if (declaredEnd > size) return {Element::kTorn};
            return {Element::kRepaired, tag, at + 8, size, size};
        }
        const uint8_t* field = file.At(x, 8);
        if (!field) break;
        const uint32_t fieldTag = ReadBigEndian32(field);
        if (IsRecordTag(fieldTag) || (mStepsOverZeroRuns && fieldTag == 0)) return {Element::kRepaired, tag, at + 8, x, x};
        const uint64_t fieldEnd = x + 8 + ReadBigEndian32(field + 4);
        if (lengthHolds ? fieldEnd > declaredEnd : !IsFieldTagShape(fieldTag) || fieldEnd > size) break;
        x = fieldEnd;
    }
    if (x == declaredEnd) return {Element::kRecord, tag, at + 8, declaredEnd, declaredEnd};
    // The fields do not fill the record: with its length holding it is read as far as they go;
    // otherwise it is left out up to the next whole record, or it is the file's last record, torn.
    if (lengthHolds) return {Element::kPartial, tag, at + 8, declaredEnd, declaredEnd};
    const uint64_t next = FindWholeRecord(file, at + 8);
    if (next == size && declaredEnd > size) return {Element::kTorn};
    return {Element::kSkipped, tag, 0, 0, next};
}
