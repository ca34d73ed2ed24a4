/*
 * Turns touch strip reports into position, touch and pinch messages for one deck, and works out
 * where the strip's light should stand. OnUserIOMessage joins split high and low parts and passes
 * each report to a handler, which sends under the ids and scales set at that moment. Positions
 * that come too soon after a touch wait for the task, whose Run feeds the last one back into
 * OnPosition. LightPosition reads the same mode, ids and last position.
 */
#include "control/UserIONovationTouchStrip.h"

#include "MessageIds.h"
#include "control/UserIOTwitchControl.h"
#include "deck/ControlValue.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "media/SongInfo.h"
#include "media/SongMarker.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kInputIds[] = {kNovationTouchstrip_Touch,         kNovationTouchstrip_NeedleDrop_PosHi,
                                 kNovationTouchstrip_NeedleDrop_PosLo, kNovationTouchstrip_NeedleDrop_Pinch,
                                 kNovationTouchstrip_Jog,           kNovationTouchstrip_Shuttle_PosHi,
                                 kNovationTouchstrip_Shuttle_PosLo,  kNovationTouchstrip_Mode,
                                 kNovationTouchstrip_LEDMode};
constexpr int32_t kOutputIds[] = {kNovationTouchstrip_Mode, kNovationTouchstrip_LEDMode, kNovationTouchstrip_LED};

// A pinch below this value is no pinch yet; 127 is the full scale.
constexpr float kPinchFloor = 20.0f;
// A 33 1/3 rpm record: the light shows the part of a turn still to go to the nearest cue.
constexpr float kTurnsPerMinute = 33.333332f;

}  // namespace

CUserIONovationTouchStrip::CUserIONovationTouchStrip(int32_t deck, CDeckManager* manager) : mDeck(deck), mManager(manager) {
    SetName(u"Touch strip");
    AttachUserIOControl(*this, *this, manager, deck, kDefaultDecks, kInputIds, kOutputIds);
}

CUserIONovationTouchStrip::~CUserIONovationTouchStrip() {
    Deactivate();
    DetachUserIOControl(*this, *this, kInputIds, kOutputIds);
}

void CUserIONovationTouchStrip::SendFloat(int32_t id, float value) const {
    if (id == kNone) return;
    SendUserIOMessage(id, NewUserIOFloatMessage(id, kDefaultDecks, mDeck, value), false);
}

void CUserIONovationTouchStrip::SendInt(int32_t id, int32_t value) const {
    if (id == kNone) return;
    SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, mDeck, value, 0), false);
}

bool CUserIONovationTouchStrip::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    const int32_t value = message->GetInt();
    switch (id) {
        case kNovationTouchstrip_Touch: OnTouch(value); break;
        // The high part only stores its two bits; the low part triggers the send, so the high one
        // must arrive first. High 2 and low 5 give 256 + 5 = 261, and 3 with 127 gives the top,
        // 511.
        case kNovationTouchstrip_NeedleDrop_PosHi: mPositionHigh.store((value & 3) << 7); break;
        case kNovationTouchstrip_NeedleDrop_PosLo: OnPosition(value | mPositionHigh.load()); break;
        case kNovationTouchstrip_NeedleDrop_Pinch: OnPinch(value); break;
        case kNovationTouchstrip_Jog: OnJog(GetSignedControlValue(*message)); break;
        case kNovationTouchstrip_Shuttle_PosHi: mShuttleHigh.store((value & 7) << 7); break;
        case kNovationTouchstrip_Shuttle_PosLo: OnShuttle(value | mShuttleHigh.load()); break;
        default: break;
    }
    return false;
}

