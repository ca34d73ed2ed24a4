// The auto-loop panels of decks A and B in the program's own window: the central controller makes
// them on the built-in layout, the DJ clicks the row's buttons where the layout put them, and the
// deck renders block by block as the audio thread does. Deck A holds a 40-second song at 120 BPM;
// deck B is empty unless a test loads it.
#include "MessageIds.h"
#include "../support/DeckTestSupport.h"
#include "../support/TestFiles.h"
#include "ScratchRig.h"
#include "control/MouseRouting.h"
#include "core/Task.h"
#include "deck/AutoLoopManager.h"
#include "gui/Canvas.h"
#include "gui/CanvasDraw.h"
#include "gui/ColorManager.h"
#include "gui/GUIBitmap.h"
#include "gui/deck/GUIAutoLoopManager.h"
#include "gui/panels/GUIKnob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kBeatMs = 500.0;

// The length buttons' names, index 0 (1/32 beat) to 10 (32 beats).
const char16_t* const kLengthNames[] = {u"ThirtyTwoth", u"Sixteenth", u"Eighth", u"Fourth", u"Half",      u"One",
                                        u"Two",         u"Four",      u"Eight",  u"Sixteen", u"ThirtyTwo"};

class AutoLoopPanelTest : public ScratchRig {
protected:
    AutoLoopPanelTest() : ScratchRig(BuiltInLayout{}) {}

    void SetUp() override {
        ScratchRig::SetUp();
        // The containers lay themselves out at the next ticks.
        for (int32_t i = 0; i < 3; ++i) DispatchPostedMessages();
        Load(0, 60000.0 / kBeatMs);
    }
    void TearDown() override {
        ScratchRig::TearDown();
        for (CSongInfo* song : mMemorySongs) song->Release();
    }

    void Load(int32_t deck, double bpm) {
        auto* song = new decktest::CLoadableMemorySong(std::vector<float>(2 * 40 * 44100, 0.0f), 44100.0);
        song->mTempo = bpm;
        song->mBpmKnown = bpm > 0.0;
        song->AddRef();
        mMemorySongs.push_back(song);
        gDeckManager->LoadSong(deck, song, nullptr, true, nullptr);
        ASSERT_EQ(gDeckManager->GetSong(deck), song);
        Settle();
    }
    // What the next ticks deliver: the panel's update, the containers' layout.
    static void Settle() {
        for (int32_t i = 0; i < 3; ++i) DispatchPostedMessages();
    }

    static std::u16string Letter(int32_t deck) { return deck == 0 ? u" A" : u" B"; }
    CGUIButton* LengthButton(int32_t index, int32_t deck = 0) {
        return Button(u"Auto Loop " + std::u16string(kLengthNames[index]) + u" Button" + Letter(deck));
    }
    static bool Shown(CGUIElement* element) {
        return element && element->IsVisible() && element->TakesUpSpace() && element->mRect.right > element->mRect.left;
    }
    // The indices of the length buttons shown, left to right.
    std::vector<int32_t> ShownLengths(int32_t deck = 0) {
        std::vector<int32_t> shown;
        int32_t lastLeft = -1;
        for (int32_t i = 0; i < CGUIAutoLoopManager::kLengthCount; ++i) {
            CGUIButton* button = LengthButton(i, deck);
            if (!Shown(button)) continue;
            EXPECT_GT(button->mRect.left, lastLeft) << "out of order at " << i;
            lastLeft = button->mRect.left;
            shown.push_back(i);
        }
        return shown;
    }

    // A press and release at the middle of the element, as the window delivers them.
    static void Press(CGUIElement* element) {
        ASSERT_NE(element, nullptr);
        HandleMouseDown((element->mRect.left + element->mRect.right) / 2, (element->mRect.top + element->mRect.bottom) / 2,
                        0);
    }
    static void Release(CGUIElement* element) {
        HandleMouseUp((element->mRect.left + element->mRect.right) / 2, (element->mRect.top + element->mRect.bottom) / 2);
    }
    static void Click(CGUIElement* element) {
        Press(element);
        Release(element);
        Settle();
    }

