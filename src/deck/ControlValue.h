// Reading the value of a relative (endless) control.
#pragma once

#include <cstdint>

class UserIO_MessageData;

// The integer value of a relative control: values above half the range read as value - range - 1,
// so with range 127 the value 127 is one step back and 1 one step forward.
int32_t GetSignedControlValue(const UserIO_MessageData& message);
