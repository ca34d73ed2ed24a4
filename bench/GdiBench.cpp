// The drawing layer under a full window redraw: a 1920 x 1080 panel of 200 rounded buttons with
// labels and 50 text labels, timed per frame in milliseconds; and one text label on its own.
#include "platform/GdiBitmap.h"

#include "PanelTitles.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using platform::GdiBitmap;
using platform::GdiFont;
using platform::Rect;

void DrawPanel(GdiBitmap& frame, const std::shared_ptr<const GdiFont>& buttonFont,
               const std::shared_ptr<const GdiFont>& labelFont) {
    platform::GdiDc& dc = frame.Dc();
    dc.FillRect(frame.Bounds(), 0x111111);
    dc.SetBackgroundMode(platform::BackgroundMode::Transparent);
    // 200 buttons: 20 columns of 10, each 84 x 36 with a centred label.
    dc.SelectFont(buttonFont);
    dc.SetTextColor(0xCCCCCC);
    for (int i = 0; i < 200; ++i) {
        const int x = 20 + (i % 20) * 94, y = 20 + (i / 20) * 46;
        dc.SetPen(0xD8D8D8);
        dc.SetBrush(i % 3 ? 0x292929 : 0x993300);
        dc.RoundRect(Rect{x, y, x + 84, y + 36}, 8, 8);
        Rect label{x + 4, y, x + 80, y + 36};
        const std::u16string text = u"Button " + std::u16string(1, char16_t(u'A' + i % 26));
        dc.DrawText(text, label, 0x825);
    }
    // 50 labels below them: titles in 300-pixel columns, cut with an ellipsis.
    dc.SelectFont(labelFont);
    for (int i = 0; i < 50; ++i) {
        const int x = 20 + (i % 5) * 380, y = 500 + (i / 5) * 40;
        Rect label{x, y, x + 300, y + 24};
        dc.DrawText(kPanelTitles[i % 5], label, 0x8824);
    }
}

void BM_PanelRedraw(benchmark::State& state) {
    GdiBitmap frame(1920, 1080);
    const auto buttonFont = GdiFont::Create(u"Arial", 14, 700);
    const auto labelFont = GdiFont::Create(u"Arial", 16, 700);
    for (auto _ : state) {
        DrawPanel(frame, buttonFont, labelFont);
        benchmark::DoNotOptimize(frame.Pixels()[0]);
    }
}
// The time column is the time of one frame.
BENCHMARK(BM_PanelRedraw)->Unit(benchmark::kMillisecond);

void BM_SingleLabel(benchmark::State& state) {
    GdiBitmap frame(400, 40);
    frame.Dc().SelectFont(GdiFont::Create(u"Arial", 16, 700));
    frame.Dc().SetTextColor(0xFFFFFF);
    frame.Dc().SetBackgroundColor(0x000000);
    const std::u16string& title = kPanelTitles[state.range(0)];
    for (auto _ : state) {
        Rect label{4, 4, 304, 28};
        benchmark::DoNotOptimize(frame.Dc().DrawText(title, label, 0x8824));
    }
}
BENCHMARK(BM_SingleLabel)->Arg(0)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
