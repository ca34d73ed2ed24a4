/*
 * Paints a deck's song as a round, turning pad: the song's colour, a ring for the played or
 * scanned share, a stripe that turns with the play position, and a pin in the middle. Tick
 * compares the current state with what was last seen and only asks for a redraw; Draw does the
 * painting and records mScannedAtDraw for the next Tick. The end-of-track blinking is advanced
 * from Draw through UpdateWarning, while Tick watches for its phase to run out. The layers are
 * painted over each other, so their order in Draw matters.
 */
#include "gui/deck/GUIScratchPad.h"

#include "MessageIds.h"
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/GUIDragonDrop.h"
#include "gui/SkinImages.h"
#include "media/BufferReader.h"
#include "media/SongInfo.h"
#include "media/SongMarker.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr int32_t kPinSide = 16;
// The stripe reaches this far either side of its centre line.
constexpr double kStripeHalfWidth = 5.0;
constexpr double kMaxStripeTurns = 5.0;

// Mixes each 8-bit channel separately: t = 0 gives a, t = 1 gives b, and values outside are
// clamped. The top byte of the result is zero, so callers add kOpaque. Blend(0, 0xFF, 0.5) rounds
// 127.5 up to 128.
uint32_t Blend(uint32_t a, uint32_t b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const double ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
        out |= static_cast<uint32_t>(std::lround(ca + (cb - ca) * t)) << shift;
    }
    return out;
}

// The pixels of the current draw target covered by the rectangle, visited with their offsets from
// the pad's centre (pixel centres) and a reference to the pixel.
template <class Visit>
void ForEachPixel(const CBigRect& pad, Visit visit) {
    CGUIBitmap* target = gDrawTarget;
    if (!target || !target->mPixels) return;
    // Only the visited range is clipped to the target. The centre comes from the whole pad, so a
    // pad partly outside keeps its shape. In a pad from 0 to 100 the first pixel has the offset
    // -49.5.
    const int32_t left = std::max(pad.left, 0), right = std::min(pad.right, target->Width());
    const int32_t top = std::max(pad.top, 0), bottom = std::min(pad.bottom, target->Height());
    const double cx = (pad.left + pad.right) / 2.0, cy = (pad.top + pad.bottom) / 2.0;
    for (int32_t y = top; y < bottom; ++y)
        for (int32_t x = left; x < right; ++x)
            visit(x + 0.5 - cx, y + 0.5 - cy, target->mPixels[static_cast<size_t>(y) * target->mStride + x]);
}

// Clockwise from twelve o'clock, 0 to 2 pi.
double ClockAngle(double dx, double dy) {
    // Screen y grows downwards, hence -dy. A point to the right (1, 0) gives a quarter turn; one
    // to the left gives -pi/2, which becomes three quarters.
    const double a = std::atan2(dx, -dy);
    return a < 0.0 ? a + kTwoPi : a;
}

}  // namespace

CGUIScratchPad::CGUIScratchPad() {
    CTask::SetName(u"CGUIScratchPad");
    SetBounds(0, 0, 100, 100);
    mPhaseStart = platform::MillisecondClock();
    for (int32_t id : {kChangedSongDeck, kSongMarkerChanged, kSongLabelChanged, k33RPM, k45RPM})
        SubscribeInternalMessage(id, this);
}

CGUIScratchPad::~CGUIScratchPad() {
    // The same ids as in the constructor; one left out would keep a subscription to a deleted pad.
    for (int32_t id : {kChangedSongDeck, kSongMarkerChanged, kSongLabelChanged, k33RPM, k45RPM})
        UnsubscribeInternalMessage(id, this);
}

void CGUIScratchPad::ApplyXmlAttributes(int32_t count, const std::u16string_view* names,
                                        const std::u16string_view* values) {
    ParseLayoutAttributes(count, names, values);
    CGUIElement::ApplyXmlAttributes(count, names, values);
    for (int32_t i = 0; i < count; ++i)
        if (names[i] == u"background") mBackground = ParseColor(values[i]) & 0xFFFFFF;
}

