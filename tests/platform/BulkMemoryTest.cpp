// Bulk memory: blocks on either side of the large page's size are whole, writable to their last byte
// and freed as they were taken (the sanitizer build tells a mismatched free); a large one starts on a
// large page, so that its whole pages can be large ones.
#include "platform/BulkMemory.h"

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

}  // namespace
