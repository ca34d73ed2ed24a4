/*
 * Translates the pads, mode buttons and touch strip of one deck into the program's general cue,
 * slice and loop messages, and reports the lamps back. Two values steer it: the pad mode decides
 * what a pad press sends, the strip mode what the strip sends. The buttons change these values;
 * ApplyStripMode then copies the matching table row into the strip object, and SetUpSlicer brings
 * the deck's slicer into line with the pad mode. GetOutputValue derives the lamps from the same
 * values and the deck. The modes are atomics, while the list of held slice pads has its own lock.
 */
#include "control/UserIOTwitchControl.h"

#include "MessageIds.h"
#include "control/UserIONovationTouchStrip.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/LayoutManager.h"
#include "media/SongInfo.h"
#include "media/SongMarker.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>

namespace {

// Used for both attaching and detaching, so the two stay matched.
constexpr int32_t kInputIds[] = {kPlayPause,
                                 kCue,
                                 kShift,
                                 kGridAdjustMode,
                                 kGridSlipMode,
                                 kTwitchSwipe,
                                 kTwitchDrop,
                                 kTwitchMode1,
                                 kTwitchMode2,
                                 kTwitchMode2Shift,
                                 kTwitchMode3,
                                 kTwitchMode3Shift,
                                 kTwitchMode4,
                                 kTwitchGrid,
                                 kTwitchGridShift,
                                 kTwitchAdjustLoopOffset,
                                 kTwitchAdjustLoopLengthReset,
                                 kTwitchAdjustLoopLength,
                                 kUpdateTwitchTouchStrip,
                                 kUpdateTwitchSlicer};
constexpr int32_t kOutputIds[] = {kTwitchSwipe,        kTwitchDrop,          kTwitchMode1,      kTwitchMode2,
                                  kTwitchMode3,        kTwitchMode4,         kTwitchGrid,       kTwitchLoopRangeLow,
                                  kTwitchLoopRangeHigh, kTwitchDisplayMode};

constexpr float kCueLit = 79.0f / 127.0f;
constexpr float kSliceLit = 15.0f / 127.0f;
constexpr float kLoopDim = 115.0f / 127.0f;
constexpr int32_t kNone = CUserIONovationTouchStrip::kNone;

// What the strip sends in each strip mode.
struct StripRow {
    int32_t hardwareMode;
    int32_t touchId;
    int32_t positionId;
    float positionScale;
    // When false, ApplyStripMode leaves the strip's pinch settings as an earlier row set them.
    bool setsPinch;
    int32_t pinchId;
    int32_t pinchReleaseId;
    bool sendOnRelease;
    bool holdBack;
    // When true, applying the row raises the strip's cancel flag; when false, the flag is left as
    // it is.
    bool cancelsDelayed;
};

// ApplyStripMode uses the strip mode itself as the index, so the rows must stand in the order of
// the mode values, and a new mode needs its row at the matching place.
const StripRow kStripRows[] = {
    {1, kNone, kSliceQuantization, 1.0f / 512.0f, true, kSliceDomainSize, kNone, true, true, false},
    {16, kNone, kStripNudge, 1.0f / 512.0f, false, kNone, kNone, false, false, true},
    {16, kStripTouchScratch, kStripScratch, 1.0f / 512.0f, false, kNone, kNone, false, false, true},
    {0, kNone, kStripDrop, 1.0f / 512.0f, false, kNone, kNone, false, false, true},
    {33, kStripTouch, kStripSeek, 1.0f / 64.0f, false, kNone, kNone, false, false, true},
    {16, kNone, kStripScratch, 0.003f, false, kNone, kNone, false, false, true},
    {1, kNone, kTwitchAdjustLoopOffset, 1.0f / 128.0f, true, kTwitchAdjustLoopLength, kTwitchAdjustLoopLengthReset, true, true,
     false},
};

// The strip mode that goes with a pad mode: scratching for the hot cues, slicer settings for both
// slicer modes, and loop adjustment for the loop and roll modes.
int32_t DefaultStripMode(int32_t padMode) {
    switch (padMode) {
        case CUserIOTwitchControl::kHotCues: return CUserIOTwitchControl::kScratch;
        case CUserIOTwitchControl::kSlicer:
        case CUserIOTwitchControl::kSlicerLoop: return CUserIOTwitchControl::kSlicerSettings;
        default: return CUserIOTwitchControl::kLoopAdjust;
    }
}

// The controller in charge is the Twitch, or there is no window to say otherwise.
bool TwitchInCharge() { return !gLayoutManager || LayoutModeIs(kNovationTwitchMode); }

}  // namespace

