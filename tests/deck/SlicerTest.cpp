// The slicer of a deck: its pads and settings through the deck's slicer control, and what the deck
// plays while it slices a 120 BPM grid (a domain of 8 beats, 4 s, cut into eight slices of 0.5 s),
// rendered in 32-frame blocks on a thread marked real-time.
#include "../support/DeckTestSupport.h"
#include "MessageIds.h"
#include "control/UserIOSlicerControl.h"
#include "core/MessageBus.h"
#include "deck/BeatGridHolder.h"
#include "deck/DeckManager.h"
#include "deck/Slicer.h"
#include "deck/TurntableDecoder.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

TEST(SlicerSettings, KnobValuesGiveTheQuantizationAndTheSliceCount) {
    struct Case {
        float v;
        int32_t quantization;
    } quantizations[] = {{0.0f, 3}, {0.1874f, 3}, {0.1875f, 6}, {0.374f, 6}, {0.375f, 12}, {0.7499f, 12}, {0.75f, 24}, {1.0f, 24}};
    for (const Case& c : quantizations) EXPECT_EQ(CUserIOSlicerControl::QuantizationOf(c.v), c.quantization) << c.v;
    struct CountCase {
        float v;
        int32_t count;
    } counts[] = {{0.0f, 2}, {0.1f, 4}, {0.5f, 16}, {0.9f, 64}, {1.0f, 128}};
    for (const CountCase& c : counts) EXPECT_EQ(CUserIOSlicerControl::SliceCountOf(c.v), c.count) << c.v;

    CSlicer slicer;
    struct Clamp {
        int32_t asked, kept;
    } clamps[] = {{100, 64}, {128, 64}, {1, 2}, {-5, 2}, {16, 16}};
    for (const Clamp& c : clamps) {
        slicer.SetSliceCount(c.asked);
        EXPECT_EQ(slicer.GetSliceCount(), c.kept) << c.asked;
    }
}

// A deck of the deck manager with a grid on its song; its pads come through the hub.
class SlicerDeckTest : public ::testing::Test {
protected:
    void SetUp() override {
        DestroyUserIOHub();
        SetBeatGridsEnabled(true);
        gDeckManager = mManager = new CDeckManager(2);
        mDeck = std::make_unique<decktest::MemoryDeck>(Engine(), decktest::Bursts(12.0, {0.0, 1.0, 2.0, 3.0}), 44100.0);
        mDeck->song->GetBeatGridHolder().SetGrid(new CBeatGrid(CBeatGrid::kDefaultStepDuration, 0.0, 120.0));
    }
    void TearDown() override {
        mDeck.reset();
        gDeckManager = nullptr;
        delete mManager;
        SetBeatGridsEnabled(false);
        DestroyUserIOHub();
    }
    CTurntableDecoder& Engine() { return *mManager->GetDecoder(0); }
    CSlicer& Slicer() { return Engine().GetSlicer(); }
    static void Pad(int32_t pad, bool pressed) {
        const int32_t id = kSlice1 + pad - 1;
        SendUserIOMessage(id, NewUserIOIntMessage(id, kDefaultDecks, 0, pressed ? 1 : 0, 0), false);
    }
    static void Knob(int32_t id, float v) {
        SendUserIOMessage(id, NewUserIOFloatMessage(id, kDefaultDecks, 0, v), false);
    }
    // The deck's position after each of `blocks` blocks.
    std::vector<double> Positions(int32_t blocks) {
        std::vector<double> positions;
        for (int32_t b = 0; b < blocks; ++b) {
            decktest::RenderFrames(Engine(), 32);
            positions.push_back(Engine().GetPositionSeconds());
        }
        return positions;
    }

    CDeckManager* mManager = nullptr;
    std::unique_ptr<decktest::MemoryDeck> mDeck;
};

