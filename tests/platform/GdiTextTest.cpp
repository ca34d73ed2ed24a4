// Text of the drawing layer: faces found through fontconfig, sizes as cell heights, widths as Pango
// measures them, the DrawText formats, font fallback for other scripts, and text that never leaves
// its rectangle.
#include "../support/GdiTestPixels.h"

#include "platform/FileNames.h"
#include "platform/GdiBitmap.h"
#include "platform/GdiCairo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using gditest::At;
using gditest::InkRun;
using gditest::Repeat;
using gditest::InkRuns;
using gditest::PangoLayoutOf;
using gditest::ChangedBox;
using gditest::Channel;
using gditest::Fill;
using platform::GdiBitmap;
using platform::GdiFont;
using platform::Rect;
namespace TextFormat = platform::TextFormat;

constexpr uint32_t kDark = 0xFF202020;

std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

TEST(GdiText, FacesResolveThroughFontconfigAndMeasureAsPangoDoes) {
    struct Case {
        std::u16string_view face;
        int height, weight;
    } cases[] = {{u"Arial", 14, 400}, {u"Arial", 16, 700}, {u"Arial", 24, 400}, {u"System", 36, 700}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::string(c.face.begin(), c.face.end()) << " " << c.height);
        auto font = GdiFont::Create(c.face, c.height, c.weight);
        if (c.face == u"Arial") {
            EXPECT_EQ(font->Family(), "Liberation Sans");
            // The face's cell is (1854 + 434) / 2048 of its em: a height is a cell, not an em.
            EXPECT_NEAR(font->EmSize(), c.height * 2048.0 / 2288.0, 0.01);
        } else {
            // "System": a bold sans, whichever fontconfig prefers.
            PangoLayoutOf sans("Sans", 20, 700, "x");
            bool missing = false;
            EXPECT_EQ(font->Family(), sans.RunFamilies(missing).at(0));
        }
        std::cout << "[ face     ] " << std::string(c.face.begin(), c.face.end()) << " " << c.height << " -> "
                  << font->Family() << " at " << font->EmSize() << " px\n";
        EXPECT_EQ(font->Height(), c.height);

        GdiBitmap b(10, 10);
        b.Dc().SelectFont(font);
        PangoLayoutOf reference(font->Family(), font->EmSize(), std::max(c.weight, c.face == u"System" ? 700 : 0),
                                "Velmar");
        EXPECT_EQ(b.Dc().TextWidth(u"Velmar"), reference.Width());
        EXPECT_GT(b.Dc().TextWidth(u"Velmar"), 0);
        EXPECT_EQ(b.Dc().TextHeight(), c.height);
        Rect r{3, 4, 3, 4};
        EXPECT_EQ(b.Dc().DrawText(u"Velmar", r, TextFormat::kCalcRect | TextFormat::kSingleLine), c.height);
        EXPECT_EQ(r.right - r.left, reference.Width());
        EXPECT_EQ(r.bottom - r.top, c.height);
    }
}

// A width is measured by shaping the text's runs alone (far cheaper than a layout per text, for
// lists of thousands of names) and must be the width of the line that drawing lays out, whatever the
// text holds: kerning, ligatures, marks, other scripts and their fallback faces, either direction,
// no strong direction at all, emoji sequences, invalid code units, and the characters that break a
// line (measured through a layout).
TEST(GdiText, AWidthIsTheWidthOfTheLineDrawingLaysOut) {
    using namespace std::string_literals;
    const std::u16string texts[] = {
        u"Track 9999 of the long set.mp3", u"AVATAR To Wa.Yo", u"office fi fl ffl", u"naïve café – Ünïcødé",
        u"e\u0301\u0301 combining", u"日本語のタイトル.mp3", u"שלום עולם.mp3", u"abc שלום 123 عالم",
        u"مرحبا بالعالم", u"12345 (67) [8]", u"(((", u"   ", u"😀 emoji 👨‍👩‍👧 flags 🇫🇷", u"हिन्दी ไทย Ελληνικά Кириллица",
        u"lone \xD800 half \xDC80 byte", u"zero\u200Bwidth soft\u00ADhyphen", u"tab\there\nand\rbreaks\0nul"s,
        u"line\u2028separator", u"para\u2029graph", u"bell\x0007 and next\x0085line", std::u16string(300, u'W'),
        u"LT AV Ty Yo P. F, r. \"Wow\" 1/4", u"Trailing spaces   ", u"-- `~!@#$%^&*_+={}|\\:;'<>?/ 0", u"x",
        u"Canci\u00F3n Caf\u00E9 \u00ABfl\u00FCgel\u00BB \u00BFQu\u00E9? \u0141\u00F3d\u017A \u0152uvre", u"\u00B1\u00D7\u00F7 12\u00B0 \u00BD \u00A9"};
    for (const auto& [face, height, weight] : {std::tuple{u"Arial", 17, 400}, {u"Arial", 14, 700}, {u"System", 36, 700}}) {
        auto font = GdiFont::Create(face, height, weight);
        GdiBitmap b(10, 10);
        b.Dc().SelectFont(font);
        for (const std::u16string& text : texts) {
            SCOPED_TRACE(testing::Message() << "height " << height << ", text of " << text.size() << " units at "
                                            << int(&text - texts));
            Rect laidOut{0, 0, 0, 0};
            b.Dc().DrawText(text, laidOut, TextFormat::kCalcRect | TextFormat::kSingleLine | TextFormat::kNoPrefix);
            EXPECT_EQ(font->TextWidth(text), laidOut.right - laidOut.left);
        }
    }
}

