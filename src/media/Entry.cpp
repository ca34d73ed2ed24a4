#include "media/Entry.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<EntryTextMeasure> gEntryTextMeasure{nullptr};
std::atomic<uint64_t> gEntryChanges{0};
// Per field, and for the changes of whole field stores, which count for every field. A count is
// raised after the change it counts (release), and read before the values (acquire), so that
// whoever sees it raised sees the change.
std::array<std::atomic<uint64_t>, kEntryFieldCount> gFieldChanges{};
std::atomic<uint64_t> gWholeStoreChanges{0};
std::atomic<uint64_t> gSerialNumbers{0};
thread_local CEntryTextWidthMemo* tWidthMemo = nullptr;

void CountChange() { gEntryChanges.fetch_add(1, std::memory_order_release); }

// The last changes of single fields, the oldest overwritten first, with the field counts raised under
// the same lock, so that a reader sees each count and the changes it counts together. A whole-store
// change is kept as a change of no field (-1).
struct FieldChangeRecord {
    const CEntry* entry = nullptr;
    uint64_t serialNumber = 0;
    int32_t id = 0;
};
constexpr size_t kFieldChangeLogSize = 256;
std::mutex gFieldChangeLogLock;
std::array<FieldChangeRecord, kFieldChangeLogSize> gFieldChangeLog;
uint64_t gFieldChangeLogEnd = 0;

void LogFieldChange(const CEntry* entry, int32_t id) {
    gFieldChangeLog[gFieldChangeLogEnd % kFieldChangeLogSize] = {entry, entry->GetSerialNumber(), id};
    ++gFieldChangeLogEnd;
}

// For a field id. Without `wait`, a log that another thread holds is passed over: the change is
// counted but not logged, which readers of the log see as changes not all known (a count the changes
// found do not add up to), so they read the field afresh. Only a store into an entry that no other
// thread can reach yet passes it over: nothing was derived from that entry's value.
void CountFieldChange(const CEntry* entry, int32_t id, bool wait = true) {
    {
        std::unique_lock<std::mutex> guard(gFieldChangeLogLock, std::defer_lock);
        if (wait)
            guard.lock();
        else
            static_cast<void>(guard.try_lock());
        gFieldChanges[size_t(id)].fetch_add(1, std::memory_order_release);
        if (guard.owns_lock()) LogFieldChange(entry, id);
    }
    CountChange();
}

// Removing a field that is not there changes nothing: there is no text or width of it to drop and
// no change to count. A song made without a path (one a library file is read into) clears its path
// fields at birth, and each count takes the change log's lock. The caller holds the store's lock.
bool IsAbsentField(const CEntryData& store, int32_t id) {
    return id >= 0 && id < kEntryFieldCount && !store.GetFieldPointer(id);
}

void CountWholeStoreChange(const CEntry* entry) {
    {
        std::lock_guard<std::mutex> guard(gFieldChangeLogLock);
        gWholeStoreChanges.fetch_add(1, std::memory_order_release);
        LogFieldChange(entry, -1);
    }
    CountChange();
}

}  // namespace

void SetEntryTextMeasure(EntryTextMeasure measure) { gEntryTextMeasure.store(measure, std::memory_order_release); }

CEntryTextWidthMemo::Use::Use(CEntryTextWidthMemo& memo) : mPrevious(tWidthMemo) { tWidthMemo = &memo; }

CEntryTextWidthMemo::Use::~Use() { tWidthMemo = mPrevious; }

int32_t CEntryTextWidthMemo::Measure(EntryTextMeasure measure, const char16_t* text) {
    std::u16string key(text);
    auto found = mWidths.find(key);
    if (found != mWidths.end()) return found->second;
    const int32_t width = measure(text);
    if (width >= 0) mWidths.emplace(std::move(key), width);
    return width;
}

CEntry::CEntry() : mSerialNumber(gSerialNumbers.fetch_add(1, std::memory_order_relaxed)) {}

uint64_t CEntry::GetChangeCount() { return gEntryChanges.load(std::memory_order_acquire); }

uint64_t CEntry::GetFieldChangeCount(int32_t id) {
    if (!IsFieldId(id)) return 0;
    // Both only grow, so their sum changes whenever either does.
    return gFieldChanges[size_t(id)].load(std::memory_order_acquire) +
           gWholeStoreChanges.load(std::memory_order_acquire);
}

CEntry::FieldChangeMark CEntry::GetFieldChangeMark(int32_t id) {
    std::lock_guard<std::mutex> guard(gFieldChangeLogLock);
    return {GetFieldChangeCount(id), gFieldChangeLogEnd};
}

