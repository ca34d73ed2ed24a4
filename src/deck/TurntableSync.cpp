// The playback engine as a sync participant, its bus messages and its output value.
#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/SyncManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "media/SongInfo.h"
#include "userio/UserIOMessageData.h"

#include <cmath>

namespace {

// Seconds around a position in which the phase jump looks for onsets.
constexpr double kOnsetWindow = 4.0;
// Saved-loop slots 0..8 hold loops; slot 9 is the closed panel's.
constexpr int32_t kLoopSlots = 10;

}  // namespace

// When either lock is busy, the tempo of the last successful read comes back, so a contended tick
// sees a slightly old value instead of 0. A song unbound between the first check and the locked
// read stores 0.
double CTurntableDecoder::ReadSongBpm() {
    if (!mSong.load(std::memory_order_acquire)) return 0.0;
    // The marker lock keeps the song bound while it is read; the field lock orders the read after
    // the analysis's write of the tempo.
    if (mMarkerLock.TryLock()) {
        if (gSongFieldLock.TryLock()) {
            // Loaded again under the locks, because the song seen by the check at the top may have
            // been unbound since.
            const CSongInfo* song = mSong.load(std::memory_order_relaxed);
            mSongBpm.store(song ? song->mTempo.load() : 0.0, std::memory_order_relaxed);
            gSongFieldLock.Unlock();
        }
        mMarkerLock.Unlock();
    }
    return mSongBpm.load(std::memory_order_relaxed);
}

// The grid lookups. Every one is gated by the system-wide grid switch, which stays off: then the
// tempo is the song's BPM and there is no bar phase.
namespace {

// A moment expressed on the beat grid. The beat is a fractional count that continues from the
// marker's own beat number; tempo and beat mean something only when found is set.
struct GridPoint {
    double tempo = 0.0;
    double beat = 0.0;
    bool found = false;
};

// Finds the grid marker for a position and measures the beats from it. With a marker at 10 s,
// numbered 16, with beats of 0.5 s, the position 11.25 s gives 2.5 + 16 = beat 18.5. A busy marker
// lock looks the same to the caller as a song without a grid: found stays false.
GridPoint GridAt(CTurntableDecoder& deck, double seconds) {
    GridPoint point;
    if (!gBeatGridsEnabled || !deck.mMarkerLock.TryLock()) return point;
    if (CSongInfo* song = deck.mSong.load(std::memory_order_relaxed)) {
        CBeatGridHolder* holder = song->FindBeatGridHolder();
        bool locked = false;
        if (CBeatGrid* page = holder ? holder->TryLockGridIfEnabled(locked) : nullptr) {
            if (const CBeatGridMarker* marker = page->FindMarkerAt(seconds); marker && marker->mBeatSeconds > 0.0) {
                point.tempo = marker->mTempo;
                point.beat = (seconds - marker->mSeconds) / marker->mBeatSeconds + marker->mBeatNumber;
                point.found = true;
            }
            // A page can come back without the lock having been taken, so only the flag decides
            // whether there is something to release.
            if (locked) holder->Unlock();
        }
    }
    deck.mMarkerLock.Unlock();
    return point;
}

}  // namespace

// The grid's tempo wins over the song's BPM. Having no song and having no usable tempo both give
// -1, which is why callers test for a value above 0 before dividing by it.
double CTurntableDecoder::GetTempo() {
    if (!mSong.load(std::memory_order_acquire)) return -1.0;
    const GridPoint grid = GridAt(*this, mPlayPosition.load(std::memory_order_relaxed));
    if (grid.found) return grid.tempo;
    const double bpm = ReadSongBpm();
    return bpm > 0.0 ? bpm : -1.0;
}

// The tempo as heard: the direction of play is dropped, so a pitch of -1.05 on a 120 BPM song
// gives 126. Without a song the answer is 120, while a song without a known tempo gives 0.
double CTurntableDecoder::GetCurrentTempo() {
    if (!mSong.load(std::memory_order_acquire)) return 120.0;
    const GridPoint grid = GridAt(*this, mPlayPosition.load(std::memory_order_relaxed));
    const double tempo = grid.found ? grid.tempo : ReadSongBpm();
    return std::fabs(mPitch.load(std::memory_order_relaxed)) * tempo;
}

