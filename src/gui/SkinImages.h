// The skin images compiled into the program, found by name. The generated skin-image table registers
// its records at start-up; until it exists the registry holds only what was registered at run time.
// Registering happens before the GUI is built (or in tests); lookups on the GUI thread.
#pragma once

#include <cstdint>
#include <string_view>

// A compiled-in image: `height` rows of `width` words from the top, each 0xTTRRGGBB where TT is the
// pixel's transparency (0 opaque, 255 fully transparent: the opposite of an alpha value).
struct EmbeddedImage {
    int32_t height = 0;
    int32_t width = 0;
    const uint32_t* pixels = nullptr;
};

// Makes `image` (which outlives the registry's use of it) findable under `name`; a name registered
// again takes the newer image. A null image removes the name.
void RegisterSkinImage(std::u16string_view name, const EmbeddedImage* image);

// The image of that name: when the current colour profile has a name, "<profile>_<name>" first, then
// the name itself; null when neither is registered.
const EmbeddedImage* FindSkinImage(std::u16string_view name);
// The same for a given profile name (none when empty).
const EmbeddedImage* FindSkinImage(std::u16string_view name, std::u16string_view profileName);
