#include "media/BufferReader.h"

#include "media/DecodedBlockBuffer.h"
#include "media/SongInfo.h"
#include "metadata/Fft.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>

namespace {

using History = std::array<std::array<float, 16>, 8>;

constexpr float kOnsetThreshold = 0.04f;
constexpr float kAudibleLevel = 0.001f;

// sin(pi k / 512)^2, shared by every reader; built once, before the first block.
const std::array<float, CBufferReader::kFftSize>& SineSquaredWindow() {
    static const std::array<float, CBufferReader::kFftSize> window = [] {
        std::array<float, CBufferReader::kFftSize> table{};
        for (int k = 0; k < CBufferReader::kFftSize; ++k) {
            const double s = std::sin(std::numbers::pi * k / CBufferReader::kFftSize);
            table[static_cast<size_t>(k)] = static_cast<float>(s * s);
        }
        return table;
    }();
    return window;
}

// A whole number of a value that may be out of range or not a number (corrupt audio): clamped,
// and 0 for not a number.
int32_t ToInt(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483647.0) return -2147483647;
    return static_cast<int32_t>(value);
}

// The rate the band table is built for: the song's, or 44100 Hz while it has none a reader takes.
// The rate is read only once the stream is ready: until then another reader's scan may write it.
double BandTableRate(const CSongInfo* song) {
    const double rate = song && song->mStreamReady.load(std::memory_order_acquire) ? song->mSampleRate : 0.0;
    return CSongInfo::CheckStreamProperties(rate, 1) ? 44100.0 : rate;
}

// The steps of a block that both record arrays hold.
int32_t StepCount(const BufferBlock& block) {
    return std::min({block.recordCount, static_cast<int32_t>(block.bandRecords.size()),
                     static_cast<int32_t>(block.onsetRecords.size())});
}

// The frames of a block that both sample arrays hold.
int32_t FrameCount(const BufferBlock& block) {
    return std::min(
        {block.frameCount, static_cast<int32_t>(block.left.size()), static_cast<int32_t>(block.right.size())});
}

int HistogramBin(float sample) {
    const float v = (sample + 1.0f) * 36.0f;
    if (!(v > 0.0f)) return 0;
    if (v >= 71.0f) return 71;
    return static_cast<int>(v);
}

void AddToBin(DetailColumn& column, int bin, int32_t position) {
    if (column.counts[bin] < 0xFFFF) ++column.counts[bin];
    column.positions[bin] += static_cast<float>(position);
}

// Interleaved frames to planar: the first two channels, a mono frame on both.
void Deinterleave(const float* source, int32_t channels, float* left, float* right, int32_t frames) {
    if (channels == 1) {
        for (int32_t f = 0; f < frames; ++f) left[f] = right[f] = source[f];
        return;
    }
    for (int32_t f = 0; f < frames; ++f) {
        left[f] = source[static_cast<size_t>(f) * channels];
        right[f] = source[static_cast<size_t>(f) * channels + 1];
    }
}

// Flux of the first `count` steps of the block against the 8 steps before each: from the block
// itself, or from `history` (oldest first) before its first step. Sets the marked flag and the
// first strength of both records.
void ComputeFluxSteps(BufferBlock& block, int32_t count, const History& history) {
    for (int32_t c = 0; c < count; ++c) {
        StepRecord& band = block.bandRecords[static_cast<size_t>(c)];
        StepRecord& onset = block.onsetRecords[static_cast<size_t>(c)];
        double sumSquares = 0.0;
        for (int b = 0; b < 16; ++b) {
            float highest = 0.0f;
            for (int32_t j = 1; j <= 8; ++j) {
                const int32_t column = c - j;
                const float level = column >= 0 ? block.bandRecords[static_cast<size_t>(column)].bands[b]
                                                : history[static_cast<size_t>(8 + column)][static_cast<size_t>(b)];
                highest = std::max(highest, level);
            }
            float flux = band.bands[b] - highest;
            if (!(flux > 0.0f)) flux = 0.0f;
            onset.bands[b] = flux;
            sumSquares += static_cast<double>(flux) * flux;
        }
        const bool marked = sumSquares > kOnsetThreshold;
        band.marked = onset.marked = marked ? 1 : 0;
        band.strength = onset.strength = marked ? ToInt(sumSquares * 100.0) : 0;
    }
}

// 100 x the summed rise of the step's 16 bands.
int32_t OwnStrength(const BufferBlock& block, int32_t c) {
    double sum = 0.0;
    for (float flux : block.onsetRecords[static_cast<size_t>(c)].bands) sum += flux;
    return ToInt(100.0 * sum);
}

// Whether an onset at distance d with strength s is nearer, weighed by strength, than the step's
// current one.
bool IsCloser(int32_t d, int32_t s, const StepRecord& current) {
    if (current.distance == StepRecord::kNoOnsetBefore || current.distance == StepRecord::kNoOnsetAfter) return true;
    return std::abs(static_cast<double>(d)) / std::max(s, 1) <
           std::abs(static_cast<double>(current.distance)) / std::max(current.strength, 1);
}

