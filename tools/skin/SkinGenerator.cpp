// velmar-skin: draws every skin image of the catalogue in both colour profiles and writes the
// compiled-in image table. Run by the build:
//   velmar-skin OUT.cpp OUT.bin
// OUT.bin holds the pixels of every image (0xTTRRGGBB words, TT the transparency), OUT.cpp the sorted
// table of names and records that points into them (the pixels are assembled in with .incbin, so the
// compiler never parses them). A profile variant is written only where it differs from the plain image.
#include "SkinCatalogue.h"
#include "SkinPainter.h"

#include <cairo.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

struct Rendered {
    std::string name;
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};

// Cairo gives premultiplied alpha; the table keeps straight colours with the transparency on top.
uint32_t ToSkinPixel(uint32_t argb) {
    const uint32_t alpha = argb >> 24;
    if (alpha == 0) return 0xFF000000u;
    auto straight = [&](int shift) {
        const uint32_t c = (argb >> shift) & 0xFF;
        return std::min<uint32_t>(255, (c * 255 + alpha / 2) / alpha);
    };
    return (255 - alpha) << 24 | straight(16) << 16 | straight(8) << 8 | straight(0);
}

bool Render(const skin::ImageSpec& spec, const skin::Palette& palette, std::vector<uint32_t>& out) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, spec.width, spec.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) return false;
    cairo_t* cr = cairo_create(surface);
    {
        skin::Painter painter(cr, spec.width, spec.height, palette);
        spec.paint(painter);
    }
    const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    out.resize(static_cast<size_t>(spec.width) * static_cast<size_t>(spec.height));
    for (int y = 0; y < spec.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < spec.width; ++x) out[static_cast<size_t>(y) * spec.width + x] = ToSkinPixel(row[x]);
    }
    cairo_surface_destroy(surface);
    return ok;
}

uint64_t Fnv1a(const std::vector<uint32_t>& words) {
    uint64_t hash = 1469598103934665603ull;
    for (uint32_t w : words) {
        for (int i = 0; i < 4; ++i) {
            hash ^= (w >> (8 * i)) & 0xFF;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: velmar-skin OUT.cpp OUT.bin\n");
        return 2;
    }
    const std::string cppPath = argv[1];
    const std::string binPath = argv[2];

    const std::vector<skin::ImageSpec> catalogue = skin::BuildCatalogue();
    std::map<std::string, int> seen;
    for (const skin::ImageSpec& spec : catalogue) {
        if (spec.width <= 0 || spec.height <= 0 || spec.name.size() < 5 ||
            spec.name.compare(spec.name.size() - 4, 4, ".png") != 0) {
            std::fprintf(stderr, "velmar-skin: bad image %s (%d x %d)\n", spec.name.c_str(), spec.width, spec.height);
            return 1;
        }
        if (seen[spec.name]++) {
            std::fprintf(stderr, "velmar-skin: image %s is drawn twice\n", spec.name.c_str());
            return 1;
        }
    }

    std::vector<Rendered> images;
    int variants = 0;
    for (const skin::ImageSpec& spec : catalogue) {
        Rendered plain{spec.name, spec.width, spec.height, {}};
        Rendered daylight{std::string(skin::DaylightPalette().prefix) + "_" + spec.name, spec.width, spec.height, {}};
        if (!Render(spec, skin::NightPalette(), plain.pixels) ||
            !Render(spec, skin::DaylightPalette(), daylight.pixels)) {
            std::fprintf(stderr, "velmar-skin: could not draw %s\n", spec.name.c_str());
            return 1;
        }
        if (daylight.pixels != plain.pixels) {
            images.push_back(std::move(daylight));
            ++variants;
        }
        images.push_back(std::move(plain));
    }
    // Ascending UTF-16 code units; the names are ASCII, whose bytes are their code units.
    std::sort(images.begin(), images.end(), [](const Rendered& a, const Rendered& b) { return a.name < b.name; });

    std::vector<uint32_t> blob;
    std::vector<size_t> offsets;
    for (const Rendered& image : images) {
        offsets.push_back(blob.size());
        blob.insert(blob.end(), image.pixels.begin(), image.pixels.end());
    }

    std::ofstream bin(binPath, std::ios::binary | std::ios::trunc);
    bin.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size() * sizeof(uint32_t)));
    if (!bin) {
        std::fprintf(stderr, "velmar-skin: cannot write %s\n", binPath.c_str());
        return 1;
    }
    bin.close();

    std::ofstream cpp(cppPath, std::ios::trunc);
    char hash[32];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(blob)));
    cpp << "// Generated at build time by velmar-skin (tools/skin): the compiled-in skin images. Do not edit.\n"
        << "// Pixels " << hash << ", " << images.size() << " images.\n"
        << "#include \"gui/SkinImages.h\"\n\n"
        << "__asm__(\".section .rodata.velmar_skin,\\\"a\\\",@progbits\\n\"\n"
        << "        \".balign 16\\n\"\n"
        << "        \".globl velmar_skin_pixels\\n\"\n"
        << "        \".type velmar_skin_pixels, @object\\n\"\n"
        << "        \"velmar_skin_pixels:\\n\"\n"
        << "        \".incbin \\\"" << binPath << "\\\"\\n\"\n"
        << "        \".size velmar_skin_pixels, .-velmar_skin_pixels\\n\"\n"
        << "        \".previous\\n\");\n\n"
        << "extern \"C\" const uint32_t velmar_skin_pixels[];\n\n"
        << "namespace {\n"
        << "const EmbeddedImage kImages[] = {\n";
    for (size_t i = 0; i < images.size(); ++i)
        cpp << "    {" << images[i].height << ", " << images[i].width << ", velmar_skin_pixels + " << offsets[i] << "},\n";
    cpp << "};\n"
        << "}  // namespace\n\n"
        << "const SkinImageRow gSkinImageTable[] = {\n";
    for (size_t i = 0; i < images.size(); ++i)
        cpp << "    {0, 0, u\"" << images[i].name << "\", &kImages[" << i << "]},\n";
    cpp << "};\n\n"
        << "const int32_t gSkinImageCount = " << images.size() << ";\n";
    if (!cpp) {
        std::fprintf(stderr, "velmar-skin: cannot write %s\n", cppPath.c_str());
        return 1;
    }
    std::printf("velmar-skin: %zu images (%d profile variants), %zu KiB of pixels\n", images.size(), variants,
                blob.size() * sizeof(uint32_t) / 1024);
    return 0;
}
