/*
 * Draws one deck's audio around the play position into an off-screen bitmap and copies that to the
 * element's rectangle. The load announcement brings song, reader and buffer through SetSource.
 * From then on Tick turns the play position into a step index and asks for a redraw when it
 * differs from the step last drawn. Draw then rebuilds the whole picture in FullDraw rather than
 * scrolling it. mDirty carries work over between the two: FullDraw can set it when a column's
 * records were not there yet, and the next Tick turns it into another redraw.
 */
#include "gui/deck/GUIBeatBuffer.h"

#include "MessageIds.h"
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "deck/DeckManager.h"
#include "deck/ScratchDynBuffer.h"
#include "deck/TurntableDecoder.h"
#include "gui/Canvas.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "media/BufferReader.h"
#include "media/DecodedBlocks.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr uint32_t kOutsideSong = 0x111111;
constexpr uint32_t kMarkerEdge = 0x000000;
constexpr uint32_t kMarkerMiddle = 0xFFFFFF;
constexpr uint32_t kOpaque = 0xFF000000u;
constexpr double kMinimumZoom = 0.25;
constexpr double kMaximumZoom = 2.5;
// A column reads the steps within three quarters of a step of its centre.
constexpr double kColumnReach = 0.75;
// Size of the copy arrays in FullDraw. A reach of 0.75 to both sides touches at most three whole
// steps: centre 10.25 reads steps 9, 10 and 11.
constexpr int32_t kMaxColumnSteps = 4;

// The weight of band k of a record in the bar: both channels, a little above unity, less a floor.
double Weight(const StepRecord& record, int k) {
    // With 0.5 in both channels the weight is 0.55 + 0.55 - 0.1 = 1.0; with 0.04 in both it would
    // be -0.012 and becomes 0, so faint noise adds nothing to the bar.
    return std::max(0.0, 1.1 * record.bands[k] + 1.1 * record.bands[StepRecord::kBands + k] - 0.1);
}

}  // namespace

CGUIBeatBuffer::CGUIBeatBuffer() {
    CTask::SetName(u"CGUIBeatBuffer");
    mResizableH = true;
    mResizableV = true;
    SubscribeInternalMessage(kHorizontalWaveforms, this);
    SubscribeInternalMessage(kChangedSongInfo, this);
}

CGUIBeatBuffer::~CGUIBeatBuffer() {
    UnsubscribeInternalMessage(kHorizontalWaveforms, this);
    UnsubscribeInternalMessage(kChangedSongInfo, this);
    // Another strip may have registered for the same deck since; its pointer must stay, so the
    // slot is emptied only while it still names this one.
    if (mRegistered && gDeckManager && gDeckManager->GetBeatStripElement(mDeckId) == this)
        gDeckManager->SetBeatStripElement(mDeckId, nullptr);
}

void CGUIBeatBuffer::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                        const std::u16string_view* values) {
    // Has to come before the registration below, which uses the deck id read here.
    ParseLayoutAttributes(count, names, values);
    CGUIElement::ApplyXmlAttributes(count, names, values);
    if (gDeckManager && gDeckManager->GetDeck(mDeckId)) {
        gDeckManager->SetBeatStripElement(mDeckId, this);
        mRegistered = true;
    }
    for (int32_t i = 0; i < count; ++i) {
        const std::u16string_view name = names[i];
        const std::u16string_view value = values[i];
        if (name == u"key") {
            mKey = value;
        } else if (name == u"horizontal") {
            // The strip always runs left to right.
            if (!mHorizontal) {
                mHorizontal = true;
                mDirty = false;
                SetNeedsRedraw(true);
            }
        } else if (name == u"reversed") {
            mReversed = IsTrueAttribute(value);
        }
    }
}

void CGUIBeatBuffer::SetSize(int32_t width, int32_t height) {
    // A degenerate size keeps the former bitmap, so the width that DrawPlayMarker divides by stays
    // above zero.
    if (width <= 0 || height <= 0) return;
    CGUIElement::SetSize(width, height);
    mStripRect = mRect;
    mBitmap = std::make_unique<CGUIBitmap>(CBigRect(0, height, 0, width));
    mDirty = true;
    SetNeedsRedraw(true);
}

