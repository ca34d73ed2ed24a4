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
// Safety of the file: a file is never seen without its version field - the first append makes it
// as a copy holding the version field, synced and renamed into place, and a file that holds no
// version field (nothing, or the start of one) counts as no file. A full rewrite goes to the
// "<file> (safe)" copy, which is synced and renamed over the file in one step (the old file stays
// until then); a " (safe)" copy found beside a missing file is taken when its version field reads,
// and one left beside a file that reads is removed once the file has been read. Appends write each
// record with one write; a record torn by a crash (the last one, whose length runs past the end of
// the file) is cut off by the next append, and readers stop before it. A field too large for the
// record buffer is left out whole and logged.
//
// Damage inside a file: a record tag (see IsRecordTag) never stands where a field of a record
// should, so a reader walks each record's fields and tells a damaged record from a torn tail. A
// record whose length was damaged but whose fields are whole ends where the next record begins and
// is read all the same; a record whose length holds but whose fields do not is read as far as they
// go; bytes that are no record are left out up to the next whole record. Every record after the
// damage is read, nothing is cut, and the reader keeps the file as it was beside it ("<file>
// (damaged)") and tells the user which file and what was kept before anything rewrites it.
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
    // Its place among every change queued in the process, given as it is queued: a change of any
    // journal numbered below another was queued before it.
    uint64_t GetQueueNumber() const { return mQueueNumber; }

private:
    friend class CJournal;
    uint64_t mQueueNumber = 0;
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
    // path is read by the file operations under that lock only. What the journal knew of the file it
    // leaves (see mWholeEnd) is kept for one path: pointed elsewhere for a while (a copy in another
    // folder) and back, it still knows its own file.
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
    // The same for the first `count` changes of the queue only (FlushPendingChanges, unless a
    // subclass replaces it, is this for all); the count of those queued now.
    virtual void FlushFirstChanges(int32_t count);
    int32_t CountPendingChanges();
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
    // The path's count code units added at the end of the text (nothing when ReadPath would give an
    // empty text): a path read straight into the room of the full path it ends.
    void AppendPath(uint32_t count, std::u16string& text);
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
    // gets its tag with `loaded` clear. A damaged record is read as the file's header describes (see
    // above) and counted. False when the file ends in a torn record: what came before it has been
    // read.
    bool ReadRecords(std::FILE* file, const std::function<void(uint32_t tag, bool loaded)>& read);
    // Whether the tag is a record tag of this kind of file: "o" or a letter the kind adds, then
    // three lower-case letters. No field inside a record has one.
    bool IsRecordTag(uint32_t tag) const;
    // What the last ReadRecords found damaged: records read from their whole fields although their
    // length was damaged, records read as far as their fields go, and stretches left out.
    struct Damage {
        uint32_t repaired = 0;
        uint32_t partial = 0;
        uint32_t skipped = 0;
        bool Any() const { return repaired + partial + skipped > 0; }
    };
    const Damage& GetDamage() const { return mDamage; }

    // What an unfinished write left beside the file at `path` (whose lock is named after it): its
    // " (safe)" copy takes the place of a file that is missing or holds no version field when the
    // copy holds a whole one, and is removed otherwise. Takes the file's lock.
    static void TidySafeCopy(const std::u16string& path);

    // --- Appending -----------------------------------------------------------------------------------
    // Takes the file lock and opens the file for appending, making its folder when it is missing; a
    // file that is missing or holds no version field is first made anew with its version field (a
    // copy renamed into place), and a record torn by an earlier crash is cut off. False without
    // waiting when this thread holds the lock already. When the file cannot be opened: the volume's
    // library becomes unwritable (its drive container tells the user once, on the status bar and in
    // the journal log), the journal takes no more changes, every queued change is deleted, and the
    // lock is let go.
    bool OpenForAppend();
    // Closes the append file and lets go of the lock.
    void CloseAfterAppend();
    // The open append file, which begins with its version field, or -1.
    int GetAppendFile() const { return mAppendFile; }

    // --- The queue -----------------------------------------------------------------------------------
    // Appends the change to the queue under its lock (nothing else is locked, nothing is written),
    // sets the dirty flag and wakes the owner's thread (in the calling thread's wake batch, see
    // CThreadedTask::WakeBatch, when one is open). A journal whose appends failed deletes the
    // change and answers false.
    bool QueueChange(CJournalQueueObject* change);
    // As QueueChange, without waiting: false when another thread holds the queue, and then the
    // change stays the caller's; true when QueueChange would have returned, the change taken.
    bool TryQueueChange(CJournalQueueObject* change);
    // The same for a change that the caller lets go of when the queue is held.
    bool TryQueueChange(std::unique_ptr<CJournalQueueObject> change);
    // The first queued change, taken out of the queue (the caller deletes it); null when none.
    CJournalQueueObject* TakeNextChange();
    // Deletes every queued change.
    void DeletePendingChanges();
    // The number the next change queued anywhere will take.
    static uint64_t NextQueueNumber();
    // Hands the queued changes to `visit`, oldest first, under the queue's lock (it locks nothing
    // else), until it answers false.
    void VisitPendingChanges(const std::function<bool(const CJournalQueueObject& change)>& visit);
    // How many changes at the head of the queue are numbered below `number`.
    int32_t CountChangesBefore(uint64_t number);
    // The thread that appends the queued changes, woken by each change; null wakes nobody.
    void SetOwnerTask(CThreadedTask* task) { mOwnerTask.store(task, std::memory_order_release); }


    bool HasWriteFailed() const { return mWriteFailed.load(std::memory_order_acquire); }
    // Dirty: the file no longer holds what a rewrite would write (a change was queued since it was
    // read or last rewritten, or its kind of file says so). A new journal is clean.
    bool IsDirty() const { return mDirty.load(std::memory_order_acquire); }
    void SetDirty() { mDirty.store(true, std::memory_order_release); }
    void ClearDirty() { mDirty.store(false, std::memory_order_release); }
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
    // there is no file; a file that holds no version field is removed and counts as none.
    std::FILE* OpenForReading();
    // Closes what OpenForReading opened and lets go of the lock. When the file's version field was
    // read, a " (safe)" copy left beside it goes; when ReadRecords found damage, the file as it was
    // is kept beside it and the user is told (a file whose copy cannot be made is never rewritten).
    void CloseAfterReading(std::FILE* file);
    // Tells the user, on the status bar (through the volume's drive container, which holds the text
    // back while it loads) and in the journal log.
    void TellUser(const std::u16string& text);
    // For a reader that found a version field this program does not read: the user is told that
    // the file is kept as it is and not written.
    void ReportForeignFile();
    // For kinds whose record tags begin with another letter than "o" as well (a lower-case one).
    void AddRecordLetter(char letter) { mRecordLetters |= 1u << (letter - 'a'); }
    // For kinds whose readers step over runs of zero bytes where a record should begin (a file
    // system that zeroed what an append wrote); OnZeroRun hears of each run: its zero bytes and
    // whether it reached the end of the file.
    void StepOverZeroRuns() { mStepsOverZeroRuns = true; }
    virtual void OnZeroRun(uint64_t /*zeros*/, bool /*atEnd*/) {}
    // For WriteAll: under the file lock, `writeContent` writes the whole file (WriteHeader, then
    // WriteRecord for each record) into the " (safe)" copy, which then replaces the file in one
    // step. False, the file left as it was, when the copy cannot be made, `writeContent` answers
    // false or anything of the write, sync or rename fails.
    bool ReplaceFile(const std::function<bool(int fd)>& writeContent);
    // For a rewrite's content: syncs the copy and walks it from its start: the version field and
    // then exactly `records` whole records to its end.
    bool CheckWrittenCopy(int fd, uint32_t records);

