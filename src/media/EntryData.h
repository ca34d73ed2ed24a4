// The typed field store behind every row of the program (songs, track-list rows, play-history
// entries and sessions): 70 fields addressed by id, each with one fixed type that decides how its
// bytes are read, swapped, shown as text and compared. The field table and the record form (the
// building block of the library's journal files) are shared by the whole program.
//
// Any thread may use a store; every operation takes the store's lock for its whole work, except
// GetFieldPointer, which takes it only to read the slot and hands back the store's own bytes (valid
// until the field is set again or removed).
#pragma once

#include "core/Lock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

enum EntryFieldType : int32_t {
    kEntryTypeWideText = 0,    // UTF-16 with a terminating zero unit
    kEntryTypeNarrowText = 1,  // 8-bit with a terminating zero byte
    kEntryTypeInt32 = 2,
    kEntryTypeBool = 3,        // one byte, 0 or 1
    kEntryTypeRaw = 4,         // any length, given by the caller
    kEntryTypeFloat = 5,
    kEntryTypeDouble = 6,
    kEntryTypeDateTime = 7,    // 64-bit signed seconds since 1970-01-01 UTC
    kEntryTypeDate = 8,
    kEntryTypeTime = 9,
    kEntryTypeDuration = 10,   // 64-bit, the low 32 bits are seconds
};

enum EntryFieldId : int32_t {
    kFieldUnused0 = 0,
    kFieldUniqueId = 1,
    kFieldPath = 2,
    kFieldLocation = 3,
    kFieldFileName = 4,
    kFieldSongUniqueId = 5,
    kFieldTitle = 6,
    kFieldArtist = 7,
    kFieldAlbum = 8,
    kFieldGenre = 9,
    kFieldLength = 10,
    kFieldSize = 11,
    kFieldByteSize = 12,
    kFieldBitrate = 13,
    kFieldSampleRate = 14,
    kFieldBpmRounded = 15,
    kFieldBpm = 16,
    kFieldComment = 17,
    kFieldCommentLanguage = 18,
    kFieldGrouping = 19,
    kFieldRemixer = 20,
    kFieldLabel = 21,
    kFieldComposer = 22,
    kFieldYear = 23,
    kFieldRating = 24,
    kFieldDateAdded = 25,
    kFieldTrackNumber = 26,
    kFieldPlays = 27,
    kFieldStartPlayTime = 28,
    kFieldEndPlayTime = 29,
    kFieldPlayTime = 30,
    kFieldDeck = 31,
    kFieldPercentPlayed = 32,
    kFieldPromoTrack = 33,
    kFieldRowNumber = 34,
    kFieldVideoPath = 35,
    kFieldVideoRelativePath = 36,
    kFieldVideoName = 37,
    kFieldEffects = 38,
    kFieldOfflinePlayer = 39,
    kFieldPeriod = 40,
    kFieldSessionName = 41,
    kFieldSessionCollapsed = 42,
    kFieldSessionStart = 43,
    kFieldSessionEnd = 44,
    kFieldSessionLength = 45,
    kFieldSessionLocation = 46,
    kFieldSessionComment = 47,
    kFieldSessionId = 48,
    kFieldNotes = 49,
    kFieldReviewThreshold = 50,
    kFieldKey = 51,
    kFieldRecentlyPlayed = 52,
    kFieldLastEdit = 53,
    kFieldLastEditExport = 54,
    kFieldSubmissionId = 55,
    kFieldLastSubmit = 56,
    kFieldApplication = 57,
    kFieldApplicationVersion = 58,
    kFieldUtcOffset = 59,
    kFieldSessionState = 60,
    kFieldUnused61 = 61,
    kFieldUnused62 = 62,
    kFieldHardware = 63,
    kFieldCommentDescriptor = 64,
    kFieldStatus = 65,
    kFieldColour = 66,
    kFieldArt = 67,
    kFieldPromoReleaseId = 68,
    kFieldPromoTrackId = 69,
    kEntryFieldCount = 70,
};

