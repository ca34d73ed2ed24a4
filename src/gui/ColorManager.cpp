/*
 * Looks up theme colours, gradients and stripes by row in the current profile, and switches that
 * profile. Names become rows through a linear search; an unknown name gives -1, which the getters'
 * range checks turn into 0 or an empty record. All state is in gColorManager. SetThemeColor writes
 * to the current profile only, so the profile must be chosen before its colours are stored, and
 * profile names must be set before BuildColorProfilesMenu copies them into the menu.
 */
#include "gui/ColorManager.h"

#include "core/MessageBus.h"
#include "gui/LayoutManager.h"
#include "gui/panels/GUIPopupMenu.h"

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <string>

namespace {

// Both macros expand the same row list that makes the ThemeColorRow enum, so names, defaults and
// row numbers cannot get out of step.
#define VELMAR_THEME_COLOR_NAME(name, value) u## #name,
#define VELMAR_THEME_COLOR_DEFAULT(name, value) value,
constexpr uint32_t kProfile0Defaults[] = {VELMAR_THEME_COLOR_ROWS(VELMAR_THEME_COLOR_DEFAULT)};
// With fewer rows, kColorNames would end in null pointers that FindName compares against, and the
// constructor would read past the defaults.
static_assert(std::size(kProfile0Defaults) == CColorManager::kNumThemeColors);

// The number at the start of a text read as an unsigned 32-bit hexadecimal number, as the C
// library's conversion to an unsigned long reads it where that is 32 bits wide: leading blanks, a
// sign, "0x"; a value beyond 32 bits gives 0xFFFFFFFF; a minus sign negates.
uint32_t ReadHex(std::u16string_view text) {
    // Only ASCII can be part of the number; any other character ends it.
    std::string narrow;
    narrow.reserve(text.size());
    // A plain cast could make a digit of a wide character: U+0130 cut to one byte is '0'. An
    // embedded zero also becomes '?', which ends the number.
    for (char16_t c : text) narrow.push_back(c < 0x80 && c != 0 ? char(c) : '?');
    const char* p = narrow.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    // Digits must follow the sign at once: strtoull, called after it, would take blanks or a second sign.
    const bool digit = (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f') || (*p >= 'A' && *p <= 'F');
    if (!digit) return 0;
    // strtoull sets errno on overflow but does not clear it, so an old ERANGE would be taken for a
    // new one.
    errno = 0;
    const unsigned long long magnitude = std::strtoull(p, nullptr, 16);
    // ERANGE catches what does not fit the long long, the comparison what fits there but not in 32
    // bits. Either way the sign is ignored.
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull) return 0xFFFFFFFFu;
    // Negation wraps modulo 2^32: "-10" is 0x10 negated, 0xFFFFFFF0.
    return negative ? uint32_t(0u - uint32_t(magnitude)) : uint32_t(magnitude);
}

template <size_t N>
int32_t FindName(const char16_t* const (&names)[N], std::u16string_view name) {
    for (size_t i = 0; i < N; ++i)
        if (name == names[i]) return int32_t(i);
    return -1;
}

bool ValidProfile(int32_t profile) { return profile >= 0 && profile < CColorManager::kNumProfiles; }

}  // namespace

const char16_t* const CColorManager::kColorNames[kNumThemeColors] = {
    VELMAR_THEME_COLOR_ROWS(VELMAR_THEME_COLOR_NAME)};

// A name's position is its row in mGradients, so a new order here would tie names to other
// gradients. The stripe names below follow the same rule with mStripes.
const char16_t* const CColorManager::kGradientNames[kNumThemeGradients] = {
    u"kRGBDeckAGradient",          u"kRGBDeckBGradient",          u"kRGBDeckAItemGradient",
    u"kRGBDeckBItemGradient",      u"kRGBWaveformGradient",       u"kRGBLibraryGradient",
    u"kRGBHeaderGradient",         u"kRGBSetupGradient",          u"kRGBSetupItemOuterGradient",
    u"kRGBSetupItemInnerGradient", u"kRGBSetupTitleGradient",     u"kRGBScrollBarGradient",
    u"kRGBBorderGradient",         u"kRGBPanelGradient"};

const char16_t* const CColorManager::kStripeNames[kNumThemeStripes] = {
    u"kRGBBackgroundStripe",          u"kRGBPanelStripe",
    u"kRGBTimeDisplayStripe",         u"kRGBOfflineBackgroundStripe",
    u"kRGBOfflineTopPanelStripe",     u"kRGBOfflineInternalPanelStripe",
    u"kRGBTabbedSetupBackgroundStripe", u"kRGBOptionPanelTitleStripe"};

#undef VELMAR_THEME_COLOR_NAME
#undef VELMAR_THEME_COLOR_DEFAULT

CColorManager gColorManager;

// The defaults are compile-time constants, so they are ready whenever static initialisation gets
// here. Gradients and stripes stay zero.
CColorManager::CColorManager() {
    for (int32_t row = 0; row < kNumThemeColors; ++row) mColors[row][0] = kProfile0Defaults[row];
    mColors[kRGBBackground][1] = 0x111111;
    mColors[kRGBSamplePlayerText][1] = 0xFFFFFF;
}

uint32_t GetThemeColor(int32_t row) {
    // mCurrentProfile is a public field that other code can set, so it is checked on each read as
    // well as the row.
    if (row < 0 || row >= CColorManager::kNumThemeColors || !ValidProfile(gColorManager.mCurrentProfile)) return 0;
    return gColorManager.mColors[row][gColorManager.mCurrentProfile];
}

