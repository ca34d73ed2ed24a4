// CTurntableDecoder: the playback engine of one deck or sample-player slot. It owns the deck's
// transport state (play position, speed, pause, cue point, key lock) and, on the audio thread,
// renders the deck block by block: it advances the position, computes one fractional source
// position per output frame, has the deck buffer copy the source frames around them, resamples
// them, conditions the result (the inverse of the buffer's pre-emphasis, with the song and deck
// gain) and measures the peak levels. A jump crossfades out of the audio that was playing, which
// the buffer keeps as its jump snapshot; key lock reads the audio at a rate near 1 and pulls the
// read position back to the play position at the next onset with a long crossfade.
//
// Threads: Render and WakeBufferReader run on the audio thread and only try the main lock (a busy
// lock renders silence); the GUI, MIDI and hardware threads take it around position changes. Every
// work array is allocated at construction; Render never allocates, blocks or logs, and talks
// outward only by posting bus messages.
//
// Two flavours: CDeckTurntableDecoder for the four decks and CSamplePlayerDecoder for the
// sample-player slots (cubic resampling, repeat at the song end when the slot asks for it).
#pragma once

#include "core/Lock.h"
#include "deck/Resampler.h"
#include "deck/ScratchDynBuffer.h"
#include "deck/SyncableObject.h"

#include <atomic>
#include <cstdint>

class CBufferReader;
class CSongInfo;

class CTurntableDecoder : public CSyncableObject {
public:
    // The most frames one block renders; longer calls are rendered in blocks of this size.
    static constexpr int32_t kMaxBlockFrames = 64;
    // The largest source step per output frame; keeps the source window small.
    static constexpr double kMaxFrameStep = 39.4;
    // Source frames of margin on each side of a block's positions.
    static constexpr int32_t kSourceMargin = 11;
    // Enough for a block of kMaxBlockFrames at the step limit plus the margins.
    static constexpr int32_t kSourceFrames = 2600;
    static constexpr double kMaxSpeed = 20.0;
    static constexpr int32_t kCrossfadeTableSize = 4096;
    static constexpr int32_t kLongCrossfadeBlocks = 64;
    static constexpr int32_t kSpeedHistorySize = 1000;
    static constexpr float kPeakReset = -10000.0f;
    static constexpr float kPeakSilence = -9999.0f;

    CTurntableDecoder();
    ~CTurntableDecoder() override;
    CTurntableDecoder(const CTurntableDecoder&) = delete;
    CTurntableDecoder& operator=(const CTurntableDecoder&) = delete;

    // Renders interleaved stereo frames and advances the deck. Audio thread.
    void Render(float* output, int32_t frames);
    // Binds the loaded song, its deck buffer and its reader (all null to detach); under the lock.
    void SetSong(CSongInfo* song, CScratchDynBuffer* buffer, CBufferReader* reader);
    // Asks the buffer reader for a refill; gives up when the decoder is busy or there is no deck
    // manager. Audio thread.
    void WakeBufferReader();
    // The accumulated peak of channel 0 or 1 in dB, reset to -10000 by the read; -10000 while
    // paused; -10001 for another channel.
    float ReadPeakLevel(int32_t channel);
    // Position 0 and a wait for the reader's first audible frame.
    void RewindToStart();
    void SetPositionMs(double ms, bool keepRamp);
    // Sets the position; a deck that is not moving stays silent until it moves again.
    void SeekSeconds(double seconds, bool alreadyLocked, bool slipFollows);
    double GetPositionSeconds();
    // With fader start enabled: opening plays the deck, closing pauses it and returns it to its
    // cue point; otherwise nothing.
    void FaderStart(bool open);

    // Transport. Play and pause are the sync part's running flag.
    void Play() { mPlaying.store(true, std::memory_order_relaxed); }
    void Pause() { mPlaying.store(false, std::memory_order_relaxed); }
    bool IsPaused() const { return !IsPlaying(); }
    // The deck's set speed (1.0 the song's own); non-finite values are ignored.
    void SetPitch(double speed);
    double GetPitch() const { return mPitch.load(std::memory_order_relaxed); }
    void SetKeyLock(bool on) { mKeyLock.store(on, std::memory_order_relaxed); }
    // The speed of the last rendered block, clamped to -20..20.
    double GetSpeed() const { return mSpeed.load(std::memory_order_relaxed); }
    // The rate the audio was read at in the last block (key lock changes it).
    double GetKeyLockRate() const { return mKeyLockRate; }
    double GetKeyLockPosition() const { return mKeyLockPosition; }
    // The source positions of the last block's frames.
    const double* GetFramePositions() const { return mPositions; }
    float GetBlockPeak(int32_t channel) const { return mBlockPeak[channel & 1]; }
    int32_t GetCrossfadeCountdown() const { return mCrossfadeCountdown; }

