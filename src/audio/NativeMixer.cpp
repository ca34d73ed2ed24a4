#include "audio/NativeMixer.h"

CNativeMixer* gNativeMixer = nullptr;

// The ducking faders belong to the graph, which is not built here yet: nothing to duck.
void CNativeMixer::SetTalkOverDucking(bool) {}
