// The deck that shares a side of a four-deck controller with another (0 with 2, 1 with 3): the
// controller's layers. Any thread.
#pragma once

#include <cstdint>

// The other deck of the same side while a connected controller has four decks; -1 otherwise, and
// for decks outside 0..3.
int32_t GetLayerPartnerDeck(int32_t deck);
