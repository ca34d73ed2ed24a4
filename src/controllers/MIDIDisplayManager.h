// CMIDIDisplayManager: what drives a controller's own display (deck text lines, times, tempo
// read-outs, rings, transport lamps) that a preset's output mappings cannot. A model with a display
// gets one, owned by its output manager, which refreshes it at most once per display interval, ends
// every flush with its pending records within what is left of the flush's budget, and tells it when
// the device is switched on and off.
//
// CDisplayRecordCache: the cached records most display managers work with. Every message a display
// may send is built once and kept with a dirty flag; setting a shown value compares it with the
// value byte in the record and marks the record dirty only when it changed, so an unchanged display
// sends nothing.
//
// CDisplayDeckSong: the song of a deck held by a reference while a display reads it on the flushing
// thread, with its length and the deck's play position.
//
// Threads: Refresh and SendPending run in the output manager's flush, on the MIDI manager's worker or
// the hardware I/O thread, under the MIDI manager's output lock; hub values arrive on the GUI thread,
// UserIO inputs on the sender's thread and bus messages on the broadcaster's. What those handlers
// write for the flush is atomic; the dirty flags are atomic too, as a controller's refresh button
// marks them from the MIDI input thread.
#pragma once

#include "controllers/MIDIOutRecord.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class CMIDIOutputManager;
class CSongInfo;

class CMIDIDisplayManager {
public:
    virtual ~CMIDIDisplayManager() = default;
    // Recomputes what the display should show.
    virtual void Refresh() = 0;
    // Hands at most `budget` pending records to the output manager; `all` resends every record,
    // changed or not.
    virtual void SendPending(int32_t budget, bool all) = 0;
    virtual void OnActivate() {}
    virtual void OnDeactivate() {}
};

// The display manager of a controller table row's model id, or null for a model without one.
std::unique_ptr<CMIDIDisplayManager> MakeMIDIDisplayManager(int32_t modelId, CMIDIOutputManager& output);

class CDisplayRecordCache {
public:
    explicit CDisplayRecordCache(size_t count);

    size_t Count() const { return mCount; }
    MIDIOutRecord& Record(size_t index) { return mRecords[index]; }
    const MIDIOutRecord& Record(size_t index) const { return mRecords[index]; }
    // A short message (3 bytes) or a pair of them (6 bytes), its values 0.
    void Define(size_t index, uint8_t status, uint8_t control, uint8_t value = 0);
    void DefinePair(size_t index, uint8_t status, uint8_t firstControl, uint8_t secondControl);

    // The value byte at `at` takes the value; the record turns dirty when it changed.
    void SetValue(size_t index, uint8_t value, size_t at = 2);
    // The record becomes the three-byte message, turning dirty when it differs (an empty record
    // always does).
    void SetMessage(size_t index, uint8_t status, uint8_t control, uint8_t value);
    // A pair's two value bytes take the 14-bit value, high 7 bits in the first message.
    void Set14Bit(size_t index, int32_t value);
    uint8_t Value(size_t index, size_t at = 2) const { return mRecords[index].bytes[at]; }

    void MarkDirty(size_t index) { mDirty[index].store(1, std::memory_order_relaxed); }
    void ClearDirty(size_t index) { mDirty[index].store(0, std::memory_order_relaxed); }
    bool IsDirty(size_t index) const { return mDirty[index].load(std::memory_order_relaxed) != 0; }
    void MarkAllDirty();
    // Appends each dirty (or, with `all`, every) record that is not empty, in index order, while the
    // budget lasts; each one taken loses its flag and counts the budget down.
    void Collect(MIDIOutRecordList& out, int32_t& budget, bool all);

private:
    size_t mCount;
    std::unique_ptr<MIDIOutRecord[]> mRecords;
    std::unique_ptr<std::atomic<uint8_t>[]> mDirty;
};

class CDisplayDeckSong {
public:
    // The deck manager's song of the deck with a reference of its own (none without a deck manager
    // or a song), its length in ms and the deck's reader position in ms (0 without a song).
    explicit CDisplayDeckSong(int32_t deck);
    ~CDisplayDeckSong();
    CDisplayDeckSong(const CDisplayDeckSong&) = delete;
    CDisplayDeckSong& operator=(const CDisplayDeckSong&) = delete;

    CSongInfo* Song() const { return mSong; }
    explicit operator bool() const { return mSong != nullptr; }
    double LengthMs() const { return mLengthMs; }
    double PositionMs() const { return mPositionMs; }
    // A text field of the song (copied under the song field lock), or its file name for field -1;
    // in ISO 8859-1 with "?" for each character outside it. Empty without a song.
    std::string Latin1Field(int32_t field) const;

private:
    CSongInfo* mSong = nullptr;
    double mLengthMs = 0.0;
    double mPositionMs = 0.0;
};

// Whether more than `wait` ms have passed since `since`, on the wrapping millisecond clock.
inline bool MoreThanPassed(uint32_t now, uint32_t since, uint32_t wait) {
    return static_cast<int32_t>(now - since) > static_cast<int32_t>(wait);
}
