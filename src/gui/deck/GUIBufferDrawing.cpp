// CGUIBuffer's picture side: how one pixel column is made from the deck buffer's records, how the
// slicer, the cue points, the loop and the play marker are painted over it, and how the ring bitmap
// is brought up to date with as few columns as possible. Pixels are written straight into the ring
// bitmap's memory as opaque 0xFFRRGGBB.
#include "gui/deck/GUIBuffer.h"
#include "gui/deck/GUIBeatBuffer.h"

#include "core/Lock.h"
#include "deck/BeatGridHolder.h"
#include "deck/ScratchDynBuffer.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "media/BufferReader.h"
#include "media/SongInfo.h"
#include "media/SongMarker.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// One row per brightness step and one entry per colour level; each value is a single channel from
// 0 to 255. FillWaveformShadeTable has to run first, since ShadePixel takes a result of zero to
// mean an empty pixel.
uint32_t gWaveformShadeTable[kWaveformShadeRows][kWaveformShadeEntries];

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr uint32_t kBlankColour = 0x111111;
constexpr uint32_t kBlankHighlightColour = 0x300000;
constexpr uint32_t kDarkRed = 0x200000;
constexpr uint32_t kWhite = 0xFFFFFF;
// A speed below this (a deck pitched to a stand) is drawn at this speed: the column of a position
// stays finite.
constexpr double kMinimumSpeed = 1.0 / 64.0;
// Histogram counts at 44100 Hz and two steps a column are scaled by 8; other rates and zooms by as
// much as keeps the same brightness.
constexpr double kHistogramScaleBase = 705600.0;
// The colours of the six-bar style.
constexpr uint32_t kLowBarColour = 0xAA9988;
constexpr uint32_t kMidBarColour = 0x999999;
constexpr uint32_t kHighBarColour = 0x8899AA;
// The beat grid: beat lines brighten a column a quarter of the way to white, a bar's first beat half
// of it; a marker is an amber line with a flag at the strip's top edge, its widest row this many
// columns across on each side.
constexpr uint32_t kGridMarkerColour = 0xFFC400;
// Used twice: CollectGridLines widens the view by it so that a flag whose marker lies just outside
// is kept, and DrawGridLines takes the flag's height from it.
constexpr int32_t kGridFlagReach = 6;
// More grid lines than this in one view (a grid of absurd tempo) are not drawn.
constexpr size_t kMostGridLines = 4096;

// Slicer colour indexes (the order CGUIBuffer loads them in).
enum SlicerColour : int32_t {
    kSliceStandard = 0,
    kSliceLoop,
    kSliceFollow,
    kDomainOdd,
    kDomainEven,
    kDomainOddLooped,
    kDomainEvenLooped,
    kDomainOddFollow,
    kDomainEvenFollow,
    kEndingsStandard,
    kEndingsLoop,
    kSlicerPlayhead,
    kGhostStandard,
    kGhostLoop
};

uint32_t Channel(uint32_t colour, int shift) { return (colour >> shift) & 0xFF; }
// The top byte stays zero, so a result needs kOpaque before it is stored. Each argument must be at
// most 255, or it would spill into the next channel.
uint32_t Rgb(uint32_t red, uint32_t green, uint32_t blue) { return (red << 16) | (green << 8) | blue; }

// Each channel through f.
template <typename F>
uint32_t PerChannel(uint32_t colour, F f) {
    return Rgb(f(Channel(colour, 16)), f(Channel(colour, 8)), f(Channel(colour, 0)));
}
template <typename F>
uint32_t PerChannel2(uint32_t a, uint32_t b, F f) {
    return Rgb(f(Channel(a, 16), Channel(b, 16)), f(Channel(a, 8), Channel(b, 8)), f(Channel(a, 0), Channel(b, 0)));
}

int32_t ClampColumn(double value) {
    // Infinity and NaN become column 0. The limit of 1e9 leaves room in an int32_t for the view
    // lengths that callers add or subtract afterwards. Truncation is towards zero, so -0.5 and 0.5
    // both give column 0.
    if (!std::isfinite(value)) return 0;
    constexpr double kLimit = 1.0e9;
    return static_cast<int32_t>(std::trunc(std::clamp(value, -kLimit, kLimit)));
}

// The level of one band for the colours: b = min(255, trunc(level^2 x 200)).
int32_t BandByte(double level) {
    const double value = level * level * 200.0;
    // Written as a negated comparison so that NaN also ends at 255 and never reaches the integer
    // cast. A level of 0.5 gives 50, a level of 1.0 gives 200, and from about 1.13 upwards the
    // byte stays at 255.
    if (!(value < 255.0)) return 255;
    return std::max(0, static_cast<int32_t>(std::trunc(value)));
}

// Maps 0.5 to 128 and anything from about 1.0 upwards to 255; negative values become 0.
int32_t ColourByte(float value) {
    const float scaled = value * 256.0f;
    if (!(scaled < 255.0f)) return 255;
    return std::max(0, static_cast<int32_t>(std::trunc(scaled)));
}

}  // namespace

void FillWaveformShadeTable() {
    static bool filled = false;
    if (filled) return;
    filled = true;
    for (int32_t r = 0; r < kWaveformShadeRows; ++r) {
        // Row 0 gets the factor 0, so all its entries are 0. The small exponent lifts faint rows:
        // row 1 already has a factor of about 0.344, which makes its entry 0 equal to trunc(50 x
        // 0.344) = 17. A zero shade therefore occurs in row 0 alone.
        const double x = std::pow(r / 128.0, 0.22);
        for (int32_t i = 0; i < kWaveformShadeEntries; ++i)
            gWaveformShadeTable[r][i] =
                static_cast<uint32_t>(std::min(255.0, std::trunc((2.0 * i + 50.0) * x)));
    }
}

// ---- Column numbers ----

int32_t CGUIBuffer::ColumnOf(double frames, int32_t framesPerBlock, int32_t recordsPerBlock, int32_t zoom,
                             double speed) {
    if (framesPerBlock <= 0 || recordsPerBlock <= 0 || zoom <= 0) return 0;
    // With 1000 frames and 10 records per block, zoom 2 and speed 1, frame 4000 is record 40 and
    // so column 20. Doubling the speed packs twice as many records into a column and gives column
    // 10.
    const double s = std::isfinite(speed) ? std::max(speed, kMinimumSpeed) : 1.0;
    return ClampColumn(frames * recordsPerBlock / (double(framesPerBlock) * zoom * s));
}

