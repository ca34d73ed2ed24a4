/*
 * Turns analysis records into small coloured columns and keeps them for drawing and storing.
 * GetColumnRange picks the records that belong to a column; FillColumn reduces their band levels
 * to three tints and their amplitude counts to 16 cells, and combines both into one colour index
 * per cell. FillColumn computes without the lock and takes it only to compare and store. It calls
 * DiffersFrom and SetColumn while holding it, and both take it again, so the lock has to be
 * recursive.
 */
#include "metadata/SongOverview.h"

#include "media/SongInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kBins = 72;
constexpr size_t kSpectrumRecordBytes = 80;
// Of each 432-byte half only the first 144 bytes are read here: 72 counts of 2 bytes.
constexpr size_t kHistogramRecordBytes = 864;
constexpr size_t kHistogramHalfBytes = 432;

// Entry k = (k / 128) ^ 0.22: the brightness of a cell count. Built once, on first use, so that
// overviews made on several threads never write it at the same time.
const std::array<float, 512>& Brightness() {
    static const std::array<float, 512> table = [] {
        std::array<float, 512> values{};
        for (size_t k = 0; k < values.size(); ++k)
            values[k] = static_cast<float>(std::pow(static_cast<double>(k) / 128.0, 0.22));
        return values;
    }();
    return table;
}

float SpectrumValue(const uint8_t* records, int32_t record, int32_t band) {
    float value;
    // Copied rather than cast, since the records come as plain bytes with no promise of alignment
    // for a float.
    std::memcpy(&value, records + static_cast<size_t>(record) * kSpectrumRecordBytes + 4 * static_cast<size_t>(band),
                sizeof value);
    return value;
}

uint16_t HistogramCount(const uint8_t* records, int32_t record, int32_t half, int32_t bin) {
    uint16_t count;
    std::memcpy(&count,
                records + static_cast<size_t>(record) * kHistogramRecordBytes +
                    static_cast<size_t>(half) * kHistogramHalfBytes + 2 * static_cast<size_t>(bin),
                sizeof count);
    return count;
}

}  // namespace

CSongOverview::CSongOverview(CSongInfo* song) : mSong(song) {
    // Spreads 72 bins over 16 cells with rounding (36 is half of 72): bins 0 to 2 go to cell 0,
    // bin 3 gives 81 / 72 = 1, and bin 71 gives 1101 / 72 = 15, the last cell.
    for (int32_t i = 0; i < kBins; ++i) mBinMap[static_cast<size_t>(i)] = (36 + 15 * i) / kBins;
    Brightness();
}

CSongOverview::~CSongOverview() = default;

void CSongOverview::OnFinalRelease() {
    if (mSong) mSong->ForgetOverview(this);
}

void CSongOverview::SetColumn(const uint8_t* bytes, int32_t column, int32_t length) {
    if (!bytes || length > kColumnBytes || length < 0 || column < 0 || column >= kColumns) return;
    CLockGuard guard(mLock);
    auto& held = mColumns[static_cast<size_t>(column)];
    std::memcpy(held.data(), bytes, static_cast<size_t>(length));
    // The flag follows the given bytes alone: storing only zeros and ones makes a filled column
    // unfilled again. With a length below 16 the rest of the column keeps its old bytes.
    mFilled[static_cast<size_t>(column)] = std::any_of(bytes, bytes + length, [](uint8_t b) { return b > 1; });
}

bool CSongOverview::DiffersFrom(const uint8_t* bytes, int32_t column, int32_t length) const {
    if (!bytes || length > kColumnBytes || length < 0 || column < 0 || column >= kColumns) return false;
    CLockGuard guard(mLock);
    const auto& held = mColumns[static_cast<size_t>(column)];
    for (int32_t i = 0; i < length; ++i)
        if (std::abs(static_cast<int>(bytes[i]) - static_cast<int>(held[static_cast<size_t>(i)])) > 2) return true;
    return false;
}

void CSongOverview::Clear() {
    CLockGuard guard(mLock);
    for (auto& column : mColumns) column.fill(0);
    mFilled.fill(0);
}

bool CSongOverview::IsColumnFilled(int32_t column) const {
    CLockGuard guard(mLock);
    return column >= 0 && column < kColumns && mFilled[static_cast<size_t>(column)] != 0;
}

bool CSongOverview::IsComplete() const {
    CLockGuard guard(mLock);
    return std::all_of(mFilled.begin(), mFilled.end(), [](uint8_t f) { return f != 0; });
}

float CSongOverview::GetFilledPercent() const {
    CLockGuard guard(mLock);
    const auto filled = std::count_if(mFilled.begin(), mFilled.end(), [](uint8_t f) { return f != 0; });
    return static_cast<float>(filled) * 100.0f / static_cast<float>(kColumns);
}

void CSongOverview::CopyColumns(Columns& out) const {
    CLockGuard guard(mLock);
    out = mColumns;
}

