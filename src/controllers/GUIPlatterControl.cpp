/*
 * Turns the MIDI reports of a deck's wheel into scratching, jogging, loop-point edits, scrolling
 * or shuttling. The platter type picks the path: OnMidiValue or OnMidiRelative reduces a message
 * to a fraction of a revolution, and the modes in force decide where that motion goes. Bus and
 * UserIO messages set those modes, some as a pending flag that the next touch takes up. Touch and
 * ScratchMove arm the task, and Run ends the gesture on the GUI thread once the wheel has been
 * quiet long enough. Both threads share the mode flags, so a pending flag is consumed with an
 * exchange.
 */
#include "controllers/GUIPlatterControl.h"

#include "MessageIds.h"
#include "controllers/ControllerTable.h"
#include "controllers/MIDIDropoutLog.h"
#include "controllers/MIDIInputEvent.h"
#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "deck/PlatterInput.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUIScratchPad.h"
#include "gui/panels/GUIKnob.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <algorithm>
#include <cmath>

// Shared by the platter controls of all decks: a touch with a scroll request pending sets it, and
// a kScrollMode message clears it, even one that turns the mode on, since that request waits for
// the next touch.
std::atomic<bool> gPlatterScrollMode{false};

namespace {

// The constructor and the destructor both walk this list, so an id added here is also given back.
constexpr int32_t kBusIds[] = {k33RPM,           k45RPM,           kScratchA,         kScratchB,
                               kScrollMode,      kShiftA,          kShiftB,           kMidiSendRate,
                               kInAdjustButtonA, kInAdjustButtonB, kOutAdjustButtonA, kOutAdjustButtonB,
                               kConnectedMode,   kV7DeckAActive,   kV7DeckBActive};
// Subscribed per deck, so Subscribe renews these when the deck changes, while the bus ids stay for
// the control's life.
constexpr int32_t kLoopInputs[] = {kLoopIn, kLoopOut, kCuePointIn, kCuePointOut};

// The connected mode whose wheels report fast: shorter waits before a gesture ends.
constexpr int32_t kFastWheelMode = 8;
// The connected mode whose platters turn at 45 rpm.
constexpr int32_t kFortyFiveMode = 2;
// Shifted motion is summed and handed over when more than this has passed since the last time; a
// quarter turn gathered meanwhile becomes one shuttle of 6.25 seconds.
constexpr uint32_t kBendPeriodMs = 100;
// Seconds of audio one revolution of a shifted wheel moves.
constexpr double kBendSecondsPerRevolution = 25.0;
constexpr double kLoopEditMsPerRevolution = 1300.0;
constexpr float kScrollUnitsPerRevolution = 16384.0f;
// One revolution is 16384 / 300, a little over 54 scroll steps.
constexpr float kScrollStep = 300.0f;
constexpr double kRenderBlockFrames = 32.0;
// A report longer than this (ms) is as implausible as its motion: the unseen turns it would add
// are bounded so that its sum lands past the implausible limit instead of overflowing.
constexpr int64_t kMostUnseenTurns = CGUIPlatterControl::kImplausiblePosition / 16384 + 1;

intptr_t AsArgument(const void* object) { return reinterpret_cast<intptr_t>(object); }

bool LoopEditing(const CTurntableDecoder& decoder) { return decoder.mLoopInEdit.load() || decoder.mLoopOutEdit.load(); }
// Type 3 scratches under mHoldMode2 and the other types under mHoldMode1; Touch accepts either.
bool HoldA(const CTurntableDecoder& decoder) { return decoder.mHoldMode1.load(); }
bool HoldB(const CTurntableDecoder& decoder) { return decoder.mHoldMode2.load(); }

// Masked counts a report dropped as implausible, unmasked a tick and timing pair that is broken or
// a negative position sum. The counters order no other data, so relaxed increments are enough.
void CountDropout(bool masked) {
    if (masked)
        gMIDIDropouts.masked.fetch_add(1, std::memory_order_relaxed);
    else
        gMIDIDropouts.unmasked.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

CGUIPlatterControl::CGUIPlatterControl() {
    // Set before the first subscription, so the silence that GetUrgency and Run measure starts at
    // construction.
    mLastMidiTime = Now();
    for (int32_t id : kBusIds) SubscribeInternalMessage(id, this);
}

CGUIPlatterControl::~CGUIPlatterControl() {
    // No MIDI value may reach a control that is coming apart.
    LeaveMIDIMappings();
    for (int32_t id : kBusIds) UnsubscribeInternalMessage(id, this);
    Subscribe(false);
}

void CGUIPlatterControl::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                            const std::u16string_view* values) {
    ParseLayoutAttributes(count, names, values);
    CGUIElement::ApplyXmlAttributes(count, names, values);
    CGUIMIDIAssignableControl::ApplyXmlAttributes(count, names, values);
    // The element is seldom shown, but its task ends the wheel's gestures all the same.
    Activate();
}

void CGUIPlatterControl::DetachFromContainer(CGUILayoutContainer* container) {
    CGUIMIDIAssignableControl::DetachFromContainer(container);
    // Activated once more after the base's detach, so the task can still end a gesture of a
    // control that has left its container.
    Activate();
}

// Drops the old subscription under mSubscribedDeck, because mDeckId may already hold the new deck:
// going from deck 0 to 1 releases the inputs for 0, then takes them for 1. A negative deck id
// leaves the control unsubscribed.
void CGUIPlatterControl::Subscribe(bool on) {
    if (mSubscribed) {
        for (int32_t id : kLoopInputs) UnsubscribeUserIOInput(id, this, mSubscribedDeck, kDefaultDecks);
        mSubscribed = false;
    }
    if (!on || mDeckId < 0) return;
    mSubscribedDeck = mDeckId;
    CUserIOMessageReceiver::mDeck = mDeckId;
    CUserIOMessageReceiver::mDeckSet = kDefaultDecks;
    for (int32_t id : kLoopInputs) SubscribeUserIOInput(id, this, mSubscribedDeck, kDefaultDecks);
    mSubscribed = true;
}

void CGUIPlatterControl::SetDeckId(int32_t id) {
    // The base call comes first, since Subscribe reads the new id from mDeckId.
    CDeckComponent::SetDeckId(id);
    Subscribe(true);
}

uint32_t CGUIPlatterControl::Now() const { return platform::MillisecondClock(); }

int32_t CGUIPlatterControl::PlatterType() const { return gPlatterType.load(std::memory_order_relaxed); }

// Without a layout manager the result is -1, which matches neither the fast wheel mode nor the 45
// rpm mode.
int32_t CGUIPlatterControl::ConnectedMode() { return gLayoutManager ? gLayoutManager->GetControllerMode() : -1; }

// Compares the last movement with the task's last run, not with the present, which is why Run
// stores mTaskLastRun before it asks. At a send rate of 5 the threshold is 100: a movement 99 ms
// before that run is recent, one 100 ms before is not. The signed difference makes a movement
// after the run negative, and so recent.
bool CGUIPlatterControl::RecentMovement() const {
    // A wheel that never moved has no movement to wait for.
    if (!mMoved) return false;
    // The threshold follows the send rate as the knob sets it.
    const auto threshold = static_cast<int32_t>(std::trunc(mSendRate.load() * 20.0f));
    return static_cast<int32_t>(mTaskLastRun.load() - mLastMovement.load()) < threshold;
}

bool CGUIPlatterControl::AcceptsMidiMessage(int32_t kind, uint16_t) {
    return kind == kMidiNoteOn || kind == kMidiControlChange || kind == kMidiPitchBend;
}

// The deck's scratch pad stands in for the platter in MIDI learn; the result is null when the
// layout has no such pad.
CGUIElement* CGUIPlatterControl::GetMidiLearnElement() { return Pad(); }

// ---------------------------------------------------------------------------------------------
// MIDI input thread

void CGUIPlatterControl::OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) {
    CTurntableDecoder* decoder = GetDecoder();
    if (!decoder || !message) return;
    const bool note = message->kind == kMidiNoteOn;
    // Type 2 has no case, so its values are dropped. Type 4 gets its touches here and its motion
    // through OnMidiRelative. Type 3 splits each report in two: the control change carries the
    // ticks, the pitch bend the timing.
    switch (PlatterType()) {
        case 0:
            if (!note) return;
            // With ctrl the note is a latch: a press flips the hold and the release does nothing.
            // Without it the touch follows press and release.
            if (modifiers & kModifierCtrl) {
                if (value > 0.5f) ToggleHold(*decoder);
            } else {
                Touch(*decoder, value > 0.5f);
            }
            break;
        case 1:
            if (note)
                Touch(*decoder, value > 0.5f);
            else if (message->kind == kMidiControlChange)
                WheelPosition(*decoder, value, 10.0);
            break;
        case 3:
            if (message->kind == kMidiControlChange)
                WheelTicks(*decoder, message->value);
            else if (message->kind == kMidiPitchBend)
                WheelTiming(*decoder, message->time, message->value);
            break;
        case 4:
            if (note) Touch(*decoder, value > 0.5f);
            break;
        default: break;
    }
}

