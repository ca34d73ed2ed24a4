/*
 * Fills an entry with a song's values, one field id at a time, and tells whether one field differs
 * between an entry and a song. The copy chooses per field between display text and stored bytes.
 * The comparison chooses its rule by the type of the field id: StoredLength bounds the bytes, then
 * texts go through CompareUnits and numbers through Load and a subtraction. Only zero against
 * nonzero is dependable in the result, because its sign does not always order the values.
 */
#include "media/SongEntryData.h"

#include "media/SongInfo.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

CSongEntryData::CSongEntryData() = default;
CSongEntryData::~CSongEntryData() = default;

bool CSongEntryData::CopyFromSongInfo(CSongInfo* song) {
    if (!song) return false;
    auto text = [](const std::u16string& value) { return value.empty() ? nullptr : value.c_str(); };
    // The local string owns a terminated buffer that stays valid through the call below.
    const std::u16string folder(song->GetFolder());
    SetFieldData(kFieldLocation, folder.empty() ? nullptr : folder.c_str(), false);
    SetFieldData(kFieldPath, text(song->GetPath()), false);
    SetFieldData(kFieldFileName, song->HasPath() ? song->GetFileNamePointer() : nullptr, false);

    auto copyText = [&](int32_t id) { SetFieldData(id, song->GetFieldText(id), false); };
    auto copyBytes = [&](int32_t id) { SetFieldData(id, song->GetFieldData(id), false); };
    for (int32_t id : {kFieldTitle, kFieldArtist, kFieldAlbum, kFieldGenre, kFieldLength, kFieldBitrate,
                       kFieldGrouping, kFieldRemixer, kFieldLabel, kFieldComposer})
        copyText(id);
    copyBytes(kFieldCommentLanguage);
    for (int32_t id : {kFieldCommentDescriptor, kFieldComment, kFieldSampleRate, kFieldKey, kFieldYear, kFieldVideoName})
        copyText(id);
    copyBytes(kFieldPromoTrackId);
    copyBytes(kFieldPromoReleaseId);
    copyText(kFieldSize);

    // Unlike the fields above, a missing rounded tempo or a tempo of 0 makes no call at all, so
    // the entry keeps the value it had.
    if (const char16_t* rounded = song->GetFieldText(kFieldBpmRounded)) SetFieldText(kFieldBpmRounded, rounded, false);
    if (song->mTempo != 0.0) SetFieldData(kFieldBpm, &song->mTempo, false);
    return true;
}

namespace {

template <class T>
T Load(const void* bytes) {
    // Copying the bytes avoids any demand on the alignment of the stored value.
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

template <class Unit>
int CompareUnits(const void* a, const void* b, uint32_t lengthA, uint32_t lengthB) {
    // Both are stored terminated; the lengths only keep the walk inside the stored bytes.
    const uint32_t unitsA = lengthA / sizeof(Unit), unitsB = lengthB / sizeof(Unit);
    // A unit past the stored length reads as 0, so the loop ends even without a terminator. "ab"
    // against "abc" gives -1 at i = 2, where 0 meets 'c'.
    for (uint32_t i = 0;; ++i) {
        const Unit x = i < unitsA ? Load<Unit>(static_cast<const Unit*>(a) + i) : Unit{0};
        const Unit y = i < unitsB ? Load<Unit>(static_cast<const Unit*>(b) + i) : Unit{0};
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

int TruncatedDifference(double difference) {
    // NaN fails both range tests below and would reach the cast, which is undefined for it and for
    // values outside int. In range, -1.5 becomes -1 and 0.9 becomes 0.
    if (std::isnan(difference)) return -1;
    if (difference >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (difference <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(difference);
}

// The bytes of a field's value: its stored length, or for a text the entry made rather than stored
// (a song's whole path) the text up to its terminator.
uint32_t StoredLength(int32_t id, CEntry* entry, const void* value) {
    // A length of 0 is measured only for wide text: "abc" gives (3 + 1) * 2 = 8 bytes, terminator
    // included.
    const uint32_t length = entry->GetFieldStore().GetFieldLength(id);
    if (length != 0 || GetEntryFieldType(id) != kEntryTypeWideText) return length;
    return static_cast<uint32_t>((std::char_traits<char16_t>::length(static_cast<const char16_t*>(value)) + 1) * 2);
}

}  // namespace

int CompareFieldValues(int32_t id, CEntry* entry, CEntry* song) {
    const void* a = entry ? entry->GetFieldData(id) : nullptr;
    const void* b = song ? song->GetFieldData(id) : nullptr;
    if (!a && !b) return 0;
    // A value missing on either side gives -1, so swapping the arguments does not flip the sign.
    if (!a || !b) return -1;
    const uint32_t lengthA = StoredLength(id, entry, a);
    const uint32_t lengthB = StoredLength(id, song, b);
    switch (GetEntryFieldType(id)) {
        case kEntryTypeWideText: return CompareUnits<char16_t>(a, b, lengthA, lengthB);
        case kEntryTypeNarrowText: return CompareUnits<uint8_t>(a, b, lengthA, lengthB);
        case kEntryTypeInt32:
        case kEntryTypeDateTime:
        case kEntryTypeDate:
        case kEntryTypeTime:
        case kEntryTypeDuration:
            // Little-endian storage: the first four bytes are the low 32 bits of the 64-bit types.
            return static_cast<int>(Load<uint32_t>(a) - Load<uint32_t>(b));
        case kEntryTypeFloat: {
            const float x = Load<float>(a), y = Load<float>(b);
            // NaN minus NaN is NaN, which would report two NaN values as different on every
            // comparison.
            if (std::isnan(x) && std::isnan(y)) return 0;
            return TruncatedDifference(static_cast<double>(x) - static_cast<double>(y));
        }
        case kEntryTypeDouble: {
            const double x = Load<double>(a), y = Load<double>(b);
            if (std::isnan(x) && std::isnan(y)) return 0;
            return TruncatedDifference(x - y);
        }
        default: return -1;
    }
}