CUserIOTwitchControl::CUserIOTwitchControl(int32_t deck, CDeckManager* manager)
    : mDeck(deck), mManager(manager), mStrip(std::make_unique<CUserIONovationTouchStrip>(deck, manager)) {
    // A pad release looks up the mode stored at its press; one that arrives before any press is
    // therefore handled as a hot cue release.
    for (auto& mode : mPadPressModes) mode.store(kHotCues);
    for (auto& offset : mRollPressOffsets) offset.store(-1);
    mStrip->mOwner = this;
    // The strip gets a complete row before the control is attached and messages can arrive.
    ApplyStripMode();
    // One value for each pad. The outputs that are not per pad answer property 0 only and return
    // null for the others.
    mPropertyCount = kPads;
    mFirstProperty = 0;
    AttachUserIOControl(*this, *this, manager, deck, kDefaultDecks, kInputIds, kOutputIds);
    // The loop length is another control's output. It arrives in OnOutputValue and is needed for
    // the auto loop light and for LoopToSlicer.
    SubscribeUserIOOutput(kAutoLoopLength, this, deck, kDefaultDecks);
    SubscribeInternalMessage(kConnectedMode, this);
}

CUserIOTwitchControl::~CUserIOTwitchControl() {
    mStrip.reset();
    UnsubscribeInternalMessage(kConnectedMode, this);
    UnsubscribeUserIOOutput(kAutoLoopLength, this, mDeck, kDefaultDecks);
    DetachUserIOControl(*this, *this, kInputIds, kOutputIds);
}

void CUserIOTwitchControl::Send(int32_t id, int32_t value, int32_t property) const {
    SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, mDeck, value, property), false);
}

void CUserIOTwitchControl::ClearStrip() const { BroadcastMessage(kTwitchClearTouchStrip, mDeck); }

bool CUserIOTwitchControl::OnMessage(int32_t id, intptr_t, intptr_t) {
    if (id != kConnectedMode) return false;
    // A change to another controller leaves the modes untouched.
    if (TwitchInCharge()) ResetModes();
    return true;
}

// Starts with hot cues on the pads and nudge on the strip, not with the scratch mode that
// DefaultStripMode pairs with hot cues. The previous mode is reset too, so a return from needle
// drop cannot bring back a mode from before the reset.
void CUserIOTwitchControl::ResetModes() {
    mPreviousStripMode.store(kNudge);
    mStripMode.store(kNudge);
    mPadMode.store(kHotCues);
    ApplyStripMode();
    SetUpSlicer();
}

void CUserIOTwitchControl::OnOutputValue(UserIO_MessageData* message) {
    if (!message || message->userio_event != kAutoLoopLength) return;
    const float sixteenths = message->GetValue() * 16.0f;
    // Keeps the length as a power of two in sixteenths of a beat: 1/16 gives 0, 1 beat gives 4 and
    // 4 beats give 6. Lengths in between are cut down, so 3 beats (48 sixteenths) give 5. Zero or
    // a negative length has no logarithm and leaves the last value standing.
    if (sixteenths > 0.0f) mAutoLoopExponent.store(static_cast<int32_t>(std::log(sixteenths) / std::log(2.0f)));
}

