// CJournal: the common base of the library's binary files - the song database of a volume, the crate
// and smart crate files, the play history and its session files. Such a file is a version field and
// then tagged records; it is written whole once and afterwards only grows, each change appended as
// one more record, so that reading it from the start and applying its records in order gives the
// current state. The kinds of file (the subclasses) own their record vocabularies; this class owns
// the encoding, the file, its lock and the queue of changes waiting to be appended.
//
// Encoding: numbers are big-endian (32-bit tags, lengths and `u32` values, 16-bit `u16` values). A
// field is a tag of four ASCII letters, the length of its value and the value; a record is a field
// whose value is a sequence of fields. Texts and paths are UTF-16 big-endian code units without
// terminator or byte-order mark; an empty text is not written at all. Paths are stored as they are
// in memory, "/" separated, so files written by the program on any system read the same; a
// backslash inside a name stays a backslash. The first letter of a tag names its kind: "o" record,
// "t" text, "p" path, "u" 32-bit number, "s" 16-bit number, "b" one-byte flag, "a" byte array,
// "v" version text.
//
// Safety of the file: a full rewrite goes to the "<file> (safe)" copy, which is synced and renamed
// over the file in one step (the old file stays until then); a " (safe)" copy found beside a missing
// file is taken when its version field reads. Appends write each record with one write; a record
// torn by a crash is cut off by the next append, and readers stop at the last whole record. A field
// too large for the record buffer is left out whole and logged.
//
// Threads: the file is guarded by a lock that every process of the user shares (platform/NamedLock),
// held for every read, rewrite and append. The queue of changes has its own lock: any thread queues
// (taking only that lock, and waking the owner's thread); the owner's thread (the volume's drive
// thread) appends. The record buffer and its cursor belong to one thread at a time: the drive thread,
// or the thread that reads or rewrites the whole file while the drive thread is stopped or idle.
#pragma once

#include "core/LinkedContainerList.h"
#include "platform/NamedLock.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CThreadedTask;

// One change waiting to be appended. Each kind of file queues its own kinds of change.
class CJournalQueueObject {
public:
    virtual ~CJournalQueueObject() = default;
};