int32_t CGUIBuffer::MarkerColumnOf(double frames, int32_t framesPerBlock, int32_t recordsPerBlock,
                                   double recordsPerColumn) {
    if (framesPerBlock <= 0 || recordsPerBlock <= 0 || !(recordsPerColumn > 0.0) || !std::isfinite(frames)) return 0;
    // The position is first turned into a step index and then divided, so a marker belongs to the
    // column of its step. ColumnOf divides the frame position directly.
    const auto steps = static_cast<double>(CGUIBeatBuffer::StepIndexOf(frames, framesPerBlock, recordsPerBlock));
    return ClampColumn(steps / recordsPerColumn);
}

// The step records covered by one column: column i spans [i x, (i + 1) x) for this x. It applies
// the same minimum speed as ColumnOf, which keeps the content of a column and the column of a
// position in agreement.
double CGUIBuffer::RecordsPerColumn() const { return mZoom * std::max(mSpeedFactor, kMinimumSpeed); }

int32_t CGUIBuffer::Column(double frames, double speed) const {
    if (!mBuffer) return 0;
    return ColumnOf(frames, mBuffer->GetFramesPerBlock(), mBuffer->GetRecordsPerBlock(), mZoom, speed);
}

// The acquire load makes what the loading side stored before its release of the flag visible here;
// SongRate relies on this for the sample rate.
bool CGUIBuffer::StreamRead() const { return mSong && mSong->mStreamReady.load(std::memory_order_acquire); }

double CGUIBuffer::SongRate() const {
    // The rate is written before the stream is marked ready.
    return StreamRead() && mSong->mSampleRate > 0.0 ? mSong->mSampleRate : 44100.0;
}

bool CGUIBuffer::ReaderLooping() const { return mReader && mReader->mLoopOn.load(std::memory_order_relaxed); }

// Length runs along the track and counts columns; Depth runs across it and counts the pixels of
// one column. The bitmap's width and height swap roles with the orientation, and both functions
// give 0 without a bitmap.
int32_t CGUIBuffer::Length() const {
    if (!mRingBitmap) return 0;
    return mHorizontal ? mRingBitmap->Width() : mRingBitmap->Height();
}

int32_t CGUIBuffer::Depth() const {
    if (!mRingBitmap) return 0;
    return mHorizontal ? mRingBitmap->Height() : mRingBitmap->Width();
}

bool CGUIBuffer::ColumnPixels(int32_t c, uint32_t*& first, ptrdiff_t& step) const {
    const int32_t length = Length();
    if (!mRingBitmap || !mRingBitmap->mPixels || length <= 0) return false;
    // Column numbers are unbounded and may be negative, so the remainder is brought back into
    // range: with a length of 100, columns -3, 97 and 197 share ring place 97. Two columns a whole
    // length apart overwrite each other, which is why callers clip to the view first.
    const int32_t ring = ((c % length) + length) % length;
    const ptrdiff_t stride = mRingBitmap->mStride;
    if (mHorizontal) {
        first = mRingBitmap->mPixels + ring;
        // In a horizontal waveform the next pixel of a column is one bitmap row further on; in a
        // vertical one the column is a row and its pixels are adjacent.
        step = stride;
    } else {
        first = mRingBitmap->mPixels + ring * stride;
        step = 1;
    }
    return true;
}

CGUIBuffer::ColumnStyle CGUIBuffer::CurrentStyle() const {
    ColumnStyle style;
    style.style = gWaveformStyle;
    style.colourMode = mColourMode;
    style.darkRed = gWaveformHighlightTint && mHighlighted;
    style.emptyColour = GetThemeColor(kRGBInfoDisplay) & 0xFFFFFF;
    return style;
}

// ---- The colouring of one column ----

bool CGUIBuffer::BuildHistogram(const DetailColumn* halves, size_t count, double w, double x, uint32_t scale,
                                uint16_t* histogram) {
    if (!halves || count == 0 || !histogram || !(x > 0.0) || !(w >= 0.0)) return false;
    // In half steps the column spans [d, f); halves[0] is half 2 trunc(w).
    const double d = 2.0 * w;
    const double e = std::floor(d);
    const double frac = d - e;
    const double f = 2.0 * (w + x);
    const double endFrac = f - std::floor(f);
    const int64_t n = static_cast<int64_t>(std::floor(frac + 2.0 * x));
    // For w = 1.25 and x = 1 the column spans half steps 2.5 to 4.5: frac and endFrac are 0.5, n
    // is 2, first is 0 and last is 2. It takes the later part of halves[0], all of halves[1] and
    // the early part of halves[2].
    const int64_t first = static_cast<int64_t>(e) - 2 * static_cast<int64_t>(std::trunc(w));
    const int64_t last = first + n;
    if (first < 0 || first >= static_cast<int64_t>(count) || last - 1 >= static_cast<int64_t>(count)) return false;

    uint16_t sums[kBins];
    const DetailColumn& head = halves[first];
    // A bin's count is indivisible: it belongs to the column if its position in the half lies at
    // or after the column's start. The tail uses the mirrored test, so a position exactly on a
    // boundary inside a half counts in both neighbouring columns instead of in neither.
    for (int32_t k = 0; k < kBins; ++k) sums[k] = frac <= head.positions[k] ? head.counts[k] : 0;
    for (int64_t j = first + 1; j < last; ++j)
        for (int32_t k = 0; k < kBins; ++k) sums[k] = static_cast<uint16_t>(sums[k] + halves[j].counts[k]);
    // When a column starts and ends within the same half, the head has already supplied its
    // counts, and adding a tail would count that half twice.
    if (last != first) {
        // The part of the last half before the column's end; a column ending exactly on a half's
        // start takes nothing of it.
        if (last < static_cast<int64_t>(count)) {
            const DetailColumn& tail = halves[last];
            for (int32_t k = 0; k < kBins; ++k)
                if (tail.positions[k] <= endFrac) sums[k] = static_cast<uint16_t>(sums[k] + tail.counts[k]);
        } else if (endFrac > 0.0) {
            return false;
        }
    }
    for (int32_t k = 0; k < kBins; ++k) histogram[k] = static_cast<uint16_t>(uint32_t(sums[k]) * scale);
    return true;
}

