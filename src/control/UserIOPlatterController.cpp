/*
 * Turns one deck's wheel messages into engine movement and gives its jog state back as outputs.
 * Touch messages open and close a gesture; movement messages are converted to revolutions, then go
 * to a loop point, a nudge, a scrub or a scratch according to the mode chosen when the gesture
 * began. A started scratch outlives the release of the wheel: the scheduled task ends it once the
 * wheel has been still long enough. The touch, mode and scratch flags link these paths, so the
 * order in which they are read and set matters.
 */
#include "control/UserIOPlatterController.h"

#include "MessageIds.h"
#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "deck/ControlValue.h"
#include "deck/DeckManager.h"
#include "deck/PlatterInput.h"
#include "deck/TurntableDecoder.h"
#include "media/SongInfo.h"
#include "media/SongMarker.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>

namespace {

// Constructor and destructor pass this same list, so an id added here is both attached and
// detached. A new id also needs its case in OnUserIOMessage.
constexpr int32_t kInputIds[] = {kPlatterTouch,     kPlatterTouch2Go2,        kPlatterRelative,
                                 kPlatterRelativeNumark2Go2,               kPlatterRelativeForNoPlatterTouch,
                                 kPlatterWrapping,  kSetScrubMode,            kSetScratchMode,
                                 kToggleScratchNudgeMode,                  kPlatterShuttle,
                                 kStripDrop};
// The two mode ids are inputs as well: the same id sets a mode and reports it.
constexpr int32_t kOutputIds[] = {kSetScratchMode, kSetScrubMode, kScratchScrubMode, kPlatterPosition,
                                  kPioneerPlatterPosition};

// The virtual record turns at 33 1/3 rpm: this many turns per ms.
constexpr double kTurnsPerMs = 33.3333 / 60000.0;
constexpr int32_t kLedRingSteps = 64;

bool LoopEditing(const CTurntableDecoder& decoder) { return decoder.mLoopInEdit.load() || decoder.mLoopOutEdit.load(); }

}  // namespace

// Attaching comes last, so the name and the shuttle clock are set before an input can arrive.
CUserIOPlatterController::CUserIOPlatterController(int32_t deck, CDeckManager* manager)
    : mDeckIndex(deck), mManager(manager) {
    SetName(u"Platter");
    mLastShuttle = platform::MillisecondClock();
    SubscribeInternalMessage(kConnectedMode, this);
    AttachUserIOControl(*this, *this, manager, deck, kDefaultDecks, kInputIds, kOutputIds);
}

CUserIOPlatterController::~CUserIOPlatterController() {
    DetachUserIOControl(*this, *this, kInputIds, kOutputIds);
    UnsubscribeInternalMessage(kConnectedMode, this);
    Deactivate();
}

CTurntableDecoder* CUserIOPlatterController::Decoder() const {
    return mManager ? mManager->GetDecoder(mDeckIndex) : nullptr;
}

// The -1 makes the next wrapping position a starting point instead of a movement. The resolution
// is not touched here; OnMessage sets it afterwards.
void CUserIOPlatterController::Reset() {
    mLastAbsolute = -1;
    mLastMovement = 0;
    mScratchStarted = false;
    mTouched = false;
    mScrubMode = false;
    mNudgeMode = 0;
    mJogMode = kScratch;
    mShuttleRevolutions = 0.0;
    mLastShuttle = platform::MillisecondClock();
}

// Without a connected row the state and resolution stay as they were. A row with no positive step
// count gets the default resolution. The result is false even when the message was used.
bool CUserIOPlatterController::OnMessage(int32_t id, intptr_t, intptr_t) {
    if (id != kConnectedMode) return false;
    const ControllerTableRow* row = gConnectedDeviceRow.load();
    if (!row) return false;
    Reset();
    mResolution = row->jogStepsPerRevolution > 0 ? row->jogStepsPerRevolution : kDefaultResolution;
    return false;
}

