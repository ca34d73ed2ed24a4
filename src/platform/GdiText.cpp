// Text of the drawing layer: measuring in a GdiFont and drawing with GdiDc::DrawText's formats.
#include "platform/GdiBitmap.h"
#include "platform/GdiCairo.h"

#include "platform/FileNames.h"

#include <cairo-ft.h>
#include <hb.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

namespace {

using gdi::Owned;

// Rectangle widths beyond this many pixels are taken as this wide (Pango's widths are ints of 1/1024 px).
constexpr int64_t kMaxLayoutWidth = 1 << 20;
// A line placed within this many pixels of the origin is drawn without Cairo where it can be.
constexpr int64_t kMaxDirectCoordinate = 1 << 28;

struct PreparedText {
    std::string utf8;
    std::vector<std::pair<int, int>> underlined;  // byte ranges of the prefixed characters
};

size_t Utf8Length(std::u16string_view text) { return Utf8FromUtf16(text, Utf8Errors::Replace).size(); }

// The text as Pango lays it out: UTF-8; NUL characters, and line breaks of a single line, become
// spaces, as do tabs unless they expand; with prefixes "&x" gives an underlined x and "&&" one "&".
PreparedText Prepare(std::u16string_view text, bool singleLine, bool expandTabs, bool prefixes) {
    // Most texts hold none of the characters that change, and go to UTF-8 as they are.
    if (std::none_of(text.begin(), text.end(), [&](char16_t c) {
            return c == 0 || (prefixes && c == u'&') || (singleLine && (c == u'\r' || c == u'\n')) ||
                   (!expandTabs && c == u'\t');
        }))
        return PreparedText{Utf8FromUtf16(text, Utf8Errors::Replace), {}};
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

// Whether Pango lays the text, prepared as a single line, out as one line of one paragraph: no
// character that forces a break or starts a paragraph, and no other control character (line feeds,
// returns, tabs and NULs are spaces by then).
bool LaysOutAsOneLine(std::u16string_view text) {
    for (char16_t c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == 0) continue;
        if (c < 0x20 || c == 0x85 || c == 0x2028 || c == 0x2029) return false;
    }
    return true;
}

// The direction Pango gives a paragraph: that of its first strongly directed character, else the
// context's.
PangoDirection ParagraphDirection(PangoContext* context, const std::string& utf8) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const PangoDirection found = pango_find_base_dir(utf8.data(), static_cast<int>(utf8.size()));
#pragma GCC diagnostic pop
    return found == PANGO_DIRECTION_NEUTRAL ? pango_context_get_base_dir(context) : found;
}

// The items Pango makes of the text as one line in the font: its runs of one font, script and
// direction.
GList* Itemize(PangoContext* context, const std::string& utf8, const PangoFontDescription* description) {
    Owned<PangoAttrList> attributes(pango_attr_list_new());
    pango_attr_list_insert(attributes.get(), pango_attr_font_desc_new(description));
    return pango_itemize_with_base_dir(context, ParagraphDirection(context, utf8), utf8.data(), 0,
                                       static_cast<int>(utf8.size()), attributes.get(), nullptr);
}

void FreeItems(GList* items) {
    g_list_free_full(items, [](gpointer item) { pango_item_free(static_cast<PangoItem*>(item)); });
}

// What a text of plain characters is shaped as: printable ASCII and the Latin letters, signs and
// punctuation after it up to U+017F, but for the no-break space and the soft hyphen (which Pango
// treats apart). Such a text is Latin in script where any of its characters is, else Common (the
// script of digits, spaces and punctuation).
enum class Plain : uint8_t { No, Common, Latin };

