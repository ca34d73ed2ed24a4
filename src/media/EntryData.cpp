/*
 * Keeps a sparse set of typed values, at most one per field id, in little memory, and turns them
 * into text and into a byte stream and back. A table gives each id its type, and the type decides
 * element width, comparison, text form and byte swapping. One small value sits in an inline slot;
 * the others are records in chunks or in blocks of their own, found through two presence masks and
 * an index ordered by id. That index is a list of record pointers or, once Compact has packed the
 * store, one byte per record, and Unpack must restore the list before a record is added or moved.
 * Copying setters meet in StoreField and getters in FindValue; both leave taking mLock to their
 * callers.
 */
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

// One row per field id. A null name means the field has none of that kind, so callers of the name
// getters must expect null even for a valid id.
struct FieldRow {
    int32_t type;
    const char16_t* displayName;
    const char* exportName;
    const char* keyName;
};

// Indexed directly by id, so a row's position is its meaning and rows can't be reordered. Names
// are not unique: "name" is the key of 6 and 41, "last_edit" of 53 and 54, so a key alone does not
// always lead back to one id.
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

// Guards both the table lookups and the bit shifts in MarkRecord, which take the id as it comes.
bool IsValidId(int32_t id) { return id >= 0 && id < kEntryFieldCount; }

// Copies through memcpy because values lie in plain byte buffers: a cast pointer could be
// misaligned and would break the aliasing rules.
template <class T>
T Load(const void* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// Big-endian words are built by shifts, so bytes 00 00 01 02 give 258; otherwise the four bytes
// are taken in the machine's own order.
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
    // Single-byte elements (narrow text, bool, raw) have no order to turn round. Swapping twice
    // restores the bytes, so Serialize and Deserialize share this function.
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
        // The cap below keeps value at 2^32 or less before each step, so this product stays far
        // inside 64 bits however many digits follow. "99999999999" ends at the cap and is clamped
        // to 2147483647.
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
    // The accepted characters are gathered as narrow text because from_chars reads char and takes
    // no leading plus sign; the sign is kept apart and applied at the end. " -1.5e3x" gathers
    // "1.5e3", which gives 1500 and then -1500.
    std::string digits;
    bool anyDigit = false;
    for (; IsDigit(*text); ++text, anyDigit = true) digits += static_cast<char>(*text);
    if (*text == u'.') {
        digits += '.';
        for (++text; IsDigit(*text); ++text, anyDigit = true) digits += static_cast<char>(*text);
    }
    // A lone sign or point ends here with 0, before an exponent is looked at.
    if (!anyDigit) return 0.0;
    bool tinyExponent = false;
    if (*text == u'e' || *text == u'E') {
        // The exponent is read ahead through its own pointer and joined only if it has a digit, so
        // "5e" and "5e+" both give 5.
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
    // from_chars leaves value unchanged when the result is out of range, so the result is chosen
    // here: "1e400" becomes infinity, "1e-400" becomes 0.
    if (error == std::errc::result_out_of_range) value = tinyExponent ? 0.0 : HUGE_VAL;
    else if (error != std::errc()) value = 0.0;
    return negative ? -value : value;
}

// Converting a double beyond float's range is undefined in C++, so such values are turned into
// infinities first: 1e39 gives infinity, as FLT_MAX is about 3.4e38.
float NarrowToFloat(double value) {
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

std::u16string Widen(const char* text) {
    std::u16string wide;
    // Going through unsigned char stops sign extension where char is signed: byte 0xE9 becomes
    // 0x00E9 and not 0xFFE9.
    for (; *text; ++text) wide += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return wide;
}

template <class... Args>
std::u16string Format(const char* format, Args... args) {
    // snprintf cuts longer output at 255 characters and still terminates it. A double of 1e308
    // printed with two decimals would need 312.
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return Widen(buffer);
}

// Missing values order before present ones; two missing values are equal.
int CompareMissing(const void* a, const void* b) {
    // Expects at least one null argument; the comparators call it only after finding one.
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
    // Every < with a NaN is false, so CompareOrdered alone would call NaN equal to each number,
    // and sorting needs a consistent order.
    if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? 1 : -1);
    return CompareOrdered(a, b);
}

}  // namespace

