// The value carried by a UserIO message: a header that addresses it (id, deck, deck set, property,
// and in a template the ids sent with Ctrl, Ctrl+Shift and Ctrl+Alt) and one value variant: an
// integer with its full scale, a float, a pointer (not owned), a UTF-16 text (owned) or a fraction
// (owned). A message is owned by one party at a time: the sender allocates it and hands it to the
// hub, which keeps it as the id's last value. Copying a message copies its header only: that is how
// a template or a scratch value is stamped. Any thread; a message is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string_view>

namespace tinyxml2 {
class XMLElement;
}

// The deck sets and the number of deck slots the hub keeps for each.
enum EDeckSet : int32_t {
    kDefaultDecks = 0,
    kSamplePlayerDecks = 1,
    kAbletonDecks = 2,
    kVQXDecks = 3,
    kExternalDecks = 4,
    kNumDeckSets = 5,
};
extern const int32_t gDeckSetSizes[kNumDeckSets];

// The value types, as `value_type` numbers them.
enum EUserIOValueType : int32_t {
    kUserIOIntValue = 0,
    kUserIOFloatValue = 1,
    kUserIOPointerValue = 2,
    kUserIOTextValue = 3,
    kUserIOFractionValue = 4,
};

// Bit of `source_flags`: sent by a GUI control that a MIDI mapping operates.
inline constexpr uint32_t kUserIOSourceMidiMappedControl = 0x1;

struct UserIOFraction {
    int32_t numerator = 0;
    int32_t denominator = 1;
};

class UserIO_MessageData {
public:
    UserIO_MessageData() = default;
    // Copies the header only: this is how a template or a scratch value is stamped.
    UserIO_MessageData(const UserIO_MessageData& header) = default;
    UserIO_MessageData& operator=(const UserIO_MessageData&) = delete;
    virtual ~UserIO_MessageData() = default;

    virtual float GetNormalizedValue() const { return 0.0f; }
    virtual float GetValue() const { return 0.0f; }
    virtual bool GetBool() const { return false; }
    virtual int32_t GetInt() const { return 0; }
    virtual const char16_t* GetText() const { return nullptr; }
    virtual const UserIOFraction* GetFraction() const { return nullptr; }
    virtual void* GetPointer() const { return nullptr; }
    // Whether an output value changed: a bare header never equals anything.
    virtual bool Equals(const UserIO_MessageData&) const { return false; }
    virtual int32_t GetRange() const { return -1; }

    int32_t userio_event = 0;
    int32_t ctrl_userio_event = 0;
    int32_t ctrl_shift_userio_event = 0;
    int32_t ctrl_alt_userio_event = 0;
    int32_t deck_id = -1;
    int32_t deck_set = 0;
    int32_t value_type = -1;
    int32_t userio_property = -1;
    uint32_t source_flags = 0;
    // On a binding's previous value: the next poll counts the value as changed. On a received value:
    // an absolute position of a hardware control.
    uint8_t force_update = 0;
    // The value is a state to take over, not a press to act on (toggles then set instead of flip).
    uint8_t set_absolute = 0;
};

class UserIO_IntMessageData : public UserIO_MessageData {
public:
    UserIO_IntMessageData() { value_type = kUserIOIntValue; }
    explicit UserIO_IntMessageData(const UserIO_MessageData& header) : UserIO_MessageData(header) {
        value_type = kUserIOIntValue;
    }

    // A 7-bit control's centre detent (63 or 64 of 127) reads exactly 0.5.
    float GetNormalizedValue() const override;
    float GetValue() const override;
    bool GetBool() const override { return value != 0; }
    int32_t GetInt() const override { return value; }
    bool Equals(const UserIO_MessageData& other) const override { return other.GetInt() == value; }
    int32_t GetRange() const override { return range; }

    int32_t range = 1;
    int32_t value = 0;
};

class UserIO_FloatMessageData : public UserIO_MessageData {
public:
    UserIO_FloatMessageData() { value_type = kUserIOFloatValue; }
    explicit UserIO_FloatMessageData(const UserIO_MessageData& header) : UserIO_MessageData(header) {
        value_type = kUserIOFloatValue;
    }

    float GetValue() const override { return value; }
    bool GetBool() const override { return value > 0.0f; }
    // Rounded half away from zero; held to the integer range (a value that is not a number gives 0).
    int32_t GetInt() const override;
    bool Equals(const UserIO_MessageData& other) const override { return other.GetValue() == value; }

    float value = 0.0f;
};

