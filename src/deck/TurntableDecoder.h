// CTurntableDecoder: the playback engine of one deck or sample-player slot. It owns the deck's
// transport state (play position, speed, pause with its brake and start ramps, pitch, bend, nudge,
// jog, search, cue point and hot cues, the loop with its saved slots, censor, key lock, the control
// modes with the platter hold that scratches the deck, slip with its shadow position) and, on the
// audio thread, renders the deck block by block: it carries out the requests that must happen at an
// exact play position (cue, loop points, censor), shapes the block speed, advances and wraps the
// position, computes one fractional source position per output frame, has the deck buffer copy the
// source frames around them, resamples them, conditions the result (the inverse of the buffer's
// pre-emphasis, with the song and deck gain) and measures the peak levels. A jump crossfades out of
// the audio that was playing, which the buffer keeps as its jump snapshot; key lock reads the audio
// at a rate near 1 and pulls the read position back to the play position at the next onset with a
// long crossfade.
//
// Threads: Render and WakeBufferReader run on the audio thread and only try locks (a busy main lock
// renders silence); the GUI, MIDI and hardware threads call the transport, cue and loop operations,
// which write single fields (atomics) that the next block reads, and take the main lock around
// position changes. The marker lock guards the cue copies, the saved-loop state and the song
// binding; SetSong swaps the song under both locks, so an operation off the audio thread uses the
// song only under the marker lock or through a counted reference taken under it. The song's marker
// records belong to the song, which other decks may hold too: they are read and written under the
// song's own marker lock, taken inside the engine's. The render writes a record only when its tries
// of both marker locks succeed (else at a later block) and announces it by posting the player's
// index, never the song.
// Every work array is allocated at construction; Render never allocates, blocks or logs, and
// talks outward only by posting bus messages.
//
// As a sync participant (CSyncableObject) the engine answers with its song's BPM and its bar phase
// and takes the master's tempo and phase from the sync manager's tick on the audio thread, which it
// carries out only when its main lock is free at once (else at a later tick). Its velocity manager
// turns the rate, reverse and quartz into its speed while it is not in sync. It listens on the bus
// for marker changes and options, the deck flavour also for the loop buttons, jog wheels and knobs
// of decks A and B, and gives the hub its sync mode (kDeckSyncState).
//
// Two flavours: CDeckTurntableDecoder for the four decks and CSamplePlayerDecoder for the
// sample-player slots (cubic resampling, repeat at the song end when the slot asks for it).
#pragma once

#include "core/CountedAtomic.h"
#include "core/Lock.h"
#include "core/MessageReceiver.h"
#include "deck/Resampler.h"
#include "deck/ScratchDynBuffer.h"
#include "deck/SlipModeLogic.h"
#include "deck/SyncableObject.h"
#include "deck/Slicer.h"
#include "deck/VelocityManager.h"
#include "media/SongMarker.h"
#include "userio/UserOutputController.h"

#include <atomic>
#include <cstdint>
#include <limits>

class CBufferReader;
class CSongInfo;
class CVirtualPlayerManager;

class CTurntableDecoder : public CMessageReceiver, public CSyncableObject, public CUserOutputController {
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
    static constexpr int32_t kJogRingSize = 100;
    static constexpr int32_t kCueRecordCount = 5;
    static constexpr int32_t kSavedLoopColour = 3407667;
    static constexpr float kPeakReset = -10000.0f;
    static constexpr float kPeakSilence = -9999.0f;
    // Transport button kinds.
    enum : int32_t { kRewindButton = 1, kFastForwardButton = 2, kForcedSpeedButton = 3, kCensorButton = 4 };

    CTurntableDecoder();
    ~CTurntableDecoder() override;
    CTurntableDecoder(const CTurntableDecoder&) = delete;
    CTurntableDecoder& operator=(const CTurntableDecoder&) = delete;

    // Renders interleaved stereo frames and advances the deck. Audio thread.
    void Render(float* output, int32_t frames);
    // Binds the loaded song, its deck buffer and its reader (all null to detach); under the lock.
    // The loop is cleared, a stopped deck loses its ramps and the cue copies are reloaded.
    void SetSong(CSongInfo* song, CScratchDynBuffer* buffer, CBufferReader* reader);
    // Asks the buffer reader for a refill; gives up when the decoder is busy or there is no deck
    // manager. Audio thread.
    void WakeBufferReader();
    // The bound buffer's read-ahead level (GetReadAheadLevel), 1 without a buffer. Any thread.
    float GetReadAheadLevel() const;
    // The accumulated peak of channel 0 or 1 in dB, reset to -10000 by the read; -10000 while
    // paused; -10001 for another channel.
    float ReadPeakLevel(int32_t channel);
    // Position 0 and a wait for the reader's first audible frame.
    void RewindToStart();
    void SetPositionMs(double ms, bool keepRamp);
    // Sets the position; a deck that is not moving stays silent until it moves again.
    void SeekSeconds(double seconds, bool alreadyLocked, bool slipFollows);
    // Any thread, without a lock: the render only tries the main lock and drops its block while
    // another thread holds it, so a reader that took it (a display, a controller's thread) and
    // lost the processor meanwhile would silence the deck. Read during a block, the value is one the
    // block moves the deck through.
    double GetPositionSeconds() const { return mPlayPosition.load(); }
    // The deck's decoded audio, null without a song. Any thread; the buffer's own reads only try-lock.
    CScratchDynBuffer* GetDecodedAudio() const { return mDecodedAudio.load(std::memory_order_acquire); }
    // The song with a reference the caller releases, or null; taken under the marker lock.
    CSongInfo* AcquireSong();
    // Position and previous position at the time; used to place a freshly loaded song.
    void JumpToMs(double ms);

