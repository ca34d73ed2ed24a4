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
    virtual ~CEntryData();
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
    // chunk its records fill end to end (each field given once) keeps that chunk, cut to its records.
    void Compact();

private:
    // A field's record, followed by `length` value bytes and two zero bytes, in its room. A later value
    // that fits reuses the record; the bytes never move while the field keeps its record. A borrowed
    // text's record is followed by the address of the text instead, with no room. Eight bytes: a
    // loaded library holds some twenty records per song. The field's id is where the record is listed
    // (mPositions), not in the record.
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
    static_assert(kMaxChunkBytes <= UINT16_MAX);

    const FieldRecord* FindRecord(int32_t id) const;
    // The record a field's position names (not 0).
    FieldRecord* RecordAt(uint8_t position) const {
        if (mPacked) return reinterpret_cast<FieldRecord*>(mChunks->Bytes() + (position - 1u) * size_t{8});
        return mRecords[position - 1u];
    }
    // Lists the records again (mRecords) when the positions are places in the one block, before a
    // change of which fields the store holds or where their records are.
    void Unpack();
    // Drops the field's record; the last record takes its place in the list.
    void RemoveRecord(int32_t id);
    // Room for a record with `size` value bytes: from the newest chunk, a new chunk for a new field
    // while the chunks may still grow, else a block of its own.
    FieldRecord* NewRecord(size_t size, bool newField);
    static void FreeRecord(FieldRecord* record);
    void FreeAll();

    // Where each field's record sits in mRecords, plus one; 0 for an absent field. A store holds a
    // few dozen of the 70 fields at most (a song some 25, its sort keys some 15), and a loaded
    // library has two stores for each of its songs: a byte per id and a list of what is set cost a
    // fraction of a pointer per id. While packed, a position is instead the record's place in the
    // one block Compact made, in steps of 8 bytes, plus one, and mRecords is empty: a loaded
    // library's songs keep no list of pointers.
    std::array<uint8_t, kEntryFieldCount> mPositions{};
    bool mPacked = false;
    std::vector<FieldRecord*> mRecords;
    Chunk* mChunks = nullptr;  // the newest, which links to the older ones
    // Both at most kMaxChunkBytes (a compacted block larger than that counts as the limit), so two
    // bytes each: with the lock they fill the store's last eight bytes, some 1.6 MB over a loaded
    // library's stores.
    uint16_t mChunkBytes = 0;  // in all chunks
    uint16_t mFirstChunkBytes = kFirstChunkBytes;
    mutable CLock mLock;
};
