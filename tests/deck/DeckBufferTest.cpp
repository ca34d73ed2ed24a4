// The deck buffer's geometry, its adaptation to the song's rate and the lock-free frame reads of the
// playback engine, on blocks filled through the reader's own decode step.
#include "deck/ScratchDynBuffer.h"

#include "../support/DeckTestSupport.h"
#include "../support/TestFiles.h"
#include "core/MessageBus.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::vector<float> Sine(int32_t frames, double hz, double rate, float first = 0.0f) {
    std::vector<float> out(2 * static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; ++i)
        out[2 * i] = out[2 * i + 1] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate));
    out[0] = out[1] = first;
    return out;
}

// ReadSourceWindow as the audio thread calls it, on a thread marked real-time.
bool Read(CScratchDynBuffer& buffer, std::vector<float>& left, std::vector<float>& right, int32_t first, int32_t end,
          double position, double value, bool jump, bool& dropped) {
    platform::RealtimeThreadScope realtime;
    return buffer.ReadSourceWindow(left.data(), right.data(), first, end, position, value, jump, dropped);
}

}  // namespace

TEST(DeckBufferGeometry, WindowGivesBlockCountFramesAndRecords) {
    struct Case {
        int32_t window;
        int32_t blocks;
    };
    for (const Case& c : {Case{7500, 64}, Case{7501, 128}, Case{45000, 256}, Case{45001, 512}, Case{60000, 512}}) {
        BlockGeometry g;
        g.timeWindowMs = c.window;
        UpdateBlockGeometry(g);
        EXPECT_EQ(g.blockCount, c.blocks) << c.window;
    }
    BlockGeometry deck;
    UpdateBlockGeometry(deck);
    EXPECT_EQ(deck.framesPerBlock, 11232);
    EXPECT_EQ(deck.recordsPerBlock, 28);
    EXPECT_FLOAT_EQ(deck.blockDuration, 0.1171875f);
    EXPECT_DOUBLE_EQ(BlockGeometryZoomScale(deck, 44100.0), 0.0041780045351473925);
}

TEST(DeckBufferGeometry, AdaptsToTheSongRateUpToTheAllocatedFrames) {
    for (double rate : {44100.0, 192000.0}) {
        CTurntableDecoder decoder;
        decktest::MemoryDeck deck(decoder, Sine(1000, 440, rate), rate, false);
        EXPECT_EQ(deck.buffer.GetFramesPerBlock(), rate == 44100.0 ? 5159 : 11232) << rate;
        EXPECT_EQ(deck.buffer.IsAdapted(), rate == 44100.0) << rate;
    }
    // Rates no song has never size a block of their own: beyond the allocated frames the buffer
    // keeps them and is not adapted; below one frame (or not a number) it keeps them too.
    CScratchDynBuffer buffer{BlockGeometry()};
    struct Case {
        double rate;
        bool adapted;
    };
    for (const Case& c : {Case{4294967295.0, false}, Case{1e300, false}, Case{INFINITY, false}, Case{0.0, true},
                          Case{-44100.0, true}, Case{std::nan(""), true}}) {
        buffer.AdaptToSampleRate(c.rate);
        EXPECT_EQ(buffer.GetFramesPerBlock(), 11232) << c.rate;
        EXPECT_EQ(buffer.IsAdapted(), c.adapted) << c.rate;
    }
    DiscardPostedMessages();
}

TEST(DeckBufferRead, BeforeTheStartRepeatsTheFirstSampleAndPastTheEndIsSilence) {
    CTurntableDecoder decoder;
    decktest::MemoryDeck deck(decoder, Sine(20000, 440, 44100, 0.25f), 44100.0);
    const BufferBlock* block0 = deck.buffer.FindBlock(0);
    ASSERT_NE(block0, nullptr);
    const BufferBlock* last = deck.buffer.FindBlock(19999 / deck.buffer.GetFramesPerBlock());
    ASSERT_NE(last, nullptr);
    std::vector<float> left(200), right(200);
    bool dropped = true;
    ASSERT_TRUE(Read(deck.buffer, left, right, -100, 100, 0, 0, false, dropped));
    EXPECT_FALSE(dropped);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(left[i], block0->left[0]) << i;
    for (int i = 100; i < 200; ++i) ASSERT_EQ(left[i], block0->left[i - 100]) << i;
    ASSERT_TRUE(Read(deck.buffer, left, right, 19900, 20100, 0, 0, false, dropped));
    EXPECT_EQ(left[99], last->left[19999 % deck.buffer.GetFramesPerBlock()]);
    for (int i = 100; i < 200; ++i) ASSERT_EQ(left[i], 0.0f) << i;
    for (int i = 100; i < 200; ++i) ASSERT_EQ(right[i], 0.0f) << i;
}

