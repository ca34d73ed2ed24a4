// Every test that touches the global colour manager starts from the built-in defaults in profile 1
// and leaves the manager as it found it: this object resets it when made and puts the saved state
// (colours, gradients, stripes, profile names, current profile) back when it goes.
#pragma once

#include "gui/ColorManager.h"

#include <cstring>
#include <optional>
#include <string>

class ColorManagerState {
public:
    ColorManagerState() {
        mSavedProfile = gColorManager.mCurrentProfile;
        std::memcpy(mSavedColors, gColorManager.mColors, sizeof mSavedColors);
        std::memcpy(mSavedGradients, gColorManager.mGradients, sizeof mSavedGradients);
        std::memcpy(mSavedStripes, gColorManager.mStripes, sizeof mSavedStripes);
        for (int p = 0; p < CColorManager::kNumProfiles; ++p) mSavedNames[p] = gColorManager.mProfileNames[p];

        const CColorManager fresh;
        std::memcpy(gColorManager.mColors, fresh.mColors, sizeof mSavedColors);
        std::memcpy(gColorManager.mGradients, fresh.mGradients, sizeof mSavedGradients);
        std::memcpy(gColorManager.mStripes, fresh.mStripes, sizeof mSavedStripes);
        for (int p = 0; p < CColorManager::kNumProfiles; ++p) gColorManager.mProfileNames[p].reset();
        gColorManager.mCurrentProfile = fresh.mCurrentProfile;
    }
    ~ColorManagerState() {
        gColorManager.mCurrentProfile = mSavedProfile;
        std::memcpy(gColorManager.mColors, mSavedColors, sizeof mSavedColors);
        std::memcpy(gColorManager.mGradients, mSavedGradients, sizeof mSavedGradients);
        std::memcpy(gColorManager.mStripes, mSavedStripes, sizeof mSavedStripes);
        for (int p = 0; p < CColorManager::kNumProfiles; ++p) gColorManager.mProfileNames[p] = mSavedNames[p];
    }
    ColorManagerState(const ColorManagerState&) = delete;
    ColorManagerState& operator=(const ColorManagerState&) = delete;

private:
    int32_t mSavedProfile = 0;
    uint32_t mSavedColors[CColorManager::kNumThemeColors][CColorManager::kNumProfiles] = {};
    CGradientData mSavedGradients[CColorManager::kNumThemeGradients][CColorManager::kNumProfiles] = {};
    CStripeData mSavedStripes[CColorManager::kNumThemeStripes][CColorManager::kNumProfiles] = {};
    std::optional<std::u16string> mSavedNames[CColorManager::kNumProfiles];
};
