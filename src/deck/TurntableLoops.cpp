// The marked-position actions of the playback engine: the main cue and the hot cues, the loop (by
// hand, by beats, from a saved slot), its jog editing, doubling, halving and shifting, the saved-loop
// slots with their lock, the loop wrap and the censor reference. The controls call the operations on
// their own thread; what must happen at an exact play position is a request that the next render
// block carries out on the audio thread (EditLoopPoints, ApplyLoopRequests, WrapLoop).
#include "deck/TurntableDecoder.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/StatusBar.h"
#include "deck/DeckManager.h"
#include "media/SongInfo.h"

#include <cmath>
#include <limits>

namespace {

// Onsets closer than this to the loop in do not end a loop.
constexpr double kMinLoopFromOnsetMs = 100.0;
// No loop request waits for its snap.
constexpr double kNoRequest = std::numeric_limits<double>::quiet_NaN();

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cue points

void CTurntableDecoder::SetCensorReference(double ms) {
    CLockGuard guard(mSyncLock);
    mCensorReferenceMs = ms;
}

void CTurntableDecoder::Cue(bool pressed) {
    if (!mInternalMode && !mRelativeMode) return;
    if (mCensor) SetCensorReference(mCuePointMs);
    if (pressed) {
        {
            CLockGuard guard(mLock);
            mResync = true;
            mPlayPosition = mPreviousPosition = mCuePointMs / 1000.0;
        }
        SetPaused(false, true, false);
        mCueHeld = true;
        // Cue play starts at full speed.
        mStartRampDeficit = 0.0;
        return;
    }
    mCueHeld = false;
    if ((!mHotCuePlay || IsSlipActive()) && !IsPaused()) mPlaying = false;
    mPlayWanted = false;
    MarkRingResyncA();
    CLockGuard guard(mLock);
    mBrakeFraction = 0.0;
    mStartRampDeficit = 0.0;
    mResync = true;
    mPlayPosition = mPreviousPosition = mCuePointMs / 1000.0;
}

void CTurntableDecoder::HotCue(bool pressed, int32_t positionMs) {
    if (!mInternalMode && !mRelativeMode) return;
    if (mCensor) SetCensorReference(positionMs);
    // With slip the deck returns to its shadow after the hot cue (a press on a stopped deck aside).
    if (IsSlipActive()) mSlip.NoteHotCue(pressed, IsPaused());
    if (pressed) {
        SetPositionMs(positionMs, false);
        if (mInternalMode && (IsPaused() || mCueHeld)) {
            SetPaused(false, true, false);
            mHotCuePlay = true;
        }
        if (mFaderStartEnabled.load(std::memory_order_relaxed)) mCueSetRequest = true;
    } else if (mHotCuePlay) {
        mHotCuePlay = false;
        if (mInternalMode) {
            mPlaying = false;
            mPlayWanted = false;
            SetPositionMs(positionMs, false);
        }
    }
}

void CTurntableDecoder::ReloadCueRecords() {
    CLockGuard guard(mMarkerLock);
    CSongInfo* const song = mSong;
    CSongMarkerGuard records(song);
    for (int32_t i = 0; i < kCueRecordCount; ++i) {
        const CSongMarker* record = song ? song->GetCueRecord(i) : nullptr;
        if (record)
            mCueRecords[i].Assign(*record);
        else
            mCueRecords[i].Reset();
    }
}

// ---------------------------------------------------------------------------------------------
// Loop points

void CTurntableDecoder::RequestLoopIn() {
    if (mLoopLocked) return;
    mLoopInRequest = true;
    mLoopSetting = true;
}

void CTurntableDecoder::RequestLoopOut() {
    if (mLoopLocked) return;
    // A loop in that still waits for its snap is set first, in the same block.
    const double in = mLoopIn;
    if (!mLoopInRequest && (!(in > -1.0) || in > GetPositionSeconds() * 1000.0)) return;
    mLoopSetting = false;
    PostBusMessage(kUpdateLoopPanel, mDeckId);
    mLoopOutRequest = true;
    mLoopActive = true;
}

void CTurntableDecoder::ClearLoop() {
    if (mLoopLocked) return;
    ResetLoopState();
    PostBusMessage(kUpdateLoopPanel, mDeckId);
}

void CTurntableDecoder::ResetLoopState() {
    mLoopActive = false;
    mLoopSetting = false;
    mLoopInRequest = mLoopOutRequest = false;
    mLoopInEdit = mLoopOutEdit = false;
    mRequestedBeats = 0.0;
    mCurrentBeats = 0.0;
    mLoopIn = mLoopOut = -1.0;
    mLockedLoopIn = mLockedLoopOut = -1.0;
    mAutoLoopAnchor = -1.0;
    mJogLoopDelta = 0.0;
}

void CTurntableDecoder::SetLoopActive(bool active, bool jump) {
    const double in = mLoopIn, out = mLoopOut;
    if (active && in < out) {
        mLoopActive = true;
        mLoopSetting = false;
        if (jump) SetPositionMs(GetSpeed() < 0.0 ? out : in, true);
        PostBusMessage(kUpdateLoopPanel, mDeckId);
        return;
    }
    mLoopActive = active;
    mLoopSetting = false;
    mLoopInEdit = mLoopOutEdit = false;
    if (!(in < out))
        ClearLoop();
    else
        PostBusMessage(kUpdateLoopPanel, mDeckId);
    WriteSelectedSlot();
    mCurrentBeats = 0.0;
    mRequestedBeats = 0.0;
    mNextSlot = -1;
    mNextSlotPending = false;
}

double CTurntableDecoder::SongTempo() {
    CLockGuard guard(mMarkerLock);
    const CSongInfo* song = mSong;
    return song ? song->mTempo.load() : 0.0;
}

CSongInfo* CTurntableDecoder::AcquireSong() {
    CLockGuard guard(mMarkerLock);
    CSongInfo* song = mSong.load();
    if (song) song->AddRef();
    return song;
}

CTurntableDecoder::SongReference CTurntableDecoder::HoldSong() {
    CLockGuard guard(mMarkerLock);
    return SongReference(mSong);
}

void CTurntableDecoder::AutoLoop(double beats) {
    if (!std::isfinite(beats)) return;
    if (SongTempo() != 0.0) {
        const double start = mPreviousPosition * 1000.0;
        if (mLoopActive && (start < mLoopIn || start > mLoopOut)) {
            mLoopActive = false;
            if (!(mLoopIn < mLoopOut)) ClearLoop();
            WriteSelectedSlot();
        }
        mRequestedBeats = beats;
        mAutoLoopAnchor = -1.0;
        if (beats != 0.0) mLoopSetting = true;
        return;
    }
    PostStatusText(u"Cannot Autoloop without a set BPM.", false, 3000.0f, 0.0f);
    mLoopSetting = false;
    mCurrentBeats = 0.0;
    mAutoLoopAnchor = -1.0;
}

void CTurntableDecoder::CarryAutoLoop(const CTurntableDecoder& source) {
    // The beat grid is not consulted at run time, so only the BPM can carry an auto loop over.
    const double beats = source.mCurrentBeats;
    if (SongTempo() != 0.0) {
        mRequestedBeats = beats;
        if (beats != 0.0) {
            mLoopSetting = true;
            mAutoLoopAnchor = source.mLoopIn.load();
        }
        return;
    }
    mRequestedBeats = 0.0;
    mLoopSetting = false;
    mAutoLoopAnchor = -1.0;
}

double CTurntableDecoder::GetLoopBeats() const { return mLoopActive ? mCurrentBeats.load() : 0.0; }

void CTurntableDecoder::SetLoopInEditMode(bool on) { SetLoopEditMode(false, on); }

void CTurntableDecoder::SetLoopOutEditMode(bool on) { SetLoopEditMode(true, on); }

void CTurntableDecoder::SetLoopEditMode(bool outPoint, bool on) {
    (outPoint ? mLoopOutEdit : mLoopInEdit) = on;
    if (on) (outPoint ? mLoopInEdit : mLoopOutEdit) = false;
    WriteSelectedSlot();
    if (!IsPaused()) MarkRingResyncB(false);
    // The jog wheels show which point they move: the edited point's message carries the state.
    const bool a = mDeckId == 0;
    const int32_t inId = a ? kJogWheelInA : kJogWheelInB;
    const int32_t outId = a ? kJogWheelOutA : kJogWheelOutB;
    const auto sender = reinterpret_cast<intptr_t>(this);
    BroadcastMessage(outPoint ? inId : outId, 0, sender);
    BroadcastMessage(outPoint ? outId : inId, on ? 1 : 0, sender);
}

void CTurntableDecoder::Reloop(bool jump, intptr_t task, bool keep) {
    if (!mInternalMode && !mRelativeMode) return;
    if (mSong) {
        if (mLoopInEdit)
            SetLoopInEditMode(false);
        else if (mLoopOutEdit)
            SetLoopOutEditMode(false);
        if (!mLoopActive || keep) SetLoopActive(true, jump);
    }
    PostBusMessage(kUpdateLoopPanel, task);
}

void CTurntableDecoder::ExitLoop() {
    SetLoopActive(false, false);
    if (!mPlayerManager || !mPlayerManager->CloseLoopPanel(mDeckId, -1)) PostBusMessage(kUpdateLoopPanel, mDeckId);
}

void CTurntableDecoder::DoubleLoop() {
    const double in = mLoopIn, out = mLoopOut;
    if (!(in > -1.0 && out > in)) return;
    double songMs = 0.0;
    {
        CLockGuard guard(mMarkerLock);
        const CSongInfo* song = mSong;
        if (!song) return;
        const double rate = song->mSampleRate;
        songMs = rate > 0.0 ? song->mLengthFrames / rate * 1000.0 : 0.0;
    }
    if (songMs - in > 0.0 && 2.0 * (out - in) <= songMs - in) {
        mLoopOut = in + 2.0 * (out - in);
        WriteSelectedSlot();
    }
}

void CTurntableDecoder::HalveLoop() {
    const double in = mLoopIn, out = mLoopOut;
    if (!(in > -1.0 && out > in)) return;
    const double halved = in + (out - in) / 2.0;
    if (!(halved - in > 5.0)) return;
    mLoopOut = halved;
    if (halved < mPreviousPosition * 1000.0 || (!IsPaused() && halved < mPlayPosition * 1000.0)) {
        mWrapPending = true;
        mForwardLatch = true;
    }
    WriteSelectedSlot();
}

void CTurntableDecoder::ShiftLoop(bool forward) {
    const double in = mLoopIn, out = mLoopOut;
    if (!(in > -1.0 && out > in) || !mSelectedRecord.load()) return;
    const double length = out - in;
    if (forward) {
        mLoopIn = out;
        mLoopOut = out + length;
    } else {
        mLoopOut = in;
        mLoopIn = in - length;
    }
    WriteSelectedSlot();
    // Every deck that the shift left behind its loop wraps back into it at its next block.
    if (!gDeckManager) return;
    for (int32_t i = 0; i < CDeckManager::kMaxDecks; ++i) {
        CTurntableDecoder* deck = gDeckManager->GetDecoder(i);
        if (!deck || deck->IsPaused()) continue;
        const double at = deck->mPreviousPosition * 1000.0;
        const bool ahead = deck->GetSpeed() >= 0.0 ? at > deck->mLoopOut : at < deck->mLoopIn;
        if (ahead) deck->mWrapPending = true;
    }
}

// ---------------------------------------------------------------------------------------------
// Saved loops

int32_t CTurntableDecoder::SelectedSlot() const { return mPlayerManager ? mPlayerManager->GetLoopPanelSelection(mDeckId) : 0; }

bool CTurntableDecoder::TakeSelectedSlot(bool tryOnly) {
    if (tryOnly) {
        if (!mMarkerLock.TryLock()) return false;
    } else {
        mMarkerLock.Lock();
    }
    CSongInfo* const song = mSong;
    // The record is the song's, which other decks holding it change under its own lock.
    CLock* const records = song ? &song->GetMarkerLock() : nullptr;
    if (records) {
        if (!tryOnly) {
            records->Lock();
        } else if (!records->TryLock()) {
            mMarkerLock.Unlock();
            return false;
        }
    }
    const int32_t slot = SelectedSlot();
    // A queued slot was looked up when it was selected, so the audio thread finds its record made.
    CSongMarker* record = song && slot >= 0 ? song->GetMarker(slot) : nullptr;
    mSelectedRecord = record;
    const double in = record ? record->mStart : -1.0;
    const double out = record ? record->mEnd : -1.0;
    mLoopIn = mLockedLoopIn = in;
    mLoopOut = mLockedLoopOut = out;
    if (!(record && in < out && out >= 0.0)) mLoopActive = false;
    mLoopLocked = record && record->mLoopLocked != 0;
    mCurrentBeats = 0.0;
    if (records) records->Unlock();
    mMarkerLock.Unlock();
    return true;
}

void CTurntableDecoder::LoadSelectedSavedLoop() { TakeSelectedSlot(false); }

bool CTurntableDecoder::IsSavedLoopSet(int32_t slot) {
    CLockGuard guard(mMarkerLock);
    CSongInfo* const song = mSong;
    CSongMarkerGuard records(song);
    const CSongMarker* record = song && slot >= 0 ? song->GetMarker(slot) : nullptr;
    return record && record->mStart < record->mEnd && record->mEnd >= 0;
}

bool CTurntableDecoder::IsLoopSaved() {
    CLockGuard guard(mMarkerLock);
    CSongInfo* const song = mSong;
    if (!song) return false;
    CLockGuard records(song->GetMarkerLock());
    for (int32_t slot = 0; slot < CSongInfo::kLoopCount - 1; ++slot) {
        const CSongMarker* record = song->GetMarker(slot);
        if (record && record->mStart == mLoopIn && record->mEnd == mLoopOut) return true;
    }
    return false;
}

void CTurntableDecoder::SelectSavedLoop(int32_t slot) {
    if (!IsSavedLoopSet(slot)) return;
    if (mLoopActive) {
        if (slot == SelectedSlot()) {
            SetLoopActive(false, false);
            mNextSlot = -1;
            return;
        }
        // Taken at the next loop end.
        mNextSlot = slot;
        mNextSlotPending = true;
        return;
    }
    if (mPlayerManager) mPlayerManager->SelectLoopPanelSlot(mDeckId, slot);
    // The buffer keeps the selected loop's audio at hand.
    if (CScratchDynBuffer* buffer = mDecodedAudio.load(std::memory_order_acquire)) buffer->SelectLoopStore(slot);
    LoadSelectedSavedLoop();
    Reloop(true, mDeckId, true);
    mNextSlotPending = true;
}

void CTurntableDecoder::StoreLoopInSlot() {
    const int32_t slot = SelectedSlot();
    if (slot >= 0 && slot <= 8) UpdateSavedLoopState(slot);
}

void CTurntableDecoder::WriteSelectedSlot() { StoreLoopInSlot(); }

int32_t CTurntableDecoder::SaveLoopInFreeSlot() {
    constexpr int32_t kLastSavedSlot = CSongInfo::kLoopCount - 2;  // slot 9 is the auto loop's
    int32_t slot = 0;
    while (slot <= kLastSavedSlot && IsSavedLoopSet(slot)) ++slot;
    if (slot > kLastSavedSlot) return -1;
    const double in = mLoopIn, out = mLoopOut;
    const bool locked = mLoopLocked, active = mLoopActive;
    if (mPlayerManager) mPlayerManager->SelectLoopPanelSlot(mDeckId, slot);
    // The selected record becomes the free slot's; the loop stays as it was (taking the empty record
    // would have switched it off).
    TakeSelectedSlot(false);
    mLoopIn = in;
    mLoopOut = out;
    mLoopLocked = locked;
    mLoopActive = active;
    UpdateSavedLoopState(slot);
    AutoLoop(0.0);
    return slot;
}

void CTurntableDecoder::UpdateSavedLoopState(int32_t /*slot*/) {
    if (!mPlayerManager) return;
    // The announcement and the tag write come after the marker lock: the reference keeps the song.
    const SongReference song = HoldSong();
    if (!song) return;
    bool changed = false;
    {
        CLockGuard guard(mMarkerLock);
        CSongMarker* record = mSelectedRecord;
        // After a load since the reference was taken, the selection is the new song's.
        if (!record || mSong.load() != song.get()) return;
        CLockGuard records(song->GetMarkerLock());
        const bool locked = mLoopLocked;
        if (record->mStart != static_cast<int32_t>(mLoopIn) || record->mEnd != static_cast<int32_t>(mLoopOut) ||
            (record->mLoopLocked != 0) != locked) {
            changed = true;
            if (!(mLoopIn < mLoopOut)) mLoopIn = -1.0;
            // A locked loop keeps the points it was locked with.
            if (!(locked && mLockedLoopIn > -1.0)) {
                mLockedLoopIn = mLoopIn.load();
                mLockedLoopOut = mLoopOut.load();
            }
            record->mStart = static_cast<int32_t>(mLockedLoopIn);
            record->mEnd = static_cast<int32_t>(mLockedLoopOut);
            record->mColour = kSavedLoopColour;
            record->mKind = CSongMarker::kSavedLoop;
            record->mLoopLocked = locked ? 1 : 0;
        }
    }
    if (changed) song->QueueTagWrite();
    BroadcastMessage(kSongMarkerChanged, reinterpret_cast<intptr_t>(song.get()));
}

void CTurntableDecoder::DeleteSelectedSavedLoop() {
    if (mLoopLocked) return;
    const SongReference song = HoldSong();
    if (!song) return;
    const int32_t slot = SelectedSlot();
    {
        CLockGuard guard(mLock);
        // A loop point that the render still owes the record would bring the deleted loop back.
        mOwedRecordWrite = RecordWrite();
        mOwedEditSync = EditedPoint::kNone;
        ClearLoop();
    }
    // The record changes under the song's marker lock, which the render tries before it writes a
    // record; the song announces the change after leaving it.
    if (slot >= 0 && slot < CSongInfo::kLoopCount)
        song->ResetLoop(slot);
    else if (slot >= CSongInfo::kLoopCount)
        song->ClearCueLoop(slot - CSongInfo::kLoopCount);
    WriteSelectedSlot();
}

void CTurntableDecoder::SetLoopHold(bool locked) {
    if (locked == mLoopLocked.load()) return;
    mLoopLocked = locked;
    const int32_t slot = SelectedSlot();
    if (slot >= 0 && slot <= 8) UpdateSavedLoopState(slot);
}

double CTurntableDecoder::GetLoopTempo() {
    const double in = mLoopIn, out = mLoopOut;
    const double at = mPreviousPosition * 1000.0;
    const double length = out - in;
    if (!mLoopActive || at < in || at > out || length < 100.0) return 0.0;
    double tempo = 60000.0 / length;
    const double bpm = SongTempo();
    const double high = bpm > 0.0 ? bpm * 4.0 / 3.0 : 150.0;
    const double low = bpm > 0.0 ? bpm * 2.0 / 3.0 : 75.0;
    while (tempo > high) tempo *= 0.5;
    while (tempo <= low) tempo *= 2.0;
    return tempo;
}

// ---------------------------------------------------------------------------------------------
// Render steps (audio thread, under the main lock)

void CTurntableDecoder::EditLoopPoints() {
    mPreviousLoopIn = mLoopIn;
    mPreviousLoopOut = mLoopOut;
    const double delta = mJogLoopDelta.exchange(0.0);
    // A platter resyncing after a play or pause does not move loop points.
    if (delta == 0.0 || !mLoopActive || !std::isfinite(delta) || mPlayResync || mPauseResync) return;
    // The saved record follows the moved point (WriteOwedRecords).
    const bool follow = mSelectedRecord.load() && !mLoopLocked;
    if (mLoopInEdit) {
        mLoopIn = std::min(mLoopIn + delta, mLoopOut - 10.0);
        if (follow) mOwedEditSync = EditedPoint::kIn;
    } else if (mLoopOutEdit) {
        mLoopOut = std::max(mLoopOut + delta, mLoopIn + 10.0);
        if (follow) mOwedEditSync = EditedPoint::kOut;
    }
}

void CTurntableDecoder::WriteOwedRecords() {
    if (!mOwedRecordWrite.record && mOwedEditSync == EditedPoint::kNone) return;
    // The control threads hold the engine's marker lock while they read or write the records, and
    // every user of the song (this deck, the other decks holding it, the tag threads) the song's.
    if (!mMarkerLock.TryLock()) return;
    CSongInfo* const song = mSong.load(std::memory_order_relaxed);
    if (song && !song->GetMarkerLock().TryLock()) {
        mMarkerLock.Unlock();
        return;
    }
    bool announce = false;
    if (CSongMarker* record = mOwedRecordWrite.record) {
        record->mStart = mOwedRecordWrite.start;
        record->mEnd = mOwedRecordWrite.end;
        record->mColour = kSavedLoopColour;
        announce = mOwedRecordWrite.announce;
        mOwedRecordWrite = RecordWrite();
    }
    if (mOwedEditSync != EditedPoint::kNone) {
        const bool out = mOwedEditSync == EditedPoint::kOut;
        mOwedEditSync = EditedPoint::kNone;
        // The saved record follows in coarse steps, so that the song is not rewritten on every tick.
        CSongMarker* record = mSelectedRecord;
        if (record && !mLoopLocked) {
            const double moved = out ? mLoopOut : mLoopIn;
            int32_t& saved = out ? record->mEnd : record->mStart;
            if (std::fabs(moved - saved) > 500.0) {
                saved = static_cast<int32_t>(moved);
                announce = true;
            }
        }
    }
    if (song) song->GetMarkerLock().Unlock();
    mMarkerLock.Unlock();
    if (announce) PostLoopMarkerChanged();
}

void CTurntableDecoder::PostLoopMarkerChanged() {
    // The player's index, which the receiver resolves to the song it holds then: the audio thread
    // can take no reference on the song.
    PostBusMessage(kSongSimpleLoopMarkerChanged, mDeckId, mPlayerKind);
}

bool CTurntableDecoder::SnapToOnset(double& seconds, double window, double ignoreBeforeMs) {
    double onset = 0.0;
    bool busy = false;
    CScratchDynBuffer* const buffer = mDecodedAudio.load(std::memory_order_relaxed);
    if (buffer && buffer->FindNextTransient(window, seconds, onset, &busy) && onset * 1000.0 >= ignoreBeforeMs)
        seconds = onset;
    return !busy;
}

void CTurntableDecoder::ApplyLoopRequests() {
    const double start = mPreviousPosition;  // s
    const double beats = mRequestedBeats;
    const CSongInfo* const song = mSong.load(std::memory_order_relaxed);
    const double bpm = song->mTempo;
    const bool loopIn = mLoopInRequest || (beats > 0.0 && !(mLoopActive && mCurrentBeats > 0.0));
    const bool loopOut = mLoopOutRequest || (beats > 0.0 && mLoopSetting);
    // A request keeps the position of the block that first saw it, however many blocks later the
    // buffer lets its points snap: the same press gives the same loop.
    mLoopInAskedAt = loopIn ? (std::isnan(mLoopInAskedAt) ? start : mLoopInAskedAt) : kNoRequest;
    mLoopOutAskedAt = loopOut ? (std::isnan(mLoopOutAskedAt) ? start : mLoopOutAskedAt) : kNoRequest;
    if (!loopIn && !loopOut) return;
    // 1. Loop in.
    double in = mLoopIn;
    if (loopIn) {
        const double anchor = mAutoLoopAnchor;
        double snapped = mLoopInAskedAt;
        if (anchor <= -1.0 && !SnapToOnset(snapped, 0.1, -1.0e300)) return;
        in = anchor > -1.0 ? anchor : snapped * 1000.0;
    }
    // 2. Loop out.
    const bool byBeats = beats > 0.0 && bpm > 0.0;
    const double target = byBeats ? in / 1000.0 + beats * 60.0 / bpm : mLoopOutAskedAt;
    double out = target;
    const double notBefore = in + kMinLoopFromOnsetMs;
    if (loopOut) {
        bool known = true;
        if (!byBeats || mLoopLocked) {
            known = SnapToOnset(out, 0.1, notBefore);
        } else if (!song->mBpmKnown && beats >= 0.1) {
            known = SnapToOnset(out, beats < 1.0 ? 0.001 : beats < 2.0 ? 0.05 : 0.1, notBefore);
        }
        if (!known) return;
    }
    if (loopIn) {
        mLoopInRequest = false;
        mLoopInAskedAt = kNoRequest;
        mLoopIn = in;
        mPreviousLoopIn = in;
    }
    if (!loopOut) return;
    mLoopOutRequest = false;
    mLoopOutAskedAt = kNoRequest;
    double outMs = out * 1000.0;
    // 3.
    if (outMs >= in) {
        if (byBeats && beats >= 0.125 && song->mBpmKnown) {
            // Whole eighths of a beat.
            const double eighth = 60000.0 / bpm * 0.125;
            const double length = outMs - in;
            double count = std::floor(length / eighth);
            if (length - count * eighth > eighth * 0.5) count += 1.0;
            outMs = in + count * eighth;
        }
        mLoopOut = outMs;
        mPreviousLoopOut = outMs;
        // A loop out the deck has already passed (a snap that waited for the buffer, a short loop)
        // wraps at once, as far into the loop as the deck has run past its end.
        if (outMs <= start * 1000.0 && GetSpeed() >= 0.0) mWrapPending = true;
        CSongMarker* record = mSelectedRecord;
        if (!mLoopLocked && record)
            mOwedRecordWrite = RecordWrite{record, static_cast<int32_t>(in), static_cast<int32_t>(outMs), outMs > in};
    }
    // 4.
    if (beats > 0.0) {
        mCurrentBeats = beats;
        mRequestedBeats = 0.0;
        mLoopActive = true;
        mLoopSetting = false;
        PostBusMessage(kUpdateLoopPanel, mDeckId);
    }
}

void CTurntableDecoder::WrapLoop(bool jumped) {
    const double p0 = mLastLoopWrapMs;
    const double p1 = mPlayPosition * 1000.0;
    mLastLoopWrapMs = p1;
    const bool absolute = !mInternalMode && !mRelativeMode;
    // A loop out that waits for its snap has no end to wrap at yet.
    if (mLoopOutRequest) return;
    const bool pending = mWrapPending.exchange(false);
    if (!mLoopActive || mLoopSetting || absolute || jumped) return;
    const double in = mLoopIn, out = mLoopOut;
    const double prevIn = mPreviousLoopIn, prevOut = mPreviousLoopOut;
    if (p1 > p0 || mForwardLatch) {
        mForwardLatch = false;
        if (!(in < out)) {
            mLoopActive = false;
            return;
        }
        // The end was crossed, or moved across the position by an edit since the last block.
        const bool crossed = (p0 <= out && out <= p1) || (p0 <= prevOut && prevOut <= p1) ||
                             (p0 >= out && p1 <= prevOut) || (p0 <= out && p1 >= prevOut);
        if (!pending && !crossed) return;
        const int32_t next = mNextSlot;
        if (mNextSlotPending && next >= 0 && mPlayerManager) {
            mPlayerManager->SelectLoopPanelSlot(mDeckId, next);
            if (TakeSelectedSlot(true)) {
                mPlayPosition = mLoopIn / 1000.0;
                mLastLoopWrapMs = mLoopIn;
                mResync = true;
                mNextSlot = -1;
                mNextSlotPending = false;
                return;
            }
        }
        double target = in + (p1 - out);
        if (target >= out) target = in;
        mPlayPosition = target / 1000.0;
        mLastLoopWrapMs = target;
        mResync = true;
        mForwardLatch = true;
        if (mStopAtLoopEnd && mInternalMode) {
            mPlaying = false;
            mBrakeFraction = 0.0;
            mStartRampDeficit = 0.0;
            PostBusMessage(kSongHasCrossedLoopEndPoint, mDeckId, mPlayerKind);
        }
        return;
    }
    if (p1 < p0 || mBackwardLatch) {
        mBackwardLatch = false;
        if (!(in < out)) {
            mLoopActive = false;
            return;
        }
        const bool crossed = (p1 < in && in <= p0) || (p1 < prevIn && prevIn <= p0) ||
                             (p1 >= prevIn && p0 <= in) || (p1 <= prevIn && p0 >= prevIn);
        if (!pending && !crossed) return;
        const double target = std::max(out - (in - p1), in + 1.0);
        mPlayPosition = target / 1000.0;
        mLastLoopWrapMs = target;
        mResync = true;
        mBackwardLatch = true;
        if (mStopAtLoopEnd && mInternalMode) PostBusMessage(kSongHasCrossedLoopEndPoint, mDeckId, mPlayerKind);
    }
}
