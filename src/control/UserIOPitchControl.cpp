/*
 * Turns pitch slider, encoder and button messages for one deck or sample slot into a playback
 * rate, and reads the same state back for the display. An input arrives in OnUserIOMessage, which
 * changes the slider windows under mLock; slider moves, key shifts and range changes then run
 * CurrentRate, Snapped and Apply to reach the engine. Whatever other controls must hear is noted
 * in a Followups and sent by RunFollowups once the lock is released. OnMessage moves the windows
 * when sync, a controller change or another deck's tempo calls for it. GetOutputValue answers the
 * poll from the windows and the engine under the same lock.
 */
#include "control/UserIOPitchControl.h"

#include "MessageIds.h"
#include "controllers/ControllerTable.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/TextUtils.h"
#include "deck/ControlValue.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "online/Analytics.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace {

// Whether key lock was switched on during the run, and whether that has been reported.
std::atomic<bool> gKeylockUsed{false};
std::atomic<bool> gKeylockReported{false};

// The constructor and destructor both walk these tables, so an id added here is subscribed and
// unsubscribed as a pair. kShift is missing on purpose: it is subscribed separately with deck -1
// instead of this control's deck.
constexpr int32_t kInputIds[] = {kKeylock,
                                 kPitchSlider,
                                 kPitchSliderShift,
                                 kPitchSliderRelativeFine,
                                 kPitchSliderRelativeCoarse,
                                 kPitchSliderRelativeFineFullRange,
                                 kPitchSliderRelativeCoarseFullRange,
                                 kRolandPitchRange,
                                 kPitchRange,
                                 kQuartz,
                                 kPitchBendDown,
                                 kPitchBendUp,
                                 kPitchShiftUp,
                                 kPitchShiftDown,
                                 kPitchReset,
                                 kInactivePitchSlider,
                                 kCuePointMode};

constexpr int32_t kOutputIds[] = {kPitch,          kPitchString,    kKeylock,        kQuartz,          kPitchedBPM,
                                  kPitchSlider,    kPitchSliderXone, kRolandPitchRange, kPitchRange,   kPitchShiftUp,
                                  kPitchShiftDown, kPitchAboveZero, kPitchBelowZero, kPitchIsZero,     kRelativePitch,
                                  kPitchBendDown,  kPitchBendUp};

constexpr int32_t kBusIds[] = {kSetDefaultPitchRangeForController, kDisconnectedMode, kResetPitch,
                               kUpdateRelativeSyncPitchSliderRanges, kUpdateRelativePitchSliderRanges,
                               kSetIsControllerPitchRelative};

// The ranges the range button steps through, in order.
constexpr double kRangeCycle[] = {0.08, 0.16, 0.5};

// The slider position a message carries, 0..1: a controller's integer normalised (63 and 64 of a
// 7-bit control are the middle), a window slider's float as it is. Not a number gives -1.
double SliderPosition(const UserIO_MessageData& message) {
    const float value = message.value_type == kUserIOFloatValue ? message.GetValue() : message.GetNormalizedValue();
    // Infinite values give -1 as well. The finite test has to precede the clamp, which would turn
    // an infinity into an end position; OnUserIOMessage drops a message with a negative result and
    // leaves it unhandled.
    return std::isfinite(value) ? std::clamp(static_cast<double>(value), 0.0, 1.0) : -1.0;
}

// Sets the deck's rate; a deck playing backwards goes on backwards at the new rate (the engine
// keeps the direction in the sign of its pitch).
void SetRateKeepingDirection(CTurntableDecoder& engine, double rate) {
    // Callers pass a rate of 0 or more, because the sign belongs to the direction: at pitch -1.0 a
    // rate of 1.05 goes out as -1.05.
    if (engine.GetPitch() < 0.0)
        engine.SetInternalSpeed(-rate);
    else
        engine.SetPitch(rate);
}

// The other deck of the same controller side while a controller is connected, else -1.
int32_t LayerPartner(int32_t deck) {
    if (!gConnectedDeviceRow.load(std::memory_order_acquire) || deck < 0 || deck > 3) return -1;
    // Decks pair as 0 with 2 and 1 with 3: deck 3 gives (3 + 2) % 4 = 1.
    return (deck + 2) % 4;
}

