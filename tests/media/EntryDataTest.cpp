#include "../support/FuzzRegression.h"
#include "media/EntryData.h"
#include "media/SongEntryData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

template <class T>
T Read(const CEntryData& store, int32_t id) {
    T value{};
    uint32_t size = sizeof value;
    EXPECT_TRUE(store.GetField(id, &value, size)) << "field " << id;
    return value;
}

template <class T>
void Write(CEntryData& store, int32_t id, T value) {
    ASSERT_TRUE(store.SetField(id, &value, sizeof value));
}

std::u16string Text(const CEntryData& store, int32_t id) {
    std::u16string text;
    EXPECT_TRUE(store.GetFieldText(id, text)) << "field " << id;
    return text;
}

Bytes FieldBytes(const CEntryData& store, int32_t id) {
    const uint32_t length = store.GetFieldLength(id);
    const auto* bytes = static_cast<const uint8_t*>(store.GetFieldPointer(id));
    return bytes ? Bytes(bytes, bytes + length) : Bytes();
}

// One field of every stored kind: raw (0), wide text (3), int32 (12), double (16), narrow text (18),
// date-time (25), float (32), bool (33) and duration (45).
void FillEveryType(CEntryData& store) {
    const uint8_t raw[] = {0xAA, 0xBB, 0xCC};
    ASSERT_TRUE(store.SetField(kFieldUnused0, raw, sizeof raw));
    ASSERT_TRUE(store.SetFieldText(kFieldLocation, u"Ab"));
    Write<int32_t>(store, kFieldByteSize, 0x01020304);
    Write<double>(store, kFieldBpm, 120.5);
    ASSERT_TRUE(store.SetFieldValue(kFieldCommentLanguage, "eng"));
    Write<int64_t>(store, kFieldDateAdded, 0x65A0B1C2);
    Write<float>(store, kFieldPercentPlayed, 50.0f);
    Write<uint8_t>(store, kFieldPromoTrack, 1);
    Write<int64_t>(store, kFieldSessionLength, 3725);
}

// The record form of FillEveryType, in machine (little-endian) order.
const Bytes kLittleEndianRecords = {
    0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC,                          // raw
    0x03, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 'A', 0x00, 'b', 0x00, 0x00, 0x00,          // "Ab"
    0x0C, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01,                    // int32
    0x10, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x5E, 0x40,  // 120.5
    0x12, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 'e', 'n', 'g', 0x00,                       // "eng"
    0x19, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0xC2, 0xB1, 0xA0, 0x65, 0x00, 0x00, 0x00, 0x00,  // time
    0x20, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x48, 0x42,                    // 50.0f
    0x21, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01,                                      // true
    0x2D, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x8D, 0x0E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 3725 s
};

// The same in big-endian order: headers big-endian, values swapped by their element width.
const Bytes kBigEndianRecords = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0xAA, 0xBB, 0xCC,
    0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x06, 0x00, 'A', 0x00, 'b', 0x00, 0x00,
    0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04,
    0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x08, 0x40, 0x5E, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x04, 'e', 'n', 'g', 0x00,
    0x00, 0x00, 0x00, 0x19, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x65, 0xA0, 0xB1, 0xC2,
    0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x04, 0x42, 0x48, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x21, 0x00, 0x00, 0x00, 0x01, 0x01,
    0x00, 0x00, 0x00, 0x2D, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E, 0x8D,
};