bool CGUIBuffer::BuildBandRecord(const StepRecord* steps, int32_t count, double w, double x, float* bands) {
    if (!steps || count <= 0 || !bands || !(x > 0.0) || !(w >= 0.0)) return false;
    const double fw = w - std::floor(w);
    const double fwx = (w + x) - std::floor(w + x);
    // m is the index, relative to steps[0], of the step in which the column ends. For w = 0.25 and
    // x = 1.5 the column ends at 1.75, so m is 1 and fwx is 0.75.
    const int32_t m = static_cast<int32_t>(std::floor(fw + x));
    // A span that ends exactly where step m starts takes nothing of it.
    if (m > count || (m == count && fwx > 0.0)) return false;
    for (int32_t b = 0; b < 2 * StepRecord::kBands; ++b) {
        // The sum takes the first step without the part before w, then every further step whole up
        // to m, and finally removes the part of step m after the end. In the example above this is
        // 0.75 of step 0 plus 1 - 0.25 = 0.75 of step 1, divided by x = 1.5. With m = 0 the two
        // corrections leave exactly x times step 0.
        double sum = steps[0].bands[b] * (1.0 - fw);
        for (int32_t j = 1; j < std::min(m + 1, count); ++j) sum += steps[j].bands[b];
        if (m < count) sum -= steps[m].bands[b] * (1.0 - fwx);
        const double mean = sum / x;
        // Rounding in the subtraction can leave a tiny negative mean, and NaN fails the comparison
        // as well; both become 0.
        bands[b] = mean > 0.0 ? static_cast<float>(mean) : 0.0f;
    }
    return true;
}

uint32_t CGUIBuffer::ShadePixel(int32_t average, int32_t red, int32_t green, int32_t blue, const ColumnStyle& style) {
    // Divides by 16 and rounds up, so an average of 1 to 16 selects row 1 and 17 selects row 2.
    // Even the faintest count stays visible, and an average of 0 alone selects row 0.
    const int32_t row = std::clamp((average + 15) >> 4, 0, kWaveformShadeRows - 1);
    const uint32_t* shades = gWaveformShadeTable[row];
    uint32_t pixel = 0;
    switch (style.colourMode) {
        // Modes 1 and 2 use fixed entries: the hue is constant and just the brightness follows the
        // average. The default mode takes the entries from the column's band levels.
        case 1:
            pixel = Rgb(shades[51], shades[51], shades[51]);
            break;
        case 2:
            pixel = Rgb(shades[255], shades[51], shades[102]);
            break;
        default:
            pixel = Rgb(shades[std::clamp(red, 0, 255)], shades[std::clamp(green, 0, 255)],
                        shades[std::clamp(blue, 0, 255)]);
            break;
    }
    // With the table filled, zero means row 0, so this is the background between and around the
    // waveform's peaks.
    if (pixel == 0) return style.darkRed ? kDarkRed : style.emptyColour;
    return pixel;
}

void CGUIBuffer::FillColumn(uint32_t* first, ptrdiff_t step, int32_t depth, const uint16_t* histogram,
                            const float* bands, const ColumnStyle& style) {
    if (!first || depth <= 0 || !bands) return;
    if (style.style == 1) {
        // Six stacked bars: low, mid and high of each channel, each pair growing away from the line
        // between its two slots.
        for (int32_t p = 0; p < depth; ++p) first[p * step] = kOpaque;
        // The depth is cut into six slots of h whole pixels, ordered low, mid, high with the two
        // channels side by side. A depth of 75 gives h = 12, and the 3 pixels left over stay
        // black.
        const float a = static_cast<float>(depth) / 6.0f;
        const int32_t h = static_cast<int32_t>(a);
        for (int32_t channel = 0; channel < 2; ++channel) {
            int32_t b[StepRecord::kBands];
            for (int32_t k = 0; k < StepRecord::kBands; ++k) b[k] = BandByte(bands[channel * StepRecord::kBands + k]);
            const float levels[3] = {0.003f * b[0] + 0.002f * b[1] + 0.001f * b[2],
                                     0.003f * b[3] + 0.002f * b[2] + 0.002f * b[4],
                                     0.001f * b[4] + 0.002f * b[5] + 0.003f * b[6] + 0.004f * b[7]};
            const uint32_t colours[3] = {kLowBarColour, kMidBarColour, kHighBarColour};
            for (int32_t bar = 0; bar < 3; ++bar) {
                // With the three low bands at 200 the level is 0.6 + 0.4 + 0.2 = 1.2, which for a
                // = 12 gives trunc(1.2 x 12 x 0.75) = 10 pixels. Loud input can exceed the slot;
                // the loop over h keeps the bar from running into its neighbour.
                const int32_t length = static_cast<int32_t>(levels[bar] * a * 0.75f);
                const int32_t slot = 2 * bar + channel;
                for (int32_t i = 0; i < h; ++i) {
                    // Channel 0 fills its slot from the far end backwards and channel 1 from the
                    // near end forwards, so the pair meets in the middle. Because of the <= the
                    // second channel lights its first pixel even in silence.
                    const bool lit = channel == 0 ? i >= h - length : i <= length;
                    if (lit) first[(slot * h + i) * step] |= colours[bar];
                }
            }
        }
        return;
    }
    if (!histogram) return;
    // Both channels are averaged here, so the whole column has one colour: low bands feed red,
    // middle bands green and high bands blue. Bands 2 and 4 count towards two colours, which
    // softens the change from one to the next.
    int32_t b[StepRecord::kBands];
    for (int32_t k = 0; k < StepRecord::kBands; ++k)
        b[k] = BandByte((double(bands[k]) + double(bands[StepRecord::kBands + k])) * 0.5);
    const float red = 0.003f * b[0] + 0.002f * b[1] + 0.001f * b[2];
    const float green = 0.002f * b[2] + 0.003f * b[3] + 0.002f * b[4];
    const float blue = 0.001f * b[4] + 0.002f * b[5] + 0.003f * b[6] + 0.004f * b[7];
    const int32_t r = ColourByte(red), g = ColourByte(green), bl = ColourByte(blue);

    // The bins spread over the whole depth of the column, whatever the height the window gives the
    // waveform: pixel p shows the mean of the bins that fall on it (at least one). At the waveform's
    // natural depth (72 / bins per pixel) that is one group of bins per pixel.
    for (int32_t p = 0; p < depth; ++p) {
        // With 72 bins and a depth of 50, pixel 1 covers bin 1 alone and pixel 2 covers bins 2 and
        // 3. With a depth above 72 the range would sometimes be empty, so `to` is forced past
        // `from`; this repeats a bin and also keeps the division below from dividing by zero.
        const int32_t from = p * kBins / depth;
        const int32_t to = std::max(from + 1, (p + 1) * kBins / depth);
        uint16_t sum = 0;
        for (int32_t k = from; k < to; ++k) sum = static_cast<uint16_t>(sum + histogram[k]);
        first[p * step] = kOpaque | ShadePixel(sum / (to - from), r, g, bl, style);
    }
}

