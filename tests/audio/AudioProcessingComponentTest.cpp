/*
 * Drives an audio node through its metered run and checks the level it reports, the buffer it
 * hands back and how often its processing ran. Two small nodes with known output, one halving in
 * place and one filling its own buffer, let each expected decibel figure be worked out by hand.
 * Reading a level also switches metering on and takes the held peak, so tests that expect a
 * measured level read once before running blocks. The last test runs the node on a second thread
 * while the first keeps reading.
 */
#include "AudioTestSupport.h"
#include "audio/AudioProcessingComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace audiotest;

namespace {

// Halves every sample in place and counts its calls.
class HalvingNode : public CAudioProcessingComponent {
public:
    float* Process(float* block, int32_t frames) override {
        ++mCalls;
        // A frame is a left and a right sample, so the loop covers twice the frame count.
        for (int32_t i = 0; i < 2 * frames; ++i) block[i] *= 0.5f;
        return block;
    }
    int mCalls = 0;
};

// Hands back a buffer of its own holding a constant.
class OwnBufferNode : public CAudioProcessingComponent {
public:
    float* Process(float*, int32_t frames) override {
        // The buffer starts with room for 64 frames, the longest block the tests give this node.
        mOwn.assign(2 * static_cast<size_t>(frames), 0.25f);
        return mOwn.data();
    }
    Block mOwn = Block(2 * 64);
};

}  // namespace

TEST(CAudioProcessingComponent, FirstReadGivesNotMeasuredThenSilenceThenLevel) {
    HalvingNode node;
    EXPECT_EQ(node.ReadPeakLevel(0), -10000.0f);  // switches metering on

    Block zeros = Constant(64, 0.0f, 0.0f);
    Realtime([&] { node.RunAndMeter(zeros.data(), 64); });
    // Measured silence reads -9999, distinct from the -10000 of a channel with nothing measured.
    EXPECT_EQ(node.ReadPeakLevel(0), -9999.0f);

    Block block = Constant(64, 1.0f, 0.0f);  // halved to 0.5 on the left
    Realtime([&] { node.RunAndMeter(block.data(), 64); });
    EXPECT_NEAR(node.ReadPeakLevel(0), -6.0206f, 1e-3);
    EXPECT_EQ(node.ReadPeakLevel(0), -10000.0f);  // the read reset it
}

TEST(CAudioProcessingComponent, MeteringIsOffUntilTheFirstRead) {
    HalvingNode node;
    Block block = Constant(16, 1.0f, 1.0f);
    Realtime([&] { node.RunAndMeter(block.data(), 16); });
    // The block was far from silent, but it ran before this first read, so nothing was recorded.
    EXPECT_EQ(node.ReadPeakLevel(2), -10000.0f);
}

TEST(CAudioProcessingComponent, PeaksHoldTheLoudestSampleUntilRead) {
    HalvingNode node;
    node.ReadPeakLevel(2);
    Block loud = Constant(8, 1.0f, 0.5f);  // after halving: 0.5 and 0.25
    Block quiet = Constant(8, 0.2f, 0.2f);
    Block empty = Constant(8, 0.0f, 0.0f);
    // The quieter, silent and zero-frame blocks after the loud one must not lower the held peak.
    Realtime([&] {
        node.RunAndMeter(loud.data(), 8);
        node.RunAndMeter(quiet.data(), 8);
        node.RunAndMeter(empty.data(), 8);
        node.RunAndMeter(empty.data(), 0);
    });
    // Right peaked at 0.25, about -12.04 dB. Taking it resets the right channel alone, so the left
    // still gives its 0.5, about -6.02 dB.
    EXPECT_NEAR(node.ReadPeakLevel(1), 20.0 * std::log10(0.25), 1e-3);  // right read alone
    EXPECT_NEAR(node.ReadPeakLevel(0), 20.0 * std::log10(0.5), 1e-3);    // left was left alone
}

TEST(CAudioProcessingComponent, ChannelTwoGivesTheLouderAndResetsBoth) {
    HalvingNode node;
    node.ReadPeakLevel(2);
    // Halving leaves 0.1 left and 0.5 right, so channel 2 reports the right's -6.02 dB. Had the
    // read reset just the louder side, channel 0 would still give -20 dB below.
    Block block = Constant(8, 0.2f, 1.0f);
    Realtime([&] { node.RunAndMeter(block.data(), 8); });
    EXPECT_NEAR(node.ReadPeakLevel(2), 20.0 * std::log10(0.5), 1e-3);
    EXPECT_EQ(node.ReadPeakLevel(0), -10000.0f);
    EXPECT_EQ(node.ReadPeakLevel(1), -10000.0f);
    EXPECT_EQ(node.ReadPeakLevel(3), -10000.0f);
}

