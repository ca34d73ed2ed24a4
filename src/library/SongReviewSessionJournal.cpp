#include "library/SongReviewSessionJournal.h"

#include "library/SongReviewEntry.h"
#include "platform/FileNames.h"

#include <algorithm>

namespace {

constexpr uint32_t kEntryFields = JournalTag("adat");

bool StartsWith(uint32_t tag, char letter) { return (tag >> 24) == static_cast<uint8_t>(letter); }

}  // namespace

CSongReviewSessionJournal::CSongReviewSessionJournal(std::u16string rootPath)
    : CJournal(0, std::move(rootPath), kFolderSessions) {}

CSongReviewSessionJournal::~CSongReviewSessionJournal() {
    for (CSongReviewEntry* entry : mEntries) entry->Release();
    for (CSongReviewEntry* entry : mQueued) entry->Release();
}

std::vector<CSongReviewEntry*>::iterator CSongReviewSessionJournal::FindEntry(int32_t number) {
    return std::find_if(mEntries.begin(), mEntries.end(), [number](CSongReviewEntry* entry) { return entry->GetUniqueId() == number; });
}

bool CSongReviewSessionJournal::ReadEntries(std::FILE* file) {
    if (!file || !ReadHeader(file)) return false;
    std::lock_guard<std::mutex> guard(mEntriesLock);
    ReadRecords(file, [this](uint32_t tag, bool loaded) {
        if (!loaded || (tag != kEntryRecord && tag != kRemovedEntryRecord)) {
            SetRewritable(false);
            return;
        }
        uint32_t inner = 0, length = 0;
        if (tag == kEntryRecord) {
            if (!ReadNextField(inner, length) || !StartsWith(inner, 'a')) return;
            auto* entry = new CSongReviewEntry;
            entry->AddRef();
            entry->Deserialize(GetBuffer() + GetReadPos(), length, true);
            const auto held = FindEntry(entry->GetUniqueId());
            if (held != mEntries.end()) {
                (*held)->CopyFrom(entry);
                entry->Release();
            } else {
                mEntries.push_back(entry);
            }
            return;
        }
        // An entry is removed only by a number that reads.
        if (!ReadNextField(inner, length) || !StartsWith(inner, 'u') || length < 4) return;
        const auto number = static_cast<int32_t>(ReadU32());
        if (number < 0) return;
        const auto held = FindEntry(number);
        if (held == mEntries.end()) return;
        (*held)->Release();
        mEntries.erase(held);
    });
    return true;
}

bool CSongReviewSessionJournal::Read() {
    std::FILE* file = OpenForReading();
    if (!file) return false;
    const bool read = ReadEntries(file);
    CloseAfterReading(file);
    return read;
}

bool CSongReviewSessionJournal::ReadEntriesFromFile() {
    std::FILE* file = platform::OpenFile(GetName(), "rb");
    if (!file) return false;
    const bool read = ReadEntries(file);
    std::fclose(file);
    return read;
}

void CSongReviewSessionJournal::QueueEntry(CSongReviewEntry* entry, bool) {
    if (!entry || entry->GetUniqueId() < 0 || HasWriteFailed()) return;
    std::lock_guard<std::mutex> guard(mQueueLock);
    const int32_t number = entry->GetUniqueId();
    const auto queued = std::find_if(mQueued.begin(), mQueued.end(), [number](CSongReviewEntry* q) { return q->GetUniqueId() == number; });
    if (queued != mQueued.end()) {
        (*queued)->CopyFrom(entry);
        return;
    }
    auto* copy = new CSongReviewEntry;
    copy->AddRef();
    copy->CopyFrom(entry);
    mQueued.push_back(copy);
    SetDirty();
}

bool CSongReviewSessionJournal::HasQueuedChanges() {
    std::lock_guard<std::mutex> guard(mQueueLock);
    return !mQueued.empty();
}

void CSongReviewSessionJournal::ApplyQueuedChanges(std::vector<CSongReviewEntry*>& applied) {
    std::lock_guard<std::mutex> guard(mQueueLock);
    applied = mQueued;
    for (CSongReviewEntry* change : applied) {
        change->AddRef();
        const auto held = FindEntry(change->GetUniqueId());
        if (held != mEntries.end()) {
            (*held)->CopyFrom(change);
        } else {
            auto* entry = new CSongReviewEntry;
            entry->AddRef();
            entry->CopyFrom(change);
            mEntries.push_back(entry);
        }
    }
}

bool CSongReviewSessionJournal::WriteAll() {
    if (!HasQueuedChanges() || !IsRewritable() || HasWriteFailed()) return false;
    std::vector<CSongReviewEntry*> applied;
    int32_t highest = -1;
    bool done = false;
    {
        std::lock_guard<std::mutex> guard(mEntriesLock);
        ApplyQueuedChanges(applied);
        done = ReplaceFile([this, &highest](int fd) {
            if (!WriteHeader(fd)) return false;
            uint32_t records = 0;
            for (CSongReviewEntry* entry : mEntries) {
                const std::vector<uint8_t> fields = entry->GetFieldStore().Serialize(true);
                BeginRecord(kEntryRecord);
                WriteBytesField(kEntryFields, fields.data(), static_cast<uint32_t>(fields.size()));
                EndRecord();
                if (!WriteRecord(fd)) return false;
                ++records;
                highest = std::max(highest, entry->GetUniqueId());
            }
            return CheckWrittenCopy(fd, records);
        });
    }
    if (done) {
        mHighestEntry = std::max(mHighestEntry, highest);
        // Only what was written is let go: a change queued meanwhile waits for the next rewrite.
        std::lock_guard<std::mutex> guard(mQueueLock);
        for (CSongReviewEntry* change : applied) {
            const auto queued = std::find(mQueued.begin(), mQueued.end(), change);
            if (queued != mQueued.end()) {
                (*queued)->Release();
                mQueued.erase(queued);
            }
        }
    }
    for (CSongReviewEntry* change : applied) change->Release();
    return done;
}

void CSongReviewSessionJournal::DeleteSessionFile() {
    const std::u16string name = GetName();
    if (!name.empty()) platform::RemoveFile(name);
}

std::vector<CSongReviewEntry*> CSongReviewSessionJournal::GetEntries() {
    std::lock_guard<std::mutex> guard(mEntriesLock);
    for (CSongReviewEntry* entry : mEntries) entry->AddRef();
    return mEntries;
}
