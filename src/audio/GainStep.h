// CGainStep: a node with per-frame gain ramps that others can advance in larger steps (the mixer
// and the faders).
#pragma once

#include "audio/AudioProcessingComponent.h"

class CGainStep : public CAudioProcessingComponent {
public:
    // Advances the ramp of the gain named by `which` by `frames` frames at once, writes the
    // per-frame step it used to stepOut and returns the target gain.
    virtual float StepGain(float* stepOut, int32_t frames, int32_t which) = 0;
};