void CGUIBeatBuffer::MoveTo(int32_t x, int32_t y) {
    CGUIElement::MoveTo(x, y);
    mStripRect = mRect;
    mDirty = true;
    SetNeedsRedraw(true);
}

bool CGUIBeatBuffer::OnMouseDown(int32_t x, int32_t y, uint16_t) {
    mDirty = true;
    SetNeedsRedraw(true);
    mDragging = true;
    mLastPointX = x;
    mLastPointY = y;
    return true;
}

bool CGUIBeatBuffer::OnMouseDrag(int32_t x, int32_t y) {
    mLastPointX = x;
    mLastPointY = y;
    return false;
}

bool CGUIBeatBuffer::OnMouseUp(int32_t, int32_t, uint16_t) {
    mDragging = false;
    return false;
}

bool CGUIBeatBuffer::OnMessage(int32_t id, intptr_t p, intptr_t q) {
    if (id == kHorizontalWaveforms) {
        if (!mHorizontal) {
            mHorizontal = true;
            SetNeedsRedraw(true);
        }
    } else if (id == kChangedSongInfo && gDeckManager) {
        // The deck that names this strip announces its new song (or none).
        CDeck* deck = gDeckManager->GetDeck(mDeckId);
        // The announcement reaches the strips of other decks too, so q must be this strip's deck
        // and that deck must still name this strip.
        if (deck && q == reinterpret_cast<intptr_t>(deck) && deck->mBeatStrip == this)
            SetSource(reinterpret_cast<CSongInfo*>(p), deck->GetReader(), deck->GetBuffer());
    }
    return false;
}

void CGUIBeatBuffer::SetSource(CSongInfo* song, CBufferReader* reader, CScratchDynBuffer* buffer) {
    // Without a song the reader and buffer are dropped as well, which sends Draw to its empty
    // picture. None of the three pointers is owned here.
    mSong = song;
    mReader = song ? reader : nullptr;
    mBuffer = song ? buffer : nullptr;
    mDirty = true;
}

int64_t CGUIBeatBuffer::StepIndexOf(double frames, int32_t framesPerBlock, int32_t recordsPerBlock) {
    if (framesPerBlock <= 0 || recordsPerBlock <= 0 || !std::isfinite(frames)) return 0;
    // Whole blocks are counted first and only the remainder is scaled, so a block's first frame
    // falls exactly on its first record. With 1000 frames and 10 records per block, frame 2350
    // gives 2 * 10 + trunc(3.5) = 23.
    const double blocks = std::trunc(frames / framesPerBlock);
    return static_cast<int64_t>(blocks * recordsPerBlock +
                                std::trunc((frames - blocks * framesPerBlock) / framesPerBlock * recordsPerBlock));
}

double CGUIBeatBuffer::ZoomOf(double stableSpeed) {
    // std::clamp would pass a NaN through, hence the test. A negative speed ends at the lower
    // limit.
    if (!std::isfinite(stableSpeed)) return kMinimumZoom;
    return std::clamp(stableSpeed, kMinimumZoom, kMaximumZoom);
}

int32_t CGUIBeatBuffer::BarLength(double intensity, int32_t depth) {
    int32_t n = 0;
    while (n < depth) {
        ++n;
        // Counts the pixels until the fading intensity drops below 0.2. Intensity 1.0 falls to
        // 0.21 after seven steps and 0.17 after the eighth, giving 8; intensity 0 still gives one
        // pixel if depth allows.
        intensity *= 0.8;
        if (intensity < 0.2) break;
    }
    return n;
}

