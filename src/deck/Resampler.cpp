/*
 * Reads a stereo source at fractional frame positions and writes interleaved left and right
 * samples, one pair per position. Resample picks the method from the mode. The source pointers
 * stand at frame `start`, so the interpolating methods subtract it and also read neighbouring
 * frames, which the caller must provide on both sides. The table sinc and the envelope share
 * TableSincFrames, the tables filled by the constructor and one cutoff per block, taken from the
 * mean source step. Rendering allocates nothing.
 */
#include "deck/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr int32_t kTaps = 20;
constexpr int32_t kHalfTaps = 10;

// Linear interpolation of a table at entry index + fraction.
inline float Lookup(const float* table, int32_t index, float fraction) {
    // Reads the following entry too, even at fraction 0, so the table must extend one entry past
    // the highest index used.
    const float a = table[index];
    return a + fraction * (table[index + 1] - a);
}

// The source step of a block on average over its frames; a single frame has no step.
inline double MeanStep(const double* positions, int32_t frames) {
    if (frames < 2) return 0.0;
    // Positions 0 to 128 over 65 frames give a step of 2.0. Only the end points count: reverse
    // play gives the same step as forward, and a block that turns round gives its net movement.
    return std::fabs(positions[frames - 1] - positions[0]) / static_cast<double>(frames - 1);
}

}  // namespace

CResampler::CResampler()
    : mSincTable(new float[kTableSize]), mWindowTable(new float[kTableSize]) {
    for (int32_t i = 0; i < kTableSize; ++i) {
        // The window falls from 1 at entry 0 to 0 at entry 4100, ten frames out at 410 entries per
        // frame. The sinc argument 10x is i * pi / 410, so it crosses zero once per 410 entries.
        // Entry 0 is set by hand because the quotient would be 0 / 0.
        const double x = i * std::numbers::pi / 4100.0;
        mSincTable[i] = i == 0 ? 1.0f : static_cast<float>(std::sin(10.0 * x) / (10.0 * x));
        mWindowTable[i] = static_cast<float>((std::cos(x) + 1.0) / 2.0);
    }
}

CResampler::~CResampler() = default;

void CResampler::Resample(const float* left, const float* right, int64_t start, int32_t frames,
                          const double* positions, float* output, double offset) noexcept {
    // The mode is loaded once per call, so a change from another thread takes effect with the next
    // block and never within one.
    switch (mMode.load(std::memory_order_relaxed)) {
        case kCubic: ResampleCubic(left, right, start, frames, positions, output, offset); break;
        case kTableSinc: ResampleTableSinc(left, right, start, frames, positions, output, offset); break;
        case kDirectSinc: ResampleDirectSinc(left, right, start, frames, positions, output, offset); break;
        case kEnvelope: ResampleEnvelope(left, right, start, frames, positions, output, offset); break;
        case kCopyThrough: CopyThrough(left, right, start, frames, positions, output, offset); break;
        default: break;
    }
}

void CResampler::ResampleCubic(const float* left, const float* right, int64_t start, int32_t frames,
                               const double* positions, float* output, double offset) noexcept {
    for (int32_t i = 0; i < frames; ++i) {
        const double t = positions[i] + offset;
        // Floor rather than a cast keeps f in 0 to 1 before frame zero too: t = -0.25 gives b = -1
        // and f = 0.75.
        const double b = std::floor(t);
        const float f = static_cast<float>(t - b);
        const int64_t index = static_cast<int64_t>(b) - start;
        for (int32_t channel = 0; channel < 2; ++channel) {
            const float* y = (channel == 0 ? left : right) + index;
            // Needs one frame before the index and two after it.
            const float y0 = y[-1], y1 = y[0], y2 = y[1], y3 = y[2];
            // The cubic passes through y1 at f = 0 and y2 at f = 1, with slopes (y2 - y0) / 2 and
            // (y3 - y1) / 2 there, so neighbouring segments join without a kink. Samples 0, 1, 1,
            // 0 give 1.125 at f = 0.5.
            const float a3 = 1.5f * y1 - 0.5f * y0 - 1.5f * y2 + 0.5f * y3;
            const float a2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
            const float a1 = 0.5f * y2 - 0.5f * y0;
            output[2 * i + channel] = ((a3 * f + a2) * f + a1) * f + y1;
        }
    }
}

