/*
 * Keeps a deck's loop length in beats and passes it to the playback engine, which is fetched anew
 * for each request. Each change to the engine's loop is followed by a posted kUpdateLoopPanel, so
 * the panel hears of it afterwards.
 */
#include "deck/AutoLoopManager.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"

#include <algorithm>

CAutoLoopManager::CAutoLoopManager(int32_t deck, CVirtualPlayerManager* deckManager) {
    mDeckId = deck;
    mDeckSet = 0;
    mPlayerManager = deckManager;
}

void CAutoLoopManager::PostPanelUpdate() {
    PostBusMessage(kUpdateLoopPanel, mDeckId, reinterpret_cast<intptr_t>(this));
}

void CAutoLoopManager::ApplyAutoLoop() {
    if (CTurntableDecoder* engine = GetDecoder()) engine->AutoLoop(mLength);
    // The panel of the deck of this index closes whichever player manager the component names.
    if (gDeckManager) gDeckManager->CloseLoopPanel(mDeckId, 0);
    PostPanelUpdate();
}

void CAutoLoopManager::ExitLoop() {
    if (CTurntableDecoder* engine = GetDecoder()) engine->SetLoopActive(false, false);
    PostPanelUpdate();
}

void CAutoLoopManager::Reapply() {
    if (GetDecoder()) ApplyAutoLoop();
}

void CAutoLoopManager::ScaleLoopLength(double factor) {
    CTurntableDecoder* engine = GetDecoder();
    if (!engine) return;
    const double current = engine->GetLoopBeats();
    const double scaled = current * factor;
    // The engine's loop length is the base; mLength serves only when that gives 0. Doubling 32
    // beats gives 64: mLength stays 32 and the engine is left alone. Halving a stored 4 with no
    // engine length stores 2 and starts no loop.
    mLength = std::clamp(scaled != 0.0 ? scaled : mLength * factor, kMinLength, kMaxLength);
    if (scaled >= kMinLength && scaled <= kMaxLength) {
        engine->AutoLoop(scaled);
        PostPanelUpdate();
    }
}

bool CAutoLoopManager::IsLoopActive() {
    CTurntableDecoder* engine = GetDecoder();
    return engine && engine->IsLoopActive() && engine->GetLoopBeats() > 0.0;
}
