/*
 * Keeps an ordered, growable array of untyped pointers with one built-in cursor for walking it.
 * The list manages only its slots; removing or resetting never deletes what the pointers refer to.
 * Inserts and removals pass through AdjustCapacity, which resizes by a fixed step or, in doubling
 * mode, by about a factor of two.
 */
#include "core/ArrayContainerList.h"

#include <cstdint>
#include <new>

namespace {

void** NewSlots(int32_t capacity) {
    void** slots = new (std::nothrow) void*[static_cast<size_t>(capacity)];
    if (slots) std::fill(slots, slots + capacity, nullptr);
    return slots;
}

}  // namespace

CArrayContainerList::CArrayContainerList(int32_t capacity) : CArrayContainerList(capacity, capacity) {}

CArrayContainerList::CArrayContainerList(int32_t capacity, int32_t growthStep)
    : mGrowthStep(std::max(growthStep, 1)) {
    capacity = std::max(capacity, 1);
    mItems.reset(NewSlots(capacity));
    if (mItems) mCapacity = capacity;
}

CArrayContainerList::~CArrayContainerList() = default;

bool CArrayContainerList::Reallocate(int32_t capacity) {
    void** slots = NewSlots(capacity);
    if (!slots) return false;
    std::copy(mItems.get(), mItems.get() + std::min(mCount, capacity), slots);
    mItems.reset(slots);
    mCapacity = capacity;
    return true;
}

bool CArrayContainerList::AdjustCapacity(int32_t need) {
    if (mDoubling) {
        if (need > mCapacity) {
            // With step 10, capacity 10 becomes 20 but capacity 4 becomes 14, as the larger gain
            // wins. The 64-bit sums cannot overflow.
            const int64_t doubled = std::max<int64_t>(int64_t{mCapacity} * 2, int64_t{mCapacity} + mGrowthStep);
            return Reallocate(static_cast<int32_t>(std::min<int64_t>(doubled, INT32_MAX)));
        }
        // Halving only at a quarter full leaves spare room, so alternating inserts and removals do
        // not reallocate each time: 40 slots with 10 needed become 20.
        if (mCapacity > mGrowthStep && need <= mCapacity / 4) Reallocate(std::max(mGrowthStep, mCapacity / 2));
        return true;
    }
    // One step is enough, since InsertAfter asks for at most one slot beyond the capacity.
    if (need > mCapacity) return Reallocate(mCapacity + mGrowthStep);
    if (mCapacity > mGrowthStep && need <= mCapacity - mGrowthStep) Reallocate(mCapacity - mGrowthStep);
    return true;
}

void CArrayContainerList::GrowAhead(int32_t count) {
    // The half-full condition keeps the next insert from shrinking again: with step 10, 5 items in
    // 10 slots get 20, and a need of 6 is above the quarter mark of 5.
    if (!mDoubling || count <= 0 || int64_t{mCount} + count <= mCapacity || mCount < mCapacity / 2) return;
    AdjustCapacity(mCapacity + 1);
}

void CArrayContainerList::Reset() {
    if (mCapacity != mGrowthStep) {
        void** slots = NewSlots(mGrowthStep);
        if (slots) {
            mItems.reset(slots);
            mCapacity = mGrowthStep;
        }
    }
    mCount = 0;
    mCursor = 0;
    if (mItems) std::fill(mItems.get(), mItems.get() + mCapacity, nullptr);
}

// Copies the pointers, not their objects, and leaves the other list's cursor where it was.
void CArrayContainerList::CopyTo(CArrayContainerList& other) const {
    if (&other == this) return;
    void** slots = NewSlots(mCapacity);
    if (!slots) return;
    std::copy(mItems.get(), mItems.get() + mCapacity, slots);
    other.mItems.reset(slots);
    other.mCapacity = mCapacity;
    other.mCount = mCount;
    other.mGrowthStep = mGrowthStep;
    other.mDoubling = mDoubling;
}

void* CArrayContainerList::First() {
    mCursor = 0;
    return At(mCursor);
}

void* CArrayContainerList::Last() {
    mCursor = mCount > 0 ? mCount - 1 : 0;
    return At(mCursor);
}

// The cursor may run past the end: after one such step returns null, Previous gives the last item
// again.
void* CArrayContainerList::Next() {
    ++mCursor;
    return At(mCursor);
}

void* CArrayContainerList::Previous() {
    --mCursor;
    return At(mCursor);
}

void* CArrayContainerList::At(int32_t index) const {
    if (index < 0 || index >= mCount) return nullptr;
    return mItems[index];
}

int32_t CArrayContainerList::IndexOf(const void* item) const {
    if (!item) return -1;
    for (int32_t i = 0; i < mCount; ++i)
        if (mItems[i] == item) return i;
    return -1;
}

void* CArrayContainerList::Find(const void* item) {
    const int32_t index = IndexOf(item);
    if (index < 0) return nullptr;
    mCursor = index;
    return mItems[index];
}

// Index -1 inserts at the front, mCount - 1 appends.
bool CArrayContainerList::InsertAfter(void* item, int32_t index) {
    if (!item || index < -1 || index >= mCount) return false;
    if (!AdjustCapacity(mCount + 1)) return false;
    const int32_t at = index + 1;
    std::copy_backward(mItems.get() + at, mItems.get() + mCount, mItems.get() + mCount + 1);
    mItems[at] = item;
    ++mCount;
    return true;
}

// Takes out the first match only. The cursor keeps its index, so it may now stand on the following
// item.
void CArrayContainerList::Remove(const void* item) {
    const int32_t index = IndexOf(item);
    if (index < 0) return;
    std::copy(mItems.get() + index + 1, mItems.get() + mCount, mItems.get() + index);
    --mCount;
    mItems[mCount] = nullptr;
    // The array shrinks only when the pointers that remain leave a whole step spare.
    AdjustCapacity(mCount);
}

// Starts with 10 slots and also resizes in steps of 10.
CArrayContainerListMultiThreaded::CArrayContainerListMultiThreaded() : CArrayContainerList(10) {}

CArrayContainerListMultiThreaded::~CArrayContainerListMultiThreaded() = default;