bool CGUIScratchPad::OnMessage(int32_t id, intptr_t p, intptr_t) {
    switch (id) {
        case kChangedSongDeck:
            // p is the deck here, but the song's address for the two marker messages below.
            if (p != mDeckId) return false;
            break;
        case kSongMarkerChanged:
        case kSongLabelChanged:
            // The null test keeps a message without a song from matching a pad that has none.
            if (!p || p != reinterpret_cast<intptr_t>(GetSong())) return false;
            break;
        case k33RPM: mRpm = 100.0f / 3.0f; break;
        case k45RPM: mRpm = 45.0f; break;
        default: return false;
    }
    SetNeedsRedraw(true);
    return true;
}

void CGUIScratchPad::SetSize(int32_t width, int32_t height) { CGUITaskElement::SetSize(width, height); }

bool CGUIScratchPad::OnMouseDrag(int32_t x, int32_t) {
    CSongInfo* song = GetSong();
    if (!song) return false;
    auto* drag = new CGUIDragonDrop(this);
    // The pad holds its own reference until StartDrag has returned.
    drag->AddRef();
    drag->mKind = CGUIDragonDrop::kLibraryTracks;
    // The deck's engine goes with it, so that its own deck does not load it again.
    drag->AddTrack(song, song->GetPath(), nullptr, GetDecoder());
    drag->mImageWidth = std::max(0, mRect.right - mRect.left);
    // The left edge is relative to the pointer: grabbed 30 pixels inside the pad, the image begins
    // at -30.
    drag->SetBounds(mRect.left - x, 0, std::max(0, mRect.right - mRect.left), 16);
    drag->StartDrag();
    drag->Release();
    return false;
}

bool CGUIScratchPad::IsScanned(CSongInfo* song) {
    // The flag is loaded first, with acquire, so the length and rate are not read ahead of it.
    return song && song->mStreamReady.load(std::memory_order_acquire) && song->mLengthFrames > 0.0 && song->mSampleRate > 0.0;
}

double CGUIScratchPad::PositionMs(CSongInfo* song) {
    CBufferReader* reader = GetBufferReader();
    // The negated comparison also turns away a NaN rate. The result -1 stands for no position;
    // otherwise frames become milliseconds, so 441000 frames at 44100 Hz give 10000.
    if (!song || !reader || !(song->mSampleRate > 0.0)) return -1.0;
    return reader->GetPlayPosition() / song->mSampleRate * 1000.0;
}

void CGUIScratchPad::Tick() {
    // With a redraw already pending nothing is compared, and the remembered values stay as they
    // were.
    if (NeedsRedraw() || !GetBufferReader()) return;
    CSongInfo* song = GetSong();
    const double position = PositionMs(song);
    const uint32_t now = platform::MillisecondClock();
    if (position != mLastPosition) {
        mLastPosition = position;
        SetNeedsRedraw(true);
    } else if (mWarningActive && now - mPhaseStart >= mPhaseLengthMs) {
        SetNeedsRedraw(true);
    } else if (song && !IsScanned(song)) {
        const float progress = song->mScanProgress.load(std::memory_order_relaxed);
        if (progress != mLastScanProgress) {
            mLastScanProgress = progress;
            SetNeedsRedraw(true);
        }
    } else if (song && IsScanned(song) && !mScannedAtDraw) {
        // The scan finished after the last Draw, which still showed its progress; this brings up
        // the ring, stripe and pin even if the deck is not moving.
        SetNeedsRedraw(true);
    }
}

void CGUIScratchPad::UpdateWarning(double positionMs, double lengthMs) {
    // Both ends are exclusive, so the warning stops once the position reaches the length.
    const bool active = mTrackEndWarning && lengthMs > kWarningMinLengthMs && positionMs > lengthMs - kWarningWindowMs &&
                        positionMs < lengthMs;
    const uint32_t now = platform::MillisecondClock();
    if (!active) {
        mWarningActive = false;
        mWarningHidden = false;
        return;
    }
    if (!mWarningActive) {
        mWarningActive = true;
        mWarningHidden = false;
        mPhaseStart = now;
        // The blinking begins with a shown phase. Halfway through the window its length is 0.5 *
        // 800 + 200 = 600 ms.
        mPhaseLengthMs = static_cast<uint32_t>((lengthMs - positionMs) / kWarningWindowMs * 800.0 + 200.0);
        return;
    }
    if (now - mPhaseStart >= mPhaseLengthMs) {
        mWarningHidden = !mWarningHidden;
        // The new phase counts from this draw, not from when the old one was due to end, so a late
        // draw delays the rhythm instead of skipping phases.
        mPhaseStart = now;
        // The shown phase shortens from 1000 ms 20 s before the end to 200 ms at the end.
        mPhaseLengthMs = mWarningHidden ? kHiddenPhaseMs
                                        : static_cast<uint32_t>((lengthMs - positionMs) / kWarningWindowMs * 800.0 + 200.0);
    }
}