bool CEntry::GetFieldChangesSince(int32_t id, FieldChangeMark mark, std::vector<ChangedEntry>& entries) {
    entries.clear();
    if (!IsFieldId(id)) return false;
    // The records and the count are copied under the lock, and the list is made after it: every
    // thread that changes a field takes this lock, the GUI thread's imports among them, and none
    // should wait while a reader's list grows (an allocation may wait on its heap's lock).
    std::array<ChangedEntry, kFieldChangeLogSize> found;
    size_t count = 0;
    uint64_t changes = 0;
    {
        std::lock_guard<std::mutex> guard(gFieldChangeLogLock);
        if (mark.position > gFieldChangeLogEnd || gFieldChangeLogEnd - mark.position > kFieldChangeLogSize) return false;
        for (uint64_t at = mark.position; at < gFieldChangeLogEnd; ++at) {
            const FieldChangeRecord& record = gFieldChangeLog[at % kFieldChangeLogSize];
            if (record.id == -1) return false;
            if (record.id == id) found[count++] = {record.entry, record.serialNumber};
        }
        changes = GetFieldChangeCount(id);
    }
    entries.assign(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(count));
    // The count and the position of a mark read apart from each other need not agree.
    return changes - mark.count == entries.size();
}

CEntry::~CEntry() {
    // An entry's end changes no field of another entry: only the count of everything goes up.
    CountChange();
    if (mAttachedView) mAttachedView->DetachEntry();
}

const char16_t* CEntry::FillCache(CachedText& cache, const CEntryData& store, int32_t id) {
    if (cache.text) return cache.text;
    if (GetEntryFieldType(id) == kEntryTypeWideText) {
        cache.text = static_cast<const char16_t*>(store.GetFieldPointer(id));
        return cache.text;
    }
    if (!store.GetFieldText(id, cache.owned)) return nullptr;
    cache.text = cache.owned.c_str();
    return cache.text;
}

CEntry::CachedText& CEntry::CacheOf(std::unique_ptr<TextCaches>& caches, int32_t id) {
    if (!caches) caches = std::make_unique<TextCaches>();
    return (*caches)[static_cast<size_t>(id)];
}

void CEntry::DropCacheOf(const std::unique_ptr<TextCaches>& caches, int32_t id) {
    if (caches) DropCache((*caches)[static_cast<size_t>(id)]);
}

void CEntry::DropCache(CachedText& cache) {
    cache.text = nullptr;
    cache.owned.clear();
    cache.owned.shrink_to_fit();
}

void CEntry::DropAllCaches() {
    CLockGuard guard(mFields.GetLock());
    if (mCaches) {
        mCaches->fieldTexts.reset();
        mCaches->sortKeyTexts.reset();
        mCaches->widths.reset();
    }
    CountWholeStoreChange(this);
}

void CEntry::DropWidth(int32_t id) {
    if (mCaches && mCaches->widths) (*mCaches->widths)[static_cast<size_t>(id)] = -1;
}

const char16_t* CEntry::GetFieldText(int32_t id) {
    if (!IsFieldId(id)) return nullptr;
    CLockGuard guard(mFields.GetLock());
    // A wide text is the store's own bytes: the cache is not touched (nor made) for it, which
    // spares a filter or a redraw over many rows one more block per row.
    if (GetEntryFieldType(id) == kEntryTypeWideText) return static_cast<const char16_t*>(mFields.GetFieldPointer(id));
    return FillCache(CacheOf(MakeCaches().fieldTexts, id), mFields, id);
}

const void* CEntry::GetFieldData(int32_t id) { return mFields.GetFieldPointer(id); }

bool CEntry::ReadFieldValue(int32_t id, uint64_t& value) {
    uint64_t word = 0;
    uint32_t size = sizeof word;
    if (!mFields.GetField(id, &word, size)) return false;
    value = word;
    return true;
}

bool CEntry::SetFieldData(int32_t id, const void* bytes, bool notify) {
    const bool stored = SetFieldBytes(id, bytes, 0);
    if (notify) OnFieldChanged();
    return stored;
}

bool CEntry::SetFieldBytes(int32_t id, const void* bytes, uint32_t length, bool shared) {
    CLockGuard guard(mFields.GetLock());
    if (!bytes && IsAbsentField(mFields, id)) return true;
    const bool stored = mFields.StoreField(id, bytes, length);
    NoteFieldStored(id, shared);
    return stored;
}

bool CEntry::SetUnsharedFieldData(int32_t id, const void* bytes) { return SetFieldBytes(id, bytes, 0, false); }

std::unique_lock<std::mutex> CEntry::HoldFieldChangeLog() { return std::unique_lock<std::mutex>(gFieldChangeLogLock); }

void CEntry::StoreBorrowedField(int32_t id, const char16_t* text, size_t units) {
    if (!text && IsAbsentField(mFields, id)) return;
    if (text)
        mFields.StoreBorrowedText(id, text, units);
    else
        mFields.StoreField(id, nullptr, 0);
    NoteFieldStored(id);
}

void CEntry::NoteFieldStored(int32_t id, bool shared) {
    if (IsFieldId(id)) {
        DropFieldText(id);
        DropWidth(id);
        CountFieldChange(this, id, shared);
    } else {
        CountChange();
    }
}

