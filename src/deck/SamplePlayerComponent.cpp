/*
 * Plays one clip through a chain of song, buffer, reader and engine, which LoadSong takes down and
 * rebuilds in a fixed order. Starting or stopping first returns the engine to the play-from point,
 * a cue kept here or a loop kept in the route shared with the manager; setting one clears the
 * other. The engine's end messages come back through OnMessage, which stops a clip that does not
 * loop. Operations that alter the slot's settings raise mChanged, which the manager tests before
 * it stores anything.
 */
#include "deck/SamplePlayerComponent.h"

#include "MessageIds.h"
#include "userio/UserIOMessageData.h"
#include "control/UserIOSyncControl.h"
#include "control/UserIOPitchControl.h"
#include "core/Folders.h"
#include "core/MessageBus.h"
#include "deck/BeatGridHolder.h"
#include "deck/SamplePlayerManager.h"
#include "deck/TurntableDecoder.h"
#include "media/BufferReader.h"
#include "media/SongFrameIndex.h"
#include "media/SongInfo.h"
#include "metadata/OverviewFiller.h"
#include "metadata/SongOverview.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cmath>

namespace {

// The constructor and the destructor both walk this list, so an id added here is subscribed and
// unsubscribed together.
constexpr int32_t kSlotMessages[] = {kSongHasCrossedFinishLine, kSongHasCrossedLoopEndPoint, kDynBufferInitialized,
                                     kSongNowHasGrid, kBeatGridModeToggled};
// Cues 0..4 and the saved loops 0..8 take part in the play-from stepping.
constexpr int32_t kLastCue = 4;
// Loop 9 and the cue records from 10 can still be chosen through SetPlayFromLoop, but stepping
// never lands on them.
constexpr int32_t kLastSteppedLoop = 8;

}  // namespace

CSamplePlayerComponent::CSamplePlayerComponent(int32_t slot, CSamplePlayerManager& manager, CSamplePlayerSlot& route)
    : mSlot(slot), mManager(manager), mRoute(route) {
    mGeometry.blockCount = 64;
    mGeometry.timeWindowMs = 7500;
    mGeometry.maxSampleRate = 96000;
    mGeometry.recordsPerSecond = 240;
    // The geometry has to be complete before the buffer is built from it.
    UpdateBlockGeometry(mGeometry);
    mBuffer = std::make_unique<CScratchDynBuffer>(mGeometry);
    mDecoder = std::make_unique<CSamplePlayerDecoder>(slot);
    mDecoder->mPlayerManager = &manager;
    // The route lends the engine as a plain pointer to the manager's GetDecoder; this slot keeps
    // the ownership and clears the pointer before deleting the engine.
    mRoute.decoder = mDecoder.get();
    // The slot's sync control.
    mSyncControl = std::make_unique<CUserIOSyncControl>(kSamplePlayerDecks, slot, &manager);
    // Needs the engine, because it switches sync off through it, and fills the route with its
    // first values.
    ResetSlot();
    for (int32_t id : kSlotMessages) SubscribeInternalMessage(id, this);
    mPitchControl = std::make_unique<CUserIOPitchControl>(kSamplePlayerDecks, slot, &manager);
}

CSamplePlayerComponent::~CSamplePlayerComponent() {
    // No input may reach the slot's engine while it goes.
    mSyncControl.reset();
    mPitchControl.reset();
    // Unsubscribed before the unload, so that no end-of-clip message starts work on a slot that is
    // being taken apart.
    for (int32_t id : kSlotMessages) UnsubscribeInternalMessage(id, this);
    // Unloading while the engine and buffer still exist lets them drop the song and reader in the
    // usual order and gives the song references back. An empty slot returns at once.
    LoadSong(nullptr);
    mFiller.reset();
    // Cleared before the engine is freed, so that GetDecoder gives null from here on instead of a
    // dangling pointer.
    mRoute.decoder = nullptr;
    mDecoder.reset();
    mBuffer.reset();
}

// Gives back both references the load took and clears the pointers, so a second call does nothing.
// Call it only after the filler, engine, reader and buffer have let go of the song.
void CSamplePlayerComponent::ReleaseSong() {
    if (mOverview) mOverview->Release();
    mOverview = nullptr;
    if (mSong) mSong->Release();
    mSong = nullptr;
}

