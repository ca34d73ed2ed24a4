// The rules of a smart crate: each tests one field of a song against a value with a named condition
// ("cond_con_str", "cond_greq_uint", ...; the names are what the smart crate file stores). Text
// rules compare the song's lower-case sort key of the field with the rule's lower-case text, code
// unit by code unit, so "DJ Mix" finds "Dj Mix"; number rules read the stored 32-bit value; date
// rules the stored 64-bit time. A song without the field fails every condition but "does not
// contain"; a missing song fails them all.
//
// Threads: a rule is not changed after it is made; conditions read a song's key under the song's
// key lock and its values under its field store's lock, so any thread may test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class CSongInfo;

// A condition: the song, the rule's field id and the rule's value (a const std::u16string* of the
// lower-case text, null when the rule has none; a const uint32_t*; a const int64_t*).
using SmartCrateCondition = bool (*)(CSongInfo* song, uint32_t fieldId, const void* value);

// The condition's name, null for a function that is not one of the conditions.
const char16_t* GetSmartCrateConditionName(SmartCrateCondition condition);
// The condition of exactly that name, null for any other text.
SmartCrateCondition GetSmartCrateCondition(std::u16string_view name);
// Whether the condition tests fields of that type code (0 text, 2 number, 7 date and time).
bool IsConditionValidForType(SmartCrateCondition condition, int32_t fieldType);
// The fields a rule may test: text rules on file name, title, artist, album, genre, comment,
// grouping, label, composer, year and key; number rules on bpm; date rules on the date added.
bool IsSmartCrateTextField(uint32_t fieldId);
inline constexpr uint32_t kSmartCrateBpmField = 15;
inline constexpr uint32_t kSmartCrateAddedField = 25;

class CSmartCrateRule {
public:
    CSmartCrateRule(uint32_t fieldId, SmartCrateCondition condition) : mFieldId(fieldId), mCondition(condition) {}
    virtual ~CSmartCrateRule() = default;
    CSmartCrateRule(const CSmartCrateRule&) = delete;
    CSmartCrateRule& operator=(const CSmartCrateRule&) = delete;

    // The condition on the song; false for no song or no condition.
    bool Matches(CSongInfo* song) const;
    // Whether the other rule tests the same thing, so that a crate keeps it once.
    virtual bool Equals(const CSmartCrateRule& other) const = 0;

    uint32_t GetFieldId() const { return mFieldId; }
    SmartCrateCondition GetCondition() const { return mCondition; }

protected:
    // What the condition gets as the rule's value.
    virtual const void* Value() const = 0;

private:
    const uint32_t mFieldId;
    const SmartCrateCondition mCondition;
};

class CSmartCrateStringRule : public CSmartCrateRule {
public:
    // Keeps the text as entered and its lower-case form for matching.
    CSmartCrateStringRule(uint32_t fieldId, SmartCrateCondition condition, std::u16string text);

    // A text rule of the same condition, field and lower-case text.
    bool Equals(const CSmartCrateRule& other) const override;
    const std::u16string& GetText() const { return mText; }
    const std::u16string& GetKeyText() const { return mKeyText; }

protected:
    const void* Value() const override { return mKeyText.empty() ? nullptr : &mKeyText; }

private:
    const std::u16string mText;
    const std::u16string mKeyText;
};

class CSmartCrateUInt32Rule : public CSmartCrateRule {
public:
    CSmartCrateUInt32Rule(uint32_t fieldId, SmartCrateCondition condition, uint32_t value)
        : CSmartCrateRule(fieldId, condition), mValue(value) {}

    // A number rule of the same condition and value, whatever its field.
    bool Equals(const CSmartCrateRule& other) const override;
    uint32_t GetValue() const { return mValue; }

protected:
    const void* Value() const override { return &mValue; }

private:
    const uint32_t mValue;
};

class CSmartCrateTimeTRule : public CSmartCrateRule {
public:
    // The time in seconds since 1970-01-01 00:00 UTC.
    CSmartCrateTimeTRule(uint32_t fieldId, SmartCrateCondition condition, int64_t value)
        : CSmartCrateRule(fieldId, condition), mValue(value) {}

    // A date rule of the same condition and time.
    bool Equals(const CSmartCrateRule& other) const override;
    int64_t GetValue() const { return mValue; }

protected:
    const void* Value() const override { return &mValue; }

private:
    const int64_t mValue;
};
