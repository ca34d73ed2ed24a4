/*
 * Tests one song field against one rule value through plain functions that share a signature, so a
 * rule needs to store just a function pointer. A rule's Matches passes its field id and an untyped
 * pointer to its value; the function casts that pointer back, reads the song's key or stored
 * number, and compares. One table ties each function to its name and field type, and serves the
 * lookups in both directions. The cast is unchecked, so a condition must be paired with a rule
 * whose value has the type it reads.
 */
#include "library/SmartCrateRule.h"

#include "media/EntryData.h"
#include "media/SongInfo.h"

#include <array>
#include <optional>

namespace {

const std::u16string* TextOf(const void* value) { return static_cast<const std::u16string*>(value); }

// The song's lower-case key of the field; none for no song.
std::optional<std::u16string> KeyOf(CSongInfo* song, uint32_t fieldId) {
    if (!song) return std::nullopt;
    return song->GetSortKeyCopy(static_cast<int32_t>(fieldId));
}

// Copies a fixed-size value out of the song's field store; none when there is no song, the field
// holds fewer bytes than T, or the read fails. The length test comes first so that a short field
// is never taken for a whole value.
template <class T>
std::optional<T> StoredValue(CSongInfo* song, uint32_t fieldId) {
    if (!song) return std::nullopt;
    T value{};
    uint32_t size = sizeof value;
    if (song->GetFieldStore().GetFieldLength(static_cast<int32_t>(fieldId)) < sizeof value) return std::nullopt;
    if (!song->GetFieldStore().GetField(static_cast<int32_t>(fieldId), &value, size)) return std::nullopt;
    return value;
}

bool Contains(CSongInfo* song, uint32_t fieldId, const void* value) {
    const std::optional<std::u16string> key = KeyOf(song, fieldId);
    return key && value && key->find(*TextOf(value)) != std::u16string::npos;
}

bool Is(CSongInfo* song, uint32_t fieldId, const void* value) {
    const std::optional<std::u16string> key = KeyOf(song, fieldId);
    return key && value && *key == *TextOf(value);
}

// The one text condition that accepts a missing key or a null value, so a rule with empty text
// matches every song here, while the other text conditions fail on it. The separate song test is
// needed because KeyOf gives none for a null song too.
bool DoesNotContain(CSongInfo* song, uint32_t fieldId, const void* value) {
    if (!song) return false;
    const std::optional<std::u16string> key = KeyOf(song, fieldId);
    return !key || !value || key->find(*TextOf(value)) == std::u16string::npos;
}

// Not the plain opposite of Is: a song without the key fails both.
bool IsNot(CSongInfo* song, uint32_t fieldId, const void* value) {
    const std::optional<std::u16string> key = KeyOf(song, fieldId);
    return key && value && *key != *TextOf(value);
}

// std::u16string orders by unsigned 16-bit code units.
bool Before(CSongInfo* song, uint32_t fieldId, const void* value) {
    const std::optional<std::u16string> key = KeyOf(song, fieldId);
    return key && value && *key < *TextOf(value);
}

// Strict like Before, so a key equal to the text fails both. A longer key sorts after its own
// prefix: "ab" is after "a".
bool After(CSongInfo* song, uint32_t fieldId, const void* value) {
    const std::optional<std::u16string> key = KeyOf(song, fieldId);
    return key && value && *key > *TextOf(value);
}

bool AtLeast(CSongInfo* song, uint32_t fieldId, const void* value) {
    const std::optional<uint32_t> stored = StoredValue<uint32_t>(song, fieldId);
    return stored && *stored >= *static_cast<const uint32_t*>(value);
}

// A song whose value is 0 (a tempo never measured) is not "at most" anything.
bool AtMost(CSongInfo* song, uint32_t fieldId, const void* value) {
    // With a limit of 120, a stored 120 passes, while 121 and 0 fail. AtLeast has no such
    // exception: a stored 0 passes a limit of 0.
    const std::optional<uint32_t> stored = StoredValue<uint32_t>(song, fieldId);
    return stored && *stored != 0 && *stored <= *static_cast<const uint32_t*>(value);
}

// True when at least one bit is shared, not all: stored 4 against value 6 gives 4, a match. A
// value of 0 matches no song.
bool HasBits(CSongInfo* song, uint32_t fieldId, const void* value) {
    const std::optional<uint32_t> stored = StoredValue<uint32_t>(song, fieldId);
    return stored && (*stored & *static_cast<const uint32_t*>(value)) != 0;
}

// A song without the stored value fails here as well as in HasBits, so the two are opposites just
// for songs that have the field.
bool LacksBits(CSongInfo* song, uint32_t fieldId, const void* value) {
    const std::optional<uint32_t> stored = StoredValue<uint32_t>(song, fieldId);
    return stored && (*stored & *static_cast<const uint32_t*>(value)) == 0;
}

bool BeforeTime(CSongInfo* song, uint32_t fieldId, const void* value) {
    const std::optional<int64_t> stored = StoredValue<int64_t>(song, fieldId);
    return stored && *stored < *static_cast<const int64_t*>(value);
}

bool AfterTime(CSongInfo* song, uint32_t fieldId, const void* value) {
    const std::optional<int64_t> stored = StoredValue<int64_t>(song, fieldId);
    return stored && *stored > *static_cast<const int64_t*>(value);
}

struct NamedCondition {
    const char16_t* name;
    SmartCrateCondition condition;
    int32_t fieldType;
};

// The field type also fixes what the condition reads through its value pointer: a string for text,
// uint32_t for Int32, int64_t for DateTime. A new row must keep to that. Each function may stand
// here once, since Find returns the first row that holds it.
constexpr std::array<NamedCondition, 12> kConditions = {{
    {u"cond_con_str", Contains, kEntryTypeWideText},
    {u"cond_is_str", Is, kEntryTypeWideText},
    {u"cond_dnc_str", DoesNotContain, kEntryTypeWideText},
    {u"cond_isn_str", IsNot, kEntryTypeWideText},
    {u"cond_bef_str", Before, kEntryTypeWideText},
    {u"cond_aft_str", After, kEntryTypeWideText},
    {u"cond_greq_uint", AtLeast, kEntryTypeInt32},
    {u"cond_lseq_uint", AtMost, kEntryTypeInt32},
    {u"cond_eq_bool", HasBits, kEntryTypeInt32},
    {u"cond_neq_bool", LacksBits, kEntryTypeInt32},
    {u"cond_bef_time", BeforeTime, kEntryTypeDateTime},
    {u"cond_aft_time", AfterTime, kEntryTypeDateTime},
}};

const NamedCondition* Find(SmartCrateCondition condition) {
    for (const NamedCondition& entry : kConditions)
        if (entry.condition == condition) return &entry;
    return nullptr;
}

}  // namespace

