#include "platform/GdiBitmap.h"

#include "platform/GdiCairo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <cwchar>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {

using gdi::Intersect;
using gdi::IsEmpty;
using gdi::Owned;
using gdi::SetSourceRgb;

// Cairo keeps coordinates in 24.8 fixed point: shapes are drawn only while their coordinates stay
// well inside that range, and lines are cut to the bitmap before Cairo sees them.
constexpr double kMaxCoordinate = 1 << 22;

cairo_rectangle_int_t CairoRect(const Rect& r) { return {r.left, r.top, r.right - r.left, r.bottom - r.top}; }

// The part of `r` inside `bounds` for a region (an empty one when they do not meet).
cairo_rectangle_int_t CairoRectWithin(const Rect& r, const Rect& bounds) {
    const Rect inside = Intersect(r, bounds);
    return IsEmpty(inside) ? cairo_rectangle_int_t{0, 0, 0, 0} : CairoRect(inside);
}

void AddRect(cairo_t* cr, const Rect& r) { cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top); }

bool Drawable(std::initializer_list<double> coordinates) {
    return std::all_of(coordinates.begin(), coordinates.end(),
                       [](double c) { return std::fabs(c) < kMaxCoordinate; });
}

// Cuts the segment (x0, y0)-(x1, y1) to the box [lo, hi] on both axes (Liang-Barsky); false when
// nothing of it is inside.
bool CutSegment(double& x0, double& y0, double& x1, double& y1, double loX, double loY, double hiX, double hiY) {
    const double dx = x1 - x0, dy = y1 - y0;
    double t0 = 0, t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - loX, hiX - x0, y0 - loY, hiY - y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    const double sx = x0, sy = y0;
    x0 = sx + t0 * dx;
    y0 = sy + t0 * dy;
    x1 = sx + t1 * dx;
    y1 = sy + t1 * dy;
    return true;
}

}  // namespace

// ---- GdiBitmap ----

GdiBitmap::GdiBitmap(int32_t width, int32_t height) : mDc(*this) {
    if (width <= 0 || height <= 0 || width > 32767 || height > 32767) return;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return;
    }
    mSurface = surface;
    mPixels = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface));
    mWidth = width;
    mHeight = height;
    mStride = cairo_image_surface_get_stride(surface) / 4;
}

bool GdiBitmap::MovePixels(uint32_t* memory, int32_t stride) {
    if (!mSurface || (memory && stride < mWidth)) return false;
    cairo_surface_t* next =
        memory ? cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(memory), CAIRO_FORMAT_ARGB32, mWidth,
                                                     mHeight, stride * 4)
               : cairo_image_surface_create(CAIRO_FORMAT_ARGB32, mWidth, mHeight);
    if (cairo_surface_status(next) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(next);
        return false;
    }
    auto* to = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(next));
    const int32_t toStride = cairo_image_surface_get_stride(next) / 4;
    cairo_surface_flush(mSurface);
    for (int32_t y = 0; y < mHeight; ++y)
        std::memcpy(to + static_cast<size_t>(y) * static_cast<size_t>(toStride),
                    mPixels + static_cast<size_t>(y) * static_cast<size_t>(mStride), static_cast<size_t>(mWidth) * 4);
    cairo_surface_mark_dirty(next);
    // The context draws through Cairo's context of the old surface: it makes one anew at its next use.
    if (mDc.mCairo) cairo_destroy(mDc.mCairo);
    mDc.mCairo = nullptr;
    mDc.mClipApplied = false;
    cairo_surface_destroy(mSurface);
    mSurface = next;
    mPixels = to;
    mStride = toStride;
    mOwnsPixels = memory == nullptr;
    return true;
}

GdiBitmap::~GdiBitmap() {
    // The context, destroyed after this, holds its own reference to the surface.
    if (mSurface) cairo_surface_destroy(mSurface);
}

// ---- GdiDc: state ----

