/*
 * Keeps objects findable by text in a fixed array of linked lists, one list per hash value. There
 * are two ways in: Add and Remove hash the text the name function gives, while the stored-hash
 * methods take the bucket from the object itself. Both store the same kind of entry and share
 * FindInBucket, the entry count and the stamp. The callbacks must be set first, since additions
 * and removals without them do nothing. The walking methods share one bucket index and the lists'
 * own cursors, so a map carries one walk at a time.
 */
#include "core/NamedItemMap.h"

#include <atomic>
#include <new>

namespace {

// Shared by every map, so that no two maps, nor one map before and after a change, hold one stamp.
// The song tables change on worker threads, each under its own lock.
std::atomic<uint64_t> gLastStamp{0};

}  // namespace

CNamedItemMap::CNamedItemMap() { Init(); }

CNamedItemMap::~CNamedItemMap() { FreeBuckets(); }

// fetch_add returns the value before the addition, so the first stamp given out is 1 and 0 stays
// unused. Relaxed order is enough because only uniqueness matters; the stamp publishes no other
// data.
void CNamedItemMap::Changed() { mStamp = gLastStamp.fetch_add(1, std::memory_order_relaxed) + 1; }

// Also serves the constructor, where there are no buckets yet to free. When the allocation fails
// mBuckets stays null, and additions, removals and lookups then report nothing. The stored-hash
// functions survive a call, unlike the name function.
void CNamedItemMap::Init() {
    FreeBuckets();
    mBuckets.reset(new (std::nothrow) CLinkedContainerList[kBucketCount]);
    if (mBuckets)
        for (uint32_t i = 0; i < kBucketCount; ++i) mBuckets[i].SetRefuseDuplicates(false);
    mEntryCount = 0;
    mNameFunction = nullptr;
    mCountDuplicates = false;
    mIterationBucket = 0;
    Changed();
}

void CNamedItemMap::FreeBuckets() {
    // The lists hold plain pointers, so the entries must be deleted while the buckets can still be
    // reached.
    Clear();
    mNameFunction = nullptr;
    mBuckets.reset();
}

// The mask keeps h below 1024, so bit 9 is its top bit and wraps round to bit 0: 512 rotates to 1.
// For "ab", 0x61 gives 97; that rotates to 194, and XOR with 0x62 gives bucket 160.
uint32_t CNamedItemMap::HashName(std::u16string_view name) {
    uint32_t h = 0;
    for (char16_t c : name) h = (((h << 1) | ((h >> 9) & 1)) ^ c) & (kBucketCount - 1);
    return h;
}

uint32_t CNamedItemMap::HashName(const char16_t* name) {
    return name ? HashName(std::u16string_view(name)) : 0;
}

// Lookups walk a bucket without its cursor, so they may run in the middle of an iteration.
CNamedItemMap::Entry* CNamedItemMap::FindInBucket(uint32_t bucket, std::u16string_view name) const {
    if (!mBuckets) return nullptr;
    return static_cast<Entry*>(mBuckets[bucket].FindItem(
        [name](void* item) { return static_cast<Entry*>(item)->name == name; }));
}

// Leaves the entry count and the stamp to the caller.
void CNamedItemMap::UnlinkAndFree(uint32_t bucket, Entry* entry) {
    mBuckets[bucket].Remove(entry);
    delete entry;
}

bool CNamedItemMap::Add(void* object) {
    if (!object || !mNameFunction || !mBuckets) return false;
    const char16_t* name = mNameFunction(object);
    if (!name) return false;
    const uint32_t bucket = HashName(name);
    if (Entry* existing = FindInBucket(bucket, name)) {
        if (!mCountDuplicates) return false;
        ++existing->count;
        ++mEntryCount;
        return true;
    }
    // The entry copies the name, but Remove asks the object for its name again. An object renamed
    // while registered is no longer found under its old entry, so remove it before the change and
    // add it afterwards.
    auto* entry = new (std::nothrow) Entry{object, name, 1};
    if (!entry) return false;
    if (!mBuckets[bucket].PushBack(entry)) {
        delete entry;
        return false;
    }
    ++mEntryCount;
    Changed();
    return true;
}

void CNamedItemMap::Remove(void* object) {
    if (!object || !mNameFunction || !mBuckets) return;
    const char16_t* name = mNameFunction(object);
    if (!name) return;
    const uint32_t bucket = HashName(name);
    Entry* entry = FindInBucket(bucket, name);
    if (!entry) return;
    // An entry added by stored hash already has count 0 and is freed at once. With count 2, the
    // first removal leaves the entry at 1 and the second frees it.
    if (entry->count > 0) --entry->count;
    if (entry->count == 0) UnlinkAndFree(bucket, entry);
    --mEntryCount;
    Changed();
}

CNamedItemMap::Entry* CNamedItemMap::Find(const char16_t* name) const {
    return name ? Find(std::u16string_view(name)) : nullptr;
}

CNamedItemMap::Entry* CNamedItemMap::Find(std::u16string_view name) const {
    return FindInBucket(HashName(name), name);
}

void* CNamedItemMap::FindObject(const char16_t* name) const {
    Entry* entry = Find(name);
    return entry ? entry->object : nullptr;
}

void* CNamedItemMap::FindObject(std::u16string_view name) const {
    Entry* entry = Find(name);
    return entry ? entry->object : nullptr;
}