// An unknown id counts as raw, which has no comparator, no text form and no length of its own, so
// the callers' type switches turn it away without a separate check.
int32_t GetEntryFieldType(int32_t id) { return IsValidId(id) ? kFieldTable[id].type : kEntryTypeRaw; }

// Gives the size of one element, not of the whole value: for texts it is one unit. StoreField uses
// it as the default length of fixed-size types and to judge the inline slot, Serialize and
// Deserialize as the swap width.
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

// Treats a pair with a missing value as equal, where CompareTimeValues puts the missing one first.
int ComparePlayTimes(const void* a, const void* b) {
    if (!a || !b) return 0;
    return CompareOrdered(Load<int64_t>(a), Load<int64_t>(b));
}

int CompareFieldText(const void* a, const void* b) {
    return CompareNaturalText(static_cast<const char16_t*>(a), static_cast<const char16_t*>(b));
}

// A missing value counts as 0 here and so ties with a stored 0. The bits compare as unsigned, so
// -1 sorts after 2147483647.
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

// Start and end play times are picked by id before the type is looked at, since the type switch
// would otherwise choose their comparator. Raw and narrow text fields, like unknown ids, give
// null, so callers must check the result before calling it.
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
    // Must be paired with free or realloc, never with operator delete, which FreeRecord keeps for
    // records in blocks of their own.
    void* memory = std::malloc(bytes);
    if (!memory) throw std::bad_alloc();
    return memory;
}

// Texts are stored terminated: the last unit of a wide text, the last byte of a narrow one, is zero.
void TerminateText(uint8_t* value, uint32_t length, int32_t type) {
    if (type == kEntryTypeWideText && length >= 2) {
        const uint32_t last = (length / 2 - 1) * 2;
        value[last] = 0;
        value[last + 1] = 0;
    } else if (type == kEntryTypeNarrowText) {
        value[length - 1] = 0;
    }
}

}  // namespace

CEntryData::CEntryData() = default;
CEntryData::~CEntryData() { FreeAll(); }

// Ids 0 to 63 are bits of mPresent, and higher ones move down by 64 into the 8-bit mPresentHigh:
// id 66 sets bit 2, value 4. The split is needed because a 64-bit shift by 64 or more is
// undefined. Only listed records are marked; the inline field is known by mInlineId alone.
void CEntryData::MarkRecord(int32_t id, bool present) {
    if (id < 64) {
        const uint64_t bit = uint64_t{1} << id;
        mPresent = present ? mPresent | bit : mPresent & ~bit;
        return;
    }
    const auto bit = static_cast<uint8_t>(1u << (id - 64));
    mPresentHigh = static_cast<uint8_t>(present ? mPresentHigh | bit : mPresentHigh & ~bit);
}

void CEntryData::FreeRecord(FieldRecord* record) {
    // A record inside a chunk can't be released by itself: its room stays taken until the whole
    // chunk goes.
    if (record->OwnBlock()) ::operator delete(record);
}

// Releases the records, then the index, then the chunks, and leaves an empty store that can be
// filled again. The presence masks are cleared only after the loop, which needs them to know how
// many records are listed. mListCapacity and mFirstChunkSteps stay and serve as size hints for the
// next fill.
void CEntryData::FreeAll() {
    // A packed store's records all lie in its one chunk, its places after them.
    if (!mPacked) {
        const size_t count = RecordCount();
        for (size_t rank = 0; rank < count; ++rank) FreeRecord(List()[rank]);
        std::free(mIndex);
    }
    mIndex = nullptr;
    mPacked = false;
    mPresent = 0;
    mPresentHigh = 0;
    mInlineId = kNoInline;
    mInlineLength = 0;
    std::memset(mInline, 0, sizeof mInline);
    while (Chunk* chunk = mChunks) {
        // The link is read before the chunk that holds it is freed.
        mChunks = chunk->older;
        std::free(chunk);
    }
}

