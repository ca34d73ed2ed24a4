// The drawing layer's shapes, copies, blends, clip and pixel operations, read back pixel by pixel
// from our own bitmaps.
#include "../support/GdiTestPixels.h"

#include "platform/GdiBitmap.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <utility>

namespace {

using gditest::At;
using gditest::Channel;
using gditest::Fill;
using gditest::Snapshot;
using platform::GdiBitmap;
using platform::GdiDc;
using platform::Rect;

// Opaque, with three different colour bytes, so a swapped channel shows. The tests that fill with
// it read a pixel still equal to it as untouched.
constexpr uint32_t kBackground = 0xFF123456;

// Every pixel distinct, premultiplied (colour bytes at most the alpha byte), alpha varying.
void Pattern(GdiBitmap& b) {
    // Callers can predict each pixel from its position: at x 15, y 11 alpha is 0x80 + 60 = 0xBC
    // and blue is 15 + 11 = 0x1A, giving 0xBC0F0B1A.
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            // The alpha fits its byte up to x 31 (0x80 + 124 = 252). From x 32 on the sum passes
            // 255 and the shift would drop the top bit, so the pattern suits bitmaps up to 32
            // wide.
            const uint32_t a = 0x80u + uint32_t(x) * 4;
            At(b, x, y) = a << 24 | uint32_t(x) << 16 | uint32_t(y) << 8 | std::min<uint32_t>(a, uint32_t(x + y));
        }
}

