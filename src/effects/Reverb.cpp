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
// The lines

void new_fdn_reverb::DelayLine::Make(uint32_t lineCapacity) {
    buffer.reset(new (std::nothrow) float[static_cast<size_t>(lineCapacity) + 1]);
    capacity = buffer ? lineCapacity : 0;
    if (buffer) std::memset(buffer.get(), 0, sizeof(float) * (static_cast<size_t>(capacity) + 1));
    read = write = length = 0;
}

void new_fdn_reverb::DelayLine::SetLength(uint32_t samples) {
    if (!buffer || samples > capacity || samples == length) return;
    read = write >= samples ? write - samples : write + capacity + 1 - samples;
    length = samples;
}

void new_fdn_reverb::DelayLine::Clear() {
    if (buffer) std::memset(buffer.get(), 0, sizeof(float) * (static_cast<size_t>(capacity) + 1));
}

// ---------------------------------------------------------------------------------------------
// new_fdn_reverb

uint32_t new_fdn_reverb::Prime(int32_t n) { return kPrimes[static_cast<size_t>(n) % kPrimeCount]; }

void new_fdn_reverb::MixLines(float* s) {
    // The sign-reversed corner of the matrix, from the values before mixing: rows with bits 0 and
    // 3 set take the columns with bits 1 and 2 set negated, which is the plain row less twice
    // these sums (the sign within them depends on the row's bits 1, 2 and 4 alone).
    const float a0 = s[6] - s[7] - s[14] + s[15];
    const float a1 = s[22] - s[23] - s[30] + s[31];
    const float q0 = (a0 + a1) + (a0 + a1);
    const float q1 = (a0 - a1) + (a0 - a1);
    for (int32_t h = 1; h < kLines; h <<= 1)
        for (int32_t i = 0; i < kLines; i += 2 * h)
            for (int32_t j = i; j < i + h; ++j) {
                const float a = s[j];
                const float b = s[j + h];
                s[j] = a + b;
                s[j + h] = a - b;
            }
    // Rows 9, 11, 13, 15 (bit 4 clear) and 25, 27, 29, 31; the sign follows bits 1 and 2.
    s[9] -= q0;
    s[11] += q0;
    s[13] += q0;
    s[15] -= q0;
    s[25] -= q1;
    s[27] += q1;
    s[29] += q1;
    s[31] -= q1;
}

new_fdn_reverb::new_fdn_reverb(const new_fdn_reverb_spec& settings) {
    input_splitter.SetTargets(0.0, 2.0, 0.15);
    output_splitter.SetTargets(0.2, 1.0, 2.1);
    for (DelayLine& line : lines) line.Make(kLineCapacity);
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
        lines[j].SetLength(kPrimes[static_cast<size_t>(b) % kPrimeCount]);
        const float seconds = static_cast<float>(lines[j].length) / static_cast<float>(rate);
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

    const double loss = 1.0 - damping;
    for (int32_t i = 0; i < count; ++i) {
        const float xe = coloured[i];
        double sum = 0.0;
        for (int32_t j = 0; j < kLines; ++j) {
            const float out = lines[j].Run(xe + state[j]);
            state[j] = std::clamp(out, -1.0f, 1.0f);
            sum += out;
        }
        wet[i] = static_cast<float>(output_gain * sum);
        MixLines(state);
        for (int32_t j = 0; j < kLines; ++j) {
            const float mixed = state[j];
            state[j] = static_cast<float>(loss * (feedback_gain[j] * mixed + pole[j] * previous[j]));
            previous[j] = mixed;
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
    std::fill(std::begin(state), std::end(state), 0.0f);
    std::fill(std::begin(previous), std::end(previous), 0.0f);
    for (DelayLine& line : lines) line.Clear();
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