Plain PlainText(std::string_view utf8) {
    static const auto kCharacters = [] {
        std::array<Plain, 0x180> table{};
        for (gunichar c = 0x20; c < table.size(); ++c) {
            if (c == 0x7F || (c >= 0x80 && c <= 0xA0) || c == 0xAD) continue;
            const GUnicodeScript script = g_unichar_get_script(c);
            table[c] = script == G_UNICODE_SCRIPT_LATIN    ? Plain::Latin
                       : script == G_UNICODE_SCRIPT_COMMON ? Plain::Common
                                                           : Plain::No;
        }
        return table;
    }();
    Plain text = Plain::Common;
    for (size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        unsigned c = lead;
        if (lead < 0x80) {
            ++i;
        } else if ((lead & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            c = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            i += 2;
        } else {
            return Plain::No;
        }
        if (c >= kCharacters.size() || kCharacters[c] == Plain::No) return Plain::No;
        if (kCharacters[c] == Plain::Latin) text = Plain::Latin;
    }
    return text;
}

// Most titles, names and numbers are plain text, which Pango makes one item of in a font that has
// all of its characters: the item is the same but for its length whatever the text, given its
// script. Those two items are found once per font, by itemizing all plain characters and all of
// them but the Latin ones, and such texts are shaped in them without being itemized (finding
// runs, directions and a font for each character costs about as much as the shaping), by HarfBuzz
// in the item's font with the font's features, language and script, as Pango shapes a run of it
// (Pango's own wrapping of the font for each run costs about half as much again as the shaping).
// A font that makes more than one item of either is left to the itemizer.
class PlainItems {
public:
    struct Shaping {
        PangoItem* item = nullptr;
        hb_font_t* font = nullptr;  // the item's font's
        hb_script_t script = HB_SCRIPT_INVALID;
        hb_language_t language = HB_LANGUAGE_INVALID;
        std::vector<hb_feature_t> features;
    };

    // How a plain text of the script is shaped, or null where the itemizer has to find the runs.
    static const Shaping* For(PangoContext* context, const PangoFontDescription* description, Plain script) {
        static thread_local std::vector<std::unique_ptr<PlainItems>> fonts;
        PlainItems* found = nullptr;
        for (auto& f : fonts)
            if (pango_font_description_equal(f->mDescription.get(), description)) {
                found = f.get();
                break;
            }
        if (!found) {
            // A program has a few dozen fonts at most; the oldest goes should one keep making new ones.
            if (fonts.size() >= kFonts) fonts.erase(fonts.begin());
            fonts.push_back(std::unique_ptr<PlainItems>(new PlainItems(context, description)));
            found = fonts.back().get();
        }
        const Shaping& shaping = script == Plain::Latin ? found->mLatin : found->mCommon;
        return shaping.item ? &shaping : nullptr;
    }

    ~PlainItems() {
        for (Shaping* s : {&mLatin, &mCommon})
            if (s->item) pango_item_free(s->item);
    }
    PlainItems(const PlainItems&) = delete;
    PlainItems& operator=(const PlainItems&) = delete;

private:
    PlainItems(PangoContext* context, const PangoFontDescription* description)
        : mDescription(pango_font_description_copy(description)) {
        std::string all, common;
        for (gunichar c = 0x20; c < 0x180; ++c) {
            char utf8[6];
            const std::string character(utf8, size_t(g_unichar_to_utf8(c, utf8)));
            const Plain plain = PlainText(character);
            if (plain != Plain::No) all += character;
            if (plain == Plain::Common) common += character;
        }
        mLatin = OnlyItem(context, all, description);
        mCommon = OnlyItem(context, common, description);
    }
    // The text's item when the itemizer makes one, left to right and horizontal, else none.
    static Shaping OnlyItem(PangoContext* context, const std::string& utf8, const PangoFontDescription* description) {
        GList* items = Itemize(context, utf8, description);
        Shaping shaping;
        if (items && !items->next) {
            auto* only = static_cast<PangoItem*>(items->data);
            const PangoAnalysis& a = only->analysis;
            hb_font_t* font = a.font ? pango_font_get_hb_font(a.font) : nullptr;
            constexpr int kShapingFlags =
                PANGO_ANALYSIS_FLAG_CENTERED_BASELINE | PANGO_ANALYSIS_FLAG_IS_ELLIPSIS | PANGO_ANALYSIS_FLAG_NEED_HYPHEN;
            if (font && a.level == 0 && !(a.flags & kShapingFlags) && !a.extra_attrs &&
                !PANGO_GRAVITY_IS_VERTICAL(a.gravity)) {
                shaping.item = pango_item_copy(only);
                shaping.font = font;
                shaping.script = hb_script_from_iso15924_tag(
                    g_unicode_script_to_iso15924(static_cast<GUnicodeScript>(a.script)));
                shaping.language = hb_language_from_string(pango_language_to_string(a.language), -1);
                hb_feature_t features[32];
                guint count = 0;
                pango_font_get_features(a.font, features, G_N_ELEMENTS(features), &count);
                shaping.features.assign(features, features + count);
            }
        }
        FreeItems(items);
        return shaping;
    }

    static constexpr size_t kFonts = 64;
    Owned<PangoFontDescription> mDescription;
    Shaping mLatin, mCommon;
};

// Shapes the plain text in the font's item as Pango shapes a run with the flags, into
// glyphs.
void ShapePlain(const PlainItems::Shaping& shaping, std::string_view utf8, PangoShapeFlags flags,
                PangoGlyphString* glyphs) {
    struct Buffer {
        hb_buffer_t* buffer = hb_buffer_create();
        ~Buffer() { hb_buffer_destroy(buffer); }
    };
    static thread_local Buffer kept;
    hb_buffer_t* buffer = kept.buffer;
    hb_buffer_clear_contents(buffer);
    hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, shaping.script);
    hb_buffer_set_language(buffer, shaping.language);
    hb_buffer_set_flags(buffer, hb_buffer_flags_t(HB_BUFFER_FLAG_BOT | HB_BUFFER_FLAG_EOT));
    hb_buffer_set_invisible_glyph(buffer, PANGO_GLYPH_EMPTY);
    const int length = static_cast<int>(utf8.size());
    hb_buffer_add_utf8(buffer, utf8.data(), length, 0, length);
    hb_shape(shaping.font, buffer, shaping.features.data(), static_cast<unsigned>(shaping.features.size()));
    unsigned count = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, nullptr);
    pango_glyph_string_set_size(glyphs, static_cast<int>(count));
    const bool round = flags & PANGO_SHAPE_ROUND_POSITIONS;
    auto place = [&](hb_position_t v) { return round ? PANGO_UNITS_ROUND(v) : v; };
    int last = -1;
    for (unsigned i = 0; i < count; ++i) {
        PangoGlyphInfo& glyph = glyphs->glyphs[i];
        glyph.glyph = infos[i].codepoint;
        const int cluster = static_cast<int>(infos[i].cluster);
        glyphs->log_clusters[i] = cluster;
        glyph.attr.is_cluster_start = cluster != last;
        last = cluster;
        glyph.geometry.width = place(positions[i].x_advance);
        glyph.geometry.x_offset = place(positions[i].x_offset);
        glyph.geometry.y_offset = place(-positions[i].y_offset);
    }
}

// The glyphs of the runs that the itemizer made lately, by font, analysis and text: the words of a
// library's titles and names recur from row to row (an artist's name, a word in another script inside
// a title), and a run in a face with large layout tables (CJK, Hangul, emoji) costs several times a
// Latin run to shape, so a table scrolled far shapes mostly runs it shaped before. Shaping reads the
// text around a run only to join the letters of the scripts whose letters join (Arabic and its kin)
// and to decide on a dotted circle before a run that starts with a mark: a run is kept only in the
// scripts below, and not when it starts with a mark, so that its glyphs are the same wherever it
// stands. The least recently used go first; each thread that shapes text keeps its own.
class ShapedItems {
public:
    static ShapedItems& OfThread() {
        static thread_local ShapedItems items;
        return items;
    }
    ~ShapedItems() {
        for (auto& [key, entry] : mItems) pango_glyph_string_free(entry.glyphs);
    }
    ShapedItems(const ShapedItems&) = delete;
    ShapedItems& operator=(const ShapedItems&) = delete;