// The tag of four letters as stored, first letter highest: JournalTag("vrsn") is 0x7672736E.
constexpr uint32_t JournalTag(const char (&letters)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(letters[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(letters[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(letters[2])) << 8 | static_cast<uint8_t>(letters[3]);
}

class CJournal {
public:
    // The record buffer; a record read may fill it, one written stays one byte below.
    static constexpr uint32_t kBufferSize = 65536;
    static constexpr uint32_t kMaxWriteLength = kBufferSize - 1;
    static constexpr uint32_t kVersionTag = JournalTag("vrsn");

    // The folder a journal's file lives in, made again when an append finds it gone.
    enum FolderKind : int32_t {
        kFolderNone = 0,
        kFolderLibrary = 1,    // the volume's library folder
        kFolderSubcrates = 2,  // its "Subcrates"
        kFolderHistory = 3,    // its "History"
        kFolderSessions = 4,   // "History/Sessions"
        kFolderSmartCrates = 5,  // the home volume's "SmartCrates"
    };

    CJournal(uint16_t driveId, std::u16string rootPath, int32_t folderKind);
    // Deletes the changes still queued; the owner flushes them first.
    virtual ~CJournal();
    CJournal(const CJournal&) = delete;
    CJournal& operator=(const CJournal&) = delete;

    // Gives the journal its file: waits for the lock of the current path (so that no read, rewrite
    // or append of the old file is cut short), then takes the path and names the lock after it. The
    // path is read by the file operations under that lock only.
    virtual void SetPath(std::u16string path);
    // The name every file operation uses; the path unless a kind of file says otherwise.
    virtual std::u16string GetName();

    // Reads the whole file under the lock and applies its records.
    virtual bool Read() = 0;
    // Writes the whole file anew (through ReplaceFile).
    virtual bool WriteAll() = 0;
    // Takes the first queued change and appends its record to the append file; a change taken when
    // no file is open is dropped. It always removes the change it takes.
    virtual void AppendNextChange() = 0;

    virtual bool HasPendingChanges();
    virtual uint16_t GetDriveId() { return mDriveId; }
    // The drive thread's append pass: when changes wait, opens the file and appends them all. When
    // the file cannot be opened the journal fails for good (see OpenForAppend); when this thread
    // holds the file already, the changes wait for the next pass.
    virtual void FlushPendingChanges();
    virtual void SetRewritable(bool rewritable) { mRewritable = rewritable; }
    virtual bool IsRewritable() { return mRewritable; }

    // Reads the version field at the file's position and checks that its text's leading number is
    // GetMajorVersion().
    virtual bool ReadHeader(std::FILE* file);
    // Writes the version field: "<major>.<minor>/<kind text>".
    virtual bool WriteHeader(int fd);

    // --- Assembling records in the buffer --------------------------------------------------------
    // Each part is dropped when it does not fit below kMaxWriteLength bytes.
    void WriteTag(uint32_t tag);
    void WriteLength(uint32_t length);
    void WriteTextLength(uint32_t count);  // 2 x count
    void WritePathChars(const char16_t* text, uint32_t count);
    void WriteTextChars(const char16_t* text, uint32_t count);
    void WriteU32(uint32_t value);
    void WriteU16(uint16_t value);
    void WriteBytes(const void* data, uint32_t count);
    void WriteBool(bool value);
    // Overwrites four bytes of the buffer when they lie inside it.
    void PatchU32(uint32_t offset, uint32_t value);

    // Whole fields: a field that does not fit is left out whole, with a line in the journal log.
    // Nothing is written for an empty text.
    void WritePathField(uint32_t tag, std::u16string_view text);
    void WriteTextField(uint32_t tag, std::u16string_view text);
    void WriteU32Field(uint32_t tag, uint32_t value);
    void WriteU16Field(uint32_t tag, uint16_t value);
    void WriteBoolField(uint32_t tag, bool value);
    void WriteBytesField(uint32_t tag, const void* data, uint32_t count);
    // A record: BeginRecord writes its tag and a length to come, EndRecord puts in the length of the
    // fields written since.
    void BeginRecord(uint32_t tag);
    void EndRecord();
    // Writes the buffer's bytes with one write and empties the buffer. A failed write to the append
    // file ends appending for good, as a failed open does.
    bool WriteRecord(int fd);

    // --- Reading the buffer ------------------------------------------------------------------------
    uint32_t ReadTag();
    uint32_t ReadLength();
    // count code units; empty when count is 0 or fewer than 2 x count bytes remain (the cursor then
    // stays).
    std::u16string ReadPath(uint32_t count);
    std::u16string ReadText(uint32_t count);
    // The same into a text the caller keeps, whose room a loop of reads reuses.
    void ReadPath(uint32_t count, std::u16string& text);
    void ReadText(uint32_t count, std::u16string& text);
    // Empty when count is 0 or fewer bytes remain.
    std::vector<uint8_t> ReadBytes(uint32_t count);
    // 0 (the cursor staying) when fewer bytes remain.
    uint32_t ReadU32();
    uint16_t ReadU16();
    // False at the end of the buffer, else whether the byte is not 0.
    bool ReadBool();
    // The next field of a loaded record: its tag and value length, the cursor at its value. False at
    // the record's end and when the field's value would run past it.
    bool ReadNextField(uint32_t& tag, uint32_t& length);
    // Moves the cursor over at most count bytes.
    void SkipValue(uint32_t count);
    uint32_t BytesLeft() const { return mLength - mReadPos; }
    uint32_t GetReadPos() const { return mReadPos; }
    void SetReadPos(uint32_t position) { mReadPos = position <= mLength ? position : mLength; }
    uint32_t GetLength() const { return mLength; }
    const uint8_t* GetBuffer() const { return mBuffer.get(); }

    // --- Reading the file ----------------------------------------------------------------------------
    // The next field header of the file; false (both outputs 0) when fewer than 8 bytes are left.
    bool ReadFieldHeader(std::FILE* file, uint32_t& tag, uint32_t& length);
    // Empties the buffer and reads count bytes into it; a count above kBufferSize is skipped over
    // instead. True only when count bytes are now in the buffer.
    bool LoadRecord(std::FILE* file, uint32_t count);
    // Seeks over count bytes; false when they run past the end of the file.
    bool SkipRecord(std::FILE* file, uint32_t count);
    // Reads the records that follow the version field, in file order: each record that fits the
    // buffer is loaded and `read` gets its tag with `loaded` set; one too long is skipped and `read`
    // gets its tag with `loaded` clear. False when the file ends inside a record (a torn or damaged
    // tail): what came before it has been read.
    bool ReadRecords(std::FILE* file, const std::function<void(uint32_t tag, bool loaded)>& read);

    // --- Appending -----------------------------------------------------------------------------------
    // Takes the file lock and opens the file for appending, making its folder when it is missing; a
    // record torn by an earlier crash is cut off first. False without waiting when this thread holds
    // the lock already. When the file cannot be opened: the volume's library becomes unwritable (its
    // drive container tells the user once, on the status bar and in the journal log), the journal
    // takes no more changes, every queued change is deleted, and the lock is let go.
    bool OpenForAppend();
    // Closes the append file and lets go of the lock.
    void CloseAfterAppend();
    // The open append file, or -1; its length (0: the subclass writes the version field first).
    int GetAppendFile() const { return mAppendFile; }
    uint64_t GetAppendFileLength() const { return mWholeEnd; }

    // --- The queue -----------------------------------------------------------------------------------
    // Appends the change to the queue under its lock (nothing else is locked, nothing is written),
    // sets the dirty flag and wakes the owner's thread. A journal whose appends failed deletes the
    // change and answers false.
    bool QueueChange(CJournalQueueObject* change);
    // The first queued change, taken out of the queue (the caller deletes it); null when none.
    CJournalQueueObject* TakeNextChange();
    // Deletes every queued change.
    void DeletePendingChanges();
    // The thread that appends the queued changes, woken by each change; null wakes nobody.
    void SetOwnerTask(CThreadedTask* task) { mOwnerTask.store(task, std::memory_order_release); }

    bool HasWriteFailed() const { return mWriteFailed.load(std::memory_order_acquire); }
    bool IsDirty() const { return mDirty.load(std::memory_order_acquire); }
    void SetDirty() { mDirty.store(true, std::memory_order_release); }
    const std::u16string& GetPath() const { return mPath; }
    const std::u16string& GetRootPath() const { return mRootPath; }
    int32_t GetFolderKind() const { return mFolderKind; }
    bool IsFileLockHeld() const { return mFileLock->IsHeld(); }

protected:
    // The version this kind of file writes and reads.
    virtual int32_t GetMajorVersion() const { return 1; }
    virtual int32_t GetMinorVersion() const { return 0; }
    virtual std::u16string_view GetKindText() const = 0;

    // For Read: takes the file lock and opens the file for reading (a " (safe)" copy beside a
    // missing file is taken first when its version field reads). Null, with the lock let go, when
    // there is no file.
    std::FILE* OpenForReading();
    // Closes what OpenForReading opened and lets go of the lock.
    void CloseAfterReading(std::FILE* file);
    // For WriteAll: under the file lock, `writeContent` writes the whole file (WriteHeader, then
    // WriteRecord for each record) into the " (safe)" copy, which then replaces the file in one
    // step. False, the file left as it was, when the copy cannot be made, `writeContent` answers
    // false or anything of the write, sync or rename fails.
    bool ReplaceFile(const std::function<bool(int fd)>& writeContent);
    // For a rewrite's content: syncs the copy and walks it from its start: the version field and
    // then exactly `records` whole records to its end.
    bool CheckWrittenCopy(int fd, uint32_t records);

private:
    void LockFile();
    void UnlockFile();
    bool MakeFolder();
    // Takes a " (safe)" copy beside a missing file when its version field reads. Lock held.
    void RecoverSafeCopy();
    // Cuts a torn record off the open append file. Lock held.
    bool CutTornTail();
    void FailAppending(int error);
    // Whether `bytes` more fit below kMaxWriteLength.
    bool Fits(uint64_t bytes) const { return mLength + bytes <= kMaxWriteLength; }
    // A whole field of `valueBytes` bytes fits; otherwise it is logged and false.
    bool FieldFits(uint32_t tag, uint64_t valueBytes);
    void WriteUnits(const char16_t* text, uint32_t count);
    void ReadUnits(uint32_t count, std::u16string& text);
    void NoteWholeEnd(std::FILE* file);
    uint8_t* Buffer();

    uint16_t mDriveId;
    std::u16string mRootPath;
    std::u16string mPath;
    // Named after the path; renamed, never replaced, by SetPath.
    const std::unique_ptr<platform::NamedLock> mFileLock;
    uint32_t mReadPos = 0;
    uint32_t mLength = 0;
    std::unique_ptr<uint8_t[]> mBuffer;
    CLinkedContainerList mPendingChanges;  // CJournalQueueObject*, oldest first; under its own lock
    int mAppendFile = -1;
    bool mAppendLockTaken = false;
    int32_t mFolderKind;
    bool mRewritable = true;
    std::atomic<bool> mWriteFailed{false};
    std::atomic<bool> mDirty{true};
    std::atomic<CThreadedTask*> mOwnerTask{nullptr};
    uint32_t mRecordStart = 0;

    // What the journal knows of its file: the file (device and inode) and where its last whole
    // record ends, from the last read, append or rewrite. An append scans only what lies beyond.
    uint64_t mFileDevice = 0;
    uint64_t mFileInode = 0;
    uint64_t mWholeEnd = 0;
    std::FILE* mReadingFile = nullptr;
};
