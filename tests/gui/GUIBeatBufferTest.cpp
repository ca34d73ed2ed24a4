// The beat strip: the bar of one column (its length, its levels, its direction), the zoom from the
// stable speed, and the strip of a test deck holding a noise song on the in-memory window's back
// buffer: columns before the song's start, bars after it, the play marker, the reversed strip and the
// black strip without a song. The deck's quality bar: its lengths, its red and its pixels for a
// clean, a lost and no control signal.
#include "../support/DeckTestSupport.h"
#include "CanvasFixture.h"
#include "ColorManagerState.h"
#include "ControlFixture.h"

#include "deck/VirtualPlayerManager.h"
#include "gui/ColorManager.h"
#include "gui/deck/GUIBeatBuffer.h"
#include "gui/deck/GUIQualityIndicator.h"
#include "media/DecodedBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t kDisplay = 0x102030;  // kRGBInfoDisplay in these tests
constexpr uint32_t kBeforeSong = 0x111111;
constexpr double kRate = 44100.0;

std::vector<float> Noise(double seconds) {
    std::vector<float> pcm(2 * static_cast<size_t>(seconds * kRate));
    uint32_t seed = 99;
    for (float& v : pcm) {
        seed = seed * 1664525u + 1013904223u;
        v = 0.8f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return pcm;
}

// Player 0 is the test's engine.
class OnePlayer : public CVirtualPlayerManager {
public:
    CTurntableDecoder* GetDecoder(int32_t i) override { return i == 0 ? decoder : nullptr; }
    int32_t GetLoopPanelSelection(int32_t) override { return -1; }
    bool SelectLoopPanelSlot(int32_t, int32_t) override { return false; }
    bool CloseLoopPanel(int32_t, int32_t) override { return false; }
    CTurntableDecoder* decoder = nullptr;
};

// --- One column's bar ----------------------------------------------------------------------------

TEST(GUIBeatBufferBar, LengthFollowsTheIntensity) {
    const struct {
        double intensity;
        int32_t depth;
        int32_t pixels;
    } cases[] = {
        {1.0, 40, 8},   // 1, 0.8, ... 0.2097152; the next, 0.16777216, is below 0.2
        {0.1, 40, 1},   // a faint column still shows one pixel
        {0.25, 40, 2},  // 0.25, 0.2
        {3.0, 40, 13},  // 3 x 0.8^12 = 0.206
        {1.0, 5, 5},    // never more than the depth
    };
    for (const auto& c : cases)
        EXPECT_EQ(CGUIBeatBuffer::BarLength(c.intensity, c.depth), c.pixels) << c.intensity << " in " << c.depth;
}

// Mean band 0 at 0.5 in both channels gives e0 = 1, so red 0.3; peak band 0 at 1/11 per channel gives
// intensity 1. Pixel k has level 256 x 0.8^k: red trunc(76.8 x 0.8^k), green and blue 0.
TEST(GUIBeatBufferBar, LevelsFallByAFifthPerPixelFromTheStartEdge) {
    StepRecord mean, peak;
    mean.bands[0] = mean.bands[StepRecord::kBands] = 0.5f;
    peak.bands[0] = peak.bands[StepRecord::kBands] = 1.0f / 11.0f;
    const uint32_t expected[] = {76, 61, 49, 39, 31, 25, 20, 16};
    for (bool reversed : {false, true}) {
        std::vector<uint32_t> column(12, 0);
        EXPECT_EQ(CGUIBeatBuffer::DrawBar(column.data(), 1, 12, reversed, mean, peak), 8);
        for (int32_t k = 0; k < 12; ++k) {
            const uint32_t pixel = column[size_t(reversed ? 11 - k : k)];
            EXPECT_EQ(pixel, k < 8 ? (0xFF000000u | expected[k] << 16) : 0u) << "pixel " << k << (reversed ? " reversed" : "");
        }
    }
}

TEST(GUIBeatBufferBar, ZoomFollowsTheStableSpeedWithinItsBounds) {
    EXPECT_EQ(CGUIBeatBuffer::ZoomOf(3.0), 2.5);   // 5 steps per column
    EXPECT_EQ(CGUIBeatBuffer::ZoomOf(0.1), 0.25);  // a stopped deck
    EXPECT_EQ(CGUIBeatBuffer::ZoomOf(1.0), 1.0);
    EXPECT_EQ(CGUIBeatBuffer::ZoomOf(NAN), 0.25);
    // Steps of whole blocks, then the part of the block: 1000 frames a block, 8 records a block.
    EXPECT_EQ(CGUIBeatBuffer::StepIndexOf(2500.0, 1000, 8), 20);
    EXPECT_EQ(CGUIBeatBuffer::StepIndexOf(999.0, 1000, 8), 7);
}

// --- The strip of a deck -------------------------------------------------------------------------

class GUIBeatBufferTest : public CanvasFixture {
protected:
    static constexpr int32_t kLeft = 10;
    static constexpr int32_t kTop = 20;
    static constexpr int32_t kLength = 160;
    static constexpr int32_t kDepth = 30;

    std::unique_ptr<CGUIBeatBuffer> Strip(bool reversed) {
        auto strip = std::make_unique<CGUIBeatBuffer>();
        strip->mDeckId = 0;
        strip->mPlayerManager = &mPlayers;
        strip->mReversed = reversed;
        strip->SetBounds(kLeft, kTop, kLength, kDepth);
        return strip;
    }
    static void DrawNow(CGUIElement& element) {
        BeginDrawToTarget();
        element.Draw();
        EndDrawToTarget();
    }
    static uint32_t At(int32_t x, int32_t y) { return CanvasPixel(kLeft + x, kTop + y); }

    OnePlayer mPlayers;
    ColorManagerState mColours;
    ThemeColorOverride mDisplay{kRGBInfoDisplay, kDisplay, kDisplay};
};

TEST_F(GUIBeatBufferTest, WithoutASongTheStripIsBlackWithThePlayMarker) {
    auto strip = Strip(false);
    strip->Tick();
    EXPECT_TRUE(strip->NeedsRedraw());
    DrawNow(*strip);
    EXPECT_EQ(At(0, 5), 0u);
    EXPECT_EQ(At(kLength / 2, 5), 0xFFFFFFu);
    EXPECT_EQ(At(kLength / 2 - 1, 5), 0u);
    EXPECT_EQ(At(kLength - 1, kDepth - 1), 0u);
    // A press is answered, so that the element's event goes out; drags are not.
    EXPECT_TRUE(strip->OnMouseDown(kLeft + 5, kTop + 5, 0));
    EXPECT_FALSE(strip->OnMouseDrag(kLeft + 6, kTop + 5));
}

// At the song's start, the columns left of the marker lie before the song; those right of it show
// bars of the noise from the start edge (the top, or the bottom when reversed) on the display colour.
TEST_F(GUIBeatBufferTest, ColumnsBeforeTheSongAreDarkAndTheSongShowsBars) {
    CTurntableDecoder decoder;
    decktest::MemoryDeck deck(decoder, Noise(3.0), kRate);
    mPlayers.decoder = &decoder;
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed ? "reversed" : "forward");
        auto strip = Strip(reversed);
        strip->SetSource(deck.song, deck.reader.get(), &deck.buffer);
        strip->Tick();
        ASSERT_TRUE(strip->NeedsRedraw());
        DrawNow(*strip);
        strip->SetNeedsRedraw(false);
        for (int32_t y : {0, kDepth / 2, kDepth - 1}) EXPECT_EQ(At(10, y), kBeforeSong);
        EXPECT_EQ(At(kLength / 2, 3), 0xFFFFFFu);
        EXPECT_EQ(At(kLength / 2 + 1, 3), 0u);
        // Right of the marker: a bar at the start edge in every column, the display colour at the far end.
        const int32_t start = reversed ? kDepth - 1 : 0, far = reversed ? 0 : kDepth - 1;
        int32_t bars = 0;
        for (int32_t x = kLength / 2 + 3; x < kLength; ++x) {
            bars += At(x, start) != kDisplay;
            EXPECT_EQ(At(x, far), kDisplay) << "column " << x;
        }
        EXPECT_EQ(bars, kLength - (kLength / 2 + 3));
        // Nothing changed: the next tick asks for nothing.
        strip->Tick();
        EXPECT_FALSE(strip->NeedsRedraw());
    }
}

