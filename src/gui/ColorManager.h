// CColorManager: every named colour of the GUI, 116 colours, 14 gradients and 8 stripe patterns,
// each with one value per colour profile (two profiles), and the current profile. The layout
// description names colours by their kRGB... names; an element that names one keeps its row and
// reads it again on kUpdateColors, so a change of profile recolours the whole window. The profile's
// name also prefixes the names of skin images.
//
// One global object, gColorManager, made during static initialisation with the built-in defaults,
// then overwritten by the layout description's colour tables. GUI thread only; no lock.
#pragma once

#include "gui/ThemeData.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The colour rows in table order: name and built-in default of profile 0 (0x00RRGGBB; 0xFF000000
// is no colour). Profile 1's built-in default is 000000 but for rows 0 (111111) and 54 (FFFFFF).
// kRGBAutoTempo takes the colour of its button, A5A500.
#define VELMAR_THEME_COLOR_ROWS(ROW)                                        \
    ROW(kRGBBackground, 0x111111) /* 0 */                                   \
    ROW(kRGBText, 0xCCCCCC) /* 1 */                                         \
    ROW(kRGBPanelBackground, 0x292929) /* 2 */                              \
    ROW(kRGBPanelBorder, 0x333333) /* 3 */                                  \
    ROW(kRGBTitleBackground, 0x333333) /* 4 */                              \
    ROW(kRGBSubPanelBackground, 0x333333) /* 5 */                           \
    ROW(kRGBSubPanelBorder, 0x333333) /* 6 */                               \
    ROW(kRGBSetupBorder, 0x333333) /* 7 */                                  \
    ROW(kRGBProgressBar, 0x123789) /* 8 */                                  \
    ROW(kRGBProgressBackground, 0x123789) /* 9 */                           \
    ROW(kRGBProgressBarText, 0x00FF00) /* 10 */                             \
    ROW(kRGBPitchBackground, 0x333333) /* 11 */                             \
    ROW(kRGBTransparent, 0xFF000000) /* 12 */                               \
    ROW(kRGBDropTargetHighlight, 0x993300) /* 13 */                         \
    ROW(kRGBFocusSelectedBG, 0x993300) /* 14 */                             \
    ROW(kRGBSongFocusSelectedBG, 0x000000) /* 15 */                         \
    ROW(kRGBFocusSelectedText, 0xCCCCCC) /* 16 */                           \
    ROW(kRGBSongFocusSelectedText, 0x000000) /* 17 */                       \
    ROW(kRGBNonfocusSelectedBG, 0x333333) /* 18 */                          \
    ROW(kRGBSongNonfocusSelectedBG, 0x000000) /* 19 */                      \
    ROW(kRGBNonfocusSelectedText, 0xCCCCCC) /* 20 */                        \
    ROW(kRGBSongNonfocusSelectedText, 0x000000) /* 21 */                    \
    ROW(kRGBUnselectedBG, 0x000000) /* 22 */                                \
    ROW(kRGBInheritedBG, 0x222222) /* 23 */                                 \
    ROW(kRGBUnselectedBGOdd, 0x111111) /* 24 */                             \
    ROW(kRGBSongUnselectedBGOdd, 0x000000) /* 25 */                         \
    ROW(kRGBSongUnselectedBG, 0x000000) /* 26 */                            \
    ROW(kRGBSongLabelMissingText, 0x000000) /* 27 */                        \
    ROW(kRGBSongLabelRecentlyPlayedSelectedText, 0x000000) /* 28 */         \
    ROW(kRGBSongLabelNonFocusRecentlyPlayedSelectedText, 0x000000) /* 29 */ \
    ROW(kRGBSongLabelFocusSelectedText, 0x000000) /* 30 */                  \
    ROW(kRGBSongLabelNonfocusSelectedText, 0x000000) /* 31 */               \
    ROW(kRGBSongLabelUnselectedText, 0x000000) /* 32 */                     \
    ROW(kRGBSongLabelRecentlyPlayedText, 0x000000) /* 33 */                 \
    ROW(kRGBUnselectedText, 0xCCCCCC) /* 34 */                              \
    ROW(kRGBSongUnselectedText, 0x000000) /* 35 */                          \
    ROW(kRGBRecentlyPlayedText, 0x66FF66) /* 36 */                          \
    ROW(kRGBRecentlyPlayedSelectedText, 0x66FF66) /* 37 */                  \
    ROW(kRGBNonFocusRecentlyPlayedSelectedText, 0x66FF66) /* 38 */          \
    ROW(kRGBMissingText, 0xFF9999) /* 39 */                                 \
    ROW(kRGBTitleBarText, 0x000000) /* 40 */                                \
    ROW(kRGBSelectedTitleBarText, 0x000000) /* 41 */                        \
    ROW(kRGBTitleBarBG, 0x888888) /* 42 */                                  \
    ROW(kRGBTitleBarSelectedBG, 0xCCCCCC) /* 43 */                          \
    ROW(kRGBTitleBarDivider, 0x333333) /* 44 */                             \
    ROW(kRGBTextDividingLine, 0x333333) /* 45 */                            \
    ROW(kRGBDeckText, 0xCCCCCC) /* 46 */                                    \
    ROW(kRGBLeftDeckText, 0xFFC600) /* 47 */                                \
    ROW(kRGBRightDeckText, 0x00C6FF) /* 48 */                               \
    ROW(kRGBAuxDeckText, 0xFFFFFF) /* 49 */                                 \
    ROW(kRGBDeckAText, 0xFFC600) /* 50 */                                   \
    ROW(kRGBDeckBText, 0x00C6FF) /* 51 */                                   \
    ROW(kRGBDeckCText, 0x43BA0D) /* 52 */                                   \
    ROW(kRGBDeckDText, 0xBC45F2) /* 53 */                                   \
    ROW(kRGBSamplePlayerText, 0xFFFFFF) /* 54 */                            \
    ROW(kRGBLeftDeckSecondaryText, 0x000000) /* 55 */                       \
    ROW(kRGBRightDeckSecondaryText, 0x000000) /* 56 */                      \
    ROW(kRGBInfoDisplayBorder, 0x333333) /* 57 */                           \
    ROW(kRGBInfoDisplay, 0x000000) /* 58 */                                 \
    ROW(kRGBDeckBackground, 0x000000) /* 59 */                              \
    ROW(kRGBTrackOverviewPlayhead, 0xFFFFFF) /* 60 */                       \
    ROW(kRGBTrackDisplayBG, 0x000000) /* 61 */                              \
    ROW(kRGBDropdownMenuBG, 0x808080) /* 62 */                              \
    ROW(kRGBDropdownMenuText, 0x000000) /* 63 */                            \
    ROW(kRGBDropdownMenuDisabledText, 0x606060) /* 64 */                    \
    ROW(kRGBDropdownMenuBorder, 0x999999) /* 65 */                          \
    ROW(kRGBScrollBarEndColor, 0x777777) /* 66 */                           \
    ROW(kRGBScrollBarTrackColor, 0x555555) /* 67 */                         \
    ROW(kRGBScrollBarBarColor, 0xBBBBBB) /* 68 */                           \
    ROW(kRGBToolTipBG, 0x333333) /* 69 */                                   \
    ROW(kRGBToolTipText, 0xCCCCCC) /* 70 */                                 \
    ROW(kRGBToolTipBorder, 0x000000) /* 71 */                               \
    ROW(kRGBPanelBorderActive, 0xFF5500) /* 72 */                           \
    ROW(kRGBPanelBorderInactive, 0x999999) /* 73 */                         \
    ROW(kRGBLoopOnColor, 0x00AA00) /* 74 */                                 \
    ROW(kRGBLoopOffColor, 0x005500) /* 75 */                                \
    ROW(kRGBLoopLockedOnColor, 0xFFCE1D) /* 76 */                           \
    ROW(kRGBLoopLockedOffColor, 0xCC0000) /* 77 */                          \
    ROW(kRGBDividerColor, 0x22282C) /* 78 */                                \
    ROW(kRGBMIDIAssigned, 0x457845) /* 79 */                                \
    ROW(kRGBMIDIUnassigned, 0x3E3E3E) /* 80 */                              \
    ROW(kRGBMIDIAssigning, 0x662200) /* 81 */                               \
    ROW(kRGBTapTempoBackground, 0x4C1900) /* 82 */                          \
    ROW(kRGBSlicerStandardColor, 0x000000) /* 83 */                         \
    ROW(kRGBSlicerLoopColor, 0x000000) /* 84 */                             \
    ROW(kRGBSlicerFollowColor, 0x000000) /* 85 */                           \
    ROW(kRGBSlicerDomainOddColor, 0x000000) /* 86 */                        \
    ROW(kRGBSlicerDomainEvenColor, 0x000000) /* 87 */                       \
    ROW(kRGBSlicerDomainOddLoopedColor, 0x000000) /* 88 */                  \
    ROW(kRGBSlicerDomainEvenLoopedColor, 0x000000) /* 89 */                 \
    ROW(kRGBSlicerDomainOddFollowColor, 0x000000) /* 90 */                  \
    ROW(kRGBSlicerDomainEvenFollowColor, 0x000000) /* 91 */                 \
    ROW(kRGBSlicerDomainEndingsStandardColor, 0x000000) /* 92 */            \
    ROW(kRGBSlicerDomainEndingsLoopColor, 0x000000) /* 93 */                \
    ROW(kRGBSlicerPlayheadColor, 0x000000) /* 94 */                         \
    ROW(kRGBSlicerStandardGhostPlayheadColor, 0x000000) /* 95 */            \
    ROW(kRGBSlicerLoopGhostPlayheadColor, 0x000000) /* 96 */                \
    ROW(kRGBWhite, 0xFFFFFF) /* 97 */                                       \
    ROW(kRGBBlack, 0x000000) /* 98 */                                       \
    ROW(kRGBFullSync, 0x56A51A) /* 99 */                                    \
    ROW(kRGBArmedSync, 0x660099) /* 100 */                                  \
    ROW(kRGBAutoTempo, 0xA5A500) /* 101 */                                  \
    ROW(kRGBFullSyncButton, 0x56A51A) /* 102 */                             \
    ROW(kRGBArmedSyncButton, 0x666666) /* 103 */                            \
    ROW(kRGBAutoTempoButton, 0xA5A500) /* 104 */                            \
    ROW(kRGBButton, 0xD8D8D8) /* 105 */                                     \
    ROW(kRGBButtonInside, 0x292929) /* 106 */                               \
    ROW(kRGBKnobSelected, 0x000000) /* 107 */                               \
    ROW(kRGBKnobNonSelected, 0xFFFFFF) /* 108 */                            \
    ROW(kRGBKnobAutoGain, 0x000000) /* 109 */                               \
    ROW(kRGBKnobDisabled, 0x000000) /* 110 */                               \
    ROW(kRGBSearchFieldBackground, 0xFFFFFF) /* 111 */                      \
    ROW(kRGBButtonBGOn, 0xFFFFFF) /* 112 */                                 \
    ROW(kRGBButtonBGOff, 0xFFFFFF) /* 113 */                                \
    ROW(kRGBButtonTextOn, 0xFFFFFF) /* 114 */                               \
    ROW(kRGBButtonTextOff, 0xFFFFFF) /* 115 */