// The shift buttons that count on the connected model: its cue-mode button on these, Shift elsewhere.
bool CountsAsShift(int32_t id) {
    // Exactly one of the two ids counts on a given model, so the other never changes mShiftCount.
    // The cue-mode button is subscribed for this control's own deck.
    const bool cueModeModel = LayoutModeIs(kNumarkNS7Mode) || LayoutModeIs(kNumarkNK14Mode) || LayoutModeIs(kNS6Mode);
    return id == (cueModeModel ? kCuePointMode : kShift);
}

}  // namespace

// The flags are shared by all pitch sections in the process, so this restarts the record for every
// deck at once.
void ResetKeylockUsage() {
    gKeylockUsed.store(false);
    gKeylockReported.store(false);
}

// --- The window -----------------------------------------------------------------------------------

double CUserIOPitchControl::Window::Offset() const { return std::max(low + (high - low) * position, -100.0); }

// Solves low + 2 * range * position = offset for low. With position 0.75, range 0.08 and offset
// 0.03, low becomes -0.09 and high 0.07, and -0.09 + 0.16 * 0.75 is 0.03 again. The width comes
// from range and not from the old low and high, so a caller may set a new range first and then
// re-anchor.
void CUserIOPitchControl::Window::Reanchor(double offset) {
    low = offset - 2.0 * position * range;
    centre = low + range;
    high = low + 2.0 * range;
}

// Unless the position is 0.5 or the values stay the same, the offset at the slider changes here;
// use Reanchor where the pitch must hold.
void CUserIOPitchControl::Window::CentreOn(double middle, double halfWidth) {
    range = halfWidth;
    centre = middle;
    low = middle - halfWidth;
    high = middle + halfWidth;
}

// --- Life -----------------------------------------------------------------------------------------

CUserIOPitchControl::CUserIOPitchControl(int32_t deckSet, int32_t deck, CVirtualPlayerManager* players)
    : mPlayers(players) {
    mDeck = deck;
    mDeckSet = deckSet;
    mDeckManager = deckSet == kDefaultDecks ? dynamic_cast<CDeckManager*>(players) : nullptr;
    mOutputDeckSet = deckSet;
    mOutputDeckManager = mDeckManager;
    mPropertyCount = 1;
    mFirstProperty = 0;
    // Takes the state the deck manager already holds; later changes arrive as
    // kSetIsControllerPitchRelative. A sample slot has no deck manager and starts with the normal
    // window.
    mRelativePitch = mDeckManager && mDeckManager->mControllerPitchRelative != 0;
    // Subscribing comes after the fields are set, because a message may arrive on another thread
    // from here on and its handler reads them.
    for (int32_t id : kInputIds) SubscribeUserIOInput(id, this, deck, deckSet);
    // Any deck's Shift holds the shift for every pitch section.
    SubscribeUserIOInput(kShift, this, -1, kDefaultDecks);
    for (int32_t id : kBusIds) SubscribeInternalMessage(id, this);
    for (int32_t id : kOutputIds) RegisterUserOutputController(id, this, deck, deckSet);
}

// The unsubscribing is done in the body, while mLock and the windows still exist for a call that
// is under way. In the report below, the client is asked for before the exchange, so a missing
// client doesn't use up the one report, and the exchange lets a single control send it when
// several end together.
CUserIOPitchControl::~CUserIOPitchControl() {
    for (int32_t id : kOutputIds) UnregisterUserOutputController(id, this);
    for (int32_t id : kBusIds) UnsubscribeInternalMessage(id, this);
    UnsubscribeUserIOInput(kShift, this, -1, kDefaultDecks);
    for (int32_t id : kInputIds) UnsubscribeUserIOInput(id, this, mDeck, mDeckSet);
    // Once per run, at the first pitch section's end: whether key lock was used. Only a running usage
    // client takes the report.
    if (!gKeylockReported.load() && GAI::Analytics::GetInstance(nullptr, nullptr, nullptr) && !gKeylockReported.exchange(true))
        SendAnalyticsEvent("Keylock", "Keylock used in session", gKeylockUsed.load() ? "true" : "false");
}