void CUserIOPlatterController::UpdateJogMode(CTurntableDecoder& decoder) {
    // The mode holds for a whole gesture: it changes only between them.
    if (mTouched || decoder.IsPlatterHeld()) return;
    // Scrub mode wins over all else, and a stopped deck scratches even when nudging is selected.
    // Otherwise the nudge flag is stored directly, since its 0 and 1 equal kScratch and kNudge.
    if (mScrubMode)
        mJogMode = kScrub;
    else if (decoder.IsStopped())
        mJogMode = kScratch;
    else
        mJogMode = mNudgeMode.load();
}

// The mode is updated before mTouched changes: a new touch can still choose one, while a release
// keeps the mode its gesture had.
void CUserIOPlatterController::Touch(bool touched, bool endAtOnce) {
    CTurntableDecoder* decoder = Decoder();
    if (!decoder) return;
    UpdateJogMode(*decoder);
    mTouched = touched;
    // Loop editing claims the wheel only if no scratch is under way, so a scratch begun earlier
    // still gets its release.
    const bool adjusting = LoopEditing(*decoder) && !decoder->IsPlatterHeld() && !mScratchStarted;
    if (!adjusting && mJogMode == kScratch) {
        if (touched) {
            platter::ClearReleased(*decoder);
            platter::StartHold(*decoder, false);
            mScratchStarted = true;
        } else {
            // The engine keeps holding the deck here, so a spun wheel can go on scratching; the
            // activated task ends the hold later.
            platter::MarkReleased(*decoder);
            Activate();
        }
    }
    // mTouched is already false at this point, which EndScratch requires.
    if (endAtOnce && !touched) EndScratch(0.0);
}

// Starts the hold if the touch did not, as in scrub mode, where Touch leaves the engine alone. The
// task is activated here too, because a release in that mode does not do it.
void CUserIOPlatterController::ScratchMove(CTurntableDecoder& decoder, double revolutions) {
    if (!decoder.IsPlatterHeld() && mTouched) {
        platter::ClearReleased(decoder);
        platter::StartHold(decoder, false);
        mScratchStarted = true;
        Activate();
    }
    // Each movement restarts the quiet time after which the task may end the scratch.
    mLastMovement = platform::MillisecondClock();
    if (decoder.IsPlatterHeld()) platter::ScratchBy(decoder, revolutions);
}

void CUserIOPlatterController::Move(double steps, bool withoutTouch) {
    CTurntableDecoder* decoder = Decoder();
    if (!decoder) return;
    const int32_t resolution = mResolution.load();
    const double revolutions = steps / (resolution > 0 ? resolution : kDefaultResolution);
    UpdateJogMode(*decoder);
    // With 5000 steps per revolution, 2500 steps are half a turn and shift the loop point by 100
    // ms.
    if (LoopEditing(*decoder) && !mScratchStarted) {
        platter::EditLoopBy(*decoder, revolutions * kLoopEditMsPerRevolution);
        return;
    }
    switch (mJogMode.load()) {
        case kNudge: platter::JogBy(*decoder, revolutions); return;
        case kScrub: ScratchMove(*decoder, revolutions * kScrubFactor); return;
        default: break;
    }
    // An untouched wheel in scratch mode only nudges, unless the engine still holds the deck from
    // a scratch.
    if (!mTouched && !decoder->IsPlatterHeld()) {
        platter::JogBy(*decoder, revolutions);
        return;
    }
    // The touch must still be set here, or ScratchMove would not start a hold; it is cleared only
    // afterwards.
    ScratchMove(*decoder, revolutions);
    // A wheel without a touch sensor touches only for the one move.
    if (withoutTouch && mManager && mManager->mScratchNudgeToggle) mTouched = false;
}

// Does nothing while the wheel is touched, so a finger resting on a still wheel keeps the deck
// held. The hold is checked separately, because the engine may no longer have one.
void CUserIOPlatterController::EndScratch(double rampTime) {
    CTurntableDecoder* decoder = Decoder();
    if (!decoder || mTouched || !mScratchStarted) return;
    if (decoder->IsPlatterHeld()) platter::EndHold(*decoder, rampTime, 1.0, false);
    Deactivate();
    mScratchStarted = false;
}

