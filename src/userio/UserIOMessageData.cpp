/*
 * Makes, stamps and reads the values that UserIO messages carry, and parses the bare templates
 * that address them. Parsing yields a header without a payload; NewUserIOMessageLike copies a
 * header into an empty message of the variant its value_type names, and the Init functions write
 * address and payload into such a message, keeping the object while its variant fits. An Init call
 * returns the message to go on with, which need not be the one passed in.
 */
#include "userio/UserIOMessageData.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"

#include <tinyxml2.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

// Indexed by EDeckSet, so the order must follow the enum: kAbletonDecks is 2 and has 8 slots.
const int32_t gDeckSetSizes[kNumDeckSets] = {4, 4, 8, 2, 1};

float UserIO_IntMessageData::GetNormalizedValue() const {
    // Neither step is the exact middle: 63/127 is about 0.496 and 64/127 about 0.504, so both are
    // pinned to 0.5.
    if (range == 127 && (value == 63 || value == 64)) return 0.5f;
    return static_cast<float>(value) / static_cast<float>(range);
}

// Plain quotient without the centre rule: 64 of 127 stays about 0.504 here.
float UserIO_IntMessageData::GetValue() const { return static_cast<float>(value) / static_cast<float>(range); }

int32_t UserIO_FloatMessageData::GetInt() const {
    // A value from a file, a controller or a division may be anything; the conversion must not be.
    if (!std::isfinite(value)) return 0;
    const double rounded = std::round(static_cast<double>(value));
    // The limits are compared in double, which holds INT32_MAX exactly, while a float would round
    // it up to 2147483648. So 3e9 gives INT32_MAX, where casting it directly would be undefined.
    if (rounded >= static_cast<double>(INT32_MAX)) return INT32_MAX;
    if (rounded <= static_cast<double>(INT32_MIN)) return INT32_MIN;
    return static_cast<int32_t>(rounded);
}

bool UserIO_StringMessageData::Equals(const UserIO_MessageData& other) const {
    if (other.value_type != kUserIOTextValue) return false;
    // Read through the virtual getter, without a cast: a bare header copied from a text message
    // has the text value_type too, and simply answers null.
    const char16_t* theirs = other.GetText();
    // No text and an empty text differ: null equals only null.
    if (!text || !theirs) return !text && !theirs;
    return std::u16string_view(text) == std::u16string_view(theirs);
}

void UserIO_StringMessageData::SetText(std::u16string_view value) {
    // A scratch value stamped again with a text of the same length keeps its buffer.
    if (text && std::char_traits<char16_t>::length(text) == value.size()) {
        std::copy(value.begin(), value.end(), text);
        return;
    }
    // The copy is complete before the old buffer goes, so a view into the current text stays
    // readable and a failed allocation leaves the message as it was.
    char16_t* copy = new char16_t[value.size() + 1];
    std::copy(value.begin(), value.end(), copy);
    copy[value.size()] = u'\0';
    delete[] text;
    text = copy;
}

void UserIO_StringMessageData::ClearText() {
    delete[] text;
    text = nullptr;
}

float UserIO_FractionMessageData::GetValue() const {
    if (!fraction) return 0.0f;
    return static_cast<float>(fraction->numerator) / static_cast<float>(fraction->denominator);
}

int32_t UserIO_FractionMessageData::GetInt() const {
    if (!fraction || fraction->denominator == 0) return 0;
    // The one quotient that does not fit.
    if (fraction->numerator == INT32_MIN && fraction->denominator == -1) return INT32_MAX;
    // Drops the part GetValue keeps: -7/2 gives -3 here and -3.5 there.
    return fraction->numerator / fraction->denominator;
}

