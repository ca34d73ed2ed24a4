#include "effects/EffectMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

BeatFraction CEffectMap::SetBeatIndex(int32_t type, int32_t index) {
    return GetBeatFraction(type, std::clamp(index, 0, GetBeatCount() - 1));
}

BeatFraction CEffectMap::SetBeatFromParam(int32_t type, float x) {
    const float held = std::isnan(x) ? 0.0f : std::clamp(x, 0.0f, 1.0f);
    return GetBeatFraction(type, static_cast<int32_t>(held * static_cast<float>(GetBeatCount() - 1)));
}

BeatFraction CEffectMap::GetBeatFraction(int32_t type, int32_t index) {
    index = std::clamp(index, 0, 11);
    return type == kEffectTypeDelay || type == kEffectTypeEcho ? gDelayBeatFractions[index] : gEffectBeatFractions[index];
}

void CEffectMap::SetParam(int32_t which, CFXProcessor& slot, int32_t entry) {
    if (which >= 1 && which <= 3) ApplyParam(which, slot, entry);
}

int32_t CEffectMap::GetEntryType(int32_t entry) const {
    return entry >= 0 && entry < kMaxEntries && entry < GetEffectCount()
               ? entry_types[entry]
               : kEffectTypeUnknown;
}

stereo_processor_spec* CEffectMap::GetStoredSpec(int32_t entry) const {
    return entry >= 0 && entry < kMaxEntries ? stored_specs[entry].get() : nullptr;
}

stereo_processor_spec* CEffectMap::NewStoredSpec(int32_t entry, uint32_t rate) {
    if (entry < 0 || entry >= kMaxEntries) return nullptr;
    auto* spec = new (std::nothrow) stereo_processor_spec();
    if (!spec) return nullptr;
    spec->rate = rate;
    stored_specs[entry].reset(spec);
    return spec;
}

std::u16string FormatEffectText(const char* format, double value) {
    char text[CEffectMap::kMaxTextLength];
    const int n = std::snprintf(text, sizeof text, format, value);
    std::u16string wide;
    for (int i = 0; i < n && i < static_cast<int>(sizeof text) - 1; ++i) wide.push_back(static_cast<unsigned char>(text[i]));
    return wide;
}
