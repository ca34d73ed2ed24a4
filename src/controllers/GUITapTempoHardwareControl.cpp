/*
 * Times a tap button's press and decides what it becomes. SetOn stamps and arms the press on
 * whichever thread it arrives; GetUrgency makes the task due only while the read-out runs a tap
 * sequence; Run then measures the time since the stamp and ends the press once, either as a long
 * press or as a finished tap sequence, and disarms it. Each further press stamps anew, so the wait
 * counts from the last tap.
 */
#include "controllers/GUITapTempoHardwareControl.h"

#include "MessageIds.h"
#include "controllers/MIDIInputEvent.h"
#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUITapTempoControl.h"
#include "media/SongInfo.h"
#include "deck/VirtualPlayerManager.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cmath>

namespace {
intptr_t AsArgument(const void* object) { return reinterpret_cast<intptr_t>(object); }
// The read-out's states in which no tap sequence runs.
constexpr int32_t kReadOutIdle = 0;
constexpr int32_t kReadOutDone = 5;
constexpr int32_t kReadOutMeasured = 3;
constexpr uint32_t kBeatsToWait = 5;
}  // namespace

CGUITapTempoControl* CGUITapTempoHardwareControl::ReadOut() {
    // The name is made again only when the deck id changes; any id but 0 means the second
    // read-out.
    if (mReadOutDeck != mDeckId) {
        mReadOut = CNamedElement(mDeckId == 0 ? u"Tap Tempo A" : u"Tap Tempo B");
        mReadOutDeck = mDeckId;
    }
    return mReadOut.GetAs<CGUITapTempoControl>();
}

void CGUITapTempoHardwareControl::SetOn(bool on) {
    CGUIButton::SetOn(on);
    if (!on) return;
    // The press is stamped on any thread; the read-out is looked up by the task.
    mPressTime = platform::MillisecondClock();
    // Armed after the time is stored, so that a task that finds the flag newly set measures from
    // this press.
    mArmed = true;
}

void CGUITapTempoHardwareControl::OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) {
    const bool note = message && message->kind == kMidiNoteOn;
    const bool pressed = note ? value != 0.0f : value >= 0.5f;
    // The tap itself goes to the deck's tap control through the button's UserIO message.
    SendUserIOValue(true, pressed, modifiers);
    SetOn(pressed);
}

float CGUITapTempoHardwareControl::GetUrgency(uint32_t) {
    CGUITapTempoControl* readOut = ReadOut();
    if (!readOut) return -1.0f;
    CSongInfo* song = mPlayerManager ? mPlayerManager->GetSong(mDeckId) : nullptr;
    const int32_t wanted = song && song->mTempo.load() != 0.0 ? kMIDIOutLit : kMIDIOutUnlit;
    // Only a change is announced, because this runs at every tick.
    if (wanted != mRequestedState) {
        mRequestedState = wanted;
        if (mMIDIOutputBound && gMIDIManager) {
            const auto part = AsArgument(static_cast<CMIDIOutCapableControl*>(this));
            PostBusMessage(kMIDIOutCapableControlChanged, part, part);
        }
    }
    const int32_t state = readOut->GetTapState();
    return state != kReadOutIdle && state != kReadOutDone ? 1.0f : -1.0f;
}

void CGUITapTempoHardwareControl::Run() {
    CGUITapTempoControl* readOut = ReadOut();
    if (!readOut || !mArmed) return;
    // The unsigned difference stays right when the millisecond clock wraps.
    const uint32_t held = platform::MillisecondClock() - mPressTime.load();
    // A release switches the button off, so only a press still held counts as a long one.
    if (IsOn() && held > kLongPressMs) {
        CGUIButton::SetOn(false);
        mArmed = false;
        PostBusMessage(kFocusOnLibrarySelector, 0, AsArgument(static_cast<CGUIElement*>(this)));
        return;
    }
    // At 128 BPM a beat is 468.75 ms, cut to 468, and the wait is 2340 ms. The cap of 60000 ms a
    // beat keeps the conversion to an integer in range at very slow tempos.
    const double bpm = readOut->GetTapBpm();
    // Without a tapped tempo there are no beats to wait for: the wait ends at once.
    const uint32_t fiveBeats =
        bpm > 0.0 && std::isfinite(bpm) ? static_cast<uint32_t>(std::min(std::trunc(60000.0 / bpm), 60000.0)) * kBeatsToWait : 0;
    if (held <= fiveBeats) return;
    if (readOut->GetTapState() == kReadOutMeasured)
        BroadcastMessage(mDeckId == 0 ? kTapTempoSetA : kTapTempoSetB, 0, AsArgument(static_cast<CGUIElement*>(this)));
    CGUIButton::SetOn(false);
    mArmed = false;
}
