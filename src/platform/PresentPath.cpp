/*
 * Picks the surface or the texture path by testing the facts in a fixed order, where the first
 * that settles the matter ends the search. The video driver and the user's settings come first,
 * the probed renderer's name last. Each result carries the hint for SDL and a reason.
 */
#include "platform/PresentPath.h"

#include <algorithm>
#include <cctype>

namespace platform {
namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    // Taken as unsigned char because tolower is undefined for most negative values, which a byte
    // above 127 can become.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// SDL's own reading of its framebuffer switch: these values keep the window surface.
bool MeansSurface(std::string_view value) {
    const std::string v = Lower(value);
    return v == "0" || v == "false" || v == "software";
}

PresentChoice Choice(PresentPath path, std::string hint, std::string reason) {
    PresentChoice c;
    c.path = path;
    c.framebufferHint = std::move(hint);
    c.reason = std::move(reason);
    return c;
}

}  // namespace

bool IsSoftwareGlRenderer(std::string_view renderer) {
    const std::string r = Lower(renderer);
    // New entries must be lower case, since they are sought inside the lowered string.
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (r.find(name) != std::string::npos) return true;
    return false;
}

PresentChoice ChoosePresentPath(const PresentPathFacts& facts,
                                const std::function<std::optional<std::string>()>& glRenderer) {
    // Drivers that show nothing have only their surface.
    if (facts.videoDriver == "dummy" || facts.videoDriver == "offscreen")
        return Choice(PresentPath::Surface, "", "no display");
    // The empty hint leaves the user's variable in force and the path only mirrors it: "software"
    // gives the surface, "opengl" the texture.
    if (!facts.userFramebufferChoice.empty())
        return Choice(MeansSurface(facts.userFramebufferChoice) ? PresentPath::Surface : PresentPath::Texture, "",
                      "SDL_FRAMEBUFFER_ACCELERATION=" + facts.userFramebufferChoice);
    // Only X11 offers both ways; the others (Wayland) show a window through a renderer alone.
    if (facts.videoDriver != "x11") return Choice(PresentPath::Texture, "", facts.videoDriver + " presents through a renderer");
    if (!facts.userRenderDriver.empty()) {
        if (MeansSurface(facts.userRenderDriver))
            return Choice(PresentPath::Surface, "0", "SDL_RENDER_DRIVER=" + facts.userRenderDriver);
        // The driver's name doubles as the hint, spelled as the user gave it: "opengl" stays
        // "opengl", while "Software" has already become "0" above.
        return Choice(PresentPath::Texture, facts.userRenderDriver, "SDL_RENDER_DRIVER=" + facts.userRenderDriver);
    }
    if (!facts.directRendering) return Choice(PresentPath::Surface, "0", "OpenGL renders in software here");
    // An empty function counts as no renderer and ends on the surface; calling it would throw.
    const std::optional<std::string> renderer = glRenderer ? glRenderer() : std::nullopt;
    if (!renderer) return Choice(PresentPath::Surface, "0", "no accelerated renderer");
    if (IsSoftwareGlRenderer(*renderer)) return Choice(PresentPath::Surface, "0", "OpenGL renderer " + *renderer);
    return Choice(PresentPath::Texture, "1", "OpenGL renderer " + *renderer);
}

const char* PresentPathName(PresentPath path) { return path == PresentPath::Texture ? "texture" : "surface"; }

}  // namespace platform
