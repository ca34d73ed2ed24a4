// A rectangle of pixels: left and top inside, right and bottom just outside. A plain value; any
// thread.
#pragma once

#include <cstdint>

namespace platform {

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

}  // namespace platform