bool CNamedItemMap::AddByStoredHash(void* object) {
    // The name function is not needed here; the two stored-hash functions take its place.
    if (!object || !mStoredHashFunction || !mPathFunction || !mBuckets) return false;
    const char16_t* path = mPathFunction(object);
    auto* entry = new (std::nothrow) Entry{object, path ? path : u"", 0};
    if (!entry) return false;
    if (!mBuckets[mStoredHashFunction(object) & (kBucketCount - 1)].PushBack(entry)) {
        delete entry;
        return false;
    }
    ++mEntryCount;
    Changed();
    return true;
}

// The match is by path text, so the result may be a different object from the one passed in.
void* CNamedItemMap::FindByStoredHash(void* object) const {
    if (!object || !mStoredHashFunction || !mPathFunction) return nullptr;
    const char16_t* path = mPathFunction(object);
    Entry* entry = FindInBucket(mStoredHashFunction(object) & (kBucketCount - 1), path ? path : u"");
    return entry ? entry->object : nullptr;
}

bool CNamedItemMap::RemoveByStoredHash(void* object) {
    if (!object || !mStoredHashFunction || !mPathFunction || !mBuckets) return false;
    const char16_t* path = mPathFunction(object);
    const uint32_t bucket = mStoredHashFunction(object) & (kBucketCount - 1);
    Entry* entry = FindInBucket(bucket, path ? path : u"");
    if (!entry) return false;
    UnlinkAndFree(bucket, entry);
    --mEntryCount;
    Changed();
    return true;
}

void* CNamedItemMap::FindByPath(const char16_t* path) const {
    return path ? FindByPath(std::u16string_view(path)) : nullptr;
}

void* CNamedItemMap::FindByPath(std::u16string_view path) const {
    // Hashes the text itself, so it finds an object only if its stored hash, masked to 10 bits,
    // equals HashName of its path.
    Entry* entry = FindInBucket(HashName(path), path);
    return entry ? entry->object : nullptr;
}

void* CNamedItemMap::FirstObject() {
    mIterationBucket = 0;
    if (!mBuckets) return nullptr;
    void* item = mBuckets[0].First();
    // Empty buckets are skipped. When nothing is left the index stops at 1024, which makes later
    // NextObject and PreviousObject calls return null until a walk is started again.
    while (!item && ++mIterationBucket < static_cast<int32_t>(kBucketCount))
        item = mBuckets[mIterationBucket].First();
    return item ? static_cast<Entry*>(item)->object : nullptr;
}

void* CNamedItemMap::NextObject() {
    if (!mBuckets || mIterationBucket < 0 || mIterationBucket >= static_cast<int32_t>(kBucketCount))
        return nullptr;
    // Continues from the cursor the last call left in this bucket; later buckets are entered
    // through First, which sets theirs.
    void* item = mBuckets[mIterationBucket].Next();
    while (!item && ++mIterationBucket < static_cast<int32_t>(kBucketCount))
        item = mBuckets[mIterationBucket].First();
    return item ? static_cast<Entry*>(item)->object : nullptr;
}

void* CNamedItemMap::LastObject() {
    mIterationBucket = static_cast<int32_t>(kBucketCount) - 1;
    if (!mBuckets) return nullptr;
    void* item = mBuckets[mIterationBucket].Last();
    while (!item && --mIterationBucket >= 0) item = mBuckets[mIterationBucket].Last();
    return item ? static_cast<Entry*>(item)->object : nullptr;
}

void* CNamedItemMap::PreviousObject() {
    if (!mBuckets || mIterationBucket < 0 || mIterationBucket >= static_cast<int32_t>(kBucketCount))
        return nullptr;
    void* item = mBuckets[mIterationBucket].Previous();
    while (!item && --mIterationBucket >= 0) item = mBuckets[mIterationBucket].Last();
    return item ? static_cast<Entry*>(item)->object : nullptr;
}

void* CNamedItemMap::PeekFirstObject() const {
    if (!mBuckets) return nullptr;
    for (uint32_t i = 0; i < kBucketCount; ++i)
        if (void* item = mBuckets[i].PeekFirst()) return static_cast<Entry*>(item)->object;
    return nullptr;
}

void CNamedItemMap::Clear() {
    if (mBuckets) {
        for (uint32_t i = 0; i < kBucketCount; ++i) {
            CLinkedContainerList& bucket = mBuckets[i];
            while (void* item = bucket.PeekFirst()) {
                bucket.Remove(item);
                delete static_cast<Entry*>(item);
            }
            bucket.RemoveAll();
        }
    }
    mEntryCount = 0;
    mIterationBucket = 0;
    Changed();
}

// Each entry leaves its bucket before its object is released, so an object whose last release
// reaches back into the map finds a consistent one.
void CNamedItemMap::ReleaseAllWith(void (*release)(void* object)) {
    if (mBuckets) {
        for (uint32_t i = 0; i < kBucketCount; ++i) {
            CLinkedContainerList& bucket = mBuckets[i];
            // The front is read afresh each time, because a release may add or remove entries in
            // this bucket.
            while (void* item = bucket.PeekFirst()) {
                auto* entry = static_cast<Entry*>(item);
                bucket.Remove(entry);
                // Stamped before the release, so that code reached from it does not trust a lookup
                // result kept from earlier.
                Changed();
                // Each addition counted once; a stored-hash entry holds its one addition with count 0.
                const int32_t references = entry->count > 0 ? entry->count : 1;
                mEntryCount -= references;
                // An entry with count 3 lowers the total by 3 and gets three releases. The entry
                // is deleted only afterwards, since the loop reads its object pointer each time.
                for (int32_t n = references; n > 0; --n) release(entry->object);
                delete entry;
            }
            bucket.RemoveAll();
        }
    }
    mEntryCount = 0;
    mIterationBucket = 0;
    Changed();
}
