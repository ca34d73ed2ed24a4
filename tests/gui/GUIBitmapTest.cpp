// GUI bitmaps made from skin images of our own: the pixel transforms (transparency, tint, opacity,
// inversion), frames, the wrap-around and plain copies, and the skin-image lookup by name.
#include "CanvasFixture.h"

#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/SkinImages.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

class GUIBitmapTest : public CanvasFixture {
protected:
    // An image whose pixels are given row by row.
    struct Image {
        Image(int32_t w, int32_t h, std::vector<uint32_t> p) : pixels(std::move(p)) {
            record.width = w;
            record.height = h;
            record.pixels = pixels.data();
        }
        std::vector<uint32_t> pixels;
        EmbeddedImage record;
    };

    // An opaque image whose pixel (x, y) is 0x00XXYY00 plus `base`: every pixel tells where it came from.
    static Image Numbered(int32_t w, int32_t h, uint32_t base = 0) {
        std::vector<uint32_t> p;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) p.push_back(base + (uint32_t(x) << 16 | uint32_t(y) << 8));
        return Image(w, h, std::move(p));
    }

    // Read directly, as code that reads a skin bitmap's pixels does: after making them.
    static uint32_t At(CGUIBitmap& b, int32_t x, int32_t y) {
        b.MakePixels();
        return b.mPixels[size_t(y) * size_t(b.mStride) + size_t(x)];
    }

    void Ground(uint32_t rgb) { FillRectWithColour(CBigRect(0, kHeight, 0, kWidth), rgb); }
};

TEST_F(GUIBitmapTest, PixelsArePremultipliedWithoutATintAndLaidOverTheTintWithOne) {
    struct Case {
        const char* name;
        uint32_t source, tint, expected;
    } cases[] = {
        {"no tint, fully transparent: all zero", 0xFF123456, CGUIBitmap::kNoTint, 0x00000000},
        {"no tint, opaque: alpha FF, colour kept", 0x00123456, CGUIBitmap::kNoTint, 0xFF123456},
        {"no tint, half: colour x 127 / 255", 0x80FF8040, CGUIBitmap::kNoTint, 0x7F7F3F1F},
        {"black tint, fully transparent: black", 0xFF123456, 0x000000, 0x00000000},
        {"tint, fully transparent: the tint", 0xFFFFFFFF, 0x336699, 0x00336699},
        {"tint, opaque: the colour, top byte 0", 0x00ABCDEF, 0x336699, 0x00ABCDEF},
        {"tint, half: mixed", 0x80C83200, 0x6496FA, 0x0095647D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image(1, 1, {c.source});
        CGUIBitmap b(&image.record, 1, c.tint, false, 1.0f);
        b.MakePixels();
        ASSERT_NE(b.mPixels, nullptr);
        EXPECT_EQ(At(b, 0, 0), c.expected);
        EXPECT_EQ(CGUIBitmap::TransformPixel(c.source, c.tint), c.expected);
    }
}

TEST_F(GUIBitmapTest, OpacityFadesTowardsTheTintAndInversionKeepsTransparency) {
    Image image(2, 1, {0x00C08040, 0xFF000000});
    // Half opacity without a tint: the colours halve, alpha 0, so that blending adds it on.
    CGUIBitmap faded(&image.record, 1, CGUIBitmap::kNoTint, false, 0.5f);
    EXPECT_EQ(At(faded, 0, 0), 0x00604020u);
    EXPECT_EQ(At(faded, 1, 0), 0x00000000u);
    Ground(0x101010);
    BeginDrawToTarget();
    faded.AlphaBlendAt(10, 10);
    EndDrawToTarget();
    EXPECT_EQ(PixelOf(gBackBuffer, 10, 10), 0x705030u);
    EXPECT_EQ(PixelOf(gBackBuffer, 11, 10), 0x101010u);

    // With a tint the opacity leans toward the tint.
    CGUIBitmap tinted(&image.record, 1, 0x0000FF, false, 0.25f);
    EXPECT_EQ(At(tinted, 0, 0), 0x003020CFu);  // C0*.25, 80*.25, FF*.75 + 40*.25
    EXPECT_EQ(At(tinted, 1, 0), 0x000000FFu);

    // Inverted: colours inverted, transparency kept, no opacity step.
    faded.LoadPixelsInverted();
    EXPECT_EQ(At(faded, 0, 0), 0xFF3F7FBFu);
    EXPECT_EQ(At(faded, 1, 0), 0x00000000u);
    // Reloading gives the faded pixels back.
    faded.LoadPixels();
    EXPECT_EQ(At(faded, 0, 0), 0x00604020u);
}

TEST_F(GUIBitmapTest, FramesAreTakenModuloTheirCountBesideOrBelowEachOther) {
    const Image wide = Numbered(30, 10);
    CGUIBitmap sideBySide(&wide.record, 3, CGUIBitmap::kNoTint, true, 1.0f);
    EXPECT_EQ(sideBySide.mFrameWidth, 10);
    EXPECT_EQ(sideBySide.mFrameHeight, 10);
    const Image tall = Numbered(10, 30);
    CGUIBitmap stacked(&tall.record, 3, 0x000000, false, 1.0f);
    EXPECT_EQ(stacked.mFrameWidth, 10);
    EXPECT_EQ(stacked.mFrameHeight, 10);

    struct Case {
        CGUIBitmap* bitmap;
        bool stacked;
        int32_t index;
        int32_t frame;
    } cases[] = {{&sideBySide, false, 4, 1}, {&sideBySide, false, 2, 2}, {&sideBySide, false, -1, 2},
                 {&stacked, true, 4, 1},     {&stacked, true, 3, 0}};
    BeginDrawToTarget();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << (c.stacked ? " stacked" : " side by side"));
        Ground(0x0000AA);
        c.bitmap->DrawFrame(50, 40, c.index, c.stacked);
        for (int32_t y = 0; y < 10; ++y)
            for (int32_t x = 0; x < 10; ++x) {
                const int32_t sx = c.stacked ? x : x + 10 * c.frame, sy = c.stacked ? y + 10 * c.frame : y;
                ASSERT_EQ(PixelOf(gBackBuffer, 50 + x, 40 + y), uint32_t(sx) << 16 | uint32_t(sy) << 8) << x << "," << y;
            }
        EXPECT_EQ(PixelOf(gBackBuffer, 60, 40), 0x0000AAu);
        EXPECT_EQ(PixelOf(gBackBuffer, 50, 50), 0x0000AAu);
    }
    EndDrawToTarget();
}

