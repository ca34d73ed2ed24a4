// The user effect presets file on any bytes: reading ends, takes only whole files, refuses words
// that are too long and numbers that are not finite, and what it takes is written back and read
// again to the same rows.
#include "MemoryFile.h"
#include "effects/UserPresets.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzzing::MemoryFile memory("user-presets");
    if (!memory.Hold(data, size)) return 0;
    UserPresetRows rows;
    if (!ReadUserPresetsFile(memory.Path(), rows)) return 0;
    for (int32_t i = 0; i < kEffectListPositions; ++i) {
        if (!EffectNameFromType(rows.types[i]) || !std::isfinite(rows.p2[i]) || !std::isfinite(rows.p3[i])) std::abort();
    }
    UserPresetRows again;
    if (!ParseUserPresets(FormatUserPresets(rows), again)) std::abort();
    for (int32_t i = 0; i < kEffectListPositions; ++i)
        if (again.types[i] != rows.types[i] || again.flags[i] != rows.flags[i]) std::abort();
    return 0;
}
