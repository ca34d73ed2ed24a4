#include "platform/BulkMemory.h"

#include <sys/mman.h>

#include <new>

namespace platform {

namespace {

constexpr size_t kLargePage = size_t(2) << 20;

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

void FreeBulk(void* memory, size_t bytes) {
    if (!memory) return;
    if (IsBulk(bytes))
        ::operator delete(memory, std::align_val_t(kLargePage));
    else
        ::operator delete(memory);
}

}  // namespace platform
