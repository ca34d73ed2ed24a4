/*
 * Drives one deck's loops from controller input and reports their state as lamp values. Each input
 * fetches the deck's decoder anew and does nothing without one; the loop itself lives in that
 * decoder and the slot selection in the deck manager. This object keeps the auto-loop length, the
 * loop edit mode, two held-button flags and the time of the last loop-in press, as atomics. The
 * length is shared by the auto-loop buttons, the length knob and the half and double buttons,
 * which set or scale it and then hand it to the decoder's AutoLoop. The lamp methods combine the
 * decoder's state with those values, with buttons held at the hub and with the clock for blinking.
 */
#include "control/UserIOLoopingController.h"

#include "control/UserIOCuePointControl.h"

#include "MessageIds.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "deck/ControlValue.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "media/SongInfo.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>

namespace {

// The constructor subscribes and the destructor unsubscribes by this one list, so the two cannot
// drift apart.
constexpr int32_t kInputIds[] = {
    kLoopOn,           kMultiFunctionLoopOn, kLoopIn,           kLoopOut,        kReloop,
    kExitReloop,       kReloopNumark,        kLoopNext,         kLoopPrevious,   kLoopSlotSelect,
    kIncrementLoopSlot, kIncrementNonAutoLoopSlot, kLoopClear,  kLockLoop,       kSaveAutoLoop,
    kAutoLoopSpecific, kAutoLoopSlot,        kAutoLoopEnable,   kAutoLoopDouble, kAutoLoopHalf,
    kLoopHalf,         kLoopDouble,          kAutoLoopLength,   kLoopShiftLeft,  kLoopShiftRight,
    kLoopEditMode,     kAutoLoopRoll,        kAutoLoopRollSpecific};

// The lamps of the fixed-length auto-loop buttons follow without names of their own: kAutoloopOne
// is one beat and each id on is twice as long.
constexpr int32_t kOutputIds[] = {
    kLoopOn,        kLoopIn,         kLoopOut,      kExitReloop,     kReloop,      kIncrementNonAutoLoopSlot,
    kLoopEditMode,  kAutoLoopSlot,   kAutoLoopEnable, kLockLoop,     kAutoLoopLength, kAutoLoopDouble,
    kAutoLoopHalf,  kLoopHalf,       kLoopDouble,   kLoopShiftLeft,  kLoopShiftRight, kInOne,
    kOutTwo,        kSelectFour,     kReloopEight};
// The constructor, the destructor and GetOutputValue reach these eight lamps by counting ids, from
// 1/8 beat at -3 to 16 beats at +4. Ids renumbered out of this order stop the build here.
static_assert(kAutoloopOneEigth == kAutoloopOne - 3 && kAutoloopSixteen == kAutoloopOne + 4);

// The deck's loop-slot selection of the auto loop, which is also that of the closed loop panel.
constexpr int32_t kAutoSlot = CDeck::kLoopPanelClosed;

// kAutoLoopSpecific chooses 2^property / 16 beats: 1/16 up to 32 beats, the longest loop the deck's
// loop panel knows.
constexpr int32_t kMaxSpecificProperty = 9;

// The phase comes from the clock itself and not from the event, so lamps with the same period
// blink in step.
bool Blink(uint32_t now, uint32_t period) { return now % period < period / 2; }

// A loop by hand waits for its end: its start is requested or set.
bool IsPendingWithLoopIn(const CTurntableDecoder& engine) {
    // A negative loop-in time means that no start is set yet; until then the pending request alone
    // makes the loop count.
    return engine.mLoopSetting.load(std::memory_order_relaxed) &&
           (engine.mLoopInRequest.load(std::memory_order_relaxed) || engine.GetLoopInMs() >= 0.0);
}

}  // namespace

CUserIOLoopingController::CUserIOLoopingController(int32_t deck, CDeckManager* manager) {
    // The base classes' fields are filled in before the object is registered below, so that the
    // hub finds the deck set and property range in place.
    mOutputDeckSet = kDefaultDecks;
    mOutputDeckManager = manager;
    mPropertyCount = 1;
    mFirstProperty = 0;
    mDeck = deck;
    mDeckSet = kDefaultDecks;
    mDeckManager = manager;
    SubscribeInternalMessage(kUnifiedCuesAndLoopsMode, this);
    for (int32_t id : kInputIds) SubscribeUserIOInput(id, this, deck, kDefaultDecks);
    for (int32_t id : kOutputIds) RegisterUserOutputController(id, this, deck, kDefaultDecks);
    for (int32_t id = kAutoloopOneEigth; id <= kAutoloopSixteen; ++id)
        RegisterUserOutputController(id, this, deck, kDefaultDecks);
}

