#include "effects/Reverb.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr std::array<uint16_t, new_fdn_reverb::kPrimeCount> MakePrimes() {
    std::array<uint16_t, new_fdn_reverb::kPrimeCount> primes{};
    int32_t found = 0;
    for (uint32_t n = 2; found < new_fdn_reverb::kPrimeCount; ++n) {
        bool prime = true;
        for (int32_t i = 0; i < found && static_cast<uint32_t>(primes[i]) * primes[i] <= n; ++i)
            if (n % primes[i] == 0) {
                prime = false;
                break;
            }
        if (prime) primes[found++] = static_cast<uint16_t>(n);
    }
    return primes;
}

constexpr std::array<uint16_t, new_fdn_reverb::kPrimeCount> kPrimes = MakePrimes();
static_assert(kPrimes[0] == 2 && kPrimes[new_fdn_reverb::kPrimeCount - 1] == 6997);

}  // namespace

void SetDefaultStereoReverbSpec(stereo_processor_spec& spec) {
    delete spec.left_spec;
    delete spec.right_spec;
    auto* left = new new_fdn_reverb_spec;
    auto* right = new new_fdn_reverb_spec;
    left->rate = right->rate = spec.rate;
    spec.left_spec = left;
    spec.right_spec = right;
}

// ---------------------------------------------------------------------------------------------
// new_fdn_reverb

uint32_t new_fdn_reverb::Prime(int32_t n) { return kPrimes[static_cast<size_t>(n) % kPrimeCount]; }

void new_fdn_reverb::MixQuads(Quad* s) {
    // The sign-reversed corner of the matrix, from the values before mixing: rows with bits 0 and
    // 3 set take the columns with bits 1 and 2 set negated, which is the plain row less twice
    // these sums (the sign within them depends on the row's bits 1, 2 and 4 alone).
    const float a0 = s[1][2] - s[1][3] - s[3][2] + s[3][3];  // lines 6, 7, 14, 15
    const float a1 = s[5][2] - s[5][3] - s[7][2] + s[7][3];  // lines 22, 23, 30, 31
    const float q0 = (a0 + a1) + (a0 + a1);
    const float q1 = (a0 - a1) + (a0 - a1);
    // The butterflies of lines 16, 8 and 4 apart pair whole quads ...
    for (int32_t half : {4, 2, 1})
        for (int32_t i = 0; i < kQuads; i += 2 * half)
            for (int32_t j = i; j < i + half; ++j) {
                const Quad a = s[j];
                const Quad b = s[j + half];
                s[j] = a + b;
                s[j + half] = a - b;
            }
    // ... those 2 and 1 apart pair values within a quad.
    const Quad plusMinusPairs = {1.0f, 1.0f, -1.0f, -1.0f};
    const Quad plusMinus = {1.0f, -1.0f, 1.0f, -1.0f};
    for (int32_t k = 0; k < kQuads; ++k) {
        Quad v = s[k];
        v = __builtin_shufflevector(v, v, 0, 1, 0, 1) + __builtin_shufflevector(v, v, 2, 3, 2, 3) * plusMinusPairs;
        v = __builtin_shufflevector(v, v, 0, 0, 2, 2) + __builtin_shufflevector(v, v, 1, 1, 3, 3) * plusMinus;
        s[k] = v;
    }
    // Rows 9, 11, 13, 15 (bit 4 clear) and 25, 27, 29, 31; the sign follows bits 1 and 2.
    s[2] += Quad{0.0f, -q0, 0.0f, q0};
    s[3] += Quad{0.0f, q0, 0.0f, -q0};
    s[6] += Quad{0.0f, -q1, 0.0f, q1};
    s[7] += Quad{0.0f, q1, 0.0f, -q1};
}

void new_fdn_reverb::MixLines(float* s) {
    Quad quads[kQuads];
    std::memcpy(quads, s, sizeof(quads));
    MixQuads(quads);
    std::memcpy(s, quads, sizeof(quads));
}