std::u16string CUserIOPitchControl::GetSettingName(int32_t id, int32_t deck, int32_t, int32_t& persist) {
    persist = 0;
    if (id != kKeylock || mDeckSet != kDefaultDecks) return {};
    persist = 1;
    return KeylockSettingName(deck);
}

// Looked up for each message or poll and not kept, so callers must handle null, which also results
// when there is no player manager.
CTurntableDecoder* CUserIOPitchControl::Engine() const { return mPlayers ? mPlayers->GetDecoder(mDeck) : nullptr; }

bool CUserIOPitchControl::InRelativePitch() const { return mRelativePitch; }

// --- Rates ----------------------------------------------------------------------------------------

double CUserIOPitchControl::CurrentRate() {
    // This is more than a getter: it ends soft takeover. With a pickup target of 0.05, a slider
    // offset of 0.02 still gives rate 1.05, while 0.048 is within the tolerance, clears
    // pickupPending and gives 1.048. Only the normal window ever has a pickup pending, so the
    // relative one always answers with its own offset.
    Window& window = ActiveWindow();
    double offset = window.Offset();
    if (window.pickupPending) {
        if (std::fabs(offset - window.pickupTarget) <= kPickupTolerance)
            window.pickupPending = false;
        else
            offset = window.pickupTarget;
    }
    return offset + 1.0;
}

double CUserIOPitchControl::Snapped(double rate) const {
    // With a range of 1.0, position 0.50003 gives rate 1.00006, which becomes exactly 1.0.
    // Narrower windows pass the rate through. The normal window's range decides even while the
    // relative one is in use.
    return mNormal.range >= 0.99 && std::fabs(rate - 1.0) < 0.00008 ? 1.0 : rate;
}

void CUserIOPitchControl::Apply(CTurntableDecoder& engine, double rate, Followups& followups) {
    if (engine.IsLocked()) {
        // The sync tempo holds this deck; the other decks' relative windows follow the wish.
        const double tempo = engine.GetTempo();
        // At tempo 128 and rate 1.02 the others are told 130.56; a deck whose own tempo is 128
        // turns that back into an offset of 0.02 in OnMessage. Without a tempo nothing is sent,
        // and either way this engine's rate stays untouched.
        if (tempo > 0.0) {
            followups.syncTempo = true;
            followups.tempo = tempo * rate;
        }
        return;
    }
    // An offset can fall below -1: range 1.0 with a key shift of -12 semitones (offset -0.5)
    // starts at -1.5. The floor of 0 keeps such a rate from being taken for backward play.
    SetRateKeepingDirection(engine, std::max(rate, 0.0));
}

void CUserIOPitchControl::QuartzOff(CTurntableDecoder& engine) {
    // Leaving early matters: without quartz lock the windows keep whatever anchoring they have.
    if (!engine.mVelocity.mQuartz.load(std::memory_order_relaxed)) return;
    engine.mVelocity.SetQuartzLock(false);
    // CentreOn discards earlier re-anchoring here, so callers must read the offset or rate after
    // this call, not before.
    if (!LayoutModeIs(kAHDXMode)) return;
    mNormal.CentreOn(mSemitoneOffset, mNormal.range);
    mRelative.CentreOn(mSemitoneOffset, mRelative.range);
    SetRateKeepingDirection(engine, 1.0);
}

void CUserIOPitchControl::MoveSliders(double position) {
    for (Window* window : {&mNormal, &mRelative}) {
        window->position = position;
        window->moved = true;
    }
}

// Takes the lock for outside callers. Code that already holds it, such as GetOutputValue, calls
// PickupDirection directly.
int32_t CUserIOPitchControl::GetNavigatorDirection() const {
    CLockGuard guard(mLock);
    return PickupDirection();
}

// The sign tells which way the slider must go: offset 0.05 against target 0.02 gives -1, so it has
// to come down. This only looks; pickupPending is cleared by CurrentRate, not here.
int32_t CUserIOPitchControl::PickupDirection() const {
    if (InRelativePitch() || !mNormal.pickupPending) return 0;
    const double away = mNormal.Offset() - mNormal.pickupTarget;
    if (away > kPickupTolerance) return -1;
    return away < -kPickupTolerance ? 1 : 0;
}

