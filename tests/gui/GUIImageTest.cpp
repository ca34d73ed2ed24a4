#include "ControlFixture.h"

#include "MessageIds.h"
#include "core/Lock.h"
#include "core/MessageBus.h"
#include "core/TextUtils.h"
#include "gui/ColorManager.h"
#include "gui/GUIFlowContainer.h"
#include "gui/GUIImage.h"
#include "gui/GUILink.h"
#include "platform/Shell.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kImage = 0x00C08040;
constexpr uint32_t kWhite = 0xFFFFFF;

class GUIImageTest : public ::testing::Test {
protected:
    void SetUp() override { InitCanvas(CBigRect(0, 200, 0, 300)); }
    void TearDown() override { FreeCanvas(); }

    // Every pixel of the back buffer white.
    static void PaintWhite() {
        BeginDrawToTarget();
        SetDrawColor(255, 255, 255);
        const CBigRect all(0, 200, 0, 300);
        FillRectForeground(&all);
        EndDrawToTarget();
    }
    static void DrawInto(CGUIElement& element) {
        BeginDrawToTarget();
        element.Draw();
        EndDrawToTarget();
    }
    // The bounding box of the back buffer's pixels of a colour, as (top, bottom, left, right).
    static CBigRect BoxOf(uint32_t colour) {
        CBigRect box(INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN);
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 300; ++x)
                if (BackBufferPixel(x, y) == colour) box = CBigRect(std::min(box.top, y), std::max(box.bottom, y + 1),
                                                                    std::min(box.left, x), std::max(box.right, x + 1));
        return box;
    }
    static std::string Text(const CBigRect& r) {
        return std::to_string(r.top) + "," + std::to_string(r.bottom) + "," + std::to_string(r.left) + "," +
               std::to_string(r.right);
    }
};

}  // namespace

