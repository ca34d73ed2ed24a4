/*
 * Keeps the play history on disk: one file of session records, and a file of entries for each
 * session. Read replays the records into mSessions, then loads the entries into mStored, where
 * TakeStoredSessions collects them. Changes travel the other way: QueueSession and
 * QueueSessionRemoval fill a queue, and AppendNextChange takes one change at a time, appends a
 * record when the fields differ and writes or deletes the session's file. Nothing is written
 * before Read has run. WriteAll replaces the grown record file with a compact one. mLock guards
 * the lists and flags; the file's own lock comes before it.
 */
#include "library/SongReviewJournal.h"

#include "core/TextUtils.h"
#include "library/SongReviewEntry.h"
#include "library/SongReviewSession.h"
#include "library/SongReviewSessionJournal.h"
#include "media/EntryData.h"
#include "platform/FileNames.h"

#include <algorithm>

namespace {

// One session's change, as the history manager hands it in: what crosses to the drive thread is
// bytes, never the session.
class CJournalQueueObject_ReviewSession : public CJournalQueueObject {
public:
    int32_t number = 0;
    bool removed = false;
    std::vector<uint8_t> fields;
    // No value means the entries did not change and the session's file is left alone; an empty
    // list is a real change to a session without entries.
    std::optional<std::vector<std::vector<uint8_t>>> entries;
};

}  // namespace

CSongReviewJournal::CSongReviewJournal(uint16_t driveId, std::u16string rootPath)
    : CJournal(driveId, std::move(rootPath), kFolderHistory) {}

CSongReviewJournal::~CSongReviewJournal() {
    // Each stored entry carries one reference, which passes to whoever takes the sessions; those
    // still here are let go.
    for (StoredSession& session : mStored)
        for (CSongReviewEntry* entry : session.entries) entry->Release();
}

void CSongReviewJournal::SetSessionsFolder(std::u16string folder) {
    std::lock_guard<std::mutex> guard(mLock);
    mSessionsFolder = std::move(folder);
}

std::u16string CSongReviewJournal::SessionFilePath(int32_t number) const {
    if (mSessionsFolder.empty()) return {};
    std::u16string path = mSessionsFolder;
    if (path.back() != platform::kPathSeparator) path += platform::kPathSeparator;
    return path + WideFromUtf8(std::to_string(number)) + std::u16string(kSessionExtension);
}

std::unique_ptr<CSongReviewSessionJournal> CSongReviewJournal::SessionJournal(int32_t number) {
    auto journal = std::make_unique<CSongReviewSessionJournal>(GetRootPath(), GetDriveId());
    journal->SetSessionNumber(number);
    journal->SetPath(SessionFilePath(number));
    return journal;
}

std::vector<CSongReviewJournal::Session>::iterator CSongReviewJournal::FindSession(int32_t number) {
    return std::find_if(mSessions.begin(), mSessions.end(), [number](const Session& session) { return session.number == number; });
}

// --- Reading -------------------------------------------------------------------------------------

CSongReviewJournal::ReadResult CSongReviewJournal::ReadSessions(std::FILE* file) {
    // A header that does not fit ends the reading: mUnreadable stops later appends and rewrites,
    // and changes already queued are dropped.
    if (!ReadHeader(file)) {
        mUnreadable = true;
        SetRewritable(false);
        DeletePendingChanges();
        return ReadResult::kUnreadable;
    }
    bool damaged = false;
    // Records are replayed in file order: 5, 7, 5 leaves session 5 ahead of 7 with the later
    // fields, while a removed 5 written again goes to the end.
    const bool whole = ReadHistoryRecords(
        *this, file, kSessionRecord, kRemovedSessionRecord,
        [this, &damaged](const uint8_t* bytes, uint32_t length) {
            // The probe is decoded only to check the record and find its number; the raw bytes are
            // what is kept, so a later rewrite puts back the same bytes.
            CEntry probe;
            const bool complete = probe.Deserialize(bytes, length, true);
            const int32_t number = probe.GetUniqueId();
            if (!complete || number <= 0) {
                // Kept in the file, which is then never rewritten.
                damaged = true;
                SetRewritable(false);
                return;
            }
            std::vector<uint8_t> fields(bytes, bytes + length);
            const auto held = FindSession(number);
            if (held != mSessions.end())
                held->fields = std::move(fields);
            else
                mSessions.push_back(Session{number, std::move(fields)});
        },
        [this](int32_t number) {
            const auto held = FindSession(number);
            if (held != mSessions.end()) mSessions.erase(held);
        });
    if (!whole) SetRewritable(false);
    return whole && !damaged ? ReadResult::kWhole : ReadResult::kCutShort;
}

