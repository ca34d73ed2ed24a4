// The effect slots' way into the main window (effects/EffectsWindowHook): their buttons and knobs by
// name through the layout manager, the connected controller's model, and the effect menus' trees.
// What touches an element runs on the GUI thread: at once when called there, else at the next frame
// tick (a task drains what other threads left).
#pragma once

// GUI thread, at start-up and at the end of the teardown.
void InstallEffectsWindowHook();
void RemoveEffectsWindowHook();
