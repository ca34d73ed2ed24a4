// CBufferReader: decodes one song into one deck or slot buffer (seen through CDecodedBlockBuffer)
// on a worker thread of its own. The buffer is divided into blocks of a fixed number of frames; the
// reader fills every block the buffer asks for with planar float left and right samples and
// computes each block's analysis records: octave-band levels, onsets with their strengths and
// distances, attack offsets, amplitude histograms and the first audible frame.
//
// Each format supplies only the sample access, in one of two ways:
// - raw mode (the default): override ReadRaw, which delivers interleaved frames (channel count
//   floats per frame) starting at a song frame;
// - planar mode: override ReadFrames, which fills left and right arrays, and clear mRawMode in the
//   constructor.
// Both return the frames delivered. Frame indices are song frames at the song's own rate.
// CCachedBufferReader adds a window cache for formats whose raw access is expensive; they supply
// FillCache instead.
//
// The analysers use a reader without a buffer: InitScratchBuffer, SetBlockFrames, then ReadBlock
// on blocks of their own.
//
// Threads: the reader's members belong to its thread, except the two position reports (written by
// the playback engine's render on the audio thread, read by the GUI thread, without a lock), the
// wake flag and the lead-in result. The reader never runs on the audio thread; what the audio
// thread calls of it (the wake, the reports) neither blocks nor allocates.
#pragma once

#include "core/MessageReceiver.h"
#include "core/ThreadedTask.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

class CDecodedBlockBuffer;
class CSongInfo;
struct BufferBlock;
struct StepRecord;

class CBufferReader : public CThreadedTask, public CMessageReceiver {
public:
    // The most frames decoded before a block that does not follow the last one read, to warm up the
    // buffer's filters.
    static constexpr int32_t kPreRollFrames = 11520;
    static constexpr int32_t kFftSize = 512;
    static constexpr int32_t kBandTableSize = 256;  // bins 1 to 255 are used
    // The wait time while there is nothing to fill; also the wait after a scan step that left the
    // song neither ready nor further along.
    static constexpr uint32_t kIdleWaitMs = 100;

    // Takes a reference on the song and marks it as being read. The buffer, when given, is not
    // owned; it starts the thread when it takes the reader.
    CBufferReader(CSongInfo* song, CDecodedBlockBuffer* buffer, bool raisePriority);
    // Owners stop the thread first (the buffer does). Clears the song's being-read flag and
    // releases the song.
    ~CBufferReader() override;

    // Task part.
    float GetUrgency(uint32_t now) override;
    void DoWork() override { FillBlocks(); }
    uint32_t GetWaitTimeout() override { return GetWaitTime(); }

    // Message-receiver part: handles nothing.
    bool OnMessage(int32_t, intptr_t, intptr_t) override { return false; }

    // One pass of filling: the blocks the buffer plans, then one block its stores lack while the
    // read-ahead window is more than a quarter full.
    void FillBlocks();
    // How long a wait between passes would be: 100 ms while there is nothing to fill, shorter the
    // emptier the read-ahead window.
    uint32_t GetWaitTime();

    // Format hooks.
    // Sizes the scratch buffer for the buffer's block frames (and takes the channel count once the
    // stream is ready); false when a buffer is attached and no scratch could be made.
    virtual bool PrepareScratch();
    // Planar frames: through ReadRaw in pieces of at most block frames, de-interleaved (a mono song
    // on both channels). Frames not delivered are zero. Returns the frames delivered.
    virtual int32_t ReadFrames(float* left, float* right, int32_t first, int32_t count);
    // Interleaved frames; the base delivers none.
    virtual int32_t ReadRaw(float* interleaved, int32_t first, int32_t count);
    // Decodes block `index` into the record and analyses it; also called directly by the analysers.
    virtual bool ReadBlock(BufferBlock* block, int32_t index);

    // Use without the thread (the analysers).
    // The format's PrepareScratch: takes the channel count once the stream is ready, sizes the
    // scratch from the buffer, and lets the format open what it reads through (the MP3 reader's
    // decoder), without which its blocks would be silence.
    void InitScratchBuffer();
    // Block frames without a buffer (with one they come from it); nothing while the channel count
    // is 0.
    void SetBlockFrames(int32_t frames);
    // Rebuilds the band table when the song's rate changed.
    void UpdateBandTable();

    // Positions for the GUI thread, in frames: extrapolated from the playback engine's last report.
    double GetPlayPosition();
    double GetDisplayPosition();
    // Written by the playback engine on every render (audio thread).
    void SetPlayPositionReport(double seconds, uint32_t stamp, double speed, bool valid);
    void SetDisplayPositionReport(double seconds, uint32_t stamp, double speed, bool active);
    // The deck's cue point (ms) and a mark that it changed; written by the playback engine.
    std::atomic<double> mCuePointMs{0.0};
    std::atomic<bool> mCuePointChanged{false};
    // The deck's loop as the playback engine last reported it: its points in frames (negative when
    // unset), whether an auto loop waits for its points and whether the loop is on.
    std::atomic<double> mLoopInFrames{-1.0};
    std::atomic<double> mLoopOutFrames{-1.0};
    std::atomic<bool> mAutoLoopPending{false};
    std::atomic<bool> mLoopOn{false};

