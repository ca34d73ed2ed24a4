/*
 * Draws button faces, labels, icons and knobs into a cairo context, and holds the two palettes
 * that set their colours. Icons take a position, a size and a colour, and mostly give their shapes
 * as fractions of that size; button faces and knobs also read the painter's palette. Polygon and
 * RoundRect only build a path, which the calling method then fills or strokes. Cairo state carries
 * over between calls: methods that change the line cap, join, fill rule or operator put it back,
 * but colour and line width stay changed, so new drawing code must set both before it uses them.
 */
#include "SkinPainter.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace skin {

namespace {

// Angles are in radians, and cairo's y axis points down, so growing angles turn clockwise on
// screen: 0 is right, kPi / 2 is down, kPi is left and 1.5 * kPi is up.
constexpr double kPi = 3.14159265358979323846;
// The skin's face: Liberation Sans is metric-compatible with the face the window's text uses.
constexpr const char* kFace = "Liberation Sans";

// Takes one byte of a 0xRRGGBB colour as cairo's 0 to 1 range; shift is 16 for red, 8 for green
// and 0 for blue. For 0xFFB547 and shift 8 the byte is 0xB5, 181, which gives about 0.71.
double Channel(uint32_t rgb, int shift) { return static_cast<double>((rgb >> shift) & 0xFF) / 255.0; }

// A colour between two, t from 0 (a) to 1 (b).
uint32_t Mix(uint32_t a, uint32_t b, double t) {
    // Blends one byte and puts it back in its place. Black mixed towards white with t = 0.12 gives
    // 0.12 * 255 = 30.6, rounded to 31, so the result is 0x1F1F1F. A t outside 0 to 1 could push a
    // value out of its byte and into the neighbouring channel.
    auto channel = [&](int shift) {
        const double v = Channel(a, shift) * (1.0 - t) + Channel(b, shift) * t;
        return static_cast<uint32_t>(std::lround(v * 255.0)) << shift;
    };
    return channel(16) | channel(8) | channel(0);
}

// A PangoLayout is a reference-counted GObject, so it is given up with g_object_unref and not with
// delete.
struct LayoutDeleter {
    void operator()(PangoLayout* layout) const { g_object_unref(layout); }
};

// Builds the layout for both Text and TextWidth, so that a measured width matches what is later
// drawn. The caller owns the result, and the text must be UTF-8.
std::unique_ptr<PangoLayout, LayoutDeleter> MakeLayout(cairo_t* cr, const std::string& text, double px, bool bold) {
    std::unique_ptr<PangoLayout, LayoutDeleter> layout(pango_cairo_create_layout(cr));
    PangoFontDescription* font = pango_font_description_new();
    pango_font_description_set_family(font, kFace);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    // An absolute size is in device units, so px means pixels whatever the font resolution is set
    // to. Pango counts in 1/PANGO_SCALE units, hence the factor.
    pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font);
    // The layout keeps its own copy of the description, so this one can be freed at once.
    pango_font_description_free(font);
    pango_layout_set_text(layout.get(), text.c_str(), -1);
    // The same glyph shapes on every machine: grey anti-aliasing, slight hinting, whole-pixel metrics.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout.get()), options);
    cairo_font_options_destroy(options);
    // The font options were changed on the context behind the layout's back; this call makes the
    // layout drop what it worked out with the old ones.
    pango_layout_context_changed(layout.get());
    return layout;
}

}  // namespace

// The values are matched to the fields of Palette by position, so a field added or moved there
// needs the same change in both palettes. The object is built on the first call and lives until
// the program ends, so the reference may be kept.
const Palette& NightPalette() {
    static const Palette palette{
        "",
        0x121417, 0x1C1F24, 0x262A31, 0x353B45, 0x3A404A, 0x2A2E35, 0xE6E8EB, 0x8A9099, 0x0E1013,
        0xFF4747, 0xFFB547, 0x4FD46A, 0xDCE2EA,
        {0x2EC8F2, 0xFF9A2E, 0x58D26E, 0xE05CE8},
        1.0,
    };
    return palette;
}

