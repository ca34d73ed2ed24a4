/*
 * Carries a control through its MIDI life: it announces itself on the message bus when built,
 * answers what MIDI learn asks of it, and leaves the MIDI manager's tables before it goes. Learn
 * state sits in five flags, and AssignedFlagFor alone maps a modifier word to one of them, so
 * SetMidiAssigned and GetMidiAssignedForModifiers agree. Deleting through DeleteGUIElement makes a
 * control leave the tables before its destructors start.
 */
#include "gui/GUIMIDIAssignableControl.h"

#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "gui/InputState.h"

namespace {

// The class has two bases, so a receiver must cast the number back to this exact type; another
// type could give a wrong address.
intptr_t AsArgument(CGUIMIDIAssignableControl* control) { return reinterpret_cast<intptr_t>(control); }

}  // namespace

// This runs before a derived constructor's body, so a listener may keep the pointer but must not
// call the pure virtual OnMidiValue yet.
CGUIMIDIAssignableControl::CGUIMIDIAssignableControl() {
    BroadcastMessage(kRegisterGUIMIDIAssignableControl, AsArgument(this), AsArgument(this));
}

CGUIMIDIAssignableControl::~CGUIMIDIAssignableControl() {
    CGUIMIDIAssignableControl::LeaveMIDIMappings();
    BroadcastMessage(kDeregisterGUIMIDIAssignableControl, AsArgument(this), AsArgument(this));
}

void CGUIMIDIAssignableControl::LeaveMIDIMappings() {
    if (mLeftMIDIMappings) return;
    // Set even when there is no manager, so the destructor's call after DeleteGUIElement does
    // nothing.
    mLeftMIDIMappings = true;
    if (gMIDIManager) gMIDIManager->ForgetControl(this, this);
}

void DeleteGUIElement(CGUIElement* element) {
    // Leaving comes before delete because the derived class's OnMidiValue is already gone when the
    // base destructor runs. A null element passes through: the cast gives null and delete ignores
    // it.
    if (auto* part = dynamic_cast<CMIDIOutCapableControl*>(element)) part->LeaveMIDIMappings();
    delete element;
}

bool CGUIMIDIAssignableControl::OnMidiRelative(int32_t, int32_t, int32_t, int32_t) { return false; }

bool CGUIMIDIAssignableControl::AcceptsMidiMessage(int32_t kind, uint16_t modifiers) {
    if (modifiers != 0 && !(modifiers & kModifierCtrl)) return false;
    if (kind == kMidiControlChange || kind == kMidiPitchBend) return true;
    // A nonzero word that gets this far contains ctrl.
    return kind == kMidiNoteOn && modifiers != 0;
}

bool CGUIMIDIAssignableControl::IsMidiAssignableType(int32_t kind) {
    return kind == kMidiNoteOn || kind == kMidiControlChange || kind == kMidiPitchBend;
}

bool CGUIMIDIAssignableControl::AcceptsModifiers(uint16_t modifiers) {
    return modifiers == 0 || (modifiers & kModifierCtrl);
}

bool CGUIMIDIAssignableControl::MidiControlAt(int32_t x, int32_t y, CGUIMIDIAssignableControl*& control,
                                              bool visibleOnly) {
    CGUIElement* shown = GetMidiLearnElement();
    if (!shown || !shown->HitTest(x, y)) return false;
    if (visibleOnly && (!shown->IsVisible() || !shown->IsAttached())) return false;
    control = this;
    return true;
}

void CGUIMIDIAssignableControl::GetMidiRect(CBigRect& rect) {
    CGUIElement* shown = GetMidiLearnElement();
    rect = shown ? shown->GetRect() : GetRect();
}

void CGUIMIDIAssignableControl::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                                   const std::u16string_view* values) {
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"midi_assign") {
            mMidiAssignable = IsTrueAttribute(values[i]);
            mMidiLearnPassesClicks = values[i] == u"ignore";
        } else if (names[i] == u"midi_forward") {
            // The copy adds the terminator that a string_view does not promise. An empty value is
            // stored as an empty name, which differs from no name.
            SetMidiForwardName(std::u16string(values[i]).c_str());
        } else if (names[i] == u"thread_safe") {
            mThreadSafe = IsTrueAttribute(values[i]);
        }
    }
}

bool CGUIMIDIAssignableControl::*CGUIMIDIAssignableControl::AssignedFlagFor(uint16_t modifiers) {
    const bool ctrl = modifiers & kModifierCtrl;
    const bool alt = modifiers & kModifierAlt;
    // Ctrl is tested before shift, so ctrl with shift uses the ctrl flag.
    if (ctrl && alt) return &CGUIMIDIAssignableControl::mAssignedCtrlAlt;
    if (ctrl) return &CGUIMIDIAssignableControl::mAssignedCtrl;
    if (alt) return &CGUIMIDIAssignableControl::mAssignedAlt;
    if (modifiers & kModifierShift) return &CGUIMIDIAssignableControl::mAssignedShift;
    return &CGUIMIDIAssignableControl::mAssignedNone;
}

void CGUIMIDIAssignableControl::SetMidiAssigned(bool assigned, uint16_t modifiers) {
    this->*AssignedFlagFor(modifiers) = assigned;
    PostBusMessage(HasMidiAssignment() ? kAssignedControlToMIDIInput : kUnassignedControlFromMIDIInput,
                   AsArgument(this), AsArgument(this));
}

bool CGUIMIDIAssignableControl::HasMidiAssignment() const {
    return mAssignedNone || mAssignedCtrl || mAssignedCtrlAlt || mAssignedAlt || mAssignedShift;
}

uint16_t CGUIMIDIAssignableControl::GetMidiAssignedForModifiers(uint16_t modifiers) const {
    // With the flag set 0x1234 gives 0x1201, with it clear 0x1200.
    return static_cast<uint16_t>((modifiers & 0xFF00) | (this->*AssignedFlagFor(modifiers) ? 1 : 0));
}

void CGUIMIDIAssignableControl::SetMidiForwardName(const char16_t* name) {
    mHasMidiForwardName = name != nullptr;
    mMidiForwardName.assign(name ? name : u"");
}

void CGUIMIDIAssignableControl::SendControlEvent(uint16_t modifiers, intptr_t argument) {
    const int32_t event = GetEventForModifiers(modifiers);
    if (mThreadSafe)
        BroadcastMessage(event, argument, AsArgument(this));
    else
        PostBusMessage(event, argument, AsArgument(this));
}
