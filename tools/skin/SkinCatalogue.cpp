/*
 * Builds the list of images that make up a skin. BuildCatalogue passes one Catalogue through a
 * series of functions, which append an ImageSpec for each image: a name, a pixel size and a
 * function that paints it. Nothing is painted during the build. The paint functions receive a
 * Painter that brings the palette, so they hold copies of their other inputs and look colours up
 * when they run. Catalogue's methods cover repeated shapes such as buttons, check boxes and knob
 * strips; other images go straight to Add with their own lambda. Texts are measured during the
 * build, since their widths decide image sizes.
 */
#include "SkinCatalogue.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace skin {

namespace {

using Accent = std::function<uint32_t(const Palette&)>;
using IconFunction = void (Painter::*)(double, double, double, uint32_t);

// An Accent is a function of the palette, not a colour, because no palette exists yet when the
// catalogue is built. The choice made here is which palette entry to use; the paint function turns
// it into a colour.
uint32_t Neutral(const Palette& p) { return p.neutralAccent; }
uint32_t Attention(const Palette& p) { return p.attention; }
uint32_t Good(const Palette& p) { return p.good; }
// The colours the decks give the cues of hot-cue slots 1 to 5.
constexpr uint32_t kCueSlotColours[5] = {0xCC0000, 0xCC8800, 0x0000CC, 0xCCCC00, 0x00CC00};

// The deck number is copied into the returned function and used as an index into Palette::deck at
// paint time. It is not range-checked; the callers here pass 0 to 3.
Accent DeckAccent(int deck) {
    return [deck](const Palette& p) { return p.deck[deck]; };
}

// The smallest text the skin draws: capitals 8 pixels high in its face, which stay legible from
// arm's length on a large screen.
constexpr double kSmallestText = 12.0;

// What a button shows: a text, an icon, or both (icon left of the text).
struct Content {
    // An empty text means an icon alone. px then has no effect, because Button skips the drawing
    // of the text.
    std::string text;
    double px = 12.0;
    // Null means a text alone. Button tests this pointer to choose between its two layouts, and
    // the size in iconSize counts only when it is set.
    IconFunction icon = nullptr;
    double iconSize = 0.0;
};

// Raises a smaller size to kSmallestText, so a caller's 9.5, 10 and 11 all come out as 12 while 13
// stays 13. A Content built with braces skips this step and has to bring a suitable size itself.
Content Text(std::string text, double px = 12.0) {
    return Content{std::move(text), std::max(px, kSmallestText), nullptr, 0.0};
}
// The size of 0 is not raised as in Text, since there is no text to draw with it.
Content Icon(IconFunction icon, double size) { return Content{"", 0.0, icon, size}; }

// The suffix carries the file extension. Names given to Button and Checkbox therefore come without
// ".png", while those given to Add, Label, Knob and Icon16 include it. Off leaves the switch and
// shares the final return, which also gives the function a result for a value outside the
// enumeration.
const char* StateSuffix(State state) {
    switch (state) {
        case State::On: return "_ON.png";
        case State::Disabled: return "_DISABLED.png";
        case State::Off: break;
    }
    return "_OFF.png";
}

// Collects the specs in the order of the calls. The methods fix an image's name and size at once
// and put the drawing into a closure that runs after they have returned.
class Catalogue {
public:
    // Add appends without comparing names, so it is up to the callers to keep them distinct. The
    // list stays open to changes after an entry is added; AddToolkit uses this to rename two of
    // its images.
    std::vector<ImageSpec> specs;

    // name and paint are taken by value and moved into the list, so the entry owns them and a
    // caller may pass temporaries. The paint function must not hold references to the caller's
    // locals.
    void Add(std::string name, int width, int height, std::function<void(Painter&)> paint) {
        specs.push_back(ImageSpec{std::move(name), width, height, std::move(paint)});
    }

    // A button face with its content in each state.
    void Button(const std::string& base, int width, int height, Content content, Accent accent,
                std::vector<State> states = {State::Off, State::On}) {
        // A text alone keeps a margin of a few pixels on each side of the face.
        if (!content.icon && !content.text.empty())
            width = std::max(width, TextWidth(content.text, content.px, true) + 8);
        // The width is settled before this loop, so a button keeps its size when its state
        // changes. A text 60 pixels wide on a face asked to be 58 gives 68 in each state. A face
        // with an icon is not widened, so its caller has to allow for icon, gap and text together.
        for (State state : states) {
            // [=] copies the content, the accent and the sizes. The body must not use a member of
            // Catalogue: that would capture this, and the Catalogue is gone once BuildCatalogue
            // has returned.
            Add(base + StateSuffix(state), width, height, [=](Painter& p) {
                const uint32_t lit = accent(p.Colors());
                p.ButtonFace(0, 0, width, height, state, lit);
                const uint32_t ink = p.ContentColor(state);
                // A text alone is centred over the whole face. The icon branch below narrows this
                // box to the room right of the icon.
                double textX = 0;
                double textW = width;
                if (content.icon) {
                    const double s = content.iconSize;
                    // Icon, a gap of 4 and text are centred as one group; an icon alone has
                    // neither gap nor text. On a face 60 wide, an icon of 11 and a text of 30 give
                    // textWidth 34 and x = round(7.5) = 8, so the text's box starts at 23.
                    // Rounding keeps the icon on whole pixels.
                    const double textWidth = content.text.empty() ? 0 : TextWidth(content.text, content.px, true) + 4;
                    const double x = std::round((width - s - textWidth) / 2.0);
                    (p.*content.icon)(x, std::round((height - s) / 2.0), s, ink);
                    textX = x + s + 4;
                    textW = textWidth;
                }
                if (!content.text.empty())
                    p.Text(content.text, textX, 0, textW, height, content.px, true, ink, true);
            });
        }
    }

    // A check box with its text to the right, sized to the text.
    void Checkbox(const std::string& base, const std::string& text) {
        // The width adds up the box, a gap of 8, the text and 2 spare pixels: a text of 100 gives
        // 126. The paint function takes box and gap off again, which leaves the text a box of 102.
        const int box = 16;
        const int width = box + 8 + TextWidth(text, 12.0, false) + 2;
        const int height = 20;
        for (State state : {State::Off, State::On}) {
            Add(base + StateSuffix(state), width, height, [=](Painter& p) {
                // The 16-pixel box sits 2 pixels down in the 20-pixel image. The tick is inset by
                // 2 more on each side, so it is 12 pixels in size and starts at (2, 4).
                const double y = (height - box) / 2.0;
                p.ButtonFace(0, y, box, box, state, p.Colors().neutralAccent, 3.0);
                if (state == State::On) p.IconTick(2, y + 2, box - 4, p.Colors().textOnAccent);
                p.Text(text, box + 8, 0, width - box - 8, height, 12.0, false, p.Colors().text, false);
            });
        }
    }

    // A text on nothing: labels (dim, small capitals) and headings (bright, larger).
    void Label(const std::string& name, const std::string& text, double px, bool bold, bool dim, int width = 0,
               bool centre = true) {
        // Labels do not pass through Text, so the lower limit is applied here, before the
        // measuring that depends on it. A size of 9.5 becomes 12 and gives a height of ceil(15) +
        // 2 = 17; a size of 18 gives ceil(22.5) + 2 = 25.
        px = std::max(px, kSmallestText);
        // width is a minimum: a longer text widens the image instead of being cut. The centre flag
        // shows its effect when the minimum leaves room to spare.
        const int w = std::max(width, TextWidth(text, px, bold) + 2);
        const int h = static_cast<int>(std::ceil(px * 1.25)) + 2;
        Add(name, w, h, [=](Painter& p) {
            p.Text(text, 0, 0, w, h, px, bold, dim ? p.Colors().textDim : p.Colors().text, centre);
        });
    }
    // Passes no minimum width, so the image is as wide as its text plus 2 pixels and a layout
    // cannot expect headings of equal width.
    void Heading(const std::string& name, const std::string& text, double px = 14.0) {
        Label(name, text, px, true, false);
    }