GdiDc::GdiDc(GdiBitmap& target) : mTarget(target) {}

GdiDc::~GdiDc() {
    if (mCairo) cairo_destroy(mCairo);
}

cairo_t* GdiDc::Begin() {
    if (!mTarget.HasPixels()) return nullptr;
    ++mTarget.mDraws;
    if (!mCairo) mCairo = cairo_create(mTarget.Surface());
    // The GUI may have written pixels directly since the last operation; Cairo would otherwise still
    // take a bitmap it made blank for blank, and blend onto nothing.
    cairo_surface_mark_dirty(mTarget.Surface());
    if (!mClipApplied) {
        cairo_reset_clip(mCairo);
        if (mState.clip) {
            const int n = cairo_region_num_rectangles(mState.clip.get());
            for (int i = 0; i < n; ++i) {
                cairo_rectangle_int_t r;
                cairo_region_get_rectangle(mState.clip.get(), i, &r);
                cairo_rectangle(mCairo, r.x, r.y, r.width, r.height);
            }
            cairo_clip(mCairo);
        }
        mClipApplied = true;
    }
    return mCairo;
}

void GdiDc::SetPen(uint32_t rgb, int32_t width) {
    mState.penColor = rgb & 0xFFFFFF;
    mState.penWidth = std::max(1, width);
}

void GdiDc::SetBrush(uint32_t rgb) { mState.brushColor = rgb & 0xFFFFFF; }

void GdiDc::SelectFont(std::shared_ptr<const GdiFont> font) {
    if (font) mState.font = std::move(font);
}

namespace {

// A context starts with the system face, as a memory context of the Windows design does.
const std::shared_ptr<const GdiFont>& DefaultFont() {
    static thread_local const std::shared_ptr<const GdiFont> font = GdiFont::Create(u"System", 16, 700);
    return font;
}

}  // namespace

const GdiFont& GdiDc::Font() const { return mState.font ? *mState.font : *DefaultFont(); }

std::shared_ptr<const GdiFont> GdiDc::SharedFont() const { return mState.font ? mState.font : DefaultFont(); }

void GdiDc::SetTextColor(uint32_t rgb) { mState.textColor = rgb & 0xFFFFFF; }
void GdiDc::SetBackgroundColor(uint32_t rgb) { mState.backgroundColor = rgb & 0xFFFFFF; }
void GdiDc::SetBackgroundMode(BackgroundMode mode) { mState.backgroundMode = mode; }

// ---- GdiDc: clip ----

template <typename Change>
void GdiDc::ChangeClip(Change change) {
    const cairo_rectangle_int_t bounds = CairoRect(mTarget.Bounds());
    cairo_region_t* region =
        mState.clip ? cairo_region_copy(mState.clip.get()) : cairo_region_create_rectangle(&bounds);
    change(region);
    mState.clip.reset(region, cairo_region_destroy);
    mClipApplied = false;
}

void GdiDc::SetClipRect(const Rect& rect) {
    const cairo_rectangle_int_t r = CairoRectWithin(rect, mTarget.Bounds());
    mState.clip.reset(cairo_region_create_rectangle(&r), cairo_region_destroy);
    mClipApplied = false;
}

void GdiDc::IntersectClipRect(const Rect& rect) {
    const cairo_rectangle_int_t r = CairoRectWithin(rect, mTarget.Bounds());
    ChangeClip([&](cairo_region_t* region) { cairo_region_intersect_rectangle(region, &r); });
}

void GdiDc::ExcludeClipRect(const Rect& rect) {
    const cairo_rectangle_int_t r = CairoRectWithin(rect, mTarget.Bounds());
    if (r.width == 0) return;
    ChangeClip([&](cairo_region_t* region) { cairo_region_subtract_rectangle(region, &r); });
}

void GdiDc::RemoveClip() {
    mState.clip.reset();
    mClipApplied = false;
}

