/*
 * Draws fills, lines, frames, stripes and gradients into gCurrentDC, and without a current context
 * draws nothing. One shared set of colours feeds them, so a caller sets the colour first, and then
 * moves the draw position before drawing a line. FillRectWithColour, and FillRectWithSkinColour
 * through it, also make the draw target current and list the rectangle as dirty; the other drawing
 * functions do neither, so their callers must. Those two and FillGradient overwrite the draw
 * colour and do not put it back.
 */
#include "gui/CanvasDraw.h"

#include "gui/Canvas.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "platform/GdiBitmap.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// The draw colour is kept both as bytes and packed, so both forms must change together, as
// SetDrawColor does. Fills and pens read the packed form; the background is packed each time it is
// used.
struct DrawColors {
    uint8_t draw[3] = {};
    uint32_t drawRgb = 0;  // 0xRRGGBB, as the drawing layer takes colours
    uint8_t background[3] = {};
};

DrawColors gColors;

// Red lands in the high byte: 0x12, 0x34, 0x56 give 0x123456.
uint32_t Rgb(uint8_t red, uint8_t green, uint8_t blue) { return uint32_t(red) << 16 | uint32_t(green) << 8 | blue; }

platform::Rect ToRect(const CBigRect& r) { return platform::Rect{r.left, r.top, r.right, r.bottom}; }

// Brings coordinates widened to 64 bits back into range: one past INT32_MAX stays INT32_MAX
// instead of wrapping to a negative position.
int32_t Saturate(int64_t value) { return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX)); }

// The line (truncated) of a gradient position; positions far outside any bitmap (stops given out of
// range) are held where they cannot overflow.
int64_t LineOf(float position) {
    // std::clamp lets a NaN through, and converting that to an integer is undefined.
    if (std::isnan(position)) return 0;
    return static_cast<int64_t>(std::clamp(position, -1e15f, 1e15f));
}

}  // namespace

void SetDrawColor(uint8_t red, uint8_t green, uint8_t blue) {
    gColors.draw[0] = red;
    gColors.draw[1] = green;
    gColors.draw[2] = blue;
    gColors.drawRgb = Rgb(red, green, blue);
}

void SetBackgroundDrawColor(uint8_t red, uint8_t green, uint8_t blue) {
    gColors.background[0] = red;
    gColors.background[1] = green;
    gColors.background[2] = blue;
}

// The array must have room for three bytes, filled in the order red, green, blue. The top byte of
// the colour is dropped: 0x80402010 gives 0x40, 0x20, 0x10.
void ColorToRgbBytes(uint32_t rgb, uint8_t* bytes) {
    if (!bytes) return;
    bytes[0] = uint8_t(rgb >> 16);
    bytes[1] = uint8_t(rgb >> 8);
    bytes[2] = uint8_t(rgb);
}

void FillRectForeground(const CBigRect* rect) {
    if (gCurrentDC && rect) gCurrentDC->FillRect(ToRect(*rect), gColors.drawRgb);
}

void FillRectBackground(const CBigRect* rect) {
    if (gCurrentDC && rect)
        gCurrentDC->FillRect(ToRect(*rect), Rgb(gColors.background[0], gColors.background[1], gColors.background[2]));
}

void ApplyBackgroundColor() {
    if (gCurrentDC)
        gCurrentDC->SetBackgroundColor(Rgb(gColors.background[0], gColors.background[1], gColors.background[2]));
}

// Brush and pen take the same colour, so the outline merges with the filled inside.
void DrawRoundRect(const CBigRect* rect, int32_t cornerWidth, int32_t cornerHeight) {
    if (!gCurrentDC || !rect) return;
    gCurrentDC->SetBrush(gColors.drawRgb);
    gCurrentDC->SetPen(gColors.drawRgb, 1);
    gCurrentDC->RoundRect(ToRect(*rect), cornerWidth, cornerHeight);
}

void MoveDrawPosition(int32_t x, int32_t y) {
    if (gCurrentDC) gCurrentDC->MoveTo(x, y);
}

