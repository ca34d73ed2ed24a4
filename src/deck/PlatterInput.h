// PlatterInput: the one way a controller's jog wheel (its platter) reaches a deck's playback engine,
// shared by the layout's platter elements and the decks' UserIO platter controls. The wheel is a
// virtual 33 1/3 rpm record: one revolution moves the audio by 1.8 s, divided by the deck's platter
// speed factor. Everything here writes only the engine's atomic platter inputs (hold, hold position,
// release, jog, loop-point edit) or calls its thread-safe hold operations, so any control thread
// (MIDI, HID, GUI) may call it; the engine's render block reads them on the audio thread.
#pragma once

class CTurntableDecoder;

namespace platter {

// Seconds of audio one revolution of the virtual record moves at speed factor 1.0.
inline constexpr double kRevolutionSeconds = 1.8;

// Seconds one revolution moves on this deck (the speed factor applied; 1.8 for a factor that is
// not a positive number).
double RevolutionSeconds(const CTurntableDecoder& decoder);
// The touch: the engine holds the deck at its play position (the controller platter's own hold,
// which reads the speed ring, when `ring`); a release still pending is forgotten.
void Touch(CTurntableDecoder& decoder, bool ring);
// A hold that starts without a touch (a move of an untouched wheel, a scratch mode switched on).
void StartHold(CTurntableDecoder& decoder, bool ring);
// The wheel was let go: the engine hands the deck back once the hold runs forward no faster than
// the deck (MarkReleased), or a pending hand-back is called off (ClearReleased).
void MarkReleased(CTurntableDecoder& decoder);
void ClearReleased(CTurntableDecoder& decoder);
// Ends the hold: the deck spins back up from `startFraction` of its speed over `rampTime` s.
void EndHold(CTurntableDecoder& decoder, double rampTime, double startFraction, bool ring);
// Moves the held deck's hold position by the revolutions (a scratch).
void ScratchBy(CTurntableDecoder& decoder, double revolutions);
// Bends a playing deck: the revolutions' audio is made up by a short speed change (a nudge).
void JogBy(CTurntableDecoder& decoder, double revolutions);
// Moves the loop point being edited by `ms` at the next block.
void EditLoopBy(CTurntableDecoder& decoder, double ms);
// Moves the play position by `seconds` at once (a shuttle or a shifted wheel's bend).
void ShuttleBy(CTurntableDecoder& decoder, double seconds);
// The next free place of the controller platter's speed ring; the render block reads up to it.
void PushRingSpeed(CTurntableDecoder& decoder, float speed);
// The ring is read afresh from its newest entry (a scratch mode switched on while the deck runs).
void RestartRing(CTurntableDecoder& decoder);

}  // namespace platter
