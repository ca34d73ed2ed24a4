// Memory for a large block that is filled as soon as it is had (the rows of a library arriving in one
// frame): advised into pages of 2 MiB where the system gives them, so that filling it takes a few page
// faults instead of one for every 4 KiB, each of which costs microseconds of the filling thread's
// time. A block smaller than such a page is ordinary memory. Any thread.
#pragma once

#include <cstddef>

namespace platform {

void* AllocateBulk(size_t bytes);
// `bytes` as given to AllocateBulk; nothing for null.
void FreeBulk(void* memory, size_t bytes);

// Memory already had (a heap's stretch that is about to be filled) made of 2 MiB pages where the
// system gives them, at once: every such page that [memory, memory + bytes) reaches into, so the
// memory around the stretch up to those pages' edges too (a heap's, inside its own mapping), is
// advised into one and gathered into one now, its bytes kept. Only advice: what the system refuses
// stays as it was.
void BackWithLargePages(void* memory, size_t bytes);

// Memory about to be filled at once (the rows of a large arrival and the lists over them) made
// present now, its pages faulted in side by side by the calling thread and a few helper threads
// (ShareWork): the first touch of each page costs the touching thread its zeroing, which on one
// thread alone holds a frame for milliseconds. Its bytes are kept; a stretch too small to share is
// left as it is, to be faulted in as it is filled. Only advice: what the system refuses is faulted
// in by the filling. Not the audio thread.
void FaultInShared(void* memory, size_t bytes);

// Room for `count` items in the list, its fresh memory faulted in as FaultInShared does when it
// is large (a list over every row of a large table, made in one go).
template <typename List>
void ReserveFaultedIn(List& list, size_t count) {
    if (list.capacity() >= count) return;
    list.reserve(count);
    FaultInShared(list.data(), list.capacity() * sizeof(*list.data()));
}

// A container's memory taken as bulk memory: for one list over every row of a large table, made
// in one go (reserved for them all).
template <typename T>
struct BulkAllocator {
    using value_type = T;
    BulkAllocator() = default;
    template <typename U>
    BulkAllocator(const BulkAllocator<U>&) noexcept {}
    T* allocate(size_t count) {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
        return static_cast<T*>(AllocateBulk(count * sizeof(T)));
    }
    void deallocate(T* memory, size_t count) noexcept { FreeBulk(memory, count * sizeof(T)); }
    template <typename U>
    bool operator==(const BulkAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace platform