CSongReviewJournal::ReadResult CSongReviewJournal::ReadSessionsFromFile() {
    std::FILE* file = platform::OpenFile(GetName(), "rb");
    if (!file) return ReadResult::kNoFile;
    std::lock_guard<std::mutex> guard(mLock);
    // mRead stays false, so a journal read only this way still refuses to append or rewrite.
    const ReadResult read = ReadSessions(file);
    std::fclose(file);
    return read;
}

int32_t CSongReviewJournal::HighestSessionFileNumber() const {
    std::vector<std::u16string> names;
    if (mSessionsFolder.empty() || !platform::ListFolder(mSessionsFolder, names)) return 0;
    int32_t highest = 0;
    for (const std::u16string& name : names) {
        // The min keeps a name shorter than the extension from wrapping below zero; "12.session"
        // has 10 characters less 8, so 2 digits. More than 9 digits are passed over, because
        // 999999999 still fits an int32_t and ten digits may not.
        const size_t digits = name.size() - std::min(name.size(), kSessionExtension.size());
        if (digits == 0 || digits > 9 || name.compare(digits, std::u16string::npos, kSessionExtension) != 0) continue;
        int32_t number = 0;
        size_t i = 0;
        for (; i < digits && name[i] >= u'0' && name[i] <= u'9'; ++i) number = number * 10 + (name[i] - u'0');
        if (i == digits) highest = std::max(highest, number);
    }
    return highest;
}

void CSongReviewJournal::ReadSessionFiles() {
    // Files count even without a session record, so their numbers are not handed out again.
    int32_t highest = HighestSessionFileNumber();
    for (const Session& session : mSessions) {
        CEntry probe;
        probe.Deserialize(session.fields.data(), static_cast<uint32_t>(session.fields.size()), true);
        const auto* last = static_cast<const int32_t*>(probe.GetFieldData(CSongReviewSession::kLastEntryNumberField));
        // File 12, session 15 and last entry number 40 give 40, even when the highest entry still
        // present is 38.
        highest = std::max({highest, session.number, last ? *last : 0});

        std::unique_ptr<CSongReviewSessionJournal> file = SessionJournal(session.number);
        const CSongReviewSessionJournal::ReadResult read = file->ReadFile();
        // A file of another version has been told of by its journal.
        if (read == CSongReviewSessionJournal::ReadResult::kUnreadable) mKeptSessionFiles.insert(session.number);
        if (read == CSongReviewSessionJournal::ReadResult::kCutShort) {
            // AppendNextChange does not rewrite the files in this set, so the part after the break
            // survives.
            mKeptSessionFiles.insert(session.number);
            const char16_t* own = probe.GetFieldText(kFieldSessionName);
            const std::u16string name = own && *own ? own : WideFromUtf8(std::to_string(session.number));
            TellUser(u"Warning: The history session \"" + name + u"\" could not be read whole: the tracks before the break are shown, and " +
                     file->GetName() + u" is kept as it is");
        }
        StoredSession stored{session.fields, file->TakeEntries()};
        for (CSongReviewEntry* entry : stored.entries) highest = std::max(highest, entry->GetUniqueId());
        mStored.push_back(std::move(stored));
    }
    mHighestNumber = highest;
}

bool CSongReviewJournal::Read() {
    {
        std::lock_guard<std::mutex> guard(mLock);
        // A second call gives the first one's verdict without reading again. The lock is dropped
        // before OpenForReading, so that the file's lock comes first.
        if (mRead) return !mUnreadable;
    }
    std::FILE* file = OpenForReading();
    std::lock_guard<std::mutex> guard(mLock);
    ReadResult read = ReadResult::kNoFile;
    if (file) {
        read = ReadSessions(file);
        CloseAfterReading(file);
    }
    if (read == ReadResult::kUnreadable)
        ReportForeignFile();
    else if (read == ReadResult::kCutShort)
        TellUser(u"Warning: The play history could not be read whole: the sessions before the break are shown, and " + GetName() +
                 u" is not rewritten");
    // This runs even with no session read, because the names of the session files still set the
    // highest number.
    ReadSessionFiles();
    mRead = true;
    return read != ReadResult::kUnreadable;
}

std::vector<CSongReviewJournal::StoredSession> CSongReviewJournal::TakeStoredSessions() {
    std::vector<StoredSession> taken;
    std::lock_guard<std::mutex> guard(mLock);
    // The swap hands over the references and leaves mStored empty, so a second call gives nothing.
    taken.swap(mStored);
    return taken;
}