// Every expected pixel is computed here from the half-open rectangles and compared over the whole
// bitmap, so a stray write outside the drawn area fails just as a wrong colour inside it does.
TEST(GdiDraw, FillsAndCopiesPlaceExactPixels) {
    GdiBitmap blank(7, 5);
    ASSERT_TRUE(blank.HasPixels());
    EXPECT_GE(blank.Stride(), 7);
    // The box's right edge is exclusive, so any changed pixel would make it at least 1. A right
    // edge of 0 therefore means that no pixel differs from the given value.
    EXPECT_EQ(gditest::ChangedBox(blank, 0).right, 0) << "a new bitmap is all 0";

    GdiBitmap target(20, 15);
    Fill(target, kBackground);
    // Right and bottom are not filled: columns 3 to 8 and rows 4 to 6 change, 18 pixels. The
    // colour carries no alpha and lands as opaque.
    target.Dc().FillRect(Rect{3, 4, 9, 7}, 0xABCDEF);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(At(target, x, y), (x >= 3 && x < 9 && y >= 4 && y < 7) ? 0xFFABCDEFu : kBackground) << x << "," << y;

    struct Case {
        const char* name;
        int x, y, w, h, srcX, srcY;
        bool withinItself;
        Rect clip{0, 0, 0, 0};  // none when empty
    } cases[] = {
        {"the same place", 0, 0, 16, 12, 0, 0, false},
        {"moved", 5, 3, 6, 4, 2, 1, false},
        {"source partly outside its bitmap", -3, 2, 10, 5, -5, 0, false},
        {"destination partly outside its bitmap", 12, 9, 10, 10, 0, 0, false},
        {"within itself, down and right", 2, 2, 14, 10, 0, 0, true},
        {"within itself, up and left", 0, 0, 14, 10, 2, 2, true},
        {"under a clip of one rectangle", 1, 1, 15, 11, 0, 0, false, Rect{4, 3, 11, 9}},
        {"under a clip reaching past the copy", 5, 3, 6, 4, 2, 1, false, Rect{0, 5, 20, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GdiBitmap source(16, 12);
        Pattern(source);
        GdiBitmap other(20, 15);
        Fill(other, kBackground);
        // Copying within itself makes source and destination the same 16 x 12 bitmap; otherwise
        // the destination is larger than the source, so a copy can run past the source's edge and
        // still be inside the destination.
        GdiBitmap& dest = c.withinItself ? source : other;
        // A second, untouched pattern, because the cases within one bitmap overwrite their own
        // source. Expecting its values catches a copy that reads pixels it has already written.
        GdiBitmap original(16, 12);
        Pattern(original);
        // Must be taken after the fill or pattern and before the copy: it gives the expected value
        // of every pixel that the copy leaves alone. It is indexed by width, without any row
        // padding.
        const std::vector<uint32_t> before = Snapshot(dest);

        const bool clipped = c.clip.right > c.clip.left;
        if (clipped) dest.Dc().SetClipRect(c.clip);
        dest.Dc().Copy(c.x, c.y, c.w, c.h, source, c.srcX, c.srcY);

        for (int y = 0; y < dest.Height(); ++y)
            for (int x = 0; x < dest.Width(); ++x) {
                // Maps a destination pixel back to its source pixel. For x -3 and srcX -5, sx is x
                // - 2: columns 0 and 1 have no source and stay as they were, and columns 2 to 6
                // take source columns 0 to 4.
                const int sx = x - c.x + c.srcX, sy = y - c.y + c.srcY;
                const bool inClip = !clipped || (x >= c.clip.left && x < c.clip.right && y >= c.clip.top && y < c.clip.bottom);
                // A pixel changes only if it passes all three limits: the clip, the destination
                // rectangle and the source bitmap's bounds. In the last case the copy covers rows
                // 3 to 6, but the clip starts at row 5, so only rows 5 and 6 change.
                const bool copied = inClip && x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h && sx >= 0 &&
                                    sx < 16 && sy >= 0 && sy < 12;
                const uint32_t expected = copied ? At(original, sx, sy) : before[size_t(y) * dest.Width() + x];
                ASSERT_EQ(At(dest, x, y), expected) << x << "," << y;
            }
    }
}

TEST(GdiDraw, AlphaBlendGivesThePremultipliedSum) {
    // Result = source x constant / 255 + destination x (1 - source alpha x constant / 255 / 255),
    // channel by channel on premultiplied values (so a source of alpha 0 with colour adds its colour).
    struct Case {
        uint32_t source, dest;
        uint8_t constant;
        // The second case, red channel: 0x40 x 128 / 255 is about 32.1; the scaled source alpha is
        // about 64.25, which leaves 255 x (1 - 64.25 / 255) = 190.75 of the white; together about
        // 223, or 0xDF.
        uint32_t expected;
    } cases[] = {
        {0x80402010, 0xFFFFFFFF, 255, 0xFFBF9F8F},
        {0x80402010, 0xFFFFFFFF, 128, 0xFFDFCFC7},
        {0x00303030, 0xFF101010, 255, 0xFF404040},
        {0x00000000, 0xFF336699, 255, 0xFF336699},
        {0xFF00FF00, 0xFF0000FF, 255, 0xFF00FF00},
        {0xFF00FF00, 0x00000000, 51, 0x33003300},
    };
    for (const Case& c : cases)
        for (int side : {1, 2}) {
            SCOPED_TRACE(testing::Message() << std::hex << c.source << " over " << c.dest << " at " << int(c.constant)
                                            << ", " << side << " pixels square");
            GdiBitmap source(4, 4);
            // White all round the blended patch, so a blend that reads beyond its source rectangle
            // brings in a colour that the expected value does not contain.
            Fill(source, 0xFFFFFFFF);
            for (int y = 1; y < 1 + side; ++y)
                for (int x = 1; x < 1 + side; ++x) At(source, x, y) = c.source;
            GdiBitmap dest(5, 4);
            Fill(dest, c.dest);
            // The patch sits at column 1 in the source and at column 2 in the destination, so
            // mixing up the two rectangles moves the result and fails.
            dest.Dc().AlphaBlend(Rect{2, 1, 2 + side, 1 + side}, source, Rect{1, 1, 1 + side, 1 + side}, c.constant);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x) {
                    const bool blended = x >= 2 && x < 2 + side && y >= 1 && y < 1 + side;
                    // One level of tolerance per channel leaves room for different rounding of the
                    // two products; the pixels around the patch are held to the same limit.
                    for (int shift : {24, 16, 8, 0})
                        EXPECT_NEAR(Channel(At(dest, x, y), shift), Channel(blended ? c.expected : c.dest, shift), 1)
                            << x << "," << y << " bits " << shift;
                }
        }
}

TEST(GdiDraw, OnePixelLinesCoverOnePixelPerStepWithoutTheirEnd) {
    struct Case {
        int x0, y0, x1, y1;
    } cases[] = {
        {2, 5, 12, 5},  {12, 6, 2, 6},  {5, 10, 5, 3}, {7, 2, 7, 9},
        {1, 1, 9, 9},   {12, 2, 0, 6},  {3, 1, 7, 13}, {13, 13, 1, 9},
        {4, 4, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x0 << "," << c.y0 << ")-(" << c.x1 << "," << c.y1 << ")");
        // Along the longer axis every pixel from the start to the one before the end; across it the
        // pixel whose centre is nearest the exact line through the two end pixels' centres.
        std::set<std::pair<int, int>> expected;
        // n is the number of pixels drawn. For the line from (4,4) to itself it is 0, so the loop,
        // and with it the division by n, never runs and nothing at all is expected.
        const int dx = c.x1 - c.x0, dy = c.y1 - c.y0, n = std::max(std::abs(dx), std::abs(dy));
        for (int k = 0; k < n; ++k) {
            // From (12,2) to (0,6), n is 12: k 1 gives x 11, y floor(2.83) = 2, and k 2 gives x
            // 10, y floor(3.17) = 3. The sloping cases rise by one third or by one whole pixel per
            // step, so none passes exactly midway between two pixels, where the nearest would be
            // ambiguous.
            if (std::abs(dx) >= std::abs(dy))
                expected.emplace(c.x0 + k * (dx > 0 ? 1 : -1), int(std::floor(c.y0 + 0.5 + double(k) * dy / n)));
            else
                expected.emplace(int(std::floor(c.x0 + 0.5 + double(k) * dx / n)), c.y0 + k * (dy > 0 ? 1 : -1));
        }
        GdiBitmap b(16, 16);
        Fill(b, kBackground);
        b.Dc().SetPen(0x00FF00);
        b.Dc().MoveTo(c.x0, c.y0);
        b.Dc().LineTo(c.x1, c.y1);
        // The position moves to the end point although that pixel is not drawn, so a following
        // LineTo starts with it and joined lines cover it once.
        EXPECT_EQ(b.Dc().PositionX(), c.x1);
        EXPECT_EQ(b.Dc().PositionY(), c.y1);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                EXPECT_EQ(At(b, x, y), expected.count({x, y}) ? 0xFF00FF00u : kBackground) << x << "," << y;
    }
}

// The grey level of a pixel drawn white on black.
int Grey(uint32_t pixel) { return Channel(pixel, 8); }

TEST(GdiDraw, WideClockwiseArcsMatchAFourTimesLargerDrawingReduced) {
    // The ellipse runs through the centres of its box's outermost pixels; the four-times drawing's box
    // is chosen so that its ellipse is the same one, scaled (its centre lies an eighth of a pixel off).
    const Rect box{8, 8, 56, 56};
    // The small ellipse spans 8.5 to 55.5: centre 32, radius 23.5. The big one spans 34.5 to
    // 222.5: radius 94, exactly four times as much, and centre 128.5 instead of 128, which is the
    // eighth of a small pixel.
    const Rect bigBox{4 * box.left + 2, 4 * box.top + 2, 4 * box.right - 1, 4 * box.bottom - 1};
    const double cx = 32, cy = 32, radius = 23.5;
    struct Case {
        const char* name;
        double from, to;  // clockwise from 12 o'clock, radians
    } cases[] = {
        {"12 to 3 o'clock", 0, M_PI / 2},
        {"9 to 12 o'clock", -M_PI / 2, 0},
        {"the knob's full travel", -2.67, 2.67},
        {"3 o'clock round to 1 o'clock", M_PI / 2, M_PI / 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each drawing white on black, the rays through far points so that both drawings' rays agree.
        auto draw = [&](int size, const Rect& arcBox, int pen) {
            auto b = std::make_unique<GdiBitmap>(size, size);
            Fill(*b, 0xFF000000);
            b->Dc().SetPen(0xFFFFFF, pen);
            // Angles run clockwise from the top, so x takes the sine and y, which grows downwards,
            // takes minus the cosine. At 10000 times the size, rounding the points to whole pixels
            // turns the rays by a negligible angle.
            const double centre = size / 2.0, far = 10000.0 * size;
            b->Dc().Arc(arcBox, int(std::lround(centre + far * std::sin(c.from))), int(std::lround(centre - far * std::cos(c.from))),
                        int(std::lround(centre + far * std::sin(c.to))), int(std::lround(centre - far * std::cos(c.to))));
            return b;
        };
        const auto smallDrawing = draw(64, box, 8);
        // The pen has to grow with the box: 32 is four times the 8 of the small drawing.
        const auto big = draw(256, bigBox, 32);
        const GdiBitmap& small = *smallDrawing;
        GdiBitmap reduced(64, 64);
        // Each small pixel is compared with the smoothed value of a 4 x 4 block, so this test also
        // depends on StretchCopy averaging, which the stretching test checks by itself.
        reduced.Dc().StretchCopy(Rect{0, 0, 64, 64}, *big, Rect{0, 0, 256, 256});

        long inkSmall = 0, inkReduced = 0, difference = 0, touched = 0;
        int worst = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                inkSmall += Grey(At(small, x, y));
                inkReduced += Grey(At(reduced, x, y));
                worst = std::max(worst, std::abs(Grey(At(small, x, y)) - Grey(At(reduced, x, y))));
                difference += std::abs(Grey(At(small, x, y)) - Grey(At(reduced, x, y)));
                // Counts only pixels with ink in either drawing, so the large black area cannot
                // dilute the average below. If both drawings came out empty, 0 / 0 would give a
                // NaN and the comparison would fail.
                touched += Grey(At(small, x, y)) || Grey(At(reduced, x, y));
            }
        // Anti-aliasing at either scale, and the eighth of a pixel, differ by a quarter of a pixel's
        // coverage at most, and by a few levels on average along the arc.
        EXPECT_LE(worst, 72);
        EXPECT_LE(double(difference) / double(touched), 12.0);
        // The total ink catches a pen slightly too wide or an arc slightly too long, whose small
        // errors could each stay within the limits per pixel.
        EXPECT_NEAR(double(inkSmall), double(inkReduced), 0.01 * double(inkReduced));

        // Clockwise: the middle of the arc is drawn, the middle of the rest is not.
        double span = c.to - c.from;
        // From 3 o'clock to 1 o'clock the difference is -60 degrees, which becomes 300. The middle
        // is then at 240 degrees, where ink is required, and its opposite at 60 degrees lies in
        // the undrawn gap between 30 and 90.
        if (span <= 0) span += 2 * M_PI;
        for (auto [angle, drawn] : {std::pair{c.from + span / 2, true}, std::pair{c.from + span / 2 + M_PI, false}}) {
            // The probe is on the middle of the 8-pixel stroke, so its pixel must be fully
            // covered. For 12 to 3 o'clock the angle is 45 degrees and the pixel is (48,15).
            const int x = int(std::floor(cx + radius * std::sin(angle))), y = int(std::floor(cy - radius * std::cos(angle)));
            if (drawn)
                EXPECT_EQ(Grey(At(small, x, y)), 255) << "inside the arc at " << x << "," << y;
            else
                EXPECT_EQ(Grey(At(small, x, y)), 0) << "outside the arc at " << x << "," << y;
        }
    }
}

TEST(GdiDraw, RoundRectanglesFillWithTheBrushInsideAPenOutline) {
    GdiBitmap b(40, 30);
    Fill(b, kBackground);
    b.Dc().SetPen(0xFF0000);
    b.Dc().SetBrush(0x0000FF);
    b.Dc().RoundRect(Rect{5, 4, 35, 26}, 10, 10);
    EXPECT_EQ(At(b, 5, 15), 0xFFFF0000u);   // left edge
    EXPECT_EQ(At(b, 34, 15), 0xFFFF0000u);  // right edge: the last column inside
    EXPECT_EQ(At(b, 20, 4), 0xFFFF0000u);   // top edge
    EXPECT_EQ(At(b, 20, 25), 0xFFFF0000u);  // bottom edge: the last row inside
    EXPECT_EQ(At(b, 20, 15), 0xFF0000FFu);  // inside
    // One column in from the left edge is already the brush's colour, so the default pen is
    // exactly one pixel wide.
    EXPECT_EQ(At(b, 6, 15), 0xFF0000FFu);
    EXPECT_EQ(At(b, 5, 4), kBackground);    // cut-off corner
    EXPECT_EQ(At(b, 34, 25), kBackground);
    // The outline ends exactly at the rectangle's exclusive edges, with no smoothed fringe beyond
    // them.
    EXPECT_EQ(gditest::ChangedBox(b, kBackground).right, 35);
    EXPECT_EQ(gditest::ChangedBox(b, kBackground).bottom, 26);
}

TEST(GdiDraw, InvertAndPixelAccessWorkOnSinglePixels) {
    GdiBitmap b(8, 8);
    Fill(b, 0xFF123456);
    // Only (2,2) and (3,2) are inside. Each colour byte becomes 255 minus itself (0x12 to 0xED)
    // while alpha stays 0xFF; the next pixels right and below guard the exclusive edges.
    b.Dc().InvertRect(Rect{2, 2, 4, 3});
    EXPECT_EQ(At(b, 2, 2), 0xFFEDCBA9u);
    EXPECT_EQ(At(b, 3, 2), 0xFFEDCBA9u);
    EXPECT_EQ(At(b, 4, 2), 0xFF123456u);
    EXPECT_EQ(At(b, 2, 3), 0xFF123456u);

    b.Dc().SetPixel(6, 7, 0xC0FFEE);
    uint32_t pixel = 0;
    ASSERT_TRUE(b.Dc().GetPixel(6, 7, pixel));
    EXPECT_EQ(pixel, 0xFFC0FFEEu);
    // Drawn by the layer after a direct write: the layer reads the written pixels.
    At(b, 0, 0) = 0xFF000000;
    b.Dc().InvertRect(Rect{0, 0, 1, 1});
    EXPECT_EQ(At(b, 0, 0), 0xFFFFFFFFu);
}

TEST(GdiDraw, ClipRegionsIntersectExcludeAndComeBackOnRestore) {
    GdiBitmap b(20, 20);
    Fill(b, kBackground);
    GdiDc& dc = b.Dc();
    // Together with the next call this leaves a 16 x 16 square with a 5 x 5 hole, a region that no
    // single rectangle can describe, so saving has to keep more than a box.
    dc.IntersectClipRect(Rect{2, 2, 18, 18});
    dc.ExcludeClipRect(Rect{5, 5, 10, 10});
    dc.Save();
    dc.IntersectClipRect(Rect{0, 0, 8, 20});
    // The box bounds the intersection, whose right edge now comes from the rectangle just added.
    EXPECT_EQ(dc.ClipBox().right, 8);
    dc.FillRect(Rect{0, 0, 20, 20}, 0x111111);
    ASSERT_TRUE(dc.Restore());
    // The one saved state is used up, so a second Restore has to report failure.
    EXPECT_FALSE(dc.Restore());
    // The saved region again: the right part can be drawn, the hole still cannot.
    dc.FillRect(Rect{8, 0, 20, 20}, 0x222222);
    uint32_t pixel = 0;
    // Reading obeys the clip as drawing does: (9,9) is the hole's last pixel and (0,0) is outside
    // the square, while (10,10) is the first pixel past the hole.
    EXPECT_FALSE(dc.GetPixel(9, 9, pixel));
    EXPECT_FALSE(dc.GetPixel(0, 0, pixel));
    EXPECT_TRUE(dc.GetPixel(10, 10, pixel));
    dc.RemoveClip();
    dc.FillRect(Rect{0, 0, 1, 1}, 0x333333);
    // Replaces the clip instead of intersecting with it, and may reach past the bitmap: only
    // (19,19) is left of it.
    dc.SetClipRect(Rect{19, 19, 40, 40});
    dc.FillRect(Rect{0, 0, 20, 20}, 0x444444);

    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool open = x >= 2 && x < 18 && y >= 2 && y < 18 && !(x >= 5 && x < 10 && y >= 5 && y < 10);
            uint32_t expected = kBackground;
            // The first fill was clipped to columns below 8 and the second starts at 8, so each
            // keeps its own colour. The two corner pixels lie outside the square and come from the
            // last two fills.
            if (open) expected = x < 8 ? 0xFF111111u : 0xFF222222u;
            if (x == 0 && y == 0) expected = 0xFF333333u;
            if (x == 19 && y == 19) expected = 0xFF444444u;
            ASSERT_EQ(At(b, x, y), expected) << x << "," << y;
        }
}