    // Transport.
    // Play wanted = play, then SetPaused(!play, ...); a play of a deck without a song does nothing.
    void SetPlaying(bool play, bool ramp, bool immediate);
    // The central switch: a ramp brakes a pause over the brake time and starts a play over the
    // start time; immediate changes at once. A held cue or hot cue ignores a pause. Returns the
    // paused state.
    bool SetPaused(bool paused, bool ramp, bool immediate);
    // Immediate play and pause, as the controls that bypass the ramps use them.
    void Play() { SetPaused(false, false, true); }
    void Pause() { SetPaused(true, false, true); }
    bool IsPaused() const { return !mPlaying.load(std::memory_order_relaxed); }
    bool IsPlayWanted() const { return mPlayWanted.load(std::memory_order_relaxed); }
    // With fader start enabled and a song bound: opening plays a paused deck, closing pauses a
    // playing one and returns it to its cue point.
    void FaderStart(bool open);
    // The deck's set speed (1.0 the song's own); halved or doubled by the sync tempo multiple,
    // negative becomes 0; non-finite values are ignored.
    void SetPitch(double rate);
    double GetPitch() const { return mPitch.load(std::memory_order_relaxed); }
    // Adds to the rate (velocity manager, limited) and to the speed.
    void NudgeRate(double delta);
    // The song's BPM, 0 without a song. Any thread: the song is read only when the marker lock and
    // the song field lock are free at once, else the last value read serves.
    double ReadSongBpm();
    // After a reverse change: the speed follows the velocity manager when sync is off and the deck
    // is not locked, or when the manager marks its rate as changed.
    void RefreshSpeedFromVelocity();
    void SetPitchBend(bool pressed, bool up);
    void SetPitchNudge(bool pressed, bool up);
    // Kinds 1 rewind, 2 fast forward, 3 forced speed (value), 4 censor.
    void SetTransportButton(double value, int32_t kind, bool pressed);
    // A jog tick: raises the speed by `delta` for the next 100 blocks.
    void JogNudge(double delta);
    // Knob values: brake time = value x 0.085 s, start time = value x 0.05 s.
    void SetBrakeKnob(double value) { mBrakeTime = value * 0.085; }
    void SetStartKnob(double value) { mStartTime = value * 0.05; }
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
    double GetBrakeFraction() const { return mBrakeFraction; }
    double GetStartRampDeficit() const { return mStartRampDeficit; }
    double GetSearchOffset() const { return mSearchOffset; }

    // --- Control modes, platter hold and scratching (TurntableScratch.cpp) ---------------------
    // The deck follows its software transport (internal mode) or an outside platter position
    // (relative and absolute modes; nothing in this system moves that position). In internal mode
    // the on-screen platter, a jog wheel or a controller's platter hold the deck: while held, each
    // block's speed is the movement of the hold position those controls write (ms of the song),
    // smoothed over the last 64 blocks, or a controller platter's own speed reading. The controls
    // write single fields; the render block reads them under the main lock.
    static constexpr int32_t kHoldRingSize = 64;
    static constexpr int32_t kPlatterRingSize = 1024;
    static constexpr int32_t kTimecodeCounterCount = 1000;
    // On: the deck plays at the platter's mean speed (pauses below 0.1) in its software transport;
    // off: the platter modes. Nothing when unchanged; both clear the brake and start ramps.
    void SetInternalMode(bool on);
    // The thresholds and lead-in of mTimecodeKind (kinds 0 to 3; other kinds keep the profile).
    void ApplyTimecodeProfile();
    // A touch: hold mode 2 (a controller's platter) or 1 (the on-screen platter, a jog wheel); a
    // pending release is dropped.
    void TouchPlatter(bool secondMode);
    // Hold mode 1 from the play position; with `censorStart` the touch position becomes the censor
    // reference, so that a resume request continues where the deck would have been.
    void BeginScratchHold(bool censorStart);
    // Hold mode 2; the controller platter's ring is read afresh.
    void BeginScratchHoldAlt();
    // Ends the hold; the deck spins back up from `startFraction` of its speed over `rampTime` s.
    void ReleasePlatter(double rampTime, double startFraction, bool secondMode);
    // The platter resyncs, only while the platter speed input reports movement: after a pause (A)
    // the deck stands still until the platter has rested for 100 blocks; after a play (B, or
    // `force`d without movement) it plays at its own speed until the platter has kept up with it
    // for 100 blocks.
    void MarkRingResyncA();
    void MarkRingResyncB(bool force);
    // For `holdMs` the held deck plays at its own speed (stands while paused) whatever the platter
    // does.
    void MarkRingTimestamp(double holdMs, bool force);
    // kResetHIDStickerSlip: the drift is forgotten and its correction waits 60000 blocks.
    void ResetStickerDrift();
    bool IsPlatterHeld() const { return mHoldMode1.load(std::memory_order_relaxed); }
    // Read-outs, any thread: the means of the platter's and of the signed block speeds' histories,
    // the speed to show (in internal mode the absolute playback pitch, which sync sets while it
    // holds the deck), the stable speed and the timecode signal's quality (0..1).
    double GetMeanVinylSpeed() const;
    double GetMeanPlaybackSpeed() const;
    double GetDisplaySpeed() const;
    double GetStableSpeed();
    float GetSignalQuality() const;