TEST(CAudioProcessingComponent, SkipBypassAndBothTogether) {
    struct Case {
        bool skip;
        bool bypass;
        int calls;          // the processing runs unless skipped
        float sampleAfter;  // a bypassed node processes a copy: the input stays as it was
        bool handsBackInput;
    };
    // Skip wins over bypass: with both set the processing is not called. The sample becomes 0.5 in
    // the first row alone, where the node works on the caller's own block.
    const Case cases[] = {
        {false, false, 1, 0.5f, true},
        {true, false, 0, 1.0f, true},
        {false, true, 1, 1.0f, true},
        {true, true, 0, 1.0f, true},
    };
    for (const Case& c : cases) {
        // A new node for each case starts the call count at zero.
        HalvingNode node;
        node.SetSkip(c.skip);
        node.SetBypass(c.bypass);
        Block block = Constant(4, 1.0f, 1.0f);
        float* out = Realtime([&] { return node.RunAndMeter(block.data(), 4); });
        EXPECT_EQ(node.mCalls, c.calls) << c.skip << c.bypass;
        EXPECT_EQ(block[0], c.sampleAfter) << c.skip << c.bypass;
        EXPECT_EQ(out == block.data(), c.handsBackInput);
        EXPECT_EQ(node.IsBypassed(), c.bypass);
    }
}

TEST(CAudioProcessingComponent, BypassHandsBackTheInputOfANodeWithItsOwnBuffer) {
    OwnBufferNode node;
    Block block = Constant(64, 1.0f, 1.0f);
    float* out = Realtime([&] { return node.RunAndMeter(block.data(), 64); });
    EXPECT_EQ(out, node.mOwn.data());
    node.SetBypass(true);
    out = Realtime([&] { return node.RunAndMeter(block.data(), 64); });
    EXPECT_EQ(out, block.data());
    EXPECT_EQ(block[0], 1.0f);
}

TEST(CAudioProcessingComponent, BypassedNodeStillRunsOnLongBlocks) {
    HalvingNode node;
    node.SetBypass(true);
    node.ReadPeakLevel(0);
    // Ten frames more than one block may hold make the bypassed run call the processing twice.
    const int32_t frames = kMaxBlockFrames + 10;
    Block block = Constant(frames, 1.0f, 1.0f);
    float* out = Realtime([&] { return node.RunAndMeter(block.data(), frames); });
    EXPECT_EQ(out, block.data());
    EXPECT_EQ(node.mCalls, 2);
    // The very last sample shows that the tail beyond the first part is untouched too.
    EXPECT_EQ(block[2 * frames - 1], 1.0f);
    EXPECT_NEAR(node.ReadPeakLevel(0), 20.0 * std::log10(0.5), 1e-3);
    node.SetBypass(false);
    Realtime([&] { node.RunAndMeter(block.data(), 4); });
    EXPECT_EQ(block[0], 0.5f);
}

TEST(CAudioProcessingComponent, MetersTheProcessedOutputEvenWhenBypassed) {
    OwnBufferNode node;  // outputs 0.25 whatever comes in
    node.SetBypass(true);
    node.ReadPeakLevel(0);
    Block block = Constant(64, 1.0f, 1.0f);
    Realtime([&] { node.RunAndMeter(block.data(), 64); });
    // The meter shows the node's 0.25, about -12.04 dB; metering the input handed back would give
    // 0 dB.
    EXPECT_NEAR(node.ReadPeakLevel(0), 20.0 * std::log10(0.25), 1e-3);
}

TEST(CAudioProcessingComponent, NameIsAnOwnedCopy) {
    HalvingNode node;
    EXPECT_EQ(node.GetName(), nullptr);
    std::u16string text = u"Master Gain";
    node.SetName(text.c_str());
    // Changing the source afterwards would show through if the node kept the pointer.
    text[0] = u'X';
    EXPECT_EQ(std::u16string(node.GetName()), u"Master Gain");
    node.SetName(nullptr);
    EXPECT_EQ(node.GetName(), nullptr);
}

TEST(CAudioProcessingComponent, APeakRaisedWhileTheReaderTakesItIsShownOnceNeitherLostNorTwice) {
    // The audio thread runs quiet blocks with one loud block among them; the GUI thread takes the
    // peaks all along and once more at the end. The loud block's peak must be taken exactly once,
    // whenever the two threads meet.
    const float loudDb = 20.0f * std::log10(0.9f);
    for (int round = 0; round < 200; ++round) {
        CAudioProcessingComponent node;
        // Metering must be on before the thread starts, or the loud block could pass unrecorded.
        node.ReadPeakLevel(0);
        std::atomic<bool> done{false};
        std::thread audio([&] {
            // One-frame blocks: the writer spends its time raising the peaks.
            Block quiet = Constant(1, 0.01f, 0.01f);
            Block loud = Constant(1, 0.9f, 0.01f);
            for (int i = 0; i < 2000; ++i) {
                // The loud block moves from position 100 to 299 over the rounds, within the 2000
                // blocks, so each round has exactly one.
                Block& block = i == 100 + round ? loud : quiet;  // the node leaves it unchanged
                node.RunAndMeter(block.data(), 1);
            }
            done.store(true);
        });
        int taken = 0;
        // The loud peak is about -0.92 dB and the quiet one -40 dB, so neither a quiet nor an
        // empty read counts.
        const auto take = [&] { taken += std::fabs(node.ReadPeakLevel(0) - loudDb) < 1e-3f ? 1 : 0; };
        while (!done.load()) take();
        audio.join();
        // Takes a peak raised after the loop's last read. Joining first ensures that no block is
        // still running.
        take();
        ASSERT_EQ(taken, 1) << "round " << round;
    }
}