// Works in two halves. The first checks the new song and can still refuse it with the old clip
// untouched; the second detaches the old song, attaches the new one and leaves the slot stopped at
// its play-from point. A null song skips the first half.
int32_t CSamplePlayerComponent::LoadSong(CSongInfo* song) {
    // Unloading an empty slot must not raise mChanged or touch the engine.
    if (!song && !mSong) return kLoaded;
    mChanged = true;
    if (song) {
        // This reference becomes the one behind mSong, or is released on refusal. Taking it first
        // also keeps the song alive when the same song is loaded again and ReleaseSong drops the
        // old reference.
        song->AddRef();
        bool missing = false, refused = false;
        {
            // Idle is decided under the song's info lock, which the tag reader takes for its own
            // decision and read, as a deck's load does.
            CLockGuard info(song->InfoLock());
            song->UpdateMissingFlag();
            // Asked before mHeldSong names the song, since from then on HoldsSong reports this
            // slot as a holder.
            const bool idle = IsSongIdle(song);
            mHeldSong.store(song, std::memory_order_release);
            if (idle) {
                song->ReadInfo();
                song->GetBeatGridHolder().CreatePages(BlockGeometryZoomScale(mGeometry, song->mSampleRate));
            }
            missing = song->IsMissing();
            // A file that gave no stream at all (not a few bad frames) has nothing to play either.
            const bool unreadable = song->IsCorrupt() && !(song->mSampleRate > 0.0);
            // A corrupt file with a sample rate of 44100 still loads, while one whose rate stayed
            // 0 is refused.
            refused = missing || song->IsUnsupported() || unreadable;
        }
        if (refused) {
            // Nothing of the old clip has been touched yet, so publishing mSong again and dropping
            // the new reference undoes the attempt.
            mHeldSong.store(mSong, std::memory_order_release);
            song->Release();
            return missing ? kMissing : kNotSupported;
        }
    }
    // The filler and the engine let go of the old song before the reader that feeds it stops.
    mFiller.reset();
    mDecoder->SetSong(nullptr, nullptr, nullptr);
    // The buffer owns the reader, so this plain pointer is dropped before SetReader takes the
    // reader away.
    mReader = nullptr;
    mBuffer->SetReader(nullptr);
    mBuffer->ResetBlocks();
    mBuffer->SetSong(song);
    ReleaseSong();
    mHeldSong.store(song, std::memory_order_release);
    if (song) {
        mSong = song;
        mOverview = song->GetOverview();
        mSongGain = static_cast<float>(song->mGain[0]);
        mDecoder->mStopAtLoopEnd = !mLoopMode;
        mReader = song->CreateBufferReader(mBuffer.get(), true);
        mBuffer->SetReader(mReader);
    }
    // The engine gets the song last, when the buffer and its reader are ready; on an unload all
    // three arguments are null.
    mDecoder->SetSong(song, song ? mBuffer.get() : nullptr, mReader);

    // The stored start point belongs to the first song loaded into the slot. Later loads pick a
    // point from the new song's own loops and cues, and an unload falls back to the start.
    if (mPlayFromRestored) {
        SelectFirstPlayFrom();
    } else if (song) {
        mManager.RestorePlayFrom(mSlot);
        mPlayFromRestored = true;
    }
    if (song && !song->mOverviewComplete) {
        // The clip's overview is built in the background from the slot's own reader.
        mFiller = std::make_unique<COverviewFiller>(&mGeometry);
        mFiller->SetSong(song);
        mFiller->StartThread();
        mFiller->SetEnabled(true);
    }
    // A stop is allowed without a song, so this also settles an unloaded slot.
    PlayOrStop(true);
    return kLoaded;
}

bool CSamplePlayerComponent::IsPlaying() { return mDecoder && !mDecoder->IsStopped(); }

// A play-from loop wins over a cue and is applied again whether or not a hot cue is held; only the
// cue and start cases look at held.
void CSamplePlayerComponent::ReturnToStart(bool held) {
    if (GetPlayFromLoop() >= 0) {
        ApplyPlayFromLoop();
    } else if (mPlayFromCue >= 0) {
        if (held) return;
        // A cue that was removed after being chosen gives -1, and the clip then begins at the
        // song's start. Position 0 is a valid cue.
        const int32_t at = CuePosition(mPlayFromCue);
        if (at >= 0)
            mDecoder->SetPositionMs(at, false);
        else
            mDecoder->RewindToStart();
    } else if (!held) {
        mDecoder->RewindToStart();
    }
}

