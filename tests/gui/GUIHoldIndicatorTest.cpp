// The dropout indicator on the in-memory window's back buffer, with a fake clock: the dot's colour
// through the hold and the fade, an event while lit that does not restart the period, masked events
// that show only on the set-up screen, the message beside a lit dot, the disc's edge, counts that
// several threads add to at once, and the totals appended to the data folder's log at the end.
#include "../support/BareLayout.h"
#include "../support/DataFolderScope.h"
#include "CanvasFixture.h"
#include "ColorManagerState.h"
#include "ControlFixture.h"

#include "MessageIds.h"
#include "core/TextUtils.h"
#include "gui/ColorManager.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUIHoldIndicator.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

uint32_t gNow = 0;
uint32_t FakeClock() { return gNow; }

constexpr uint32_t kRed = 0xFF0000;
constexpr uint32_t kOrange = 0xCC8800;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kSurroundings = 0x202428;  // kRGBBackground in these tests

class GUIHoldIndicatorTest : public CanvasFixture {
protected:
    static constexpr int32_t kLeft = 20;
    static constexpr int32_t kTop = 30;
    static constexpr int32_t kSize = 12;

    void SetUp() override {
        CanvasFixture::SetUp();
        gNow = 50000;
        platform::SetMillisecondClockForTesting(&FakeClock);
    }
    void TearDown() override {
        platform::SetMillisecondClockForTesting(nullptr);
        CanvasFixture::TearDown();
    }

    static std::unique_ptr<CGUIHoldIndicator> Indicator(int32_t width = kSize) {
        auto indicator = std::make_unique<CGUIHoldIndicator>();
        indicator->SetName(u"USB Dropout Indicator");
        indicator->SetBounds(kLeft, kTop, width, kSize);
        return indicator;
    }
    // The GUI thread's look at `ms` from now: the state moves on, then the element draws.
    static void LookAt(CGUIHoldIndicator& indicator, uint32_t ms) {
        gNow = ms;
        indicator.GetUrgency(gNow);
        BeginDrawToTarget();
        indicator.Draw();
        EndDrawToTarget();
    }
    static uint32_t Centre() { return CanvasPixel(kLeft + kSize / 2, kTop + kSize / 2); }

    ColorManagerState mColours;
    ThemeColorOverride mBackground{kRGBBackground, kSurroundings, kSurroundings};
};

// --- The hold and the fade -----------------------------------------------------------------------

// One unmasked event, then a second 300 ms later: red for the first period, orange from one second
// after the FIRST event (a lit dot's period is not restarted), a fading dot in the last period and
// nothing once the state is back at 0.
TEST_F(GUIHoldIndicatorTest, AnUnmaskedEventShowsRedThenOrangeThenFades) {
    auto indicator = Indicator();
    const uint32_t t0 = 50000;
    indicator->SignalUnmasked();
    LookAt(*indicator, t0);

    struct Step {
        uint32_t after;  // ms after the first event
        bool secondEvent;
        int32_t state;
        bool shown;
        uint32_t colour;  // at the dot's centre
    };
    const Step steps[] = {
        {0, false, 5, true, kRed},
        {300, true, 5, true, kRed},
        {999, false, 5, true, kRed},
        {1001, false, 4, true, kOrange},
        {2500, false, 3, true, kOrange},
        {3001, false, 2, true, kOrange},
        {4001, false, 1, true, 0},  // fading: checked below
        {4300, false, 1, false, kSurroundings},
        {5001, false, 0, false, kSurroundings},
    };
    for (const Step& step : steps) {
        if (step.secondEvent) indicator->SignalUnmasked();
        LookAt(*indicator, t0 + step.after);
        SCOPED_TRACE(step.after);
        EXPECT_EQ(indicator->GetState(), step.state);
        EXPECT_EQ(indicator->IsDotShown(), step.shown);
        if (step.colour) {
            EXPECT_EQ(Centre(), step.colour);
        }
        if (step.state == 1 && step.shown) {
            // The first frame of the last period: a little toward the idle colour (black), still lit.
            EXPECT_EQ(Centre(), indicator->GetCurrentColour());
            EXPECT_GT(Centre() >> 16, 180u);
        }
    }
    EXPECT_EQ(indicator->GetUnmaskedCount(), 2);
    EXPECT_EQ(indicator->GetMaskedCount(), 0);

    // A new event after the fade lights the dot red again, from a new period.
    indicator->SignalUnmasked();
    LookAt(*indicator, t0 + 9000);
    EXPECT_EQ(indicator->GetState(), 5);
    EXPECT_EQ(Centre(), kRed);
    LookAt(*indicator, t0 + 10001);
    EXPECT_EQ(Centre(), kOrange);
}

// A masked event always counts; it lights the dot (green) only while the set-up screen shows.
TEST_F(GUIHoldIndicatorTest, AMaskedEventShowsGreenOnlyOnTheSetupScreen) {
    gLayoutManager = new CGUILayoutManager(CBigRect(0, kHeight, 0, kWidth), kBareLayout);
    auto indicator = Indicator();
    gLayoutManager->OnMessage(kMainScreen, 1, 0);
    indicator->SignalMasked();
    LookAt(*indicator, 50000);
    EXPECT_EQ(indicator->GetMaskedCount(), 1);
    EXPECT_EQ(indicator->GetState(), 0);
    EXPECT_EQ(Centre(), kSurroundings);

    gLayoutManager->OnMessage(kSetupScreen, 1, 0);
    indicator->SignalMasked();
    LookAt(*indicator, 50100);
    EXPECT_EQ(indicator->GetMaskedCount(), 2);
    EXPECT_EQ(indicator->GetState(), 5);
    EXPECT_EQ(Centre(), kGreen);
    // An unmasked event wins over the masked kind.
    indicator->SignalMasked();
    indicator->SignalUnmasked();
    LookAt(*indicator, 50200);
    EXPECT_EQ(Centre(), kRed);
    indicator.reset();
    delete gLayoutManager;
    gLayoutManager = nullptr;
}