// The plain average of the two colours for each channel, so 0x40 under 0xFF becomes 0x9F. The
// result carries no opaque byte; callers add it.
uint32_t CGUIBuffer::TintPixel(uint32_t pixel, uint32_t colour) {
    return PerChannel2(pixel, colour, [](uint32_t p, uint32_t c) { return (c + p) >> 1; });
}

// Only channels that are exactly 0 take half of the colour; the others keep their value, so the
// waveform stays readable. A pixel 0x800000 filled with 0x406080 becomes 0x803040.
uint32_t CGUIBuffer::DomainFillPixel(uint32_t pixel, uint32_t colour) {
    return PerChannel2(pixel, colour, [](uint32_t p, uint32_t c) { return p == 0 ? c >> 1 : p; });
}

void CGUIBuffer::DrawMarkerShape(uint32_t* first, ptrdiff_t step, int32_t depth, uint32_t colour, int32_t k,
                                 bool blend) {
    // k is twice the distance in columns from the marker, so the shape narrows by two pixels a
    // column. At k = 0 it has 11 solid pixels and 5 of edge, at k = 10 it has 1 and 5, at k = 14
    // just 2 of edge, and from k = 16 nothing.
    const int32_t reach = 16 - k;
    if (!first || depth <= 0 || reach <= 0) return;
    const int32_t solid = std::max(0, 11 - k);
    const int32_t tail = std::min(5, reach - solid);
    const uint32_t c = colour & 0xFFFFFF;
    auto put = [&](int32_t index, int32_t entry) {
        // In a shallow column the shape can be longer than the depth. Pixels outside are dropped
        // here, and where the shapes of both ends overlap the second one wins.
        if (index < 0 || index >= depth) return;
        uint32_t& pixel = first[index * step];
        const uint32_t under = pixel & 0xFFFFFF;
        uint32_t value = 0;
        switch (entry) {
            case -1:  // the solid part
                value = blend ? PerChannel2(c, under, [](uint32_t a, uint32_t p) { return (a * 128 + p * 127) >> 8; })
                              : c;
                pixel = kOpaque | value;
                return;
            // Entries 0 to 4 form the edge from the inside out: the colour at seven eighths, at
            // half, black, then the pixel underneath at half and at seven eighths. This gives a
            // dark outline that fades into the waveform.
            case 0:
                value = PerChannel(c, [](uint32_t v) { return v - (v >> 3); });
                break;
            case 1:
                value = PerChannel(c, [](uint32_t v) { return v >> 1; });
                break;
            case 2:
                value = 0;
                break;
            case 3:
                value = PerChannel(under, [](uint32_t v) { return v >> 1; });
                break;
            default:
                value = PerChannel(under, [](uint32_t v) { return v - (v >> 3); });
                break;
        }
        if (blend) value = TintPixel(value, under);
        pixel = kOpaque | value;
    };
    // The same shape is painted at both ends of the column, the second one mirrored, so each
    // marker shows as two triangles pointing inwards.
    for (int32_t end = 0; end < 2; ++end) {
        auto index = [&](int32_t j) { return end == 0 ? j : depth - 1 - j; };
        for (int32_t j = 0; j < solid; ++j) put(index(j), -1);
        // The last `tail` entries of the five.
        for (int32_t t = 0; t < tail; ++t) put(index(solid + t), 5 - tail + t);
    }
}

// ---- Columns of the ring bitmap ----

void CGUIBuffer::DrawBlankColumn(uint32_t* first, ptrdiff_t step) const {
    const uint32_t colour = kOpaque | (gWaveformHighlightTint && mHighlighted ? kBlankHighlightColour : kBlankColour);
    const int32_t depth = Depth();
    for (int32_t p = 0; p < depth; ++p) first[p * step] = colour;
}

void CGUIBuffer::FillWholeColumn(int32_t c, uint32_t colour) {
    uint32_t* first = nullptr;
    ptrdiff_t step = 0;
    if (!ColumnPixels(c, first, step)) return;
    const int32_t depth = Depth();
    for (int32_t p = 0; p < depth; ++p) first[p * step] = kOpaque | (colour & 0xFFFFFF);
}

// Tinting is not repeatable: black tinted with 0xFF gives 127, and tinting again gives 191. A
// column must be drawn afresh before it is tinted anew, which the redraw functions do through
// DrawColumn.
void CGUIBuffer::TintColumn(int32_t c, uint32_t colour) {
    uint32_t* first = nullptr;
    ptrdiff_t step = 0;
    if (!ColumnPixels(c, first, step)) return;
    const int32_t depth = Depth();
    for (int32_t p = 0; p < depth; ++p) first[p * step] = kOpaque | TintPixel(first[p * step], colour);
}

void CGUIBuffer::DomainFillColumn(int32_t c, uint32_t colour) {
    uint32_t* first = nullptr;
    ptrdiff_t step = 0;
    if (!ColumnPixels(c, first, step)) return;
    const int32_t depth = Depth();
    for (int32_t p = 0; p < depth; ++p) first[p * step] = kOpaque | DomainFillPixel(first[p * step] & 0xFFFFFF, colour);
}

