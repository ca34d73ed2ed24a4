// CMIDIOutCapableControl: the part of a GUI control that MIDI outputs can show. A MIDI output
// mapping bound to the control marks it active; the control, when its shown value changes, has its
// output layer read the value again through the value query. The base has nothing to show. GUI
// thread; the MIDI output layer reads the value there too.
#pragma once

#include "core/MessageBus.h"

#include <cstdint>

class CMIDIOutCapableControl {
public:
    CMIDIOutCapableControl() = default;
    // kMIDIOutCapableControlChanged carries the part's own address: none may be delivered after it.
    virtual ~CMIDIOutCapableControl() { CancelPostedMessagesAbout(this); }
    CMIDIOutCapableControl(const CMIDIOutCapableControl&) = delete;
    CMIDIOutCapableControl& operator=(const CMIDIOutCapableControl&) = delete;

    // Asks the control to refresh what its outputs show (the argument is 0).
    virtual void RequestMIDIOutUpdate(int32_t) {}
    // One byte of the value to send: a multi-value output asks indexes 0 to count - 1 with the
    // count, a controller-change output index 0 with count 0. Only the low byte counts.
    virtual uint8_t GetMIDIOutValue(int32_t, int32_t) { return 0; }

    // A MIDI output mapping is bound to the control.
    bool mOutputActive = false;
    int32_t mOutputState = 1;
};