TEST(DeckBufferRead, AMissingBlockFailsTheRead) {
    CTurntableDecoder decoder;
    decktest::MemoryDeck deck(decoder, Sine(20000, 440, 44100), 44100.0, false);
    decktest::FillBlocks(deck.buffer, *deck.reader, 0, 1);
    std::vector<float> left(200), right(200);
    bool dropped = false;
    EXPECT_TRUE(Read(deck.buffer, left, right, 0, 200, 0, 0, false, dropped));
    EXPECT_FALSE(Read(deck.buffer, left, right, 5100, 5300, 0, 0, false, dropped));
}

TEST(DeckBufferRead, AJumpPlaysTheOldAudioAtTheNewAddressUntilTheBlocksArrive) {
    CTurntableDecoder decoder;
    decktest::MemoryDeck deck(decoder, Sine(40000, 440, 44100), 44100.0, false);
    const int32_t frames = deck.buffer.GetFramesPerBlock();
    decktest::FillBlocks(deck.buffer, *deck.reader, 0, 4);  // the snapshot reaches 16000 frames on
    const BufferBlock* block0 = deck.buffer.FindBlock(0);
    std::vector<float> left(64), right(64);
    bool dropped = false;
    {
        // Playing at 1000.5; a jump to 6 blocks further on, not decoded yet.
        ASSERT_TRUE(Read(deck.buffer, left, right, 968, 1001, 968, 1000.5, false, dropped));
        const int32_t target = 6 * frames + 100;
        ASSERT_TRUE(Read(deck.buffer, left, right, target, target + 64, target, target + 64,
                                                 true, dropped));
        EXPECT_FALSE(dropped);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(left[i], block0->left[1000 + i]) << i;
        const float* oldLeft = nullptr;
        const float* oldRight = nullptr;
        double fraction = 0.0;
        bool inSnapshot = false;
        {
            platform::RealtimeThreadScope realtime;
            inSnapshot = deck.buffer.GetSnapshotSpan(target, target + 64, oldLeft, oldRight, fraction);
        }
        ASSERT_TRUE(inSnapshot);
        EXPECT_DOUBLE_EQ(fraction, 0.5);
    }
    decktest::FillBlocks(deck.buffer, *deck.reader, 6, 7);
    const BufferBlock* block6 = deck.buffer.FindBlock(6);
    const int32_t next = 6 * frames + 164;
    ASSERT_TRUE(Read(deck.buffer, left, right, next, next + 64, next, next + 64, false, dropped));
    EXPECT_TRUE(dropped);
    EXPECT_EQ(left[0], block6->left[164]);
    ASSERT_TRUE(Read(deck.buffer, left, right, next, next + 64, next, next + 64, false, dropped));
    EXPECT_FALSE(dropped);
}

// A block that came short (the file gave fewer frames than asked) is read again when asked for. The
// audio thread may be copying it just then: the reader hides it and waits for the copy to end before
// it writes, so the copy never takes half old, half new samples, nor samples of another block.
TEST(DeckBufferRead, AShortBlockReadAgainWaitsForTheAudioThreadsCopy) {
    CTurntableDecoder decoder;
    const std::vector<float> pcm = Sine(20000, 440, 44100, 0.25f);
    decktest::MemoryDeck deck(decoder, pcm, 44100.0, false);
    // The file holds only 1000 frames when block 0 is first read.
    deck.song->mFrames.resize(2 * 1000);
    decktest::FillBlocks(deck.buffer, *deck.reader, 0, 1);
    BufferBlock* block = deck.buffer.FindBlock(0);
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(block->partial, 1);
    const std::vector<float> before = block->left;
    deck.song->mFrames = pcm;

    // The audio thread is inside its copy of block 0 when the reader reads the block again.
    ASSERT_TRUE(block->EnterRead(0));
    std::atomic<bool> written{false};
    std::thread reader([&] {
        decktest::FillBlocks(deck.buffer, *deck.reader, 0, 1);
        written = true;
    });
    ASSERT_TRUE(testfiles::WaitUntil([&] { return written.load() || !block->Holds(0); }));
    // However long the copy takes, the block stays as the audio thread found it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(written.load());
    EXPECT_EQ(block->left, before);
    block->LeaveRead();
    reader.join();

    // Then the block holds the whole read, and a copy from it takes the new samples.
    ASSERT_TRUE(block->Holds(0));
    EXPECT_EQ(block->partial, 0);
    std::vector<float> left(64), right(64);
    bool dropped = false;
    ASSERT_TRUE(Read(deck.buffer, left, right, 1500, 1564, 1500, 1564, false, dropped));
    EXPECT_NE(block->left, before);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(left[i], block->left[1500 + i]) << i;
    DiscardPostedMessages();
}