// Lets the slicer work on the current position and applies its jump, if it reports one. A busy
// marker lock skips the slicer for this call, while a missing or disabled grid does not: it then
// gets a null page.
void CTurntableDecoder::RunSlicer(CScratchDynBuffer* buffer) {
    if (!mMarkerLock.TryLock()) return;
    CBeatGridHolder* holder = nullptr;
    CBeatGrid* page = nullptr;
    bool gridLocked = false;
    if (CSongInfo* song = mSong.load(std::memory_order_relaxed)) {
        holder = song->FindBeatGridHolder();
        page = holder ? holder->TryLockGridIfEnabled(gridLocked) : nullptr;
    }
    double position = mPlayPosition.load();
    double reader = position;
    bool jumped = false;
    mSlicer.Process(page, buffer, position, reader, jumped);
    // The grid goes first and the marker lock last, the reverse of the order they were taken in;
    // the marker lock keeps the song, and with it the holder, bound until then.
    if (gridLocked) holder->Unlock();
    mMarkerLock.Unlock();
    if (jumped) {
        // The key lock's position has to move together with the play position, and the resync flag
        // tells the engine that the two did not get there by playing on.
        mPlayPosition = position;
        mKeyLockPosition = position;
        mResync = true;
    }
}

// A false answer may also mean that the marker or grid lock was busy, so it does not prove that
// the song lacks a grid.
bool CTurntableDecoder::HasGrid() {
    if (!gBeatGridsEnabled || !mMarkerLock.TryLock()) return false;
    bool has = false;
    if (CSongInfo* song = mSong.load(std::memory_order_relaxed)) {
        CBeatGridHolder* holder = song->FindBeatGridHolder();
        bool locked = false;
        if (CBeatGrid* page = holder && holder->HasPages() ? holder->TryLockGridIfEnabled(locked) : nullptr) {
            has = page->GetCount() >= 1;
            if (locked) holder->Unlock();
        }
    }
    mMarkerLock.Unlock();
    return has;
}

// The fraction of the bar that has passed, from 0 up to but not including 1. Beat 18.5 in a bar of
// 4 is 4.625 bars, so the phase is 0.625; the floor also keeps positions before beat 0 in range,
// beat -1 giving 0.75. Without a grid the phase is 0.
double CTurntableDecoder::BarPhaseAt(double seconds) {
    const GridPoint grid = GridAt(*this, seconds);
    if (!grid.found) return 0.0;
    const double beats = IsMultipleOne() ? 2.0 : IsMultipleTwo() ? 8.0 : 4.0;
    const double bars = grid.beat / beats;
    return bars - std::floor(bars);
}

// Goes back to the bar's start in its first half and on to the next bar in its second. At 120 BPM
// a beat is 0.5 s: 10.5 s at phase 0.25 becomes 10.0 s, and at phase 0.75 it becomes 11.0 s.
// Without a tempo or a grid the position comes back unchanged.
double CTurntableDecoder::NearestBarPosition(double seconds) {
    const double tempo = GetTempo();
    if (!(tempo > 0.0)) return seconds;
    const double phase = BarPhaseAt(seconds);
    const double beat = 60.0 / tempo;
    return phase <= 0.5 ? seconds - 4.0 * beat * phase : seconds + 4.0 * beat * (1.0 - phase);
}

// For censor the position is mirrored at the reference point: with a reference of 10000 ms and the
// deck back at 8 s, the phase is taken at 12 s. While the censor start is still only requested,
// the plain position counts.
double CTurntableDecoder::GetBarPhase() {
    double position = mPlayPosition.load(std::memory_order_relaxed);
    // Slip returns to its shadow, and censor plays backwards over audio the deck will have passed
    // forwards when it ends: the phase is where the track would be.
    if (mSlip.IsActive())
        position = mSlip.ShadowPosition();
    else if (mCensor.load(std::memory_order_relaxed) && !mCensorStartRequest.load(std::memory_order_relaxed))
        position = 2.0 * mCensorReferenceMs.load(std::memory_order_relaxed) / 1000.0 - position;
    return BarPhaseAt(position);
}

// Never waits: a false result means a position that is not finite or a busy main lock, and nothing
// has changed. The move and the slip update share one hold of the lock, so the render block cannot
// advance the shadow between them.
bool CTurntableDecoder::TryMoveTo(double seconds) {
    if (!std::isfinite(seconds) || !mLock.TryLock()) return false;
    MoveToLocked(seconds * 1000.0, false);
    SyncSlipPosition();
    mLock.Unlock();
    return true;
}

