/*
 * Turns presses, from a mapped controller or the mouse, into pause toggles of the deck, and makes
 * the lamp follow what the deck really does. The two halves do not talk to each other: a press
 * only asks the engine, and the task later reads the engine's state back. The lamp is therefore
 * right as well when something else started or stopped the deck.
 */
#include "controllers/GUIPlayPauseHardwareControl.h"

#include "controllers/GUICueHardwareControl.h"
#include "controllers/MIDIInputEvent.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"

void CGUIPlayPauseHardwareControl::SetOn(bool on) { CGUIButton::SetOn(on); }

void CGUIPlayPauseHardwareControl::Toggle() {
    CTurntableDecoder* decoder = mPlayerManager ? mPlayerManager->GetDecoder(mDeckId) : nullptr;
    // A running deck pauses with its brake; a standing one plays.
    if (decoder) decoder->SetPlaying(decoder->IsPaused(), true, false);
}

void CGUIPlayPauseHardwareControl::OnMidiValue(float value, uint16_t, const MIDIInputEvent* message) {
    // A note is a press at any value but zero; any other kind, or a null message, is one from 0.5
    // upwards.
    const bool note = message && message->kind == kMidiNoteOn;
    // One toggle per press: the release of the same press does nothing.
    if (note ? value != 0.0f : value >= 0.5f) Toggle();
}

bool CGUIPlayPauseHardwareControl::OnMouseDown(int32_t, int32_t, uint16_t) {
    Toggle();
    return true;
}

bool CGUIPlayPauseHardwareControl::OnMouseUp(int32_t, int32_t, uint16_t) { return true; }

float CGUIPlayPauseHardwareControl::GetUrgency(uint32_t) { return CGUICueHardwareControl::LampUrgency(*this); }

void CGUIPlayPauseHardwareControl::Run() {
    CTurntableDecoder* decoder = mPlayerManager ? mPlayerManager->GetDecoder(mDeckId) : nullptr;
    if (decoder) {
        int32_t state = kPlaying;
        // The held cue is looked at only while the deck is not stopped, so a stopped deck shows
        // one of the two paused states.
        if (decoder->IsStopped())
            state = CGUICueHardwareControl::LampStateOf(*decoder) == CGUICueHardwareControl::kOnCue ? kPausedOnCue
                                                                                                   : kPausedElsewhere;
        else if (decoder->mCueHeld.load())
            state = kPreview;
        if (state != mLampState) {
            mLampState = state;
            const bool lit = state == kPlaying || state == kPreview;
            SetBlinking(state == kPausedElsewhere);
            CGUIButton::SetOn(lit);
        }
    }
    Tick();
    CGUIButton::Run();
}