    // Lead-in: the silent frames before the first audible one, measured on the blocks read in
    // order from block 0. The deck starts it when it loads the song.
    void StartLeadInMeasurement();
    bool IsLeadInActive() const { return mLeadInActive.load(std::memory_order_acquire); }
    bool IsLeadInFound() const { return mLeadInFound.load(std::memory_order_acquire); }
    int32_t GetLeadIn() const { return mLeadIn.load(std::memory_order_acquire); }

    // Follows the buffer's flag that it has taken the song's length.
    void SetLengthTaken(bool taken) { mLengthTaken.store(taken, std::memory_order_release); }
    bool IsLengthTaken() const { return mLengthTaken.load(std::memory_order_acquire); }

    CSongInfo* GetSong() const { return mSong; }
    CDecodedBlockBuffer* GetBuffer() const { return mBuffer; }
    int32_t GetChannelCount() const { return mChannels; }
    int32_t GetBlockFrames() const { return mBlockFrames; }
    uint32_t GetLastBlockMs() const { return mLastBlockMs.load(std::memory_order_relaxed); }

    // Set by the overview analysis around each of its ReadFrames calls (the MP3 decoder counts
    // failed frames only then).
    std::atomic<bool> mAnalysisPass{false};

    // The worker thread's body.
    static uint32_t BufferReaderThreadProc(CThreadedTask* task);

protected:
    // The band of each FFT bin at the rate (8 and above, or negative: not counted).
    void BuildBandTable(double rate);
    // Sizes the interleaved scratch buffer for the block frames and channel count.
    void ResizeScratch();

    CSongInfo* mSong;
    CDecodedBlockBuffer* mBuffer;
    int32_t mChannels = 0;
    int32_t mBlockFrames = 0;
    std::vector<float> mScratch;
    bool mRawMode = true;
    // A block that does not start here is a jump.
    int32_t mNextFrame = -1;
    std::vector<float> mPreRollLeft;
    std::vector<float> mPreRollRight;
    bool mRaisePriority;
    uint64_t mThreadId = 0;

private:
    struct PositionReport {
        std::atomic<uint32_t> stamp{0};
        std::atomic<double> seconds{0.0};
        std::atomic<double> speed{0.0};
        std::atomic<bool> valid{false};
    };

    // One pass of the worker loop.
    void RunThreadPass();
    // The buffer's filled range, first and end packed in one value, to tell whether a pass got on.
    int64_t FilledRange() const;
    void ReleaseDecodeStateIfHeld();
    double ExtrapolatePosition(const PositionReport& report);
    void UpdateLeadIn(const BufferBlock& block, int32_t index);

    // Analysis, in the order ReadBlock runs it.
    void ComputeBandLevels(BufferBlock& block);
    void ComputeOnsets(BufferBlock& block, BufferBlock* previous, BufferBlock* next);
    void ComputeStrengths(BufferBlock& block, BufferBlock* previous, BufferBlock* next);
    void ComputeDistances(BufferBlock& block, int32_t index, BufferBlock* previous, BufferBlock* next);
    void ComputeHistograms(BufferBlock& block);
    static void FindFirstAudible(BufferBlock& block);
    void ComputeAttackOffsets(BufferBlock& block);

    double mBandRate = 0.0;
    std::array<int8_t, kBandTableSize> mBandTable{};
    // Aligned as the transform's vector loads read it.
    alignas(16) std::array<float, kFftSize> mFftBuffer{};
    // Without a buffer: the band levels of the last 8 steps of the previous block, oldest first.
    std::array<std::array<float, 16>, 8> mOnsetHistory{};
    // Per-record work arrays of the histograms, sized when the records per block grow.
    std::vector<int32_t> mHistogramStart;
    std::vector<int32_t> mHistogramLast;
    // Attack detector, carried from block to block.
    float mAttackSmoothed = 0.0f;
    int32_t mLastAttack = 0;  // frames, relative to the next block's first frame
    float mAttackThreshold = 0.0f;

    bool mHoldsDecodeState = false;
    // Set until the first passes after the stream is ready have filled the read-ahead window.
    bool mPriming = true;
    std::atomic<bool> mLengthTaken{false};

    std::atomic<bool> mLeadInActive{false};
    std::atomic<int32_t> mLeadInLastBlock{-1};
    std::atomic<int32_t> mLeadIn{0};
    std::atomic<bool> mLeadInFound{false};

    PositionReport mPlayReport;
    PositionReport mDisplayReport;
    std::atomic<uint32_t> mLastBlockMs{0};
};

// A reader that serves raw frames from a window of 49608 frames, refilled by the format's FillCache
// whenever a read leaves it.
class CCachedBufferReader : public CBufferReader {
public:
    static constexpr int32_t kCacheFrames = 49608;

    CCachedBufferReader(CSongInfo* song, CDecodedBlockBuffer* buffer, bool raisePriority);

    int32_t ReadRaw(float* interleaved, int32_t first, int32_t count) override;
    // Fills `frames` interleaved frames of the window that starts at song frame `first`; frames it
    // cannot deliver must be zero.
    virtual void FillCache(float* cache, int32_t first, int32_t frames) = 0;

protected:
    std::vector<float> mCache;
    int32_t mCacheFirst = 0;
    int32_t mCacheEnd = 0;
};
