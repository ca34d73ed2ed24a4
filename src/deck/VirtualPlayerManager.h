// CVirtualPlayerManager: the player-manager interface shared by the deck manager and the sample
// player manager. Everything bound to one deck or slot reaches, by player index, its engine, song,
// buffer, reader, overview and GUI bindings through it. GetDecoder is called without a lock, on the
// audio thread too; the rest belongs to the GUI thread.
#pragma once

#include <cstdint>
#include <memory>

class CAutoLoopManager;
class CBufferReader;
class CGUIBeatBuffer;
class CGUIBuffer;
class CGUIElement;
class CGUIKnob;
class COverviewFiller;
class CScratchDynBuffer;
class CSongInfo;
class CSongOverview;
class CTurntableDecoder;

// Two 64-bit values and a byte per player, for the beat sync.
struct CDeckSyncPool {
    explicit CDeckSyncPool(int32_t players)
        : count(players), first(new int64_t[players]()), second(new int64_t[players]()), flags(new uint8_t[players]()) {}
    int32_t count;
    std::unique_ptr<int64_t[]> first;
    std::unique_ptr<int64_t[]> second;
    std::unique_ptr<uint8_t[]> flags;
};

class CVirtualPlayerManager {
public:
    virtual ~CVirtualPlayerManager() = default;
    // That player's decoder, or null.
    virtual CTurntableDecoder* GetDecoder(int32_t index) = 0;

    // Stores (and reads back) the sync values of player i; nothing outside the pool.
    void SetSyncPoolEntry(int32_t i, int64_t a, int64_t b, uint8_t flag);
    bool GetSyncPoolEntry(int32_t i, int64_t& a, int64_t& b, uint8_t& flag) const;

    // The bindings; the base holds none (its setters do nothing).
    virtual void SetBeatStripElement(int32_t, CGUIBeatBuffer*) {}
    virtual void SetWaveformElement(int32_t, CGUIBuffer*) {}
    virtual CGUIBuffer* GetWaveformElement(int32_t) { return nullptr; }
    virtual void SetSpareElement(int32_t, CGUIElement*) {}
    virtual CGUIElement* GetSpareElement(int32_t) { return nullptr; }
    virtual CGUIElement* GetPadElement(int32_t) { return nullptr; }
    virtual CGUIElement* GetBufferViewElement(int32_t) { return nullptr; }
    virtual CScratchDynBuffer* GetBuffer(int32_t) { return nullptr; }
    virtual CGUIKnob* GetGainKnob(int32_t) { return nullptr; }
    virtual CGUIBeatBuffer* GetBeatStripElement(int32_t) { return nullptr; }
    virtual COverviewFiller* GetOverviewFiller(int32_t) { return nullptr; }
    virtual CGUIElement* GetTempoDisplay(int32_t) { return nullptr; }
    virtual CSongInfo* GetSong(int32_t) { return nullptr; }
    virtual CBufferReader* GetBufferReader(int32_t) { return nullptr; }
    virtual CSongOverview* GetOverview(int32_t) { return nullptr; }
    virtual CAutoLoopManager* GetAutoLoopManager(int32_t) { return nullptr; }

protected:
    std::unique_ptr<CDeckSyncPool> mSyncPool;
};