// The row numbers of the colour table, by name (kRGBBackground is row 0).
enum ThemeColorRow : int32_t {
#define VELMAR_THEME_COLOR_ENUM(name, value) name,
    VELMAR_THEME_COLOR_ROWS(VELMAR_THEME_COLOR_ENUM)
#undef VELMAR_THEME_COLOR_ENUM
};

class CColorManager {
public:
    static constexpr int32_t kNumThemeColors = 116;
    static constexpr int32_t kNumThemeGradients = 14;
    static constexpr int32_t kNumThemeStripes = 8;
    static constexpr int32_t kNumProfiles = 2;

    // The built-in defaults; current profile 1.
    CColorManager();
    virtual ~CColorManager() = default;
    CColorManager(const CColorManager&) = delete;
    CColorManager& operator=(const CColorManager&) = delete;

    // The names of the rows, in row order; they live as long as the program.
    static const char16_t* const kColorNames[kNumThemeColors];
    static const char16_t* const kGradientNames[kNumThemeGradients];
    static const char16_t* const kStripeNames[kNumThemeStripes];

    // 0 or 1.
    int32_t mCurrentProfile = 1;
    // Per row and profile.
    uint32_t mColors[kNumThemeColors][kNumProfiles] = {};
    CGradientData mGradients[kNumThemeGradients][kNumProfiles] = {};
    CStripeData mStripes[kNumThemeStripes][kNumProfiles] = {};
    // None until the layout description names the profile.
    std::optional<std::u16string> mProfileNames[kNumProfiles];
};