// The relative counterpart of TryMoveTo, with the same meaning of a false result.
bool CTurntableDecoder::TryPhaseShift(double seconds) {
    if (!std::isfinite(seconds) || !mLock.TryLock()) return false;
    // A deck away from its slip shadow (or paused with slip on) returns to the shadow later: the
    // shadow takes the correction.
    if (mSlip.IsActive() && (mSlip.IsDeparted() || IsPaused())) {
        // What is heard now stays untouched; the correction shows once the deck returns to its
        // shadow.
        mSlip.AddToTravelled(seconds);
    } else {
        MoveToLocked((mPlayPosition.load() + seconds) * 1000.0, false);
        SyncSlipPosition();
    }
    mLock.Unlock();
    return true;
}

// One sync tick: beat sync first brings the bar phase into line, then both sync modes set the
// speed from the sync tempo. A deck without a tempo leaves sync altogether, since every step below
// divides by it.
void CTurntableDecoder::ApplyTempo() {
    if (!mSong.load(std::memory_order_acquire)) return;
    const double tempo = GetTempo();
    if (!(tempo > 0.0)) {
        SetSyncMode(kSyncOff, false);
        SetSyncLock(false);
        return;
    }
    if (GetSyncMode() == kBeatSync) {
        const double beat = 60.0 / tempo;
        double gap = mSyncPhase.load(std::memory_order_relaxed) - GetBarPhase();
        // Wraps the gap to the shorter way round the bar, from -0.5 up to but not including 0.5: a
        // gap of 0.9 becomes -0.1, a small step back instead of most of a bar forward.
        gap -= std::floor(gap + 0.5);
        if (IsLocked()) {
            // A locked deck that has drifted is not pulled back: it falls to tempo sync. A pending
            // censor end suspends this test.
            if (std::fabs(gap) > beat / 64.0 && !mCensorEndRequest.load(std::memory_order_relaxed))
                SetSyncMode(kTempoSync, false);
        } else {
            if (std::fabs(gap) > 0.001) {
                // Bars to seconds: with a scaled bar of 4 beats, a gap of 0.1 at 120 BPM is 4 *
                // 0.1 * 0.5 = 0.2 s forward.
                const double shift = ScaleByTempoMultiple(4.0) * gap * beat;
                // The audio thread never waits for the main lock: a busy deck is corrected at a
                // later tick.
                if (!TryPhaseShift(shift)) return;
            }
            SetSyncLock(true);
        }
        // The lock is asked for again because the branches above can change it. The phase is read
        // after any shift, so it describes the deck where it now stands.
        if (IsLocked()) SetSyncPhase(GetBarPhase());
    }
    // Read again, as the block above may have moved the deck from beat sync to tempo sync; it then
    // still gets its speed in this same tick.
    const int32_t mode = GetSyncMode();
    if (mode != kTempoSync && mode != kBeatSync) return;
    // A sync tempo of 126 against an own tempo of 120 asks for 1.05, before the tempo multiple is
    // applied.
    const double target = ScaleByTempoMultiple(GetSyncTempo() / tempo);
    const bool reverse = mVelocity.mReverse.load(std::memory_order_relaxed);
    const double speed = mVelocity.mQuartz.load(std::memory_order_relaxed) ? (reverse ? -1.0 : 1.0)
                                                                          : (reverse ? -target : target);
    // While the deck is in sync this is the pitch's writer; the velocity manager's pass leaves it
    // alone then, except under quartz lock.
    mPitch.store(speed, std::memory_order_relaxed);
    mAbsSpeed.store(std::fabs(speed), std::memory_order_relaxed);
    SetSyncLock(true);
}

