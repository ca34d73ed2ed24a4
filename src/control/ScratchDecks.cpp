// The central controller's handling of song changes, loop selection, auto advance and the per-deck
// options.
#include "control/Scratch.h"

bool CScratch::OnDeckMessage(int32_t, intptr_t, intptr_t, bool&) { return false; }

CSongInfo* CScratch::LoadPreviousSongOnDeck(int32_t) { return nullptr; }
CSongInfo* CScratch::LoadNextSongOnDeck(int32_t) { return nullptr; }
