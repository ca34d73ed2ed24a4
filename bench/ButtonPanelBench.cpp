// A full redraw of a 1920 x 1080 panel through the element tree, timed per frame in milliseconds:
// a layout container with its background, 200 buttons with images (half alpha-blended over the
// background, half tinted and copied opaque, every third one lit) and 50 text buttons with labels.
#include "gui/Canvas.h"
#include "gui/GUIBitmap.h"
#include "gui/GUIButton.h"
#include "gui/GUILayoutContainer.h"
#include "gui/SkinImages.h"

#include "PanelTitles.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int32_t kWidth = 1920, kHeight = 1080;
constexpr int32_t kImageWidth = 84, kImageHeight = 36;

// A rounded button face: opaque inside, transparent corners, a lighter rim (0xTTRRGGBB, TT = 255
// fully transparent).
std::vector<uint32_t> MakeFace(uint32_t fill) {
    std::vector<uint32_t> pixels(size_t(kImageWidth) * kImageHeight);
    for (int32_t y = 0; y < kImageHeight; ++y)
        for (int32_t x = 0; x < kImageWidth; ++x) {
            const bool corner = (x < 4 || x >= kImageWidth - 4) && (y < 4 || y >= kImageHeight - 4);
            const bool rim = x == 0 || y == 0 || x == kImageWidth - 1 || y == kImageHeight - 1;
            pixels[size_t(y) * kImageWidth + x] = corner ? 0xFF000000u : (rim ? 0x00D8D8D8u : fill);
        }
    return pixels;
}

void BM_ButtonPanelRedraw(benchmark::State& state) {
    InitCanvas(CBigRect(0, kHeight, 0, kWidth));
    const std::vector<uint32_t> offPixels = MakeFace(0x00292929), onPixels = MakeFace(0x00993300);
    const EmbeddedImage off{kImageHeight, kImageWidth, offPixels.data()};
    const EmbeddedImage on{kImageHeight, kImageWidth, onPixels.data()};

    CGUILayoutContainer panel;
    panel.SetBounds(0, 0, kWidth, kHeight);
    panel.mHasBackground = true;
    panel.mBackgroundColor = 0x111111;
    std::vector<std::unique_ptr<CGUIButton>> buttons;
    for (int32_t i = 0; i < 200; ++i) {
        auto button = std::make_unique<CGUIButton>(&off, &on, i % 2 ? CGUIButton::kNoTint : 0x00202020);
        button->MoveTo(20 + (i % 20) * 94, 20 + (i / 20) * 46);
        button->SetOn(i % 3 == 0);
        buttons.push_back(std::move(button));
    }
    for (int32_t i = 0; i < 50; ++i) {
        auto label = std::make_unique<CGUIButton>();
        label->SetLabel(kPanelTitles[i % 5].c_str());
        label->SetBounds(20 + (i % 5) * 380, 500 + (i / 5) * 40, 300, 24);
        buttons.push_back(std::move(label));
    }
    for (auto& button : buttons) panel.AddChild(button.get());
    panel.AttachToContainer(nullptr);

    for (auto _ : state) {
        BeginDrawToTarget();
        panel.Draw();
        EndDrawToTarget();
        benchmark::DoNotOptimize(gBackBuffer->mPixels[0]);
    }
    // What the frame shows: pixels of button faces (lit or not) and of label text, as a check that
    // the frame drew what it should.
    int64_t faces = 0, text = 0;
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            const uint32_t pixel = gBackBuffer->mPixels[size_t(y) * size_t(gBackBuffer->mStride) + size_t(x)] & 0xFFFFFF;
            if (pixel == 0x292929 || pixel == 0x993300) ++faces;
            else if (y >= 500 && pixel != 0x111111) ++text;
        }
    state.counters["face_pixels"] = double(faces);
    state.counters["text_pixels"] = double(text);
    panel.DetachFromContainer(nullptr);
    for (auto& button : buttons) panel.RemoveChild(button.get());
    buttons.clear();
    FreeCanvas();
}
// The time column is the time of one frame.
BENCHMARK(BM_ButtonPanelRedraw)->Unit(benchmark::kMillisecond);

}  // namespace