void ExpectEveryType(const CEntryData& store) {
    EXPECT_EQ(FieldBytes(store, kFieldUnused0), (Bytes{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(Text(store, kFieldLocation), u"Ab");
    EXPECT_EQ(Read<int32_t>(store, kFieldByteSize), 0x01020304);
    EXPECT_EQ(Read<double>(store, kFieldBpm), 120.5);
    EXPECT_STREQ(static_cast<const char*>(store.GetFieldPointer(kFieldCommentLanguage)), "eng");
    EXPECT_EQ(Read<int64_t>(store, kFieldDateAdded), 0x65A0B1C2);
    EXPECT_EQ(Read<float>(store, kFieldPercentPlayed), 50.0f);
    EXPECT_EQ(Read<uint8_t>(store, kFieldPromoTrack), 1);
    EXPECT_EQ(Read<int64_t>(store, kFieldSessionLength), 3725);
}

// A copy of the bytes in a buffer of exactly their size, so that AddressSanitizer catches any read
// past the end.
std::unique_ptr<uint8_t[]> ExactCopy(const Bytes& bytes) {
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    return copy;
}

Bytes Record(uint32_t id, uint32_t length, const Bytes& value) {
    Bytes record(8 + value.size());
    std::memcpy(record.data(), &id, 4);
    std::memcpy(record.data() + 4, &length, 4);
    if (!value.empty()) std::memcpy(record.data() + 8, value.data(), value.size());
    return record;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

}  // namespace

// Field table

TEST(EntryFieldTableTest, TypesWidthsAndNames) {
    struct Row {
        int32_t id, type, width;
        const char16_t* display;
        const char* exportName;
        const char* key;
    };
    const Row rows[] = {
        {0, kEntryTypeRaw, 1, nullptr, nullptr, nullptr},
        {2, kEntryTypeWideText, 2, nullptr, nullptr, nullptr},
        {6, kEntryTypeWideText, 2, u"song", "Name", "name"},
        {15, kEntryTypeInt32, 4, u"bpm", nullptr, nullptr},
        {16, kEntryTypeDouble, 8, u"bpm", "BPM", "bpm"},
        {18, kEntryTypeNarrowText, 1, nullptr, nullptr, "comment_language"},
        {32, kEntryTypeFloat, 4, u"% played", "PercentPlayed", "percent_played"},
        {33, kEntryTypeBool, 1, nullptr, nullptr, "greymarrow_track"},
        {45, kEntryTypeDuration, 8, u"playtime", "ReviewPlaytime", "review_playtime"},
        {54, kEntryTypeDateTime, 8, nullptr, "LastEdit", "last_edit"},
        {59, kEntryTypeTime, 8, u"utc offset", "UTCOffset", "utc_offset"},
        {66, kEntryTypeInt32, 4, u"\u25CF", nullptr, nullptr},
        {69, kEntryTypeInt32, 4, nullptr, nullptr, "gm_track_id"},
        {70, kEntryTypeRaw, 1, nullptr, nullptr, nullptr},
        {-1, kEntryTypeRaw, 1, nullptr, nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(GetEntryFieldType(row.id), row.type);
        EXPECT_EQ(GetEntryFieldWidth(GetEntryFieldType(row.id)), row.width);
        const char16_t* display = GetEntryFieldDisplayName(row.id);
        if (row.display)
            EXPECT_EQ(std::u16string(display ? display : u"(null)"), row.display);
        else
            EXPECT_EQ(display, nullptr);
        if (row.exportName)
            EXPECT_STREQ(GetEntryFieldExportName(row.id), row.exportName);
        else
            EXPECT_EQ(GetEntryFieldExportName(row.id), nullptr);
        if (row.key)
            EXPECT_STREQ(GetEntryFieldKeyName(row.id), row.key);
        else
            EXPECT_EQ(GetEntryFieldKeyName(row.id), nullptr);
    }
    // Type 8 (date) exists although no field uses it; unknown codes are one byte wide.
    EXPECT_EQ(GetEntryFieldWidth(kEntryTypeDate), 8);
    EXPECT_EQ(GetEntryFieldWidth(11), 1);
    EXPECT_EQ(GetEntryFieldWidth(-3), 1);
}

// Storing fields

TEST(EntryDataTest, WideTextWithoutTerminatorHasItsLastUnitReplaced) {
    CEntryData store;
    const char16_t unterminated[] = {u'a', u'b', u'c'};
    ASSERT_TRUE(store.SetField(kFieldTitle, unterminated, sizeof unterminated));
    EXPECT_EQ(store.GetFieldLength(kFieldTitle), 6u);
    EXPECT_EQ(Text(store, kFieldTitle), u"ab");

    const char narrow[] = {'x', 'y', 'z'};
    ASSERT_TRUE(store.SetField(kFieldCommentLanguage, narrow, sizeof narrow));
    EXPECT_STREQ(static_cast<const char*>(store.GetFieldPointer(kFieldCommentLanguage)), "xy");

    // An odd length keeps its whole units terminated and reads stay inside the store.
    ASSERT_TRUE(store.SetField(kFieldArtist, u"xyz", 5));
    EXPECT_EQ(Text(store, kFieldArtist), u"x");
}

TEST(EntryDataTest, LengthFollowsFromTheTypeExceptForRawBytes) {
    CEntryData store;
    ASSERT_TRUE(store.SetFieldValue(kFieldTitle, u"Song"));
    EXPECT_EQ(store.GetFieldLength(kFieldTitle), 10u);
    const double tempo = 128.0;
    ASSERT_TRUE(store.SetFieldValue(kFieldBpm, &tempo));
    EXPECT_EQ(store.GetFieldLength(kFieldBpm), 8u);

    // A raw field cannot size itself: the call fails, the field reads as absent and is not written.
    const uint8_t raw[] = {1, 2, 3};
    EXPECT_FALSE(store.SetFieldValue(kFieldUnused0, raw));
    EXPECT_EQ(store.GetFieldPointer(kFieldUnused0), nullptr);
    uint32_t size = 0;
    EXPECT_FALSE(store.GetField(kFieldUnused0, nullptr, size));
    store.Clear();
    EXPECT_FALSE(store.SetFieldValue(kFieldUnused0, raw));
    EXPECT_TRUE(store.Serialize(false).empty());
}

TEST(EntryDataTest, GetFieldCopiesAtMostTheBufferAndNullBytesRemove) {
    CEntryData store;
    Write<int64_t>(store, kFieldDateAdded, 0x1122334455667788);
    uint32_t size = 0;
    ASSERT_TRUE(store.GetField(kFieldDateAdded, nullptr, size));
    EXPECT_EQ(size, 8u);

    uint8_t buffer[8] = {};
    size = 3;
    ASSERT_TRUE(store.GetField(kFieldDateAdded, buffer, size));
    EXPECT_EQ(buffer[0], 0x88);
    EXPECT_EQ(buffer[2], 0x66);
    EXPECT_EQ(buffer[3], 0x00);
    size = 0;
    EXPECT_FALSE(store.GetField(kFieldDateAdded, buffer, size));
    EXPECT_FALSE(store.GetField(70, nullptr, size));

    ASSERT_TRUE(store.SetField(kFieldDateAdded, nullptr, 0));
    EXPECT_EQ(store.GetFieldPointer(kFieldDateAdded), nullptr);
    EXPECT_FALSE(store.SetField(70, buffer, 8));
}

// A store keeps only the fields that are set: removing one moves another's record within the store,
// yet every field keeps its value, a text pointer stays valid while other fields come and go, and
// the record form stays in id order whatever order the fields were set in.
TEST(EntryDataTest, FieldsComeAndGoInAnyOrder) {
    CEntryData store;
    ASSERT_TRUE(store.SetFieldValue(kFieldArtist, u"Artist"));
    const auto* artist = static_cast<const char16_t*>(store.GetFieldPointer(kFieldArtist));
    // Every id once, from the last to the first (the raw field 0 with an explicit length).
    for (int32_t id = kEntryFieldCount - 1; id >= 0; --id) {
        if (id == kFieldArtist) continue;
        const uint32_t value = static_cast<uint32_t>(id) + 1;  // a text's last unit stays 0
        ASSERT_TRUE(store.SetField(id, &value, sizeof value)) << id;
    }
    EXPECT_EQ(static_cast<const char16_t*>(store.GetFieldPointer(kFieldArtist)), artist);
    EXPECT_EQ(std::u16string(artist), u"Artist");
    // The first set, one in the middle and the last set go; the others stay as they were.
    for (const int32_t id : {kFieldPromoTrackId, kFieldPlays, kFieldUnused0}) ASSERT_TRUE(store.SetField(id, nullptr, 0));
    for (int32_t id = 0; id < kEntryFieldCount; ++id) {
        const bool removed = id == kFieldPromoTrackId || id == kFieldPlays || id == kFieldUnused0;
        EXPECT_EQ(store.GetFieldPointer(id) == nullptr, removed) << id;
        if (removed || id == kFieldArtist) continue;
        uint32_t value = 0;
        uint32_t size = sizeof value;
        ASSERT_TRUE(store.GetField(id, &value, size)) << id;
        EXPECT_EQ(value, static_cast<uint32_t>(id) + 1) << id;
    }
    EXPECT_EQ(static_cast<const char16_t*>(store.GetFieldPointer(kFieldArtist)), artist);
    ASSERT_TRUE(store.SetFieldValue(kFieldTitle, u"Again"));
    const std::vector<uint8_t> record = store.Serialize(false);
    int32_t previous = -1;
    for (size_t at = 0; at + 8 <= record.size();) {
        int32_t id = 0;
        uint32_t length = 0;
        std::memcpy(&id, record.data() + at, 4);
        std::memcpy(&length, record.data() + at + 4, 4);
        EXPECT_GT(id, previous);
        previous = id;
        at += 8 + length;
    }
    EXPECT_EQ(previous, kFieldPromoReleaseId);
    store.Clear();
    EXPECT_EQ(store.GetFieldPointer(kFieldTitle), nullptr);
    ASSERT_TRUE(store.SetFieldValue(kFieldTitle, u"After"));
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(store.GetFieldPointer(kFieldTitle))), u"After");
}

// Values that grow, shrink, go and come back many times: each field reads back what was set last,
// and a field that is not set again keeps its bytes where they were.
TEST(EntryDataTest, ChurnOfValuesLeavesEveryOtherFieldInPlace) {
    for (const uint32_t expected : {0u, 1024u}) {
        CEntryData store;
        if (expected != 0) store.Reserve(32, expected);
        std::vector<const void*> places(kEntryFieldCount, nullptr);
        const std::vector<int32_t> steady = {kFieldPath, kFieldArtist, kFieldAlbum, kFieldKey, kFieldComposer};
        for (const int32_t id : steady) {
            const std::u16string text(static_cast<size_t>(10 + id), static_cast<char16_t>(u'a' + id % 26));
            ASSERT_TRUE(store.SetFieldValue(id, text.c_str()));
            places[static_cast<size_t>(id)] = store.GetFieldPointer(id);
        }
        for (int round = 0; round < 600; ++round) {
            // A title that grows past every record it had, then shrinks back; a comment that goes and
            // comes back; a number replaced in place.
            const std::u16string title(static_cast<size_t>(round % 300), u'T');
            ASSERT_TRUE(store.SetFieldValue(kFieldTitle, title.c_str()));
            ASSERT_TRUE(store.SetField(kFieldComment, nullptr, 0));
            if (round % 3 != 0) {
                const std::u16string comment(static_cast<size_t>(round % 50 + 1), u'c');
                ASSERT_TRUE(store.SetFieldValue(kFieldComment, comment.c_str()));
            }
            Write<int32_t>(store, kFieldPlays, round);
            ASSERT_EQ(Text(store, kFieldTitle), title) << round;
            std::u16string comment;
            ASSERT_EQ(store.GetFieldText(kFieldComment, comment), round % 3 != 0) << round;
            ASSERT_EQ(Read<int32_t>(store, kFieldPlays), round);
        }
        for (const int32_t id : steady) {
            EXPECT_EQ(store.GetFieldPointer(id), places[static_cast<size_t>(id)]) << id;
            EXPECT_EQ(Text(store, id), std::u16string(static_cast<size_t>(10 + id), static_cast<char16_t>(u'a' + id % 26))) << id;
        }
    }
}

// A store packed into one block after its fields came into chunks and blocks of their own, with
// values replaced, grown past their records and removed, or each given once into room to spare:
// every field reads as before, texts stay terminated, the record form is the same, and the store
// takes later changes as any other, each field it was not told to change keeping its value.
TEST(EntryDataTest, CompactKeepsEveryValueAndTakesLaterChanges) {
    struct Case {
        uint32_t reserve;
        int fields;
        size_t longText;
        // Each field set once, as a song read from the library's file is: its records fill the
        // first chunk end to end, with room after them.
        bool once = false;
    };
    // Nothing set; one field filling the room made for it exactly; a few fields in the first chunk; a
    // song's worth of short ones, replaced and set once; every field with values past the chunks'
    // limit; a compacted block past what the store's chunk counts hold (they count such a block as
    // the limit).
    for (const Case& c : {Case{0, 0, 0}, Case{16, 1, 0}, Case{1024, 6, 20}, Case{1024, 26, 12}, Case{2048, 26, 12, true},
                          Case{64, kEntryFieldCount, 3000}, Case{64, kEntryFieldCount, 40000}}) {
        SCOPED_TRACE(testing::Message() << c.fields << (c.once ? " once" : ""));
        CEntryData store;
        if (c.reserve != 0) store.Reserve(32, c.reserve);
        for (int32_t id = 0; id < c.fields; ++id) {
            if (GetEntryFieldType(id) == kEntryTypeWideText) {
                if (!c.once) {
                    ASSERT_TRUE(store.SetFieldValue(id, std::u16string(static_cast<size_t>(id % 7 + 1), u'x').c_str()));
                }
                // Grown past its record, some far past the chunks.
                const std::u16string longer(id % 3 == 0 ? c.longText : static_cast<size_t>(id + 9), static_cast<char16_t>(u'a' + id % 26));
                ASSERT_TRUE(store.SetFieldValue(id, longer.c_str()));
            } else {
                const uint32_t value = static_cast<uint32_t>(id) * 7 + 1;
                ASSERT_TRUE(store.SetField(id, &value, sizeof value));
            }
        }
        if (c.fields > kFieldPlays) {
            ASSERT_TRUE(store.SetField(kFieldPlays, nullptr, 0));
        }
        const std::vector<uint8_t> before = store.Serialize(true);
        std::vector<std::u16string> texts(kEntryFieldCount);
        for (int32_t id = 0; id < kEntryFieldCount; ++id)
            if (GetEntryFieldType(id) == kEntryTypeWideText && store.GetFieldPointer(id)) texts[static_cast<size_t>(id)] = Text(store, id);

        store.Compact();
        EXPECT_EQ(store.Serialize(true), before);
        for (int32_t id = 0; id < kEntryFieldCount; ++id) {
            const auto* bytes = static_cast<const uint8_t*>(store.GetFieldPointer(id));
            if (!bytes) continue;
            const uint32_t length = store.GetFieldLength(id);
            EXPECT_EQ(bytes[length], 0) << id;
            EXPECT_EQ(bytes[length + 1], 0) << id;
            if (GetEntryFieldType(id) == kEntryTypeWideText) {
                EXPECT_EQ(Text(store, id), texts[static_cast<size_t>(id)]) << id;
            }
        }
        store.Compact();  // once packed, again changes nothing
        EXPECT_EQ(store.Serialize(true), before);

        // Later: a value replaced in place (where it was) and one grown, a new field, a removal.
        std::vector<std::vector<uint8_t>> compacted(kEntryFieldCount);
        for (int32_t id = 0; id < kEntryFieldCount; ++id) {
            const auto* bytes = static_cast<const uint8_t*>(store.GetFieldPointer(id));
            if (bytes) compacted[static_cast<size_t>(id)].assign(bytes, bytes + store.GetFieldLength(id));
        }
        const void* titlePlace = store.GetFieldPointer(kFieldTitle);
        ASSERT_TRUE(store.SetFieldValue(kFieldTitle, u"T"));
        if (titlePlace) {
            EXPECT_EQ(store.GetFieldPointer(kFieldTitle), titlePlace);
        }
        ASSERT_TRUE(store.SetFieldValue(kFieldArtist, std::u16string(500, u'A').c_str()));
        Write<int32_t>(store, kFieldPlays, 12);
        ASSERT_TRUE(store.SetField(kFieldAlbum, nullptr, 0));
        EXPECT_EQ(Text(store, kFieldTitle), u"T");
        EXPECT_EQ(Text(store, kFieldArtist), std::u16string(500, u'A'));
        EXPECT_EQ(Read<int32_t>(store, kFieldPlays), 12);
        EXPECT_EQ(store.GetFieldPointer(kFieldAlbum), nullptr);
        for (int32_t id = 0; id < kEntryFieldCount; ++id) {
            if (id == kFieldTitle || id == kFieldArtist || id == kFieldPlays || id == kFieldAlbum) continue;
            const std::vector<uint8_t>& was = compacted[static_cast<size_t>(id)];
            const auto* bytes = static_cast<const uint8_t*>(store.GetFieldPointer(id));
            ASSERT_EQ(bytes != nullptr, !was.empty()) << id;
            if (bytes) {
                EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + store.GetFieldLength(id)), was) << id;
            }
        }
        if (c.fields > kFieldKey) {
            EXPECT_EQ(Text(store, kFieldKey), texts[static_cast<size_t>(kFieldKey)]);
        }
    }
}

