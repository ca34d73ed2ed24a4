#include "core/Settings.h"

#include "core/TextUtils.h"
#include "platform/FileNames.h"
#include "platform/Registry.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

namespace {

using platform::Registry;
using platform::RegKey;

constexpr uint32_t kFaultTextMs = 3000;

// The registry tells a fault once, however many changes follow; it becomes one warning in the
// status bar and one line in the log.
void ReportSettingsFault(const platform::RegFault& fault) {
    std::u16string text = fault.saving ? u"Warning: Settings cannot be saved: " : u"Warning: Settings cannot be read: ";
    text += platform::FileNameFromUtf8(fault.folder);
    text += u": ";
    text += WideFromUtf8(std::generic_category().message(fault.error));
    std::fprintf(stderr, "Velmar DJ: %s\n", Utf8FromWide(text).c_str());
    PostStatusTextForMs(false, text.c_str(), kFaultTextMs);
}

// The process's registry, with the settings' fault report installed.
Registry& SettingsRegistry() {
    static Registry& registry = []() -> Registry& {
        Registry& r = Registry::Default();
        r.SetFaultHandler(&ReportSettingsFault);
        return r;
    }();
    return registry;
}

// Opens the settings key with full access, creating it when it does not exist; any other
// failure abandons the access.
int32_t OpenSettingsKey(Registry& registry, RegKey& key) {
    const int32_t error = registry.OpenKey(platform::RegHive::CurrentUser, kSettingsKeyPath, key);
    if (error != platform::kRegNotFound) return error;
    return registry.CreateKey(platform::RegHive::CurrentUser, kSettingsKeyPath, key);
}

int32_t SetAndClose(Registry& registry, std::u16string_view name, uint32_t type, const std::vector<uint8_t>& bytes) {
    RegKey key;
    if (const int32_t error = OpenSettingsKey(registry, key); error != platform::kRegSuccess) return error;
    const int32_t set =
        registry.SetValue(key, name, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (registry.CloseKey(key) != platform::kRegSuccess) return -1;
    return set;
}

// Truncates toward zero into the unsigned 32-bit range; what lies outside it is clamped.
uint32_t TruncateToUnsigned(double v) {
    if (!(v > 0.0)) return 0;  // also not-a-number
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

// The product rounded to single precision first, then truncated. Out-of-range products are
// clamped before the rounding (a float conversion of them would be undefined).
uint32_t TruncateThroughFloat(double product) {
    if (!(product > 0.0)) return 0;
    if (product >= 4294967295.0) return 0xFFFFFFFFu;
    return TruncateToUnsigned(static_cast<float>(product));
}

std::u16string Decimal(int number) {
    const std::string digits = std::to_string(number);
    return std::u16string(digits.begin(), digits.end());
}

}  // namespace

bool ReadSettingDword(std::u16string_view name, uint32_t& value) {
    Registry& registry = SettingsRegistry();
    RegKey key;
    if (OpenSettingsKey(registry, key) != platform::kRegSuccess) return false;
    uint8_t bytes[4];
    uint32_t size = sizeof bytes;
    const int32_t result = registry.QueryValue(key, name, nullptr, bytes, &size);
    registry.CloseKey(key);
    if (result != platform::kRegSuccess) return false;
    // The stored bytes replace the low-order bytes of the value, as a read into its memory would.
    for (uint32_t i = 0; i < size; ++i) {
        value = (value & ~(0xFFu << (8 * i))) | (uint32_t(bytes[i]) << (8 * i));
    }
    return true;
}

int32_t WriteSettingDword(std::u16string_view name, uint32_t value) {
    const std::vector<uint8_t> bytes = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    return SetAndClose(SettingsRegistry(), name, platform::kRegDword, bytes);
}

bool DeleteSettingValue(std::u16string_view name) {
    Registry& registry = SettingsRegistry();
    RegKey key;
    if (OpenSettingsKey(registry, key) != platform::kRegSuccess) return false;
    const int32_t result = registry.DeleteValue(key, name);
    registry.CloseKey(key);
    return result == platform::kRegSuccess;
}

bool ReadSettingString(std::u16string_view name, std::u16string& buffer) {
    Registry& registry = SettingsRegistry();
    RegKey key;
    if (OpenSettingsKey(registry, key) != platform::kRegSuccess) return false;
    uint32_t stored = 0;
    if (registry.QueryValue(key, name, nullptr, nullptr, &stored) != platform::kRegSuccess || stored == 0) {
        registry.CloseKey(key);
        return false;
    }
    // The buffer holds whole units: an odd stored size loses its last byte, and the read of the
    // whole value into it then fails.
    uint32_t size = stored & ~1u;
    std::vector<uint8_t> bytes(std::max<uint32_t>(size, 2));
    const int32_t result = registry.QueryValue(key, name, nullptr, bytes.data(), &size);
    registry.CloseKey(key);
    buffer.clear();
    if (result != platform::kRegSuccess) return false;
    for (uint32_t i = 0; i + 1 < size; i += 2) {
        const auto unit = static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        if (unit == 0) break;
        buffer += unit;
    }
    return true;
}

int32_t WriteSettingString(std::u16string_view name, std::u16string_view text) {
    text = text.substr(0, text.find(u'\0'));
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 2 + 2);
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    return SetAndClose(SettingsRegistry(), name, platform::kRegSz, bytes);
}

uint32_t SettingFromContinuousValue(float value) {
    return TruncateThroughFloat(static_cast<double>(value) * 10000.0);
}

float ContinuousValueFromSetting(uint32_t stored) { return static_cast<float>(stored) / 10000.0f; }

uint32_t SettingFromKnobPosition(float position) {
    return TruncateThroughFloat(10000.0 - 10000.0 * static_cast<double>(position));
}

float KnobPositionFromSetting(uint32_t stored) { return 1.0f - static_cast<float>(stored) / 10000.0f; }

uint32_t SettingFromSamplePlayerGain(float gain) { return TruncateToUnsigned(static_cast<double>(gain) * 16777215.0); }

float SamplePlayerGainFromSetting(uint32_t stored) { return static_cast<float>(stored) / 16777215.0f; }

std::u16string NumberedSettingName(std::u16string_view prefix, int index) {
    return std::u16string(prefix) + Decimal(index + 1);
}

std::u16string NumberedSettingName(std::u16string_view prefix, int first, int second) {
    return std::u16string(prefix) + Decimal(first + 1) + u"_" + Decimal(second + 1);
}

std::u16string KeylockSettingName(int deck) { return NumberedSettingName(kSettingPlaybackKeylockPrefix, deck); }

std::u16string SamplePlayerSlotTrackSettingName(int slot) {
    return NumberedSettingName(kSettingSamplePlayerSlotTrackPrefix, slot);
}

std::u16string SamplePlayerSlotPlayFromSettingName(int slot) {
    return NumberedSettingName(kSettingSamplePlayerSlotPlayFromPrefix, slot);
}

std::u16string DJFXSelectedEffectSettingName(int unit, int slot) {
    return NumberedSettingName(kSettingDJFXSelectedEffectPrefix, unit, slot);
}

std::u16string DJFXBeatsSettingName(int unit) { return NumberedSettingName(kSettingDJFXBeatsPrefix, unit); }