int32_t CGUIBeatBuffer::DrawBar(uint32_t* pixels, int32_t step, int32_t depth, bool reversed, const StepRecord& mean,
                                const StepRecord& peak) {
    double e[StepRecord::kBands];
    double intensity = 0.0;
    for (int k = 0; k < StepRecord::kBands; ++k) {
        e[k] = Weight(mean, k);
        // The peak record sets length and brightness while the mean record sets the colour, so a
        // short hit inside the column still gives a long bar.
        intensity += Weight(peak, k);
    }
    intensity *= 10.0;
    // Bands 0 to 2 feed red, 2 to 4 green and 4 to 7 blue; bands 2 and 4 count in two colours,
    // which blends the transitions.
    const double channel[3] = {0.3 * e[0] + 0.2 * e[1] + 0.1 * e[2], 0.2 * e[2] + 0.3 * e[3] + 0.2 * e[4],
                               0.1 * e[4] + 0.2 * e[5] + 0.3 * e[6] + 0.4 * e[7]};
    const int32_t length = BarLength(intensity, depth);
    for (int32_t i = 0; i < length; ++i) {
        // Above 1.0 the brightness is capped, so a loud bar starts with full pixels before it
        // fades: intensity 2 gives 2, 1.6, 1.28 and 1.02, four full pixels, then 0.82.
        const double level = std::min(intensity, 1.0) * 256.0;
        uint32_t colour = kOpaque;
        for (int c = 0; c < 3; ++c)
            colour |= static_cast<uint32_t>(std::min(255.0, std::trunc(level * channel[c]))) << (16 - 8 * c);
        const int32_t at = reversed ? depth - 1 - i : i;
        pixels[ptrdiff_t(at) * step] = colour;
        intensity *= 0.8;
    }
    return length;
}

int64_t CGUIBeatBuffer::PlayStep() const {
    if (!mBuffer) return 0;
    return StepIndexOf(mPlayPosition, mBuffer->GetFramesPerBlock(), mBuffer->GetRecordsPerBlock());
}

void CGUIBeatBuffer::ReadPlayPosition() { mPlayPosition = mReader ? mReader->GetPlayPosition() : 0.0; }

void CGUIBeatBuffer::Tick() {
    ReadPlayPosition();
    // With a redraw already pending just the position is refreshed; Draw settles the step itself.
    if (NeedsRedraw()) return;
    if (mBitmap && mReader) {
        const auto s = static_cast<int32_t>(PlayStep() / std::max(mStepDivisor, 1));
        if (s != mTargetStep) {
            mTargetStep = s;
            SetNeedsRedraw(true);
        }
    }
    if (mDirty || mTargetStep != mDrawnStep) {
        mDirty = false;
        SetNeedsRedraw(true);
    }
}

void CGUIBeatBuffer::DrawPlayMarker(int32_t at) {
    const int32_t length = mBitmap->Width();
    for (int32_t x = at - 1; x <= at + 1; ++x) {
        // The remainder of a negative number is negative in C++, so the length is added before the
        // second one: column -1 of 200 becomes 199.
        const int32_t column = ((x % length) + length) % length;
        const uint32_t colour = kOpaque | (x == at ? kMarkerMiddle : kMarkerEdge);
        for (int32_t y = 0; y < mBitmap->Height(); ++y) mBitmap->mPixels[size_t(y) * size_t(mBitmap->mStride) + size_t(column)] = colour;
    }
}