namespace {

// A value of the field's type: `size` units of a text (and its terminator), `size` raw bytes, or
// the type's own width; `seed` tells values of one field apart.
Bytes ValueOf(int32_t id, size_t size, uint8_t seed) {
    const int32_t type = GetEntryFieldType(id);
    Bytes value;
    switch (type) {
        case kEntryTypeWideText:
            for (size_t unit = 0; unit < size; ++unit) {
                const auto c = static_cast<char16_t>(u'a' + (unit + seed) % 26);
                value.push_back(static_cast<uint8_t>(c));
                value.push_back(0);
            }
            value.insert(value.end(), {0, 0});
            return value;
        case kEntryTypeNarrowText:
            for (size_t at = 0; at < size; ++at) value.push_back(static_cast<uint8_t>('A' + (at + seed) % 26));
            value.push_back(0);
            return value;
        case kEntryTypeRaw:
            for (size_t at = 0; at < size; ++at) value.push_back(static_cast<uint8_t>(seed + at * 7 + 1));
            return value;
        default:
            for (int32_t at = 0; at < GetEntryFieldWidth(type); ++at) value.push_back(static_cast<uint8_t>(seed * 3 + at + 1));
            return value;
    }
}

// One step of a sequence of changes to a store.
struct StoreStep {
    enum Kind { kSet, kSetOwnBytes, kRemove, kCompact, kClear } kind;
    int32_t id = 0;
    size_t size = 0;
    uint8_t seed = 0;
};
StoreStep Set(int32_t id, size_t size, uint8_t seed) { return {StoreStep::kSet, id, size, seed}; }
StoreStep SetOwnBytes(int32_t id) { return {StoreStep::kSetOwnBytes, id}; }
StoreStep Remove(int32_t id) { return {StoreStep::kRemove, id}; }
StoreStep Compact() { return {StoreStep::kCompact}; }
StoreStep Clear() { return {StoreStep::kClear}; }

// The record form of the values, as the store writes it little-endian.
Bytes RecordsOf(const std::vector<Bytes>& values) {
    Bytes records;
    for (int32_t id = 0; id < kEntryFieldCount; ++id) {
        const Bytes& value = values[static_cast<size_t>(id)];
        const bool written = GetEntryFieldType(id) == kEntryTypeWideText ? value.size() > 2 : !value.empty();
        if (written) records = Concat({records, Record(static_cast<uint32_t>(id), static_cast<uint32_t>(value.size()), value)});
    }
    return records;
}

}  // namespace

