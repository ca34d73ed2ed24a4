#include "effects/Reverb.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE__)
#include <xmmintrin.h>
#endif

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

namespace {

// Inlined into the network's per-sample loop, where a call would spill the lines' values.
[[gnu::always_inline]] inline void MixQuadsInline(new_fdn_reverb::Quad* s) {
    using Quad = new_fdn_reverb::Quad;
    // The sign-reversed corner of the matrix, from the values before mixing: rows with bits 0 and
    // 3 set take the columns with bits 1 and 2 set negated, which is the plain row less twice
    // these sums (the sign within them depends on the row's bits 1, 2 and 4 alone).
    const float a0 = s[1][2] - s[1][3] - s[3][2] + s[3][3];  // lines 6, 7, 14, 15
    const float a1 = s[5][2] - s[5][3] - s[7][2] + s[7][3];  // lines 22, 23, 30, 31
    const float q0 = (a0 + a1) + (a0 + a1);
    const float q1 = (a0 - a1) + (a0 - a1);
    // The butterflies of lines 16, 8 and 4 apart pair whole quads (written out, so that the
    // quads stay in registers) ...
    const auto butterfly = [s](int32_t j, int32_t k) {
        const Quad a = s[j];
        const Quad b = s[k];
        s[j] = a + b;
        s[k] = a - b;
    };
    butterfly(0, 4), butterfly(1, 5), butterfly(2, 6), butterfly(3, 7);
    butterfly(0, 2), butterfly(1, 3), butterfly(4, 6), butterfly(5, 7);
    butterfly(0, 1), butterfly(2, 3), butterfly(4, 5), butterfly(6, 7);
    // ... those 2 and 1 apart pair values within a quad.
    const Quad plusMinusPairs = {1.0f, 1.0f, -1.0f, -1.0f};
    const Quad plusMinus = {1.0f, -1.0f, 1.0f, -1.0f};
    for (int32_t k = 0; k < new_fdn_reverb::kQuads; ++k) {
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

// v held within -1 and 1 (a NaN stays), as v < -1 ? -1 : v > 1 ? 1 : v does it.
[[gnu::always_inline]] inline new_fdn_reverb::Quad Clamp(new_fdn_reverb::Quad v) {
    using Quad = new_fdn_reverb::Quad;
    const Quad low = {-1.0f, -1.0f, -1.0f, -1.0f};
    const Quad high = {1.0f, 1.0f, 1.0f, 1.0f};
#if defined(__SSE__)
    // max(a, b) is a > b ? a : b and min(a, b) a < b ? a : b, lane by lane.
    return _mm_min_ps(high, _mm_max_ps(low, v));
#else
    v = v < low ? low : v;
    return v > high ? high : v;
#endif
}

}  // namespace

void new_fdn_reverb::MixQuads(Quad* s) { MixQuadsInline(s); }

void new_fdn_reverb::MixLines(float* s) {
    Quad quads[kQuads];
    std::memcpy(quads, s, sizeof(quads));
    MixQuads(quads);
    std::memcpy(s, quads, sizeof(quads));
}

void new_fdn_reverb::SetLineLength(int32_t j, uint32_t samples) {
    if (samples > kLineCapacity || samples == 0) return;
    lengths[j] = samples;
    shortest_line = *std::min_element(std::begin(lengths), std::end(lengths));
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

void new_fdn_reverb::WrapWrites(int32_t n) {
    constexpr uint32_t mask = kLineSpan - 1;
    const uint32_t first = (write_position + 1) & mask;
    const uint32_t end = first + static_cast<uint32_t>(n);
    for (int32_t j = 0; j < kLines; ++j) {
        float* const line = memory.get() + static_cast<size_t>(j) * kLineStride;
        if (end > kLineSpan) std::memcpy(line, line + kLineSpan, sizeof(float) * (end - kLineSpan));
        if (first < kLineMirror) std::memcpy(line + kLineSpan + first, line + first, sizeof(float) * (std::min(end, kLineMirror) - first));
    }
    // The slots written a few blocks on were last touched a whole span ago and are no longer
    // cached: they are fetched now, so that those writes do not wait for them.
    constexpr uint32_t kAhead = 4 * kNetworkBlock;
    for (uint32_t t = 0; t < static_cast<uint32_t>(n); t += 16) {
        const uint32_t at = (write_position + 1 + kAhead + t) & mask;
        for (int32_t j = 0; j < kLines; ++j) __builtin_prefetch(memory.get() + static_cast<size_t>(j) * kLineStride + at, 1);
    }
}

namespace {

// Eight floats side by side, where the processor has AVX.
using Oct = float __attribute__((vector_size(32)));

#if defined(__x86_64__)
// Clamp over eight lanes, with the instructions of the four-lane one.
[[gnu::target("avx")]] inline void ClampWide(Oct& v) {
    v = reinterpret_cast<Oct>(_mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_set1_ps(-1.0f), reinterpret_cast<__m256>(v))));
}
#endif

// Clamp over either width, in place.
template <class Vector>
[[gnu::always_inline]] inline void ClampLanes(Vector& v) {
    if constexpr (std::is_same_v<Vector, new_fdn_reverb::Quad>)
        v = Clamp(v);
    else
        ClampWide(v);
}

// MixTaps's runs of samples, as many at a time as Vector holds floats.
template <class Vector>
[[gnu::always_inline]] inline void MixTapRuns(const float* const* taps, float gain, float* out,
                                              float (*lineTaps)[new_fdn_reverb::kNetworkBlock], int32_t n) {
    constexpr int32_t kLines = new_fdn_reverb::kLines;
    constexpr int32_t kWidth = sizeof(Vector) / sizeof(float);
    static_assert(new_fdn_reverb::kNetworkBlock % kWidth == 0);
    for (int32_t t = 0; t < n; t += kWidth) {
        Vector v[kLines];
#pragma GCC unroll 32
        for (int32_t j = 0; j < kLines; ++j) std::memcpy(&v[j], taps[j] + t, sizeof(Vector));
        Vector lane[4];
#pragma GCC unroll 4
        for (int32_t m = 0; m < 4; ++m) {
            lane[m] = Vector{} + v[m];
#pragma GCC unroll 8
            for (int32_t k = 1; k < kLines / 4; ++k) lane[m] += v[4 * k + m];
        }
        const Vector sum = gain * ((lane[0] + lane[1]) + (lane[2] + lane[3]));
        for (int32_t i = 0; i < kWidth && t + i < n; ++i) out[t + i] = sum[i];

#pragma GCC unroll 32
        for (int32_t j = 0; j < kLines; ++j) ClampLanes(v[j]);
        const Vector a0 = v[6] - v[7] - v[14] + v[15];
        const Vector a1 = v[22] - v[23] - v[30] + v[31];
        const Vector q0 = (a0 + a1) + (a0 + a1);
        const Vector q1 = (a0 - a1) + (a0 - a1);
        const auto butterfly = [&v](int32_t j, int32_t k) {
            const Vector a = v[j];
            const Vector b = v[k];
            v[j] = a + b;
            v[k] = a - b;
        };
        // Lines 16, 8, 4, 2 and 1 apart.
#pragma GCC unroll 16
        for (int32_t j = 0; j < 16; ++j) butterfly(j, j + 16);
#pragma GCC unroll 16
        for (int32_t i = 0; i < 16; ++i) butterfly(i % 8 + i / 8 * 16, i % 8 + i / 8 * 16 + 8);
#pragma GCC unroll 16
        for (int32_t i = 0; i < 16; ++i) butterfly(i % 4 + i / 4 * 8, i % 4 + i / 4 * 8 + 4);
#pragma GCC unroll 16
        for (int32_t i = 0; i < 16; ++i) butterfly(i % 2 + i / 2 * 4, i % 2 + i / 2 * 4 + 2);
#pragma GCC unroll 16
        for (int32_t i = 0; i < 16; ++i) butterfly(2 * i, 2 * i + 1);
        // The corner's lanes, and the zeros MixQuads adds to the lanes beside them.
        const Vector zero = {};
        v[8] += zero, v[10] += zero, v[12] += zero, v[14] += zero;
        v[24] += zero, v[26] += zero, v[28] += zero, v[30] += zero;
        v[9] += -q0, v[11] += q0, v[13] += q0, v[15] += -q0;
        v[25] += -q1, v[27] += q1, v[29] += q1, v[31] += -q1;
#pragma GCC unroll 32
        for (int32_t j = 0; j < kLines; ++j) std::memcpy(lineTaps[j] + t, &v[j], sizeof(Vector));
    }
}

void MixTapsNarrow(const float* const* taps, float gain, float* out, float (*lineTaps)[new_fdn_reverb::kNetworkBlock],
                   int32_t n) {
    MixTapRuns<new_fdn_reverb::Quad>(taps, gain, out, lineTaps, n);
}

#if defined(__x86_64__)
// The same code eight floats an instruction: every lane computes what it computes four at a time.
[[gnu::target("avx"), gnu::flatten]] void MixTapsWide(const float* const* taps, float gain, float* out,
                                                      float (*lineTaps)[new_fdn_reverb::kNetworkBlock], int32_t n) {
    MixTapRuns<Oct>(taps, gain, out, lineTaps, n);
}

// Set before main runs, so the audio thread only reads it.
const bool kHasAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}();
#endif

// A line's inputs from its third sample on: the coloured input plus the mixed values of the two
// samples before, each lane as in a loop of one sample at a time.
[[gnu::always_inline]] inline void FeedRun(float* __restrict fed, const float* __restrict in, const float* __restrict mixed,
                                           float feedback, float pole, int32_t n) {
    for (int32_t t = 2; t < n; ++t) fed[t] = in[t] + (feedback * mixed[t - 1] + pole * mixed[t - 2]);
}

void FeedRunNarrow(float* __restrict fed, const float* __restrict in, const float* __restrict mixed, float feedback, float pole,
                   int32_t n) {
    FeedRun(fed, in, mixed, feedback, pole, n);
}

#if defined(__x86_64__)
[[gnu::target("avx")]] void FeedRunWide(float* __restrict fed, const float* __restrict in, const float* __restrict mixed,
                                        float feedback, float pole, int32_t n) {
    FeedRun(fed, in, mixed, feedback, pole, n);
}
#endif

}  // namespace