// The unsigned difference stays correct when the millisecond clock wraps. The touch is not
// considered here; EndScratch checks it.
float CUserIOPlatterController::GetUrgency(uint32_t now) {
    return mScratchStarted && now - mLastMovement.load() > kScratchEndMs ? 1.0f : -1.0f;
}

void CUserIOPlatterController::Run() { EndScratch(0.02); }

// Collects movement and passes it on at most once per period. Four messages of 50 steps at 5000
// per revolution add up to 0.04 turns, sent as one shuttle of 1 second.
void CUserIOPlatterController::Shuttle(double steps) {
    const int32_t resolution = mResolution.load();
    mShuttleRevolutions = mShuttleRevolutions.load() + steps / (resolution > 0 ? resolution : kDefaultResolution);
    const uint32_t now = platform::MillisecondClock();
    if (now - mLastShuttle.load() <= kShuttlePeriodMs) return;
    if (CTurntableDecoder* decoder = Decoder())
        platter::ShuttleBy(*decoder, mShuttleRevolutions.exchange(0.0) * kShuttleSecondsPerRevolution);
    // Without a decoder the collected turns are dropped here, so they do not burst out later.
    mShuttleRevolutions = 0.0;
    mLastShuttle = now;
}

void CUserIOPlatterController::StripDrop(float value) {
    CDeck* deck = mManager ? mManager->GetDeck(mDeckIndex) : nullptr;
    CTurntableDecoder* decoder = Decoder();
    // The reference keeps the song alive while its length is read, and is given back before the
    // next return.
    CSongInfo* song = deck ? deck->AcquireSong() : nullptr;
    if (!song) return;
    // 10584000 frames at 44100 Hz give 240000 ms, so a value of 0.25 drops at 60000 ms. A sample
    // rate of zero gives length 0, which means the start.
    const double length = song->mSampleRate > 0.0 ? song->mLengthFrames / song->mSampleRate * 1000.0 : 0.0;
    song->Release();
    if (!decoder || !std::isfinite(value)) return;
    decoder->SetPositionMs(static_cast<double>(value) * length, false);
    decoder->GetSlicer().Arm();
    decoder->SetPositionJumped(true);
}

bool CUserIOPlatterController::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    switch (id) {
        case kPlatterTouch: Touch(message->GetInt() != 0, false); return true;
        case kPlatterTouch2Go2: Touch(message->GetInt() != 0, true); return true;
        case kPlatterRelative: Move(GetSignedControlValue(*message), false); return true;
        case kPlatterRelativeNumark2Go2: {
            CTurntableDecoder* decoder = Decoder();
            // Equal flags mean the touch is out of step with the deck: touched while running, or
            // untouched while standing. Otherwise no touch message is needed.
            if (decoder && mTouched == decoder->IsRunning()) {
                // A wheel without a touch sensor: its movement touches a standing deck and lets a
                // running one go.
                const int32_t deck = message->deck_id >= 0 ? message->deck_id : mDeckIndex;
                SendUserIOIntMessage(kPlatterTouch2Go2, deck, decoder->IsRunning() ? 0 : 1, kDefaultDecks);
            }
            Move(GetSignedControlValue(*message), false);
            return true;
        }
        case kPlatterRelativeForNoPlatterTouch:
            // With the toggle off no touch is simulated, and in scratch mode the movement falls
            // through to a nudge.
            if (mManager && mManager->mScratchNudgeToggle) mTouched = true;
            Move(GetSignedControlValue(*message), true);
            return true;
        case kPlatterWrapping: {
            const int32_t value = message->GetInt();
            const int32_t range = message->GetRange();
            const int32_t last = mLastAbsolute.exchange(value);
            // Positions run from 0 to range, so a jump of half the range or more is taken as a
            // wrap. With range 127, going from 126 to 2 gives -124, corrected to 4.
            int32_t delta = last < 0 ? 0 : value - last;
            if (delta >= range / 2)
                delta -= range + 1;
            else if (delta <= -(range / 2))
                delta += range + 1;
            Move(delta, false);
            return true;
        }
        case kSetScrubMode:
            if (message->set_absolute)
                mScrubMode = message->GetBool();
            else if (message->GetBool())
                mScrubMode = !mScrubMode.load();
            return true;
        case kSetScratchMode:
            if (message->set_absolute) {
                mNudgeMode = message->GetBool() ? 0 : 1;
                mScrubMode = false;
            } else if (message->GetBool()) {
                // A press in scrub mode only leaves that mode and keeps the scratch or nudge
                // choice; the next press flips it.
                if (mScrubMode)
                    mScrubMode = false;
                else
                    mNudgeMode = mNudgeMode.load() ? 0 : 1;
            }
            return true;
        case kToggleScratchNudgeMode:
            if (message->GetBool() && mManager) mManager->mScratchNudgeToggle = !mManager->mScratchNudgeToggle.load();
            return true;
        case kPlatterShuttle: Shuttle(GetSignedControlValue(*message)); return true;
        case kStripDrop: StripDrop(message->GetValue()); return true;
        default: return false;
    }
}

