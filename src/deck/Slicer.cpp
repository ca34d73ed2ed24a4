/*
 * Process turns the deck's position into the one to play: it carries a linear position along with
 * the song, finds the slice and repeat step it falls in, and restarts a triggered or held slice at
 * a repeat step. SetUp lays the domain on the beat grid and is the sole way into the running
 * state. The control calls leave atomics behind for Process to pick up. The caller must advance
 * from the position handed back, since the next block measures the song's movement from it.
 */
#include "deck/Slicer.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/BeatGridHolder.h"
#include "deck/ScratchDynBuffer.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kSlicerMessages[] = {kDisconnectedMode, kResetSlicer};

// x modulo a positive length, in [0, length).
double Wrap(double x, double length) {
    // fmod keeps the sign of x, so a position before the start needs one length added: Wrap(-0.5,
    // 4.0) gives 3.5.
    const double r = std::fmod(x, length);
    return r < 0.0 ? r + length : r;
}

}  // namespace

CSlicer::CSlicer() {
    for (int32_t id : kSlicerMessages) SubscribeInternalMessage(id, this);
}

CSlicer::~CSlicer() {
    for (int32_t id : kSlicerMessages) UnsubscribeInternalMessage(id, this);
}

void CSlicer::SetEnabled(bool on) {
    if (on && !mEnabled.load(std::memory_order_relaxed)) Arm();
    mEnabled.store(on, std::memory_order_relaxed);
}

void CSlicer::SetSliceCount(int32_t count) {
    mSliceCount.store(std::clamp(count, kMinSliceCount, kMaxSliceCount), std::memory_order_relaxed);
    Arm();
}

void CSlicer::Hold(int32_t slice) {
    // The held slice repeats until Release; the trigger is spent once, so a pad pressed and
    // released between two blocks still plays.
    mHeldSlice.store(slice, std::memory_order_relaxed);
    mTriggeredSlice.store(slice, std::memory_order_relaxed);
}

bool CSlicer::OnMessage(int32_t id, intptr_t, intptr_t) {
    if (id == kDisconnectedMode) {
        mEnabled.store(false, std::memory_order_relaxed);
        Arm();
    } else if (id == kResetSlicer) {
        Arm();
    }
    return false;
}

bool CSlicer::SetUp(CBeatGrid* page, double at, bool keepOffsets) {
    if (!page || page->GetCount() < 1 || !std::isfinite(at)) return false;
    const double beat = page->PositionToBeat(at);
    const int32_t n = GetSliceCount();
    // Eight slices or fewer start on a bar pair, four on a bar, fewer on an even beat.
    double first;
    // With 8 slices at beat 13.4 the domain is beats 8 to 16; with 2 at beat 7.3 it is 6 to 8.
    if (n >= 5)
        first = 8.0 * std::floor(beat / 8.0);
    else if (n == 4)
        first = 4.0 * std::floor(beat / 4.0);
    else
        first = 2.0 * std::floor(beat / 2.0);
    const double start = page->BeatToPosition(first);
    const double end = page->BeatToPosition(first + n);
    // Written so that NaN fails too. Nothing has been stored yet, so a refusal leaves the old
    // domain whole.
    if (!(end > start) || !std::isfinite(end - start)) return false;
    mStart = start;
    mEnd = end;
    mLength = end - start;
    mSliceLength = mLength / kSlicesPerDomain;
    mStepLength = mSliceLength / kStepsPerSlice;
    const CBeatGridMarker* marker = page->FindMarkerAt(at);
    mBpm = marker ? marker->mTempo : 0.0;
    mLinear = mOutput = at;
    // One step behind, so the step at `at` still counts as new and a held slice can start in it.
    mLinearStep = static_cast<int64_t>(std::floor((at - start) / mStepLength)) - 1;
    if (!keepOffsets) {
        std::fill(std::begin(mOffsetRing), std::end(mOffsetRing), 0.0);
        mOffsetWrite = 0;
        mOffset = 0.0;
    }
    mPlayingSlice = mPreviousLinearSlice = static_cast<int32_t>(std::floor((at - start) / mSliceLength));
    mState.store(kRunning, std::memory_order_relaxed);
    return true;
}

double CSlicer::AlignedSliceStart(CScratchDynBuffer* buffer, int32_t k) {
    const double d = SliceStart(k);
    // A sixteenth of a beat either way.
    const double window = mBpm > 0.0 ? 60.0 / mBpm * 0.0625 : 0.01;
    double start = d;
    double onset = 0.0;
    if (buffer && buffer->FindNextTransient(window, d, onset)) start = onset;
    mOffset = start - d;
    mOffsetRing[mOffsetWrite] = mOffset;
    mOffsetWrite = (mOffsetWrite + 1) % 8;
    return start;
}