// The bits of the status word, field 65. Each mirrors a flag that the song keeps.
enum EntryStatusBits : uint32_t {
    kStatusUnsupported = 0x001,
    kStatusGridLocked = 0x002,
    kStatusFromITunes = 0x004,
    kStatusCorrupt = 0x008,
    kStatusMissing = 0x010,
    kStatusVideoFile = 0x040,
    kStatusVideoAssociated = 0x080,
    kStatusReadOnly = 0x100,
};

// The type code of a field id; ids outside 0..69 give kEntryTypeRaw.
int32_t GetEntryFieldType(int32_t id);
// The element width of a type code, the unit of byte swapping: 2 for wide text, 4 for int32 and
// float, 8 for double and the time types, 1 for everything else.
int32_t GetEntryFieldWidth(int32_t type);
// The column title of the library tables and of the history export, or null.
const char16_t* GetEntryFieldDisplayName(int32_t id);
// The element name of the per-track sidecar files, or null.
const char* GetEntryFieldExportName(int32_t id);
// The attribute name of the play-history upload, or null.
const char* GetEntryFieldKeyName(int32_t id);

// Compares two stored field values (either may be null): negative, 0 or positive.
using EntryFieldComparator = int (*)(const void* a, const void* b);
// The library sort's comparator of a field, or null when its values do not order (narrow text,
// raw bytes) and the caller treats them as equal.
EntryFieldComparator GetEntryFieldComparator(int32_t id);

int ComparePlayTimes(const void* a, const void* b);
int CompareFieldText(const void* a, const void* b);
int CompareIntValues(const void* a, const void* b);
int CompareBoolValues(const void* a, const void* b);
int CompareTimeValues(const void* a, const void* b);
int CompareFloatValues(const void* a, const void* b);
int CompareDoubleValues(const void* a, const void* b);

class CEntryData {
public:
    CEntryData();
    ~CEntryData();
    CEntryData(const CEntryData&) = delete;
    CEntryData& operator=(const CEntryData&) = delete;

    // The store lock, for callers of StoreField and for read-modify-write sequences.
    void Lock() const { mLock.Lock(); }
    void Unlock() const { mLock.Unlock(); }
    CLock& GetLock() const { return mLock; }

    // The unlocked core of every setter; the caller holds the lock. Null bytes remove the field
    // (true). A length of 0 takes the length from the type (text up to and including its
    // terminator, the element width otherwise); a raw field cannot do that and fails, leaving an
    // empty record. Texts are always stored terminated: the last unit becomes zero when it is not.
    bool StoreField(int32_t id, const void* bytes, uint32_t length);
    // The unlocked store of a wide text that stays where it is: the field becomes a view of the
    // caller's `units` units and their terminating zero, which the caller keeps unchanged until the
    // field is set again, removed or the store goes. For a text the owner keeps anyway (a song's
    // path and the file name at its end): a library of 100 000 songs does not copy each one again.
    // Every reader sees the field as if it were stored. False for a field that is no wide text.
    bool StoreBorrowedText(int32_t id, const char16_t* text, size_t units);
    bool SetField(int32_t id, const void* bytes, uint32_t length);
    // A value whose length follows from the type.
    bool SetFieldValue(int32_t id, const void* bytes);

    // With a buffer: copies the lesser of the field's length and `size` bytes (false when size is
    // 0). Without one: the field's length in `size`. False for an absent field or a bad id.
    bool GetField(int32_t id, void* buffer, uint32_t& size) const;
    // The store's own bytes of the field, or null. Always followed by two zero bytes (a borrowed
    // text ends in its own zero unit), so a text read through it never runs past its memory.
    const void* GetFieldPointer(int32_t id) const;
    // The field's length in bytes; 0 when absent.
    uint32_t GetFieldLength(int32_t id) const;

    // The text form of the value. With a buffer: at most count - 1 units and a terminator (false
    // when count is 0). Without one: `count` receives the units needed including the terminator.
    // False for absent fields and for the types without text (narrow text, bool, raw).
    bool GetFieldText(int32_t id, char16_t* buffer, uint32_t& count) const;
    bool GetFieldText(int32_t id, std::u16string& text) const;
    // Parses a text by the field's type and stores it: wide text as is (null removes the field),
    // int32 as a decimal integer, float and double as a decimal number (no digits or null: 0).
    // False for the other types; nothing is stored then.
    bool SetFieldText(int32_t id, const char16_t* text);

