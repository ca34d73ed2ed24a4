#include "deck/TurntableDecoder.h"

#include "MessageIds.h"
#include "core/AtomicMax.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/InstantDoublesManager.h"
#include "deck/SamplePlayerManager.h"
#include "deck/SyncManager.h"
#include "media/BufferReader.h"
#include "media/SongInfo.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

// Positions far outside any song would overflow the frame arithmetic.
constexpr double kFrameLimit = 1.0e9;

float ToDb(float square) { return square > 0.0f ? 10.0f * std::log10(square) : CTurntableDecoder::kPeakSilence; }

float Coefficient(double corner, double rate) {
    return rate > 0.0 ? static_cast<float>(std::atan(corner / rate) / std::numbers::pi) : 0.0f;
}

float SettleState(float state, float previous) {
    if (!std::isfinite(state)) return previous;
    return std::fabs(state) < 2e-32f ? 0.0f : state;
}

// What every engine receives.
constexpr int32_t kDecoderMessages[] = {kSongMarkerChanged, kAdjustLoopsWithVinylButton, kNS7InstantPlayback,
                                        kResetHIDStickerSlip};
// What a deck's engine receives besides: the loop buttons, jog wheels and knobs of decks A and B.
constexpr int32_t kDeckMessages[] = {
    kReloopButtonA,   kReloopButtonB,   kReloopStartButtonA, kReloopStartButtonB, kReloopToggleButtonA,
    kReloopToggleButtonB, kInAdjustButtonA, kInAdjustButtonB, kOutAdjustButtonA, kOutAdjustButtonB,
    kPreviousLoopA,   kPreviousLoopB,   kNextLoopA,          kNextLoopB,          kIncrementLoopA,
    kIncrementLoopB,  kClearLoopA,      kClearLoopB,         kLockLoopA,          kLockLoopB,
    kSaveLoopA,       kSaveLoopB,       kJogWheelInA,        kJogWheelInB,        kJogWheelOutA,
    kJogWheelOutB,    kStartTimeKnobA,  kStartTimeKnobB,     kBrakingKnobA,       kBrakingKnobB};

}  // namespace

bool CTurntableDecoder::MotorisedPlatterConnected() {
    return LayoutModeIs(kNumarkNS7Mode) || LayoutModeIs(kNumarkNK14Mode);
}

CTurntableDecoder::CTurntableDecoder() {
    for (int32_t i = 0; i < kCrossfadeTableSize; ++i)
        mCrossfadeTable[i] =
            i < 3584 ? 1.0f : static_cast<float>(0.5 + 0.5 * std::cos((i - 3584) * std::numbers::pi / 512.0));
    mC1 = Coefficient(987.9474005490447, mOutputSampleRate);
    mC3 = Coefficient(39517.89602196179, mOutputSampleRate);
    ApplyTimecodeProfile();
    for (int32_t id : kDecoderMessages) SubscribeInternalMessage(id, this);
    // From here on the audio callback's velocity passes read this engine.
    mVelocity.SetOwner(this);
}

CTurntableDecoder::~CTurntableDecoder() {
    // Nothing reaches the engine any more once these return: the sync tick and the velocity passes
    // wait for their lists, the bus for calls in flight.
    mSlip.Detach();
    LeaveSync();
    mVelocity.SetOwner(nullptr);
    GetVelocityManagers().Remove(&mVelocity);
    for (int32_t id : kDecoderMessages) UnsubscribeInternalMessage(id, this);
}

CDeckTurntableDecoder::CDeckTurntableDecoder(int32_t deckId) {
    mDeckId = deckId;
    mPlayerManager = gDeckManager;
    for (int32_t id : kDeckMessages) SubscribeInternalMessage(id, this);
    JoinSync();
    RegisterUserOutputController(kDeckSyncState, this, deckId, kDefaultDecks);
}

CDeckTurntableDecoder::~CDeckTurntableDecoder() {
    LeaveSync();
    UnregisterUserOutputController(kDeckSyncState, this);
    for (int32_t id : kDeckMessages) UnsubscribeInternalMessage(id, this);
}

CSamplePlayerDecoder::CSamplePlayerDecoder(int32_t slot) {
    mDeckId = slot;
    mPlayerKind = kSamplePlayerSlot;
    mPlayerManager = gSamplePlayerManager;
    mResampler.mMode.store(CResampler::kCubic, std::memory_order_relaxed);
}

void CTurntableDecoder::SetPitch(double rate) {
    if (!std::isfinite(rate)) return;
    // A deck locked in sync whose tempo is changed from here asks the sync manager to make the new
    // tempo the master tempo.
    const int32_t mode = GetSyncMode();
    if (IsLocked() && (mode == kTempoSync || mode == kBeatSync) && rate > 0.0) {
        const double tempo = GetTempo();
        if (tempo > 0.0) RequestTempo(rate * tempo);
    }
    if (IsOrWasLocked()) {
        if (IsMultipleOne())
            rate *= 0.5;
        else if (IsMultipleTwo())
            rate *= 2.0;
    }
    if (rate < 0.0) rate = 0.0;
    if (rate != mVelocity.mRate.load(std::memory_order_relaxed)) {
        // A running rate ramp of the sync layer keeps running towards the new rate.
        if (mVelocity.IsTargetAway()) {
            mVelocity.mTargetRate = rate;
        } else {
            mVelocity.mQuartz = false;
            mVelocity.mRate = rate;
            mVelocity.mTargetRate = rate;
            mVelocity.OnRateChanged();
        }
    }
    mPitch.store(rate, std::memory_order_relaxed);
    mLastRateChange = platform::MillisecondClock();
}