int32_t CResampler::SincStepForBlock(const double* positions, int32_t frames) noexcept {
    const double r = MeanStep(positions, frames);
    // Above one source frame per output frame the cutoff drops with the step, to hold back content
    // that would alias. A step of 2 gives 0.5 - 0.03 = 0.47, or 192 entries per frame; steps up to
    // 1 give 0.97, or 397. A smaller result stretches the sinc.
    double c = r < 1.0 ? 1.0 : 1.0 / r;
    c -= 0.03;
    // Reached at steps above about 33. With 0 every tap reads sinc entry 0, which is 1, and the
    // window alone shapes the average; a negative value would index before the table.
    if (c < 0.0) c = 0.0;
    return static_cast<int32_t>(std::floor(c * kEntriesPerFrame));
}

void CResampler::TableSincFrames(const float* left, const float* right, int64_t start,
                                 int32_t frames, const double* positions, float* output,
                                 double offset, int32_t sincStep) const noexcept {
    const float* window = mWindowTable.get();
    const float* sinc = mSincTable.get();
    const double g = sincStep;
    for (int32_t i = 0; i < frames; ++i) {
        const double t = positions[i] + offset;
        const double lf = std::floor(t);
        const double f = t - lf;
        // Tap k reads frame l - 10 + k and is weighted at the distance of frame l - 9 + k from t.
        // Taps 0..9 lie at distances 9 - k + f, taps 10..19 at k - 9 - f: on each side the table
        // entries step by whole entries (410 in the window, g in the sinc), so one fraction per side
        // serves all ten taps.
        const double wBefore = f * kEntriesPerFrame;      // window entry of tap 9
        // For t = 100.25, tap 9 starts at entry 102.5 and tap 10 at 307.5. At f = 0 this is the
        // full 410, so the last tap reads entries 4100 and 4101, and the tables must hold both.
        const double wAfter = kEntriesPerFrame - wBefore;  // window entry of tap 10
        const double sBefore = f * g;
        const double sAfter = g - sBefore;
        const auto wBeforeIndex = static_cast<int32_t>(wBefore);
        const auto wAfterIndex = static_cast<int32_t>(wAfter);
        const auto sBeforeIndex = static_cast<int32_t>(sBefore);
        const auto sAfterIndex = static_cast<int32_t>(sAfter);
        const auto wBeforeFraction = static_cast<float>(wBefore - wBeforeIndex);
        const auto wAfterFraction = static_cast<float>(wAfter - wAfterIndex);
        const auto sBeforeFraction = static_cast<float>(sBefore - sBeforeIndex);
        const auto sAfterFraction = static_cast<float>(sAfter - sAfterIndex);

        // The taps cover source frames l - 10 to l + 9, all of which must be readable.
        const int64_t first = static_cast<int64_t>(lf) - kHalfTaps - start;
        const float* l = left + first;
        const float* r = right + first;
        float sumLeft = 0.0f, sumRight = 0.0f, sumKernel = 0.0f;
        for (int32_t j = 0; j < kHalfTaps; ++j) {
            // Tap 9 - j, j whole frames before tap 9.
            const float kernel = Lookup(window, j * kEntriesPerFrame + wBeforeIndex, wBeforeFraction) *
                                 Lookup(sinc, j * sincStep + sBeforeIndex, sBeforeFraction);
            sumLeft += l[kHalfTaps - 1 - j] * kernel;
            sumRight += r[kHalfTaps - 1 - j] * kernel;
            sumKernel += kernel;
        }
        for (int32_t j = 0; j < kHalfTaps; ++j) {
            // Tap 10 + j.
            const float kernel = Lookup(window, j * kEntriesPerFrame + wAfterIndex, wAfterFraction) *
                                 Lookup(sinc, j * sincStep + sAfterIndex, sAfterFraction);
            sumLeft += l[kHalfTaps + j] * kernel;
            sumRight += r[kHalfTaps + j] * kernel;
            sumKernel += kernel;
        }
        // Dividing by the kernel sum keeps the gain at 1 for every fraction and cutoff: a constant
        // input comes out unchanged.
        output[2 * i] = sumLeft / sumKernel;
        output[2 * i + 1] = sumRight / sumKernel;
    }
}

