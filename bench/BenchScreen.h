// Where a GUI benchmark's SDL window shows, chosen by a benchmark argument: SDL's dummy driver (the
// window hidden, the screen update free), or a virtual X screen of the window's size with the way of
// presenting that the program chooses there (the window surface), or with the OpenGL texture that
// SDL_RENDER_DRIVER=opengl asks for (through the software rasteriser, as on a machine without GPU).
// The environment is set for the window made while the object lives, and put back after it.
#pragma once

#include "../tests/support/VirtualScreen.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace bench {

enum class ScreenKind : int64_t { Dummy = 0, Surface = 1, Texture = 2 };

class BenchScreen {
public:
    BenchScreen(int64_t kind, int width, int height) : mKind(static_cast<ScreenKind>(kind)) {
        if (mKind == ScreenKind::Dummy) {
            setenv("SDL_VIDEODRIVER", "dummy", 1);
            return;
        }
        mScreen = std::make_unique<virtualscreen::Screen>(width, height);
        if (!mScreen->Ok()) return;
        unsetenv("SDL_VIDEODRIVER");
        setenv("DISPLAY", mScreen->Name().c_str(), 1);
        if (mKind == ScreenKind::Texture) setenv("SDL_RENDER_DRIVER", "opengl", 1);
    }
    ~BenchScreen() {
        unsetenv("SDL_RENDER_DRIVER");
        unsetenv("DISPLAY");
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    }
    BenchScreen(const BenchScreen&) = delete;
    BenchScreen& operator=(const BenchScreen&) = delete;

    bool Ok() const { return mKind == ScreenKind::Dummy || (mScreen && mScreen->Ok()); }
    const char* Label() const {
        switch (mKind) {
            case ScreenKind::Dummy: return "dummy driver";
            case ScreenKind::Surface: return "virtual X screen, window surface";
            case ScreenKind::Texture: return "virtual X screen, OpenGL texture";
        }
        return "";
    }

private:
    ScreenKind mKind;
    std::unique_ptr<virtualscreen::Screen> mScreen;
};

}  // namespace bench