// Returns false, with nothing changed, for types other than 4 or without a decoder. Direction 1
// gives negative revolutions.
bool CGUIPlatterControl::OnMidiRelative(int32_t direction, int32_t steps, int32_t, int32_t) {
    if (PlatterType() != 4) return false;
    CTurntableDecoder* decoder = GetDecoder();
    if (!decoder) return false;
    mTimed.missed = 0;
    mLastMidiTime = Now();
    const double revolutions = steps / kStepsPerRevolution;
    Movement(*decoder, direction == 1 ? -revolutions : revolutions);
    return true;
}

void CGUIPlatterControl::WheelPosition(CTurntableDecoder& decoder, double x, double factor) {
    mTimed.missed = 0;
    mLastMidiTime = Now();
    const double last = mLastWheelPosition.exchange(x);
    // The first position after a rest only tells where the wheel stands.
    if (last < 0.0) return;
    double d = x - last;
    if (d < -0.5)
        d += 1.0;
    else if (d > 0.5)
        d -= 1.0;
    Movement(decoder, factor * d);
}

// The exchange consumes the flag, so one request flips mHeld once even if both threads get here.
void CGUIPlatterControl::ApplyPendingToggle() {
    if (mPendingToggle.exchange(false)) mHeld = !mHeld.load();
}