void CSlicer::Process(CBeatGrid* page, CScratchDynBuffer* buffer, double& position, double& reader, bool& jumped) {
    jumped = false;
    reader = position;
    if (mArmRequest.exchange(false, std::memory_order_acquire)) mState.store(kArmed, std::memory_order_relaxed);
    const int32_t state = mState.load(std::memory_order_relaxed);
    // Without a grid (or with grids off) the deck plays on untouched and the slicer waits armed.
    if (state != kRunning || !page || page->GetCount() < 1) {
        if (state == kRunning) mState.store(kArmed, std::memory_order_relaxed);
        // A successful set-up makes the slicer run from the next block; this one still plays the
        // position it was given.
        if (state != kIdle) SetUp(page, position, false);
        Publish();
        return;
    }

    // 1. The song's own movement carries the linear position along.
    mLinear += position - mOutput;
    mOutput = position;
    const int32_t held = mHeldSlice.load(std::memory_order_relaxed);
    const bool looped = IsLooped();
    // 2. Out of the domain: a new domain around it, or round the same one.
    if (mLinear < mStart || mLinear >= mEnd) {
        if (!looped && held < 0) {
            if (!SetUp(page, mLinear, true)) {
                Publish();
                return;
            }
        } else {
            mLinear = mStart + Wrap(mLinear - mStart, mLength);
        }
    }
    if (looped && mOutput >= mEnd) mOutput = mStart + Wrap(mOutput - mStart, mLength);

    // 3.
    const auto linearSlice = static_cast<int32_t>(std::floor((mLinear - mOffset - mStart) / mSliceLength));
    // The offset is taken out because an aligned slice may start before its grid line: begun at
    // 9.99 s for a line at 10 s, it would otherwise count as the slice before.
    auto outputSlice = static_cast<int32_t>(std::floor((mOutput - mOffset - mStart) / mSliceLength));
    const auto linearStep = static_cast<int64_t>(std::floor((mLinear - mStart) / mStepLength));
    const double phase = Wrap((mLinear - mStart) / mStepLength, mRepeat);

    // 4. Nothing held: the output returns to the linear position when it strays.
    const int32_t triggered = mTriggeredSlice.load(std::memory_order_relaxed);
    if (held < 0 && triggered < 0 &&
        (outputSlice != mPlayingSlice ||
         (linearSlice != mPreviousLinearSlice && mOutput - SliceStart(mPlayingSlice) >= mSliceLength * 0.5))) {
        mOutput = mLinear;
        outputSlice = linearSlice;
    }
    mPlayingSlice = outputSlice;
    mPreviousLinearSlice = linearSlice;

    // 5. At a repeat step a pad's slice starts, plus what has gone of the step.
    if (phase < 0.5) {
        const double elapsed = phase * mStepLength;
        int32_t expected = triggered;
        // Clears the trigger if it is still the one read above; a different pad pressed in between
        // keeps its trigger for a later block.
        if (triggered >= 0 && mTriggeredSlice.compare_exchange_strong(expected, -1, std::memory_order_relaxed)) {
            mOutput = AlignedSliceStart(buffer, triggered) + elapsed;
            if (IsFollow()) mLinear = mOutput;
            mPlayingSlice = triggered;
        } else if (held >= 0 && linearStep != mLinearStep) {
            // A step can last several blocks; the comparison with the last step makes a held slice
            // start once in it.
            mOutput = AlignedSliceStart(buffer, held) + elapsed;
            mPlayingSlice = held;
        }
    }
    mLinearStep = linearStep;

    // 6. A new repeat length waits for a step both lengths share.
    const int32_t pending = mPendingRepeat.load(std::memory_order_relaxed);
    if (pending != mRepeat && pending > 0) {
        // The lengths divide one another, so the larger one marks the steps both share: going from
        // 12 to 6, step 18 waits and step 24 switches. The double remainder copes with negative
        // steps.
        const int64_t common = std::max(pending, mRepeat);
        if (((linearStep % common) + common) % common == 0) mRepeat = pending;
    }

    // 7.
    jumped = mOutput != position;
    position = mOutput;
    // 8. The reader keeps the domain decoded, and looks ahead once the song runs into its last slice.
    reader = (mStart + mEnd) * 0.5;
    // Over the last slice the reader moves from the middle of this domain to the middle of the
    // next: for 8 to 12 s and a linear position of 11.75 s, 10 becomes 12.
    const double lastSlice = mEnd - mSliceLength;
    if (mLinear >= lastSlice && held < 0 && mTriggeredSlice.load(std::memory_order_relaxed) < 0)
        reader += (mLinear - lastSlice) / mSliceLength * mLength;
    Publish();
}

// The values are separate relaxed stores, so a display may see two blocks mixed. When not running,
// the playing slice reads -1.
void CSlicer::Publish() {
    const bool running = mState.load(std::memory_order_relaxed) == kRunning;
    mShownDomainStart.store(mStart, std::memory_order_relaxed);
    mShownDomainEnd.store(mEnd, std::memory_order_relaxed);
    mShownSliceStart.store(running ? SliceStart(mPlayingSlice) : 0.0, std::memory_order_relaxed);
    mShownSliceEnd.store(running ? SliceStart(mPlayingSlice) + mSliceLength : 0.0, std::memory_order_relaxed);
    mShownLinear.store(mLinear, std::memory_order_relaxed);
    mShownOutput.store(mOutput, std::memory_order_relaxed);
    mShownPlaying.store(running ? mPlayingSlice : -1, std::memory_order_relaxed);
}