void CSongOverview::GetColumnRange(int32_t& column, int32_t& first, int32_t& end, int32_t n, int32_t framesPerBlock,
                                   int32_t recordsPerBlock) {
    // On bad sizes or a column outside 0 to 239, first and end stay as the caller set them, so
    // they mean nothing then.
    if (n <= 0 || framesPerBlock <= 0 || recordsPerBlock <= 0) return;
    if (column >= kColumns) {
        column = -1;
        return;
    }
    if (column < 0) return;
    // At least 1, so that a block with fewer frames than records does not lead to a division by
    // zero below.
    const int32_t framesPerRecord = std::max(1, framesPerBlock / recordsPerBlock);
    // Whole blocks plus the full records of the last, partial one. With n = 10000, 4096 frames and
    // 4 records per block: 2 * 4 + 1808 / 1024 = 9 records.
    const float records = static_cast<float>(n / framesPerBlock) * static_cast<float>(recordsPerBlock) +
                          static_cast<float>((n % framesPerBlock) / framesPerRecord);
    // The factor is 1 / 240. With 9 records, column 100 starts at 3.75 + 0.5, so 4, and ends at
    // 3.79 + 0.5, also 4; the widening below makes the end 5, so neighbouring columns can share a
    // record.
    first = static_cast<int32_t>(static_cast<float>(column) * 0.0041666669f * records + 0.5f);
    end = static_cast<int32_t>(static_cast<float>(column + 1) * 0.0041666669f * records + 0.5f);
    if (end == first) end = first + 1;
}

bool CSongOverview::FillColumn(const uint8_t* spectrumRecords, const uint8_t* histogramRecords, int32_t count,
                               int32_t column, void*) {
    if (column < 0 || column >= kColumns || count < 1 || !spectrumRecords || !histogramRecords) return false;
    const double rate = mSong && mSong->mSampleRate > 0.0 ? mSong->mSampleRate : 44100.0;
    const double m = static_cast<double>(count);

    float level[16];
    for (int32_t k = 0; k < 16; ++k) {
        double sum = 0.0;
        for (int32_t r = 0; r < count; ++r) {
            const double v = SpectrumValue(spectrumRecords, r, k);
            sum += v * v;
        }
        // Root mean square of the band over the records, scaled by the square root of 44100 /
        // rate.
        level[k] = static_cast<float>(std::sqrt(44100.0 / (m * rate) * sum));
    }
    uint32_t v[8];
    for (int32_t b = 0; b < 8; ++b) {
        const float mean = (level[b] + level[b + 8]) * 0.5f;
        const float value = 200.0f * mean * mean;
        // Capped before the conversion, as a float too large for the integer has no defined
        // result. A mean of 1.0 gives 200; from about 1.13 on it is 255.
        v[b] = value >= 255.0f ? 255u : static_cast<uint32_t>(std::max(0.0f, value));
    }
    const float low = 0.003f * v[0] + 0.002f * v[1] + 0.001f * v[2];
    const float mid = 0.002f * v[2] + 0.003f * v[3] + 0.002f * v[4];
    const float high = 0.001f * v[4] + 0.002f * v[5] + 0.003f * v[6] + 0.004f * v[7];

    float cells[kColumnBytes] = {};
    for (int32_t r = 0; r < count; ++r)
        for (int32_t half = 0; half < 2; ++half)
            for (int32_t bin = 0; bin < kBins; ++bin)
                cells[mBinMap[static_cast<size_t>(bin)]] += HistogramCount(histogramRecords, r, half, bin);

    // At 44100 Hz and one record the scale is 16 / 72, so a cell sum of 576 gives index 128, whose
    // brightness is 1.0.
    const float scale = static_cast<float>(705600.0 / (m * rate * 72.0));
    const float a = 2.0f * low + 0.2f, b = 2.0f * mid + 0.2f, c = 2.0f * high + 0.2f;
    uint8_t bytes[kColumnBytes];
    for (int32_t i = 0; i < kColumnBytes; ++i) {
        const uint32_t index = std::min<uint32_t>(static_cast<uint16_t>(cells[i] * scale + 0.5f), 511);
        const float e = Brightness()[index] * 256.0f;
        auto channel = [&](float tint) {
            const int32_t value = static_cast<int32_t>(std::min(e * tint, 255.0f));
            // Adds a third of a level to every second cell in a checkerboard over cells and
            // columns: 40 gives level 0 without it and 57 / 51 = 1 with it. The highest sum, 255 +
            // 17, still gives level 5.
            const int32_t dither = ((i ^ column) & 1) ? 17 : 0;
            return (value + dither) / 51;
        };
        int32_t byte = 36 * channel(a) + 6 * channel(b) + channel(c);
        // Three levels of 0 to 5 make at most 215, so the mark 223 cannot be mistaken for a
        // computed colour.
        if (i == kColumnBytes / 2 && byte < 3) byte = kDarkCentre;
        bytes[i] = static_cast<uint8_t>(byte);
    }
    CLockGuard guard(mLock);
    bool changed = false;
    // Has to come before SetColumn, which overwrites the held bytes being compared.
    if (DiffersFrom(bytes, column, kColumnBytes)) {
        mChanged = true;
        changed = true;
    }
    SetColumn(bytes, column, kColumnBytes);
    mFilled[static_cast<size_t>(column)] = 1;
    return changed;
}