void CSamplePlayerComponent::Retrigger() {
    mDecoder->mRetrigger = true;
    CLockGuard guard(mDecoder->mLock);
    mDecoder->mResync = true;
}

void CSamplePlayerComponent::PlayOrStop(bool stop) {
    if (!mDecoder || (!stop && !mSong)) return;
    // Both states are read before anything moves the engine, because the restart and the fade-out
    // depend on how the clip stood before this call.
    const bool wasStopped = mDecoder->IsStopped();
    const bool held = mDecoder->mHotCuePlay;
    ReturnToStart(held);
    if (stop) ReadAheadIfStopped();
    // A hot cue held during the start turns into normal play without its audio being started
    // afresh.
    if (wasStopped && !stop && !held) {
        Retrigger();
    } else if (!wasStopped && stop) {
        // The input goes on rendering the stopped slot while the engine crossfades out of the audio.
        mDecoder->mTailFrames = kStopFadeFrames;
        // The tail length and this flag are set before SetPlaying stops the engine, so the fade is
        // already arranged when the stop takes effect.
        mDecoder->mTailFlag = 1;
    }
    mDecoder->SetPlaying(!stop, false, true);
    UpdateSync();
}

// OneShot ignores the release and starts again on each press. Momentary plays while the button is
// down. Toggle and Sync share the default case, where a press flips between playing and stopped
// and the release does nothing.
void CSamplePlayerComponent::Trigger(bool pressed) {
    switch (mPlayMode) {
    case kOneShot: {
        if (!pressed || !mSong) return;
        const bool wasStopped = mDecoder->IsStopped();
        const bool held = mDecoder->mHotCuePlay;
        ReturnToStart(held);
        // A press on a clip that is already playing only moves it back to its start point; the
        // fresh start is for a stopped engine.
        if (wasStopped && !held) Retrigger();
        mDecoder->SetPlaying(true, false, true);
        UpdateSync();
        return;
    }
    case kMomentary:
        PlayOrStop(!pressed);
        return;
    default:
        if (pressed) PlayOrStop(IsPlaying());
        return;
    }
}

void CSamplePlayerComponent::UpdateSync() {
    if (!mSong || mPlayMode != kSync) {
        mDecoder->SetSyncMode(0, false);
        return;
    }
    mDecoder->PressSync();
    // A sync mode of 0 or 1 after the press means that sync did not engage, so the slot falls back
    // to the play mode it had before.
    if (mDecoder->GetSyncMode() <= 1) {
        mPlayMode = mPreviousPlayMode;
        mChanged = true;
    }
}

void CSamplePlayerComponent::ResetSlot() {
    mPreviousPlayMode = mPlayMode;
    mPlayMode = kOneShot;
    mChanged = true;
    mDecoder->SetSyncMode(0, false);
    mLoopMode = false;
    mMute = false;
    mIndividualGain = 1.0f;
    mSongGain = 1.0f;
    mPlayFromCue = -1;
    mRoute.playFromLoop.store(-1, std::memory_order_relaxed);
    mLevel = 1.0;
    mOutputSelect = kMasterOutput;
    mRoutedToMaster = true;
    PublishRoute();
}

// A mode outside 0..3 is ignored. The old mode is remembered as the fallback: going from Toggle
// (2) to Sync (3) ends at 2 again when the engine's sync mode stays below 2.
void CSamplePlayerComponent::SetPlayMode(int32_t mode) {
    if (mode < kOneShot || mode > kSync) return;
    mPreviousPlayMode = mPlayMode;
    mPlayMode = mode;
    mChanged = true;
    // Without a song, Sync is kept as the mode while the engine's sync stays off; UpdateSync tries
    // again at a later start or stop, or when the song gets its grid.
    if (mode == kSync && mSong) {
        mDecoder->PressSync();
        if (mDecoder->GetSyncMode() < 2) mPlayMode = mPreviousPlayMode;
    } else {
        mDecoder->SetSyncMode(0, false);
    }
}