const Palette& DaylightPalette() {
    // For bright rooms: deeper blacks, white text, brighter outlines and accents.
    static const Palette palette{
        "Daylight",
        0x000000, 0x0E1013, 0x1A1D22, 0x3B424D, 0x8C96A6, 0x4A5260, 0xFFFFFF, 0xC8CED6, 0x000000,
        0xFF3B3B, 0xFFC400, 0x3DF06A, 0xFFFFFF,
        {0x3FE3FF, 0xFFAE3D, 0x6CF280, 0xFF6EFF},
        1.5,
    };
    return palette;
}

// Replaces the current source, including a gradient set before. It affects later fills and strokes
// only, so it may be called between building a path and painting it.
void Painter::SetColor(uint32_t rgb, double alpha) {
    cairo_set_source_rgba(mCr, Channel(rgb, 16), Channel(rgb, 8), Channel(rgb, 0), alpha);
}

// Adds a closed outline whose points are fractions of s, measured from (x, y). With x = y = 0 and
// s = 20, the point {0.50, 0.32} lands at (10, 6.4).
void Painter::Polygon(double x, double y, double s, std::initializer_list<std::pair<double, double>> points) {
    bool first = true;
    for (const auto& [px, py] : points) {
        if (first)
            cairo_move_to(mCr, x + s * px, y + s * py);
        else
            cairo_line_to(mCr, x + s * px, y + s * py);
        first = false;
    }
    cairo_close_path(mCr);
}

// Adds a closed rectangle with rounded corners to the current path, so several can be painted by
// one fill or stroke.
void Painter::RoundRect(double x, double y, double w, double h, double r) {
    // A radius above half the shorter side would make the corner arcs overlap. At exactly half, as
    // in IconLink, the short ends become half circles.
    r = std::min({r, w / 2.0, h / 2.0});
    // Without a new sub-path, cairo would draw a line from the previous current point to the first
    // arc. Between the arcs that same joining line is wanted: it forms the straight sides.
    cairo_new_sub_path(mCr);
    cairo_arc(mCr, x + w - r, y + r, r, -kPi / 2.0, 0.0);
    cairo_arc(mCr, x + w - r, y + h - r, r, 0.0, kPi / 2.0);
    cairo_arc(mCr, x + r, y + h - r, r, kPi / 2.0, kPi);
    cairo_arc(mCr, x + r, y + r, r, kPi, 1.5 * kPi);
    cairo_close_path(mCr);
}

// Fills and outlines the face of a button in the look of its state; accent matters only for
// State::On. The label or icon is drawn on top separately, in a colour such as ContentColor gives
// for the same state.
void Painter::ButtonFace(double x, double y, double w, double h, State state, uint32_t accent, double radius) {
    const double o = mPalette.outline;
    // The outline lies inside the box so that neighbours never touch.
    const double inset = o / 2.0;
    // A stroke is centred on its path, so the path lies half an outline inside the box. With w =
    // 40 and an outline of 1.5 it runs from 0.75 to 39.25, and the stroke covers exactly 0 to 40.
    RoundRect(x + inset, y + inset, w - o, h - o, radius);
    // Each case fills with fill_preserve, which keeps the path for the stroke after the switch,
    // and leaves the outline's colour as the source.
    switch (state) {
        case State::On: {
            // The gradient runs from the top to the bottom of the box. Both x values are 0 because
            // only the direction between the two points counts.
            cairo_pattern_t* face = cairo_pattern_create_linear(0, y, 0, y + h);
            const uint32_t top = Mix(accent, 0xFFFFFF, 0.12);
            const uint32_t bottom = Mix(accent, 0x000000, 0.10);
            cairo_pattern_add_color_stop_rgb(face, 0, Channel(top, 16), Channel(top, 8), Channel(top, 0));
            cairo_pattern_add_color_stop_rgb(face, 1, Channel(bottom, 16), Channel(bottom, 8), Channel(bottom, 0));
            cairo_set_source(mCr, face);
            cairo_fill_preserve(mCr);
            // The context holds its own reference to the pattern while it is the source, so this
            // only gives up ours.
            cairo_pattern_destroy(face);
            SetColor(Mix(accent, 0xFFFFFF, 0.25));
            break;
        }
        case State::Off:
            SetColor(mPalette.raised);
            cairo_fill_preserve(mCr);
            SetColor(mPalette.border);
            break;
        case State::Disabled:
            SetColor(mPalette.panel);
            cairo_fill_preserve(mCr);
            SetColor(mPalette.separator);
            break;
    }
    cairo_set_line_width(mCr, o);
    cairo_stroke(mCr);
    if (state == State::Off) {
        // A one-pixel highlight along the top edge gives the face its depth.
        cairo_move_to(mCr, x + radius, y + o + 0.5);
        // The line stops one radius short of each side, so that it stays on the straight part of
        // the top edge and off the rounded corners.
        cairo_line_to(mCr, x + w - radius, y + o + 0.5);
        SetColor(mPalette.raisedHigh, 0.8);
        cairo_set_line_width(mCr, 1.0);
        cairo_stroke(mCr);
    }
}