TEST(GdiText, TextNeverLeavesItsRectangle) {
    const std::u16string latin = Repeat(u"Velmar Deep House Mix (Extended) - ", 300);
    const std::u16string japanese = Repeat(u"東京の夜に聴く音楽とビート", 300);
    const std::u16string arabic = Repeat(u"موسيقى الليل في المدينة ", 300);
    const std::u16string emoji = Repeat(u"🎧🎶 party ", 300);
    struct Case {
        const char* name;
        const std::u16string* text;
        Rect box;
        uint32_t format;
        bool opaque;
    } cases[] = {
        {"latin, end ellipsis", &latin, Rect{50, 40, 150, 60}, 0x8824, false},
        {"latin, cut off", &latin, Rect{50, 40, 150, 60}, 0x824, true},
        {"latin, centred and cut off", &latin, Rect{50, 40, 150, 60}, 0x825, false},
        {"latin, right aligned", &latin, Rect{50, 40, 150, 60}, 0x826, true},
        {"latin, wrapped past the bottom", &latin, Rect{50, 40, 150, 60}, 0x810, false},
        {"latin, in a box lower than a line", &latin, Rect{50, 40, 150, 44}, 0x8824, true},
        {"latin, box partly outside the bitmap", &latin, Rect{-30, -5, 60, 8}, 0x8820, true},
        {"japanese, end ellipsis", &japanese, Rect{50, 40, 150, 60}, 0x8824, false},
        {"japanese, wrapped", &japanese, Rect{50, 40, 150, 70}, 0x10, true},
        {"arabic, end ellipsis", &arabic, Rect{50, 40, 150, 60}, 0x8824, false},
        {"arabic, right aligned, cut off", &arabic, Rect{50, 40, 150, 60}, 0x826, true},
        {"emoji, end ellipsis", &emoji, Rect{50, 40, 150, 60}, 0x8824, false},
        {"emoji, wrapped", &emoji, Rect{50, 40, 150, 75}, 0x8010, false},
    };
    auto font = GdiFont::Create(u"Arial", 14, 700);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GdiBitmap b(240, 100);
        Fill(b, kDark);
        b.Dc().SelectFont(font);
        b.Dc().SetTextColor(0xFFFFFF);
        b.Dc().SetBackgroundColor(0x0000FF);
        b.Dc().SetBackgroundMode(c.opaque ? platform::BackgroundMode::Opaque : platform::BackgroundMode::Transparent);
        Rect box = c.box;
        b.Dc().DrawText(*c.text, box, c.format);
        int inside = 0;
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                const bool inBox = x >= c.box.left && x < c.box.right && y >= c.box.top && y < c.box.bottom;
                if (!inBox)
                    ASSERT_EQ(At(b, x, y), kDark) << x << "," << y;
                else if (At(b, x, y) != kDark)
                    ++inside;
            }
        EXPECT_GT(inside, 20);
    }
}

// Runs of columns that hold ink (grey above 96) inside `box`, left to right, with the rows they span.
TEST(GdiText, ALongTitleEndsInAnEllipsis) {
    const std::u16string title(300, u'H');
    auto font = GdiFont::Create(u"Arial", 14, 400);
    const Rect box{50, 40, 150, 60};
    for (uint32_t format : {0x8824u, 0x824u}) {
        SCOPED_TRACE(testing::Message() << std::hex << format);
        GdiBitmap b(240, 100);
        Fill(b, 0xFF000000);
        b.Dc().SelectFont(font);
        b.Dc().SetTextColor(0xFFFFFF);
        b.Dc().SetBackgroundMode(platform::BackgroundMode::Transparent);
        Rect r = box;
        b.Dc().DrawText(title, r, format);
        const std::vector<InkRun> runs = InkRuns(b, box);
        ASSERT_GE(runs.size(), 5u);
        const InkRun& stem = runs[runs.size() - 4];
        if (format & TextFormat::kEndEllipsis) {
            // Three dots on the baseline after the last letter, near the right edge.
            for (size_t i = runs.size() - 3; i < runs.size(); ++i) {
                EXPECT_LE(runs[i].right - runs[i].left, 3) << "dot " << i;
                EXPECT_LE(runs[i].bottom - runs[i].top, 3) << "dot " << i;
                EXPECT_EQ(runs[i].bottom, stem.bottom) << "dot " << i;
            }
            EXPECT_GE(stem.bottom - stem.top, 9);
            EXPECT_GE(runs.back().right, box.right - 8);
        } else {
            // Cut off at the edge: the last ink is a letter's full height.
            EXPECT_GE(runs.back().bottom - runs.back().top, 9);
        }
    }
}

