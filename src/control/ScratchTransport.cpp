// The central controller's on-screen transport panel for decks A and B and its polling tasks.
#include "control/Scratch.h"

bool CScratch::OnTransportMessage(int32_t, intptr_t, intptr_t, bool&) { return false; }