Rect GdiDc::ClipBox() const {
    if (!mState.clip) return mTarget.Bounds();
    cairo_rectangle_int_t r;
    cairo_region_get_extents(mState.clip.get(), &r);
    return Rect{r.x, r.y, r.x + r.width, r.y + r.height};
}

bool GdiDc::InClip(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= mTarget.Width() || y >= mTarget.Height()) return false;
    return !mState.clip || cairo_region_contains_point(mState.clip.get(), x, y);
}

void GdiDc::Save() { mSaved.push_back(mState); }

bool GdiDc::Restore() {
    if (mSaved.empty()) return false;
    mState = std::move(mSaved.back());
    mSaved.pop_back();
    mClipApplied = false;
    return true;
}

// ---- GdiDc: shapes ----

bool GdiDc::BeginDirect(Rect& r) {
    if (!mTarget.HasPixels()) return false;
    r = Intersect(r, mTarget.Bounds());
    if (mState.clip) {
        // A clip of one rectangle is a rectangle to meet; any other shape is Cairo's.
        if (cairo_region_num_rectangles(mState.clip.get()) != 1) return false;
        cairo_rectangle_int_t c;
        cairo_region_get_rectangle(mState.clip.get(), 0, &c);
        r = Intersect(r, Rect{c.x, c.y, c.x + c.width, c.y + c.height});
    }
    ++mTarget.mDraws;
    // Cairo draws straight into these pixels; what it may still hold back is written first.
    if (!IsEmpty(r) && mCairo) cairo_surface_flush(mTarget.Surface());
    return true;
}

namespace {

// Sets `count` pixels on from `row` to `pixel`. The C library's wide-character fill writes the 32-bit
// values with the processor's string stores, which fill a table's rows of cells in well under half
// the time of a loop of stores.
void FillPixels(uint32_t* row, size_t count, uint32_t pixel) {
    static_assert(sizeof(wchar_t) == sizeof(uint32_t));
    std::wmemset(reinterpret_cast<wchar_t*>(row), static_cast<wchar_t>(pixel), count);
}

}  // namespace

bool GdiDc::FillOpaqueDirect(const Rect& rect, uint32_t rgb) {
    Rect r = rect;
    if (!BeginDirect(r)) return false;
    if (IsEmpty(r)) return true;
    const uint32_t pixel = 0xFF000000u | (rgb & 0xFFFFFF);
    const size_t stride = size_t(mTarget.Stride());
    uint32_t* row = mTarget.Pixels() + size_t(r.top) * stride + size_t(r.left);
    for (int32_t y = r.top; y < r.bottom; ++y, row += stride) FillPixels(row, size_t(r.right - r.left), pixel);
    return true;
}

