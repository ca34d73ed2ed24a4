#include "media/EntryData.h"

#include "core/TextUtils.h"
#include "library/NaturalText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace {

struct FieldRow {
    int32_t type;
    const char16_t* displayName;
    const char* exportName;
    const char* keyName;
};

constexpr FieldRow kFieldTable[kEntryFieldCount] = {
    /* 0 */ {kEntryTypeRaw, nullptr, nullptr, nullptr},
    /* 1 */ {kEntryTypeInt32, u"unique id", nullptr, "history_id"},
    /* 2 */ {kEntryTypeWideText, nullptr, nullptr, nullptr},
    /* 3 */ {kEntryTypeWideText, u"location", "Location", "location"},
    /* 4 */ {kEntryTypeWideText, u"filename", "Filename", "filename"},
    /* 5 */ {kEntryTypeInt32, nullptr, nullptr, "song_unique_id"},
    /* 6 */ {kEntryTypeWideText, u"song", "Name", "name"},
    /* 7 */ {kEntryTypeWideText, u"artist", "Artist", "artist"},
    /* 8 */ {kEntryTypeWideText, u"album", "Album", "album"},
    /* 9 */ {kEntryTypeWideText, u"genre", "Genre", "genre"},
    /* 10 */ {kEntryTypeWideText, u"length", "Length", "length"},
    /* 11 */ {kEntryTypeWideText, u"size", "Size", "size"},
    /* 12 */ {kEntryTypeInt32, nullptr, "ByteSize", "byte_size"},
    /* 13 */ {kEntryTypeWideText, u"bitrate", "Bitrate", "bitrate"},
    /* 14 */ {kEntryTypeWideText, u"samplerate", "Samplerate", "samplerate"},
    /* 15 */ {kEntryTypeInt32, u"bpm", nullptr, nullptr},
    /* 16 */ {kEntryTypeDouble, u"bpm", "BPM", "bpm"},
    /* 17 */ {kEntryTypeWideText, u"comment", "Comments", "comments"},
    /* 18 */ {kEntryTypeNarrowText, nullptr, nullptr, "comment_language"},
    /* 19 */ {kEntryTypeWideText, u"grouping", "Grouping", "grouping"},
    /* 20 */ {kEntryTypeWideText, u"remixer", "Remixer", "remixer"},
    /* 21 */ {kEntryTypeWideText, u"label", "Label", "label"},
    /* 22 */ {kEntryTypeWideText, u"composer", "Composer", "composer"},
    /* 23 */ {kEntryTypeWideText, u"year", "Year", "year"},
    /* 24 */ {kEntryTypeWideText, u"rating", "Rating", "rating"},
    /* 25 */ {kEntryTypeDateTime, u"added", nullptr, "date_added"},
    /* 26 */ {kEntryTypeInt32, u"track", "Track", "track"},
    /* 27 */ {kEntryTypeInt32, u"plays", "Plays", "plays"},
    /* 28 */ {kEntryTypeTime, u"start time", "StartPlayTime", "start_playtime"},
    /* 29 */ {kEntryTypeTime, u"end time", "EndPlayTime", "end_playtime"},
    /* 30 */ {kEntryTypeTime, u"song playtime", "Playtime", "playtime"},
    /* 31 */ {kEntryTypeInt32, u"deck", "Deck", "deck"},
    /* 32 */ {kEntryTypeFloat, u"% played", "PercentPlayed", "percent_played"},
    /* 33 */ {kEntryTypeBool, nullptr, nullptr, "greymarrow_track"},
    /* 34 */ {kEntryTypeInt32, u"#", nullptr, nullptr},
    /* 35 */ {kEntryTypeWideText, nullptr, nullptr, nullptr},
    /* 36 */ {kEntryTypeWideText, nullptr, nullptr, nullptr},
    /* 37 */ {kEntryTypeWideText, u"video track", nullptr, nullptr},
    /* 38 */ {kEntryTypeWideText, nullptr, "Effects", "effects"},
    /* 39 */ {kEntryTypeBool, nullptr, nullptr, nullptr},
    /* 40 */ {kEntryTypeWideText, u"period", "Period", "period"},
    /* 41 */ {kEntryTypeWideText, u"name", "ReviewName", "name"},
    /* 42 */ {kEntryTypeBool, nullptr, nullptr, nullptr},
    /* 43 */ {kEntryTypeDateTime, u"start time", "ReviewStartTime", "review_start_time"},
    /* 44 */ {kEntryTypeDateTime, u"end time", "ReviewEndTime", "review_end_time"},
    /* 45 */ {kEntryTypeDuration, u"playtime", "ReviewPlaytime", "review_playtime"},
    /* 46 */ {kEntryTypeWideText, u"location", "ReviewLocation", "review_location"},
    /* 47 */ {kEntryTypeWideText, u"comment", "ReviewComment", "review_comment"},
    /* 48 */ {kEntryTypeInt32, u"session id", nullptr, "unique_session_id"},
    /* 49 */ {kEntryTypeWideText, u"notes", "Notes", "notes"},
    /* 50 */ {kEntryTypeBool, nullptr, "ReviewThreshold", "review_threshold"},
    /* 51 */ {kEntryTypeWideText, u"key", "Key", "key"},
    /* 52 */ {kEntryTypeBool, nullptr, "RecentlyPlayed", "recently_played"},
    /* 53 */ {kEntryTypeDateTime, u"last edit", "LastEdit", "last_edit"},
    /* 54 */ {kEntryTypeDateTime, nullptr, "LastEdit", "last_edit"},
    /* 55 */ {kEntryTypeWideText, u"submit my spins ID", "UniqueSMSID", "session_id"},
    /* 56 */ {kEntryTypeDateTime, u"last submit", "LastSubmit", "last_submit"},
    /* 57 */ {kEntryTypeWideText, u"application", "Application", "application"},
    /* 58 */ {kEntryTypeInt32, u"application version", "ApplicationVersion", "application_version"},
    /* 59 */ {kEntryTypeTime, u"utc offset", "UTCOffset", "utc_offset"},
    /* 60 */ {kEntryTypeBool, nullptr, nullptr, nullptr},
    /* 61 */ {kEntryTypeInt32, nullptr, nullptr, nullptr},
    /* 62 */ {kEntryTypeWideText, nullptr, nullptr, nullptr},
    /* 63 */ {kEntryTypeWideText, nullptr, nullptr, "hardware"},
    /* 64 */ {kEntryTypeWideText, nullptr, nullptr, "comment_descriptor"},
    /* 65 */ {kEntryTypeInt32, nullptr, nullptr, nullptr},
    /* 66 */ {kEntryTypeInt32, u"\u25CF", nullptr, nullptr},
    /* 67 */ {kEntryTypeInt32, u"art", nullptr, nullptr},
    /* 68 */ {kEntryTypeInt32, nullptr, nullptr, "gm_release_id"},
    /* 69 */ {kEntryTypeInt32, nullptr, nullptr, "gm_track_id"},
};

