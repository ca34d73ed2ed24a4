// The map of named objects in 1024 buckets: the GUI layout's element registry (keyed by element
// name), the library's song tables and path indexes (keyed by song path). The map owns its entries
// and their name copies, never the objects. It takes no lock: a map belongs to one thread at a time
// (the registry to the GUI thread) or is used under a lock of its owner (the song tables under the
// database lock).
#pragma once

#include "core/LinkedContainerList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class CNamedItemMap {
public:
    static constexpr uint32_t kBucketCount = 1024;

    struct Entry {
        void* object;
        std::u16string name;
        int32_t count;
    };

    // Yields an object's name (or, for stored-hash objects, its path): a text owned by the object and
    // valid while it lives, or null when it has none.
    using NameFunction = const char16_t* (*)(void* object);
    // Yields the bucket index that a song object keeps: the path hash of its path.
    using StoredHashFunction = uint32_t (*)(void* object);

    // A new map is what Init makes.
    CNamedItemMap();
    // Frees the entries still held (never the objects) and the buckets.
    ~CNamedItemMap();
    CNamedItemMap(const CNamedItemMap&) = delete;
    CNamedItemMap& operator=(const CNamedItemMap&) = delete;

    // 1024 empty buckets, no name function, duplicates not counted, iteration at the start. Entries
    // left from before are freed.
    void Init();
    // Frees the entries and the buckets and forgets the name function. Until the next Init the map
    // holds nothing and refuses additions.
    void FreeBuckets();

    // 10-bit rotate left by one and XOR with each UTF-16 unit, from 0. Null and empty give 0. This is
    // also the library's path hash that song objects keep as their bucket index.
    static uint32_t HashName(std::u16string_view name);
    static uint32_t HashName(const char16_t* name);

    void SetNameFunction(NameFunction function) { mNameFunction = function; }
    NameFunction GetNameFunction() const { return mNameFunction; }
    void SetStoredHashFunctions(StoredHashFunction bucketOf, NameFunction pathOf) {
        mStoredHashFunction = bucketOf;
        mPathFunction = pathOf;
    }
    void SetCountDuplicates(bool count) { mCountDuplicates = count; }
    bool CountsDuplicates() const { return mCountDuplicates; }
    // The number of additions the map holds (an entry with count n counts n times).
    int32_t Count() const { return mEntryCount; }
    // Names the map's entries as they are: every addition, removal and emptying gives the map a
    // stamp no map of the process had before, never 0. What a lookup found stays what it finds for
    // as long as the stamp is the one it was found at, so a caller may keep it until then.
    uint64_t Stamp() const { return mStamp; }

    // Registers the object under the name the name function gives. A name already present is
    // refused (false), or, when duplicates are counted, raises that entry's count (true). False for
    // a null object, without a name function, or for an object without a name.
    bool Add(void* object);
    // Lowers the count of the entry under the object's current name (not below 0) and frees the
    // entry at 0.
    void Remove(void* object);
    // Exact, case-sensitive lookup; a null name finds nothing.
    Entry* Find(const char16_t* name) const;
    Entry* Find(std::u16string_view name) const;
    void* FindObject(const char16_t* name) const;
    void* FindObject(std::u16string_view name) const;

    // Song objects, in the bucket they keep and under their path (set the stored-hash functions
    // first). Add appends without looking for an equal path and holds the object with count 0.
    bool AddByStoredHash(void* object);
    // The object registered under a path equal to this object's path, or null.
    void* FindByStoredHash(void* object) const;
    // Frees the entry under a path equal to this object's path whatever its count; false when none.
    bool RemoveByStoredHash(void* object);
    void* FindByPath(const char16_t* path) const;
    void* FindByPath(std::u16string_view path) const;

    // Iteration over every object, bucket by bucket and in list order inside a bucket, through the
    // map's iteration index and the buckets' cursors. Each returns null at the end. Removing the
    // object just returned does not disturb the walk.
    void* FirstObject();
    void* NextObject();
    void* LastObject();
    void* PreviousObject();
    // The first object, leaving the iteration where it is.
    void* PeekFirstObject() const;

    // Frees every entry; the objects are left alone.
    void Clear();
    // Releases every object once per count of its entry (once for count 0) and frees the entries.
    // T is the type the objects were added as; it must have Release().
    template <class T>
    void ReleaseAll() {
        ReleaseAllWith([](void* object) { static_cast<T*>(object)->Release(); });
    }

private:
    Entry* FindInBucket(uint32_t bucket, std::u16string_view name) const;
    void UnlinkAndFree(uint32_t bucket, Entry* entry);
    void ReleaseAllWith(void (*release)(void* object));
    void Changed();

    std::unique_ptr<CLinkedContainerList[]> mBuckets;
    int32_t mEntryCount = 0;
    uint64_t mStamp = 0;
    NameFunction mNameFunction = nullptr;
    bool mCountDuplicates = false;
    int32_t mIterationBucket = 0;
    StoredHashFunction mStoredHashFunction = nullptr;
    NameFunction mPathFunction = nullptr;
};