    // The item's glyphs as pango_shape_with_flags shapes it within the paragraph: kept ones, or
    // shaped into `scratch`. Valid until the next call.
    const PangoGlyphString* Shape(const std::string& paragraph, const PangoItem& item, PangoShapeFlags flags,
                                  PangoGlyphString* scratch) {
        const PangoAnalysis& a = item.analysis;
        const char* text = paragraph.data() + item.offset;
        auto shape = [&] {
            pango_shape_with_flags(text, item.length, paragraph.data(), static_cast<int>(paragraph.size()), &a, scratch,
                                   flags);
            return scratch;
        };
        if (!a.font || a.extra_attrs || !StandsAlone(a, text)) return shape();
        Key key{a.font,
                a.language,
                uint64_t(a.level) | uint64_t(a.script) << 8 | uint64_t(a.gravity) << 24 | uint64_t(a.flags) << 32 |
                    uint64_t(flags) << 48,
                std::string(text, size_t(item.length))};
        if (auto found = mItems.find(key); found != mItems.end()) {
            mAge.splice(mAge.begin(), mAge, found->second.age);
            return found->second.glyphs;
        }
        shape();
        if (mItems.size() >= kCapacity) {
            auto oldest = mItems.find(*mAge.back());
            pango_glyph_string_free(oldest->second.glyphs);
            mItems.erase(oldest);
            mAge.pop_back();
        }
        g_object_ref(a.font);  // kept alive while keyed, so that another font never takes its address
        auto added = mItems.emplace(std::move(key), Entry{Owned<PangoFont>(a.font), pango_glyph_string_copy(scratch), {}});
        mAge.push_front(&added.first->first);
        added.first->second.age = mAge.begin();
        return added.first->second.glyphs;
    }

    static constexpr size_t kCapacity = 2048;

private:
    ShapedItems() = default;

    // Whether the run shapes the same whatever text stands around it.
    static bool StandsAlone(const PangoAnalysis& a, const char* text) {
        switch (static_cast<GUnicodeScript>(a.script)) {
            case G_UNICODE_SCRIPT_COMMON:
            case G_UNICODE_SCRIPT_LATIN:
            case G_UNICODE_SCRIPT_GREEK:
            case G_UNICODE_SCRIPT_CYRILLIC:
            case G_UNICODE_SCRIPT_HAN:
            case G_UNICODE_SCRIPT_HIRAGANA:
            case G_UNICODE_SCRIPT_KATAKANA:
            case G_UNICODE_SCRIPT_HANGUL:
            case G_UNICODE_SCRIPT_BOPOMOFO: break;
            default: return false;
        }
        switch (g_unichar_type(g_utf8_get_char(text))) {
            case G_UNICODE_SPACING_MARK:
            case G_UNICODE_ENCLOSING_MARK:
            case G_UNICODE_NON_SPACING_MARK: return false;
            default: return true;
        }
    }

    struct Key {
        PangoFont* font;
        PangoLanguage* language;
        uint64_t analysis;  // level, script, gravity, flags and the shaping flags
        std::string text;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            size_t h = std::hash<std::string_view>()(k.text);
            for (uint64_t v : {uint64_t(reinterpret_cast<uintptr_t>(k.font)), uint64_t(reinterpret_cast<uintptr_t>(k.language)), k.analysis})
                h = (h ^ std::hash<uint64_t>()(v)) * 0x100000001B3ull;
            return h;
        }
    };
    struct Entry {
        Owned<PangoFont> font;
        PangoGlyphString* glyphs;
        std::list<const Key*>::iterator age;
    };
    std::unordered_map<Key, Entry, KeyHash> mItems;
    std::list<const Key*> mAge;  // the keys, the most recently used first
};

// Whether two items are shaped alike: the same font, level, script, language, gravity and flags, and
// no attributes beyond them.
bool SameAnalysis(const PangoAnalysis& a, const PangoAnalysis& b) {
    return a.font == b.font && a.level == b.level && a.script == b.script && a.language == b.language &&
           a.gravity == b.gravity && a.flags == b.flags && !a.extra_attrs && !b.extra_attrs;
}

// Calls run(analysis, glyphs) for each run of the text as one line, in logical order, shaped as a layout
// shapes them (the same items, fonts, direction and rounding) without the layout's line breaking and
// lines, each shaped run kept for later texts (ShapedItems); the glyphs are the caller's only during
// the call.
template <typename Run>
void ShapeRuns(const std::string& utf8, const PangoFontDescription* description, Run&& run) {
    PangoContext* context = gdi::SharedPangoContext();
    const PangoShapeFlags flags =
        pango_context_get_round_glyph_positions(context) ? PANGO_SHAPE_ROUND_POSITIONS : PANGO_SHAPE_NONE;
    // One glyph string a thread, grown to the longest text it shaped, instead of one a text.
    struct Glyphs {
        PangoGlyphString* glyphs = pango_glyph_string_new();
        ~Glyphs() { pango_glyph_string_free(glyphs); }
    };
    static thread_local Glyphs kept;
    PangoGlyphString* glyphs = kept.glyphs;
    const Plain plain = PlainText(utf8);
    const PlainItems::Shaping* shaping = plain != Plain::No ? PlainItems::For(context, description, plain) : nullptr;
    if (shaping) {
        ShapePlain(*shaping, utf8, flags, glyphs);
        run(shaping->item->analysis, glyphs);
    } else {
        GList* items = Itemize(context, utf8, description);
        ShapedItems& shaped = ShapedItems::OfThread();
        for (GList* i = items; i; i = i->next) {
            auto* item = static_cast<PangoItem*>(i->data);
            // A plain run in the font's own face, as the itemizer makes of a plain text (the Latin
            // words and numbers between the runs of other scripts), is shaped as such a text is.
            const std::string_view text(utf8.data() + item->offset, size_t(item->length));
            const Plain plainRun = PlainText(text);
            const PlainItems::Shaping* same =
                plainRun != Plain::No ? PlainItems::For(context, description, plainRun) : nullptr;
            if (same && SameAnalysis(same->item->analysis, item->analysis)) {
                ShapePlain(*same, text, flags, glyphs);
                run(item->analysis, glyphs);
            } else {
                run(item->analysis, shaped.Shape(utf8, *item, flags, glyphs));
            }
        }
        FreeItems(items);
    }
}