float CUserIOPlatterController::PlatterPosition() {
    CDeck* deck = mManager ? mManager->GetDeck(mDeckIndex) : nullptr;
    CSongInfo* song = deck ? deck->AcquireSong() : nullptr;
    if (!song) return 0.0f;
    const double read = mManager->GetDeckReaderPositionMs(mDeckIndex);
    // A reader that has not placed itself yet reports no usable position.
    const double position = std::isfinite(read) ? std::clamp(read, 0.0, 2147483647.0) : 0.0;
    double cue = 0.0;
    {
        // The marker is used only under the lock and its start copied out. The song is released
        // after this scope, since the lock belongs to it.
        CLockGuard guard(song->GetMarkerLock());
        if (const CSongMarker* nearest = song->FindNearestCue(static_cast<int32_t>(position)); nearest && nearest->mStart >= 0)
            cue = nearest->mStart;
    }
    song->Release();
    const double turns = (position - cue) * kTurnsPerMs;
    // Rounding down keeps the fraction positive before the cue: 450 ms ahead of it is about -0.25
    // turns, reported as 0.75.
    const double fraction = turns - std::floor(turns);
    return std::isfinite(fraction) ? static_cast<float>(fraction) : 0.0f;
}

UserIO_MessageData* CUserIOPlatterController::GetOutputValue(UserIO_MessageData* scratch, int32_t id, int32_t deck,
                                                             int32_t) {
    switch (id) {
        case kSetScratchMode: return MakeBoolOutput(scratch, id, mNudgeMode == 0, deck);
        case kSetScrubMode: return MakeBoolOutput(scratch, id, mScrubMode, deck);
        case kScratchScrubMode:
            // 2 is scrub, 1 scratch and 0 nudge, with scrub taking precedence as in UpdateJogMode.
            return InitUserIOIntMessage(scratch, id, kDefaultDecks, deck, mScrubMode ? 2 : (mNudgeMode == 0 ? 1 : 0), 0);
        case kPlatterPosition: return InitUserIOFloatMessage(scratch, id, kDefaultDecks, deck, PlatterPosition(), 0);
        case kPioneerPlatterPosition: {
            CDeck* d = mManager ? mManager->GetDeck(mDeckIndex) : nullptr;
            CSongInfo* song = d ? d->AcquireSong() : nullptr;
            int32_t step = 0;
            // This reference only shows that a song is loaded; PlatterPosition takes its own. Step
            // 0 means no song, so positions count from 1: half a turn gives 33.
            if (song) {
                song->Release();
                step = std::max(1, static_cast<int32_t>(PlatterPosition() * kLedRingSteps + 1.0f));
            }
            return InitUserIOIntMessage(scratch, id, kDefaultDecks, deck, step, 0);
        }
        default: return nullptr;
    }
}