// Gives size hints and stores no value. With no list yet, the field count is only noted for
// GrowList to use at the first insert; an existing list grows at once. The byte hint applies to
// the first chunk only, as later ones take their size from the chunk before them.
void CEntryData::Reserve(uint32_t fields, uint32_t bytes) {
    CLockGuard guard(mLock);
    Unpack();
    const uint32_t wanted = std::min<uint32_t>(fields, kEntryFieldCount);
    if (mIndex)
        GrowList(wanted);
    else
        mListCapacity = static_cast<uint8_t>(wanted);
    // At least one record of a value of up to 8 bytes; a store that names no size gets the default.
    constexpr uint32_t kLeastRecordBytes = sizeof(FieldRecord) + 8;
    // Rounds up to whole steps so that the hint fits in one byte, with a cap at 255 steps.
    const uint32_t steps = (std::clamp(bytes, kLeastRecordBytes, kMaxChunkBytes) + kChunkStep - 1) / kChunkStep;
    mFirstChunkSteps = static_cast<uint8_t>(bytes == 0 ? 0 : std::min<uint32_t>(steps, UINT8_MAX));
}

// Makes room for at least count pointers and also creates the list, since realloc of null
// allocates. Without a hint the capacity goes 8, 16, 32, 64 and then stops at the field count. On
// failure it throws with the old list still in place.
void CEntryData::GrowList(size_t count) {
    if (mIndex && count <= mListCapacity) return;
    // Grown in few steps: a song's store takes its fields one by one while it is read.
    size_t room = mIndex ? size_t{mListCapacity} * 2 : (mListCapacity != 0 ? size_t{mListCapacity} : 8);
    room = std::min(std::max(room, count), size_t{kEntryFieldCount});
    void* list = std::realloc(mIndex, room * sizeof(FieldRecord*));
    if (!list) throw std::bad_alloc();
    mIndex = list;
    mListCapacity = static_cast<uint8_t>(room);
}

// Turns the place bytes back into a list of pointers, leaving the records where they are. Needed
// before any step that adds or moves a record, because a place byte can only reach into the one
// packed chunk.
void CEntryData::Unpack() {
    if (!mPacked) return;
    const size_t count = RecordCount();
    // At least one entry, since malloc of 0 bytes may return null and would look like a failure.
    const size_t room = std::max<size_t>(count, 1);
    auto* list = static_cast<FieldRecord**>(std::malloc(room * sizeof(FieldRecord*)));
    if (!list) throw std::bad_alloc();
    // RecordAt must still read the place bytes here, so mIndex and mPacked change only after this
    // loop.
    for (size_t rank = 0; rank < count; ++rank) list[rank] = RecordAt(rank);
    // The places after the records stay unused in their block.
    mIndex = list;
    mListCapacity = static_cast<uint8_t>(room);
    mPacked = false;
}

// Adds a record for an id that has none yet. The presence bit is set last, so that count and rank
// describe the list as it was before the insert. With ids 3, 6 and 9 listed, id 7 gets rank 2 and
// one pointer moves up.
void CEntryData::InsertRecord(int32_t id, FieldRecord* record) {
    const size_t count = RecordCount();
    GrowList(count + 1);
    const size_t rank = RankOf(id);
    FieldRecord** list = List();
    std::memmove(list + rank + 1, list + rank, (count - rank) * sizeof *list);
    list[rank] = record;
    MarkRecord(id, true);
}

// Drops the value wherever it lies, inline, packed or listed, and does nothing for a field that is
// not set. Packed stores need no Unpack for this, as closing the gap in the place bytes is enough.
void CEntryData::RemoveField(int32_t id) {
    if (id == mInlineId) {
        mInlineId = kNoInline;
        mInlineLength = 0;
        std::memset(mInline, 0, sizeof mInline);
        return;
    }
    if (!HasRecord(id)) return;
    const size_t count = RecordCount();
    const size_t rank = RankOf(id);
    if (mPacked) {
        // The record stays unused in the block; only its place goes.
        auto* places = static_cast<uint8_t*>(mIndex);
        std::memmove(places + rank, places + rank + 1, count - rank - 1);
    } else {
        FieldRecord** list = List();
        FreeRecord(list[rank]);
        std::memmove(list + rank, list + rank + 1, (count - rank - 1) * sizeof *list);
    }
    MarkRecord(id, false);
}