bool CUserIOTwitchControl::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    const bool pressed = message->GetBool();
    switch (id) {
        case kPlayPause:
        case kCue:
            if (pressed && TwitchInCharge()) ClearStrip();
            return false;
        case kShift:
            // Press and release both write the current row again, which also raises the cancel
            // flag once more if the row asks for it.
            ApplyStripMode();
            return false;
        case kGridAdjustMode:
        case kGridSlipMode:
            // Grid mode overlays the strip mode without changing it, so switching it off brings
            // back the row that was in use before.
            mGridMode.store(message->GetInt() == 1);
            ApplyStripMode();
            return false;
        case kTwitchSwipe:
            if (pressed) SelectStripMode(true);
            return false;
        case kTwitchDrop:
            if (pressed) {
                ClearStrip();
                CycleDropMode();
                return false;
            }
            // The strip was let go while this button was still held, so the return to the previous
            // mode was put off until now. The exchange uses up the request, so it is carried out
            // once.
            if (mStripMode.load() == kNeedleDrop && mReturnAfterDrop.exchange(false)) {
                mStripMode.store(mPreviousStripMode.load());
                ApplyStripMode();
            }
            return true;
        case kTwitchMode1:
            if (!pressed || mPadMode.load() == kHotCues) return false;
            mPadMode.store(kHotCues);
            // Nudge, scratch and seek are kept when the pads go to hot cues, and only the slicer
            // needs switching off. From any other strip mode, such as slicer settings or needle
            // drop, ModeChange moves the strip to scratch.
            if (const int32_t strip = mStripMode.load(); strip == kNudge || strip == kScratch || strip == kSeek)
                SetUpSlicer();
            else
                ModeChange();
            return false;
        case kTwitchMode2:
        case kTwitchMode2Shift: {
            if (!pressed) return false;
            CTurntableDecoder* decoder = mManager ? mManager->GetDecoder(mDeck) : nullptr;
            // A running loop takes precedence over the button's own choice and is turned into a
            // looped slicer. Otherwise the shifted button goes straight to the looped slicer, and
            // the plain one enters the slicer first and then alternates between the two.
            if (decoder && decoder->IsLoopActive())
                LoopToSlicer();
            else if (id == kTwitchMode2Shift)
                mPadMode.store(kSlicerLoop);
            else
                mPadMode.store(mPadMode.load() == kSlicer ? kSlicerLoop : kSlicer);
            ModeChange();
            return false;
        }
        case kTwitchMode3:
            if (!pressed) return false;
            // Coming from any other mode, the first press gives auto loops; further presses
            // alternate with saved loops.
            mPadMode.store(mPadMode.load() == kAutoLoop ? kSavedLoops : kAutoLoop);
            ModeChange();
            return false;
        case kTwitchMode3Shift:
        case kTwitchMode4: {
            const int32_t target = id == kTwitchMode4 ? kLoopRoll : kSavedLoops;
            if (!pressed || mPadMode.load() == target) return false;
            mPadMode.store(target);
            ModeChange();
            return false;
        }
        case kTwitchGrid:
            // The property is used as an array index in Pad, so values outside the pads are
            // dropped here.
            if (message->userio_property >= 0 && message->userio_property < kPads) Pad(message->userio_property, pressed);
            return false;
        case kTwitchGridShift:
            if (message->userio_property >= 0 && message->userio_property < kPads) ShiftPad(message->userio_property, pressed);
            return false;
        case kTwitchAdjustLoopOffset: {
            // Values 0 to 3 become offsets -1 to 2. The auto and saved loop modes share one offset
            // and the roll mode has its own, so adjusting one does not shift the other.
            const int32_t offset = std::clamp(static_cast<int32_t>(message->GetValue()) - 1, -1, 2);
            const int32_t pad = mPadMode.load();
            if (pad == kAutoLoop || pad == kSavedLoops) mLoopOffset.store(offset);
            if (pad == kLoopRoll) mRollOffset.store(offset);
            return false;
        }
        case kTwitchAdjustLoopLengthReset:
            // With -1 stored, the next length value only sets the starting zone and changes no
            // loop.
            mLoopLengthZone.store(-1);
            return false;
        case kTwitchAdjustLoopLength:
            AdjustLoopLength(message->GetValue());
            return false;
        case kUpdateTwitchTouchStrip:
            if (pressed) {
                // A new touch withdraws a return that was still waiting for the drop button's
                // release.
                mReturnAfterDrop.store(false);
                return true;
            }
            mLoopLengthZone.store(-1);
            if (mStripMode.load() != kNeedleDrop) return true;
            // Needle drop lasts for one touch. If the drop button is still down when the strip is
            // let go, the return waits for its release; otherwise the previous strip mode comes
            // back at once. Having no last value counts as not held.
            if (std::shared_ptr<UserIO_MessageData> drop = GetUserIOLastValue(kTwitchDrop, mDeck, kDefaultDecks, 0);
                drop && drop->GetBool()) {
                mReturnAfterDrop.store(true);
            } else {
                mStripMode.store(mPreviousStripMode.load());
                ApplyStripMode();
            }
            return false;
        case kUpdateTwitchSlicer:
            SetUpSlicer();
            return false;
        default:
            return false;
    }
}