bool CSongReviewJournal::WasRead() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mRead;
}

int32_t CSongReviewJournal::GetHighestNumber() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mHighestNumber;
}

std::vector<int32_t> CSongReviewJournal::GetSessionNumbers() const {
    std::lock_guard<std::mutex> guard(mLock);
    std::vector<int32_t> numbers;
    for (const Session& session : mSessions) numbers.push_back(session.number);
    return numbers;
}

// --- Writing -------------------------------------------------------------------------------------

void CSongReviewJournal::QueueSession(int32_t number, std::vector<uint8_t> fields,
                                      std::optional<std::vector<std::vector<uint8_t>>> entries) {
    if (number <= 0) return;
    auto* change = new CJournalQueueObject_ReviewSession;
    change->number = number;
    change->fields = std::move(fields);
    change->entries = std::move(entries);
    QueueChange(change);
}

void CSongReviewJournal::QueueSessionRemoval(int32_t number) {
    if (number <= 0) return;
    auto* change = new CJournalQueueObject_ReviewSession;
    change->number = number;
    change->removed = true;
    QueueChange(change);
}

bool CSongReviewJournal::AppendSessionRecord(int32_t number, const std::vector<uint8_t>* fields) {
    if (fields) {
        BeginRecord(kSessionRecord);
        WriteBytesField(kSessionFields, fields->data(), static_cast<uint32_t>(fields->size()));
    } else {
        BeginRecord(kRemovedSessionRecord);
        WriteU32Field(kSessionNumber, static_cast<uint32_t>(number));
    }
    EndRecord();
    // mAppended is set only after a written record, as WriteAll uses it to tell whether a rewrite
    // is worth it.
    if (!WriteRecord(GetAppendFile())) return false;
    mAppended = true;
    return true;
}

void CSongReviewJournal::AppendNextChange() {
    std::unique_ptr<CJournalQueueObject> change(TakeNextChange());
    // A null change or one of another kind gives null here. The change has left the queue, so each
    // early return discards it.
    auto* session = dynamic_cast<CJournalQueueObject_ReviewSession*>(change.get());
    if (!session || GetAppendFile() < 0) return;
    std::lock_guard<std::mutex> guard(mLock);
    // Until the history has been read its file's sessions are not known; one that cannot be read is
    // left as it is.
    if (!mRead || mUnreadable) return;
    const int32_t number = session->number;
    const auto held = FindSession(number);
    if (session->removed) {
        if (held != mSessions.end()) {
            // The record goes out before the list changes: if the write fails, mSessions keeps the
            // session and the session's file is not deleted.
            if (!AppendSessionRecord(number, nullptr)) return;
            mSessions.erase(held);
        }
        // The user removed the session: its file goes, whether it could be read or not.
        SessionJournal(number)->DeleteSessionFile();
        mKeptSessionFiles.erase(number);
        return;
    }
    // Unchanged fields add no record, but the entries below may still need writing.
    if (held == mSessions.end() || held->fields != session->fields) {
        if (!AppendSessionRecord(number, &session->fields)) return;
        if (held != mSessions.end())
            held->fields = std::move(session->fields);
        else
            mSessions.push_back(Session{number, std::move(session->fields)});
    }
    if (session->entries && mKeptSessionFiles.count(number) == 0) {
        std::unique_ptr<CSongReviewSessionJournal> file = SessionJournal(number);
        file->QueueEntries(std::move(*session->entries));
        file->WriteAll();
    }
}

bool CSongReviewJournal::WriteAll() {
    std::vector<Session> sessions;
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mRead || mUnreadable || !mAppended || !IsRewritable() || HasWriteFailed()) return false;
        // The rewrite works on a copy, so that mLock is not held while ReplaceFile takes the
        // file's lock; holding it would reverse the order and could deadlock.
        sessions = mSessions;
    }
    // The file lock is taken before the sessions' lock, as an append takes them.
    const bool done = ReplaceFile([this, &sessions](int fd) {
        if (!WriteHeader(fd)) return false;
        for (const Session& session : sessions) {
            BeginRecord(kSessionRecord);
            WriteBytesField(kSessionFields, session.fields.data(), static_cast<uint32_t>(session.fields.size()));
            EndRecord();
            if (!WriteRecord(fd)) return false;
        }
        // The copy is checked against the number of sessions before it counts as done.
        return CheckWrittenCopy(fd, static_cast<uint32_t>(sessions.size()));
    });
    if (done) {
        std::lock_guard<std::mutex> guard(mLock);
        // A failed rewrite leaves the flag set, so the appended records still count as not yet
        // compacted.
        mAppended = false;
    }
    return done;
}
