#include "../support/BusSpy.h"
#include "ControlFixture.h"

#include "MessageIds.h"
#include "controllers/MIDIInputEvent.h"
#include "core/MessageBus.h"
#include "core/Task.h"
#include "core/TextUtils.h"
#include "gui/ColorManager.h"
#include "gui/GUISlider.h"
#include "gui/InputState.h"
#include "platform/Threads.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kBackground = 0x00303030;
constexpr uint32_t kThumb = 0x00FF0000;

// What the slider's event carries: the value read during the call (NaN for a null pointer), the
// thread it came on and the modifier event's id.
class ValueSpy : public CMessageReceiver {
public:
    explicit ValueSpy(int32_t id) : mId(id) { SubscribeInternalMessage(mId, this); }
    ~ValueSpy() override { UnsubscribeInternalMessage(mId, this); }
    bool OnMessage(int32_t, intptr_t p, intptr_t q) override {
        std::lock_guard<std::mutex> lock(mMutex);
        values.push_back(p ? *reinterpret_cast<const float*>(p) : NAN);
        onThisThread.push_back(std::this_thread::get_id() == mThread);
        senders.push_back(q);
        return false;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mMutex);
        return values.size();
    }
    int32_t mId;
    std::thread::id mThread = std::this_thread::get_id();
    std::mutex mMutex;
    std::vector<float> values;
    std::vector<bool> onThisThread;
    std::vector<intptr_t> senders;
};

using Receiver = UserIORecorder;

// Adds the tasks other threads ask the scheduler for, as the central controller does.
class TaskAdder : public CMessageReceiver {
public:
    TaskAdder() { SubscribeInternalMessage(kAddTask, this); }
    ~TaskAdder() override { UnsubscribeInternalMessage(kAddTask, this); }
    bool OnMessage(int32_t, intptr_t p, intptr_t) override {
        CTaskScheduler::HandleAddRequest(reinterpret_cast<CTaskAddRequest*>(p));
        return true;
    }
};

class GUISliderTest : public ControlFixture {
protected:
    // A vertical slider: background 20 x 100, thumb 20 x 20, so the thumb travels 80 pixels; the
    // element is moved to (10, 10). Horizontal: background 100 x 20, the same thumb.
    static std::unique_ptr<CGUISlider> Make(Attributes attributes, bool horizontal = false) {
        attributes.names.push_back(u"bitmap_bg");
        attributes.values.push_back(horizontal ? u"test_slider_bg_h.png" : u"test_slider_bg_v.png");
        attributes.names.push_back(u"bitmap_slider");
        attributes.values.push_back(u"test_slider_thumb.png");
        if (horizontal) {
            attributes.names.push_back(u"horizontal");
            attributes.values.push_back(u"true");
        }
        auto slider = std::make_unique<CGUISlider>(attributes.Count(), attributes.names.data(), attributes.values.data());
        slider->MoveTo(10, 10);
        return slider;
    }
    // The point at the middle of the thumb, where it is now.
    static std::pair<int32_t, int32_t> ThumbCentre(const CGUISlider& slider) {
        const CBigRect r = slider.GetRect();
        const int32_t x = r.left + static_cast<int32_t>(slider.GetXTravel() * slider.GetXPosition() + 0.5f) + 10;
        const int32_t y = r.top + static_cast<int32_t>((1.0f - slider.GetYPosition()) * slider.GetYTravel() + 0.5f) + 10;
        return {x, y};
    }
    static void DrawInto(CGUISlider& slider) {
        BeginDrawToTarget();
        slider.Draw();
        EndDrawToTarget();
    }

    SolidImage mBackgroundV{20, 100, kBackground, u"test_slider_bg_v.png"};
    SolidImage mBackgroundH{100, 20, kBackground, u"test_slider_bg_h.png"};
    SolidImage mThumbImage{20, 20, kThumb, u"test_slider_thumb.png"};
};

const MIDIInputEvent kControlChange{11, 0, 7, 64};

}  // namespace