    // A strip of knob positions side by side, from the left end stop to the right one.
    void Knob(const std::string& name, int size, int frames, bool bipolar, Accent accent) {
        // frames must be at least 2, because the position divides by frames - 1. The calls pass
        // 33, an odd number, so that a frame falls exactly on the middle: frame 16 is 16/32 = 0.5.
        // At size 36 the strip is 1188 pixels wide and frame f starts at f * 36.
        Add(name, size * frames, size, [=](Painter& p) {
            for (int f = 0; f < frames; ++f)
                p.KnobFrame(f * size, 0, size, static_cast<double>(f) / (frames - 1), bipolar, accent(p.Colors()));
        });
    }

    // A 16-pixel icon on nothing.
    void Icon16(const std::string& name, IconFunction icon, Accent colour, int size = 16) {
        // The parentheses around p.*icon are needed, since a call binds more tightly than the .*
        // operator.
        Add(name, size, size, [=](Painter& p) { (p.*icon)(0, 0, size, colour(p.Colors())); });
    }
};

// Has the signature of an Accent, so that Icon16 can take the dim text colour in the same way as
// Neutral or Good.
uint32_t DimColour(const Palette& p) { return p.textDim; }

// --- Tracks and caps of sliders ------------------------------------------------------------------------

// A slot along the slider's travel with tick marks on both sides, the cap's half length left free at
// each end.
void Track(Painter& p, int width, int height, int capLength, int ticks, bool vertical) {
    // from and to are where the cap's centre stands at the two ends, so ticks and cap agree. For
    // the 36 by 168 pitch track with a cap of 16 they are 8 and 160, and its 8 intervals put the
    // ticks 19 pixels apart: 8, 27, 46 and so on. capLength must equal the length of the cap image
    // that runs on the track.
    const double length = vertical ? height : width;
    const double across = vertical ? width : height;
    const double from = capLength / 2.0;
    const double to = length - capLength / 2.0;
    // A rectangle given along and across the travel.
    auto box = [&](double along, double at, double alongSize, double atSize) {
        // Swapping the coordinates here lets one loop serve both directions. The rectangles are
        // only added to the path; the fill after the loop paints them together.
        if (vertical)
            cairo_rectangle(p.Cr(), at, along, atSize, alongSize);
        else
            cairo_rectangle(p.Cr(), along, at, alongSize, atSize);
    };
    p.SetColor(p.Colors().separator);
    // ticks counts intervals, so there is one mark more than that. The test for ticks > 0 matters
    // for a track without marks: i = 0 would still pass i <= ticks and the position would divide
    // zero by zero.
    for (int i = 0; i <= ticks && ticks > 0; ++i) {
        const double along = std::round(from + (to - from) * i / ticks);
        // The two ends and the middle get the longer mark. A middle exists only for an even count:
        // with 10 intervals the marks 0, 5 and 10 are long.
        const double tick = (i == 0 || i == ticks || i * 2 == ticks) ? 5.0 : 3.0;
        box(along, 1, 1, tick);
        box(along, across - 1 - tick, 1, tick);
    }
    cairo_fill(p.Cr());
    // The slot is 5 pixels wide about the centre line and reaches 2 pixels past the first and last
    // tick. On the 36-pixel-wide pitch track it covers 15.5 to 20.5 across and 6 to 162 along.
    const double centre = across / 2.0;
    if (vertical)
        p.RoundRect(centre - 2.5, from - 2, 5, to - from + 4, 2.5);
    else
        p.RoundRect(from - 2, centre - 2.5, to - from + 4, 5, 2.5);
    p.SetColor(p.Colors().background);
    // Filling with preserve keeps the path for the outline. A plain cairo_fill would clear it and
    // the stroke below would draw nothing.
    cairo_fill_preserve(p.Cr());
    p.SetColor(p.Colors().separator);
    cairo_set_line_width(p.Cr(), 1.0);
    cairo_stroke(p.Cr());
}

// A fader cap: a raised block with a line across in the accent colour.
void Cap(Painter& p, int width, int height, bool vertical, uint32_t accent) {
    // The half-pixel offset puts the one-pixel outline on pixel centres, so it fills whole pixels
    // instead of blurring over two.
    p.RoundRect(0.5, 0.5, width - 1, height - 1, 3);
    p.SetColor(p.Colors().raisedHigh);
    cairo_fill_preserve(p.Cr());
    p.SetColor(p.Colors().border);
    cairo_set_line_width(p.Cr(), 1.0);
    cairo_stroke(p.Cr());
    p.SetColor(accent);
    if (vertical)
        cairo_rectangle(p.Cr(), 3, std::floor(height / 2.0) - 1, width - 6, 2);
    else
        cairo_rectangle(p.Cr(), std::floor(width / 2.0) - 1, 3, 2, height - 6);
    cairo_fill(p.Cr());
}

// --- Meters and digits ----------------------------------------------------------------------------------

// Three LED segments, the top one red, the next amber, the rest green, lit or not.
void LedFrames(Painter& p, bool horizontal, bool lit) {
    const Palette& c = p.Colors();
    // The segments are placed in this order from the top or from the left, so red is the leftmost
    // one in a horizontal image.
    const uint32_t colours[3] = {c.attention, c.warm, c.good};
    // Segments repeat every 8 pixels, 6 for the segment and 2 for the gap, so three need an image
    // 24 long and 9 across, as the calls in AddToolkit ask for. An unlit segment is its own colour
    // at 18 percent opacity, which keeps the scale readable when dark.
    for (int f = 0; f < 3; ++f) {
        const double alpha = lit ? 1.0 : 0.18;
        if (horizontal)
            p.RoundRect(f * 8 + 0.5, 0.5, 6, 8, 1.5);
        else
            p.RoundRect(0.5, f * 8 + 0.5, 8, 6, 1.5);
        p.SetColor(colours[f], alpha);
        cairo_fill(p.Cr());
    }
}

// Digit frames 0-9, minus and plus, each `cell` wide, in a tabular face.
void DigitStrip(Painter& p, int cell, int height, double px) {
    // A digit's value is its frame number, with minus at 10 and plus at 11, so the order must
    // stay. The image has to be 12 * cell wide: 72 for cells of 6 and 96 for cells of 8. px goes
    // to the painter as given, without the limit that Text applies.
    const char* glyphs[12] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "-", "+"};
    for (int i = 0; i < 12; ++i) p.Text(glyphs[i], i * cell, 0, cell, height, px, true, p.Colors().text, true);
}

void Magnifier(Painter& p, double x, double y, double s, uint32_t rgb) {
    p.SetColor(rgb);
    cairo_set_line_width(p.Cr(), 1.6);
    cairo_arc(p.Cr(), x + s * 0.42, y + s * 0.42, s * 0.26, 0, 2 * 3.14159265358979);
    // move_to starts a separate line for the handle; without it, line_to would draw on from the
    // end of the circle. At size 16 the lens is centred on 6.72 with a radius of 4.16, and the
    // handle starts at 9.92, just outside the ring on the diagonal.
    cairo_move_to(p.Cr(), x + s * 0.62, y + s * 0.62);
    cairo_line_to(p.Cr(), x + s * 0.88, y + s * 0.88);
    cairo_stroke(p.Cr());
}

