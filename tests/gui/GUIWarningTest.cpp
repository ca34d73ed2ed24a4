// The warning: hidden until its owner gives it a count and asks to show it, blinking once a second,
// its message filled with the count, its colour following the theme, and a click that clears it.
#include "ColorManagerState.h"
#include "ControlFixture.h"

#include "MessageIds.h"
#include "gui/CanvasText.h"
#include "gui/panels/GUIWarning.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace {

class WarningTest : public ControlFixture {
protected:
    std::unique_ptr<CGUIWarning> Make(std::u16string_view message = u"", std::u16string_view color = u"") {
        std::u16string_view names[2], values[2];
        int32_t count = 0;
        if (!message.empty()) names[count] = u"message", values[count++] = message;
        if (!color.empty()) names[count] = u"message_color", values[count++] = color;
        auto warning = std::make_unique<CGUIWarning>(count, names, values);
        warning->MoveTo(10, 10);
        return warning;
    }
    static void DrawIt(CGUIWarning& warning) {
        BeginDrawToTarget();
        warning.Draw();
        EndDrawToTarget();
    }
    ColorManagerState colors;
};

}  // namespace

TEST_F(WarningTest, ShowsForACountAndAClickClearsIt) {
    struct Case {
        const char* what;
        int32_t count;
        std::u16string_view format;
        bool shows, clears;
    };
    const Case cases[] = {
        {"a count", 3, u"", true, true},
        {"a count and a format", 2, u"%d songs are missing", true, true},
        {"a format without a count", 0, u"%d songs are missing", false, true},
        {"neither", 0, u"", false, false},
    };
    for (const Case& c : cases) {
        auto warning = Make(u"Check the songs");
        warning->AttachToContainer(nullptr);
        EXPECT_FALSE(warning->IsVisible()) << c.what << ": hidden at first";
        warning->SetCount(c.count);
        warning->SetMessageFormat(c.format);
        warning->RequestShow();
        warning->GetUrgency(gNow);
        EXPECT_EQ(warning->IsVisible(), c.shows) << c.what;

        // Shown by hand, a warning that never had a count or format stays after a click.
        warning->SetVisible(true);
        DrawIt(*warning);
        EXPECT_TRUE(warning->HitTest(12, 12)) << c.what;
        EXPECT_FALSE(warning->OnMouseDown(12, 12, 0)) << c.what << ": the click is never announced";
        EXPECT_EQ(warning->IsVisible(), !c.clears) << c.what;
        EXPECT_EQ(warning->GetCount(), 0) << c.what;
        // A cleared warning does not come back at its next turn.
        warning->GetUrgency(gNow);
        EXPECT_EQ(warning->IsVisible(), !c.clears) << c.what;
    }
}

TEST_F(WarningTest, TheFormatIsFilledWithTheCountAndCut) {
    struct Case {
        std::u16string_view format;
        int32_t count;
        std::u16string_view text;
    };
    const Case cases[] = {
        {u"%d songs could not be read", 12, u"12 songs could not be read"},
        {u"%d%% done", 40, u"40% done"},
        {u"Fix %s soon", 3, u"Fix %s soon"},
        // At most 15 characters more than the format.
        {u"%d+%d+%d", 1234567890, u"1234567890+1234567890+1"},
        {u"%d", -7, u"-7"},
    };
    for (const Case& c : cases) {
        auto warning = Make(u"fixed");
        warning->SetMessageFormat(c.format);
        warning->SetCount(c.count);
        DrawIt(*warning);
        EXPECT_EQ(warning->GetShownText(), c.text) << c.count;
    }
    // Without a format the message stays as it was given.
    auto fixed = Make(u"Low battery");
    fixed->SetCount(4);
    DrawIt(*fixed);
    EXPECT_EQ(fixed->GetShownText(), u"Low battery");
}

TEST_F(WarningTest, BlinksOnceASecondAndIsAsWideAsIconAndText) {
    auto warning = Make();
    const int32_t iconWidth = 16;
    // Measured on the current draw target.
    BeginDrawToTarget();
    warning->SetMessage(u"Check the songs");
    SelectFont(1);
    const int32_t textWidth = GetTextWidth(u"Check the songs");
    EndDrawToTarget();
    ASSERT_GT(textWidth, 0);
    EXPECT_EQ(warning->GetLayoutWidth(), textWidth + iconWidth);
    EXPECT_EQ(warning->GetRect().right - warning->GetRect().left, textWidth + iconWidth + 8);

    warning->SetCount(1);
    warning->RequestShow();
    warning->AttachToContainer(nullptr);
    warning->Run();
    EXPECT_EQ(warning->GetUrgency(gNow + 1000), 0.0f);
    EXPECT_EQ(warning->GetUrgency(gNow + 1001), 1.0f);
    // Each draw flips the icon on or off.
    const bool before = warning->IsBlinkPhaseOn();
    DrawIt(*warning);
    EXPECT_NE(warning->IsBlinkPhaseOn(), before);
    DrawIt(*warning);
    EXPECT_EQ(warning->IsBlinkPhaseOn(), before);
}

TEST_F(WarningTest, AThemeMessageColourFollowsTheProfileAndAFixedOneStays) {
    auto themed = Make(u"a", u"kRGBText");
    auto fixed = Make(u"b", u"ABCDEF");
    auto plain = Make(u"c");
    EXPECT_EQ(themed->GetMessageColor(), GetThemeColor(kRGBText) & 0xFFFFFF);
    EXPECT_EQ(plain->GetMessageColor(), 0xCCCCCCu);
    gColorManager.mColors[kRGBText][gColorManager.mCurrentProfile] = 0x778899;
    BroadcastMessage(kUpdateColors);
    EXPECT_EQ(themed->GetMessageColor(), 0x778899u);
    EXPECT_EQ(fixed->GetMessageColor(), 0xABCDEFu);
}
