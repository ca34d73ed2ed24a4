// Text measuring in the current drawing target's font. GUI thread.
#pragma once

#include <cstdint>

// The width in pixels of the text in the current font; 0 without a drawing target (and, until the
// canvas draws text, always).
int32_t GetTextWidth(const char16_t* text);