void SetDistance(BufferBlock& block, int32_t c, int32_t distance, int32_t strength) {
    for (StepRecord* record :
         {&block.bandRecords[static_cast<size_t>(c)], &block.onsetRecords[static_cast<size_t>(c)]}) {
        record->distance = distance;
        record->strength = strength;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// CBufferReader

CBufferReader::CBufferReader(CSongInfo* song, CDecodedBlockBuffer* buffer, bool raisePriority)
    : CThreadedTask(&CBufferReader::BufferReaderThreadProc),
      mSong(song),
      mBuffer(buffer),
      mRaisePriority(raisePriority) {
    if (mSong) {
        mSong->AddRef();
        mSong->mBeingRead = true;
        if (mSong->IsFileBased()) mSong->UpdateMissingFlag();
        if (mSong->mStreamReady.load(std::memory_order_acquire)) mChannels = mSong->mStereo ? 2 : 1;
    }
    if (mBuffer) mBlockFrames = mBuffer->GetFramesPerBlock();
    ResizeScratch();
    mPreRollLeft.assign(kPreRollFrames, 0.0f);
    mPreRollRight.assign(kPreRollFrames, 0.0f);
    SetName(u"CBufferReader");
    BuildBandTable(BandTableRate(mSong));
    SineSquaredWindow();
}

CBufferReader::~CBufferReader() {
    if (mSong) {
        mSong->mBeingRead = false;
        mSong->Release();
    }
}

void CBufferReader::ResizeScratch() {
    const size_t size = static_cast<size_t>(std::max(0, mBlockFrames)) * static_cast<size_t>(std::max(0, mChannels));
    if (mScratch.size() != size) mScratch.assign(size, 0.0f);
}

void CBufferReader::BuildBandTable(double rate) {
    mBandRate = rate;
    mBandTable[0] = -1;
    for (int b = 1; b < kBandTableSize; ++b) {
        // Truncated toward zero: a bin just below the first band's edge still counts in band 0.
        const int band = static_cast<int>(std::log2(b * rate / 44100.0) + 0.0001);
        mBandTable[static_cast<size_t>(b)] = static_cast<int8_t>(std::clamp(std::min(8, band), -1, 8));
    }
}

void CBufferReader::UpdateBandTable() {
    const double rate = BandTableRate(mSong);
    if (rate != mBandRate) BuildBandTable(rate);
}

void CBufferReader::InitScratchBuffer() { PrepareScratch(); }

void CBufferReader::SetBlockFrames(int32_t frames) {
    if (mChannels == 0) return;
    const int32_t blockFrames = mBuffer ? mBuffer->GetFramesPerBlock() : frames;
    if (blockFrames == mBlockFrames) return;
    mBlockFrames = blockFrames;
    ResizeScratch();
}

bool CBufferReader::PrepareScratch() {
    if (mChannels == 0 && mSong && mSong->mStreamReady.load(std::memory_order_acquire))
        mChannels = mSong->mStereo ? 2 : 1;
    if (mBuffer) mBlockFrames = mBuffer->GetFramesPerBlock();
    ResizeScratch();
    return !mBuffer || !mScratch.empty();
}

int32_t CBufferReader::ReadRaw(float*, int32_t, int32_t) { return 0; }

int32_t CBufferReader::ReadFrames(float* left, float* right, int32_t first, int32_t count) {
    if (!left || !right || count <= 0) return 0;
    const int32_t piece = mBlockFrames;
    if (mChannels <= 0 || piece <= 0 || mScratch.size() < static_cast<size_t>(piece) * mChannels) {
        std::fill_n(left, count, 0.0f);
        std::fill_n(right, count, 0.0f);
        return 0;
    }
    int32_t delivered = 0;
    for (int32_t done = 0; done < count;) {
        const int32_t n = std::min(piece, count - done);
        const int32_t got = std::clamp(ReadRaw(mScratch.data(), first + done, n), 0, n);
        Deinterleave(mScratch.data(), mChannels, left + done, right + done, got);
        std::fill(left + done + got, left + done + n, 0.0f);
        std::fill(right + done + got, right + done + n, 0.0f);
        delivered += got;
        done += n;
    }
    return delivered;
}

bool CBufferReader::ReadBlock(BufferBlock* block, int32_t index) {
    if (!block) return false;
    const int32_t blockFrames = mBuffer ? mBuffer->GetFramesPerBlock() : mBlockFrames;
    if (blockFrames <= 0) return false;
    const int32_t frames =
        std::min(blockFrames, static_cast<int32_t>(std::min(block->left.size(), block->right.size())));
    const int32_t length = mSong ? mSong->GetLengthFrameCount() : 0;
    const int32_t blocks = mBuffer ? mBuffer->GetLastBlock() + 1 : (length > 0 ? (length - 1) / blockFrames + 1 : 1);
    int32_t wrapped = index % blocks;
    if (wrapped < 0) wrapped += blocks;
    const int32_t first =
        static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(blockFrames) * wrapped, INT32_MAX));

    // The record is emptied before it is rewritten, a partial read of this very block too: nobody
    // takes the new samples for the block it held, and the deck's audio thread never copies a block
    // while it is written (the hide waits for a copy under way).
    if (mBuffer) {
        mBuffer->ReleaseBlock(block);
    } else {
        block->Hide();
        block->partial = 0;
    }

    float* left = block->left.data();
    float* right = block->right.data();
    int32_t count = frames;
    if (static_cast<int64_t>(first) + blockFrames > length && !(mSong && mSong->IsLengthNotFinal())) {
        count = std::clamp(length - first, 0, frames);
        std::fill(block->left.begin() + count, block->left.end(), 0.0f);
        std::fill(block->right.begin() + count, block->right.end(), 0.0f);
    }

    block->validFrames = 0;
    block->partial = 0;
    if (count > 0) {
        if (first != mNextFrame) {
            // A jump: the filters start again from rest, warmed up on the frames before the block.
            if (mBuffer) mBuffer->FilterOverviewBlock(nullptr, nullptr, 0);
            const int32_t preFirst = std::max(0, first - kPreRollFrames);
            const int32_t preCount = first - preFirst;
            if (preCount > 0) {
                ReadFrames(mPreRollLeft.data(), mPreRollRight.data(), preFirst, preCount);
                if (mChannels == 1) std::copy_n(mPreRollLeft.data(), preCount, mPreRollRight.data());
                if (mBuffer) mBuffer->FilterOverviewBlock(mPreRollLeft.data(), mPreRollRight.data(), preCount);
            }
        }
        int32_t delivered = 0;
        if (mRawMode) {
            if (mChannels > 0 && mScratch.size() >= static_cast<size_t>(count) * mChannels) {
                delivered = std::clamp(ReadRaw(mScratch.data(), first, count), 0, count);
                Deinterleave(mScratch.data(), mChannels, left, right, delivered);
            }
        } else {
            delivered = std::clamp(ReadFrames(left, right, first, count), 0, count);
        }
        std::fill(left + delivered, left + count, 0.0f);
        std::fill(right + delivered, right + count, 0.0f);
        if (!mRawMode && mChannels == 1) std::copy_n(left, count, right);
        block->validFrames = delivered;
        block->partial = delivered != count ? 1 : 0;
        mNextFrame = first + count;
    }

    BufferBlock* previous = nullptr;
    BufferBlock* next = nullptr;
    if (mBuffer) {
        // Block 0 has no previous block: the lap before it does not lead into it.
        if (index != 0) previous = mBuffer->FindBlock(index - 1);
        if (index != -1) next = mBuffer->FindBlock(index + 1);
        if (previous == block) previous = nullptr;
        if (next == block) next = nullptr;
    }

    ComputeBandLevels(*block);
    ComputeOnsets(*block, previous, next);
    ComputeStrengths(*block, previous, next);
    ComputeDistances(*block, index, previous, next);
    ComputeHistograms(*block);
    FindFirstAudible(*block);
    if (mBuffer && mBuffer->GetSong() && count > 0) mBuffer->FilterOverviewBlock(left, right, count);
    ComputeAttackOffsets(*block);

    block->blockIndex.store(index, std::memory_order_release);
    return true;
}

