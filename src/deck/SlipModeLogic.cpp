/*
 * Keeps a shadow of where the deck would be had it not been reversed, held, stopped, looped or
 * sent to a hot cue, and tells when to go back to it. Start notes the deck's position and
 * condition, Advance adds to the distance travelled, and ShouldReturn compares the deck with that
 * start, latches departures and reports their end. Its answer stays true until ReturnDone, Stop or
 * Restart clears it. ShouldReturn changes the latches as it goes, so it is more than a query.
 */
#include "deck/SlipModeLogic.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/TurntableDecoder.h"

#include <cmath>

namespace {

// Play wanted is only set by the play/pause toggle; a deck started by the controls that bypass it
// plays all the same, and a paused deck never wants to play.
bool AskedToPlay(const CTurntableDecoder& deck) {
    return deck.mPlayWanted.load(std::memory_order_relaxed) || !deck.IsPaused();
}

}  // namespace

CSlipModeLogic::CSlipModeLogic(CTurntableDecoder& owner) : mOwner(owner) {
    SubscribeInternalMessage(kDisconnectedMode, this);
    mSubscribed = true;
}

CSlipModeLogic::~CSlipModeLogic() { Detach(); }

void CSlipModeLogic::Detach() {
    if (!mSubscribed) return;
    UnsubscribeInternalMessage(kDisconnectedMode, this);
    mSubscribed = false;
}

bool CSlipModeLogic::OnMessage(int32_t id, intptr_t p, intptr_t) {
    if (id != kDisconnectedMode || p == 0 || !IsActive()) return false;
    // Nobody broadcasts while holding an engine's lock, so waiting for it here is safe.
    CLockGuard guard(mOwner.mLock);
    // Asked again under the lock, as slip mode may have ended while this thread waited for it.
    if (IsActive()) Stop();
    return false;
}

void CSlipModeLogic::ClearLatches() {
    mLatched = false;
    mDirectionLatch = false;
    mLoopLatch = false;
    mPlatterLatch = false;
    mPlayStarted = false;
    mHotCueHeld = false;
    mHotCuePressedWhileStopped = false;
    mHotCueReleased = false;
    mReleaseWhileLooping = false;
    mReturnNow = false;
}

void CSlipModeLogic::Start() {
    mStart = mOwner.mPlayPosition.load(std::memory_order_relaxed);
    mReverseAtStart = mOwner.mVelocity.mReverse.load(std::memory_order_relaxed);
    mTravelled = 0.0;
    mPlayStarted = false;
    mHotCueHeld = false;
    // A deck already stopped here, or already in a loop, has not departed by being so; both are
    // noted to tell old conditions from new ones.
    mStoppedAtStart = !AskedToPlay(mOwner);
    mStartedInLoop = InLoop();
    mActive = true;
}

void CSlipModeLogic::Stop() {
    mActive = false;
    mTravelled = 0.0;
    ClearLatches();
}

void CSlipModeLogic::Restart() {
    ClearLatches();
    Start();
}

// Moves the start to where the deck is now but leaves the latches, so a departure under way keeps
// its latched speed; Restart drops them.
void CSlipModeLogic::Rebase() {
    if (!IsActive()) return;
    mStart = mOwner.mPlayPosition.load(std::memory_order_relaxed);
    mReverseAtStart = mOwner.mVelocity.mReverse.load(std::memory_order_relaxed);
    mTravelled = 0.0;
}

bool CSlipModeLogic::InLoop() const {
    if (!mOwner.mLoopActive.load(std::memory_order_relaxed)) return false;
    // Loop points are in milliseconds, the play position in seconds: 12.5 s is compared as 12500.
    // Both ends count as inside.
    const double ms = mOwner.mPlayPosition.load(std::memory_order_relaxed) * 1000.0;
    return mOwner.mLoopIn.load(std::memory_order_relaxed) <= ms && ms <= mOwner.mLoopOut.load(std::memory_order_relaxed);
}

// The first latch wins, so later calls cannot replace the speed from before the departure. The
// sign comes from the direction at the start: a deck since turned backwards still yields a forward
// shadow.
void CSlipModeLogic::LatchSpeed() {
    if (mLatched.load(std::memory_order_relaxed)) return;
    const double speed = std::fabs(mOwner.mPitch.load(std::memory_order_relaxed));
    mLatchedSpeed = mReverseAtStart.load(std::memory_order_relaxed) ? -speed : speed;
    mLatched = true;
}

bool CSlipModeLogic::IsDeparted() const {
    return mReturnNow.load(std::memory_order_relaxed) || mLatched.load(std::memory_order_relaxed) ||
           mDirectionLatch.load(std::memory_order_relaxed) || mLoopLatch.load(std::memory_order_relaxed) ||
           mPlatterLatch.load(std::memory_order_relaxed);
}

void CSlipModeLogic::KeepInLoop() {
    if (!IsActive() || !mStartedInLoop.load(std::memory_order_relaxed) || !mOwner.mLoopActive.load(std::memory_order_relaxed))
        return;
    const double in = mOwner.mLoopIn.load(std::memory_order_relaxed) / 1000.0;
    const double out = mOwner.mLoopOut.load(std::memory_order_relaxed) / 1000.0;
    const double length = out - in;
    if (!(length > 0.0)) return;
    const double shadow = ShadowPosition();
    // One length per call: in a loop from 10 to 14 s, a shadow at 14.2 s takes 4 s off the
    // distance travelled.
    if (shadow > out)
        mTravelled = GetTravelled() - length;
    else if (shadow < in)
        mTravelled = GetTravelled() + length;
}