void new_fdn_reverb::SetLineLength(int32_t j, uint32_t samples) {
    if (samples <= kLineCapacity) lengths[j] = samples;
}

new_fdn_reverb::new_fdn_reverb(const new_fdn_reverb_spec& settings) {
    input_splitter.SetTargets(0.0, 2.0, 0.15);
    output_splitter.SetTargets(0.2, 1.0, 2.1);
    const size_t floats = kLines * kLineStride;
    memory.reset(new (std::nothrow) float[floats]);
    if (memory) std::memset(memory.get(), 0, sizeof(float) * floats);
    processor::SetSpec(&settings);
}

void new_fdn_reverb::ApplySpec() {
    const auto* settings = dynamic_cast<const new_fdn_reverb_spec*>(spec);
    if (!settings) return;
    // Past 1 the damping turns into gain and the network into full-scale noise.
    const float room = std::clamp(settings->room_size, 0.0f, 1.0f);
    reverb_time = static_cast<float>(1.0f + 4.0f * room);
    spacing = 5.0f;
    const float open = 1.0f - room;
    damping = 0.5f - (1.0f - open * open * open) * 0.47f;
    rate = settings->rate;
    output_ramp.Start(output_level, settings->output_level, kRampSamples);
    dry_ramp.Start(dry_level, settings->dry_level, kRampSamples);
    wet_ramp.Start(wet_level, settings->wet_level, kRampSamples);
    mix_ramp.Start(mix, settings->mix, kRampSamples);
    ApplyNoteDuration();

    const double ln10 = std::log(10.0);
    const double t60 = reverb_time;
    capped_time = 0.75 * t60;
    int64_t previous = -1;
    double decaySum = 0.0;
    for (int32_t j = 0; j < kLines; ++j) {
        const float c = static_cast<float>(j) * spacing + 105.0f;
        int64_t b = static_cast<int64_t>(c);
        const auto rounded = static_cast<int64_t>(std::floor(c + 0.5f));
        if (rounded == previous) b = rounded + 1;
        previous = b;
        SetLineLength(j, kPrimes[static_cast<size_t>(b) % kPrimeCount]);
        const float seconds = static_cast<float>(lengths[j]) / static_cast<float>(rate);
        const double e = -3.0 * seconds / t60;
        const double g = std::pow(10.0, e);
        double a = 0.0;
        for (;;) {
            const double ratio = t60 / capped_time;
            a = 0.25 * ln10 * e * (1.0 - ratio * ratio);
            if (!(a > 0.92)) break;
            capped_time *= 1.1;
        }
        pole[j] = a;
        decay[j] = (1.0 - a) * g;
        feedback_gain[j] = decay[j] / std::sqrt(32.0);
        damped_feedback[j / 4][j % 4] = static_cast<float>((1.0 - damping) * feedback_gain[j]);
        damped_pole[j / 4][j % 4] = static_cast<float>((1.0 - damping) * pole[j]);
        decaySum += decay[j];
    }
    output_gain = static_cast<float>(1.5 / (2.0 * decaySum));
}

void new_fdn_reverb::Dsp(float* buffer, int32_t count) {
    RunPendingReset();
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(kChunk, count - done);
        RunPiece(buffer + done, n);
        done += n;
    }
}