void CBufferReader::ComputeBandLevels(BufferBlock& block) {
    const int32_t columns = block.recordCount;
    const int32_t frames = block.frameCount;
    const size_t records = static_cast<size_t>(std::max(0, columns));
    std::fill_n(block.bandRecords.begin(), std::min(records, block.bandRecords.size()), StepRecord{});
    std::fill_n(block.onsetRecords.begin(), std::min(records, block.onsetRecords.size()), StepRecord{});
    if (frames <= kFftSize || columns <= 0 || block.bandRecords.size() < records ||
        block.onsetRecords.size() < records || block.left.size() < static_cast<size_t>(frames) ||
        block.right.size() < static_cast<size_t>(frames))
        return;

    const auto& window = SineSquaredWindow();
    // The tables are built at start-up; a reader that runs without that start builds them itself.
    if (!GetFftCosineTable(9) || !GetFftBitReverseTable(4)) BuildFftTables(9);
    const float* cosines = GetFftCosineTable(9);
    const uint16_t* reversal = GetFftBitReverseTable(4);
    if (!cosines || !reversal) return;
    for (int32_t c = 0; c < columns; ++c) {
        const int32_t start =
            static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(c) * frames / columns, frames - kFftSize));
        StepRecord& record = block.bandRecords[static_cast<size_t>(c)];
        for (int channel = 0; channel < 2; ++channel) {
            const float* samples = (channel == 0 ? block.left.data() : block.right.data()) + start;
            for (int k = 0; k < kFftSize; ++k)
                mFftBuffer[static_cast<size_t>(k)] = samples[k] * window[static_cast<size_t>(k)];
            FftBitReverse(mFftBuffer.data(), 8, 0.5f, reversal);
            FftFirstPass(mFftBuffer.data(), 8);
            FftRadix4Pass(mFftBuffer.data(), 8, cosines, 2, 4, 3);
            RealFftForwardPost(mFftBuffer.data(), 9, cosines);
            double sums[StepRecord::kBands] = {};
            // A band's bins follow each other: each band's sum is kept in a register while its bins
            // are added, in their order, and stored when the next band starts.
            int current = -1;
            double sum = 0.0;
            for (int b = 1; b < kBandTableSize; ++b) {
                const int band = mBandTable[static_cast<size_t>(b)];
                if (band < 0 || band >= StepRecord::kBands) continue;
                if (band != current) {
                    if (current >= 0) sums[current] += sum;
                    current = band;
                    sum = 0.0;
                }
                const double re = mFftBuffer[static_cast<size_t>(2 * b)];
                const double im = mFftBuffer[static_cast<size_t>(2 * b + 1)];
                sum += re * re + im * im;
            }
            if (current >= 0) sums[current] += sum;
            for (int band = 0; band < StepRecord::kBands; ++band) {
                const double level = sums[band] > 0.0 ? 0.1 * std::log(sums[band]) : 0.0;
                record.bands[channel * StepRecord::kBands + band] =
                    (level > 0.0 && std::isfinite(level)) ? static_cast<float>(level) : 0.0f;
            }
        }
    }
}

