// The skin images compiled into the program, found by name. Every picture the GUI draws (buttons in
// each state, checkboxes, knobs, icons, headings, labels, meters, digits) is one row of a table that
// the build generates (tools/skin draws the pixels): the rows are sorted by name in the order of
// UTF-16 code units, and a colour profile brings its own variant of an image under the name
// prefixed with the profile's name and "_".
//
// The table is constant data. Tests may register images of their own at run time; those come before
// the table's. Registering happens before the GUI is built (or in tests); lookups on the GUI thread.
#pragma once

#include <cstdint>
#include <string_view>

// A compiled-in image: `height` rows of `width` words from the top, each 0xTTRRGGBB where TT is the
// pixel's transparency (0 opaque, 255 fully transparent: the opposite of an alpha value). An image of
// several frames (a button's states, a knob's positions) is one image; the element that uses it
// divides its width or height by the frame count.
struct EmbeddedImage {
    int32_t height = 0;
    int32_t width = 0;
    const uint32_t* pixels = nullptr;
};

// One row of the compiled-in table. The two leading words are not used by the lookups.
struct SkinImageRow {
    uint32_t reserved0;
    uint32_t reserved1;
    const char16_t* name;  // ends in ".png"
    const EmbeddedImage* image;
};

// The generated table and its length.
extern const SkinImageRow gSkinImageTable[];
extern const int32_t gSkinImageCount;

// Makes `image` (which outlives the registry's use of it) findable under `name` before the table's
// row of that name; a name registered again takes the newer image. A null image removes the name.
void RegisterSkinImage(std::u16string_view name, const EmbeddedImage* image);

// The image whose name equals `name` exactly (unit by unit, letter case counts); null when none.
const EmbeddedImage* FindEmbeddedImage(std::u16string_view name);

// The image of that name as the current colour profile shows it: when the profile has a name,
// "<profile>_<name>" first, then the name itself; null when neither exists.
const EmbeddedImage* FindSkinImage(std::u16string_view name);
// The same for a given profile name (none when empty).
const EmbeddedImage* FindSkinImage(std::u16string_view name, std::u16string_view profileName);