// Brings the records together in one chunk without spare room and, if every start is in reach,
// replaces the pointer list by place bytes behind the records. The new block is obtained before
// anything old is released, so a failed allocation leaves the store as it was. The records may
// move, so pointers from GetFieldPointer must be fetched again afterwards. The inline value is not
// touched.
void CEntryData::Compact() {
    CLockGuard guard(mLock);
    // A packed store is one block of its exact size already.
    if (mPacked) return;
    const size_t count = RecordCount();
    if (count == 0) {
        // Nothing listed (the inline value at most): the chunks hold records left behind alone.
        std::free(mIndex);
        mIndex = nullptr;
        while (Chunk* chunk = mChunks) {
            mChunks = chunk->older;
            std::free(chunk);
        }
        return;
    }
    FieldRecord** list = List();
    // Uses the same rounding to 8 bytes as NewRecord. The test for compacting in place compares
    // sums of both, so the two must stay alike.
    const auto recordBytes = [](const FieldRecord& record) {
        return (sizeof(FieldRecord) + record.StoredBytes() + 7) & ~size_t{7};
    };
    size_t total = 0;
    bool ownBlocks = false;
    for (size_t rank = 0; rank < count; ++rank) {
        total += recordBytes(*list[rank]);
        ownBlocks = ownBlocks || list[rank]->OwnBlock();
    }
    // Chunk sizes are 32-bit, so a larger store stays as it is.
    if (total + count > std::numeric_limits<uint32_t>::max()) return;
    // One chunk whose records fill its used room end to end, none left behind by its field (a
    // store given each field once, as a song read from the library's file): the room after them
    // goes back and the records stay as they are, instead of being copied into a block of their own.
    const bool inPlace = !ownBlocks && mChunks && !mChunks->older && mChunks->used == total;
    // Where each record starts in the one block: where it is, or one after another by id.
    std::array<size_t, kEntryFieldCount> starts{};
    size_t at = 0;
    for (size_t rank = 0; rank < count; ++rank) {
        // Records kept in place lie in the order in which they were set, so their starts need not
        // rise with the id. Offsets are noted instead of pointers because realloc may move the
        // chunk.
        starts[rank] = inPlace ? static_cast<size_t>(reinterpret_cast<uint8_t*>(list[rank]) - mChunks->Bytes()) : at;
        at += recordBytes(*list[rank]);
    }
    // Packed when every record starts within reach of a place byte: a song's do.
    constexpr size_t kPackedReach = size_t{UINT8_MAX} * 8;
    // The highest start a place byte can name is 255 * 8 = 2040. A single record beyond it keeps
    // the whole store on the pointer list.
    bool reachable = true;
    for (size_t rank = 0; rank < count; ++rank) reachable = reachable && starts[rank] <= kPackedReach;
    const size_t blockBytes = total + (reachable ? count : 0);
    Chunk* chunk = nullptr;
    if (inPlace) {
        chunk = static_cast<Chunk*>(std::realloc(mChunks, sizeof(Chunk) + blockBytes));
        // A failed realloc leaves the old chunk valid, and list still points into it.
        if (!chunk) return;
        mChunks = chunk;
    } else {
        chunk = new (NewChunkMemory(sizeof(Chunk) + blockBytes)) Chunk{};
        for (size_t rank = 0; rank < count; ++rank) {
            const FieldRecord* record = list[rank];
            auto* moved = new (chunk->Bytes() + starts[rank]) FieldRecord{};
            moved->length = record->length;
            // The copy lies in the chunk, so kOwnBlock is not carried over: with it, FreeRecord
            // would pass an address inside a chunk to operator delete.
            moved->roomAndFlags = record->Borrowed() ? FieldRecord::kBorrowed
                                                     : static_cast<uint32_t>(recordBytes(*record) - sizeof(FieldRecord));
            std::memcpy(moved->Bytes(), record->Bytes(), record->StoredBytes());
            FreeRecord(list[rank]);
        }
        // The old chunks go only after the loop, since the records being copied lie in them.
        while (Chunk* old = mChunks) {
            mChunks = old->older;
            std::free(old);
        }
        mChunks = chunk;
    }
    // With size equal to used the chunk counts as full, so NewRecord never writes over the place
    // bytes that follow the records.
    chunk->size = chunk->used = static_cast<uint32_t>(total);
    if (!reachable) {
        // The old pointers are stale now that the records or the chunk have moved, so they are
        // rebuilt from the starts.
        for (size_t rank = 0; rank < count; ++rank) list[rank] = reinterpret_cast<FieldRecord*>(chunk->Bytes() + starts[rank]);
        // If shrinking fails, the longer list is still valid and keeps its recorded capacity.
        if (void* shrunk = std::realloc(mIndex, count * sizeof(FieldRecord*))) {
            mIndex = shrunk;
            mListCapacity = static_cast<uint8_t>(count);
        }
        return;
    }
    uint8_t* places = chunk->Bytes() + total;
    // Starts are multiples of 8, so the division loses nothing: a record at byte 24 gets place 3.
    for (size_t rank = 0; rank < count; ++rank) places[rank] = static_cast<uint8_t>(starts[rank] / 8);
    std::free(mIndex);
    // From here mIndex points into the chunk and must not be freed by itself, which is why FreeAll
    // and Unpack look at mPacked first.
    mIndex = places;
    mListCapacity = 0;
    mPacked = true;
}

