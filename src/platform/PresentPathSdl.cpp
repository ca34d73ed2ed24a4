// The presenting path's facts as SDL and the X server give them. Apart from the window layer because
// the X11 headers define names (None, Status, Bool) that clash with ordinary code.
#include "platform/PresentPath.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>

#include <cstdlib>

namespace platform {
namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Mesa renders in software wherever the X server offers no direct rendering, and everywhere while
// LIBGL_ALWAYS_SOFTWARE is set; neither needs an OpenGL library loaded to be known.
bool RendersDirectly(SDL_Window* window) {
    const std::string forced = Variable("LIBGL_ALWAYS_SOFTWARE");
    if (!forced.empty() && forced != "0" && forced != "false") return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
    int opcode = 0, event = 0, error = 0;
    Display* display = info.info.x11.display;
    return XQueryExtension(display, "DRI3", &opcode, &event, &error) ||
           XQueryExtension(display, "DRI2", &opcode, &event, &error);
}

// The GL renderer string of the accelerated renderer SDL would make for the window (its name when it
// is no OpenGL one); nothing when none can be made. The renderer goes again at once.
std::optional<std::string> ProbeGlRenderer(SDL_Window* window) {
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (!renderer) return std::nullopt;
    std::optional<std::string> name;
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) == 0 && (info.flags & SDL_RENDERER_ACCELERATED)) {
        name = info.name;
        using GetString = const unsigned char* (*)(unsigned);
        constexpr unsigned kGlRenderer = 0x1F01;
        if (auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString")))
            if (const unsigned char* text = get(kGlRenderer)) name = reinterpret_cast<const char*>(text);
    }
    SDL_DestroyRenderer(renderer);
    return name;
}

}  // namespace

PresentChoice ChooseSdlPresentPath(SDL_Window* window) {
    PresentPathFacts facts;
    const char* driver = SDL_GetCurrentVideoDriver();
    facts.videoDriver = driver ? driver : "";
    facts.userRenderDriver = Variable("SDL_RENDER_DRIVER");
    facts.userFramebufferChoice = Variable("SDL_FRAMEBUFFER_ACCELERATION");
    facts.directRendering = facts.videoDriver != "x11" || RendersDirectly(window);
    PresentChoice choice = ChoosePresentPath(facts, [window] { return ProbeGlRenderer(window); });
    if (!choice.framebufferHint.empty()) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, choice.framebufferHint.c_str());
    return choice;
}

}  // namespace platform
