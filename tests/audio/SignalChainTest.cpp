/*
 * Tests that a signal chain passes a block of interleaved stereo floats through its source and
 * nodes, and that a send keeps a copy of what passes it for another reader. The chain calls Run on
 * the source and Process on each node, so the helpers below override only the call their role
 * needs. A send plays both roles: Process, as a node, stores the block and Run, as a source, hands
 * the copy out. Audio calls go through Realtime, while building and changing a chain stays outside
 * it.
 */
#include "AudioTestSupport.h"
#include "audio/Send.h"
#include "audio/SignalChain.h"

#include <gtest/gtest.h>

using namespace audiotest;

namespace {

// Adds a constant to every sample; counts its deletions.
class AddNode : public CAudioProcessingComponent {
public:
    AddNode(float add, int* deleted = nullptr) : mAdd(add), mDeleted(deleted) {}
    // The counter belongs to the test and must outlive the node; several objects may share one,
    // and null turns counting off.
    ~AddNode() override {
        if (mDeleted) ++*mDeleted;
    }
    float* Process(float* block, int32_t frames) override {
        for (int32_t i = 0; i < 2 * frames; ++i) block[i] += mAdd;
        return block;
    }
    float mAdd;
    int* mDeleted;
};

// A source that hands out its own buffer of a ramp: frame i of each run holds (start + i).
class RampSource : public CAudioProcessingComponent {
public:
    explicit RampSource(int* deleted = nullptr) : mDeleted(deleted) {}
    ~RampSource() override {
        if (mDeleted) ++*mDeleted;
    }
    // Ignores the block passed in and returns its own memory, so the chain has to copy the result.
    // The buffer holds kMaxBlockFrames frames; a longer request would write past its end.
    float* Run(float*, int32_t frames) override {
        for (int32_t i = 0; i < frames; ++i) mBuffer[2 * i] = mBuffer[2 * i + 1] = static_cast<float>(mNext + i);
        // Carrying the position over to the next run makes the ramp continue across pieces, so a
        // repeated or skipped piece shows up as a wrong value.
        mNext += frames;
        ++mRuns;
        return mBuffer.data();
    }
    Block mBuffer = Block(2 * static_cast<size_t>(kMaxBlockFrames));
    int mNext = 0;
    int mRuns = 0;
    int* mDeleted;
};

// Null means the source has nothing to give for this block.
class NullSource : public CAudioProcessingComponent {
public:
    float* Run(float*, int32_t) override { return nullptr; }
};

}  // namespace

TEST(CSignalChain, WithoutSourceProcessesTheCallersBlockInOrder) {
    CSignalChain chain;
    auto* first = new AddNode(1.0f);
    auto* second = new AddNode(10.0f);
    chain.mNodes.PushBack(second);
    chain.mNodes.PushFront(first);
    Block block = Constant(4, 0.0f, 0.0f);
    float* out = Realtime([&] { return chain.Process(block.data(), 4); });
    EXPECT_EQ(out, block.data());
    EXPECT_EQ(block[0], 11.0f);
}

// The 99s must vanish entirely: frame 3 becomes 3 from the ramp, then 3.5 from the node.
TEST(CSignalChain, SourceOutputOverwritesTheBlockBeforeTheNodes) {
    CSignalChain chain;
    chain.mSource = new RampSource();
    chain.mNodes.PushBack(new AddNode(0.5f));
    Block block = Constant(8, 99.0f, 99.0f);
    Realtime([&] { chain.Process(block.data(), 8); });
    for (int i = 0; i < 8; ++i) EXPECT_EQ(block[2 * i], i + 0.5f);
}

TEST(CSignalChain, SourceGivingNothingLeavesTheBlockAndStillRunsTheNodes) {
    CSignalChain chain;
    chain.mSource = new NullSource();
    chain.mNodes.PushBack(new AddNode(1.0f));
    Block block = Constant(4, 3.0f, 3.0f);
    Realtime([&] { chain.Process(block.data(), 4); });
    EXPECT_EQ(block[0], 4.0f);
}

// The send is declared outside the inner scope, so it outlives the chain holding it. The count of
// 3 is the source plus the two AddNodes.
TEST(CSignalChain, DeletesSourceAndNodesButNotSends) {
    int deleted = 0;
    CSend send;
    {
        CSignalChain chain;
        chain.mSource = new RampSource(&deleted);
        chain.mNodes.PushBack(new AddNode(1.0f, &deleted));
        chain.mNodes.PushBack(&send);
        chain.mNodes.PushBack(new AddNode(1.0f, &deleted));
    }
    EXPECT_EQ(deleted, 3);
    Block block = Constant(4, 1.0f, 1.0f);
    EXPECT_EQ(Realtime([&] { return send.Process(block.data(), 4); }), block.data());  // still alive
}

