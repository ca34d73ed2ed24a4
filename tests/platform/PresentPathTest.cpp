// How the window presents: the rules that pick the window surface or a renderer's texture.
#include "platform/PresentPath.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::PresentPath;

TEST(PresentPath, SoftwareRasterisersAreKnownByTheirRendererStrings) {
    // The last name is in capitals, so the match must not depend on case.
    for (const char* software : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Mesa swrast", "Software Rasterizer",
                                 "LLVMPIPE"})
        EXPECT_TRUE(platform::IsSoftwareGlRenderer(software)) << software;
    // The first name contains "LLVM" though the card is real hardware, so a match on that word
    // alone would be wrong. An empty name does not count as software either.
    for (const char* hardware : {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49)", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)",
                                 "NVIDIA GeForce GTX 1060/PCIe/SSE2", "virgl", ""})
        EXPECT_FALSE(platform::IsSoftwareGlRenderer(hardware)) << hardware;
}

TEST(PresentPath, TheUsersChoiceThenTheDisplayThenTheRendererDecide) {
    struct Case {
        const char* what;
        platform::PresentPathFacts facts;
        // Without a value, the probe found no accelerated renderer at all.
        std::optional<std::string> renderer;  // what the probe finds
        PresentPath path;
        const char* hint;                     // told to SDL; "" leaves SDL alone
        bool probes;                          // whether a renderer had to be made to know
    };
    const std::string llvmpipe = "llvmpipe (LLVM 15.0.6, 256 bits)";
    const std::string radeon = "AMD Radeon RX 6600 (navi23)";
    // The first two cases reach the same answer by different ways: without direct rendering the
    // surface is picked with no probe, while with it the llvmpipe name has to be probed first. The
    // later cases show which settings outrank others: a framebuffer switch of "0" beats the user's
    // "opengl", and under Wayland or the dummy driver the user's settings change nothing.
    const Case cases[] = {
        {"virtual X screen", {"x11", "", "", false}, llvmpipe, PresentPath::Surface, "0", false},
        {"software renderer behind direct rendering", {"x11", "", "", true}, llvmpipe, PresentPath::Surface, "0", true},
        {"no accelerated renderer", {"x11", "", "", true}, std::nullopt, PresentPath::Surface, "0", true},
        {"hardware", {"x11", "", "", true}, radeon, PresentPath::Texture, "1", true},
        {"the user's software renderer", {"x11", "software", "", true}, radeon, PresentPath::Surface, "0", false},
        {"the user's OpenGL renderer in software", {"x11", "opengl", "", false}, llvmpipe, PresentPath::Texture, "opengl", false},
        {"the user's SDL framebuffer switch off", {"x11", "opengl", "0", true}, radeon, PresentPath::Surface, "", false},
        {"the user's SDL framebuffer switch on", {"x11", "", "1", false}, llvmpipe, PresentPath::Texture, "", false},
        {"Wayland shows windows through a renderer", {"wayland", "software", "", false}, llvmpipe, PresentPath::Texture, "", false},
        {"headless", {"dummy", "opengl", "1", true}, radeon, PresentPath::Surface, "", false},
    };
    for (const Case& c : cases) {
        int probes = 0;
        // The renderer is handed over as a callback that counts its calls, so the test can see
        // that a renderer is made just in the cases that cannot be decided without one, and then
        // once.
        const platform::PresentChoice choice = platform::ChoosePresentPath(c.facts, [&] {
            ++probes;
            return c.renderer;
        });
        EXPECT_EQ(choice.path, c.path) << c.what;
        EXPECT_EQ(choice.framebufferHint, c.hint) << c.what;
        EXPECT_EQ(probes, c.probes ? 1 : 0) << c.what;
        // Whichever rule decides, the choice has to say why.
        EXPECT_FALSE(choice.reason.empty()) << c.what;
    }
}

}  // namespace