void CSamplePlayerComponent::SetLoopMode(bool on) {
    mLoopMode = on;
    mDecoder->mStopAtLoopEnd = !on;
    {
        // The render reads these under the engine's lock.
        CLockGuard guard(mDecoder->mLock);
        mDecoder->mRepeat = on;
    }
    mChanged = true;
}

// The record is read under the song's marker lock and only the number leaves, so no record pointer
// outlives the lock.
int32_t CSamplePlayerComponent::CuePosition(int32_t cue) {
    if (!mSong || cue < 0) return -1;
    CLockGuard records(mSong->GetMarkerLock());
    const CSongMarker* record = mSong->GetCueRecord(cue);
    return record && record->mStart >= 0 ? record->mStart : -1;
}

// Stricter than SetPlayFromLoop, which asks only for a start: stepping skips a loop that lacks
// either end.
bool CSamplePlayerComponent::IsLoopUsable(int32_t loop) {
    if (!mSong || loop < 0) return false;
    CLockGuard records(mSong->GetMarkerLock());
    const CSongMarker* record = mSong->GetMarker(loop);
    return record && record->mStart != -1 && record->mEnd != -1;
}

int32_t CSamplePlayerComponent::GetPlayFromLoop() const { return mRoute.playFromLoop.load(std::memory_order_relaxed); }

void CSamplePlayerComponent::SetPlayFromLoopValue(int32_t loop) {
    mRoute.playFromLoop.store(loop, std::memory_order_relaxed);
}

void CSamplePlayerComponent::ReadAheadIfStopped() {
    if (mReader && mDecoder->IsStopped())
        mReader->SetPlayPositionReport(mDecoder->GetPositionSeconds(), platform::MillisecondClock(), 0.0, true);
}

void CSamplePlayerComponent::SetPlayFromCue(int32_t cue) {
    // The number is kept even when the cue is unset or no song is loaded; ReturnToStart looks the
    // position up again at each use.
    mPlayFromCue = cue;
    if (mSong) {
        if (cue < 0) {
            mDecoder->SetPositionMs(0.0, false);
        } else if (const int32_t at = CuePosition(cue); at >= 0) {
            mDecoder->SetPositionMs(at, false);
        }
        ReadAheadIfStopped();
    }
    // The loop is cleared first and then applied, which switches the previous loop off in both the
    // engine and the reader.
    SetPlayFromLoopValue(-1);
    ApplyPlayFromLoop();
    mChanged = true;
}

void CSamplePlayerComponent::SetPlayFromLoop(int32_t loop) {
    bool usable = false;
    if (mSong && loop >= 0) {
        CLockGuard records(mSong->GetMarkerLock());
        const CSongMarker* record = mSong->GetMarker(loop);
        usable = record && record->mStart != -1;
    }
    // Stored before ApplyPlayFromLoop, which reads the selection back from the route. An unusable
    // loop becomes -1, which leaves the song's start as the play-from point.
    SetPlayFromLoopValue(usable ? loop : -1);
    mPlayFromCue = -1;
    ApplyPlayFromLoop();
    ReadAheadIfStopped();
    mChanged = true;
}

void CSamplePlayerComponent::ApplyPlayFromLoop() {
    mDecoder->ClearLoop();
    const int32_t loop = GetPlayFromLoop();
    double in = -1.0, out = -1.0;
    if (mSong && loop >= 0) {
        // The two ends are copied out and the marker lock is released before any call into the
        // engine.
        CLockGuard records(mSong->GetMarkerLock());
        if (const CSongMarker* record = mSong->GetMarker(loop)) {
            in = record->mStart;
            out = record->mEnd;
        }
    }
    // An unset end is -1 and so never lies beyond the start: such a loop stays off.
    const bool on = in >= 0.0 && out > in;
    if (mReader) {
        // The reader keeps the loop's frames in the buffer.
        const double factor = mSong && mSong->mSampleRate > 0.0 ? mSong->mSampleRate / 1000.0 : 0.0;
        // Markers are in milliseconds and the reader counts frames: at 44100 Hz the factor is
        // 44.1, so a loop start at 2000 ms becomes frame 88200. Off is written as -1.
        mReader->mLoopInFrames = on ? in * factor : -1.0;
        mReader->mLoopOutFrames = on ? out * factor : -1.0;
        mReader->mLoopOn = on;
    }
    if (on) {
        // The engine takes the play-from loop as its selected saved loop.
        mDecoder->LoadSelectedSavedLoop();
        mDecoder->SetLoopActive(true, true);
    } else {
        mDecoder->SetLoopActive(false, false);
    }
}