// Right and bottom are exclusive, hence the - 1: a rectangle from (0, 0) to (10, 5) has its far
// corner at (9, 4). Each side starts where DrawLineTo left the position, so the order of the calls
// matters.
void DrawRectFrame(const CBigRect& rect) {
    MoveDrawPosition(rect.left, rect.top);
    DrawLineTo(rect.right - 1, rect.top);
    DrawLineTo(rect.right - 1, rect.bottom - 1);
    DrawLineTo(rect.left, rect.bottom - 1);
    DrawLineTo(rect.left, rect.top);
}

void DrawLineTo(int32_t x, int32_t y) {
    if (!gCurrentDC) return;
    platform::GdiDc& dc = *gCurrentDC;
    dc.SetPen(gColors.drawRgb, 1);
    const int32_t x0 = dc.PositionX(), y0 = dc.PositionY();
    // Lines that cross the left edge start or end on it.
    int32_t startX = x0, endX = x;
    if (x0 < 0 && x > 0) startX = 0;
    if (x < 0 && x0 > 0) endX = 0;
    // The layer leaves a line's last pixel out: a vertical or horizontal line is taken one pixel
    // further, so that its end point is drawn; a slanted line ends where it is.
    int64_t endY = y;
    // Held in 64 bits so that the extra pixel cannot overflow at the ends of the int32_t range.
    int64_t lastX = endX;
    if (x0 == x) {
        if (y < y0) endY = int64_t(y) - 1;
        if (y > y0) endY = int64_t(y) + 1;
    } else if (y0 == y) {
        if (endX < startX) lastX = int64_t(endX) - 1;
        if (endX > startX) lastX = int64_t(endX) + 1;
    }
    dc.MoveTo(startX, y0);
    dc.LineTo(Saturate(lastX), Saturate(endY));
    // The position returns to the end point that was asked for, not the extended or clipped one. A
    // line from (2, 3) to (8, 3) is sent to the layer as ending at 9, yet the next one must start
    // at (8, 3).
    dc.MoveTo(x, y);
}

// Mixes by the top byte of argb and shifts by 8 instead of dividing by 255, so results round down:
// 200 over 100 at alpha 128 is (25600 + 12700) >> 8 = 149. Where the old pixel cannot be read,
// nothing is written.
void BlendPixel(int32_t x, int32_t y, uint32_t argb) {
    uint32_t old = 0;
    if (!gCurrentDC || !gCurrentDC->GetPixel(x, y, old)) return;
    const uint32_t alpha = argb >> 24;
    auto blend = [&](int shift) {
        return ((((argb >> shift) & 0xFF) * alpha + ((old >> shift) & 0xFF) * (255 - alpha)) >> 8) & 0xFF;
    };
    gCurrentDC->SetPixel(x, y, blend(16) << 16 | blend(8) << 8 | blend(0));
}

void FillRectWithColour(const CBigRect& rect, uint32_t rgb) {
    // The target is remembered so that the one made current is also the one released.
    CGUIBitmap* target = gDrawTarget;
    if (target) target->MakeDrawTarget();
    uint8_t bytes[3];
    ColorToRgbBytes(rgb, bytes);
    SetDrawColor(bytes[0], bytes[1], bytes[2]);
    FillRectForeground(&rect);
    AddDirtyRect(&rect);
    if (target) target->ReleaseDrawTarget();
}

void FillRectWithSkinColour(const CBigRect& rect) {
    // No colour in the row (or no table yet) fills black.
    const uint32_t colour = GetThemeColor(kRGBBackground);
    // The marker is tested before the mask, which would turn it into an ordinary colour.
    FillRectWithColour(rect, colour == kNoColor ? 0 : colour & 0xFFFFFF);
}