bool CEntry::SetFieldText(int32_t id, const char16_t* text, bool notify) {
    bool stored;
    {
        CLockGuard guard(mFields.GetLock());
        // Only a wide text is removed by a null text; the other types store what it parses to.
        if (!text && GetEntryFieldType(id) == kEntryTypeWideText && IsAbsentField(mFields, id)) {
            stored = true;
        } else {
            stored = mFields.SetFieldText(id, text);
            NoteFieldStored(id);
        }
    }
    if (notify) OnFieldChanged();
    return stored;
}

void CEntry::ReadSortKey(int32_t id, bool, SortKeyReader read) {
    if (!IsFieldId(id)) {
        read(nullptr, false);
        return;
    }
    CLockGuard guard(mFields.GetLock());
    // A text key is read where it is: an entry without a key store has none, and a read makes no
    // store (a sort over a whole library reads many keys that no entry has).
    if (GetEntryFieldType(id) == kEntryTypeWideText) {
        const CEntryData* keys = FindSortKeyStore();
        read(keys ? static_cast<const char16_t*>(keys->GetFieldPointer(id)) : nullptr, false);
        return;
    }
    CEntryData& keys = SortKeyStore();
    read(FillCache(CacheOf(mCaches->sortKeyTexts, id), keys, id), false);
}

const char16_t* CEntry::GetSortKey(int32_t id) {
    const char16_t* key = nullptr;
    ReadSortKey(id, false, [&key](const char16_t* read, bool) { key = read; });
    return key;
}

void CEntry::SetSortKey(int32_t id, const char16_t* text) {
    if (!IsFieldId(id)) return;
    CLockGuard guard(mFields.GetLock());
    SortKeyStore().SetFieldText(id, text);
    DropSortKey(id);
    CountFieldChange(this, id);
}

int32_t CEntry::GetFieldTextWidth(int32_t id) {
    if (!IsFieldId(id)) return 0;
    CLockGuard guard(mFields.GetLock());
    if (mCaches && mCaches->widths && (*mCaches->widths)[static_cast<size_t>(id)] >= 0)
        return (*mCaches->widths)[static_cast<size_t>(id)];
    const char16_t* text = GetFieldText(id);
    int32_t width = 0;
    if (text && *text) {
        const EntryTextMeasure measure = gEntryTextMeasure.load(std::memory_order_acquire);
        width = !measure ? -1 : tWidthMemo ? tWidthMemo->Measure(measure, text) : measure(text);
        if (width < 0) return 0;
    }
    std::unique_ptr<Widths>& widths = MakeCaches().widths;
    if (!widths) {
        widths = std::make_unique<Widths>();
        widths->fill(-1);
    }
    return (*widths)[static_cast<size_t>(id)] = width;
}

bool CEntry::Serialize(uint8_t* buffer, uint32_t& size, bool bigEndian) {
    return mFields.Serialize(buffer, size, bigEndian);
}

void CEntry::CopyFrom(CEntry* other) {
    if (!other || other == this) return;
    std::vector<uint8_t> bytes;
    {
        CLockGuard guard(other->mFields.GetLock());
        uint32_t size = 0;
        if (!other->Serialize(nullptr, size, false) || size == 0) return;
        bytes.resize(size);
        if (!other->Serialize(bytes.data(), size, false)) return;
    }
    // The records of a machine-order serialisation are exactly what Deserialize takes: empty ones
    // and ones shorter than their element width are passed over there too.
    mFields.Deserialize(bytes.data(), static_cast<uint32_t>(bytes.size()), false);
    // Cached wide texts pointed at the bytes just replaced.
    DropAllCaches();
}

bool CEntry::Deserialize(const uint8_t* buffer, uint32_t size, bool bigEndian) {
    if (!buffer || size < 1) return false;
    const bool complete = mFields.Deserialize(buffer, size, bigEndian);
    DropAllCaches();
    return complete;
}

int32_t CEntry::GetUniqueId() {
    int32_t id = -1;
    uint32_t size = sizeof id;
    if (!mFields.GetField(kFieldUniqueId, &id, size)) return -1;
    return id;
}

int32_t CEntry::InvalidateFieldWidth(int32_t id) {
    if (IsFieldId(id)) {
        CLockGuard guard(mFields.GetLock());
        DropWidth(id);
    }
    return id;
}

void CEntry::DropFieldText(int32_t id) {
    if (!IsFieldId(id)) return;
    CLockGuard guard(mFields.GetLock());
    if (mCaches) DropCacheOf(mCaches->fieldTexts, id);
}

void CEntry::DropSortKey(int32_t id) {
    if (!IsFieldId(id)) return;
    CLockGuard guard(mFields.GetLock());
    if (mCaches) DropCacheOf(mCaches->sortKeyTexts, id);
}