void CBufferReader::ComputeOnsets(BufferBlock& block, BufferBlock* previous, BufferBlock* next) {
    const int32_t columns = StepCount(block);
    if (columns <= 0) return;

    // The 8 steps before the block: the previous block's last ones, or levels of 0.
    History history{};
    if (mBuffer) {
        if (previous) {
            const int32_t count = StepCount(*previous);
            for (int32_t j = 0; j < 8; ++j) {
                const int32_t column = count - 8 + j;
                if (column >= 0)
                    std::copy_n(previous->bandRecords[static_cast<size_t>(column)].bands, 16,
                                history[static_cast<size_t>(j)].begin());
            }
        }
    } else {
        history = mOnsetHistory;
    }

    ComputeFluxSteps(block, columns, history);
    // A single unmarked step between two marked ones is marked too.
    for (int32_t c = 1; c + 1 < columns; ++c) {
        auto& band = block.bandRecords;
        if (band[static_cast<size_t>(c - 1)].marked && !band[static_cast<size_t>(c)].marked &&
            band[static_cast<size_t>(c + 1)].marked)
            band[static_cast<size_t>(c)].marked = block.onsetRecords[static_cast<size_t>(c)].marked = 1;
    }

    // The 8 steps that end this block, as the history of the block after it.
    History tail{};
    for (int32_t j = 0; j < 8; ++j) {
        const int32_t column = columns - 8 + j;
        if (column >= 0)
            std::copy_n(block.bandRecords[static_cast<size_t>(column)].bands, 16, tail[static_cast<size_t>(j)].begin());
        else
            tail[static_cast<size_t>(j)] = history[static_cast<size_t>(8 + column)];
    }
    if (!mBuffer) {
        mOnsetHistory = tail;
        return;
    }
    if (next) {
        CLockGuard guard(mBuffer->GetLock());
        const int32_t count = std::min(StepCount(*next), 8);
        ComputeFluxSteps(*next, count, tail);
    }
}

void CBufferReader::ComputeStrengths(BufferBlock& block, BufferBlock* previous, BufferBlock* next) {
    const int32_t columns = StepCount(block);
    if (columns <= 0) return;

    // Walking leftwards, each step takes the strongest rise from it to the next marked step; a
    // marked step so gets the strongest rise of the stretch it starts.
    int32_t carried = 0;
    bool afterMarked = false;
    if (next && StepCount(*next) > 0) {
        carried = next->bandRecords[0].strength;
        afterMarked = next->bandRecords[0].marked != 0;
    }
    auto step = [&](BufferBlock& target, int32_t c) {
        const bool marked = target.bandRecords[static_cast<size_t>(c)].marked != 0;
        const int32_t own = OwnStrength(target, c);
        const int32_t value = marked ? std::max(carried, own) : std::max(own, afterMarked ? 0 : carried);
        target.bandRecords[static_cast<size_t>(c)].strength = value;
        target.onsetRecords[static_cast<size_t>(c)].strength = value;
        carried = value;
        afterMarked = marked;
        return marked;
    };
    for (int32_t c = columns - 1; c >= 0; --c) step(block, c);

    if (previous && mBuffer) {
        CLockGuard guard(mBuffer->GetLock());
        const int32_t count = StepCount(*previous);
        for (int32_t c = count - 1; c >= 0; --c)
            if (step(*previous, c)) break;
    }
}