// Sequences of sets, overwrites, removals, compactions and clears, with values small and long, of
// the fields at both ends of the id range and of every field: after each step every field reads
// what was set last (its bytes, length, text, two zero bytes after it and the record form), and a
// field not set since, with no compaction between, keeps its bytes where they were.
TEST(EntryDataTest, SequencesOfChangesKeepEveryValue) {
    const std::vector<int32_t> ends = {kFieldUnused0, kFieldUniqueId, kFieldHardware, kFieldCommentDescriptor,
                                       kFieldPromoTrackId};
    std::vector<StoreStep> everyField;
    for (int32_t id = 0; id < kEntryFieldCount; ++id) everyField.push_back(Set(id, static_cast<size_t>(id % 9 + 1), 1));
    for (int32_t id = 0; id < kEntryFieldCount; id += 3) everyField.push_back(Remove(id));
    everyField.push_back(Compact());
    for (int32_t id = kEntryFieldCount - 1; id >= 0; --id) everyField.push_back(Set(id, static_cast<size_t>(id % 5 + 2), 2));
    for (int32_t id = 1; id < kEntryFieldCount; id += 2) everyField.push_back(Remove(id));
    everyField.push_back(Compact());
    for (int32_t id = 0; id < kEntryFieldCount; id += 4) everyField.push_back(SetOwnBytes(id));
    for (int32_t id = 0; id < kEntryFieldCount; ++id) everyField.push_back(Remove(id));
    everyField.push_back(Set(kFieldTitle, 3, 3));

    struct Sequence {
        const char* name;
        std::vector<StoreStep> steps;
    };
    const Sequence sequences[] = {
        {"ends up",
         {Set(ends[0], 3, 1), Set(ends[1], 0, 1), Set(ends[2], 1, 1), Set(ends[3], 40, 1), Set(ends[4], 0, 1),
          Set(ends[4], 0, 2), Set(ends[0], 9, 2), Remove(ends[1]), Remove(ends[3]), Set(ends[3], 1, 3), Compact(),
          Set(ends[1], 0, 4), Remove(ends[0]), Remove(ends[4]), Set(ends[4], 0, 5), Compact(), Compact()}},
        {"ends down",
         {Set(ends[4], 0, 1), Set(ends[3], 1, 1), Set(ends[2], 30, 1), Set(ends[1], 0, 1), Set(ends[0], 2, 1),
          Remove(ends[2]), Remove(ends[0]), Compact(), Set(ends[0], 20, 2), Set(ends[2], 0, 2), Remove(ends[4]),
          Remove(ends[3]), Remove(ends[1]), Set(ends[3], 2, 3)}},
        // A value small enough to be kept in the store itself, grown past it, small again, gone and back,
        // while small values of other fields take its place and give it up.
        {"small values",
         {Set(kFieldTitle, 0, 1), Set(kFieldTitle, 1, 2), Set(kFieldRowNumber, 0, 1), Set(kFieldTitle, 300, 3),
          Set(kFieldTitle, 1, 4), Remove(kFieldTitle), Set(kFieldRowNumber, 0, 2), Set(kFieldPromoTrack, 0, 1),
          Remove(kFieldRowNumber), Set(kFieldUniqueId, 0, 1), Set(kFieldRowNumber, 0, 3), SetOwnBytes(kFieldUniqueId),
          Compact(), Set(kFieldUniqueId, 0, 4), Set(kFieldTitle, 1, 5), Set(kFieldCommentLanguage, 3, 1),
          Set(kFieldCommentLanguage, 2, 2), Remove(kFieldUniqueId), Set(kFieldUnused0, 4, 1), Set(kFieldUnused0, 5, 2),
          Set(kFieldUnused0, 1, 3), Compact(), Remove(kFieldPromoTrack), Set(kFieldBpm, 0, 1), Set(kFieldPlays, 0, 1),
          Remove(kFieldCommentLanguage), Compact(), Remove(kFieldPlays), Remove(kFieldUnused0), Set(kFieldPlays, 0, 2)}},
        // Texts past the chunks' limit, replaced by shorter and longer ones, compacted and removed.
        {"long texts",
         {Set(kFieldComment, 5000, 1), Set(kFieldTitle, 3000, 1), Set(kFieldPlays, 0, 1), Set(kFieldComment, 10, 2),
          Set(kFieldComment, 6000, 3), SetOwnBytes(kFieldComment), Compact(), Set(kFieldArtist, 2, 1),
          Remove(kFieldTitle), Set(kFieldNotes, 70000, 1), Compact(), Set(kFieldNotes, 69999, 2), Remove(kFieldComment),
          Set(kFieldUnused0, 9000, 1), Clear(), Set(kFieldComment, 4, 4), Compact()}},
        {"every field", everyField},
    };

    for (const Sequence& sequence : sequences) {
        // Without a word of what will come, as a library's row and as a song.
        for (const auto& [fields, bytes] : {std::pair<uint32_t, uint32_t>{0, 0}, {2, 16}, {32, 1024}}) {
            SCOPED_TRACE(testing::Message() << sequence.name << ", reserved " << fields);
            CEntryData store;
            if (fields != 0) store.Reserve(fields, bytes);
            std::vector<Bytes> values(kEntryFieldCount);
            std::vector<const void*> places(kEntryFieldCount, nullptr);
            for (size_t step = 0; step < sequence.steps.size(); ++step) {
                SCOPED_TRACE(step);
                const StoreStep& s = sequence.steps[step];
                const auto at = static_cast<size_t>(s.id);
                switch (s.kind) {
                    case StoreStep::kSet:
                        values[at] = ValueOf(s.id, s.size, s.seed);
                        ASSERT_TRUE(store.SetField(s.id, values[at].data(), static_cast<uint32_t>(values[at].size())));
                        places[at] = store.GetFieldPointer(s.id);
                        break;
                    case StoreStep::kSetOwnBytes:
                        if (values[at].empty()) continue;
                        ASSERT_TRUE(store.SetField(s.id, store.GetFieldPointer(s.id), store.GetFieldLength(s.id)));
                        EXPECT_EQ(store.GetFieldPointer(s.id), places[at]);
                        break;
                    case StoreStep::kRemove:
                        values[at].clear();
                        ASSERT_TRUE(store.SetField(s.id, nullptr, 0));
                        places[at] = nullptr;
                        break;
                    case StoreStep::kCompact:
                        store.Compact();
                        for (int32_t id = 0; id < kEntryFieldCount; ++id) places[static_cast<size_t>(id)] = store.GetFieldPointer(id);
                        break;
                    case StoreStep::kClear:
                        store.Clear();
                        for (Bytes& value : values) value.clear();
                        std::fill(places.begin(), places.end(), nullptr);
                        break;
                }
                for (int32_t id = 0; id < kEntryFieldCount; ++id) {
                    const Bytes& value = values[static_cast<size_t>(id)];
                    const auto* bytes = static_cast<const uint8_t*>(store.GetFieldPointer(id));
                    ASSERT_EQ(bytes == nullptr, value.empty()) << id;
                    if (!bytes) continue;
                    EXPECT_EQ(bytes, places[static_cast<size_t>(id)]) << id;
                    ASSERT_EQ(store.GetFieldLength(id), value.size()) << id;
                    EXPECT_TRUE(std::equal(value.begin(), value.end(), bytes)) << id;
                    EXPECT_EQ(bytes[value.size()], 0) << id;
                    EXPECT_EQ(bytes[value.size() + 1], 0) << id;
                    Bytes copy(value.size() + 4, 0xEE);
                    uint32_t size = static_cast<uint32_t>(copy.size());
                    ASSERT_TRUE(store.GetField(id, copy.data(), size)) << id;
                    EXPECT_TRUE(std::equal(value.begin(), value.end(), copy.begin())) << id;
                    EXPECT_EQ(copy[value.size()], 0xEE) << id;
                }
                ASSERT_EQ(store.Serialize(false), RecordsOf(values));
            }
        }
    }
}