void CResampler::ResampleTableSinc(const float* left, const float* right, int64_t start,
                                   int32_t frames, const double* positions, float* output,
                                   double offset) noexcept {
    if (frames <= 0) return;
    TableSincFrames(left, right, start, frames, positions, output, offset,
                    SincStepForBlock(positions, frames));
}

void CResampler::ResampleDirectSinc(const float* left, const float* right, int64_t start,
                                    int32_t frames, const double* positions, float* output,
                                    double /*offset*/) noexcept {
    constexpr double kPi = std::numbers::pi;
    for (int32_t i = 0; i < frames; ++i) {
        const double position = positions[i];
        const double lf = std::floor(position);
        const int64_t first = static_cast<int64_t>(lf) - kHalfTaps - start;
        double sumLeft = 0.0, sumRight = 0.0, sumKernel = 0.0;
        for (int32_t k = 0; k < kTaps; ++k) {
            // Frames and distances are paired as in TableSincFrames, but the offset is not
            // applied.
            const double c = (lf - (kHalfTaps - 1) + k) - position;
            double kernel = 1.0;
            // At a whole position tap 9 has distance 0, where sin(x) / x would be 0 / 0; its limit
            // 1 is kept.
            if (c != 0.0) {
                // The cutoff is fixed at 0.9 and does not follow the block's step, unlike the
                // table version.
                const double x = 0.9 * kPi * c;
                kernel = 0.5 * (std::cos(kPi * c / 10.0) + 1.0) * std::sin(x) / x;
            }
            sumLeft += left[first + k] * kernel;
            sumRight += right[first + k] * kernel;
            sumKernel += kernel;
        }
        output[2 * i] = static_cast<float>(sumLeft / sumKernel);
        output[2 * i + 1] = static_cast<float>(sumRight / sumKernel);
    }
}

void CResampler::ResampleEnvelope(const float* left, const float* right, int64_t start,
                                  int32_t frames, const double* positions, float* output,
                                  double offset) noexcept {
    if (frames <= 0) return;
    const double r = MeanStep(positions, frames);
    // The slower the source moves, the wider the spread searched around each position: a step of
    // 0.25 gives d = 0.075, a step of 1 or more gives 0.
    const double d = r <= 1.0 ? (1.0 - r) * 0.1 : 0.0;
    // Taken from the whole block, not per piece, so that all pieces share one cutoff.
    const int32_t sincStep = SincStepForBlock(positions, frames);
    // The later runs go through a small scratch block on the stack, a piece of the block at a time;
    // every frame is computed on its own, so pieces give the same result as whole-block runs.
    constexpr int32_t kPiece = 64;
    float scratch[2 * kPiece];
    for (int32_t done = 0; done < frames; done += kPiece) {
        const int32_t n = std::min(kPiece, frames - done);
        float* out = output + 2 * static_cast<size_t>(done);
        const double* p = positions + done;
        double o = -d;
        TableSincFrames(left, right, start, n, p, out, offset + o, sincStep);
        o += 0.0002 + d / 2.0;
        // With d = 0.075 the first run is at -0.075 and these follow at -0.0373, 0.0002 and
        // 0.0377. With d = 0 the increment would be 0 too; the loop still ends because o starts at
        // 0.0002, already past the bound of 0.0001.
        for (; o < d + 0.0001; o += d / 2.0) {
            TableSincFrames(left, right, start, n, p, scratch, offset + o, sincStep);
            for (int32_t i = 0; i < n; ++i) {
                // Left keeps the highest value over the runs and right the lowest, each from its
                // own channel.
                out[2 * i] = std::max(out[2 * i], scratch[2 * i]);
                out[2 * i + 1] = std::min(out[2 * i + 1], scratch[2 * i + 1]);
            }
        }
    }
}

void CResampler::CopyThrough(const float* left, const float* right, int64_t /*start*/,
                             int32_t frames, const double* positions, float* output,
                             double /*offset*/) noexcept {
    if (frames <= 0) return;
    // Equal end positions count as standing still and give silence; a block of one frame therefore
    // does too.
    if (positions[0] == positions[frames - 1]) {
        std::memset(output, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
        return;
    }
    // Frames are copied one for one from the start of the source pointers; the positions serve
    // only the test above.
    for (int32_t i = 0; i < frames; ++i) {
        output[2 * i] = left[i];
        output[2 * i + 1] = right[i];
    }
}