namespace {

// Channels 0 and 2 of `pair` (0x00XX00YY) each times a / 255, rounded as the compositor rounds it:
// (t + (t >> 8)) >> 8 with t = x * a + 0x80, exact for bytes, two at once.
uint32_t MultiplyPair(uint32_t pair, uint32_t a) {
    const uint32_t t = pair * a + 0x00800080u;
    return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
}

// The opaque source pixel taken `coverage` of, over the premultiplied pixel, channel by channel. The
// two rounded parts of a channel never add up past 255 (their exact sum is at most 255, and neither
// is ever rounded from a half), so the channels need no clamp and the pairs no guard.
uint32_t OverThroughCoverage(uint32_t source, uint32_t coverage, uint32_t pixel) {
    constexpr uint32_t kPairs = 0x00FF00FFu;
    const uint32_t rest = 255 - coverage;
    const uint32_t low = MultiplyPair(source & kPairs, coverage) + MultiplyPair(pixel & kPairs, rest);
    const uint32_t high = MultiplyPair(source >> 8 & kPairs, coverage) + MultiplyPair(pixel >> 8 & kPairs, rest);
    return low | high << 8;
}

// OverThroughCoverage for the four pixels at `pixels`, their coverage the four bytes of `coverage` in
// memory order.
void OverThroughCoverage4(uint32_t source, uint32_t coverage, uint32_t* pixels) {
#if defined(__SSE2__)
    // The same sums in 16-bit lanes, two pixels to a register.
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(0x80), full = _mm_set1_epi16(0xFF);
    __m128i m = _mm_cvtsi32_si128(int(coverage));
    m = _mm_unpacklo_epi8(m, m);
    m = _mm_unpacklo_epi16(m, m);  // each pixel's coverage in its four bytes
    const __m128i coverageLow = _mm_unpacklo_epi8(m, zero), coverageHigh = _mm_unpackhi_epi8(m, zero);
    const __m128i src = _mm_unpacklo_epi8(_mm_set1_epi32(int(source)), zero);
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
    auto multiply = [&](__m128i x, __m128i a) {
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, a), half);
        return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    };
    const __m128i low = _mm_add_epi16(multiply(src, coverageLow),
                                      multiply(_mm_unpacklo_epi8(old, zero), _mm_sub_epi16(full, coverageLow)));
    const __m128i high = _mm_add_epi16(multiply(src, coverageHigh),
                                       multiply(_mm_unpackhi_epi8(old, zero), _mm_sub_epi16(full, coverageHigh)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), _mm_packus_epi16(low, high));
#else
    unsigned char bytes[4];
    std::memcpy(bytes, &coverage, sizeof bytes);
    for (int i = 0; i < 4; ++i) pixels[i] = OverThroughCoverage(source, bytes[i], pixels[i]);
#endif
}

}  // namespace

bool GdiDc::BlendOpaqueDirect(const Rect& within, const unsigned char* coverage, int32_t width, int32_t height,
                              size_t maskStride, int64_t left, int64_t top, uint32_t rgb) {
    if (left < INT32_MIN / 2 || top < INT32_MIN / 2 || left + width > INT32_MAX / 2 || top + height > INT32_MAX / 2)
        return false;
    Rect r = Intersect(within, Rect{int32_t(left), int32_t(top), int32_t(left + width), int32_t(top + height)});
    if (!BeginDirect(r)) return false;
    if (IsEmpty(r)) return true;
    const uint32_t source = 0xFF000000u | (rgb & 0xFFFFFF);
    const size_t stride = size_t(mTarget.Stride());
    const int32_t span = r.right - r.left;
    uint32_t* row = mTarget.Pixels() + size_t(r.top) * stride + size_t(r.left);
    for (int32_t y = r.top; y < r.bottom; ++y, row += stride) {
        const unsigned char* line = coverage + size_t(y - top) * maskStride + size_t(r.left - left);
        int32_t x = 0;
        // Four pixels at a time: most of a line's mask is the blank between and around its glyphs,
        // passed over, and the rest the inside of strokes or their edges.
        for (; x + 4 <= span; x += 4) {
            uint32_t four;
            std::memcpy(&four, line + x, sizeof four);
            if (four == 0) continue;
            if (four == 0xFFFFFFFFu) {
                std::fill(row + x, row + x + 4, source);
                continue;
            }
            OverThroughCoverage4(source, four, row + x);
        }
        for (; x < span; ++x) {
            const uint32_t m = line[x];
            if (m == 0xFF)
                row[x] = source;
            else if (m != 0)
                row[x] = OverThroughCoverage(source, m, row[x]);
        }
    }
    return true;
}

void GdiDc::FillRect(const Rect& rect, uint32_t rgb) {
    // An opaque colour over a rectangle replaces its pixels: written directly, which costs a table
    // full of cells far less than a path filled through Cairo, with the same pixels.
    if (FillOpaqueDirect(rect, rgb)) return;
    const Rect r = Intersect(rect, mTarget.Bounds());
    cairo_t* cr = Begin();
    if (!cr || IsEmpty(r)) return;
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    SetSourceRgb(cr, rgb);
    AddRect(cr, r);
    cairo_fill(cr);
}

