// The level meter and the tracker bar drawn into the back buffer: the meter fed by a processing
// node's peaks as the audio thread leaves them, the tracker on the fixture's clock.
#include "ControlFixture.h"

#include "audio/AudioProcessingComponent.h"
#include "gui/deck/GUILevelMeter.h"
#include "gui/deck/GUITracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr uint32_t kLit = 0x00E000;
constexpr uint32_t kUnlit = 0x300000;
constexpr int32_t kLeft = 20;
constexpr int32_t kTop = 10;

// LED images of one colour each, 9 x 24 (three frames of 8 rows) as the built-in ones.
struct LedImages {
    SolidImage unlit{9, 24, kUnlit, u"gLevel_LED_OFF.png"};
    SolidImage lit{9, 24, kLit, u"gLevel_LED_ON.png"};
};

// A block whose loudest sample on each side is at the given level in dB (a hair above, so that a
// level on a segment boundary lands on it); -10000 for a silent side.
std::vector<float> BlockAt(float leftDb, float rightDb) {
    const auto amplitude = [](float db) { return db <= -9999.0f ? 0.0f : 1.0001f * std::pow(10.0f, db / 20.0f); };
    std::vector<float> block(2 * 64, 0.0f);
    block[10] = amplitude(leftDb);
    block[21] = -amplitude(rightDb);
    return block;
}

class GUILevelMeterTest : public ControlFixture {
protected:
    // A vertical meter of `segments` segments at (kLeft, kTop), bound to the node.
    std::unique_ptr<CGUILevelMeter> MakeMeter(const Attributes& attributes, int32_t segments) {
        auto meter = std::make_unique<CGUILevelMeter>(attributes.Count(), attributes.names.data(),
                                                      attributes.values.data());
        meter->MoveTo(kLeft, kTop);
        meter->SetSize(meter->IsStereo() ? 18 : 9, 8 * segments);
        meter->SetSources(&node, nullptr, nullptr);
        meter->Tick();  // the first read switches the node's metering on
        return meter;
    }
    // The audio thread's block, then the GUI's tick and drawing.
    void Feed(CGUILevelMeter& meter, float leftDb, float rightDb) {
        std::vector<float> block = BlockAt(leftDb, rightDb);
        node.RunAndMeter(block.data(), 64);
        meter.Tick();
        BeginDrawToTarget();
        meter.Draw();
        EndDrawToTarget();
    }
    // The lit segments of the column whose left edge is x, counted from the bottom.
    static int32_t LitSegments(const CGUILevelMeter& meter, int32_t x) {
        const CBigRect r = meter.GetRect();
        int32_t lit = 0;
        for (int32_t i = 0; i < meter.GetSegments(); ++i) lit += BackBufferPixel(x + 4, r.bottom - 8 * i - 4) == kLit;
        return lit;
    }

    LedImages images;
    CAudioProcessingComponent node;
};

}  // namespace

TEST_F(GUILevelMeterTest, APeakLightsItsShareOfTheSegmentsOverThirtyDecibels) {
    // Range top 0, offset 30: -30 dB or less lights nothing, 0 dB or more everything.
    struct Case {
        float db;
        int32_t lit;
    };
    const Case cases[] = {{-15.0f, 5}, {-30.0f, 0}, {-45.0f, 0}, {0.0f, 10}, {4.0f, 10}, {-27.0f, 1}, {-10000.0f, 0}};
    auto meter = MakeMeter(Attributes{{u"draw_bars", u"true"}}, 10);
    ASSERT_EQ(meter->GetSegments(), 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        Feed(*meter, c.db, c.db);
        EXPECT_EQ(meter->GetLeftLevel(), c.lit);
        EXPECT_EQ(LitSegments(*meter, kLeft), c.lit);
    }
}

TEST_F(GUILevelMeterTest, AStereoMeterShowsEachSideInItsOwnColumn) {
    auto meter = MakeMeter(Attributes{{u"draw_bars", u"true"}, {u"stereo", u"true"}}, 10);
    Feed(*meter, -15.0f, -3.0f);
    EXPECT_EQ(LitSegments(*meter, kLeft), 5);
    EXPECT_EQ(LitSegments(*meter, kLeft + 9), 9);
    // Nothing new since the last tick: the meter stays where it is.
    meter->Tick();
    EXPECT_EQ(meter->GetRightLevel(), 9);
}