TEST_F(GUIBitmapTest, WrapAroundCopiesPutTheSplitRowOrColumnFirst) {
    const Image image = Numbered(8, 6);
    CGUIBitmap b(&image.record, 1, 0x000000, false, 1.0f);
    auto copied = [&](auto copy) {
        Ground(0x0000AA);
        BeginDrawToTarget();
        copy();
        EndDrawToTarget();
        std::vector<uint32_t> out;
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 8; ++x) out.push_back(PixelOf(gBackBuffer, 20 + x, 30 + y));
        return out;
    };
    const auto plain = copied([&] { b.BlitAt(20, 30); });
    EXPECT_EQ(plain[0], 0u);
    EXPECT_EQ(plain[6 * 8 - 1], 0x070500u);
    EXPECT_EQ(copied([&] { b.BlitTopPart(20, 30, 0); }), plain);
    EXPECT_EQ(copied([&] { b.BlitLeftPart(20, 30, 0); }), plain);

    // Split at the last row: that row alone lands at the top, the rest below it.
    const auto top = copied([&] { b.BlitTopPart(20, 30, 5); });
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(top[y * 8 + x], uint32_t(x) << 16 | uint32_t((y + 5) % 6) << 8);
    const auto left = copied([&] { b.BlitLeftPart(20, 30, 3); });
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x) EXPECT_EQ(left[y * 8 + x], uint32_t((x + 3) % 8) << 16 | uint32_t(y) << 8);

    // Before the window exists the wrap-around copies draw nothing.
    gWindowDC = nullptr;
    const auto none = copied([&] { b.BlitTopPart(20, 30, 2); });
    EXPECT_EQ(none, std::vector<uint32_t>(48, 0x0000AA));

    // A rectangle copy takes its pixels from the destination moved back by the offset.
    const auto moved = copied([&] { b.BlitRect(18, 29, CBigRect(31, 33, 21, 24)); });
    EXPECT_EQ(moved[1 * 8 + 1], 0x030200u);  // window (21, 31) from bitmap (3, 2)
    EXPECT_EQ(moved[0], 0x0000AAu);
}

