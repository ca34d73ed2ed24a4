// CColorManager: the named colours of the GUI, one value per colour profile, and the current
// profile. Receivers of kUpdateColors read their colours again from the current profile.
//
// So far the colour table and its reads by row; the colour names, gradients and stripes, the
// profile names and the profile menu come with the rest of the toolkit's colour work.
#pragma once

#include <cstdint>

// Rows of the colour table read outside the toolkit.
inline constexpr int32_t kRGBBackground = 0;       // the skin's primary colour
inline constexpr int32_t kRGBUnselectedText = 34;  // the status text colour

class CColorManager {
public:
    static constexpr int32_t kNumThemeColors = 116;
    static constexpr int32_t kNumProfiles = 2;

    CColorManager() = default;
    virtual ~CColorManager() = default;
    CColorManager(const CColorManager&) = delete;
    CColorManager& operator=(const CColorManager&) = delete;

    // 0 or 1.
    int32_t mCurrentProfile = 1;
    // 0x00RRGGBB per row and profile; 0 until the layout's colour profiles are loaded.
    uint32_t mColors[kNumThemeColors][kNumProfiles] = {};
};

// Made during static initialisation; GUI thread, except for reads of colours.
extern CColorManager gColorManager;

// The row's colour in the current profile as 0xRRGGBB (0xFF000000: none); 0 for a row or profile
// outside the table.
uint32_t GetThemeColor(int32_t row);
// The same, and when rgb is not null its red, green and blue bytes in rgb[0..2].
uint32_t GetThemeColorRgb(uint8_t* rgb, int32_t row);
