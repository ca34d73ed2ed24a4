// A table of objects in 1024 bucket lists with the owner's hash and equality functions; the
// play-history reader keys one by its session entries, the library's importers by track ids. The
// table owns its entries, never the objects. It takes no lock: one thread uses a table at a time.
#pragma once

#include "core/LinkedContainerList.h"

#include <cstdint>
#include <memory>

class CHashTable {
public:
    static constexpr uint32_t kBucketCount = 1024;

    struct Entry {
        int32_t count;
        void* object;
    };

    using EqualFunction = bool (*)(void* a, void* b);
    // The bucket index of an object for a table of `bucketCount` buckets.
    using HashFunction = uint32_t (*)(void* object, uint32_t bucketCount);

    // A new table has no buckets until Init and no functions until the owner sets them.
    CHashTable() = default;
    // Frees the entries still held (never the objects) and the buckets.
    virtual ~CHashTable();
    CHashTable(const CHashTable&) = delete;
    CHashTable& operator=(const CHashTable&) = delete;

    // Creates the 1024 buckets (duplicates allowed); a second call does nothing.
    void Init();

    void SetHashFunction(HashFunction function) { mHashFunction = function; }
    void SetEqualFunction(EqualFunction function) { mEqualFunction = function; }
    void SetCountDuplicates(bool count) { mCountDuplicates = count; }
    bool CountsDuplicates() const { return mCountDuplicates; }
    uint32_t BucketCount() const { return mBuckets ? kBucketCount : 0; }
    // The number of additions the table holds (an entry with count n counts n times).
    int32_t Count() const { return mEntryCount; }

    // False for null, before Init or without a hash function. An object equal to one held is refused
    // (false), or, when duplicates are counted, raises that entry's count (true).
    bool Add(void* object);
    // The entry of an object equal to this one, or null (also without either function).
    Entry* Find(void* object) const;
    // Lowers the count of the equal object's entry (not below 0) and frees the entry at 0.
    void Release(void* object);
    // Frees every entry; the objects are left alone.
    void Clear();

private:
    uint32_t BucketOf(void* object) const;

    std::unique_ptr<CLinkedContainerList[]> mBuckets;
    int32_t mEntryCount = 0;
    EqualFunction mEqualFunction = nullptr;
    HashFunction mHashFunction = nullptr;
    bool mCountDuplicates = false;
};
