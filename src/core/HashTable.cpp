/*
 * An object's hash picks one of the bucket lists, and the equality function then finds its entry
 * there. Add, Find and Release all take this path, so equal objects must hash alike and the
 * functions must not change while entries are held. Init has to come first.
 */
#include "core/HashTable.h"

#include <new>

CHashTable::~CHashTable() { Clear(); }

void CHashTable::Init() {
    if (mBuckets) return;
    mBuckets.reset(new (std::nothrow) CLinkedContainerList[kBucketCount]);
    // Add makes a fresh entry for each push, so the list's own pointer check could never match and
    // would only cost a scan.
    if (mBuckets)
        for (uint32_t i = 0; i < kBucketCount; ++i) mBuckets[i].SetRefuseDuplicates(false);
}

// Taken modulo the bucket count, so a careless hash function cannot reach outside the table.
uint32_t CHashTable::BucketOf(void* object) const {
    return mHashFunction(object, kBucketCount) % kBucketCount;
}

CHashTable::Entry* CHashTable::Find(void* object) const {
    if (!object || !mBuckets || !mHashFunction || !mEqualFunction) return nullptr;
    return static_cast<Entry*>(mBuckets[BucketOf(object)].FindItem(
        [this, object](void* item) { return mEqualFunction(static_cast<Entry*>(item)->object, object); }));
}

bool CHashTable::Add(void* object) {
    if (!object || !mBuckets || !mHashFunction) return false;
    if (Entry* existing = Find(object)) {
        if (!mCountDuplicates) return false;
        ++existing->count;
        ++mEntryCount;
        return true;
    }
    auto* entry = new (std::nothrow) Entry{1, object};
    if (!entry) return false;
    if (!mBuckets[BucketOf(object)].PushBack(entry)) {
        delete entry;
        return false;
    }
    ++mEntryCount;
    return true;
}

void CHashTable::Release(void* object) {
    Entry* entry = Find(object);
    if (!entry) return;
    if (entry->count > 0) --entry->count;
    // With a count of 2, the first release leaves the entry at 1 and the second frees it; the
    // table's total drops by one each time.
    if (entry->count == 0) {
        mBuckets[BucketOf(object)].Remove(entry);
        delete entry;
    }
    --mEntryCount;
}

void CHashTable::Clear() {
    if (mBuckets) {
        for (uint32_t i = 0; i < kBucketCount; ++i) {
            CLinkedContainerList& bucket = mBuckets[i];
            while (void* item = bucket.PeekFirst()) {
                // Remove frees only the list node, so the entry is deleted separately.
                bucket.Remove(item);
                delete static_cast<Entry*>(item);
            }
            bucket.RemoveAll();
        }
    }
    mEntryCount = 0;
}