// --- Inputs ---------------------------------------------------------------------------------------

bool CUserIOPitchControl::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    Followups followups;
    bool handled = false;
    {
        CLockGuard guard(mLock);
        // Handled before the engine is looked up, so the count stays right while the deck has no
        // engine. Both buttons are left unclaimed.
        if (id == kShift || id == kCuePointMode) {
            // The floor at 0 absorbs a release whose press was never counted; at -1 the next press
            // would only bring the count to 0 and not register as held.
            if (CountsAsShift(id)) mShiftCount = std::max(mShiftCount + (message->GetBool() ? 1 : -1), 0);
            return false;
        }
        CTurntableDecoder* engine = Engine();
        if (!engine) return false;
        const bool pressed = message->GetBool();
        switch (id) {
            case kKeylock:
                // A stored or mapped state is taken over; a press toggles.
                if (message->set_absolute)
                    engine->SetKeyLock(message->GetInt() != 0);
                else if (message->GetInt() != 0)
                    engine->SetKeyLock(!engine->mKeyLock.load(std::memory_order_relaxed));
                // Any key lock message that leaves the lock on counts as use, a restored setting
                // included.
                if (engine->mKeyLock.load(std::memory_order_relaxed)) gKeylockUsed.store(true);
                handled = true;
                break;
            case kQuartz:
                if (pressed) Quartz(*engine);
                handled = true;
                break;
            case kPitchBendDown:
            case kPitchBendUp:
                // Press and release both go to the engine, since the bend lasts only while the
                // button is held; the reset, range and quartz buttons act on the press alone.
                engine->SetPitchBend(pressed, id == kPitchBendUp);
                handled = true;
                break;
            case kPitchShiftDown:
            case kPitchShiftUp:
                (id == kPitchShiftUp ? mShiftUpHeld : mShiftDownHeld) = pressed;
                if (pressed) KeyShift(*engine, id == kPitchShiftUp, followups);
                handled = true;
                break;
            case kPitchSlider:
            case kPitchSliderShift:
            case kInactivePitchSlider: {
                const double position = SliderPosition(*message);
                if (position < 0.0) break;
                // Shift matters only in relative mode. With the normal window, kPitchSliderShift
                // behaves like the plain slider.
                if (id == kInactivePitchSlider)
                    handled = InactiveSlider(*engine, position, followups);
                else if (InRelativePitch() && (id == kPitchSliderShift || mShiftCount > 0))
                    handled = ShiftedSlider(position, followups);
                else
                    handled = Slider(*engine, position, followups);
                break;
            }
            case kPitchSliderRelativeFine:
            case kPitchSliderRelativeCoarse:
            case kPitchSliderRelativeFineFullRange:
            case kPitchSliderRelativeCoarseFullRange:
                handled = Encoder(*engine, id, *message, followups);
                break;
            case kPitchReset:
                if (pressed) ResetPitch(*engine);
                handled = true;
                break;
            case kPitchRange:
                if (pressed) CycleRange(*engine, followups);
                handled = true;
                break;
            default:  // kRolandPitchRange is an output only
                break;
        }
    }
    // The lock must be free by now: this control subscribes to the sync broadcast itself, and
    // OnMessage takes the same lock.
    RunFollowups(followups);
    return handled;
}

bool CUserIOPitchControl::Slider(CTurntableDecoder& engine, double position, Followups& followups) {
    MoveSliders(position);
    // Has to run before CurrentRate, because it may re-centre the windows that the rate is read
    // from.
    QuartzOff(engine);
    Apply(engine, Snapped(CurrentRate()), followups);
    // The side's physical slider also stands for the deck of the other layer, which takes over only
    // once the slider reaches its pitch.
    if (mDeckSet == kDefaultDecks && mDeckManager && mDeckManager->GetActiveDeckOfSide(mDeck % 2) == mDeck) {
        // Only the side's active deck passes its position on. The partner may run Slider in turn
        // when it gets the message, and this condition keeps it from sending the position back.
        followups.partner = LayerPartner(mDeck);
        followups.partnerPosition = static_cast<float>(position);
    }
    return true;
}

