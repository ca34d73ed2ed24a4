// CGUIMIDIAssignableControl: the base of every control a MIDI controller can drive (buttons, knobs,
// sliders, containers and the displays built on them). It keeps the control listed with the MIDI
// learn manager from construction to destruction (by broadcasting its registration and its
// deregistration), remembers for which modifier combinations a MIDI input has been learned, takes
// the values of the MIDI mappings bound to it, tells which message kinds and modifiers MIDI learn may
// bind, and sends the control's events on the bus, posted or at once. Its second base lets MIDI
// outputs show the control's value.
//
// GUI thread, except that the MIDI values arrive on the thread that delivers MIDI input; from there
// a control posts its events to the GUI thread unless it is marked thread safe.
#pragma once

#include "controllers/MIDIOutCapableControl.h"
#include "gui/GUITaskElement.h"

#include <cstdint>
#include <string>
#include <string_view>

struct MIDIInputEvent;

class CGUIMIDIAssignableControl : public CGUITaskElement, public CMIDIOutCapableControl {
public:
    // MIDI message kinds (the status byte's high nibble) that MIDI learn can bind.
    static constexpr int32_t kMidiNoteOn = 9;
    static constexpr int32_t kMidiControlChange = 11;
    static constexpr int32_t kMidiPitchBend = 14;

    // Broadcasts kRegisterGUIMIDIAssignableControl with the control as both arguments.
    CGUIMIDIAssignableControl();
    // Leaves the MIDI tables if it has not yet, then broadcasts kDeregisterGUIMIDIAssignableControl
    // the same way.
    ~CGUIMIDIAssignableControl() override;

    // Takes the control out of every MIDI input and output table (under their locks) while it is
    // still whole, so that no value from the MIDI input thread and no output flush reaches it once
    // its destruction begins. Once.
    void LeaveMIDIMappings() override;

    // An absolute value from 0 to 1 of a mapping bound to the control, with the modifier word and the
    // MIDI message it came with. MIDI input thread.
    virtual void OnMidiValue(float value, uint16_t modifiers, const MIDIInputEvent* message) = 0;
    // A relative step of a mapping (direction 0 up, 1 down; the step count and two context words).
    // MIDI input thread. The base does nothing.
    virtual bool OnMidiRelative(int32_t direction, int32_t steps, int32_t context1, int32_t context2);
    // Whether MIDI learn may bind the kind under the modifiers: never under modifiers without ctrl;
    // control change and pitch bend always else; a note only with ctrl held.
    virtual bool AcceptsMidiMessage(int32_t kind, uint16_t modifiers);
    virtual bool IsMidiAssignableType(int32_t kind);
    // No modifier, or any word with ctrl.
    virtual bool AcceptsModifiers(uint16_t modifiers);
    // The control at the point for MIDI learn: the control itself when its learn element is hit
    // (and, with the visible-only flag, shown and attached).
    virtual bool MidiControlAt(int32_t x, int32_t y, CGUIMIDIAssignableControl*& control, bool visibleOnly);
    // The rectangle the learn overlay marks: its learn element's.
    virtual void GetMidiRect(CBigRect& rect);
    // The element that MIDI learn shows the control as, where the pointer learns it and its marks
    // go: the control itself, unless it has no look of its own and another element of the window
    // stands for it (a jog wheel, its deck's platter). Null while there is none.
    virtual CGUIElement* GetMidiLearnElement() { return this; }
    // Whether a learned binding replaces only the control's binding of the same message kind (note,
    // control change, pitch wheel), so that a control driven by several kinds at once (a jog wheel's
    // touch and its turn) learns each; otherwise it replaces every binding of its modifiers.
    virtual bool LearnsEachMessageKind() { return false; }

    // The control's own attributes only: `midi_assign` ("true" assignable, "ignore" lets clicks
    // through MIDI learn, anything else neither), `midi_forward` (an element name) and `thread_safe`
    // ("true"). A MIDI-assignable element class reads the element's attributes and then these.
    void ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                            const std::u16string_view* values) override;

    // Stores the flag for the word's combination (ctrl + alt, else ctrl, else alt, else shift, else
    // none) and posts kAssignedControlToMIDIInput while any combination is assigned, else
    // kUnassignedControlFromMIDIInput, with the control as both arguments.
    void SetMidiAssigned(bool assigned, uint16_t modifiers);
    bool HasMidiAssignment() const;
    // The word with its low byte replaced by the flag of the word's combination.
    uint16_t GetMidiAssignedForModifiers(uint16_t modifiers) const;
    // Null clears the name.
    void SetMidiForwardName(const char16_t* name);
    // The element that receives the values mapped to this control instead; null when none.
    const char16_t* GetMidiForwardName() const { return mHasMidiForwardName ? mMidiForwardName.c_str() : nullptr; }
    // The event of the modifier word, with the argument first and the control second: broadcast at
    // once when the control is thread safe, else posted for the next tick.
    void SendControlEvent(uint16_t modifiers, intptr_t argument);

    bool mMidiAssignable = true;
    // While MIDI learn is on, a click on the control is left to the control.
    bool mMidiLearnPassesClicks = false;
    bool mAssignedNone = false;
    bool mAssignedCtrl = false;
    bool mAssignedCtrlAlt = false;
    bool mAssignedAlt = false;
    bool mAssignedShift = false;
    // Events are broadcast on the sending thread instead of posted.
    bool mThreadSafe = false;

private:
    // The assigned flag of the word's modifier combination.
    static bool CGUIMIDIAssignableControl::*AssignedFlagFor(uint16_t modifiers);

    bool mHasMidiForwardName = false;
    std::u16string mMidiForwardName;
};

// Deletes an element of the tree: a control among its parts first leaves the MIDI tables, while the
// whole object still stands (a container's children leave when the container deletes them). GUI
// thread.
void DeleteGUIElement(CGUIElement* element);
