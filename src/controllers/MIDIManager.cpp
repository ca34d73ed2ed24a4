#include "controllers/MIDIManager.h"

CMIDIManager* gMIDIManager = nullptr;
