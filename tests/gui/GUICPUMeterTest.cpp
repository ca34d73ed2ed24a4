#include "ControlFixture.h"
#include "ElementProbes.h"

#include "gui/Canvas.h"
#include "gui/panels/GUICPUMeter.h"
#include "gui/panels/GUIIndicator.h"
#include "platform/SystemTimes.h"

#include <gtest/gtest.h>

namespace {

constexpr int32_t kLeft = 20;
constexpr int32_t kTop = 10;
constexpr uint32_t kGreen = 0x00D000;
constexpr uint32_t kRed = 0xFF0000;

class GUICPUMeterTest : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        platform::SetSystemTimesForTesting(&source);
        meter.SetBounds(kLeft, kTop, 100, 6);
    }
    void TearDown() override {
        platform::SetSystemTimesForTesting(nullptr);
        ControlFixture::TearDown();
    }
    // One run 51 ms after the last, over 100 ticks of processor time of which `load` were busy.
    void RunAt(float load) {
        const auto busy = static_cast<uint64_t>(load * 100.0f + 0.5f);
        source.times.idle += 100 - busy;
        source.times.kernel += 100 - busy + busy / 2;
        source.times.user += busy - busy / 2;
        gNow += CGUICPUMeter::kSamplePeriodMs;
        ASSERT_GT(meter.GetUrgency(gNow), 0.0f);
        meter.Run();
    }
    // The colour of the bar's middle row at x (from the element's left edge).
    uint32_t BarAt(int32_t x) {
        BeginDrawToTarget();
        meter.Draw();
        EndDrawToTarget();
        return BackBufferPixel(kLeft + x, kTop + 3);
    }
    platform::MemorySystemTimes source;
    CGUICPUMeter meter;
};

TEST_F(GUICPUMeterTest, SamplesAreDueEvery51Ms) {
    RunAt(0.5f);
    EXPECT_EQ(meter.GetUrgency(gNow + 50), 0.0f);
    EXPECT_EQ(meter.GetUrgency(gNow + 51), 1.0f);
}

TEST_F(GUICPUMeterTest, ASteadyLoadSettlesAtItsValue) {
    for (int i = 0; i < 200; ++i) RunAt(0.5f);
    EXPECT_NEAR(meter.mValue, 0.5f, 0.001f);
    // With the 16 samples full, a run moves a tenth of the remaining distance.
    const float before = meter.mValue;
    for (int i = 0; i < 16; ++i) RunAt(1.0f);
    EXPECT_GT(meter.mValue, before);
    const float gap = 1.0f - meter.mValue;
    RunAt(1.0f);
    EXPECT_NEAR(1.0f - meter.mValue, gap * 0.9f, 1e-4f);
}

TEST_F(GUICPUMeterTest, FirstSampleIsZeroAndStalledOrUnreadableTimesAreHandled) {
    source.times = {1000, 5000, 5000};
    EXPECT_EQ(meter.SampleLoad(), 0.0f) << "the first sample has nothing to compare with";
    source.times = {1050, 5100, 5100};  // 150 of 200 ticks busy
    EXPECT_FLOAT_EQ(meter.SampleLoad(), 0.75f);
    EXPECT_FLOAT_EQ(meter.SampleLoad(), 0.75f) << "no processor time passed: the last load repeats";
    source.available = false;
    EXPECT_EQ(meter.SampleLoad(), 0.0f);
    source.available = true;
    source.times = {1050, 5000, 5000};  // counts that went backwards stay within 0..1
    const float load = meter.SampleLoad();
    EXPECT_GE(load, 0.0f);
    EXPECT_LE(load, 1.0f);
}

TEST_F(GUICPUMeterTest, AHighLoadIsGreenTo80PercentAndRedAfter) {
    for (int i = 0; i < 200; ++i) RunAt(0.85f);
    EXPECT_EQ(BarAt(50), kGreen);
    EXPECT_EQ(BarAt(79), kGreen);
    EXPECT_EQ(BarAt(83), kRed);
    EXPECT_EQ(BarAt(96), kRed) << "the red block runs to the end of the bar";
    for (int i = 0; i < 200; ++i) RunAt(0.3f);
    EXPECT_EQ(BarAt(20), kGreen);
    EXPECT_EQ(BarAt(50), CGUITracker::kTrackFill);
}

TEST_F(GUICPUMeterTest, APeakAbove90PercentStaysFiveSeconds) {
    // Still rising, so the last run stamped the peak.
    for (int i = 0; i < 70; ++i) RunAt(0.95f);
    ASSERT_GE(meter.mValue, 0.9f);
    const uint32_t stamped = gNow;
    for (int i = 0; i < 40; ++i) RunAt(0.0f);
    ASSERT_LT(meter.mValue, 0.5f);
    gNow = stamped + CGUITracker::kPeakHoldMs;
    EXPECT_EQ(BarAt(90), kRed) << "the peak is still shown";
    gNow += 1;
    EXPECT_EQ(BarAt(90), CGUITracker::kTrackFill);
}

