/*
 * Draws a whole song as a strip of coloured columns with minute ticks, the loop, the playhead and
 * cue markers, and turns mouse presses and slider moves into deck positions. Tick compares the
 * reader and the buffer with the values kept from earlier and asks for a full or a position-only
 * redraw; messages ask for one too. Draw uses up the collected bits: it computes missing overview
 * columns, repaints the lines concerned, lays the loop and markers over them and clears the bits.
 * The position stored by the last draw must survive until the next, which needs it to erase the
 * old playhead.
 */
#include "gui/deck/GUIBufferOverview.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "deck/ScratchDynBuffer.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/Canvas.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/LayoutManager.h"
#include "gui/panels/GUIKnob.h"
#include "media/BufferReader.h"
#include "media/SongInfo.h"
#include "media/SongMarker.h"
#include "metadata/SongOverview.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <vector>

// DrawStrip declares its copy with this class's Columns and hands it to
// CSongOverview::CopyColumns, so both names must mean one type.
static_assert(std::is_same_v<CGUIBufferOverview::Columns, CSongOverview::Columns>);
// The overview computes a column from the buffer's records as raw bytes of these sizes.
static_assert(sizeof(StepRecord) == 80 && sizeof(DetailColumn) == 432);

namespace {

// The constructor and destructor both walk this list, so the two stay in step. An id added here
// also needs a case in OnMessage, whose default ignores it.
constexpr int32_t kMessages[] = {kChangedOverview, kSongMarkerChanged, kChangedSongDeck, kTrackSearchSliderA,
                                 kTrackSearchSliderB};

// A position-only redraw repaints the lines closer than this to the playhead.
constexpr int32_t kPlayheadReach = 7;
// A tick line is this much lighter, in each channel.
constexpr uint32_t kTickLift = 68;

// The marker triangle: 13 lines along the strip, 12 pixels from the edge inward; 0 is the marker's
// colour, 255 leaves the pixel. Row 6 is the marker's position.
constexpr int32_t kMarkerRows = 13;
constexpr int32_t kMarkerDepth = 12;
// The blank last row gives the shape room to slide: DrawMarker mixes each row with the one before
// it, so a marker part way to the next line spills into row 12.
constexpr uint8_t kMarkerMask[kMarkerRows][kMarkerDepth] = {
    {64, 192, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {0, 0, 64, 192, 255, 255, 255, 255, 255, 255, 255, 255},
    {0, 0, 0, 0, 64, 192, 255, 255, 255, 255, 255, 255},
    {0, 0, 0, 0, 0, 0, 64, 192, 255, 255, 255, 255},
    {0, 0, 0, 0, 0, 0, 0, 0, 64, 192, 255, 255},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 192},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 192},
    {0, 0, 0, 0, 0, 0, 0, 0, 64, 192, 255, 255},
    {0, 0, 0, 0, 0, 0, 64, 192, 255, 255, 255, 255},
    {0, 0, 0, 0, 64, 192, 255, 255, 255, 255, 255, 255},
    {0, 0, 64, 192, 255, 255, 255, 255, 255, 255, 255, 255},
    {64, 192, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
    {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255},
};

uint32_t Channel(uint32_t colour, int shift) { return (colour >> shift) & 0xFF; }
uint32_t Rgb(uint32_t red, uint32_t green, uint32_t blue) { return (red << 16) | (green << 8) | blue; }

// Each channel raised toward white by w / 65535; w = 0 takes 1 from each channel above 0.
uint32_t Lighten(uint32_t colour, uint32_t w) {
    // The largest sum, 65535 * 255, fits in 32 bits. With w = 17476, the weight of a tick line, a
    // channel of 100 becomes (4456380 + 4805900) >> 16 = 141.
    auto lift = [w](uint32_t c) { return (w * 255 + (65535 - w) * c) >> 16; };
    return Rgb(lift(Channel(colour, 16)), lift(Channel(colour, 8)), lift(Channel(colour, 0)));
}

// Channels are averaged one by one, so that a carry from one cannot leak into its neighbour.
uint32_t Mean(uint32_t a, uint32_t b) {
    return Rgb((Channel(a, 16) + Channel(b, 16)) / 2, (Channel(a, 8) + Channel(b, 8)) / 2,
               (Channel(a, 0) + Channel(b, 0)) / 2);
}

// The pixel a part `g` of 255 of the way from the colour back to the pixel.
uint32_t Shade(uint32_t pixel, uint32_t colour, uint32_t g) {
    // The weights add up to 255 but the shift divides by 256, so results land slightly low: a
    // pixel channel of 200 with g = 255 gives 199.
    auto mix = [g](uint32_t p, uint32_t c) { return (g * p + (255 - g) * c) >> 8; };
    return Rgb(mix(Channel(pixel, 16), Channel(colour, 16)), mix(Channel(pixel, 8), Channel(colour, 8)),
               mix(Channel(pixel, 0), Channel(colour, 0)));
}

// The top byte is dropped because the colour arithmetic here works on 24 bits; Put and the
// blending loops set the top byte themselves when they write.
uint32_t Theme(int32_t row) { return GetThemeColor(row) & 0xFFFFFF; }

}  // namespace