TEST_F(SlicerDeckTest, ThePadsAndKnobsOfTheControlSetTheSlicer) {
    Knob(kSliceDomainSize, 0.17f);  // 2^2
    EXPECT_EQ(Slicer().GetSliceCount(), 4);
    Pad(6, true);
    EXPECT_EQ(Slicer().GetHeldSlice(), 1);
    Pad(6, false);
    EXPECT_EQ(Slicer().GetHeldSlice(), -1);
    Knob(kSliceQuantization, 0.1875f);
    EXPECT_EQ(Slicer().GetRepeatLength(), 6);
    Knob(kSliceQuantization, 0.75f);
    EXPECT_EQ(Slicer().GetRepeatLength(), 24);
    SendUserIOIntMessage(kSliceQuantization3, 0, 1, kDefaultDecks);
    EXPECT_EQ(Slicer().GetRepeatLength(), 3);
    SendUserIOIntMessage(kSlicerToggleLooped, 0, 1, kDefaultDecks);
    EXPECT_TRUE(Slicer().IsLooped());
    SendUserIOIntMessage(kSlicerToggleLooped, 0, 0, kDefaultDecks);
    EXPECT_TRUE(Slicer().IsLooped());
}

TEST_F(SlicerDeckTest, HoldingAPadRepeatsItsSliceAndReleasingItReturnsToTheSong) {
    decktest::PlayFrom(Engine(), 0.2);
    Slicer().SetEnabled(true);
    Positions(4);
    ASSERT_TRUE(Slicer().IsSlicing());
    EXPECT_DOUBLE_EQ(Slicer().GetDomainStart(), 0.0);
    EXPECT_NEAR(Slicer().GetDomainEnd(), 4.0, 1e-9);

    // Pad 3 holds slice 2, 1.0 s to 1.5 s; a repeat of 12 steps of a 24th is its first half. The
    // slice starts at the next repeat step, then plays 0.25 s over and over.
    Pad(3, true);
    const std::vector<double> held = Positions(static_cast<int32_t>(2.0 * 44100 / 32));
    size_t first = 0;
    while (first < held.size() && held[first] < 0.99) ++first;
    ASSERT_LT(first, held.size() / 4) << "the slice did not start within a quarter of a second";
    int32_t restarts = 0;
    for (size_t i = first; i < held.size(); ++i) {
        // The slice may start on its onset, a few ms either side.
        EXPECT_GE(held[i], 0.99) << i;
        EXPECT_LE(held[i], 1.26) << i;
        if (i > first && held[i] < held[i - 1]) ++restarts;
    }
    EXPECT_GE(restarts, 6);
    EXPECT_EQ(Slicer().GetPlayingSlice(), 2);
    EXPECT_DOUBLE_EQ(Slicer().GetSliceStart(), 1.0);
    EXPECT_DOUBLE_EQ(Slicer().GetSliceEnd(), 1.5);

    // The song ran on meanwhile: released, the deck plays from where it would have been.
    const double linear = Slicer().GetLinearPosition();
    EXPECT_NEAR(linear, 0.2 + (4 + held.size()) * 32.0 / 44100.0 + 32.0 / 44100.0, 0.01);
    Pad(3, false);
    const std::vector<double> after = Positions(static_cast<int32_t>(0.6 * 44100 / 32));
    EXPECT_NEAR(after.back(), linear + after.size() * 32.0 / 44100.0, 0.01);
}

TEST_F(SlicerDeckTest, WithoutAGridASlicingDeckPlaysTheSameSamplesAsOneWithout) {
    mDeck->song->GetBeatGridHolder().SetGrid(nullptr);
    const std::vector<float> pcm = decktest::Bursts(12.0, {0.0, 1.0, 2.0, 3.0});
    CTurntableDecoder twin;
    decktest::MemoryDeck plain(twin, pcm, 44100.0);
    for (CTurntableDecoder* engine : {&Engine(), &twin}) decktest::PlayFrom(*engine, 0.2);
    Slicer().SetEnabled(true);
    Pad(3, true);
    const std::vector<float> sliced = decktest::RenderFrames(Engine(), 44100);
    const std::vector<float> reference = decktest::RenderFrames(twin, 44100);
    EXPECT_FALSE(Slicer().IsSlicing());
    EXPECT_EQ(sliced, reference);

    // Grids off: the same with a grid.
    SetBeatGridsEnabled(false);
    mDeck->song->GetBeatGridHolder().SetGrid(new CBeatGrid(CBeatGrid::kDefaultStepDuration, 0.0, 120.0));
    EXPECT_EQ(decktest::RenderFrames(Engine(), 4410), decktest::RenderFrames(twin, 4410));
    EXPECT_FALSE(Slicer().IsSlicing());
}

}  // namespace
