#include "deck/TurntableDecoder.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "media/BufferReader.h"
#include "media/SongInfo.h"
#include "platform/Threads.h"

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

}  // namespace

CTurntableDecoder::CTurntableDecoder() {
    for (int32_t i = 0; i < kCrossfadeTableSize; ++i)
        mCrossfadeTable[i] =
            i < 3584 ? 1.0f : static_cast<float>(0.5 + 0.5 * std::cos((i - 3584) * std::numbers::pi / 512.0));
    mC1 = Coefficient(987.9474005490447, mOutputSampleRate);
    mC3 = Coefficient(39517.89602196179, mOutputSampleRate);
}

CTurntableDecoder::~CTurntableDecoder() = default;

void CTurntableDecoder::SetPitch(double speed) {
    if (std::isfinite(speed)) mPitch.store(speed, std::memory_order_relaxed);
}

void CTurntableDecoder::SetSong(CSongInfo* song, CScratchDynBuffer* buffer, CBufferReader* reader) {
    CLockGuard guard(mLock);
    mDecodedAudio = buffer;
    mReader = reader;
    mSong = song;
    mAccumulatedPeak[0] = mAccumulatedPeak[1] = kPeakReset;
    mBlockPeak[0] = mBlockPeak[1] = kPeakReset;
    mResync = true;
    mFilterRestart = true;
    mFilterCoefficientsStale = true;
    mCuePointMs = 0.0;
    mCrossfadeCountdown = 0;
    mKeyLockPosition = mPlayPosition;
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
    const float peak = mAccumulatedPeak[channel];
    mAccumulatedPeak[channel] = kPeakReset;
    return peak;
}

void CTurntableDecoder::RewindToStart() {
    CLockGuard guard(mLock);
    mResync = true;
    mPlayPosition = mPreviousPosition = 0.0;
    mStartAlignment = 2;
}

void CTurntableDecoder::SetPositionMs(double ms, bool /*keepRamp*/) {
    if (!std::isfinite(ms)) return;
    CLockGuard guard(mLock);
    mPlayPosition = mPreviousPosition = ms / 1000.0;
    mResync = true;
    mFilterRestart = true;
}

void CTurntableDecoder::SeekSeconds(double seconds, bool alreadyLocked, bool /*slipFollows*/) {
    if (!std::isfinite(seconds)) return;
    if (!alreadyLocked) mLock.Lock();
    mPlayPosition = seconds;
    mResync = true;
    mFilterRestart = true;
    if (!mMoving) mSeekMute = true;
    if (!alreadyLocked) mLock.Unlock();
}

double CTurntableDecoder::GetPositionSeconds() {
    CLockGuard guard(mLock);
    return mPlayPosition;
}