// The pixels the strip writes: the element's own bitmap, or the draw target under the element, cut
// to the element and to the bitmap. Lines run along the strip, `across` over its depth.
struct CGUIBufferOverview::Surface {
    // On false the caller must not use the surface. Length and depth keep the element's full size
    // even when the bitmap cuts it, so a line stands for the same moment of the song however much
    // is visible.
    bool Open(CGUIBufferOverview& element) {
        const CGUIBitmap* target = element.GetPrivateBitmap() ? element.GetPrivateBitmap() : gDrawTarget;
        if (!target || !target->mPixels || !element.GetPixelBuffer(pixels, stride)) return false;
        const CBigRect& r = element.mRect;
        const int32_t width = r.right - r.left, height = r.bottom - r.top;
        // A private bitmap begins at the element's own corner, while the draw target needs the
        // element's offset. An element at left = -10, 100 wide, on a target 60 wide gets minX = 10
        // and maxX = 70.
        const int32_t originX = element.GetPrivateBitmap() ? 0 : r.left;
        const int32_t originY = element.GetPrivateBitmap() ? 0 : r.top;
        minX = std::max(0, -originX);
        minY = std::max(0, -originY);
        maxX = std::min(width, target->Width() - originX);
        maxY = std::min(height, target->Height() - originY);
        horizontal = element.mHorizontal;
        length = horizontal ? width : height;
        depth = horizontal ? height : width;
        return true;
    }
    // Coordinates count from the element's corner, and the stride is in pixels, not bytes.
    // Anything outside the cut returns null, which callers must test before writing.
    uint32_t* At(int32_t line, int32_t across) const {
        const int32_t x = horizontal ? line : across, y = horizontal ? across : line;
        if (x < minX || x >= maxX || y < minY || y >= maxY) return nullptr;
        return pixels + ptrdiff_t(y) * stride + x;
    }
    void Put(int32_t line, int32_t across, uint32_t colour) const {
        if (uint32_t* p = At(line, across)) *p = 0xFF000000u | colour;
    }

    uint32_t* pixels = nullptr;
    int32_t stride = 0;
    int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool horizontal = false;
    int32_t length = 0;
    int32_t depth = 0;
};

CGUIBufferOverview::CGUIBufferOverview() {
    CTask::SetName(u"CGUIBufferOverview");
    SetResizable(true, true);
    for (int32_t id : kMessages) SubscribeInternalMessage(id, this);
}

CGUIBufferOverview::~CGUIBufferOverview() {
    for (int32_t id : kMessages) UnsubscribeInternalMessage(id, this);
}

void CGUIBufferOverview::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                            const std::u16string_view* values) {
    ParseLayoutAttributes(count, names, values);
    CGUITaskElement::ApplyXmlAttributes(count, names, values);
    for (int32_t i = 0; i < count; ++i)
        if (names[i] == u"reverse") mReverse = IsTrueAttribute(values[i]);
}

// The strip runs along the longer side. Equal sides count as vertical, and Draw then paints no
// strip because it wants the length greater than the depth.
void CGUIBufferOverview::SetSize(int32_t width, int32_t height) {
    CGUITaskElement::SetSize(width, height);
    mHorizontal = height < width;
}

int32_t CGUIBufferOverview::GetLayoutWidth() {
    return mResizableH ? kLayoutMinimum : mRect.right - mRect.left;
}

int32_t CGUIBufferOverview::GetLayoutHeight() {
    return mResizableV ? kLayoutMinimum : mRect.bottom - mRect.top;
}