void CBufferReader::ComputeDistances(BufferBlock& block, int32_t index, BufferBlock* previous, BufferBlock* next) {
    const int32_t columns = StepCount(block);
    if (columns <= 0) return;
    const auto& band = block.bandRecords;
    const int32_t previousCount = previous ? StepCount(*previous) : 0;
    const int32_t nextCount = next ? StepCount(*next) : 0;

    // An onset is a marked step whose left neighbour is not marked.
    const bool previousMarked =
        previousCount > 0 && previous->bandRecords[static_cast<size_t>(previousCount - 1)].marked;
    auto isOnset = [&](int32_t c) {
        const bool leftMarked = c > 0 ? band[static_cast<size_t>(c - 1)].marked != 0 : previousMarked;
        return band[static_cast<size_t>(c)].marked && !leftMarked;
    };

    // Forward: the distance back to the last onset, continuing from the previous block.
    bool haveForward = false;
    int32_t forward = 0;
    int32_t forwardStrength = 0;
    if (previousCount > 0) {
        const StepRecord& last = previous->bandRecords[static_cast<size_t>(previousCount - 1)];
        if (last.distance <= 0 && last.distance != StepRecord::kNoOnsetBefore) {
            haveForward = true;
            forward = last.distance;
            forwardStrength = last.strength;
        }
    }
    for (int32_t c = 0; c < columns; ++c) {
        if (isOnset(c)) {
            haveForward = true;
            forward = 0;
            forwardStrength = band[static_cast<size_t>(c)].strength;
        } else if (haveForward) {
            forward = std::max(forward - 1, StepRecord::kNoOnsetBefore + 1);
        }
        SetDistance(block, c, haveForward ? forward : StepRecord::kNoOnsetBefore, haveForward ? forwardStrength : 0);
    }

    // Backward: the distance on to the next onset, continuing from the next block; it replaces the
    // forward one when nearer for its strength.
    bool haveBackward = false;
    int32_t backward = 0;
    int32_t backwardStrength = 0;
    if (nextCount > 0) {
        const StepRecord& firstNext = next->bandRecords[0];
        if (firstNext.marked && !band[static_cast<size_t>(columns - 1)].marked) {
            haveBackward = true;
            backward = 0;
            backwardStrength = firstNext.strength;
        } else if (firstNext.distance >= 0 && firstNext.distance != StepRecord::kNoOnsetAfter) {
            haveBackward = true;
            backward = firstNext.distance;
            backwardStrength = firstNext.strength;
        }
    }
    for (int32_t c = columns - 1; c >= 0; --c) {
        if (haveBackward) backward = std::min(backward + 1, StepRecord::kNoOnsetAfter - 1);
        if (isOnset(c)) {
            haveBackward = true;
            backward = 0;
            backwardStrength = band[static_cast<size_t>(c)].strength;
        }
        if (haveBackward && IsCloser(backward, backwardStrength, band[static_cast<size_t>(c)]))
            SetDistance(block, c, backward, backwardStrength);
    }

    if (!mBuffer) return;
    // The new values run on into the blocks around, until a step keeps its own.
    CLockGuard guard(mBuffer->GetLock());
    const int32_t limit = mBuffer->GetBlockCount();
    if (haveForward) {
        int32_t distance = forward;
        bool kept = false;
        for (int32_t step = 1; step <= limit && !kept; ++step) {
            const int32_t b = index + step;
            if (b == 0) break;
            BufferBlock* target = step == 1 ? next : mBuffer->FindBlock(b);
            if (!target || target == &block) break;
            const int32_t count = StepCount(*target);
            for (int32_t c = 0; c < count; ++c) {
                distance = std::max(distance - 1, StepRecord::kNoOnsetBefore + 1);
                if (!IsCloser(distance, forwardStrength, target->bandRecords[static_cast<size_t>(c)])) {
                    kept = true;
                    break;
                }
                SetDistance(*target, c, distance, forwardStrength);
            }
        }
    }
    if (haveBackward) {
        int32_t distance = backward;
        bool kept = false;
        for (int32_t step = 1; step <= limit && !kept; ++step) {
            const int32_t b = index - step;
            if (b == -1) break;
            BufferBlock* target = step == 1 ? previous : mBuffer->FindBlock(b);
            if (!target || target == &block) break;
            const int32_t count = StepCount(*target);
            for (int32_t c = count - 1; c >= 0; --c) {
                distance = std::min(distance + 1, StepRecord::kNoOnsetAfter - 1);
                if (!IsCloser(distance, backwardStrength, target->bandRecords[static_cast<size_t>(c)])) {
                    kept = true;
                    break;
                }
                SetDistance(*target, c, distance, backwardStrength);
            }
        }
    }
}