    std::atomic<bool> mHoldMode1{false};
    std::atomic<bool> mHoldMode2{false};
    // Set by a platter element at its release: the hold hands the deck to a short start ramp once
    // the platter runs forward no faster than the deck.
    std::atomic<bool> mReleasePending{false};
    std::atomic<double> mHoldPosition{0.0};  // ms
    std::atomic<double> mHoldTarget{0.0};    // ms
    std::atomic<double> mHoldStart{0.0};     // ms
    // The controller platter element's inputs: its speed, a drift reset, and its ring of speeds
    // (one writer, the element; one reader, the render block; -1: no index).
    std::atomic<float> mPlatterSpeedInput{0.0f};
    std::atomic<uint8_t> mPlatterReset{0};
    std::atomic<float> mPlatterSpeeds[kPlatterRingSize] = {};
    std::atomic<int32_t> mPlatterWriteIndex{-1};
    std::atomic<int32_t> mPlatterReadIndex{-1};
    // How far one revolution of a controller's platter moves the audio, against a 33 1/3 rpm
    // record: 1.0 at 33 rpm, 1.35 at 45 rpm (the platter controls divide by it).
    std::atomic<double> mPlatterSpeedFactor{1.0};
    // A controller platter lost messages since its last good report.
    std::atomic<bool> mPlatterDropout{false};
    // The platter modes' inputs, which nothing in this system fills: the platter position (s) and
    // the timecode decoder's counters (pairs).
    std::atomic<double> mPlatterPosition{0.0};
    std::atomic<int32_t> mTimecodeCounters[kTimecodeCounterCount] = {};
    // What the timecode decoder would read off the record, which nothing fills either: its position
    // counter (ms), the sample offset of the position within the block, and the record's speed as a
    // ratio to 33 1/3 RPM.
    std::atomic<int32_t> mTimecodePosition{0};
    std::atomic<int32_t> mTimecodeSampleOffset{0};
    std::atomic<double> mRecordSpeed{0.0};
    // The timecode profile: its kind (chosen by the hardware layer), three thresholds (the second is
    // compared with the platter position at a mode change) and the lead-in (s).
    std::atomic<int32_t> mTimecodeKind{0};
    std::atomic<int32_t> mTimecodeThresholds[3] = {963, 900, 1018};
    std::atomic<double> mLeadIn{3.0};
    std::atomic<bool> mPastLeadIn{false};
    // Deck speed x block ms summed while held and playing; a resume request (the waveform's, when a
    // scratch on it ends) makes the next block continue at censor reference + this.
    std::atomic<double> mVirtualAdvance{0.0};
    std::atomic<bool> mResumeRequest{false};
    std::atomic<double> mTimedHoldMs{0.0};
    std::atomic<uint32_t> mTimedHoldStart{0};
    std::atomic<bool> mPlayResync{false};
    std::atomic<bool> mPauseResync{false};
    std::atomic<int32_t> mResyncCount{0};
    // How far (ms) a controller platter has run from the deck, smoothed, and the blocks its
    // correction still waits.
    std::atomic<double> mDrift{0.0};
    std::atomic<double> mSmoothedDrift{0.0};
    std::atomic<int32_t> mDriftSuspension{0};

    // --- Slip (TurntableSlip.cpp) ----------------------------------------------------------------
    // kSlipPlayMode: slip on (the shadow starts here) or off.
    void ToggleSlip();
    // While slip is active the shadow starts again at the position and direction. The caller holds
    // the main lock.
    void SyncSlipPosition();
    bool IsSlipActive() const;
    CSlipModeLogic& GetSlip() { return mSlip; }
    // The deck's slicer, which its render block runs after the advance.
    CSlicer& GetSlicer() { return mSlicer; }

