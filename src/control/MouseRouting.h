// The mouse and drag routing of the central controller: the view turns every mouse, wheel and drag
// event into a call of one of these, and they decide which element of the window receives it. A
// press goes to the MIDI-learn manager first (when one exists), then to the modal element, else to
// the deepest element under the pointer that takes presses; that element then gets the drags and
// the release, wherever the pointer goes. An element that reports a press, drag, release or double
// click as handled has its default event broadcast with the modifier word (the press and drags carry
// kModifierButtonDown, the release kModifierButtonUp instead) and itself. A drag payload is followed
// over the elements that may take it (leave, enter, then over), and dropped on the one under the
// pointer, or on the modal element.
//
// The state lives in the central controller (its modal, pressed and drag-hover elements and the
// press's modifier word) and in gNoMouseButtonHeld. Points are client coordinates of the view; the
// window is the layout manager's rectangle. GUI thread only; nothing happens without the central
// controller.
#pragma once

#include <cstdint>

class CGUIDragonDrop;

// A left or right press (the view adds the right-button bit). True tells the view to capture the
// mouse.
bool HandleMouseDown(int32_t x, int32_t y, uint16_t modifiers);
// A move while captured.
void HandleMouseDrag(int32_t x, int32_t y);
// The release, also when the capture is lost (at the pointer's position then).
void HandleMouseUp(int32_t x, int32_t y);
// A left double click; true tells the view to capture the mouse.
bool HandleMouseDoubleClick(int32_t x, int32_t y, uint16_t modifiers);
// The element under the point scrolls by the step (scroll-bar lines are +8 / -8, a wheel notch
// +32 up and -32 down); its answer, false without one.
bool HandleVerticalScroll(int32_t x, int32_t y, int32_t step);
bool HandleHorizontalScroll(int32_t x, int32_t y, int32_t step);

// A drag moves over the window: the drop target under the point becomes the drag-hover element (the
// old one hears that the drag left, the new one that it entered) and hears that it moves over it.
void TrackMouseHover(CGUIDragonDrop* payload, int32_t x, int32_t y);
// Whether the drop target under the point accepts the payload.
bool QueryDropTarget(CGUIDragonDrop* payload, int32_t x, int32_t y);
// The drag ends over the window (a drop) or leaves it (no payload): the drag-hover element hears
// that the drag left; a drop inside the window goes, after the payload has given back the modal
// element it held, to the modal element, else to the drop target at the point. Its answer, false
// without a receiver.
bool HandleDrop(CGUIDragonDrop* payload, int32_t x, int32_t y);