void CGUIPlatterControl::Touch(CTurntableDecoder& decoder, bool pressed) {
    const bool ring = PlatterType() == 3;
    if (pressed) {
        // A scratch mode change that waited takes effect at this press. If it ends the hold on a
        // running deck, the decoder's hold must end too, or the deck would go on being scratched.
        if (mPendingToggle.exchange(false)) {
            mHeld = !mHeld.load();
            if (!mHeld && !decoder.IsStopped()) {
                platter::ClearReleased(decoder);
                if (HoldA(decoder) || HoldB(decoder)) platter::EndHold(decoder, 0.02, 0.0, ring);
            }
        }
        if (mScrollPending.exchange(false)) gPlatterScrollMode = true;
        // Once the pending flag is consumed, a nonzero mLoopAdjust sends later motion to
        // AdjustLoopPoint; zeroing it here refuses the edit.
        if (mLoopAdjustPending.exchange(false) && mLoopAdjust != 0) {
            // Only a loop that is set, and that the deck is not playing through, has points to edit.
            const bool inside = decoder.IsLoopActive() && decoder.GetPositionSeconds() * 1000.0 > decoder.GetLoopInMs();
            if (!decoder.HasLoop() || inside) mLoopAdjust = 0;
        }
    }
    const bool active = mHeld || decoder.IsStopped() || HoldA(decoder) || HoldB(decoder);
    // An adjustment requested in mid-touch is still pending at the release and does not count as
    // busy, so the release that belongs to the earlier press still reaches the decoder.
    const bool busy = (mLoopAdjust != 0 && !mLoopAdjustPending) || LoopEditing(decoder);
    if (active && !gPlatterScrollMode && !mShiftHeld && !busy) {
        if (pressed) {
            platter::Touch(decoder, ring);
            mHeldByMotion = true;
        } else {
            platter::MarkReleased(decoder);
            // The wheel may still be spinning after the finger leaves, so the hold is not ended
            // here; the task does that once the motion has died down.
            if (RecentMovement()) mTaskArmed = true;
        }
    }
    // Recorded even when the touch was put to no use, because SetShift, ScratchMode and Run ask
    // whether a finger is on the wheel.
    mTouched = pressed;
    if (mShiftHeld) mBendFlag = pressed;
}

// The first mode that applies takes the motion: shuttling under shift, then a loop adjustment,
// then scrolling, and last scratching or jogging.
void CGUIPlatterControl::Movement(CTurntableDecoder& decoder, double revolutions) {
    if (mShiftHeld && mBendFlag) {
        mBendAccumulator += revolutions;
        const uint32_t now = Now();
        if (now - mLastBendTime.load() > kBendPeriodMs) {
            platter::ShuttleBy(decoder, mBendAccumulator * kBendSecondsPerRevolution);
            mBendAccumulator = 0.0;
            mLastBendTime = now;
        }
    } else if (mLoopAdjust != 0 && !mLoopAdjustPending) {
        AdjustLoopPoint(decoder, revolutions);
    } else if (gPlatterScrollMode) {
        Scroll(revolutions);
    } else {
        // Leftover scroll is dropped, so the next scroll does not start with an old remainder.
        mScrollAccumulator = 0.0f;
        if ((decoder.IsStopped() || mHeld) && HoldA(decoder))
            ScratchMove(decoder, revolutions);
        else
            platter::JogBy(decoder, revolutions);
    }
}