    // Cue points.
    // Main cue: pressed plays from the cue point while held; released pauses back on it.
    void Cue(bool pressed);
    // Hot cue: pressed jumps to the position (and plays a stopped deck while held).
    void HotCue(bool pressed, int32_t positionMs);
    double GetCuePointMs() const { return mCuePointMs; }
    // The next block puts the cue point at its start position.
    void RequestCueSet() { mCueSetRequest = true; }
    // The next block that has a song bound places the deck at the song's end, so that a deck playing
    // backwards goes on through a song just loaded (or goes back to the end of the one it plays).
    void RequestReverseLoad() { mEndSeekRequest = true; }
    // Copies cue slots 0..4 of the song under the marker locks; slots it lacks become empty.
    void ReloadCueRecords();
    const CSongMarker& GetCueRecordCopy(int32_t index) const {
        return mCueRecords[index < 0 || index >= kCueRecordCount ? 0 : index];
    }

    // Loops. Times are milliseconds of the song, -1 unset.
    void RequestLoopIn();
    void RequestLoopOut();
    void SetLoopActive(bool active, bool jump);
    void ClearLoop();
    void AutoLoop(double beats);
    void CarryAutoLoop(const CTurntableDecoder& source);
    double GetLoopBeats() const;
    void SetLoopInEditMode(bool on);
    void SetLoopOutEditMode(bool on);
    void Reloop(bool jump, intptr_t task, bool keep);
    void ExitLoop();
    void DoubleLoop();
    void HalveLoop();
    void ShiftLoop(bool forward);
    // The jog wheel's contribution to the loop point being edited (ms), taken by the next block.
    void AddJogLoopDelta(double ms) { mJogLoopDelta = mJogLoopDelta + ms; }
    // Saved loops: slots 0..9 are the song's loop records, 10 and above its cue records.
    void SelectSavedLoop(int32_t slot);
    void LoadSelectedSavedLoop();
    void StoreLoopInSlot();
    void UpdateSavedLoopState(int32_t slot);
    void DeleteSelectedSavedLoop();
    // Writes the loop into the first saved slot 0..8 that holds none, selects that slot on the player
    // manager and cancels a pending auto loop; the loop stays as it was. The slot, or -1 when all
    // nine hold a loop (then nothing changes).
    int32_t SaveLoopInFreeSlot();
    void SetLoopHold(bool locked);
    bool IsLoopSaved();
    bool IsSavedLoopSet(int32_t slot);
    bool HasLoop() const { return mLoopOut > mLoopIn && mLoopOut > -1.0; }
    bool IsLoopActive() const { return mLoopActive; }
    // Moved by every write, on any thread and by any engine, of what the decks' lamps and displays
    // show of the state counted here (the loop's on/off and its beats, key lock): the output poll
    // asks for those only after it moved. One count for every engine, since the controls that show
    // them register before their deck's engine is made; a write of another engine only costs an ask.
    static inline std::atomic<uint32_t> sShownStateChanges{0};
    bool IsLoopLocked() const { return mLoopLocked; }
    double GetLoopInMs() const { return mLoopIn; }
    double GetLoopOutMs() const { return mLoopOut; }
    double GetLoopTempo();
    // One block's loop wrap (after the advance): the position wraps at the loop end while moving
    // forward and at the loop start while moving backward. Audio thread, under the main lock.
    void WrapLoop(bool jumped);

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