void CGUIBeatBuffer::FullDraw(CScratchDynBuffer& buffer, int32_t length, int32_t depth) {
    const uint32_t background = kOpaque | GetThemeColor(kRGBInfoDisplay);
    uint32_t* pixels = mBitmap->mPixels;
    const int32_t stride = mBitmap->mStride;
    // DrawBar writes just the bar's own pixels, so the rest of a column shows this fill.
    for (int32_t y = 0; y < depth; ++y) std::fill_n(pixels + ptrdiff_t(y) * stride, length, background);

    const auto h = static_cast<int32_t>(PlayStep());
    CTurntableDecoder* decoder = GetDecoder();
    const double zoom = decoder ? ZoomOf(decoder->GetStableSpeed()) : kMinimumZoom;
    // Cleared before the loop, because the loop sets it again for columns that have to be retried.
    mDirty = false;
    {
        // Held over the whole loop so that the filled range, the block lookup and the copied
        // records belong to one state of the buffer.
        CLockGuard guard(buffer.GetLock());
        const int32_t recordsPerBlock = buffer.GetRecordsPerBlock();
        const int64_t songSteps = buffer.GetTotalRecords();
        int32_t heldFirst = 0, heldEnd = 0;
        buffer.GetFilledRange(heldFirst, heldEnd);
        StepRecord meanCopy[kMaxColumnSteps], peakCopy[kMaxColumnSteps];
        // The split also covers odd lengths: length 5 runs d from -2 to 2, with the play position
        // at column 2.
        for (int32_t d = -length / 2; d < length - length / 2; ++d) {
            const int32_t x = d + length / 2;
            const auto centre = static_cast<float>(h + d * 2.0 * zoom);
            const auto last = static_cast<int64_t>(std::trunc(centre + kColumnReach));
            const auto first = static_cast<int64_t>(std::trunc(centre - kColumnReach));
            if (first < 0 || first >= songSteps) {
                for (int32_t y = 0; y < depth; ++y) pixels[ptrdiff_t(y) * stride + x] = kOpaque | kOutsideSong;
                continue;
            }
            int32_t meanCount = 0, peakCount = 0;
            const auto firstBlock = static_cast<int32_t>(first / std::max(recordsPerBlock, 1));
            const auto lastBlock = static_cast<int32_t>(last / std::max(recordsPerBlock, 1));
            // Both the first and the last block must be in the filled range, since a column can
            // straddle two blocks; the step count must also fit the copy arrays.
            if (recordsPerBlock > 0 && last - first < kMaxColumnSteps && firstBlock >= heldFirst && lastBlock < heldEnd &&
                buffer.FindBlock(firstBlock)) {
                buffer.CopyStepRecordsPadded(first, last + 1, peakCopy, peakCount);
                buffer.CopyStepRecords(first, last + 1, meanCopy, meanCount);
            }
            if (meanCount > 0 && peakCount > 0) {
                StepRecord mean, peak;
                for (int k = 0; k < 2 * StepRecord::kBands; ++k) {
                    float sum = 0.0f, top = 0.0f;
                    for (int32_t r = 0; r < meanCount; ++r) sum += meanCopy[r].bands[k];
                    for (int32_t r = 0; r < peakCount; ++r) top = std::max(top, peakCopy[r].bands[k]);
                    // The two copies can return different counts, so the mean is divided by its
                    // own, which the branch has shown to be above zero.
                    mean.bands[k] = sum / static_cast<float>(meanCount);
                    peak.bands[k] = top;
                }
                DrawBar(pixels + x, stride, depth, mReversed, mean, peak);
            } else if (mTargetStep != mDrawnStep) {
                // The blocks are not decoded yet: the column is drawn again at the next chance.
                mDirty = true;
            }
        }
    }
    // Drawn after the columns so that no bar covers it.
    DrawPlayMarker(length / 2);
    mViewOffset = 0;
    mTargetStep = mDrawnStep = h;
}

void CGUIBeatBuffer::CopyRect() {
    const int32_t length = mBitmap->Width();
    mBitmap->BlitLeftPart(mRect.left, mRect.top, length > 0 ? mViewOffset % length : 0);
    AddDirtyRect(mRect);
}

void CGUIBeatBuffer::Draw() {
    // Read again so the picture shows the position at drawing time, not that of the last tick.
    ReadPlayPosition();
    if (!mBitmap || !mBitmap->mPixels) return;
    const int32_t length = mBitmap->Width(), depth = mBitmap->Height();
    if (mBuffer && mReader) {
        FullDraw(*mBuffer, length, depth);
    } else {
        for (int32_t y = 0; y < depth; ++y) std::fill_n(mBitmap->mPixels + ptrdiff_t(y) * mBitmap->mStride, length, kOpaque);
        DrawPlayMarker(mViewOffset + length / 2);
        mDirty = false;
    }
    CopyRect();
}
