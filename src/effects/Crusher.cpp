/*
 * Crushes each sample by rounding it down to a coarse grid and repeating the result for a number
 * of samples. ApplySpec splits the amount into two factors, CurrentShape turns them into a grid,
 * gain and hold length, and Dsp computes that shape once per block before its sample loop.
 */
#include "effects/Crusher.h"

#include <algorithm>
#include <cmath>

void SetDefaultStereoCrusherSpec(stereo_processor_spec& spec) { SetDefaultChannelSpecs<crusher_spec>(spec); }

void crusher::ApplySpec() {
    const auto* settings = dynamic_cast<const crusher_spec*>(spec);
    if (!settings) return;
    offset = settings->offset;
    mix = settings->mix;
    scale = settings->scale;
    // Amount 0.25 gives factors 0.5 and 1; amount 0.75 gives 1 and 0.5.
    bit_factor = settings->amount < 0.5f ? 2.0f * settings->amount : 1.0f;
    rate_factor = settings->amount > 0.5f ? 2.0f * (1.0f - settings->amount) : 1.0f;
}

crusher::Shape crusher::CurrentShape() const {
    Shape shape;
    const float a = bit_factor * scale;
    // Word lengths far outside 1..24 (a scale well past 1) are held where the arithmetic stays
    // finite.
    const float bits = a > 0.0f ? 12.0f - 11.0f * a : 24.0f;
    // With a at 0.5 the result 6.5 is cut to 6 bits: 32 steps and a gain of about 0.82.
    shape.bits = static_cast<int16_t>(std::clamp(bits, -100.0f, 24.0f));
    shape.steps = shape.bits >= 1 ? std::ldexp(1.0f, shape.bits - 1) : 1.0f / std::ldexp(1.0f, 1 - shape.bits);
    shape.gain = 1.0f - std::pow(0.75f, static_cast<float>(shape.bits));
    const float hold = rate_factor * scale * 39.0f + 1.0f;
    shape.hold = std::isfinite(hold) ? static_cast<int32_t>(std::clamp(hold, 0.0f, 32767.0f)) : 1;
    return shape;
}

void crusher::Dsp(float* buffer, int32_t count) {
    const Shape shape = CurrentShape();
    for (int32_t i = 0; i < count; ++i) {
        const float x = buffer[i];
        const float q = std::floor(x * shape.steps + offset) / shape.steps * shape.gain;
        float r;
        // A hold of 40 takes every 41st sample: one new value, then 40 repeats.
        if (hold_counter < shape.hold) {
            ++hold_counter;
            r = held_value;
        } else {
            held_value = q;
            hold_counter = 0;
            r = q;
        }
        r = std::clamp(r, -1.0f, 1.0f);
        buffer[i] = (1.0f - mix) * x + mix * r;
    }
}

stereo_bit_crusher::stereo_bit_crusher() {
    left = std::make_unique<crusher>();
    right = std::make_unique<crusher>();
    stereo_processor_spec both;
    SetDefaultStereoCrusherSpec(both);
    SetSpec(&both);
}