    // The sync participant: called by the sync manager's tick on the audio thread unless noted.
    double GetTempo() override;
    double GetCurrentTempo() override;
    void ApplyTempo() override;
    void ApplyPhase() override;
    bool IsStopped() override { return IsPaused(); }
    bool IsRunning() override { return mPlayWanted.load(std::memory_order_relaxed); }
    bool IsSyncParticipant() override { return true; }
    bool HasGrid() override;
    double GetRunFactor() override { return IsPaused() ? 0.0 : 1.0; }
    double GetBarPhase() override;
    bool IsPlaying() override { return mPlaying.load(std::memory_order_relaxed) && !IsPlatterHeld(); }
    bool CanLeadPhase() override { return !IsPlatterHeld() && !mVelocity.mReverse.load(std::memory_order_relaxed); }
    bool AllowsStoppedForm() override { return !(IsSlipActive() && GetSyncMode() == kBeatSync); }
    // The phase within the bar at a position (s); 0 without a usable grid.
    double BarPhaseAt(double seconds);
    // The bar line nearest to the position; the position itself without a grid.
    double NearestBarPosition(double seconds);
    // kDeckSyncState: the sync mode; null for any other id. GUI thread.
    UserIO_MessageData* GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                       int32_t property) override;
    // Every value is read from the sync state.
    bool OutputValueOnlyReads(int32_t) const override { return true; }
    // The marker and option messages; the deck flavour's loop buttons, jog wheels and knobs.
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

    // What kSongSimpleLoopMarkerChanged carries besides the player index: which manager's player
    // posted it.
    enum PlayerKind : int32_t { kDeckPlayer = 0, kSamplePlayerSlot = 1 };

    CLock mLock;
    CLock mMarkerLock;
    std::atomic<uint8_t> mBusy{0};
    int32_t mDeckId = -1;
    int32_t mPlayerKind = kDeckPlayer;
    // Bound by SetSong under both locks. The audio thread's input reads the buffer's fill level
    // without them; the loop operations use the song under the marker lock.
    std::atomic<CScratchDynBuffer*> mDecodedAudio{nullptr};
    std::atomic<CSongInfo*> mSong{nullptr};
    CBufferReader* mReader = nullptr;
    CResampler mResampler;
    CVelocityManager mVelocity;
    CSlicer mSlicer;
    // Transport: false while paused.
    std::atomic<bool> mPlaying{false};
    // The options the bus sets: loop editing by the platter in relative mode, instant play on the
    // motorised platters.
    std::atomic<bool> mAdjustLoopsWithVinyl{false};
    std::atomic<bool> mInstantPlayback{false};
    // The last song BPM read.
    std::atomic<double> mSongBpm{0.0};
    // The player manager that keeps the selected saved-loop slot of each player (the deck manager for
    // decks, the sample player manager for slots); null: the decoder uses slot 0.
    CVirtualPlayerManager* mPlayerManager = nullptr;
    std::atomic<uint8_t> mFaderStartEnabled{0};
    // Sample-player slots: a stopped slot still renders these frames (counted down by the input).
    std::atomic<uint8_t> mTailFlag{0};
    std::atomic<int32_t> mTailFrames{0};

    // Written under the main lock; the loop operations read them without it.
    std::atomic<double> mPlayPosition{0.0};      // s
    std::atomic<double> mPreviousPosition{0.0};  // s
    double mKeyLockPosition = 0.0;               // s
    std::atomic<double> mCuePointMs{0.0};
    double mOutputSampleRate = 44100.0;
    // The deck's set speed.
    std::atomic<double> mPitch{1.0};
    std::atomic<double> mSpeed{0.0};
    std::atomic<double> mAbsSpeed{0.0};
    double mLastFrameStep = 0.0;
    bool mResync = true;
    // Also set by a render that found the main lock busy.
    std::atomic<bool> mFilterRestart{true};
    bool mFilterCoefficientsStale = false;
    bool mJumpFromCopy = false;
    int32_t mStartAlignment = 0;
    // The reverse-load request (RequestReverseLoad); taken by the next block with a bound song.
    std::atomic<bool> mEndSeekRequest{false};
    std::atomic<bool> mCueSetRequest{false};
    CountedAtomic<bool> mKeyLock{sShownStateChanges, false};
    bool mKeyLockBypass = false;
    bool mKeyLockJump = false;
    double mKeyLockRate = 0.0;
    int32_t mCrossfadeCountdown = 0;
    // Censor held: the deck plays backwards.
    std::atomic<bool> mCensor{false};
    // The software transport; the platter modes clear it.
    std::atomic<bool> mInternalMode{true};
    std::atomic<bool> mRelativeMode{false};
    // The deck moved in the last block; the played check reads it on the GUI thread.
    std::atomic<bool> mMoving{false};
    bool mSeekMute = false;
    std::atomic<bool> mRetrigger{false};
    std::atomic<bool> mSlotSilence{false};
    bool mRepeat = false;
    // The last block had its audio; cleared by a jump or a new song. Render state.
    bool mRenderedSinceJump = false;
    // Sample-player slots: a loop wrap pauses the slot.
    std::atomic<bool> mStopAtLoopEnd{false};
    // The deck manager sets it for every deck; the render reads it.
    std::atomic<float> mDeckGain{1.0f};
    bool mMono = false;
    // Seconds before the end at which kSongApproachingFinish is posted (with the player's index and
    // kind); negative: not posted. Relay mode sets it on the decks.
    std::atomic<double> mFinishWarningSeconds{-1.0};
    // How often a reader wake was asked for (diagnostics).
    std::atomic<int32_t> mReaderWakes{0};
    // Times the deck, playing on from audio it had, found the next frames not yet decoded and
    // rendered silence instead (a dropout the listener hears). A load or a jump, after which the
    // first blocks may still be on their way, starts the count's watch afresh.
    std::atomic<int32_t> mStarvedCount{0};

    // The meters read (and reset) the peaks on their own thread.
    std::atomic<float> mAccumulatedPeak[2] = {kPeakReset, kPeakReset};
    std::atomic<float> mBlockPeak[2] = {kPeakReset, kPeakReset};

    // Transport fields written by the controls and read once per block.
    std::atomic<bool> mPlayWanted{false};
    std::atomic<double> mBrakeFraction{0.0};
    std::atomic<double> mBrakeTime{0.4};  // s
    std::atomic<double> mStartTime{0.0};  // s
    std::atomic<double> mStartRampTime{0.0};
    std::atomic<double> mStartRampDeficit{0.0};
    // Set by the on-screen platter when it is held still; brakes once older than 200 ms.
    std::atomic<bool> mStopRequest{false};
    std::atomic<uint32_t> mStopRequestTime{0};
    std::atomic<bool> mNudgePressed{false};
    std::atomic<bool> mNudgeUp{false};
    std::atomic<double> mNudgeAccelerator{0.00001};
    std::atomic<bool> mBendPressed{false};
    std::atomic<bool> mBendUp{false};
    std::atomic<double> mBendAmount{0.0};
    double mBendStep = 0.0001;
    std::atomic<bool> mJogPending{false};
    std::atomic<double> mJogDelta{0.0};
    std::atomic<bool> mRewindHeld{false};
    std::atomic<bool> mFastForwardHeld{false};
    std::atomic<double> mSearchOffset{0.0};
    std::atomic<bool> mForcedSpeedOn{false};
    std::atomic<double> mForcedSpeed{0.0};
    std::atomic<uint32_t> mLastRateChange{0};

    // Cue state.
    std::atomic<bool> mCueHeld{false};
    std::atomic<bool> mHotCuePlay{false};

    // Loop state (ms).
    std::atomic<double> mLoopIn{-1.0};
    std::atomic<double> mLoopOut{-1.0};
    double mPreviousLoopIn = -1.0;
    double mPreviousLoopOut = -1.0;
    CountedAtomic<bool> mLoopActive{sShownStateChanges, false};
    std::atomic<bool> mLoopSetting{false};
    std::atomic<bool> mLoopInRequest{false};
    std::atomic<bool> mLoopOutRequest{false};
    std::atomic<bool> mLoopInEdit{false};
    std::atomic<bool> mLoopOutEdit{false};
    std::atomic<double> mJogLoopDelta{0.0};
    std::atomic<bool> mWrapPending{false};
    std::atomic<bool> mForwardLatch{false};
    std::atomic<bool> mBackwardLatch{false};
    std::atomic<double> mRequestedBeats{0.0};
    CountedAtomic<double> mCurrentBeats{sShownStateChanges, 0.0};
    std::atomic<double> mAutoLoopAnchor{-1.0};
    // The song's record of the selected saved loop, and the loop as it was when it was locked.
    std::atomic<CSongMarker*> mSelectedRecord{nullptr};
    std::atomic<double> mLockedLoopIn{-1.0};
    std::atomic<double> mLockedLoopOut{-1.0};
    std::atomic<bool> mLoopLocked{false};
    std::atomic<int32_t> mNextSlot{-1};
    std::atomic<bool> mNextSlotPending{false};
    // The play position (ms) the last wrap check saw.
    double mLastLoopWrapMs = 0.0;
    // Where a loop in and a loop out were asked for (s): the start of the first block that saw the
    // request, kept until the request is carried out; not a number when none waits. A loop point
    // snaps to an onset only while no other thread holds the buffer, so a request made while one
    // does waits for a later block and snaps from here. Audio thread.
    double mLoopInAskedAt = std::numeric_limits<double>::quiet_NaN();
    double mLoopOutAskedAt = std::numeric_limits<double>::quiet_NaN();

    // Censor state; the reference (ms) is written under the sync lock.
    std::atomic<double> mCensorReferenceMs{0.0};
    std::atomic<bool> mCensorStartRequest{false};
    std::atomic<bool> mCensorEndRequest{false};
    std::atomic<bool> mReturnToAbsolute{false};

    // --- What the central controller sets: on-screen transport, vinyl setup ------------------------
    // Written on the GUI thread with single stores; the audio thread reads them without a lock. Of
    // these only the resampler mode, the internal speed and the mode switch change the sound so far;
    // the others wait for the vinyl-control input and the mixer's balance stage, which read them.
    //
    // (The mode switch itself, SetInternalMode, and GetMeanPlaybackSpeed are with the platter above.)
    // The on-screen transport's signed speed: its size becomes the rate (SetPitch), its sign the
    // velocity manager's reverse, and the speed follows at once.
    void SetInternalSpeed(double speed);
    // The signed set speed (GetPitch): negative plays backwards.
    double GetInternalSpeed() const { return GetPitch(); }
    // Stamps now as the time of the last input activity.
    void StampActivity();
    // Starts a fresh estimate of the input's noise level.
    void ResetTimingStats() { mEstimatingNoise.store(true, std::memory_order_relaxed); }
    // Both high-quality-resampler fields: the flag and the resampler mode (table sinc, else cubic).
    void SetHighQualityResampler(bool on);

    std::atomic<bool> mActivityStamped{false};
    std::atomic<uint32_t> mActivityTime{0};  // ms
    // Noise floor of the vinyl input: the energy of the threshold sample (n x n for a level of
    // n / 32768), the estimated level (linear, 1.0 full scale) and whether an estimate runs.
    std::atomic<double> mNoiseFloorEnergy{0.0};
    std::atomic<float> mEstimatedNoiseLevel{0.0f};
    std::atomic<bool> mEstimatingNoise{false};
    std::atomic<bool> mVinylCorrection{false};
    std::atomic<float> mVinylWheelSpeed{0.0f};
    std::atomic<bool> mReverseScroll{false};
    // The braking knob's rate and the braking value in use, which never exceeds it; both start at
    // the rate of the knob's top (30.001).
    std::atomic<double> mBrakingRate{30.001};
    std::atomic<double> mBrakingValue{30.001};
    // Where a vinyl-controlled deck starts in its song (s).
    std::atomic<double> mStartOffsetSeconds{0.0};
    std::atomic<int32_t> mHighQualityResampler{1};
    // Fader start armed: the next fader opening starts the deck (mFaderStartEnabled is the option).
    std::atomic<bool> mFaderStartArmed{false};
    // Balance gains, left and right, and mid and side.
    std::atomic<float> mBalanceGains[2] = {1.0f, 1.0f};
    std::atomic<float> mMidSideGains[2] = {1.0f, 1.0f};