// Opaque fills and one-pixel lines along an axis, under a clip of one rectangle, set their pixels
// directly; under any other clip Cairo draws them. Both must give the same pixels, also between text
// that Cairo draws before and after them into the same bitmap.
TEST(GdiDraw, DirectFillsAndAxisLinesGiveCairosPixels) {
    const std::function<void(GdiDc&)> steps[] = {
        [](GdiDc& dc) { dc.FillRect(Rect{-5, 3, 40, 12}, 0x123456); },
        [](GdiDc& dc) {
            Rect r{0, 0, 32, 32};
            // Text colour and background mode stay set in the drawing context, and the later text
            // step relies on them, so the steps depend on their order.
            dc.SetTextColor(0xFFFFFF);
            dc.SetBackgroundMode(platform::BackgroundMode::Transparent);
            dc.DrawText(u"Wm", r, platform::TextFormat::kNoPrefix);
        },
        [](GdiDc& dc) { dc.FillRect(Rect{6, 6, 14, 26}, 0xABCDEF); },
        [](GdiDc& dc) {
            dc.SetPen(0x00FF00);
            // Down, up, right and left, plus a line of no length. Both directions matter because
            // the end that is left out changes sides, and several of the ends lie outside the
            // clip.
            for (const auto& [x0, y0, x1, y1] : {std::array{7, 1, 7, 30}, std::array{9, 30, 9, 0}, std::array{0, 8, 31, 8},
                                                 std::array{31, 10, 1, 10}, std::array{3, 3, 3, 3}}) {
                dc.MoveTo(x0, y0);
                dc.LineTo(x1, y1);
            }
        },
        [](GdiDc& dc) {
            Rect r{4, 12, 32, 32};
            dc.DrawText(u"Wm", r, platform::TextFormat::kNoPrefix);
        },
    };
    GdiBitmap direct(32, 32), drawn(32, 32);
    for (GdiBitmap* b : {&direct, &drawn}) {
        Fill(*b, kBackground);
        b->Dc().SetClipRect(Rect{2, 2, 28, 29});
    }
    // One pixel that nothing reaches makes the other clip two rectangles.
    drawn.Dc().ExcludeClipRect(Rect{27, 28, 28, 29});
    // Both bitmaps get the same steps in the same order, so text is blended onto directly written
    // pixels in one and onto Cairo's own in the other.
    for (const auto& step : steps) {
        step(direct.Dc());
        step(drawn.Dc());
    }
    int changed = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // This pixel is clipped away in one bitmap only, so the two may differ here.
            if (x == 27 && y == 28) continue;
            ASSERT_EQ(At(direct, x, y), At(drawn, x, y)) << x << "," << y;
            changed += At(direct, x, y) != kBackground;
        }
    // Keeps two untouched bitmaps from passing as equal. The fill of 8 x 20 pixels lies wholly
    // inside the clip and gives 160 changed ones by itself.
    EXPECT_GT(changed, 100);
}

