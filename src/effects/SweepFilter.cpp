/*
 * SetPosition turns the knob into cutoff, mix and q for the side in use and pushes both settings
 * to all four filters. It also leaves the old and the new position in two atomics, which is how
 * the audio side learns of a crossing. Process cuts the block into pieces, and each piece filters
 * copies of the input, picks the side that was in use and fades to the other one if the positions
 * lie on opposite sides of 0.5.
 */
#include "effects/SweepFilter.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr float kFlatQ = 1.38f;
constexpr float kLowQ = 0.4f;

float TableCutoff(const double* table, float x) {
    // Truncates to a step of the table: 0.5 gives 63.5 and so entry 63. The mask keeps the index
    // within the 128 entries even when x lies outside 0..1.
    return static_cast<float>(table[static_cast<int32_t>(x * 127.0) & 127]);
}

}  // namespace

sweep_filter::sweep_filter() {
    mLowPassSettings.type = 0;
    mLowPassSettings.cutoff = 20000.0f;
    // Both mixes start at 0, so the filters are transparent until the first SetPosition.
    mLowPassSettings.mix = 0.0f;
    mLowPassSettings.q = kFlatQ;
    mHighPassSettings.type = 1;
    mHighPassSettings.cutoff = 20.0f;
    mHighPassSettings.mix = 0.0f;
    mHighPassSettings.q = kFlatQ;
    MakeLogTable(mLowPassTable, 80.0, 17000.0);
    MakeLogTable(mHighPassTable, 60.0, 17000.0);
    PushSettings();
}

void sweep_filter::PushSettings() {
    for (stereo_filter& f : mLowPass) SetStereoSpec(&f, &mLowPassSettings, &mLowPassSettings);
    for (stereo_filter& f : mHighPass) SetStereoSpec(&f, &mHighPassSettings, &mHighPassSettings);
}

void sweep_filter::SetPosition(float x) {
    const float a = 2.0f * x;
    if (a > 2.0f) return;
    // The old position has to be saved before the new one overwrites it, or ProcessPiece would
    // find no crossing to fade.
    mPreviousPosition.store(mPosition.load(std::memory_order_relaxed), std::memory_order_relaxed);
    mPosition.store(x, std::memory_order_relaxed);
    if (a < 1.0f) {
        const float f = TableCutoff(mLowPassTable, a);
        mLowPassSettings.cutoff = std::clamp(f, 1.0f, 22000.0f);
        if (a >= 0.9f) {
            // Fading out towards the centre.
            mHighPassSettings.mix = 0.0f;
            // A knob at 0.475 gives a = 0.95 and a mix of 0.5.
            mLowPassSettings.mix = 1.0f - (a - 0.9f) / 0.1f;
        } else {
            mLowPassSettings.mix = 1.0f;
        }
        // The idle high-pass is parked at the bottom of its range, where it starts when the knob
        // next crosses the centre.
        mHighPassSettings.cutoff = std::clamp(static_cast<float>(mHighPassTable[0]), 1.0f, 22000.0f);
        // Strictly between 80 and 120 Hz the q climbs in a straight line: 100 Hz gives 0.5 * 0.98
        // + 0.4 = 0.89. Close to 120 Hz it nears kFlatQ, so it does not jump there.
        if (f > 80.0f && f < 120.0f)
            mLowPassSettings.q = std::clamp((f - 80.0f) / 40.0f * 0.98f + 0.4f, 0.01f, 100.0f);
        else if (f < 80.0f)
            mLowPassSettings.q = kLowQ;
        else
            mLowPassSettings.q = kFlatQ;
    } else {
        const float b = a - 1.0f;
        const float f = TableCutoff(mHighPassTable, b);
        mHighPassSettings.cutoff = std::clamp(f, 1.0f, 22000.0f);
        if (b <= 0.1f) {
            // Fading in from the centre: nothing at 0.5.
            mLowPassSettings.mix = 0.0f;
            mHighPassSettings.mix = 1.0f - (0.1f - b) / 0.1f;
        } else {
            mHighPassSettings.mix = 1.0f;
        }
        // Near the top of the range the lower q takes the resonance away.
        mHighPassSettings.q = f > 15000.0f ? kLowQ : kFlatQ;
    }
    PushSettings();
}

void sweep_filter::Process(float* buffer, int32_t count) {
    while (count > 0) {
        // 4096 floats become pieces of 3072 and 1024. The limit is even, so a cut never parts a
        // left sample from its right one.
        const int32_t n = std::min(count, kMaxSamples);
        ProcessPiece(buffer, n);
        buffer += n;
        count -= n;
    }
}

void sweep_filter::ProcessPiece(float* buffer, int32_t n) {
    float lowPassed[kMaxSamples];
    float highPassed[kMaxSamples];
    // Each side needs its own copy of the unfiltered input, since the filters work in place and
    // the second of a cascade takes the first one's output.
    std::memcpy(lowPassed, buffer, sizeof(float) * static_cast<size_t>(n));
    std::memcpy(highPassed, buffer, sizeof(float) * static_cast<size_t>(n));

    const float previous = mPreviousPosition.load(std::memory_order_relaxed);
    const float current = mPosition.load(std::memory_order_relaxed);
    // Only the side in use runs, plus the new side in the block where the knob crosses the centre.
    for (int k = 0; k < 2; ++k) {
        if (previous < 0.5f) {
            if (current >= 0.5f) mHighPass[k].ProcessSamples(highPassed, n);
            mLowPass[k].ProcessSamples(lowPassed, n);
        } else {
            if (current < 0.5f) mLowPass[k].ProcessSamples(lowPassed, n);
            mHighPass[k].ProcessSamples(highPassed, n);
        }
    }

    // A piece of 512 fades from sample 385 in steps of 1/127, one of 64 over its whole length. n
    // is at least 1 here, so the division holds.
    const int32_t start = std::max(n - 127, 0);
    const float step = 1.0f / static_cast<float>(n - start);
    const bool fromLowPass = previous < 0.5f;
    const float* from = fromLowPass ? lowPassed : highPassed;
    const float* to = fromLowPass ? highPassed : lowPassed;
    std::memcpy(buffer, from, sizeof(float) * static_cast<size_t>(n));
    // True just when the two positions lie on different sides: 0.4 to 0.6 compares true with true,
    // 0.6 to 0.4 false with false.
    if (fromLowPass == (current >= 0.5f)) {
        float g = 1.0f;
        for (int32_t i = start; i < n; ++i) {
            buffer[i] = g * from[i] + (1.0f - g) * to[i];
            g -= step;
        }
    }
    // Stores the position this piece worked with instead of loading mPosition again, so that a
    // knob move during the piece still counts as a change for the next one.
    mPreviousPosition.store(current, std::memory_order_relaxed);
}