// --- The catalogue's parts -------------------------------------------------------------------------------

void AddDecks(Catalogue& c) {
    // A letter's position is the deck's index in the palette, so the two orders must match. The
    // letter ends the image name before the state suffix, as in "bPlayback_Play_A_OFF.png".
    const char letters[] = "ABCD";
    for (int d = 0; d < 4; ++d) {
        const std::string L(1, letters[d]);
        const Accent accent = DeckAccent(d);
        c.Button("bPlayback_Play_" + L, 60, 36, Icon(&Painter::IconPlayPause, 16), accent);
        c.Button("bPlayback_Cue_" + L, 60, 36, Text("CUE", 13), accent);
        c.Button("bPlayback_Sync_" + L, 52, 36, Text("SYNC", 12), accent);
        c.Button("bPlayback_KeyLock_" + L, 52, 36, Text("KEY", 12), accent);
        c.Button("bPlayback_Grid_" + L, 52, 36, Text("GRID", 12), accent);
        c.Button("bPlayback_Internal_" + L, 30, 24, Text("INT", 10), accent);
        c.Button("bPlayback_Relative_" + L, 30, 24, Text("REL", 10), accent);
        c.Button("bPlayback_Absolute_" + L, 30, 24, Text("ABS", 10), accent);
        c.Button("bPlayback_RangeHalf_" + L, 26, 24, Text("\xC2\xBD\xC3\x97", 11), accent);
        c.Button("bPlayback_Range3345_" + L, 26, 24, Text("33", 10), accent);
        c.Button("bPlayback_RangeOne_" + L, 26, 24, Text("1\xC3\x97", 11), accent);
        c.Button("bPlayback_Range4533_" + L, 26, 24, Text("45", 10), accent);
        c.Button("bPlayback_RangeTwo_" + L, 26, 24, Text("2\xC3\x97", 11), accent);
        c.Button("bPlayback_Forward_" + L, 34, 24, Text("FWD", 10), accent);
        c.Button("bPlayback_Reverse_" + L, 34, 24, Text("REV", 10), accent);
        c.Button("bPlayback_Censor_" + L, 58, 24, Text("CENSOR", 10), accent);
        c.Button("bPlayback_Normal_" + L, 44, 24, Text("ONCE", 10), accent);
        c.Button("bPlayback_LoopSong_" + L, 56, 24, Text("REPEAT", 10), accent);
        c.Button("bPlayback_Autoplay_" + L, 44, 24, Text("AUTO", 10), accent);
        c.Button("bPlayback_Scratch_" + L, 64, 24, Text("SCRATCH", 10), accent);
        c.Button("bPlayback_Thru_" + L, 44, 24, Text("THRU", 10), accent);
        c.Button("bPlayback_Shift_" + L, 48, 24, Text("SHIFT", 10), accent);
        // A pad lights in the colour its cue takes when the pad stores it, its number in black or
        // white, whichever reads on that colour.
        for (int n = 1; n <= 5; ++n) {
            const uint32_t cueColour = kCueSlotColours[n - 1];
            const std::string number = std::to_string(n);
            const std::string base = "bCuePoint_Pad" + number + "_" + L;
            // Button makes the unlit pad alone. It would light the pad in the deck's accent,
            // whereas the lit one takes the slot's colour, so that image is added by hand below
            // under the name Button would have used. Size and text size are repeated there and
            // must be changed together.
            c.Button(base, 36, 30, Text(number, 13), accent, {State::Off});
            c.Add(base + "_ON.png", 36, 30, [cueColour, number](Painter& p) {
                p.ButtonFace(0, 0, 36, 30, State::On, cueColour);
                // Weighted brightness of the colour, from 0 to 255. 0xCC0000 gives 0.299 * 204 =
                // 61 and 0x0000CC gives 23, so slots 1 and 3 take a white number. 0xCC8800 gives
                // 141, 0xCCCC00 gives 181 and 0x00CC00 gives 120, all above 110, so slots 2, 4 and
                // 5 take the dark one.
                const double luma = 0.299 * (cueColour >> 16) + 0.587 * ((cueColour >> 8) & 0xFF) +
                                    0.114 * (cueColour & 0xFF);
                p.Text(number, 0, 0, 36, 30, 13, true, luma > 110 ? 0x101214 : 0xFFFFFF, true);
            });
        }
        // Swaps the pads for the deck's cue list, as tall as a pad.
        c.Button("bCuePoint_List_" + L, 30, 30, Icon(&Painter::IconList, 14), accent);
        // The height of 16 is the capLength given to Track for gPlayback_PitchTrack.png, and both
        // are 36 wide. Changing one image means changing the other.
        c.Add("gPlayback_PitchCap_" + L + ".png", 36, 16,
              [d](Painter& p) { Cap(p, 36, 16, true, p.Colors().deck[d]); });
        c.Add("gDeck_Badge_" + L + ".png", 24, 24, [d, L](Painter& p) {
            p.RoundRect(0.5, 0.5, 23, 23, 4);
            p.SetColor(p.Colors().deck[d]);
            cairo_fill(p.Cr());
            p.Text(L, 0, 0, 24, 24, 15, true, p.Colors().textOnAccent, true);
        });
        // The per-deck mixer images are made for A and B alone, so a layout has no fader cap,
        // headphone button or EQ knob image for C and D.
        if (d < 2) {
            c.Add("gMixer_FaderCap_" + L + ".png", 28, 16,
                  [d](Painter& p) { Cap(p, 28, 16, true, p.Colors().deck[d]); });
            c.Button("bMixer_Cue_" + L, 32, 24, Icon(&Painter::IconHeadphones, 16), accent);
            c.Knob("kMixer_Eq_" + L + ".png", 36, 33, true, accent);
        }
    }
    c.Button("bPlayback_Eject", 24, 24, Icon(&Painter::IconEject, 12), Neutral);
    c.Button("bPlayback_Load", 24, 24, Icon(&Painter::IconLoad, 12), Neutral);
    c.Button("bPlayback_PitchRange", 40, 24, Text("RANGE", 9), Neutral);
    c.Button("bPlayback_PitchUp", 40, 24, Text("+", 15), Neutral);
    c.Button("bPlayback_PitchDown", 40, 24, Text("\xE2\x88\x92", 15), Neutral);
    c.Button("bPlayback_PitchShiftUp", 40, 24, Text("\xE2\x99\xAF", 14), Neutral);
    c.Button("bPlayback_PitchShiftDown", 40, 24, Text("\xE2\x99\xAD", 14), Neutral);
    c.Add("gPlayback_PitchTrack.png", 36, 168, [](Painter& p) { Track(p, 36, 168, 16, 8, true); });
    // The beat grid edit's row, in place of the loop rows while a deck edits its grid.
    c.Button("bGrid_Set", 44, 24, Text("SET", 10), Neutral);
    c.Button("bGrid_Clear", 52, 24, Text("CLEAR", 10), Neutral);
    // The Content is built in place because neither Text nor Icon makes one with both parts.
    // Button does not widen a face with an icon, so the 60 pixels must hold the lock, the gap and
    // the word.
    c.Button("bGrid_Lock", 60, 24, Content{"LOCK", kSmallestText, &Painter::IconLock, 11.0}, Neutral);
    // The slips: an arrow on the side the grid moves to.
    for (int direction : {2, 0}) {
        // Directions count quarter turns clockwise from the right: 0 is right, 1 down, 2 left and
        // 3 up. The same numbers serve the other triangles in the catalogue.
        const std::string base = direction == 2 ? "bGrid_SlipEarlier" : "bGrid_SlipLater";
        const int width = TextWidth("SLIP", kSmallestText, true) + 28;
        for (State state : {State::Off, State::On}) {
            // Painted by hand because Button places an icon to the left of the text only. With a
            // word 30 pixels wide the face is 58: the left arrow covers 6 to 12 and its text box
            // 12 to 54, while the right arrow covers 46 to 52 with the text box from 4 to 46.
            c.Add(base + StateSuffix(state), width, 24, [=](Painter& p) {
                p.ButtonFace(0, 0, width, 24, state, p.Colors().neutralAccent);
                const uint32_t ink = p.ContentColor(state);
                const double arrow = direction == 2 ? 6.0 : width - 12.0;
                p.Triangle(arrow, 7, 6, 10, direction, ink);
                p.Text("SLIP", direction == 2 ? 12.0 : 4.0, 0, width - 16.0, 24, kSmallestText, true, ink, true);
            });
        }
    }
}

