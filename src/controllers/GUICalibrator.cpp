/*
 * Draws a scope picture that dims by a step when its bounds have moved, with the turntable
 * decoder's readings and the threshold written over it. Tick compares the scope's bounds with
 * those last drawn and requests a redraw, GetUrgency tells how overdue that redraw is, and Draw
 * fades, copies the picture out and adds the text. mLock is held wherever the picture is rebuilt
 * or drawn and the bounds are compared. Without a decoder, only the threshold line is written.
 */
#include "controllers/GUICalibrator.h"

#include "core/TextUtils.h"
#include "deck/TurntableDecoder.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace {

// Far below the -0.03 that GetUrgency gives right after a run, so an idle element ranks behind a
// waiting one.
constexpr float kNotDue = -10.0f;
constexpr float kStepSeconds = 0.03f;
constexpr int32_t kTextFont = 1;
constexpr uint8_t kTextColour[3] = {0x66, 0x99, 0xCC};
// One line, vertically centred, without prefix characters; left or right aligned.
constexpr uint32_t kLeftLine = 0x824;
// Differs from kLeftLine only in the bit of value 2, which selects right alignment.
constexpr uint32_t kRightLine = 0x826;
// A line's band: 32 pixels from its top.
constexpr int32_t kLineBand = 32;
constexpr int32_t kInset = 8;
// The position line sits half a band below the kind's.
constexpr int32_t kPositionTop = 16;
// The counter runs this far ahead of the record's start.
constexpr float kLeadInSeconds = 3.0f;

// The kinds of control record, by version: never a deck's letter, which the scope of another deck
// would seem to claim.
constexpr std::u16string_view kKindNames[] = {u"Ver.1", u"Ver.2", u"Ver.3", u"Ver.4"};

// The edges come in CBigRect's order: top, bottom, left, right.
void DrawLine(const char* text, int32_t top, int32_t bottom, int32_t left, int32_t right, uint32_t format) {
    const std::u16string wide = WideFromLatin1(text);
    const CBigRect box(top, bottom, left, right);
    DrawTextInRect(wide.c_str(), &box, format);
}

}  // namespace

CGUICalibrator::CGUICalibrator(int32_t count, const std::u16string_view* names, const std::u16string_view* values) {
    SetName(u"CGUICalibrator");
    ApplyXmlAttributes(count, names, values);
}

void CGUICalibrator::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                        const std::u16string_view* values) {
    CGUIElement::ApplyXmlAttributes(count, names, values);
    // Defaults apply to each side separately: giving only a width leaves the height at
    // kDefaultSide.
    int32_t width = kDefaultSide, height = kDefaultSide;
    for (int32_t i = 0; i < count; ++i) {
        if (names[i] == u"key")
            mKey = std::u16string(values[i]);
        else if (names[i] == u"width")
            width = ParseDecimal(values[i]);
        else if (names[i] == u"height")
            height = ParseDecimal(values[i]);
    }
    CLockGuard guard(mLock);
    mRect = CBigRect(0, height, 0, width);
    mScope.InitBlank(mRect);
}

void CGUICalibrator::SetSize(int32_t width, int32_t height) {
    // An unchanged size returns before InitBlank, so the current picture and its fading trace are
    // kept.
    if (width == mRect.right - mRect.left && height == mRect.bottom - mRect.top) return;
    CGUIElement::SetSize(width, height);
    CLockGuard guard(mLock);
    mScope.InitBlank(CBigRect(0, height, 0, width));
}

// Both callers hold mLock while asking. mRedraw forces a yes even when the bounds are equal.
bool CGUICalibrator::ScopeMoved() const {
    return mScopeBounds[0] != mDrawnBounds[0] || mScopeBounds[1] != mDrawnBounds[1] || mRedraw;
}

void CGUICalibrator::Tick() {
    // With a redraw already pending there is nothing to add, so the lock is not taken.
    if (NeedsRedraw()) return;
    bool moved;
    {
        CLockGuard guard(mLock);
        // The answer is taken under the lock, and SetNeedsRedraw is called after its release.
        moved = ScopeMoved();
    }
    if (moved) SetNeedsRedraw(true);
}

float CGUICalibrator::GetUrgency(uint32_t now) {
    if (!mVisible || !NeedsRedraw()) return kNotDue;
    // Seconds past the 0.03 s step: 50 ms after the last run gives 0.02, 10 ms gives -0.02.
    // Positive means overdue.
    return static_cast<float>(now - mLastRunTime.load(std::memory_order_relaxed)) / 1000.0f - kStepSeconds;
}

