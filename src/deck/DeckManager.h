// CDeckManager: the four decks, global gDeckManager. So far the decoder access by deck index that
// the audio engine uses on the audio thread.
#pragma once

#include "deck/VirtualPlayerManager.h"

#include <atomic>
#include <cstdint>

class CDeckManager : public CVirtualPlayerManager {
public:
    static constexpr int32_t kMaxDecks = 4;

    // Deck 0 is deck A; null for an index without a deck.
    CTurntableDecoder* GetDecoder(int32_t index) override;

    int32_t mDeckCount = kMaxDecks;
    std::atomic<CTurntableDecoder*> mDecoders[kMaxDecks] = {};
};

// Not null while the deck manager exists.
extern CDeckManager* gDeckManager;