    // Conditioning of one block in place (per channel: the low-pass difference, then the shelf).
    // `restart` starts the states from the block's first frame. States that would become non-finite
    // keep their previous value, and a non-finite output sample becomes 0, so that one bad sample
    // can neither stick nor travel on into the mixer.
    struct FilterState {
        float low[2] = {0.0f, 0.0f};
        float shelf[2] = {0.0f, 0.0f};
    };
    static void ConditionOutput(float* block, int32_t frames, FilterState& state, bool restart, float c1, float c3,
                                float gain);

    CLock mLock;
    std::atomic<uint8_t> mBusy{0};
    int32_t mDeckId = -1;
    CScratchDynBuffer* mDecodedAudio = nullptr;
    CSongInfo* mSong = nullptr;
    CBufferReader* mReader = nullptr;
    CResampler mResampler;
    std::atomic<uint8_t> mFaderStartEnabled{0};
    // Sample-player slots: a stopped slot still renders these frames (counted down by the input).
    std::atomic<uint8_t> mTailFlag{0};
    std::atomic<int32_t> mTailFrames{0};

    double mPlayPosition = 0.0;      // s
    double mPreviousPosition = 0.0;  // s
    double mKeyLockPosition = 0.0;   // s
    double mCuePointMs = 0.0;
    double mOutputSampleRate = 44100.0;
    std::atomic<double> mPitch{1.0};
    std::atomic<double> mSpeed{0.0};
    double mAbsSpeed = 0.0;
    double mLastFrameStep = 0.0;
    bool mResync = true;
    bool mFilterRestart = true;
    bool mFilterCoefficientsStale = false;
    bool mJumpFromCopy = false;
    int32_t mStartAlignment = 0;
    bool mEndSeekRequest = false;
    bool mCueSetRequest = false;
    std::atomic<bool> mKeyLock{false};
    bool mKeyLockBypass = false;
    bool mKeyLockJump = false;
    double mKeyLockRate = 0.0;
    int32_t mCrossfadeCountdown = 0;
    bool mCensor = false;
    // The software transport; the platter modes clear it.
    bool mInternalMode = true;
    bool mMoving = false;
    bool mSeekMute = false;
    std::atomic<bool> mRetrigger{false};
    std::atomic<bool> mSlotSilence{false};
    bool mRepeat = false;
    float mDeckGain = 1.0f;
    bool mMono = false;
    // Seconds before the end at which kSongApproachingFinish is posted; 0: not posted.
    double mFinishWarningSeconds = 0.0;
    // How often a reader wake was asked for (diagnostics).
    std::atomic<int32_t> mReaderWakes{0};

    float mAccumulatedPeak[2] = {kPeakReset, kPeakReset};
    float mBlockPeak[2] = {kPeakReset, kPeakReset};

private:
    void RenderBlock(float* output, int32_t frames);
    // The key-lock rate for the block speed s; sets the resync flag when the audio starts following
    // the speed.
    double KeyLockRate(double s);
    void TrackKeyLockPosition(double s, double k);
    void PostEndOfSong(double length);
    void ResampleInto(const float* left, const float* right, int64_t start, int32_t frames, float* out,
                      double offset);
    void CrossfadeBlocks(const float* previous, float* output, int32_t frames);
    void ClearBlock(float* output, int32_t frames);

    float mC1 = 0.0f;
    float mC3 = 0.0f;
    FilterState mFilter;
    FilterState mSecondFilter;
    double mSpeedHistory[kSpeedHistorySize] = {};
    int32_t mSpeedHistoryIndex = 0;
    double mStableSpeed = 0.0;
    double mPositions[kMaxBlockFrames + 39] = {};
    float mLeft[kSourceFrames] = {};
    float mRight[kSourceFrames] = {};
    float mSecondBlock[2 * kMaxBlockFrames] = {};
    float mCrossfadeTable[kCrossfadeTableSize] = {};
    double mLastLoopWrapMs = 0.0;
};

// A deck's engine.
class CDeckTurntableDecoder : public CTurntableDecoder {
public:
    explicit CDeckTurntableDecoder(int32_t deckId) { mDeckId = deckId; }
};

// A sample-player slot's engine: cubic resampling; repeats its song when the slot asks for it.
class CSamplePlayerDecoder : public CTurntableDecoder {
public:
    explicit CSamplePlayerDecoder(int32_t slot) {
        mDeckId = slot;
        mResampler.mMode.store(CResampler::kCubic, std::memory_order_relaxed);
    }
};