void CUserIOTwitchControl::Pad(int32_t pad, bool pressed) {
    // The mode is fixed at the press, so a pad held across a mode change still sends the release
    // that belongs to its press.
    if (pressed) mPadPressModes[static_cast<size_t>(pad)].store(mPadMode.load());
    const int32_t mode = mPadPressModes[static_cast<size_t>(pad)].load();
    // Relies on the slice message ids being consecutive from kSlice1.
    const int32_t slice = kSlice1 + pad;
    switch (mode) {
        case kHotCues:
            if (pressed) ClearStrip();
            Send(kCuePoint, pressed ? 1 : 0, pad);
            return;
        case kSlicer:
        case kSlicerLoop: {
            if (pressed) {
                {
                    CLockGuard guard(mHeldLock);
                    // A pad already held moves to the front.
                    auto end = mHeldSlices.begin() + mHeldCount;
                    if (auto found = std::find(mHeldSlices.begin(), end, slice); found != end) {
                        std::rotate(mHeldSlices.begin(), found, found + 1);
                    } else if (mHeldCount < kPads) {
                        // The free place behind the list is rotated to the front and then filled:
                        // with 3 and 1 held, pressing 5 gives 5, 3, 1. The count check above keeps
                        // that extra place inside the array.
                        std::rotate(mHeldSlices.begin(), end, end + 1);
                        mHeldSlices[0] = slice;
                        ++mHeldCount;
                    }
                }
                Send(slice, 1, 0);
                return;
            }
            // The most recently pressed pad decides the slice. With 1 held and then 3, releasing 3
            // sends slice 1 again, and releasing 1 after that sends the off message. Releasing 1
            // first sends nothing, because 3 still leads.
            int32_t resend = -1;
            bool last = false;
            {
                CLockGuard guard(mHeldLock);
                auto end = mHeldSlices.begin() + mHeldCount;
                auto found = std::find(mHeldSlices.begin(), end, slice);
                if (found == end) return;
                const bool mostRecent = found == mHeldSlices.begin();
                // Moves the released pad behind the others, which keep their order, so lowering
                // the count removes it.
                std::rotate(found, found + 1, end);
                --mHeldCount;
                if (!mostRecent) return;
                if (mHeldCount > 0)
                    resend = mHeldSlices[0];
                else
                    last = true;
            }
            // The outcome was decided under the lock, but the message is sent after it is
            // released.
            if (resend >= 0) Send(resend, 1, 0);
            if (last) Send(slice, 0, 0);
            return;
        }
        case kAutoLoop:
            // The property is the length as a power of two in sixteenths: with offset 0, pad 4
            // asks for 16 sixteenths, or one beat. A release does nothing here.
            if (pressed) Send(kAutoLoopSpecific, 1, mLoopOffset.load() + pad);
            return;
        case kSavedLoops:
            if (pressed) PressSavedLoop(pad);
            return;
        case kLoopRoll:
            if (pressed) {
                const int32_t offset = mRollOffset.load();
                // The strip can change the offset while the pad is held. Remembering it lets the
                // release name the same length: pad 3 pressed at offset 0 sends 3, and still sends
                // 3 on release after the offset has become 1.
                mRollPressOffsets[static_cast<size_t>(pad)].store(offset);
                Send(kAutoLoopRollSpecific, 1, offset + pad);
            } else {
                Send(kAutoLoopRollSpecific, 0, mRollPressOffsets[static_cast<size_t>(pad)].load() + pad);
            }
            return;
        default:
            return;
    }
}