int32_t WholePixelsUp(int64_t units) {
    return static_cast<int32_t>((std::max<int64_t>(units, 0) + PANGO_SCALE - 1) / PANGO_SCALE);
}

// The advance width of one line, in whole pixels up.
int32_t ShapedWidth(const std::string& utf8, const PangoFontDescription* description) {
    int64_t width = 0;
    ShapeRuns(utf8, description, [&](const PangoAnalysis&, const PangoGlyphString* glyphs) {
        for (int i = 0; i < glyphs->num_glyphs; ++i) width += glyphs->glyphs[i].geometry.width;
    });
    return WholePixelsUp(width);
}

// The coverage of a line of glyphs (A8, `stride` bytes a row as Cairo lays out such a mask) from
// (left, top) off the line's origin on its baseline.
struct Coverage {
    std::vector<unsigned char> pixels;
    int32_t width = 0, height = 0, stride = 0;
    int32_t left = 0, top = 0;
};

// to[i] = min(to[i] + from[i], 255) for the `count` bytes.
void AddSaturating(unsigned char* to, const unsigned char* from, int32_t count) {
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= count; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_adds_epu8(a, b));
    }
    // A glyph's rows are mostly narrower than 16 pixels.
    if (i + 8 <= count) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(to + i));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + i));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + i), _mm_adds_epu8(a, b));
        i += 8;
    }
#endif
    for (; i < count; ++i) to[i] = uint8_t(std::min(to[i] + from[i], 255));
}

// The images of glyphs as Cairo draws them, each drawn once per face and glyph: a line's coverage is
// added up from them (Cairo adds up the same images when it draws the line). Cairo places a glyph's
// image at its position rounded to the pixel, so a glyph at a whole pixel lands where its image was
// drawn, moved by whole pixels. Faces that draw colour glyphs have no images here: their glyphs are
// left to Cairo. Each thread that
// draws text keeps its own; bounded by kBytes of images (emptied whole when it would grow past them).
class GlyphImages {
public:
    struct Image {
        int32_t left = 0, top = 0;  // from the glyph's origin
        int32_t width = 0, height = 0;
        size_t offset = 0;  // into the pixels, `width` bytes a row
    };

    static GlyphImages& OfThread() {
        static thread_local GlyphImages images;
        return images;
    }
    ~GlyphImages() { Clear(); }

    // Empties the cache when it has grown past its bound; images found before are gone then.
    void Bound() {
        if (mPixels.size() > kBytes || mImages.size() > kGlyphs || mFaces.size() > kFaces) Clear();
    }
    // The glyph's image; null where the face draws colour or the glyph cannot be drawn alone.
    const Image* Find(cairo_scaled_font_t* scaled, unsigned long glyph) {
        const Key key{scaled, glyph};
        if (auto found = mImages.find(key); found != mImages.end()) return found->second.offset == kNone ? nullptr : &found->second;
        if (!CoverageOnly(scaled)) return nullptr;
        return &mImages.emplace(key, Draw(scaled, glyph)).first->second;
    }
    // Whether the face draws its glyphs as coverage alone (colour glyphs bring their own colours,
    // which a coverage mask would lose); the face is kept alive while it is in the cache, so that
    // another is never taken for it.
    bool CoverageOnly(cairo_scaled_font_t* scaled) {
        if (auto found = mFaces.find(scaled); found != mFaces.end()) return found->second;
        bool coverageOnly = false;
        if (cairo_scaled_font_get_type(scaled) == CAIRO_FONT_TYPE_FT) {
            if (FT_Face face = cairo_ft_scaled_font_lock_face(scaled)) {
                coverageOnly = !FT_HAS_COLOR(face);
                cairo_ft_scaled_font_unlock_face(scaled);
            }
        }
        mFaces.emplace(cairo_scaled_font_reference(scaled), coverageOnly);
        return coverageOnly;
    }
    const unsigned char* Pixels(const Image& image) const { return mPixels.data() + image.offset; }
    // At most this many bytes of images (a list's few faces need some hundreds of kilobytes), glyphs
    // and faces.
    static constexpr size_t kBytes = 2 << 20;
    static constexpr size_t kGlyphs = 16384;
    static constexpr size_t kFaces = 64;

private:
    GlyphImages() = default;

    static constexpr size_t kNone = SIZE_MAX;
    // Anti-aliasing and hinting may reach past the outline's box by a pixel or two.
    static constexpr int kMargin = 4;
    static constexpr int64_t kMaxPixels = 1 << 14;