// Finds room for a record with size value bytes: in the newest chunk if it fits, else in a new
// chunk, else in a block of its own. Only the header is filled in; the caller copies the value and
// enters the record in the list. Size 10 is rounded so that header and value together fill a
// multiple of 8.
CEntryData::FieldRecord* CEntryData::NewRecord(size_t size, bool newField) {
    // Whole records of 8 bytes, so that every record in a chunk starts aligned.
    const size_t bytes = (sizeof(FieldRecord) + size + 7) & ~size_t{7};
    void* place = nullptr;
    bool own = false;
    // The chunks' room in all, a compacted block larger than the limit counting as the limit: asked
    // only when a new field needs a new chunk.
    const auto chunkBytes = [this] {
        size_t sum = 0;
        for (const Chunk* chunk = mChunks; chunk && sum < kMaxChunkBytes; chunk = chunk->older)
            sum += std::min(chunk->size, kMaxChunkBytes);
        return std::min<size_t>(sum, kMaxChunkBytes);
    };
    if (mChunks && mChunks->size - mChunks->used >= bytes) {
        place = mChunks->Bytes() + mChunks->used;
    } else {
        // A replacement that doesn't fit the newest chunk counts the chunks as full and gets its
        // own block. FreeRecord can give that back at the next replacement, while chunk room would
        // stay taken by each outgrown value.
        const size_t held = newField ? chunkBytes() : kMaxChunkBytes;
        if (held < kMaxChunkBytes && bytes <= kMaxChunkBytes - held) {
            // The first chunk as large as the store expects to need, later ones doubling to the limit.
            const uint32_t first = mFirstChunkSteps != 0 ? mFirstChunkSteps * kChunkStep : kFirstChunkBytes;
            uint32_t chunkSize =
                mChunks ? std::min(mChunks->size * 2, kMaxChunkBytes - static_cast<uint32_t>(held)) : first;
            // A record larger than the planned chunk still gets one that holds it; the test above
            // has made sure that the total stays within the limit.
            chunkSize = std::max(chunkSize, static_cast<uint32_t>(bytes));
            auto* chunk = new (NewChunkMemory(sizeof(Chunk) + chunkSize)) Chunk{};
            chunk->older = mChunks;
            chunk->size = chunkSize;
            mChunks = chunk;
            place = chunk->Bytes();
        } else {
            place = ::operator new(bytes);
            own = true;
        }
    }
    if (!own) mChunks->used += static_cast<uint32_t>(bytes);
    auto* record = new (place) FieldRecord{};
    // The room is what lies behind the header after rounding, so it can exceed the requested size
    // and let a slightly longer value stay in place later.
    record->roomAndFlags = static_cast<uint32_t>(bytes - sizeof(FieldRecord)) | (own ? FieldRecord::kOwnBlock : 0u);
    return record;
}