void CUserIONovationTouchStrip::OnTouch(int32_t value) {
    const bool touched = value != 0;
    // A repeated report of the same state stops here, so it does not restart the hold-back window.
    if (mTouched.exchange(touched) == touched) return;
    if (touched && mHoldBackPositions.load()) mTouchTime.store(platform::MillisecondClock());
    if (!touched) {
        // Lifting after a pinch clears the flag and sends nothing. OnPinch leaves the flag set on
        // value 0, so the pinch state ends here.
        if (mPinched.exchange(false)) return;
        // Goes out before the touch-off message and ignores the hold-back window, so a tap shorter
        // than the window still delivers its position.
        if (mSendPositionOnRelease.load()) SendFloat(mPositionId.load(), static_cast<float>(mLastPosition.load()) * mPositionScale.load());
    }
    SendInt(mTouchId.load(), touched ? 1 : 0);
    SendUserIOMessage(kUpdateTwitchTouchStrip, NewUserIOIntMessage(kUpdateTwitchTouchStrip, kDefaultDecks, mDeck, touched ? 1 : 0, 0),
                      false);
}

void CUserIONovationTouchStrip::OnPosition(int32_t position) {
    const int32_t mode = mHardwareMode.load();
    if (mode != kAbsolute && mode != kAbsoluteLit) return;
    mLastPosition.store(position);
    if (mHoldBackPositions.load() && platform::MillisecondClock() - mTouchTime.load() < mHoldBackMs.load()) {
        Activate();
        return;
    }
    SendFloat(mPositionId.load(), static_cast<float>(position) * mPositionScale.load());
}

bool CUserIONovationTouchStrip::Activate() {
    // A cancel left over from earlier would otherwise end the new hold on its first Run.
    mCancelDelayedPosition.store(false);
    return CTask::Activate();
}

void CUserIONovationTouchStrip::Run() {
    if (mCancelDelayedPosition.load() || !mTouched.load() || mPinched.load()) {
        mCancelDelayedPosition.store(false);
        Deactivate();
        return;
    }
    // Goes through OnPosition so that mode and window are checked again: inside the window nothing
    // is sent, after it the latest position is.
    OnPosition(mLastPosition.load());
}

void CUserIONovationTouchStrip::OnPinch(int32_t value) {
    if (value == 0) {
        SendFloat(mPinchReleaseId.load(), 0.0f);
        return;
    }
    mPinched.store(true);
    // Values up to 20 send 0, 127 sends the full scale, and 74 gives 54 / 107, about half of it.
    SendFloat(mPinchId.load(), mPinchScale.load() * std::max(0.0f, (static_cast<float>(value) - kPinchFloor) / (127.0f - kPinchFloor)));
}

void CUserIONovationTouchStrip::OnJog(int32_t delta) {
    if (mHardwareMode.load() != kRelative) return;
    SendFloat(mPositionId.load(), static_cast<float>(delta) * mPositionScale.load());
}

void CUserIONovationTouchStrip::OnShuttle(int32_t raw) {
    if (mHardwareMode.load() != kShuttle) return;
    // Nine bits of two's complement.
    const int32_t shuttle = (raw & 0xFF) - ((raw & 0x100) ? 256 : 0);
    // Raw 0x0FF gives 255, 0x100 gives -256 and 0x1FF gives -1; the masks drop the tenth bit that
    // the caller's shift can leave.
    SendFloat(mPositionId.load(), static_cast<float>(shuttle) * mPositionScale.load());
    mLastPosition.store(shuttle);
}