protected:
    // Render step: the slicer moves the position after the advance, with the song's grid when the
    // marker and grid locks are free at once (a busy marker lock skips the step). Audio thread.
    void RunSlicer(CScratchDynBuffer* buffer);
    // Render step: takes a pending instant-double copy that names this deck. Audio thread.
    void TakeInstantDouble();
    // Takes the selected slot's record as the loop; false when the engine's or the song's marker
    // lock is busy (the audio thread only tries them).
    bool TakeSelectedSlot(bool tryOnly);
    int32_t SelectedSlot() const;

private:
    // A counted reference on a song for an operation off the audio thread that uses it after
    // leaving the marker lock: the load that replaces the song cannot free it meanwhile.
    class SongReference {
    public:
        // Adds a reference to the song (none for null).
        explicit SongReference(CSongInfo* song);
        ~SongReference();
        SongReference(const SongReference&) = delete;
        SongReference& operator=(const SongReference&) = delete;
        CSongInfo* get() const { return mSong; }
        CSongInfo* operator->() const { return mSong; }
        explicit operator bool() const { return mSong != nullptr; }

    private:
        CSongInfo* mSong;
    };
    // A saved-loop record write the render owes: made under the marker locks, which the render only
    // tries, so a busy lock puts it off to a later block. Render state, guarded by the main lock.
    struct RecordWrite {
        CSongMarker* record = nullptr;  // null: none owed
        int32_t start = -1;
        int32_t end = -1;
        bool announce = false;
    };
    enum class EditedPoint : uint8_t { kNone, kIn, kOut };

    // A reference on the song, taken under the marker lock.
    SongReference HoldSong();
    // The position change of SetPositionMs; the main lock is held.
    void MoveToLocked(double ms, bool keepRamp);
    // The sync tick's position change: only when the main lock is free at once. Audio thread.
    bool TryMoveTo(double seconds);
    // The song's tempo, read under the marker lock; 0 without a song.
    double SongTempo();
    // Carries out the owed record write and the owed sync of the jog-edited loop point when the
    // engine's and the song's marker locks are free. Audio thread, under the main lock.
    void WriteOwedRecords();
    // Posts kSongSimpleLoopMarkerChanged with the player's index. Audio thread.
    void PostLoopMarkerChanged();
    void RenderBlock(float* output, int32_t frames);
    // Render step 8: the block speed from the set speed, the ramps, nudge, jog, bend, search,
    // forced speed and censor.
    double BlockSpeed(double t, bool songBound);
    // Render step 6: loop points of the block start, then the jog edit of a loop point.
    void EditLoopPoints();
    // Render step 12: loop in and out requests and auto loops at the block's start position.
    void ApplyLoopRequests();
    // Render steps 10 and 14.
    void ApplyCensorRequests();
    // The onset nearest to `seconds` within `window`, else `seconds`. False, with `seconds` left
    // alone, while another thread holds the buffer: whether there is an onset is not known yet.
    bool SnapToOnset(double& seconds, double window, double ignoreBeforeMs);
    void SetLoopEditMode(bool outPoint, bool on);
    // Loop off, its points, requests, edits and beats cleared.
    void ResetLoopState();
    // Writes the loop into the selected slot (0..8; 0 without a manager).
    void WriteSelectedSlot();
    void SetCensorReference(double ms);
    // The key-lock rate for the block speed s; sets the resync flag when the audio starts following
    // the speed.
    double KeyLockRate(double s);
    void TrackKeyLockPosition(double s, double k);
    void PostEndOfSong(double length);
    void ResampleInto(const float* left, const float* right, int64_t start, int32_t frames, float* out,
                      double offset);
    void CrossfadeBlocks(const float* previous, float* output, int32_t frames);
    void ClearBlock(float* output, int32_t frames);

    // --- Platter hold and slip in the render block (TurntableScratch.cpp, TurntableSlip.cpp) ----
    // A controller with motorised platters is connected (they report their own speed).
    static bool MotorisedPlatterConnected();
    // The hold path runs this block: hold mode 1, or hold mode 2 while a controller is connected.
    bool HoldPathRuns() const;
    // Render step 8 while held: the block speed from the hold position's movement.
    double HoldSpeed(double t);
    // The average of the hold ring, newest entry first; a far entry limits it to the newest ones.
    double AverageHoldRing(int32_t newest) const;
    double MeanOfHoldAverages() const;
    // The controller platter's reading for the hold speed v.
    double ReadHoldSpeed(double v, double tMs);
    // Moves the deck back towards a controller platter that it has run away from.
    void CorrectStickerDrift(double v);
    // The hold start, target and position at `ms`; the next block fills both rings with it.
    void StartHoldAt(double ms);
    void ClearDrift();
    // Render step 27: the shadow runs on; the deck returns to it when every departure has ended.
    void AdvanceSlip(double s, double t);
    // The sync tick's phase correction: the position moves, or the shadow while the deck is away
    // from it; false when the main lock is busy. Audio thread.
    bool TryPhaseShift(double seconds);

    // Hold state, the render block's own (the rings start afresh when mHoldRefill is set).
    std::atomic<bool> mHoldRefill{false};
    double mHoldRing[kHoldRingSize] = {};
    double mHoldAverages[kHoldRingSize] = {};
    int32_t mHoldIndex = 0;
    double mPreviousSmoothed = 0.0;
    double mPreviousHoldSpeed = 0.0;
    float mAcceleration = 0.0f;
    int32_t mLagCounter = -8;
    int32_t mStillCounter = 0;
    int32_t mRepeatCounter = 0;
    double mPreviousPlatterPosition = 0.0;
    // The platter's speed history with its next write index; zeros in this system, where no
    // platter position moves.
    std::atomic<double> mVinylSpeeds[kSpeedHistorySize] = {};
    std::atomic<int32_t> mVinylSpeedIndex{0};
    std::atomic<double> mDisplayStableSpeed{0.0};

    RecordWrite mOwedRecordWrite;
    // The jog moved a loop point that the selected record follows in coarse steps; the check is
    // owed until the marker locks are free. Render state, guarded by the main lock.
    EditedPoint mOwedEditSync = EditedPoint::kNone;
    float mC1 = 0.0f;
    float mC3 = 0.0f;
    FilterState mFilter;
    FilterState mSecondFilter;
    // Read by the speed read-outs on other threads.
    std::atomic<double> mSpeedHistory[kSpeedHistorySize] = {};
    std::atomic<double> mAbsSpeedHistory[kSpeedHistorySize] = {};
    int32_t mSpeedHistoryIndex = 0;
    double mStableSpeed = 0.0;
    double mJogRing[kJogRingSize] = {};
    int32_t mJogIndex = 0;
    double mPositions[kMaxBlockFrames + 39] = {};
    float mLeft[kSourceFrames] = {};
    float mRight[kSourceFrames] = {};
    float mSecondBlock[2 * kMaxBlockFrames] = {};
    float mCrossfadeTable[kCrossfadeTableSize] = {};
    CSongMarker mCueRecords[kCueRecordCount];

    // Declared last: it joins the bus when it is built and reads the fields above.
    CSlipModeLogic mSlip{*this};
};

// A deck's engine; its player manager is the deck manager. It joins the sync manager, registers its
// sync state with the hub and takes the loop buttons, jog wheels and knobs of its deck (A or B).
class CDeckTurntableDecoder : public CTurntableDecoder {
public:
    explicit CDeckTurntableDecoder(int32_t deckId);
    ~CDeckTurntableDecoder() override;
    bool OnMessage(int32_t id, intptr_t p, intptr_t q) override;

private:
    // The loop message of this deck: the A form for deck 0, the B form for deck 1.
    bool Is(int32_t id, int32_t a, int32_t b) const { return (mDeckId == 0 && id == a) || (mDeckId == 1 && id == b); }
    // SaveLoopInFreeSlot, and the deck's loop panel is told which slot took the loop.
    void SaveIntoFreeSlot();
    bool InInternalOrRelativeModeWithSong() const;
};

// A sample-player slot's engine: cubic resampling; repeats its song when the slot asks for it.
class CSamplePlayerDecoder : public CTurntableDecoder {
public:
    explicit CSamplePlayerDecoder(int32_t slot);
};