    struct Key {
        cairo_scaled_font_t* scaled;
        unsigned long glyph;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return std::hash<const void*>()(k.scaled) ^ (std::hash<unsigned long>()(k.glyph) * 0x9E3779B97F4A7C15ull);
        }
    };

    void Clear() {
        mImages.clear();
        mPixels.clear();
        for (auto& face : mFaces) cairo_scaled_font_destroy(face.first);
        mFaces.clear();
    }
    // The glyph drawn by Cairo at a whole pixel, as it adds glyphs up into a mask, cut to its ink.
    Image Draw(cairo_scaled_font_t* scaled, unsigned long index) {
        Image none;
        none.offset = kNone;
        cairo_glyph_t glyph{index, 0, 0};
        cairo_text_extents_t e;
        cairo_scaled_font_glyph_extents(scaled, &glyph, 1, &e);
        if (!std::isfinite(e.x_bearing + e.y_bearing + e.width + e.height) || std::fabs(e.x_bearing) > 1e5 ||
            std::fabs(e.y_bearing) > 1e5 || e.width > 1e5 || e.height > 1e5)
            return none;
        const int left = int(std::floor(e.x_bearing)) - kMargin, top = int(std::floor(e.y_bearing)) - kMargin;
        const int width = int(std::ceil(e.x_bearing + e.width)) + kMargin - left;
        const int height = int(std::ceil(e.y_bearing + e.height)) + kMargin - top;
        if (int64_t(width) * height > kMaxPixels) return none;
        Owned<cairo_surface_t> mask(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
        Owned<cairo_t> cr(cairo_create(mask.get()));
        cairo_set_operator(cr.get(), CAIRO_OPERATOR_ADD);
        cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
        cairo_set_scaled_font(cr.get(), scaled);
        glyph.x = -left;
        glyph.y = -top;
        cairo_show_glyphs(cr.get(), &glyph, 1);
        const bool drawn = cairo_status(cr.get()) == CAIRO_STATUS_SUCCESS;
        cr.reset();
        cairo_surface_flush(mask.get());
        if (!drawn || cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return none;
        const unsigned char* data = cairo_image_surface_get_data(mask.get());
        const int stride = cairo_image_surface_get_stride(mask.get());
        // Cut to the rows and columns that hold ink.
        int x0 = width, x1 = 0, y0 = height, y1 = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (data[size_t(y) * size_t(stride) + size_t(x)]) {
                    x0 = std::min(x0, x);
                    x1 = std::max(x1, x + 1);
                    y0 = std::min(y0, y);
                    y1 = std::max(y1, y + 1);
                }
        Image image;
        image.offset = mPixels.size();
        if (x0 >= x1) return image;  // no ink (a space)
        image.left = left + x0;
        image.top = top + y0;
        image.width = x1 - x0;
        image.height = y1 - y0;
        for (int y = y0; y < y1; ++y) {
            const unsigned char* row = data + size_t(y) * size_t(stride);
            mPixels.insert(mPixels.end(), row + x0, row + x1);
        }
        return image;
    }

    std::unordered_map<Key, Image, KeyHash> mImages;
    std::vector<unsigned char> mPixels;
    std::unordered_map<cairo_scaled_font_t*, bool> mFaces;  // each referenced
};

// A text drawn as one line that is fitted to no width: its runs as shaped, without the
// layout (whose line breaking, attributes and extents cost as much again as the shaping), drawn as a
// layout draws its line. Most titles, names and numbers of a list are such lines, and a list scrolled
// far shapes all of its cells anew each frame.
class ShapedLine {
public:
    // Null for text that is not one line or holds a character no face has (a layout draws a box for
    // it).
    static std::unique_ptr<ShapedLine> Shape(std::u16string_view text, const std::string& utf8,
                                             const PangoFontDescription* description) {
        if (!description || !LaysOutAsOneLine(text)) return nullptr;
        auto line = std::unique_ptr<ShapedLine>(new ShapedLine());
        bool plain = true;
        std::vector<int> levels;
        ShapeRuns(utf8, description, [&](const PangoAnalysis& analysis, const PangoGlyphString* glyphs) {
            cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(analysis.font));
            if (!scaled || cairo_scaled_font_status(scaled) != CAIRO_STATUS_SUCCESS) plain = false;
            if (!plain) return;
            // Placed as Pango's renderer places a run's glyphs (in their visual order already): each
            // at the run's start plus the advances before it and its own offset; empty glyphs only
            // advance.
            Run run{Owned<PangoFont>(PANGO_FONT(g_object_ref(analysis.font))), scaled, {}, 0};
            run.glyphs.reserve(size_t(glyphs->num_glyphs));
            int64_t x = 0;  // Pango units from the run's start
            for (int i = 0; i < glyphs->num_glyphs; ++i) {
                const PangoGlyphInfo& glyph = glyphs->glyphs[i];
                if (glyph.glyph & PANGO_GLYPH_UNKNOWN_FLAG) plain = false;
                if (glyph.glyph != PANGO_GLYPH_EMPTY)
                    run.glyphs.push_back(cairo_glyph_t{glyph.glyph, double(x + glyph.geometry.x_offset) / PANGO_SCALE,
                                                       double(glyph.geometry.y_offset) / PANGO_SCALE});
                x += glyph.geometry.width;
            }
            run.width = x;
            line->mRuns.push_back(std::move(run));
            levels.push_back(analysis.level);
        });
        if (!plain) return nullptr;
        // The runs in visual order, as a line reorders them: from the highest level down to the lowest
        // odd one, each stretch of runs at that level or above is reversed.
        const int highest = levels.empty() ? 0 : *std::max_element(levels.begin(), levels.end());
        const int lowestOdd = [&] {
            int lowest = highest + 1;
            for (int level : levels)
                if (level % 2 != 0) lowest = std::min(lowest, level);
            return lowest;
        }();
        for (int level = highest; level >= lowestOdd; --level)
            for (size_t i = 0; i < levels.size();) {
                if (levels[i] < level) {
                    ++i;
                    continue;
                }
                size_t end = i;
                while (end < levels.size() && levels[end] >= level) ++end;
                std::reverse(levels.begin() + long(i), levels.begin() + long(end));
                std::reverse(line->mRuns.begin() + long(i), line->mRuns.begin() + long(end));
                i = end;
            }
        int64_t x = 0;
        for (Run& run : line->mRuns) {
            for (cairo_glyph_t& glyph : run.glyphs) glyph.x += double(x) / PANGO_SCALE;
            x += run.width;
        }
        line->mWidth = WholePixelsUp(x);
        return line;
    }

    int32_t Width() const { return mWidth; }
    // The line's coverage, the masks of the glyphs of its runs in faces that draw no colour added up
    // (saturating) over their ink, to be blended in the text colour with the OVER operator, before
    // Cairo draws the runs in colour faces (ShowColourRuns): made on the line's first draw from the
    // glyphs' images and kept. Most lines with an emoji are mostly letters, which are blended then
    // and only the emoji drawn by Cairo. Null where a glyph is not at a whole pixel or has no image
    // (a huge glyph) or the line is huge: Cairo draws such a line glyph by glyph.
    const Coverage* GetCoverage() const {
        if (!mCoverageTried) {
            mCoverageTried = true;
            mCoverageMade = AddUpGlyphImages();
        }
        return mCoverageMade ? &mCoverage : nullptr;
    }
    // Whether runs in colour faces are left out of the coverage (known once it was made).
    bool HasColourRuns() const { return mColourRuns; }
    // The runs glyph by glyph from the context's current point, in its solid source colour with the
    // OVER operator.
    void ShowRuns(cairo_t* cr) const { Show(cr, false); }
    // Only the runs left out of the coverage, likewise.
    void ShowColourRuns(cairo_t* cr) const { Show(cr, true); }

private:
    ShapedLine() = default;

    void Show(cairo_t* cr, bool colourOnly) const {
        double x = 0, baseline = 0;
        cairo_get_current_point(cr, &x, &baseline);
        cairo_translate(cr, x, baseline);
        for (const Run& run : mRuns) {
            if (run.glyphs.empty() || (colourOnly && !run.colour)) continue;
            cairo_set_scaled_font(cr, run.scaled);
            cairo_show_glyphs(cr, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
        }
        cairo_translate(cr, -x, -baseline);
    }

    // The coverage from the glyphs' images, runs in colour faces marked and left out; false (none
    // made) where a glyph is not at a whole pixel or has no image.
    bool AddUpGlyphImages() const {
        GlyphImages& images = GlyphImages::OfThread();
        images.Bound();
        struct Placed {
            const GlyphImages::Image* image;
            int32_t x, y;
        };
        static thread_local std::vector<Placed> placed;
        placed.clear();
        int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
        for (const Run& run : mRuns) {
            run.colour = !images.CoverageOnly(run.scaled);
            mColourRuns = mColourRuns || run.colour;
            if (run.colour) continue;
            for (const cairo_glyph_t& glyph : run.glyphs) {
                if (glyph.x != std::floor(glyph.x) || glyph.y != std::floor(glyph.y) || std::fabs(glyph.x) > 1e6 ||
                    std::fabs(glyph.y) > 1e6)
                    return false;
                const GlyphImages::Image* image = images.Find(run.scaled, glyph.index);
                if (!image) return false;
                if (image->width == 0) continue;
                const Placed p{image, int32_t(glyph.x) + image->left, int32_t(glyph.y) + image->top};
                left = std::min<int64_t>(left, p.x);
                top = std::min<int64_t>(top, p.y);
                right = std::max<int64_t>(right, int64_t(p.x) + image->width);
                bottom = std::max<int64_t>(bottom, int64_t(p.y) + image->height);
                placed.push_back(p);
            }
        }
        if (placed.empty()) {
            mCoverage = Coverage{};
            return true;
        }
        if ((right - left) * (bottom - top) > kMaxCoverage) return false;
        Coverage& c = mCoverage;
        c.width = int32_t(right - left);
        c.height = int32_t(bottom - top);
        c.stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, c.width);
        c.left = int32_t(left);
        c.top = int32_t(top);
        c.pixels.assign(size_t(c.stride) * size_t(c.height), 0);
        for (const Placed& p : placed) {
            const unsigned char* from = images.Pixels(*p.image);
            for (int32_t y = 0; y < p.image->height; ++y, from += p.image->width) {
                unsigned char* to = c.pixels.data() + size_t(p.y - c.top + y) * size_t(c.stride) + size_t(p.x - c.left);
                AddSaturating(to, from, p.image->width);
            }
        }
        return true;
    }
    struct Run {
        Owned<PangoFont> font;  // which owns the scaled font
        cairo_scaled_font_t* scaled;
        std::vector<cairo_glyph_t> glyphs;  // from the line's origin on its baseline, in pixels
        int64_t width;                      // Pango units
        mutable bool colour = false;        // in a face that draws colour: left out of the coverage
    };
    std::vector<Run> mRuns;
    int32_t mWidth = 0;
    static constexpr int64_t kMaxCoverage = 1 << 14;  // pixels
    mutable bool mCoverageTried = false;
    mutable bool mCoverageMade = false;
    mutable bool mColourRuns = false;
    mutable Coverage mCoverage;
};

