/*
 * Checks the time display: the text made from milliseconds, the size taken from its images, and
 * where each glyph lands. The fixture supplies image strips in which each frame has a colour of
 * its own, then turns the drawn pixels back into characters through a map from colour to glyph. A
 * drawing test sets time and format, draws over a back buffer of a contrasting colour and reads
 * single pixel rows. The strips have to exist before a display is created, which the fixture sees
 * to by holding them as a member.
 */
#include "ControlFixture.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "gui/ColorManager.h"
#include "gui/deck/GUIDisplayTime.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

// Small digit and colon strips whose every frame is one colour of its own, so that the glyphs drawn
// can be read back from the pixels: digit frames 4 x 5, colon frames 2 x 5.
constexpr int32_t kDigitWidth = 4;
constexpr int32_t kColonWidth = 2;
constexpr int32_t kGlyphHeight = 5;
// The position in this string is the frame number in the digit strip: 0 to 9 for the digits, 10
// for minus and 11 for plus.
constexpr char16_t kGlyphs[] = u"0123456789-+";
constexpr uint32_t kFill = 0x000040;
// Must equal the colour that DrawOnBackBuffer paints, since the checks outside the rectangle
// compare with it.
constexpr uint32_t kOutside = 0x101010;

// Frame 0 gives 0x200010 and frame 11 gives 0x2000C0. The colon frames start from 0x300000, so no
// two glyphs share a colour, and none equals the fill or the colour outside.
uint32_t DigitColour(int32_t frame) { return 0x200000u | uint32_t(frame + 1) << 4; }
uint32_t ColonColour(int32_t frame) { return 0x300000u | uint32_t(frame + 1) << 4; }

struct GlyphStrips {
    GlyphStrips() {
        // Dividing the column by the frame width gives the frame, so columns 4 to 7 belong to
        // frame 1.
        for (int32_t x = 0; x < 12 * kDigitWidth; ++x)
            for (int32_t y = 0; y < kGlyphHeight; ++y) digits.Set(x, y, DigitColour(x / kDigitWidth));
        for (int32_t x = 0; x < 2 * kColonWidth; ++x)
            for (int32_t y = 0; y < kGlyphHeight; ++y) colon.Set(x, y, ColonColour(x / kColonWidth));
    }
    SolidImage digits{12 * kDigitWidth, kGlyphHeight, 0, u"TestDigits.png"};
    // The tests pass only the digit strip's name to the display, so the colon strip has to carry
    // the name that the display looks up by itself.
    SolidImage colon{2 * kColonWidth, kGlyphHeight, 0, u"colon_dot.png"};
};

// A time, a format and the text it shows.
struct TimeCase {
    float ms;
    int32_t format;
    const char16_t* text;
};

class GUIDisplayTimeTest : public ControlFixture {
protected:
    // Builds the table for reading back: each frame colour leads to its character and its width in
    // pixels.
    void SetUp() override {
        ControlFixture::SetUp();
        for (int32_t i = 0; i < 12; ++i) mGlyphOf[DigitColour(i)] = {kGlyphs[i], kDigitWidth};
        mGlyphOf[ColonColour(0)] = {u':', kColonWidth};
        mGlyphOf[ColonColour(1)] = {u'.', kColonWidth};
    }

    // Draws the display over a back buffer of another colour.
    static void DrawOnBackBuffer(CGUIDisplayTime& display) {
        BeginDrawToTarget();
        SetDrawColor(0x10, 0x10, 0x10);
        const CBigRect whole(0, 200, 0, 300);
        FillRectForeground(&whole);
        display.Draw();
        EndDrawToTarget();
    }

    struct Read {
        std::u16string text;
        int32_t first = -1;  // the leftmost glyph column, -1 without glyphs
        int32_t last = -1;   // the rightmost one
    };
    // The glyphs on row y of the back buffer, left to right, with the columns they span.
    Read ReadRow(int32_t y) const {
        Read read;
        int32_t x = 0;
        while (x < 300) {
            const auto found = mGlyphOf.find(BackBufferPixel(x, y));
            if (found == mGlyphOf.end()) {
                ++x;
                continue;
            }
            if (read.first < 0) read.first = x;
            read.text += found->second.first;
            x += found->second.second;
            read.last = x - 1;
        }
        return read;
    }

    GlyphStrips mStrips;
    std::map<uint32_t, std::pair<char16_t, int32_t>> mGlyphOf;
};

}  // namespace

