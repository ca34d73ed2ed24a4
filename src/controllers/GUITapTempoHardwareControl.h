// CGUITapTempoHardwareControl: a controller's tap button as a button of the layout, bound by name,
// working with the deck's tap read-out ("Tap Tempo A" or "B"). A short press starts or continues a
// tap sequence there; five beats of the tapped tempo after the last press, a measured tempo is
// applied to the deck (kTapTempoSetA / B). Held for more than a second it moves the focus to the
// library selector instead. Its lamp is lit while the deck's song has a tempo. GUI thread (a mapped
// press arrives on the MIDI input thread and only stamps the press).
#pragma once

#include "gui/GUIButton.h"
#include "gui/LayoutManager.h"

#include <atomic>
#include <cstdint>

class CGUITapTempoControl;

class CGUITapTempoHardwareControl : public CGUIButton {
public:
    // Its task runs whether or not the page that shows the button is on screen: a tapped tempo is
    // applied, and a long press noticed, during play.
    CGUITapTempoHardwareControl() { KeepTaskRunning(); }
    static constexpr uint32_t kLongPressMs = 1000;

    void SetOn(bool on) override;
    void OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) override;
    // Not due without the read-out; otherwise the lamp is brought up to date and the task is due
    // while the read-out's tap sequence runs.
    float GetUrgency(uint32_t now) override;
    void Run() override;

    bool IsArmed() const { return mArmed.load(); }

private:
    // The deck's read-out, asked at every tick: kept while the registry and the deck stay as they were.
    CGUITapTempoControl* ReadOut();

    std::atomic<uint32_t> mPressTime{0};
    std::atomic<bool> mArmed{false};
    CNamedElement mReadOut;
    int32_t mReadOutDeck = INT32_MIN;  // the deck the name was made for; none yet
};