TEST_F(GUIBitmapTest, DirectPixelsCopiesAndFillsStayInsideTheBitmap) {
    const Image image = Numbered(6, 4);
    CGUIBitmap a(&image.record, 1, CGUIBitmap::kNoTint, false, 1.0f);
    CGUIBitmap same(CBigRect(0, 4, 0, 6));
    CGUIBitmap other(CBigRect(0, 5, 0, 6));
    same.CopyPixelsFrom(a);
    other.CopyPixelsFrom(a);
    EXPECT_EQ(At(same, 5, 3), 0xFF050300u);
    EXPECT_EQ(At(other, 5, 3), 0u);

    // A fill of the whole bitmap, and the cursor and end that direct writers use.
    const uint8_t rgb[3] = {0x11, 0x22, 0x33};
    same.BeginDraw(rgb);
    EXPECT_EQ(At(same, 0, 0), 0xFF112233u);
    EXPECT_EQ(At(same, 5, 3), 0xFF112233u);
    EXPECT_EQ(gCurrentDC, nullptr);
    same.MakeDrawTarget();
    EXPECT_EQ(same.mRowCursor, same.mPixels);
    EXPECT_EQ(same.mEndPointer, same.mPixels + 4 * same.mStride);
    EXPECT_EQ(same.mDrawing, 1);
    same.ReleaseDrawTarget();
    EXPECT_EQ(same.mDrawing, 0);

    // An image larger than its bitmap could ever be: no pixels, every operation skips it, and the
    // user is told when it is first used; an empty image makes no bitmap and tells nothing.
    std::vector<uint32_t> row(40000, 0);
    EmbeddedImage huge{1, 40000, row.data()};
    CGUIBitmap none(&huge, 1, CGUIBitmap::kNoTint, false, 1.0f);
    EXPECT_TRUE(window.messageBoxes.empty());
    none.MakePixels();
    EXPECT_EQ(none.mPixels, nullptr);
    EXPECT_EQ(window.messageBoxes.size(), 1u);
    EmbeddedImage empty{0, 0, nullptr};
    CGUIBitmap nothing(&empty, 1, CGUIBitmap::kNoTint, false, 1.0f);
    nothing.MakePixels();
    EXPECT_EQ(nothing.mPixels, nullptr);
    EXPECT_EQ(window.messageBoxes.size(), 1u);
    BeginDrawToTarget();
    none.LoadPixels();
    none.BlitAt(0, 0);
    none.DrawFrame(0, 0, 3, false);
    none.BeginDraw(rgb);
    EXPECT_EQ(gCurrentDC, gBackBuffer->mDC);
    EndDrawToTarget();
}