// --- The quality bar -----------------------------------------------------------------------------

TEST(GUIQualityIndicatorBar, LengthsAndRedFollowAmplitudeAndQuality) {
    const struct {
        double amplitude, quality;
        int32_t good, total;
        uint32_t red;
    } cases[] = {
        {1.0, 1.0, 100, 100, 0xCC0000},  // all clean: a full grey bar
        {1.0, 0.0, 0, 100, 0xFF0000},    // no clean signal: a full bar of full red
        {0.5, 0.5, 25, 50, 0xE50000},    // 204 + 25.5
        {2.0, 0.5, 50, 100, 0xE50000},   // an amplitude counts up to 1
        {0.004, 0.0, 0, 0, 0xFF0000},
    };
    for (const auto& c : cases) {
        const CGUIQualityIndicator::Bar bar = CGUIQualityIndicator::BarOf(c.amplitude, c.quality, 100);
        EXPECT_EQ(bar.good, c.good) << c.amplitude << " " << c.quality;
        EXPECT_EQ(bar.total, c.total) << c.amplitude << " " << c.quality;
        EXPECT_EQ(CGUIQualityIndicator::RedOf(c.quality), c.red) << c.quality;
    }
}

TEST_F(GUIBeatBufferTest, TheQualityBarShowsTheDecksControlSignal) {
    CTurntableDecoder decoder;
    decktest::MemoryDeck deck(decoder, Noise(3.0), kRate);
    CGUIQualityIndicator bar;
    bar.mDeckId = 0;
    bar.mPlayerManager = &mPlayers;
    bar.SetBounds(kLeft, kTop, 100, 4);
    // Without an engine only the dark track is drawn.
    DrawNow(bar);
    EXPECT_EQ(At(0, 1), 0x181818u);
    EXPECT_EQ(At(99, 1), 0x181818u);

    // A deck that plays at its own speed has an amplitude of 1; its counters say how clean it is.
    mPlayers.decoder = &decoder;
    decoder.Play();
    decktest::RenderFrames(decoder, 32 * CTurntableDecoder::kSpeedHistorySize);
    for (auto& counter : decoder.mTimecodeCounters) counter = 1;
    bar.Tick();
    EXPECT_TRUE(bar.NeedsRedraw());
    DrawNow(bar);
    bar.SetNeedsRedraw(false);
    EXPECT_EQ(At(0, 1), 0x666666u);
    EXPECT_EQ(At(99, 1), 0x666666u);
    bar.Tick();
    EXPECT_FALSE(bar.NeedsRedraw());

    for (auto& counter : decoder.mTimecodeCounters) counter = 0;
    bar.Tick();
    EXPECT_TRUE(bar.NeedsRedraw());
    DrawNow(bar);
    EXPECT_EQ(At(0, 1), 0xFF0000u);
    EXPECT_EQ(At(99, 1), 0xFF0000u);
}

}  // namespace
