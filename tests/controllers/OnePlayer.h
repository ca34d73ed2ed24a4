// A player manager of one deck engine and nothing else: no song, no loop panel. The controllers'
// elements that act on deck 0 find their engine through it.
#pragma once

#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"

class OnePlayer : public CVirtualPlayerManager {
public:
    CTurntableDecoder* GetDecoder(int32_t i) override { return i == 0 ? &deck : nullptr; }
    CSongInfo* GetSong(int32_t) override { return nullptr; }
    int32_t GetLoopPanelSelection(int32_t) override { return -1; }
    bool SelectLoopPanelSlot(int32_t, int32_t) override { return false; }
    bool CloseLoopPanel(int32_t, int32_t) override { return false; }
    CTurntableDecoder deck;
};