void GdiDc::InvertRect(const Rect& rect) {
    const Rect r = Intersect(rect, mTarget.Bounds());
    cairo_t* cr = Begin();
    if (!cr || IsEmpty(r)) return;
    // The difference from opaque white is 255 minus each colour byte.
    cairo_set_operator(cr, CAIRO_OPERATOR_DIFFERENCE);
    cairo_set_source_rgb(cr, 1, 1, 1);
    AddRect(cr, r);
    cairo_fill(cr);
}

void GdiDc::RoundRect(const Rect& rect, int32_t cornerWidth, int32_t cornerHeight) {
    cairo_t* cr = Begin();
    if (!cr || IsEmpty(rect) || !Drawable({double(rect.left), double(rect.top), double(rect.right), double(rect.bottom)}))
        return;
    // The outline runs through the centres of the edge pixels.
    const double left = rect.left + 0.5, top = rect.top + 0.5;
    const double width = double(rect.right) - rect.left - 1, height = double(rect.bottom) - rect.top - 1;
    const double rx = std::clamp(cornerWidth / 2.0 - 0.5, 0.0, width / 2);
    const double ry = std::clamp(cornerHeight / 2.0 - 0.5, 0.0, height / 2);
    cairo_new_path(cr);
    if (rx > 0 && ry > 0) {
        auto corner = [&](double cx, double cy, double from) {
            cairo_save(cr);
            cairo_translate(cr, cx, cy);
            cairo_scale(cr, rx, ry);
            cairo_arc(cr, 0, 0, 1, from, from + M_PI / 2);
            cairo_restore(cr);
        };
        corner(left + width - rx, top + ry, -M_PI / 2);
        corner(left + width - rx, top + height - ry, 0);
        corner(left + rx, top + height - ry, M_PI / 2);
        corner(left + rx, top + ry, M_PI);
        cairo_close_path(cr);
    } else {
        cairo_rectangle(cr, left, top, width, height);
    }
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    SetSourceRgb(cr, mState.brushColor);
    cairo_fill_preserve(cr);
    SetSourceRgb(cr, mState.penColor);
    cairo_set_line_width(cr, mState.penWidth);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr);
}

void GdiDc::MoveTo(int32_t x, int32_t y) {
    mState.x = x;
    mState.y = y;
}

void GdiDc::LineTo(int32_t x, int32_t y) {
    const int32_t x0 = mState.x, y0 = mState.y;
    mState.x = x;
    mState.y = y;
    // A thin line along an axis covers the pixels from its start to the one before its end (see
    // StrokeThinLine): a rectangle one pixel across.
    if (mState.penWidth <= 1 && (x0 == x) != (y0 == y)) {
        const Rect band = x0 == x ? (y > y0 ? Rect{x0, y0, x0 + 1, y} : Rect{x0, y + 1, x0 + 1, y0 + 1})
                                  : (x > x0 ? Rect{x0, y0, x, y0 + 1} : Rect{x + 1, y0, x0 + 1, y0 + 1});
        if (FillOpaqueDirect(band, mState.penColor)) return;
    }
    cairo_t* cr = Begin();
    if (!cr) return;
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    SetSourceRgb(cr, mState.penColor);
    if (mState.penWidth <= 1)
        StrokeThinLine(cr, x0, y0, x, y);
    else
        StrokeWideLine(cr, x0, y0, x, y);
}

