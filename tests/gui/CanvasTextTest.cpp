// Text on the canvas: the font slots, widths as Pango measures them in the face a slot resolves to,
// titles that never leave their rectangle whatever their length or script, measuring, and the
// clipboard, Latin-1 and folder services beside it.
#include "CanvasFixture.h"

#include "../support/GdiTestPixels.h"
#include "../support/TestFiles.h"
#include "gui/CanvasDraw.h"
#include "gui/CanvasSystem.h"
#include "gui/CanvasText.h"
#include "platform/FileNames.h"
#include "platform/GdiFont.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

using gditest::InkRun;
using gditest::Repeat;
using gditest::InkRuns;
using gditest::PangoLayoutOf;
using platform::GdiBitmap;
using platform::GdiFont;
using platform::Rect;

class CanvasTextTest : public CanvasFixture {
protected:
    void SetUp() override {
        CanvasFixture::SetUp();
        BeginDrawToTarget();
    }
    void TearDown() override {
        EndDrawToTarget();
        CanvasFixture::TearDown();
    }

    // Paints the back buffer dark and sets light text on no background.
    void DarkGround() {
        FillAll(0x20, 0x20, 0x20);
        const uint8_t white[3] = {0xFF, 0xFF, 0xFF};
        SetTextColors(white, nullptr);
    }

    // The box around every back-buffer pixel that is not the dark ground.
    Rect Inked() const { return gditest::ChangedBox(*gBackBuffer->Surface(), 0xFF202020); }
};

TEST_F(CanvasTextTest, SlotsHoldTheirOwnFontsOfTheTable) {
    struct Slot {
        int32_t number;
        const char16_t* face;  // null: empty
        int32_t height, weight;
    } slots[] = {
        {0, u"Arial", 12, 400},  {1, u"Arial", 14, 700},  {2, u"Arial", 14, 700},  {3, u"Arial", 24, 400},
        {4, u"Arial", 16, 700},  {5, u"Arial", 16, 700},  {6, u"System", 36, 700}, {7, nullptr, 0, 0},
        {8, u"Arial", 9, 400},   {9, u"Arial", 12, 700},  {10, u"Arial", 15, 700}, {11, u"Arial", 15, 700},
        {12, nullptr, 0, 0},     {13, u"Arial", 18, 700}, {14, u"Arial", 15, 700}, {15, u"Arial", 15, 700},
        {16, nullptr, 0, 0},     {-1, nullptr, 0, 0},
    };
    for (const Slot& s : slots) {
        SCOPED_TRACE(s.number);
        auto font = GetFont(s.number);
        if (!s.face) {
            EXPECT_EQ(font, nullptr);
            continue;
        }
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(font->Face(), s.face);
        EXPECT_EQ(font->Height(), s.height);
        EXPECT_EQ(font->Weight(), s.weight);
        if (s.face == std::u16string_view(u"Arial")) {
            EXPECT_EQ(font->Family(), "Liberation Sans");
        }
    }
    // Slots that look alike are still separate fonts.
    EXPECT_NE(GetFont(1), GetFont(2));
    EXPECT_NE(GetFont(10), GetFont(11));

    // An empty slot keeps the font selected before.
    SelectFont(3);
    SelectFont(7);
    EXPECT_EQ(&gCurrentDC->Font(), GetFont(3).get());

    // Resizing makes the slot a font of the same kind, size - 4 high; no other slot changes.
    auto before4 = GetFont(4);
    ResizeFont(22, 5);
    auto resized = GetFont(5);
    EXPECT_EQ(resized->Face(), u"Arial");
    EXPECT_EQ(resized->Family(), "Liberation Sans");
    EXPECT_EQ(resized->Height(), 18);
    EXPECT_EQ(resized->Weight(), 700);
    EXPECT_EQ(GetFont(4), before4);
    ResizeFont(22, 7);
    EXPECT_EQ(GetFont(7), nullptr);
}

TEST_F(CanvasTextTest, WidthsAreWhatPangoMeasuresInTheResolvedFace) {
    for (int32_t slot : {0, 1, 3, 6, 13}) {
        SCOPED_TRACE(slot);
        SelectFont(slot);
        auto font = GetFont(slot);
        PangoLayoutOf reference(font->Family(), font->EmSize(), font->Weight(), "Velmar");
        EXPECT_GT(reference.Width(), 0);
        EXPECT_EQ(GetTextWidth(u"Velmar"), reference.Width());
    }
    EXPECT_EQ(GetTextWidth(nullptr), 0);
    SelectFont(10);
    const int32_t inContext = GetTextWidth(u"Velmar");
    EndDrawToTarget();
    EXPECT_EQ(GetTextWidth(u"Velmar"), 0);  // no context, no width
    // A slot's own font measures with no context, as the context does in it; an empty slot cannot.
    EXPECT_EQ(GetTextWidthInFont(10, u"Velmar"), inContext);
    EXPECT_EQ(GetTextWidthInFont(7, u"Velmar"), -1);
    BeginDrawToTarget();
}