// Everything the constructor registered is taken back here, including the counted range of
// fixed-length lamps, which is in neither list.
CUserIOLoopingController::~CUserIOLoopingController() {
    for (int32_t id : kInputIds) UnsubscribeUserIOInput(id, this, mDeck, kDefaultDecks);
    for (int32_t id : kOutputIds) UnregisterUserOutputController(id, this);
    for (int32_t id = kAutoloopOneEigth; id <= kAutoloopSixteen; ++id) UnregisterUserOutputController(id, this);
    UnsubscribeInternalMessage(kUnifiedCuesAndLoopsMode, this);
}

bool CUserIOLoopingController::OnMessage(int32_t id, intptr_t p, intptr_t) {
    // The mode is just remembered; it takes effect the next time SaveLoop links cues to the saved
    // loops.
    if (id == kUnifiedCuesAndLoopsMode) mUnifiedCuesAndLoops.store(p != 0, std::memory_order_relaxed);
    return false;
}

// Null without a manager, and callers must also expect null from the manager itself. The pointer
// is fetched for each use and not kept.
CTurntableDecoder* CUserIOLoopingController::Engine() const {
    return mDeckManager ? mDeckManager->GetDecoder(mDeck) : nullptr;
}

bool CUserIOLoopingController::HasSong() const { return mDeckManager && mDeckManager->GetSong(mDeck); }

int32_t CUserIOLoopingController::CurrentSlot() const {
    return mDeckManager ? mDeckManager->GetLoopPanelSelection(mDeck) : -1;
}

void CUserIOLoopingController::SelectSlot(int32_t slot) {
    if (mDeckManager) mDeckManager->SelectLoop(mDeck, slot);
}

// Held means that the hub's last value for this deck is set, so it covers buttons this control
// does not subscribe to, such as kShift. An id with no stored value counts as not held.
bool CUserIOLoopingController::IsHeld(int32_t id) const {
    const std::shared_ptr<UserIO_MessageData> last = GetUserIOLastValue(id, mDeck, kDefaultDecks, 0);
    return last && last->GetBool();
}

void CUserIOLoopingController::LeaveEditModes(CTurntableDecoder& engine) {
    // Each switch tells the jog wheels, so only a mode that is on is switched.
    if (engine.mLoopInEdit.load(std::memory_order_relaxed)) engine.SetLoopInEditMode(false);
    if (engine.mLoopOutEdit.load(std::memory_order_relaxed)) engine.SetLoopOutEditMode(false);
}