// Slicer times are in seconds; they become frames through the song's rate and then columns at the
// current speed, so they must be worked out again after a change of zoom or speed.
int32_t CGUIBuffer::SlicerColumn(double seconds) const { return Column(seconds * SongRate(), mSpeedFactor); }

uint32_t CGUIBuffer::SliceColour() const {
    if (mSlicer.looped) return mSlicerColours[kSliceLoop];
    if (mSlicer.follow) return mSlicerColours[kSliceFollow];
    return mSlicerColours[kSliceStandard];
}

uint32_t CGUIBuffer::DomainColour(int32_t i, int32_t domainStart, int32_t domainEnd) const {
    const double width = (domainEnd - domainStart) * 0.125;
    // The domain is split into eight equal slices. For a domain from column 0 to 80 each is 10
    // wide, and column 25 lies in slice 2. Slices count from 0 here, so an even number takes a
    // colour with Odd in its name. A looped slicer takes precedence over a following one.
    const int64_t slice = width > 0.0 ? static_cast<int64_t>(std::floor((i - domainStart) / width)) : 0;
    const bool even = slice % 2 == 0;
    if (mSlicer.looped) return mSlicerColours[even ? kDomainOddLooped : kDomainEvenLooped];
    if (mSlicer.follow) return mSlicerColours[even ? kDomainOddFollow : kDomainEvenFollow];
    return mSlicerColours[even ? kDomainOdd : kDomainEven];
}

void CGUIBuffer::DrawMarkers(int32_t i, uint32_t* first, ptrdiff_t step) {
    // Until the stream is ready the marker columns rest on the fallback rate of 44100 Hz and could
    // be in the wrong place.
    if (!StreamRead()) return;
    const int32_t depth = Depth();
    for (int32_t index : mMarkerOrder) {
        const MarkerRecord& marker = mMarkers[index];
        if (marker.kind == kNoMarker || marker.position < 0) continue;
        const int32_t column = marker.column;
        // Doubled because DrawMarkerShape measures k in steps of half a column.
        const int32_t k = std::abs(2 * (column - i));
        const uint32_t colour = static_cast<uint32_t>(marker.colour);
        if (marker.kind == kCueMarker) {
            // A cue paints on both sides of its column. The end markers below paint one side each:
            // an end after its cue covers the columns up to it, and an end at or before its cue
            // covers the columns from it onwards, so the shape points into the region.
            if (i - kMarkerReach < column && column < i + kMarkerReach)
                DrawMarkerShape(first, step, depth, colour, k, false);
        } else if ((marker.kind == kEndAfterCue && i <= column && column < i + kMarkerReach) ||
                   (marker.kind == kEndAtOrBeforeCue && column <= i && i < column + kMarkerReach)) {
            // The end's own column is painted in black, which gives the half shape a sharp edge.
            // Records that are not solid are blended, so the waveform shows through them.
            DrawMarkerShape(first, step, depth, k == 0 ? 0 : colour, k, !marker.solid);
        }
    }
    // Painted after the ordered markers, so it lies on top of any cue in the same place. A deck
    // cue at 0 ms is not shown.
    if (mDeckCueMs > 0.0 && i - kMarkerReach < mDeckCueColumn && mDeckCueColumn < i + kMarkerReach)
        DrawMarkerShape(first, step, depth, kWhite, std::abs(2 * (mDeckCueColumn - i)), false);
}

void CGUIBuffer::DrawColumn(int32_t i, bool inFullRedraw) {
    uint32_t* first = nullptr;
    ptrdiff_t step = 0;
    if (!ColumnPixels(i, first, step)) return;
    const int32_t depth = Depth();
    const double x = RecordsPerColumn();
    const double w = i * x;
    const int64_t total = mBuffer ? mBuffer->GetTotalRecords() : 0;
    // Columns before the start or not wholly before the end of the track are blank for good, so
    // unlike undecoded ones they do not ask for a rebuild. A total of 0 means the length is not
    // known yet and goes to the other branch.
    if (total > 0 && (w < 0.0 || w + x >= double(total))) {
        DrawBlankColumn(first, step);
    } else {
        uint16_t histogram[kBins];
        float bands[2 * StepRecord::kBands];
        bool haveHistogram = false;
        bool haveBands = false;
        if (total > 0 && mBuffer) {
            const auto firstStep = static_cast<int64_t>(std::trunc(w));
            if (mColumnStyle.style == 0) {
                const int64_t end = std::min<int64_t>(static_cast<int64_t>(std::trunc(w + x + 2.0)), total);
                const std::vector<DetailColumn> halves = mBuffer->CopyDetailRecords(firstStep, end);
                haveHistogram = BuildHistogram(halves.data(), halves.size(), w, x, mHistogramScale, histogram);
            }
            // The end is exclusive and must include the step in which the column ends. For w = 2.5
            // and x = 1 the column ends at 3.5, so end is 4 and steps 2 and 3 are copied. The cap
            // at the total keeps the request within the track.
            const int64_t end = std::min<int64_t>(static_cast<int64_t>(std::trunc(w + x + 1.0)), total);
            if (end > firstStep) {
                if (mStepScratch.size() < static_cast<size_t>(end - firstStep))
                    mStepScratch.resize(static_cast<size_t>(end - firstStep));
                int32_t copied = 0;
                mBuffer->CopyStepRecords(firstStep, end, mStepScratch.data(), copied);
                haveBands = copied > 0 && BuildBandRecord(mStepScratch.data(), copied, w, x, bands);
            }
        }
        // Style 1 needs no histogram; the array is then uninitialised, and FillColumn returns from
        // its bar branch before it would read it.
        if (haveBands && (haveHistogram || mColumnStyle.style == 1)) {
            FillColumn(first, step, depth, histogram, bands, mColumnStyle);
        } else {
            // Not decoded yet: drawn again once it is.
            DrawBlankColumn(first, step);
            mNeedsRebuild = true;
        }
        if (mSlicer.on) {
            const int32_t d = SlicerColumn(mSlicer.domainStart), de = SlicerColumn(mSlicer.domainEnd);
            const int32_t s = SlicerColumn(mSlicer.sliceStart), se = SlicerColumn(mSlicer.sliceEnd);
            const bool inSlice = s <= i && i < se;
            const bool inDomain = d <= i && i < de;
            // The current slice takes precedence over the domain's alternating colours. A slice
            // reaching outside the domain is tinted in partial redraws but left plain in a full
            // one.
            if (inSlice && (inDomain || !inFullRedraw))
                TintColumn(i, SliceColour());
            else if (inDomain)
                DomainFillColumn(i, DomainColour(i, d, de));
        }
        // Grid lines come after the slicer colours because they brighten whatever is there, and
        // before the markers so that these stay on top.
        DrawGridLines(i, first, step);
    }
    DrawMarkers(i, first, step);
    // A full redraw leaves the loop to FullRedraw, which tints the region itself because a loop
    // point being edited may differ from the stored column. Tinting here as well would apply the
    // colour twice.
    if (!inFullRedraw && mLoopInColumn < mLoopOutColumn && mLoopInColumn <= i && i <= mLoopOutColumn)
        TintColumn(i, mLoopActive ? mLoopOnColour : mLoopOffColour);
}

