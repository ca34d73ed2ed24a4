// The blocks' memory: a buffer's blocks share one zeroed allocation and a block made on its own has
// its own. Every block reads as silence with empty records before a reader fills it, and the parts
// of a block and the blocks of a buffer never overlap.
#include "deck/ScratchDynBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Writes a value derived from `tag` into every sample and record field of the block.
void Fill(BufferBlock& block, int32_t tag) {
    for (float& v : block.left) v = static_cast<float>(tag) + 0.25f;
    for (float& v : block.right) v = static_cast<float>(tag) + 0.5f;
    for (BlockArray<StepRecord>* records : {&block.bandRecords, &block.onsetRecords}) {
        const int32_t part = records == &block.bandRecords ? 1 : 2;
        for (StepRecord& r : *records) {
            for (float& b : r.bands) b = static_cast<float>(tag * 4 + part);
            r.marked = 1;
            r.distance = r.strength = r.attackOffset = tag * 4 + part;
        }
    }
    for (DetailColumn& c : block.detailColumns) {
        for (uint16_t& n : c.counts) n = static_cast<uint16_t>(tag);
        for (float& p : c.positions) p = static_cast<float>(tag);
    }
}

// Whether every sample and record field holds what Fill(tag) wrote, or 0 for tag < 0.
bool Holds(const BufferBlock& block, int32_t tag) {
    const bool zero = tag < 0;
    auto is = [zero](double v, double want) { return v == (zero ? 0.0 : want); };
    for (float v : block.left)
        if (!is(v, tag + 0.25)) return false;
    for (float v : block.right)
        if (!is(v, tag + 0.5)) return false;
    for (const BlockArray<StepRecord>* records : {&block.bandRecords, &block.onsetRecords}) {
        const int32_t part = records == &block.bandRecords ? 1 : 2;
        const int32_t want = tag * 4 + part;
        for (const StepRecord& r : *records) {
            for (float b : r.bands)
                if (!is(b, want)) return false;
            if (!is(r.marked, 1) || !is(r.distance, want) || !is(r.strength, want) || !is(r.attackOffset, want))
                return false;
        }
    }
    for (const DetailColumn& c : block.detailColumns) {
        for (uint16_t n : c.counts)
            if (!is(n, tag)) return false;
        for (float p : c.positions)
            if (!is(p, tag)) return false;
    }
    return true;
}

}  // namespace

TEST(BufferBlockMemory, ABlockOfItsOwnIsZeroAndItsPartsDoNotOverlap) {
    struct Case {
        int32_t frames;
        int32_t records;
    };
    // Sizes that are not multiples of the parts' alignment, and an empty block.
    for (const Case& c : {Case{1001, 3}, Case{11232, 28}, Case{0, 0}}) {
        SCOPED_TRACE(c.frames);
        BufferBlock block(BufferBlock::kEmpty, c.frames, c.records);
        EXPECT_EQ(block.left.size(), static_cast<size_t>(c.frames));
        EXPECT_EQ(block.right.size(), static_cast<size_t>(c.frames));
        EXPECT_EQ(block.bandRecords.size(), static_cast<size_t>(c.records));
        EXPECT_EQ(block.onsetRecords.size(), static_cast<size_t>(c.records));
        EXPECT_EQ(block.detailColumns.size(), 2 * static_cast<size_t>(c.records));
        EXPECT_TRUE(Holds(block, -1));
        Fill(block, 7);
        EXPECT_TRUE(Holds(block, 7));
    }
}

TEST(BufferBlockMemory, ANewBuffersBlocksAreSilentAndEachKeepsWhatIsWrittenToIt) {
    BlockGeometry geometry;
    geometry.timeWindowMs = 7500;
    UpdateBlockGeometry(geometry);
    CScratchDynBuffer buffer(geometry);
    std::vector<BufferBlock*> blocks;
    for (int32_t b = 0; b < buffer.GetBlockCount(); ++b) blocks.push_back(buffer.CacheBlock(b));
    ASSERT_GT(blocks.size(), 2u);
    for (size_t k = 0; k < blocks.size(); ++k) {
        ASSERT_NE(blocks[k], nullptr);
        EXPECT_TRUE(Holds(*blocks[k], -1)) << k;
    }
    for (size_t k = 0; k < blocks.size(); ++k) Fill(*blocks[k], static_cast<int32_t>(k));
    for (size_t k = 0; k < blocks.size(); ++k) EXPECT_TRUE(Holds(*blocks[k], static_cast<int32_t>(k))) << k;
}