void CBufferReader::ComputeHistograms(BufferBlock& block) {
    const int32_t columns = block.recordCount;
    const int32_t frames = FrameCount(block);
    const int32_t records = 2 * columns;
    if (columns <= 0 || frames <= 0 || block.detailColumns.size() < static_cast<size_t>(records)) return;

    std::fill_n(block.detailColumns.begin(), records, DetailColumn{});
    mHistogramStart.assign(static_cast<size_t>(records), -1);
    mHistogramLast.assign(static_cast<size_t>(records), -1);
    auto add = [&](int32_t k, int32_t f) {
        DetailColumn& column = block.detailColumns[static_cast<size_t>(k)];
        const int32_t position = f - mHistogramStart[static_cast<size_t>(k)];
        AddToBin(column, HistogramBin(block.left[static_cast<size_t>(f)]), position);
        AddToBin(column, HistogramBin(block.right[static_cast<size_t>(f)]), position);
        mHistogramLast[static_cast<size_t>(k)] = f;
    };
    int32_t current = -1;
    // Frame f belongs to record (1 + records f) / frameCount (at most the last): the quotient is
    // carried from frame to frame instead of divided anew.
    const int64_t divisor = std::max<int64_t>(block.frameCount, 1);
    int64_t numerator = 1;
    int64_t quotient = numerator / divisor;
    int64_t nextStep = (quotient + 1) * divisor;
    for (int32_t f = 0; f < frames; ++f, numerator += records) {
        while (numerator >= nextStep) {
            ++quotient;
            nextStep += divisor;
        }
        const int32_t k = static_cast<int32_t>(std::min<int64_t>(quotient, records - 1));
        if (k != current) {
            mHistogramStart[static_cast<size_t>(k)] = f;
            // A record ends at the first frame of the next one, which it counts too.
            if (current >= 0) add(current, f);
            current = k;
        }
        add(k, f);
    }
    for (int32_t k = 0; k < records; ++k) {
        const int32_t start = mHistogramStart[static_cast<size_t>(k)];
        if (start < 0) continue;
        const int32_t lastIndex = mHistogramLast[static_cast<size_t>(k)] - start;
        DetailColumn& column = block.detailColumns[static_cast<size_t>(k)];
        for (int bin = 0; bin < DetailColumn::kBins; ++bin) {
            const uint16_t count = column.counts[bin];
            column.positions[bin] = (count > 0 && lastIndex > 0) ? column.positions[bin] / lastIndex / count : 0.0f;
        }
    }
}

void CBufferReader::FindFirstAudible(BufferBlock& block) {
    const int32_t frames = FrameCount(block);
    for (int32_t f = 0; f < frames; ++f) {
        if (std::fabs(block.left[static_cast<size_t>(f)]) > kAudibleLevel ||
            std::fabs(block.right[static_cast<size_t>(f)]) > kAudibleLevel) {
            block.firstAudibleState = BufferBlock::kAudible;
            block.firstAudibleFrame = f;
            return;
        }
    }
    block.firstAudibleState = BufferBlock::kSilent;
    block.firstAudibleFrame = 0;
}

void CBufferReader::ComputeAttackOffsets(BufferBlock& block) {
    const int32_t columns = StepCount(block);
    const int32_t frames = FrameCount(block);
    if (columns <= 0 || frames <= 0) return;
    float smoothed = mAttackSmoothed;
    float threshold = mAttackThreshold;
    int32_t lastAttack = mLastAttack;
    for (int32_t c = 0; c < columns; ++c) {
        const int32_t start = static_cast<int32_t>(static_cast<int64_t>(c) * frames / columns);
        const int32_t end = static_cast<int32_t>(static_cast<int64_t>(c + 1) * frames / columns);
        threshold *= 0.6f;
        for (int32_t f = start; f < end; ++f) {
            const float before = smoothed;
            smoothed =
                0.1f * (block.left[static_cast<size_t>(f)] + block.right[static_cast<size_t>(f)]) + 0.9f * smoothed;
            const float rise = smoothed - before;
            if (before <= 0.0f && smoothed > 0.0f && rise > threshold) {
                lastAttack = f;
                threshold = rise;
            }
        }
        block.bandRecords[static_cast<size_t>(c)].attackOffset = lastAttack - (start + end) / 2;
    }
    mAttackSmoothed = std::isfinite(smoothed) ? smoothed : 0.0f;
    mAttackThreshold = std::isfinite(threshold) ? threshold : 0.0f;
    // Relative to the next block; an attack long gone stays far back without running out of range.
    mLastAttack = std::max(lastAttack - frames, -(1 << 30));
}

void CBufferReader::FillBlocks() {
    if (!mBuffer || mScratch.empty()) return;
    mBuffer->WrapCache();
    int32_t first = 0;
    int32_t end = 0;
    if (mBuffer->NextRange(first, end)) {
        for (int32_t i = first; i < end; ++i) {
            const uint32_t started = platform::MillisecondClock();
            BufferBlock* slot = mBuffer->CacheBlock(i);
            if (slot) {
                const bool complete = slot->Holds(i) && !slot->partial;
                if (!complete && ReadBlock(slot, i)) mBuffer->StoreBlock(i, slot);
                if (slot->Holds(i)) UpdateLeadIn(*slot, i);
            }
            mLastBlockMs.store(platform::MillisecondClock() - started, std::memory_order_relaxed);
            if (!mSong || !mSong->mStreamReady.load(std::memory_order_acquire)) return;
        }
    }
    // A comfortable window lets the stores fill, one block per pass.
    if (mBuffer->GetReadAheadLevel() > 0.25f) {
        int32_t missing = 0;
        if (mBuffer->FindMissingBlock(missing)) {
            BufferBlock* stored = mBuffer->FindStoredBlock(missing);
            if (stored && ReadBlock(stored, missing)) mBuffer->StoreBlockInStores(missing, stored);
        }
    }
}