// Passing false lowers the flag but keeps mRedrawBits, so a redraw asked for earlier still has its
// full extent at the next Draw.
void CGUIBufferOverview::SetNeedsRedraw(bool needsRedraw) {
    if (needsRedraw)
        RequestRedraw(kRedrawAll);
    else
        SetRedrawFlag(false);
}

bool CGUIBufferOverview::HitTest(int32_t x, int32_t y) { return mTakesUpSpace && mRect.ContainsPoint(x, y); }

// Bits add up until Draw clears them, so a position-only request cannot narrow a full one that is
// still waiting.
void CGUIBufferOverview::RequestRedraw(int32_t bits) {
    mRedrawBits |= bits;
    SetRedrawFlag(true);
}

// The byte is a colour in base 6, red * 36 + green * 6 + blue, with steps of 51: 100 is digits 2,
// 4, 4 and gives 102, 204, 204. Byte 1 is made black, which DrawLine replaces with the background.
// From 216 up red exceeds 255 and the mask cuts it to 8 bits, so 216 gives red 50.
uint32_t CGUIBufferOverview::CellColour(uint8_t byte) {
    if (byte == 1) return 0;
    const uint32_t red = byte / 36 * 51, green = byte % 36 / 6 * 51, blue = byte % 6 * 51u;
    return ((red << 16) | (green << 8) | blue) & 0xFFFFFF;
}

// The offset is clamped, so a drag beyond either end stays at the song's start or end. On a strip
// of 600 lines, offset 150 is a quarter of the song. Without a song or a length the result is 0.
double CGUIBufferOverview::TimeOfPoint(int32_t x, int32_t y) {
    const int32_t length = mHorizontal ? mRect.right - mRect.left : mRect.bottom - mRect.top;
    if (length <= 0) return 0.0;
    const int32_t offset = std::clamp(mHorizontal ? x - mRect.left : y - mRect.top, 0, length);
    const CSongInfo* song = GetSong();
    return song ? static_cast<double>(offset) / length * song->GetLengthMs() : 0.0;
}

// Mouse moves pass slipFollows as true and the track search sliders pass false, which leaves the
// slip position alone. The sync must follow SetPositionMs, and the lock is released before the
// redraw is requested.
void CGUIBufferOverview::MoveDeckTo(double ms, bool slipFollows) {
    CTurntableDecoder* decoder = GetDecoder();
    if (!decoder) return;
    {
        // The slip shadow is rebased under the engine's lock, with the position it was moved to.
        CLockGuard guard(decoder->mLock);
        decoder->SetPositionMs(ms, false);
        if (slipFollows) decoder->SyncSlipPosition();
    }
    RequestRedraw(kRedrawPosition);
}

// A press acts as the first step of a drag. Only the press is tested against the rectangle; later
// drag points may lie outside it and are clamped by TimeOfPoint.
bool CGUIBufferOverview::OnMouseDown(int32_t x, int32_t y, uint16_t) {
    if (mRect.ContainsPoint(x, y)) OnMouseDrag(x, y);
    return false;
}

bool CGUIBufferOverview::OnMouseDrag(int32_t x, int32_t y) {
    if (mClickable && GetDecoder() && GetSong()) MoveDeckTo(TimeOfPoint(x, y), true);
    return false;
}

// A missing layout manager, or an element that is absent or no knob, reads as 0 and so falls under
// the rest test, leaving the deck where it is.
void CGUIBufferOverview::TrackSearch(std::u16string_view slider) {
    auto* knob = gLayoutManager ? dynamic_cast<CGUIKnob*>(gLayoutManager->FindElement(slider)) : nullptr;
    const double v = knob ? knob->GetScaledValue() : 0.0;
    const CTurntableDecoder* decoder = GetDecoder();
    const CSongInfo* song = GetSong();
    // A slider's lowest values are its rest; the sample-player slots have no track search.
    if (!decoder || !song || v <= 2.0 || decoder->mPlayerKind != CTurntableDecoder::kDeckPlayer) return;
    // Slider values 5 to 122 span the song: 63.5 gives 58.5 / 117 = 0.5, the middle. Values above
    // 2 and up to 5 go to the start, and those beyond 122 stop at the end.
    const double fraction = std::min(1.0, (std::max(v, 5.0) - 5.0) / 117.0);
    MoveDeckTo(fraction * song->GetLengthMs(), false);
}