    // The record form: the present fields in id order, each as id (32-bit), length (32-bit) and the
    // bytes; empty values are skipped. Big-endian writes id and length big-endian and swaps the bytes
    // by the field's element width. Without a buffer `size` receives the bytes needed; with one,
    // `size` holds the buffer's capacity on entry (false when too small) and the bytes written after.
    bool Serialize(uint8_t* buffer, uint32_t& size, bool bigEndian) const;
    std::vector<uint8_t> Serialize(bool bigEndian) const;
    // Stores every well-formed record of the buffer. Records with an id of 70 or more, a length of
    // 0 or a length below the element width are passed over; a record that runs past the end of the
    // buffer ends the walk, and the result is then false.
    bool Deserialize(const uint8_t* buffer, uint32_t size, bool bigEndian);

    // Removes every field.
    void Clear();

    // Room for `fields` fields whose records and values take about `bytes` in all, made at the first
    // field: a store that knows what it will hold (a song's) takes it in few allocations.
    void Reserve(uint32_t fields, uint32_t bytes);
    // Moves every record into one block of their exact size and lets the chunks go: for a store
    // that took its fields one by one into room sized for a guess (a song just read from the
    // library's file), while nobody holds a pointer to its bytes yet - they move. A store whose one
    // chunk its records fill end to end (each field given once) keeps that chunk, cut to its records
    // and the places of its records.
    void Compact();

private:
    // A field's record, followed by `length` value bytes and two zero bytes, in its room. A later value
    // that fits reuses the record; the bytes never move while the field keeps its record. A borrowed
    // text's record is followed by the address of the text instead, with no room. Eight bytes: a
    // loaded library holds some twenty records per song. The field's id is where the record is listed
    // (its rank among the fields present), not in the record.
    struct alignas(8) FieldRecord {
        static constexpr uint32_t kOwnBlock = 1;  // a block of its own (freed with the field),
                                                  // else a piece of one of the store's chunks
        static constexpr uint32_t kBorrowed = 2;
        uint32_t length = 0;
        // The room for the value's bytes, a multiple of 8, with the flags above in its low bits.
        uint32_t roomAndFlags = 0;
        uint32_t Capacity() const { return roomAndFlags & ~uint32_t{7}; }
        bool OwnBlock() const { return (roomAndFlags & kOwnBlock) != 0; }
        bool Borrowed() const { return (roomAndFlags & kBorrowed) != 0; }
        uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
        const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
        // The value's bytes, wherever they are.
        const uint8_t* Value() const {
            if (!Borrowed()) return Bytes();
            const uint8_t* text;
            std::memcpy(&text, Bytes(), sizeof text);
            return text;
        }
        // The bytes of the record after its header: the value, or the borrowed text's address.
        size_t StoredBytes() const { return Borrowed() ? sizeof(const uint8_t*) : size_t{length} + 2; }
    };
    static_assert(sizeof(FieldRecord) == 8);
    // A block that records are cut from one after another, so that a song's some 25 fields cost a
    // few allocations instead of one each. A record left behind by its field (replaced by a longer
    // value, or removed) stays unused until the store goes; the chunks of a store stop growing at
    // kMaxChunkBytes, so churn of values costs at most that, and later records get blocks of their own.
    struct alignas(8) Chunk {
        Chunk* older = nullptr;
        uint32_t size = 0;  // bytes after this header
        uint32_t used = 0;
        uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
    };
    static constexpr uint32_t kFirstChunkBytes = 64;
    static constexpr uint32_t kMaxChunkBytes = 4096;
    // The reserved size of a first chunk is kept in steps of this many bytes, in one byte.
    static constexpr uint32_t kChunkStep = 16;
    // The one value kept in the store itself: at most this many bytes, followed by two zero bytes.
    static constexpr uint32_t kInlineBytes = 4;
    static constexpr uint8_t kNoInline = 0xFF;