void CGUIBuffer::DrawPlayMarker(int32_t playColumn, int32_t viewStart) {
    const int32_t length = Length();
    const uint32_t colours[3] = {0, kWhite, 0};
    for (int32_t j = 0; j < 3; ++j) {
        const int32_t c = playColumn - 1 + j;
        // The black edges can lie just outside the view even when the white line is inside.
        // Without this check such a column would wrap round the ring and overwrite the opposite
        // end of the view.
        if (c >= viewStart && c - viewStart < length) FillWholeColumn(c, colours[j]);
    }
}

int32_t CGUIBuffer::RedrawTarget(int32_t playColumn) const {
    const bool in = mLoopInEditHighlight, out = mLoopOutEditHighlight;
    // While a loop point is being edited the view centres on it instead of on the play position.
    // If both are being edited, the one adjusted last decides.
    if (out && (!in || mLastAdjustedIsOut)) return mLoopOutColumn;
    if (in) return mLoopInColumn;
    return playColumn;
}

bool CGUIBuffer::InView(int32_t c, int32_t target) const {
    const int32_t length = Length();
    // For an odd length this differs from target - length / 2 by one: a length of 101 and target
    // 500 give 449 to 549, which is exactly 101 columns. The redraw functions use the same
    // expression, so they must change together.
    const int32_t start = target + length / 2 - length;
    return c >= start && c < start + length;
}

void CGUIBuffer::RefreshMarkers() {
    for (MarkerRecord& marker : mMarkers) marker = MarkerRecord();
    mDeckCueMs = mReader ? mReader->mCuePointMs.load(std::memory_order_relaxed) : 0.0;
    if (!mSong || !mBuffer) return;
    {
        // The song's records are copied under its marker lock; the columns are worked out and
        // sorted after it is released.
        CLockGuard records(mSong->GetMarkerLock());
        for (int32_t slot = 0; slot < kMarkerCount / 2; ++slot) {
            const CSongMarker* cue = mSong->GetCueRecord(slot);
            if (!cue || cue->mStart < 0) continue;
            mMarkers[slot] = MarkerRecord{cue->mStart, kCueMarker, 1, cue->mColour, 0};
            // A cue in slot n keeps its end in slot n of the second half. The kind records on
            // which side of the cue the end lies, as DrawMarkers needs it to choose the half to
            // paint.
            if (cue->mEnd >= 0)
                mMarkers[kMarkerCount / 2 + slot] =
                    MarkerRecord{cue->mEnd, cue->mEnd > cue->mStart ? kEndAfterCue : kEndAtOrBeforeCue, 0,
                                 cue->mColour, 0};
        }
    }
    const double rate = SongRate();
    const int32_t framesPerBlock = mBuffer->GetFramesPerBlock();
    const int32_t recordsPerBlock = mBuffer->GetRecordsPerBlock();
    const double x = RecordsPerColumn();
    for (MarkerRecord& marker : mMarkers)
        if (marker.position >= 0)
            marker.column = MarkerColumnOf(marker.position * rate / 1000.0, framesPerBlock, recordsPerBlock, x);
    mDeckCueColumn = MarkerColumnOf(mDeckCueMs * rate / 1000.0, framesPerBlock, recordsPerBlock, x);
    for (int32_t i = 0; i < kMarkerCount; ++i) mMarkerOrder[i] = i;
    // Unset markers go to the back and the others are ordered by time, so later ones paint over
    // earlier ones. The stable sort keeps a cue before an end at the same position, because cues
    // have the lower indexes.
    std::stable_sort(std::begin(mMarkerOrder), std::end(mMarkerOrder), [this](int32_t a, int32_t b) {
        const int32_t pa = mMarkers[a].position, pb = mMarkers[b].position;
        if (pa < 0 || pb < 0) return pa >= 0 && pb < 0;
        return pa < pb;
    });
}

// ---- The beat grid ----

double CGUIBuffer::SecondsOfColumn(int32_t c) const {
    if (!mBuffer || mBuffer->GetRecordsPerBlock() <= 0) return 0.0;
    const double framesPerRecord = double(mBuffer->GetFramesPerBlock()) / mBuffer->GetRecordsPerBlock();
    // The inverse of Column, apart from its truncation: column to records, records to frames,
    // frames to seconds.
    return c * RecordsPerColumn() * framesPerRecord / SongRate();
}

