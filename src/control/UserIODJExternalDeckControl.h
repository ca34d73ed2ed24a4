// CUserIODJExternalDeckControl: the control of an external deck connected to the program. So far the
// deck id and the player manager it was made for; the deck manager owns it by a shared pointer that
// the connect and disconnect messages replace, and the audio callback uses it for a block. Made and
// destroyed off the audio thread.
#pragma once

#include <cstdint>

class CVirtualPlayerManager;

class CUserIODJExternalDeckControl {
public:
    CUserIODJExternalDeckControl(int32_t deck, CVirtualPlayerManager* manager) : mDeckId(deck), mManager(manager) {}

    const int32_t mDeckId;
    CVirtualPlayerManager* const mManager;  // not owned
};