    void PlayFrom(double seconds, int32_t deck = 0) {
        Engine(deck).SetPlaying(false, false, true);
        Engine(deck).SeekSeconds(seconds, false, false);
        Engine(deck).SetPlaying(true, false, true);
        Render(1, deck);
    }
    void Render(int32_t blocks, int32_t deck = 0) { decktest::RenderBlocks(Engine(deck), blocks); }
    // Renders a block, and more while the loop is not `beats` long: a loop whose points snap waits
    // for a block at which the deck's reader does not hold the decoded buffer.
    void RenderUntilLoop(double beats, int32_t deck = 0) {
        testfiles::WaitUntil([&] {
            Render(1, deck);
            return std::fabs(LoopBeats(deck) - beats) < 1e-6;
        });
    }
    // The deck's loop in beats; 0 while no loop runs.
    double LoopBeats(int32_t deck = 0) {
        CTurntableDecoder& engine = Engine(deck);
        return engine.IsLoopActive() ? (engine.GetLoopOutMs() - engine.GetLoopInMs()) / kBeatMs : 0.0;
    }
    CAutoLoopManager& Lengths(int32_t deck = 0) { return *gDeckManager->GetAutoLoopManager(deck); }

    std::vector<CSongInfo*> mMemorySongs;
};

// The window of five starts at 1/8 beat: 1/8, 1/4, 1/2, 1 and 2 are shown in order, and the arrows
// slide it one length at a time up to 2..32 and back, never down to 1/32 or 1/16; each arrow is
// disabled at its end, where pressing it changes nothing.
TEST_F(AutoLoopPanelTest, TheWindowOfFiveLengthsSlidesBetweenAnEighthAndThirtyTwoBeats) {
    CGUIButton* left = Button(u"Auto Loop Left Button A");
    CGUIButton* right = Button(u"Auto Loop Right Button A");
    ASSERT_TRUE(left && right);
    EXPECT_EQ(ShownLengths(), (std::vector<int32_t>{2, 3, 4, 5, 6}));
    EXPECT_TRUE(left->IsDisabled());
    EXPECT_FALSE(right->IsDisabled());

    for (int32_t start = 3; start <= 7; ++start) {
        Click(right);
        const int32_t expected = std::min(start, CGUIAutoLoopManager::kLastWindowStart);
        EXPECT_EQ(ShownLengths(), (std::vector<int32_t>{expected, expected + 1, expected + 2, expected + 3, expected + 4}))
            << "after " << start - 2 << " presses";
    }
    EXPECT_TRUE(right->IsDisabled());
    EXPECT_FALSE(left->IsDisabled());
    for (int32_t press = 0; press < 6; ++press) {
        Click(left);
        const std::vector<int32_t> shown = ShownLengths();
        ASSERT_FALSE(shown.empty());
        EXPECT_GE(shown.front(), CGUIAutoLoopManager::kFirstWindowStart);
    }
    EXPECT_EQ(ShownLengths(), (std::vector<int32_t>{2, 3, 4, 5, 6}));
    EXPECT_TRUE(left->IsDisabled());

    // Deck B's row has its own window.
    Load(1, 128.0);
    Click(Button(u"Auto Loop Right Button B"));
    EXPECT_EQ(ShownLengths(1), (std::vector<int32_t>{3, 4, 5, 6, 7}));
    EXPECT_EQ(ShownLengths(0), (std::vector<int32_t>{2, 3, 4, 5, 6}));
}

// A length button starts a loop of its length and lights alone; the lit button pressed again while
// its loop runs ends the loop. The on/off button ends and restarts the loop at the same length.
TEST_F(AutoLoopPanelTest, ALengthButtonLoopsItsLengthAndPressedAgainExitsTheLoop) {
    PlayFrom(5.0);
    Click(Button(u"Auto Loop Right Button A"));  // 1/4 .. 4 beats
    CGUIButton* four = LengthButton(7);
    ASSERT_TRUE(Shown(four));
    Click(four);
    RenderUntilLoop(4.0);
    Settle();
    EXPECT_NEAR(LoopBeats(), 4.0, 1e-6);
    EXPECT_TRUE(four->IsOn());
    EXPECT_FALSE(LengthButton(6)->IsOn());
    EXPECT_TRUE(Button(u"Auto Loop Button A")->IsOn());

    Click(four);
    Render(1);
    EXPECT_FALSE(Engine(0).IsLoopActive());
    EXPECT_FALSE(four->IsOn());
    EXPECT_FALSE(Button(u"Auto Loop Button A")->IsOn());

    Click(Button(u"Auto Loop Button A"));
    RenderUntilLoop(4.0);
    Settle();
    EXPECT_NEAR(LoopBeats(), 4.0, 1e-6);
    Click(Button(u"Auto Loop Button A"));
    Render(1);
    EXPECT_FALSE(Engine(0).IsLoopActive());
}