bool CUserIOPitchControl::ShiftedSlider(double position, Followups& followups) {
    // The slider moves without changing the pitch.
    const double offset = mRelative.Offset();
    MoveSliders(position);
    // Moving from 0.5 to 0.75 in a window of range 0.08 centred on 0 shifts it to -0.12..0.04, so
    // the offset is still 0. The old offset has to be read before MoveSliders.
    mRelative.Reanchor(offset);
    followups.resetCueMode = true;
    return true;
}

bool CUserIOPitchControl::InactiveSlider(CTurntableDecoder& engine, double position, Followups& followups) {
    // Remembered now because both the block below and MoveSliders set the flag, and the last test
    // needs the state from before this message.
    const bool movedBefore = mNormal.moved;
    // A pickup already pending keeps its first target. Taking the offset again on each message
    // would make the target trail the slider, and the deck would lose the pitch it is meant to
    // hold.
    if (!InRelativePitch() && !mNormal.pickupPending) {
        if (mNormal.moved) {
            // The deck keeps its pitch until its slider comes back to it.
            mNormal.pickupTarget = mNormal.Offset();
            mNormal.pickupPending = true;
        }
        mNormal.moved = true;
    }
    // The engine isn't touched on this path unless Slider is called at the end: the normal window
    // waits for its pickup, and the relative one is re-anchored to the offset it had.
    const double offset = mRelative.Offset();
    MoveSliders(position);
    mRelative.Reanchor(offset);
    // A deck whose slider never moved simply follows the side's slider.
    if (!movedBefore) return Slider(engine, position, followups);
    return true;
}

bool CUserIOPitchControl::Encoder(CTurntableDecoder& engine, int32_t id, const UserIO_MessageData& message,
                                  Followups& followups) {
    const uint32_t now = platform::MillisecondClock();
    // The unsigned difference stays right when the millisecond clock wraps. The first turn has no
    // predecessor, so a huge gap gives it no acceleration.
    const double since = mEncoderMoved ? static_cast<double>(now - mLastEncoderMs) : 1.0e9;
    mLastEncoderMs = now;
    mEncoderMoved = true;
    // Quick turns step further.
    const bool coarse = id == kPitchSliderRelativeCoarse || id == kPitchSliderRelativeCoarseFullRange;
    double quickness = 50.0;
    if (id == kPitchSliderRelativeFineFullRange) quickness = 100.0;
    if (id == kPitchSliderRelativeCoarseFullRange) quickness = 30.0;
    // With quickness 50, turns 10 ms apart give (50 - 10) / 5 = 8 times the step. From just over
    // 40 ms the result is under 2 and falls to 1, so slow turns are not scaled.
    double acceleration = (quickness - since) / 5.0;
    if (acceleration < 2.0) acceleration = 1.0;
    const double steps = GetSignedControlValue(message);
    // One slow fine step is 0.0001, or 0.01 % of pitch. A slow coarse step is 0.05 times the
    // range: 0.004 at 8 %, and a fixed 0.025 for the full-range encoder.
    double delta = steps * acceleration * 0.0001;
    if (coarse)
        delta = steps * acceleration * 0.001 * 50.0 *
                (id == kPitchSliderRelativeCoarse ? mNormal.range : 0.5);
    QuartzOff(engine);
    const double offset = ActiveWindow().Offset() + delta;
    // The normal window stops at its range around the key shift. The relative window is held only
    // at -1, which is rate 0, and has no upper stop.
    mNormal.Reanchor(std::clamp(offset, mSemitoneOffset - mNormal.range, mSemitoneOffset + mNormal.range));
    mRelative.Reanchor(std::max(offset, -1.0));
    if (engine.IsLocked()) {
        // A synced deck isn't nudged; the wish goes to the other decks' relative windows.
        Apply(engine, CurrentRate(), followups);
        return true;
    }
    engine.NudgeRate(delta);
    // The nudge leaves no rate ramp behind, which would hold the slider's later moves.
    engine.mVelocity.SetTargetRate(engine.mVelocity.mRate.load(std::memory_order_relaxed));
    if (InRelativePitch()) {
        SetRateKeepingDirection(engine, std::max(CurrentRate(), 0.0));
        return true;
    }
    // The nudge works on the engine's own rate, which may differ from the window's, so the result
    // is checked again: with range 0.08 and no key shift the rate is kept within 0.92..1.08. The
    // sign is removed first because it only marks the direction.
    const double lowest = 1.0 + mSemitoneOffset - mNormal.range;
    const double highest = 1.0 + mSemitoneOffset + mNormal.range;
    const double rate = std::fabs(engine.GetPitch());
    if (rate < lowest || rate > highest) SetRateKeepingDirection(engine, std::max(std::clamp(rate, lowest, highest), 0.0));
    return true;
}