// The network over the next n samples. Nothing in it depends on the sample before but through the
// lines, so it runs in two passes. MixTaps: four samples at a time (eight with AVX), each line's
// values side by side (what the line holds `length` samples before each write position, read in
// place), the outputs are summed into `out`, clamped and mixed into line_taps. The sums, the
// butterflies and the sign-reversed corner are those of MixQuads, lane for lane, applied to several
// samples at once. Past n, up to a run's width, the lanes are read and mixed but not used.
void new_fdn_reverb::MixTaps(float* out, int32_t n) {
    constexpr uint32_t mask = kLineSpan - 1;
    const float* taps[kLines];
    for (int32_t j = 0; j < kLines; ++j)
        taps[j] = memory.get() + static_cast<size_t>(j) * kLineStride + ((write_position + 1 - lengths[j]) & mask);
#if defined(__x86_64__)
    if (kHasAvx) return MixTapsWide(taps, output_gain, out, line_taps, n);
#endif
    MixTapsNarrow(taps, output_gain, out, line_taps, n);
}

// FeedLines: each line's input is the coloured input plus its mixed value of the sample before,
// decayed, and damped by the one before that, written in place from the write position on (past
// the span into the repeat; WrapWrites moves it).
void new_fdn_reverb::FeedLines(const float* __restrict in, int32_t n) {
    const uint32_t first = (write_position + 1) & (kLineSpan - 1);
    for (int32_t j = 0; j < kLines; ++j) {
        const float feedback = damped_feedback[j / 4][j % 4];
        const float pole = damped_pole[j / 4][j % 4];
        const float* __restrict const mixed = line_taps[j];
        float* __restrict const fed = memory.get() + static_cast<size_t>(j) * kLineStride + first;
        const float before = previous[j / 4][j % 4];
        fed[0] = in[0] + state[j / 4][j % 4];
        if (n > 1) fed[1] = in[1] + (feedback * mixed[0] + pole * before);
#if defined(__x86_64__)
        if (kHasAvx)
            FeedRunWide(fed, in, mixed, feedback, pole, n);
        else
#endif
            FeedRunNarrow(fed, in, mixed, feedback, pole, n);
        state[j / 4][j % 4] = feedback * mixed[n - 1] + pole * (n > 1 ? mixed[n - 2] : before);
        previous[j / 4][j % 4] = mixed[n - 1];
    }
}

