// The engine's nodes feed the window's level meters, which the engine cannot reach itself: the
// application installs the binder at start-up, and the mixer and the stand-alone player call it by
// the meter's name when they connect, change their routing or tear their nodes down (all null).
// A node stays bound until such a call, so its owner unbinds it before deleting it. GUI thread.
#pragma once

#include <cstdint>

class CAudioProcessingComponent;

struct LevelMeterBinding {
    const char16_t* name = nullptr;
    // One stereo node, or a node for each side (the louder channel of each); all null unbinds.
    CAudioProcessingComponent* stereo = nullptr;
    CAudioProcessingComponent* left = nullptr;
    CAudioProcessingComponent* right = nullptr;
};

using LevelMeterBinder = void (*)(const LevelMeterBinding& binding);
extern LevelMeterBinder gLevelMeterBinder;

inline void BindLevelMeterSource(const LevelMeterBinding& binding) {
    if (gLevelMeterBinder) gLevelMeterBinder(binding);
}
