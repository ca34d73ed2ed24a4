// CInstantDoublesManager: queued requests to copy one deck's state onto another, applied on the
// audio thread; and the pending copy of an instant double, which the deck manager's load publishes
// on the GUI thread and the target deck's render takes on the audio thread.
#pragma once

#include <cstdint>

class CInstantDoublesManager {};

// Not null while the manager exists.
extern CInstantDoublesManager* gInstantDoublesManager;

// Applies the queued instant-double requests. Audio thread; it only try-locks.
void ApplyPendingInstantDoubles();

// The pending copy: one for all decks, named by deck ids (0 to 255), published whole in one atomic
// step so that a render never pairs a new flag with the engines of an older copy. A second copy
// before the next block replaces the first.
void PublishPendingCopy(int32_t sourceDeck, int32_t targetDeck);
// The target deck's render: when the pending copy names that deck, clears it and gives the source
// deck; false otherwise. Lock-free; audio thread.
bool TakePendingCopy(int32_t targetDeck, int32_t& sourceDeck);
