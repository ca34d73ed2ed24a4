/*
 * Packs cue points, loops and the track colour into fixed-size entries and reads several versions
 * of that layout. ReadMarkersPayload picks an EntryLayout by version, walks the entries and passes
 * each to StoreEntry, which skips fields the version lacks. BuildMarkersPayload writes the newest
 * layout directly, using the same value encoding. Both hold the song's marker lock while they use
 * the records.
 */
#include "metadata/MarkersPayload.h"

#include "media/SongInfo.h"
#include "metadata/TrackPayloads.h"

#include <atomic>

namespace {

// Field offsets in an entry of each version; -1 where the version lacks the field.
struct EntryLayout {
    // The start position has no offset here because it is at 0 in every version.
    int end, set, alternate, colour, type, locked;
    size_t size;
};

constexpr EntryLayout kLayout25{5, 10, 11, 16, 20, 21, 22};
constexpr EntryLayout kLayout23{5, 10, 11, 16, 20, -1, 21};
constexpr EntryLayout kLayout22{5, 10, -1, 11, 15, -1, 16};
constexpr EntryLayout kLayout14{-1, -1, -1, 5, 9, -1, 10};

void StoreEntry(CSongMarker& record, const uint8_t* entry, const EntryLayout& layout, bool merge) {
    // When merging, only the fields found in the layout are overwritten and the rest of the record
    // stays.
    if (!merge) record.Reset();
    record.mStart = ReadMarkerValue(entry);
    if (layout.end >= 0) record.mEnd = ReadMarkerValue(entry + layout.end);
    if (layout.set >= 0) record.mLoopEnabled = entry[layout.set] == 1 ? 1 : 0;
    if (layout.alternate >= 0) record.mValue1 = record.mValue2 = ReadMarkerValue(entry + layout.alternate);
    record.mColour = static_cast<int32_t>(ReadSyncsafe32(entry + layout.colour));
    record.mKind = entry[layout.type];
    if (layout.locked >= 0) record.mLoopLocked = entry[layout.locked] == 1 ? 1 : 0;
}

// Read by the tag readers on their threads.
std::atomic<bool> gSortCuesChronologically{false};

}  // namespace

// Relaxed order is enough because the flag stands alone and publishes no other data.
bool SortsCuesChronologically() { return gSortCuesChronologically.load(std::memory_order_relaxed); }

void SetSortsCuesChronologically(bool on) { gSortCuesChronologically.store(on, std::memory_order_relaxed); }

void WriteMarkerValue(uint8_t* out, int32_t value) {
    const uint32_t bits = static_cast<uint32_t>(value);
    // The five bytes carry 4 + 7 + 7 + 7 + 7 = 32 bits. For example, 300 is 2 * 128 + 44 and
    // becomes 00 00 00 02 2C.
    out[0] = static_cast<uint8_t>((bits >> 28) & 0x7F);
    // -1 keeps its sign bits in the first byte: 0xF becomes 0x7F.
    if (value < 0) out[0] |= 0x70;
    out[1] = static_cast<uint8_t>((bits >> 21) & 0x7F);
    out[2] = static_cast<uint8_t>((bits >> 14) & 0x7F);
    out[3] = static_cast<uint8_t>((bits >> 7) & 0x7F);
    out[4] = static_cast<uint8_t>(bits & 0x7F);
}

int32_t ReadMarkerValue(const uint8_t* b) {
    // The shift by 28 pushes out all but the low four bits of the first byte, so the 0x7F of a
    // negative value turns back into 0xF and five 7F bytes give -1.
    const uint32_t bits = static_cast<uint32_t>(b[0]) << 28 | (b[1] & 0x7Fu) << 21 | (b[2] & 0x7Fu) << 14 |
                          (b[3] & 0x7Fu) << 7 | (b[4] & 0x7Fu);
    return static_cast<int32_t>(bits);
}

std::vector<uint8_t> BuildMarkersPayload(CSongInfo& song) {
    std::vector<uint8_t> payload(kMarkersPayloadSize, 0);
    WriteSyncsafe32(payload.data(), kMarkersWrittenCount);
    // The decks change the records while the writer copies them: under the song's marker lock.
    CLockGuard records(song.GetMarkerLock());
    for (uint32_t i = 0; i < kMarkersWrittenCount; ++i) {
        // Entries 0 to 4 are cue slots; entry 5 is loop 0 and entry 13 is loop 8.
        const CSongMarker* record = i < 5 ? song.GetCueRecord(static_cast<int32_t>(i))
                                          : song.GetLoopRecord(static_cast<int32_t>(i - 5));
        uint8_t* entry = payload.data() + 4 + kMarkersEntrySize * i;
        WriteMarkerValue(entry, record->mStart);
        WriteMarkerValue(entry + 5, record->mEnd);
        entry[10] = record->mLoopEnabled != 0 ? 1 : 0;
        WriteMarkerValue(entry + 11, record->mValue1);
        WriteSyncsafe32(entry + 16, static_cast<uint32_t>(record->mColour));
        entry[20] = record->mKind;
        entry[21] = record->mLoopLocked != 0 ? 1 : 0;
    }
    // The colour follows the last entry, at 4 + 22 * 14 = 312, and fills the final 4 of the 316
    // bytes.
    WriteSyncsafe32(payload.data() + 4 + kMarkersEntrySize * kMarkersWrittenCount, static_cast<uint32_t>(song.mColour));
    return payload;
}

bool ReadMarkersPayload(CSongInfo& song, const uint8_t* payload, size_t length, uint8_t major, uint8_t minor,
                        bool merge) {
    const EntryLayout* layout = nullptr;
    const bool oldest = major == 1 && minor == 4;
    if (major == 2 && minor == 5)
        layout = &kLayout25;
    else if (major == 2 && minor == 3)
        layout = &kLayout23;
    else if (major == 2 && minor == 2)
        layout = &kLayout22;
    else if (oldest)
        layout = &kLayout14;
    if (!layout || length < 4) return false;

    const uint32_t count = ReadSyncsafe32(payload);
    size_t at = 4;
    int32_t loops = 0, cues = 0;
    // A deck may read or change the records meanwhile: under the song's marker lock, left before
    // the sort, which announces the change.
    song.GetMarkerLock().Lock();
    // `at` never passes `length`, so the subtraction cannot wrap: it starts at 4 with at least 4
    // bytes present and moves only over whole entries. A count larger than the payload stops at
    // the last whole entry.
    for (uint32_t i = 0; i < count && length - at >= layout->size; ++i, at += layout->size) {
        const uint8_t* entry = payload + at;
        CSongMarker* record = nullptr;
        if (oldest) {
            // Version 1.4 entries all go to cue slots in file order, whatever their type byte
            // says.
            record = song.GetCueRecord(static_cast<int32_t>(i));
        } else if (entry[layout->type] == 3) {
            record = loops < CSongInfo::kLoopCount ? song.GetLoopRecord(loops) : song.GetCueRecord(loops - 10);
            ++loops;
        } else {
            // Cues and loops are counted separately, so a loop between two cues leaves no gap in
            // the cue slots.
            record = song.GetCueRecord(cues++);
        }
        if (record) StoreEntry(*record, entry, *layout, merge);
    }
    song.GetMarkerLock().Unlock();
    // Version 1.4 cues are sorted even when the setting is off.
    if (oldest || SortsCuesChronologically()) song.SortCues();
    // The colour is optional: a payload that ends after its entries leaves the song's colour
    // alone.
    if (length - at >= 4 && at <= length) song.SetTrackColour(static_cast<int32_t>(ReadSyncsafe32(payload + at)));
    song.mMarkersRead = true;
    return true;
}