// Every drawing operation, drawn across the whole of a 32 x 32 bitmap.
struct Operation {
    const char* name;
    // Only the copy, the blend and the stretch use the source; the rest ignore it.
    std::function<void(GdiDc&, const GdiBitmap& source)> draw;
};

// The clip test and the test of bitmaps without pixels both run this list, so an operation added
// here gets both checks. The round rectangle and the thin line use the pen the caller has set, so
// it must differ from the background where ink is counted.
std::vector<Operation> EveryOperation() {
    return {
        {"fill", [](GdiDc& dc, const GdiBitmap&) { dc.FillRect(Rect{0, 0, 32, 32}, 0xFFFFFF); }},
        {"invert", [](GdiDc& dc, const GdiBitmap&) { dc.InvertRect(Rect{0, 0, 32, 32}); }},
        {"round rectangle", [](GdiDc& dc, const GdiBitmap&) { dc.RoundRect(Rect{0, 0, 32, 32}, 6, 6); }},
        {"thin line",
         [](GdiDc& dc, const GdiBitmap&) {
             dc.MoveTo(0, 1);
             // The end pixel is not drawn, so ending at column 32 is what makes the line reach
             // column 31.
             dc.LineTo(32, 30);
         }},
        {"wide line",
         [](GdiDc& dc, const GdiBitmap&) {
             dc.SetPen(0xFFFFFF, 8);
             dc.MoveTo(0, 16);
             dc.LineTo(32, 16);
         }},
        {"arc",
         [](GdiDc& dc, const GdiBitmap&) {
             dc.SetPen(0xFFFFFF, 8);
             // Both end points are the same. The clip test demands ink from every operation, so
             // equal rays must not give an empty arc.
             dc.Arc(Rect{2, 2, 30, 30}, 0, 0, 0, 0);
         }},
        {"pixels",
         [](GdiDc& dc, const GdiBitmap&) {
             for (int i = 0; i < 32; ++i) dc.SetPixel(i, i, 0xFFFFFF);
         }},
        {"copy", [](GdiDc& dc, const GdiBitmap& source) { dc.Copy(0, 0, 32, 32, source, 0, 0); }},
        {"alpha blend", [](GdiDc& dc, const GdiBitmap& source) { dc.AlphaBlend(Rect{0, 0, 32, 32}, source, Rect{0, 0, 32, 32}); }},
        {"stretch", [](GdiDc& dc, const GdiBitmap& source) { dc.StretchCopy(Rect{0, 0, 32, 32}, source, Rect{0, 0, 7, 9}); }},
        {"text",
         [](GdiDc& dc, const GdiBitmap&) {
             Rect r{0, 0, 32, 32};
             dc.DrawText(u"WWWWWWWW WWWWWWW WWWWWWW WWWWWWWW", r, platform::TextFormat::kWordBreak | platform::TextFormat::kNoClip);
         }},
    };
}