// Goes by the current pad mode, not the one at the press. In hot cue mode press and release are
// both passed on, in saved loop mode the press alone acts, and the other modes ignore a shifted
// pad.
void CUserIOTwitchControl::ShiftPad(int32_t pad, bool pressed) {
    switch (mPadMode.load()) {
        case kHotCues:
            Send(kCuePointDelete, pressed ? 1 : 0, pad);
            return;
        case kSavedLoops:
            if (!pressed || !mManager || !mManager->GetDecoder(mDeck)) return;
            // The loop is selected first, so the selection already names it when the clear message
            // is sent.
            mManager->SelectLoop(mDeck, pad);
            Send(kLoopClear, 1, pad);
            return;
        default:
            return;
    }
}

// On a filled slot, the pad switches its loop off if that loop is both active and selected;
// otherwise it selects the slot and starts its loop. On an empty slot it stores the running loop.
void CUserIOTwitchControl::PressSavedLoop(int32_t pad) {
    CTurntableDecoder* decoder = mManager ? mManager->GetDecoder(mDeck) : nullptr;
    if (!decoder) return;
    const bool active = decoder->IsLoopActive();
    if (decoder->IsSavedLoopSet(pad)) {
        if (active && mManager->GetLoopPanelSelection(mDeck) == pad) {
            decoder->SetLoopActive(false, false);
        } else {
            mManager->SelectLoop(mDeck, pad);
            decoder->Reloop(true, mDeck, active);
        }
        return;
    }
    // Only a loop that is running and not yet saved goes into an empty slot; otherwise the press
    // does nothing.
    if (active && decoder->HasLoop() && !decoder->IsLoopSaved()) {
        decoder->UpdateSavedLoopState(pad);
        decoder->AutoLoop(0.0);
        mManager->SelectLoop(mDeck, pad);
    }
}

void CUserIOTwitchControl::AdjustLoopLength(float value) {
    // Divides the strip into five zones. 0.5 falls in zone 2 and 0.65 in zone 3, so moving between
    // them doubles the loop and moving back halves it. A value of 1.0 would give 5 and is held at
    // 4.
    const int32_t zone = std::min(static_cast<int32_t>(value * 5.0f), 4);
    // The zone is stored even without an active loop, so a loop started during the touch is
    // measured from the latest position. A jump over several zones still sends a single step.
    const int32_t stored = mLoopLengthZone.exchange(zone);
    CTurntableDecoder* decoder = mManager ? mManager->GetDecoder(mDeck) : nullptr;
    if (!decoder || !decoder->IsLoopActive() || stored == -1 || stored == zone) return;
    Send(zone < stored ? kAutoLoopHalf : kAutoLoopDouble, 1, 0);
}

// The caller has already checked that the deck has an engine with an active loop.
void CUserIOTwitchControl::LoopToSlicer() {
    CTurntableDecoder* decoder = mManager->GetDecoder(mDeck);
    decoder->SetLoopActive(false, false);
    mPadMode.store(kSlicerLoop);
    // Turns the stored power back into beats. A loop of 4 beats (6) gives a slice count of 4,
    // while a short one of 1 beat (4) is multiplied by 8 and gives 8.
    float beats = std::exp2(static_cast<float>(mAutoLoopExponent.load())) * 0.0625f;
    if (beats < 2.0f) beats *= 8.0f;
    decoder->GetSlicer().SetSliceCount(static_cast<int32_t>(beats));
}