class UserIO_VoidPtrMessageData : public UserIO_MessageData {
public:
    UserIO_VoidPtrMessageData() { value_type = kUserIOPointerValue; }
    explicit UserIO_VoidPtrMessageData(const UserIO_MessageData& header) : UserIO_MessageData(header) {
        value_type = kUserIOPointerValue;
    }

    void* GetPointer() const override { return pointer; }
    bool Equals(const UserIO_MessageData& other) const override { return other.GetPointer() == pointer; }

    void* pointer = nullptr;  // not owned
};

class UserIO_StringMessageData : public UserIO_MessageData {
public:
    UserIO_StringMessageData() { value_type = kUserIOTextValue; }
    explicit UserIO_StringMessageData(const UserIO_MessageData& header) : UserIO_MessageData(header) {
        value_type = kUserIOTextValue;
    }
    ~UserIO_StringMessageData() override { delete[] text; }

    const char16_t* GetText() const override { return text; }
    // Equal to another text message whose text is the same, or when both have none.
    bool Equals(const UserIO_MessageData& other) const override;

    // Replaces the text with a copy of the given one (none frees it).
    void SetText(std::u16string_view value);
    void ClearText();

    char16_t* text = nullptr;  // owned, NUL-terminated
};

class UserIO_FractionMessageData : public UserIO_MessageData {
public:
    UserIO_FractionMessageData() { value_type = kUserIOFractionValue; }
    explicit UserIO_FractionMessageData(const UserIO_MessageData& header) : UserIO_MessageData(header) {
        value_type = kUserIOFractionValue;
    }
    ~UserIO_FractionMessageData() override { delete fraction; }

    float GetValue() const override;
    // Integer division, truncating; a zero denominator gives 0.
    int32_t GetInt() const override;
    const UserIOFraction* GetFraction() const override { return fraction; }
    bool Equals(const UserIO_MessageData& other) const override { return GetValue() == other.GetValue(); }

    UserIOFraction* fraction = nullptr;  // owned
};

// A new message of the same variant as `value` with a copy of its header and no payload (an
// integer of range 1, no text, no fraction): the hub's scratch values are made this way.
UserIO_MessageData* NewUserIOMessageLike(const UserIO_MessageData& value);

// Fill the given message of the right variant, or allocate a new one when none (or one of another
// variant) is given; a new message has deck -1, property -1, no flags. Every one clears force_update.
// A new integer message has range 1, a reused one keeps its range.
UserIO_MessageData* InitUserIOIntMessage(UserIO_MessageData* message, int32_t id, int32_t deckSet, int32_t deck,
                                         int32_t value, int32_t property);
UserIO_MessageData* InitUserIOFloatMessage(UserIO_MessageData* message, int32_t id, int32_t deckSet, int32_t deck,
                                           float value, int32_t property);
// The id is always kEffectTime; the old pair is freed and a copy of the given one is stored.
UserIO_MessageData* InitUserIOFractionMessage(UserIO_MessageData* message, int32_t deckSet, int32_t deck,
                                              const UserIOFraction& fraction, int32_t property);
// The message holds a copy of the text (none when text is null).
UserIO_MessageData* InitUserIOStringMessage(UserIO_MessageData* message, int32_t id, int32_t deckSet, int32_t deck,
                                            const char16_t* text, int32_t property);
UserIO_MessageData* InitUserIOVoidPtrMessage(UserIO_MessageData* message, int32_t id, int32_t deckSet, int32_t deck,
                                             void* pointer, int32_t property);
UserIO_IntMessageData* NewUserIOIntMessage(int32_t id, int32_t deckSet, int32_t deck, int32_t value, int32_t property);
UserIO_FloatMessageData* NewUserIOFloatMessage(int32_t id, int32_t deckSet, int32_t deck, float value);
// Deck set 0, property 0.
UserIO_StringMessageData* NewUserIOStringMessage(int32_t id, int32_t deck, const char16_t* text);

// The template of a GUI control or a MIDI preset element from parallel arrays of attribute names and
// values (`userio_event`, `ctrl_userio_event`, `ctrl_shift_userio_event`, `ctrl_alt_userio_event`,
// `deck_id`, `deck_set`, `userio_property`; a later duplicate wins, other names are ignored). A bare
// header, or none without `userio_event` or with no attributes. The caller owns it.
UserIO_MessageData* ParseUserIOMessageAttributes(int32_t count, const std::u16string_view* names,
                                                 const std::u16string_view* values);
// The same from the attributes of one XML element (at most its first 15, in document order).
UserIO_MessageData* UserIOMessageFromXmlElement(const tinyxml2::XMLElement* element);