// The knob's scaled value v chooses 2^ceil(v) / 32 beats: 5.5 gives 2 beats, and a running loop is
// set again at once. The window follows a length beyond it.
TEST_F(AutoLoopPanelTest, TheSelectionKnobAtFiveAndAHalfChoosesTwoBeatsAndTheWindowFollows) {
    struct Case {
        float value;
        double beats;
    };
    for (const Case& c : {Case{-1.0f, 1.0 / 32.0}, Case{0.0f, 1.0 / 32.0}, Case{0.5f, 1.0 / 16.0}, Case{5.0f, 1.0},
                          Case{5.5f, 2.0}, Case{9.5f, 32.0}, Case{10.0f, 32.0}, Case{12.0f, 32.0}})
        EXPECT_EQ(CGUIAutoLoopManager::LengthForKnobValue(c.value), c.beats) << c.value;

    auto* knob = Find<CGUIKnob>(u"AutoLoopSelect Knob A");
    ASSERT_NE(knob, nullptr);
    PlayFrom(5.0);
    Click(LengthButton(5));  // 1 beat
    RenderUntilLoop(1.0);
    ASSERT_NEAR(LoopBeats(), 1.0, 1e-6);

    knob->SetScaledValue(5.5f);
    BroadcastMessage(kAutoLoopSelectKnobA, 0, reinterpret_cast<intptr_t>(knob));
    RenderUntilLoop(2.0);
    Settle();
    EXPECT_EQ(Lengths().mLength, 2.0);
    EXPECT_NEAR(LoopBeats(), 2.0, 1e-6);
    EXPECT_TRUE(LengthButton(6)->IsOn());

    knob->SetScaledValue(9.0f);  // 16 beats: the window moves up to show it last
    BroadcastMessage(kAutoLoopSelectKnobA, 0, reinterpret_cast<intptr_t>(knob));
    Settle();
    EXPECT_EQ(Lengths().mLength, 16.0);
    EXPECT_EQ(ShownLengths(), (std::vector<int32_t>{5, 6, 7, 8, 9}));
}

// Without a song, or with a song whose BPM is 0, every button of the panel is disabled and a click
// on a length starts nothing; a BPM arriving enables them again.
TEST_F(AutoLoopPanelTest, NoSongOrNoBpmDisablesEveryButtonOfThePanel) {
    auto panelButtons = [&](int32_t deck) {
        std::vector<CGUIButton*> buttons;
        for (int32_t i = 0; i < CGUIAutoLoopManager::kLengthCount; ++i) buttons.push_back(LengthButton(i, deck));
        for (const char16_t* stem : {u"Auto Loop Left Button", u"Auto Loop Right Button", u"Save Loop Button",
                                     u"Loop Roll Button"})
            buttons.push_back(Button(stem + Letter(deck)));
        return buttons;
    };
    auto disabledCount = [&](int32_t deck) {
        int32_t count = 0;
        for (CGUIButton* button : panelButtons(deck)) count += button && button->IsDisabled() ? 1 : 0;
        return count;
    };
    const int32_t all = CGUIAutoLoopManager::kLengthCount + 4;
    EXPECT_EQ(disabledCount(1), all) << "deck B has no song";
    EXPECT_EQ(disabledCount(0), 1) << "deck A: only the left arrow at its end";

    CSongInfo* song = gDeckManager->GetSong(0);
    song->mTempo = 0.0;
    BroadcastMessage(kChangedSongBpm, reinterpret_cast<intptr_t>(song));
    EXPECT_EQ(disabledCount(0), all);
    PlayFrom(5.0);
    Click(LengthButton(5));
    Render(1);
    EXPECT_FALSE(Engine(0).IsLoopActive());

    song->mTempo = 120.0;
    BroadcastMessage(kChangedSongBpm, reinterpret_cast<intptr_t>(song));
    EXPECT_EQ(disabledCount(0), 1);
    Load(1, 128.0);
    EXPECT_EQ(disabledCount(1), 1);
}