// The layouts (or shaped lines) of the texts drawn lately, so that a frame that draws what the last
// one drew (a list scrolled by a few rows, a table redrawn) shapes only what is new. A layout depends on the font, the
// text, how it was prepared and the width and height it was fitted to; it is drawn as it was made,
// so a cached text draws the same pixels. The least recently drawn go first. Drawing is the GUI
// thread's, so each thread keeps its own.
class LayoutCache {
public:
    template <typename String>
    struct KeyOf {
        uint64_t font = 0;
        String text;
        uint32_t format = 0;  // the flags that shape the layout
        int width = -1;       // Pango units, -1 when the layout is not fitted to a width
        int height = 0;       // the line limit of wrapped text that ends in an ellipsis
    };
    using Key = KeyOf<std::u16string>;
    // What a text is looked up by, without a copy of it.
    using KeyView = KeyOf<std::u16string_view>;

    // Exactly one of the two.
    struct Text {
        Owned<PangoLayout> layout;
        std::unique_ptr<ShapedLine> line;
    };

    static constexpr size_t kCapacity = 4096;

    // The cached text, or null.
    const Text* Find(const KeyView& key) {
        auto found = mIndex.find(key);
        if (found == mIndex.end()) return nullptr;
        mOrder.splice(mOrder.begin(), mOrder, found->second);
        return &found->second->second;
    }
    const Text* Add(Key key, Text text) {
        if (mOrder.size() >= kCapacity) {
            mIndex.erase(mOrder.back().first);
            mOrder.pop_back();
        }
        mOrder.emplace_front(std::move(key), std::move(text));
        mIndex.emplace(mOrder.front().first, mOrder.begin());
        return &mOrder.front().second;
    }

private:
    static KeyView View(const KeyView& k) { return k; }
    static KeyView View(const Key& k) { return KeyView{k.font, k.text, k.format, k.width, k.height}; }
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(const KeyView& k) const {
            size_t h = std::hash<std::u16string_view>()(k.text);
            for (uint64_t v : {k.font, uint64_t(k.format), uint64_t(uint32_t(k.width)), uint64_t(uint32_t(k.height))})
                h = (h ^ std::hash<uint64_t>()(v)) * 0x100000001B3ull;
            return h;
        }
        size_t operator()(const Key& k) const { return (*this)(View(k)); }
    };
    struct KeyEqual {
        using is_transparent = void;
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const {
            const KeyView x = View(a), y = View(b);
            return x.font == y.font && x.format == y.format && x.width == y.width && x.height == y.height &&
                   x.text == y.text;
        }
    };
    using Entry = std::pair<Key, Text>;
    std::list<Entry> mOrder;
    // The keys are the list's own (a list's elements stay where they are).
    std::unordered_map<std::reference_wrapper<const Key>, std::list<Entry>::iterator, KeyHash, KeyEqual>
        mIndex;
};

