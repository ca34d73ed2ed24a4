#include "core/MessageBus.h"
#include "deck/ScratchDynBuffer.h"
#include "media/BufferReader.h"
#include "media/SongInfo.h"
#include "metadata/Fft.h"
#include "platform/Threads.h"
#include "../support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// What the waits for a reader thread allow it before it counts as hung.
const std::chrono::milliseconds kHangBound = testfiles::TimeBound(std::chrono::seconds(5));

using Source = std::function<float(int32_t frame, int channel)>;
using Reads = std::vector<std::pair<int32_t, int32_t>>;

constexpr int32_t kSongFrames = 100000;
constexpr int32_t kBlockFrames = 4096;
constexpr int32_t kRecords = 16;

// A count that other threads raise and the test waits on.
class Counter {
public:
    void Add() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            ++mCount;
        }
        mChanged.notify_all();
    }
    int Get() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCount;
    }
    bool WaitFor(int count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, limit, [&] { return mCount >= count; });
    }

private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    int mCount = 0;
};

// Every read a synthetic reader was asked for: (first frame, frames).
class ReadLog {
public:
    void Add(int32_t first, int32_t count) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mReads.emplace_back(first, count);
        }
        mChanged.notify_all();
    }
    Reads Get() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mReads;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mReads.clear();
    }
    bool WaitForCount(size_t count, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, limit, [&] { return mReads.size() >= count; });
    }
    bool WaitForRead(std::pair<int32_t, int32_t> read, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, limit, [&] { return std::ranges::find(mReads, read) != mReads.end(); });
    }

private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    Reads mReads;
};

// A song of a synthetic format whose stream properties the test sets. Its scan steps (the task
// run while the stream is not ready) are counted; they advance the scan progress when asked to and
// make the stream ready after a given number of steps (never when 0).
class CSyntheticSong : public CSongInfo {
public:
    CSyntheticSong(double frames, double rate, bool stereo, bool ready) : CSongInfo(0, u"synthetic.raw", false) {
        mLengthFrames = frames;
        mSampleRate = rate;
        mStereo = stereo;
        mStreamReady = ready;
    }
    void ReadOverview() override {}
    bool IsFileBased() override { return false; }
    bool AcquireDecodeState() override {
        mAcquires.Add();
        return mGrantsDecodeState;
    }
    void ReleaseDecodeState() override { mReleases.Add(); }
    void Run() override {
        ++mSteps;
        if (mStepsProgress) mScanProgress += 0.01f;
        if (mStepsToReady > 0 && mSteps == mStepsToReady) mStreamReady = true;
        mRuns.Add();
    }

    bool mGrantsDecodeState = true;
    bool mStepsProgress = false;
    int mStepsToReady = 0;
    int mSteps = 0;
    Counter mRuns;
    Counter mAcquires;
    Counter mReleases;
};

// Holds one reference for the length of a test.
template <class T>
class Held {
public:
    explicit Held(T* object) : mObject(object) { mObject->AddRef(); }
    ~Held() { mObject->Release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* operator->() const { return mObject; }
    T* get() const { return mObject; }

private:
    T* mObject;
};

// A reader of the synthetic format: frame f of channel c is source(f, c), up to the song's length.
// Raw mode delivers interleaved frames; planar mode fills the left array and, for a mono song,
// leaves junk on the right for the reader to replace.
class CSyntheticReader : public CBufferReader {
public:
    CSyntheticReader(CSongInfo* song, CDecodedBlockBuffer* buffer, Source source, ReadLog* log, bool planar = false,
                     Counter* threadEnds = nullptr)
        : CBufferReader(song, buffer, false), mSource(std::move(source)), mLog(log), mThreadEnds(threadEnds) {
        mRawMode = !planar;
    }

    int32_t ReadRaw(float* interleaved, int32_t first, int32_t count) override {
        if (mLog) mLog->Add(first, count);
        const int32_t frames = Deliverable(first, count);
        for (int32_t f = 0; f < frames; ++f)
            for (int c = 0; c < mChannels; ++c) interleaved[f * mChannels + c] = mSource(first + f, c);
        return frames;
    }
    int32_t ReadFrames(float* left, float* right, int32_t first, int32_t count) override {
        if (mRawMode) return CBufferReader::ReadFrames(left, right, first, count);
        if (mLog) mLog->Add(first, count);
        const int32_t frames = Deliverable(first, count);
        for (int32_t f = 0; f < frames; ++f) {
            left[f] = mSource(first + f, 0);
            right[f] = mChannels == 2 ? mSource(first + f, 1) : 7.0f;
        }
        return frames;
    }
    void OnThreadEnd() override {
        if (mThreadEnds) mThreadEnds->Add();
    }

private:
    int32_t Deliverable(int32_t first, int32_t count) const {
        return std::clamp(static_cast<int32_t>(mSong->mLengthFrames) - first, 0, count);
    }

    Source mSource;
    ReadLog* mLog;
    Counter* mThreadEnds;
};

float Ramp(int32_t frame, int channel) { return (channel == 0 ? 1.0f : -1.0f) * static_cast<float>(frame) / 200000.0f; }

Source Sine(int bin, float amplitude = 0.5f) {
    return [bin, amplitude](int32_t frame, int) {
        return amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * bin * frame / 512.0));
    };
}

