// CVirtualPlayerManager: access to the players (decks or sample-player slots) by index. Called
// without a lock, on the audio thread too.
#pragma once

#include <cstdint>

class CTurntableDecoder;

class CVirtualPlayerManager {
public:
    virtual ~CVirtualPlayerManager() = default;
    // That player's decoder, or null.
    virtual CTurntableDecoder* GetDecoder(int32_t index) = 0;
};