TEST_F(GUIImageTest, FittedImageKeepsItsAspectOnBlackInsideTheRectangle) {
    struct Case {
        const char* what;
        int32_t imageWidth, imageHeight;
        CBigRect rect;
        // Where the image lands, and the black around it (none when the image covers the rectangle).
        CBigRect image;
        bool black;
    } cases[] = {
        {"landscape in a square", 200, 100, CBigRect(10, 110, 20, 120), CBigRect(35, 85, 20, 120), true},
        {"portrait in a square", 100, 200, CBigRect(10, 110, 20, 120), CBigRect(10, 110, 45, 95), true},
        {"square in a square", 40, 40, CBigRect(10, 110, 20, 120), CBigRect(10, 110, 20, 120), false},
        // A landscape image in a wider rectangle fills the height instead of running out of it.
        {"landscape in a wide rectangle", 200, 100, CBigRect(10, 60, 20, 220), CBigRect(10, 60, 70, 170), true},
        // Centring rounds down: 100 - 33 leaves 67, 33 above.
        {"odd leftover", 300, 100, CBigRect(10, 110, 20, 120), CBigRect(43, 76, 20, 120), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SolidImage source(c.imageWidth, c.imageHeight, kImage);
        CGUIImage image(&source.image, CGUIBitmap::kNoTint);
        PaintWhite();
        BeginDrawToTarget();
        image.DrawSharedImageFitted(c.rect);
        EndDrawToTarget();
        EXPECT_EQ(Text(BoxOf(kImage)), Text(c.image));
        if (c.black) {
            EXPECT_EQ(Text(BoxOf(0)), Text(c.rect));
        } else {
            EXPECT_EQ(BoxOf(0).top, INT32_MAX);
        }
        // Nothing outside the rectangle changed.
        EXPECT_EQ(BackBufferPixel(c.rect.left - 1, c.rect.top), kWhite);
        EXPECT_EQ(BackBufferPixel(c.rect.left, c.rect.bottom), kWhite);
    }
    // Without an image nothing is drawn.
    CGUIImage empty;
    PaintWhite();
    BeginDrawToTarget();
    empty.DrawSharedImageFitted(CBigRect(10, 110, 20, 120));
    EndDrawToTarget();
    EXPECT_EQ(BackBufferPixel(20, 10), kWhite);
}

TEST_F(GUIImageTest, LayoutAttributesGiveFramesTintAndSize) {
    SolidImage strip(200, 30, kImage, u"test_image_strip.png");
    // The first frame's left column is transparent.
    for (int32_t y = 0; y < 30; ++y) strip.Set(0, y, 0xFF000000);
    struct Case {
        const char* what;
        Attributes attributes;
        CBigRect rect;
        // The pixel of the transparent column, drawn at (10, 10) over white.
        uint32_t transparentPixel;
    } cases[] = {
        {"unknown image", {{u"bitmap", u"no_such_image.png"}}, CBigRect(0, 1, 0, 1), kWhite},
        {"one frame, blended", {{u"bitmap", u"test_image_strip.png"}}, CBigRect(0, 30, 0, 200), kWhite},
        {"four frames", {{u"bitmap", u"test_image_strip.png"}, {u"num_images", u"4"}}, CBigRect(0, 30, 0, 50), kWhite},
        {"tinted", {{u"bitmap", u"test_image_strip.png"}, {u"background", u"00FF00"}}, CBigRect(0, 30, 0, 200), 0x00FF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CGUIImage image(c.attributes.Count(), c.attributes.names.data(), c.attributes.values.data());
        EXPECT_EQ(Text(image.GetRect()), Text(c.rect));
        image.MoveTo(10, 10);
        PaintWhite();
        DrawInto(image);
        EXPECT_EQ(BackBufferPixel(10, 10), c.transparentPixel);
        const int32_t width = c.rect.right - c.rect.left;
        if (width > 1) {
            EXPECT_EQ(BackBufferPixel(10 + width - 1, 10), kImage);
            EXPECT_EQ(BackBufferPixel(10 + width, 10), kWhite);
        }
    }
}

TEST_F(GUIImageTest, ChangedFrameValueAsksForARedraw) {
    SolidImage source(10, 10, kImage);
    CGUIImage image(&source.image, CGUIBitmap::kNoTint);
    image.Tick();
    EXPECT_TRUE(image.NeedsRedraw());  // never drawn
    DrawInto(image);
    image.Tick();
    EXPECT_FALSE(image.NeedsRedraw());
    ++image.mFrame;
    image.Tick();
    EXPECT_TRUE(image.NeedsRedraw());
    // Stamping it elsewhere counts as drawing the frame.
    image.SetNeedsRedraw(false);
    BeginDrawToTarget();
    image.DrawAt(100, 100);
    EndDrawToTarget();
    EXPECT_EQ(BackBufferPixel(105, 105), kImage);
    image.Tick();
    EXPECT_FALSE(image.NeedsRedraw());
}

TEST_F(GUIImageTest, SharedImageLivesAsLongAsItsReferences) {
    SolidImage source(16, 16, kImage);
    CLock lock;
    CGUIImage* slot = nullptr;
    EXPECT_EQ(CGUIImage::AcquireSharedImage(&slot, nullptr, 0, &lock), nullptr);
    CGUIImage* first = CGUIImage::AcquireSharedImage(&slot, &source.image, 0, &lock);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(slot, first);
    // A later acquirer gets the same image, whatever record it brings.
    CGUIImage* second = CGUIImage::AcquireSharedImage(&slot, nullptr, 0, &lock);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->GetReferenceCount(), 2);
    first->Release();
    EXPECT_EQ(slot, second);
    // The last release deletes it and empties the slot; the next acquirer makes a new one.
    second->Release();
    EXPECT_EQ(slot, nullptr);
    CGUIImage* again = CGUIImage::AcquireSharedImage(&slot, &source.image, 0, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->GetReferenceCount(), 1);
    again->Release();
    EXPECT_EQ(slot, nullptr);
}

TEST_F(GUIImageTest, NamedTintFollowsTheProfileAndKeepsTheFrames) {
    // A transparent strip of 4 frames shows only its tint.
    SolidImage clear(200, 20, 0xFF000000, u"test_image_clear.png");
    ThemeColorOverride colors(kRGBPanelBackground, 0x102030, 0x405060);
    const Attributes named{{u"bitmap", u"test_image_clear.png"}, {u"background", u"kRGBPanelBackground"},
                           {u"num_images", u"4"}};
    CGUIImage image(named.Count(), named.names.data(), named.values.data());
    image.MoveTo(10, 10);
    // A tick image stamped by menus follows its row the same way.
    SolidImage tick(8, 8, 0xFF000000);
    CGUIImage shared(&tick.image, 0);
    shared.FollowThemeColor(kRGBPanelBackground);
    PaintWhite();
    DrawInto(image);
    EXPECT_EQ(BackBufferPixel(10, 10), 0x102030u);
    gColorManager.mCurrentProfile = 1;
    BroadcastMessage(kUpdateColors);
    EXPECT_TRUE(image.NeedsRedraw());
    PaintWhite();
    DrawInto(image);
    BeginDrawToTarget();
    shared.DrawAt(100, 100);
    EndDrawToTarget();
    EXPECT_EQ(BackBufferPixel(10, 10), 0x405060u);
    EXPECT_EQ(BackBufferPixel(100, 100), 0x405060u);
    // Still one frame wide: nothing drawn beside it.
    EXPECT_EQ(BackBufferPixel(59, 10), 0x405060u);
    EXPECT_EQ(BackBufferPixel(60, 10), kWhite);
}

TEST_F(GUIImageTest, LinkOpensOnlyWebAddresses) {
    std::vector<std::vector<platform::ArgumentVector>> runs;
    platform::SetCommandRunner([&](std::vector<platform::ArgumentVector> alternatives) {
        runs.push_back(std::move(alternatives));
        return true;
    });
    struct Case {
        const char16_t* url;  // null: no `url` attribute
        bool opens;
    } cases[] = {
        {u"https://example.com/velmar?a=1&b=2", true},
        {u"HTTP://example.com", true},
        {u"file:///etc/passwd", false},
        {u"javascript:alert(1)", false},
        {u"/usr/bin/xterm", false},
        {u"https://", false},
        {u"", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        const std::u16string url = c.url ? c.url : u"";
        const std::string utf8 = Utf8FromWide(url);
        SCOPED_TRACE(c.url ? utf8 : "no url");
        runs.clear();
        Attributes attributes{{u"id", u"Help Link"}};
        if (c.url) {
            attributes.names.push_back(u"url");
            attributes.values.push_back(url);
        }
        CGUILink link(attributes.Count(), attributes.names.data(), attributes.values.data());
        link.MoveTo(10, 10);
        EXPECT_TRUE(link.HitTest(10, 10));
        EXPECT_FALSE(link.HitTest(11, 10));  // 1 x 1 without an image
        EXPECT_FALSE(link.OnMouseDown(10, 10, 0));
        if (c.opens) {
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0], (std::vector<platform::ArgumentVector>{{"xdg-open", utf8}}));
        } else {
            EXPECT_TRUE(runs.empty());
        }
    }
    platform::SetCommandRunner({});
}

// An image with soft edges redrawn on its own, as the waveform panel's task redraws what asks for
// it, looks as it did when its container drew it: it does not blend onto its own earlier pixels.
TEST_F(GUIImageTest, ASoftImageRedrawnOnItsOwnLooksAsItsContainerDrewIt) {
    SolidImage source(10, 10, 0x80FFFFFF);  // half-transparent white
    CGUIVerticalFlowContainer holder;
    Attributes({{u"background", u"000000"}}).ApplyTo(holder);
    holder.SetBounds(0, 0, 40, 40);
    auto* image = new CGUIImage(&source.image, CGUIBitmap::kNoTint);
    holder.AddChild(image);  // the holder owns it
    holder.AttachToContainer(nullptr);
    image->SetBounds(10, 10, 10, 10);
    PaintWhite();
    DrawInto(holder);
    const uint32_t blended = BackBufferPixel(15, 15);
    EXPECT_NE(blended, 0u);
    EXPECT_NE(blended, kWhite);
    for (int round = 0; round < 3; ++round) DrawInto(*image);
    EXPECT_EQ(BackBufferPixel(15, 15), blended);
}
