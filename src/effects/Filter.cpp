#include "effects/Filter.h"

#include "effects/SineTables.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kGlideSamples = 300;
}

double* MakeLogTable(double* destination, double low, double high) {
    const double lo = std::log10(low);
    const double hi = std::log10(high);
    for (int i = 0; i < 128; ++i) destination[i] = std::pow(10.0, lo + i / 127.0 * (hi - lo));
    return destination;
}

filter::filter() { MakeLogTable(mCutoffTable, 20.0, 20000.0); }

filter::filter(const filter_spec& spec) : filter() { SetSpec(spec); }

void filter::SetSpec(const filter_spec& spec) {
    CLockGuard guard(mLock);
    mSpec = spec;
    mHasSpec.store(true, std::memory_order_release);
    mSpecPending.store(true, std::memory_order_release);
}

void filter::ProcessSamples(float* buffer, int32_t count) {
    if (!mHasSpec.load(std::memory_order_acquire)) return;
    if (mSpecPending.load(std::memory_order_acquire) && mLock.TryLock()) {
        ApplySpec();
        mSpecPending.store(false, std::memory_order_relaxed);
        mLock.Unlock();
    }
    if (buffer && count > 0) Dsp(buffer, count);
}

void filter::TakeSpec(const filter_spec& spec) {
    mSettings = spec;
    StartGlides();
    mHasSpec.store(true, std::memory_order_release);
}

void filter::ApplySpec() {
    mSettings = mSpec;
    StartGlides();
}

void filter::StartGlides() {
    mCutoffGlide.Start(mRunningCutoff, mSettings.cutoff, kGlideSamples);
    mMixGlide.Start(mRunningMix, mSettings.mix, kGlideSamples);
    mQGlide.Start(mRunningQ, mSettings.q, kGlideSamples);
}

void filter::UpdateCoefficients() {
    // The cutoff is used in whole hertz at the tables' rate; at or above half the rate it becomes
    // 22000 Hz, and without a table entry for that either the filter degenerates to cos 1, sin 0.
    double f = static_cast<uint32_t>(mRunningCutoff) < gSineTableSize ? static_cast<double>(mRunningCutoff) : 22000.0;
    double cs = 1.0, sn = 0.0;
    if (static_cast<double>(gSineTableSize) > f) {
        const uint32_t k = static_cast<uint32_t>(f);
        cs = gCosineTable[k];
        sn = gSineTable[k];
    }
    const double alpha = sn / (2.0 * mRunningQ);
    double n0 = 1.0;
    switch (mSettings.type) {
        case 1:  // high-pass
            n0 = 1.0 + alpha / mSettings.gain;
            b0 = b2 = (1.0 + cs) / 2.0;
            b1 = -(1.0 + cs);
            break;
        case 3:  // band-pass, constant skirt gain
            n0 = 1.0 + alpha;
            b0 = sn / 2.0;
            b1 = 0.0;
            b2 = -sn / 2.0;
            break;
        default:  // low-pass
            n0 = 1.0 + alpha / mSettings.gain;
            b0 = b2 = (1.0 - cs) / 2.0;
            b1 = 1.0 - cs;
            break;
    }
    a0 = n0;
    a1 = -2.0 * cs / n0;
    a2 = (1.0 - alpha) / n0;
    b0 /= n0;
    b1 /= n0;
    b2 /= n0;
}

void filter::Dsp(float* buffer, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const bool cutoffMoved = mCutoffGlide.Advance();
        const bool mixMoved = mMixGlide.Advance();
        const bool qMoved = mQGlide.Advance();
        if (cutoffMoved || mixMoved || qMoved) UpdateCoefficients();

        const float x = buffer[i];
        float y = static_cast<float>(b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2);
        y = (y + 1e-32f) - 1e-32f;  // keeps denormals out of the feedback
        if (y > 10.0f || y < -10.0f) {
            // A runaway ends in silence instead of growing.
            x1 = x2 = y1 = y2 = 0.0;
            y = 0.0f;
        }
        buffer[i] = (1.0f - mRunningMix) * x + mRunningMix * y;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
}

stereo_filter::stereo_filter()
    : mLeftBuffer(std::make_unique<float[]>(kChunkFrames)), mRightBuffer(std::make_unique<float[]>(kChunkFrames)) {
    const filter_spec defaults;
    SetSpec(defaults, defaults);
}

void stereo_filter::SetSpec(const filter_spec& left, const filter_spec& right) {
    mLeft.SetSpec(left);
    mRight.SetSpec(right);
}

void stereo_filter::ProcessSamples(float* buffer, int32_t count) {
    if (!buffer) return;
    while (count > 0) {
        const int32_t n = std::min(2 * kChunkFrames, count);
        const int32_t frames = n / 2;
        for (int32_t i = 0; i < frames; ++i) {
            mLeftBuffer[i] = buffer[2 * i];
            mRightBuffer[i] = buffer[2 * i + 1];
        }
        mLeft.ProcessSamples(mLeftBuffer.get(), frames);
        mRight.ProcessSamples(mRightBuffer.get(), frames);
        for (int32_t i = 0; i < frames; ++i) {
            buffer[2 * i] = mLeftBuffer[i];
            buffer[2 * i + 1] = mRightBuffer[i];
        }
        count -= n;
        buffer += n;
    }
}
