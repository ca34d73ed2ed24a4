// Bulk memory: blocks on either side of the large page's size are whole, writable to their last byte
// and freed as they were taken (the sanitizer build tells a mismatched free); a large one starts on a
// large page, so that its whole pages can be large ones. Memory already written that is backed with
// large pages afterwards keeps every byte, around the stretch named too, and stays writable.
#include "platform/BulkMemory.h"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(BulkMemoryTest, BlocksOfEverySizeAreWholeWritableAndFreedAsTaken) {
    constexpr size_t kLargePage = size_t(2) << 20;
    for (const size_t bytes : {size_t(1), size_t(4096), kLargePage - 1, kLargePage, 3 * kLargePage + 12345}) {
        SCOPED_TRACE(bytes);
        auto* block = static_cast<unsigned char*>(platform::AllocateBulk(bytes));
        ASSERT_NE(block, nullptr);
        if (bytes >= kLargePage) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kLargePage, 0u);
        }
        std::memset(block, 0xA5, bytes);
        EXPECT_EQ(block[0], 0xA5);
        EXPECT_EQ(block[bytes - 1], 0xA5);
        platform::FreeBulk(block, bytes);
    }
    platform::FreeBulk(nullptr, 0);
}

TEST(BulkMemoryTest, BackingWrittenMemoryWithLargePagesKeepsItsBytes) {
    constexpr size_t kLargePage = size_t(2) << 20;
    constexpr size_t kBytes = 6 * kLargePage;
    void* mapped = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    auto* memory = static_cast<unsigned char*>(mapped);
    // Only some pages written, as a heap's room is before its load: the rest reads as zeros.
    const auto expected = [](size_t at) { return at % 8192 < 4096 ? static_cast<unsigned char>(at * 31 + 7) : 0; };
    for (size_t at = 0; at < kBytes; ++at)
        if (expected(at) != 0) memory[at] = expected(at);
    struct Stretch {
        size_t offset, bytes;
    };
    // Whole pages, parts of them, none, and one reaching the end of the mapping.
    const Stretch stretches[] = {{kLargePage, 2 * kLargePage}, {kLargePage + 100, 5000}, {3 * kLargePage - 1, 2}, {0, 0},
                                 {4 * kLargePage + 4096, 2 * kLargePage - 4096}};
    for (const Stretch& stretch : stretches) {
        SCOPED_TRACE(stretch.offset);
        platform::BackWithLargePages(memory + stretch.offset, stretch.bytes);
        size_t wrong = 0;
        for (size_t at = 0; at < kBytes; ++at) wrong += memory[at] != expected(at);
        EXPECT_EQ(wrong, 0u);
    }
    std::memset(memory, 0x5A, kBytes);
    EXPECT_EQ(memory[kBytes - 1], 0x5A);
    ::munmap(mapped, kBytes);
}

}  // namespace
