// CGUICueHardwareControl: a controller's cue button as a button of the layout, bound by name. Its
// press and release reach the deck as the cue button's UserIO message (kCue, or kCueDenon on the
// Denon HC-X), and its lamp follows the deck: lit exactly while the deck stands on its cue point.
//
// Threads: a mapped press arrives on the MIDI input thread and only sends the UserIO message; the
// lamp is the task's, on the GUI thread.
#pragma once

#include "gui/GUIButton.h"

#include <cstdint>

class CGUICueHardwareControl : public CGUIButton {
public:
    // Its task runs whether or not the page that shows the button is on screen: the lamp follows the
    // deck during play.
    CGUICueHardwareControl() { KeepTaskRunning(); }
    // Within this many ms of the cue point the deck counts as standing on it.
    static constexpr double kOnCueMs = 0.6;
    // The lamp's states: on the cue point, previewing the cue, stopped or held, elsewhere.
    enum LampState : int32_t { kElsewhere = 1, kOnCue = 2, kPreview = 3, kStopped = 4 };

    // Sends kCue (kCueDenon) 1 or 0 for the deck; the lamp is the task's.
    void SetOn(bool on) override;
    // A mapped press and its release.
    void OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) override;
    // Due on every tick while a controller is open (the lamp is the controller's) or the button shows
    // in the window; otherwise nobody sees the lamp, and the first run after catches up with the deck.
    float GetUrgency(uint32_t now) override;
    // The lamp follows the deck, then the button's own step.
    void Run() override;

    int32_t GetLampState() const { return mLampState; }
    // The lamp's state for the deck's engine now.
    static int32_t LampStateOf(class CTurntableDecoder& decoder);
    // The urgency of a controller button's lamp task: 1 while a controller is open or the button
    // shows in the window (attached and visible), else not due.
    static float LampUrgency(CGUIElement& button);

private:
    int32_t mLampState = 0;
};
