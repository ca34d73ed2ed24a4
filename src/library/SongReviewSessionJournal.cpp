/*
 * Reads the entries of one session from its file and rewrites that file from lists handed in as
 * bytes. The two directions share no data: reading fills mEntries under mEntriesLock, while
 * writing takes the queued list under mQueueLock, so entries that were read do not reach the disk
 * again unless they are queued. ReadHistoryRecords walks the records and hands the usable ones to
 * its two callbacks. An unreadable header, an unknown or unloaded record or a break in the file
 * turns rewriting off, and WriteAll checks that first.
 */
#include "library/SongReviewSessionJournal.h"

#include "library/SongReviewEntry.h"
#include "platform/FileNames.h"

#include <algorithm>

namespace {

// The first letter of a tag is its highest byte and tells the type of the field, so "adat" passes
// for 'a'.
bool StartsWith(uint32_t tag, char letter) { return (tag >> 24) == static_cast<uint8_t>(letter); }

}  // namespace

bool ReadHistoryRecords(CJournal& journal, std::FILE* file, uint32_t updateTag, uint32_t removeTag,
                        const std::function<void(const uint8_t* bytes, uint32_t length)>& updated,
                        const std::function<void(int32_t number)>& removed) {
    return journal.ReadRecords(file, [&](uint32_t tag, bool loaded) {
        if (!loaded || (tag != updateTag && tag != removeTag)) {
            journal.SetRewritable(false);
            return;
        }
        uint32_t inner = 0, length = 0;
        if (tag == updateTag) {
            // `updated` gets a pointer into the journal's own buffer, not a copy. A record whose
            // first field is of another type is passed over.
            if (journal.ReadNextField(inner, length) && StartsWith(inner, 'a'))
                updated(journal.GetBuffer() + journal.GetReadPos(), length);
            return;
        }
        // Only a number that reads removes anything.
        if (!journal.ReadNextField(inner, length) || !StartsWith(inner, 'u') || length < 4) return;
        const auto number = static_cast<int32_t>(journal.ReadU32());
        // A stored number with its top bit set turns negative in the cast and is ignored.
        if (number >= 0) removed(number);
    });
}

CSongReviewSessionJournal::CSongReviewSessionJournal(std::u16string rootPath, uint16_t driveId)
    : CJournal(driveId, std::move(rootPath), kFolderSessions) {}

// Entries handed out by TakeEntries have left the vector, so their references are not released
// here.
CSongReviewSessionJournal::~CSongReviewSessionJournal() {
    for (CSongReviewEntry* entry : mEntries) entry->Release();
}

// The caller holds mEntriesLock, and the iterator is good only until the vector changes.
std::vector<CSongReviewEntry*>::iterator CSongReviewSessionJournal::FindEntry(int32_t number) {
    return std::find_if(mEntries.begin(), mEntries.end(), [number](CSongReviewEntry* entry) { return entry->GetUniqueId() == number; });
}

// Entries already held are not cleared: a further read merges into them. The caller opens and
// closes the file.
CSongReviewSessionJournal::ReadResult CSongReviewSessionJournal::ReadEntries(std::FILE* file) {
    if (!file) return ReadResult::kNoFile;
    if (!ReadHeader(file)) {
        SetRewritable(false);
        return ReadResult::kUnreadable;
    }
    std::lock_guard<std::mutex> guard(mEntriesLock);
    const bool whole = ReadHistoryRecords(
        *this, file, kEntryRecord, kRemovedEntryRecord,
        [this](const uint8_t* bytes, uint32_t length) {
            auto* entry = new CSongReviewEntry;
            entry->AddRef();
            entry->Deserialize(bytes, length, true);
            const auto held = FindEntry(entry->GetUniqueId());
            // A later record updates the held entry in place, so it keeps its position; the
            // temporary one is released. A new entry keeps its AddRef as the journal's reference.
            // Thus updates of 5, 6 and 5 again leave two entries, 5 still first.
            if (held != mEntries.end()) {
                (*held)->CopyFrom(entry);
                entry->Release();
            } else {
                mEntries.push_back(entry);
            }
        },
        [this](int32_t number) {
            const auto held = FindEntry(number);
            if (held == mEntries.end()) return;
            (*held)->Release();
            mEntries.erase(held);
        });
    // What lies beyond the break is kept by never rewriting the file.
    if (!whole) SetRewritable(false);
    return whole ? ReadResult::kWhole : ReadResult::kCutShort;
}

