// The CRUSHER effect: a word-length reducer with sample-and-hold, mixed with the dry signal. One
// amount drives both: over its lower half the word shrinks from 12 bits to 1 while the hold stays
// at its longest; over its upper half the word stays at 1 bit and the hold shortens. `crusher`
// runs one channel; `stereo_bit_crusher` one per channel.
//
// Threads: settings from a control thread; ApplySpec and Dsp on the audio thread. The held value and
// its counter run on across blocks and settings.
#pragma once

#include "effects/Processor.h"

#include <cstdint>

class crusher_spec : public processor_spec {
public:
    processor_spec* Clone() const override { return new crusher_spec(*this); }
    void CopyParams(crusher_spec& other) const { other = *this; }

    float reserved = 0.0f;
    float amount = 0.5f;  // 0..1
    float scale = 1.0f;   // multiplies both the bit reduction and the hold length
    float mix = 1.0f;     // share of the crushed signal
    float offset = 1.0f;  // added before the floor step
    float spare = 0.0f;
};

void SetDefaultStereoCrusherSpec(stereo_processor_spec& spec);

class crusher : public processor {
public:
    crusher() = default;

    void ApplySpec() override;
    void Dsp(float* buffer, int32_t count) override;

    // The word length, the quantiser's steps per unit, its gain and the hold length the current
    // settings give (what Dsp works with).
    struct Shape {
        int16_t bits = 24;
        float steps = 0.0f;
        float gain = 0.0f;
        int32_t hold = 1;
    };
    Shape CurrentShape() const;

private:
    float bit_factor = 0.0f;
    float scale = 0.0f;
    float offset = 0.0f;
    float held_value = 0.0f;
    int16_t hold_counter = 0;
    float mix = 0.0f;
    float rate_factor = 0.0f;
};

class stereo_bit_crusher : public stereo_processor {
public:
    stereo_bit_crusher();
};