void CBufferReader::UpdateLeadIn(const BufferBlock& block, int32_t index) {
    if (!mLeadInActive.load(std::memory_order_acquire) || index != mLeadInLastBlock.load(std::memory_order_acquire) + 1)
        return;
    mLeadInLastBlock.store(index, std::memory_order_release);
    if (block.firstAudibleState == BufferBlock::kAudible) {
        mLeadIn.fetch_add(block.firstAudibleFrame, std::memory_order_acq_rel);
        mLeadInFound.store(true, std::memory_order_release);
        mLeadInActive.store(false, std::memory_order_release);
    } else if (block.firstAudibleState == BufferBlock::kSilent) {
        mLeadIn.fetch_add(block.frameCount, std::memory_order_acq_rel);
    } else {
        mLeadIn.store(0, std::memory_order_release);
        mLeadInFound.store(false, std::memory_order_release);
        mLeadInActive.store(false, std::memory_order_release);
    }
}

void CBufferReader::StartLeadInMeasurement() {
    mLeadInActive.store(false, std::memory_order_release);
    mLeadInFound.store(false, std::memory_order_release);
    mLeadIn.store(0, std::memory_order_release);
    mLeadInLastBlock.store(-1, std::memory_order_release);
    mLeadInActive.store(true, std::memory_order_release);
}

float CBufferReader::GetUrgency(uint32_t now) {
    if (!mBuffer || IsWakeFlagSet() || !mSong || !mSong->mStreamReady.load(std::memory_order_acquire)) return 0.0f;
    const float level = mBuffer->GetReadAheadLevel();
    const uint32_t waited = now - mLastRunTime.load(std::memory_order_relaxed);
    return 10.0f / (4.0f * level + 1.0f) * static_cast<float>(waited) / 1000.0f;
}

uint32_t CBufferReader::GetWaitTime() {
    if (!mBuffer || !mSong || !mSong->mStreamReady.load(std::memory_order_acquire)) return kIdleWaitMs;
    const BlockGeometry& geometry = mBuffer->GetGeometry();
    const int32_t blockMs = geometry.blockCount > 0 ? geometry.timeWindowMs / geometry.blockCount : 0;
    const double level = mBuffer->GetReadAheadLevel();
    return static_cast<uint32_t>((std::max(blockMs, 20) - 20) * level * level + 10.0);
}

double CBufferReader::ExtrapolatePosition(const PositionReport& report) {
    const uint32_t elapsed = platform::MillisecondClock() - report.stamp.load(std::memory_order_relaxed);
    const double rate = mSong ? mSong->mSampleRate : 44100.0;
    return (report.seconds.load(std::memory_order_relaxed) +
            elapsed * 0.001 * report.speed.load(std::memory_order_relaxed)) *
           rate;
}

double CBufferReader::GetPlayPosition() {
    if (!mPlayReport.valid.load(std::memory_order_acquire)) return 0.0;
    return ExtrapolatePosition(mPlayReport);
}

double CBufferReader::GetDisplayPosition() {
    if (mDisplayReport.valid.load(std::memory_order_acquire) &&
        mDisplayReport.seconds.load(std::memory_order_relaxed) != 0.0)
        return ExtrapolatePosition(mDisplayReport);
    return GetPlayPosition();
}

void CBufferReader::SetPlayPositionReport(double seconds, uint32_t stamp, double speed, bool valid) {
    mPlayReport.seconds.store(seconds, std::memory_order_relaxed);
    mPlayReport.stamp.store(stamp, std::memory_order_relaxed);
    mPlayReport.speed.store(speed, std::memory_order_relaxed);
    mPlayReport.valid.store(valid, std::memory_order_release);
}

void CBufferReader::SetDisplayPositionReport(double seconds, uint32_t stamp, double speed, bool active) {
    mDisplayReport.seconds.store(seconds, std::memory_order_relaxed);
    mDisplayReport.stamp.store(stamp, std::memory_order_relaxed);
    mDisplayReport.speed.store(speed, std::memory_order_relaxed);
    mDisplayReport.valid.store(active, std::memory_order_release);
}

void CBufferReader::ReleaseDecodeStateIfHeld() {
    if (!mHoldsDecodeState) return;
    mHoldsDecodeState = false;
    if (mSong) mSong->ReleaseDecodeState();
}

