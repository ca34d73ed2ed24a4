// Random identifiers: version 4 UUIDs from the kernel's random source. Any thread.
#pragma once

#include <string>

namespace platform {

// A version 4 (random) UUID in lower-case text, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" with y one of
// 8, 9, a, b; 122 of its bits from /dev/urandom. Empty when the random source cannot be read.
std::string NewUuidV4();

}  // namespace platform