// A reversal counts until ShouldReturn latches it; holding and stopping count as long as they
// last. A loop is left out, so entering one does not latch the speed and the shadow runs at the
// block's.
bool CSlipModeLogic::IsDepartingNow() const {
    const bool held = mOwner.mHoldMode1.load(std::memory_order_relaxed);
    const bool reversed = mOwner.mVelocity.mReverse.load(std::memory_order_relaxed) != mReverseAtStart.load(std::memory_order_relaxed);
    const bool stoppedSinceStart = !AskedToPlay(mOwner) && !mStoppedAtStart.load(std::memory_order_relaxed);
    return (reversed && !mDirectionLatch.load(std::memory_order_relaxed)) || held || stoppedSinceStart;
}

void CSlipModeLogic::Advance(double blockSpeed, double seconds) {
    // A departure that begins in this block already leaves the deck's speed behind: the shadow runs
    // on at the speed the deck had, not at the block's, or every departure would cost it a block.
    if (!mOwner.mCensor.load(std::memory_order_relaxed) && IsDepartingNow()) LatchSpeed();
    double v = mLatched.load(std::memory_order_relaxed) ? mLatchedSpeed.load(std::memory_order_relaxed) : blockSpeed;
    // Censor plays the deck backwards; the shadow goes on forward.
    if (mOwner.mCensor.load(std::memory_order_relaxed) && !mOwner.mHoldMode1.load(std::memory_order_relaxed)) v = -v;
    // One NaN or infinity would stay in the sum for good, so such a block adds nothing.
    if (std::isfinite(v)) mTravelled = GetTravelled() + v * seconds;
}

bool CSlipModeLogic::ShouldReturn() {
    if (mReturnNow.load(std::memory_order_relaxed)) return true;
    if (!IsActive()) {
        mStart = mOwner.mPlayPosition.load(std::memory_order_relaxed);
        mReverseAtStart = mOwner.mVelocity.mReverse.load(std::memory_order_relaxed);
        mTravelled = 0.0;
        return false;
    }
    if (mStartedInLoop.load(std::memory_order_relaxed) && !mOwner.mLoopActive.load(std::memory_order_relaxed))
        mStartedInLoop = false;
    // The censor's own end puts the deck where the shadow ran.
    if (mOwner.mCensor.load(std::memory_order_relaxed)) return false;

    const bool inLoop = InLoop();
    const bool same = mOwner.mVelocity.mReverse.load(std::memory_order_relaxed) == mReverseAtStart.load(std::memory_order_relaxed);
    const bool held = mOwner.mHoldMode1.load(std::memory_order_relaxed);
    const bool directionLatch = mDirectionLatch, loopLatch = mLoopLatch, platterLatch = mPlatterLatch;
    const bool startedInLoop = mStartedInLoop;
    const bool newlyReversed = !same && !directionLatch;
    const bool newlyLooping = inLoop && !loopLatch && !startedInLoop;
    const bool newlyHeld = held && !platterLatch;
    // Must come before the latches are set below: a direction latch set first would hide the new
    // reversal, and its speed would not be latched here.
    const bool departing = IsDepartingNow();
    // With direction and loop both latched, turning back to the starting direction is not enough
    // while the deck is in the loop; leaving the loop then ends both.
    const bool directionRestored = same && directionLatch;
    const bool loopLeft = !inLoop && loopLatch;
    const bool released = !held && platterLatch;

    // Ended: every departure under way is over (and at least one was under way).
    bool ended = (directionLatch || loopLatch || platterLatch) && (!loopLatch || loopLeft) &&
                 (!platterLatch || released) && (!directionLatch || directionRestored);
    if (mPlayStarted.load(std::memory_order_relaxed)) {
        // A stop has no latch of its own, so starting again decides the end by itself. A hot cue
        // pressed on the stopped deck, or a deck still reversed, holds it off.
        ended = !(mHotCuePressedWhileStopped.load(std::memory_order_relaxed) || (directionLatch && !same));
        mPlayStarted = false;
    }
    if (newlyReversed) mDirectionLatch = true;
    if (newlyLooping) mLoopLatch = true;
    if (newlyHeld) mPlatterLatch = true;
    if (loopLeft) mReleaseWhileLooping = false;

    if (departing) {
        LatchSpeed();
        return false;
    }
    if (mHotCueHeld.load(std::memory_order_relaxed)) return false;
    if (ended || mHotCueReleased.load(std::memory_order_relaxed)) {
        mReturnNow = true;
        return true;
    }
    mReturnNow = false;
    return false;
}

void CSlipModeLogic::ReturnDone() {
    mLatched = false;
    mDirectionLatch = false;
    mHotCueReleased = false;
    // After a hot cue let go inside a loop the loop latch stays, so leaving that loop can still
    // bring a return.
    if (!mReleaseWhileLooping.load(std::memory_order_relaxed)) mLoopLatch = false;
    mPlatterLatch = false;
    mReturnNow = false;
}

void CSlipModeLogic::NoteHotCue(bool pressed, bool deckStopped) {
    if (pressed) {
        mHotCueHeld = true;
        // On a stopped deck the press is a preview: no speed is latched, and the release asks for
        // no return.
        if (deckStopped)
            mHotCuePressedWhileStopped = true;
        else
            LatchSpeed();
        return;
    }
    mHotCueHeld = false;
    if (mHotCuePressedWhileStopped.load(std::memory_order_relaxed)) {
        mHotCuePressedWhileStopped = false;
        return;
    }
    mHotCueReleased = true;
    if (mLoopLatch.load(std::memory_order_relaxed) && !mStartedInLoop.load(std::memory_order_relaxed))
        mReleaseWhileLooping = true;
}

void CSlipModeLogic::NotePlayStarted() {
    if (!mHotCuePressedWhileStopped.load(std::memory_order_relaxed)) mPlayStarted = true;
    // The deck now counts as having played, so the next stop is a departure.
    mStoppedAtStart = false;
}