bool IsValidId(int32_t id) { return id >= 0 && id < kEntryFieldCount; }

template <class T>
T Load(const void* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

uint32_t LoadWord(const uint8_t* bytes, bool bigEndian) {
    if (bigEndian)
        return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    return Load<uint32_t>(bytes);
}

void StoreWord(uint8_t* bytes, uint32_t value, bool bigEndian) {
    if (bigEndian) {
        bytes[0] = static_cast<uint8_t>(value >> 24);
        bytes[1] = static_cast<uint8_t>(value >> 16);
        bytes[2] = static_cast<uint8_t>(value >> 8);
        bytes[3] = static_cast<uint8_t>(value);
    } else {
        std::memcpy(bytes, &value, sizeof value);
    }
}

// Reverses each whole element of `width` bytes; a trailing partial element stays as it is.
void SwapElements(uint8_t* bytes, uint32_t length, int32_t width) {
    if (width < 2) return;
    const auto w = static_cast<uint32_t>(width);
    for (uint32_t at = 0; at + w <= length; at += w) std::reverse(bytes + at, bytes + at + w);
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Decimal integer: leading blanks, an optional sign, the digits up to the first other character;
// beyond the 32-bit range the value saturates. No digits give 0.
int32_t ParseInteger(const char16_t* text) {
    if (!text) return 0;
    while (IsBlank(*text)) ++text;
    bool negative = false;
    if (*text == u'+' || *text == u'-') negative = *text++ == u'-';
    int64_t value = 0;
    for (; IsDigit(*text); ++text) {
        value = value * 10 + (*text - u'0');
        if (value > int64_t{1} << 32) value = int64_t{1} << 32;  // far enough past either limit
    }
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Decimal number: leading blanks, an optional sign, digits with an optional fraction and an
// optional exponent. Anything else ends it; no digits give 0.
double ParseNumber(const char16_t* text) {
    if (!text) return 0.0;
    while (IsBlank(*text)) ++text;
    bool negative = false;
    if (*text == u'+' || *text == u'-') negative = *text++ == u'-';
    std::string digits;
    bool anyDigit = false;
    for (; IsDigit(*text); ++text, anyDigit = true) digits += static_cast<char>(*text);
    if (*text == u'.') {
        digits += '.';
        for (++text; IsDigit(*text); ++text, anyDigit = true) digits += static_cast<char>(*text);
    }
    if (!anyDigit) return 0.0;
    bool tinyExponent = false;
    if (*text == u'e' || *text == u'E') {
        const char16_t* at = text + 1;
        std::string exponent = "e";
        if (*at == u'+' || *at == u'-') {
            tinyExponent = *at == u'-';
            exponent += static_cast<char>(*at++);
        }
        if (IsDigit(*at)) {
            for (; IsDigit(*at); ++at) exponent += static_cast<char>(*at);
            digits += exponent;
        } else {
            tinyExponent = false;
        }
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    (void)end;
    if (error == std::errc::result_out_of_range) value = tinyExponent ? 0.0 : HUGE_VAL;
    else if (error != std::errc()) value = 0.0;
    return negative ? -value : value;
}

float NarrowToFloat(double value) {
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

std::u16string Widen(const char* text) {
    std::u16string wide;
    for (; *text; ++text) wide += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return wide;
}

template <class... Args>
std::u16string Format(const char* format, Args... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return Widen(buffer);
}

// Missing values order before present ones; two missing values are equal.
int CompareMissing(const void* a, const void* b) {
    if (!a && !b) return 0;
    return a ? 1 : -1;
}

template <class T>
int CompareOrdered(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

template <class T>
int CompareReal(T a, T b) {
    // NaN sorts after every number, so the order stays consistent.
    const bool nanA = std::isnan(a), nanB = std::isnan(b);
    if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? 1 : -1);
    return CompareOrdered(a, b);
}

}  // namespace

int32_t GetEntryFieldType(int32_t id) { return IsValidId(id) ? kFieldTable[id].type : kEntryTypeRaw; }

int32_t GetEntryFieldWidth(int32_t type) {
    switch (type) {
        case kEntryTypeWideText: return 2;
        case kEntryTypeInt32:
        case kEntryTypeFloat: return 4;
        case kEntryTypeDouble:
        case kEntryTypeDateTime:
        case kEntryTypeDate:
        case kEntryTypeTime:
        case kEntryTypeDuration: return 8;
        default: return 1;
    }
}

const char16_t* GetEntryFieldDisplayName(int32_t id) { return IsValidId(id) ? kFieldTable[id].displayName : nullptr; }
const char* GetEntryFieldExportName(int32_t id) { return IsValidId(id) ? kFieldTable[id].exportName : nullptr; }
const char* GetEntryFieldKeyName(int32_t id) { return IsValidId(id) ? kFieldTable[id].keyName : nullptr; }

int ComparePlayTimes(const void* a, const void* b) {
    if (!a || !b) return 0;
    return CompareOrdered(Load<int64_t>(a), Load<int64_t>(b));
}

int CompareFieldText(const void* a, const void* b) {
    return CompareNaturalText(static_cast<const char16_t*>(a), static_cast<const char16_t*>(b));
}

int CompareIntValues(const void* a, const void* b) {
    const uint32_t x = a ? Load<uint32_t>(a) : 0;
    const uint32_t y = b ? Load<uint32_t>(b) : 0;
    return CompareOrdered(x, y);
}

int CompareBoolValues(const void* a, const void* b) {
    if (!a || !b) return CompareMissing(a, b);
    return CompareOrdered(Load<uint8_t>(a), Load<uint8_t>(b));
}

int CompareTimeValues(const void* a, const void* b) {
    if (!a || !b) return CompareMissing(a, b);
    return CompareOrdered(Load<int64_t>(a), Load<int64_t>(b));
}

int CompareFloatValues(const void* a, const void* b) {
    if (!a || !b) return CompareMissing(a, b);
    return CompareReal(Load<float>(a), Load<float>(b));
}

int CompareDoubleValues(const void* a, const void* b) {
    if (!a || !b) return CompareMissing(a, b);
    return CompareReal(Load<double>(a), Load<double>(b));
}

EntryFieldComparator GetEntryFieldComparator(int32_t id) {
    if (id == kFieldStartPlayTime || id == kFieldEndPlayTime) return ComparePlayTimes;
    switch (GetEntryFieldType(id)) {
        case kEntryTypeWideText: return CompareFieldText;
        case kEntryTypeInt32: return CompareIntValues;
        case kEntryTypeBool: return CompareBoolValues;
        // Tempo and percentages sort by value as well.
        case kEntryTypeFloat: return CompareFloatValues;
        case kEntryTypeDouble: return CompareDoubleValues;
        case kEntryTypeDateTime:
        case kEntryTypeDate:
        case kEntryTypeTime:
        case kEntryTypeDuration: return CompareTimeValues;
        default: return nullptr;
    }
}

namespace {

// A chunk's memory comes from malloc, so that Compact can give back the room after a chunk's
// records where they lie.
void* NewChunkMemory(size_t bytes) {
    void* memory = std::malloc(bytes);
    if (!memory) throw std::bad_alloc();
    return memory;
}

// Puts a field's new record in its place: over its old record (freed), or at the end of the list.
template <class Record>
void PlaceRecord(std::vector<Record*>& records, uint8_t& position, Record* record, void (*free)(Record*)) {
    if (position != 0) {
        free(records[position - 1u]);
        records[position - 1u] = record;
        return;
    }
    // Grown in few steps: a song's store takes its fields one by one while it is read.
    if (records.size() == records.capacity()) records.reserve(std::max<size_t>(8, records.size() * 2));
    records.push_back(record);
    position = static_cast<uint8_t>(records.size());
}

}  // namespace

CEntryData::CEntryData() = default;
CEntryData::~CEntryData() { FreeAll(); }

void CEntryData::FreeRecord(FieldRecord* record) {
    if (record->OwnBlock()) ::operator delete(record);
}

void CEntryData::FreeAll() {
    // A packed store's records all lie in its one chunk.
    for (FieldRecord* record : mRecords) FreeRecord(record);
    mRecords.clear();
    mPacked = false;
    mPositions.fill(0);
    while (Chunk* chunk = mChunks) {
        mChunks = chunk->older;
        std::free(chunk);
    }
    mChunkBytes = 0;
}

void CEntryData::Reserve(uint32_t fields, uint32_t bytes) {
    CLockGuard guard(mLock);
    Unpack();
    mRecords.reserve(std::min<uint32_t>(fields, kEntryFieldCount));
    // At least one record of a value of up to 8 bytes; a store that names no size gets the default.
    constexpr uint32_t kLeastRecordBytes = sizeof(FieldRecord) + 8;
    mFirstChunkBytes = static_cast<uint16_t>(bytes == 0 ? kFirstChunkBytes : std::clamp(bytes, kLeastRecordBytes, kMaxChunkBytes));
}

void CEntryData::Unpack() {
    if (!mPacked) return;
    size_t count = 0;
    for (const uint8_t position : mPositions) count += position != 0;
    std::vector<FieldRecord*> records;
    records.reserve(count);
    for (uint8_t& position : mPositions) {
        if (position == 0) continue;
        records.push_back(RecordAt(position));
        position = static_cast<uint8_t>(records.size());
    }
    mRecords = std::move(records);
    mPacked = false;
}

void CEntryData::Compact() {
    CLockGuard guard(mLock);
    // A packed store is one block of its exact size already.
    if (mPacked) return;
    const auto recordBytes = [](const FieldRecord& record) {
        return (sizeof(FieldRecord) + record.StoredBytes() + 7) & ~size_t{7};
    };
    size_t total = 0;
    bool ownBlocks = false;
    for (const FieldRecord* record : mRecords) {
        total += recordBytes(*record);
        ownBlocks = ownBlocks || record->OwnBlock();
    }
    // Already one block with nothing to spare: only the list goes.
    bool oneExactBlock = !ownBlocks && (!mChunks || (!mChunks->older && mChunks->size == total));
    // One chunk whose records fill its used room end to end, none left behind by its field (a
    // store given each field once, as a song read from the library's file): the room after them
    // goes back and the records stay as they are, instead of being copied into a block of their own.
    if (!oneExactBlock && !ownBlocks && mChunks && !mChunks->older && mChunks->used == total && total > 0) {
        std::array<size_t, kEntryFieldCount> offsets{};
        for (size_t i = 0; i < mRecords.size(); ++i)
            offsets[i] = static_cast<size_t>(reinterpret_cast<uint8_t*>(mRecords[i]) - mChunks->Bytes());
        if (auto* chunk = static_cast<Chunk*>(std::realloc(mChunks, sizeof(Chunk) + total))) {
            chunk->size = chunk->used = static_cast<uint32_t>(total);
            for (size_t i = 0; i < mRecords.size(); ++i) mRecords[i] = reinterpret_cast<FieldRecord*>(chunk->Bytes() + offsets[i]);
            mChunks = chunk;
            mChunkBytes = static_cast<uint16_t>(std::min(chunk->size, kMaxChunkBytes));
            oneExactBlock = true;
        }
    }
    if (!oneExactBlock) {
        if (total > std::numeric_limits<uint32_t>::max()) return;
        Chunk* chunk = nullptr;
        if (total > 0) {
            chunk = new (NewChunkMemory(sizeof(Chunk) + total)) Chunk{};
            chunk->size = static_cast<uint32_t>(total);
            for (FieldRecord*& record : mRecords) {
                const size_t bytes = recordBytes(*record);
                auto* moved = new (chunk->Bytes() + chunk->used) FieldRecord{};
                moved->length = record->length;
                moved->roomAndFlags =
                    record->Borrowed() ? FieldRecord::kBorrowed : static_cast<uint32_t>(bytes - sizeof(FieldRecord));
                std::memcpy(moved->Bytes(), record->Bytes(), record->StoredBytes());
                chunk->used += static_cast<uint32_t>(bytes);
                FreeRecord(record);
                record = moved;
            }
        }
        while (Chunk* old = mChunks) {
            mChunks = old->older;
            std::free(old);
        }
        mChunks = chunk;
        mChunkBytes = static_cast<uint16_t>(chunk ? std::min(chunk->size, kMaxChunkBytes) : 0);
    }
    Chunk* const chunk = mChunks;
    // Packed when every record starts within reach of a position byte: a song's do.
    constexpr size_t kPackedReach = 254 * size_t{8};
    bool reachable = chunk != nullptr;
    for (const FieldRecord* record : mRecords)
        reachable = reachable && reinterpret_cast<const uint8_t*>(record) - chunk->Bytes() <= ptrdiff_t{kPackedReach};
    if (!reachable) {
        mRecords.shrink_to_fit();
        return;
    }
    for (uint8_t& position : mPositions) {
        if (position == 0) continue;
        const auto offset = reinterpret_cast<const uint8_t*>(mRecords[position - 1u]) - chunk->Bytes();
        position = static_cast<uint8_t>(offset / 8 + 1);
    }
    std::vector<FieldRecord*>().swap(mRecords);
    mPacked = true;
}

CEntryData::FieldRecord* CEntryData::NewRecord(size_t size, bool newField) {
    // Whole records of 8 bytes, so that every record in a chunk starts aligned.
    const size_t bytes = (sizeof(FieldRecord) + size + 7) & ~size_t{7};
    void* place = nullptr;
    bool own = false;
    if (mChunks && mChunks->size - mChunks->used >= bytes) {
        place = mChunks->Bytes() + mChunks->used;
    } else if (newField && mChunkBytes < kMaxChunkBytes && bytes <= kMaxChunkBytes - mChunkBytes) {
        // The first chunk as large as the store expects to need, later ones doubling to the limit.
        uint32_t chunkSize = mChunks ? std::min(mChunks->size * 2, kMaxChunkBytes - mChunkBytes) : mFirstChunkBytes;
        chunkSize = std::max(chunkSize, static_cast<uint32_t>(bytes));
        auto* chunk = new (NewChunkMemory(sizeof(Chunk) + chunkSize)) Chunk{};
        chunk->older = mChunks;
        chunk->size = chunkSize;
        mChunks = chunk;
        mChunkBytes = static_cast<uint16_t>(mChunkBytes + chunkSize);
        place = chunk->Bytes();
    } else {
        place = ::operator new(bytes);
        own = true;
    }
    if (!own) mChunks->used += static_cast<uint32_t>(bytes);
    auto* record = new (place) FieldRecord{};
    record->roomAndFlags = static_cast<uint32_t>(bytes - sizeof(FieldRecord)) | (own ? FieldRecord::kOwnBlock : 0u);
    return record;
}

const CEntryData::FieldRecord* CEntryData::FindRecord(int32_t id) const {
    if (!IsValidId(id)) return nullptr;
    const uint8_t position = mPositions[static_cast<size_t>(id)];
    return position != 0 ? RecordAt(position) : nullptr;
}

void CEntryData::RemoveRecord(int32_t id) {
    uint8_t& position = mPositions[static_cast<size_t>(id)];
    if (position == 0) return;
    Unpack();
    const size_t at = position - 1u;
    FreeRecord(mRecords[at]);
    if (at + 1 != mRecords.size()) {
        mRecords[at] = mRecords.back();
        // The moved record's field is the one listed last.
        const auto last = static_cast<uint8_t>(mRecords.size());
        *std::find(mPositions.begin(), mPositions.end(), last) = position;
    }
    mRecords.pop_back();
    position = 0;
}

bool CEntryData::StoreField(int32_t id, const void* bytes, uint32_t length) {
    if (!IsValidId(id)) return false;
    if (!bytes) {
        RemoveRecord(id);
        return true;
    }
    const int32_t type = GetEntryFieldType(id);
    if (length == 0) {
        switch (type) {
            case kEntryTypeWideText: {
                const auto* text = static_cast<const char16_t*>(bytes);
                uint32_t units = 0;
                while (Load<char16_t>(text + units) != 0) ++units;
                length = (units + 1) * 2;
                break;
            }
            case kEntryTypeNarrowText:
                length = static_cast<uint32_t>(std::strlen(static_cast<const char*>(bytes))) + 1;
                break;
            case kEntryTypeRaw:
                return false;
            default:
                length = static_cast<uint32_t>(GetEntryFieldWidth(type));
                break;
        }
    }
    // A record's size is kept in 32 bits: a value near 4 GB is refused.
    if (length > std::numeric_limits<uint32_t>::max() - 64) return false;
    const size_t size = size_t{length} + 2;
    uint8_t& position = mPositions[static_cast<size_t>(id)];
    // A value that fits its record stays in it, packed or not.
    if (position != 0 && RecordAt(position)->Capacity() >= size) {
        // The value may be the field's own bytes.
        std::memmove(RecordAt(position)->Bytes(), bytes, length);
    } else {
        Unpack();
        FieldRecord* record = NewRecord(size, position == 0);
        std::memcpy(record->Bytes(), bytes, length);
        PlaceRecord(mRecords, position, record, &FreeRecord);
    }
    FieldRecord* slot = RecordAt(position);
    slot->length = length;
    uint8_t* value = slot->Bytes();
    value[length] = 0;
    value[length + 1] = 0;
    if (type == kEntryTypeWideText && length >= 2) {
        const uint32_t last = (length / 2 - 1) * 2;
        value[last] = 0;
        value[last + 1] = 0;
    } else if (type == kEntryTypeNarrowText) {
        value[length - 1] = 0;
    }
    return true;
}

bool CEntryData::StoreBorrowedText(int32_t id, const char16_t* text, size_t units) {
    if (!IsValidId(id) || !text || GetEntryFieldType(id) != kEntryTypeWideText) return false;
    if (units > (std::numeric_limits<uint32_t>::max() - 64) / 2 - 1) return false;
    Unpack();
    uint8_t& position = mPositions[static_cast<size_t>(id)];
    FieldRecord* record = NewRecord(sizeof text, position == 0);
    record->length = static_cast<uint32_t>((units + 1) * 2);
    record->roomAndFlags = FieldRecord::kBorrowed | (record->roomAndFlags & FieldRecord::kOwnBlock);
    std::memcpy(record->Bytes(), &text, sizeof text);
    PlaceRecord(mRecords, position, record, &FreeRecord);
    return true;
}

bool CEntryData::SetField(int32_t id, const void* bytes, uint32_t length) {
    CLockGuard guard(mLock);
    return StoreField(id, bytes, length);
}

bool CEntryData::SetFieldValue(int32_t id, const void* bytes) { return SetField(id, bytes, 0); }

bool CEntryData::GetField(int32_t id, void* buffer, uint32_t& size) const {
    CLockGuard guard(mLock);
    const FieldRecord* record = FindRecord(id);
    if (!record) return false;
    if (!buffer) {
        size = record->length;
        return true;
    }
    if (size < 1) return false;
    std::memcpy(buffer, record->Value(), std::min(size, record->length));
    return true;
}

const void* CEntryData::GetFieldPointer(int32_t id) const {
    CLockGuard guard(mLock);
    const FieldRecord* record = FindRecord(id);
    return record ? record->Value() : nullptr;
}

uint32_t CEntryData::GetFieldLength(int32_t id) const {
    CLockGuard guard(mLock);
    const FieldRecord* record = FindRecord(id);
    return record ? record->length : 0;
}

bool CEntryData::GetFieldText(int32_t id, std::u16string& text) const {
    CLockGuard guard(mLock);
    const FieldRecord* record = FindRecord(id);
    if (!record) return false;
    const uint8_t* bytes = record->Value();
    switch (GetEntryFieldType(id)) {
        case kEntryTypeWideText: {
            text.clear();
            for (uint32_t at = 0; at + 2 <= record->length; at += 2) {
                const auto unit = Load<char16_t>(bytes + at);
                if (unit == 0) break;
                text += unit;
            }
            return true;
        }
        case kEntryTypeInt32: text = Format("%d", Load<int32_t>(bytes)); return true;
        case kEntryTypeFloat: text = Format("%lf", static_cast<double>(Load<float>(bytes))); return true;
        case kEntryTypeDouble: text = Format("%.2lf", Load<double>(bytes)); return true;
        case kEntryTypeDateTime: text = FormatDateTime(Load<int64_t>(bytes)); return true;
        case kEntryTypeDate: text = FormatDate(Load<int64_t>(bytes)); return true;
        case kEntryTypeTime: text = FormatTime(Load<int64_t>(bytes)); return true;
        case kEntryTypeDuration:
            text = FormatSecondsHms(static_cast<int32_t>(static_cast<uint32_t>(Load<uint64_t>(bytes))));
            return true;
        default: return false;
    }
}

bool CEntryData::GetFieldText(int32_t id, char16_t* buffer, uint32_t& count) const {
    std::u16string text;
    if (!GetFieldText(id, text)) return false;
    if (!buffer) {
        count = static_cast<uint32_t>(text.size()) + 1;
        return true;
    }
    if (count < 1) return false;
    const size_t units = std::min<size_t>(text.size(), count - 1);
    std::copy_n(text.data(), units, buffer);
    buffer[units] = 0;
    return true;
}

bool CEntryData::SetFieldText(int32_t id, const char16_t* text) {
    CLockGuard guard(mLock);
    switch (GetEntryFieldType(id)) {
        case kEntryTypeWideText: return StoreField(id, text, 0);
        case kEntryTypeInt32: {
            const int32_t value = ParseInteger(text);
            return StoreField(id, &value, sizeof value);
        }
        case kEntryTypeFloat: {
            const float value = NarrowToFloat(ParseNumber(text));
            return StoreField(id, &value, sizeof value);
        }
        case kEntryTypeDouble: {
            const double value = ParseNumber(text);
            return StoreField(id, &value, sizeof value);
        }
        default: return false;
    }
}

bool CEntryData::Serialize(uint8_t* buffer, uint32_t& size, bool bigEndian) const {
    CLockGuard guard(mLock);
    auto written = [](int32_t id, const FieldRecord& record) {
        if (GetEntryFieldType(id) == kEntryTypeWideText) return record.length > 2;
        return record.length > 0;
    };
    uint64_t needed = 0;
    for (int32_t id = 0; id < kEntryFieldCount; ++id)
        if (const FieldRecord* record = FindRecord(id); record && written(id, *record)) needed += uint64_t{record->length} + 8;
    if (needed > std::numeric_limits<uint32_t>::max()) return false;
    if (!buffer) {
        size = static_cast<uint32_t>(needed);
        return true;
    }
    if (size < needed) return false;
    uint8_t* out = buffer;
    // In id order, whatever order the fields were set in.
    for (int32_t id = 0; id < kEntryFieldCount; ++id) {
        const FieldRecord* record = FindRecord(id);
        if (!record || !written(id, *record)) continue;
        StoreWord(out, static_cast<uint32_t>(id), bigEndian);
        StoreWord(out + 4, record->length, bigEndian);
        std::memcpy(out + 8, record->Value(), record->length);
        if (bigEndian) SwapElements(out + 8, record->length, GetEntryFieldWidth(GetEntryFieldType(id)));
        out += 8 + record->length;
    }
    size = static_cast<uint32_t>(needed);
    return true;
}

std::vector<uint8_t> CEntryData::Serialize(bool bigEndian) const {
    CLockGuard guard(mLock);
    uint32_t size = 0;
    std::vector<uint8_t> bytes;
    if (!Serialize(nullptr, size, bigEndian)) return bytes;
    bytes.resize(size);
    if (size > 0 && !Serialize(bytes.data(), size, bigEndian)) bytes.clear();
    return bytes;
}

bool CEntryData::Deserialize(const uint8_t* buffer, uint32_t size, bool bigEndian) {
    if (!buffer) return false;
    CLockGuard guard(mLock);
    std::vector<uint8_t> value;
    uint32_t at = 0;
    while (size - at > 8) {
        const uint32_t id = LoadWord(buffer + at, bigEndian);
        const uint32_t length = LoadWord(buffer + at + 4, bigEndian);
        if (length > size - at - 8) return false;
        if (id < static_cast<uint32_t>(kEntryFieldCount)) {
            const auto field = static_cast<int32_t>(id);
            const int32_t width = GetEntryFieldWidth(GetEntryFieldType(field));
            if (length != 0 && length >= static_cast<uint32_t>(width)) {
                value.assign(buffer + at + 8, buffer + at + 8 + length);
                if (bigEndian) SwapElements(value.data(), length, width);
                StoreField(field, value.data(), length);
            }
        }
        at += 8 + length;
    }
    return true;
}

void CEntryData::Clear() {
    CLockGuard guard(mLock);
    FreeAll();
}