BlockGeometry Geometry(int32_t blocks, int32_t frames, int32_t records, int32_t windowMs) {
    BlockGeometry geometry;
    geometry.blockCount = blocks;
    geometry.framesPerBlock = frames;
    geometry.recordsPerBlock = records;
    geometry.timeWindowMs = windowMs;
    geometry.blockDuration = static_cast<float>(windowMs) / static_cast<float>(blocks) / 1000.0f;
    return geometry;
}

// The deck-like geometry of these tests: 64 blocks of 4096 frames (93 ms at 44100 Hz).
BlockGeometry TestGeometry() { return Geometry(64, kBlockFrames, kRecords, 64 * 93); }

// What the buffer's pre-emphasis makes of song frames [from, to) of one channel, starting from rest.
std::vector<float> Emphasised(const Source& source, int channel, int32_t from, int32_t to, double rate = 44100.0) {
    CScratchDynBuffer filter(Geometry(1, 1, 0, 1));
    std::vector<float> samples;
    for (int32_t f = from; f < to; ++f) samples.push_back(source(f, channel));
    float low = 0.0f;
    float high = 0.0f;
    filter.FilterOverviewChannel(samples.data(), static_cast<int32_t>(samples.size()), low, high, rate);
    return samples;
}

// The number of samples of `actual` that differ from `expected` (bit for bit), from `offset` on.
int Mismatches(const std::vector<float>& actual, const std::vector<float>& expected, size_t offset = 0) {
    int mismatches = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        if (actual[offset + i] != expected[i]) ++mismatches;
    return mismatches;
}

// The last `count` samples of a vector.
std::vector<float> Tail(const std::vector<float>& samples, int32_t count) {
    return std::vector<float>(samples.end() - count, samples.end());
}

// A song with a buffer that has taken its length, and a reader of it that runs on the test thread.
struct Direct {
    Direct(CSyntheticSong* newSong, const BlockGeometry& geometry, Source source, bool planar = false)
        : song(newSong), buffer(geometry), reader(song.get(), &buffer, std::move(source), &log, planar) {
        buffer.SetSong(song.get());
        EXPECT_TRUE(reader.PrepareScratch());
    }
    Held<CSyntheticSong> song;
    CScratchDynBuffer buffer;
    ReadLog log;
    CSyntheticReader reader;
};

// ---------------------------------------------------------------------------------------------------

TEST(BufferReaderGeometry, BlockStartsAtItsIndexModuloTheSongAndTheLastIsZeroFilled) {
    struct Case {
        int32_t index;
        int32_t first;
        int32_t frames;
    };
    // 100000 frames in blocks of 4096: 25 blocks, the last with 1696 frames.
    const Case cases[] = {{0, 0, 4096}, {10, 40960, 4096}, {24, 98304, 1696}, {25, 0, 4096}, {-1, 98304, 1696}};
    for (const Case& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.index));
        Direct direct(new CSyntheticSong(kSongFrames, 44100, true, true), TestGeometry(), Ramp);
        BufferBlock block(BufferBlock::kEmpty, kBlockFrames, kRecords);
        ASSERT_TRUE(direct.reader.ReadBlock(&block, c.index));

        EXPECT_EQ(block.blockIndex.load(), c.index);
        EXPECT_EQ(block.validFrames, c.frames);
        EXPECT_EQ(block.partial, 0);
        ASSERT_FALSE(direct.log.Get().empty());
        EXPECT_EQ(direct.log.Get().back(), std::make_pair(c.first, c.frames));
        // Any block read alone is a jump: its samples are the song's, filtered from rest over the
        // pre-roll before it.
        const int32_t preRoll = std::max(0, c.first - CBufferReader::kPreRollFrames);
        for (int channel = 0; channel < 2; ++channel) {
            const auto& samples = channel == 0 ? block.left : block.right;
            EXPECT_EQ(Mismatches(samples, Tail(Emphasised(Ramp, channel, preRoll, c.first + c.frames), c.frames)), 0);
            EXPECT_TRUE(std::all_of(samples.begin() + c.frames, samples.end(), [](float x) { return x == 0.0f; }));
        }
    }
}

TEST(BufferReaderGeometry, MonoSongGivesTheSameSamplesOnBothChannels) {
    const Source mono = [](int32_t frame, int) { return static_cast<float>(frame % 1000) / 1000.0f - 0.5f; };
    for (bool planar : {false, true}) {
        SCOPED_TRACE(planar ? "planar" : "raw");
        Direct direct(new CSyntheticSong(kSongFrames, 44100, false, true), TestGeometry(), mono, planar);
        BufferBlock block(BufferBlock::kEmpty, kBlockFrames, kRecords);
        // Block 5 is read after a pre-roll, whose right channel must be the left one too.
        ASSERT_TRUE(direct.reader.ReadBlock(&block, 5));
        EXPECT_EQ(direct.reader.GetChannelCount(), 1);
        EXPECT_EQ(block.left, block.right);
        EXPECT_EQ(
            Mismatches(block.left, Tail(Emphasised(mono, 0, 5 * kBlockFrames - 11520, 6 * kBlockFrames), kBlockFrames)),
            0);
    }
}