TEST_F(GUISliderTest, ScaledValuesMapToTheTrackAndBack) {
    struct Case {
        const char* what;
        Attributes attributes;
        float set;
        float position;
        float readBack;
    } cases[] = {
        {"middle of -1..1", {}, 0.0f, 0.5f, 0.0f},
        {"upper half", {}, 0.5f, 0.75f, 0.5f},
        {"beyond the top is held", {}, 5.0f, 1.0f, 1.0f},
        {"below the bottom is held", {}, -5.0f, 0.0f, -1.0f},
        {"not a number", {}, NAN, 0.0f, -1.0f},
        {"own range", {{u"range_low", u"40"}, {u"range_high", u"240"}}, 90.0f, 0.25f, 90.0f},
        // Equal ends would divide by zero: the slider sits at the bottom and reads its low value.
        {"equal ends", {{u"range_low", u"3"}, {u"range_high", u"3"}}, 7.0f, 0.0f, 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto slider = Make(c.attributes);
        slider->SetScaledValue(c.set);
        EXPECT_FLOAT_EQ(slider->GetYPosition(), c.position);
        EXPECT_FLOAT_EQ(slider->GetScaledValue(), c.readBack);
    }
    // A slider with equal ends dragged to the top still reads its low value.
    auto flat = Make({{u"range_low", u"3"}, {u"range_high", u"3"}});
    const auto [x, y] = ThumbCentre(*flat);
    flat->OnMouseDown(x, y, 0);
    flat->OnMouseDrag(x, y - 200);
    EXPECT_FLOAT_EQ(flat->GetYPosition(), 1.0f);
    EXPECT_FLOAT_EQ(flat->GetScaledValue(), 3.0f);
}

TEST_F(GUISliderTest, DragToThreeQuartersReadsHalfOfMinusOneToOne) {
    ValueSpy spy(kVelocitySliderA);
    auto slider = Make({{u"event", u"kVelocitySliderA"}});
    ASSERT_EQ(slider->GetYTravel(), 80);
    const auto [x, y] = ThumbCentre(*slider);
    slider->OnMouseDown(x, y, 0);
    slider->OnMouseDrag(x, y - 20);
    EXPECT_FLOAT_EQ(slider->GetYPosition(), 0.75f);
    EXPECT_FLOAT_EQ(slider->GetScaledValue(), 0.5f);
    // The event carries the normalised value, not the scaled one, and the slider.
    ASSERT_EQ(spy.values.size(), 1u);
    EXPECT_FLOAT_EQ(spy.values[0], 0.75f);
    EXPECT_EQ(spy.senders[0], reinterpret_cast<intptr_t>(slider.get()));
    // A drag that changes nothing sends nothing.
    slider->OnMouseDrag(x, y - 20);
    EXPECT_EQ(spy.values.size(), 1u);
}

TEST_F(GUISliderTest, ShiftDragMovesAtFivePercentOfTheMouse) {
    struct Case {
        bool horizontal;
        uint16_t modifiers;
        int32_t dx, dy;
        float position;
    } cases[] = {
        {false, 0, 0, -40, 1.0f},
        {false, kModifierShift, 0, -40, 0.525f},
        {false, kModifierShift, 0, 40, 0.475f},
        {true, 0, 20, 0, 0.75f},
        {true, kModifierShift, 40, 0, 0.525f},
        {true, kModifierShift, -40, 0, 0.475f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.horizontal << " " << c.modifiers << " " << c.dx << "," << c.dy);
        auto slider = Make({}, c.horizontal);
        const auto [x, y] = ThumbCentre(*slider);
        slider->OnMouseDown(x, y, c.modifiers);
        slider->OnMouseDrag(x + c.dx, y + c.dy);
        EXPECT_FLOAT_EQ(slider->GetValuePosition(), c.position);
        // The drag ends with the release; later moves do nothing.
        slider->OnMouseUp(x + c.dx, y + c.dy, 0);
        slider->OnMouseDrag(x, y);
        EXPECT_FLOAT_EQ(slider->GetValuePosition(), c.position);
    }
}

TEST_F(GUISliderTest, SnapPointsRoundToTheNearestAndHalfwayGoesUp) {
    // Snap values 0, 1, 2 sit at the positions 0, 0.5 and 1.
    auto snapping = Make({{u"snap_values", u"0,1,2"}, {u"range_low", u"0"}, {u"range_high", u"2"}});
    using Pairs = std::initializer_list<std::pair<float, float>>;
    for (const auto& [value, position] : Pairs{{0.0f, 0.0f}, {1.0f, 0.5f}, {2.0f, 1.0f}, {1.4f, 0.5f}, {1.5f, 1.0f}}) {
        snapping->SetScaledValue(value);
        EXPECT_FLOAT_EQ(snapping->GetYPosition(), position) << value;
    }
    // A position between points reads the nearest point's value.
    for (const auto& [position, value] : Pairs{{0.25f, 1.0f}, {0.24f, 0.0f}, {0.74f, 1.0f}, {0.75f, 2.0f}}) {
        auto slider = Make({{u"range_low", u"0"}, {u"range_high", u"1"}});
        slider->SetScaledValue(position);
        slider->AddValueSnapPoint(1.0f, 2.0f);
        slider->AddValueSnapPoint(0.0f, 0.0f);
        slider->AddValueSnapPoint(0.5f, 1.0f);
        EXPECT_FLOAT_EQ(slider->GetScaledValue(), value) << position;
        // The points, added out of order, make the range from the first to the last.
        EXPECT_FLOAT_EQ(slider->GetRangeLow(), 0.0f);
        EXPECT_FLOAT_EQ(slider->GetRangeHigh(), 2.0f);
    }
    // A drag lands on a point: 30 of 80 pixels is 0.375 from the bottom, nearest to 0.5.
    snapping->SetScaledValue(0.0f);
    const auto [x, y] = ThumbCentre(*snapping);
    snapping->OnMouseDown(x, y, 0);
    snapping->OnMouseDrag(x, y - 30);
    EXPECT_FLOAT_EQ(snapping->GetYPosition(), 0.5f);
    EXPECT_FLOAT_EQ(snapping->GetScaledValue(), 1.0f);
    // Cleared points leave a plain range.
    snapping->ClearValueSnapPoints();
    snapping->SetScaledValue(0.5f);
    EXPECT_FLOAT_EQ(snapping->GetYPosition(), 0.25f);
}

TEST_F(GUISliderTest, PressBesideTheThumbCountsWhereAndMovesNothing) {
    struct Case {
        const char* what;
        int32_t x, y;
        int32_t CGUISlider::*counter;
    } cases[] = {
        // The 20 x 100 slider at (10, 10) has its thumb (value 0.5) at rows 50 to 69.
        {"above", 15, 20, &CGUISlider::mClicksAbove},
        {"below", 15, 100, &CGUISlider::mClicksBelow},
        {"left", 5, 60, &CGUISlider::mClicksLeft},
        {"right", 30, 60, &CGUISlider::mClicksRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool clickTrack : {false, true}) {
            ValueSpy spy(kVelocitySliderA);
            auto slider = Make({{u"event", u"kVelocitySliderA"}, {u"can_click_track", clickTrack ? u"true" : u"false"}});
            slider->OnMouseDown(c.x, c.y, 0);
            slider->OnMouseDrag(c.x, c.y - 40);
            EXPECT_EQ((*slider).*c.counter, 1);
            EXPECT_EQ(slider->mClicksAbove + slider->mClicksBelow + slider->mClicksLeft + slider->mClicksRight, 1);
            EXPECT_FLOAT_EQ(slider->GetYPosition(), 0.5f);
            // With `can_click_track` the press and the release send the unchanged value.
            slider->OnMouseUp(c.x, c.y, 0);
            EXPECT_EQ(spy.values, (clickTrack ? std::vector<float>{0.5f, 0.5f} : std::vector<float>{}));
        }
    }
}

TEST_F(GUISliderTest, CtrlPressOnTheThumbJumpsToTheCtrlClickPoint) {
    ValueSpy spy(kVelocitySliderA);
    auto slider = Make({{u"event", u"kVelocitySliderA"}});
    slider->SetScaledValue(0.8f);
    // Without a point the Ctrl-press is an ordinary press.
    auto [x, y] = ThumbCentre(*slider);
    slider->OnMouseDown(x, y, kModifierCtrl);
    slider->OnMouseUp(x, y, kModifierCtrl);
    EXPECT_FLOAT_EQ(slider->GetScaledValue(), 0.8f);
    EXPECT_TRUE(spy.values.empty());
    // The point's position is a value of the range: 0 is the middle of -1..1.
    slider->AddSnapPoint(0.0f, 0.0f);
    slider->OnMouseDown(x, y, kModifierCtrl);
    EXPECT_FLOAT_EQ(slider->GetYPosition(), 0.5f);
    EXPECT_EQ(spy.values, std::vector<float>{0.5f});
    // A plain press starts a drag instead.
    std::tie(x, y) = ThumbCentre(*slider);
    slider->OnMouseDown(x, y, 0);
    slider->OnMouseDrag(x, y - 8);
    EXPECT_FLOAT_EQ(slider->GetYPosition(), 0.6f);

    // With `userio_on_ctrl_click` the Ctrl-press sends 1 under that id and moves nothing.
    Receiver receiver(kPlayPause);
    auto sending = Make({{u"can_control_click", u"true"}, {u"userio_on_ctrl_click", u"kPlayPause"}, {u"deck_id", u"0"}});
    sending->AddSnapPoint(0.0f, 0.0f);
    sending->SetScaledValue(0.8f);
    std::tie(x, y) = ThumbCentre(*sending);
    sending->OnMouseDown(x, y, kModifierCtrl);
    EXPECT_EQ(receiver.floats, std::vector<float>{1.0f});
    EXPECT_FLOAT_EQ(sending->GetScaledValue(), 0.8f);
}

TEST_F(GUISliderTest, UserIOSliderSendsItsNormalisedValueToTheHub) {
    Receiver receiver(kPitchSlider);
    ValueSpy spy(kVelocitySliderA);
    auto slider = Make({{u"userio_event", u"kPitchSlider"}, {u"deck_id", u"0"}, {u"event", u"kVelocitySliderA"},
                        {u"range_low", u"-8"}, {u"range_high", u"8"}, {u"mouse_up", u"true"}});
    const auto [x, y] = ThumbCentre(*slider);
    slider->OnMouseDown(x, y, 0);
    slider->OnMouseDrag(x, y - 40);
    slider->OnMouseUp(x, y - 40, 0);
    // The drag and, with `mouse_up`, the release; never the bus event.
    EXPECT_EQ(receiver.floats, (std::vector<float>{1.0f, 1.0f}));
    EXPECT_EQ(receiver.types, (std::vector<int32_t>{kUserIOFloatValue, kUserIOFloatValue}));
    EXPECT_TRUE(spy.values.empty());
    // MIDI input sends the current value again and leaves the slider where it is.
    slider->OnMidiValue(0.0f, 0, &kControlChange);
    DrainUserIOQueue();
    EXPECT_EQ(receiver.floats, (std::vector<float>{1.0f, 1.0f, 1.0f}));
    EXPECT_FLOAT_EQ(slider->GetScaledValue(), 8.0f);
}

TEST_F(GUISliderTest, MidiValuesSetTheSliderAsTheirKindSays) {
    struct Case {
        const char* what;
        float value;
        uint16_t modifiers;
        MIDIInputEvent message;
        float position;
    } cases[] = {
        {"7-bit 64 of 127 is the middle", 64.0f / 127.0f, 0, {11, 0, 7, 64}, 0.5f},
        {"7-bit 127", 1.0f, 0, {11, 0, 7, 127}, 127.0f / 128.0f},
        {"14-bit 8191 is the middle", 8191.0f / 16383.0f, 0, {11, 0, 7, 8191, 1}, 0.5f},
        {"14-bit 16383", 1.0f, 0, {11, 0, 7, 16383, 1}, 16383.0f / 16384.0f},
        {"pitch wheel", 1.0f, 0, {14, 0, 0, 16383}, 16383.0f / 16384.0f},
        {"Shift changes nothing", 1.0f, kModifierShift, {11, 0, 7, 127}, 0.25f},
        {"Caps Lock is no modifier key", 64.0f / 127.0f, kModifierCapsLock, {11, 0, 7, 64}, 0.5f},
        {"Ctrl jumps to the Ctrl-click point", 1.0f, kModifierCtrl, {11, 0, 7, 127}, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ValueSpy spy(kVelocitySliderA);
        auto slider = Make({{u"event", u"kVelocitySliderA"}, {u"range_low", u"0"}, {u"range_high", u"1"}});
        slider->SetScaledValue(0.25f);
        slider->AddSnapPoint(0.75f, 0.0f);
        slider->OnMidiValue(c.value, c.modifiers, &c.message);
        EXPECT_NEAR(slider->GetYPosition(), c.position, 1e-6);
        // Every value is reported with the position it left.
        ASSERT_EQ(spy.values.size(), 1u);
        EXPECT_NEAR(spy.values[0], c.position, 1e-6);
    }
}

TEST_F(GUISliderTest, RelativeMidiStepsMoveByAThousandthOfTheRange) {
    ValueSpy spy(kVelocitySliderA);
    auto slider = Make({{u"event", u"kVelocitySliderA"}, {u"range_low", u"0"}, {u"range_high", u"1"}});
    EXPECT_TRUE(slider->OnMidiRelative(0, 5, 0, 0));
    EXPECT_TRUE(slider->OnMidiRelative(1, 2, 0, 0));
    EXPECT_FALSE(slider->OnMidiRelative(2, 100, 0, 0));
    EXPECT_NEAR(slider->GetScaledValue(), 0.003f, 1e-6);
    // Steps are reported without a value.
    ASSERT_EQ(spy.values.size(), 2u);
    EXPECT_TRUE(std::isnan(spy.values[0]) && std::isnan(spy.values[1]));
}

TEST_F(GUISliderTest, MidiFromAnotherThreadMovesTheSliderOnlyOnTheGUIThread) {
    for (bool threadSafe : {false, true}) {
        SCOPED_TRACE(threadSafe);
        ValueSpy spy(kVelocitySliderA);
        auto slider = Make({{u"event", u"kVelocitySliderA"}, {u"range_low", u"0"}, {u"range_high", u"1"},
                            {u"thread_safe", threadSafe ? u"true" : u"false"}});
        slider->AttachToContainer(nullptr);
        // Drawn, the slider's task rests: the input must wake it.
        slider->Draw();
        gTaskScheduler.Tick();
        ASSERT_TRUE(slider->IsResting());
        const MIDIInputEvent message{11, 0, 7, 127};
        std::thread midi([&] {
            slider->OnMidiValue(1.0f, 0, &message);
            slider->OnMidiRelative(1, 3, 0, 0);
        });
        midi.join();
        // Nothing of the element changed on the MIDI thread; a thread-safe slider told its
        // receivers there at once where it is going (and that it steps).
        EXPECT_FLOAT_EQ(slider->GetYPosition(), 0.0f);
        ASSERT_EQ(spy.Count(), threadSafe ? 2u : 0u);
        if (threadSafe) {
            EXPECT_FLOAT_EQ(spy.values[0], 127.0f / 128.0f);
            EXPECT_FALSE(spy.onThisThread[0]);
        }
        // The GUI thread's tick applies the value, then the steps after it, and reports on its own
        // thread what it did not report before.
        gTaskScheduler.Tick();
        EXPECT_NEAR(slider->GetScaledValue(), 127.0f / 128.0f - 0.003f, 1e-6);
        ASSERT_EQ(spy.Count(), 2u);
        if (!threadSafe) {
            EXPECT_FLOAT_EQ(spy.values[0], 127.0f / 128.0f);
            EXPECT_TRUE(spy.onThisThread[0]);
            EXPECT_TRUE(spy.onThisThread[1]);
        }
        // The input is used once.
        gTaskScheduler.Tick();
        EXPECT_EQ(spy.Count(), 2u);
        slider->DetachFromContainer(nullptr);
    }
}

TEST_F(GUISliderTest, MidiForASliderOutsideTheLayoutRunsItsTaskOnce) {
    TaskAdder adder;
    auto slider = Make({{u"range_low", u"0"}, {u"range_high", u"1"}});
    const MIDIInputEvent message{11, 0, 7, 64};
    std::thread([&] { slider->OnMidiValue(64.0f / 127.0f, 0, &message); }).join();
    EXPECT_FLOAT_EQ(slider->GetYPosition(), 0.0f);
    DispatchPostedMessages();
    EXPECT_TRUE(gTaskScheduler.Contains(slider.get()));
    gTaskScheduler.Tick();
    EXPECT_FLOAT_EQ(slider->GetYPosition(), 0.5f);
    // The slider leaves the scheduler again: it is not in the layout.
    EXPECT_FALSE(gTaskScheduler.Contains(slider.get()));
    EXPECT_FALSE(slider->IsActive());

    // A slider deleted while its add is on the way is never run.
    std::thread([&] { slider->OnMidiValue(1.0f, 0, &message); }).join();
    slider.reset();
    DispatchPostedMessages();
    EXPECT_EQ(gTaskScheduler.Tick(), 0);
}

TEST_F(GUISliderTest, OutputValueOfItsOwnIdSetsTheSlider) {
    auto slider = Make({{u"userio_output", u"kPitchSlider"}, {u"range_low", u"-8"}, {u"range_high", u"8"}});
    UserIO_FloatMessageData message;
    message.userio_event = kPitchSlider;
    message.value = 4.0f;
    slider->OnOutputValue(&message);
    EXPECT_FLOAT_EQ(slider->GetYPosition(), 0.75f);
    message.userio_event = kPlayPause;
    message.value = -8.0f;
    slider->OnOutputValue(&message);
    EXPECT_FLOAT_EQ(slider->GetYPosition(), 0.75f);
}

TEST_F(GUISliderTest, BackgroundImageGivesSizeRangeAndAnnouncement) {
    BusSpy spy({kVelocitySliderRangeChange});
    auto slider = Make({{u"value", u"0.5"}});
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kVelocitySliderRangeChange, reinterpret_cast<intptr_t>(slider.get())), 1);
    EXPECT_EQ(slider->GetLayoutWidth(), 20);
    EXPECT_EQ(slider->GetLayoutHeight(), 100);
    EXPECT_FLOAT_EQ(slider->GetRangeLow(), -1.0f);
    EXPECT_FLOAT_EQ(slider->GetYPosition(), 0.75f);

    // Without the background image: no range, no snap points, no announcement.
    const Attributes bare{{u"bitmap_slider", u"test_slider_thumb.png"}, {u"snap_values", u"0,1,2"},
                          {u"range_low", u"5"}, {u"value", u"0.5"}};
    CGUISlider plain(bare.Count(), bare.names.data(), bare.values.data());
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kVelocitySliderRangeChange), 1);
    EXPECT_FLOAT_EQ(plain.GetRangeLow(), 0.0f);
    EXPECT_FLOAT_EQ(plain.GetRangeHigh(), 1.0f);
    EXPECT_FLOAT_EQ(plain.GetScaledValue(), 0.5f);
    // Without a thumb image the travels stay unset.
    const Attributes noThumb{{u"bitmap_bg", u"test_slider_bg_v.png"}};
    CGUISlider thumbless(noThumb.Count(), noThumb.names.data(), noThumb.values.data());
    thumbless.MoveTo(10, 10);
    EXPECT_EQ(thumbless.GetYTravel(), 0);
}