// The colour for a label or icon on a ButtonFace of the same state. Disabled content shares the
// separator colour with the disabled outline, so both fade together.
uint32_t Painter::ContentColor(State state) const {
    switch (state) {
        case State::On: return mPalette.textOnAccent;
        case State::Disabled: return mPalette.separator;
        case State::Off: break;
    }
    return mPalette.text;
}

// Draws one label inside the box, centred or starting at x. Nothing is clipped or shortened: a
// centred text wider than w sticks out about equally on both sides, so measure with TextWidth
// first where that matters.
void Painter::Text(const std::string& text, double x, double y, double w, double h, double px, bool bold,
                   uint32_t rgb, bool centre, double alpha) {
    auto layout = MakeLayout(mCr, text, px, bold);
    PangoRectangle ink;
    PangoRectangle logical;
    // Both rectangles are relative to the layout's origin. The ink box holds the visible pixels
    // and may start beside the origin, which is why ink.x is subtracted below: with x = 10, w =
    // 40, ink.width = 25 and ink.x = 2, left is 10 + 7.5 - 2 = 15.5, rounded to 16.
    pango_layout_get_pixel_extents(layout.get(), &ink, &logical);
    // Vertically the logical box is centred (so that labels of one size share a baseline);
    // horizontally the ink, so that a label sits in the middle of its face.
    const double left = centre ? std::round(x + (w - ink.width) / 2.0 - ink.x) : x - ink.x;
    const double top = std::round(y + (h - logical.height) / 2.0);
    SetColor(rgb, alpha);
    // Pango places the top left corner of the layout at the current point, not the baseline, so
    // top needs no ascent added.
    cairo_move_to(mCr, left, top);
    pango_cairo_show_layout(mCr, layout.get());
}

// Measures a text without a painter, for sizing an image before it exists. The 1 x 1 surface only
// supplies a context to lay out with; nothing is drawn on it.
int TextWidth(const std::string& text, double px, bool bold) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    int width = 0;
    {
        auto layout = MakeLayout(cr, text, px, bold);
        PangoRectangle ink;
        PangoRectangle logical;
        pango_layout_get_pixel_extents(layout.get(), &ink, &logical);
        // The ink can reach past the advance width, and trailing spaces have an advance but no
        // ink, so the larger one is taken. Ink from 1 to 31 with a logical width of 29 gives 31.
        width = std::max(ink.x + ink.width, logical.width);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return width;
}

// --- Icons -----------------------------------------------------------------------------------------

void Painter::Triangle(double x, double y, double w, double h, int direction, uint32_t rgb) {
    // The direction is where the tip points: 0 right, 1 down, 2 left, and any other value up. The
    // fill paints the whole current path, so callers must paint their own pending shapes first.
    SetColor(rgb);
    switch (direction) {
        case 0:
            cairo_move_to(mCr, x, y);
            cairo_line_to(mCr, x + w, y + h / 2.0);
            cairo_line_to(mCr, x, y + h);
            break;
        case 1:
            cairo_move_to(mCr, x, y);
            cairo_line_to(mCr, x + w, y);
            cairo_line_to(mCr, x + w / 2.0, y + h);
            break;
        case 2:
            cairo_move_to(mCr, x + w, y);
            cairo_line_to(mCr, x, y + h / 2.0);
            cairo_line_to(mCr, x + w, y + h);
            break;
        default:
            cairo_move_to(mCr, x, y + h);
            cairo_line_to(mCr, x + w / 2.0, y);
            cairo_line_to(mCr, x + w, y + h);
            break;
    }
    cairo_close_path(mCr);
    cairo_fill(mCr);
}