// Serves a one-time request to line up this deck's onset with the master. The request is also used
// up when there is no master, no decoded audio or no onset to work with; only a busy main lock
// keeps it alive.
void CTurntableDecoder::ApplyPhase() {
    if (!mAlignPhaseOnce.load(std::memory_order_relaxed)) return;
    CScratchDynBuffer* buffer = mDecodedAudio.load(std::memory_order_acquire);
    double own = 0.0;
    CSyncableObject* master = GetMaster();
    if (buffer && master && master != this &&
        buffer->FindNextTransient(kOnsetWindow, mPlayPosition.load(std::memory_order_relaxed), own)) {
        bool found = false;
        double target = 0.0;
        if (auto* deck = dynamic_cast<CTurntableDecoder*>(master)) {
            // Without an onset near the master's position there is nothing to align to: the
            // position stays as it is.
            CScratchDynBuffer* masterBuffer = deck->mDecodedAudio.load(std::memory_order_acquire);
            const double position = deck->mPlayPosition.load(std::memory_order_relaxed);
            double onset = 0.0;
            if (masterBuffer && masterBuffer->FindNextTransient(kOnsetWindow, position, onset)) {
                // Puts this deck as far from its onset as the master is from its own: master at
                // 30.0 s with an onset at 30.2 s, own onset at 12.5 s, target 12.3 s.
                target = position - onset + own;
                found = true;
            }
        } else if (const double tempo = master->GetSyncTempo(); tempo > 0.0) {
            // A master that is not a deck has no audio to search, so its beat stands in for the
            // onset. Phase 0.2 is 0.8 beats, nearer to the next beat, hence -0.2; at 120 BPM the
            // deck goes 0.1 s before its onset.
            const double bars = 4.0 * master->GetBarPhase();
            double fraction = bars - std::floor(bars);
            if (fraction > 0.5) fraction -= 1.0;
            target = fraction * 60.0 / tempo + own;
            found = true;
        }
        // A busy deck keeps the request for a later tick.
        if (found && !TryMoveTo(target)) return;
    }
    mAlignPhaseOnce.store(false, std::memory_order_relaxed);
}

// Answers for the sync state alone, filling the scratch message; any other id gets null. Sample
// player slots report under their own deck set, so that their ids do not mix with those of the
// decks.
UserIO_MessageData* CTurntableDecoder::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t, int32_t) {
    if (id != kDeckSyncState) return nullptr;
    const int32_t deckSet = mPlayerKind == kSamplePlayerSlot ? kSamplePlayerDecks : kDefaultDecks;
    return InitUserIOIntMessage(scratch, kDeckSyncState, deckSet, mDeckId, GetSyncMode(), 0);
}

// True ends the handling: the deck flavour calls this first and stops on it.
bool CTurntableDecoder::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kSongMarkerChanged: {
            // Another object changed the markers of the song this engine plays.
            if (!p || q == reinterpret_cast<intptr_t>(this)) return false;
            // The song pointer from the message is only compared, never followed, so a message
            // about some other song costs nothing more.
            if (reinterpret_cast<CSongInfo*>(p) != mSong.load(std::memory_order_acquire)) return false;
            ReloadCueRecords();
            const int32_t slot = SelectedSlot();
            CScratchDynBuffer* buffer = mDecodedAudio.load(std::memory_order_acquire);
            if (buffer && mPlayerManager) buffer->SelectLoopStore(slot);
            CLockGuard guard(mMarkerLock);
            // The song may have changed since the comparison, so it is read again under the marker
            // lock. The order is the deck's marker lock first, then the song's.
            if (CSongInfo* song = mSong.load(std::memory_order_relaxed); song && slot >= 0) {
                CLockGuard records(song->GetMarkerLock());
                song->GetMarker(slot);
            }
            return false;
        }
        // The sender's state of the option comes with the message.
        case kAdjustLoopsWithVinylButton: mAdjustLoopsWithVinyl = p != 0; return false;
        case kNS7InstantPlayback: mInstantPlayback = p != 0; return false;
        case kResetHIDStickerSlip: ResetStickerDrift(); return true;
        default: return false;
    }
}

// --- The deck flavour's loop buttons, jog wheels and knobs ------------------------------------------

bool CDeckTurntableDecoder::InInternalOrRelativeModeWithSong() const {
    return (mInternalMode.load(std::memory_order_relaxed) || mRelativeMode.load(std::memory_order_relaxed)) &&
           mSong.load(std::memory_order_acquire);
}

// A negative slot means that none was free, and then nothing is announced.
void CDeckTurntableDecoder::SaveIntoFreeSlot() {
    const int32_t slot = SaveLoopInFreeSlot();
    if (slot >= 0) BroadcastMessage(mDeckId == 0 ? kSetCurrentLoopDeckA : kSetCurrentLoopDeckB, slot);
}