bool CUserIOLoopingController::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    CTurntableDecoder* engine = Engine();
    if (!message || !engine) return false;
    // Button cases act on this flag, while the length knob and an absolute edit mode read the
    // message's value themselves.
    const bool pressed = message->GetInt() != 0;
    switch (id) {
        case kLoopOn:
            if (pressed) engine->SetLoopActive(!engine->IsLoopActive(), false);
            return false;
        case kMultiFunctionLoopOn: {
            if (!pressed) return false;
            // Slot and loop state are read before anything changes, since the choice below needs
            // the state at the time of the press.
            const bool autoSlot = CurrentSlot() == kAutoSlot;
            const bool active = engine->IsLoopActive();
            if (autoSlot && !active) {
                engine->AutoLoop(GetAutoLoopLength());
                return false;
            }
            // The auto-loop slot only leaves its loop; a saved loop toggles.
            engine->SetLoopActive(!autoSlot && !active, false);
            // Leaving a loop is a jump for beat sync: the phase the deck showed is no guide.
            if (!engine->IsLoopActive()) engine->ResetPhaseHistory();
            return false;
        }
        // One button, three uses: it ends editing of the loop start, begins editing when a loop is
        // running, or requests a new start when none is.
        case kLoopIn:
            if (!pressed || !HasSong()) return false;
            if (engine->mLoopInEdit.load(std::memory_order_relaxed)) {
                engine->SetLoopInEditMode(false);
            } else if (engine->IsLoopActive()) {
                if (engine->HasLoop()) engine->SetLoopInEditMode(true);
            } else {
                // LoopInLamp measures its blinking phase from this time.
                mLoopInTime.store(platform::MillisecondClock(), std::memory_order_relaxed);
                engine->RequestLoopIn();
            }
            return false;
        case kLoopOut:
            if (!pressed || !HasSong()) return false;
            // A loop still waiting for its end gets it now. With a finished, running loop the
            // button switches editing of the end on and off; without one it can still switch off
            // an edit mode that was left on.
            if (engine->mLoopSetting.load(std::memory_order_relaxed))
                engine->RequestLoopOut();
            else if (engine->HasLoop() && engine->IsLoopActive())
                engine->SetLoopOutEditMode(!engine->mLoopOutEdit.load(std::memory_order_relaxed));
            else if (engine->mLoopOutEdit.load(std::memory_order_relaxed))
                engine->SetLoopOutEditMode(false);
            return false;
        case kReloop:
        case kExitReloop:
            // Stored for releases too, before the early return, because the kReloop lamp goes out
            // on the release. Both buttons share the flag.
            mReloopHeld.store(pressed, std::memory_order_relaxed);
            if (!pressed) return false;
            LeaveEditModes(*engine);
            // kReloop turns the loop on whatever its state; kExitReloop flips it. Edit modes are
            // left first, so that the jog wheels do not go on moving a loop edge.
            engine->SetLoopActive(id == kReloop || !engine->IsLoopActive(), true);
            return false;
        case kReloopNumark:
            if (pressed) engine->Reloop(false, mDeck, false);
            return false;
        case kLoopNext:
        case kLoopPrevious: {
            if (!pressed) return false;
            // The running loop is left before the selection moves. The selection goes round a ring
            // of the saved slots and the auto slot: next from the auto slot is 0, previous from 0
            // is the auto slot.
            engine->SetLoopActive(false, false);
            const int32_t slot = CurrentSlot();
            if (id == kLoopNext)
                SelectSlot(slot < kAutoSlot ? slot + 1 : 0);
            else
                SelectSlot(slot < 1 ? kAutoSlot : slot - 1);
            return true;
        }
        case kLoopSlotSelect:
            if (!pressed || !HasSong()) return false;
            SelectSlotByControl(*message);
            return true;
        case kIncrementLoopSlot:
            if (pressed && mDeckManager) mDeckManager->SelectNextLoopSlot(mDeck, true);
            return false;
        case kIncrementNonAutoLoopSlot:
            // Kept for the lamp, which is lit as long as the button is down.
            mExitHeld.store(pressed, std::memory_order_relaxed);
            if (pressed) engine->ExitLoop();
            return false;
        case kLoopClear:
            // The loop lock guards the saved loop: while it is on, clearing does nothing.
            if (pressed && !engine->IsLoopLocked()) engine->DeleteSelectedSavedLoop();
            return false;
        case kLockLoop:
            if (pressed) engine->SetLoopHold(!engine->IsLoopLocked());
            return false;
        case kSaveAutoLoop:
            if (pressed && engine->HasLoop()) SaveLoop(*engine);
            return false;
        case kAutoLoopSpecific: {
            const int32_t property = message->userio_property;
            // The property becomes an exponent below, so values outside 0 to 9 are turned away
            // before they can set a length.
            if (!pressed || property < 0 || property > kMaxSpecificProperty) return false;
            // Property 0 gives 1/16 beat, 4 gives 16 / 16 = 1 beat and 9 gives 512 / 16 = 32
            // beats. The length stays set, so a later kAutoLoopEnable uses it too.
            mAutoLoopLength.store(std::ldexp(1.0, property) / 16.0, std::memory_order_relaxed);
            ToggleAutoLoop(*engine);
            return true;
        }
        case kAutoLoopSlot:
        case kAutoLoopEnable:
            if (!pressed) return false;
            ToggleAutoLoop(*engine);
            return true;
        case kAutoLoopDouble:
        case kAutoLoopHalf:
            if (!pressed) return false;
            ScaleAutoLoop(*engine, id == kAutoLoopDouble ? 2.0 : 0.5);
            return true;
        case kLoopHalf:
        case kLoopDouble:
            if (pressed) ScaleLoop(*engine, id == kLoopDouble ? 2.0 : 0.5);
            return false;
        // This is a knob, so the signed value counts and not a press: each positive step doubles
        // the length and each negative one halves it.
        case kAutoLoopLength:
            if (!HasSong()) return false;
            StepAutoLoopLength(*engine, GetSignedControlValue(*message));
            return true;
        case kLoopShiftLeft:
        case kLoopShiftRight:
            if (pressed) engine->ShiftLoop(id == kLoopShiftRight);
            return false;
        case kLoopEditMode:
            // An absolute message sets the mode and may carry 0, so it is dealt with before the
            // press check, which would drop it.
            if (message->set_absolute) {
                mLoopEditMode.store(message->GetBool(), std::memory_order_relaxed);
                return true;
            }
            if (!pressed) return false;
            mLoopEditMode.store(!mLoopEditMode.load(std::memory_order_relaxed), std::memory_order_relaxed);
            return true;
        default:
            // The loop roll buttons are subscribed but do nothing here.
            return false;
    }
}