void CSamplePlayerComponent::PlayFromStart() {
    {
        // The position and the resync flag change within one hold of the engine's lock.
        CLockGuard guard(mDecoder->mLock);
        mDecoder->mPlayPosition = 0.0;
        mDecoder->mResync = true;
    }
    ReadAheadIfStopped();
    mPlayFromCue = -1;
    SetPlayFromLoopValue(-1);
    ApplyPlayFromLoop();
    mChanged = true;
}

void CSamplePlayerComponent::SelectFirstPlayFrom() {
    if (!mSong) {
        SetPlayFromCue(-1);
        return;
    }
    for (int32_t loop = 0; loop <= kLastSteppedLoop; ++loop)
        if (IsLoopUsable(loop)) return SetPlayFromLoop(loop);
    for (int32_t cue = 0; cue <= kLastCue; ++cue)
        if (CuePosition(cue) >= 0) return SetPlayFromCue(cue);
    PlayFromStart();
}

// Steps through the start, cues 0..4 and then loops 0..8, skipping unset ones. With cues 1 and 3
// and loop 2 set, repeated calls from the start give cue 1, cue 3 and loop 2; a further call
// changes nothing, as there is no wrap-around.
void CSamplePlayerComponent::PlayFromNext() {
    const int32_t loop = GetPlayFromLoop();
    if (loop < 0) {
        for (int32_t cue = mPlayFromCue + 1; cue <= kLastCue; ++cue)
            if (CuePosition(cue) >= 0) return SetPlayFromCue(cue);
    }
    for (int32_t next = std::max(loop, -1) + 1; next <= kLastSteppedLoop; ++next)
        if (IsLoopUsable(next)) return SetPlayFromLoop(next);
}

void CSamplePlayerComponent::PlayFromPrevious() {
    const int32_t loop = GetPlayFromLoop();
    if (loop >= 0) {
        // The cap brings a selection beyond the stepped range back into it: from loop 12, min(12,
        // 9) - 1 begins the search at loop 8.
        for (int32_t previous = std::min(loop, kLastSteppedLoop + 1) - 1; previous >= 0; --previous)
            if (IsLoopUsable(previous)) return SetPlayFromLoop(previous);
    }
    // Coming down from the loops, the search begins at the last cue. From the start itself it
    // begins at -2, so the body never runs and the start is chosen again.
    for (int32_t cue = loop >= 0 ? kLastCue : mPlayFromCue - 1; cue >= 0; --cue)
        if (CuePosition(cue) >= 0) return SetPlayFromCue(cue);
    PlayFromStart();
}

void CSamplePlayerComponent::ApplyEngineGain() {
    CLockGuard guard(mDecoder->mLock);
    // A negative level counts as 0 here, though mLevel keeps the value given. Level 0.5 with an
    // own gain of 2.0 gives 1.0.
    mDecoder->mDeckGain = static_cast<float>(std::max(mLevel, 0.0)) * mIndividualGain;
}

void CSamplePlayerComponent::SetLevel(double level) {
    if (!std::isfinite(level)) return;
    mLevel = level;
    ApplyEngineGain();
    mChanged = true;
}

void CSamplePlayerComponent::SetIndividualGain(double dB) {
    const double g = std::pow(10.0, dB / 20.0);
    // A factor above 16, a little over 24 dB, is ignored and the old gain stays; -20 dB gives 0.1.
    if (!std::isfinite(g) || g > 16.0) return;
    mIndividualGain = static_cast<float>(g);
    ApplyEngineGain();
    mChanged = true;
}

void CSamplePlayerComponent::SetMute(bool on) {
    mMute = on;
    // Mute is a separate engine flag, so the level and gain survive it unchanged.
    mDecoder->mSlotSilence = on;
    mChanged = true;
}

void CSamplePlayerComponent::PreviewCue(int32_t cue, bool pressed) {
    const int32_t at = CuePosition(cue);
    if (at < 0) return;
    // A press while a preview holds, or a release without one, changes nothing.
    if (pressed != mDecoder->mHotCuePlay.load(std::memory_order_relaxed)) mDecoder->HotCue(pressed, at);
}