// Placed by `indicator_size` alone the element stands at (0, 0): its task is not due until the
// layout moves it, though an event is taken.
TEST_F(GUIHoldIndicatorTest, AnIndicatorNotYetPlacedIsNotDue) {
    const std::u16string_view names[] = {u"id", u"indicator_size"};
    const std::u16string_view values[] = {u"MIDI Dropout Indicator", u"14"};
    CGUIHoldIndicator indicator(2, names, values);
    const CBigRect r = indicator.GetRect();
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, 14);
    EXPECT_EQ(r.bottom, 14);
    indicator.SignalUnmasked();
    EXPECT_EQ(indicator.GetUrgency(gNow), -10.0f);
    EXPECT_EQ(indicator.GetState(), 5);
    indicator.MoveTo(kLeft, kTop);
    indicator.SetVisible(true);
    EXPECT_GT(indicator.GetUrgency(gNow + 20), 0.0f);
}

// --- The picture ---------------------------------------------------------------------------------

// The message stands right of the dot while the dot is lit, and not at all while it is idle.
TEST_F(GUIHoldIndicatorTest, TheMessageIsDrawnOnlyWhileTheDotIsLit) {
    auto indicator = Indicator(100);
    indicator->SetMessage(u"Dropout");
    EXPECT_GT(indicator->GetRect().right - indicator->GetRect().left, kSize + 8);
    const CBigRect r = indicator->GetRect();
    const auto textPixels = [&] {
        int32_t count = 0;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left + kSize + 8; x < r.right; ++x) count += CanvasPixel(x, y) != kSurroundings;
        return count;
    };
    LookAt(*indicator, 50000);
    EXPECT_EQ(textPixels(), 0);
    indicator->SignalUnmasked();
    LookAt(*indicator, 50010);
    EXPECT_GT(textPixels(), 10);
    LookAt(*indicator, 56000);
    EXPECT_EQ(textPixels(), 0);

    // A new message replaces the old one's room; none takes it away.
    const int32_t right = indicator->GetRect().right;
    indicator->SetMessage(nullptr);
    EXPECT_LT(indicator->GetRect().right, right);
    EXPECT_TRUE(indicator->GetMessage().empty());
}

// A lit dot is a disc: its corners show the surroundings, its centre the full colour, and its edge
// pixels lie between the two.
TEST_F(GUIHoldIndicatorTest, TheDotIsADiscWithASoftEdge) {
    auto indicator = Indicator();
    indicator->SignalUnmasked();
    LookAt(*indicator, 50000);
    EXPECT_EQ(CanvasPixel(kLeft, kTop), kSurroundings);
    EXPECT_EQ(CanvasPixel(kLeft + kSize - 1, kTop + kSize - 1), kSurroundings);
    EXPECT_EQ(Centre(), kRed);
    // Along the middle row from the left edge: surroundings or a blend, then the full red inside.
    const uint32_t edge = CanvasPixel(kLeft, kTop + kSize / 2);
    EXPECT_GT(edge >> 16, kSurroundings >> 16);
    EXPECT_LT(edge >> 16, 0xFFu);
    EXPECT_EQ(CanvasPixel(kLeft + 2, kTop + kSize / 2), kRed);

    // The disc of a 4 x 4 square by itself: the corners go, the middle four stay.
    uint32_t square[16];
    std::fill(std::begin(square), std::end(square), 0xFFFF0000u);
    CGUIHoldIndicator::ShapeDisc(square, 4, 4, 0x000000);
    EXPECT_EQ(square[0] & 0xFFFFFF, 0u);
    EXPECT_EQ(square[5] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(square[10] & 0xFFFFFF, 0xFF0000u);
}

// --- Counting ------------------------------------------------------------------------------------

// Events signalled from several threads at once are all counted; an engine counter that is watched
// adds what it counted since the watch began.
TEST_F(GUIHoldIndicatorTest, NoEventIsLostWhenThreadsSignalAtOnce) {
    auto indicator = Indicator();
    std::atomic<int32_t> engine{7};
    indicator->WatchUnmaskedCount(&engine);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20000; ++i) {
                if (t == 0)
                    engine.fetch_add(1, std::memory_order_relaxed);
                else if (t == 1)
                    indicator->SignalMasked();
                else
                    indicator->SignalUnmasked();
            }
        });
    for (std::thread& thread : threads) thread.join();
    indicator->GetUrgency(gNow);
    EXPECT_EQ(indicator->GetUnmaskedCount(), 3 * 20000);
    EXPECT_EQ(indicator->GetMaskedCount(), 20000);
    EXPECT_EQ(indicator->GetState(), 5);
}

}  // namespace

// The totals go to "DropoutCount.log" in the data folder when the element goes.
using HoldIndicatorLogTest = DataFolderScope;

TEST_F(HoldIndicatorLogTest, ThreeUnmaskedDropoutsAreWrittenWhenTheIndicatorGoes) {
    {
        CGUIHoldIndicator indicator;
        indicator.SetName(u"Callback Dropout Indicator");
        for (int i = 0; i < 3; ++i) indicator.SignalUnmasked();
    }
    std::ifstream in(dataFolder + "/DropoutCount.log");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "Callback Dropout Indicator\nTotal Unmasked Dropouts: 3\nTotal Masked Dropouts: 0\n");
}