// A text drawn again comes from the layout kept from its last drawing: the same pixels, and never a
// layout of another font or width.
TEST(GdiText, TextDrawnAgainKeepsItsPixelsAndFollowsItsFontAndWidth) {
    const std::u16string title = u"Night drive to the coast \u591C\u306E\u6B4C";
    auto draw = [&](const std::shared_ptr<const GdiFont>& font, const Rect& box) {
        auto b = std::make_unique<GdiBitmap>(300, 80);
        Fill(*b, 0xFF000000);
        b->Dc().SelectFont(font);
        b->Dc().SetTextColor(0xFFFFFF);
        b->Dc().SetBackgroundMode(platform::BackgroundMode::Transparent);
        Rect r = box;
        b->Dc().DrawText(title, r, 0x8824);
        return b;
    };
    const Rect wide{10, 10, 290, 40};
    auto small = GdiFont::Create(u"Arial", 14, 400);
    const auto first = gditest::Snapshot(*draw(small, wide));
    EXPECT_EQ(gditest::Snapshot(*draw(small, wide)), first);
    const Rect smallInk = ChangedBox(*draw(small, wide), 0xFF000000);

    // Fitted to a narrower box, it ends in an ellipsis inside it.
    const Rect narrow{10, 10, 110, 40};
    auto cut = draw(small, narrow);
    const std::vector<InkRun> runs = InkRuns(*cut, narrow);
    ASSERT_GE(runs.size(), 4u);
    EXPECT_LE(runs.back().right - runs.back().left, 3) << "a dot";
    EXPECT_LT(ChangedBox(*cut, 0xFF000000).right, narrow.right);

    // A larger font made after the first went (possibly at its address) draws larger.
    small.reset();
    auto large = GdiFont::Create(u"Arial", 24, 400);
    const Rect largeInk = ChangedBox(*draw(large, wide), 0xFF000000);
    EXPECT_GT(largeInk.bottom - largeInk.top, smallInk.bottom - smallInk.top + 4);
    EXPECT_GT(largeInk.right - largeInk.left, smallInk.right - smallInk.left + 40);
}

TEST(GdiText, OtherScriptsDrawRealGlyphsFromAFallbackFace) {
    struct Case {
        const char* name;
        std::u16string_view text;
        std::string utf8;
    } cases[] = {
        {"Japanese", u"東京の夜", "東京の夜"},
        {"Arabic", u"مرحبا", "مرحبا"},
        {"emoji", u"🔥🍎", "🔥🍎"},
    };
    constexpr int kEm = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The face Pango finds for the title's run when the font asks for Arial.
        PangoLayoutOf layout("Arial", kEm, 400, c.utf8);
        bool missingGlyph = true;
        std::vector<std::string> families = layout.RunFamilies(missingGlyph);
        // One face for the whole title (scripts within it may still make several runs).
        ASSERT_FALSE(families.empty());
        families.erase(std::unique(families.begin(), families.end()), families.end());
        ASSERT_EQ(families.size(), 1u);
        EXPECT_FALSE(missingGlyph);
        EXPECT_NE(families[0], "Liberation Sans");
        std::cout << "[ fallback ] " << c.name << ": " << families[0] << "\n";
        RecordProperty(c.name, families[0]);

        // Drawn through Arial, the title's pixels are exactly those of the fallback face drawn directly
        // (both at the same em size; only the baseline may lie elsewhere, so neither is clipped).
        auto draw = [&](std::u16string_view face) {
            auto b = std::make_unique<GdiBitmap>(160, 60);
            Fill(*b, 0xFF000000);
            b->Dc().SelectFont(GdiFont::Create(face, -kEm));
            b->Dc().SetTextColor(0xFFFFFF);
            b->Dc().SetBackgroundMode(platform::BackgroundMode::Transparent);
            Rect r{10, 10, 150, 50};
            b->Dc().DrawText(c.text, r, 0x920);
            return b;
        };
        auto throughArial = draw(u"Arial");
        auto direct = draw(Widen(families[0]));
        const Rect a = ChangedBox(*throughArial, 0xFF000000), d = ChangedBox(*direct, 0xFF000000);
        ASSERT_GT(a.right - a.left, 10);
        ASSERT_EQ(a.right - a.left, d.right - d.left);
        ASSERT_EQ(a.bottom - a.top, d.bottom - d.top);
        int colourful = 0;
        for (int y = 0; y < a.bottom - a.top; ++y)
            for (int x = 0; x < a.right - a.left; ++x) {
                const uint32_t p = At(*throughArial, a.left + x, a.top + y);
                ASSERT_EQ(p, At(*direct, d.left + x, d.top + y)) << x << "," << y;
                if (std::abs(Channel(p, 16) - Channel(p, 0)) > 64) ++colourful;
            }
        // White text: only the colour emoji bring colours of their own.
        if (c.name == std::string("emoji"))
            EXPECT_GT(colourful, 20);
        else
            EXPECT_EQ(colourful, 0);
    }
}