void CUserIOLoopingController::SelectSlotByControl(const UserIO_MessageData& message) {
    // An absolute message names the slot in its property and starts that slot's loop at once; a
    // relative one just moves the selection.
    if (message.set_absolute) {
        if (message.userio_property < 0) return;
        SelectSlot(message.userio_property);
        CTurntableDecoder* engine = Engine();
        if (!engine) return;
        // Editing ends before the newly selected loop starts, so that the jog wheels do not move
        // its edges.
        LeaveEditModes(*engine);
        engine->SetLoopActive(true, true);
        BroadcastMessage(kGlobalSetCuePointMode, 0, 0);
        return;
    }
    // An endless knob steps through the ten slots in either direction.
    const int32_t slot = CurrentSlot() % 10 + GetSignedControlValue(message);
    // Adding 10 before the second modulo keeps the result in 0 to 9: slot 2 and -5 steps give -3,
    // then 7; slot 9 and +3 give 12, then 2.
    SelectSlot((slot % 10 + 10) % 10);
}

void CUserIOLoopingController::SaveLoop(CTurntableDecoder& engine) {
    CDeck* deck = mDeckManager ? mDeckManager->GetDeck(mDeck) : nullptr;
    // The reference keeps the song against a load on the GUI thread while its cues follow.
    CSongInfo* song = deck ? deck->AcquireSong() : nullptr;
    if (!song) return;
    // A negative result means that no slot took the loop, and then the cues are not linked and
    // nothing is announced.
    if (engine.SaveLoopInFreeSlot() >= 0 &&
        CDeckManager::LinkCuesToSavedLoops(*song, mUnifiedCuesAndLoops.load(std::memory_order_relaxed), gCueColours))
        BroadcastMessage(kSongMarkerChanged, reinterpret_cast<intptr_t>(song), reinterpret_cast<intptr_t>(this));
    // The broadcast hands out the song's address, so the reference is given back after it. Every
    // path past the null check must reach this line, or the song is never freed.
    song->Release();
}

void CUserIOLoopingController::ToggleAutoLoop(CTurntableDecoder& engine) {
    const double length = GetAutoLoopLength();
    // The exact comparison works because doubling and halving a double changes its exponent and
    // loses no digits. A running loop of another length is replaced and not ended: with 4 beats
    // running and 8 chosen, the press starts 8.
    if (engine.IsLoopActive() && engine.GetLoopBeats() == length) {
        engine.ClearLoop();
        return;
    }
    // The old loop is switched off first, so that AutoLoop starts from a deck that is not looping.
    engine.SetLoopActive(false, false);
    engine.AutoLoop(length);
}

void CUserIOLoopingController::ScaleAutoLoop(CTurntableDecoder& engine, double factor) {
    // At either limit the length stays put instead of running past it.
    const double length = std::clamp(GetAutoLoopLength() * factor, kMinAutoLoopLength, kMaxAutoLoopLength);
    mAutoLoopLength.store(length, std::memory_order_relaxed);
    // Without a running loop the new length just waits for the next auto loop.
    if (!engine.IsLoopActive()) return;
    // A beat count above 0 marks a loop measured in beats, which is set again at the new length. A
    // loop set by hand has none, so the decoder scales its present size.
    if (engine.GetLoopBeats() > 0.0)
        engine.AutoLoop(length);
    else if (factor > 1.0)
        engine.DoubleLoop();
    else
        engine.HalveLoop();
}

