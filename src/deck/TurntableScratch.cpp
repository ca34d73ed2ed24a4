// The control modes of the playback engine, its platter hold and scratching, and the speed
// read-outs. The platter controls call the hold operations on their own thread and write the hold
// position as the wheel moves; the render block derives the deck's speed from that movement
// (HoldSpeed, render step 8) on the audio thread.
#include "deck/TurntableDecoder.h"

#include "MessageIds.h"
#include "control/Scratch.h"
#include "core/LayoutMode.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cmath>

namespace {

// The averaging of the hold positions: once an entry lies this far (ms) from the newest, only the
// newest kNearEntries + 1 entries count, so that a jump of the hold is followed quickly.
constexpr double kFarHoldMs = 50.0;
constexpr int32_t kNearEntries = 32;
// Blocks the drift correction waits after a reset, at most.
constexpr int32_t kDriftSuspensionLimit = 60000;
// The controller platter's reader stays this many entries behind its writer after a jump.
constexpr int32_t kReaderLag = 8;
// Blocks a platter resync counts before it ends.
constexpr int32_t kResyncBlocks = 100;

int32_t Wrap(int32_t index, int32_t size) { return ((index % size) + size) % size; }

// The mean of a history's `count` newest entries; `next` is where the next entry goes.
template <int32_t N>
double RecentMean(const std::atomic<double> (&values)[N], int32_t next, int32_t count) {
    double sum = 0.0;
    for (int32_t i = 1; i <= count; ++i) sum += values[Wrap(next - i, N)].load(std::memory_order_relaxed);
    return sum / count;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Control modes

void CTurntableDecoder::ApplyTimecodeProfile() {
    int32_t first = 0, second = 0, third = 0;
    double leadIn = 3.0;
    switch (mTimecodeKind.load(std::memory_order_relaxed)) {
        case 2:
            first = 620, second = 617, third = 685;
            leadIn = 17.0;
            break;
        case 3:
            first = 985, second = 922, third = 1105;
            leadIn = 22.0;
            break;
        case 0:
        case 1:
            first = 963, second = 900, third = 1018;
            // The central controller's hardware object reports no special device in this system.
            leadIn = gScratch && gScratch->mHardwareIO ? 3.05 : 3.0;
            break;
        default: return;
    }
    mTimecodeThresholds[0] = first;
    mTimecodeThresholds[1] = second;
    mTimecodeThresholds[2] = third;
    mLeadIn = leadIn;
}

void CTurntableDecoder::SetInternalMode(bool on) {
    if (on == mInternalMode.load()) return;
    const bool pastLeadIn = mPlatterPosition.load() > mTimecodeThresholds[1].load();
    mPastLeadIn = pastLeadIn;
    mReturnToAbsolute = pastLeadIn && !mInternalMode && !mRelativeMode;
    if (on) {
        // The deck goes on at the speed the platter had.
        const double speed = RecentMean(mVinylSpeeds, mVinylSpeedIndex.load(), pastLeadIn ? kSpeedHistorySize : 100);
        if (std::fabs(speed) < 0.1) {
            SetPaused(true, true, false);
        } else {
            SetPitch(speed);
            SetPlaying(true, false, false);
        }
        mInternalMode = true;
        mRelativeMode = false;
    } else {
        mInternalMode = false;
    }
    mBrakeFraction = 0.0;
    mStartRampDeficit = 0.0;
}

// ---------------------------------------------------------------------------------------------
// Hold and release

void CTurntableDecoder::ClearDrift() {
    mDrift = 0.0;
    mSmoothedDrift = 0.0;
}

void CTurntableDecoder::ResetStickerDrift() {
    ClearDrift();
    mDriftSuspension = std::min(mDriftSuspension.load() + kDriftSuspensionLimit, kDriftSuspensionLimit);
}

void CTurntableDecoder::StartHoldAt(double ms) {
    mHoldStart = ms;
    mHoldTarget = ms;
    mHoldPosition = ms;
    // The rings belong to the render block: it fills them with the hold start at its next block.
    mHoldRefill = true;
}

void CTurntableDecoder::TouchPlatter(bool secondMode) {
    mReleasePending = false;
    if (secondMode)
        BeginScratchHoldAlt();
    else
        BeginScratchHold(false);
}

void CTurntableDecoder::BeginScratchHold(bool censorStart) {
    if (mHoldMode1) {
        ClearDrift();
        return;
    }
    if (mInternalMode) {
        mHoldMode1 = true;
        mHoldMode2 = false;
        mCensorStartRequest = censorStart;
        mVirtualAdvance = 0.0;
        ClearDrift();
    }
    StartHoldAt(mPlayPosition.load() * 1000.0);
}

void CTurntableDecoder::BeginScratchHoldAlt() {
    if (mHoldMode2) {
        mPlatterReadIndex = -1;
        mPlatterWriteIndex = -1;
        ClearDrift();
        return;
    }
    if (mInternalMode) {
        mHoldMode2 = true;
        mCensorStartRequest = false;
        mVirtualAdvance = 0.0;
        mPlatterReadIndex = -1;
        mPlatterWriteIndex = -1;
        ClearDrift();
    }
    StartHoldAt(mPlayPosition.load() * 1000.0);
}

void CTurntableDecoder::ReleasePlatter(double rampTime, double startFraction, bool secondMode) {
    if (std::isfinite(rampTime) && std::isfinite(startFraction)) {
        mStartRampTime = rampTime;
        if (rampTime != 0.0) mStartRampDeficit = 1.0 - startFraction;
    }
    if (secondMode) {
        mHoldMode2 = false;
        ClearDrift();
    } else {
        mHoldMode1 = false;
    }
}

void CTurntableDecoder::MarkRingResyncA() {
    if (mPlatterSpeedInput.load() == 0.0f) return;
    mPauseResync = true;
    mPlatterReadIndex = mPlatterWriteIndex.load();
    mResyncCount = 0;
}

void CTurntableDecoder::MarkRingResyncB(bool force) {
    if (mPlatterSpeedInput.load() == 0.0f && !force) return;
    mPlayResync = true;
    mPauseResync = false;
    mPlatterReadIndex = mPlatterWriteIndex.load();
    mResyncCount = 0;
}

void CTurntableDecoder::MarkRingTimestamp(double holdMs, bool force) {
    if ((mPlatterSpeedInput.load() == 0.0f && !force) || !std::isfinite(holdMs)) return;
    mTimedHoldMs = holdMs;
    mTimedHoldStart = platform::MillisecondClock();
    mPlatterReadIndex = mPlatterWriteIndex.load();
}

// ---------------------------------------------------------------------------------------------
// The hold path of the render block

bool CTurntableDecoder::HoldPathRuns() const {
    return mHoldMode1.load(std::memory_order_relaxed) ||
           (mHoldMode2.load(std::memory_order_relaxed) && !LayoutModeIs(kDisconnectedMode));
}

double CTurntableDecoder::AverageHoldRing(int32_t newest) const {
    const double position = mHoldRing[newest];
    double sum = 0.0;
    int32_t count = 0;
    bool far = false;
    for (int32_t i = 0; i < kHoldRingSize; ++i) {
        if (far && i > kNearEntries) break;
        const double entry = mHoldRing[Wrap(newest - i, kHoldRingSize)];
        sum += entry;
        ++count;
        if (std::fabs(entry - position) > kFarHoldMs) far = true;
    }
    return sum / count;
}

double CTurntableDecoder::MeanOfHoldAverages() const {
    double sum = 0.0;
    for (double average : mHoldAverages) sum += average;
    return sum / kHoldRingSize;
}

double CTurntableDecoder::HoldSpeed(double t) {
    const double tMs = t * 1000.0;
    const double deckSpeed = mPitch.load(std::memory_order_relaxed);
    const bool paused = IsPaused();
    if (mHoldRefill.exchange(false)) {
        // The averages as the hold resting at its start gives them, so that a hold kept still
        // moves the deck by nothing at all.
        std::fill(std::begin(mHoldRing), std::end(mHoldRing), mHoldStart.load(std::memory_order_relaxed));
        std::fill(std::begin(mHoldAverages), std::end(mHoldAverages), AverageHoldRing(mHoldIndex));
        mPreviousSmoothed = MeanOfHoldAverages();
    }
    // 1. A jump leaves the drift behind.
    if (mResync) ClearDrift();
    // 2. The newest position and the average of the ring, newest first; a far entry limits the
    // average to the newest ones.
    double newest = mHoldPosition.load(std::memory_order_relaxed);
    const int32_t index = mHoldIndex;
    const double previous = mHoldRing[Wrap(index - 1, kHoldRingSize)];
    if (!std::isfinite(newest)) newest = previous;
    mHoldRing[index] = newest;
    mHoldAverages[index] = AverageHoldRing(index);
    // 3. The speed is the movement of the mean of the averages.
    const double smoothed = MeanOfHoldAverages();
    double v = tMs > 0.0 ? (smoothed - mPreviousSmoothed) / tMs : 0.0;
    mPreviousSmoothed = smoothed;
    // 4. A motorised platter tells its speed itself.
    if (MotorisedPlatterConnected() && !mHoldMode1) v = ReadHoldSpeed(v, tMs);
    // 5.
    const double older = mSpeedHistory[Wrap(mSpeedHistoryIndex - 11, kSpeedHistorySize)];
    mAcceleration = static_cast<float>((mPreviousHoldSpeed - older) * 0.9 + (v - mPreviousHoldSpeed) * 0.1);
    mPreviousHoldSpeed = v;
    mHoldIndex = (index + 1) % kHoldRingSize;
    // 6. The drift: how much further the deck went than the platter.
    if (mPlatterReset.load() != 0 || mDriftSuspension.load() > 0) {
        if (mDriftSuspension.load() > 0) --mDriftSuspension;
        ClearDrift();
    } else {
        const double drift = mDrift.load() + t * v * 1000.0 - (newest - previous);
        mDrift = drift;
        mSmoothedDrift = 0.08 * drift + 0.92 * mSmoothedDrift.load();
    }
    mPlatterReset = 0;
    if (mDriftSuspension.load() > 0) --mDriftSuspension;
    // 7.
    if (mHoldMode2) CorrectStickerDrift(v);
    // 8. A timed hold keeps the deck at its own speed.
    if (const double timed = mTimedHoldMs.load(); timed != 0.0) {
        if (platform::MillisecondClock() - mTimedHoldStart.load() >= timed) {
            mTimedHoldMs = 0.0;
            if (!paused && mPlatterSpeedInput.load() != 0.0f) MarkRingResyncB(false);
        } else {
            v = paused ? 0.0 : deckSpeed;
        }
        mDrift = 0.0;
    }
    const int32_t write = mPlatterWriteIndex.load(std::memory_order_acquire);
    const bool newData = mPlatterReadIndex.load(std::memory_order_relaxed) != write;
    // 9. After a pause with the platter still turning the deck stays still until the platter has
    // rested (or turned far faster than the deck) for 100 blocks.
    if (mPauseResync) {
        if (!paused) {
            mPauseResync = false;
        } else {
            if ((std::fabs(v) < 0.025 && !newData) || v > 1.3 * deckSpeed) ++mResyncCount;
            if (mResyncCount > kResyncBlocks)
                mPauseResync = false;
            else
                v = 0.0;
        }
    }
    // 10. After a play the deck keeps its own speed until the platter has kept up for 100 blocks.
    if (mPlayResync) {
        if (deckSpeed <= std::fabs(v) && newData && mLagCounter == 0) ++mResyncCount;
        if (mResyncCount > kResyncBlocks)
            mPlayResync = false;
        else
            v = paused ? 0.0 : deckSpeed;
        mDrift = 0.0;
    }
    // 11. A cue held: a resting touch keeps it playing, a scratch takes the deck over, paused.
    if (mCueHeld || mHotCuePlay) {
        if (std::fabs(v) < 0.1 || mPlayResync || mPauseResync) {
            v = deckSpeed;
        } else {
            mCueHeld = false;
            mHotCuePlay = false;
            mPlaying = false;
            mPlayWanted = false;
        }
    }
    // 12. A released platter that runs forward no faster than the deck hands it to a short start
    // ramp from the platter's speed.
    if (mReleasePending && v > 0.0 && v <= deckSpeed && !IsPaused()) {
        mStartRampTime = 0.02;
        mStartRampDeficit = 1.0 - v;
        mHoldMode1 = false;
        mReleasePending = false;
    }
    // 13.
    if (!IsPaused()) mVirtualAdvance = mVirtualAdvance.load() + deckSpeed * tMs;
    mBrakeFraction = 0.0;
    // 14. A motorised platter edits a loop point while the deck plays on.
    if (MotorisedPlatterConnected() && (mLoopInEdit || mLoopOutEdit)) v = IsPaused() ? 0.0 : deckSpeed;
    return v;
}

double CTurntableDecoder::ReadHoldSpeed(double v, double tMs) {
    const float input = mPlatterSpeedInput.load(std::memory_order_relaxed);
    if (std::fabs(v) < 0.05 && std::fabs(input) < 0.5)
        ++mStillCounter;
    else
        mStillCounter = 0;
    const int32_t write = mPlatterWriteIndex.load(std::memory_order_acquire);
    int32_t read = mPlatterReadIndex.load(std::memory_order_relaxed);
    const bool valid = write >= 0 && write < kPlatterRingSize && read >= 0 && read < kPlatterRingSize;
    const bool newData = read != write;
    if (valid && (mStillCounter < 9 || newData)) {
        if (!newData) {
            ++mRepeatCounter;
            return input;
        }
        mRepeatCounter = 0;
        if (mLagCounter < 0) {
            ++mLagCounter;
            read = Wrap(write - kReaderLag, kPlatterRingSize);
        } else {
            // The reader may fall further behind at low speeds, where each entry moves the deck less.
            const double movement = std::fabs(mPreviousHoldSpeed) * tMs;
            const double allowed = std::clamp(movement > 0.0 ? 8.0 / movement : 64.0, 40.0, 64.0);
            if (Wrap(write - read, kPlatterRingSize) > allowed) read = Wrap(write - kReaderLag, kPlatterRingSize);
        }
        const double value = mPlatterSpeeds[read].load(std::memory_order_relaxed);
        mPlatterReadIndex = (read + 1) % kPlatterRingSize;
        return value;
    }
    mLagCounter = -kReaderLag;
    mRepeatCounter = 0;
    mPlatterReadIndex = write;
    return v;
}

void CTurntableDecoder::CorrectStickerDrift(double v) {
    // The library's pending-work count that would suspend the correction does not exist in this
    // system: the correction is suspended only by a drift reset.
    const bool valid = mPlatterWriteIndex.load() >= 0 && mPlatterReadIndex.load() >= 0;
    if (!valid || mDriftSuspension.load() > 0) return;
    const double smoothed = mSmoothedDrift.load();
    if (std::fabs(smoothed) > 900.0) {
        ClearDrift();
        return;
    }
    const bool stalled = mRepeatCounter > 8 && std::fabs(v) < 0.2;
    const bool opposed = (v > 0.0 && mAcceleration < -0.4f) || (v < 0.0 && mAcceleration > 0.4f);
    if (std::fabs(smoothed) > 20.0 && (stalled || opposed)) {
        const double c = std::clamp(smoothed, -5.0, 5.0);
        mPlayPosition = mPlayPosition.load() - c / 1000.0;
        mDrift = mDrift.load() - c;
        mSmoothedDrift = 0.0;
        mResync = true;
    }
}

// ---------------------------------------------------------------------------------------------
// Read-outs

double CTurntableDecoder::GetMeanVinylSpeed() const { return RecentMean(mVinylSpeeds, 0, kSpeedHistorySize); }

double CTurntableDecoder::GetMeanPlaybackSpeed() const { return RecentMean(mSpeedHistory, 0, kSpeedHistorySize); }

double CTurntableDecoder::GetDisplaySpeed() const {
    // The speed the deck is set to play at: the DJ's rate, or while in sync the rate the sync gave it
    // (the DJ's rate is kept for when sync ends). The tempo read-outs agree with it.
    if (mInternalMode.load(std::memory_order_relaxed)) return std::fabs(mPitch.load(std::memory_order_relaxed));
    return RecentMean(mAbsSpeedHistory, 0, kSpeedHistorySize);
}

double CTurntableDecoder::GetStableSpeed() {
    if (mInternalMode.load(std::memory_order_relaxed)) {
        mDisplayStableSpeed = mAbsSpeed.load();
        return mDisplayStableSpeed;
    }
    double lowest = mAbsSpeedHistory[0], highest = lowest, sum = 0.0;
    for (const auto& entry : mAbsSpeedHistory) {
        const double value = entry.load(std::memory_order_relaxed);
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
        sum += value;
    }
    const double mean = sum / kSpeedHistorySize;
    if (highest - lowest < 0.2 && mean > 0.5) mDisplayStableSpeed = mean;
    return mDisplayStableSpeed;
}

float CTurntableDecoder::GetSignalQuality() const {
    const double mean = GetMeanPlaybackSpeed();
    if (mean < 0.01) return 0.0f;
    double counters = 0.0;
    for (const auto& counter : mTimecodeCounters) counters += counter.load(std::memory_order_relaxed);
    return static_cast<float>(std::min(1.0, counters / 1000.0 / std::min(mean, 1.0)));
}