// The jog and knob messages come before the song check, so knob settings are taken on an empty
// deck too; the loop buttons need a song and internal or relative mode.
bool CDeckTurntableDecoder::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (CTurntableDecoder::OnMessage(id, p, q)) return true;
    const bool a = mDeckId == 0;
    const int32_t updatePanel = kUpdateLoopPanel;
    // The jog wheel of the other deck of the pair took a loop point: only one deck edits at a time.
    if (Is(id, kJogWheelInB, kJogWheelInA) || Is(id, kJogWheelOutB, kJogWheelOutA)) {
        if (p != 0 && q != reinterpret_cast<intptr_t>(this)) {
            if (mLoopOutEdit) SetLoopOutEditMode(false);
            if (mLoopInEdit) SetLoopInEditMode(false);
            if (!a) PostBusMessage(updatePanel, mDeckId);
        }
        return false;
    }
    if (Is(id, kStartTimeKnobA, kStartTimeKnobB)) {
        // The message carries the address of a float, not the value itself, so it must still be
        // valid here; null is ignored.
        if (p) SetStartKnob(*reinterpret_cast<const float*>(p));
        return false;
    }
    if (Is(id, kBrakingKnobA, kBrakingKnobB)) {
        if (p) SetBrakeKnob(*reinterpret_cast<const float*>(p));
        return false;
    }
    if (!InInternalOrRelativeModeWithSong()) return false;
    const bool editing = mLoopInEdit || mLoopOutEdit;
    const bool relative = mRelativeMode.load(std::memory_order_relaxed);
    const int32_t internalMode = a ? kInternalModeA : kInternalModeB;
    if (Is(id, kReloopButtonA, kReloopButtonB)) {
        Reloop(false, mDeckId, false);
    } else if (Is(id, kReloopStartButtonA, kReloopStartButtonB)) {
        Reloop(p != 0, mDeckId, true);
    } else if (Is(id, kReloopToggleButtonA, kReloopToggleButtonB)) {
        Reloop(true, mDeckId, false);
    } else if (Is(id, kInAdjustButtonA, kInAdjustButtonB)) {
        // One button with two roles: with an active loop it toggles editing of the in point,
        // otherwise it requests a new one.
        if (mLoopActive) {
            if (mLoopInEdit) {
                SetLoopInEditMode(false);
                PostBusMessage(updatePanel, mDeckId);
            } else {
                // Internal mode is announced before editing starts, so that in relative mode the
                // vinyl is free to move the loop point.
                if (mAdjustLoopsWithVinyl && relative) BroadcastMessage(internalMode, 1);
                SetLoopInEditMode(true);
            }
        } else {
            // With the last slot selected, the loop is first saved to a free slot, which is
            // announced as current, and only then is the in point requested.
            if (SelectedSlot() == CSongInfo::kLoopCount - 1) SaveIntoFreeSlot();
            RequestLoopIn();
        }
        PostBusMessage(updatePanel, mDeckId);
    } else if (Is(id, kOutAdjustButtonA, kOutAdjustButtonB)) {
        if (mLoopActive) {
            const bool enter = !mLoopOutEdit;
            if (enter && mAdjustLoopsWithVinyl && relative) BroadcastMessage(internalMode, 1);
            SetLoopOutEditMode(enter);
            PostBusMessage(updatePanel, mDeckId);
        } else {
            RequestLoopOut();
        }
    } else if (Is(id, kPreviousLoopA, kPreviousLoopB) || Is(id, kNextLoopA, kNextLoopB)) {
        const bool next = Is(id, kNextLoopA, kNextLoopB);
        // The loop is switched off before the selection moves, so the newly selected slot does not
        // start out looping.
        SetLoopActive(false, false);
        BroadcastMessage(updatePanel, mDeckId);
        // Next wraps round: (9 + 1) % 10 is slot 0.
        const int32_t slot = next ? (SelectedSlot() + 1) % kLoopSlots : SelectedSlot() - 1;
        if (!mPlayerManager || !mPlayerManager->SelectLoopPanelSlot(mDeckId, slot)) BroadcastMessage(updatePanel, mDeckId);
    } else if (Is(id, kIncrementLoopA, kIncrementLoopB)) {
        ExitLoop();
    } else if (Is(id, kClearLoopA, kClearLoopB)) {
        if (!mLoopLocked) DeleteSelectedSavedLoop();
    } else if (Is(id, kLockLoopA, kLockLoopB)) {
        // The lock state cannot change in the middle of an edit; the press is ignored.
        if (!editing) {
            if (HasLoop()) SetLoopHold(!mLoopLocked);
            PostBusMessage(updatePanel, mDeckId);
        }
    } else if (Is(id, kSaveLoopA, kSaveLoopB)) {
        if (!editing && HasLoop()) SaveIntoFreeSlot();
    }
    return false;
}