void new_fdn_reverb::RunPiece(float* buffer, int32_t count) {
    if (input_fading) {
        for (int32_t i = 0; i < count; ++i) {
            const float g = static_cast<float>(input_fade) / static_cast<float>(kInputFadeSamples);
            ++input_fade;
            if (g >= 1.0f) break;
            buffer[i] *= g;
        }
        input_fading = input_fade < kInputFadeSamples;
    }
    std::copy(buffer, buffer + count, coloured);
    input_splitter.ProcessMono(coloured, count);

    constexpr uint32_t mask = kLineSpan - 1;
    float* const lineMemory = memory.get();
    const Quad low = {-1.0f, -1.0f, -1.0f, -1.0f};
    const Quad high = {1.0f, 1.0f, 1.0f, 1.0f};
    for (int32_t i = 0; i < count; ++i) {
        const float xe = coloured[i];
        Quad sum = {};
        if (lineMemory) {
            write_position = (write_position + 1) & mask;
            const uint32_t w = write_position;
            for (int32_t k = 0; k < kQuads; ++k) {
                const Quad in = state[k];
                float out[4];
                for (int32_t m = 0; m < 4; ++m) {
                    const int32_t j = 4 * k + m;
                    float* const line = lineMemory + j * kLineStride;
                    line[w] = xe + in[m];
                    out[m] = line[(w - lengths[j]) & mask];
                }
                Quad v = {out[0], out[1], out[2], out[3]};
                sum += v;
                v = v < low ? low : v;
                v = v > high ? high : v;
                state[k] = v;
            }
        } else {
            std::fill(std::begin(state), std::end(state), Quad{});
        }
        wet[i] = output_gain * ((sum[0] + sum[1]) + (sum[2] + sum[3]));
        MixQuads(state);
        for (int32_t k = 0; k < kQuads; ++k) {
            const Quad mixed = state[k];
            state[k] = damped_feedback[k] * mixed + damped_pole[k] * previous[k];
            previous[k] = mixed;
        }
    }
    output_splitter.ProcessMono(wet, count);

    for (int32_t i = 0; i < count; ++i) {
        output_ramp.Advance();
        dry_ramp.Advance();
        wet_ramp.Advance();
        mix_ramp.Advance();
        if (output_fade < kOutputFadeSamples) ++output_fade;
        const float o = static_cast<float>(output_fade) / static_cast<float>(kOutputFadeSamples) * mix;
        const float x = buffer[i];
        if (wet_only) {
            buffer[i] = o * (wet_level * wet[i] * mix * output_level);
        } else {
            const float mixed = (wet_level * wet[i] + dry_level * x) * mix * output_level;
            buffer[i] = (1.0f - o) * x + o * mixed;
        }
    }
}

void new_fdn_reverb::ResetState() {
    input_splitter.Reset();
    output_splitter.Reset();
    std::fill(std::begin(state), std::end(state), Quad{});
    std::fill(std::begin(previous), std::end(previous), Quad{});
    if (memory) std::memset(memory.get(), 0, sizeof(float) * kLines * kLineStride);
    output_fade = 0;
    input_fade = 0;
    input_fading = true;
}

new_fdn_reverb_spec new_fdn_reverb::CurrentSettings() {
    CLockGuard guard(lock);
    new_fdn_reverb_spec copy;
    if (const auto* current = dynamic_cast<const new_fdn_reverb_spec*>(spec)) current->CopyParams(copy);
    return copy;
}

void new_fdn_reverb::SetParam1(float x) {
    new_fdn_reverb_spec settings = CurrentSettings();
    settings.dry_level = x;
    SetSpec(&settings);
}

void new_fdn_reverb::SetParam2(float x) {
    new_fdn_reverb_spec settings = CurrentSettings();
    settings.room_size = (10.0f * x + 2.0f) * 0.7f;
    SetSpec(&settings);
}

void new_fdn_reverb::SetParam3(float x) {
    new_fdn_reverb_spec settings = CurrentSettings();
    settings.reserved = 15.0f * x + 2.0f;
    SetSpec(&settings);
}

// ---------------------------------------------------------------------------------------------
// stereo_new_fdn_reverb

stereo_new_fdn_reverb::stereo_new_fdn_reverb() {
    const new_fdn_reverb_spec defaults;
    left = std::make_unique<new_fdn_reverb>(defaults);
    right = std::make_unique<new_fdn_reverb>(defaults);
    stereo_processor_spec both;
    both.SetChannelSpecs(&defaults, &defaults);
    SetSpec(&both);
}
