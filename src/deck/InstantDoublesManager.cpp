#include "deck/InstantDoublesManager.h"

CInstantDoublesManager* gInstantDoublesManager = nullptr;

// The requests come with the decks' instant-double command; until then there is nothing to apply.
void ApplyPendingInstantDoubles() {}