TEST(GdiText, AlignmentPlacesTheLineInItsRectangle) {
    auto font = GdiFont::Create(u"Arial", 14, 400);
    const Rect box{20, 10, 220, 50};
    auto draw = [&](uint32_t format, int& height) {
        auto b = std::make_unique<GdiBitmap>(240, 60);
        Fill(*b, 0xFF000000);
        b->Dc().SelectFont(font);
        b->Dc().SetTextColor(0xFFFFFF);
        b->Dc().SetBackgroundMode(platform::BackgroundMode::Transparent);
        Rect r = box;
        height = b->Dc().DrawText(u"Velmar", r, format);
        return ChangedBox(*b, 0xFF000000);
    };
    int height = 0;
    const Rect reference = draw(0x820, height);
    EXPECT_EQ(height, 14);
    const int width = font->TextWidth(u"Velmar");
    struct Case {
        uint32_t format;
        int dx, dy, height;
    } cases[] = {
        {0x821, (200 - width) / 2, 0, 14},
        {0x822, 200 - width, 0, 14},
        {0x824, 0, 13, 27},  // (10 + 50 - 14) / 2 = 23, 13 below the top
        {0x826, 200 - width, 13, 27},
        {0x825, (200 - width) / 2, 13, 27},
        {0x828, 0, 26, 40},
        {0x804, 0, 0, 14},  // vertical placement is for single lines only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.format);
        const Rect ink = draw(c.format, height);
        EXPECT_EQ(ink.left, reference.left + c.dx);
        EXPECT_EQ(ink.right, reference.right + c.dx);
        EXPECT_EQ(ink.top, reference.top + c.dy);
        EXPECT_EQ(ink.bottom, reference.bottom + c.dy);
        EXPECT_EQ(height, c.height);
    }

    // An opaque background fills the line's cell: its width, the font's height, where the line went.
    GdiBitmap b(240, 60);
    Fill(b, 0xFF000000);
    b.Dc().SelectFont(font);
    b.Dc().SetBackgroundColor(0x0000FF);
    b.Dc().SetTextColor(0xFFFFFF);
    Rect r = box;
    b.Dc().DrawText(u"Velmar", r, 0x826);
    const Rect cell = ChangedBox(b, 0xFF000000);
    EXPECT_EQ(cell.left, 220 - width);
    EXPECT_EQ(cell.right, 220);
    EXPECT_EQ(cell.top, 23);
    EXPECT_EQ(cell.bottom, 37);
    EXPECT_EQ(At(b, cell.left, cell.top), 0xFF0000FFu);
}