const char16_t* GetSmartCrateConditionName(SmartCrateCondition condition) {
    const NamedCondition* entry = condition ? Find(condition) : nullptr;
    return entry ? entry->name : nullptr;
}

SmartCrateCondition GetSmartCrateCondition(std::u16string_view name) {
    for (const NamedCondition& entry : kConditions)
        if (name == entry.name) return entry.condition;
    return nullptr;
}

bool IsConditionValidForType(SmartCrateCondition condition, int32_t fieldType) {
    const NamedCondition* entry = condition ? Find(condition) : nullptr;
    return entry && entry->fieldType == fieldType;
}

bool IsSmartCrateTextField(uint32_t fieldId) {
    switch (fieldId) {
        case 4: case 6: case 7: case 8: case 9: case 17: case 19: case 21: case 22: case 23: case 51: return true;
        default: return false;
    }
}

// The value pointer leads into the rule itself, so the rule must outlive the call.
bool CSmartCrateRule::Matches(CSongInfo* song) const { return song && mCondition && mCondition(song, mFieldId, Value()); }

// The key text is made from mText, not from the parameter, which has been moved from by then. This
// relies on mText being declared before mKeyText, as members are initialised in declaration order.
CSmartCrateStringRule::CSmartCrateStringRule(uint32_t fieldId, SmartCrateCondition condition, std::u16string text)
    : CSmartCrateRule(fieldId, condition), mText(std::move(text)), mKeyText(CSongInfo::LowerCase(mText)) {}

// Comparing the lower-case texts makes "House" and "HOUSE" the same rule, as they match the same
// songs. The cast gives null for another kind of rule, which then counts as different.
bool CSmartCrateStringRule::Equals(const CSmartCrateRule& other) const {
    const auto* rule = dynamic_cast<const CSmartCrateStringRule*>(&other);
    return rule && rule->GetCondition() == GetCondition() && rule->GetFieldId() == GetFieldId() && rule->mKeyText == mKeyText;
}

bool CSmartCrateUInt32Rule::Equals(const CSmartCrateRule& other) const {
    const auto* rule = dynamic_cast<const CSmartCrateUInt32Rule*>(&other);
    return rule && rule->GetCondition() == GetCondition() && rule->mValue == mValue;
}

bool CSmartCrateTimeTRule::Equals(const CSmartCrateRule& other) const {
    const auto* rule = dynamic_cast<const CSmartCrateTimeTRule*>(&other);
    return rule && rule->GetCondition() == GetCondition() && rule->mValue == mValue;
}