// Text conversion

// A borrowed text reads as a stored one through every reader, moves with a compaction without being
// copied, and gives way to a stored value or a removal; its owner's bytes are never written.
TEST(EntryDataTest, BorrowedTextReadsAsAStoredOne) {
    const std::u16string owned = u"/music/Artist/Album/01 Title.mp3";
    const std::u16string before = owned;
    const std::u16string empty;
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact);
        CEntryData borrowed, stored;
        for (CEntryData* store : {&borrowed, &stored}) {
            store->Reserve(8, 64);
            Write<int32_t>(*store, kFieldPlays, 3);
            ASSERT_TRUE(store->SetFieldValue(kFieldTitle, u"Title"));
        }
        ASSERT_TRUE(borrowed.StoreBorrowedText(kFieldPath, owned.c_str(), owned.size()));
        ASSERT_TRUE(borrowed.StoreBorrowedText(kFieldFileName, owned.c_str() + 20, owned.size() - 20));
        ASSERT_TRUE(borrowed.StoreBorrowedText(kFieldLocation, empty.c_str(), 0));
        ASSERT_TRUE(stored.SetFieldValue(kFieldPath, owned.c_str()));
        ASSERT_TRUE(stored.SetFieldValue(kFieldFileName, owned.c_str() + 20));
        ASSERT_TRUE(stored.SetFieldValue(kFieldLocation, u""));
        if (compact) borrowed.Compact();

        EXPECT_EQ(borrowed.GetFieldPointer(kFieldPath), owned.c_str());
        EXPECT_EQ(borrowed.GetFieldPointer(kFieldFileName), owned.c_str() + 20);
        for (const int32_t id : {kFieldPath, kFieldFileName, kFieldLocation, kFieldTitle}) {
            SCOPED_TRACE(id);
            EXPECT_EQ(borrowed.GetFieldLength(id), stored.GetFieldLength(id));
            EXPECT_EQ(Text(borrowed, id), Text(stored, id));
            std::vector<uint8_t> a(stored.GetFieldLength(id)), b(a.size());
            uint32_t sizeA = static_cast<uint32_t>(a.size()), sizeB = sizeA;
            ASSERT_TRUE(borrowed.GetField(id, a.data(), sizeA));
            ASSERT_TRUE(stored.GetField(id, b.data(), sizeB));
            EXPECT_EQ(a, b);
        }
        EXPECT_EQ(Read<int32_t>(borrowed, kFieldPlays), 3);
        for (const bool bigEndian : {false, true}) EXPECT_EQ(borrowed.Serialize(bigEndian), stored.Serialize(bigEndian));
        EXPECT_FALSE(borrowed.StoreBorrowedText(kFieldPlays, owned.c_str(), owned.size()));
        EXPECT_FALSE(borrowed.StoreBorrowedText(kEntryFieldCount, owned.c_str(), owned.size()));

        // Stored over (even with its own bytes, or a shorter value), borrowed again, removed.
        ASSERT_TRUE(borrowed.SetFieldValue(kFieldPath, borrowed.GetFieldPointer(kFieldPath)));
        EXPECT_NE(borrowed.GetFieldPointer(kFieldPath), owned.c_str());
        EXPECT_EQ(Text(borrowed, kFieldPath), owned);
        ASSERT_TRUE(borrowed.SetFieldValue(kFieldFileName, u"x"));
        EXPECT_EQ(Text(borrowed, kFieldFileName), u"x");
        ASSERT_TRUE(borrowed.StoreBorrowedText(kFieldFileName, owned.c_str() + 20, owned.size() - 20));
        EXPECT_EQ(Text(borrowed, kFieldFileName), owned.substr(20));
        ASSERT_TRUE(borrowed.SetField(kFieldFileName, nullptr, 0));
        EXPECT_EQ(borrowed.GetFieldPointer(kFieldFileName), nullptr);
        EXPECT_EQ(owned, before);
    }
}

