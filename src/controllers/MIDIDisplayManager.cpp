/*
 * Maps a controller's model id to its display manager and holds two helpers for such managers. A
 * record is first defined, then its value bytes are set, which flags it on a change, and Collect
 * moves flagged records into a batch until the budget runs out. The song helper takes its
 * reference on construction and gives it back on destruction, so it belongs on the stack of one
 * refresh pass.
 */
#include "controllers/MIDIDisplayManager.h"

#include "controllers/MIDIDirectDisplayManagers.h"
#include "controllers/MIDIMixDeckDisplayManager.h"
#include "core/TextUtils.h"
#include "deck/DeckManager.h"
#include "media/EntryData.h"
#include "media/SongInfo.h"

std::unique_ptr<CMIDIDisplayManager> MakeMIDIDisplayManager(int32_t modelId, CMIDIOutputManager& output) {
    switch (modelId) {
        case 850:
            return std::make_unique<CMIDIMixDeckExpressDisplayManager>(output);
        case 851:
        case 852:
            return std::make_unique<CMIDIMixDeckDisplayManager>(output, modelId);
        case 866:
            return std::make_unique<CMIDISB2DisplayManager>(output);
        case 873:
            return std::make_unique<CMIDIMixtrackPro4DisplayManager>(output);
        case 877:
            return std::make_unique<CMIDI202DisplayManager>(output);
        default:
            return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Cached records

CDisplayRecordCache::CDisplayRecordCache(size_t count)
    : mCount(count), mRecords(new MIDIOutRecord[count]()), mDirty(new std::atomic<uint8_t>[count]) {
    // Flags start set, so the first Collect sends each defined record even if its value never
    // changed.
    for (size_t i = 0; i < count; ++i) mDirty[i].store(1, std::memory_order_relaxed);
}

// Leaves the dirty flag alone; a caller that alters a live record marks it afterwards, as
// SetMessage does.
void CDisplayRecordCache::Define(size_t index, uint8_t status, uint8_t control, uint8_t value) {
    const uint8_t bytes[3] = {status, control, value};
    mRecords[index] = MIDIOutRecord::Of(bytes, 3);
}

void CDisplayRecordCache::DefinePair(size_t index, uint8_t status, uint8_t firstControl, uint8_t secondControl) {
    const uint8_t bytes[6] = {status, firstControl, 0, status, secondControl, 0};
    mRecords[index] = MIDIOutRecord::Of(bytes, 6);
}

// The offset counts from the status byte and is not checked: 2 is the first message's value, 5 the
// second's in a pair.
void CDisplayRecordCache::SetValue(size_t index, uint8_t value, size_t at) {
    uint8_t& byte = mRecords[index].bytes[at];
    if (byte == value) return;
    byte = value;
    MarkDirty(index);
}

void CDisplayRecordCache::SetMessage(size_t index, uint8_t status, uint8_t control, uint8_t value) {
    MIDIOutRecord& record = mRecords[index];
    if (record.length == 3 && record.bytes[0] == status && record.bytes[1] == control && record.bytes[2] == value) return;
    Define(index, status, control, value);
    MarkDirty(index);
}

// Bits above the fourteenth are dropped: 1000 gives 7 and 104, as 7 * 128 + 104 = 1000.
void CDisplayRecordCache::Set14Bit(size_t index, int32_t value) {
    SetValue(index, static_cast<uint8_t>((value >> 7) & 0x7F), 2);
    SetValue(index, static_cast<uint8_t>(value & 0x7F), 5);
}

void CDisplayRecordCache::MarkAllDirty() {
    for (size_t i = 0; i < mCount; ++i) MarkDirty(i);
}

void CDisplayRecordCache::Collect(MIDIOutRecordList& out, int32_t& budget, bool all) {
    for (size_t i = 0; i < mCount && budget > 0; ++i) {
        if (!(all || IsDirty(i)) || mRecords[i].length == 0) continue;
        // Cleared before the copy, so a mark arriving from another thread in between survives and
        // the record is sent again.
        ClearDirty(i);
        out.push_back(mRecords[i]);
        --budget;
    }
}

// ---------------------------------------------------------------------------------------------
// A deck's song

CDisplayDeckSong::CDisplayDeckSong(int32_t deck) {
    CDeckManager* decks = gDeckManager;
    CDeck* owner = decks ? decks->GetDeck(deck) : nullptr;
    mSong = owner ? owner->AcquireSong() : nullptr;
    if (!mSong) return;
    mLengthMs = mSong->GetLengthMs();
    // A song implies a deck manager, so no second null test is needed.
    mPositionMs = decks->GetDeckReaderPositionMs(deck);
}

CDisplayDeckSong::~CDisplayDeckSong() {
    if (mSong) mSong->Release();
}

std::string CDisplayDeckSong::Latin1Field(int32_t field) const {
    if (!mSong) return {};
    std::u16string text = mSong->CopyFieldText(field < 0 ? kFieldPath : field);
    if (field < 0) {
        // A path without a slash is kept whole.
        const size_t slash = text.find_last_of(u'/');
        if (slash != std::u16string::npos) text.erase(0, slash + 1);
    }
    return Latin1FromWideText(text);
}