void CUserIOPitchControl::KeyShift(CTurntableDecoder& engine, bool up, Followups& followups) {
    QuartzOff(engine);
    // Both buttons together go back to the song's own key.
    if (up ? mShiftDownHeld : mShiftUpHeld)
        mSemitones = 0;
    else
        mSemitones = std::clamp(mSemitones + (up ? 1 : -1), -kMaxSemitones, kMaxSemitones);
    // One semitone up is 2^(1/12) - 1, about 0.0595; 12 up is 1.0 and 12 down is -0.5.
    const double offset = std::pow(2.0, mSemitones / 12.0) - 1.0;
    // Only the difference from the shift already in the windows is added, so the slider's own
    // share survives: going from +1 to +2 moves them by about 0.063.
    const double move = offset - mSemitoneOffset;
    for (Window* window : {&mNormal, &mRelative}) {
        window->low += move;
        window->high += move;
        window->centre += move;
    }
    mSemitoneOffset = offset;
    Apply(engine, Snapped(CurrentRate()), followups);
}

void CUserIOPitchControl::CycleRange(CTurntableDecoder& engine, Followups& followups) {
    // 8 -> 16 -> 50 -> 8; any other range (a controller's default) starts the cycle again.
    const double percent = std::round(mNormal.range * 100.0);
    // The loop stops before the last entry, so 50 % finds no successor and keeps this first value.
    // Comparing rounded percentages avoids floating-point mismatches.
    double next = kRangeCycle[0];
    for (size_t i = 0; i + 1 < std::size(kRangeCycle); ++i)
        if (percent == std::round(kRangeCycle[i] * 100.0)) next = kRangeCycle[i + 1];
    // The normal window is re-centred, so its pitch changes with the range: position 0.75 goes
    // from 0.04 to 0.08 when 8 % becomes 16 %. The relative window below keeps its offset, and its
    // new range must be set before Reanchor, which computes with it.
    mNormal.CentreOn(mSemitoneOffset, next);
    const double offset = mRelative.Offset();
    mRelative.range = next;
    mRelative.Reanchor(offset);
    Apply(engine, Snapped(CurrentRate()), followups);
    // The flag beside the time keeps the lamp dark before the first change, when the stored time
    // is still 0.
    mRangeChangeMs = platform::MillisecondClock();
    mRangeChanged = true;
}

void CUserIOPitchControl::ResetPitch(CTurntableDecoder& engine) {
    // While sync holds the tempo, a reset does nothing, and the key shift stays too.
    if (engine.IsLocked()) return;
    // An encoder turn that overshot its stop is not a reset.
    if (mEncoderMoved && platform::MillisecondClock() - mLastEncoderMs < kResetQuietMs) return;
    mSemitones = 0;
    mSemitoneOffset = 0.0;
    // Both windows end with the normal one's range and a middle position, wherever the physical
    // slider stands. With the pickup cleared, the next slider message applies at once in the
    // normal window.
    for (Window* window : {&mNormal, &mRelative}) {
        window->CentreOn(0.0, mNormal.range);
        window->position = 0.5;
        window->pickupPending = false;
    }
    SetRateKeepingDirection(engine, 1.0);
}