void CUserIOLoopingController::ScaleLoop(CTurntableDecoder& engine, double factor) {
    // Both are read up front because the calls below change the loop.
    const bool active = engine.IsLoopActive();
    const double beats = engine.GetLoopBeats();
    // A loop set by hand keeps the auto-loop length as it is.
    if (!active || beats > 0.0) {
        const double scaled = GetAutoLoopLength() * factor;
        // A result outside the range is dropped, where ScaleAutoLoop would clamp it.
        if (scaled >= kMinAutoLoopLength && scaled <= kMaxAutoLoopLength)
            mAutoLoopLength.store(scaled, std::memory_order_relaxed);
    }
    // From 4 beats, a half press stores 2 above and sets the running auto loop to 2 here. With no
    // loop running, the last branch selects the auto slot, to which the new length belongs.
    if (active && beats > 0.0)
        engine.AutoLoop(GetAutoLoopLength());
    else if (active && factor > 1.0)
        engine.DoubleLoop();
    else if (active)
        engine.HalveLoop();
    else
        SelectSlot(kAutoSlot);
}

void CUserIOLoopingController::StepAutoLoopLength(CTurntableDecoder& engine, int32_t steps) {
    const bool active = engine.IsLoopActive();
    const double beats = engine.GetLoopBeats();
    if (!active || (CurrentSlot() == kAutoSlot && beats > 0.0)) {
        // ldexp multiplies by 2 to the power of steps: 4 beats and -2 steps give 1 beat, 4 beats
        // and +1 step give 8, each then held within the limits.
        const double length = std::clamp(std::ldexp(GetAutoLoopLength(), steps), kMinAutoLoopLength, kMaxAutoLoopLength);
        mAutoLoopLength.store(length, std::memory_order_relaxed);
    }
    if (!active) {
        SelectSlot(kAutoSlot);
    } else if (beats > 0.0) {
        // With a saved slot selected the length was not stepped above, so the running loop takes
        // the stored auto-loop length as it stands.
        engine.AutoLoop(GetAutoLoopLength());
    } else {
        // At most one of the two loops runs: steps of -2 skip the first and halve twice in the
        // second, and 0 skips both.
        for (int32_t i = 0; i < steps; ++i) engine.DoubleLoop();
        for (int32_t i = 0; i > steps; --i) engine.HalveLoop();
    }
}

// The checks go by rank: a held kHardwareGridSet lights the lamp even without a decoder, and a
// held kShift darkens it whatever the loop does.
int32_t CUserIOLoopingController::LoopInLamp(CTurntableDecoder* engine) const {
    if (IsHeld(kHardwareGridSet)) return 1;
    if (IsHeld(kShift) || !engine) return 0;
    const uint32_t now = platform::MillisecondClock();
    if (IsPendingWithLoopIn(*engine)) {
        // Unsigned subtraction keeps the time since the press right across a wrap of the clock.
        // The lamp blinks for kLoopInBlinkMs and then stays lit until the loop gets its end.
        const uint32_t since = now - mLoopInTime.load(std::memory_order_relaxed);
        return since < kLoopInBlinkMs ? Blink(now, kLoopInBlinkPeriodMs) : 1;
    }
    const bool active = engine->IsLoopActive();
    // A loop that is set but not running shows steadily, ahead of the edit modes.
    if (engine->HasLoop() && !active) return 1;
    if (engine->mLoopInEdit.load(std::memory_order_relaxed)) return Blink(now, kEditBlinkPeriodMs);
    return engine->mLoopOutEdit.load(std::memory_order_relaxed) || active ? 1 : 0;
}

int32_t CUserIOLoopingController::LoopOutLamp(CTurntableDecoder* engine) const {
    if (IsHeld(kHardwareTapTempo)) return 1;
    // Dark while the end is still awaited, the very time when the loop-in lamp is lit or blinking.
    if (IsHeld(kShift) || !engine || IsPendingWithLoopIn(*engine)) return 0;
    const bool active = engine->IsLoopActive();
    // While the start is being edited this lamp stays steady, so that just the edge being moved
    // blinks.
    if ((engine->HasLoop() && !active) || engine->mLoopInEdit.load(std::memory_order_relaxed)) return 1;
    if (engine->mLoopOutEdit.load(std::memory_order_relaxed)) return Blink(platform::MillisecondClock(), kEditBlinkPeriodMs);
    return active ? 1 : 0;
}

int32_t CUserIOLoopingController::MultiFunctionLamp(CTurntableDecoder* engine, int32_t id, int32_t index) const {
    const bool active = engine && engine->IsLoopActive();
    // In loop edit mode the four buttons stand for lengths: index 0 to 3 means 1, 2, 4 and 8
    // beats, and the one that equals the running loop answers 1. Outside that mode a lit lamp
    // answers 2.
    if (IsLoopEditMode()) return active && engine->GetLoopBeats() == std::ldexp(1.0, index) ? 1 : 0;
    const bool defined = engine && engine->HasLoop();
    const bool pending = engine && engine->mLoopSetting.load(std::memory_order_relaxed);
    switch (id) {
        // The start lamp lights as soon as a loop is being set; the end lamp below waits until
        // that loop is finished, unless a loop is running.
        case kInOne: return active || defined || pending ? 2 : 0;
        case kOutTwo: return active || (defined && !pending) ? 2 : 0;
        default: return IsHeld(id) ? 2 : 0;
    }
}