void CGUICalibrator::Fade() {
    if (!mScope.mPixels) return;
    for (int32_t y = 0; y < mScope.Height(); ++y) {
        uint32_t* row = mScope.mPixels + static_cast<ptrdiff_t>(y) * mScope.mStride;
        for (int32_t x = 0; x < mScope.Width(); ++x) {
            // Integer division rounds down, so a trace dies out completely: 200 becomes 187, and 1
            // becomes 0.
            uint32_t green = (row[x] >> 8 & 0xFF) * 15 / 16;
            // Grid lines are added again at each fade, which offsets their own dimming; the cap
            // keeps the sum from spilling into the next colour byte.
            if (x % kGridSpacing == 0 || y % kGridSpacing == 0) green = std::min<uint32_t>(green + kGridGreen, 0xFF);
            // Only green is written back, so other channels are cleared.
            row[x] = green << 8;
        }
    }
}

void CGUICalibrator::Draw() {
    CLockGuard guard(mLock);
    // The fade is tied to movement, not to painting: a repaint with unchanged bounds and no forced
    // redraw leaves the trace as bright as it was.
    if (ScopeMoved()) {
        Fade();
        mDrawnBounds[0] = mScopeBounds[0];
        mDrawnBounds[1] = mScopeBounds[1];
    }
    mScope.BlitAt(mRect.left, mRect.top);
    DrawLines();
}

// Any kind outside 0 to 3, negative ones included, gives an empty name, so the line stays blank.
std::u16string_view CGUICalibrator::KindName(int32_t kind) {
    return kind >= 0 && kind < static_cast<int32_t>(std::size(kKindNames)) ? kKindNames[kind] : std::u16string_view();
}

std::u16string CGUICalibrator::PositionText(int32_t counterMs, int32_t sampleOffset) {
    // Milliseconds, less the sample offset at 44100 Hz, less the lead-in: 65500 ms and 22050
    // samples give 65.5 - 0.5 - 3 = 62 s, shown as 01:02.000.
    const float t = static_cast<float>(counterMs) * 0.001f - static_cast<float>(sampleOffset) / 44100.0f - kLeadInSeconds;
    char text[32];
    // The seconds lose their sign, so the lead-in counts down: a counter of 0 is -3 s and shows as
    // 00:03.000.
    std::snprintf(text, sizeof text, "%02d:%06.3f", static_cast<int>(std::trunc(t / 60.0f)),
                  static_cast<double>(std::fabs(std::fmod(t, 60.0f))));
    return WideFromLatin1(text);
}

void CGUICalibrator::DrawLines() {
    SelectFont(kTextFont);
    SetTextColors(kTextColour, nullptr);
    const CBigRect& r = mRect;
    char text[48];
    if (CTurntableDecoder* decoder = GetDecoder()) {
        const std::u16string kind(KindName(decoder->mTimecodeKind.load(std::memory_order_relaxed)));
        const CBigRect kindBox(r.top, r.top + kLineBand, r.left + kInset, r.right);
        DrawTextInRect(kind.c_str(), &kindBox, kLeftLine);
        const int32_t counter = decoder->mTimecodePosition.load(std::memory_order_relaxed);
        if (counter != mDrawnPosition) {
            const std::u16string position =
                PositionText(counter, decoder->mTimecodeSampleOffset.load(std::memory_order_relaxed));
            // Centred in its band, this text sits 32 pixels below the top edge, against 16 for the
            // kind's.
            const CBigRect box(r.top + kPositionTop, r.top + kPositionTop + kLineBand, r.left + kInset, r.right);
            DrawTextInRect(position.c_str(), &box, kLeftLine);
            mDrawnPosition = counter;
        }
        // The speed is a factor of the nominal rate, so 1.0 shows kNominalRpm itself.
        std::snprintf(text, sizeof text, "%3.1f", decoder->mRecordSpeed.load(std::memory_order_relaxed) * kNominalRpm);
        DrawLine(text, r.top, r.top + kLineBand, r.left + kInset, r.right - kInset, kRightLine);
        // Cut off, not rounded: a quality of 0.999 shows 99%, and 100% needs the full 1.0.
        std::snprintf(text, sizeof text, "%d%%", static_cast<int>(std::trunc(decoder->GetSignalQuality() * 100.0f)));
        DrawLine(text, r.bottom - kLineBand, r.bottom, r.left + kInset, r.right - kInset, kRightLine);
    }
    std::snprintf(text, sizeof text, "%3.1f dB threshold", static_cast<double>(mThreshold));
    // Shares the bottom band with the signal quality, this one at the left edge and that one at
    // the right.
    DrawLine(text, r.bottom - kLineBand, r.bottom, r.left + kInset, r.right, kLeftLine);
}
