// The growable array of untyped pointers with a walking cursor: the song lists' entry arrays, the
// library table's rows, the sync manager's participant lists, the smart crates' rules. It never owns
// what its slots point to. The plain list takes no lock and belongs to one thread at a time; the
// multi-threaded variant carries a lock that its users (the sync manager on the GUI and audio
// threads, the crate code on worker threads) take around every use.
#pragma once

#include "core/Lock.h"

#include <algorithm>
#include <cstdint>
#include <memory>

class CArrayContainerList {
public:
    // Capacity and growth step n (at least 1); no pointers yet.
    explicit CArrayContainerList(int32_t capacity);
    CArrayContainerList(int32_t capacity, int32_t growthStep);
    virtual ~CArrayContainerList();
    CArrayContainerList(const CArrayContainerList&) = delete;
    CArrayContainerList& operator=(const CArrayContainerList&) = delete;

    // Empties the list and shrinks its array back to one growth step.
    virtual void Reset();
    // Makes `other` a copy of this list: pointers, count, capacity and growth step; its cursor stays.
    virtual void CopyTo(CArrayContainerList& other) const;

    int32_t Count() const { return mCount; }
    int32_t Capacity() const { return mCapacity; }
    int32_t GrowthStep() const { return mGrowthStep; }
    // From now on the array at least doubles when it grows and halves only when three quarters of it
    // stand empty (never below one growth step), so that a list of 100 000 pointers filled one at a
    // time is copied some twenty times instead of a thousand.
    void SetDoublingGrowth() { mDoubling = true; }
    // For a doubling list that `count` more pointers would outgrow: the growth they would bring,
    // made now, unless the next insert would shrink the array back. A thread that can wait calls it,
    // so that the one that inserts does not copy the array.
    void GrowAhead(int32_t count);
    int32_t Cursor() const { return mCursor; }

    // Cursor walks; each returns the pointer at the new cursor, or null when the cursor lies outside
    // 0 .. count - 1 (it keeps the out-of-range value).
    void* First();
    void* Last();
    void* Next();
    void* Previous();

    // Pointer at an index or null outside 0 .. count - 1; the cursor stays.
    void* At(int32_t index) const;
    // Puts the cursor on the first slot holding the pointer and returns it; null when absent.
    void* Find(const void* item);
    // Index of the first slot holding the pointer, or -1 (also for null).
    int32_t IndexOf(const void* item) const;

    // Stores the pointer at index + 1, moving the later slots up; -1 inserts at the front. False for a
    // null pointer, an index outside -1 .. count - 1, or when the array could not grow.
    bool InsertAfter(void* item, int32_t index);
    // Removes the first slot holding the pointer, moving the later slots down; the cursor stays.
    void Remove(const void* item);

    // Sorts the pointers over the count with `compare(a, b)`, which returns below 0, 0 or above 0 as
    // a sorts before, with or after b. The comparator is the caller's own, so sorts of different
    // lists may run on different threads at once. Slots that hold null compare equal to anything.
    // The sort is stable: pointers that compare equal keep their order.
    template <class Compare>
    void Sort(Compare&& compare) {
        std::stable_sort(mItems.get(), mItems.get() + mCount, [&compare](void* a, void* b) {
            if (!a || !b) return false;
            return compare(a, b) < 0;
        });
    }

private:
    // Makes room for `need` pointers: one step more when they do not fit, one step less when a whole
    // step would be spare (never below one step). False when a needed new array could not be
    // allocated; the old one then stays.
    bool AdjustCapacity(int32_t need);
    bool Reallocate(int32_t capacity);

    std::unique_ptr<void*[]> mItems;
    int32_t mGrowthStep;
    bool mDoubling = false;
    int32_t mCount = 0;
    int32_t mCapacity = 0;
    int32_t mCursor = 0;
};

// A pointer array with a lock of its own (capacity and growth step 10). The array never takes the
// lock itself: every user does, around every use.
class CArrayContainerListMultiThreaded : public CArrayContainerList, public CLock {
public:
    CArrayContainerListMultiThreaded();
    ~CArrayContainerListMultiThreaded() override;
};
