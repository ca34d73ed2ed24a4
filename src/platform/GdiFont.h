// A font of the drawing layer: a face found through fontconfig at a size given as the GUI gives it
// (the cell height in pixels, ascent plus descent, so that a font of height 14 lays out 14-pixel
// lines), a weight, italic and underline. Text in it is shaped by Pango with font fallback: runs the
// face has no glyphs for (Japanese, Arabic, emoji ...) come from the best face fontconfig knows for
// them, so any title draws real glyphs. Measuring and drawing text go through GdiDc; the font is
// immutable once made and shared by the contexts it is selected into.
// Made on the GUI thread; measuring may run on another thread too, in that thread's own Pango
// context (a font map is never shared between threads), where it gives the same widths.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoLayout PangoLayout;

namespace platform {

// Makes the calling thread's font map, whose fontconfig set-up (reading its configuration and font
// caches, the longest step of a start) then runs on Pango's own thread while the caller goes on: the
// GUI thread calls it first, so that the window and the layout are made meanwhile.
void StartFontSetUp();

class GdiFont {
public:
    // `face`: "Arial" resolves to its metric twin Liberation Sans, "System" to a bold sans, an
    // unknown face to fontconfig's default sans. `height`: above 0 the cell height in pixels, below 0
    // the em size (the character height without internal leading), 0 a 16-pixel cell. `weight`:
    // 100 .. 900 (400 normal, 700 bold). Never fails: without any font installed text measures 0.
    static std::shared_ptr<const GdiFont> Create(std::u16string_view face, int32_t height, int32_t weight = 400,
                                                 bool italic = false, bool underline = false);
    ~GdiFont();
    GdiFont(const GdiFont&) = delete;
    GdiFont& operator=(const GdiFont&) = delete;

    // As requested (the GUI makes resized copies of a font from these).
    const std::u16string& Face() const { return mFace; }
    // Unique among the fonts made in this process, so that what was laid out in one font is never
    // taken for another made later at the same address.
    uint64_t Id() const { return mId; }
    int32_t RequestedHeight() const { return mRequestedHeight; }
    int32_t Weight() const { return mWeight; }
    bool Italic() const { return mItalic; }
    bool Underline() const { return mUnderline; }

    // The family the face resolved to (e.g. "Liberation Sans" for "Arial") and its em size in pixels.
    const std::string& Family() const { return mFamily; }
    double EmSize() const { return mEmSize; }
    // The cell height: one line of text, what the text metrics call the height. Ascent: from the
    // cell's top to the baseline.
    int32_t Height() const { return mHeight; }
    int32_t Ascent() const { return mAscent; }

    // The advance width in pixels of the text on one line (line breaks count as spaces).
    int32_t TextWidth(std::u16string_view text) const;
    // How many characters of the text no installed face has a glyph for (drawn as boxes).
    int32_t MissingGlyphCount(std::u16string_view text) const;

    // For the layer's text drawing: a layout of UTF-8 text in this font, the byte ranges given
    // underlined (the font's own underline covers all of it).
    PangoLayout* NewLayout(const std::string& utf8, const std::vector<std::pair<int, int>>& underlined = {}) const;
    // For the layer's text shaping without a layout; null only for a font that failed to be made.
    const PangoFontDescription* Description() const { return mDescription; }

private:
    GdiFont() = default;

    uint64_t mId = 0;
    std::u16string mFace;
    int32_t mRequestedHeight = 0;
    int32_t mWeight = 400;
    bool mItalic = false;
    bool mUnderline = false;
    std::string mFamily;
    double mEmSize = 0;
    int32_t mHeight = 0;
    int32_t mAscent = 0;
    PangoFontDescription* mDescription = nullptr;
};

}  // namespace platform