uint32_t GetThemeColorRgb(uint8_t* rgb, int32_t row) {
    const uint32_t colour = GetThemeColor(row);
    if (rgb) {
        // 0xFFC600 gives FF, C6, 00. The top byte is dropped, so "no colour" (0xFF000000) gives
        // the same bytes as black; only the return value tells them apart.
        rgb[0] = uint8_t(colour >> 16);
        rgb[1] = uint8_t(colour >> 8);
        rgb[2] = uint8_t(colour);
    }
    return colour;
}

uint32_t ParseColor(std::u16string_view text) {
    // The number is tried first. The listed names begin with 'k', which is no hexadecimal digit,
    // so they read as 0 and go on to the lookup; "000000" goes there too and matches no name.
    if (const uint32_t number = ReadHex(text)) return number;
    const int32_t row = FindThemeColorIndex(text);
    return row < 0 ? 0 : GetThemeColor(row);
}

int32_t FindThemeColorIndex(std::u16string_view name) { return FindName(CColorManager::kColorNames, name); }
int32_t FindThemeGradientIndex(std::u16string_view name) { return FindName(CColorManager::kGradientNames, name); }
int32_t FindThemeStripeIndex(std::u16string_view name) { return FindName(CColorManager::kStripeNames, name); }

void SetThemeColor(std::u16string_view name, std::u16string_view value) {
    const int32_t row = FindThemeColorIndex(name);
    if (row < 0 || !ValidProfile(gColorManager.mCurrentProfile)) return;
    // A value that does not start with a number stores 0 over the colour held before.
    gColorManager.mColors[row][gColorManager.mCurrentProfile] = ReadHex(value);
}

CGradientData GetThemeGradient(int32_t row) {
    if (row < 0 || row >= CColorManager::kNumThemeGradients || !ValidProfile(gColorManager.mCurrentProfile))
        return {};
    return gColorManager.mGradients[row][gColorManager.mCurrentProfile];
}

CGradientData GetThemeGradientByName(std::u16string_view name) {
    return GetThemeGradient(FindThemeGradientIndex(name));
}

CStripeData GetThemeStripe(int32_t row) {
    if (row < 0 || row >= CColorManager::kNumThemeStripes || !ValidProfile(gColorManager.mCurrentProfile)) return {};
    return gColorManager.mStripes[row][gColorManager.mCurrentProfile];
}

namespace {
// The layout's "Color Profiles Menu", when there is one.
CGUIPopupMenu* ColorProfilesMenu() {
    if (!gLayoutManager) return nullptr;
    // The cast gives null both when nothing is found and when the element is of another type.
    return dynamic_cast<CGUIPopupMenu*>(gLayoutManager->FindElement(u"Color Profiles Menu"));
}
}  // namespace

void SetColorProfile(int32_t index) {
    if (uint32_t(index) >= uint32_t(CColorManager::kNumProfiles)) return;
    // Set before the broadcast, so that receivers reading colours in response get those of the new
    // profile.
    gColorManager.mCurrentProfile = index;
    // The layout manager takes the profile from the menu's checked row when it recolours.
    if (CGUIPopupMenu* menu = ColorProfilesMenu()) menu->SetCheckedIndex(index);
    BroadcastMessage(kColorProfileMenu, 0, reinterpret_cast<intptr_t>(&gColorManager));
}

void BuildColorProfilesMenu() {
    CGUIPopupMenu* menu = ColorProfilesMenu();
    if (!menu) return;
    menu->SetOneOnly(true);
    // A profile without a name still gets a row, because SetCheckedIndex takes the profile number
    // as the row number.
    for (const std::optional<std::u16string>& name : gColorManager.mProfileNames)
        menu->AddItem(name ? std::u16string_view(*name) : std::u16string_view(), true);
    menu->SetCheckedIndex(gColorManager.mCurrentProfile);
}

const std::u16string* GetColorProfileName() {
    if (!ValidProfile(gColorManager.mCurrentProfile)) return nullptr;
    const std::optional<std::u16string>& name = gColorManager.mProfileNames[gColorManager.mCurrentProfile];
    // Points into gColorManager, so it should not be kept across a SetColorProfileName for that
    // profile.
    return name ? &*name : nullptr;
}

void SetColorProfileName(int32_t profile, std::u16string_view name) {
    if (ValidProfile(profile)) gColorManager.mProfileNames[profile] = std::u16string(name);
}

uint32_t MixColours(uint32_t a, uint32_t b, uint32_t weight) {
    const uint32_t w = weight & 0xFF;
    uint32_t mixed = 0;
    for (int shift : {16, 8, 0}) {
        const uint32_t ca = (a >> shift) & 0xFF;
        const uint32_t cb = (b >> shift) & 0xFF;
        // The weights add up to 255 but the shift divides by 256, so results round down: black and
        // white at weight 128 give 255 x 128 >> 8 = 127 per channel, and at weight 255 they give
        // 254.
        mixed |= (((cb * w + ca * (255 - w)) >> 8) & 0xFF) << shift;
    }
    return mixed;
}

uint32_t BlendColour(uint32_t colour, uint32_t weight16) {
    const uint32_t w = weight16 & 0xFFFF;
    uint32_t blended = 0;
    for (int shift : {16, 8, 0}) {
        const uint32_t c = (colour >> shift) & 0xFF;
        // The XOR equals 65535 - w. Alpha 128 comes in as 32896, and a black channel becomes 255 x
        // 32896 >> 16 = 127. The sum is at most 255 x 65535, which fits in 32 bits.
        blended |= (((c * (w ^ 0xFFFF) + 255 * w) >> 16) & 0xFF) << shift;
    }
    return blended;
}