// A plain line (no wrapping, no ellipsis, no underline) is drawn from its shaped runs without a
// layout, which a list scrolled far does for every cell of every frame. Its pixels must be those of
// the line a layout of the same text draws: kerning, ligatures, marks, fallback faces (colour emoji
// too), runs in either direction in a paragraph of either direction, text overflowing or partly
// outside its rectangle or the bitmap, every alignment, either background, and texts that still go
// through a layout (line breaks). Plain Latin text, most of a library's titles, is shaped without
// being itemized: kerning pairs, spaces at the end, texts without a letter, accented letters and
// signs, and plain text around a run of another script or in a fallback face.
TEST(GdiText, APlainLineDrawsThePixelsOfItsLayout) {
    const std::u16string texts[] = {
        u"Track 9999 of the long set.mp3", u"AVATAR To Wa.Yo", u"office fi fl ffl", u"naïve café – Ünïcødé",
        u"e\u0301\u0301 combining", u"日本語のタイトル.mp3", u"😀 emoji 👨‍👩‍👧 flags 🇫🇷", u"हिन्दी ไทย Ελληνικά Кириллица",
        u"zero\u200Bwidth soft\u00ADhyphen", u"12345 (67) [8]", u"   ", u"abc שלום 123 عالم", u"שלום עולם.mp3",
        u"ليل Echo 밤의 34264 (Extended Mix)", u"مرحبا (12) بالعالم ", u"x \u202Eright\u202C left",
        u"two\nlines", gditest::Repeat(u"Wide title ", 80), u"LT AV Ty Yo P. F, r. \"Wow\" 1/4 WAVE",
        u"Trailing spaces   ", u"-- `~!@#$%^&*_+={}|\\:;'<>?/ 0", u"Night \u6771\u4EAC drive AV",
        u"Canci\u00F3n Caf\u00E9 \u00ABfl\u00FCgel\u00BB \u00BFQu\u00E9? \u0141\u00F3d\u017A \u0152uvre", u"\u00B1\u00D7\u00F7 12\u00B0 \u00BD \u00A9",
        u"Caf\u00E9 \u041D\u043E\u0447\u044C", u"Blue \U0001F3B6 Night Blue \U0001F3B6 4 (Extended Mix)",
        u"\U0001F3B6Blue\U0001F3B6", u"\U0001F3B6", u"\uBC24\uC758 \uBC24\uC758 Vol. 31", u"\u0416\u0430\u0440\u0430 \u0416\u0430\u0440\u0430 77",
        u"\u591C\u306E\u6B4C \u821E\u66F2 2046", u"\u0644\u064A\u0644 \u0644\u064A\u0644 12",
        u"\u0644\u064A\u0644 Blue \U0001F3B6 \uBC24\uC758 \u591C\u306E\u6B4C"};
    struct Box {
        Rect rect;
        uint32_t format;
    } boxes[] = {
        {{12, 20, 230, 60}, 0x0804},   // a table cell's text
        {{12, 20, 90, 60}, 0x0800},    // narrower than the text: clipped
        {{-37, 50, 150, 70}, 0x0824},  // partly left of the bitmap, centred vertically
        {{60, 40, 230, 64}, 0x0820},   // one line of a text that has a line break
        {{20, 70, 230, 90}, 0x0821},   // centred
        {{40, -6, 230, 12}, 0x0822},   // right-aligned, partly above the bitmap
    };
    auto font = GdiFont::Create(u"Arial", 14, 400);
    for (const std::u16string& text : texts)
        for (const Box& box : boxes)
            for (bool opaque : {false, true}) {
                SCOPED_TRACE(testing::Message() << "text " << int(&text - texts) << ", format " << std::hex
                                                << box.format << (opaque ? ", opaque" : ""));
                auto canvas = [&] {
                    auto b = std::make_unique<GdiBitmap>(240, 96);
                    Fill(*b, 0xFF203040);
                    return b;
                };
                // Drawn twice: a line drawn again is drawn from what its first draw kept.
                auto draw = [&] {
                    auto b = canvas();
                    b->Dc().SelectFont(font);
                    b->Dc().SetTextColor(0xF0E0A0);
                    b->Dc().SetBackgroundColor(0x102080);
                    b->Dc().SetBackgroundMode(opaque ? platform::BackgroundMode::Opaque
                                                     : platform::BackgroundMode::Transparent);
                    Rect r = box.rect;
                    b->Dc().DrawText(text, r, box.format);
                    return b;
                };
                auto first = draw();
                auto drawn = draw();
                {
                    const std::vector<uint32_t> a = gditest::Snapshot(*first), e = gditest::Snapshot(*drawn);
                    const auto differs = std::mismatch(a.begin(), a.end(), e.begin(), e.end());
                    ASSERT_TRUE(differs.first == a.end())
                        << "pixel " << (differs.first - a.begin()) % 240 << "," << (differs.first - a.begin()) / 240 << ": "
                        << std::hex << *differs.first << " instead of " << *differs.second;
                }

                // The same line as a Pango layout draws it, clipped to the rectangle.
                auto laidOut = canvas();
                const bool singleLine = box.format & TextFormat::kSingleLine;
                std::u16string prepared = text;
                if (singleLine) std::replace(prepared.begin(), prepared.end(), u'\n', u' ');
                platform::gdi::Owned<PangoLayout> layout(
                    font->NewLayout(platform::Utf8FromUtf16(prepared, platform::Utf8Errors::Replace)));
                // Cairo is told of the pixels filled behind its back (it would take its blank bitmap for blank).
                cairo_surface_mark_dirty(laidOut->Surface());
                cairo_t* cr = cairo_create(laidOut->Surface());
                const Rect clip = platform::gdi::Intersect(box.rect, laidOut->Bounds());
                cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
                cairo_clip(cr);
                const int lines = pango_layout_get_line_count(layout.get());
                int top = box.rect.top;
                if (singleLine && (box.format & TextFormat::kVCenter))
                    top = (box.rect.top + box.rect.bottom - font->Height()) / 2;
                for (int i = 0; i < lines; ++i, top += font->Height()) {
                    PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), i);
                    PangoRectangle logical;
                    pango_layout_line_get_pixel_extents(line, nullptr, &logical);
                    int x = box.rect.left;
                    if (box.format & TextFormat::kCenter) x += (box.rect.right - box.rect.left - logical.width) / 2;
                    if (box.format & TextFormat::kRight) x = box.rect.right - logical.width;
                    if (opaque) {
                        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                        cairo_set_source_rgb(cr, 0x10 / 255.0, 0x20 / 255.0, 0x80 / 255.0);
                        cairo_rectangle(cr, x, top, logical.width, font->Height());
                        cairo_fill(cr);
                    }
                    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
                    cairo_set_source_rgb(cr, 0xF0 / 255.0, 0xE0 / 255.0, 0xA0 / 255.0);
                    cairo_move_to(cr, x - logical.x, top + font->Ascent());
                    pango_cairo_show_layout_line(cr, line);
                }
                cairo_destroy(cr);
                cairo_surface_flush(laidOut->Surface());

                if (opaque && box.rect.left >= 0) {
                    ASSERT_GT(ChangedBox(*laidOut, 0xFF203040).right, 0) << "the line's box shows";
                }
                const std::vector<uint32_t> a = gditest::Snapshot(*drawn), e = gditest::Snapshot(*laidOut);
                const auto differs = std::mismatch(a.begin(), a.end(), e.begin(), e.end());
                ASSERT_TRUE(differs.first == a.end())
                    << "pixel " << (differs.first - a.begin()) % 240 << "," << (differs.first - a.begin()) / 240 << ": "
                    << std::hex << *differs.first << " instead of " << *differs.second;
            }
}