// The name must match exactly; an unknown one gets the number of font_1.
int32_t GetFontIndex(std::u16string_view name) {
    static constexpr struct {
        std::u16string_view name;
        int32_t number;
    } kFonts[] = {
        {u"font_1_header", 0},          {u"font_1", 1},           {u"font_1_bold", 2},
        {u"font_time1", 3},             {u"font_songinfo1", 4},   {u"font_songinfo_resizable", 5},
        {u"font_pong", 6},              {u"font_1_italic", 7},    {u"font_1_big", 8},
        {u"font_big_time", 9},          {u"font_library_resizable", 10},
        {u"font_effects_current", 13},  {u"font_effects_source", 14},
        {u"font_effects_cue", 15},
    };
    for (const auto& font : kFonts)
        if (font.name == name) return font.number;
    return 1;
}

// Fills horizontal bands of alternating colours, counted from the top of rect, one rectangle per
// band. A clip or the bitmap's edge cuts bands off without shifting the pattern.
void FillRoundedStripes(const CBigRect& rect, uint32_t firstColor, uint32_t secondColor, int32_t firstWidth,
                        int32_t secondWidth, int32_t diameter, const CBigRect* clip) {
    if (!gCurrentDC || firstWidth < 0 || secondWidth < 0) return;
    const int64_t period = int64_t(firstWidth) + secondWidth;
    // A period of zero would divide by zero below and leave the loop without progress.
    if (period <= 0) return;
    // Only the part of the clip inside the rectangle is drawn.
    CBigRect area = rect;
    if (clip && !IntersectRects(rect, *clip, area)) return;
    if (!clip && (rect.bottom <= rect.top || rect.right <= rect.left)) return;
    // Rows outside the bitmap need no run: start and stop at its edges, keeping the band phase.
    const platform::Rect box = gCurrentDC->ClipBox();
    const int64_t firstRow = std::max<int64_t>(area.top, box.top);
    const int64_t endRow = std::min<int64_t>(area.bottom, box.bottom);
    if (firstRow >= endRow) return;

    const int64_t r = diameter / 2;
    // With widths 2 and 3, a first row 7 below the top has offset 7 % 5 = 2, so it opens the
    // second band with all 3 of its rows left. At 6 below, offset 1 leaves one row of the first
    // band.
    const int64_t offset = (firstRow - rect.top) % period;
    bool inFirst = offset < firstWidth;
    int64_t start = firstRow;
    int64_t end = std::min(endRow, start + (inFirst ? firstWidth - offset : period - offset));
    while (start < endRow) {
        // A band of width 0 gives an empty run; it is passed over and the other colour follows.
        if (end > start) {
            int64_t left = area.left, right = area.right;
            double inset = 0;
            // The whole run takes one inset, from its first row near the top or its end edge near
            // the bottom. With r = 5, a run starting 2 rows down has d = -3, so the inset is 5 -
            // sqrt(25 - 9) = 1. A run within reach of both ends uses the top rule.
            if (start < int64_t(rect.top) + r) {
                const double d = double(start - rect.top - r);
                inset = std::trunc(double(r) - std::sqrt(std::max(0.0, double(r) * double(r) - d * d)));
            } else if (end > int64_t(rect.bottom) - r) {
                const double d = double(end - rect.bottom + r);
                inset = std::trunc(double(r) - std::sqrt(std::max(0.0, double(r) * double(r) - d * d)));
            }
            if (inset > 0) {
                // The rounded ends narrow the run; the clip still bounds it.
                left = std::max<int64_t>(left, int64_t(rect.left) + int64_t(inset));
                right = std::min<int64_t>(right, int64_t(rect.right) - int64_t(inset));
            }
            if (right > left)
                gCurrentDC->FillRect(platform::Rect{Saturate(left), Saturate(start), Saturate(right), Saturate(end)},
                                     (inFirst ? firstColor : secondColor) & 0xFFFFFF);
        }
        start = end;
        inFirst = !inFirst;
        end = std::min(endRow, start + (inFirst ? firstWidth : secondWidth));
    }
}

