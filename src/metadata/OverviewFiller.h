// COverviewFiller: the background analysis of one song at a time. It reads the song block by block
// through a buffer reader of its own, fills the song's overview one column at a time, feeds every
// block once to the loudness analyser, the tempo detector and the beat-grid anchor, and after the
// last column stores tempo, automatic gain, grid and analysis version on the song and queues it for
// a tag write. Its worker thread runs at the lowest priority and gives way whenever a deck's buffer
// runs low. SetSong and SetEnabled run on the GUI thread; everything else on the filler's thread.
// One lock guards every field; the worker only tries it. What it posts about the song or its
// overview (a column filled, a tempo, a grid) holds a reference to it until delivered.
#pragma once

#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "core/ThreadedTask.h"
#include "deck/ScratchDynBuffer.h"
#include "metadata/BeatGridAnchor.h"
#include "metadata/BpmDetector.h"
#include "metadata/LoudnessAnalyser.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class CBufferReader;
class CSongInfo;

class COverviewFiller : public CThreadedTask, public CMessageReceiver {
public:
    static constexpr int32_t kColumns = 240;
    static constexpr uint16_t kAnalysisVersion = 0x0201;
    static constexpr float kLowBufferLevel = 0.1f;
    static constexpr uint32_t kIdleWaitMs = 100;
    // Reads of one block that come up short in a row before the analysis gives up on the song.
    static constexpr int32_t kShortReadLimit = 3;
    static constexpr const char16_t* kIncompleteText = u"Corrupt file: This song's audio cannot be read to its end";

    enum State : int32_t { kSetUp = 0, kReading = 1, kAnalysing = 2, kDone = 6, kFailed = 7 };

    // The geometry every filler shares: 15 s window, 96 kHz at most, 240 records a second, which
    // gives 117 ms blocks of 28 records.
    static BlockGeometry MakeGeometry();

    // The geometry is not owned and must outlive the filler.
    explicit COverviewFiller(const BlockGeometry* geometry);
    ~COverviewFiller() override;

    // The song in hand (the caller keeps it referenced) or none; starts over at column 0. A song wakes
    // the worker.
    void SetSong(CSongInfo* song);
    void SetEnabled(bool enabled);

    float GetUrgency(uint32_t now) override;
    void DoWork() override;
    // At rest an enabled filler looks again now and then while it holds a song (whose stream may come
    // ready, or a deck's buffer fill again); without one its thread sleeps until a song comes.
    uint32_t GetWaitTimeout() override {
        return mEnabled.load(std::memory_order_acquire) && mHasSong.load(std::memory_order_acquire) ? kIdleWaitMs : 0;
    }
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    static uint32_t OverviewFillerThreadProc(CThreadedTask* task);

    // Runs the steps on the calling thread, without the worker, until the filler is done, has
    // failed (the failure is marked on the song) or rests with nothing it can do; at most
    // `stepLimit` steps, so that a stall shows as a count at the limit. Returns the steps taken.
    // For the inspection tool, the benchmark and tests; the song must be set and the filler enabled.
    int32_t RunToRest(int32_t stepLimit);

    // Read by tests and the inspection tool once the filler is at rest.
    int32_t GetState() const { return mState.load(std::memory_order_acquire); }
    bool IsIdle() const { return mIdle.load(std::memory_order_acquire); }
    int32_t GetColumn() const { return mColumn; }
    int32_t GetBlocksRead() const { return mBlocksRead; }
    int32_t GetBlocksFed() const { return mBlocksFed; }
    CSongInfo* GetSong() const { return mSong; }

    // The auto-BPM and beat-grid switches, set by their bus messages on the GUI thread.
    std::atomic<bool> mAutoBpm{false};
    std::atomic<bool> mBeatGrid{false};
    // Off in every filler of the program: the thread runs at the lowest priority.
    bool mNormalPriority = false;
    // When false, the analysis does not yield to low deck buffers (the inspection tool, batch work
    // without decks).
    bool mYieldToDecks = true;
    // On in the batch analysers' fillers: the reader's own thread is started with each song, so that
    // a song whose stream must first be scanned (MP3) is scanned there; the blocks are read on the
    // filler's thread all the same. Set before the first song.
    bool mOwnReaderThread = false;
    // The columns filled for the song in hand, for a progress display on another thread.
    int32_t GetColumnsFilled() const { return mColumnsFilled.load(std::memory_order_acquire); }

private:
    bool DeckBufferLow() const;
    void SetUpColumn();
    void ReadNextBlock();
    void FillColumn();
    void Finalise();
    void FeedAnalysers(const BufferBlock& block, int32_t frames);
    int32_t ShiftBuffers(int32_t newStart, int32_t newEnd);
    void AllocateBuffers();
    // State 7; the song is marked corrupt (unless it is already) and counts as analysed, so that it
    // is not taken again. The marks are made before the state is published.
    void Fail();
    void MarkFailedSong();

    const BlockGeometry* mGeometry;
    CLock mLock;
    std::unique_ptr<CBufferReader> mReader;
    CSongInfo* mSong = nullptr;
    CLoudnessAnalyser mLoudness;
    CBpmDetector mBpm;
    CBeatGridAnchor mAnchor;

    int32_t mChannels = 0;
    int32_t mFramesPerBlock = 0;   // F at the song's rate
    int32_t mRecordsPerBlock = 0;  // S
    int32_t mColumn = 0;
    int32_t mFirstRecord = 0;
    int32_t mEndRecord = 0;
    int32_t mBlockStart = 0;
    int32_t mBlockEnd = 0;
    int32_t mCapacity = 0;
    int32_t mCurrentBlock = 0;
    int32_t mBlocksFed = 0;
    int32_t mBlocksRead = 0;
    // Short reads of the block in hand, one after another.
    int32_t mShortReads = 0;

    // One block as the reader delivers it, and the records of the blocks of the column in hand.
    std::unique_ptr<BufferBlock> mBlock;
    std::vector<StepRecord> mSpectrumRecords;   // S per block
    std::vector<DetailColumn> mHistogramRecords;  // 2 S per block

    std::atomic<int32_t> mState{kSetUp};
    std::atomic<int32_t> mColumnsFilled{0};
    std::atomic<bool> mEnabled{false};
    std::atomic<bool> mIdle{true};
    // Whether mSong is set, for the worker's wait, which takes no lock.
    std::atomic<bool> mHasSong{false};
    std::atomic<uint32_t> mLastWake{0};
};