UserIO_MessageData* NewUserIOMessageLike(const UserIO_MessageData& value) {
    // The argument's static type is the base, so each case picks the header constructor. Given a
    // reference of the variant's own type, the implicit copy constructor would run instead, and
    // two messages would own the same text or fraction.
    switch (value.value_type) {
        case kUserIOIntValue: return new UserIO_IntMessageData(value);
        case kUserIOFloatValue: return new UserIO_FloatMessageData(value);
        case kUserIOPointerValue: return new UserIO_VoidPtrMessageData(value);
        case kUserIOTextValue: return new UserIO_StringMessageData(value);
        case kUserIOFractionValue: return new UserIO_FractionMessageData(value);
        default: return new UserIO_MessageData(value);
    }
}

namespace {

// Leaves the Ctrl ids, source_flags and set_absolute alone, so a reused message keeps those from
// its earlier use.
void FillHeader(UserIO_MessageData& message, int32_t id, int32_t deckSet, int32_t deck, int32_t property) {
    message.userio_event = id;
    message.deck_set = deckSet;
    message.deck_id = deck;
    message.userio_property = property;
    message.force_update = 0;
}

// The message as the variant T, or a new T (the given one is left to its owner). The output polls
// stamp their scratch values this way at every frame tick, nearly always with a message of exactly
// that variant: the exact type is compared first, which costs far less than the cast.
template <typename T>
T* Reuse(UserIO_MessageData* message) {
    if (!message) return new T();
    // The object's real type decides, not value_type: a bare header copied from an integer message
    // also says 0 there, but has no room for a payload.
    if (typeid(*message) == typeid(T)) return static_cast<T*>(message);
    if (auto* typed = dynamic_cast<T*>(message)) return typed;
    // The caller now has two messages to account for; comparing the result with the pointer it
    // passed tells it so.
    return new T();
}

}  // namespace

UserIO_MessageData* InitUserIOIntMessage(UserIO_MessageData* message, int32_t id, int32_t deckSet, int32_t deck,
                                         int32_t value, int32_t property) {
    auto* typed = Reuse<UserIO_IntMessageData>(message);
    FillHeader(*typed, id, deckSet, deck, property);
    // The scale is not touched: a reused message of range 127 given 64 normalizes to 0.5, a new
    // one of range 1 to 64.
    typed->value = value;
    return typed;
}

UserIO_MessageData* InitUserIOFloatMessage(UserIO_MessageData* message, int32_t id, int32_t deckSet, int32_t deck,
                                           float value, int32_t property) {
    auto* typed = Reuse<UserIO_FloatMessageData>(message);
    FillHeader(*typed, id, deckSet, deck, property);
    typed->value = value;
    return typed;
}

UserIO_MessageData* InitUserIOFractionMessage(UserIO_MessageData* message, int32_t deckSet, int32_t deck,
                                              const UserIOFraction& fraction, int32_t property) {
    auto* typed = Reuse<UserIO_FractionMessageData>(message);
    FillHeader(*typed, kEffectTime, deckSet, deck, property);
    delete typed->fraction;
    // Stored as given, not reduced: 2/4 stays 2 and 4 for GetFraction.
    typed->fraction = new UserIOFraction(fraction);
    return typed;
}

UserIO_MessageData* InitUserIOStringMessage(UserIO_MessageData* message, int32_t id, int32_t deckSet, int32_t deck,
                                            const char16_t* text, int32_t property) {
    auto* typed = Reuse<UserIO_StringMessageData>(message);
    FillHeader(*typed, id, deckSet, deck, property);
    // A view cannot be built from a null pointer, so null takes its own path; an empty text is
    // stored as a text of length 0.
    if (text)
        typed->SetText(text);
    else
        typed->ClearText();
    return typed;
}

UserIO_MessageData* InitUserIOVoidPtrMessage(UserIO_MessageData* message, int32_t id, int32_t deckSet, int32_t deck,
                                             void* pointer, int32_t property) {
    auto* typed = Reuse<UserIO_VoidPtrMessageData>(message);
    FillHeader(*typed, id, deckSet, deck, property);
    typed->pointer = pointer;
    return typed;
}