LayoutCache& DrawnLayouts() {
    static thread_local LayoutCache cache;
    return cache;
}

}  // namespace

int32_t GdiFont::TextWidth(std::u16string_view text) const {
    if (text.empty()) return 0;
    // Long lists measure every name: shaping alone costs about half of a layout and gives its width.
    const std::string utf8 = Prepare(text, true, false, false).utf8;
    if (mDescription && LaysOutAsOneLine(text)) return ShapedWidth(utf8, mDescription);
    Owned<PangoLayout> layout(NewLayout(utf8));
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

    const int width = int(std::clamp<int64_t>(int64_t(rect.right) - rect.left, 0, kMaxLayoutWidth)) * PANGO_SCALE;
    const bool ellipsis = (format & kEndEllipsis) && !measureOnly;
    // Wrapped text that ends in the ellipsis does so on the last line that fits the rectangle.
    const int lineLimit = ellipsis && wrap && cell > 0
                              ? -int(std::clamp<int64_t>((int64_t(rect.bottom) - rect.top) / cell, 1, 1 << 20))
                              : 0;
    auto prepare = [&] { return Prepare(text, singleLine, format & kExpandTabs, !(format & kNoPrefix)); };
    auto makeLayout = [&](const PreparedText& prepared) {
        Owned<PangoLayout> made(font.NewLayout(prepared.utf8, prepared.underlined));
        if (wrap) {
            pango_layout_set_width(made.get(), width);
            pango_layout_set_wrap(made.get(), PANGO_WRAP_WORD);
        }
        if (ellipsis) {
            pango_layout_set_width(made.get(), width);
            pango_layout_set_ellipsize(made.get(), PANGO_ELLIPSIZE_END);
            if (lineLimit) pango_layout_set_height(made.get(), lineLimit);
        }
        return made;
    };
    // Vertical placement applies to a single line only, as the text formats define it: where the text
    // `textHeight` high starts, and the height drawn that DrawText returns.
    auto placeVertically = [&](int64_t textHeight) {
        int64_t lineTop = rect.top;
        if (singleLine && (format & kVCenter))
            lineTop = int64_t(std::floor((double(rect.top) + rect.bottom - cell) / 2));
        else if (singleLine && (format & kBottom))
            lineTop = int64_t(rect.bottom) - cell;
        const int64_t drawnHeight =
            singleLine && (format & (kVCenter | kBottom)) ? lineTop + textHeight - rect.top : textHeight;
        return std::pair{lineTop, int32_t(std::clamp<int64_t>(drawnHeight, INT32_MIN, INT32_MAX))};
    };
    // A text clipped to a rectangle wholly outside the bitmap (a table's rows past its view) draws
    // nothing; where it cannot be more than one line its height is had without shaping it.
    const Rect clip = gdi::Intersect(rect, mTarget.Bounds());
    if (!measureOnly && !wrap && !(format & kNoClip) && gdi::IsEmpty(clip) && LaysOutAsOneLine(text) &&
        (singleLine || std::none_of(text.begin(), text.end(), [](char16_t c) { return c == u'\n' || c == u'\r'; })))
        return placeVertically(cell).second;
    // Measuring goes through many texts once each; drawing comes back to the same ones.
    Owned<PangoLayout> measured;
    const LayoutCache::Text* drawn = nullptr;
    if (measureOnly) {
        measured = makeLayout(prepare());
    } else {
        constexpr uint32_t kShaping = kSingleLine | kExpandTabs | kNoPrefix | kWordBreak | kEndEllipsis;
        const LayoutCache::KeyView key{font.Id(), text, format & kShaping, wrap || ellipsis ? width : -1, lineLimit};
        drawn = DrawnLayouts().Find(key);
        if (!drawn) {
            const PreparedText prepared = prepare();
            LayoutCache::Text made;
            // Text that stays one plain line, in the font's own look, needs no layout.
            const bool plain = !wrap && !ellipsis && !font.Underline() && prepared.underlined.empty() &&
                               std::none_of(text.begin(), text.end(), [&](char16_t c) {
                                   return (!singleLine && (c == u'\n' || c == u'\r')) ||
                                          ((format & kExpandTabs) && c == u'\t');
                               });
            if (plain) made.line = ShapedLine::Shape(text, prepared.utf8, font.Description());
            if (!made.line) made.layout = makeLayout(prepared);
            drawn = DrawnLayouts().Add(LayoutCache::Key{key.font, std::u16string(text), key.format, key.width, key.height},
                                       std::move(made));
        }
    }
    PangoLayout* const layout = measureOnly ? measured.get() : drawn->layout.get();

    GSList* lines = layout ? pango_layout_get_lines_readonly(layout) : nullptr;
    const int64_t textHeight = int64_t(layout ? g_slist_length(lines) : 1) * cell;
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

    const auto [top, result] = placeVertically(textHeight);
    if (!(format & kNoClip) && gdi::IsEmpty(clip)) return result;
    // Where a line `logicalWidth` wide starts, or nothing when it lies wholly outside the bitmap
    // (glyphs may overhang their box by a little).
    auto place = [&](int64_t lineTop, int32_t logicalWidth) -> std::optional<int64_t> {
        int64_t x = rect.left;
        if (format & kCenter)
            x = rect.left + (int64_t(rect.right) - rect.left - logicalWidth) / 2;
        else if (format & kRight)
            x = int64_t(rect.right) - logicalWidth;
        const int64_t margin = cell + 2;
        if (lineTop + cell + margin <= 0 || lineTop - margin >= mTarget.Height() || x + logicalWidth + margin <= 0 ||
            x - margin >= mTarget.Width())
            return std::nullopt;
        return x;
    };
    const bool opaque = mState.backgroundMode == BackgroundMode::Opaque;
    // A shaped line's coverage is blended straight into the pixels, as the fills are written, where
    // the clip lets a rectangle be met; Cairo draws it otherwise, and draws the line's runs in colour
    // faces after it either way.
    const Coverage* coverage = layout ? nullptr : drawn->line->GetCoverage();
    bool blended = false;
    if (coverage) {
        const std::optional<int64_t> x = place(top, drawn->line->Width());
        if (!x) return result;
        const Rect within = (format & kNoClip) ? mTarget.Bounds() : clip;
        Rect direct = within;
        const int64_t baseline = top + font.Ascent();
        if (BeginDirect(direct) && std::max(std::abs(*x), std::abs(top)) < kMaxDirectCoordinate) {
            if (opaque) {
                const Rect box{int32_t(*x), int32_t(top), int32_t(*x + drawn->line->Width()), int32_t(top + cell)};
                FillOpaqueDirect(gdi::Intersect(box, within), mState.backgroundColor);
            }
            blended = coverage->width == 0 ||
                      BlendOpaqueDirect(within, coverage->pixels.data(), coverage->width, coverage->height,
                                        size_t(coverage->stride), *x + coverage->left, baseline + coverage->top,
                                        mState.textColor);
            if (blended && !drawn->line->HasColourRuns()) return result;
        }
    }

    cairo_t* cr = Begin();
    if (!cr) return result;
    cairo_save(cr);
    if (!(format & kNoClip)) {
        cairo_rectangle(cr, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top);
        cairo_clip(cr);
    }
    // A line whose logical box starts `logicalX` from its origin and is `logicalWidth` wide, drawn by
    // show from its baseline's left end.
    auto drawLine = [&](int64_t lineTop, int32_t logicalX, int32_t logicalWidth, auto&& show) {
        const std::optional<int64_t> x = place(lineTop, logicalWidth);
        if (!x) return;
        if (opaque && !blended) {
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
            gdi::SetSourceRgb(cr, mState.backgroundColor);
            cairo_rectangle(cr, double(*x), double(lineTop), logicalWidth, cell);
            cairo_fill(cr);
        }
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        gdi::SetSourceRgb(cr, mState.textColor);
        cairo_move_to(cr, double(*x - logicalX), double(lineTop + font.Ascent()));
        show();
    };
    if (!layout) {
        const ShapedLine& line = *drawn->line;
        drawLine(top, 0, line.Width(), [&] {
            if (!coverage) return line.ShowRuns(cr);
            if (!blended && coverage->width != 0) {
                double x = 0, baseline = 0;
                cairo_get_current_point(cr, &x, &baseline);
                Owned<cairo_surface_t> mask(cairo_image_surface_create_for_data(
                    const_cast<unsigned char*>(coverage->pixels.data()), CAIRO_FORMAT_A8, coverage->width,
                    coverage->height, coverage->stride));
                cairo_mask_surface(cr, mask.get(), x + coverage->left, baseline + coverage->top);
            }
            line.ShowColourRuns(cr);
        });
    } else {
        int64_t lineTop = top;
        for (GSList* l = lines; l; l = l->next, lineTop += cell) {
            auto* line = static_cast<PangoLayoutLine*>(l->data);
            PangoRectangle logical;
            pango_layout_line_get_pixel_extents(line, nullptr, &logical);
            drawLine(lineTop, logical.x, logical.width, [&] { pango_cairo_show_layout_line(cr, line); });
        }
    }
    cairo_restore(cr);
    return result;
}

}  // namespace platform