TEST(BufferReaderPreRoll, OnlyABlockThatDoesNotFollowTheLastReadIsPreRolled) {
    Direct direct(new CSyntheticSong(kSongFrames, 44100, true, true), TestGeometry(), Ramp);
    std::vector<std::unique_ptr<BufferBlock>> blocks;
    auto read = [&](int32_t index) {
        blocks.push_back(std::make_unique<BufferBlock>(BufferBlock::kEmpty, kBlockFrames, kRecords));
        EXPECT_TRUE(direct.reader.ReadBlock(blocks.back().get(), index));
        return blocks.back().get();
    };

    read(0);
    read(1);
    const BufferBlock* third = read(2);
    EXPECT_EQ(direct.log.Get(), (Reads{{0, 4096}, {4096, 4096}, {8192, 4096}}));

    direct.log.Clear();
    read(10);
    const BufferBlock* twelfth = read(11);
    // The 11520 frames before frame 40960, in pieces of at most a block, then the two blocks.
    EXPECT_EQ(direct.log.Get(), (Reads{{29440, 4096}, {33536, 4096}, {37632, 3328}, {40960, 4096}, {45056, 4096}}));

    // Block 25 is song frames 0 to 4095 again: a jump, but to frame 0, which has nothing before it.
    direct.log.Clear();
    const BufferBlock* lap = read(25);
    EXPECT_EQ(direct.log.Get(), (Reads{{0, 4096}}));

    // The filter runs on across blocks read in order and starts again from rest at a jump.
    EXPECT_EQ(Mismatches(third->left, Tail(Emphasised(Ramp, 0, 0, 12288), 4096)), 0);
    EXPECT_EQ(Mismatches(twelfth->right, Tail(Emphasised(Ramp, 1, 29440, 49152), 4096)), 0);
    EXPECT_EQ(Mismatches(lap->left, Emphasised(Ramp, 0, 0, 4096)), 0);
}

TEST(BufferReaderCorrupt, NonFiniteSamplesMarkTheSongCorruptAndBecomeSilence) {
    struct Case {
        const char* name;
        int channel;
        int32_t frame;
        float value;
    };
    const Case cases[] = {{"not a number on the left", 0, 100, std::numeric_limits<float>::quiet_NaN()},
                          {"infinity on the right", 1, 3000, std::numeric_limits<float>::infinity()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Source source = [c](int32_t frame, int channel) {
            return frame == c.frame && channel == c.channel ? c.value : Ramp(frame, channel);
        };
        Direct direct(new CSyntheticSong(kSongFrames, 44100, true, true), TestGeometry(), source);
        BufferBlock block(BufferBlock::kEmpty, kBlockFrames, kRecords);
        EXPECT_FALSE(direct.song->IsCorrupt());
        ASSERT_TRUE(direct.reader.ReadBlock(&block, 0));

        EXPECT_TRUE(direct.song->IsCorrupt());
        ASSERT_NE(direct.song->GetCorruptReason(), nullptr);
        EXPECT_EQ(std::u16string(direct.song->GetCorruptReason()), u"Corrupt file: This song contains invalid samples");
        const auto& samples = c.channel == 0 ? block.left : block.right;
        EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](float x) { return std::isfinite(x); }));
        for (const StepRecord& record : block.bandRecords)
            for (float level : record.bands) EXPECT_TRUE(std::isfinite(level));
    }
}

// ---------------------------------------------------------------------------------------------------