// The first movement, not the touch, enters the edit mode, so a touch without motion leaves the
// loop alone. Later movements find the flag set and go straight to the edit. OnUserIOMessage
// leaves the mode when the cue input goes off.
void CGUIPlatterControl::AdjustLoopPoint(CTurntableDecoder& decoder, double revolutions) {
    const int32_t point = mLoopAdjust;
    if (point == kCuePointIn && !decoder.mLoopInEdit) {
        decoder.SetLoopActive(true, false);
        decoder.SetLoopInEditMode(true);
    } else if (point == kCuePointOut && !decoder.mLoopOutEdit) {
        decoder.SetLoopActive(true, false);
        decoder.SetLoopOutEditMode(true);
    }
    platter::EditLoopBy(decoder, revolutions * kLoopEditMsPerRevolution);
}

// Posts whole steps and keeps the rest: 0.05 revolutions are 819.2 units, which post 2 steps and
// leave 219.2. Truncation is towards zero, so both directions behave alike.
void CGUIPlatterControl::Scroll(double revolutions) {
    mScrollAccumulator += static_cast<float>(revolutions) * kScrollUnitsPerRevolution;
    if (mScrollAccumulator > kScrollStep || mScrollAccumulator < -kScrollStep) {
        const int32_t n = static_cast<int32_t>(std::trunc(mScrollAccumulator)) / static_cast<int32_t>(kScrollStep);
        PostBusMessage(kScrollFocusedContainer, n, AsArgument(static_cast<CGUIElement*>(this)));
        mScrollAccumulator -= static_cast<float>(n) * kScrollStep;
    }
}

void CGUIPlatterControl::ScratchMove(CTurntableDecoder& decoder, double revolutions) {
    // A report without motion does not renew the movement time, so a wheel at rest can stop
    // counting as recently moved.
    if (revolutions != 0.0) {
        mLastMovement = Now();
        mMoved = true;
    }
    mTaskArmed = true;
    mDirection = revolutions > 0.0 ? 1 : -1;
    // Type 3 leaves before the hold is entered for the gesture; its hold comes from ScratchMode
    // and the touch.
    if (PlatterType() == 3) {
        if (HoldB(decoder)) platter::ScratchBy(decoder, revolutions);
        return;
    }
    // A move of a wheel that was not held enters the hold for this gesture; its end restores it.
    if (!mHeld) {
        // mHeld must be set before the flag. The other way round, the task could consume the flag
        // in between and the wheel would stay held after the gesture.
        mHeld = true;
        mPendingToggle = true;
    }
    if (HoldA(decoder)) platter::ScratchBy(decoder, revolutions);
}

void CGUIPlatterControl::ToggleHold(CTurntableDecoder& decoder) {
    mHeld = !mHeld.load();
    if (!mHeld) {
        mHeldByMotion = false;
        platter::ClearReleased(decoder);
        ApplyPendingToggle();
    }
    // Comes last because RequestMIDIOutput reads mHeld, which the pending toggle may have flipped
    // just before.
    RequestMIDIOutput(0);
}

// First half of a type 3 report: sums the ticks of a 7-bit counter, which WheelTiming, the second
// half, turns into a speed. tickSeen pairs the halves: it is set here and cleared there.
void CGUIPlatterControl::WheelTicks(CTurntableDecoder& decoder, int32_t value) {
    TimedWheel& w = mTimed;
    if (w.tickSeen) {
        // The tick message before this one got no timing message.
        CountDropout(false);
        decoder.mPlatterDropout = true;
    }
    w.tickSeen = true;
    // In scratch mode, motion counts as a touch while the decoder is not yet in its hold. This
    // count becomes the starting point, so the message itself moves nothing.
    if ((w.lastTicks < 0 || !HoldB(decoder)) && mHeld) {
        Touch(decoder, true);
        w.lastTicks = value;
        return;
    }
    // The first count after a start only tells where the counter stands.
    if (w.lastTicks < 0) {
        w.lastTicks = value;
        return;
    }
    int32_t d = value - w.lastTicks;
    // Brings the step into -64 to 63 across the counter's wrap: from 126 to 3 the difference of
    // -123 becomes 5.
    if (d < -64)
        d += 128;
    else if (d > 63)
        d -= 128;
    w.lastTicks = value;
    w.tickSum += d;
    const double revolutions = d / (4.0 * kTicksPerRevolution);
    // The nudge is armed once WheelTiming has seen the wheel slow to 0.3 or less, so a platter
    // still spinning when the loop button is pressed does not drag the point along.
    if (LoopEditing(decoder) && w.loopNudgeArmed) platter::EditLoopBy(decoder, d);
    if ((decoder.IsStopped() || mHeld) && HoldB(decoder)) {
        ScratchMove(decoder, revolutions);
        return;
    }
    if (!LoopEditing(decoder) && mJogBendAllowed) {
        platter::JogBy(decoder, revolutions);
        // These ticks are spent on the jog; with a sum of zero, WheelTiming works out no speed
        // from them.
        w.tickSum = 0;
    }
}