void CTurntableDecoder::NudgeRate(double delta) {
    if (!std::isfinite(delta)) return;
    mVelocity.NudgeRate(delta);
    mPitch.store(mPitch.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
    mAbsSpeed = std::fabs(mPitch.load(std::memory_order_relaxed));
    mLastRateChange = platform::MillisecondClock();
}

void CTurntableDecoder::RefreshSpeedFromVelocity() {
    if ((!IsSyncOn() && !IsLocked()) || mVelocity.mQuartz.load(std::memory_order_relaxed)) {
        mPitch.store(mVelocity.GetSignedRate(), std::memory_order_relaxed);
        mAbsSpeed = std::fabs(mPitch.load(std::memory_order_relaxed));
    }
}

bool CTurntableDecoder::SetPaused(bool paused, bool ramp, bool immediate) {
    const bool old = IsPaused();
    if (mCueHeld) {
        // The held cue plays the deck; a play takes it over, a pause waits for the release.
        if (!paused) {
            mPlaying = true;
            mCueHeld = false;
            MarkRingResyncB(false);
        }
    } else if (mHotCuePlay && !IsSlipActive()) {
        if (!paused) {
            mPlaying = true;
            mHotCuePlay = false;
            MarkRingResyncB(false);
        }
    } else if (immediate) {
        mBrakeFraction = 0.0;
        mStartRampDeficit = 0.0;
        mPlaying = !paused;
        if (paused)
            MarkRingResyncA();
        else
            MarkRingResyncB(false);
    } else if (paused != old) {
        if (!ramp || mHoldMode1 || mHoldMode2) {
            mBrakeFraction = 0.0;
            mStartRampDeficit = 0.0;
        } else if (paused) {
            mBrakeFraction = 1.0;
        } else {
            mStartRampTime = mStartTime.load();
            if (mStartRampTime != 0.0) mStartRampDeficit = 1.0;
        }
        // A play with its ramp lets go of a jog wheel's or on-screen platter's hold.
        if (!paused && ramp) mHoldMode1 = false;
        if (!paused) {
            // A motorised platter set to play at once is followed from its first turn.
            if (mStartTime == 0.0 && MotorisedPlatterConnected() && mInstantPlayback)
                MarkRingResyncB(true);
            else
                mPlayResync = false;
        }
        mPlaying = !paused;
    } else if (!paused) {
        MarkRingResyncB(false);
    }
    if (IsPaused()) mPlayWanted = false;
    if (old && !IsPaused() && IsSlipActive()) mSlip.NotePlayStarted();
    return IsPaused();
}

void CTurntableDecoder::SetPlaying(bool play, bool ramp, bool immediate) {
    // A deck without a song has nothing to play: a play leaves it standing, so that nothing shows it
    // playing (its play buttons stay dark). A pause still stops it.
    if (play && !mSong.load(std::memory_order_acquire)) return;
    mPlayWanted = play;
    SetPaused(!play, ramp, immediate);
}

void CTurntableDecoder::SetPitchBend(bool pressed, bool up) {
    if (pressed) {
        if (!mBendPressed) mBendAmount = 0.0;
        mBendPressed = true;
        mBendUp = up;
    } else if (up == mBendUp.load()) {
        // Only the button that bends ends the bend.
        mBendPressed = false;
        mBendAmount = 0.0;
    }
}

void CTurntableDecoder::SetPitchNudge(bool pressed, bool up) {
    if (pressed != mNudgePressed.load() && !LayoutModeIs(kDisconnectedMode)) {
        if (pressed) mNudgeAccelerator = 0.0;
        mNudgePressed = pressed;
    }
    mNudgeUp = up;
}

void CTurntableDecoder::SetTransportButton(double value, int32_t kind, bool pressed) {
    switch (kind) {
        case kRewindButton: mRewindHeld = pressed; break;
        case kFastForwardButton: mFastForwardHeld = pressed; break;
        case kForcedSpeedButton:
            mForcedSpeed = std::isfinite(value) ? value : 0.0;
            mForcedSpeedOn = pressed;
            break;
        case kCensorButton:
            if (pressed == mCensor.load()) break;
            if (!mInternalMode && !mRelativeMode) {
                if (pressed) {
                    PostBusMessage(kRelativeModeDeck, reinterpret_cast<intptr_t>(this));
                    mReturnToAbsolute = true;
                }
            } else if (!pressed && mRelativeMode && mReturnToAbsolute) {
                PostBusMessage(kAbsoluteModeDeck, reinterpret_cast<intptr_t>(this));
                mReturnToAbsolute = false;
            } else {
                mReturnToAbsolute = false;
            }
            mCensor = pressed;
            mCensorStartRequest = pressed;
            mCensorEndRequest = !pressed;
            break;
        default: break;
    }
    if (!mRewindHeld && !mFastForwardHeld) mSearchOffset = 0.0;
}

void CTurntableDecoder::JogNudge(double delta) {
    if (!std::isfinite(delta)) return;
    mJogDelta = mJogDelta + delta;
    mJogPending = true;
}

void CTurntableDecoder::JumpToMs(double ms) {
    if (!std::isfinite(ms)) return;
    CLockGuard guard(mLock);
    mPlayPosition = mPreviousPosition = ms / 1000.0;
    mResync = true;
    mFilterRestart = true;
}

CTurntableDecoder::SongReference::SongReference(CSongInfo* song) : mSong(song) {
    if (mSong) mSong->AddRef();
}

CTurntableDecoder::SongReference::~SongReference() {
    if (mSong) mSong->Release();
}

void CTurntableDecoder::SetSong(CSongInfo* song, CScratchDynBuffer* buffer, CBufferReader* reader) {
    // The audio thread reads the song's marker records: they exist before it can reach the song.
    if (song) song->PrepareMarkers();
    {
        CLockGuard guard(mLock);
        {
            // The loop operations use the song under the marker lock: once this swap is done, none
            // of them holds the previous song unless it took a reference on it.
            CLockGuard markers(mMarkerLock);
            mDecodedAudio = buffer;
            mReader = reader;
            mSong = song;
            // The selected record and the record writes owed belonged to the previous song.
            mSelectedRecord = nullptr;
            mOwedRecordWrite = RecordWrite();
            mOwedEditSync = EditedPoint::kNone;
        }
        mAccumulatedPeak[0] = mAccumulatedPeak[1] = kPeakReset;
        mBlockPeak[0] = mBlockPeak[1] = kPeakReset;
        mResync = true;
        mFilterRestart = true;
        mFilterCoefficientsStale = true;
        mCuePointMs = 0.0;
        if (reader) reader->mCuePointMs = 0.0;
        mCrossfadeCountdown = 0;
        mKeyLockPosition = mPlayPosition.load();
        ClearDrift();
        // A new song starts the shadow again where the deck now is, and the slicer a new domain.
        if (mSlip.IsActive()) mSlip.Restart();
        mSlicer.Arm();
        if (IsPaused()) {
            mBrakeFraction = 0.0;
            mStartRampDeficit = 0.0;
            mStartRampTime = 0.0;
        }
        // The loop belonged to the previous song, locked or not.
        mLoopLocked = false;
        ResetLoopState();
        mPreviousLoopIn = mPreviousLoopOut = -1.0;
        mNextSlot = -1;
        mNextSlotPending = false;
        // A new song leaves sync; a deck that synced keeps the wish in its mode's running or stopped
        // form.
        mSongBpm = 0.0;
        const double bpm = ReadSongBpm();
        const int32_t syncBefore = GetSyncMode();
        ResetSync();
        if (syncBefore > kTempoSyncStopped && song && bpm > 0.0)
            SetSyncMode(IsPaused() ? kTempoSyncStopped : kTempoSync, true);
        if (song) mVelocity.mBpm = bpm;
        if (LayoutModeIs(kAHDXMode)) {
            mVelocity.mRate = 1.0;
            mVelocity.mTargetRate = 1.0;
        }
    }
    ReloadCueRecords();
}

float CTurntableDecoder::GetReadAheadLevel() const {
    const CScratchDynBuffer* buffer = mDecodedAudio.load(std::memory_order_acquire);
    return buffer ? buffer->GetReadAheadLevel() : 1.0f;
}

void CTurntableDecoder::WakeBufferReader() {
    if (!gDeckManager || !mLock.TryLock()) return;
    mBusy = 1;
    mReaderWakes.fetch_add(1, std::memory_order_relaxed);
    if (mReader) mReader->Wake();
    mBusy = 0;
    mLock.Unlock();
}

float CTurntableDecoder::ReadPeakLevel(int32_t channel) {
    if (channel != 0 && channel != 1) return -10001.0f;
    if (IsPaused()) {
        mAccumulatedPeak[0] = mAccumulatedPeak[1] = kPeakReset;
        return kPeakReset;
    }
    return mAccumulatedPeak[channel].exchange(kPeakReset);
}

void CTurntableDecoder::RewindToStart() {
    CLockGuard guard(mLock);
    mResync = true;
    mPlayPosition = mPreviousPosition = 0.0;
    mStartAlignment = 2;
    mBrakeFraction = 0.0;
    mStartRampDeficit = 0.0;
}

void CTurntableDecoder::SetPositionMs(double ms, bool keepRamp) {
    if (!std::isfinite(ms)) return;
    CLockGuard guard(mLock);
    MoveToLocked(ms, keepRamp);
}

void CTurntableDecoder::MoveToLocked(double ms, bool keepRamp) {
    // The sync tick moves the deck holding its sync lock: trying it first never waits there.
    if (mCensor) {
        if (mSyncLock.TryLock()) {
            mCensorReferenceMs = ms;
            mSyncLock.Unlock();
        } else {
            SetCensorReference(ms);
        }
    }
    mPlayPosition = mPreviousPosition = ms / 1000.0;
    if (!keepRamp) {
        mBrakeFraction = 0.0;
        mStartRampDeficit = 0.0;
    }
    mResync = true;
    mFilterRestart = true;
}

void CTurntableDecoder::SeekSeconds(double seconds, bool alreadyLocked, bool slipFollows) {
    if (!std::isfinite(seconds)) return;
    if (!alreadyLocked) mLock.Lock();
    mPlayPosition = seconds;
    if (slipFollows) SyncSlipPosition();
    mBrakeFraction = 0.0;
    mStartRampDeficit = 0.0;
    mResync = true;
    mFilterRestart = true;
    if (!mMoving) mSeekMute = true;
    if (!alreadyLocked) mLock.Unlock();
}

void CTurntableDecoder::FaderStart(bool open) {
    if (!mSong || !mFaderStartEnabled.load(std::memory_order_relaxed)) return;
    if (open && IsPaused()) {
        mPlayWanted = true;
        SetPaused(false, false, true);
    } else if (!open && !IsPaused() && !mCueHeld && !(mHotCuePlay && !IsSlipActive())) {
        mPlaying = false;
        MarkRingResyncA();
        mPlayWanted = false;
        SetPositionMs(mCuePointMs, false);
    }
    UpdateModeForTransport(GetSyncMode());
}

void CTurntableDecoder::ClearBlock(float* output, int32_t frames) {
    if (output) std::memset(output, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
}

void CTurntableDecoder::Render(float* output, int32_t frames) {
    while (frames > kMaxBlockFrames) {
        RenderBlock(output, kMaxBlockFrames / 2);
        if (output) output += kMaxBlockFrames;
        frames -= kMaxBlockFrames / 2;
    }
    if (frames > 0) RenderBlock(output, frames);
}

double CTurntableDecoder::KeyLockRate(double s) {
    bool stable = false;
    if (mKeyLock.load(std::memory_order_relaxed) && !IsPaused()) {
        // The software transport: key lock holds whenever the deck runs. The stability test of the
        // platter modes compares the speed with the speed of 10 blocks before.
        if (mInternalMode && !MotorisedPlatterConnected()) {
            stable = !(mStartRampTime != 0.0 && mStartRampDeficit > 0.0) && !IsPlatterHeld();
        } else {
            const double r = GetPitch();
            double c = mSpeedHistory[(mSpeedHistoryIndex + kSpeedHistorySize - 11) % kSpeedHistorySize];
            if (mCensor) c = -c;
            const double bypass = mKeyLockBypass ? 1.0 : 0.0;
            const bool above = s > r - 0.1 || c > r - 0.1;
            const auto near = [&](double v) { return v > 0.95 * mStableSpeed && v < 1.05 * mStableSpeed; };
            stable = (above && (near(s) || near(c)) && std::fabs(s - c) < 0.2 - 0.15 * bypass) ||
                     (std::fabs(s - c) < 0.04 - 0.03 * bypass && (mCensor || above));
        }
    }
    if (!stable) {
        if (!mKeyLockBypass) mResync = true;
        mKeyLockBypass = true;
        return s;
    }
    double a = std::fabs(s);
    if (a >= 0.4 && a < 0.45)
        a = (a - 0.4) * 2.0 + 0.4;
    else if (a >= 0.45 && a < 1.5)
        a = 1.0;
    else if (a >= 1.5 && a < 2.0)
        a = (a - 1.5) * 2.0 + 1.0;
    mKeyLockBypass = false;
    return s < 0.0 ? -a : a;
}

void CTurntableDecoder::TrackKeyLockPosition(double s, double k) {
    double& d = mKeyLockPosition;
    const double p = mPlayPosition;
    CScratchDynBuffer* const buffer = mDecodedAudio.load(std::memory_order_relaxed);
    if (!mKeyLock.load(std::memory_order_relaxed) || mKeyLockBypass || mResync || !buffer) {
        d = p;
        return;
    }
    const bool free = mCrossfadeCountdown == 0;
    const double apart = std::fabs(d - p);
    if (free && apart > 0.005 && buffer->GetMarkedFlagAt(p + 0.064)) {
        d = p;
    } else if (free && s > 0.25 && apart > 0.005 && buffer->GetMarkedFlagAt(d + 0.064)) {
        d = std::clamp(d - (k / s) * (d - p), p - 0.05, p + 0.05);
    } else if (free && apart > 0.05) {
        d = p;
    } else {
        return;
    }
    mResync = true;
    mKeyLockJump = true;
}

void CTurntableDecoder::PostEndOfSong(double length) {
    const double before = mPreviousPosition;
    const double now = mPlayPosition;
    const auto crossed = [&](double line) { return before <= line && line < now; };
    if (crossed(length)) PostBusMessage(kSongHasCrossedFinishLine, mDeckId, mPlayerKind);
    if (crossed(length + (length <= 30.0 ? 10.0 : 5.0))) PostBusMessage(kSongHasCrossedFinishPlusToleranceLine, mDeckId, mPlayerKind);
    const double warning = mFinishWarningSeconds.load(std::memory_order_relaxed);
    if (warning >= 0.0 && crossed(length - warning)) PostBusMessage(kSongApproachingFinish, mDeckId, mPlayerKind);
}

void CTurntableDecoder::ResampleInto(const float* left, const float* right, int64_t start, int32_t frames, float* out,
                                     double offset) {
    mResampler.Resample(left, right, start, frames, mPositions, out, offset);
}

void CTurntableDecoder::ConditionOutput(float* block, int32_t frames, FilterState& state, bool restart, float c1,
                                        float c3, float gain) {
    if (frames <= 0) return;
    for (int ch = 0; ch < 2; ++ch) {
        float lp = restart ? block[ch] : state.low[ch];
        float sh = restart ? 0.0f : state.shelf[ch];
        if (!std::isfinite(lp)) lp = 0.0f;
        const float lpBefore = lp, shBefore = sh;
        for (int32_t i = 0; i < frames; ++i) {
            float& x = block[2 * i + ch];
            if (!std::isfinite(x)) x = 0.0f;
            lp = lp * (1.0f - c1) + x * c1;
            const float y = (x - lp) * 0.5f;
            sh = sh * (1.0f - c3) + y * c3;
            const float out = (y - 0.75f * sh) * 4.0f * gain;
            x = std::isfinite(out) ? out : 0.0f;
        }
        state.low[ch] = SettleState(lp, restart ? 0.0f : lpBefore);
        state.shelf[ch] = SettleState(sh, restart ? 0.0f : shBefore);
    }
}

void CTurntableDecoder::CrossfadeBlocks(const float* previous, float* output, int32_t frames) {
    double u, du;
    if (mCrossfadeCountdown <= 0) {
        u = 3584.0 + 256.0 / frames;
        du = 512.0 / frames;
    } else {
        u = (kLongCrossfadeBlocks - mCrossfadeCountdown) * 64.0 + 32.0 / frames;
        du = 64.0 / frames;
        --mCrossfadeCountdown;
    }
    for (int32_t i = 0; i < frames; ++i, u += du) {
        const float w = mCrossfadeTable[std::clamp(static_cast<int32_t>(u), 0, kCrossfadeTableSize - 1)];
        for (int ch = 0; ch < 2; ++ch)
            output[2 * i + ch] = previous[2 * i + ch] * w + output[2 * i + ch] * (1.0f - w);
    }
}

double CTurntableDecoder::BlockSpeed(double t, bool songBound) {
    const double tMs = t * 1000.0;
    double s = mPitch.load(std::memory_order_relaxed);
    const bool internal = mInternalMode;
    bool held = false;
    if (internal) {
        // Nudge: a permanent change of the rate that accelerates while the button is held.
        if (mNudgePressed) {
            mNudgeAccelerator = std::min(mNudgeAccelerator + t * 0.00001, 0.00005);
            const double delta = t * mNudgeAccelerator * 1000.0;
            NudgeRate(mNudgeUp ? delta : -delta);
            s = mPitch.load(std::memory_order_relaxed);
        }
        held = HoldPathRuns();
    }
    if (held) {
        // A held platter drives the deck.
        s = HoldSpeed(t);
    } else if (internal) {
        // Brake and start ramps. A control may set a ramp while this block runs: its value wins.
        double brakeSeen = mBrakeFraction, deficitSeen = mStartRampDeficit;
        double brake = brakeSeen, deficit = deficitSeen;
        const bool stopRequest = mStopRequest;
        const bool stopOld = stopRequest && platform::MillisecondClock() - mStopRequestTime > 200;
        if ((IsPaused() && !stopRequest) || stopOld) {
            if (!songBound) {
                brake = 0.0;
            } else {
                brake -= tMs / (mBrakeTime * 1000.0);
                if (mStartRampTime != 0.0 && deficit != 0.0) {
                    brake -= deficit;
                    deficit = 0.0;
                    mStartRampTime = 0.0;
                }
                if (!(brake > 0.0)) brake = 0.0;
            }
            s *= brake;
        } else {
            if (!songBound) deficit = 0.0;
            const double rampTime = mStartRampTime;
            if (!IsPaused() && rampTime != 0.0 && deficit != 0.0) {
                deficit -= tMs / (rampTime * 1000.0);
                if (!(deficit > 0.0)) deficit = 0.0;
                if (brake > 0.0) {
                    // Played again while braking: the ramp goes on from the braked speed.
                    deficit = std::max(0.0, deficit - brake);
                    brake = 0.0;
                }
                const double ramped = s - deficit * s;
                s = std::fabs(ramped - s) > std::fabs(s) ? 0.0 : ramped;
            }
        }
        mBrakeFraction.compare_exchange_strong(brakeSeen, brake);
        mStartRampDeficit.compare_exchange_strong(deficitSeen, deficit);
    }
    if (!std::isfinite(s)) s = 0.0;
    mSpeedHistory[mSpeedHistoryIndex] = s;
    mAbsSpeedHistory[mSpeedHistoryIndex] = std::fabs(s);
    mSpeedHistoryIndex = (mSpeedHistoryIndex + 1) % kSpeedHistorySize;
    if (internal) {
        // Jog: each tick stays in the ring, and raises the speed, for the ring's length of blocks.
        if (mJogPending) {
            mJogRing[mJogIndex] = mJogDelta.exchange(0.0);
            mJogIndex = (mJogIndex + 1) % kJogRingSize;
            double sum = 0.0;
            for (double d : mJogRing) sum += d;
            s += sum;
            if (sum == 0.0) {
                mJogPending = false;
                std::fill(std::begin(mJogRing), std::end(mJogRing), 0.0);
            }
        }
        // Bend: grows while held, away from 0.
        if (mBendPressed) {
            const double step = mBendStep * tMs;
            const double amount = mBendAmount + (mBendUp ? step : -step);
            mBendAmount = amount;
            s += s >= 0.0 ? amount : -amount;
        }
    }
    if ((internal || mRelativeMode) && (!held || MotorisedPlatterConnected())) {
        const bool forward = mFastForwardHeld, backward = mRewindHeld;
        double offset = mSearchOffset;
        if (forward)
            offset = std::min(offset + 0.005, 5.0 - s);
        else if (backward)
            offset = std::max(offset - 0.005, -5.0 - s);
        mSearchOffset = offset;
        if (mForcedSpeedOn) s = mForcedSpeed;
        if (forward || backward) s += offset;
        if (mCensor) s = -s;
    }
    if (!std::isfinite(s)) s = 0.0;
    mStableSpeed = mStableSpeed * 0.9 + s * 0.1;
    return s;
}

void CTurntableDecoder::TakeInstantDouble() {
    int32_t from = -1;
    if (mPlayerKind != kDeckPlayer || !mPlayerManager || !TakePendingCopy(mDeckId, from)) return;
    // The source is found by its deck id: the record carries no engine that could be stale.
    CTurntableDecoder* source = mPlayerManager->GetDecoder(from);
    if (!source || source == this) return;
    mPlayPosition = mPreviousPosition = source->mPlayPosition.load(std::memory_order_relaxed);
    mResync = true;
    mJumpFromCopy = true;
    mStartAlignment = 0;
    // The copy plays at its own speed for a moment, whatever a held platter does.
    mTimedHoldMs = 600.0;
    mTimedHoldStart = platform::MillisecondClock();
    SetPitch(source->GetSpeed());
}

void CTurntableDecoder::RenderBlock(float* output, int32_t frames) {
    // 1. The GUI thread holds the lock while it changes the transport: silence, nothing moves.
    if (!mLock.TryLock()) {
        mFilterRestart = true;
        ClearBlock(output, frames);
        return;
    }
    mBusy = 1;
    // 2.
    const double t = frames / (mOutputSampleRate > 0.0 ? mOutputSampleRate : 44100.0);
    mPreviousPlatterPosition = mPlatterPosition.load(std::memory_order_relaxed);
    mPreviousPosition = mPlayPosition.load();
    // 3. The song's rate and length. SetSong changes these under the main lock, held here.
    CSongInfo* const song = mSong.load(std::memory_order_relaxed);
    CScratchDynBuffer* const buffer = mDecodedAudio.load(std::memory_order_relaxed);
    const bool bound = mReader && buffer && song && song->mStreamReady.load(std::memory_order_acquire);
    double R = 44100.0;
    double L = 0.0;
    if (bound) {
        R = song->mSampleRate;
        L = song->GetLengthMs() / 1000.0;
        if (mEndSeekRequest.exchange(false)) {
            mPlayPosition = mPreviousPosition = L;
            mResync = true;
        }
    }
    // 4. After a rewind: wait for the reader's first audible frame and start there.
    if (mStartAlignment != 0 && bound) {
        if (mResync) --mStartAlignment;
        if (mReader->IsLeadInFound() && R > 0.0) {
            mPlayPosition = mPreviousPosition = mReader->GetLeadIn() / R;
            mStartAlignment = 0;
            mCueSetRequest = true;
            SyncSlipPosition();
        }
    }
    // 5. An instant double onto this deck continues where the source deck is, at its speed.
    TakeInstantDouble();
    // 6. The loop points of the block start; the jog moves the loop point being edited.
    EditLoopPoints();
    // 7. A slip shadow that started in the loop wraps with it.
    mSlip.KeepInLoop();
    // 8. The block speed.
    double s = BlockSpeed(t, bound);

    if (!bound) {
        ClearBlock(output, frames);
        mFilterCoefficientsStale = true;
        mSpeed.store(s, std::memory_order_relaxed);
        mBusy = 0;
        mLock.Unlock();
        return;
    }
    // 9.
    if (mFilterCoefficientsStale) {
        mC1 = Coefficient(987.9474005490447, R);
        mC3 = Coefficient(39517.89602196179, R);
        mFilterCoefficientsStale = false;
    }
    // 10. Censor start: the reference is where the block began.
    if (mCensorStartRequest.load(std::memory_order_relaxed) && mSyncLock.TryLock()) {
        mCensorReferenceMs = mPreviousPosition * 1000.0;
        mCensorStartRequest = false;
        mSyncLock.Unlock();
    }
    // 11.
    if (mCueSetRequest.exchange(false)) {
        mCuePointMs = mPreviousPosition * 1000.0;
        mReader->mCuePointMs = mPreviousPosition * 1000.0;
        mReader->mCuePointChanged = true;
    }
    // 12. Loop points asked for since the last block; the saved record follows them when the marker
    // lock is free, else at a later block.
    ApplyLoopRequests();
    WriteOwedRecords();
    // 13. A scratch on the waveform ended: on where the deck would have been.
    if (mResumeRequest.exchange(false)) {
        const double target = (mCensorReferenceMs + mVirtualAdvance) / 1000.0;
        if (std::isfinite(target)) mPlayPosition = target;
        mResync = true;
    }
    // 14. Censor end: on as if the deck had never gone backwards.
    if (mCensorEndRequest.exchange(false)) {
        const double reference = mCensorReferenceMs;
        double target = 2.0 * reference - mPlayPosition * 1000.0;
        if (s > 0.0 && mLoopActive && mMarkerLock.TryLock()) {
            const double in = mLoopIn, out = mLoopOut;
            if ((reference < out && out <= target) || (target <= in && in < reference))
                target += mPlayPosition * 1000.0 < reference ? -(out - in) : out - in;
            mMarkerLock.Unlock();
        }
        mPlayPosition = target / 1000.0;
        mResync = true;
    }
    const bool jumped = mResync;
    // 15. Advance.
    mPlayPosition += t * s;
    // 16. Key lock.
    const double k = KeyLockRate(s);
    mKeyLockRate = k;
    mKeyLockPosition += k * t;
    // 17. Loop wrap; without a loop the wrap tracking follows the position.
    if (mLoopActive) {
        WrapLoop(jumped);
    } else {
        mLastLoopWrapMs = mPlayPosition * 1000.0;
        mWrapPending = false;
    }
    // 18.
    if (L > 0.0) PostEndOfSong(L);
    // 19. Slots that repeat wrap round the song; a loop that holds the song's start or end wraps
    // there instead.
    if (mRepeat && L > 0.0 && mLoopActive) {
        const double in = mLoopIn / 1000.0, out = mLoopOut / 1000.0;
        const bool forward = s >= 0.0;
        if (mPlayPosition < 0.0 && in < 0.0 && 0.0 < out) {
            mPlayPosition = forward ? 0.0 : out;
            mResync = true;
        } else if (out > L && mPlayPosition > L && mPlayPosition >= in) {
            mPlayPosition = forward ? in : L;
            mResync = true;
        }
        mLastLoopWrapMs = mPlayPosition * 1000.0;
    } else if (mRepeat && L > 0.0 && (mPlayPosition > L || mPlayPosition < 0.0)) {
        double wrapped = std::fmod(mPlayPosition, L);
        if (wrapped < 0.0) wrapped += L;
        if (std::fabs(wrapped - mPlayPosition) > 0.05) mResync = true;
        mPlayPosition = wrapped;
        mLastLoopWrapMs = wrapped * 1000.0;
    }
    // 19b. The slicer plays its slice instead; a jump resynchronises the source window.
    if (mSlicer.IsEnabled()) RunSlicer(buffer);
    // 20.
    TrackKeyLockPosition(s, k);
    // 21.
    s = std::clamp(s, -kMaxSpeed, kMaxSpeed);
    mMoving = std::fabs(s) > 0.1;
    if (std::fabs(s) > 0.01) mSeekMute = false;
    // 22. One source position per output frame, the step ramping from the last block's.
    const bool keyLocked = mKeyLock.load(std::memory_order_relaxed) && !mKeyLockBypass;
    const double rate = R > 0.0 ? R : 0.0;
    const double h = (keyLocked ? mKeyLockPosition : mPlayPosition.load()) * rate;
    const double q = rate / mOutputSampleRate * (keyLocked ? std::clamp(k, -kMaxSpeed, kMaxSpeed) : s);
    const double a = h - frames * q;
    double end = a;
    double step;
    if (std::fabs(q) * 50.0 < 1970.0) {
        double previous = mCensor ? -mLastFrameStep : mLastFrameStep;
        if (mJumpFromCopy || mResync) previous = q;
        const double grow = (q - previous) / frames;
        step = previous;
        for (int32_t i = 0; i < frames; ++i) {
            mPositions[i] = end;
            step += grow;
            end += step;
        }
        step = q;
    } else {
        step = q < 0.0 ? -kMaxFrameStep : kMaxFrameStep;
        for (int32_t i = 0; i < frames; ++i) mPositions[i] = a + i * step;
        end = a + frames * step;
    }
    mLastFrameStep = mCensor ? -step : step;
    if (rate > 0.0) {
        if (keyLocked)
            mKeyLockPosition = end / rate;
        else
            mPlayPosition = end / rate;
    }
    if (!keyLocked) mKeyLockPosition = mPlayPosition.load();
    // An instant double's shadow starts where the copy put the deck.
    if (mJumpFromCopy) SyncSlipPosition();
    mJumpFromCopy = false;
    // 23. The reader's report and the play direction. A paused deck reports too (at its block
    // speed, 0 once it stands): the displays show it where it stands, not at the song's start.
    mReader->SetPlayPositionReport(mPlayPosition, platform::MillisecondClock(), s, true);
    mReader->mLoopInFrames.store(mLoopIn * rate / 1000.0, std::memory_order_relaxed);
    mReader->mLoopOutFrames.store(mLoopOut * rate / 1000.0, std::memory_order_relaxed);
    mReader->mAutoLoopPending.store(mRequestedBeats != 0.0, std::memory_order_relaxed);
    mReader->mLoopOn.store(mLoopActive && (mInternalMode || mRelativeMode), std::memory_order_relaxed);
    buffer->SetDirection(s >= 0.0);
    // 24. The source window around the block's positions.
    double lowest = mPositions[0], highest = mPositions[0];
    for (int32_t i = 1; i < frames; ++i) {
        lowest = std::min(lowest, mPositions[i]);
        highest = std::max(highest, mPositions[i]);
    }
    bool ok = false;
    bool dropped = false;
    int32_t first = 0;
    int32_t last = 0;
    if (std::isfinite(lowest) && std::isfinite(highest) && lowest > -kFrameLimit && highest < kFrameLimit) {
        first = static_cast<int32_t>(lowest) - kSourceMargin;
        last = static_cast<int32_t>(highest) + kSourceMargin + 1;
        const bool jump = mResync || mRetrigger.load(std::memory_order_relaxed);
        if (last - first <= kSourceFrames)
            ok = buffer->ReadSourceWindow(mLeft, mRight, first, last, a, end, jump, dropped);
    } else {
        // A position that left every song: back to where this block started.
        mPlayPosition = mKeyLockPosition = mPreviousPosition.load();
    }
    mResync = false;
    // A playing deck whose decoded audio ran out: a dropout, counted once until it has audio again.
    if (!ok && mRenderedSinceJump && !jumped && std::fabs(s) > 0.01)
        mStarvedCount.fetch_add(1, std::memory_order_relaxed);
    mRenderedSinceJump = ok;
    // 25. Output.
    if (output) {
        if (ok && !mSeekMute && !mSlotSilence.load(std::memory_order_relaxed)) {
            const CGainPair& factors = song->mGain;
            const float gain = static_cast<float>(factors[0] * factors[1]) * mDeckGain.load(std::memory_order_relaxed);
            ResampleInto(mLeft, mRight, first, frames, output, 0.0);
            const bool running = mCrossfadeCountdown > 0;
            const float* oldLeft = nullptr;
            const float* oldRight = nullptr;
            double fraction = 0.0;
            // One frame more on each side: the old path's positions carry the sub-frame offset.
            if ((dropped || running) && buffer->GetSnapshotSpan(first - 1, last + 1, oldLeft, oldRight, fraction)) {
                if (!running) mSecondFilter = mFilter;
                if (dropped && !running) mCrossfadeCountdown = mKeyLockJump ? kLongCrossfadeBlocks : 0;
                mResampler.Resample(oldLeft, oldRight, first - 1, frames, mPositions, mSecondBlock, fraction);
                ConditionOutput(mSecondBlock, frames, mSecondFilter, mFilterRestart, mC1, mC3, gain);
                ConditionOutput(output, frames, mFilter, mFilterRestart, mC1, mC3, gain);
                CrossfadeBlocks(mSecondBlock, output, frames);
            } else {
                ConditionOutput(output, frames, mFilter, mFilterRestart, mC1, mC3, gain);
                mCrossfadeCountdown = 0;
            }
            mFilterRestart = false;
            mRetrigger.store(false, std::memory_order_relaxed);
            if (mMono) {
                for (int32_t i = 0; i < frames; ++i)
                    output[2 * i] = output[2 * i + 1] = 0.5f * (output[2 * i] + output[2 * i + 1]);
            }
            // 26. Peaks.
            float squares[2] = {0.0f, 0.0f};
            for (int32_t i = 0; i < frames; ++i)
                for (int ch = 0; ch < 2; ++ch) squares[ch] = std::max(squares[ch], output[2 * i + ch] * output[2 * i + ch]);
            for (int ch = 0; ch < 2; ++ch) {
                const float peak = ToDb(squares[ch]);
                // The meter may take and reset the peak meanwhile.
                RaiseAtomicMax(mAccumulatedPeak[ch], peak);
                if (peak > kPeakReset) mBlockPeak[ch] = peak;
            }
        } else {
            ClearBlock(output, frames);
            mFilterRestart = true;
            mBlockPeak[0] = mBlockPeak[1] = kPeakSilence;
        }
    }
    mKeyLockJump = false;
    // 27. The slip shadow runs on; the deck may return to it.
    AdvanceSlip(s, t);
    // 28.
    mSpeed.store(s, std::memory_order_relaxed);
    mAbsSpeed = std::fabs(s);
    mBusy = 0;
    mLock.Unlock();
}
