#include "platform/BulkMemory.h"

#include <sys/mman.h>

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

bool IsBulk(size_t bytes) { return bytes >= kLargePage; }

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

void FreeBulk(void* memory, size_t bytes) {
    if (!memory) return;
    if (IsBulk(bytes))
        ::operator delete(memory, std::align_val_t(kLargePage));
    else
        ::operator delete(memory);
}

}  // namespace platform