void new_fdn_reverb::RunPiece(float* buffer, int32_t count) {
    FadeIn(buffer, count);
    input_splitter.ProcessMono(coloured, count);
    RunNetwork(count);
    output_splitter.ProcessMono(wet, count);
    MixOut(buffer, count);
}

bool new_fdn_reverb::ProcessPair(new_fdn_reverb& left, float* leftSamples, new_fdn_reverb& right, float* rightSamples,
                                 int32_t count) {
    if (!left.HasSpec() || !right.HasSpec() || !leftSamples || !rightSamples || count <= 0 || count > kChunk) return false;
    // What ProcessSamples and Dsp do before the piece, channel by channel.
    left.TakePendingSpec();
    right.TakePendingSpec();
    left.RunPendingReset();
    right.RunPendingReset();
    left.FadeIn(leftSamples, count);
    right.FadeIn(rightSamples, count);
    band_splitter::ProcessMonoPair(left.input_splitter, left.coloured, right.input_splitter, right.coloured, count);
    left.RunNetwork(count);
    right.RunNetwork(count);
    band_splitter::ProcessMonoPair(left.output_splitter, left.wet, right.output_splitter, right.wet, count);
    left.MixOut(leftSamples, count);
    right.MixOut(rightSamples, count);
    return true;
}

