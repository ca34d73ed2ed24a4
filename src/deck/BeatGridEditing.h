// Editing a deck's beat grid: a marker added or removed at a time, the grid cleared or shifted, the
// edit copy kept and restored, the result saved to the song. The deck is named by its playback
// engine; the grid edited is its song's.
//
// Threads: GUI thread (the grid edit control's ids are GUI-thread ids). Each call holds the song by
// a counted reference and edits under the grid lock; the audio thread meanwhile reads the spare page.
#pragma once

class CTurntableDecoder;

// Each answers false (nothing changed) while the deck has no song or its grid has no pages.

// A marker at `seconds`, moved to a transient of the deck within 0.1 s when there is one; its tempo
// is the song's BPM.
bool AddBeatGridMarker(CTurntableDecoder* engine, double seconds);
// Removes the marker nearest to `seconds`.
bool RemoveBeatGridMarker(CTurntableDecoder* engine, double seconds);
// Removes every marker.
bool ClearBeatGrid(CTurntableDecoder* engine);
// Moves every marker by `deltaSeconds`.
bool ShiftDeckBeatGrid(CTurntableDecoder* engine, double deltaSeconds);
// The song's BPM from the grid and the song queued for its tags; nothing while the song's grid is
// locked.
bool SaveDeckBeatGrid(CTurntableDecoder* engine);

// Keeps a copy of the grid for a later restore (entering grid edit mode).
bool KeepDeckBeatGridCopy(CTurntableDecoder* engine);
// The kept copy becomes the grid again; false without one.
bool RestoreDeckBeatGridCopy(CTurntableDecoder* engine);
// Drops the kept copy.
void DropDeckBeatGridCopy(CTurntableDecoder* engine);