void CUserIOPitchControl::Quartz(CTurntableDecoder& engine) {
    const bool on = !engine.mVelocity.mQuartz.load(std::memory_order_relaxed);
    engine.mVelocity.SetQuartzLock(on);
    if (!on) {
        // Switching quartz off brings back the rate the slider and key shift ask for, as the
        // windows were left alone while it was on.
        SetRateKeepingDirection(engine, std::max(Snapped(CurrentRate()), 0.0));
        return;
    }
    // The song's own tempo and sync exclude each other.
    if (engine.IsLocked()) engine.ResetSync();
}

void CUserIOPitchControl::RunFollowups(const Followups& followups) {
    if (followups.syncTempo) {
        double tempo = followups.tempo;
        // The message carries the address of a local, so receivers must read it during the call.
        // The second argument names the sender, letting this control skip its own broadcast in
        // OnMessage.
        BroadcastMessage(kUpdateRelativeSyncPitchSliderRanges, reinterpret_cast<intptr_t>(&tempo),
                         reinterpret_cast<intptr_t>(this));
    }
    if (followups.partner >= 0)
        SendUserIOFloatMessage(kInactivePitchSlider, followups.partner, followups.partnerPosition, kDefaultDecks);
    if (followups.resetCueMode) BroadcastMessage(kGlobalResetCuePointModeOnButtonUp, 0, 0);
}

// --- Bus ------------------------------------------------------------------------------------------

bool CUserIOPitchControl::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    CLockGuard guard(mLock);
    CTurntableDecoder* engine = Engine();
    switch (id) {
        case kSetDefaultPitchRangeForController: {
            double range = 0.0;
            if (LayoutModeIs(kDDJS1Mode)) range = 0.1;
            if (LayoutModeIs(kVCI300Mode)) range = 0.06;
            if (LayoutModeIs(kNovationTwitchMode)) range = 1.0;
            // On other layouts the range stays 0 here, and the windows are left as they are.
            if (range > 0.0) {
                mNormal.CentreOn(mSemitoneOffset, range);
                mRelative.CentreOn(mSemitoneOffset, range);
            }
            break;
        }
        case kDisconnectedMode:
            // Starting afresh also drops a pending pickup and the moved mark, so the next
            // inactive-slider message makes the deck follow as if for the first time. The key
            // shift is kept as the centre, and the relative window isn't touched.
            mNormal = Window();
            mNormal.CentreOn(mSemitoneOffset, kDefaultRange);
            break;
        case kResetPitch: {
            // After sync the slider carries on from the pitch the deck plays at.
            if (p != mDeck || q != mDeckSet || !engine || engine->IsLocked()) break;
            // At pitch 1.03 with the slider in the middle, both windows become centred on 0.03, so
            // the next small move starts from there without a jump.
            const double offset = std::fabs(engine->GetPitch()) - 1.0;
            for (Window* window : {&mNormal, &mRelative}) {
                window->Reanchor(offset);
                window->pickupPending = false;
            }
            SetRateKeepingDirection(*engine, std::max(Snapped(CurrentRate()), 0.0));
            break;
        }
        case kUpdateRelativeSyncPitchSliderRanges: {
            // Only decks locked in sync follow the sender's tempo, and the sender itself already
            // has its window in place.
            if (q == reinterpret_cast<intptr_t>(this) || !p || !engine || !engine->IsLocked()) break;
            const double own = engine->GetTempo();
            if (own > 0.0) mRelative.Reanchor((*reinterpret_cast<const double*>(p) - own) / own);
            break;
        }
        case kSetIsControllerPitchRelative:
            // What the deck manager notes for the decks, heard here as well: the inputs come on
            // other threads.
            mRelativePitch = mDeckSet == kDefaultDecks && p != 0;
            break;
        case kUpdateRelativePitchSliderRanges:
            // Just the window is fitted to the pitch the deck plays at; the engine's rate isn't
            // set.
            if (engine && !engine->IsLocked()) mRelative.Reanchor(std::fabs(engine->GetPitch()) - 1.0);
            break;
        default:
            break;
    }
    return false;
}

// --- Outputs --------------------------------------------------------------------------------------

bool CUserIOPitchControl::OutputValueOnlyReads(int32_t id) const { return id != kPitchString && id != kPitchedBPM; }

