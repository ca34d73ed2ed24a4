// Stereo effects that run their two channels together must give each channel what the mono effect
// gives alone: blocks of noise, loud or silent as the case asks, through the stereo effect and
// through two mono ones fed its channels, compared float for float.
#pragma once

#include "effects/Processor.h"
#include "platform/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

// The stereo effect with the two channel settings, and a mono one with each. Before each of 80
// blocks of 128 frames, `change` gets the block's number and the three effects and returns the
// block's level (1 as it is, 0 silent).
template <class Stereo, class Mono, class Spec>
void ExpectEachChannelAsAlone(const Spec& leftSpec, const Spec& rightSpec,
                              const std::function<float(int, Stereo&, Mono&, Mono&)>& change) {
    stereo_processor_spec settings;
    settings.SetChannelSpecs(&leftSpec, &rightSpec);
    Stereo both;
    both.SetSpec(&settings);
    Mono left(leftSpec), right(rightSpec);
    uint32_t x = 7;
    for (int n = 0; n < 80; ++n) {
        const float level = change(n, both, left, right);
        std::vector<float> block(256), lb(128), rb(128);
        for (int i = 0; i < 256; ++i) {
            x = x * 1664525u + 1013904223u;
            block[i] = level * (static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f);
        }
        for (int i = 0; i < 128; ++i) lb[i] = block[2 * i], rb[i] = block[2 * i + 1];
        {
            platform::RealtimeThreadScope realtime;
            both.Process(block.data(), 128);
            left.ProcessSamples(lb.data(), 128);
            right.ProcessSamples(rb.data(), 128);
        }
        for (int i = 0; i < 128; ++i) {
            ASSERT_EQ(block[2 * i], lb[i]) << "block " << n << ", frame " << i;
            ASSERT_EQ(block[2 * i + 1], rb[i]) << "block " << n << ", frame " << i;
        }
    }
}