// Call it after the new pad mode is stored, as both steps read that mode.
void CUserIOTwitchControl::ModeChange() {
    SelectStripMode(false);
    SetUpSlicer();
}

void CUserIOTwitchControl::ChangeStripMode(int32_t mode) {
    // Without this check, choosing the current mode again would overwrite the previous one with
    // it, and needle drop would have no other mode to return to.
    if (mode == mStripMode.load()) return;
    mPreviousStripMode.store(mStripMode.load());
    mStripMode.store(mode);
}

void CUserIOTwitchControl::SelectStripMode(bool swipe) {
    ClearStrip();
    const int32_t current = mStripMode.load();
    int32_t target = DefaultStripMode(mPadMode.load());
    // A swipe goes from nudge to scratch, from the pad mode's default to nudge, and from anything
    // else to the default. With hot cues, whose default is scratch, that alternates between two
    // modes; with the slicer it runs through settings, nudge, scratch and back to settings.
    if (swipe && current == kNudge)
        target = kScratch;
    else if (swipe && current == target)
        target = kNudge;
    ChangeStripMode(target);
    ApplyStripMode();
}

// With hot cues the button alternates between needle drop and seek. In the other pad modes a third
// press leads out again: slicer settings, needle drop, seek, slicer settings.
void CUserIOTwitchControl::CycleDropMode() {
    switch (mStripMode.load()) {
        case kNeedleDrop: ChangeStripMode(kSeek); break;
        case kSeek:
            if (mPadMode.load() != kHotCues) {
                SelectStripMode(false);
                // SelectStripMode has already applied the row.
                return;
            }
            ChangeStripMode(kNeedleDrop);
            break;
        default: ChangeStripMode(kNeedleDrop); break;
    }
    ApplyStripMode();
}

void CUserIOTwitchControl::ApplyStripMode() {
    CUserIONovationTouchStrip& strip = *mStrip;
    const StripRow& row = kStripRows[mGridMode.load() ? kGrid : mStripMode.load()];
    // The ids are emptied first and set again after the hardware mode and scale, so a position
    // arriving in between is not paired with the old id and the new scale.
    strip.mPositionId.store(kNone);
    strip.mTouchId.store(kNone);
    strip.mHardwareMode.store(row.hardwareMode);
    strip.mPositionScale.store(row.positionScale);
    strip.mTouchId.store(row.touchId);
    strip.mPositionId.store(row.positionId);
    if (row.setsPinch) {
        strip.mPinchId.store(row.pinchId);
        strip.mPinchScale.store(1.0f);
        strip.mPinchReleaseId.store(row.pinchReleaseId);
    }
    strip.mSendPositionOnRelease.store(row.sendOnRelease);
    strip.mHoldBackPositions.store(row.holdBack);
    strip.mHoldBackMs.store(250);
    if (row.cancelsDelayed) strip.mCancelDelayedPosition.store(true);
}

// Compares before switching, because the toggles flip whatever state they find. That makes it
// harmless to call again in an unchanged mode. The slicer's follow setting is switched off in
// every pad mode.
void CUserIOTwitchControl::SetUpSlicer() {
    CTurntableDecoder* decoder = mManager ? mManager->GetDecoder(mDeck) : nullptr;
    if (!decoder) return;
    CSlicer& slicer = decoder->GetSlicer();
    const int32_t pad = mPadMode.load();
    const bool on = pad == kSlicer || pad == kSlicerLoop;
    if (slicer.IsEnabled() != on) slicer.SetEnabled(on);
    if (slicer.IsLooped() != (pad == kSlicerLoop)) slicer.ToggleLooped();
    if (slicer.IsFollow()) slicer.ToggleFollow();
    if (!on) PostBusMessage(kUpdateLoopPanel, mDeck, 0);
}

