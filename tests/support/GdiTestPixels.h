// Pixel helpers shared by the tests of the drawing layer and of the canvas over it: filling a bitmap,
// reading a pixel, comparing bitmaps, finding what an operation changed and where text left ink, and
// Pango on its own as the reference for text.
#pragma once

#include "platform/GdiBitmap.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace gditest {

inline uint32_t& At(platform::GdiBitmap& b, int x, int y) { return b.Pixels()[size_t(y) * b.Stride() + x]; }
inline uint32_t At(const platform::GdiBitmap& b, int x, int y) { return b.Pixels()[size_t(y) * b.Stride() + x]; }

inline void Fill(platform::GdiBitmap& b, uint32_t pixel) {
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) At(b, x, y) = pixel;
}

inline std::vector<uint32_t> Snapshot(const platform::GdiBitmap& b) {
    std::vector<uint32_t> pixels;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) pixels.push_back(At(b, x, y));
    return pixels;
}

// The piece repeated and cut to `length` code units.
inline std::u16string Repeat(std::u16string_view piece, size_t length) {
    std::u16string text;
    while (text.size() < length) text += piece;
    text.resize(length);
    return text;
}

inline uint8_t Channel(uint32_t pixel, int shift) { return uint8_t(pixel >> shift); }

// The box around every pixel that differs from `background`; empty (right <= left) when none does.
inline platform::Rect ChangedBox(const platform::GdiBitmap& b, uint32_t background) {
    platform::Rect box{b.Width(), b.Height(), 0, 0};
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            if (At(b, x, y) != background) {
                box.left = std::min(box.left, x);
                box.top = std::min(box.top, y);
                box.right = std::max(box.right, x + 1);
                box.bottom = std::max(box.bottom, y + 1);
            }
    return box;
}

// Pango on its own, in a font map of its own: a layout of the text in a family at an em size.
struct PangoLayoutOf {
    PangoLayoutOf(const std::string& family, double emSize, int weight, const std::string& text) {
        fontMap = pango_cairo_font_map_new();
        context = pango_font_map_create_context(fontMap);
        PangoFontDescription* d = pango_font_description_new();
        pango_font_description_set_family(d, family.c_str());
        pango_font_description_set_weight(d, PangoWeight(weight));
        pango_font_description_set_absolute_size(d, std::round(emSize * PANGO_SCALE));
        layout = pango_layout_new(context);
        pango_layout_set_font_description(layout, d);
        pango_font_description_free(d);
        pango_layout_set_text(layout, text.c_str(), -1);
    }
    ~PangoLayoutOf() {
        g_object_unref(layout);
        g_object_unref(context);
        g_object_unref(fontMap);
    }
    int Width() const {
        int width = 0;
        pango_layout_get_pixel_size(layout, &width, nullptr);
        return width;
    }
    // The family of each run's face, and whether any glyph is the missing-glyph box.
    std::vector<std::string> RunFamilies(bool& missingGlyph) const {
        std::vector<std::string> families;
        missingGlyph = false;
        for (GSList* r = pango_layout_get_line_readonly(layout, 0)->runs; r; r = r->next) {
            auto* run = static_cast<PangoGlyphItem*>(r->data);
            PangoFontDescription* d = pango_font_describe(run->item->analysis.font);
            families.emplace_back(pango_font_description_get_family(d));
            pango_font_description_free(d);
            for (int i = 0; i < run->glyphs->num_glyphs; ++i)
                if (run->glyphs->glyphs[i].glyph & PANGO_GLYPH_UNKNOWN_FLAG) missingGlyph = true;
        }
        return families;
    }

    PangoFontMap* fontMap;
    PangoContext* context;
    PangoLayout* layout;
};

// The columns of a box that hold ink (green above 96: light text on a dark ground), joined into runs
// with the rows they reach.
struct InkRun {
    int left, right, top, bottom;
};

inline std::vector<InkRun> InkRuns(const platform::GdiBitmap& b, const platform::Rect& box) {
    std::vector<InkRun> runs;
    bool open = false;
    for (int x = box.left; x < box.right; ++x) {
        int top = box.bottom, bottom = box.top;
        for (int y = box.top; y < box.bottom; ++y)
            if (Channel(At(b, x, y), 8) > 96) {
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            }
        if (bottom > top) {
            if (!open) runs.push_back(InkRun{x, x + 1, top, bottom});
            InkRun& run = runs.back();
            run.right = x + 1;
            run.top = std::min(run.top, top);
            run.bottom = std::max(run.bottom, bottom);
        }
        open = bottom > top;
    }
    return runs;
}

}  // namespace gditest