// The length splits into two full pieces and one of 100 frames, hence three runs. The frames
// checked are the first, both sides of the first seam and the last; each holds its ramp value i
// plus the node's 1.
TEST(CSignalChain, LongBlockRunsInPiecesOfTheLargestBlock) {
    CSignalChain chain;
    auto* source = new RampSource();
    chain.mSource = source;
    chain.mNodes.PushBack(new AddNode(1.0f));
    const int32_t frames = 2 * kMaxBlockFrames + 100;
    Block block(2 * static_cast<size_t>(frames));
    float* out = Realtime([&] { return chain.Process(block.data(), frames); });
    EXPECT_EQ(out, block.data());
    EXPECT_EQ(source->mRuns, 3);
    for (int32_t i : {0, kMaxBlockFrames - 1, kMaxBlockFrames, frames - 1}) EXPECT_EQ(block[2 * i + 1], i + 1.0f) << i;
}

TEST(CSignalChain, ChainFeedingFromASendOfAnotherChain) {
    CSend tap;
    CSignalChain main;
    main.mNodes.PushBack(new AddNode(1.0f));
    main.mNodes.PushBack(&tap);
    main.mNodes.PushBack(new AddNode(100.0f));
    CSignalChain cue;
    cue.mSource = &tap;
    Block mainBlock = Constant(16, 0.0f, 0.0f);
    Block cueBlock = Constant(16, 0.0f, 0.0f);
    Realtime([&] {
        // The order matters: main has to fill the tap before cue reads it in the same pass. The
        // tap sits after +1 and before +100, so it keeps 1 while main ends at 101.
        main.Process(mainBlock.data(), 16);
        cue.Process(cueBlock.data(), 16);
    });
    EXPECT_EQ(mainBlock[0], 101.0f);
    EXPECT_EQ(cueBlock[0], 1.0f);  // what passed the tap
    // Both chains let go of the tap while it still exists; the locals are then destroyed in
    // reverse order, cue, main, tap.
    main.mNodes.Remove(&tap);
    cue.mSource = nullptr;  // the send's creator deletes it
}

TEST(CSend, HandsOnTheBlockAndServesACopy) {
    CSend send;
    Block block = Constant(32, 0.0f, 0.0f);
    EXPECT_EQ(Realtime([&] { return send.Run(block.data(), 32); }), nullptr);  // nothing kept yet

    Block in = Noise(32);
    float* passed = Realtime([&] { return send.Process(in.data(), 32); });
    EXPECT_EQ(passed, in.data());
    const float* copy = Realtime([&] { return send.Run(block.data(), 32); });
    ASSERT_NE(copy, nullptr);
    // The copy has to be separate memory, since later nodes go on changing the block in place.
    EXPECT_NE(copy, in.data());
    EXPECT_TRUE(std::equal(in.begin(), in.end(), copy));
}

TEST(CSend, AutomaticClearingGivesSilenceOnASecondRead) {
    CSend send;
    send.mAutomaticClearing = true;
    Block in = Constant(32, 0.5f, 0.5f);
    Block scratch(64);
    Realtime([&] { send.Process(in.data(), 32); });
    const float* first = Realtime([&] { return send.Run(scratch.data(), 32); });
    // Checked before the second Run, because the pointer may refer to memory that the next read
    // changes.
    EXPECT_EQ(first[0], 0.5f);
    const float* second = Realtime([&] { return send.Run(scratch.data(), 32); });
    EXPECT_EQ(second[0], 0.0f);
    // Index 63 is the last of the 2 * 32 samples, so the clearing covers the whole block.
    EXPECT_EQ(second[63], 0.0f);

    CSend keeping;  // without clearing a second read repeats the block
    Realtime([&] { keeping.Process(in.data(), 32); });
    Realtime([&] { keeping.Run(scratch.data(), 32); });
    EXPECT_EQ(Realtime([&] { return keeping.Run(scratch.data(), 32); })[0], 0.5f);
}

TEST(CSend, BypassTurnsTheTapOff) {
    CSend send;
    Block in = Constant(16, 0.5f, 0.5f);
    Block scratch(32);
    Realtime([&] { send.Process(in.data(), 16); });
    send.SetBypass(true);  // zeroes what was kept
    // Indexing the result relies on Run still returning a buffer, now of zeros, unlike the null it
    // gives before the first Process.
    EXPECT_EQ(Realtime([&] { return send.Run(scratch.data(), 16); })[0], 0.0f);
    Realtime([&] { send.Process(in.data(), 16); });
    EXPECT_EQ(Realtime([&] { return send.Run(scratch.data(), 16); })[0], 0.0f);
    EXPECT_EQ(in[0], 0.5f);  // the chain's block goes on unchanged
}

TEST(CSend, ClearZeroesTheCopy) {
    CSend send;
    Block in = Constant(16, 0.5f, 0.5f);
    Block scratch(32);
    Realtime([&] { send.Process(in.data(), 16); });
    send.Clear();
    // Sample 31 is the right channel of the last of 16 frames, which a clear that counted frames
    // instead of samples would miss.
    EXPECT_EQ(Realtime([&] { return send.Run(scratch.data(), 16); })[31], 0.0f);
}
