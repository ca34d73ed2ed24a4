// CInstantDoublesManager: queued requests to copy one deck's state onto another, applied on the
// audio thread. So far the global and the audio thread's apply step.
#pragma once

class CInstantDoublesManager {};

// Not null while the manager exists.
extern CInstantDoublesManager* gInstantDoublesManager;

// Applies the queued instant-double requests. Audio thread; it only try-locks.
void ApplyPendingInstantDoubles();
