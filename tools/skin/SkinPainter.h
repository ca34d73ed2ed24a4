// The drawing vocabulary of the skin: the two colour profiles' palettes and the shapes every image is
// made of (rounded boxes, text, icons, knob dials), drawn with Cairo and Pango at build time. One
// painter draws one image; the generator runs on one thread.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

namespace skin {

// One colour profile's colours, 0xRRGGBB. The plain images are drawn with the night palette; the
// daylight palette makes the prefixed variants.
struct Palette {
    const char* prefix;       // "" for the plain images, else the profile's name
    uint32_t background;      // window
    uint32_t panel;           // panels
    uint32_t raised;          // a control's face
    uint32_t raisedHigh;      // a control's lit edge and fader caps
    uint32_t border;          // a control's outline
    uint32_t separator;       // lines, tracks, unlit segments
    uint32_t text;            // primary text
    uint32_t textDim;         // secondary text, labels
    uint32_t textOnAccent;    // text on a lit face
    uint32_t attention;       // red: clipping, recording
    uint32_t warm;            // amber: the meters' upper segments
    uint32_t good;            // green: the meters' lower segments, loops
    uint32_t neutralAccent;   // lit face of a control that belongs to no deck
    uint32_t deck[4];         // A, B, C, D
    double outline;           // outline width in pixels
};

const Palette& NightPalette();
const Palette& DaylightPalette();

// What a control shows.
enum class State { Off, On, Disabled };

// A drawing on one image surface of a fixed size.
class Painter {
public:
    Painter(cairo_t* cr, int width, int height, const Palette& palette)
        : mCr(cr), mWidth(width), mHeight(height), mPalette(palette) {}

    cairo_t* Cr() const { return mCr; }
    int Width() const { return mWidth; }
    int Height() const { return mHeight; }
    const Palette& Colors() const { return mPalette; }

    void SetColor(uint32_t rgb, double alpha = 1.0);
    // A closed path through points given as fractions of a square of side s at (x, y).
    void Polygon(double x, double y, double s, std::initializer_list<std::pair<double, double>> points);
    // A rectangle with rounded corners, as a path.
    void RoundRect(double x, double y, double w, double h, double r);
    // The face of a button or pad in its state; the lit face is `accent`.
    void ButtonFace(double x, double y, double w, double h, State state, uint32_t accent, double radius = 4.0);
    // The colour of a label on a face of that state.
    uint32_t ContentColor(State state) const;
    // Text centred in the box (or left-aligned from x when `centre` is false), `px` pixels high.
    void Text(const std::string& text, double x, double y, double w, double h, double px, bool bold,
              uint32_t rgb, bool centre = true, double alpha = 1.0);

    // Icons drawn into a square box of side s at (x, y).
    void IconPlayPause(double x, double y, double s, uint32_t rgb);
    void IconHeadphones(double x, double y, double s, uint32_t rgb);
    void IconGear(double x, double y, double s, uint32_t rgb);
    void IconEject(double x, double y, double s, uint32_t rgb);
    void IconLoad(double x, double y, double s, uint32_t rgb);
    void IconCross(double x, double y, double s, uint32_t rgb);
    void IconWindow(double x, double y, double s, uint32_t rgb);
    void IconMinimise(double x, double y, double s, uint32_t rgb);
    void IconLock(double x, double y, double s, uint32_t rgb);
    // Triangles pointing 0 right, 1 down, 2 left, 3 up.
    void Triangle(double x, double y, double w, double h, int direction, uint32_t rgb);
    void IconFolder(double x, double y, double s, uint32_t rgb);
    void IconDocument(double x, double y, double s, uint32_t rgb);
    void IconNote(double x, double y, double s, uint32_t rgb);
    void IconStack(double x, double y, double s, uint32_t rgb);
    void IconDrive(double x, double y, double s, uint32_t rgb);
    void IconCrate(double x, double y, double s, uint32_t rgb);
    void IconList(double x, double y, double s, uint32_t rgb);
    void IconShuffle(double x, double y, double s, uint32_t rgb);
    void IconDisc(double x, double y, double s, uint32_t rgb);
    void IconFilm(double x, double y, double s, uint32_t rgb);
    void IconLink(double x, double y, double s, uint32_t rgb);
    void IconWarning(double x, double y, double w, double h, uint32_t rgb);
    void IconForbidden(double x, double y, double s, uint32_t rgb);
    void IconTick(double x, double y, double s, uint32_t rgb);
    void IconRefresh(double x, double y, double s, uint32_t rgb);
    void IconGrid(double x, double y, double s, uint32_t rgb);

    // One knob position: the dial centred in the square at (x, y), its value arc running from the
    // start (unipolar) or from the top (bipolar) to `value` (0..1).
    void KnobFrame(double x, double y, double s, double value, bool bipolar, uint32_t accent);

private:
    cairo_t* mCr;
    int mWidth;
    int mHeight;
    const Palette& mPalette;
};

// The width in pixels of a text in the skin's face.
int TextWidth(const std::string& text, double px, bool bold);

}  // namespace skin