// Made during static initialisation.
extern CColorManager gColorManager;

// The row's colour in the current profile as 0xRRGGBB (0xFF000000: none); 0 for a row outside the
// table.
uint32_t GetThemeColor(int32_t row);
// The same, and when rgb is not null its red, green and blue bytes in rgb[0..2].
uint32_t GetThemeColorRgb(uint8_t* rgb, int32_t row);
// A colour attribute's text: read as an unsigned hexadecimal number ("0x" accepted, reading stops
// at the first other character); a nonzero number is the colour. Else the colour of the exactly
// matching colour name in the current profile, else 0. So "000000" gives 0 and "#FFC600" gives 0.
uint32_t ParseColor(std::u16string_view text);
// The row of a name in its list (exact, case-sensitive); -1 when unknown.
int32_t FindThemeColorIndex(std::u16string_view name);
int32_t FindThemeGradientIndex(std::u16string_view name);
int32_t FindThemeStripeIndex(std::u16string_view name);
// Stores the hexadecimal value (read as ParseColor reads numbers, no name lookup) in the named row
// of the current profile; an unknown name is ignored.
void SetThemeColor(std::u16string_view name, std::u16string_view value);
// Copies for the current profile; an unknown name or a row outside the table gives zeros.
CGradientData GetThemeGradient(int32_t row);
CGradientData GetThemeGradientByName(std::u16string_view name);
CStripeData GetThemeStripe(int32_t row);
// Selects profile 0 or 1, checks its row of the layout's "Color Profiles Menu" (when there is one)
// and broadcasts kColorProfileMenu (null, the colour manager); any other index (taken as unsigned)
// is ignored.
void SetColorProfile(int32_t index);
// Fills the layout's "Color Profiles Menu", when there is one, once the element tree is built: a
// single-choice menu of the two profiles' names in profile order (empty for a profile without a
// name), the current profile checked.
void BuildColorProfilesMenu();
// The current profile's name; null when the profile has none.
const std::u16string* GetColorProfileName();
// Names a profile (the layout description's colour table does); profiles other than 0 and 1 are
// ignored.
void SetColorProfileName(int32_t profile, std::u16string_view name);

// Each channel of two 0xRRGGBB colours mixed as (b x w + a x (255 - w)) >> 8, w the low byte of the
// weight; the top byte of the result is 0.
uint32_t MixColours(uint32_t a, uint32_t b, uint32_t weight);
// The colour pulled toward white by weight16 / 65535: each channel c becomes
// (c x (weight16 XOR 0xFFFF) + 255 x weight16) >> 16. Callers pass an 8-bit alpha times 257.
uint32_t BlendColour(uint32_t colour, uint32_t weight16);

