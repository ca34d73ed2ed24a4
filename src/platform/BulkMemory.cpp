#include "platform/BulkMemory.h"

#include "platform/ShareWork.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace platform {

namespace {

constexpr size_t kLargePage = size_t(2) << 20;

// The synchronous gathering into a large page (Linux 6.1), which the C library's headers may not name yet.
#ifdef MADV_COLLAPSE
constexpr int kCollapse = MADV_COLLAPSE;
#else
constexpr int kCollapse = 25;
#endif

// The faulting in of memory by several threads at once (Linux 5.14), which the C library's headers may
// not name yet.
#ifdef MADV_POPULATE_WRITE
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#else
constexpr int kPopulateWrite = 23;
#endif

bool IsBulk(size_t bytes) { return bytes >= kLargePage; }

// Less than this is faulted in faster by its filling than a helper wakes.
constexpr size_t kSharedFaultBytes = size_t(256) << 10;
// A part a thread takes: small, so that the helpers, which wake a little later than the caller
// starts, take most of them.
constexpr size_t kFaultPart = size_t(64) << 10;
constexpr size_t kFaultHelpers = 3;

}  // namespace

void* AllocateBulk(size_t bytes) {
    if (!IsBulk(bytes)) return ::operator new(bytes);
    // Aligned to a large page, so that every whole large page of it can be one.
    void* memory = ::operator new(bytes, std::align_val_t(kLargePage));
    // Only advice: where large pages are off or none is free, the block is made of small ones.
    static_cast<void>(::madvise(memory, bytes, MADV_HUGEPAGE));
    return memory;
}

void BackWithLargePages(void* memory, size_t bytes) {
    const auto start = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t from = start & ~(kLargePage - 1);
    const uintptr_t to = (start + bytes + kLargePage - 1) & ~(kLargePage - 1);
    if (to <= from) return;
    void* aligned = reinterpret_cast<void*>(from);
    static_cast<void>(::madvise(aligned, to - from, MADV_HUGEPAGE));
    static_cast<void>(::madvise(aligned, to - from, kCollapse));
}

void FaultInShared(void* memory, size_t bytes) {
    if (!memory || bytes < kSharedFaultBytes) return;
    static const auto kPage = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Whole pages: those the memory reaches into belong to it, or to its neighbours in the same
    // mapping, whose bytes a fault-in keeps as they are.
    const uintptr_t from = reinterpret_cast<uintptr_t>(memory) & ~(kPage - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(memory) + bytes + kPage - 1) & ~(kPage - 1);
    // A part of a block advised into large pages is one such page, so that no two threads zero the
    // same one (the second's zeroing is thrown away).
    const size_t part = bytes >= 2 * kLargePage ? kLargePage : kFaultPart;
    const uintptr_t first = from & ~(part - 1);
    const size_t parts = (to - first + part - 1) / part;
    ShareWork(parts, std::min(kFaultHelpers, parts - 1), "velmar-fault", [&](size_t n) {
        const uintptr_t begin = std::max(from, first + n * part);
        const uintptr_t end = std::min(to, first + (n + 1) * part);
        static_cast<void>(::madvise(reinterpret_cast<void*>(begin), end - begin, kPopulateWrite));
    });
}

void FreeBulk(void* memory, size_t bytes) {
    if (!memory) return;
    if (IsBulk(bytes))
        ::operator delete(memory, std::align_val_t(kLargePage));
    else
        ::operator delete(memory);
}

}  // namespace platform