// The whole time is rounded to the shown unit first and split afterwards. In tenths, 59960 ms is
// 599.6, rounded to 600, and so shows 01:00.0; 119950 ms is 1199.5 and goes up to 02:00.0. Minutes
// grow past two digits when needed, and a format other than the two known ones gives an empty
// text.
TEST_F(GUIDisplayTimeTest, WritesMinutesAndSecondsRoundedBeforeTheSplit) {
    const TimeCase cases[] = {
        {65040.0f, CGUIDisplayTime::kHundredths, u"01:05.04"},
        {65040.0f, CGUIDisplayTime::kTenths, u"01:05.0"},
        {-3500.0f, CGUIDisplayTime::kTenths, u"-00:03.5"},
        {-65040.0f, CGUIDisplayTime::kHundredths, u"-01:05.04"},
        // The rounding carries into the seconds and the minutes instead of showing 60 seconds.
        {59960.0f, CGUIDisplayTime::kTenths, u"01:00.0"},
        {59996.0f, CGUIDisplayTime::kHundredths, u"01:00.00"},
        {119950.0f, CGUIDisplayTime::kTenths, u"02:00.0"},
        {0.0f, CGUIDisplayTime::kHundredths, u"00:00.00"},
        {6000000.0f, CGUIDisplayTime::kTenths, u"100:00.0"},
        {65040.0f, 2, u""},
        {65040.0f, -1, u""},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ms << " ms, format " << c.format);
        EXPECT_EQ(CGUIDisplayTime::TimeText(c.ms, c.format), c.text);
    }
}

// The compiled-in images, without the test's strips.
using GUIDisplayTimeSizeTest = ControlFixture;

// Seven digit frames hold a sign and six digits, and the colon and the dot together take the full
// width of their strip. With the margins this makes 52 x 14 for the small images and 66 x 17 for
// the medium ones.
TEST_F(GUIDisplayTimeSizeTest, SizesItselfToSevenDigitsAndTheColonOfItsImages) {
    struct Case {
        const char16_t* image;
        int32_t width, height;
    } cases[] = {
        // Digit frames 6 x 9 and 8 x 12; the colon strip is 6 wide.
        {u"DigitsSml.png", 7 * 6 + 6 + 4, 9 + 5},
        {u"DigitsMed.png", 7 * 8 + 6 + 4, 12 + 5},
    };
    for (const Case& c : cases) {
        CGUIDisplayTime display(c.image);
        EXPECT_FALSE(display.GetRect().Differs(CBigRect(0, c.height, 0, c.width))) << c.width << " x " << c.height;
    }
}

TEST_F(GUIDisplayTimeTest, DrawsTheTextCentredRightToLeftWithTheDigitAndColonFrames) {
    CGUIDisplayTime display(u"TestDigits.png");
    display.mFillColor = kFill;
    // 36 x 10 at (50, 20).
    const CBigRect home = display.GetRect();
    // Moves the display but keeps the size it chose: 7 * 4 + 4 + 4 = 36 wide and 5 + 5 = 10 high.
    display.SetBounds(50, 20, home.right - home.left, home.bottom - home.top);
    const CBigRect r = display.GetRect();
    const TimeCase cases[] = {
        {65040.0f, CGUIDisplayTime::kHundredths, u"01:05.04"},
        {-3500.0f, CGUIDisplayTime::kTenths, u"-00:03.5"},
        {65040.0f, CGUIDisplayTime::kTenths, u"01:05.0"},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ms << " ms, format " << c.format);
        display.mTime = c.ms;
        display.mFormat = c.format;
        DrawOnBackBuffer(display);
        // A 28 pixel text in the 36 pixel box at x 50 gives end = 86 - 1 - 4 = 81, so the glyphs
        // cover columns 53 to 80. The 24 pixel text of 01:05.0 covers 55 to 78.
        const int32_t width = display.MeasureText(c.text);
        // Centred: the text ends (W - t) / 2 pixels left of right - 1, the glyphs' top at
        // (H - glyph height) / 2.
        const int32_t end = r.right - 1 - (r.right - r.left - width) / 2;
        const int32_t top = r.top + (r.bottom - r.top - kGlyphHeight) / 2;
        const Read read = ReadRow(top);
        EXPECT_EQ(read.text, c.text);
        EXPECT_EQ(read.first, end - width);
        EXPECT_EQ(read.last, end - 1);
        // With the top at 20 + (10 - 5) / 2 = 22 the glyphs fill rows 22 to 26, so rows 21 and 27
        // must be empty.
        EXPECT_EQ(ReadRow(top - 1).text, u"");
        EXPECT_EQ(ReadRow(top + kGlyphHeight - 1).text, c.text);
        EXPECT_EQ(ReadRow(top + kGlyphHeight).text, u"");
        // The rest of the rectangle is filled, and nothing outside it.
        EXPECT_EQ(BackBufferPixel(r.left, r.top), kFill);
        EXPECT_EQ(BackBufferPixel(r.right - 1, r.bottom - 1), kFill);
        EXPECT_EQ(BackBufferPixel(r.left - 1, r.top), kOutside);
        EXPECT_EQ(BackBufferPixel(r.right, r.bottom - 1), kOutside);
    }
    EXPECT_FALSE(display.NeedsRedraw());
}

