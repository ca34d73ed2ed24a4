// Bulk memory: blocks on either side of the large page's size are whole, writable to their last byte
// and freed as they were taken (the sanitizer build tells a mismatched free); a large one starts on a
// large page, so that its whole pages can be large ones. Memory already written that is backed with
// large pages afterwards keeps every byte, around the stretch named too, and stays writable. Memory
// faulted in on helper threads keeps every byte too, and its pages are present afterwards.
#include "platform/BulkMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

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

// A fresh mapping with only every other page written, as a heap's room is before its load: the rest
// reads as zeros.
class HalfWrittenMapping {
public:
    explicit HalfWrittenMapping(size_t bytes)
        : mBytes(bytes), mMapped(::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
        if (!Ok()) return;
        for (size_t at = 0; at < mBytes; ++at)
            if (Expected(at) != 0) Memory()[at] = Expected(at);
    }
    ~HalfWrittenMapping() {
        if (Ok()) ::munmap(mMapped, mBytes);
    }
    HalfWrittenMapping(const HalfWrittenMapping&) = delete;
    HalfWrittenMapping& operator=(const HalfWrittenMapping&) = delete;

    bool Ok() const { return mMapped != MAP_FAILED; }
    unsigned char* Memory() const { return static_cast<unsigned char*>(mMapped); }
    // The bytes that are no longer as written (or as never written).
    size_t WrongBytes() const {
        size_t wrong = 0;
        for (size_t at = 0; at < mBytes; ++at) wrong += Memory()[at] != Expected(at);
        return wrong;
    }

private:
    static unsigned char Expected(size_t at) { return at % 8192 < 4096 ? static_cast<unsigned char>(at * 31 + 7) : 0; }
    size_t mBytes;
    void* mMapped;
};

TEST(BulkMemoryTest, BackingWrittenMemoryWithLargePagesKeepsItsBytes) {
    constexpr size_t kLargePage = size_t(2) << 20;
    constexpr size_t kBytes = 6 * kLargePage;
    const HalfWrittenMapping mapping(kBytes);
    ASSERT_TRUE(mapping.Ok());
    unsigned char* memory = mapping.Memory();
    struct Stretch {
        size_t offset, bytes;
    };
    // Whole pages, parts of them, none, and one reaching the end of the mapping.
    const Stretch stretches[] = {{kLargePage, 2 * kLargePage}, {kLargePage + 100, 5000}, {3 * kLargePage - 1, 2}, {0, 0},
                                 {4 * kLargePage + 4096, 2 * kLargePage - 4096}};
    for (const Stretch& stretch : stretches) {
        SCOPED_TRACE(stretch.offset);
        platform::BackWithLargePages(memory + stretch.offset, stretch.bytes);
        EXPECT_EQ(mapping.WrongBytes(), 0u);
    }
    std::memset(memory, 0x5A, kBytes);
    EXPECT_EQ(memory[kBytes - 1], 0x5A);
}

TEST(BulkMemoryTest, FaultingInKeepsEveryByteAndLeavesThePagesPresent) {
    constexpr size_t kLargePage = size_t(2) << 20;
    constexpr size_t kBytes = 8 * kLargePage;
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Pages never touched as well as written ones: a fault-in keeps both as they are.
    const HalfWrittenMapping mapping(kBytes);
    ASSERT_TRUE(mapping.Ok());
    unsigned char* memory = mapping.Memory();
    // Few bytes (left to the filling), a stretch of small parts from mid-page, one of large-page
    // parts that starts and ends inside pages, and one reaching the end of the mapping.
    struct Stretch {
        size_t offset, bytes;
        bool faulted;
    };
    const Stretch stretches[] = {{100, 5000, false},
                                 {kLargePage + 1234, kLargePage / 2, true},
                                 {2 * kLargePage + 77, 3 * kLargePage + 999, true},
                                 {6 * kLargePage + 4096, 2 * kLargePage - 4096, true}};
    std::vector<unsigned char> present(kBytes / page);
    for (const Stretch& stretch : stretches) {
        SCOPED_TRACE(stretch.offset);
        platform::FaultInShared(memory + stretch.offset, stretch.bytes);
        EXPECT_EQ(mapping.WrongBytes(), 0u);
        if (!stretch.faulted) continue;
        ASSERT_EQ(::mincore(memory, kBytes, present.data()), 0);
        size_t absent = 0;
        for (size_t at = stretch.offset / page; at <= (stretch.offset + stretch.bytes - 1) / page; ++at)
            absent += (present[at] & 1) == 0;
        EXPECT_EQ(absent, 0u);
    }
    // A list's room for many items is faulted in with it, its items kept.
    std::vector<uint64_t> list{1, 2, 3};
    platform::ReserveFaultedIn(list, 100000);
    EXPECT_GE(list.capacity(), 100000u);
    EXPECT_EQ(list, (std::vector<uint64_t>{1, 2, 3}));
}

}  // namespace