const std::atomic<uint32_t>* CUserIOLoopingController::OutputChangeCount(int32_t id, int32_t) const {
    if (id == kAutoLoopLength) return &mLengthChanges;
    // These lamps are read from the decoder's loop state alone. The count is a static member
    // shared by all decoders, so a change on another deck moves it too.
    if (id == kLoopOn || (id >= kAutoloopOneEigth && id <= kAutoloopSixteen))
        return &CTurntableDecoder::sShownStateChanges;
    // Several of the remaining lamps follow the clock or buttons held at the hub, which neither
    // count tracks, so no count is offered for them.
    return nullptr;
}

UserIO_MessageData* CUserIOLoopingController::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                             int32_t) {
    CTurntableDecoder* engine = Engine();
    const bool active = engine && engine->IsLoopActive();
    // Without a decoder the beats are 0, which equals no power of two, so the fixed-length lamps
    // stay dark.
    const double beats = engine ? engine->GetLoopBeats() : 0.0;
    const auto value = [&](int32_t v) { return InitUserIOIntMessage(scratch, id, mOutputDeckSet, deck, v, 0); };
    switch (id) {
        case kLoopOn: return value(active ? 1 : 0);
        case kLoopIn: return value(LoopInLamp(engine));
        case kLoopOut: return value(LoopOutLamp(engine));
        case kExitReloop:
            // A held kHardwareGridClear lights the lamp before kShift or the loop is looked at.
            if (IsHeld(kHardwareGridClear)) return value(1);
            return value(!IsHeld(kShift) && engine && engine->HasLoop() ? 1 : 0);
        case kReloop: return value(mReloopHeld.load(std::memory_order_relaxed) ? 1 : 0);
        case kIncrementNonAutoLoopSlot: return value(mExitHeld.load(std::memory_order_relaxed) ? 1 : 0);
        case kLoopEditMode: return value(IsLoopEditMode() ? 1 : 0);
        case kAutoLoopSlot:
            // In the one layout mode tested here the lamp is also lit whenever no loop is running,
            // whatever slot is selected.
            return value(CurrentSlot() == kAutoSlot || (!active && LayoutModeIs(kVCI300Mode)) ? 1 : 0);
        case kAutoLoopEnable: return value(active && beats > 0.0 ? 1 : 0);
        case kLockLoop: return value(engine && engine->IsLoopLocked() ? 1 : 0);
        // The length can be a fraction of a beat, so it goes out as a float where the lamps send
        // integers.
        case kAutoLoopLength:
            return InitUserIOFloatMessage(scratch, id, mOutputDeckSet, deck, static_cast<float>(GetAutoLoopLength()), 0);
        // These buttons have no state of their own to show, so their lamps are lit while they are
        // held.
        case kAutoLoopDouble:
        case kAutoLoopHalf:
        case kLoopHalf:
        case kLoopDouble:
        case kLoopShiftLeft:
        case kLoopShiftRight: return value(IsHeld(id) ? 1 : 0);
        case kInOne: return value(MultiFunctionLamp(engine, id, 0));
        case kOutTwo: return value(MultiFunctionLamp(engine, id, 1));
        case kSelectFour: return value(MultiFunctionLamp(engine, id, 2));
        case kReloopEight: return value(MultiFunctionLamp(engine, id, 3));
        default: break;
    }
    // Ids outside the counted range end here with null, so the exponent below stays between -3 and
    // 4.
    if (id < kAutoloopOneEigth || id > kAutoloopSixteen) return nullptr;
    // The property is the index kAutoLoopSpecific takes for the length: log2(length x 16).
    const int32_t exponent = id - kAutoloopOne;
    // For kAutoloopOneEigth the exponent is -3: the lamp compares with 1/8 beat and carries
    // property 1, and 2^1 / 16 is 1/8 again. For kAutoloopSixteen it is 4, with property 8.
    return InitUserIOIntMessage(scratch, id, mOutputDeckSet, deck, beats == std::ldexp(1.0, exponent) ? 1 : 0,
                                exponent + 4);
}
