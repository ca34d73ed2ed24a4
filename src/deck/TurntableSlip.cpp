// Slip mode of the playback engine: the switch, and the render block's part, in which the shadow
// position runs on and the deck returns to it once every departure (a loop, a held platter, a
// reverse, a pause, a hot cue) has ended. The shadow itself is CSlipModeLogic's.
#include "deck/TurntableDecoder.h"

#include <cmath>

bool CTurntableDecoder::IsSlipActive() const { return mSlip.IsActive(); }

void CTurntableDecoder::ToggleSlip() {
    // The render block advances the shadow under the main lock: starting or dropping it there
    // keeps the block from writing over a fresh start.
    CLockGuard guard(mLock);
    if (mSlip.IsActive())
        mSlip.Stop();
    else
        mSlip.Start();
}

void CTurntableDecoder::SyncSlipPosition() { mSlip.Rebase(); }

void CTurntableDecoder::AdvanceSlip(double s, double t) {
    if (!mSlip.IsActive()) return;
    mSlip.Advance(s, t);
    if (!mSlip.ShouldReturn()) return;
    // Back to where the track would be had it simply played on.
    const double shadow = mSlip.ShadowPosition();
    if (std::isfinite(shadow)) {
        mPlayPosition = shadow;
        mBrakeFraction = 0.0;
        mStartRampDeficit = 0.0;
        mResync = true;
        mFilterRestart = true;
        if (!mMoving) mSeekMute = true;
    }
    mSlip.ReturnDone();
    // Beat sync aligns the deck anew from its stopped form.
    if (GetSyncMode() == kBeatSync) {
        SetSyncMode(kBeatSyncStopped, false);
        SetSyncMode(kBeatSync, false);
    }
}