TEST_F(GUICPUMeterTest, APeakBelow90PercentIsNotHeld) {
    for (int i = 0; i < 200; ++i) RunAt(0.7f);
    for (int i = 0; i < 60; ++i) RunAt(0.0f);
    ASSERT_LT(meter.mValue, 0.2f);
    EXPECT_EQ(BarAt(50), CGUITracker::kTrackFill) << "an old peak below 0.9 was never stamped";
}

class GUIIndicatorTest : public ControlFixture {
protected:
    SolidImage off{6, 4, 0x101010, u"test-indicator-off.png"};
    SolidImage dim{6, 4, 0x606060, u"test-indicator-dim.png"};
    SolidImage on{8, 5, 0xE0E0E0, u"test-indicator-on.png"};
};

TEST_F(GUIIndicatorTest, ShowsTheImageAtItsIndexAndRedrawsOncePerChange) {
    const Attributes attributes{{u"bitmap_list", u"test-indicator-off.png,test-indicator-dim.png,test-indicator-on.png"}};
    CGUIIndicator indicator(attributes.Count(), attributes.names.data(), attributes.values.data());
    ASSERT_EQ(indicator.GetImageCount(), 3);
    EXPECT_EQ(indicator.GetRect().right - indicator.GetRect().left, 6);
    indicator.MoveTo(kLeft, kTop);
    indicator.Tick();
    EXPECT_FALSE(indicator.NeedsRedraw()) << "index 0 is what a fresh indicator counts as drawn";

    indicator.mCurrentIndex = 2;
    indicator.Tick();
    ASSERT_TRUE(indicator.NeedsRedraw());
    BeginDrawToTarget();
    indicator.Draw();
    EndDrawToTarget();
    EXPECT_EQ(BackBufferPixel(kLeft + 7, kTop + 4), 0xE0E0E0u);
    indicator.Tick();
    EXPECT_FALSE(indicator.NeedsRedraw()) << "the drawn index causes no second redraw";

    // A new list replaces the images and takes the size of the one at the current index.
    const Attributes shorter{{u"bitmap_list", u"test-indicator-off.png,no-such-image.png,test-indicator-dim.png"}};
    indicator.ApplyXmlAttributes(shorter.Count(), shorter.names.data(), shorter.values.data());
    EXPECT_EQ(indicator.GetRect().bottom - indicator.GetRect().top, 4);
    indicator.mCurrentIndex = 1;  // an entry without an image draws nothing
    indicator.Tick();
    BeginDrawToTarget();
    indicator.Draw();
    EndDrawToTarget();
    EXPECT_EQ(indicator.mDrawnIndex, 1);
}

}  // namespace

TEST_F(GUICPUMeterTest, TheTimesAreReadOncePerValueShownWhateverTheFrameRate) {
    // Frame periods around and far from the sample period: the meter is asked at every frame and
    // reads the times only in the runs that take a sample.
    for (const uint32_t framePeriod : {1u, 5u, 16u, 17u, 25u, 50u, 51u, 52u, 100u, 250u}) {
        SCOPED_TRACE(framePeriod);
        CGUICPUMeter frameMeter;
        frameMeter.SetBounds(kLeft, kTop, 100, 6);
        source.reads = 0;
        int runs = 0;
        int newValues = 0;
        uint32_t lastRun = gNow;
        for (uint32_t elapsed = 0; elapsed < 3000; elapsed += framePeriod) {
            gNow += framePeriod;
            // Half of the processor time busy.
            source.times.idle += 2 * framePeriod;
            source.times.kernel += 3 * framePeriod;
            source.times.user += framePeriod;
            if (frameMeter.GetUrgency(gNow) <= 0.0f) continue;
            if (runs > 0) {
                EXPECT_GE(gNow - lastRun, CGUICPUMeter::kSamplePeriodMs);
            }
            lastRun = gNow;
            const float before = frameMeter.mValue;
            frameMeter.Run();
            ++runs;
            if (frameMeter.mValue != before) ++newValues;
        }
        EXPECT_EQ(source.reads, static_cast<uint64_t>(runs));
        // Every sample after the first moves the value towards the load.
        EXPECT_EQ(newValues, runs - 1);
        const uint32_t spacing = (CGUICPUMeter::kSamplePeriodMs + framePeriod - 1) / framePeriod * framePeriod;
        EXPECT_NEAR(runs, 3000 / spacing, 1);
    }
}