bool CUserIONovationTouchStrip::LightPosition(float& value) const {
    CTurntableDecoder* decoder = mManager ? mManager->GetDecoder(mDeck) : nullptr;
    const int32_t positionId = mPositionId.load();
    // The deck's play position as a part of its song, with the song.
    auto songPart = [&](double& positionMs, CSongInfo*& song) {
        // The lambda uses decoder unchecked, so callers test it first. They must also release a
        // non-null song, even when -1 is returned for a song without length.
        song = mManager ? mManager->GetDeck(mDeck) ? mManager->GetDeck(mDeck)->AcquireSong() : nullptr : nullptr;
        if (!song) return -1.0;
        positionMs = decoder->GetPositionSeconds() * 1000.0;
        const double length = song->GetLengthMs();
        return length > 0.0 ? positionMs / length : -1.0;
    };
    switch (mHardwareMode.load()) {
        case kShuttle:
            if (positionId != kStripSeek || !decoder) return false;
            // Moves -256..255 to 0..511: 0 gives 0.5, and the floor of 8 keeps the far left at
            // 0.016. Untouched, the light rests in the middle.
            value = mTouched.load() ? static_cast<float>(std::max(mLastPosition.load() + 256, 8)) / 512.0f : 0.5f;
            return true;
        case kAbsolute:
        case kAbsoluteLit: {
            if (positionId == kSliceQuantization) {
                if (!decoder) return false;
                switch (decoder->GetSlicer().GetRepeatLength()) {
                    case 3: value = 18.0f / 512.0f; break;
                    case 6: value = 125.0f / 512.0f; break;
                    case 12: value = 273.0f / 512.0f; break;
                    case 24: value = 496.0f / 512.0f; break;
                    default: value = 0.0f; break;
                }
                return true;
            }
            if (positionId == kTwitchAdjustLoopOffset) {
                // Offsets 0, 1 and 2 give 1/3, 2/3 and 1; an offset of -1 or a missing owner gives
                // the minimum of 0.008.
                const float x = mOwner ? static_cast<float>(mOwner->GetShownLoopOffset() + 1) / 3.0f : 0.0f;
                value = !mOwner || x < 0.008f ? 0.008f : std::min(x, 1.0f);
                return true;
            }
            if (!decoder) return false;
            double positionMs = 0.0;
            CSongInfo* song = nullptr;
            const double f = songPart(positionMs, song);
            if (!song) return false;
            song->Release();
            // The start of the song gives 1.5 / 128, about 0.012, distinct from the 0 used for a
            // position outside the song or an unknown length.
            value = f >= 0.0 && f <= 1.0 ? static_cast<float>((f * 127.0 + 1.5) / 128.0) : 0.0f;
            return true;
        }
        case kRelative: {
            if (!decoder) return false;
            CSlicer& slicer = decoder->GetSlicer();
            if (slicer.IsEnabled()) {
                value = static_cast<float>(std::max(slicer.GetPlayingSlice(), 0) * 18 + 1) / 126.0f;
                return true;
            }
            value = 0.0f;
            double positionMs = 0.0;
            CSongInfo* song = nullptr;
            // The returned part is ignored, since only position and song are needed; a song
            // without length still finds its cue.
            songPart(positionMs, song);
            if (!song) return true;
            {
                // The cue is read under the lock, and the inner block ends the lock before the
                // song's reference is given up.
                CLockGuard markers(song->GetMarkerLock());
                const CSongMarker* cue = song->FindNearestCue(static_cast<int32_t>(positionMs));
                if (cue && cue->mStart >= 0) {
                    // A turn takes 1800 ms. A cue 450 ms ahead is 0.25 turn away and gives 0.75,
                    // so the value climbs towards 1 as it nears; a cue 450 ms past gives 0.25.
                    const float turns = static_cast<float>((cue->mStart - positionMs) / 60000.0) * kTurnsPerMinute;
                    value = std::ceil(turns) - turns;
                }
            }
            song->Release();
            return true;
        }
        default:
            value = 0.0f;
            return true;
    }
}

UserIO_MessageData* CUserIONovationTouchStrip::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                              int32_t) {
    switch (id) {
        case kNovationTouchstrip_Mode: return InitUserIOIntMessage(scratch, id, kDefaultDecks, deck, mHardwareMode.load(), 0);
        case kNovationTouchstrip_LEDMode: return InitUserIOFloatMessage(scratch, id, kDefaultDecks, deck, 0.0f, 0);
        case kNovationTouchstrip_LED: {
            float value = 0.0f;
            // With nothing to show there is no value at all, which differs from a light at 0.
            if (!LightPosition(value)) return nullptr;
            return InitUserIOFloatMessage(scratch, id, kDefaultDecks, deck, value, 0);
        }
        default: return nullptr;
    }
}
