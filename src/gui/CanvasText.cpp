/*
 * Keeps the numbered fonts in gFonts and measures and draws text through gCurrentDC. On the GUI
 * thread a font is selected into the context first, and later calls use it. Another thread works
 * on a CCanvasFonts copy instead: its CTextMeasureScope sets tTakenFonts, which the two width
 * functions look at before anything else. CreateCanvasFonts must run before the slots give any
 * font.
 */
#include "gui/CanvasText.h"

#include "gui/Canvas.h"
#include "platform/GdiBitmap.h"
#include "platform/GdiFont.h"

#include <algorithm>
#include <climits>
#include <string_view>

namespace {

std::shared_ptr<const platform::GdiFont> gFonts[kCanvasFontSlots];
// The fonts a thread other than the GUI thread measures in, inside its measuring scope.
thread_local const CCanvasFonts* tTakenFonts = nullptr;

// Measuring: calculate only, no prefix, tabs expanded, wrapped between words, centred vertically.
constexpr uint32_t kMeasureFormat = 0xC54;

platform::Rect ToRect(const CBigRect& r) { return platform::Rect{r.left, r.top, r.right, r.bottom}; }

}  // namespace

void CreateCanvasFonts() {
    // Every slot holds a font of its own, also where two look alike. "Arial" is its metric twin.
    static constexpr struct {
        int32_t number;
        std::u16string_view face;
        int32_t height, weight;
    } kTable[] = {
        {0, u"Arial", 12, 400},  {1, u"Arial", 14, 700},  {2, u"Arial", 14, 700},  {3, u"Arial", 24, 400},
        {4, u"Arial", 16, 700},  {5, u"Arial", 16, 700},  {6, u"System", 36, 700}, {8, u"Arial", 9, 400},
        {9, u"Arial", 12, 700},  {10, u"Arial", 15, 700}, {11, u"Arial", 15, 700}, {13, u"Arial", 18, 700},
        {14, u"Arial", 15, 700}, {15, u"Arial", 15, 700},
    };
    // Fonts are stored by their number, not by their place in the table: the eighth row fills slot
    // 8, since 7 is skipped. The index is unchecked, so numbers must stay below kCanvasFontSlots.
    for (const auto& font : kTable) gFonts[font.number] = platform::GdiFont::Create(font.face, font.height, font.weight);
}

void FreeCanvasFonts() {
    for (auto& font : gFonts) font.reset();
}

std::shared_ptr<const platform::GdiFont> GetFont(int32_t number) {
    if (number < 0 || number >= kCanvasFontSlots) return nullptr;
    return gFonts[number];
}

void SelectFont(int32_t number) {
    if (!gCurrentDC) return;
    if (auto font = GetFont(number)) gCurrentDC->SelectFont(std::move(font));
}

void ResizeFont(int32_t size, int32_t number) {
    // Callers resize while no drawing is under way (a setting changed by a click), so this needs no
    // current context.
    auto old = GetFont(number);
    // Null also stands for a number out of range, so this guards the write to gFonts below. Only
    // the slot changes: a context that has the old font selected keeps it until SelectFont is
    // called again.
    if (!old) return;
    gFonts[number] = platform::GdiFont::Create(old->Face(), size - 4, old->Weight(), old->Italic(), old->Underline());
}

void SetTextColors(const uint8_t* text, const uint8_t* background) {
    if (!gCurrentDC || !text) return;
    gCurrentDC->SetTextColor(uint32_t(text[0]) << 16 | uint32_t(text[1]) << 8 | text[2]);
    if (background) {
        gCurrentDC->SetBackgroundColor(uint32_t(background[0]) << 16 | uint32_t(background[1]) << 8 | background[2]);
        gCurrentDC->SetBackgroundMode(platform::BackgroundMode::Opaque);
    } else {
        // The mode stays set in the context, so it must be put back here, or an opaque background
        // from an earlier call would show behind this text.
        gCurrentDC->SetBackgroundMode(platform::BackgroundMode::Transparent);
    }
}

int32_t GetTextWidth(const char16_t* text) {
    // Taken fonts decide the result alone, so a measuring thread never goes on to read gCurrentDC.
    if (tTakenFonts) return tTakenFonts->mSelected && text ? tTakenFonts->mSelected->TextWidth(text) : 0;
    if (!gCurrentDC || !text) return 0;
    return gCurrentDC->TextWidth(text);
}

int32_t GetTextWidthInFont(int32_t number, const char16_t* text) {
    // The taken slots are indexed directly and need the range check that GetFont makes for the
    // canvas's own.
    const auto font = !tTakenFonts ? GetFont(number)
                      : number >= 0 && number < kCanvasFontSlots ? tTakenFonts->mSlots[number]
                                                                 : nullptr;
    if (!font) return -1;
    return text ? font->TextWidth(text) : 0;
}

CCanvasFonts CCanvasFonts::Take() {
    CCanvasFonts fonts;
    // Copies the shared pointers, not the fonts; a later ResizeFont puts a new font in gFonts and
    // leaves this set as it was.
    std::copy(std::begin(gFonts), std::end(gFonts), std::begin(fonts.mSlots));
    if (gCurrentDC) fonts.mSelected = gCurrentDC->SharedFont();
    return fonts;
}

CTextMeasureScope::CTextMeasureScope() {
    // mBegan is set only if this scope made the context current, so a scope opened during drawing
    // does not end that drawing.
    if (!gCurrentDC) mBegan = BeginDrawToTarget() != nullptr;
}

// Only the address is kept, so the fonts must outlive the scope.
CTextMeasureScope::CTextMeasureScope(const CCanvasFonts& fonts) : mFonts(true) { tTakenFonts = &fonts; }

CTextMeasureScope::~CTextMeasureScope() {
    if (mBegan) EndDrawToTarget();
    // Goes to null, not back to an earlier value: the end of an inner scope would leave an outer
    // one without fonts.
    if (mFonts) tTakenFonts = nullptr;
}

int32_t CountMissingGlyphs(const char16_t* text) {
    if (!gCurrentDC || !text) return 0;
    return gCurrentDC->Font().MissingGlyphCount(text);
}

void DrawTextInRect(const char16_t* text, const CBigRect* rect, uint32_t format) {
    if (!gCurrentDC || !text || !rect) return;
    platform::Rect box = ToRect(*rect);
    // The text stays inside its rectangle whatever the flags ask.
    gCurrentDC->DrawText(text, box, format & ~platform::TextFormat::kNoClip);
}

void MeasureTextInRect(CBigRect* rect, int32_t width, const char16_t* text) {
    if (!gCurrentDC || !rect || !text) return;
    const int32_t bottom = rect->bottom;
    // Added in 64 bits and clamped, since a large width could overflow a 32-bit sum.
    const auto right = static_cast<int32_t>(std::clamp<int64_t>(int64_t(rect->left) + width, INT32_MIN, INT32_MAX));
    platform::Rect box{rect->left, bottom, right, bottom};
    // DrawText writes the measured size into the box. With left 10, bottom 50 and width 200 the
    // box starts as 10, 50, 210, 50; text 120 wide and 32 high makes the rectangle 10, 50, 130,
    // 82, and a further call would measure from 82 down.
    gCurrentDC->DrawText(text, box, kMeasureFormat);
    rect->top = bottom;
    rect->right = box.right;
    rect->bottom = box.bottom - box.top == 0
                       ? static_cast<int32_t>(std::min<int64_t>(int64_t(bottom) + gCurrentDC->TextHeight(), INT32_MAX))
                       : box.bottom;
}