const std::atomic<uint32_t>* CUserIOPitchControl::OutputChangeCount(int32_t id, int32_t) const {
    // The counter is a static member shared by all decks, so a change on one deck also shows up
    // for the others.
    return id == kKeylock ? &CTurntableDecoder::sShownStateChanges : nullptr;
}

UserIO_MessageData* CUserIOPitchControl::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                        int32_t) {
    CLockGuard guard(mLock);
    CTurntableDecoder* engine = Engine();
    const Window& window = ActiveWindow();
    const double speed = engine ? engine->GetDisplaySpeed() : 1.0;
    auto floatOutput = [&](double value) {
        return InitUserIOFloatMessage(scratch, id, mOutputDeckSet, deck, static_cast<float>(value), 0);
    };
    switch (id) {
        case kPitch: return floatOutput(engine ? speed - 1.0 : 0.0);
        case kPitchString: {
            // Without a song tempo the text falls back to percent: speed 1.02 reads "+2.0%".
            const double bpm = engine && engine->ReadSongBpm() > 0.0 ? engine->GetCurrentTempo() : 0.0;
            const bool showsBpm = bpm > 0.0;
            const double shown = showsBpm ? bpm : speed;
            // Polled at every frame tick: the text is only formatted again when what it shows moved.
            if (mPitchText.empty() || showsBpm != mPitchTextShowsBpm || shown != mPitchTextValue) {
                char text[256];
                if (showsBpm)
                    std::snprintf(text, sizeof text, "%.2f", bpm);
                else
                    std::snprintf(text, sizeof text, "%+4.1f%%", (speed - 1.0) * 100.0);
                mPitchText = WideFromUtf8(text);
                mPitchTextShowsBpm = showsBpm;
                mPitchTextValue = shown;
            }
            return InitUserIOStringMessage(scratch, id, mOutputDeckSet, deck, mPitchText.c_str(), 0);
        }
        case kPitchedBPM:
            return floatOutput(engine && engine->ReadSongBpm() > 0.0 ? engine->GetCurrentTempo() : 0.0);
        case kPitchSlider: return floatOutput(engine ? window.position : 0.5);
        case kPitchSliderXone: {
            if (!engine || window.range <= 0.0) return floatOutput(0.5);
            const double r = window.range;
            // Runs opposite to the pitch and follows the displayed speed, not the slider: speed 1
            // gives 0.4725, the top of the range 0 after clamping, and the bottom 0.9725. The
            // range test above keeps the division from meeting a zero width.
            return floatOutput(std::clamp(1.0 - (speed - 1.0 + r) / (2.0 * r) - 0.0275, 0.0, 1.0));
        }
        case kPitchRange: return floatOutput(window.range * 100.0);
        default: break;
    }
    bool on = false;
    // Without an engine the remaining outputs all report off.
    if (engine) {
        switch (id) {
            case kKeylock: on = engine->mKeyLock.load(std::memory_order_relaxed); break;
            case kQuartz: on = engine->mVelocity.mQuartz.load(std::memory_order_relaxed); break;
            case kRolandPitchRange:
                on = mRangeChanged && platform::MillisecondClock() - mRangeChangeMs < kRangeFlashMs;
                break;
            case kPitchShiftDown: on = mSemitones < 0; break;
            case kPitchShiftUp: on = mSemitones > 0; break;
            // Despite the names, these two show the pickup direction and not the sign of the
            // pitch: this one lights while the slider is above the pickup target, and both are off
            // when no pickup is pending.
            case kPitchBelowZero: on = PickupDirection() < 0; break;
            case kPitchAboveZero: on = PickupDirection() > 0; break;
            case kPitchIsZero: on = speed > 0.999 && speed < 1.001; break;
            case kRelativePitch: on = InRelativePitch(); break;
            case kPitchBendDown:
            case kPitchBendUp: {
                // The bend isn't stored in this class, so the lamp repeats the last input value
                // and is off if there has been none.
                const auto last = GetUserIOLastValue(id, deck, mDeckSet, 0);
                on = last && last->GetBool();
                break;
            }
            default: return nullptr;
        }
    }
    return MakeBoolOutput(scratch, id, on, deck);
}