TEST_F(GUIBitmapTest, SkinPixelsAreMadeAtTheFirstUseWithTheFramesFlagsAndTintOfThatTime) {
    const Image image = Numbered(6, 2);
    CGUIBitmap target(CBigRect(0, 2, 0, 6));
    struct Case {
        const char* name;
        std::function<void(CGUIBitmap&)> use;
    } cases[] = {
        {"a frame drawn", [](CGUIBitmap& b) { b.DrawFrame(0, 0, 1, false); }},
        {"a copy", [](CGUIBitmap& b) { b.BlitAt(0, 0); }},
        {"a blend", [](CGUIBitmap& b) { b.AlphaBlendAt(0, 0); }},
        {"a stretch", [](CGUIBitmap& b) { b.DrawStretched(0, 0, 4, 4, 2, 2); }},
        {"a stretch into a context", [&](CGUIBitmap& b) { b.StretchInto(target.mDC, 6, 2, 6, 2); }},
        {"a copy of its pixels", [&](CGUIBitmap& b) { target.CopyPixelsFrom(b); }},
        {"a draw-target phase",
         [](CGUIBitmap& b) {
             b.MakeDrawTarget();
             b.ReleaseDrawTarget();
         }},
        {"moved pixels", [](CGUIBitmap& b) { b.MovePixels(nullptr, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CGUIBitmap b(&image.record, 2, CGUIBitmap::kNoTint, true, 1.0f);
        // Known at once: the size and the frames; the pixels wait.
        EXPECT_EQ(b.Width(), 6);
        EXPECT_EQ(b.mFrameWidth, 3);
        EXPECT_EQ(b.mFrameHeight, 2);
        EXPECT_EQ(b.mPixels, nullptr);
        EXPECT_EQ(b.mDC, nullptr);
        // What the owner set meanwhile holds when they are made; a reload for a new tint waits too.
        b.mTint = 0x000000;
        b.LoadPixels();
        EXPECT_EQ(b.mPixels, nullptr);
        b.mFlags = 3;
        b.mFrameWidth = 2;
        BeginDrawToTarget();
        c.use(b);
        EndDrawToTarget();
        ASSERT_NE(b.mPixels, nullptr);
        EXPECT_NE(b.mDC, nullptr);
        EXPECT_EQ(b.mFlags, 3);
        EXPECT_EQ(b.mFrameWidth, 2);
        EXPECT_EQ(b.mFrameHeight, 2);
        EXPECT_EQ(b.mPixels[size_t(b.mStride) + 5], 0x050100u);  // laid over the tint: opaque, top byte 0
    }
    // Inverted at the first use, the pixels are the inverted ones.
    CGUIBitmap inverted(&image.record, 1, CGUIBitmap::kNoTint, false, 1.0f);
    inverted.LoadPixelsInverted();
    ASSERT_NE(inverted.mPixels, nullptr);
    EXPECT_EQ(inverted.mPixels[0], 0xFFFFFFFFu);
}

TEST_F(GUIBitmapTest, StretchesScaleTheSourceAreaSmoothlyIntoTheDestination) {
    // Left column black, right column white: stretched to 8 wide, the edges keep their colour and
    // the middle is in between.
    Image image(2, 1, {0x00000000, 0x00FFFFFF});
    CGUIBitmap b(&image.record, 1, 0x000000, false, 1.0f);
    BeginDrawToTarget();
    b.DrawStretched(10, 10, 8, 4, 2, 1);
    EndDrawToTarget();
    EXPECT_EQ(PixelOf(gBackBuffer, 10, 10), 0x000000u);
    EXPECT_EQ(PixelOf(gBackBuffer, 17, 13), 0xFFFFFFu);
    const uint32_t middle = PixelOf(gBackBuffer, 13, 11) & 0xFF;
    EXPECT_GT(middle, 0x10u);
    EXPECT_LT(middle, 0xF0u);
    EXPECT_EQ(PixelOf(gBackBuffer, 18, 10), 0u);  // nothing beyond the destination

    CGUIBitmap thumb(CBigRect(0, 2, 0, 4));
    b.StretchInto(thumb.mDC, 4, 2, 2, 1);
    EXPECT_EQ(At(thumb, 3, 1) & 0xFFFFFF, 0xFFFFFFu);
    b.StretchInto(nullptr, 4, 2, 2, 1);  // no context: nothing
}

TEST(SkinImages, FoundByNameWithTheProfilesOwnFirst) {
    EmbeddedImage plain{1, 1, nullptr}, dark{1, 1, nullptr};
    RegisterSkinImage(u"knob.png", &plain);
    RegisterSkinImage(u"Dark_knob.png", &dark);
    EXPECT_EQ(FindSkinImage(u"knob.png"), &plain);
    EXPECT_EQ(FindSkinImage(u"knob.png", u"Dark"), &dark);
    EXPECT_EQ(FindSkinImage(u"knob.png", u"Light"), &plain);
    EXPECT_EQ(FindSkinImage(u"Knob.png"), nullptr);  // exact names
    EXPECT_EQ(FindSkinImage(u"missing.png", u"Dark"), nullptr);
    // Without a profile argument the current colour profile's name is the prefix.
    const int32_t profile = gColorManager.mCurrentProfile;
    const std::optional<std::u16string> name = gColorManager.mProfileNames[profile];
    SetColorProfileName(profile, u"Dark");
    EXPECT_EQ(FindSkinImage(u"knob.png"), &dark);
    gColorManager.mProfileNames[profile] = name;
    if (!name) {
        EXPECT_EQ(FindSkinImage(u"knob.png"), &plain);
    }
    RegisterSkinImage(u"knob.png", nullptr);
    RegisterSkinImage(u"Dark_knob.png", nullptr);
    EXPECT_EQ(FindSkinImage(u"knob.png", u"Dark"), nullptr);
}

}  // namespace