// Returns a pointer into the store, or null for an unknown or unset id, in which case length is
// left alone. The caller must hold mLock and be done with the pointer before the store changes.
const uint8_t* CEntryData::FindValue(int32_t id, uint32_t& length) const {
    if (!IsValidId(id)) return nullptr;
    if (id == mInlineId) {
        length = mInlineLength;
        return mInline;
    }
    if (!HasRecord(id)) return nullptr;
    const FieldRecord* record = RecordAt(RankOf(id));
    length = record->length;
    return record->Value();
}

// Copies a value into the store; a null pointer removes the field instead. Length 0 asks for the
// length to be worked out from the type. A value goes to the inline slot, into the field's present
// record or into a new record, so that a field never has two places at once. Takes no lock itself.
bool CEntryData::StoreField(int32_t id, const void* bytes, uint32_t length) {
    if (!IsValidId(id)) return false;
    if (!bytes) {
        RemoveField(id);
        return true;
    }
    const int32_t type = GetEntryFieldType(id);
    // Texts are measured up to and including their terminator, so wide "ab" gives 6 bytes, and
    // fixed-size types use their width. Raw bytes carry no such information and are refused.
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
    // Two more bytes than the value, for the zero unit written behind it below.
    const size_t size = size_t{length} + 2;
    // A small value of a type no wider than the slot: the first one set takes the slot.
    const bool fitsInline = length <= kInlineBytes && static_cast<uint32_t>(GetEntryFieldWidth(type)) <= kInlineBytes;
    const bool listed = HasRecord(id);
    uint8_t* value = nullptr;
    // A field that already has a record never moves into the slot, even when its new value is
    // small; otherwise the record would have to be removed as well.
    if (fitsInline && (id == mInlineId || (!listed && mInlineId == kNoInline))) {
        // The value may be the field's own bytes.
        std::memmove(mInline, bytes, length);
        // Clearing the tail keeps a shorter value from being followed by bytes of the previous
        // one.
        std::memset(mInline + length, 0, sizeof mInline - length);
        mInlineId = static_cast<uint8_t>(id);
        mInlineLength = static_cast<uint8_t>(length);
        value = mInline;
    } else if (listed && RecordAt(RankOf(id))->Capacity() >= size) {
        // A value that fits its record stays in it, packed or not.
        FieldRecord* record = RecordAt(RankOf(id));
        std::memmove(record->Bytes(), bytes, length);
        record->length = length;
        value = record->Bytes();
    } else {
        // A new record may lie outside the packed chunk, so the pointer list is needed first. If
        // this or NewRecord throws, the field still has its old value.
        Unpack();
        FieldRecord* record = NewRecord(size, !listed);
        // Copied before the field's old value goes: the bytes may be that value.
        std::memcpy(record->Bytes(), bytes, length);
        record->length = length;
        if (listed) {
            FieldRecord*& slot = List()[RankOf(id)];
            FreeRecord(slot);
            slot = record;
        } else {
            RemoveField(id);  // a value grown out of the inline slot
            InsertRecord(id, record);
        }
        value = record->Bytes();
    }
    // The inline slot is already zero behind its value and may have no two bytes left over.
    if (value != mInline) {
        value[length] = 0;
        value[length + 1] = 0;
    }
    TerminateText(value, length, type);
    return true;
}

// Stores only the pointer to the text, so the caller must keep the text alive and unchanged for as
// long as the field refers to it. The text must be followed by a zero unit, as the recorded length
// counts one: 3 units give length 8. Always uses a record, never the inline slot, and like
// StoreField takes no lock.
bool CEntryData::StoreBorrowedText(int32_t id, const char16_t* text, size_t units) {
    if (!IsValidId(id) || !text || GetEntryFieldType(id) != kEntryTypeWideText) return false;
    // Keeps the byte length within 32 bits: the largest count let through, 2147483614 units, gives
    // 4294967230 bytes.
    if (units > (std::numeric_limits<uint32_t>::max() - 64) / 2 - 1) return false;
    Unpack();
    const bool listed = HasRecord(id);
    FieldRecord* record = NewRecord(sizeof text, !listed);
    record->length = static_cast<uint32_t>((units + 1) * 2);
    // Replaces the room by the borrowed mark but keeps kOwnBlock, without which FreeRecord would
    // not release a separately allocated record.
    record->roomAndFlags = FieldRecord::kBorrowed | (record->roomAndFlags & FieldRecord::kOwnBlock);
    std::memcpy(record->Bytes(), &text, sizeof text);
    if (listed) {
        FieldRecord*& slot = List()[RankOf(id)];
        FreeRecord(slot);
        slot = record;
    } else {
        RemoveField(id);
        InsertRecord(id, record);
    }
    return true;
}