TEST(EntryDataTest, SetFieldTextParsesByType) {
    struct Case {
        int32_t id;
        const char16_t* text;
        bool stored;
        const char16_t* shown;
    };
    const Case cases[] = {
        {kFieldTrackNumber, u"12abc", true, u"12"},
        {kFieldTrackNumber, u"  -7 ", true, u"-7"},
        {kFieldTrackNumber, u"+", true, u"0"},
        {kFieldTrackNumber, nullptr, true, u"0"},
        {kFieldTrackNumber, u"99999999999", true, u"2147483647"},
        {kFieldPercentPlayed, u"1.25e1%", true, u"12.500000"},
        {kFieldPercentPlayed, u"1e999", true, u"inf"},
        {kFieldBpm, u" 128.456x", true, u"128.46"},
        {kFieldBpm, u"-.5e", true, u"-0.50"},
        {kFieldBpm, u"abc", true, u"0.00"},
        {kFieldTitle, u"Title", true, u"Title"},
        {kFieldPromoTrack, u"1", false, nullptr},
        {kFieldUnused0, u"1", false, nullptr},
        {kFieldCommentLanguage, u"eng", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "field " << c.id);
        CEntryData store;
        EXPECT_EQ(store.SetFieldText(c.id, c.text), c.stored);
        if (c.shown)
            EXPECT_EQ(Text(store, c.id), c.shown);
        else
            EXPECT_EQ(store.GetFieldPointer(c.id), nullptr);
    }
    CEntryData store;
    ASSERT_TRUE(store.SetFieldText(kFieldTitle, u"x"));
    EXPECT_TRUE(store.SetFieldText(kFieldTitle, nullptr));
    EXPECT_EQ(store.GetFieldPointer(kFieldTitle), nullptr);
}