// One pixel per step along the longer axis, the end excluded: along that axis the line covers the
// pixels from the start to the one before the end, and across it the pixel whose centre lies within
// half a pixel of the exact line. Filled without anti-aliasing as a band one pixel thick across the
// longer axis, sampled at pixel centres, that is exactly that set of pixels.
void GdiDc::StrokeThinLine(cairo_t* cr, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const double dx = double(x1) - x0, dy = double(y1) - y0;
    if (dx == 0 && dy == 0) return;
    const bool alongX = std::fabs(dx) >= std::fabs(dy);
    // Major axis a, minor axis b; the pixels run from a0 to a1 - 1 (or down to a1 + 1).
    const double a0 = alongX ? x0 : y0, b0 = alongX ? y0 : x0;
    const double da = alongX ? dx : dy, db = alongX ? dy : dx;
    const double slope = db / da;
    // The band's ends in pixel-edge coordinates along the major axis.
    double from = da > 0 ? a0 : a0 + 1, to = da > 0 ? a0 + da : a0 + da + 1;
    if (from > to) std::swap(from, to);
    const double extent = alongX ? mTarget.Width() : mTarget.Height();
    from = std::max(from, -2.0);
    to = std::min(to, extent + 2);
    if (from >= to) return;
    // The exact line through the pixel centres, across the band's ends.
    auto across = [&](double a) { return b0 + 0.5 + (a - 0.5 - a0) * slope; };
    const double bFrom = across(from), bTo = across(to);
    const double acrossExtent = alongX ? mTarget.Height() : mTarget.Width();
    if ((bFrom < -2 && bTo < -2) || (bFrom > acrossExtent + 2 && bTo > acrossExtent + 2)) return;
    auto point = [&](double a, double b) {
        if (alongX)
            cairo_line_to(cr, a, b);
        else
            cairo_line_to(cr, b, a);
    };
    cairo_new_path(cr);
    point(from, bFrom - 0.5);
    point(to, bTo - 0.5);
    point(to, bTo + 0.5);
    point(from, bFrom + 0.5);
    cairo_close_path(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_fill(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
}

void GdiDc::StrokeWideLine(cairo_t* cr, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    double sx = x0 + 0.5, sy = y0 + 0.5, ex = x1 + 0.5, ey = y1 + 0.5;
    const double margin = mState.penWidth + 2.0;
    if (!CutSegment(sx, sy, ex, ey, -margin, -margin, mTarget.Width() + margin, mTarget.Height() + margin)) return;
    cairo_new_path(cr);
    cairo_move_to(cr, sx, sy);
    cairo_line_to(cr, ex, ey);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_line_width(cr, mState.penWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
}

void GdiDc::Arc(const Rect& box, int32_t startX, int32_t startY, int32_t endX, int32_t endY) {
    cairo_t* cr = Begin();
    if (!cr || !Drawable({double(box.left), double(box.top), double(box.right), double(box.bottom), double(startX),
                          double(startY), double(endX), double(endY)}))
        return;
    // The ellipse runs through the centres of its outermost pixels, as the rectangle's edges do.
    const double cx = (double(box.left) + box.right) / 2, cy = (double(box.top) + box.bottom) / 2;
    const double rx = (double(box.right) - box.left - 1) / 2, ry = (double(box.bottom) - box.top - 1) / 2;
    if (rx <= 0 || ry <= 0) return;
    // A ray from the centre meets the ellipse where its scaled direction meets the unit circle.
    const double from = std::atan2((startY + 0.5 - cy) / ry, (startX + 0.5 - cx) / rx);
    double to = std::atan2((endY + 0.5 - cy) / ry, (endX + 0.5 - cx) / rx);
    // With y growing downwards, growing angles turn clockwise on the screen.
    if (to <= from) to += 2 * M_PI;
    cairo_new_path(cr);
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, from, to);
    cairo_restore(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    SetSourceRgb(cr, mState.penColor);
    cairo_set_line_width(cr, mState.penWidth);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
}

// ---- GdiDc: pixels ----

bool GdiDc::GetPixel(int32_t x, int32_t y, uint32_t& pixel) const {
    if (!mTarget.HasPixels() || !InClip(x, y)) return false;
    pixel = mTarget.Pixels()[size_t(y) * size_t(mTarget.Stride()) + size_t(x)];
    return true;
}

void GdiDc::SetPixel(int32_t x, int32_t y, uint32_t rgb) {
    if (!mTarget.HasPixels() || !InClip(x, y)) return;
    ++mTarget.mDraws;
    // Cairo draws straight into these pixels; what it may still hold back is written first.
    if (mCairo) cairo_surface_flush(mTarget.Surface());
    mTarget.Pixels()[size_t(y) * size_t(mTarget.Stride()) + size_t(x)] = 0xFF000000u | (rgb & 0xFFFFFF);
}

// ---- GdiDc: copies ----

void GdiDc::Composite(const Rect& dest, const GdiBitmap& source, const Rect& src, bool blend, double alpha) {
    cairo_t* cr = Begin();
    if (!cr || !source.HasPixels() || IsEmpty(dest) || IsEmpty(src)) return;
    const Rect target = Intersect(dest, mTarget.Bounds());
    const Rect from = Intersect(src, source.Bounds());
    if (IsEmpty(target) || IsEmpty(from)) return;
    // The GUI may have written the source's pixels directly since Cairo last read them.
    cairo_surface_mark_dirty(source.Surface());

    const double scaleX = (double(dest.right) - dest.left) / (double(src.right) - src.left);
    const double scaleY = (double(dest.bottom) - dest.top) / (double(src.bottom) - src.top);
    const bool scaled = scaleX != 1 || scaleY != 1;
    // The destination of the source's part inside its bitmap: only that part is drawn.
    Rect drawn = target;
    if (!scaled) {
        drawn = Intersect(target, Rect{from.left - src.left + dest.left, from.top - src.top + dest.top,
                                       from.right - src.left + dest.left, from.bottom - src.top + dest.top});
        if (IsEmpty(drawn)) return;
    }
    if (!Drawable({double(dest.left), double(dest.top), double(dest.right), double(dest.bottom), double(src.left),
                   double(src.top), double(src.right), double(src.bottom)}))
        return;

    // Cairo reads a lone source pixel as a solid colour, which loses the colour of a pixel of alpha 0
    // (the skin's darkened images have such pixels, and blending adds their colour): a source of one
    // pixel is composited here.
    if ((!scaled && drawn.right - drawn.left == 1 && drawn.bottom - drawn.top == 1) ||
        (from.right - from.left == 1 && from.bottom - from.top == 1)) {
        const int32_t sx = scaled ? from.left : drawn.left - dest.left + src.left;
        const int32_t sy = scaled ? from.top : drawn.top - dest.top + src.top;
        const uint32_t pixel = source.Pixels()[size_t(sy) * size_t(source.Stride()) + size_t(sx)];
        const uint32_t constant = uint32_t(std::lround(alpha * 255));
        cairo_surface_flush(mTarget.Surface());
        for (int32_t y = drawn.top; y < drawn.bottom; ++y)
            for (int32_t x = drawn.left; x < drawn.right; ++x) {
                if (!InClip(x, y)) continue;
                uint32_t& d = mTarget.Pixels()[size_t(y) * size_t(mTarget.Stride()) + size_t(x)];
                if (!blend) {
                    d = pixel;
                    continue;
                }
                const uint32_t sourceAlpha = ((pixel >> 24) * constant + 127) / 255;
                uint32_t result = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    const uint32_t s = (((pixel >> shift) & 0xFF) * constant + 127) / 255;
                    const uint32_t under = (((d >> shift) & 0xFF) * (255 - sourceAlpha) + 127) / 255;
                    result |= std::min(255u, s + under) << shift;
                }
                d = result;
            }
        cairo_surface_mark_dirty(mTarget.Surface());
        return;
    }

    // A source that is the target itself is read from a copy, so overlapping areas copy as if at once;
    // a scaled source is cut to its rectangle so that the filter pads with its own edge pixels.
    Owned<cairo_surface_t> piece;
    cairo_surface_t* pattern = source.Surface();
    double originX = src.left, originY = src.top;
    if (&source == &mTarget || scaled) {
        piece.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, from.right - from.left, from.bottom - from.top));
        if (cairo_surface_status(piece.get()) != CAIRO_STATUS_SUCCESS) return;
        Owned<cairo_t> copy(cairo_create(piece.get()));
        cairo_set_operator(copy.get(), CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(copy.get(), source.Surface(), -from.left, -from.top);
        cairo_paint(copy.get());
        pattern = piece.get();
        originX = src.left - from.left;
        originY = src.top - from.top;
    }

    cairo_save(cr);
    AddRect(cr, drawn);
    cairo_clip(cr);
    cairo_translate(cr, dest.left, dest.top);
    cairo_scale(cr, scaleX, scaleY);
    cairo_set_source_surface(cr, pattern, -originX, -originY);
    cairo_pattern_t* p = cairo_get_source(cr);
    if (scaled) {
        cairo_pattern_set_filter(p, CAIRO_FILTER_GOOD);
        cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    }
    cairo_set_operator(cr, blend ? CAIRO_OPERATOR_OVER : CAIRO_OPERATOR_SOURCE);
    if (alpha >= 1)
        cairo_paint(cr);
    else
        cairo_paint_with_alpha(cr, alpha);
    cairo_restore(cr);
}

void GdiDc::Copy(int32_t x, int32_t y, int32_t width, int32_t height, const GdiBitmap& source, int32_t srcX,
                 int32_t srcY) {
    if (width <= 0 || height <= 0) return;
    // The part of the copy that lies inside both bitmaps, worked out without overflow for any numbers.
    const int64_t offsetX = int64_t(x) - srcX, offsetY = int64_t(y) - srcY;
    const int64_t left = std::max({int64_t(x), int64_t(0), offsetX});
    const int64_t top = std::max({int64_t(y), int64_t(0), offsetY});
    const int64_t right = std::min({int64_t(x) + width, int64_t(mTarget.Width()), offsetX + source.Width()});
    const int64_t bottom = std::min({int64_t(y) + height, int64_t(mTarget.Height()), offsetY + source.Height()});
    if (right <= left || bottom <= top) return;
    const Rect dest{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
    const Rect src{int32_t(left - offsetX), int32_t(top - offsetY), int32_t(right - offsetX), int32_t(bottom - offsetY)};
    if (CopyDirect(dest, source, src.left, src.top)) return;
    Composite(dest, source, src, false, 1);
}

bool GdiDc::CopyDirect(const Rect& dest, const GdiBitmap& source, int32_t srcX, int32_t srcY) {
    // A copy within one bitmap may overlap itself: Cairo's path reads it from a copy first.
    if (&source == &mTarget || !source.HasPixels()) return false;
    Rect r = dest;
    if (!BeginDirect(r)) return false;
    if (IsEmpty(r)) return true;
    cairo_surface_flush(source.Surface());
    const size_t stride = size_t(mTarget.Stride()), sourceStride = size_t(source.Stride());
    const size_t width = size_t(r.right - r.left);
    uint32_t* to = mTarget.Pixels() + size_t(r.top) * stride + size_t(r.left);
    const uint32_t* from = source.Pixels() + size_t(srcY + (r.top - dest.top)) * sourceStride +
                           size_t(srcX + (r.left - dest.left));
    for (int32_t y = r.top; y < r.bottom; ++y, to += stride, from += sourceStride)
        std::memcpy(to, from, width * sizeof(uint32_t));
    return true;
}

void GdiDc::AlphaBlend(const Rect& dest, const GdiBitmap& source, const Rect& src, uint8_t constantAlpha) {
    if (constantAlpha == 0) return;
    Composite(dest, source, src, true, constantAlpha / 255.0);
}

void GdiDc::StretchCopy(const Rect& dest, const GdiBitmap& source, const Rect& src) {
    Composite(dest, source, src, false, 1);
}

}  // namespace platform
