// Smooth scaling of a picture held as plain pixels (0x00RRGGBB words, rows from the top, no padding),
// for pictures decoded off the GUI thread (the album-art cache's covers). Cairo does the filtering;
// every call uses surfaces of its own, so any thread may call it.
#pragma once

#include <cstdint>

namespace platform {

// Scales source (sw x sh) into dest (dw x dh); shrinking averages the source pixels that fall into a
// destination pixel. Nothing for an empty size.
void ScalePixels(const uint32_t* source, int32_t sw, int32_t sh, uint32_t* dest, int32_t dw, int32_t dh);

}  // namespace platform