// Gathers the lines of one view in advance, so that DrawGridLines needs neither the beat grid nor
// its lock. The redraws call it before they take the deck buffer's lock, so the two locks are
// never held together here.
void CGUIBuffer::CollectGridLines(int32_t target) {
    mGridLines.clear();
    mGridMarkerColumns.clear();
    if (!mGridDrawn || !mSong || !mBuffer) return;
    const int32_t length = Length();
    const int32_t first = target + length / 2 - length, end = target + length / 2;
    CBeatGridHolder& holder = mSong->GetBeatGridHolder();
    CBeatGrid* page = holder.LockGridIfEnabled();
    // No page means there is nothing to unlock, hence the direct return; past this point the path
    // has to reach Unlock.
    if (!page) return;
    if (page->GetCount() > 0) {
        const double rate = SongRate();
        const double last = std::floor(page->PositionToBeat(SecondsOfColumn(end)));
        // Rounding up at the start and down at the end selects the whole beats within the view,
        // for example beats 13 to 17 for a view from 12.3 to 17.8.
        for (double beat = std::ceil(page->PositionToBeat(SecondsOfColumn(first)));
             beat <= last && mGridLines.size() < kMostGridLines; beat += 1.0) {
            const auto number = static_cast<int64_t>(beat);
            // Beats before the grid's zero are numbered downwards and keep the pattern of four: -4
            // starts a bar, -3 does not.
            const GridLineKind kind = ((number % 4) + 4) % 4 == 0 ? kBarLine : kBeatLine;
            mGridLines.push_back(GridLine{Column(page->BeatToPosition(beat) * rate, mSpeedFactor), kind});
        }
        if (mGridEditing) {
            for (int32_t m = 0; m < page->GetCount(); ++m) {
                const int32_t column = Column(page->GetMarker(m)->mSeconds * rate, mSpeedFactor);
                if (column > first - kGridFlagReach && column < end + kGridFlagReach)
                    mGridMarkerColumns.push_back(column);
            }
        }
    }
    holder.Unlock();
    // DrawGridLines finds its lines by binary search, so the columns must be in ascending order.
    std::stable_sort(mGridLines.begin(), mGridLines.end(),
                     [](const GridLine& a, const GridLine& b) { return a.column < b.column; });
}

void CGUIBuffer::DrawGridLines(int32_t i, uint32_t* first, ptrdiff_t step) const {
    const int32_t depth = Depth();
    GridLineKind kind = GridLineKind(0);
    const auto at = std::lower_bound(mGridLines.begin(), mGridLines.end(), i,
                                     [](const GridLine& line, int32_t column) { return line.column < column; });
    // In a view zoomed far out several beats can share a column; the highest kind among them
    // decides, and the column is brightened once.
    for (auto line = at; line != mGridLines.end() && line->column == i; ++line) kind = std::max(kind, line->kind);
    if (kind != 0) {
        const uint32_t shift = kind == kBarLine ? 1 : 2;
        for (int32_t p = 0; p < depth; ++p) {
            uint32_t& pixel = first[p * step];
            // Moves each channel towards white by a part of what is missing: 100 becomes 100 + 77
            // = 177 on a bar line and 100 + 38 = 138 on a beat line. It cannot exceed 255.
            pixel = kOpaque | PerChannel(pixel & 0xFFFFFF, [shift](uint32_t v) { return v + ((255 - v) >> shift); });
        }
    }
    for (int32_t column : mGridMarkerColumns) {
        const int32_t distance = std::abs(column - i);
        // The marker's own column is painted over its whole depth. Two columns away the flag is 4
        // pixels high, and from six columns on the value is zero or negative and the loop paints
        // nothing.
        const int32_t flag = distance == 0 ? depth : std::min(depth, kGridFlagReach - distance);
        for (int32_t p = 0; p < flag; ++p) first[p * step] = kOpaque | kGridMarkerColour;
    }
}

// ---- Redraws ----

void CGUIBuffer::PrepareRedraw() {
    // Style and scale are fixed once for each redraw, so all columns drawn in it match; each
    // redraw must call this before its first DrawColumn.
    mColumnStyle = CurrentStyle();
    const double x = RecordsPerColumn();
    mHistogramScale = StreamRead() ? static_cast<uint32_t>(std::lround(kHistogramScaleBase / (SongRate() * x))) : 1;
}

void CGUIBuffer::FullRedraw() {
    // Marker columns depend on zoom and speed and are worked out in full redraws alone; the
    // partial ones reuse them. The song and reader may be absent, but mBuffer must be set, since
    // its lock is taken below.
    RefreshMarkers();
    PrepareRedraw();
    const int32_t length = Length();
    const int32_t play = Column(mDisplayPosition, mSpeedFactor);
    const int32_t target = RedrawTarget(play);
    const int32_t start = target + length / 2 - length;
    const int32_t end = target + length / 2;
    // Reset before the columns are drawn, because DrawColumn raises it again for each column that
    // has no decoded data yet.
    mNeedsRebuild = !StreamRead();
    CollectGridLines(target);
    {
        CLockGuard guard(mBuffer->GetLock());
        for (int32_t i = start; i < end; ++i) DrawColumn(i, true);
    }
    if (mSlicer.on) {
        const int32_t d = SlicerColumn(mSlicer.domainStart), de = SlicerColumn(mSlicer.domainEnd);
        const uint32_t colour = mSlicerColours[mSlicer.looped ? kEndingsLoop : kEndingsStandard];
        // These three columns mark the ends of the domain. SliceRedraw keeps its slice ranges
        // clear of them, so they need no repainting when the slice moves on.
        for (int32_t c : {d, d + 1, de - 1})
            if (c >= start && c < end) FillWholeColumn(c, colour);
    }
    // The loop region; the point being edited follows the target.
    int32_t g = mLoopInColumn, f = mLoopOutColumn;
    if (mLoopOutEditHighlight && (!mLoopInEditHighlight || mLastAdjustedIsOut))
        f = target;
    else if (mLoopInEditHighlight)
        g = target;
    // An empty or reversed region is not tinted. The loop is clipped to the view, because a column
    // outside it would wrap round the ring and tint a visible one.
    if (g < f)
        for (int32_t c = std::max(g, start); c < std::min(end, f); ++c)
            TintColumn(c, mLoopActive ? mLoopOnColour : mLoopOffColour);
    if (start < play && play < end) DrawPlayMarker(play, start);
    mViewEnd = end;
    // Target and drawn column become equal, the starting point from which later scrolls measure
    // their distance.
    mTargetColumn = mDrawnColumn = target;
}

