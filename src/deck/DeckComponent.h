// CDeckComponent: the small base through which anything that belongs to one deck or one
// sample-player slot (display elements, the per-deck helpers) finds its player: the player manager
// (the deck manager, or the sample player's), the player index within it and the deck set. Elements
// take the three from their layout attributes. GUI thread.
#pragma once

#include <cstdint>
#include <string_view>

class CBufferReader;
class CSongInfo;
class CTurntableDecoder;
class CVirtualPlayerManager;

class CDeckComponent {
public:
    CDeckComponent() = default;
    virtual ~CDeckComponent() = default;

    virtual void SetDeckId(int32_t id) { mDeckId = id; }
    virtual void SetDeckSet(int32_t set) { mDeckSet = set; }
    // The player's song; null without a player manager.
    virtual CSongInfo* GetSong();
    // "virtual_player_manager" ("gDeckManager" or "gSamplePlayerManager"), "deck_id" (decimal) and
    // "deck_set" (the deck sets by name), compared exactly, later pairs winning; other names are
    // ignored. A component still without a player manager is then bound to the deck manager.
    virtual void ParseLayoutAttributes(int32_t count, const std::u16string_view* names,
                                       const std::u16string_view* values);

    // The player's playback engine; without a player manager the deck manager's engine of the deck
    // id (null without a deck manager).
    CTurntableDecoder* GetDecoder();
    // The player's current reader; null without a player manager.
    CBufferReader* GetBufferReader();

    int32_t mDeckId = -1;
    int32_t mDeckSet = 0;
    CVirtualPlayerManager* mPlayerManager = nullptr;  // not owned
};