TEST(EntryDataTest, GetFieldTextFormatsCountsAndTruncates) {
    CEntryData store;
    Write<int32_t>(store, kFieldPlays, -3);
    Write<double>(store, kFieldBpm, 120.906);
    // Only the low 32 bits of a duration are seconds.
    Write<int64_t>(store, kFieldSessionLength, (int64_t{7} << 32) | 90000);
    ASSERT_TRUE(store.SetFieldText(kFieldTitle, u"Hello"));
    Write<uint8_t>(store, kFieldPromoTrack, 1);

    EXPECT_EQ(Text(store, kFieldPlays), u"-3");
    EXPECT_EQ(Text(store, kFieldBpm), u"120.91");
    EXPECT_EQ(Text(store, kFieldSessionLength), u"25:00:00");

    uint32_t count = 0;
    ASSERT_TRUE(store.GetFieldText(kFieldTitle, nullptr, count));
    EXPECT_EQ(count, 6u);
    char16_t buffer[4] = {u'#', u'#', u'#', u'#'};
    count = 4;
    ASSERT_TRUE(store.GetFieldText(kFieldTitle, buffer, count));
    EXPECT_EQ(std::u16string(buffer), u"Hel");
    count = 0;
    EXPECT_FALSE(store.GetFieldText(kFieldTitle, buffer, count));

    std::u16string text;
    EXPECT_FALSE(store.GetFieldText(kFieldPromoTrack, text));
    EXPECT_FALSE(store.GetFieldText(kFieldArtist, text));
}

// Record form

TEST(EntryDataTest, RecordFormOfEveryTypeInBothByteOrders) {
    CEntryData store;
    FillEveryType(store);
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        const Bytes& fixture = bigEndian ? kBigEndianRecords : kLittleEndianRecords;

        uint32_t size = 0;
        ASSERT_TRUE(store.Serialize(nullptr, size, bigEndian));
        EXPECT_EQ(size, fixture.size());
        EXPECT_EQ(store.Serialize(bigEndian), fixture);

        auto exact = ExactCopy(fixture);
        CEntryData copy;
        ASSERT_TRUE(copy.Deserialize(exact.get(), static_cast<uint32_t>(fixture.size()), bigEndian));
        ExpectEveryType(copy);
        EXPECT_EQ(copy.Serialize(bigEndian), fixture);
    }
}

TEST(EntryDataTest, SerializeRefusesABufferTooSmall) {
    CEntryData store;
    FillEveryType(store);
    Bytes buffer(kLittleEndianRecords.size() - 1, 0xEE);
    uint32_t size = static_cast<uint32_t>(buffer.size());
    EXPECT_FALSE(store.Serialize(buffer.data(), size, false));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xEE; }));
}

TEST(EntryDataTest, EmptyValuesAreNotWritten) {
    CEntryData store;
    ASSERT_TRUE(store.SetFieldText(kFieldTitle, u""));
    uint32_t size = 99;
    ASSERT_TRUE(store.Serialize(nullptr, size, false));
    EXPECT_EQ(size, 0u);

    // A one-unit text is written; the empty one beside it is not.
    ASSERT_TRUE(store.SetFieldText(kFieldArtist, u"A"));
    EXPECT_EQ(store.Serialize(false), Record(kFieldArtist, 4, {'A', 0, 0, 0}));
}

TEST(EntryDataTest, DeserializePassesOverBadRecords) {
    const Bytes bytes = Concat({
        Record(70, 4, {1, 2, 3, 4}),                     // id out of range
        Record(0xFFFFFFFF, 4, {1, 2, 3, 4}),             // id negative as a signed number
        Record(kFieldPlays, 2, {9, 9}),                  // shorter than an int32
        Record(kFieldTitle, 0, {}),                      // empty
        Record(kFieldBpm, 4, {0, 0, 0, 0}),              // shorter than a double
        Record(kFieldTrackNumber, 4, {7, 0, 0, 0}),      // the one good record
        Record(kFieldArtist, 1, {'A'}),                  // shorter than a text unit
    });
    auto exact = ExactCopy(bytes);
    CEntryData store;
    EXPECT_TRUE(store.Deserialize(exact.get(), static_cast<uint32_t>(bytes.size()), false));
    EXPECT_EQ(store.Serialize(false), Record(kFieldTrackNumber, 4, {7, 0, 0, 0}));
}