UserIO_MessageData* CUserIOTwitchControl::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                         int32_t property) {
    const int32_t pad = mPadMode.load();
    const int32_t strip = mStripMode.load();
    auto integer = [&](int32_t value) {
        return property == 0 ? InitUserIOIntMessage(scratch, id, kDefaultDecks, deck, value, 0) : nullptr;
    };
    auto real = [&](float value) {
        return property == 0 ? InitUserIOFloatMessage(scratch, id, kDefaultDecks, deck, value, 0) : nullptr;
    };
    switch (id) {
        case kTwitchSwipe: return integer(strip == kNudge ? 1 : strip == kScratch ? 2 : 0);
        case kTwitchDrop: return integer(strip == kNeedleDrop ? 1 : strip == kSeek ? 2 : 0);
        case kTwitchMode1: return integer(pad == kHotCues ? 1 : 0);
        case kTwitchMode2: return integer(pad == kSlicer ? 1 : pad == kSlicerLoop ? 2 : 0);
        case kTwitchMode3: return integer(pad == kAutoLoop ? 1 : pad == kSavedLoops ? 2 : 0);
        case kTwitchMode4: return integer(pad == kLoopRoll ? 1 : 0);
        case kTwitchDisplayMode:
            return integer(pad == kHotCues ? 0 : pad == kSlicer || pad == kSlicerLoop ? 1 : pad == kLoopRoll ? 3 : 2);
        // The shortest and longest lengths on the pads, in beats: offset 0 gives 1/16 to 8, offset
        // -1 gives 1/32 to 4.
        case kTwitchLoopRangeLow: return real(std::exp2(static_cast<float>(GetShownLoopOffset())) / 16.0f);
        case kTwitchLoopRangeHigh: return real(std::exp2(static_cast<float>(GetShownLoopOffset() + 7)) / 16.0f);
        case kTwitchGrid: break;
        default: return nullptr;
    }
    // Only kTwitchGrid gets this far; the property is the pad.
    if (property < 0 || property >= kPads) return nullptr;
    CTurntableDecoder* decoder = mManager ? mManager->GetDecoder(mDeck) : nullptr;
    float light = 0.0f;
    switch (pad) {
        case kHotCues:
            if (CDeck* d = mManager ? mManager->GetDeck(mDeck) : nullptr) {
                if (CSongInfo* song = d->AcquireSong()) {
                    {
                        // The lock covers both finding the marker and reading it. The inner block
                        // ends it before the song reference is released, since the lock belongs to
                        // the song.
                        CLockGuard markers(song->GetMarkerLock());
                        const CSongMarker* cue = song->GetCueRecord(property);
                        if (cue && cue->mStart != -1 && cue->mFlag) light = kCueLit;
                    }
                    song->Release();
                }
            }
            break;
        case kSlicer:
        case kSlicerLoop:
            if (decoder && decoder->GetSlicer().GetPlayingSlice() == property) light = kSliceLit;
            break;
        case kAutoLoop:
            // The inverse of what a press sends: a loop of one beat (4) at offset 1 lights pad 3
            // fully. If the running length lies outside the range shown, all pads stay dim.
            light = decoder && decoder->IsLoopActive() && property == mAutoLoopExponent.load() - mLoopOffset.load() ? 1.0f : kLoopDim;
            break;
        case kSavedLoops:
            // An empty slot stays dark. A filled one is dim, and fully lit only while a loop is
            // active and this slot is the selected one.
            if (decoder && decoder->IsSavedLoopSet(property))
                light = decoder->IsLoopActive() && mManager->GetLoopPanelSelection(mDeck) == property ? 1.0f : kLoopDim;
            break;
        case kLoopRoll: light = kLoopDim; break;
        default: break;
    }
    return InitUserIOFloatMessage(scratch, id, kDefaultDecks, deck, light, property);
}