// These names carry no deck letter and use the palette's good colour instead of a deck's, so one
// set of images has to serve whichever deck shows them.
void AddLoops(Catalogue& c) {
    c.Button("bLoop_In", 36, 24, Text("IN", 10), Good);
    c.Button("bLoop_Out", 40, 24, Text("OUT", 10), Good);
    c.Button("bLoop_Reloop", 56, 24, Text("RELOOP", 10), Good);
    c.Button("bLoop_Lock", 44, 24, Text("LOCK", 10), Good);
    c.Button("bLoop_Save", 44, 24, Text("SAVE", 10), Good);
    c.Button("bLoop_Roll", 44, 24, Text("ROLL", 10), Good);
    // The first string goes into the image name, where a slash would read as a directory
    // separator, so "1/32" is named 1_32. The second is the text on the button.
    const std::pair<const char*, const char*> lengths[] = {
        {"1_32", "1/32"}, {"1_16", "1/16"}, {"1_8", "1/8"}, {"1_4", "1/4"}, {"1_2", "1/2"}, {"1", "1"},
        {"2", "2"},       {"4", "4"},       {"8", "8"},     {"16", "16"},   {"32", "32"}};
    for (const auto& [suffix, text] : lengths)
        c.Button(std::string("bAutoLoop_") + suffix, 26, 24, Text(text, std::string(text).size() > 2 ? 9.5 : 11), Good);
    for (int direction : {2, 0}) {
        const std::string base = direction == 2 ? "bAutoLoop_Left" : "bAutoLoop_Right";
        for (State state : {State::Off, State::On}) {
            // The 8 by 10 triangle stands at (6, 7), which leaves equal margins of 6 and 7 pixels
            // on the 20 by 24 face in either direction.
            c.Add(base + StateSuffix(state), 20, 24, [=](Painter& p) {
                p.ButtonFace(0, 0, 20, 24, state, p.Colors().good);
                p.Triangle(6, 7, 8, 10, direction, p.ContentColor(state));
            });
        }
    }
    c.Button("bAutoLoop_On", 40, 24, Text("LOOP", 10), Good);
    c.Button("bAutoLoop_Half", 24, 24, Text("\xC2\xBD", 12), Good);
    // The literal is split because a hexadecimal escape takes in every hex digit that follows it.
    // Joined up, the 2 would become part of the last escape.
    c.Button("bAutoLoop_Double", 24, 24, Text("\xC3\x97" "2", 11), Good);
}

void AddMixer(Catalogue& c) {
    const std::pair<const char*, const char*> labels[] = {
        {"Trim", "TRIM"}, {"Hi", "HI"},         {"Mid", "MID"},         {"Low", "LOW"},   {"Filter", "FILTER"},
        {"Cue", "CUE"},   {"Master", "MASTER"}, {"Phones", "PHONES"}, {"Mix", "CUE MIX"}};
    // The minimum of 52 gives the shorter labels a common width, so their centred texts line up in
    // a column.
    for (const auto& [name, text] : labels) c.Label(std::string("lMixer_") + name + ".png", text, 9.5, true, true, 52);
    c.Knob("kMixer_Level.png", 32, 33, false, Neutral);
    // Bipolar, unlike the level knob above, as the mix has a neutral middle position, which is the
    // strip's frame 16.
    c.Knob("kMixer_Mix.png", 32, 33, true, Neutral);
    c.Add("gMixer_FaderTrack.png", 28, 104, [](Painter& p) { Track(p, 28, 104, 16, 10, true); });
    // The cap length of 14 matches the width of the crossfader cap below. For a horizontal track
    // the length is measured along x, so it is the cap's width and not its height that counts.
    c.Add("gMixer_XFaderTrack.png", 128, 24, [](Painter& p) { Track(p, 128, 24, 14, 8, false); });
    c.Add("gMixer_XFaderCap.png", 14, 24, [](Painter& p) { Cap(p, 14, 24, false, p.Colors().text); });
}

void AddHeader(Catalogue& c) {
    // The two words are separate texts because they differ in weight and colour. The first has a
    // box of 78 pixels, then come 2 of space and a box of 32, which adds up to the image's 112.
    c.Add("hHeader_Logo.png", 112, 28, [](Painter& p) {
        p.Text("VELMAR", 0, 0, 78, 28, 17, true, p.Colors().text, false);
        p.Text("DJ", 80, 0, 32, 28, 17, false, p.Colors().textDim, false);
    });
    c.Label("lHeader_Master.png", "MASTER", 9.5, true, true);
    c.Knob("kHeader_Volume.png", 28, 33, false, Neutral);
    for (State state : {State::Off, State::On}) {
        c.Add(std::string("bHeader_Record") + StateSuffix(state), 64, 28, [=](Painter& p) {
            p.ButtonFace(0, 0, 64, 28, state, p.Colors().attention);
            // The lit face is itself in the attention colour, so the dot changes to the colour
            // meant for text on an accent. Left red, it would vanish into the face.
            p.SetColor(state == State::On ? p.Colors().textOnAccent : p.Colors().attention);
            cairo_arc(p.Cr(), 17, 14, 4.5, 0, 2 * 3.14159265358979);
            cairo_fill(p.Cr());
            p.Text("REC", 24, 0, 34, 28, kSmallestText, true, p.ContentColor(state), true);
        });
    }
    c.Button("bHeader_Effects", 40, 28, Text("FX", 11), Neutral);
    c.Button("bHeader_Sampler", 76, 28, Text("SAMPLER", 11), Neutral);
    c.Button("bHeader_MicAux", 72, 28, Text("MIC/AUX", 11), Neutral);
    c.Button("bHeader_Video", 60, 28, Text("VIDEO", 11), Neutral);
    c.Button("bHeader_Help", 28, 28, Text("?", 14), Neutral);
    c.Button("bHeader_Settings", 28, 28, Icon(&Painter::IconGear, 16), Neutral);
    c.Button("bHeader_Minimize", 28, 28, Icon(&Painter::IconMinimise, 16), Neutral);
    c.Button("bHeader_Window", 28, 28, Icon(&Painter::IconWindow, 16), Neutral);
    c.Button("bHeader_Exit", 28, 28, Icon(&Painter::IconCross, 14), Attention);
    // The performance modes of the settings and the waveform view switch above the decks.
    c.Button("bView_Horizontal", 96, 28, Text("HORIZONTAL", 11), Neutral);
    c.Button("bView_Vertical", 80, 28, Text("VERTICAL", 11), Neutral);
    c.Button("bView_FourDecks", 68, 28, Text("4 DECKS", 11), Neutral);
    c.Button("bView_Waveforms", 56, 20, Text("WAVES", 9.5), Neutral);
}