TEST_F(CanvasTextTest, TitlesNeverLeaveTheirRectangleWhateverTheirLengthOrScript) {
    const std::u16string latin = Repeat(u"Velmar Deep House Mix (Extended) - ", 300);
    const std::u16string japanese = Repeat(u"東京の夜に聴く音楽とビート", 300);
    const std::u16string arabic = Repeat(u"موسيقى الليل في المدينة ", 300);
    const CBigRect box(40, 60, 50, 150);
    struct Case {
        const char* name;
        const std::u16string* text;
        uint32_t format;
    } cases[] = {
        {"latin, end ellipsis", &latin, 0x8824},
        {"latin, end ellipsis, asking not to be clipped", &latin, 0x8924},
        {"latin, cut off, centred", &latin, 0x825},
        {"latin, wrapped past the bottom, asking not to be clipped", &latin, 0x910},
        {"japanese", &japanese, 0x8824},
        {"arabic", &arabic, 0x8926},
    };
    SelectFont(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DarkGround();
        DrawTextInRect(c.text->c_str(), &box, c.format);
        const Rect inked = Inked();
        ASSERT_LT(inked.left, inked.right) << "nothing drawn";
        EXPECT_GE(inked.left, box.left);
        EXPECT_GE(inked.top, box.top);
        EXPECT_LE(inked.right, box.right);
        EXPECT_LE(inked.bottom, box.bottom);
    }

    // A 300-character title in a 100-pixel box ends in an ellipsis: three dots on the baseline of
    // the letters, at the box's right end.
    DarkGround();
    const std::u16string title(300, u'H');
    DrawTextInRect(title.c_str(), &box, 0x8824);
    const std::vector<InkRun> runs = InkRuns(*gBackBuffer->Surface(), Rect{box.left, box.top, box.right, box.bottom});
    ASSERT_GE(runs.size(), 5u);
    const InkRun& stem = runs[runs.size() - 4];
    for (size_t i = runs.size() - 3; i < runs.size(); ++i) {
        EXPECT_LE(runs[i].right - runs[i].left, 3) << "dot " << i;
        EXPECT_LE(runs[i].bottom - runs[i].top, 3) << "dot " << i;
        EXPECT_EQ(runs[i].bottom, stem.bottom) << "dot " << i;
    }
    EXPECT_GE(runs.back().right, box.right - 8);

    // Nothing without a text or a rectangle.
    DarkGround();
    DrawTextInRect(nullptr, &box, 0x824);
    DrawTextInRect(u"Velmar", nullptr, 0x824);
    EXPECT_GE(Inked().left, Inked().right);
}

TEST_F(CanvasTextTest, OtherScriptsDrawGlyphsOfAFallbackFace) {
    struct Case {
        const char* name;
        std::u16string_view text;
        std::string utf8;
    } cases[] = {{"Japanese", u"東京の夜", "東京の夜"}, {"Arabic", u"مرحبا بكم", "مرحبا بكم"}};
    SelectFont(4);
    auto font = GetFont(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The face Pango takes for the title when it asks for the slot's face.
        PangoLayoutOf layout(font->Family(), font->EmSize(), font->Weight(), c.utf8);
        bool missingGlyph = true;
        std::vector<std::string> families = layout.RunFamilies(missingGlyph);
        ASSERT_FALSE(families.empty());
        EXPECT_FALSE(missingGlyph);
        EXPECT_NE(families[0], "Liberation Sans");
        std::cout << "[ fallback ] " << c.name << " through canvas font 4: " << families[0] << "\n";
        RecordProperty(c.name, families[0]);

        // The canvas lays the title out in that face: its width is the face's own at the slot's size,
        // and the title draws ink inside its box.
        PangoLayoutOf fallback(families[0], font->EmSize(), font->Weight(), c.utf8);
        EXPECT_EQ(GetTextWidth(std::u16string(c.text).c_str()), fallback.Width());
        DarkGround();
        const CBigRect box(20, 60, 10, 190);
        DrawTextInRect(std::u16string(c.text).c_str(), &box, 0x820);
        const Rect inked = Inked();
        EXPECT_GT(inked.right - inked.left, fallback.Width() / 2);
        EXPECT_GE(inked.left, box.left);
        EXPECT_LE(inked.right, box.right);
    }
}