void CTurntableDecoder::FaderStart(bool open) {
    if (!mFaderStartEnabled.load(std::memory_order_relaxed)) return;
    mPlaying = open;
    if (!open) SetPositionMs(mCuePointMs, false);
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
        if (mInternalMode) {
            stable = true;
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
    if (!mKeyLock.load(std::memory_order_relaxed) || mKeyLockBypass || mResync || !mDecodedAudio) {
        d = p;
        return;
    }
    const bool free = mCrossfadeCountdown == 0;
    const double apart = std::fabs(d - p);
    if (free && apart > 0.005 && mDecodedAudio->GetMarkedFlagAt(p + 0.064)) {
        d = p;
    } else if (free && s > 0.25 && apart > 0.005 && mDecodedAudio->GetMarkedFlagAt(d + 0.064)) {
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
    if (crossed(length)) PostBusMessage(kSongHasCrossedFinishLine, mDeckId);
    if (crossed(length + (length <= 30.0 ? 10.0 : 5.0))) PostBusMessage(kSongHasCrossedFinishPlusToleranceLine, mDeckId);
    if (mFinishWarningSeconds > 0.0 && crossed(length - mFinishWarningSeconds))
        PostBusMessage(kSongApproachingFinish, reinterpret_cast<intptr_t>(this));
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
    mPreviousPosition = mPlayPosition;
    // 3. The song's rate and length.
    const bool bound = mReader && mDecodedAudio && mSong && mSong->mStreamReady.load(std::memory_order_acquire);
    double R = 44100.0;
    double L = 0.0;
    if (bound) {
        R = mSong->mSampleRate;
        L = mSong->GetLengthMs() / 1000.0;
        if (mEndSeekRequest) {
            mPlayPosition = mPreviousPosition = L;
            mResync = true;
            mEndSeekRequest = false;
        }
    }
    // 4. After a rewind: wait for the reader's first audible frame and start there.
    if (mStartAlignment != 0 && bound) {
        if (mResync) --mStartAlignment;
        if (mReader->IsLeadInFound() && R > 0.0) {
            mPlayPosition = mPreviousPosition = mReader->GetLeadIn() / R;
            mStartAlignment = 0;
            mCueSetRequest = true;
        }
    }
    // 8. The block speed.
    double s = IsPaused() ? 0.0 : GetPitch();
    if (mCensor) s = -s;
    if (!std::isfinite(s)) s = 0.0;
    mSpeedHistory[mSpeedHistoryIndex] = s;
    mSpeedHistoryIndex = (mSpeedHistoryIndex + 1) % kSpeedHistorySize;
    mStableSpeed = mStableSpeed * 0.9 + s * 0.1;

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
    // 11.
    if (mCueSetRequest) {
        mCuePointMs = mPreviousPosition * 1000.0;
        mCueSetRequest = false;
    }
    // 15. Advance.
    mPlayPosition += t * s;
    // 16. Key lock.
    const double k = KeyLockRate(s);
    mKeyLockRate = k;
    mKeyLockPosition += k * t;
    // 17. No loop: the wrap tracking follows the position.
    mLastLoopWrapMs = mPlayPosition * 1000.0;
    // 18.
    if (L > 0.0) PostEndOfSong(L);
    // 19. Slots that repeat wrap round the song.
    if (mRepeat && L > 0.0 && (mPlayPosition > L || mPlayPosition < 0.0)) {
        double wrapped = std::fmod(mPlayPosition, L);
        if (wrapped < 0.0) wrapped += L;
        if (std::fabs(wrapped - mPlayPosition) > 0.05) mResync = true;
        mPlayPosition = wrapped;
        mLastLoopWrapMs = wrapped * 1000.0;
    }
    // 20.
    TrackKeyLockPosition(s, k);
    // 21.
    s = std::clamp(s, -kMaxSpeed, kMaxSpeed);
    mMoving = std::fabs(s) > 0.1;
    if (std::fabs(s) > 0.01) mSeekMute = false;
    // 22. One source position per output frame, the step ramping from the last block's.
    const bool keyLocked = mKeyLock.load(std::memory_order_relaxed) && !mKeyLockBypass;
    const double rate = R > 0.0 ? R : 0.0;
    const double h = (keyLocked ? mKeyLockPosition : mPlayPosition) * rate;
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
    if (!keyLocked) mKeyLockPosition = mPlayPosition;
    mJumpFromCopy = false;
    // 23. The reader's report and the play direction.
    mReader->SetPlayPositionReport(mPlayPosition, platform::MillisecondClock(), s, !IsPaused());
    mDecodedAudio->SetDirection(s >= 0.0);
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
            ok = mDecodedAudio->ReadSourceWindow(mLeft, mRight, first, last, a, end, jump, dropped);
    } else {
        // A position that left every song: back to where this block started.
        mPlayPosition = mKeyLockPosition = mPreviousPosition;
    }
    mResync = false;
    // 25. Output.
    if (output) {
        if (ok && !mSeekMute && !mSlotSilence.load(std::memory_order_relaxed)) {
            const float gain = static_cast<float>(mSong->mGain[0] * mSong->mGain[1]) * mDeckGain;
            ResampleInto(mLeft, mRight, first, frames, output, 0.0);
            const bool running = mCrossfadeCountdown > 0;
            const float* oldLeft = nullptr;
            const float* oldRight = nullptr;
            double fraction = 0.0;
            // One frame more on each side: the old path's positions carry the sub-frame offset.
            if ((dropped || running) && mDecodedAudio->GetSnapshotSpan(first - 1, last + 1, oldLeft, oldRight, fraction)) {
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
                mAccumulatedPeak[ch] = std::max(mAccumulatedPeak[ch], peak);
                if (peak > kPeakReset) mBlockPeak[ch] = peak;
            }
        } else {
            ClearBlock(output, frames);
            mFilterRestart = true;
            mBlockPeak[0] = mBlockPeak[1] = kPeakSilence;
        }
    }
    mKeyLockJump = false;
    // 28.
    mSpeed.store(s, std::memory_order_relaxed);
    mAbsSpeed = std::fabs(s);
    mBusy = 0;
    mLock.Unlock();
}
