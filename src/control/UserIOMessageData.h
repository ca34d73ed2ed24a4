// The value carried by a UserIO message: a header that addresses it (id, deck, deck set, property)
// and one value variant. A message is owned by one party at a time: the sender allocates it and
// hands it to the hub, which keeps it as the id's last value.
//
// So far the integer and float variants are here, which is what the audio nodes send and read.
#pragma once

#include <cstdint>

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
    virtual bool Equals(const UserIO_MessageData&) const { return false; }
    virtual int32_t GetRange() const { return -1; }

    int32_t userio_event = 0;
    int32_t ctrl_userio_event = 0;
    int32_t ctrl_shift_userio_event = 0;
    int32_t ctrl_alt_userio_event = 0;
    int32_t deck_id = -1;
    int32_t deck_set = 0;
    int32_t value_type = -1;  // 0 integer, 1 float
    int32_t userio_property = -1;
    uint32_t source_flags = 0;
    uint8_t force_update = 0;
    // The value is a state to take over, not a press to act on (toggles then set instead of flip).
    uint8_t set_absolute = 0;
};

class UserIO_IntMessageData : public UserIO_MessageData {
public:
    UserIO_IntMessageData() { value_type = 0; }
    explicit UserIO_IntMessageData(const UserIO_MessageData& header) : UserIO_MessageData(header) { value_type = 0; }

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
    UserIO_FloatMessageData() { value_type = 1; }
    explicit UserIO_FloatMessageData(const UserIO_MessageData& header) : UserIO_MessageData(header) { value_type = 1; }

    float GetValue() const override { return value; }
    bool GetBool() const override { return value > 0.0f; }
    // Rounded half away from zero.
    int32_t GetInt() const override;
    bool Equals(const UserIO_MessageData& other) const override { return other.GetValue() == value; }

    float value = 0.0f;
};

// Fill the given message of the right variant, or allocate a new one when none (or one of another
// variant) is given. Every one clears force_update. A new integer message has range 1.
UserIO_MessageData* InitUserIOIntMessage(UserIO_MessageData* message, int32_t id, int32_t deckSet, int32_t deck,
                                         int32_t value, int32_t property);
UserIO_MessageData* InitUserIOFloatMessage(UserIO_MessageData* message, int32_t id, int32_t deckSet, int32_t deck,
                                           float value, int32_t property);
UserIO_IntMessageData* NewUserIOIntMessage(int32_t id, int32_t deckSet, int32_t deck, int32_t value, int32_t property);
UserIO_FloatMessageData* NewUserIOFloatMessage(int32_t id, int32_t deckSet, int32_t deck, float value);
