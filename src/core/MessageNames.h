// The names of the UserIO messages by id, from the message name table: what a writer of presets
// puts back into the attributes the UserIO reader takes. Any thread; the table is constant.
#pragma once

#include <cstdint>

// The name of the UserIO message id ("kPlay"), or null for an id the table does not name.
const char16_t* GetUserIOMessageName(int32_t id);