// Returns the concrete type, so the caller can still set range, which is 1 here, before passing
// the message on.
UserIO_IntMessageData* NewUserIOIntMessage(int32_t id, int32_t deckSet, int32_t deck, int32_t value, int32_t property) {
    auto* message = new UserIO_IntMessageData();
    FillHeader(*message, id, deckSet, deck, property);
    message->value = value;
    return message;
}

UserIO_FloatMessageData* NewUserIOFloatMessage(int32_t id, int32_t deckSet, int32_t deck, float value) {
    auto* message = new UserIO_FloatMessageData();
    FillHeader(*message, id, deckSet, deck, 0);
    message->value = value;
    return message;
}

UserIO_StringMessageData* NewUserIOStringMessage(int32_t id, int32_t deck, const char16_t* text) {
    auto* message = new UserIO_StringMessageData();
    FillHeader(*message, id, kDefaultDecks, deck, 0);
    if (text) message->SetText(text);
    return message;
}

namespace {

int32_t DeckSetFromText(std::u16string_view text) {
    static constexpr std::u16string_view kNames[kNumDeckSets] = {u"kDefaultDecks", u"kSamplePlayerDecks",
                                                                  u"kAbletonDecks", u"kVQXDecks", u"kExternalDecks"};
    // The position in kNames is the result, so the names must stay in enum order: "kVQXDecks"
    // gives 3. Other text is read as a number.
    for (int32_t set = 0; set < kNumDeckSets; ++set)
        if (text == kNames[set]) return set;
    return ParseDecimal(text);
}

}  // namespace

UserIO_MessageData* ParseUserIOMessageAttributes(int32_t count, const std::u16string_view* names,
                                                 const std::u16string_view* values) {
    if (count <= 0 || !names || !values) return nullptr;
    bool hasEvent = false;
    auto* message = new UserIO_MessageData();
    // A template that names no deck or property addresses deck 0 and property 0, not the -1 of a
    // fresh header.
    message->deck_id = 0;
    message->userio_property = 0;
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i];
        const std::u16string_view value = values[i];
        if (name == u"userio_event") {
            message->userio_event = GetMessageIdByName(value);
            hasEvent = true;
        } else if (name == u"ctrl_userio_event") {
            message->ctrl_userio_event = GetMessageIdByName(value);
        } else if (name == u"ctrl_shift_userio_event") {
            message->ctrl_shift_userio_event = GetMessageIdByName(value);
        } else if (name == u"ctrl_alt_userio_event") {
            message->ctrl_alt_userio_event = GetMessageIdByName(value);
        } else if (name == u"deck_id") {
            message->deck_id = ParseDecimal(value);
        } else if (name == u"deck_set") {
            message->deck_set = DeckSetFromText(value);
        } else if (name == u"userio_property") {
            message->userio_property = ParseDecimal(value);
        }
    }
    // Only the attribute's presence counts, not the id its name resolved to.
    if (!hasEvent) {
        delete message;
        return nullptr;
    }
    return message;
}

UserIO_MessageData* UserIOMessageFromXmlElement(const tinyxml2::XMLElement* element) {
    if (!element) return nullptr;
    constexpr int32_t kMaxAttributes = 15;
    std::vector<std::u16string> names, values;
    for (const tinyxml2::XMLAttribute* a = element->FirstAttribute(); a && names.size() < kMaxAttributes;
         a = a->Next()) {
        names.push_back(WideFromUtf8(a->Name()));
        values.push_back(WideFromUtf8(a->Value()));
    }
    // Views are taken only once both vectors are full: growth moves the strings, and a short one
    // may keep its characters inside the moved object. The parsed message stores numbers only, so
    // nothing refers to these strings after the return.
    std::vector<std::u16string_view> nameViews(names.begin(), names.end());
    std::vector<std::u16string_view> valueViews(values.begin(), values.end());
    return ParseUserIOMessageAttributes(static_cast<int32_t>(names.size()), nameViews.data(), valueViews.data());
}