void AddLibrary(Catalogue& c) {
    const std::pair<const char*, const char*> buttons[] = {
        {"Crates", "CRATES"},   {"Browse", "BROWSE"},      {"Files", "FILES"},         {"History", "HISTORY"},
        {"Prepare", "PREPARE"}, {"Hardware", "HARDWARE"}, {"Video", "VIDEO"},         {"Sampler", "SAMPLER"},
        {"AddCrate", "+ CRATE"}, {"AddSmartCrate", "+ SMART"}, {"EditSmartCrate", "RULES"}, {"AlbumArt", "ART"},
        {"Live", "LIVE"},       {"Unplayed", "UNPLAYED"}, {"MarkPlayed", "MARK PLAYED"},
        {"MarkUnplayed", "MARK UNPLAYED"}, {"Export", "EXPORT"}, {"StartSession", "START"},
        {"EndSession", "END"},  {"InsertEntry", "+ TRACK"}};
    for (const auto& [name, text] : buttons) {
        // Measured at 10.5 although Text raises the size to 12, so Button may still widen the
        // result. A text of 60 gives 80, and its 69 pixels at 12 need only 77, so 80 stands. A
        // text of 98 gives 118, but its 112 pixels at 12 need 120, and Button's minimum wins.
        const int width = std::max(44, TextWidth(text, 10.5, true) + 20);
        c.Button(std::string("bLibrary_") + name, width, 24, Text(text, 10.5), Neutral);
    }
    c.Add("iLibrary_Search.png", 16, 16, [](Painter& p) { Magnifier(p, 0, 0, 16, p.Colors().textDim); });
    c.Label("lLibrary_SmallA.png", "A", 10, true, true);
    c.Label("lLibrary_LargeA.png", "A", 15, true, true);
    // The cap length of 10 is the width of gLibrary_SizeCap.png. With 4 intervals over the 62
    // pixels between 5 and 67, the marks fall 15.5 apart and are rounded to whole pixels.
    c.Add("gLibrary_SizeTrack.png", 72, 20, [](Painter& p) { Track(p, 72, 20, 10, 4, false); });
    c.Add("gLibrary_SizeCap.png", 10, 20, [](Painter& p) { Cap(p, 10, 20, false, p.Colors().text); });

    // The lists' icons, drawn on the rows' colours (they are tinted onto them).
    const std::pair<const char*, IconFunction> icons[] = {
        {"iLibrary.png", &Painter::IconStack},          {"iAudioLibraryIcon.png", &Painter::IconStack},
        {"iCrate.png", &Painter::IconCrate},            {"iSmartCrate.png", &Painter::IconGear},
        {"iPlaylist.png", &Painter::IconList},          {"iSmartPlaylist.png", &Painter::IconGear},
        {"iPartyShuffle.png", &Painter::IconShuffle},   {"iCD.png", &Painter::IconDisc},
        {"iFolder.png", &Painter::IconFolder},          {"iFile.png", &Painter::IconDocument},
        {"iSoundFile.png", &Painter::IconNote},         {"iDrive.png", &Painter::IconDrive},
        {"iMusicDir.png", &Painter::IconNote},          {"iDocumentDir.png", &Painter::IconFolder},
        {"iLocked.png", &Painter::IconLock},            {"iBeatgridLocked.png", &Painter::IconGrid},
        {"iVideo.png", &Painter::IconFilm},             {"iVideoLibraryIcon.png", &Painter::IconFilm},
        {"iVideoLink.png", &Painter::IconLink},         {"iTunesIcon.png", &Painter::IconNote},
        {"iTunesVideoIcon.png", &Painter::IconFilm},    {"iTunesVideoLinkIcon.png", &Painter::IconLink},
        {"iTunesLibrary.png", &Painter::IconStack},     {"iTunesLibraryOpen.png", &Painter::IconStack},
        {"iTunesLibraryClosed.png", &Painter::IconStack}, {"iTunesFolderOpen.png", &Painter::IconFolder},
        {"iTunesFolderClosed.png", &Painter::IconFolder}};
    // Several names share a drawing, such as iLibrary.png and iTunesLibrary.png, yet each gets an
    // entry of its own, so one can be redrawn without touching the others. The names hold the
    // extension because Icon16 adds no state suffix.
    for (const auto& [name, icon] : icons) c.Icon16(name, icon, DimColour);
    // Problems are drawn in the attention colour.
    c.Add("iMissing.png", 16, 16, [](Painter& p) { p.Text("?", 0, 0, 16, 16, 13, true, p.Colors().attention); });
    c.Add("iTunesMissing.png", 16, 16, [](Painter& p) { p.Text("?", 0, 0, 16, 16, 13, true, p.Colors().attention); });
    // IconWarning takes a width and a height, so it does not fit IconFunction and cannot go
    // through Icon16 like the icons below.
    c.Add("iCorrupt.png", 16, 16, [](Painter& p) { p.IconWarning(0, 0, 16, 16, p.Colors().attention); });
    c.Add("iTunesCorrupt.png", 16, 16, [](Painter& p) { p.IconWarning(0, 0, 16, 16, p.Colors().attention); });
    c.Icon16("iunsupported.png", &Painter::IconForbidden, Attention);
    c.Icon16("iVideoLinkMissing.png", &Painter::IconLink, Attention);
    c.Icon16("iTunesVideoLinkMissingIcon.png", &Painter::IconLink, Attention);
    c.Add("iTriangle.png", 16, 16, [](Painter& p) { p.Triangle(5, 4, 6, 8, 0, p.Colors().textDim); });
    // The panel colour is filled in first so that the cover is a full square, not a disc on
    // nothing. The disc of 96 leaves a margin of 16 on each side.
    c.Add("gLibrary_DefaultArt.png", 128, 128, [](Painter& p) {
        p.SetColor(p.Colors().panel);
        cairo_rectangle(p.Cr(), 0, 0, 128, 128);
        cairo_fill(p.Cr());
        p.IconDisc(16, 16, 96, p.Colors().separator);
    });
    // The same icon under two names, told apart by colour alone: dim at rest and the good colour
    // while refreshing.
    c.Icon16("bRefresh.png", &Painter::IconRefresh, DimColour);
    c.Icon16("bRefreshing.png", &Painter::IconRefresh, Good);
    c.Add("SubCrateUp_BIG.png", 16, 16, [](Painter& p) { p.Triangle(3, 5, 10, 6, 3, p.Colors().textDim); });
    c.Add("SubCrateDown_BIG.png", 16, 16, [](Painter& p) { p.Triangle(3, 5, 10, 6, 1, p.Colors().textDim); });
    // A collapsed entry points right and an expanded one points down. The triangle's box is turned
    // as well, 5 by 8 against 8 by 5, so the arrow keeps its proportions.
    c.Add("triangle_collapsed.png", 12, 12, [](Painter& p) { p.Triangle(4, 2, 5, 8, 0, p.Colors().textDim); });
    c.Add("triangle_expanded.png", 12, 12, [](Painter& p) { p.Triangle(2, 4, 8, 5, 1, p.Colors().textDim); });
    const std::pair<const char*, const char*> smart[] = {
        {"Save", "SAVE"}, {"Cancel", "CANCEL"}, {"AddRule", "+ RULE"}};
    for (const auto& [name, text] : smart)
        c.Button(std::string("bLibrary_SmartCrates_") + name, 80, 24, Text(text, 10.5), Neutral);
    // Small enough to sit in a rule row beside its menus and value box.
    c.Button("bLibrary_SmartCrates_Delete", 20, 20, Icon(&Painter::IconCross, 10), Neutral);
    c.Checkbox("cbLibrary_SmartCrates_MatchAll", "Match all rules");
    c.Checkbox("cbLibrary_SmartCrates_LiveUpdate", "Update while playing");
    c.Checkbox("cbLibrary_History_DisplayWarning", "Warn before sending the history");
}

