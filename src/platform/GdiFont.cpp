#include "platform/GdiFont.h"

#include "platform/FileNames.h"
#include "platform/GdiCairo.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace platform {

namespace gdi {

PangoContext* SharedPangoContext() {
    // The layer's own font map rather than Pango's default one, so that its caches of fontconfig
    // patterns go when the thread ends instead of staying behind as leaks.
    struct Shared {
        Owned<PangoFontMap> fontMap{pango_cairo_font_map_new()};
        Owned<PangoContext> context{pango_font_map_create_context(fontMap.get())};
        Shared() {
            Owned<cairo_font_options_t> options(cairo_font_options_create());
            // Grey anti-aliasing: colour fringes mean nothing in a bitmap that may be scaled or blended.
            cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_GRAY);
            pango_cairo_context_set_font_options(context.get(), options.get());
        }
    };
    // A font map belongs to one thread: the GUI thread draws in its own, a worker that measures text
    // in one of its own, made on its first text and gone when it ends.
    static thread_local Shared shared;
    return shared.context.get();
}

}  // namespace gdi

void StartFontSetUp() { gdi::SharedPangoContext(); }

namespace {

using gdi::Owned;

// Fonts are resolved at this em size first, where metrics rounded to whole pixels still give the ratio
// of cell height to em size to a few parts in a hundred thousand (and FreeType still takes the size).
constexpr int kReferenceEm = 1 << 14;
// A cell is about this many ems in common sans faces; used only when no face can be loaded at all.
constexpr double kFallbackCellPerEm = 1.15;
constexpr double kFallbackAscentPerCell = 0.8;

bool IsSystemFace(std::u16string_view face) {
    constexpr std::u16string_view kSystem = u"system";
    if (face.size() != kSystem.size()) return false;
    for (size_t i = 0; i < face.size(); ++i) {
        char16_t c = face[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != kSystem[i]) return false;
    }
    return true;
}

struct Metrics {
    int ascent = 0;  // Pango units
    int descent = 0;
    std::string family;
};

Metrics Measure(const PangoFontDescription* description) {
    Metrics m;
    Owned<PangoFont> font(pango_context_load_font(gdi::SharedPangoContext(), description));
    if (!font) return m;
    Owned<PangoFontMetrics> metrics(pango_font_get_metrics(font.get(), nullptr));
    m.ascent = pango_font_metrics_get_ascent(metrics.get());
    m.descent = pango_font_metrics_get_descent(metrics.get());
    Owned<PangoFontDescription> found(pango_font_describe(font.get()));
    if (const char* family = pango_font_description_get_family(found.get())) m.family = family;
    return m;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig 2.14 loses a pattern while it parses the system's configuration, once per process, on the
// first font the layer asks for. Fontconfig is built without frame pointers, so the report's stack
// ends inside it: leak checking excuses what fontconfig itself allocated (a leaked Pango object of
// ours is still reported, at its own allocation). Likewise the desktop bus library, which SDL's window
// on a real desktop opens for input methods and the screen saver: it keeps a buffer of its own
// connection past SDL's end.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so.1\nleak:libdbus-1.so.3\n"; }
#endif

std::shared_ptr<const GdiFont> GdiFont::Create(std::u16string_view face, int32_t height, int32_t weight, bool italic,
                                               bool underline) {
    static std::atomic<uint64_t> lastId{0};
    std::shared_ptr<GdiFont> font(new GdiFont());
    font->mId = ++lastId;
    font->mFace = std::u16string(face);
    font->mRequestedHeight = height;
    font->mWeight = weight;
    font->mItalic = italic;
    font->mUnderline = underline;

    PangoFontDescription* d = pango_font_description_new();
    font->mDescription = d;
    // Fontconfig's aliases find the metric-compatible twins of the Windows faces ("Arial" is Liberation
    // Sans); "System" names the Windows bold system face, for which any bold sans stands.
    const bool system = IsSystemFace(face);
    pango_font_description_set_family(d, system ? "Sans" : Utf8FromUtf16(face, Utf8Errors::Replace).c_str());
    pango_font_description_set_weight(d, static_cast<PangoWeight>(std::clamp(system ? std::max(weight, 700) : weight,
                                                                             100, 1000)));
    pango_font_description_set_style(d, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);

    // A positive height is the cell (ascent + descent) as the face's own metrics give it, so the em
    // size is found from the face's cell at a reference size.
    pango_font_description_set_absolute_size(d, kReferenceEm * PANGO_SCALE);
    const Metrics reference = Measure(d);
    font->mFamily = reference.family;
    const double cellPerEm = reference.ascent + reference.descent > 0
                                 ? double(reference.ascent + reference.descent) / (kReferenceEm * PANGO_SCALE)
                                 : kFallbackCellPerEm;
    const double cell = height > 0 ? height : height < 0 ? -double(height) * cellPerEm : 16.0;
    font->mEmSize = height < 0 ? -double(height) : cell / cellPerEm;
    pango_font_description_set_absolute_size(d, std::max(1.0, std::round(font->mEmSize * PANGO_SCALE)));

    // Ascent and cell are rounded from the face's proportions, so that the descent is what is left.
    font->mHeight = static_cast<int32_t>(std::lround(cell));
    const double ascentPerCell = reference.ascent + reference.descent > 0
                                     ? double(reference.ascent) / (reference.ascent + reference.descent)
                                     : kFallbackAscentPerCell;
    font->mAscent = std::clamp(static_cast<int32_t>(std::lround(cell * ascentPerCell)), 0, font->mHeight);
    return font;
}

GdiFont::~GdiFont() { pango_font_description_free(mDescription); }

PangoLayout* GdiFont::NewLayout(const std::string& utf8, const std::vector<std::pair<int, int>>& underlined) const {
    PangoLayout* layout = pango_layout_new(gdi::SharedPangoContext());
    pango_layout_set_font_description(layout, mDescription);
    if (mUnderline || !underlined.empty()) {
        Owned<PangoAttrList> attributes(pango_attr_list_new());
        if (mUnderline) pango_attr_list_insert(attributes.get(), pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        for (const auto& [start, end] : underlined) {
            PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
            a->start_index = static_cast<guint>(start);
            a->end_index = static_cast<guint>(end);
            pango_attr_list_insert(attributes.get(), a);
        }
        pango_layout_set_attributes(layout, attributes.get());
    }
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    return layout;
}

}  // namespace platform