// Colours the ring clockwise from twelve o'clock up to the fraction and leaves the rest black;
// 0.25 ends at three o'clock. A fraction of zero or below gives an all-black ring, one above 1 a
// full one. The outer edge is not cut here but by DrawRoundMask.
void CGUIScratchPad::DrawRing(double fraction) {
    const int32_t width = mRect.right - mRect.left;
    const double r1 = width / 2.0 - kRingWidth;
    const double boundary = std::min(fraction, 1.0) * kTwoPi;
    const bool any = fraction > 0.0;
    ForEachPixel(mRect, [&](double dx, double dy, uint32_t& pixel) {
        const double d = std::hypot(dx, dy);
        if (d < r1 - 1.0) return;
        uint32_t ring = 0x000000;
        if (any) {
            const double angle = ClockAngle(dx, dy);
            if (angle < boundary) {
                // Within a pixel of the boundary line the two colours share the pixel.
                const double across = (boundary - angle) * std::max(d, 1.0);
                // The angle times the radius is the distance along the arc in pixels. A full ring
                // skips the blend, which would otherwise leave a dark seam at twelve o'clock.
                ring = across >= 1.0 || boundary >= kTwoPi ? kPlayedColour : Blend(0x000000, kPlayedColour, across);
            }
        }
        // The last pixel inside r1 fades from what is already painted into the ring, softening its
        // inner edge.
        pixel = kOpaque | (d >= r1 ? ring : Blend(pixel & 0xFFFFFF, ring, d - (r1 - 1.0)));
    });
}

void CGUIScratchPad::DrawStripe(CSongInfo* song, double positionMs) {
    int32_t markerMs = -1;
    uint32_t colour = 0;
    {
        // The marker is used only under the song's marker lock; its start and colour are copied
        // out so that the painting needs no lock.
        CLockGuard guard(song->GetMarkerLock());
        if (CSongMarker* marker = song->FindNearestCue(static_cast<int32_t>(positionMs))) {
            markerMs = marker->mStart;
            colour = static_cast<uint32_t>(marker->mColour) & 0xFFFFFF;
        }
    }
    const int32_t diameter = std::min(mRect.right - mRect.left, mRect.bottom - mRect.top) - 1;
    // Turns still to go until the cue, negative once it has passed; without a cue the song's start
    // is the reference. A cue 3 s ahead at 33 1/3 rpm is 1.67 turns away.
    const double turns = ((markerMs >= 0 ? markerMs : 0) - positionMs) / 60000.0 * mRpm;
    double length = diameter / 2.0;
    if (markerMs >= 0) {
        const double away = std::fabs(turns);
        const auto k = static_cast<int32_t>(std::floor(away + 0.5));
        // The coloured part loses a fifth of the radius for each turn, rounded to the nearest.
        // With a diameter of 99, 1.67 turns give k = 2 and (99 - 39 + 1) / 2 = 30.5 pixels; under
        // half a turn gives 50.
        length = away > kMaxStripeTurns ? 0.0 : (diameter - diameter * k / 5 + 1) / 2.0;
    }
    // Subtracting the floor keeps negative turns in range: -0.25 becomes 0.75. The stripe points
    // to twelve o'clock exactly when the position is on the cue.
    const double angle = (turns - std::floor(turns)) * kTwoPi;
    const double ux = std::sin(angle), uy = -std::cos(angle);
    const double rim = diameter / 2.0 + 1.0;
    ForEachPixel(mRect, [&](double dx, double dy, uint32_t& pixel) {
        // The distance along the stripe's direction; negative values lie on the opposite side of
        // the centre, so only one arm is drawn.
        const double along = dx * ux + dy * uy;
        if (along < 0.0 || along > rim) return;
        const double off = std::fabs(dx * uy - dy * ux);
        if (off > kStripeHalfWidth + 0.5) return;
        // Beyond the coloured length the stripe goes on in black to the rim. With no cue the
        // colour is black too, so the whole arm is.
        const uint32_t ink = along < length ? colour : 0x000000;
        pixel = kOpaque | (off <= kStripeHalfWidth ? ink : Blend(pixel & 0xFFFFFF, ink, kStripeHalfWidth + 0.5 - off));
    });
}

