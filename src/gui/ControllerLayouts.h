// The adjustments of the one layout description to each controller model: when the connected
// controller changes, the layout manager runs the adjustment of the new model, which changes a fixed
// set of named elements of the loaded tree (the audio buffer-size choices, the setup tabs, the record
// source menu, the velocity sliders' range, the crossfader options, the scratch buttons, the deck
// pads, the deck waveforms and the controller's display switches); and the filling of the two input
// routing menus when the central controller starts.
//
// Elements are found by name through gLayoutManager; a missing element (or one of another class) is
// skipped with what the step does to it, and the step's messages that name no element are still
// sent. The adjustments keep no state: what they change lives in the elements and in the shared
// waveform settings (gui/deck/GUIBuffer.h). GUI thread only.
#pragma once

#include <cstdint>
#include <string_view>

// One adjustment per controller model.
void ApplyVCI300Layout();
void ApplyNS7Layout();
void ApplyDDJS1Layout();
void ApplyNK14Layout();
void ApplyHCXLayout();
void ApplyAHDXLayout();
void ApplyTwitchLayout();
// Every model without an adjustment of its own.
void ApplyDefaultControllerLayout();
void ApplyDisconnectedLayout();
// The performance mode's waveform arrangement: each of "Buffer A" to "Buffer D" that exists takes the
// four-deck flag, redraws in full without its second display and is laid out again; both sides show
// `rows` rows of waveforms.
void UpdateBufferDisplays(bool fourDecks, int32_t rows);

// The adjustment of a controller mode message: kDisconnectedMode and each model's own, the default
// one for every other model; none for kConnectedMode and kNS6Mode (the layout manager adjusts the
// latter itself). Every model's message but kConnectedMode also shows the settings' Denon loop
// section with kDenonHCXMode and hides it otherwise. The layout manager decides when it runs.
void ApplyControllerModeLayout(int32_t modeMessage);

// Fills the named input routing menu ("Mic Routing Menu", "Aux Routing Menu"): a single choice of
// "Mix" (checked), "X-F A", "X-F B" and "Mute", widening to the left, the menu's name as its group
// name; then its own event is broadcast so that the routing is applied. A missing menu does nothing.
void SetUpRoutingMenu(std::u16string_view menuName);
