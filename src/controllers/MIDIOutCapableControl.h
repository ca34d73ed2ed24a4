// CMIDIOutCapableControl: the part of a GUI control that MIDI outputs can show (buttons, knobs,
// sliders, level meters, containers). A preset's output mapping that names the control binds it; the
// control, whenever what it shows changes, sets the output state it asks for and, while bound and
// while the MIDI manager exists, posts kMIDIOutCapableControlChanged, on which the output mapping
// takes that state and reads the control's value. The base has nothing to show.
//
// Before any part of a control is destroyed it leaves the MIDI managers' tables (LeaveMIDIMappings,
// under their locks), so no MIDI thread reaches it afterwards; whoever deletes a control calls it
// first, and the destructors call it as a last resort. GUI thread.
#pragma once

#include <cstdint>

class CMIDIOutCapableControl {
public:
    CMIDIOutCapableControl() = default;
    // Leaves the tables if it has not yet; kMIDIOutCapableControlChanged carries the part's own
    // address, so none may be delivered after it.
    virtual ~CMIDIOutCapableControl();
    CMIDIOutCapableControl(const CMIDIOutCapableControl&) = delete;
    CMIDIOutCapableControl& operator=(const CMIDIOutCapableControl&) = delete;

    // Sets the requested state for the control's kind and look and, when bound and the MIDI manager
    // exists, posts kMIDIOutCapableControlChanged with the part as both arguments (the argument is
    // the state asked for at binding, or 0). The base does nothing.
    virtual void RequestMIDIOutput(int32_t) {}
    // The value to send for one step (0 to 127): a multi-value output asks steps 0 to count - 1 with
    // the count, a controller-change output step 0 of 0. The base answers 0.
    virtual uint8_t GetMIDIOutputValue(int32_t, int32_t) { return 0; }
    // Takes the control out of every MIDI input and output table, under their locks. Once.
    virtual void LeaveMIDIMappings();

    // A MIDI output mapping shows the control.
    bool mMIDIOutputBound = false;
    // The output state the control asks for (0 On, 1 Off, 2 Flashing, 3 Dim, 4 CCValue, 5
    // CCIntValue, 6 MultiValue).
    int32_t mRequestedState = 1;

protected:
    bool mLeftMIDIMappings = false;
};