// A line is blended from its coverage (added up from the glyphs' kept images) straight into the
// pixels where the clip is none or one rectangle, and by Cairo where it is more: both give the pixels
// of Cairo drawing the line's glyphs itself, the first time and again, for texts of several scripts
// (a colour emoji among letters too: Cairo draws it after the letters are blended), light and dark
// colours, over opaque, part-transparent and transparent pixels, cut by the text's
// rectangle, by a clip rectangle or by neither.
TEST(GdiText, ALineBlendedStraightIntoThePixelsGivesCairosPixels) {
    const std::u16string texts[] = {u"Night drive 0123", u"naïve café – Ünïcødé", u"\u591C\u306E\u6B4C \u0644\u064A\u0644 Wm",
                                    u"Blue \U0001F3B6 Night \uBC24\uC758"};
    const uint32_t colours[] = {0xFFFFFF, 0x000000, 0xF0E0A0, 0x3080FF};
    // Rows of premultiplied pixels with alpha from 0 to 255 and channels up to it, and opaque rows.
    auto paint = [](GdiBitmap& b) {
        for (int y = 0; y < b.Height(); ++y)
            for (int x = 0; x < b.Width(); ++x) {
                const uint32_t alpha = y < 20 ? 255 : uint32_t(x * 255 / (b.Width() - 1));
                const uint32_t red = alpha * uint32_t(y % 7) / 6, green = alpha / 2, blue = alpha * uint32_t(x % 5) / 4;
                At(b, x, y) = alpha << 24 | red << 16 | green << 8 | blue;
            }
    };
    struct Clip {
        const char* what;
        Rect clip;      // empty: none
        Rect text;      // the text's rectangle
        uint32_t format;
    } clips[] = {
        {"no clip", {}, {4, 4, 196, 56}, 0x0800},
        {"cut by its rectangle", {}, {30, 24, 110, 38}, 0x0800},
        {"cut by the clip", {50, 8, 150, 31}, {4, 4, 196, 56}, 0x0804},
        {"drawn past its rectangle", {20, 2, 180, 58}, {8, 10, 60, 20}, 0x0900},
    };
    auto font = GdiFont::Create(u"Arial", 16, 400);
    for (const std::u16string& text : texts)
        for (const uint32_t colour : colours)
            for (const Clip& c : clips) {
                SCOPED_TRACE(testing::Message() << "text " << int(&text - texts) << ", colour " << std::hex << colour
                                                << ", " << c.what);
                auto draw = [&](GdiBitmap& b, bool twoRectangles) {
                    paint(b);
                    platform::GdiDc& dc = b.Dc();
                    const Rect clip = c.clip.right > c.clip.left ? c.clip : b.Bounds();
                    dc.SetClipRect(clip);
                    // A pixel in the clip's corner that nothing reaches makes it two rectangles.
                    if (twoRectangles) dc.ExcludeClipRect(Rect{clip.right - 1, clip.bottom - 1, clip.right, clip.bottom});
                    dc.SelectFont(font);
                    dc.SetTextColor(colour);
                    dc.SetBackgroundMode(platform::BackgroundMode::Transparent);
                    for (int y : {0, 18}) {
                        Rect r{c.text.left, c.text.top + y, c.text.right, c.text.bottom + y};
                        dc.DrawText(text, r, c.format);
                    }
                };
                GdiBitmap first(200, 80), direct(200, 80), blended(200, 80), glyphs(200, 80);
                // The first draw shapes the line and makes its coverage; the next draw it from that.
                draw(first, false);
                draw(direct, false);
                draw(blended, true);
                const Rect clip = c.clip.right > c.clip.left ? c.clip : direct.Bounds();
                // Cairo drawing the glyphs of the line that a layout of the text makes.
                paint(glyphs);
                {
                    platform::gdi::Owned<PangoLayout> layout(
                        font->NewLayout(platform::Utf8FromUtf16(text, platform::Utf8Errors::Replace)));
                    PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
                    PangoRectangle logical;
                    pango_layout_line_get_pixel_extents(line, nullptr, &logical);
                    cairo_surface_mark_dirty(glyphs.Surface());
                    cairo_t* cr = cairo_create(glyphs.Surface());
                    cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
                    cairo_clip(cr);
                    cairo_set_source_rgb(cr, (colour >> 16 & 0xFF) / 255.0, (colour >> 8 & 0xFF) / 255.0,
                                         (colour & 0xFF) / 255.0);
                    for (int y : {0, 18}) {
                        cairo_save(cr);
                        if (!(c.format & TextFormat::kNoClip)) {
                            cairo_rectangle(cr, c.text.left, c.text.top + y, c.text.right - c.text.left,
                                            c.text.bottom - c.text.top);
                            cairo_clip(cr);
                        }
                        cairo_move_to(cr, c.text.left - logical.x, c.text.top + y + font->Ascent());
                        pango_cairo_show_layout_line(cr, line);
                        cairo_restore(cr);
                    }
                    cairo_destroy(cr);
                    cairo_surface_flush(glyphs.Surface());
                }
                GdiBitmap untouched(200, 80);
                paint(untouched);
                int overPartial = 0;
                for (int y = 0; y < 80; ++y)
                    for (int x = 0; x < 200; ++x) {
                        if (x == clip.right - 1 && y == clip.bottom - 1) continue;
                        ASSERT_EQ(At(direct, x, y), At(blended, x, y)) << x << "," << y;
                        ASSERT_EQ(At(direct, x, y), At(first, x, y)) << x << "," << y << " drawn first";
                        ASSERT_EQ(At(direct, x, y), At(glyphs, x, y)) << x << "," << y << " as Cairo draws the glyphs";
                        overPartial += At(direct, x, y) != At(untouched, x, y) && At(untouched, x, y) >> 24 != 0xFF;
                    }
                EXPECT_GT(overPartial, 20) << "the lower line inks part-transparent pixels";
            }
}

