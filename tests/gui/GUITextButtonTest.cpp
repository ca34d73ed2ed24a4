/*
 * Checks a text button built from layout attributes: the size it takes from its text, the colours
 * it draws, the messages it sends and how it reacts to theme and font changes. Expected sizes are
 * not fixed numbers but are measured with the same canvas functions, so the tests hold for
 * whatever font is installed. Drawing goes between BeginDrawToTarget and EndDrawToTarget and is
 * then read back pixel by pixel. What a button sends is caught by a recorder that listens to one
 * event and has to exist before the button is pressed.
 */
#include "ControlFixture.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUITextButton.h"
#include "platform/GdiBitmap.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Receiver = UserIORecorder;

class GUITextButtonTest : public ControlFixture {
protected:
    static std::unique_ptr<CGUITextButton> Make(const Attributes& attributes) {
        return std::make_unique<CGUITextButton>(attributes.Count(), attributes.names.data(), attributes.values.data());
    }
    // The text's width and its height laid out at `width` in the font the draw target has selected
    // after selecting `font` (an empty slot keeps the one before).
    static std::pair<int32_t, int32_t> Measured(const char16_t* text, int32_t font, int32_t padding) {
        BeginDrawToTarget();
        // Must come before the measuring, which uses the selected font. The selection also
        // outlasts this call, and the test of a button without a font relies on that.
        SelectFont(font);
        const int32_t width = GetTextWidth(text);
        CBigRect box(0, 0, 0, 0);
        // The layout width includes the padding on both sides, as the button's own width does, so
        // the height is that of the text at the button's full width.
        MeasureTextInRect(&box, width + 2 * padding, text);
        EndDrawToTarget();
        return {width, box.bottom - box.top};
    }
    // CBigRect takes top, bottom, left, right, so height comes before width here. The result sits
    // at the origin, where a button stands until it is moved.
    static CBigRect Size(int32_t width, int32_t height) { return CBigRect(0, height, 0, width); }
};

}  // namespace

TEST_F(GUITextButtonTest, SizesItselfToItsTextThroughTheCanvasMeasure) {
    const auto [width, height] = Measured(u"Sync", 2, 3);
    // With a width of 0 the size checks below would pass on the padding alone.
    ASSERT_GT(width, 0);
    auto button = Make({{u"button_text", u"Sync"}, {u"padding", u"3"}, {u"font", u"font_1_bold"}});
    EXPECT_EQ(button->GetTextFont(), 2);
    // Padding counts on both sides: 3 adds 6 to the width and to the height.
    EXPECT_FALSE(button->GetRect().Differs(Size(width + 6, height + 6)));
    EXPECT_EQ(button->GetLayoutWidth(), width + 6);
    EXPECT_EQ(button->GetLayoutHeight(), height + 6);

    // Without a text: only the padding wide, one line of the font high.
    const auto [noWidth, lineHeight] = Measured(u"", 2, 4);
    EXPECT_EQ(noWidth, 0);
    auto empty = Make({{u"padding", u"4"}, {u"font", u"font_1_bold"}});
    EXPECT_FALSE(empty->GetRect().Differs(Size(8, lineHeight + 8)));

    // Without a `font` the context's current font is measured (and later drawn): here the big one.
    const auto [bigWidth, bigHeight] = Measured(u"Sync", 8, 0);
    // If both slots gave the same width, the test could not tell which font the button had
    // measured.
    ASSERT_NE(bigWidth, width);
    auto current = Make({{u"button_text", u"Sync"}});
    EXPECT_EQ(current->GetTextFont(), CGUITextButton::kCurrentFont);
    EXPECT_FALSE(current->GetRect().Differs(Size(bigWidth, bigHeight)));
}

TEST_F(GUITextButtonTest, DrawsTheColoursOfItsStateInsideAOnePixelBorder) {
    auto button = Make({{u"button_text", u"WWWW"}, {u"padding", u"6"}, {u"font", u"font_1_bold"},
                        {u"background_off", u"000080"}, {u"background_on", u"008000"},
                        {u"text_color_off", u"FFFF00"}, {u"text_color_on", u"00FFFF"}});
    button->MoveTo(20, 20);
    const CBigRect r = button->GetRect();
    // Counts the exact matches in the button's rectangle; right and bottom are exclusive, and each
    // comparison adds 0 or 1.
    auto count = [&](uint32_t colour) {
        int n = 0;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) n += BackBufferPixel(x, y) == colour;
        return n;
    };
    // The second pass draws over the first without clearing, so the "on" fill has to cover the
    // "off" text completely for its colour to count 0.
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        button->SetOn(on);
        BeginDrawToTarget();
        button->Draw();
        EndDrawToTarget();
        const uint32_t fill = on ? 0x008000u : 0x000080u;
        // One pixel in from the corner is the first inside the border; as right and bottom are
        // exclusive, the opposite one is at minus 2.
        EXPECT_EQ(BackBufferPixel(r.left + 1, r.top + 1), fill);
        EXPECT_EQ(BackBufferPixel(r.right - 2, r.bottom - 2), fill);
        // The border pixel stays as it was.
        EXPECT_EQ(BackBufferPixel(r.left, r.top), 0u);
        EXPECT_EQ(BackBufferPixel(r.right - 1, r.bottom - 1), 0u);
        EXPECT_GT(count(on ? 0x00FFFFu : 0xFFFF00u), 0);
        EXPECT_EQ(count(on ? 0xFFFF00u : 0x00FFFFu), 0);
        EXPECT_FALSE(button->NeedsRedraw());
    }
}