// Divides the summed ticks by the time they took, read from a 14-bit counter that runs with time,
// to get the platter speed. The message stamps serve to estimate how often that counter wrapped
// between two reports.
void CGUIPlatterControl::WheelTiming(CTurntableDecoder& decoder, uint32_t stamp, int32_t value) {
    TimedWheel& w = mTimed;
    if (!w.tickSeen) {
        // A timing message without its tick message.
        CountDropout(false);
        ++w.missed;
        decoder.mPlatterDropout = true;
        return;
    }
    w.tickSeen = false;
    mLastMidiTime = Now();
    if (!w.haveStamp) {
        // The first report only sets the clock and the counter it is measured from.
        w.haveStamp = true;
        w.lastStamp = stamp;
        w.lastPosition = value;
        return;
    }
    // The unsigned subtraction survives a wrap of the stamp, and the signed cast keeps a stamp
    // that arrives out of order a small negative number.
    const auto dt = static_cast<int64_t>(static_cast<int32_t>(stamp - w.lastStamp));
    w.lastStamp = stamp;
    int64_t dv = value - w.lastPosition;
    // The counter wraps at 16384: from 16000 to 500 gives -15500, corrected to 884.
    if (dv < 0) dv += 16384;
    // Averages this interval with the three before it, so one message delivered late does not pass
    // for unseen turns.
    const double mean = static_cast<double>(w.deltas[0] + w.deltas[1] + w.deltas[2] + dt) * 0.25;
    w.deltas[0] = w.deltas[1];
    w.deltas[1] = w.deltas[2];
    w.deltas[2] = dt;
    // Whole turns of the 14-bit counter that went by unseen.
    const double unseen = std::round(mean / 5.8 - static_cast<double>(dv) / 16384.0);
    // Clamped before the cast, because converting a double outside the integer's range is
    // undefined.
    const int64_t extra = std::isfinite(unseen) ? static_cast<int64_t>(std::clamp(unseen, -1.0, double(kMostUnseenTurns))) : 0;
    if (w.tickSum == 0) {
        w.positionSum = 0;
        return;
    }
    const int64_t ticks = w.tickSum;
    // With a mean of 3.5 ms, 4 ticks are rejected and 3 still pass; above 6 ms, 3 are rejected as
    // well.
    if ((mean > 3.0 && std::llabs(ticks) > 3) || (mean > 6.0 && std::llabs(ticks) > 2)) {
        // A burst: the motion of this report is not plausible.
        CountDropout(true);
        ++w.missed;
        // Replaces the suspect interval with the one before, so it does not distort the next
        // means.
        w.deltas[2] = w.deltas[1];
        w.tickSum = w.positionSum = 0;
        w.lastPosition = value;
        return;
    }
    const int64_t seen = dv;
    // A mean of 5.8 ms and a dv of 1638 give round(1 - 0.1), one unseen turn, so dv becomes 18022.
    if (extra > 0) dv += extra * 16384;
    w.positionSum += dv;
    w.lastPosition = value;
    if (w.positionSum < 0) {
        CountDropout(false);
        w.positionSum = 0;
        gMIDIDropouts.unloggedTimeFaults.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Without elapsed time there is nothing to divide by. The ticks stay summed and count with the
    // next report.
    if (w.positionSum == 0) return;
    if (w.positionSum >= kImplausiblePosition) {
        w.tickSum = w.positionSum = 0;
        return;
    }
    const double turns = static_cast<double>(ticks) / kTicksPerRevolution;
    const double s1 = turns / (static_cast<double>(w.positionSum) / kPositionPerRevolution);
    const double s2 = seen > 0 ? turns / (static_cast<double>(seen) / kPositionPerRevolution) : s1;
    const double current = decoder.mPlatterSpeedInput.load();
    double speed = s1;
    // The unseen turns are an estimate. With a current speed of 1.0, an s1 of 0.1 and an s2 of
    // 1.0, s1 is off by 0.9 against 0 + 0.5, so s2 wins, and the time shrinks to the part actually
    // seen to match it.
    if (std::fabs(s1 - current) > std::fabs(s2 - current) + 0.5) {
        speed = s2;
        w.positionSum = seen;
    }
    decoder.mPlatterSpeedInput = static_cast<float>(speed);
    if (LoopEditing(decoder) && std::fabs(speed) <= 0.3) w.loopNudgeArmed = true;
    if ((decoder.IsStopped() || mHeld) && HoldB(decoder)) {
        SpreadOverBlocks(decoder, speed, static_cast<double>(w.positionSum) / kPositionPerMs);
        decoder.mPlatterDropout = false;
    }
    w.tickSum = w.positionSum = 0;
}

// Cuts the report's time into render blocks and pushes one speed for each. At 44100 Hz a block is
// about 0.726 ms, so 2 ms push two blocks and carry 0.549 ms, with 0.756 of the speed in partial.
// The next report fills that block with 0.244 of its own speed, so the block mixes both by time,
// and only the 0.177 ms still needed is taken from the new report.
void CGUIPlatterControl::SpreadOverBlocks(CTurntableDecoder& decoder, double speed, double ms) {
    TimedWheel& w = mTimed;
    const double rate = decoder.mOutputSampleRate > 0.0 ? decoder.mOutputSampleRate : 44100.0;
    const double block = kRenderBlockFrames / rate * 1000.0;
    // Dividing by the factor turns a speed of 1.35 into 1.0 when 45 rpm is set; a factor not above
    // zero counts as 1.
    const double factor = decoder.mPlatterSpeedFactor.load() > 0.0 ? decoder.mPlatterSpeedFactor.load() : 1.0;
    double e = ms;
    while (w.carried + e >= block) {
        const double value = w.carried > 0.0 ? (1.0 - w.carried / block) * speed + w.partial : speed * std::min(e / block, 1.0);
        platter::PushRingSpeed(decoder, static_cast<float>(value / factor));
        w.partial = 0.0;
        e = e - block + w.carried;
        w.carried = 0.0;
    }
    w.carried += std::max(e, 0.0);
    w.partial += speed * e / block;
}

// ---------------------------------------------------------------------------------------------
// The task (GUI thread)

float CGUIPlatterControl::GetUrgency(uint32_t) {
    if (!mTaskArmed) return -10.0f;
    const int32_t type = PlatterType();
    if (type < 0 || type > 4) return -10.0f;
    // Being due is only the first wait; Run applies a longer one that follows the send rate.
    const uint32_t limit = ConnectedMode() == kFastWheelMode ? 1 : 20;
    return Now() - mLastMidiTime.load() > limit ? 1.0f : -10.0f;
}

// Ends a gesture after enough silence: at a send rate of 5, more than 50 ms, or 15 ms in the fast
// wheel mode.
void CGUIPlatterControl::Run() {
    const uint32_t now = Now();
    const float periods = ConnectedMode() == kFastWheelMode ? 3.0f : 10.0f;
    if (static_cast<float>(now - mLastMidiTime.load()) <= periods * mSendRate.load()) return;
    CTurntableDecoder* decoder = GetDecoder();
    switch (PlatterType()) {
        case 0:
            mTaskLastRun = now;
            // RecentMovement measures against the run time stored just above, so that line has to
            // come first.
            if (mHeldByMotion && !mTouched && !RecentMovement()) Hold(false);
            break;
        case 1:
        case 4:
            mTaskLastRun = now;
            if (decoder && mHeldByMotion && !mTouched) {
                platter::ClearReleased(*decoder);
                if (HoldA(*decoder)) platter::EndHold(*decoder, 0.02, 1.0, false);
                mTouched = false;
                mHeldByMotion = false;
                ApplyPendingToggle();
                // The next position becomes a new start; otherwise the distance from the old one
                // would be played as a jump.
                mLastWheelPosition = -1.0;
            }
            break;
        case 2:
            if (decoder) {
                platter::ClearReleased(*decoder);
                if (HoldA(*decoder)) platter::EndHold(*decoder, 0.02, 1.0, false);
            }
            mTaskArmed = false;
            mTouched = false;
            break;
        case 3:
            mTaskLastRun = now;
            // Silence lifts the ban on jogging that ScratchMode set, so a platter still turning
            // when the mode changed did not jog the deck.
            mJogBendAllowed = true;
            break;
        default: break;
    }
}

// Ending the hold also applies the mode change that waited for the end of the gesture.
void CGUIPlatterControl::Hold(bool on) {
    mHeldByMotion = on;
    CTurntableDecoder* decoder = GetDecoder();
    if (!decoder) return;
    if (on) {
        platter::StartHold(*decoder, PlatterType() == 3);
    } else {
        platter::ClearReleased(*decoder);
        ApplyPendingToggle();
    }
}

// ---------------------------------------------------------------------------------------------
// Bus and UserIO

void CGUIPlatterControl::ScratchMode(bool on) {
    const bool timed = PlatterType() == 3;
    if (mHeld != on && (mTouched || RecentMovement()) && !timed) {
        // Not in the middle of a gesture: its end makes the change.
        mPendingToggle = true;
    } else {
        // While a free wheel is held for one gesture, a message turning the mode on finds mHeld
        // already true and lands here. Dropping the pending toggle makes that hold last.
        mHeld = on;
        mPendingToggle = false;
    }
    if (!timed) return;
    mJogBendAllowed = false;
    CTurntableDecoder* decoder = GetDecoder();
    if (mHeld) {
        Hold(true);
        // A platter already turning needs the ring restarted after the hold begins; one at rest
        // does not.
        if (decoder && !decoder->IsStopped() && decoder->mPlatterSpeedInput.load() != 0.0f) platter::RestartRing(*decoder);
    } else if (decoder && HoldB(*decoder)) {
        platter::EndHold(*decoder, 0.0, 1.0, true);
    }
}

void CGUIPlatterControl::SetRpm(bool fortyFive) {
    if (gLayoutManager) {
        gLayoutManager->SetButtonState(u"33 RPM Button", !fortyFive);
        gLayoutManager->SetButtonState(u"45 RPM Button", fortyFive);
    }
    mRpm = fortyFive ? 45.0f : 33.333332f;
    if (CTurntableDecoder* decoder = GetDecoder()) decoder->mPlatterSpeedFactor = fortyFive ? 1.35 : 1.0;
    if (CGUIScratchPad* pad = Pad()) pad->mRpm = mRpm;
}

// Looked up by name on each call, so no pointer to an element is kept. An element of another type
// gives null.
CGUIScratchPad* CGUIPlatterControl::Pad() {
    if (!gLayoutManager) return nullptr;
    return dynamic_cast<CGUIScratchPad*>(gLayoutManager->FindElement(mDeckId == 0 ? u"Pad A" : u"Pad B"));
}

void CGUIPlatterControl::SetShift(bool held) {
    const uint32_t now = Now();
    if (mShiftHeld && now - mLastBendTime.load() > kBendPeriodMs) {
        mLastBendTime = now;
        mBendFlag = false;
    }
    mShiftHeld = held;
    if (CTurntableDecoder* decoder = GetDecoder()) {
        // Shift pressed under a touched wheel shuttles at once; otherwise the next touch sets the
        // flag.
        mBendFlag = held ? mTouched.load() : false;
        if ((mHeld || decoder->IsStopped()) && mTouched && !held) {
            // Shift let go under a touched wheel: the touch scratches again.
            mHeldByMotion = true;
            platter::ClearReleased(*decoder);
            platter::StartHold(*decoder, false);
        }
    }
    // Each change of shift restarts the period, so the first shuttle comes more than 100 ms later.
    mLastBendTime = now;
}

void CGUIPlatterControl::SetDeckActive(bool active) {
    // A repeated message changes nothing, so an active deck is not resynchronised again.
    if (mDeckActive.exchange(active) == active) return;
    CTurntableDecoder* decoder = GetDecoder();
    if (!active) {
        // mHeld stays set, so the hold resumes when the deck becomes active again.
        if (decoder && mHeld && HoldB(*decoder)) platter::EndHold(*decoder, 0.0, 1.0, true);
        return;
    }
    if (mHeld) Hold(true);
    if (!decoder || !mHeld) return;
    if (!decoder->IsStopped()) {
        decoder->MarkRingResyncA();
    } else {
        // A stopped deck takes its mark from the other one if that plays faster: speeds of 1.0 and
        // 0 give 1300.
        CTurntableDecoder* other = mPlayerManager ? mPlayerManager->GetDecoder(mDeckId == 0 ? 1 : 0) : nullptr;
        if (!other || other->IsStopped() || !(other->GetSpeed() > decoder->GetSpeed()))
            decoder->MarkRingResyncB(false);
        else
            decoder->MarkRingTimestamp(std::trunc(std::fabs(other->GetSpeed() - decoder->GetSpeed()) * 1300.0), false);
    }
    decoder->BeginScratchHoldAlt();
}

bool CGUIPlatterControl::OnMessage(int32_t id, intptr_t p, intptr_t) {
    const bool first = mDeckId == 0, second = mDeckId == 1;
    switch (id) {
        case k33RPM:
        case k45RPM: SetRpm(id == k45RPM); return true;
        case kScrollMode:
            gPlatterScrollMode = false;
            mScrollPending = p != 0;
            return false;
        case kInAdjustButtonA:
        case kOutAdjustButtonA:
        case kInAdjustButtonB:
        case kOutAdjustButtonB: {
            const bool mine = (first && (id == kInAdjustButtonA || id == kOutAdjustButtonA)) ||
                              (second && (id == kInAdjustButtonB || id == kOutAdjustButtonB));
            CTurntableDecoder* decoder = mine ? GetDecoder() : nullptr;
            if (decoder && decoder->IsLoopActive()) mTimed.loopNudgeArmed = false;
            return false;
        }
        case kConnectedMode:
            // Sends the speed as a bus message, so this control takes it through its own
            // subscription like a press of the button.
            BroadcastMessage(ConnectedMode() == kFortyFiveMode ? k45RPM : k33RPM, AsArgument(static_cast<CDeckComponent*>(this)), 0);
            return false;
        case kScratchA:
        case kScratchB:
            if ((id == kScratchA && first) || (id == kScratchB && second)) {
                ScratchMode(p != 0);
                return true;
            }
            return false;
        case kMidiSendRate:
            if (gLayoutManager) {
                // Twice the knob's value: 2.5 gives a rate of 5. Without the knob the earlier rate
                // stays.
                if (auto* knob = dynamic_cast<CGUIKnob*>(gLayoutManager->FindElement(u"Midi Send Rate Knob")))
                    mSendRate = knob->GetScaledValue() * 2.0f;
            }
            return false;
        case kShiftA:
        case kShiftB:
            // Shift is ignored during a loop adjustment, and the cue inputs are ignored under
            // shift, so the two modes do not overlap and the release of shift still gets through.
            if (((id == kShiftA && first) || (id == kShiftB && second)) && mLoopAdjust == 0) SetShift(p != 0);
            return false;
        case kV7DeckAActive:
        case kV7DeckBActive:
            if ((id == kV7DeckAActive && first) || (id == kV7DeckBActive && second)) SetDeckActive(p != 0);
            return false;
        default: return false;
    }
}

bool CGUIPlatterControl::OnUserIOMessage(int32_t id, UserIO_MessageData* message) {
    if (!message) return false;
    CTurntableDecoder* decoder = GetDecoder();
    switch (id) {
        case kCuePointIn:
        case kCuePointOut: {
            if (mShiftHeld) return false;
            // The input's id doubles as the point to adjust, with 0 for none. It stays pending
            // until the wheel is touched.
            const int32_t adjust = message->GetBool() ? id : 0;
            mLoopAdjust = adjust;
            mLoopAdjustPending = adjust != 0;
            if (adjust == 0 && decoder) {
                if (decoder->mLoopInEdit) decoder->SetLoopInEditMode(false);
                if (decoder->mLoopOutEdit) decoder->SetLoopOutEditMode(false);
            }
            return false;
        }
        case kLoopIn:
        case kLoopOut:
            if (message->GetInt() == 0) return false;
            if (decoder && decoder->IsLoopActive()) mTimed.loopNudgeArmed = false;
            return true;
        default: return false;
    }
}

// ---------------------------------------------------------------------------------------------
// MIDI output

void CGUIPlatterControl::RequestMIDIOutput(int32_t) {
    if (mMIDIOutputBound) mRequestedState = mHeld ? 0 : 1;
    if (mMIDIOutputBound && gMIDIManager) {
        // The argument carries the address of this base part, which can differ from the object's
        // own under multiple inheritance, hence the cast before the conversion.
        const auto part = AsArgument(static_cast<CMIDIOutCapableControl*>(this));
        PostBusMessage(kMIDIOutCapableControlChanged, part, part);
    }
}

uint8_t CGUIPlatterControl::GetMIDIOutputValue(int32_t, int32_t) { return mHeld ? 127 : 0; }