void AddPanels(Catalogue& c) {
    c.Heading("hPanels_Fx1.png", "FX 1", 12);
    c.Heading("hPanels_Fx2.png", "FX 2", 12);
    c.Heading("hPanels_Sampler.png", "SAMPLER", 12);
    c.Heading("hPanels_MicAux.png", "MIC / AUX", 12);
    c.Heading("hPanels_Record.png", "RECORD", 12);
    c.Heading("hPanels_Backup.png", "Back up the library?", 18);
    c.Heading("hPanels_Beta.png", "This is a test version", 18);
    c.Heading("hPanels_Firmware.png", "Controller firmware", 18);
    c.Heading("hPanels_Update.png", "A newer version is available", 18);
    c.Button("bPanels_FxOn", 36, 22, Text("ON", 10), Neutral);
    c.Button("bPanels_MicOn", 64, 24, Text("MIC ON", 10), Attention);
    // The recording panel: record (a red dot before its word), save, and the source menu's arrow.
    for (State state : {State::Off, State::On}) {
        // Button draws icon and text in one ink, whereas this dot has a colour different from its
        // word while the button is off, so the image is painted by hand.
        c.Add(std::string("bRecord_Record") + StateSuffix(state), 64, 24, [=](Painter& p) {
            p.ButtonFace(0, 0, 64, 24, state, p.Colors().attention);
            p.SetColor(state == State::On ? p.Colors().textOnAccent : p.Colors().attention);
            cairo_arc(p.Cr(), 16, 12, 4.0, 0, 2 * 3.14159265358979);
            cairo_fill(p.Cr());
            p.Text("REC", 23, 0, 34, 24, 10, true, p.ContentColor(state), true);
        });
    }
    c.Button("bRecord_Save", 52, 24, Text("SAVE", 10), Good);
    c.Add("iRecord_SourceMenu.png", 12, 22, [](Painter& p) { p.Triangle(2, 9, 8, 5, 1, p.Colors().textDim); });
    const std::pair<const char*, const char*> prompts[] = {{"Back", "BACK"},     {"Ok", "OK"},
                                                           {"Later", "LATER"},   {"Update", "UPDATE"},
                                                           {"Skip", "NOT NOW"},  {"BackUp", "BACK UP"}};
    for (const auto& [name, text] : prompts) c.Button(std::string("bPanels_") + name, 88, 30, Text(text, 12), Neutral);
    for (const char* name : {"Beats", "Gain", "Pan", "Mic", "Aux"}) {
        std::string text(name);
        // The image name keeps the mixed case and only the text is raised, so "Gain" yields
        // lPanels_Gain.png showing GAIN. The lambda takes an unsigned char because std::toupper is
        // undefined for a negative value other than EOF.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char ch) { return std::toupper(ch); });
        c.Label(std::string("lPanels_") + name + ".png", text, 9.5, true, true);
    }
    c.Knob("kPanels_Small.png", 28, 33, false, Neutral);
    c.Knob("kPanels_SmallBipolar.png", 28, 33, true, Neutral);
    // Paints nothing, but it is still a callable function: invoking an empty std::function would
    // throw std::bad_function_call.
    c.Add("gPanels_Spacer.png", 1, 1, [](Painter&) {});
    c.Button("bConfirmation_Yes", 80, 28, Text("YES", 12), Neutral);
    c.Button("bConfirmation_No", 80, 28, Text("NO", 12), Neutral);
    c.Button("bExitScreen_Yes", 112, 32, Text("QUIT NOW", 13), Attention);
    c.Button("bExitScreen_No", 112, 32, Text("DON'T QUIT", 13), Neutral);
    c.Heading("hExitScreen_Title.png", "Quit Velmar DJ?", 20);
}

void AddSampler(Catalogue& c) {
    c.Button("bTQ7_Play", 32, 24, Icon(&Painter::IconPlayPause, 12), Neutral);
    c.Button("bTQ7_Mute", 24, 24, Text("M", 11), Attention);
    const std::pair<const char*, const char*> modes[] = {
        {"OneShot", "ONE"}, {"Toggle", "TGL"}, {"Momentary", "HOLD"}, {"Sync", "SYNC"}, {"Loop", "LOOP"},
        {"Keylock", "KEY"}};
    // The name says what the mode is and the text is a short form of it, so a word on a button can
    // change without touching the layouts that refer to the image.
    for (const auto& [name, text] : modes) c.Button(std::string("bTQ7_") + name, 38, 20, Text(text, 9.5), Neutral);
    for (int n = 1; n <= 5; ++n) c.Button("bTQ7_Cue" + std::to_string(n), 20, 20, Text(std::to_string(n), 10), Neutral);
    c.Button("bTQ7_PitchMinus", 20, 20, Text("\xE2\x88\x92", 12), Neutral);
    c.Button("bTQ7_PitchPlus", 20, 20, Text("+", 12), Neutral);
    // The prefix is made a std::string before the letter is added. A plain literal plus a char
    // would move a pointer instead of appending.
    for (char bank : {'A', 'B', 'C', 'D'})
        c.Button(std::string("bTQ7_Bank") + bank, 24, 24, Text(std::string(1, bank), 11), Neutral);
    c.Button("bTQ7_AutoGain", 44, 24, Text("AUTO", 10), Neutral);
    c.Button("bTQ7_MasterMute", 48, 24, Text("MUTE", 10), Attention);
    // No tick marks: the count of 0 makes Track skip its loop and draw the bare slot.
    c.Add("gTQ7_SliderTrack.png", 72, 16, [](Painter& p) { Track(p, 72, 16, 8, 0, false); });
    c.Add("gTQ7_SliderCap.png", 8, 16, [](Painter& p) { Cap(p, 8, 16, false, p.Colors().text); });
    c.Add("bTQ7_Eject.png", 16, 16, [](Painter& p) { p.IconEject(2, 2, 12, p.Colors().text); });
}

