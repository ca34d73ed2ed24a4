// CSongReviewJournal: the play history on the home volume - "history.database" in the library
// folder's "History", which holds the sessions, and in "History/Sessions" one file per session with
// its entries (CSongReviewSessionJournal, "<number>.session"). Both are journal files of the kind
// "Velmar Plovastrind Review", version 1.0. The records of "history.database":
//   "oses"  a session written or updated: "adat", the session's fields in their big-endian record
//           form (its number is field 1)
//   "orse"  the session of this number has gone: "uses", its number
// Reading applies the records in order, the later record of a number replacing the earlier; the
// sessions keep the order in which they first appeared. A session's record is appended when its
// fields change, its file is rewritten whole when its entries change, and at exit the file is
// rewritten with one "oses" per session.
//
// The home volume's drive container owns it: its load reads the history (Read) and the history
// manager then takes the sessions read (TakeStoredSessions) and queues each change of a session
// (QueueSession, QueueSessionRemoval), which the drive thread writes.
//
// The files are as safe as every journal file (library/Journal.h): a damaged record costs only
// itself, the file as it was kept beside it, and the next append cuts a torn tail. What cannot be
// read is never overwritten: a "history.database" of another kind or version is left as it is and
// nothing of the history is written; one cut short, or holding records of other kinds, is appended
// to but never rewritten whole; a session file cut short or of another version is never rewritten
// (a session file is only ever replaced whole, so no crash leaves one cut short). Each such file is
// named on the status bar and in the journal log. Numbers are never
// given twice: the highest number read (sessions, their entries and the session files' names) is
// where the history's numbering goes on.
//
// Threads: the drive thread reads and appends; the GUI thread queues, takes the sessions read and,
// once the drive thread has stopped, rewrites. The sessions read, the file's sessions and the session
// files have one lock; the queue has its own.
#pragma once

#include "library/Journal.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class CSongReviewEntry;
class CSongReviewSessionJournal;

class CSongReviewJournal : public CJournal {
public:
    static constexpr uint32_t kSessionRecord = JournalTag("oses");
    static constexpr uint32_t kRemovedSessionRecord = JournalTag("orse");
    static constexpr uint32_t kSessionFields = JournalTag("adat");
    static constexpr uint32_t kSessionNumber = JournalTag("uses");
    static constexpr std::u16string_view kFileName = u"history.database";
    static constexpr std::u16string_view kSessionExtension = u".session";

    // A session read: its fields' record form and its entries (one reference each).
    struct StoredSession {
        std::vector<uint8_t> fields;
        std::vector<CSongReviewEntry*> entries;
    };

    CSongReviewJournal(uint16_t driveId, std::u16string rootPath);
    // Releases what was read and not taken, and the session files.
    ~CSongReviewJournal() override;

    // The folder of the session files.
    void SetSessionsFolder(std::u16string folder);

    // Reads "history.database" under its lock and every session's file; reports on the status bar
    // and in the journal log what could not be read. Once only; false when "history.database" is
    // not a history file of this version.
    bool Read() override;
    // The sessions of "history.database", without its lock and without the session files.
    enum class ReadResult { kNoFile, kWhole, kCutShort, kUnreadable };
    ReadResult ReadSessionsFromFile();
    // Rewrites "history.database" with one "oses" per session, when anything was appended since it
    // was read and it may be rewritten.
    bool WriteAll() override;
    // Appends the next queued session change and writes or deletes the session's file.
    void AppendNextChange() override;

    // The session's fields as they are now and, when they changed, its entries in its order (each
    // entry's fields in their record form).
    void QueueSession(int32_t number, std::vector<uint8_t> fields, std::optional<std::vector<std::vector<uint8_t>>> entries);
    void QueueSessionRemoval(int32_t number);

    // What Read gave, oldest session first, taken out of the journal (empty before Read).
    std::vector<StoredSession> TakeStoredSessions();
    bool WasRead() const;
    // The highest session or entry number the history holds (0 for none).
    int32_t GetHighestNumber() const;
    // The numbers of the sessions of "history.database", in its order.
    std::vector<int32_t> GetSessionNumbers() const;

protected:
    std::u16string_view GetKindText() const override { return u"Velmar Plovastrind Review"; }

private:
    struct Session {
        int32_t number = 0;
        std::vector<uint8_t> fields;
    };
    ReadResult ReadSessions(std::FILE* file);
    std::vector<Session>::iterator FindSession(int32_t number);
    // The file of the session of this number. Lock held.
    std::u16string SessionFilePath(int32_t number) const;
    // A journal of the session's file, for one read or write (each holds a record buffer, so none
    // is kept).
    std::unique_ptr<CSongReviewSessionJournal> SessionJournal(int32_t number);
    // Reads the file of every session read, noting the highest numbers. Lock held.
    void ReadSessionFiles();
    // The highest "<number>.session" in the sessions folder.
    int32_t HighestSessionFileNumber() const;
    // Appends one record to the open file: "oses" with the fields, or "orse" without.
    bool AppendSessionRecord(int32_t number, const std::vector<uint8_t>* fields);

    mutable std::mutex mLock;
    std::u16string mSessionsFolder;
    std::vector<Session> mSessions;  // the file's sessions, in order
    std::set<int32_t> mKeptSessionFiles;  // session files not read whole: never rewritten
    std::vector<StoredSession> mStored;
    int32_t mHighestNumber = 0;
    bool mRead = false;
    // Another kind or version: nothing of the history is written.
    bool mUnreadable = false;
    // Records were appended since the file was read or rewritten.
    bool mAppended = false;
};