bool CEntryData::SetField(int32_t id, const void* bytes, uint32_t length) {
    CLockGuard guard(mLock);
    return StoreField(id, bytes, length);
}

bool CEntryData::SetFieldValue(int32_t id, const void* bytes) { return SetField(id, bytes, 0); }

// With a null buffer only the length is reported. Otherwise at most size bytes are copied and size
// is not updated, so a cut copy can't be told from the result, and a cut text has no terminator.
bool CEntryData::GetField(int32_t id, void* buffer, uint32_t& size) const {
    CLockGuard guard(mLock);
    uint32_t length = 0;
    const uint8_t* value = FindValue(id, length);
    if (!value) return false;
    if (!buffer) {
        size = length;
        return true;
    }
    if (size < 1) return false;
    std::memcpy(buffer, value, std::min(size, length));
    return true;
}

// The pointer leads to the stored bytes themselves, and the lock is released on return. It holds
// only until the field is set or removed or the store is compacted or cleared.
const void* CEntryData::GetFieldPointer(int32_t id) const {
    CLockGuard guard(mLock);
    uint32_t length = 0;
    return FindValue(id, length);
}

uint32_t CEntryData::GetFieldLength(int32_t id) const {
    CLockGuard guard(mLock);
    uint32_t length = 0;
    return FindValue(id, length) ? length : 0;
}

// Gives the value as text, with the form chosen by the field's type. Returns false and leaves text
// alone if the field is unset or is a raw, bool or narrow text field.
bool CEntryData::GetFieldText(int32_t id, std::u16string& text) const {
    CLockGuard guard(mLock);
    uint32_t length = 0;
    const uint8_t* bytes = FindValue(id, length);
    if (!bytes) return false;
    switch (GetEntryFieldType(id)) {
        case kEntryTypeWideText: {
            text.clear();
            for (uint32_t at = 0; at + 2 <= length; at += 2) {
                const auto unit = Load<char16_t>(bytes + at);
                // The stored length counts the terminator, so the text ends at the first zero unit
                // and not at the length.
                if (unit == 0) break;
                text += unit;
            }
            return true;
        }
        case kEntryTypeInt32: text = Format("%d", Load<int32_t>(bytes)); return true;
        // Six decimals for float, two for double: 50 reads "50.000000" in one and "50.00" in the
        // other.
        case kEntryTypeFloat: text = Format("%lf", static_cast<double>(Load<float>(bytes))); return true;
        case kEntryTypeDouble: text = Format("%.2lf", Load<double>(bytes)); return true;
        case kEntryTypeDateTime: text = FormatDateTime(Load<int64_t>(bytes)); return true;
        case kEntryTypeDate: text = FormatDate(Load<int64_t>(bytes)); return true;
        case kEntryTypeTime: text = FormatTime(Load<int64_t>(bytes)); return true;
        case kEntryTypeDuration:
            // Only the low 32 bits of the 8-byte value are used, read as a signed number.
            text = FormatSecondsHms(static_cast<int32_t>(static_cast<uint32_t>(Load<uint64_t>(bytes))));
            return true;
        default: return false;
    }
}

// A null buffer asks for the units needed, terminator included. Otherwise the text is cut to count
// - 1 units and always terminated, and count stays as passed.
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

// Parses text by field type. Null removes a wide text field but stores 0 in a number field, since
// the parsers read null as 0. Times, dates, bools, narrow text and raw fields are refused.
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