TEST(EntryDataTest, TruncatedRecordEndsTheWalk) {
    for (uint32_t claimed : {5u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(claimed);
        const Bytes bytes = Concat({Record(kFieldPlays, 4, {5, 0, 0, 0}),
                                    Record(kFieldTitle, claimed, {'x', 0, 'y', 0}),
                                    Record(kFieldTrackNumber, 4, {7, 0, 0, 0})});
        // The buffer ends inside the second record's bytes.
        const uint32_t size = 12 + 8 + 4;
        auto exact = ExactCopy(Bytes(bytes.begin(), bytes.begin() + size));
        CEntryData store;
        EXPECT_FALSE(store.Deserialize(exact.get(), size, false));
        EXPECT_EQ(Read<int32_t>(store, kFieldPlays), 5);
        EXPECT_EQ(store.GetFieldPointer(kFieldTitle), nullptr);
        EXPECT_EQ(store.GetFieldPointer(kFieldTrackNumber), nullptr);
    }
    // Eight bytes or fewer left are not a record.
    const Bytes header = Record(kFieldPlays, 0, {});
    auto exact = ExactCopy(header);
    CEntryData store;
    EXPECT_TRUE(store.Deserialize(exact.get(), 8, false));
    EXPECT_TRUE(store.Serialize(false).empty());
}

// Every input that once failed the record fuzzer, read again as the fuzz target reads it, in both
// byte orders: what was read writes out, and that record reads back to the same bytes.
TEST(EntryDataTest, FuzzRegressionFilesRoundTrip) {
    for (const auto& [name, bytes] : testfiles::FuzzRegressionInputs("EntryRecord")) {
        SCOPED_TRACE(name);
        for (bool bigEndian : {false, true}) {
            auto exact = ExactCopy(bytes);
            CEntryData store;
            store.Deserialize(exact.get(), static_cast<uint32_t>(bytes.size()), bigEndian);
            const Bytes again = store.Serialize(bigEndian);
            auto written = ExactCopy(again);
            CEntryData copy;
            EXPECT_TRUE(copy.Deserialize(written.get(), static_cast<uint32_t>(again.size()), bigEndian));
            EXPECT_EQ(copy.Serialize(bigEndian), again);
        }
    }
}

// Comparators

TEST(EntryFieldComparatorTest, OrderAndMissingValuesByType) {
    const int32_t minusOne = -1, five = 5, zero = 0;
    const uint8_t no = 0, yes = 1;
    const int64_t early = -10, late = 20;
    const double low = 99.5, high = 128.0;
    const float lessF = 1.5f, moreF = 2.0f;

    struct Case {
        int32_t id;
        const void* a;
        const void* b;
        int expected;
    };
    const Case cases[] = {
        // int32 fields compare unsigned: -1 sorts after every non-negative value; missing is 0.
        {kFieldPlays, &minusOne, &five, 1},
        {kFieldPlays, &five, &minusOne, -1},
        {kFieldPlays, nullptr, &zero, 0},
        {kFieldPlays, nullptr, &five, -1},
        // bool: false before true, missing before present.
        {kFieldPromoTrack, &no, &yes, -1},
        {kFieldPromoTrack, nullptr, &no, -1},
        {kFieldPromoTrack, nullptr, nullptr, 0},
        // time types: signed 64-bit, missing first.
        {kFieldDateAdded, &early, &late, -1},
        {kFieldDateAdded, &late, nullptr, 1},
        // play times: signed, but a missing value equals anything.
        {kFieldStartPlayTime, &early, &late, -1},
        {kFieldEndPlayTime, nullptr, &late, 0},
        // float and double: by value, missing first.
        {kFieldBpm, &high, &low, 1},
        {kFieldBpm, &low, &high, -1},
        {kFieldBpm, &low, &low, 0},
        {kFieldBpm, nullptr, &low, -1},
        {kFieldPercentPlayed, &lessF, &moreF, -1},
        // text: digit runs by value.
        {kFieldTitle, u"Track 2", u"Track 10", -1},
        {kFieldTitle, u"Track 010", u"Track 10", -1},
        {kFieldTitle, u"abc1", u"abc", -1},
        {kFieldTitle, u"Zebra", u"apple", -1},
        {kFieldTitle, nullptr, u"x", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "field " << c.id << " expected " << c.expected);
        EntryFieldComparator compare = GetEntryFieldComparator(c.id);
        ASSERT_NE(compare, nullptr);
        const int result = compare(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.expected);
    }
    EXPECT_EQ(GetEntryFieldComparator(kFieldCommentLanguage), nullptr);
    EXPECT_EQ(GetEntryFieldComparator(kFieldUnused0), nullptr);
    EXPECT_EQ(GetEntryFieldComparator(70), nullptr);
}

TEST(EntryFieldComparatorTest, SortingByTempoOrdersRowsNumerically) {
    // Rows as a library table holds them; the tempo texts would sort "99.5" after "128".
    const double tempos[] = {128.0, 99.5, 174.0, 85.25, 120.0};
    std::vector<std::unique_ptr<CEntryData>> rows;
    for (double tempo : tempos) {
        rows.push_back(std::make_unique<CEntryData>());
        Write(*rows.back(), kFieldBpm, tempo);
    }
    rows.push_back(std::make_unique<CEntryData>());  // no tempo
    EntryFieldComparator compare = GetEntryFieldComparator(kFieldBpm);
    ASSERT_NE(compare, nullptr);
    std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        return compare(a->GetFieldPointer(kFieldBpm), b->GetFieldPointer(kFieldBpm)) < 0;
    });
    EXPECT_EQ(rows[0]->GetFieldPointer(kFieldBpm), nullptr);
    std::vector<double> order;
    for (size_t i = 1; i < rows.size(); ++i) order.push_back(Read<double>(*rows[i], kFieldBpm));
    EXPECT_EQ(order, (std::vector<double>{85.25, 99.5, 120.0, 128.0, 174.0}));
}

// Change detection

TEST(EntryChangeDetectionTest, ComparesFieldsByType) {
    CSongEntryData before, after;
    auto setBoth = [&](int32_t id, const void* a, const void* b) {
        before.SetFieldData(id, a, false);
        after.SetFieldData(id, b, false);
        return CompareFieldValues(id, &before, &after);
    };
    const double tempo120 = 120.0, tempo1209 = 120.9, tempo121 = 121.0;
    EXPECT_EQ(setBoth(kFieldBpm, &tempo120, &tempo1209), 0);
    EXPECT_NE(setBoth(kFieldBpm, &tempo120, &tempo121), 0);
    EXPECT_EQ(setBoth(kFieldTitle, u"Same", u"Same"), 0);
    EXPECT_EQ(setBoth(kFieldTitle, u"Abc", u"Abd"), -1);
    EXPECT_EQ(setBoth(kFieldTitle, u"Abcd", u"Abc"), 1);
    EXPECT_EQ(setBoth(kFieldCommentLanguage, "eng", "deu"), 1);
    const int32_t seven = 7, nine = 9;
    EXPECT_EQ(setBoth(kFieldTrackNumber, &seven, &nine), -2);
    // Only the low 32 bits of 64-bit values count.
    const int64_t a = int64_t{1} << 32, b = 0;
    EXPECT_EQ(setBoth(kFieldDateAdded, &a, &b), 0);
    EXPECT_EQ(setBoth(kFieldGenre, nullptr, u"Jazz"), -1);
    EXPECT_EQ(setBoth(kFieldGenre, u"Jazz", nullptr), -1);
    EXPECT_EQ(setBoth(kFieldGenre, nullptr, nullptr), 0);
    const uint8_t yes = 1;
    EXPECT_EQ(setBoth(kFieldPromoTrack, &yes, &yes), -1);
}