TEST_F(GUILevelMeterTest, ThePlainStyleShowsTheLevelAsAGreenBarFromTheBottom) {
    auto meter = MakeMeter(Attributes{{u"stereo", u"true"}}, 10);  // 80 pixels high
    Feed(*meter, -15.0f, -21.0f);
    const CBigRect r = meter->GetRect();
    // The louder side, half of the range: 40 of 80 rows.
    EXPECT_EQ(BackBufferPixel(kLeft + 4, r.bottom - 1), 0x00CC00u);
    EXPECT_EQ(BackBufferPixel(kLeft + 4, r.bottom - 40), 0x00CC00u);
    EXPECT_EQ(BackBufferPixel(kLeft + 4, r.bottom - 41), 0x000000u);
    Feed(*meter, -10000.0f, -10000.0f);
    EXPECT_EQ(BackBufferPixel(kLeft + 4, r.bottom - 1), 0x000000u) << "silence empties the bar";
}

TEST_F(GUILevelMeterTest, MidiOutputsShowTheLevelsScaledOrOneLedPerIndex) {
    // MIDI range 8 over 8 segments; the right side at -20 dB is at level 2.
    auto meter = MakeMeter(Attributes{{u"draw_bars", u"true"}, {u"stereo", u"true"}, {u"size", u"8"}}, 8);
    ASSERT_EQ(meter->mMidiRange, 8);
    Feed(*meter, -10000.0f, -20.0f);
    ASSERT_EQ(meter->GetRightLevel(), 2);
    struct Case {
        int32_t index, count;
        uint8_t value;
    };
    const Case cases[] = {{5, 8, 127}, {4, 8, 127}, {6, 8, 0}, {7, 8, 0}, {1, 8, 0}, {1, 2, 2}, {0, 2, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(meter->GetMIDIOutputValue(c.index, c.count), c.value) << c.index << " of " << c.count;
}

TEST_F(GUILevelMeterTest, AMeterWhoseSourcesWereClearedDropsToNothingAndStaysThere) {
    auto meter = MakeMeter(Attributes{{u"draw_bars", u"true"}}, 10);
    Feed(*meter, -3.0f, -3.0f);
    ASSERT_EQ(meter->GetLeftLevel(), 9);
    meter->SetSources(nullptr, nullptr, nullptr);
    meter->Tick();
    EXPECT_EQ(meter->GetLeftLevel(), 0);
    EXPECT_EQ(meter->GetRightLevel(), 0);
    meter->SetNeedsRedraw(false);
    meter->Tick();
    EXPECT_FALSE(meter->NeedsRedraw());
}

namespace {

constexpr uint32_t kZone = 0x20A040;

class GUITrackerTest : public ControlFixture {
protected:
    GUITrackerTest() {
        tracker.SetBounds(kLeft, kTop, 100, 6);
        tracker.SetZone(0, kZone, 0.0f, true);
    }
    // The right edge of the zone colour on the tracker's middle row (its left edge when none).
    int32_t BarEnd() {
        BeginDrawToTarget();
        tracker.Draw();
        EndDrawToTarget();
        int32_t x = kLeft;
        while (x < kLeft + 100 && BackBufferPixel(x, kTop + 3) == kZone) ++x;
        return x;
    }
    CGUITracker tracker;
};

}  // namespace

TEST_F(GUITrackerTest, AClippingZoneEndsAtTheValueTwoPixelsIn) {
    tracker.mValue = 0.5f;
    EXPECT_EQ(BarEnd(), kLeft + 52);
    EXPECT_EQ(BackBufferPixel(kLeft + 52, kTop + 3), CGUITracker::kTrackFill);
    tracker.mValue = 1.0f;  // held three pixels short of the right edge
    EXPECT_EQ(BarEnd(), kLeft + 99);
}

TEST_F(GUITrackerTest, ZonesTakeTheirOwnColoursAboveTheirLowerBounds) {
    tracker.mZoneCount = 2;
    tracker.SetZone(0, kZone, 0.0f, false);
    tracker.SetZone(1, 0xE02020, 0.8f, true);
    tracker.mValue = 0.5f;  // the first zone does not clip: it runs to the second's bound
    EXPECT_EQ(BarEnd(), kLeft + 82);
    EXPECT_EQ(BackBufferPixel(kLeft + 82, kTop + 3), CGUITracker::kTrackFill);
    tracker.mValue = 0.9f;
    EXPECT_EQ(BarEnd(), kLeft + 82);
    EXPECT_EQ(BackBufferPixel(kLeft + 91, kTop + 3), 0xE02020u);
    EXPECT_EQ(BackBufferPixel(kLeft + 92, kTop + 3), CGUITracker::kTrackFill);
}

TEST_F(GUITrackerTest, APeakIsHeldForFiveSecondsThenDropped) {
    tracker.mValue = 0.2f;
    tracker.SetPeak(0.8f);
    gNow += 5000;
    EXPECT_EQ(BarEnd(), kLeft + 82) << "the held peak is shown";
    gNow += 1;
    EXPECT_EQ(BarEnd(), kLeft + 22) << "5001 ms on, the peak is gone";
    EXPECT_EQ(tracker.mPeak, -1.0f);
}
