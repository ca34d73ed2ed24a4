/*
 * Turns a wrapped control value into a signed step: with range 127, 64 becomes -64.
 */
#include "deck/ControlValue.h"

#include "userio/UserIOMessageData.h"

int32_t GetSignedControlValue(const UserIO_MessageData& message) {
    const int32_t value = message.GetInt();
    const int32_t range = message.GetRange();
    return value > range / 2 ? value - range - 1 : value;
}