TEST(BufferReaderAnalysis, FirstAudibleFrameIsTheFirstAboveAThousandth) {
    struct Case {
        const char* name;
        Source source;
        int32_t state;
        int32_t frame;
    };
    const Case cases[] = {
        {"nothing above 0.001", [](int32_t f, int) { return f % 2 ? 0.001f : -0.001f; }, BufferBlock::kSilent, 0},
        {"0.0011 at frame 7 of the right channel", [](int32_t f, int c) { return c == 1 && f == 7 ? 0.0011f : 0.0f; },
         BufferBlock::kAudible, 7},
        {"-0.002 at the last frame of the left channel",
         [](int32_t f, int c) { return c == 0 && f == kBlockFrames - 1 ? -0.002f : 0.0f; }, BufferBlock::kAudible,
         kBlockFrames - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Direct direct(new CSyntheticSong(kSongFrames, 44100, true, true), TestGeometry(), c.source);
        BufferBlock block(BufferBlock::kEmpty, kBlockFrames, kRecords);
        ASSERT_TRUE(direct.reader.ReadBlock(&block, 0));
        EXPECT_EQ(block.firstAudibleState, c.state);
        EXPECT_EQ(block.firstAudibleFrame, c.frame);
    }
}

TEST(BufferReaderAnalysis, BandLevelsPeakInTheOctaveOfTheTone) {
    struct Case {
        int leftBin;
        int leftBand;
        int rightBin;
        int rightBand;
    };
    // At 44100 Hz, FFT bin b (of 512) lies in band int(log2 b).
    const Case cases[] = {{8, 3, 100, 6}, {1, 0, 40, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE("bins " + std::to_string(c.leftBin) + " and " + std::to_string(c.rightBin));
        const Source left = Sine(c.leftBin);
        const Source right = Sine(c.rightBin);
        const Source source = [&](int32_t f, int channel) { return channel == 0 ? left(f, 0) : right(f, 1); };
        Direct direct(new CSyntheticSong(kSongFrames, 44100, true, true), TestGeometry(), source);
        BufferBlock block(BufferBlock::kEmpty, kBlockFrames, kRecords);
        ASSERT_TRUE(direct.reader.ReadBlock(&block, 0));
        for (const StepRecord& record : block.bandRecords) {
            const float* bands = record.bands;
            EXPECT_EQ(std::max_element(bands, bands + 8) - bands, c.leftBand);
            EXPECT_EQ(std::max_element(bands + 8, bands + 16) - (bands + 8), c.rightBand);
            EXPECT_GT(bands[c.leftBand], 0.0f);
        }
    }
}

TEST(BufferReaderAnalysis, OnsetOfAToneAfterSilenceAndTheDistancesToIt) {
    // Silence, then a tone from frame 2048: the analysis window of step 7 (frames 1792 to 2303) is
    // the first to hear it.
    const Source tone = Sine(20);
    const Source source = [&](int32_t f, int c) { return f < 2048 ? 0.0f : tone(f, c); };
    Direct direct(new CSyntheticSong(kSongFrames, 44100, true, true), TestGeometry(), source);
    BufferBlock block(BufferBlock::kEmpty, kBlockFrames, kRecords);
    ASSERT_TRUE(direct.reader.ReadBlock(&block, 0));

    for (int32_t c = 0; c < 7; ++c) EXPECT_FALSE(block.bandRecords[c].marked) << "step " << c;
    EXPECT_TRUE(block.bandRecords[7].marked);
    EXPECT_TRUE(block.onsetRecords[7].marked);
    const int32_t strength = block.bandRecords[7].strength;
    EXPECT_GT(strength, 0);
    for (int32_t c = 0; c < kRecords; ++c) {
        SCOPED_TRACE("step " + std::to_string(c));
        // Positive: the onset lies ahead; negative: behind.
        EXPECT_EQ(block.bandRecords[c].distance, 7 - c);
        EXPECT_EQ(block.onsetRecords[c].distance, 7 - c);
        EXPECT_EQ(block.bandRecords[c].strength, strength);
    }
}

TEST(BufferReaderAnalysis, HistogramsCountEachChannelWithTheMeanPositionOfItsSamples) {
    const Source source = [](int32_t, int channel) { return channel == 0 ? 0.5f : -0.5f; };
    Direct direct(new CSyntheticSong(kSongFrames, 44100, true, true), TestGeometry(), source);
    BufferBlock block(BufferBlock::kEmpty, kBlockFrames, kRecords);
    ASSERT_TRUE(direct.reader.ReadBlock(&block, 0));

    // 32 half steps of 128 frames; each also counts the first frame of the next one.
    ASSERT_EQ(block.detailColumns.size(), 2u * kRecords);
    const int leftBin = 54;   // (0.5 + 1) x 36
    const int rightBin = 18;  // (-0.5 + 1) x 36
    for (size_t k = 0; k < block.detailColumns.size(); ++k) {
        SCOPED_TRACE("half step " + std::to_string(k));
        const DetailColumn& column = block.detailColumns[k];
        const int frames = k + 1 < block.detailColumns.size() ? 129 : 128;
        for (int bin = 0; bin < DetailColumn::kBins; ++bin) {
            const int expected = bin == leftBin || bin == rightBin ? frames : 0;
            EXPECT_EQ(column.counts[bin], expected) << "bin " << bin;
        }
        EXPECT_FLOAT_EQ(column.positions[leftBin], 0.5f);
        EXPECT_FLOAT_EQ(column.positions[rightBin], 0.5f);
    }
}

// ---------------------------------------------------------------------------------------------------

TEST(BufferReaderFill, WindowIsReadInOrderFromTheStartAndTheNextLapIsCopied) {
    Direct direct(new CSyntheticSong(kSongFrames, 44100, true, true), TestGeometry(), Ramp);
    for (int pass = 0; pass < 20; ++pass) direct.reader.FillBlocks();

    // Each block once, in order: no block is a jump, so nothing is pre-rolled.
    Reads expected;
    for (int32_t first = 0; first < kSongFrames; first += kBlockFrames)
        expected.emplace_back(first, std::min(kBlockFrames, kSongFrames - first));
    EXPECT_EQ(direct.log.Get(), expected);

    const std::vector<float> left = Emphasised(Ramp, 0, 0, kSongFrames);
    for (int32_t b = 0; b <= 24; ++b) {
        SCOPED_TRACE("block " + std::to_string(b));
        const BufferBlock* block = direct.buffer.FindBlock(b);
        ASSERT_NE(block, nullptr);
        const int32_t frames = std::min(kBlockFrames, kSongFrames - b * kBlockFrames);
        EXPECT_EQ(block->validFrames, frames);
        EXPECT_EQ(Mismatches(block->left, std::vector<float>(left.begin() + b * kBlockFrames,
                                                             left.begin() + b * kBlockFrames + frames)),
                  0);
    }
    // Block 25 starts the song's next lap: block 0's audio, copied rather than decoded.
    const BufferBlock* lap = direct.buffer.FindBlock(25);
    ASSERT_NE(lap, nullptr);
    EXPECT_EQ(lap->left, direct.buffer.FindBlock(0)->left);
    EXPECT_EQ(direct.buffer.FindBlock(26), nullptr);
}

TEST(BufferReaderFill, StoresFillOneBlockPerPassOnlyOnceTheWindowIsMoreThanAQuarterFull) {
    // 64 blocks of 256 frames at 64000 Hz: 4 ms a block, a read-ahead budget of 25 blocks and
    // store windows of 4 blocks. A cue at 600 ms keeps blocks 148 to 151.
    auto* song = new CSyntheticSong(51200, 64000, true, true);
    CSongMarker* cue = song->GetCueRecord(0);
    cue->mStart = 600;
    cue->mKind = CSongMarker::kCue;
    Direct direct(song, Geometry(64, 256, 2, 256), Ramp);
    const BufferBlock* stored = direct.buffer.FindStoredBlock(148);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(direct.buffer.FindStoredBlock(147), nullptr);
    EXPECT_NE(direct.buffer.FindStoredBlock(151), nullptr);

    auto storedBlocks = [&] {
        int held = 0;
        for (int32_t b = 148; b <= 151; ++b) held += direct.buffer.FindStoredBlock(b)->Holds(b) ? 1 : 0;
        return held;
    };
    // Each pass reads two window blocks. After pass p the window holds 2p blocks, and while the
    // last of them was read 2p - 1 were present: more than a quarter of 25 from pass 4 on.
    const int expected[] = {0, 0, 0, 1, 2, 3, 4, 4};
    for (int pass = 1; pass <= 8; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        direct.reader.FillBlocks();
        EXPECT_EQ(storedBlocks(), expected[pass - 1]);
        EXPECT_NE(direct.buffer.FindBlock(2 * pass - 1), nullptr);
        EXPECT_EQ(direct.buffer.FindBlock(2 * pass), nullptr);
    }
    int32_t missing = 0;
    EXPECT_FALSE(direct.buffer.FindMissingBlock(missing));
}

TEST(BufferReaderFill, LeadInCountsTheSilentFramesBeforeTheFirstAudibleOne) {
    struct Case {
        const char* name;
        Source source;
        bool started;
        bool found;
        int32_t leadIn;
    };
    const Case cases[] = {
        {"10000 silent frames", [](int32_t f, int) { return f < 10000 ? 0.0f : 0.5f; }, true, true, 10000},
        {"audible from the start", [](int32_t, int) { return 0.5f; }, true, true, 0},
        {"not started", [](int32_t f, int) { return f < 10000 ? 0.0f : 0.5f; }, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Direct direct(new CSyntheticSong(kSongFrames, 44100, true, true), TestGeometry(), c.source);
        if (c.started) direct.reader.StartLeadInMeasurement();
        for (int pass = 0; pass < 20; ++pass) direct.reader.FillBlocks();
        EXPECT_FALSE(direct.reader.IsLeadInActive());
        EXPECT_EQ(direct.reader.IsLeadInFound(), c.found);
        EXPECT_EQ(direct.reader.GetLeadIn(), c.leadIn);
    }
}

// ---------------------------------------------------------------------------------------------------

std::atomic<uint32_t> gFakeNow{1000};
uint32_t FakeClock() { return gFakeNow.load(); }

class BufferReaderTiming : public ::testing::Test {
protected:
    void SetUp() override {
        gFakeNow = 1000;
        platform::SetMillisecondClockForTesting(&FakeClock);
    }
    void TearDown() override { platform::SetMillisecondClockForTesting(nullptr); }
};

TEST_F(BufferReaderTiming, UrgencyGrowsWithTheWaitTheFasterTheEmptierTheWindow) {
    struct Case {
        const char* name;
        double frames;  // one block: the window is full at once
        bool ready;
        bool withBuffer;
        bool woken;
        float urgency;
    };
    const Case cases[] = {
        {"empty window", kSongFrames, true, true, false, 5.0f},
        {"full window", 1000, true, true, false, 1.0f},
        {"wake pending", kSongFrames, true, true, true, 0.0f},
        {"stream not ready", kSongFrames, false, true, false, 0.0f},
        {"no buffer", kSongFrames, true, false, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Held<CSyntheticSong> song(new CSyntheticSong(c.frames, 44100, true, c.ready));
        CScratchDynBuffer buffer(TestGeometry());
        buffer.SetSong(song.get());
        CSyntheticReader reader(song.get(), c.withBuffer ? &buffer : nullptr, Ramp, nullptr);
        if (c.woken) reader.Wake();
        // 500 ms after the reader last ran.
        EXPECT_FLOAT_EQ(reader.GetUrgency(1500), c.urgency);
    }
}

TEST_F(BufferReaderTiming, WaitTimeShrinksWithTheSquareOfTheReadAheadLevel) {
    // 60000 ms in 512 blocks: 117 ms a block, a read-ahead budget of 249 blocks.
    const BlockGeometry geometry = Geometry(512, 64, 2, 60000);
    {
        Held<CSyntheticSong> scanning(new CSyntheticSong(12800, 44100, true, false));
        CScratchDynBuffer buffer(geometry);
        buffer.SetSong(scanning.get());
        CSyntheticReader reader(scanning.get(), &buffer, Ramp, nullptr);
        EXPECT_EQ(reader.GetWaitTime(), 100u);
    }
    {
        Held<CSyntheticSong> oneBlock(new CSyntheticSong(64, 44100, true, true));
        CScratchDynBuffer buffer(geometry);
        buffer.SetSong(oneBlock.get());
        CSyntheticReader reader(oneBlock.get(), &buffer, Ramp, nullptr);
        EXPECT_EQ(reader.GetWaitTime(), 107u);  // level 1: 97 + 10
    }
    Direct direct(new CSyntheticSong(12800, 44100, true, true), geometry, Ramp);
    EXPECT_EQ(direct.reader.GetWaitTime(), 10u);  // level 0
    for (int32_t b = 0; b < 124; ++b) {
        BufferBlock* slot = direct.buffer.CacheBlock(b);
        ASSERT_TRUE(direct.reader.ReadBlock(slot, b));
        direct.buffer.StoreBlock(b, slot);
    }
    int32_t first = 0;
    int32_t end = 0;
    ASSERT_TRUE(direct.buffer.NextRange(first, end));
    EXPECT_EQ(first, 124);
    // 124 of 249 blocks ahead: 97 x 0.498^2 + 10 = 34.06.
    EXPECT_EQ(direct.reader.GetWaitTime(), 34u);
}

TEST_F(BufferReaderTiming, PositionsRunOnFromTheLastReport) {
    Held<CSyntheticSong> song(new CSyntheticSong(kSongFrames, 44100, true, true));
    CSyntheticReader reader(song.get(), nullptr, Ramp, nullptr);
    gFakeNow = 2000;
    EXPECT_EQ(reader.GetPlayPosition(), 0.0);
    EXPECT_EQ(reader.GetDisplayPosition(), 0.0);

    // 2 s reported 200 ms ago at 1.5 times the speed: 2.3 s.
    reader.SetPlayPositionReport(2.0, 1800, 1.5, true);
    EXPECT_DOUBLE_EQ(reader.GetPlayPosition(), 2.3 * 44100);
    EXPECT_DOUBLE_EQ(reader.GetDisplayPosition(), 2.3 * 44100);

    reader.SetDisplayPositionReport(1.0, 2000, 2.0, true);
    EXPECT_DOUBLE_EQ(reader.GetDisplayPosition(), 44100.0);
    // A display report at 0 does not count.
    reader.SetDisplayPositionReport(0.0, 2000, 2.0, true);
    EXPECT_DOUBLE_EQ(reader.GetDisplayPosition(), 2.3 * 44100);
}

// ---------------------------------------------------------------------------------------------------

class CRampCachedReader : public CCachedBufferReader {
public:
    CRampCachedReader(CSongInfo* song, ReadLog* fills) : CCachedBufferReader(song, nullptr, false), mFills(fills) {}
    // Frame f holds f on the left and f + 0.5 on the right.
    void FillCache(float* cache, int32_t first, int32_t frames) override {
        mFills->Add(first, frames);
        for (int32_t f = 0; f < frames; ++f) {
            cache[2 * f] = static_cast<float>(first + f);
            cache[2 * f + 1] = static_cast<float>(first + f) + 0.5f;
        }
    }

private:
    ReadLog* mFills;
};

TEST(CachedBufferReader, ReadAcrossTheWindowEdgeTakesEachPartFromItsWindow) {
    Held<CSyntheticSong> song(new CSyntheticSong(200000, 44100, true, true));
    ReadLog fills;
    CRampCachedReader reader(song.get(), &fills);
    auto check = [](const std::vector<float>& frames) {
        int wrong = 0;
        for (int32_t f = 0; f < 1000; ++f)
            if (frames[2 * f] != 49000.0f + f || frames[2 * f + 1] != 49000.5f + f) ++wrong;
        return wrong;
    };

    // 608 frames from the window at 0, then 392 from the window at 49608.
    std::vector<float> frames(2000, -1.0f);
    EXPECT_EQ(reader.ReadRaw(frames.data(), 49000, 1000), 1000);
    EXPECT_EQ(check(frames), 0);
    EXPECT_EQ(fills.Get(), (Reads{{0, 49608}, {49608, 49608}}));

    // The window now holds the end of the same read; only its start needs the first window again.
    fills.Clear();
    std::fill(frames.begin(), frames.end(), -1.0f);
    EXPECT_EQ(reader.ReadRaw(frames.data(), 49000, 1000), 1000);
    EXPECT_EQ(check(frames), 0);
    EXPECT_EQ(fills.Get(), (Reads{{0, 49608}}));
}

TEST(AnalysisFft, RealTransformMatchesTheDirectFourierSum) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> input(512);
    for (float& x : input) x = uniform(random);

    std::vector<float> buffer = input;
    ASSERT_EQ(BuildFftTables(9), kFftTablesBuilt);
    FftBitReverse(buffer.data(), 8, 0.5f, GetFftBitReverseTable(4));
    FftFirstPass(buffer.data(), 8);
    FftRadix4Pass(buffer.data(), 8, GetFftCosineTable(9), 2, 4, 3);
    RealFftForwardPost(buffer.data(), 9, GetFftCosineTable(9));

    for (int k = 0; k <= 256; ++k) {
        double re = 0.0;
        double im = 0.0;
        for (int n = 0; n < 512; ++n) {
            re += input[n] * std::cos(2.0 * std::numbers::pi * k * n / 512);
            im -= input[n] * std::sin(2.0 * std::numbers::pi * k * n / 512);
        }
        SCOPED_TRACE("bin " + std::to_string(k));
        if (k == 0) {
            EXPECT_NEAR(buffer[0], re, 1e-3);
        } else if (k == 256) {
            EXPECT_NEAR(buffer[1], re, 1e-3);  // the Nyquist bin rides in bin 0
        } else {
            EXPECT_NEAR(buffer[2 * k], re, 1e-3);
            EXPECT_NEAR(buffer[2 * k + 1], im, 1e-3);
        }
    }
}

// ---------------------------------------------------------------------------------------------------

int64_t ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

TEST(BufferReaderThread, SongThatNeverBecomesReadyIsRetriedAfterAWaitNotInALoop) {
    Held<CSyntheticSong> song(new CSyntheticSong(kSongFrames, 44100, true, false));
    CScratchDynBuffer buffer(TestGeometry());
    buffer.SetSong(song.get());
    Counter threadEnds;
    const auto started = std::chrono::steady_clock::now();
    buffer.SetReader(new CSyntheticReader(song.get(), &buffer, Ramp, nullptr, false, &threadEnds));

    // Each step leaves the song as it was, so the thread waits its 100 ms before the next one.
    ASSERT_TRUE(song->mRuns.WaitFor(3, kHangBound));
    EXPECT_GE(ElapsedMs(started), 2 * static_cast<int64_t>(CBufferReader::kIdleWaitMs));
    EXPECT_EQ(song->mAcquires.Get(), 1);
    EXPECT_FALSE(buffer.IsLengthTaken());

    // Stopping interrupts the wait and gives the decoding state back.
    const auto stopping = std::chrono::steady_clock::now();
    buffer.SetReader(nullptr);
    EXPECT_LT(ElapsedMs(stopping), 1000);
    EXPECT_EQ(threadEnds.Get(), 1);
    EXPECT_EQ(song->mReleases.Get(), 1);
    EXPECT_FALSE(song->mBeingRead);
}

TEST(BufferReaderThread, ScanStepsThatMakeProgressFollowEachOtherAtOnce) {
    Held<CSyntheticSong> song(new CSyntheticSong(kSongFrames, 44100, true, false));
    song->mScanProgress = 0.0f;
    song->mStepsProgress = true;
    song->mStepsToReady = 30;
    CScratchDynBuffer buffer(TestGeometry());
    buffer.SetSong(song.get());
    const auto started = std::chrono::steady_clock::now();
    buffer.SetReader(new CSyntheticReader(song.get(), &buffer, Ramp, nullptr));

    ASSERT_TRUE(song->mRuns.WaitFor(30, kHangBound));
    // Thirty waits of 100 ms would take 3 s.
    EXPECT_LT(ElapsedMs(started), 1500);
    // Once ready, the next pass gives the decoding state back.
    EXPECT_TRUE(song->mReleases.WaitFor(1, kHangBound));
    buffer.SetReader(nullptr);
    EXPECT_EQ(song->mRuns.Get(), 30);
}

TEST(BufferReaderThread, ReaderRefusedTheDecodingStateWaitsForAWake) {
    Held<CSyntheticSong> song(new CSyntheticSong(kSongFrames, 44100, true, false));
    song->mGrantsDecodeState = false;
    CScratchDynBuffer buffer(TestGeometry());
    buffer.SetSong(song.get());
    auto* reader = new CSyntheticReader(song.get(), &buffer, Ramp, nullptr);
    buffer.SetReader(reader);

    ASSERT_TRUE(song->mAcquires.WaitFor(1, kHangBound));
    EXPECT_FALSE(song->mAcquires.WaitFor(2, std::chrono::milliseconds(300)));
    reader->Wake();
    EXPECT_TRUE(song->mAcquires.WaitFor(2, kHangBound));
    buffer.SetReader(nullptr);
    EXPECT_EQ(song->mRuns.Get(), 0);
    EXPECT_EQ(song->mReleases.Get(), 0);
}

TEST(BufferReaderThread, WakesFillTheWindowAndStoppingJoinsTheThreadAfterItsPass) {
    Held<CSyntheticSong> song(new CSyntheticSong(kSongFrames, 44100, true, true));
    CScratchDynBuffer buffer(TestGeometry());
    buffer.SetSong(song.get());
    ReadLog log;
    Counter threadEnds;
    auto* reader = new CSyntheticReader(song.get(), &buffer, Ramp, &log, false, &threadEnds);
    buffer.SetReader(reader);
    EXPECT_TRUE(song->mBeingRead);

    // Each wake reads the next blocks of the window, until its last block.
    const std::pair<int32_t, int32_t> lastBlock{24 * kBlockFrames, 1696};
    for (int wake = 0; wake < 100; ++wake) {
        const Reads reads = log.Get();
        if (!reads.empty() && reads.back() == lastBlock) break;
        reader->Wake();
        ASSERT_TRUE(log.WaitForCount(reads.size() + 1, kHangBound));
    }
    ASSERT_EQ(log.Get().back(), lastBlock);
    buffer.SetReader(nullptr);

    EXPECT_EQ(threadEnds.Get(), 1);
    EXPECT_FALSE(song->mBeingRead);
    DiscardPostedMessages();  // the announcement of the song's rate holds it until delivered
    EXPECT_EQ(song->GetReferenceCount(), 1);
    // The pass that read the last block finished before the thread ended.
    for (int32_t b = 0; b <= 25; ++b) EXPECT_NE(buffer.FindBlock(b), nullptr) << "block " << b;
    EXPECT_EQ(buffer.FindBlock(24)->validFrames, 1696);
}

// A deck buffer as its reader sees it, with another thread's look at the fill level put at a fixed
// moment: right after the reader has stored the block before the song's last one. That look
// publishes the level anew, and the level reads full although the last block is still missing.
class CLevelPolledAfterStore final : public CDecodedBlockBuffer {
public:
    explicit CLevelPolledAfterStore(CScratchDynBuffer& buffer) : mBuffer(buffer) {}
    // The reader reads this object: it stops first.
    ~CLevelPolledAfterStore() { mBuffer.SetReader(nullptr); }
    CLevelPolledAfterStore(const CLevelPolledAfterStore&) = delete;
    CLevelPolledAfterStore& operator=(const CLevelPolledAfterStore&) = delete;

    void StoreBlock(int32_t b, BufferBlock* block) override {
        mBuffer.StoreBlock(b, block);
        if (b != mBuffer.GetLastBlock() - 1) return;
        int32_t first = 0;
        int32_t end = 0;
        mBuffer.GetFilledRange(first, end);
        mPolledLevel.store(mBuffer.GetReadAheadLevel());
    }
    float PolledLevel() const { return mPolledLevel.load(); }

    void WrapCache() override { mBuffer.WrapCache(); }
    bool NextRange(int32_t& first, int32_t& end) override { return mBuffer.NextRange(first, end); }
    BufferBlock* CacheBlock(int32_t b) override { return mBuffer.CacheBlock(b); }
    void ReleaseBlock(BufferBlock* block) override { mBuffer.ReleaseBlock(block); }
    void StoreBlockInStores(int32_t b, BufferBlock* block) override { mBuffer.StoreBlockInStores(b, block); }
    bool FindMissingBlock(int32_t& b) override { return mBuffer.FindMissingBlock(b); }
    BufferBlock* FindStoredBlock(int32_t b) override { return mBuffer.FindStoredBlock(b); }
    BufferBlock* FindBlock(int32_t b) override { return mBuffer.FindBlock(b); }
    float GetReadAheadLevel() const override { return mBuffer.GetReadAheadLevel(); }
    void GetFilledRange(int32_t& first, int32_t& end) override { mBuffer.GetFilledRange(first, end); }
    void FilterOverviewBlock(float* left, float* right, int32_t count) override {
        mBuffer.FilterOverviewBlock(left, right, count);
    }
    void ClearLengthTaken() override { mBuffer.ClearLengthTaken(); }
    const BlockGeometry& GetGeometry() const override { return mBuffer.GetGeometry(); }
    int32_t GetFramesPerBlock() const override { return mBuffer.GetFramesPerBlock(); }
    int32_t GetBlockCount() const override { return mBuffer.GetBlockCount(); }
    int32_t GetLastBlock() const override { return mBuffer.GetLastBlock(); }
    CSongInfo* GetSong() const override { return mBuffer.GetSong(); }
    CLock& GetLock() override { return mBuffer.GetLock(); }

private:
    CScratchDynBuffer& mBuffer;
    std::atomic<float> mPolledLevel{-1.0f};
};

TEST(BufferReaderThread, ANewSongIsReadToItsLastBlockWhateverLevelAnotherThreadPublishesMeanwhile) {
    Held<CSyntheticSong> song(new CSyntheticSong(kSongFrames, 44100, true, true));
    CScratchDynBuffer buffer(TestGeometry());
    buffer.SetSong(song.get());
    CLevelPolledAfterStore polled(buffer);
    ReadLog log;
    // Nothing plays and nothing wakes the reader: only its own priming reads the song.
    buffer.SetReader(new CSyntheticReader(song.get(), &polled, Ramp, &log));

    EXPECT_TRUE(log.WaitForRead({24 * kBlockFrames, 1696}, kHangBound));
    // The look after block 23 found the window full: the race took place.
    EXPECT_EQ(polled.PolledLevel(), 1.0f);
}

}  // namespace