TEST(GdiDraw, EveryOperationStaysInsideTheClipRegion) {
    GdiBitmap source(32, 32);
    Fill(source, 0xFFFFFFFF);
    for (const Operation& op : EveryOperation()) {
        SCOPED_TRACE(op.name);
        GdiBitmap b(32, 32);
        Fill(b, kBackground);
        b.Dc().SetPen(0xFFFFFF);
        b.Dc().IntersectClipRect(Rect{4, 4, 28, 28});
        // The hole lies in the middle, where each operation would otherwise draw, so clipping to
        // the outer box alone is not enough to pass.
        b.Dc().ExcludeClipRect(Rect{10, 10, 20, 20});
        op.draw(b.Dc(), source);
        int changedInside = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) {
                const bool inClip = x >= 4 && x < 28 && y >= 4 && y < 28 && !(x >= 10 && x < 20 && y >= 10 && y < 20);
                if (!inClip)
                    ASSERT_EQ(At(b, x, y), kBackground) << x << "," << y;
                else if (At(b, x, y) != kBackground)
                    ++changedInside;
            }
        // Without this, an operation that draws nothing would pass.
        EXPECT_GT(changedInside, 0);
    }
}

TEST(GdiDraw, StretchingSmoothsInsteadOfPickingPixels) {
    // Columns alternately black and white: shrunk to half, every pixel is their average.
    GdiBitmap stripes(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) At(stripes, x, y) = x % 2 ? 0xFFFFFFFF : 0xFF000000;
    GdiBitmap half(4, 4);
    half.Dc().StretchCopy(Rect{0, 0, 4, 4}, stripes, Rect{0, 0, 8, 8});
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Each result covers one black and one white column, whose mean is 127.5. Picking
            // either column would give 0 or 255.
            EXPECT_NEAR(Grey(At(half, x, y)), 128, 2) << x << "," << y;
            // Alpha must stay full at the borders too, so the smoothing may not mix in transparent
            // pixels from outside the source.
            EXPECT_EQ(Channel(At(half, x, y), 24), 255);
        }

    // One black and one white pixel, enlarged: a ramp between them, the edges keep their colours.
    GdiBitmap pair(2, 1);
    At(pair, 0, 0) = 0xFF000000;
    At(pair, 1, 0) = 0xFFFFFFFF;
    GdiBitmap wide(16, 2);
    // Eight times as wide: the source pixels' centres fall at columns 4 and 12 of the result, so
    // the outer columns lie beyond them and have no second colour to mix with.
    wide.Dc().StretchCopy(Rect{0, 0, 16, 2}, pair, Rect{0, 0, 2, 1});
    EXPECT_EQ(Grey(At(wide, 0, 0)), 0);
    EXPECT_EQ(Grey(At(wide, 15, 1)), 255);
    int between = 0;
    for (int x = 1; x < 16; ++x) {
        // The ramp may stay level but never fall back towards black.
        EXPECT_GE(Grey(At(wide, x, 0)), Grey(At(wide, x - 1, 0)));
        EXPECT_EQ(Channel(At(wide, x, 0), 24), 255);
        if (Grey(At(wide, x, 0)) > 0 && Grey(At(wide, x, 0)) < 255) ++between;
    }
    // A linear ramp puts columns 4 to 11 between the two centres, eight in all. Asking for half of
    // them leaves the exact filter open, yet rules out a hard step.
    EXPECT_GE(between, 4);
}