void Painter::IconPlayPause(double x, double y, double s, uint32_t rgb) {
    // A play triangle followed by the two bars of pause.
    Triangle(x, y + s * 0.1, s * 0.5, s * 0.8, 0, rgb);
    SetColor(rgb);
    // The bars cover 0.62 to 0.75 and 0.86 to 0.99 of s, clear of the triangle, which ends at 0.5.
    cairo_rectangle(mCr, x + s * 0.62, y + s * 0.12, s * 0.13, s * 0.76);
    cairo_rectangle(mCr, x + s * 0.86, y + s * 0.12, s * 0.13, s * 0.76);
    cairo_fill(mCr);
}

void Painter::IconHeadphones(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    // The lower limit keeps the line visible in small icons: at s = 10 the scaled width would be
    // 1.2, so 1.5 is used.
    cairo_set_line_width(mCr, std::max(1.5, s * 0.12));
    // From kPi to 2 * kPi is the upper half of the circle. Its ends, at 0.12 and 0.88 of s, lie
    // inside the tops of the two cups filled below, which hide them.
    cairo_arc(mCr, x + s / 2.0, y + s * 0.55, s * 0.38, kPi, 2.0 * kPi);
    cairo_stroke(mCr);
    RoundRect(x + s * 0.06, y + s * 0.52, s * 0.24, s * 0.42, s * 0.08);
    RoundRect(x + s * 0.70, y + s * 0.52, s * 0.24, s * 0.42, s * 0.08);
    cairo_fill(mCr);
}