void AddSetup(Catalogue& c) {
    c.Heading("hSetup_Title.png", "SETTINGS", 16);
    const std::pair<const char*, const char*> headings[] = {
        {"Playback", "Playback"},   {"Sound", "Sound"},           {"Timing", "Timing"},
        {"Waveforms", "Waveforms"}, {"Look", "Look"},             {"Library", "Library"},
        {"Maintenance", "Maintenance"}, {"Audio", "Audio"},       {"CalibrationA", "Vinyl control A"},
        {"CalibrationB", "Vinyl control B"}, {"Balance", "Balance"}, {"Recording", "Recording"},
        {"Vinyl", "Vinyl"},         {"Midi", "MIDI"},             {"Plugins", "Plug-ins"},
        {"ControllerButtons", "Controller buttons"}, {"DenonLoops", "Loop section"}};
    // The suffix must stay unique, not the text. A heading's wording can be changed freely, while
    // its name ties it to whatever asks for the image.
    for (const auto& [name, text] : headings) c.Heading(std::string("hSetup_") + name + ".png", text, 13);
    const std::pair<const char*, const char*> tabs[] = {
        {"Playback", "PLAYBACK"}, {"Display", "DISPLAY"}, {"Library", "LIBRARY"}, {"Hardware", "HARDWARE"},
        {"Mixer", "MIXER"},       {"Vinyl", "VINYL"},     {"Midi", "MIDI"},       {"Plugins", "PLUG-INS"}};
    for (const auto& [name, text] : tabs) c.Button(std::string("bSetup_Tab_") + name, 92, 28, Text(text, 11), Neutral);
    const std::pair<const char*, const char*> buttons[] = {
        {"Done", "DONE"},          {"RescanTags", "RESCAN TAGS"}, {"RelocateLostFiles", "FIND LOST FILES"},
        {"ClearHistory", "CLEAR HISTORY"}, {"ApplyLatency", "APPLY"}, {"Estimate", "MEASURE"},
        {"MidiAssign", "MIDI LEARN"}, {"Analyze", "ANALYZE"}, {"AnalyzeAll", "ANALYZE ALL"},
        {"ResetGain", "RESET GAIN"}, {"FirmwareUpdate", "UPDATE FIRMWARE"}};
    for (const auto& [name, text] : buttons) {
        // Works like the library buttons' width, with a larger minimum of 72 and 24 pixels of
        // margin; Button may widen the result again at the raised text size.
        const int width = std::max(72, TextWidth(text, 10.5, true) + 24);
        c.Button(std::string("bSetup_") + name, width, 26, Text(text, 10.5), Neutral);
    }
    // The MIDI page's preset buttons and the answers of its two questions, small enough that a row of
    // them fits under the preset list.
    const std::pair<const char*, const char*> presetButtons[] = {
        {"MidiPresetNew", "NEW"},       {"MidiPresetLoad", "LOAD"},     {"MidiPresetSave", "SAVE"},
        {"MidiPresetSaveAs", "SAVE AS"}, {"MidiPresetDelete", "DELETE"}, {"MidiPresetSaveFirst", "SAVE"},
        {"MidiPresetDiscard", "DON'T SAVE"}, {"MidiPresetConfirmDelete", "DELETE"}, {"MidiPresetCancel", "CANCEL"},
        {"Rpm33", "33 RPM"},            {"Rpm45", "45 RPM"}};
    for (const auto& [name, text] : presetButtons) {
        // Here Button's own minimum decides the longer texts. One of 50 pixels at size 10 asks for
        // 66, but at the size of 12 it is drawn in it takes 60, and 60 + 8 = 68 wins. From about
        // 40 pixels upward the 16 of margin no longer covers the growth.
        const int width = std::max(44, TextWidth(text, 10, true) + 16);
        c.Button(std::string("bSetup_") + name, width, 24, Text(text, 10), Neutral);
    }
    const std::pair<const char*, const char*> checks[] = {
        {"CueKeysUseShift", "Cue keys need Shift"},
        {"PlayCueUseShift", "Play and cue buttons need Shift"},
        {"InstantDoubles", "Loading a playing track copies the other deck"},
        {"LockPlayingDeck", "Do not load onto a playing deck"},
        {"BeatGrids", "Beat grids"},
        {"JumpToStart", "Load tracks at their start"},
        {"PlayFromFirstMarker", "Load tracks at their first cue point"},
        {"SortCues", "Sort cue points by time"},
        {"Autoplay", "Play the next track automatically"},
        {"InstantPlayback", "Start at once on a motorised platter"},
        {"HiQualityResampler", "High-quality tempo changes"},
        {"UseAutoGain", "Automatic gain"},
        {"FaderStartA", "Fader start, deck A"},
        {"FaderStartB", "Fader start, deck B"},
        {"DropToAbs", "Needle drop goes to absolute mode"},
        {"DropToCue", "Needle drop goes to the cue"},
        {"HorizontalWaveforms", "Waveforms across the window"},
        {"VerticalLeftWaveforms", "Waveforms upright, left"},
        {"VerticalRightWaveforms", "Waveforms upright, right"},
        {"VerticalCenterWaveforms", "Waveforms upright, centre"},
        {"DeckAlbumArt", "Cover art on the decks"},
        {"KeyNotation", "Keys as numbers"},
        {"IncludeSubcrateTracks", "Crates show the tracks of their sub-crates"},
        {"AutoFillOverviews", "Analyze tracks in the background"},
        {"ImportAAC", "Import AAC files"},
        {"CustomCrateColumns", "Columns of their own for each crate"},
        {"ProtectLibrary", "Protect the library from changes"},
        {"TrackWarning", "Warn when a track is ending"},
        {"UseITunes", "Show the iTunes library"},
        {"ShowAllFileTypes", "Show every file type"},
        {"CenterOnSelected", "Keep the selected track in view"},
        {"EnableAnalytics", "Send anonymous usage figures"},
        {"LineInput", "Line level input"},
        {"PhonoInput", "Phono level input"},
        {"ReverseInputs", "Swap the inputs"},
        {"ControllerReverseA", "Reverse control, deck A"},
        {"ControllerReverseB", "Reverse control, deck B"},
        {"EnableVinylScroll", "Scroll the library with the record"},
        {"ReverseVinylScroll", "Reverse the scroll direction"},
        {"NextSongOnFlip", "Load the next track when the record is flipped"},
        {"AdjustLoopsWithVinyl", "Set loops with the record"},
        {"VinylCorrection", "Correct the record's speed drift"},
        {"Relay", "Relay between the decks"},
        {"PluginSampler", "Sample player"},
        {"PluginEffects", "Effects"},
        {"PluginPlaylists", "Playlists"},
        {"PluginLivePlaylists", "Live playlists"},
        {"PluginAuxDeck", "Aux deck"},
        {"PluginTorvane", "Mixer effects"},
        {"AutoBackup", "Back up at every exit"},
        {"AutoBpm", "Detect the BPM while analyzing"},
        {"AnalysisBeatGrids", "Build beat grids while analyzing"}};
    // Each entry yields an unticked and a ticked image of the same width, which follows the text.
    // Rewording an option therefore changes its image size, and a layout has to leave room for it.
    for (const auto& [name, text] : checks) c.Checkbox(std::string("cbSetup_") + name, text);
    const std::pair<const char*, const char*> labels[] = {
        {"AlbumArtSize", "Cover size"},      {"AutoGainTarget", "Gain target"}, {"BpmRange", "BPM range"},
        {"BalanceKnobLRBalanceA", "Balance A"}, {"BalanceKnobLRBalanceB", "Balance B"},
        {"BalanceKnobMSBalanceA", "Width A"},   {"BalanceKnobMSBalanceB", "Width B"},
        {"Braking", "Braking"},              {"BufferSize", "Audio buffer"},
        {"CoarseOffset", "Start offset"},    {"ColorProfile", "Colours"},
        {"DeckBuffer", "Deck buffer"},       {"FineOffset", "Fine offset"},
        {"MidiSendRate", "MIDI send rate"},  {"NoiseFloor", "Noise floor"},
        {"RecordBitDepth", "Bit depth"},     {"RecordFormat", "File format"},
        {"RefreshRate", "Refresh rate"},     {"VinylWheelSpeed", "Wheel speed"},
        {"Zoom", "Scope zoom"},             {"DeckView", "Deck view"}};
    // Left-aligned with a common minimum of 112, so that the labels start at the same edge when
    // stacked beside their controls.
    for (const auto& [name, text] : labels)
        c.Label(std::string("lSetup_") + name + ".png", text, 12, false, true, 112, false);
    // The buttons a controller's preset binds by name, in the deck's colour: each deck's transport
    // and tap tempo, and the loop section of the models that have one.
    for (int d = 0; d < 2; ++d) {
        // The literal "AB" is indexed by the deck number, which must stay below 2; the next
        // character is the terminator.
        const std::string L(1, "AB"[d]);
        const Accent accent = DeckAccent(d);
        c.Label("lSetup_ControllerDeck" + L + ".png", "Deck " + L, 12, false, true, 52, false);
        c.Button("bController_Cue_" + L, 48, 26, Text("CUE", 10.5), accent);
        c.Button("bController_Play_" + L, 48, 26, Icon(&Painter::IconPlayPause, 12), accent);
        c.Button("bController_Tap_" + L, 48, 26, Text("TAP", 10.5), accent);
        const std::pair<const char*, const char*> loops[] = {{"Flip", "FLIP"}, {"A1", "A1"},         {"A2", "A2"},
                                                             {"B", "B"},       {"Reloop", "RELOOP"}, {"Range", "RANGE"}};
        for (const auto& [name, text] : loops) {
            const int width = std::max(34, TextWidth(text, 10, true) + 16);
            // The control's name comes before the deck's letter, so the loop button A1 of deck B
            // is bController_A1_B. The first letter belongs to the button and the last one to the
            // deck.
            c.Button(std::string("bController_") + name + "_" + L, width, 24, Text(text, 10), accent);
        }
    }
    c.Add("gSetup_SliderTrack.png", 160, 20, [](Painter& p) { Track(p, 160, 20, 12, 8, false); });
    c.Add("gSetup_SliderCap.png", 12, 20, [](Painter& p) { Cap(p, 12, 20, false, p.Colors().text); });
}