void new_fdn_reverb::FadeIn(float* buffer, int32_t count) {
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
}

void new_fdn_reverb::RunNetwork(int32_t count) {
    // Without its memory, or before its first settings, the network stays silent.
    if (memory && shortest_line > 0) {
        // No line is shorter than a block, so what a block reads was written before it: the reads
        // are mixed first, and the writes made after.
        const int32_t block = std::min<int32_t>(kNetworkBlock, static_cast<int32_t>(shortest_line));
        for (int32_t done = 0; done < count;) {
            const int32_t n = std::min(block, count - done);
            MixTaps(wet + done, n);
            FeedLines(coloured + done, n);
            WrapWrites(n);
            write_position = (write_position + static_cast<uint32_t>(n)) & (kLineSpan - 1);
            done += n;
        }
    } else {
        for (int32_t i = 0; i < count; ++i) {
            std::fill(std::begin(state), std::end(state), Quad{});
            wet[i] = 0.0f;
            MixQuadsInline(state);
            for (int32_t k = 0; k < kQuads; ++k) {
                const Quad mixed = state[k];
                state[k] = damped_feedback[k] * mixed + damped_pole[k] * previous[k];
                previous[k] = mixed;
            }
        }
    }
}

void new_fdn_reverb::MixOut(float* buffer, int32_t count) {
    if (output_fade >= kOutputFadeSamples && output_ramp.Idle() && dry_ramp.Idle() && wet_ramp.Idle() && mix_ramp.Idle()) {
        // Settled: the same sums with levels that no longer move.
        const float o = static_cast<float>(output_fade) / static_cast<float>(kOutputFadeSamples) * mix;
        const float wetLevel = wet_level, dryLevel = dry_level, mixLevel = mix, outputLevel = output_level;
        if (wet_only) {
            for (int32_t i = 0; i < count; ++i) buffer[i] = o * (wetLevel * wet[i] * mixLevel * outputLevel);
        } else {
            for (int32_t i = 0; i < count; ++i) {
                const float x = buffer[i];
                const float mixed = (wetLevel * wet[i] + dryLevel * x) * mixLevel * outputLevel;
                buffer[i] = (1.0f - o) * x + o * mixed;
            }
        }
        return;
    }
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

void stereo_new_fdn_reverb::ProcessChannels(int32_t frames) {
    auto* l = dynamic_cast<new_fdn_reverb*>(left.get());
    auto* r = dynamic_cast<new_fdn_reverb*>(right.get());
    if (l && r && new_fdn_reverb::ProcessPair(*l, left_buffer.get(), *r, right_buffer.get(), frames)) return;
    stereo_processor::ProcessChannels(frames);
}

stereo_new_fdn_reverb::stereo_new_fdn_reverb() {
    const new_fdn_reverb_spec defaults;
    left = std::make_unique<new_fdn_reverb>(defaults);
    right = std::make_unique<new_fdn_reverb>(defaults);
    stereo_processor_spec both;
    both.SetChannelSpecs(&defaults, &defaults);
    SetSpec(&both);
}