bool CGUIBufferOverview::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    switch (id) {
        case kSongMarkerChanged: {
            // Marker editors announce on control threads too: only a flag for the next tick is set,
            // and the song is compared, never used.
            const intptr_t song = mShownSong.load(std::memory_order_relaxed);
            // The song may arrive in either parameter. Zero means Tick has stored no song, so
            // there is nothing to match.
            if (!song || (p != song && q != song)) return false;
            mMarkersChanged.store(true, std::memory_order_relaxed);
            return true;
        }
        case kChangedSongDeck:
            if (p != mDeckId) return false;
            // The columns marked as done belonged to the previous song; clearing the marks lets
            // FillOverviewColumns try each of them again.
            mFilled.fill(0);
            break;
        case kChangedOverview: {
            const CSongOverview* overview = mPlayerManager ? mPlayerManager->GetOverview(mDeckId) : nullptr;
            if (!overview || p != reinterpret_cast<intptr_t>(overview)) return false;
            break;
        }
        case kTrackSearchSliderA:
            // The slider cases return false without a full redraw, since MoveDeckTo has already
            // asked for the position redraw that is enough here.
            if (mDeckId == 0) TrackSearch(u"Track Search Slider A");
            return false;
        case kTrackSearchSliderB:
            if (mDeckId == 1) TrackSearch(u"Track Search Slider B");
            return false;
        default:
            return false;
    }
    RequestRedraw(kRedrawAll);
    return true;
}

void CGUIBufferOverview::Tick() {
    // Stored ahead of the early returns below, so that OnMessage compares against the current song
    // even while a redraw is pending.
    mShownSong.store(reinterpret_cast<intptr_t>(GetSong()), std::memory_order_relaxed);
    // The exchange reads and clears in one step, so a marker change announced meanwhile is kept
    // for the next tick instead of being overwritten.
    if (mMarkersChanged.exchange(false, std::memory_order_relaxed)) RequestRedraw(kRedrawAll);
    // With a redraw already waiting, the comparisons are put off. The remembered values stay
    // untouched, so a later tick still sees the difference.
    if (RedrawFlag()) return;
    if (CBufferReader* reader = GetBufferReader()) {
        const bool recording = reader->mAutoLoopPending.load(std::memory_order_relaxed);
        const bool looping = reader->mLoopOn.load(std::memory_order_relaxed);
        const double start = reader->mLoopInFrames.load(std::memory_order_relaxed);
        const double end = reader->mLoopOutFrames.load(std::memory_order_relaxed);
        const double cue = reader->mCuePointMs.load(std::memory_order_relaxed);
        // mCueSeen makes the first reading count as a change, even if its values happen to equal
        // those the members started with.
        if (!mCueSeen || recording != mLoopRecording || looping != mLooping || start != mLoopStart ||
            end != mLoopEnd || cue != mCuePosition) {
            mLoopRecording = recording;
            mLooping = looping;
            mLoopStart = start;
            mLoopEnd = end;
            mCuePosition = cue;
            mCueSeen = true;
            RequestRedraw(kRedrawAll);
            return;
        }
        // mPlayPosition is deliberately not updated here: DrawStrip still needs the old value to
        // repaint the lines under the old playhead, and stores the new one itself.
        if (reader->GetPlayPosition() != mPlayPosition) {
            RequestRedraw(kRedrawPosition);
            return;
        }
    }
    CScratchDynBuffer* buffer = mPlayerManager ? mPlayerManager->GetBuffer(mDeckId) : nullptr;
    if (!buffer) return;
    const int32_t length = buffer->GetSongLength();
    if (length != mSongLength) {
        mSongLength = length;
        RequestRedraw(kRedrawAll);
        return;
    }
    int32_t first = 0, end = 0;
    // When the held blocks change, more columns may be computable; the redraw leads to
    // FillOverviewColumns.
    buffer->GetFilledRange(first, end);
    if (first == mBlockFirst && end == mBlockEnd) return;
    mBlockFirst = first;
    mBlockEnd = end;
    RequestRedraw(kRedrawAll);
}

// The result runs from 0 to length inclusive: the song's end gives length, one past the last line,
// which suits the exclusive end in TintLines. Half of the song on 600 lines gives 300. An unknown
// song length or a position that is not finite gives 0.
int32_t CGUIBufferOverview::LineOf(double frames, int32_t length) const {
    if (mSongLength <= 0 || !std::isfinite(frames)) return 0;
    const double fraction = std::clamp(frames / mSongLength, 0.0, 1.0);
    return static_cast<int32_t>(fraction * length);
}