void CGUIScratchPad::DrawPin() {
    const EmbeddedImage* pin = FindSkinImage(u"iPin.png");
    CGUIBitmap* target = gDrawTarget;
    if (!pin || !pin->pixels || !target || !target->mPixels) return;
    // Centres a 16-pixel square, shifted by one: in a pad 100 wide it starts at 43. A larger image
    // is cropped to its top left part, not scaled.
    const int32_t left = mRect.left + (mRect.right - mRect.left - kPinSide) / 2 + 1;
    const int32_t top = mRect.top + (mRect.bottom - mRect.top - kPinSide) / 2 + 1;
    for (int32_t y = 0; y < std::min(pin->height, kPinSide); ++y)
        for (int32_t x = 0; x < std::min(pin->width, kPinSide); ++x) {
            const int32_t tx = left + x, ty = top + y;
            if (tx < 0 || ty < 0 || tx >= target->Width() || ty >= target->Height()) continue;
            const uint32_t source = pin->pixels[static_cast<size_t>(y) * pin->width + x];
            const uint32_t a = source >> 24;
            uint32_t out = source & 0xFFFFFF;
            if (a != 255) {
                out = 0;
                for (int shift = 0; shift <= 16; shift += 8)
                    out |= ((((source >> shift) & 0xFF) * a / 256 + 0xCC * (255 - a) / 256) & 0xFF) << shift;
            }
            target->mPixels[static_cast<size_t>(ty) * target->mStride + tx] = kOpaque | out;
        }
}

void CGUIScratchPad::DrawRoundMask() {
    const int32_t diameter = std::min(mRect.right - mRect.left, mRect.bottom - mRect.top) - 1;
    const double r2 = diameter / 2.0;
    constexpr double kEdge = 1.0 / 3.0;
    ForEachPixel(mRect, [&](double dx, double dy, uint32_t& pixel) {
        const double d = std::hypot(dx, dy);
        if (d <= r2 - kEdge) return;
        // The edge fades over two thirds of a pixel, centred on the radius: at d = r2 it is an
        // even mix of pad and background.
        const double t = d >= r2 + kEdge ? 1.0 : (d - (r2 - kEdge)) / (2.0 * kEdge);
        pixel = kOpaque | Blend(pixel & 0xFFFFFF, mBackground, t);
    });
}

void CGUIScratchPad::Draw() {
    CSongInfo* song = GetSong();
    CBufferReader* reader = GetBufferReader();
    FillRectWithColour(mRect, song ? static_cast<uint32_t>(song->mColour) & 0xFFFFFF : kEmptyColour);
    if (song && reader) {
        mScannedAtDraw = IsScanned(song);
        if (mScannedAtDraw) {
            // The position is read once, so the warning, ring and stripe of one frame agree.
            const double position = PositionMs(song);
            const double length = song->GetLengthMs();
            UpdateWarning(position, length);
            // A song of length zero gets an empty ring instead of a division by zero.
            if (!IsRingHidden()) DrawRing(length > 0.0 ? position / length : 0.0);
            DrawStripe(song, position);
            DrawPin();
        } else {
            mWarningActive = false;
            // Until the scan is done the ring shows its progress, with neither stripe nor pin.
            DrawRing(song->mScanProgress.load(std::memory_order_relaxed));
        }
    } else {
        mWarningActive = false;
        DrawPin();
    }
    // Has to come last: the fill, ring and stripe reach past the circle, and this paints the
    // corners over.
    DrawRoundMask();
    // Lets Tick compare again; it does nothing while a redraw is pending.
    SetNeedsRedraw(false);
}
