#include "gui/ColorManager.h"

CColorManager gColorManager;

uint32_t GetThemeColor(int32_t row) {
    const int32_t profile = gColorManager.mCurrentProfile;
    if (row < 0 || row >= CColorManager::kNumThemeColors) return 0;
    if (profile < 0 || profile >= CColorManager::kNumProfiles) return 0;
    return gColorManager.mColors[row][profile];
}

uint32_t GetThemeColorRgb(uint8_t* rgb, int32_t row) {
    const uint32_t colour = GetThemeColor(row);
    if (rgb) {
        rgb[0] = static_cast<uint8_t>(colour >> 16);
        rgb[1] = static_cast<uint8_t>(colour >> 8);
        rgb[2] = static_cast<uint8_t>(colour);
    }
    return colour;
}
