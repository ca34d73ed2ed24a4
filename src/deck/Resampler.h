// CResampler: turns a deck's decoded audio (planar float, one array per channel) into its
// interleaved stereo output block. For each output frame the caller gives a fractional source
// position; the resampler interpolates left and right there. Stateless between calls: every block
// is computed from the source window alone, so a signal rendered in one call or in pieces comes out
// the same.
//
// Modes: 0 cubic (Catmull-Rom), 1 windowed sinc from tables (the decks' high-quality path),
// 2 windowed sinc computed directly, 3 envelope (mode 1 at several small offsets, keeping the larger
// left and the smaller right value), 4 copy through. The decks use 1 or 0 by the high-quality
// setting; sample-player slots use 0.
//
// Source window: source frame j lies at index j - start of both arrays. With t = position + offset,
// mode 0 reads frames floor(t) - 1 .. floor(t) + 2, modes 1 and 2 floor(t) - 10 .. floor(t) + 9
// (mode 2 uses the position without the offset), mode 3 reaches one frame further back (its offsets
// go down to -0.1), mode 4 reads indices 0 .. frames - 1. The deck's window keeps 11 frames of
// margin on each side.
//
// Threads: processing runs on the audio thread: it never allocates, blocks or locks. The mode is
// written by the owner or the control thread between blocks and read once per block.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class CResampler {
public:
    static constexpr int32_t kCubic = 0;
    static constexpr int32_t kTableSinc = 1;
    static constexpr int32_t kDirectSinc = 2;
    static constexpr int32_t kEnvelope = 3;
    static constexpr int32_t kCopyThrough = 4;

    // Table geometry: one source frame of distance is 410 entries, the kernel reaches 10 frames
    // (entry 4100); two spare entries keep the linear interpolation at the edge inside the table.
    static constexpr int32_t kEntriesPerFrame = 410;
    static constexpr int32_t kTableSize = 4102;

    CResampler();
    virtual ~CResampler();
    CResampler(const CResampler&) = delete;
    CResampler& operator=(const CResampler&) = delete;

    // Writes `frames` interleaved stereo frames into output by the current mode; an unknown mode
    // leaves the output untouched. Nothing for frames <= 0.
    void Resample(const float* left, const float* right, int64_t start, int32_t frames,
                  const double* positions, float* output, double offset) noexcept;

    void ResampleCubic(const float* left, const float* right, int64_t start, int32_t frames,
                       const double* positions, float* output, double offset) noexcept;
    void ResampleTableSinc(const float* left, const float* right, int64_t start, int32_t frames,
                           const double* positions, float* output, double offset) noexcept;
    // The offset is not used.
    void ResampleDirectSinc(const float* left, const float* right, int64_t start, int32_t frames,
                            const double* positions, float* output, double offset) noexcept;
    void ResampleEnvelope(const float* left, const float* right, int64_t start, int32_t frames,
                          const double* positions, float* output, double offset) noexcept;
    // Ignores start, offset and every position but the first and the last.
    void CopyThrough(const float* left, const float* right, int64_t start, int32_t frames,
                     const double* positions, float* output, double offset) noexcept;

    // The sinc-table entries per frame of distance that modes 1 and 3 use for a block: the cut-off
    // from the block's mean source step, less 0.03, quantised down to 1/410 (0 at and above a mean
    // step of 1 / 0.03).
    static int32_t SincStepForBlock(const double* positions, int32_t frames) noexcept;

    std::unique_ptr<float[]> mSincTable;
    std::unique_ptr<float[]> mWindowTable;
    std::atomic<int32_t> mMode{kTableSinc};

private:
    // The table kernel for frames [0, frames) with a given sinc step (entries per frame).
    void TableSincFrames(const float* left, const float* right, int64_t start, int32_t frames,
                         const double* positions, float* output, double offset,
                         int32_t sincStep) const noexcept;
};