// In roll mode the held lengths stack: 1/4 held with the mouse, 1/2 pressed on a controller loops
// half a beat, and letting 1/2 go returns the loop to a quarter.
TEST_F(AutoLoopPanelTest, InRollModeReleasingAHalfWhileAQuarterIsHeldReturnsToTheQuarter) {
    CGUIButton* roll = Button(u"Loop Roll Button A");
    ASSERT_NE(roll, nullptr);
    roll->SetOnAndBroadcast(true);
    ASSERT_TRUE(Lengths().mRollMode);

    PlayFrom(5.0);
    CGUIButton* quarter = LengthButton(3);
    CGUIButton* half = LengthButton(4);
    Press(quarter);
    RenderUntilLoop(0.25);
    EXPECT_NEAR(LoopBeats(), 0.25, 1e-6);

    half->OnMidiValue(1.0f, 0, nullptr);
    Settle();
    RenderUntilLoop(0.5);
    EXPECT_NEAR(LoopBeats(), 0.5, 1e-6);

    half->OnMidiValue(0.0f, 0, nullptr);
    Settle();
    RenderUntilLoop(0.25);
    EXPECT_NEAR(LoopBeats(), 0.25, 1e-6);
    EXPECT_EQ(Lengths().mLength, 0.25);

    Release(quarter);
    Settle();
    RenderUntilLoop(0.25);
    EXPECT_NEAR(LoopBeats(), 0.25, 1e-6) << "the last length let go keeps looping without Ctrl";
}

// The frame round each shown length button is drawn on the back buffer by the frame tick's task,
// which looks at the pixels first and draws only what is not shown: a frame another drawing covered
// must come back at the next tick, and the frames of the shown buttons must all be there. Elements
// draw in two ways, through the back buffer's context and straight into the pixels it hands them,
// and ticks in which nothing drew come between (the task looks again only after a drawing).
TEST_F(AutoLoopPanelTest, TheFramesRoundTheLengthsComeBackAfterADrawingCoversThem) {
    ASSERT_NE(gBackBuffer, nullptr);
    ASSERT_NE(gBackBuffer->mPixels, nullptr);
    uint8_t bytes[3];
    ColorToRgbBytes(GetThemeColor(kRGBBackground), bytes);
    const uint32_t frame = uint32_t(bytes[0]) << 16 | uint32_t(bytes[1]) << 8 | bytes[2];
    const auto drawInContext = [](int32_t x, int32_t y, uint32_t rgb) {
        ASSERT_NE(BeginDrawToTarget(), nullptr);
        FillRectWithColour(CBigRect(y, y + 1, x, x + 1), rgb);
        EndDrawToTarget();
    };
    const auto drawIntoPixels = [](int32_t x, int32_t y, uint32_t rgb) {
        CGUIElement element;
        element.mRect = CBigRect(y, y + 1, x, x + 1);
        uint32_t* pixels = nullptr;
        int32_t stride = 0;
        ASSERT_TRUE(element.GetPixelBuffer(pixels, stride));
        pixels[0] = rgb;
    };
    const std::pair<const char*, std::function<void(int32_t, int32_t, uint32_t)>> covers[] = {
        {"context", drawInContext}, {"pixels", drawIntoPixels}};
    gTaskScheduler.Tick();
    const std::vector<int32_t> shown = ShownLengths();
    ASSERT_FALSE(shown.empty());
    for (const auto& [how, put] : covers) {
        for (int32_t index : shown) {
            const CBigRect r = LengthButton(index)->mRect;
            // A pixel of each side and a corner of the ring, covered, then the next tick.
            const std::pair<int32_t, int32_t> points[] = {{r.left - 1, r.top - 1},
                                                          {(r.left + r.right) / 2, r.top - 1},
                                                          {(r.left + r.right) / 2, r.bottom},
                                                          {r.left - 1, (r.top + r.bottom) / 2},
                                                          {r.right, (r.top + r.bottom) / 2}};
            for (const auto& [x, y] : points) {
                EXPECT_EQ(CanvasPixel(x, y), frame) << how << ", button " << index << " at " << x << "," << y;
                gTaskScheduler.Tick();
                put(x, y, frame ^ 0xFFFFFFu);
                gTaskScheduler.Tick();
                EXPECT_EQ(CanvasPixel(x, y), frame)
                    << how << ", button " << index << " at " << x << "," << y << " after a cover";
            }
        }
    }
}

}  // namespace
