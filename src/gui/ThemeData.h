// The value records of the colour theme: a multi-colour linear gradient and a two-colour stripe
// pattern. The colour manager keeps one of each per named row and profile; the canvas fills draw
// them. Plain values, copied freely; no thread of their own.
#pragma once

#include <cstdint>

// "No colour": a tint or background of this value is not drawn.
inline constexpr uint32_t kNoColor = 0xFF000000;

// A linear gradient through up to 10 colours at percentage positions of the filled extent.
struct CGradientData {
    static constexpr int32_t kMaxColors = 10;
    uint32_t colors[kMaxColors] = {};    // 0xRRGGBB
    int32_t positions[kMaxColors] = {};  // 0 .. 100
    int32_t count = 0;                   // colours used
    uint8_t vertical = 0;                // nonzero: top to bottom; zero: left to right
};

// Two-colour bands with rounded ends (FillRoundedStripes).
struct CStripeData {
    int32_t firstColor = 0;
    int32_t secondColor = 0;
    int32_t firstWidth = 0;
    int32_t secondWidth = 0;
};