TEST_F(CanvasTextTest, MeasuringGivesTheTextsBoxBelowTheRectangle) {
    SelectFont(1);
    const int32_t line = GetFont(1)->Height();
    CBigRect r(0, 40, 0, 100);
    MeasureTextInRect(&r, 100, u"");
    EXPECT_EQ(r.top, 40);
    EXPECT_EQ(r.bottom, 40 + line);
    EXPECT_EQ(r.left, 0);

    // Wrapped between words at the width: several whole lines, no wider than the width.
    CBigRect wrapped(10, 50, 5, 300);
    MeasureTextInRect(&wrapped, 80, u"Velmar deep house mix extended");
    EXPECT_EQ(wrapped.top, 50);
    EXPECT_EQ(wrapped.left, 5);
    EXPECT_GT(wrapped.bottom - wrapped.top, line);
    EXPECT_EQ((wrapped.bottom - wrapped.top) % line, 0);
    EXPECT_LE(wrapped.right - wrapped.left, 80);
    EXPECT_GT(wrapped.right - wrapped.left, 0);

    CBigRect untouched(1, 2, 3, 4);
    MeasureTextInRect(&untouched, 50, nullptr);
    MeasureTextInRect(nullptr, 50, u"x");
    EXPECT_FALSE(untouched.Differs(CBigRect(1, 2, 3, 4)));
}

TEST_F(CanvasTextTest, ABackgroundColourDrawsBehindTheTextAndNoneLeavesTheGround) {
    SelectFont(1);
    const CBigRect box(10, 30, 10, 120);
    const uint8_t white[3] = {0xFF, 0xFF, 0xFF}, blue[3] = {0, 0, 0xC0};
    DarkGround();
    SetTextColors(white, blue);
    DrawTextInRect(u"Velmar", &box, 0x820);
    EXPECT_EQ(PixelOf(gBackBuffer, 11, 11), 0x0000C0u);  // behind the first letter's top-left
    DarkGround();
    SetTextColors(white, nullptr);
    DrawTextInRect(u"Velmar", &box, 0x820);
    EXPECT_EQ(PixelOf(gBackBuffer, 11, 11), 0x202020u);
}

TEST_F(CanvasTextTest, ClipboardTextGoesThroughTheWindowAndFailuresAreTold) {
    EXPECT_TRUE(SetClipboardText(u"Café 東京 🎧"));
    EXPECT_EQ(window.clipboard, u"Café 東京 🎧");
    EXPECT_EQ(GetClipboardText(), u"Café 東京 🎧");
    EXPECT_TRUE(window.messageBoxes.empty());

    window.clipboardTakesText = false;
    EXPECT_FALSE(SetClipboardText(u"x"));
    window.clipboardOpens = false;
    EXPECT_FALSE(SetClipboardText(u"x"));
    EXPECT_EQ(GetClipboardText(), u"");
    EXPECT_EQ(window.messageBoxes,
              (std::vector<std::string>{"Unable to set Clipboard data", "Cannot open the Clipboard",
                                        "Cannot open the Clipboard"}));
    EXPECT_EQ(window.clipboard, u"Café 東京 🎧");  // kept through the failures
}

TEST(CanvasServices, Latin1KeepsWhatItCanAndMarksTheRest) {
    struct Case {
        const char16_t* wide;
        const char* latin1;
    } cases[] = {
        {u"Velmar", "Velmar"},
        {u"Caf\u00e9 \u00ff", "Caf\xe9 \xff"},
        {u"\u6771\u4eac mix", "?? mix"},
        {u"\U0001F3A7!", "?!"},  // a surrogate pair is one character
        {u"", ""},
    };
    for (const Case& c : cases) {
        auto out = Latin1FromWide(c.wide);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out.get(), c.latin1);
    }
    EXPECT_EQ(Latin1FromWide(nullptr), nullptr);
}

TEST(CanvasServices, MakeDirectoryIsTrueOnlyWhenItMadeTheFolder) {
    const std::string folder = testfiles::ScratchPath("Recording");
    EXPECT_TRUE(MakeDirectory(platform::FileNameFromUtf8(folder).c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_FALSE(MakeDirectory(platform::FileNameFromUtf8(folder).c_str()));
    EXPECT_FALSE(MakeDirectory(platform::FileNameFromUtf8(testfiles::ScratchPath("missing/Recording")).c_str()));
    EXPECT_FALSE(MakeDirectory(nullptr));
}

}  // namespace
