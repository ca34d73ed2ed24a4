// Text of the drawing layer: measuring in a GdiFont and drawing with GdiDc::DrawText's formats.
#include "platform/GdiBitmap.h"
#include "platform/GdiCairo.h"

#include "platform/FileNames.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

using gdi::Owned;

// Rectangle widths beyond this many pixels are taken as this wide (Pango's widths are ints of 1/1024 px).
constexpr int64_t kMaxLayoutWidth = 1 << 20;

struct PreparedText {
    std::string utf8;
    std::vector<std::pair<int, int>> underlined;  // byte ranges of the prefixed characters
};

size_t Utf8Length(std::u16string_view text) { return Utf8FromUtf16(text, Utf8Errors::Replace).size(); }

// The text as Pango lays it out: UTF-8; NUL characters, and line breaks of a single line, become
// spaces, as do tabs unless they expand; with prefixes "&x" gives an underlined x and "&&" one "&".
PreparedText Prepare(std::u16string_view text, bool singleLine, bool expandTabs, bool prefixes) {
    std::u16string out;
    out.reserve(text.size());
    std::vector<size_t> marked;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        if (prefixes && c == u'&') {
            if (++i == text.size()) break;
            c = text[i];
            if (c != u'&') marked.push_back(out.size());
        }
        if (c == 0 || (singleLine && (c == u'\r' || c == u'\n')) || (!expandTabs && c == u'\t')) c = u' ';
        out.push_back(c);
    }
    PreparedText prepared;
    prepared.utf8 = Utf8FromUtf16(out, Utf8Errors::Replace);
    for (size_t m : marked) {
        const size_t units = (out[m] >= 0xD800 && out[m] <= 0xDBFF && m + 1 < out.size()) ? 2 : 1;
        const size_t start = Utf8Length(std::u16string_view(out).substr(0, m));
        const size_t length = Utf8Length(std::u16string_view(out).substr(m, units));
        prepared.underlined.emplace_back(int(start), int(start + length));
    }
    return prepared;
}

}  // namespace

int32_t GdiFont::TextWidth(std::u16string_view text) const {
    if (text.empty()) return 0;
    Owned<PangoLayout> layout(NewLayout(Prepare(text, true, false, false).utf8));
    int width = 0;
    pango_layout_get_pixel_size(layout.get(), &width, nullptr);
    return width;
}

int32_t GdiFont::MissingGlyphCount(std::u16string_view text) const {
    if (text.empty()) return 0;
    Owned<PangoLayout> layout(NewLayout(Prepare(text, true, false, false).utf8));
    return pango_layout_get_unknown_glyphs_count(layout.get());
}

int32_t GdiDc::DrawText(std::u16string_view text, Rect& rect, uint32_t format) {
    using namespace TextFormat;
    const GdiFont& font = Font();
    const bool singleLine = format & kSingleLine;
    const bool wrap = (format & kWordBreak) && !singleLine;
    const bool measureOnly = format & kCalcRect;
    const int32_t cell = font.Height();
    if (text.empty()) {
        if (measureOnly) {
            rect.right = rect.left;
            rect.bottom = rect.top;
        }
        return 0;
    }

    const PreparedText prepared = Prepare(text, singleLine, format & kExpandTabs, !(format & kNoPrefix));
    Owned<PangoLayout> layout(font.NewLayout(prepared.utf8, prepared.underlined));
    const int width = int(std::clamp<int64_t>(int64_t(rect.right) - rect.left, 0, kMaxLayoutWidth)) * PANGO_SCALE;
    if (wrap) {
        pango_layout_set_width(layout.get(), width);
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
    }
    if ((format & kEndEllipsis) && !measureOnly) {
        pango_layout_set_width(layout.get(), width);
        pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
        // Wrapped text ends in the ellipsis on the last line that fits the rectangle.
        if (wrap && cell > 0) {
            const int64_t fits = (int64_t(rect.bottom) - rect.top) / cell;
            pango_layout_set_height(layout.get(), -int(std::clamp<int64_t>(fits, 1, 1 << 20)));
        }
    }

    GSList* lines = pango_layout_get_lines_readonly(layout.get());
    const int64_t textHeight = int64_t(g_slist_length(lines)) * cell;
    if (measureOnly) {
        int64_t widest = 0;
        for (GSList* l = lines; l; l = l->next) {
            PangoRectangle logical;
            pango_layout_line_get_pixel_extents(static_cast<PangoLayoutLine*>(l->data), nullptr, &logical);
            widest = std::max<int64_t>(widest, logical.width);
        }
        rect.right = int32_t(std::min<int64_t>(int64_t(rect.left) + widest, INT32_MAX));
        rect.bottom = int32_t(std::min<int64_t>(int64_t(rect.top) + textHeight, INT32_MAX));
        return int32_t(std::min<int64_t>(textHeight, INT32_MAX));
    }

    // Vertical placement applies to a single line only, as the text formats define it.
    int64_t top = rect.top;
    if (singleLine && (format & kVCenter))
        top = int64_t(std::floor((double(rect.top) + rect.bottom - cell) / 2));
    else if (singleLine && (format & kBottom))
        top = int64_t(rect.bottom) - cell;
    const int64_t drawnHeight = singleLine && (format & (kVCenter | kBottom)) ? top + textHeight - rect.top : textHeight;
    const int32_t result = int32_t(std::clamp<int64_t>(drawnHeight, INT32_MIN, INT32_MAX));

    cairo_t* cr = Begin();
    if (!cr) return result;
    const Rect clip = gdi::Intersect(rect, mTarget.Bounds());
    if (!(format & kNoClip) && gdi::IsEmpty(clip)) return result;
    cairo_save(cr);
    if (!(format & kNoClip)) {
        cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
        cairo_clip(cr);
    }
    int64_t lineTop = top;
    for (GSList* l = lines; l; l = l->next, lineTop += cell) {
        auto* line = static_cast<PangoLayoutLine*>(l->data);
        PangoRectangle logical;
        pango_layout_line_get_pixel_extents(line, nullptr, &logical);
        int64_t x = rect.left;
        if (format & kCenter)
            x = rect.left + (int64_t(rect.right) - rect.left - logical.width) / 2;
        else if (format & kRight)
            x = int64_t(rect.right) - logical.width;
        // Lines wholly outside the bitmap are skipped (glyphs may overhang their box by a little).
        const int64_t margin = cell + 2;
        if (lineTop + cell + margin <= 0 || lineTop - margin >= mTarget.Height() || x + logical.width + margin <= 0 ||
            x - margin >= mTarget.Width())
            continue;
        if (mState.backgroundMode == BackgroundMode::Opaque) {
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            gdi::SetSourceRgb(cr, mState.backgroundColor);
            cairo_rectangle(cr, double(x), double(lineTop), logical.width, cell);
            cairo_fill(cr);
        }
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        gdi::SetSourceRgb(cr, mState.textColor);
        cairo_move_to(cr, double(x - logical.x), double(lineTop + font.Ascent()));
        pango_cairo_show_layout_line(cr, line);
    }
    cairo_restore(cr);
    return result;
}

}  // namespace platform