TEST_F(GUITextButtonTest, TurningItOnSendsItsUserIOString) {
    Receiver receiver(kNavigationTab);
    struct Case {
        const char* what;
        Attributes extra;
        bool initiallyOn;
        bool press;
        bool endsOn;
        std::vector<std::u16string> sent;
    } cases[] = {
        {"toggle off, pressed", {}, false, true, true, {u"crates"}},
        // The first press turns it off, a second one on again.
        {"toggle on, pressed", {}, true, true, true, {u"crates"}},
        // A release leaves a toggle as it is: it stays on, and says so again.
        {"toggle on, released", {}, true, false, true, {u"crates"}},
        {"momentary, pressed", {{u"momentary", u"true"}}, false, true, true, {u"crates"}},
        {"momentary, released", {{u"momentary", u"true"}}, true, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One recorder serves all the rows. It is cleared before SetOn, so the last row, which
        // expects nothing, also shows that SetOn sends nothing by itself.
        receiver.Clear();
        Attributes attributes{{u"button_text", u"Crates"}, {u"string_msg", u"crates"}, {u"string_event", u"kNavigationTab"}};
        for (size_t i = 0; i < c.extra.names.size(); ++i) {
            attributes.names.push_back(c.extra.names[i]);
            attributes.values.push_back(c.extra.values[i]);
        }
        auto button = Make(attributes);
        button->SetOn(c.initiallyOn);
        // The text is sent whenever the button ends up on, so the only row that sends nothing is
        // the one that ends off.
        button->SetPressed(c.press);
        EXPECT_EQ(button->IsOn(), c.endsOn);
        EXPECT_EQ(receiver.texts, c.sent);
    }
    // Without a UserIO name in `string_event` nothing is sent.
    auto unnamed = Make({{u"string_msg", u"crates"}, {u"string_event", u"kNoSuchName"}});
    // The button still turns on; only the message is missing.
    unnamed->SetPressed(true);
    EXPECT_TRUE(unnamed->IsOn());
    EXPECT_TRUE(receiver.texts.empty());
}

TEST_F(GUITextButtonTest, ButtonOfTheHubIsPressedOnceInCode) {
    Receiver receiver(kPlayPause);
    auto button = Make({{u"button_text", u"Play"}, {u"userio_event", u"kPlayPause"}, {u"deck_id", u"0"}});
    button->SetPressed(true);
    // The hub answers through the output value; a second press would undo the first.
    EXPECT_EQ(receiver.ints, std::vector<int32_t>{1});
}

TEST_F(GUITextButtonTest, NamedColoursFollowTheProfileAndNumbersStay) {
    // The first value is for profile 0, the second for profile 1.
    ThemeColorOverride colors(kRGBButtonBGOn, 0x102030, 0x405060);
    auto named = Make({{u"background_on", u"kRGBButtonBGOn"}, {u"padding", u"4"}});
    // Has the same number as the named colour's first value, so the two buttons look alike until
    // the profile changes.
    auto numbered = Make({{u"background_on", u"102030"}, {u"padding", u"4"}});
    named->MoveTo(10, 10);
    numbered->MoveTo(50, 10);
    auto fill = [](CGUITextButton& button) {
        button.SetOn(true);
        BeginDrawToTarget();
        button.Draw();
        EndDrawToTarget();
        // Two pixels in is past the border and still within the padding of 4, so this reads the
        // fill.
        return BackBufferPixel(button.GetRect().left + 2, button.GetRect().top + 2);
    };
    EXPECT_EQ(fill(*named), 0x102030u);
    EXPECT_EQ(fill(*numbered), 0x102030u);
    // The profile is switched before the broadcast, so that a button looking its colour up again
    // on the message finds the new value.
    gColorManager.mCurrentProfile = 1;
    BroadcastMessage(kUpdateColors);
    EXPECT_EQ(fill(*named), 0x405060u);
    EXPECT_EQ(fill(*numbered), 0x102030u);
}

TEST_F(GUITextButtonTest, LibraryFontChangeMeasuresAgain) {
    auto button = Make({{u"button_text", u"Artist"}, {u"font", u"font_library_resizable"}});
    const int32_t before = button->GetLayoutWidth();
    // Slot 10 is also the one measured below, so this passes only if `font_library_resizable`
    // stands for that slot.
    ResizeFont(40, 10);
    // The font change is the text button's: it is consumed.
    EXPECT_TRUE(BroadcastMessage(kLibraryFontSizeChanged));
    const auto [width, height] = Measured(u"Artist", 10, 0);
    // Shows that the resize really changed the width; otherwise a button that kept its old size
    // would pass too.
    EXPECT_GT(width, before);
    EXPECT_EQ(button->GetLayoutWidth(), width);
    EXPECT_EQ(button->GetLayoutHeight(), height);
}