TEST_F(GUIDisplayTimeTest, ATextThatLeavesLessThanTwoPixelsEndsFlushRightBelowTheTopRow) {
    CGUIDisplayTime display(u"TestDigits.png");
    display.mFillColor = kFill;
    // "00:00.00" takes 28 pixels; 29 leaves one.
    display.SetBounds(100, 40, 29, 12);
    const CBigRect r = display.GetRect();
    DrawOnBackBuffer(display);
    EXPECT_EQ(ReadRow(r.top).text, u"");
    const Read read = ReadRow(r.top + 1);
    EXPECT_EQ(read.text, u"00:00.00");
    // The glyphs take columns 100 to 127, which leaves column 128 free. Vertical centring is given
    // up too: in a height of 12 it would start the text three rows down instead of one.
    EXPECT_EQ(read.last, r.right - 2);
    EXPECT_EQ(ReadRow(r.top + kGlyphHeight).text, u"00:00.00");
    EXPECT_EQ(ReadRow(r.top + kGlyphHeight + 1).text, u"");
}

TEST_F(GUIDisplayTimeTest, HiddenOrOfAnUnknownFormatItDrawsOnlyTheFill) {
    CGUIDisplayTime display(u"TestDigits.png");
    display.mFillColor = kFill;
    display.SetBounds(50, 20, 36, 10);
    display.mTime = 65040.0f;
    for (const bool hidden : {true, false}) {
        SCOPED_TRACE(hidden);
        display.mShown = !hidden;
        // Each pass has a single reason to draw no text: first a known format on a hidden display,
        // then an unknown format on a shown one.
        display.mFormat = hidden ? CGUIDisplayTime::kHundredths : 2;
        DrawOnBackBuffer(display);
        for (int32_t y = 20; y < 30; ++y) EXPECT_EQ(ReadRow(y).text, u"");
        // This point lies where the centred text would be, so finding the fill there shows that
        // the glyphs were left out.
        EXPECT_EQ(BackBufferPixel(50 + 18, 20 + 5), kFill);
    }
}

TEST_F(GUIDisplayTimeTest, ItsBackgroundRowGivesTheFillInEachColourProfile) {
    ThemeColorOverride row(kRGBInfoDisplay, 0x00A000, 0x0000A0);
    auto display = std::make_unique<CGUIDisplayTime>(u"TestDigits.png");
    Attributes({{u"text_bkcolor", u"kRGBInfoDisplay"}}).ApplyTo(*display);
    EXPECT_EQ(display->GetBackgroundThemeIndex(), kRGBInfoDisplay);
    display->SetBounds(50, 20, 36, 10);
    display->mTime = 0.0f;
    for (const int32_t profile : {0, 1}) {
        SCOPED_TRACE(profile);
        gColorManager.mCurrentProfile = profile;
        // The profile is switched first, because the display looks up its row while it handles
        // this message.
        BroadcastMessage(kUpdateColors);
        const uint32_t colour = profile == 0 ? 0x00A000u : 0x0000A0u;
        EXPECT_EQ(display->mFillColor, colour);
        // In the second pass the flag can come only from the broadcast, since the drawing at the
        // end of the first pass cleared it.
        EXPECT_TRUE(display->NeedsRedraw());
        DrawOnBackBuffer(*display);
        EXPECT_EQ(BackBufferPixel(50, 20), colour);
        EXPECT_EQ(ReadRow(20 + (10 - kGlyphHeight) / 2).text, u"00:00.00");
    }

    // A name outside the colour table gives no background: the colour profile leaves the fill.
    CGUIDisplayTime plain(u"TestDigits.png");
    Attributes({{u"text_bkcolor", u"NoSuchColour"}}).ApplyTo(plain);
    EXPECT_EQ(plain.GetBackgroundThemeIndex(), -1);
    // Set after the attributes, so a change seen below could come only from the broadcast.
    plain.mFillColor = kFill;
    BroadcastMessage(kUpdateColors);
    EXPECT_EQ(plain.mFillColor, kFill);
}