// Images the GUI code names itself.
void AddToolkit(Catalogue& c) {
    c.Add("DigitsSml.png", 72, 9, [](Painter& p) { DigitStrip(p, 6, 9, 9); });
    c.Add("DigitsMed.png", 96, 12, [](Painter& p) { DigitStrip(p, 8, 12, 12); });
    // Two signs share this image: the squares at x = 1 form a colon, and the one at x = 4, lower
    // down, is the decimal point. Code that draws from it has to take the matching half.
    c.Add("colon_dot.png", 6, 9, [](Painter& p) {
        p.SetColor(p.Colors().text);
        cairo_rectangle(p.Cr(), 1, 2, 1.5, 1.5);
        cairo_rectangle(p.Cr(), 1, 6, 1.5, 1.5);
        cairo_rectangle(p.Cr(), 4, 7, 1.5, 1.5);
        cairo_fill(p.Cr());
    });
    // The upright images are 9 by 24 and the lying ones 24 by 9, the size of three segments. Lit
    // and unlit images share their geometry, so one can be laid exactly over part of the other.
    c.Add("gLevel_LED_ON.png", 9, 24, [](Painter& p) { LedFrames(p, false, true); });
    c.Add("gLevel_LED_OFF.png", 9, 24, [](Painter& p) { LedFrames(p, false, false); });
    c.Add("gLevel_LED_Horizontal_ON.png", 24, 9, [](Painter& p) { LedFrames(p, true, true); });
    c.Add("gLevel_LED_Horizontal_OFF.png", 24, 9, [](Painter& p) { LedFrames(p, true, false); });
    c.Add("iPin.png", 16, 16, [](Painter& p) {
        p.SetColor(p.Colors().text);
        cairo_arc(p.Cr(), 8, 8, 4, 0, 2 * 3.14159265358979);
        cairo_fill(p.Cr());
    });
    c.Add("warning.png", 16, 18, [](Painter& p) { p.IconWarning(0, 0, 16, 18, p.Colors().warm); });
    c.Add("drop_down_triangle.png", 14, 8, [](Painter& p) { p.Triangle(3, 2, 8, 5, 1, p.Colors().textDim); });
    c.Add("DownArrow.png", 16, 12, [](Painter& p) { p.Triangle(3, 3, 10, 6, 1, p.Colors().text); });
    c.Add("iTick.png", 12, 12, [](Painter& p) { p.IconTick(0, 0, 12, p.Colors().text); });
    c.Add("iMenuArrow.png", 8, 8, [](Painter& p) { p.Triangle(2, 1, 4, 6, 0, p.Colors().text); });
    // The scroll bars' arrows: 14 pixels along the bar, and across it as wide as the bar's inside
    // (its 12 pixels less the one-pixel rim on each side), so that they line up with the track above.
    const std::pair<const char*, int> arrows[] = {{"UPArrow", 3}, {"DownArrow", 1}, {"LeftArrow", 2}, {"RightArrow", 0}};
    for (const auto& [name, direction] : arrows) {
        for (bool on : {false, true}) {
            // A copy for the paint function: before C++20 a lambda cannot capture a structured
            // binding.
            const int dir = direction;
            const bool across = dir == 0 || dir == 2;
            // These names join ON or OFF without an underscore, so StateSuffix does not fit. An
            // upright bar's arrow is 10 wide and 14 high, with its 7 by 5 triangle at (1.5, 5);
            // for a horizontal bar both pairs are swapped.
            c.Add(std::string(name) + (on ? "ON.png" : "OFF.png"), across ? 14 : 10, across ? 10 : 14, [=](Painter& p) {
                p.Triangle(across ? 5 : 1.5, across ? 1.5 : 5, across ? 5 : 7, across ? 7 : 5, dir,
                           on ? p.Colors().text : p.Colors().textDim);
            });
        }
    }
    c.Add("bColumnsOff.png", 14, 14, [](Painter& p) {
        p.SetColor(p.Colors().textDim);
        // The bars start at 2, 6 and 10 and are 2 wide, so they end at 12 and leave 2 pixels free
        // on both sides.
        for (int i = 0; i < 3; ++i) cairo_rectangle(p.Cr(), 2 + i * 4, 3, 2, 8);
        cairo_fill(p.Cr());
    });
    // A cue row's buttons, as tall as its number box and time.
    c.Button("bCuePoint_Play", 18, 18, Icon(&Painter::IconPlayPause, 10), Neutral,
             {State::Off, State::On, State::Disabled});
    // The list of states decides which images exist. This button has no lit image, and the next
    // one has a disabled image in place of a lit one, so a control must not ask for the others.
    c.Button("bCuePoint_Delete", 18, 18, Icon(&Painter::IconCross, 9), Neutral, {State::Off});
    c.Button("bCuePoint_Add", 18, 18, Text("+", 13), Neutral, {State::Off, State::Disabled});
    // The cue list's bank buttons: earlier and later cues.
    for (const auto& [name, direction] : {std::pair<const char*, int>{"bCuePoint_Up", 3}, {"bCuePoint_Down", 1}}) {
        for (State state : {State::Off, State::On}) {
            // Copied for the capture, as with the scroll bars' arrows.
            const int dir = direction;
            c.Add(std::string(name) + StateSuffix(state), 20, 20, [=](Painter& p) {
                p.ButtonFace(0, 0, 20, 20, state, p.Colors().neutralAccent);
                p.Triangle(6, 7.5, 8, 5, dir, p.ContentColor(state));
            });
        }
    }
    // The error panel's one button (a layout that does not parse), named in the older style.
    c.Button("bYes", 88, 30, Text("QUIT", 12), Attention);
    // Renames what Button has just added, so it must stay after that call. It compares full names:
    // if StateSuffix or the base changed, nothing would match and the images would silently keep
    // the usual style of name.
    for (auto& spec : c.specs) {
        if (spec.name == "bYes_OFF.png") spec.name = "bYesOff.png";
        if (spec.name == "bYes_ON.png") spec.name = "bYesOn.png";
    }
}

}  // namespace

// The order of these calls is the order of the returned list. The functions share nothing but c,
// and the renaming in AddToolkit concerns images it adds itself.
std::vector<ImageSpec> BuildCatalogue() {
    Catalogue c;
    AddDecks(c);
    AddLoops(c);
    AddMixer(c);
    AddHeader(c);
    AddLibrary(c);
    AddPanels(c);
    AddSampler(c);
    AddSetup(c);
    AddToolkit(c);
    // specs is a member of c and not a local variable, so a plain return would copy the whole list
    // with its paint functions. The move hands it over, which is fine as c ends here.
    return std::move(c.specs);
}

}  // namespace skin