    // The value of a field and its length in bytes, or null.
    const uint8_t* FindValue(int32_t id, uint32_t& length) const;
    // Whether a field other than the inline one is present, and its rank: the number of such fields
    // of lower id, its place in the list of records (or of packed offsets).
    bool HasRecord(int32_t id) const {
        if (id < 64) return ((mPresent >> id) & 1u) != 0;
        return ((mPresentHigh >> (id - 64)) & 1u) != 0;
    }
    size_t RankOf(int32_t id) const {
        if (id < 64) return CountBits(mPresent & ((uint64_t{1} << id) - 1));
        return CountBits(mPresent) + CountBits(mPresentHigh & ((1u << (id - 64)) - 1));
    }
    size_t RecordCount() const { return CountBits(mPresent) + CountBits(mPresentHigh); }
    // The number of bits set, counted without the library call the build makes of a plain count (it
    // assumes no processor instruction for it): a store counts bits at every look-up of a field.
    static constexpr size_t CountBits(uint64_t bits) {
        bits = bits - ((bits >> 1) & 0x5555555555555555u);
        bits = (bits & 0x3333333333333333u) + ((bits >> 2) & 0x3333333333333333u);
        bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
        return static_cast<size_t>((bits * 0x0101010101010101u) >> 56);
    }
    void MarkRecord(int32_t id, bool present);
    // The record of the field at `rank`.
    FieldRecord* RecordAt(size_t rank) const {
        if (mPacked) return reinterpret_cast<FieldRecord*>(mChunks->Bytes() + static_cast<const uint8_t*>(mIndex)[rank] * size_t{8});
        return static_cast<FieldRecord* const*>(mIndex)[rank];
    }
    FieldRecord** List() const { return static_cast<FieldRecord**>(mIndex); }
    // Lists the records again when the store is packed, before a change of which records it holds.
    void Unpack();
    // Room in the list for `count` records.
    void GrowList(size_t count);
    // Puts a new field's record into the list at the field's rank.
    void InsertRecord(int32_t id, FieldRecord* record);
    // Drops the field, inline or listed; its record's bytes go with their chunk or block.
    void RemoveField(int32_t id);
    // Room for a record with `size` value bytes: from the newest chunk, a new chunk for a new field
    // while the chunks may still grow, else a block of its own.
    FieldRecord* NewRecord(size_t size, bool newField);
    static void FreeRecord(FieldRecord* record);
    void FreeAll();

    // Which fields have a record, one bit per id: ids 0 to 63 here, 64 to 69 in mPresentHigh. A
    // store holds a few dozen of the 70 fields at most (a song some 25, its sort keys some 15, a
    // library's row one), and a loaded library has two stores for each of its songs: a table of the
    // 70 ids in every store would cost more than the records of most.
    uint64_t mPresent = 0;
    // Unpacked: the records of the fields present, by rank, in a block of mListCapacity pointers
    // (null before the first). Packed: the records' places in the one block Compact made, in steps
    // of 8 bytes, one byte per field by rank, kept after the records in that block: a loaded
    // library's songs keep no list of pointers.
    void* mIndex = nullptr;
    Chunk* mChunks = nullptr;  // the newest, which links to the older ones
    mutable CLock mLock;
    // One value of at most kInlineBytes (a row's number, a flag), kept here instead of in a record:
    // a library's row holds nothing else, and takes no memory of its own. The bytes after the value
    // are zero.
    alignas(4) uint8_t mInline[kInlineBytes + 2] = {};
    uint8_t mInlineId = kNoInline;
    uint8_t mInlineLength = 0;
    uint8_t mPresentHigh = 0;
    // The list's room; before the list is made, the room it will be made with (0: the default).
    uint8_t mListCapacity = 0;
    // The size of the first chunk in steps of kChunkStep; 0 for kFirstChunkBytes.
    uint8_t mFirstChunkSteps = 0;
    bool mPacked = false;
};

// What a loaded library pays for each of its stores, two per song.
static_assert(sizeof(CEntryData) <= 48);