TEST_F(GUISliderTest, ThumbIsDrawnWhereItsPositionsPutIt) {
    struct Case {
        const char* what;
        Attributes attributes;
        bool horizontal;
        float value;
        // The thumb's top-left corner relative to the element.
        int32_t x, y;
    } cases[] = {
        {"vertical at three quarters", {}, false, 0.5f, 0, 20},
        {"vertical at the bottom", {}, false, -1.0f, 0, 80},
        {"horizontal in the middle", {}, true, 0.0f, 40, 0},
        {"vertical offset", {{u"v_offset", u"3"}}, false, 0.5f, 0, 23},
        {"horizontal offsets", {{u"h_offset", u"10"}}, true, 1.0f, 70, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto slider = Make(c.attributes, c.horizontal);
        slider->SetScaledValue(c.value);
        DrawInto(*slider);
        EXPECT_EQ(BackBufferPixel(10 + c.x, 10 + c.y), kThumb);
        EXPECT_EQ(BackBufferPixel(10 + c.x + 19, 10 + c.y + 19), kThumb);
        if (c.y > 0) {
            EXPECT_EQ(BackBufferPixel(10 + c.x, 10 + c.y - 1), kBackground);
        }
        if (c.x > 0) {
            EXPECT_EQ(BackBufferPixel(10 + c.x - 1, 10 + c.y), kBackground);
        }
    }
}

TEST_F(GUISliderTest, AlignOnAHorizontalSliderPutsTheThumbAcrossTheTrack) {
    // A background twice the thumb's height lets the thumb sit at the top or the bottom.
    SolidImage tall(100, 40, kBackground, u"test_slider_bg_tall.png");
    using Cases = std::initializer_list<std::pair<std::u16string_view, int32_t>>;
    // LEFT and RIGHT are a vertical slider's words: the thumb stays in the middle.
    for (const auto& [align, top] : Cases{{u"TOP", 20}, {u"BOTTOM", 0}, {u"CENTER", 10}, {u"LEFT", 10}}) {
        const Attributes attributes{{u"bitmap_bg", u"test_slider_bg_tall.png"},
                                    {u"bitmap_slider", u"test_slider_thumb.png"},
                                    {u"align", align},
                                    {u"horizontal", u"true"}};
        CGUISlider slider(attributes.Count(), attributes.names.data(), attributes.values.data());
        slider.MoveTo(10, 10);
        DrawInto(slider);
        SCOPED_TRACE(Utf8FromWide(align));
        EXPECT_EQ(BackBufferPixel(60, 10 + top), kThumb);
        EXPECT_EQ(BackBufferPixel(60, 10 + top + 19), kThumb);
        EXPECT_EQ(BackBufferPixel(60, 10 + (top == 0 ? 20 : top - 1)), kBackground);
    }
}

TEST_F(GUISliderTest, TransparentThumbShowsTheBackgroundAndNothingLeavesTheElement) {
    // The thumb's left half is transparent.
    SolidImage halfThumb(20, 20, kThumb, u"test_slider_half_thumb.png");
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 10; ++x) halfThumb.Set(x, y, 0xFF000000);
    const Attributes attributes{{u"bitmap_bg", u"test_slider_bg_v.png"},
                                {u"bitmap_slider", u"test_slider_half_thumb.png"},
                                {u"v_offset", u"90"}};
    CGUISlider slider(attributes.Count(), attributes.names.data(), attributes.values.data());
    slider.MoveTo(10, 10);
    slider.SetScaledValue(1.0f);
    // An offset that pushes the thumb beyond the element draws only its part inside.
    DrawInto(slider);
    EXPECT_EQ(BackBufferPixel(25, 100), kThumb);
    EXPECT_EQ(BackBufferPixel(15, 100), kBackground);
    EXPECT_EQ(BackBufferPixel(25, 109), kThumb);
    EXPECT_EQ(BackBufferPixel(25, 110), 0u);
}

TEST_F(GUISliderTest, NamedBackgroundColourFollowsTheProfile) {
    SolidImage clear(20, 100, 0xFF000000, u"test_slider_clear.png");
    ThemeColorOverride colors(kRGBPanelBackground, 0x102030, 0x405060);
    const Attributes attributes{{u"bitmap_bg", u"test_slider_clear.png"}, {u"background", u"kRGBPanelBackground"}};
    CGUISlider slider(attributes.Count(), attributes.names.data(), attributes.values.data());
    slider.MoveTo(10, 10);
    DrawInto(slider);
    EXPECT_EQ(BackBufferPixel(15, 15), 0x102030u);
    gColorManager.mCurrentProfile = 1;
    BroadcastMessage(kUpdateColors);
    EXPECT_TRUE(slider.NeedsRedraw());
    DrawInto(slider);
    EXPECT_EQ(BackBufferPixel(15, 15), 0x405060u);
}
