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
    // The saved-loop slot selected on player i: 0..9 the song's loop records, 10 and above its cue
    // records, -1 none. A deck's selection is its loop-panel selection, where 9 also means the panel
    // is closed. Read by the audio thread too.
    virtual int32_t GetLoopPanelSelection(int32_t i) = 0;
    // Selects a slot; false when it was selected already. Only stores the value, so that a queued
    // saved loop can take over at a loop end on the audio thread.
    virtual bool SelectLoopPanelSlot(int32_t i, int32_t slot) = 0;
    // Clears the selection: a deck closes its loop panel and its buffer's loop store follows; a
    // sample-player slot takes `value` as its play-from loop. False when the caller should post the
    // loop-panel update itself. GUI thread.
    virtual bool CloseLoopPanel(int32_t i, int32_t value) = 0;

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