CSongReviewSessionJournal::ReadResult CSongReviewSessionJournal::ReadFile() {
    std::FILE* file = OpenForReading();
    if (!file) return ReadResult::kNoFile;
    const ReadResult read = ReadEntries(file);
    CloseAfterReading(file);
    // The report waits until the file has been closed.
    if (read == ReadResult::kUnreadable) ReportForeignFile();
    return read;
}

bool CSongReviewSessionJournal::Read() {
    const ReadResult read = ReadFile();
    // A file cut short still counts as read, since the entries before the break are usable.
    return read != ReadResult::kNoFile && read != ReadResult::kUnreadable;
}

CSongReviewSessionJournal::ReadResult CSongReviewSessionJournal::ReadEntriesFromFile() {
    std::FILE* file = platform::OpenFile(GetName(), "rb");
    if (!file) return ReadResult::kNoFile;
    const ReadResult read = ReadEntries(file);
    std::fclose(file);
    return read;
}

// An empty list counts as queued too, and leads to a file with a header and no records.
void CSongReviewSessionJournal::QueueEntries(std::vector<std::vector<uint8_t>> entries) {
    std::lock_guard<std::mutex> guard(mQueueLock);
    mQueued = std::move(entries);
    ++mQueuedCount;
    SetDirty();
}

bool CSongReviewSessionJournal::HasQueuedEntries() {
    std::lock_guard<std::mutex> guard(mQueueLock);
    return mQueued.has_value();
}

bool CSongReviewSessionJournal::WriteAll() {
    if (!IsRewritable() || HasWriteFailed()) return false;
    std::vector<std::vector<uint8_t>> entries;
    uint64_t count = 0;
    {
        std::lock_guard<std::mutex> guard(mQueueLock);
        if (!mQueued) return false;
        // The list is copied, so the lock is not held during the disk work and a failed rewrite
        // still finds it queued.
        entries = *mQueued;
        count = mQueuedCount;
    }
    const bool done = ReplaceFile([this, &entries](int fd) {
        if (!WriteHeader(fd)) return false;
        for (const std::vector<uint8_t>& fields : entries) {
            BeginRecord(kEntryRecord);
            WriteBytesField(kEntryFields, fields.data(), static_cast<uint32_t>(fields.size()));
            EndRecord();
            if (!WriteRecord(fd)) return false;
        }
        // The copy is checked against the number of entries before it may replace the file.
        return CheckWrittenCopy(fd, static_cast<uint32_t>(entries.size()));
    });
    if (done) {
        // A list queued meanwhile waits for the next rewrite.
        std::lock_guard<std::mutex> guard(mQueueLock);
        // If list 4 was written while list 5 came in, the counts differ and list 5 stays queued.
        if (mQueuedCount == count) mQueued.reset();
    }
    return done;
}

void CSongReviewSessionJournal::DeleteSessionFile() {
    const std::u16string name = GetName();
    if (!name.empty()) platform::RemoveFile(name);
}

std::vector<CSongReviewEntry*> CSongReviewSessionJournal::GetEntries() {
    std::lock_guard<std::mutex> guard(mEntriesLock);
    // The references are added under the lock, before another thread can take the entries out and
    // release them.
    for (CSongReviewEntry* entry : mEntries) entry->AddRef();
    return mEntries;
}

std::vector<CSongReviewEntry*> CSongReviewSessionJournal::TakeEntries() {
    std::vector<CSongReviewEntry*> taken;
    std::lock_guard<std::mutex> guard(mEntriesLock);
    // The references move to the caller along with the pointers, so none is added; a second call
    // returns an empty list.
    taken.swap(mEntries);
    return taken;
}