void CBufferReader::RunThreadPass() {
    CSongInfo* song = mSong;
    if (song && !song->mStreamReady.load(std::memory_order_acquire)) {
        // The buffer takes the song's length again once the stream is ready.
        mLengthTaken.store(false, std::memory_order_release);
        if (mBuffer) mBuffer->ClearLengthTaken();
        if (!mHoldsDecodeState) mHoldsDecodeState = song->AcquireDecodeState();
        if (!mHoldsDecodeState) {
            // Another reader scans the song; a wake brings this one back.
            WaitForWake(0);
        } else {
            // One step of the format's scan. Steps that move the scan on follow each other at once;
            // a step that changed nothing (a file that cannot be opened) is retried after a wait,
            // so that a song that never becomes ready does not keep the thread busy.
            const float progress = song->mScanProgress;
            song->Run();
            if (!song->mStreamReady.load(std::memory_order_acquire) && song->mScanProgress == progress)
                WaitForWake(GetWaitTime());
        }
        ClearWakeFlag();
        return;
    }
    ReleaseDecodeStateIfHeld();
    // A reader without a buffer (an analyser's) has its blocks read by its owner, on the owner's
    // thread: once the stream is ready, its own thread has nothing more to do than wait to be stopped.
    if (!mBuffer) {
        WaitForWake(0);
        ClearWakeFlag();
        return;
    }
    UpdateBandTable();
    // A new song's read-ahead window is decoded at once, without waiting for a wake: a deck that
    // is loaded and started later plays (and shows) the head of its song from the first block, and
    // learns its length and lead-in meanwhile. The playback side's wakes take over once a pass gets
    // no further, which a full window does too. The fill level is no sign of the end: it reads full
    // while the song's last block is still missing, and any thread may publish it between passes.
    if (!mPriming) WaitForWake(0);
    if (IsStopped()) return;
    if (PrepareScratch()) {
        const int64_t before = FilledRange();
        FillBlocks();
        if (mPriming && FilledRange() == before) mPriming = false;
    } else {
        mPriming = false;
    }
    ClearWakeFlag();
}

int64_t CBufferReader::FilledRange() const {
    if (!mBuffer) return 0;
    int32_t first = 0, end = 0;
    mBuffer->GetFilledRange(first, end);
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(first)) << 32 | static_cast<uint32_t>(end));
}

uint32_t CBufferReader::BufferReaderThreadProc(CThreadedTask* task) {
    auto* reader = static_cast<CBufferReader*>(task);
    if (!reader) return 0;
    if (reader->mRaisePriority) platform::SetCurrentThreadPriority(platform::ThreadPriority::AboveNormal);
    reader->mThreadId = platform::CurrentThreadId();
    reader->OnThreadStart();
    while (!reader->IsStopped()) reader->RunThreadPass();
    reader->ReleaseDecodeStateIfHeld();
    reader->OnThreadEnd();
    return 0;
}

// ---------------------------------------------------------------------------------------------------
// CCachedBufferReader

CCachedBufferReader::CCachedBufferReader(CSongInfo* song, CDecodedBlockBuffer* buffer, bool raisePriority)
    : CBufferReader(song, buffer, raisePriority) {
    if (mChannels > 0) mCache.assign(static_cast<size_t>(mChannels) * kCacheFrames, 0.0f);
}

int32_t CCachedBufferReader::ReadRaw(float* interleaved, int32_t first, int32_t count) {
    // Song frames end at INT32_MAX: a window is cut there, and nothing lies beyond it.
    if (!interleaved || count <= 0 || first < 0 || first == INT32_MAX || mChannels <= 0) return 0;
    const size_t size = static_cast<size_t>(mChannels) * kCacheFrames;
    if (mCache.size() != size) {
        // The channel count became known after construction.
        mCache.assign(size, 0.0f);
        mCacheFirst = mCacheEnd = 0;
    }
    const int64_t end = static_cast<int64_t>(first) + count;
    auto copy = [&](float* to, int32_t from, int32_t frames) {
        std::copy_n(mCache.data() + static_cast<size_t>(from - mCacheFirst) * mChannels,
                    static_cast<size_t>(frames) * mChannels, to);
    };
    if (first >= mCacheFirst && end <= mCacheEnd) {
        copy(interleaved, first, count);
        return count;
    }
    if (first >= mCacheFirst && first < mCacheEnd) {
        const int32_t head = mCacheEnd - first;
        copy(interleaved, first, head);
        return head + ReadRaw(interleaved + static_cast<size_t>(head) * mChannels, mCacheEnd, count - head);
    }
    if (end > mCacheFirst && end <= mCacheEnd) {
        const int32_t tail = static_cast<int32_t>(end - mCacheFirst);
        const int32_t head = count - tail;
        copy(interleaved + static_cast<size_t>(head) * mChannels, mCacheFirst, tail);
        return tail + ReadRaw(interleaved, first, head);
    }
    mCacheFirst = first / kCacheFrames * kCacheFrames;
    mCacheEnd = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(mCacheFirst) + kCacheFrames, INT32_MAX));
    FillCache(mCache.data(), mCacheFirst, mCacheEnd - mCacheFirst);
    return ReadRaw(interleaved, first, count);
}