TEST(DeckBufferWrap, ReindexesByOneLapWhileTheAudioThreadLooksUpBlocks) {
    BlockGeometry geometry;
    geometry.timeWindowMs = 7500;  // 64 cache slots
    UpdateBlockGeometry(geometry);
    // Ten blocks at 44100 Hz, each with its own level, so that each block's records differ.
    const int32_t frames = 5159;
    const int32_t length = 10 * frames - 100;
    std::vector<float> pcm(2 * static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i)
        pcm[2 * i] = pcm[2 * i + 1] = 0.08f * static_cast<float>(i / frames + 1) *
                                      static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / 44100.0));
    CTurntableDecoder decoder;
    decktest::MemoryDeck deck(decoder, pcm, 44100.0, true, geometry);
    ASSERT_EQ(deck.buffer.GetFramesPerBlock(), frames);
    const int32_t n = deck.buffer.GetLastBlock() + 1;
    ASSERT_EQ(n, 10);
    std::vector<std::vector<float>> samples;
    std::vector<StepRecord> records;
    for (int32_t k = 0; k < n; ++k) {
        const BufferBlock* block = deck.buffer.FindBlock(k);
        ASSERT_NE(block, nullptr) << k;
        samples.push_back(block->left);
        records.push_back(block->bandRecords[1]);
    }
    // The play position names the block that the wrap aligns the cache to.
    auto playAt = [&](int32_t b) {
        CScratchDynBuffer::FrameSpan spans[CScratchDynBuffer::kMaxSpans];
        bool dropped = false;
        {
            platform::RealtimeThreadScope realtime;
            deck.buffer.MapFrames(spans, CScratchDynBuffer::kMaxSpans, b * frames, b * frames + 1, false, dropped, 0, 0);
        }
        deck.buffer.WrapCache();  // the reader thread's part
    };

    playAt(n + 3);  // into the next lap
    for (int32_t k = 0; k < n; ++k) {
        EXPECT_EQ(deck.buffer.FindBlock(k), nullptr) << k;
        const BufferBlock* moved = deck.buffer.FindBlock(n + k);
        ASSERT_NE(moved, nullptr) << k;
        EXPECT_EQ(moved->left, samples[static_cast<size_t>(k)]) << k;
    }
    playAt(3);  // and back
    for (int32_t k = 0; k < n; ++k) {
        const BufferBlock* block = deck.buffer.FindBlock(k);
        ASSERT_NE(block, nullptr) << k;
        EXPECT_EQ(block->left, samples[static_cast<size_t>(k)]) << k;
    }

    // The audio thread keeps looking up the first lap's records while the cache flips between laps:
    // every look-up either misses or returns the record of the block asked for.
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    std::atomic<int> wrong{0};
    std::thread audio([&] {
        platform::RealtimeThreadScope realtime;
        while (!stop.load()) {
            for (int32_t k = 0; k < n; ++k) {
                const double seconds = (k * 28 + 1.5) * frames / (44100.0 * 28);
                StepRecord record;
                if (!deck.buffer.GetBandRecordAt(seconds, record)) continue;
                const bool same = std::memcmp(record.bands, records[static_cast<size_t>(k)].bands, sizeof record.bands) == 0;
                (same ? found : wrong).fetch_add(1);
            }
        }
    });
    // Until the audio thread has found a record at least once: on a loaded machine it may be
    // scheduled late, so the bound is a time, not a count.
    const auto giveUp = std::chrono::steady_clock::now() + testfiles::TimeBound(std::chrono::seconds(10));
    for (int i = 0; i < 4000 || (found.load() == 0 && std::chrono::steady_clock::now() < giveUp); ++i)
        playAt(i % 2 ? n + i % n : i % n);
    stop = true;
    audio.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GT(found.load(), 0);
    DiscardPostedMessages();
}