// Writes each value as a 4-byte id, a 4-byte length and the value's bytes. A null buffer only asks
// for the size. An Int32 field takes 12 bytes, and wide "abc" takes 16: 8 for the header and 8 for
// the text with its terminator. A buffer that is too small gets nothing written.
bool CEntryData::Serialize(uint8_t* buffer, uint32_t& size, bool bigEndian) const {
    CLockGuard guard(mLock);
    auto written = [](int32_t id, const uint8_t* value, uint32_t length) {
        if (!value) return false;
        // A wide text of 2 bytes is just its terminator, so empty texts are left out and will be
        // unset after reading back.
        if (GetEntryFieldType(id) == kEntryTypeWideText) return length > 2;
        return length > 0;
    };
    // Summed in 64 bits, so that a total beyond the 32-bit size is noticed instead of wrapping
    // round.
    uint64_t needed = 0;
    for (int32_t id = 0; id < kEntryFieldCount; ++id) {
        uint32_t length = 0;
        if (const uint8_t* value = FindValue(id, length); written(id, value, length)) needed += uint64_t{length} + 8;
    }
    if (needed > std::numeric_limits<uint32_t>::max()) return false;
    if (!buffer) {
        size = static_cast<uint32_t>(needed);
        return true;
    }
    if (size < needed) return false;
    uint8_t* out = buffer;
    // In id order, whatever order the fields were set in.
    for (int32_t id = 0; id < kEntryFieldCount; ++id) {
        uint32_t length = 0;
        const uint8_t* value = FindValue(id, length);
        if (!written(id, value, length)) continue;
        StoreWord(out, static_cast<uint32_t>(id), bigEndian);
        StoreWord(out + 4, length, bigEndian);
        std::memcpy(out + 8, value, length);
        // The swap works on the copy in the buffer; the stored value keeps the machine's order.
        if (bigEndian) SwapElements(out + 8, length, GetEntryFieldWidth(GetEntryFieldType(id)));
        out += 8 + length;
    }
    size = static_cast<uint32_t>(needed);
    return true;
}

// Holds the lock over both calls so that the measured size still fits when writing. The inner
// calls lock again, so mLock must let the same thread in more than once. An empty result stands
// for an empty store as well as for a failure.
std::vector<uint8_t> CEntryData::Serialize(bool bigEndian) const {
    CLockGuard guard(mLock);
    uint32_t size = 0;
    std::vector<uint8_t> bytes;
    if (!Serialize(nullptr, size, bigEndian)) return bytes;
    bytes.resize(size);
    if (size > 0 && !Serialize(bytes.data(), size, bigEndian)) bytes.clear();
    return bytes;
}

// Reads records as Serialize writes them and sets them over the present fields, without clearing
// the others first. A record reaching past the end stops the reading with false, and the fields
// read before it stay set.
bool CEntryData::Deserialize(const uint8_t* buffer, uint32_t size, bool bigEndian) {
    if (!buffer) return false;
    CLockGuard guard(mLock);
    std::vector<uint8_t> value;
    uint32_t at = 0;
    // Every written record is longer than its 8-byte header, so a rest of 8 bytes or less holds
    // none and is ignored. The length check below keeps at no greater than size, so the unsigned
    // subtraction can't wrap.
    while (size - at > 8) {
        const uint32_t id = LoadWord(buffer + at, bigEndian);
        const uint32_t length = LoadWord(buffer + at + 4, bigEndian);
        if (length > size - at - 8) return false;
        // Unknown ids are stepped over by their length, so a stream with further fields can still
        // be read.
        if (id < static_cast<uint32_t>(kEntryFieldCount)) {
            const auto field = static_cast<int32_t>(id);
            const int32_t width = GetEntryFieldWidth(GetEntryFieldType(field));
            // Values shorter than one element are skipped. Length 0 must not reach StoreField,
            // which would take it as a request to measure the value.
            if (length != 0 && length >= static_cast<uint32_t>(width)) {
                // Copied first because the swap works in place and the caller's buffer is const.
                value.assign(buffer + at + 8, buffer + at + 8 + length);
                if (bigEndian) SwapElements(value.data(), length, width);
                StoreField(field, value.data(), length);
            }
        }
        at += 8 + length;
    }
    return true;
}

// Drops the values and their memory but keeps the size hints, so the store can be filled again.
void CEntryData::Clear() {
    CLockGuard guard(mLock);
    FreeAll();
}