void CGUIBuffer::ScrollRedraw() {
    PrepareRedraw();
    const int32_t length = Length();
    const int32_t target = mTargetColumn;
    const int64_t d = int64_t(target) - mDrawnColumn;
    // The view has moved by at least its own length, so no column in the ring can be kept; a
    // rebuild is requested and the ring stays as it is.
    if (d >= length || d <= -length) {
        mNeedsRebuild = true;
        return;
    }
    const int32_t half = length / 2;
    CollectGridLines(target);
    {
        CLockGuard guard(mBuffer->GetLock());
        // With a length of 100 and a move from 500 to 503, columns 550 to 552 are drawn; they take
        // the ring places of 450 to 452, which have just left the view. A move backwards does the
        // same at the other end.
        if (d >= 1) {
            for (int32_t c = mDrawnColumn + half; c < target + half; ++c) DrawColumn(c, false);
        } else if (d < 0) {
            for (int32_t c = target + half - length; c < mDrawnColumn + half - length; ++c) DrawColumn(c, false);
        }
        // The columns under the old play marker.
        for (int32_t c = mDrawnColumn - 1; c <= mDrawnColumn + 1; ++c)
            if (InView(c, target)) DrawColumn(c, false);
    }
    // Drawn after the old marker's columns are restored, as a short move makes the two markers
    // overlap.
    DrawPlayMarker(Column(mDisplayPosition, mSpeedFactor), target + half - length);
    mViewEnd = target + half;
    mDrawnColumn = target;
}

void CGUIBuffer::SliceRedraw() {
    PrepareRedraw();
    const int32_t length = Length();
    const int32_t target = mTargetColumn;
    const int64_t moved = int64_t(target) - mDrawnColumn;
    if (moved >= length || moved <= -length) {
        mNeedsRebuild = true;
        return;
    }
    // The previous slice is needed as well as the current one: its columns still carry the tint
    // and have to be drawn again without it.
    int32_t p = SlicerColumn(mPreviousSliceStart), pe = SlicerColumn(mPreviousSliceEnd);
    int32_t s = SlicerColumn(mSlicer.sliceStart), se = SlicerColumn(mSlicer.sliceEnd);
    const int32_t d = SlicerColumn(mSlicer.domainStart), de = SlicerColumn(mSlicer.domainEnd);
    // The domain's ending columns stay as they are.
    if (s <= d + 1)
        s = d + 2;
    else if (p <= d + 1)
        p = d + 2;
    // For a domain from 100 to 180, a slice that starts at 100 is redrawn from 102 and one that
    // ends at 180 only up to 179, so columns 100, 101 and 179 survive.
    if (se >= de)
        se = de - 1;
    else if (pe >= de)
        pe = de - 1;
    const int32_t viewStart = target + length / 2 - length;
    const int32_t viewEnd = target + length / 2;
    CollectGridLines(target);
    {
        CLockGuard guard(mBuffer->GetLock());
        // The previous slice returns to the domain's colours, the current one takes the slice tint.
        if (p < de && pe > d)
            for (int32_t c = std::max(p, viewStart); c < std::min(pe, viewEnd); ++c) DrawColumn(c, false);
        if (s < de && se > d)
            for (int32_t c = std::max(s, viewStart); c < std::min(se, viewEnd); ++c) DrawColumn(c, false);
        for (int32_t c = mDrawnColumn - 1; c <= mDrawnColumn + 1; ++c)
            if (InView(c, target)) DrawColumn(c, false);
    }
    // ScrollRedraw takes the buffer's lock itself, so the guard's scope has ended before this
    // point. It also needs mDrawnColumn unchanged to know which columns are new.
    if (target != mDrawnColumn) {
        // The scroll draws the columns that entered the view and the play marker.
        ScrollRedraw();
        return;
    }
    DrawPlayMarker(Column(mDisplayPosition, mSpeedFactor), viewStart);
    mViewEnd = viewEnd;
}

// ---- To the screen ----

void CGUIBuffer::CopyToScreen() {
    const int32_t length = Length();
    if (!mRingBitmap || length <= 0) return;
    const CBigRect area = WaveformArea();
    PushClipRect(&area);
    // The ring place of the first visible column, where the picture has to be cut in two. With a
    // length of 100 and a view ending at 550 it is 50, the place of column 450. The second
    // remainder keeps it positive for views that end before the track's start.
    const int32_t split = ((mViewEnd % length) + length) % length;
    if (mHorizontal)
        mRingBitmap->BlitLeftPart(mRect.left, mRect.top, split);
    else
        mRingBitmap->BlitTopPart(mRect.left, mRect.top, split);
    PushClipRect(nullptr);
    AddDirtyRect(area);
}

void CGUIBuffer::DrawSlicerLines() {
    // The old columns are saved before they are overwritten, so the order of these four
    // assignments matters.
    mPreviousGhostColumn = mGhostColumn;
    mPreviousSlicerPlayColumn = mSlicerPlayColumn;
    mGhostColumn = SlicerColumn(mSlicer.ghost);
    mSlicerPlayColumn = SlicerColumn(mSlicer.play);
    const int32_t length = Length();
    const CBigRect area = WaveformArea();
    PushClipRect(&area);
    auto line = [&](int32_t column, uint32_t colour) {
        // Distance from the first visible column: with a view ending at 550 and a length of 100,
        // column 475 is drawn at offset 25. These lines go to the canvas and not into the ring, so
        // moving them does not require any column to be drawn again.
        const int32_t offset = column - (mViewEnd - length);
        if (offset < 0 || offset >= length) return;
        uint8_t rgb[3];
        ColorToRgbBytes(colour, rgb);
        SetDrawColor(rgb[0], rgb[1], rgb[2]);
        if (mHorizontal) {
            MoveDrawPosition(mRect.left + offset, area.top);
            DrawLineTo(mRect.left + offset, area.bottom - 1);
        } else {
            MoveDrawPosition(area.left, mRect.top + offset);
            DrawLineTo(area.right - 1, mRect.top + offset);
        }
    };
    line(mGhostColumn, mSlicerColours[mSlicer.looped ? kGhostLoop : kGhostStandard]);
    // Drawn second, so the playhead covers the ghost line when both fall on the same column.
    line(mSlicerPlayColumn, mSlicerColours[kSlicerPlayhead]);
    PushClipRect(nullptr);
}
