/*
 * Builds UserIO messages and converts their integer or float value; the Init functions refill a
 * message that already has the right variant, while the New functions allocate each time.
 */
#include "control/UserIOMessageData.h"

#include <cmath>

const int32_t gDeckSetSizes[kNumDeckSets] = {4, 4, 8, 2, 1};

float UserIO_IntMessageData::GetNormalizedValue() const {
    // Without this case 63 would read 0.496 and 64 would read 0.504, so neither would be the exact
    // middle; GetValue keeps the plain quotient.
    if (range == 127 && (value == 63 || value == 64)) return 0.5f;
    return static_cast<float>(value) / static_cast<float>(range);
}

float UserIO_IntMessageData::GetValue() const {
    return static_cast<float>(value) / static_cast<float>(range);
}

int32_t UserIO_FloatMessageData::GetInt() const {
    return static_cast<int32_t>(std::round(value));
}

namespace {

// Writes the address only: source_flags, set_absolute and the ctrl ids of a reused message keep
// what they held.
void FillHeader(UserIO_MessageData& message, int32_t id, int32_t deckSet, int32_t deck, int32_t property) {
    message.userio_event = id;
    message.deck_set = deckSet;
    message.deck_id = deck;
    message.userio_property = property;
    message.force_update = 0;
}

}  // namespace

UserIO_MessageData* InitUserIOIntMessage(UserIO_MessageData* message, int32_t id, int32_t deckSet, int32_t deck,
                                         int32_t value, int32_t property) {
    // The cast gives null both for a null message and for one of another variant; the latter is
    // not freed here. A reused integer message keeps its range.
    auto* typed = dynamic_cast<UserIO_IntMessageData*>(message);
    if (!typed) typed = new UserIO_IntMessageData();
    FillHeader(*typed, id, deckSet, deck, property);
    typed->value = value;
    return typed;
}

UserIO_MessageData* InitUserIOFloatMessage(UserIO_MessageData* message, int32_t id, int32_t deckSet, int32_t deck,
                                           float value, int32_t property) {
    auto* typed = dynamic_cast<UserIO_FloatMessageData*>(message);
    if (!typed) typed = new UserIO_FloatMessageData();
    FillHeader(*typed, id, deckSet, deck, property);
    typed->value = value;
    return typed;
}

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