// Colours change from top to bottom when vertical is set, else from left to right, and each line
// is drawn across that direction. Stops are percentages of the rectangle, but only their
// differences count: the first colour starts at the rectangle's edge whatever its position. Stops
// 0, 50 and 100 over 200 rows make two segments of 100.
void FillGradient(CGradientData gradient, const CBigRect& rect, const CBigRect* clip) {
    if (!gCurrentDC) return;
    const int32_t count = std::min(gradient.count, CGradientData::kMaxColors);
    if (count < 2) return;
    const bool vertical = gradient.vertical != 0;
    const float extent = vertical ? float(int64_t(rect.bottom) - rect.top) : float(int64_t(rect.right) - rect.left);
    const float unit = extent / 100.0f;
    float pos = vertical ? float(rect.top) : float(rect.left);
    // Lines are drawn across from `from` to `to` (inclusive); with a clip only those within it.
    const int64_t from = clip ? (vertical ? clip->left : clip->top) : (vertical ? rect.left : rect.top);
    // DrawLineTo includes its end point, so the exclusive edge is moved back by one.
    const int64_t to = (clip ? (vertical ? clip->right : clip->bottom) : (vertical ? rect.right : rect.bottom)) - 1;
    // Lines outside the bitmap are not drawn; the colour still steps through them.
    const platform::Rect box = gCurrentDC->ClipBox();
    const int64_t lowest = vertical ? box.top : box.left;
    const int64_t highest = (vertical ? box.bottom : box.right) - 1;

    for (int32_t i = 0; i + 1 < count; ++i) {
        const float length = float(int64_t(gradient.positions[i + 1]) - gradient.positions[i]) * unit;
        if (clip) {
            const float nearEdge = vertical ? float(clip->top) : float(clip->left);
            const float farEdge = vertical ? float(clip->bottom) : float(clip->right);
            if (farEdge < pos || pos + length < nearEdge) {
                // A segment outside the clip still advances pos, or the later ones would start too
                // early.
                pos += length;
                continue;
            }
        }
        const int64_t first = LineOf(pos);
        // This line is also the first of the next segment, which draws it again in the exact
        // colour of the shared stop.
        const int64_t last = LineOf(pos + length);
        const int64_t span = last - first;
        float colour[3], step[3];
        for (int c = 0; c < 3; ++c) {
            const int shift = 16 - 8 * c;
            const float a = float((gradient.colors[i] >> shift) & 0xFF);
            const float b = float((gradient.colors[i + 1] >> shift) & 0xFF);
            colour[c] = a;
            // A channel going from 0 to 100 over 50 lines steps by 2, so the tenth line after the
            // first has 20. Stops that fall on the same line have no span to divide by.
            step[c] = span != 0 ? (b - a) / float(span) : 0.0f;
        }
        int64_t lineLow = first, lineHigh = last;
        if (clip) {
            lineLow = std::max<int64_t>(lineLow, vertical ? clip->top : clip->left);
            lineHigh = std::min<int64_t>(lineHigh, vertical ? clip->bottom : clip->right);
        }
        lineLow = std::max(lineLow, lowest);
        lineHigh = std::min(lineHigh, highest);
        if (lineLow > first) {
            // Skipped lines still step the colour: by repeated steps, as drawing them would, unless
            // there are too many to walk.
            const int64_t skipped = lineLow - first;
            for (int c = 0; c < 3; ++c)
                if (skipped <= (1 << 16))
                    for (int64_t k = 0; k < skipped; ++k) colour[c] += step[c];
                else
                    colour[c] += step[c] * float(skipped);
        }
        for (int64_t j = lineLow; j <= lineHigh; ++j) {
            auto byte = [](float v) { return uint8_t(std::clamp(static_cast<int32_t>(v), 0, 255)); };
            // Set before each line because DrawLineTo takes its pen from the draw colour. The
            // clamp catches rounding that builds up over the repeated steps.
            SetDrawColor(byte(colour[0]), byte(colour[1]), byte(colour[2]));
            if (vertical) {
                MoveDrawPosition(Saturate(from), Saturate(j));
                DrawLineTo(Saturate(to), Saturate(j));
            } else {
                MoveDrawPosition(Saturate(j), Saturate(from));
                DrawLineTo(Saturate(j), Saturate(to));
            }
            for (int c = 0; c < 3; ++c) colour[c] += step[c];
        }
        pos += length;
    }
}