// Computes the columns not yet done whose whole record range is held by the buffer. The others
// stay unmarked and are tried again at the next draw, so the strip fills as the song loads.
void CGUIBufferOverview::FillOverviewColumns(CScratchDynBuffer& buffer) {
    CSongOverview* overview = mPlayerManager ? mPlayerManager->GetOverview(mDeckId) : nullptr;
    const int32_t n = buffer.GetSongLength();
    const int32_t framesPerBlock = buffer.GetFramesPerBlock(), recordsPerBlock = buffer.GetRecordsPerBlock();
    if (!overview || n <= 0 || framesPerBlock <= 0 || recordsPerBlock <= 0) return;
    int32_t first = 0, end = 0;
    buffer.GetFilledRange(first, end);
    if (first == end) return;
    // Widened to 64 bits before multiplying, as block number times records per block could
    // overflow 32 bits.
    const int64_t heldFirst = int64_t(first) * recordsPerBlock, heldEnd = int64_t(end) * recordsPerBlock;
    std::vector<StepRecord> steps;
    for (int32_t i = 0; i < kColumns; ++i) {
        if (mFilled[static_cast<size_t>(i)]) continue;
        int32_t column = i, start = 0, stop = 0;
        // GetColumnRange gets the column by reference and may change it, hence the copy of i; a
        // negative value afterwards means the column is skipped.
        CSongOverview::GetColumnRange(column, start, stop, n, framesPerBlock, recordsPerBlock);
        if (column < 0 || start < heldFirst || stop > heldEnd) continue;
        const std::vector<DetailColumn> details = buffer.CopyDetailRecords(start, stop);
        steps.resize(static_cast<size_t>(stop - start));
        int32_t count = 0;
        buffer.CopyStepRecords(start, stop, steps.data(), count);
        // Each step record goes with two detail records. If either copy came back short,
        // FillColumn would read past the data, so the column is left for a later draw.
        if (count != stop - start || details.size() != 2 * static_cast<size_t>(count)) continue;
        // Marked before the result is known: a column that FillColumn reports as false is not
        // tried again until the deck's song changes.
        mFilled[static_cast<size_t>(i)] = 1;
        // Set directly because a draw is already under way. DrawStrip reads the bits after this
        // call, so even a position-only draw widens to the whole strip and shows the new column.
        if (overview->FillColumn(reinterpret_cast<const uint8_t*>(steps.data()),
                                 reinterpret_cast<const uint8_t*>(details.data()), count, i, nullptr))
            mRedrawBits |= kRedrawAll;
    }
}

// The lines a draw repaints: all of them, or those around the playhead drawn last and the one drawn
// now, so that a jump leaves neither a stale nor a missing playhead.
struct CGUIBufferOverview::Window {
    bool Covers(int32_t x) const {
        return all || std::abs(x - oldLine) < kPlayheadReach || std::abs(x - newLine) < kPlayheadReach;
    }
    bool all = true;
    int32_t oldLine = 0;
    int32_t newLine = 0;
};