TEST(GdiDraw, NoCoordinatesReachOutsideTheBitmap) {
    constexpr uint32_t kSentinel = 0xFF5A5A5A;
    GdiBitmap source(32, 24);
    Fill(source, 0xFFFFFFFF);
    // In tightly packed rows, pixel (-1,1) would be the last of row 0 and (32,0) the first of row
    // 1: still inside the bitmap's memory, so only comparing the pixels reveals such a write. The
    // extreme numbers aim at sums and differences that do not fit an int.
    struct Case {
        const char* name;
        std::function<void(GdiDc&)> draw;
    } nothing[] = {
        {"pixel left of a row", [](GdiDc& dc) { dc.SetPixel(-1, 1, 0xFFFFFF); }},
        {"pixel right of a row", [](GdiDc& dc) { dc.SetPixel(32, 0, 0xFFFFFF); }},
        {"pixel above", [](GdiDc& dc) { dc.SetPixel(0, -1, 0xFFFFFF); }},
        {"pixel below", [](GdiDc& dc) { dc.SetPixel(0, 24, 0xFFFFFF); }},
        {"pixel at the smallest numbers", [](GdiDc& dc) { dc.SetPixel(INT_MIN, INT_MIN, 0xFFFFFF); }},
        {"pixel at the largest numbers", [](GdiDc& dc) { dc.SetPixel(INT_MAX, INT_MAX, 0xFFFFFF); }},
        {"fill beyond the right", [](GdiDc& dc) { dc.FillRect(Rect{32, INT_MIN, INT_MAX, INT_MAX}, 0xFFFFFF); }},
        {"inverted rectangle", [](GdiDc& dc) { dc.FillRect(Rect{INT_MAX, INT_MAX, INT_MIN, INT_MIN}, 0xFFFFFF); }},
        {"invert above", [](GdiDc& dc) { dc.InvertRect(Rect{INT_MIN, INT_MIN, INT_MAX, 0}); }},
        {"copy to the far right", [&](GdiDc& dc) { dc.Copy(INT_MAX - 5, 0, 100, 100, source, 0, 0); }},
        {"copy from far away", [&](GdiDc& dc) { dc.Copy(0, 0, INT_MAX, INT_MAX, source, INT_MIN, INT_MIN); }},
        {"copy of a negative size", [&](GdiDc& dc) { dc.Copy(0, 0, -5, -5, source, 0, 0); }},
        {"line far above",
         [](GdiDc& dc) {
             // The horizontal distance is 4294967295, twice what an int can hold, so it has to be
             // worked out in a wider type.
             dc.MoveTo(INT_MIN, INT_MIN);
             dc.LineTo(INT_MAX, INT_MIN + 5);
         }},
        {"steep line left of the bitmap",
         [](GdiDc& dc) {
             // Passes close to the bitmap over its full height, so an error of a few pixels in
             // finding x where the line enters would show.
             dc.MoveTo(-3, INT_MIN);
             dc.LineTo(-2, INT_MAX);
         }},
        {"wide line far away",
         [](GdiDc& dc) {
             // Half the pen's width added to INT_MAX no longer fits an int.
             dc.SetPen(0xFFFFFF, 8);
             dc.MoveTo(INT_MIN, INT_MAX);
             dc.LineTo(INT_MAX, INT_MAX);
         }},
        {"huge arc", [](GdiDc& dc) { dc.Arc(Rect{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 0, INT_MIN, INT_MAX, 0); }},
        {"huge round rectangle", [](GdiDc& dc) { dc.RoundRect(Rect{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 8, 8); }},
        {"blend far away", [&](GdiDc& dc) { dc.AlphaBlend(Rect{INT_MAX - 2, 0, INT_MAX, 5}, source, Rect{0, 0, 2, 5}); }},
        {"stretch far away", [&](GdiDc& dc) { dc.StretchCopy(Rect{INT_MIN, INT_MIN, INT_MIN + 100, -50}, source, Rect{0, 0, 32, 24}); }},
        {"text beyond the right",
         [](GdiDc& dc) {
             // The left edge is only 10 below INT_MAX, so adding the width of the text to it can
             // overflow.
             Rect r{INT_MAX - 10, 0, INT_MAX, 20};
             dc.DrawText(u"Velmar", r, 0x820);
         }},
        {"unclipped text far to the left",
         [](GdiDc& dc) {
             Rect r{INT_MIN, INT_MIN, INT_MIN + 5, INT_MIN + 5};
             dc.DrawText(u"Velmar", r, 0x920);
         }},
    };
    for (const Case& c : nothing) {
        SCOPED_TRACE(c.name);
        GdiBitmap b(32, 24);
        Fill(b, kSentinel);
        b.Dc().SetPen(0xFFFFFF);
        c.draw(b.Dc());
        EXPECT_EQ(gditest::ChangedBox(b, kSentinel).right, 0);
    }

    GdiBitmap b(32, 24);
    Fill(b, kSentinel);
    b.Dc().SetPen(0xFFFFFF);
    // The counterpart to the cases above: extreme ends must not make a visible line vanish. Both
    // ends lie outside, so all 32 columns of row 5 are drawn and no other row is.
    b.Dc().MoveTo(INT_MIN, 5);
    b.Dc().LineTo(INT_MAX, 5);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(At(b, x, y), y == 5 ? 0xFFFFFFFFu : kSentinel) << x << "," << y;
    b.Dc().FillRect(Rect{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 0x000001);
    // Compared with the fill's own colour: no pixel may differ, row 5 of the line before included.
    EXPECT_EQ(gditest::ChangedBox(b, 0xFF000001).right, 0);
    uint32_t pixel = 0;
    for (auto [x, y] : {std::pair{-1, 0}, {32, 0}, {0, 24}, {INT_MIN, INT_MAX}}) EXPECT_FALSE(b.Dc().GetPixel(x, y, pixel));

    // Bitmaps that cannot be made have no pixels, and every operation on them does nothing.
    for (auto [w, h] : {std::pair{0, 10}, {-5, 5}, {40000, 1}, {INT_MAX, INT_MAX}}) {
        // Empty, negative, wider than the 32767 pixels a Cairo image surface allows, and an area
        // whose byte count overflows.
        GdiBitmap none(w, h);
        EXPECT_FALSE(none.HasPixels());
        EXPECT_EQ(none.Pixels(), nullptr);
        for (const Operation& op : EveryOperation()) op.draw(none.Dc(), source);
        // A bitmap without pixels must be harmless as a source too, not only as the target.
        source.Dc().Copy(0, 0, 10, 10, none, 0, 0);
        EXPECT_FALSE(none.Dc().GetPixel(0, 0, pixel));
    }
}

}  // namespace
