#include "deck/DeckManager.h"

CDeckManager* gDeckManager = nullptr;

CTurntableDecoder* CDeckManager::GetDecoder(int32_t index) {
    if (index < 0 || index >= mDeckCount || index >= kMaxDecks) return nullptr;
    return mDecoders[index].load(std::memory_order_acquire);
}