// The glyphs' images a line's coverage is added up from are kept within a bound: past it they go
// and are drawn again. Lines drawn while thousands of large glyphs came and went keep their pixels,
// and new lines of glyphs drawn before give the pixels of Cairo drawing their glyphs.
TEST(GdiText, LinesKeepTheirPixelsWhileTheGlyphImagesComeAndGo) {
    auto font = GdiFont::Create(u"Arial", 48, 400);
    auto draw = [&](const std::u16string& text) {
        auto b = std::make_unique<GdiBitmap>(240, 64);
        Fill(*b, 0xFF102030);
        b->Dc().SelectFont(font);
        b->Dc().SetTextColor(0xF0E0A0);
        b->Dc().SetBackgroundMode(platform::BackgroundMode::Transparent);
        Rect r{4, 4, 236, 60};
        b->Dc().DrawText(text, r, 0x0800);
        return gditest::Snapshot(*b);
    };
    auto cairoDraws = [&](const std::u16string& text) {
        GdiBitmap b(240, 64);
        Fill(b, 0xFF102030);
        platform::gdi::Owned<PangoLayout> layout(font->NewLayout(platform::Utf8FromUtf16(text, platform::Utf8Errors::Replace)));
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
        PangoRectangle logical;
        pango_layout_line_get_pixel_extents(line, nullptr, &logical);
        cairo_surface_mark_dirty(b.Surface());
        cairo_t* cr = cairo_create(b.Surface());
        cairo_rectangle(cr, 4, 4, 232, 56);
        cairo_clip(cr);
        cairo_set_source_rgb(cr, 0xF0 / 255.0, 0xE0 / 255.0, 0xA0 / 255.0);
        cairo_move_to(cr, 4 - logical.x, 4 + font->Ascent());
        pango_cairo_show_layout_line(cr, line);
        cairo_destroy(cr);
        cairo_surface_flush(b.Surface());
        return gditest::Snapshot(b);
    };
    const std::u16string early = u"Wm \u591C\u306E", later = u"mW \u306E\u591C";
    const auto earlyPixels = draw(early);
    EXPECT_EQ(earlyPixels, cairoDraws(early));
    // Three thousand ideographs, each some 2 KB of image at this size, three to a line.
    for (char16_t c = 0x4E00; c < 0x4E00 + 3000; c += 3) draw(std::u16string{c, char16_t(c + 1), char16_t(c + 2)});
    EXPECT_EQ(draw(early), earlyPixels);
    EXPECT_EQ(draw(later), cairoDraws(later));
}

// A run of one script shaped in one text is drawn from what was kept of it in the others: CJK,
// Hangul, Cyrillic, Greek and emoji runs between other words, at either end, repeated, between
// letters; Arabic and a run that starts with a mark (which shape by what stands around them); each
// in two sizes (a run kept in one never stands for the other), two colours and three alignments. Every
// line gives the pixels of Cairo drawing its Pango layout, and its width is the layout's.
TEST(GdiText, RunsSeenInOtherTextsDrawAsTheirLayouts) {
    const std::u16string runs[] = {u"\u591C\u306E\u6B4C", u"\uBC24\uC758", u"\u0416\u0430\u0440\u0430",
                                   u"\u0395\u03C7\u03CE", u"Blue \U0001F3B6", u"\u0644\u064A\u0644",
                                   u"\u0301\u0301 marks"};
    std::vector<std::u16string> texts;
    for (const std::u16string& run : runs)
        for (const std::u16string& text : {u"Night " + run + u" 12", run + u" Deep", run + run,
                                           u"Wm" + run + u"AV", run})
            texts.push_back(text);
    const uint32_t formats[] = {0x0800, 0x0801, 0x0802};
    const uint32_t colours[] = {0xF0E0A0, 0x3080FF};
    const Rect box{6, 4, 234, 60};
    const std::vector<uint32_t> blank = [] {
        GdiBitmap b(240, 64);
        Fill(b, 0xFF102030);
        return gditest::Snapshot(b);
    }();
    for (int size : {14, 24}) {
        auto font = GdiFont::Create(u"Arial", size, 400);
        for (size_t t = 0; t < texts.size(); ++t) {
            const std::u16string& text = texts[t];
            const std::string utf8 = platform::Utf8FromUtf16(text, platform::Utf8Errors::Replace);
            platform::gdi::Owned<PangoLayout> layout(font->NewLayout(utf8));
            PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
            PangoRectangle logical;
            pango_layout_line_get_pixel_extents(line, nullptr, &logical);
            ASSERT_EQ(font->TextWidth(text), logical.width) << "size " << size << ", text " << t;
            for (uint32_t format : formats)
                for (uint32_t colour : colours) {
                    SCOPED_TRACE(testing::Message() << "size " << size << ", text " << t << ", format " << std::hex
                                                    << format << ", colour " << colour);
                    GdiBitmap drawn(240, 64);
                    Fill(drawn, 0xFF102030);
                    drawn.Dc().SelectFont(font);
                    drawn.Dc().SetTextColor(colour);
                    drawn.Dc().SetBackgroundMode(platform::BackgroundMode::Transparent);
                    Rect r = box;
                    drawn.Dc().DrawText(text, r, format);

                    GdiBitmap laidOut(240, 64);
                    Fill(laidOut, 0xFF102030);
                    cairo_surface_mark_dirty(laidOut.Surface());
                    cairo_t* cr = cairo_create(laidOut.Surface());
                    cairo_rectangle(cr, box.left, box.top, box.right - box.left, box.bottom - box.top);
                    cairo_clip(cr);
                    int x = box.left;
                    if (format & TextFormat::kCenter) x += (box.right - box.left - logical.width) / 2;
                    if (format & TextFormat::kRight) x = box.right - logical.width;
                    platform::gdi::SetSourceRgb(cr, colour);
                    cairo_move_to(cr, x - logical.x, box.top + font->Ascent());
                    pango_cairo_show_layout_line(cr, line);
                    cairo_destroy(cr);
                    cairo_surface_flush(laidOut.Surface());

                    const std::vector<uint32_t> a = gditest::Snapshot(drawn), e = gditest::Snapshot(laidOut);
                    const auto differs = std::mismatch(a.begin(), a.end(), e.begin(), e.end());
                    ASSERT_TRUE(differs.first == a.end())
                        << "pixel " << (differs.first - a.begin()) % 240 << "," << (differs.first - a.begin()) / 240
                        << ": " << std::hex << *differs.first << " instead of " << *differs.second;
                    ASSERT_NE(a, blank) << "the line shows";
                }
        }
    }
}