void CSamplePlayerComponent::SetBend(bool active, bool up) { mDecoder->SetPitchBend(active, up); }

bool CSamplePlayerComponent::IsBending(bool up) const { return mDecoder->mBendPressed && mDecoder->mBendUp == up; }

void CSamplePlayerComponent::SetNudge(bool active, bool up) { mDecoder->SetPitchNudge(active, up); }

bool CSamplePlayerComponent::IsNudging(bool up) const { return mDecoder->mNudgePressed && mDecoder->mNudgeUp == up; }

void CSamplePlayerComponent::SetSlotPitch(double rate) {
    mDecoder->SetPitch(rate);
    mChanged = true;
}

void CSamplePlayerComponent::SetKeyLock(bool on) {
    mDecoder->SetKeyLock(on);
    mChanged = true;
}

bool CSamplePlayerComponent::GetKeyLock() const { return mDecoder->mKeyLock.load(std::memory_order_relaxed); }

void CSamplePlayerComponent::PublishRoute() {
    mRoute.bus.store(mOutputSelect, std::memory_order_relaxed);
    mRoute.useCommonBus.store(mRoutedToMaster ? 1 : 0, std::memory_order_relaxed);
}

void CSamplePlayerComponent::SetSlotOutputSelect(int32_t position) {
    // The slot's own output can be chosen only while it is not routed to the master. Toggling the
    // routing leaves mOutputSelect alone, so an earlier choice comes back.
    if (mRoutedToMaster || position < 0 || position >= kOutputCount) return;
    mOutputSelect = position;
    PublishRoute();
    mChanged = true;
}

void CSamplePlayerComponent::ToggleRoutedToMaster() {
    mRoutedToMaster = !mRoutedToMaster;
    PublishRoute();
    mChanged = true;
}

float CSamplePlayerComponent::ReadPeak() {
    if (!mDecoder || mDecoder->IsStopped()) return CTurntableDecoder::kPeakSilence;
    // The exchange takes the peak and resets it in one step, so a second reader would find the
    // reset value until another block has run.
    const float left = mDecoder->mBlockPeak[0].exchange(CTurntableDecoder::kPeakReset);
    const float right = mDecoder->mBlockPeak[1].exchange(CTurntableDecoder::kPeakReset);
    if (left == CTurntableDecoder::kPeakReset || right == CTurntableDecoder::kPeakReset)
        return CTurntableDecoder::kPeakReset;
    return std::max(left, right);
}

bool CSamplePlayerComponent::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
    case kSongHasCrossedFinishLine:
    case kSongHasCrossedLoopEndPoint:
        // The engines post their player index and kind; a deck's index is not a slot's.
        if (p != mSlot || q != CTurntableDecoder::kSamplePlayerSlot) return false;
        if (!mLoopMode) PlayOrStop(true);
        return true;
    case kDynBufferInitialized: {
        CSongInfo* song = reinterpret_cast<CSongInfo*>(p);
        // The pointers are only compared until they match, because the message may name a song
        // this slot no longer holds. The buffer is compared too, since another player can have the
        // same song in its own buffer.
        if (!song || song != mSong || reinterpret_cast<CScratchDynBuffer*>(q) != mBuffer.get()) return false;
        CBeatGridHolder& grid = song->GetBeatGridHolder();
        grid.BuildFromRawData(BlockGeometryZoomScale(mGeometry, song->mSampleRate));
        // A stopped Sync slot enters sync as soon as its song has a usable grid.
        if (mDecoder->IsStopped() && mPlayMode == kSync && !grid.IsEmpty()) mDecoder->SetSyncMode(4, false);
        return false;
    }
    case kSongNowHasGrid:
        if (!p || reinterpret_cast<CSongInfo*>(p) != mSong) return false;
        UpdateSync();
        return true;
    case kBeatGridModeToggled:
        // Every slot hears it: the switch turns each slot in Sync into Toggle.
        if (!gBeatGridsEnabled && mPlayMode == kSync) {
            mPreviousPlayMode = kSync;
            mPlayMode = kToggle;
            mChanged = true;
            mDecoder->SetSyncMode(0, false);
        }
        return false;
    default:
        return false;
    }
}
