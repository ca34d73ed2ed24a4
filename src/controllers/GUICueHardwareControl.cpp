/*
 * Keeps a press and the lamp apart: SetOn and OnMidiValue do no more than send a UserIO message,
 * while Run polls the decoder and switches the button from what the deck is really doing. A press
 * thus lights nothing by itself.
 */
#include "controllers/GUICueHardwareControl.h"

#include "MessageIds.h"
#include "control/Scratch.h"
#include "controllers/MIDIInputEvent.h"
#include "controllers/MIDIManager.h"
#include "core/LayoutMode.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <cmath>

namespace {
// The positions are doubles of different units: a difference that is 0.6 ms in decimal must count.
constexpr double kRounding = 1e-6;
}  // namespace

// The order decides: a deck stopped on its cue point reads kOnCue, not kStopped. With the cue at
// 1500 ms and the position at 1.5006 s the distance is 0.6 ms, which still counts.
int32_t CGUICueHardwareControl::LampStateOf(CTurntableDecoder& decoder) {
    if (std::fabs(decoder.GetCuePointMs() - decoder.GetPositionSeconds() * 1000.0) <= kOnCueMs + kRounding) return kOnCue;
    if (decoder.mCueHeld.load()) return kPreview;
    if (decoder.IsStopped() || decoder.mHoldMode1.load()) return kStopped;
    return kElsewhere;
}

void CGUICueHardwareControl::SetOn(bool on) {
    CTurntableDecoder* decoder = mPlayerManager ? mPlayerManager->GetDecoder(mDeckId) : nullptr;
    if (!decoder || !gScratch) return;
    const int32_t id = LayoutModeIs(kDenonHCXMode) ? kCueDenon : kCue;
    SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, mDeckId, on ? 1 : 0, 0), false);
}

void CGUICueHardwareControl::OnMidiValue(float value, uint16_t, const MIDIInputEvent* message) {
    const bool note = message && message->kind == kMidiNoteOn;
    // A note is a press at any value but zero, so a soft strike counts; other messages must reach
    // half.
    SetOn(note ? value != 0.0f : value >= 0.5f);
}

float CGUICueHardwareControl::LampUrgency(CGUIElement& button) {
    return IsControllerOpen() || (button.IsAttached() && button.IsVisible()) ? 1.0f : -1.0f;
}

float CGUICueHardwareControl::GetUrgency(uint32_t) { return LampUrgency(*this); }

void CGUICueHardwareControl::Run() {
    CTurntableDecoder* decoder = mPlayerManager ? mPlayerManager->GetDecoder(mDeckId) : nullptr;
    if (decoder) {
        const int32_t state = LampStateOf(*decoder);
        // mLampState starts at 0, which is no LampState, so the first run with a decoder sets the
        // lamp.
        if (state != mLampState) {
            mLampState = state;
            SetBlinking(false);
            // The base class's SetOn, because this class's own would send the cue message again.
            CGUIButton::SetOn(state == kOnCue);
        }
    }
    Tick();
    CGUIButton::Run();
}