// A text whose rectangle lies wholly outside the bitmap draws nothing and returns the height it
// returns inside it: one line or two, placed at the top, centred or at the bottom, wrapped or not.
TEST(GdiText, TextOutsideTheBitmapReturnsItsHeight) {
    auto font = GdiFont::Create(u"Arial", 14, 400);
    const std::u16string texts[] = {u"Night \u591C\u306E\u6B4C 12", u"two\nlines", u"line\u2028separator",
                                    u"a few words that wrap in a narrow box"};
    const uint32_t formats[] = {0x0804, 0x0800, 0x0824, 0x0828, 0x0820, 0x0810, 0x8804};
    for (const std::u16string& text : texts)
        for (uint32_t format : formats) {
            SCOPED_TRACE(testing::Message() << "text " << int(&text - texts) << ", format " << std::hex << format);
            GdiBitmap b(120, 60);
            Fill(b, 0xFF102030);
            b.Dc().SelectFont(font);
            b.Dc().SetTextColor(0xF0E0A0);
            Rect inside{4, 4, 80, 40};
            const int32_t height = b.Dc().DrawText(text, inside, format);
            const std::vector<uint32_t> before = gditest::Snapshot(b);
            for (Rect outside : {Rect{4, 70, 80, 106}, Rect{-90, 4, -14, 40}, Rect{130, -50, 206, -14}}) {
                const Rect asked = outside;
                EXPECT_EQ(b.Dc().DrawText(text, outside, format), height);
                EXPECT_EQ(outside.left, asked.left);
                EXPECT_EQ(outside.bottom, asked.bottom);
            }
            EXPECT_EQ(gditest::Snapshot(b), before);
        }
}

TEST(GdiText, MeasuringWrapsBetweenWords) {
    auto font = GdiFont::Create(u"Arial", 14, 400);
    GdiBitmap b(120, 120);
    Fill(b, 0xFF000000);
    b.Dc().SelectFont(font);
    b.Dc().SetTextColor(0xFFFFFF);
    b.Dc().SetBackgroundMode(platform::BackgroundMode::Transparent);

    // Lines filled word by word while they fit 60 pixels, measured through the layer.
    const std::vector<std::u16string> words = {u"one", u"two", u"three", u"four", u"five", u"six"};
    std::vector<std::u16string> lines;
    for (const std::u16string& word : words) {
        if (!lines.empty() && font->TextWidth(lines.back() + u" " + word) <= 60)
            lines.back() += u" " + word;
        else
            lines.push_back(word);
    }
    int widest = 0;
    for (const std::u16string& line : lines) widest = std::max(widest, font->TextWidth(line));
    ASSERT_GE(lines.size(), 2u);

    const std::u16string text = u"one two three four five six";
    Rect r{10, 20, 70, 20};
    const int height = b.Dc().DrawText(text, r, 0xC54);
    EXPECT_EQ(height, int(lines.size()) * 14);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right, 10 + widest);
    EXPECT_EQ(r.bottom, 20 + int(lines.size()) * 14);
    EXPECT_EQ(ChangedBox(b, 0xFF000000).right, 0) << "measuring draws nothing";

    // Drawn into its box, every line has ink in its own band.
    Rect drawn{10, 20, 70, 20 + int(lines.size()) * 14};
    b.Dc().DrawText(text, drawn, 0x854);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<InkRun> runs = InkRuns(b, Rect{10, 20 + int(i) * 14, 70, 34 + int(i) * 14});
        EXPECT_FALSE(runs.empty()) << "line " << i;
    }

    // An empty text measures nothing; prefixes measure without their marks.
    Rect empty{0, 40, 60, 100};
    EXPECT_EQ(b.Dc().DrawText(u"", empty, 0xC54), 0);
    EXPECT_EQ(empty.bottom, 40);
    struct Prefix {
        std::u16string_view text;
        uint32_t format;
        std::u16string_view measuredAs;
    } prefixes[] = {{u"&Save", 0x420, u"Save"}, {u"A&&B", 0x420, u"A&B"}, {u"&Save", 0xC20, u"&Save"}};
    for (const Prefix& p : prefixes) {
        Rect m{0, 0, 0, 0};
        b.Dc().DrawText(p.text, m, p.format);
        EXPECT_EQ(m.right, font->TextWidth(p.measuredAs)) << std::string(p.measuredAs.begin(), p.measuredAs.end());
    }
}

}  // namespace