// Repaints one line from scratch, background first and cells over it, which also wipes any tint or
// marker left there by an earlier draw.
void CGUIBufferOverview::DrawLine(const Surface& surface, int32_t x, const Columns* columns,
                                  double minutes) const {
    const int32_t length = surface.length, depth = surface.depth;
    // Lighter lines: the line before each minute, and the three before every fifth minute.
    const auto minuteAt = [&](int32_t line) { return static_cast<int64_t>(line * minutes / length); };
    const int64_t t = minuteAt(x);
    const bool tick = t / 5 < minuteAt(x + 3) / 5 || t < minuteAt(x + 1);
    const uint32_t blank = Theme(kRGBInfoDisplay);
    // The factor 257 stretches 0..255 to the 0..65535 that Lighten expects, as 255 * 257 = 65535.
    const uint32_t w = tick ? kTickLift * 257 : 0;
    for (int32_t across = 0; across < depth; ++across) surface.Put(x, across, blank + (tick ? kTickLift * 0x010101u : 0u));

    // The cells over the middle four fifths of the depth, blended between the two columns around
    // the line and the two cells around each pixel.
    const int32_t band = depth * 4 / 5, bandStart = (depth - band) / 2;
    const double cell = band / static_cast<double>(kCells);
    const double q = x * static_cast<double>(kColumns) / length;
    const auto a = static_cast<size_t>(std::floor(q)), b = static_cast<size_t>(std::ceil(q));
    const double s = q - std::floor(q);
    // The last lines, whose right-hand neighbour would be past the last column, have nothing to
    // blend with and show the background.
    const bool data = columns && b < static_cast<size_t>(kColumns);
    for (int32_t k = 0; k < band; ++k) {
        uint32_t colour = blank;
        if (data) {
            const double kv = k / cell;
            const auto c0 = static_cast<size_t>(std::floor(kv)), c1 = static_cast<size_t>(std::ceil(kv));
            // Pixels beyond the last cell's start have no second cell; stopping leaves them in the
            // background painted above.
            if (c1 >= static_cast<size_t>(kCells)) break;
            const double u = kv - std::floor(kv);
            const uint32_t a0 = CellColour((*columns)[a][c0]), a1 = CellColour((*columns)[a][c1]);
            const uint32_t b0 = CellColour((*columns)[b][c0]), b1 = CellColour((*columns)[b][c1]);
            auto blend = [&](int shift) {
                const double p0 = Channel(a0, shift), p1 = Channel(a1, shift);
                const double q0 = Channel(b0, shift), q1 = Channel(b1, shift);
                // Bilinear blend, s between the columns and u between the cells. With p0 = 0, q0 =
                // 102, p1 = 204, q1 = 102 and both parts 0.5 it is 0 + 51 + 102 - 51 = 102, the
                // mean of the four.
                const double v = p0 + (q0 - p0) * s + (p1 - p0) * u + (q1 - q0 - p1 + p0) * s * u;
                return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0));
            };
            colour = Rgb(blend(16), blend(8), blend(0));
            // Black stands for an empty cell, so it takes the background colour.
            if (colour == 0) colour = blank;
        }
        surface.Put(x, bandStart + (mReverse ? band - 1 - k : k), Lighten(colour, w));
    }
}

// Covers the lines from the first position up to, but not including, the second; if both fall on
// one line nothing is tinted. Each pixel is averaged with its present value, so a line must be
// freshly drawn first or the tint would grow with every redraw. The window test ensures that.
void CGUIBufferOverview::TintLines(const Surface& surface, const Window& window, double from, double to,
                                   uint32_t colour) const {
    for (int32_t x = LineOf(from, surface.length); x < LineOf(to, surface.length); ++x) {
        if (!window.Covers(x)) continue;
        for (int32_t across = 0; across < surface.depth; ++across)
            if (uint32_t* p = surface.At(x, across)) *p = 0xFF000000u | Mean(*p & 0xFFFFFF, colour);
    }
}

void CGUIBufferOverview::DrawMarker(const Surface& surface, const Window& window, double frames, uint32_t colour,
                                    bool farEdge) const {
    if (mSongLength <= 0 || !std::isfinite(frames)) return;
    const double at = std::clamp(frames / mSongLength, 0.0, 1.0) * surface.length;
    const auto line = static_cast<int32_t>(at);
    // The way to the next line, carried by a shift of the mask toward its previous row.
    const auto shift = static_cast<uint32_t>(255.0 * (at - line));
    for (int32_t r = 0; r < kMarkerRows; ++r) {
        const int32_t x = line - 6 + r;
        // Rows beyond the strip are dropped one by one, so a marker at the song's start or end
        // still shows its inner half.
        if (x < 0 || x >= surface.length || !window.Covers(x)) continue;
        for (int32_t j = 0; j < kMarkerDepth && j < surface.depth; ++j) {
            uint32_t* p = surface.At(x, farEdge ? surface.depth - 1 - j : j);
            if (!p) continue;
            const uint32_t before = r > 0 ? kMarkerMask[r - 1][j] : 255;
            const uint32_t g = ((255 - shift) * kMarkerMask[r][j] + shift * before) >> 8;
            *p = 0xFF000000u | Shade(*p & 0xFFFFFF, colour, g);
        }
    }
}

