// CGUIPlayPauseHardwareControl: a controller's play/pause button as a button of the layout, bound by
// name. Each press toggles its deck (a running deck pauses with its brake, a stopped one plays);
// the release does nothing. Its lamp: lit while the deck plays, dark while it stands on its cue
// point, blinking while it stands elsewhere.
//
// Threads: a mapped press arrives on the MIDI input thread and plays or pauses the deck there, which
// it finds by its deck id at each press; the lamp is the task's, on the GUI thread.
#pragma once

#include "gui/GUIButton.h"

#include <cstdint>

class CGUIPlayPauseHardwareControl : public CGUIButton {
public:
    // Its task runs whether or not the page that shows the button is on screen: the lamp follows the
    // deck during play.
    CGUIPlayPauseHardwareControl() { KeepTaskRunning(); }
    enum LampState : int32_t { kPlaying = 0, kPausedElsewhere = 1, kPausedOnCue = 2, kPreview = 3 };

    // Stores the on state (the output follows a change).
    void SetOn(bool on) override;
    // A mapped press toggles the deck once; its release is ignored.
    void OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) override;
    // A click does the same.
    bool OnMouseDown(int32_t x, int32_t y, uint16_t modifiers) override;
    bool OnMouseUp(int32_t x, int32_t y, uint16_t modifiers) override;
    // As the cue button's: due on every tick while a controller is open or the button shows.
    float GetUrgency(uint32_t now) override;
    void Run() override;

    int32_t GetLampState() const { return mLampState; }

private:
    void Toggle();

    // None yet: the first run sets the lamp.
    int32_t mLampState = -1;
};
