// The real program on virtual X screens: the window looks the same whichever way it reaches the
// screen, straight through the window surface (the way chosen where OpenGL renders in software) or
// through an OpenGL texture (asked for with SDL_RENDER_DRIVER).
#include "AppRig.h"

#include "../support/TestFiles.h"
#include "../support/VirtualScreen.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The screen once two captures a third of a second apart agree (the window has drawn what its
// size brought); empty when it does not settle within the limit.
std::vector<uint32_t> SettledCapture(const virtualscreen::Screen& screen, std::chrono::milliseconds limit) {
    const auto end = virtualscreen::Clock::now() + limit;
    std::vector<uint32_t> last = screen.Capture();
    while (virtualscreen::Clock::now() < end) {
        std::this_thread::sleep_for(300ms);
        std::vector<uint32_t> now = screen.Capture();
        if (!now.empty() && now == last) return now;
        last = std::move(now);
    }
    return {};
}

int Channel(uint32_t pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xFF); }

// The in-memory window of the same program gives where the header's processor meter sits at each
// size: the meter shows the whole machine's load, which the two programs sample at different
// moments, so on a busy machine its bar differs between them whatever the path.
using PresentPathScreen = AppRig;

TEST_F(PresentPathScreen, TheWindowLooksTheSameThroughTheSurfaceAndThroughATexture) {
    struct Size {
        int width, height;
    } sizes[] = {{1024, 700}, {1920, 1080}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        Resize(size.width, size.height);
        const CBigRect meter = RectOf(u"CPU Meter");
        ASSERT_GT(meter.right, meter.left) << "no processor meter in the layout";
        const auto inMeter = [&](size_t i) {
            const auto x = int32_t(i % size_t(size.width)), y = int32_t(i / size_t(size.width));
            return x >= meter.left && x < meter.right && y >= meter.top && y < meter.bottom;
        };
        // Both programs start well inside one minute, so that their header clocks agree.
        for (;;) {
            const std::time_t now = std::time(nullptr);
            std::tm fields{};
            localtime_r(&now, &fields);
            if (fields.tm_sec < 40) break;
            std::this_thread::sleep_for(500ms);
        }
        virtualscreen::Screen surfaceScreen(size.width, size.height), textureScreen(size.width, size.height);
        ASSERT_TRUE(surfaceScreen.Ok() && textureScreen.Ok()) << "Xvfb did not start";
        const std::vector<std::string> quiet = {"SDL_AUDIODRIVER=dummy", "JACK_NO_START_SERVER=1",
                                                "JACK_DEFAULT_SERVER=velmar-no-server"};
        std::vector<std::string> texture = quiet;
        texture.push_back("SDL_RENDER_DRIVER=opengl");
        virtualscreen::Program viaSurface(surfaceScreen, VELMAR_DJ_PATH, quiet);
        virtualscreen::Program viaTexture(textureScreen, VELMAR_DJ_PATH, texture);
        ASSERT_TRUE(viaSurface.Started() && viaTexture.Started());
        const auto bound = testfiles::TimeBound(60s);
        ASSERT_GE(viaSurface.WaitFirstFrame(bound), 0.0) << viaSurface.Log();
        ASSERT_GE(viaTexture.WaitFirstFrame(bound), 0.0) << viaTexture.Log();
        EXPECT_NE(viaSurface.Log().find("surface path"), std::string::npos) << viaSurface.Log();
        EXPECT_NE(viaTexture.Log().find("texture path"), std::string::npos) << viaTexture.Log();
        ASSERT_TRUE(surfaceScreen.FillWith(viaSurface.Pid(), bound));
        ASSERT_TRUE(textureScreen.FillWith(viaTexture.Pid(), bound));

        ASSERT_FALSE(SettledCapture(surfaceScreen, bound).empty()) << "the surface's screen did not settle";
        ASSERT_FALSE(SettledCapture(textureScreen, bound).empty()) << "the texture's screen did not settle";
        // The header's clock turns its minute in each program within a second of the other, and a
        // program slowed by a busy machine may still be drawing what its start brought: a difference
        // that goes within a few seconds was one of those, one that stays is the path's.
        size_t differing = 0, first = 0;
        int32_t left = size.width, right = -1, top = size.height, bottom = -1;
        std::vector<uint32_t> a, b;
        for (int round = 0; round < 5; ++round) {
            if (round > 0) std::this_thread::sleep_for(2500ms);
            a = surfaceScreen.Capture();
            b = textureScreen.Capture();
            ASSERT_EQ(a.size(), size_t(size.width) * size_t(size.height));
            ASSERT_EQ(b.size(), a.size());
            differing = 0;
            left = size.width, right = -1, top = size.height, bottom = -1;
            for (size_t i = 0; i < a.size(); ++i) {
                if (inMeter(i)) continue;
                bool differs = false;
                for (int shift : {0, 8, 16}) differs |= std::abs(Channel(a[i], shift) - Channel(b[i], shift)) > 2;
                if (!differs) continue;
                if (differing++ == 0) first = i;
                const auto x = int32_t(i % size_t(size.width)), y = int32_t(i / size_t(size.width));
                left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
            }
            if (differing == 0) break;
        }
        // Something was drawn: the window is more than one colour.
        size_t drawn = 0;
        for (uint32_t p : a) drawn += p != a[0];
        EXPECT_GT(drawn, a.size() / 10);
        // No pixel differs beyond rounding.
        EXPECT_EQ(differing, 0u) << "first at (" << first % size_t(size.width) << ", " << first / size_t(size.width)
                                 << "): " << std::hex << a[first] << " through the surface, " << b[first]
                                 << " through a texture; all within x " << std::dec << left << "-" << right
                                 << ", y " << top << "-" << bottom;
    }
}

}  // namespace