void CGUIBufferOverview::DrawCueMarkers(const Surface& surface, const Window& window, CSongInfo& song,
                                        double rate, bool withDeckCue) const {
    // The song's first five cue points, in the order of their positions (unset last), copied under
    // the song's marker lock.
    std::array<CSongMarker, 5> records;
    {
        // The guard covers only the copying; sorting and drawing work on the copies, after the
        // lock is released.
        CSongMarkerGuard guard(&song);
        for (int32_t slot = 0; slot < 5; ++slot)
            if (const CSongMarker* record = song.GetCueRecord(slot)) {
                records[size_t(slot)].mStart = record->mStart;
                records[size_t(slot)].mColour = record->mColour;
                records[size_t(slot)].mKind = record->mKind;
            }
    }
    // Sorting fixes the painting order, so where markers overlap the later one lies on top; equal
    // positions keep their slot order.
    std::stable_sort(records.begin(), records.end(), [](const CSongMarker& x, const CSongMarker& y) {
        return CompareMarkerPositions(&x, &y) < 0;
    });
    for (const CSongMarker& cue : records)
        if (cue.mKind != CSongMarker::kUnset && cue.mStart != -1)
            DrawMarker(surface, window, cue.mStart * rate / 1000.0, static_cast<uint32_t>(cue.mColour) & 0xFFFFFF,
                       !mReverse);
    // The deck's own cue point in white.
    if (withDeckCue && mCuePosition > 0.0)
        DrawMarker(surface, window, mCuePosition * rate / 1000.0, 0xFFFFFF, !mReverse);
}

void CGUIBufferOverview::Draw() {
    if (mFullRedraw) mRedrawBits |= kRedrawAll;
    Surface surface;
    if (surface.Open(*this) && surface.length > surface.depth) DrawStrip(surface);
    // Cleared even if no strip could be painted, and only after DrawStrip, which reads the bits
    // and may add to them.
    mRedrawBits = 0;
    CGUITaskElement::Draw();
}

// Paints in layers: lines, loop tint, playhead, then cue markers, each over the one before. The
// song length must be refreshed first, as LineOf and DrawMarker divide by it.
void CGUIBufferOverview::DrawStrip(const Surface& surface) {
    CSongInfo* song = GetSong();
    // The acquire load keeps the reads of sample rate and length behind the ready flag. Until the
    // stream is ready the rate is 0, which leaves out the minute ticks and the cue markers.
    const double rate = song && song->mStreamReady.load(std::memory_order_acquire) ? song->mSampleRate : 0.0;
    const double minutes = rate > 0.0 ? song->mLengthFrames / rate / 60.0 : 0.0;
    if (CScratchDynBuffer* buffer = mPlayerManager ? mPlayerManager->GetBuffer(mDeckId) : nullptr) {
        mSongLength = buffer->GetSongLength();
        FillOverviewColumns(*buffer);
    }
    const CSongOverview* overview = mPlayerManager ? mPlayerManager->GetOverview(mDeckId) : nullptr;
    Columns columns;
    // One copy serves the whole draw, so its lines all come from the same state of the overview.
    if (overview) overview->CopyColumns(columns);

    CBufferReader* reader = GetBufferReader();
    // Read once, so that the window, the loop tint and the playhead agree even if playback moves
    // on meanwhile. Without a reader the last position stands.
    const double position = reader ? reader->GetPlayPosition() : mPlayPosition;
    Window window;
    window.all = (mRedrawBits & kRedrawAll) != 0;
    window.oldLine = LineOf(mPlayPosition, surface.length);
    window.newLine = LineOf(position, surface.length);

    for (int32_t x = 0; x < surface.length; ++x)
        if (window.Covers(x)) DrawLine(surface, x, overview ? &columns : nullptr, minutes);
    // The loop, while none is being set.
    if (reader && !mLoopRecording) {
        if (mLoopStart < mLoopEnd)
            TintLines(surface, window, mLoopStart, mLoopEnd, Theme(mLooping ? kRGBLoopOnColor : kRGBLoopOffColor));
        else if (mLoopStart == mLoopEnd && mLoopEnd > 0.0)
            TintLines(surface, window, mLoopStart, position, Theme(kRGBLoopOnColor));
    }
    if (reader) DrawMarker(surface, window, position, Theme(kRGBTrackOverviewPlayhead), mReverse);
    // A rate above 0 implies a song, so the dereference needs no further test.
    if (rate > 0.0) DrawCueMarkers(surface, window, *song, rate, reader != nullptr);
    // Stored last, since the window above still had to find the lines of the previous playhead.
    mPlayPosition = position;
}