private:
    class FileWindow;
    struct Element;

    // QueueChange's part once the queue's lock is held; lets go of it.
    bool QueueChangeLocked(CJournalQueueObject* change);

    void LockFile();
    void UnlockFile();
    bool MakeFolder();
    // Takes a " (safe)" copy beside a missing file, or one that holds no version field, when the
    // copy's version field reads; removes a copy that holds none. Lock held.
    void RecoverSafeCopy();
    // Makes the file with its version field when it is missing or holds none. Lock held.
    bool StartFile();
    // Cuts a torn record off the open append file. Lock held.
    bool CutTornTail();
    // What begins at `at`, told from the bytes themselves (see "Damage inside a file").
    Element NextElement(FileWindow& file, uint64_t at) const;
    // Whether a whole record of this kind, with whole fields, begins at `at` and a record, the end
    // of the file or a scrap of one follows it.
    bool IsWholeRecordAt(FileWindow& file, uint64_t at) const;
    // The first such record at or after `from`; the file's size when there is none.
    uint64_t FindWholeRecord(FileWindow& file, uint64_t from) const;
    // Whether the fields of a record's value fill its length exactly, with no record tag (or zero
    // tag where the kind steps over zero runs) among them.
    bool FieldsFill(const uint8_t* bytes, uint32_t length) const;
    // Whether a record begins at `at`: a record tag (or a zero run where the kind steps over them),
    // the end of the file or a scrap shorter than a field header.
    bool StartsRecord(FileWindow& file, uint64_t at) const;
    // Keeps the open file as it is beside it, "<file> (damaged)" (or a numbered name when another
    // file has that one; a copy an earlier load kept, which the file still begins with, serves): the
    // copy's name, or empty when none could be made. Lock held.
    std::u16string KeepDamagedFile(int fd);
    void FailAppending(int error);
    // Whether `bytes` more fit below kMaxWriteLength.
    bool Fits(uint64_t bytes) const { return mLength + bytes <= kMaxWriteLength; }
    // A whole field of `valueBytes` bytes fits; otherwise it is logged and false.
    bool FieldFits(uint32_t tag, uint64_t valueBytes);
    void WriteUnits(const char16_t* text, uint32_t count);
    void ReadUnits(uint32_t count, std::u16string& text);
    void AppendUnits(uint32_t count, std::u16string& text);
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
    std::atomic<bool> mDirty{false};
    std::atomic<CThreadedTask*> mOwnerTask{nullptr};
    uint32_t mRecordStart = 0;

    // What the journal knows of its file: the file (device and inode) and where its last whole
    // record ends, from the last read, append or rewrite. An append scans only what lies beyond.
    uint64_t mFileDevice = 0;
    uint64_t mFileInode = 0;
    uint64_t mWholeEnd = 0;
    // The same of the path the journal was pointed away from last.
    struct FileKnowledge {
        std::u16string path;
        uint64_t device = 0;
        uint64_t inode = 0;
        uint64_t wholeEnd = 0;
    } mLeftFile;
    std::FILE* mReadingFile = nullptr;
    // Whether the version field of the file being read was read.
    bool mHeaderRead = false;
    Damage mDamage;
    // The first letters of the record tags, a bit each from "a".
    uint32_t mRecordLetters = 1u << ('o' - 'a');
    bool mStepsOverZeroRuns = false;
};
