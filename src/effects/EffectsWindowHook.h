// What the effect slots need of the main window, which the effects cannot reach themselves: the
// application installs the hook at start-up and removes it at teardown; without it (or without one
// of its functions) each step does nothing and each question answers false or 0.
//
// The slots call it from their control threads (the GUI thread, or the MIDI thread for a
// controller's input): the application applies what touches an element on the GUI thread, at once
// when called there, else at its next frame tick.
//
// The effect menu's tree is the menu element's node type; the slots hold it as an opaque pointer
// made, filled and deleted here, and hand it to the menu as the pointer value of
// kEffectMenuPopulate.
#pragma once

#include <cstdint>
#include <string>

struct EffectsWindowHook {
    // Lights or darkens the named button when its state differs.
    void (*setButtonOn)(const char16_t* name, bool on) = nullptr;
    // Whether the named button is on (false without it).
    bool (*isButtonOn)(const char16_t* name) = nullptr;
    // Moves the named knob to a scaled value.
    void (*setKnobScaledValue)(const char16_t* name, float value) = nullptr;
    // The named button disabled (with the tooltip text, empty for none) or enabled again.
    void (*setButtonDisabled)(const char16_t* name, bool disabled, const char16_t* text) = nullptr;
    // The connected controller's model number (0 without one).
    int32_t (*connectedModel)() = nullptr;
    // The effect menu's tree: a new empty root; its children replaced by one per name, with the ids
    // 1 .. count; and its deletion.
    void* (*newMenuRoot)() = nullptr;
    void (*fillMenu)(void* root, const std::u16string* names, int32_t count) = nullptr;
    void (*deleteMenuRoot)(void* root) = nullptr;
};

// Installs the hook (null removes it). The application's start-up and teardown, GUI thread.
void SetEffectsWindowHook(const EffectsWindowHook* hook);
const EffectsWindowHook* GetEffectsWindowHook();