void Painter::IconGear(double x, double y, double s, uint32_t rgb) {
    const double cx = x + s / 2.0;
    const double cy = y + s / 2.0;
    SetColor(rgb);
    const int teeth = 8;
    // Even steps are teeth, odd steps are the gaps between them. Each step covers 22.5 degrees
    // around its middle, so the first tooth runs from -11.25 to 11.25 degrees; where one step ends
    // the next begins at the other radius, which draws the flank of the tooth.
    for (int i = 0; i < teeth * 2; ++i) {
        const double a = i * kPi / teeth;
        const double r = (i % 2 == 0) ? s * 0.48 : s * 0.36;
        const double a0 = a - kPi / teeth / 2.0;
        const double a1 = a + kPi / teeth / 2.0;
        if (i == 0)
            cairo_move_to(mCr, cx + r * std::cos(a0), cy + r * std::sin(a0));
        else
            cairo_line_to(mCr, cx + r * std::cos(a0), cy + r * std::sin(a0));
        cairo_line_to(mCr, cx + r * std::cos(a1), cy + r * std::sin(a1));
    }
    cairo_close_path(mCr);
    cairo_new_sub_path(mCr);
    cairo_arc_negative(mCr, cx, cy, s * 0.16, 2.0 * kPi, 0);
    cairo_close_path(mCr);
    // With the even-odd rule the inner circle counts as outside, so the hub stays open and shows
    // what lies behind it. The rule is set back afterwards because overlapping shapes in one path
    // would otherwise cut holes in each other.
    cairo_set_fill_rule(mCr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(mCr);
    cairo_set_fill_rule(mCr, CAIRO_FILL_RULE_WINDING);
}

void Painter::IconEject(double x, double y, double s, uint32_t rgb) {
    Triangle(x + s * 0.1, y + s * 0.1, s * 0.8, s * 0.5, 3, rgb);
    SetColor(rgb);
    cairo_rectangle(mCr, x + s * 0.1, y + s * 0.72, s * 0.8, s * 0.16);
    cairo_fill(mCr);
}

// An arrow down onto a bar: a track going into the deck.
void Painter::IconLoad(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    // The shaft ends at 0.34 while the head starts at 0.30; the overlap avoids a seam between the
    // two fills.
    cairo_rectangle(mCr, x + s * 0.4, y + s * 0.04, s * 0.2, s * 0.3);
    cairo_fill(mCr);
    Triangle(x + s * 0.12, y + s * 0.3, s * 0.76, s * 0.36, 1, rgb);
    SetColor(rgb);
    cairo_rectangle(mCr, x + s * 0.1, y + s * 0.76, s * 0.8, s * 0.16);
    cairo_fill(mCr);
}

void Painter::IconCross(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    cairo_set_line_width(mCr, std::max(1.5, s * 0.14));
    cairo_set_line_cap(mCr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(mCr, x + s * 0.2, y + s * 0.2);
    cairo_line_to(mCr, x + s * 0.8, y + s * 0.8);
    cairo_move_to(mCr, x + s * 0.8, y + s * 0.2);
    cairo_line_to(mCr, x + s * 0.2, y + s * 0.8);
    cairo_stroke(mCr);
    // The cap stays in the context, so it goes back to the flat default; otherwise later lines
    // would grow by half their width at each end.
    cairo_set_line_cap(mCr, CAIRO_LINE_CAP_BUTT);
}

void Painter::IconWindow(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    cairo_set_line_width(mCr, std::max(1.2, s * 0.1));
    cairo_rectangle(mCr, x + s * 0.18, y + s * 0.22, s * 0.64, s * 0.56);
    cairo_stroke(mCr);
    // A filled band over the top of the frame makes the title bar.
    cairo_rectangle(mCr, x + s * 0.18, y + s * 0.22, s * 0.64, s * 0.14);
    cairo_fill(mCr);
}

void Painter::IconMinimise(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    cairo_rectangle(mCr, x + s * 0.2, y + s * 0.7, s * 0.6, std::max(1.5, s * 0.12));
    cairo_fill(mCr);
}

void Painter::IconLock(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    cairo_set_line_width(mCr, std::max(1.5, s * 0.12));
    cairo_arc(mCr, x + s / 2.0, y + s * 0.42, s * 0.22, kPi, 2.0 * kPi);
    // The arc ends on the right, so the right leg continues it and the left leg needs a path of
    // its own. Both legs run to 0.48, just under the body's top edge at 0.46, so no gap shows.
    cairo_line_to(mCr, x + s * 0.72, y + s * 0.48);
    cairo_move_to(mCr, x + s * 0.28, y + s * 0.42);
    cairo_line_to(mCr, x + s * 0.28, y + s * 0.48);
    cairo_stroke(mCr);
    RoundRect(x + s * 0.16, y + s * 0.46, s * 0.68, s * 0.46, s * 0.08);
    cairo_fill(mCr);
}

void Painter::IconFolder(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    Polygon(x, y, s, {{0.06, 0.22}, {0.40, 0.22}, {0.50, 0.32}, {0.94, 0.32}, {0.94, 0.84}, {0.06, 0.84}});
    cairo_fill(mCr);
}

void Painter::IconDocument(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    cairo_set_line_width(mCr, 1.2);
    // Five points instead of four: the top right corner is cut off from (0.60, 0.08) to (0.80,
    // 0.28).
    Polygon(x, y, s, {{0.22, 0.08}, {0.60, 0.08}, {0.80, 0.28}, {0.80, 0.92}, {0.22, 0.92}});
    cairo_stroke(mCr);
}

void Painter::IconNote(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    cairo_arc(mCr, x + s * 0.34, y + s * 0.74, s * 0.16, 0, 2.0 * kPi);
    cairo_fill(mCr);
    // The stem ends at the height of the head's centre and overlaps its right side, so the two
    // join. The flag below starts at the stem's right edge, 0.53.
    cairo_rectangle(mCr, x + s * 0.44, y + s * 0.12, s * 0.09, s * 0.62);
    cairo_fill(mCr);
    cairo_move_to(mCr, x + s * 0.53, y + s * 0.12);
    cairo_line_to(mCr, x + s * 0.82, y + s * 0.24);
    cairo_line_to(mCr, x + s * 0.82, y + s * 0.38);
    cairo_line_to(mCr, x + s * 0.53, y + s * 0.28);
    cairo_close_path(mCr);
    cairo_fill(mCr);
}

void Painter::IconStack(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    for (int i = 0; i < 3; ++i) {
        // The bars start at 0.16, 0.42 and 0.68 of s and are 0.18 high, which leaves gaps of 0.08.
        RoundRect(x + s * 0.1, y + s * (0.16 + 0.26 * i), s * 0.8, s * 0.18, s * 0.04);
        cairo_fill(mCr);
    }
}

void Painter::IconDrive(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    cairo_set_line_width(mCr, 1.2);
    RoundRect(x + s * 0.08, y + s * 0.3, s * 0.84, s * 0.42, s * 0.08);
    cairo_stroke(mCr);
    cairo_arc(mCr, x + s * 0.74, y + s * 0.51, s * 0.06, 0, 2.0 * kPi);
    cairo_fill(mCr);
}

void Painter::IconCrate(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    cairo_set_line_width(mCr, 1.2);
    cairo_rectangle(mCr, x + s * 0.12, y + s * 0.3, s * 0.76, s * 0.56);
    cairo_stroke(mCr);
    cairo_rectangle(mCr, x + s * 0.12, y + s * 0.3, s * 0.76, s * 0.14);
    cairo_fill(mCr);
    // The three sleeves start at different heights but end at 0.32, just inside the band that
    // begins at 0.30, so they seem to stand in the crate.
    cairo_rectangle(mCr, x + s * 0.22, y + s * 0.12, s * 0.1, s * 0.2);
    cairo_rectangle(mCr, x + s * 0.45, y + s * 0.06, s * 0.1, s * 0.26);
    cairo_rectangle(mCr, x + s * 0.68, y + s * 0.14, s * 0.1, s * 0.18);
    cairo_fill(mCr);
}

void Painter::IconList(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    for (int i = 0; i < 4; ++i) {
        // Rows start at 0.18, 0.37, 0.56 and 0.75 of s, a short mark followed by a long bar. They
        // gather in one path and are filled together after the loop.
        cairo_rectangle(mCr, x + s * 0.1, y + s * (0.18 + 0.19 * i), s * 0.12, s * 0.1);
        cairo_rectangle(mCr, x + s * 0.3, y + s * (0.18 + 0.19 * i), s * 0.6, s * 0.1);
    }
    cairo_fill(mCr);
}

void Painter::IconShuffle(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    cairo_set_line_width(mCr, 1.4);
    cairo_move_to(mCr, x + s * 0.1, y + s * 0.3);
    // Both control points lie level with their own end of the curve, so the line leaves and
    // arrives horizontally and runs straight into its arrowhead. The heads start at 0.78, slightly
    // before the lines end at 0.8.
    cairo_curve_to(mCr, x + s * 0.5, y + s * 0.3, x + s * 0.4, y + s * 0.7, x + s * 0.8, y + s * 0.7);
    cairo_move_to(mCr, x + s * 0.1, y + s * 0.7);
    cairo_curve_to(mCr, x + s * 0.5, y + s * 0.7, x + s * 0.4, y + s * 0.3, x + s * 0.8, y + s * 0.3);
    cairo_stroke(mCr);
    Triangle(x + s * 0.78, y + s * 0.2, s * 0.16, s * 0.2, 0, rgb);
    Triangle(x + s * 0.78, y + s * 0.6, s * 0.16, s * 0.2, 0, rgb);
}

void Painter::IconDisc(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    cairo_arc(mCr, x + s / 2.0, y + s / 2.0, s * 0.42, 0, 2.0 * kPi);
    // Without this the path would run from the end of the outer circle to the start of the hole.
    cairo_new_sub_path(mCr);
    cairo_arc_negative(mCr, x + s / 2.0, y + s / 2.0, s * 0.12, 2.0 * kPi, 0);
    cairo_set_fill_rule(mCr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_fill(mCr);
    cairo_set_fill_rule(mCr, CAIRO_FILL_RULE_WINDING);
}

void Painter::IconFilm(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    cairo_rectangle(mCr, x + s * 0.12, y + s * 0.2, s * 0.76, s * 0.6);
    cairo_fill(mCr);
    SetColor(0x000000);
    // CLEAR erases to full transparency whatever the source colour is. The holes therefore also go
    // through anything painted under the icon, such as a button face. OVER must be restored, or
    // all later drawing would erase as well.
    cairo_set_operator(mCr, CAIRO_OPERATOR_CLEAR);
    for (int i = 0; i < 4; ++i) {
        cairo_rectangle(mCr, x + s * (0.18 + 0.18 * i), y + s * 0.25, s * 0.08, s * 0.08);
        cairo_rectangle(mCr, x + s * (0.18 + 0.18 * i), y + s * 0.67, s * 0.08, s * 0.08);
    }
    cairo_fill(mCr);
    cairo_set_operator(mCr, CAIRO_OPERATOR_OVER);
}

void Painter::IconLink(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    cairo_set_line_width(mCr, 1.4);
    // The two links cover 0.08 to 0.56 and 0.44 to 0.92 of s, so they overlap by 0.12 in the
    // middle.
    RoundRect(x + s * 0.08, y + s * 0.36, s * 0.48, s * 0.28, s * 0.14);
    RoundRect(x + s * 0.44, y + s * 0.36, s * 0.48, s * 0.28, s * 0.14);
    cairo_stroke(mCr);
}

void Painter::IconWarning(double x, double y, double w, double h, uint32_t rgb) {
    SetColor(rgb);
    cairo_move_to(mCr, x + w / 2.0, y + 1);
    cairo_line_to(mCr, x + w - 0.5, y + h - 1);
    cairo_line_to(mCr, x + 0.5, y + h - 1);
    cairo_close_path(mCr);
    cairo_fill(mCr);
    // The exclamation mark is black whatever rgb is, so rgb should be a light colour. Its stroke
    // and dot are 2 pixels wide at any size; only their heights on the sign follow h.
    SetColor(0x000000);
    cairo_rectangle(mCr, x + w / 2.0 - 1, y + h * 0.35, 2, h * 0.32);
    cairo_rectangle(mCr, x + w / 2.0 - 1, y + h * 0.74, 2, 2);
    cairo_fill(mCr);
}

void Painter::IconForbidden(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    cairo_set_line_width(mCr, 1.6);
    cairo_arc(mCr, x + s / 2.0, y + s / 2.0, s * 0.36, 0, 2.0 * kPi);
    // The slash reaches 0.25 * sqrt(2), about 0.354 of s, from the centre, so its ends meet the
    // ring of radius 0.36.
    cairo_move_to(mCr, x + s * 0.25, y + s * 0.25);
    cairo_line_to(mCr, x + s * 0.75, y + s * 0.75);
    cairo_stroke(mCr);
}

void Painter::IconTick(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    cairo_set_line_width(mCr, std::max(1.6, s * 0.16));
    cairo_set_line_cap(mCr, CAIRO_LINE_CAP_ROUND);
    // The round join softens the corner at the bottom of the tick. Join and cap are both put back
    // after the stroke.
    cairo_set_line_join(mCr, CAIRO_LINE_JOIN_ROUND);
    cairo_move_to(mCr, x + s * 0.18, y + s * 0.52);
    cairo_line_to(mCr, x + s * 0.42, y + s * 0.76);
    cairo_line_to(mCr, x + s * 0.84, y + s * 0.26);
    cairo_stroke(mCr);
    cairo_set_line_cap(mCr, CAIRO_LINE_CAP_BUTT);
    cairo_set_line_join(mCr, CAIRO_LINE_JOIN_MITER);
}

void Painter::IconRefresh(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    cairo_set_line_width(mCr, 1.6);
    // The arc covers 306 degrees and leaves a gap at the top. It starts at about (0.69, 0.24) of
    // s, where the arrowhead below is placed.
    cairo_arc(mCr, x + s / 2.0, y + s / 2.0, s * 0.32, -kPi * 0.3, kPi * 1.4);
    cairo_stroke(mCr);
    Triangle(x + s * 0.62, y + s * 0.1, s * 0.3, s * 0.3, 0, rgb);
}

void Painter::IconGrid(double x, double y, double s, uint32_t rgb) {
    SetColor(rgb);
    // Upright lines only, 1.2 pixels wide at any size.
    for (int i = 0; i < 4; ++i) cairo_rectangle(mCr, x + s * (0.14 + 0.2 * i), y + s * 0.15, 1.2, s * 0.7);
    cairo_fill(mCr);
}

// --- Knobs -----------------------------------------------------------------------------------------

void Painter::KnobFrame(double x, double y, double s, double value, bool bipolar, uint32_t accent) {
    const double cx = x + s / 2.0;
    const double cy = y + s / 2.0;
    // The travel: 270 degrees from lower left (135 degrees) clockwise to lower right (405 degrees).
    const double start = 0.75 * kPi;
    const double sweep = 1.5 * kPi;
    // Values outside 0 to 1 stop at the ends of the travel. A value of 0.5 gives 0.75 * kPi + 0.75
    // * kPi = 1.5 * kPi, straight up, which is where a bipolar knob has its centre.
    const double angle = start + sweep * std::clamp(value, 0.0, 1.0);
    const double ringWidth = std::max(2.5, s * 0.09);
    // Half the ring's width and half a pixel are taken off so that the stroke stays inside the
    // box. For s = 40 the ring is 3.6 wide with radius 17.7, and its outer edge lies at 19.5 of
    // the 20 available.
    const double ringRadius = s / 2.0 - ringWidth / 2.0 - 0.5;

    // The track of the value arc: lighter than the panel's lines, so that the travel reads at a
    // glance even where the value arc is short.
    cairo_set_line_width(mCr, ringWidth);
    cairo_set_line_cap(mCr, CAIRO_LINE_CAP_ROUND);
    SetColor(Mix(mPalette.separator, mPalette.textDim, 0.35));
    cairo_arc(mCr, cx, cy, ringRadius, start, start + sweep);
    cairo_stroke(mCr);
    cairo_set_line_cap(mCr, CAIRO_LINE_CAP_BUTT);

    // A centred knob marks its detent at twelve o'clock.
    const double top = 1.5 * kPi;
    if (bipolar) {
        SetColor(mPalette.textDim);
        cairo_set_line_width(mCr, std::max(1.5, s * 0.05));
        cairo_move_to(mCr, cx, cy - ringRadius - ringWidth / 2.0);
        cairo_line_to(mCr, cx, cy - ringRadius + ringWidth / 2.0);
        cairo_stroke(mCr);
    }

    // The value arc, from the start or from the top.
    const double from = bipolar ? top : start;
    // At rest there is no arc to show, and the round caps would still leave a dot of accent
    // colour. The limit of 0.02 radians is about 0.4 percent of the travel.
    if (std::fabs(angle - from) > 0.02) {
        cairo_set_line_width(mCr, ringWidth);
        cairo_set_line_cap(mCr, CAIRO_LINE_CAP_ROUND);
        SetColor(accent);
        // Left of the centre the arc must run anticlockwise. With a smaller end angle cairo_arc
        // would add a full turn and draw the long way round: a bipolar 0.25 ends at 1.125 * kPi,
        // below the start at 1.5 * kPi.
        if (angle > from)
            cairo_arc(mCr, cx, cy, ringRadius, from, angle);
        else
            cairo_arc_negative(mCr, cx, cy, ringRadius, from, angle);
        cairo_stroke(mCr);
        cairo_set_line_cap(mCr, CAIRO_LINE_CAP_BUTT);
    }

    // The body: a dark skirt, then a cap lit from above, with a thin rim.
    const double bodyRadius = ringRadius - ringWidth / 2.0 - std::max(1.0, s * 0.04);
    // The skirt sits 0.6 lower than the cap and is half a pixel larger, so it shows mainly below
    // the cap, as a shadow.
    cairo_arc(mCr, cx, cy + 0.6, bodyRadius, 0, 2.0 * kPi);
    SetColor(0x000000, 0.55);
    cairo_fill(mCr);
    cairo_pattern_t* body = cairo_pattern_create_linear(0, cy - bodyRadius, 0, cy + bodyRadius);
    const uint32_t lit = Mix(mPalette.raisedHigh, 0xFFFFFF, 0.06);
    const uint32_t shade = Mix(mPalette.raised, 0x000000, 0.25);
    cairo_pattern_add_color_stop_rgb(body, 0, Channel(lit, 16), Channel(lit, 8), Channel(lit, 0));
    cairo_pattern_add_color_stop_rgb(body, 1, Channel(shade, 16), Channel(shade, 8), Channel(shade, 0));
    cairo_arc(mCr, cx, cy, bodyRadius - 0.5, 0, 2.0 * kPi);
    cairo_set_source(mCr, body);
    cairo_fill_preserve(mCr);
    cairo_pattern_destroy(body);
    SetColor(mPalette.border);
    cairo_set_line_width(mCr, 1.0);
    cairo_stroke(mCr);

    // The pointer: a white line from near the middle to the rim, legible from a metre away.
    SetColor(mPalette.text);
    cairo_set_line_width(mCr, std::max(2.2, s * 0.075));
    cairo_set_line_cap(mCr, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(mCr, cx + std::cos(angle) * bodyRadius * 0.2, cy + std::sin(angle) * bodyRadius * 0.2);
    cairo_line_to(mCr, cx + std::cos(angle) * (bodyRadius - 1.6), cy + std::sin(angle) * (bodyRadius - 1.6));
    cairo_stroke(mCr);
    cairo_set_line_cap(mCr, CAIRO_LINE_CAP_BUTT);
}

}  // namespace skin
