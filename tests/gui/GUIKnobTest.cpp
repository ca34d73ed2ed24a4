// The knob: its value and range, snap points, dragging, resets, MIDI, what it reports to the hub or
// the bus, output values, the song gain binding and its three ways of drawing.
#include "ControlFixture.h"

#include "MessageIds.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/Task.h"
#include "gui/Canvas.h"
#include "gui/InputState.h"
#include "gui/panels/GUIKnob.h"
#include "media/SongFactory.h"
#include "media/SongInfo.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

namespace {

// The knob's bus event: the value read during the call (NaN for none) and the sender.
class EventSpy : public CMessageReceiver {
public:
    explicit EventSpy(int32_t id) : mId(id) { SubscribeInternalMessage(mId, this); }
    ~EventSpy() override { UnsubscribeInternalMessage(mId, this); }
    bool OnMessage(int32_t, intptr_t p, intptr_t q) override {
        values.push_back(p ? *reinterpret_cast<const float*>(p) : NAN);
        senders.push_back(q);
        return false;
    }
    int32_t mId;
    std::vector<float> values;
    std::vector<intptr_t> senders;
};

class GUIKnobTest : public ControlFixture {
protected:
    static std::unique_ptr<CGUIKnob> Make(const Attributes& attributes) {
        auto knob = std::make_unique<CGUIKnob>(attributes.Count(), attributes.names.data(), attributes.values.data());
        knob->MoveTo(20, 20);
        return knob;
    }
    // Presses at the knob's middle, moves by (dx, dy) and releases there.
    static void Drag(CGUIKnob& knob, int32_t dx, int32_t dy, uint16_t modifiers = 0) {
        const CBigRect r = knob.GetRect();
        const int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        knob.OnMouseDown(x, y, modifiers);
        knob.OnMouseDrag(x + dx, y + dy);
        knob.OnMouseUp(x + dx, y + dy, 0);
    }
    static void DrawInto(CGUIKnob& knob) {
        BeginDrawToTarget();
        knob.Draw();
        EndDrawToTarget();
    }
};

}  // namespace

TEST_F(GUIKnobTest, DraggingMovesHalfTheTravelPerHundredPixelsAndShiftATwentiethOfThat) {
    // On a knob that runs over 0..1, values are knob values (-1..1) and scaled values alike.
    struct Case {
        const char* what;
        int32_t dx, dy;
        uint16_t modifiers;
        bool continuous;
        float start, value, scaled;
    } cases[] = {
        {"100 pixels right: from 0 to 0.5", 100, 0, 0, false, -1.0f, 0.0f, 0.5f},
        {"100 pixels up", 0, -100, 0, false, -1.0f, 0.0f, 0.5f},
        {"right and down cancel", 40, 40, 0, false, 0.0f, 0.0f, 0.5f},
        {"Shift: 100 pixels are a twentieth", 100, 0, kModifierShift, false, -1.0f, -0.95f, 0.025f},
        {"Shift: 2000 pixels for half the travel", 2000, 0, kModifierShift, false, -1.0f, 0.0f, 0.5f},
        {"a normal knob stops at +1", 300, 0, 0, false, 0.0f, 1.0f, 1.0f},
        {"and at -1", -600, 0, 0, false, 0.0f, -1.0f, 0.0f},
        {"a continuous knob past +1 jumps to -1", 60, 0, 0, true, 0.5f, -1.0f, 0.0f},
        {"and past -1 to +1", -60, 0, 0, true, -0.5f, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto knob = Make({{u"id", u"K"}, {u"range_low", u"0"}, {u"range_high", u"1"},
                          {u"continuous", c.continuous ? u"true" : u"false"}});
        knob->SetValue(c.start);
        Drag(*knob, c.dx, c.dy, c.modifiers);
        EXPECT_NEAR(knob->GetValue(), c.value, 1e-5);
        EXPECT_NEAR(knob->GetScaledValue(), c.scaled, 1e-5);
        EXPECT_FALSE(knob->IsDragging());
    }
}

TEST_F(GUIKnobTest, ResetsAndTheMouseRulesOfTheFlags) {
    EventSpy spy(kDecelerationKnob);
    // Ctrl+click goes to the Ctrl value (the middle of the range unless given) and reports it.
    auto knob = Make({{u"event", u"kDecelerationKnob"}, {u"range_low", u"0"}, {u"range_high", u"10"}});
    knob->SetValue(0.8f);
    Drag(*knob, 30, 0, kModifierCtrl);
    EXPECT_FLOAT_EQ(knob->GetValue(), 0.0f) << "a Ctrl press is no drag";
    ASSERT_FALSE(spy.values.empty());
    EXPECT_FLOAT_EQ(spy.values.front(), 5.0f);
    EXPECT_EQ(spy.senders.front(), reinterpret_cast<intptr_t>(knob.get()));

    auto given = Make({{u"id", u"K"}, {u"range_low", u"0"}, {u"range_high", u"10"}, {u"ctrl_click_value", u"2.5"}});
    given->SetValue(0.8f);
    given->OnMouseDown(30, 30, kModifierCtrl);
    EXPECT_FLOAT_EQ(given->GetValue(), -0.5f);

    // Without ctrl_clickable the Ctrl press starts a drag instead.
    auto plain = Make({{u"id", u"K"}, {u"ctrl_clickable", u"false"}});
    Drag(*plain, 20, 0, kModifierCtrl);
    EXPECT_NEAR(plain->GetValue(), 0.2f, 1e-6);

    // Not clickable, or disabled: the mouse changes nothing.
    auto fixed = Make({{u"id", u"K"}, {u"clickable", u"false"}});
    Drag(*fixed, 40, 0);
    EXPECT_FLOAT_EQ(fixed->GetValue(), 0.0f);
    auto disabled = Make({{u"id", u"K"}, {u"disabled", u"true"}});
    Drag(*disabled, 40, 0);
    EXPECT_FLOAT_EQ(disabled->GetValue(), 0.0f);
    disabled->SetDisabled(false);
    Drag(*disabled, 20, 0);
    EXPECT_NEAR(disabled->GetValue(), 0.2f, 1e-6);
}

TEST_F(GUIKnobTest, SnapValuesSpreadOverTheTravelAndTheValueSnapsToTheNearerPoint) {
    auto knob = Make({{u"id", u"K"}, {u"snap_values", u"0,1,2,4"}, {u"range_low", u"0"}, {u"range_high", u"4"}});
    ASSERT_TRUE(knob->IsSnapMode());
    // Each value's point: the last point whose value is at most the scaled value asked for.
    const struct {
        float scaled, position;
    } points[] = {{0.0f, -1.0f}, {1.0f, -1.0f / 3.0f}, {2.0f, 1.0f / 3.0f}, {4.0f, 1.0f}, {3.9f, 1.0f / 3.0f}};
    for (const auto& p : points) {
        SCOPED_TRACE(p.scaled);
        knob->SetScaledValue(p.scaled);
        EXPECT_NEAR(knob->GetValue(), p.position, 1e-6);
    }
    // Between two points the nearer wins; beyond the points the outer one.
    const struct {
        float value, position, scaled;
    } snaps[] = {{-0.5f, -1.0f / 3.0f, 1.0f}, {-0.9f, -1.0f, 0.0f}, {0.1f, 1.0f / 3.0f, 2.0f},
                 {0.6f, 1.0f / 3.0f, 2.0f},  {0.7f, 1.0f, 4.0f},    {-2.0f, -1.0f, 0.0f}};
    for (const auto& s : snaps) {
        SCOPED_TRACE(s.value);
        knob->SetValue(s.value);
        EXPECT_FLOAT_EQ(knob->GetScaledValue(), s.scaled);
        EXPECT_NEAR(knob->GetValue(), s.position, 1e-6);
    }
    // Exactly halfway the upper point wins.
    auto three = Make({{u"id", u"K"}, {u"snap_values", u"0,1,2"}});
    three->SetValue(0.5f);
    EXPECT_FLOAT_EQ(three->GetScaledValue(), 2.0f);
    three->SetValue(-0.5f);
    EXPECT_FLOAT_EQ(three->GetScaledValue(), 1.0f);
    // A drag lands on a point; relative MIDI steps from point to point and stops at the ends.
    knob->SetValue(-1.0f);
    Drag(*knob, 100, 0);
    EXPECT_NEAR(knob->GetValue(), -1.0f / 3.0f, 1e-6);
    knob->OnMidiRelative(0, 1, 0, 0);
    EXPECT_NEAR(knob->GetValue(), 1.0f / 3.0f, 1e-6);
    knob->OnMidiRelative(0, 5, 0, 0);
    EXPECT_NEAR(knob->GetValue(), 1.0f, 1e-6);
    knob->OnMidiRelative(1, 3, 0, 0);
    EXPECT_NEAR(knob->GetValue(), -1.0f, 1e-6);
    // Without `range_low` and `range_high` the range stays -1..1 while the points keep their values.
    auto unranged = Make({{u"id", u"K"}, {u"snap_values", u"0,1,2,4"}});
    EXPECT_FLOAT_EQ(unranged->GetRangeLow(), -1.0f);
    EXPECT_FLOAT_EQ(unranged->GetRangeHigh(), 1.0f);
    unranged->SetValue(1.0f);
    EXPECT_FLOAT_EQ(unranged->GetScaledValue(), 4.0f);
}

TEST_F(GUIKnobTest, TheStoredSettingIsTheValueHeldToItsTravel) {
    const struct {
        float value;
        uint32_t stored;
    } cases[] = {{-1.0f, 20000}, {1.0f, 0}, {0.0f, 10000}, {0.25f, 7500}, {3.0f, 0}, {-7.0f, 20000}};
    auto knob = Make({{u"id", u"K"}, {u"range_low", u"-12"}, {u"range_high", u"12"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        knob->SetValue(c.value);
        ASSERT_TRUE(knob->WriteValueSetting(u"Test_Knob_Value", 1));
        uint32_t stored = 12345;
        ASSERT_TRUE(ReadSettingDword(u"Test_Knob_Value", stored));
        EXPECT_EQ(stored, c.stored);
    }
    // An out-of-range scaled value (not clamped by the knob) is still stored as an end stop.
    knob->SetScaledValue(30.0f);
    EXPECT_GT(knob->GetValue(), 1.0f);
    knob->WriteValueSetting(u"Test_Knob_Value", 1);
    uint32_t stored = 12345;
    ReadSettingDword(u"Test_Knob_Value", stored);
    EXPECT_EQ(stored, 0u);
    // Enable 0 writes nothing; no name is refused.
    knob->SetValue(-1.0f);
    EXPECT_TRUE(knob->WriteValueSetting(u"Test_Knob_Value", 0));
    ReadSettingDword(u"Test_Knob_Value", stored);
    EXPECT_EQ(stored, 0u);
    EXPECT_FALSE(knob->WriteValueSetting(u"", 1));
    DeleteSettingValue(u"Test_Knob_Value");
}

TEST_F(GUIKnobTest, AUserIOKnobSendsItsScaledValueToTheHubAndOthersTheirEvent) {
    UserIORecorder hub(kDeckEQLo);
    EventSpy spy(kDecelerationKnob);
    auto eq = Make({{u"userio_event", u"kDeckEQLo"}, {u"deck_id", u"0"}, {u"range_low", u"0"}, {u"range_high", u"1"},
                    {u"value", u"0.5"}, {u"event", u"kDecelerationKnob"}});
    Drag(*eq, -50, 0);
    DrainUserIOQueue();
    // The drag and the release, as the scaled value; the bus hears nothing.
    EXPECT_EQ(hub.floats, (std::vector<float>{0.25f, 0.25f}));
    EXPECT_EQ(hub.midiFlags, (std::vector<uint32_t>{0, 0}));
    EXPECT_TRUE(spy.values.empty());
    // MIDI: the value's share of the range, flagged as MIDI-driven.
    hub.Clear();
    eq->OnMidiValue(0.25f, 0, nullptr);
    DrainUserIOQueue();
    EXPECT_EQ(hub.floats, (std::vector<float>{0.25f}));
    EXPECT_EQ(hub.midiFlags, (std::vector<uint32_t>{kUserIOSourceMidiMappedControl}));

    // The initial value is a scaled one: 0 puts this knob at its left end stop.
    auto braking = Make({{u"event", u"kDecelerationKnob"}, {u"range_low", u"0"}, {u"range_high", u"2"}});
    EXPECT_FLOAT_EQ(braking->GetValue(), -1.0f);
    Drag(*braking, 50, 0);
    EXPECT_EQ(spy.values, (std::vector<float>{0.5f}));
    braking->OnMidiValue(0.25f, 0, nullptr);
    EXPECT_EQ(spy.values.back(), 0.5f);
}

TEST_F(GUIKnobTest, MidiModifiersAndRelativeSteps) {
    EventSpy spy(kDecelerationKnob);
    auto knob = Make({{u"event", u"kDecelerationKnob"}, {u"range_low", u"0"}, {u"range_high", u"1"}});
    knob->SetValue(0.6f);
    // Shift (or Alt) ignores the value; Caps Lock is no modifier.
    knob->OnMidiValue(1.0f, kModifierShift, nullptr);
    EXPECT_FLOAT_EQ(knob->GetValue(), 0.6f);
    knob->OnMidiValue(1.0f, kModifierCapsLock, nullptr);
    EXPECT_FLOAT_EQ(knob->GetValue(), 1.0f);
    // Ctrl: the release does nothing, the press centres the knob and sends nothing.
    const size_t sent = spy.values.size();
    knob->OnMidiValue(0.0f, kModifierCtrl, nullptr);
    EXPECT_FLOAT_EQ(knob->GetValue(), 1.0f);
    knob->OnMidiValue(1.0f, kModifierCtrl, nullptr);
    EXPECT_FLOAT_EQ(knob->GetValue(), 0.0f);
    EXPECT_EQ(spy.values.size(), sent);
    // Relative steps move a hundredth of the range each and report without a value.
    EXPECT_TRUE(knob->OnMidiRelative(0, 10, 0, 0));
    EXPECT_TRUE(knob->OnMidiRelative(1, 4, 0, 0));
    EXPECT_FALSE(knob->OnMidiRelative(2, 4, 0, 0));
    EXPECT_NEAR(knob->GetScaledValue(), 0.56f, 1e-5);
    ASSERT_GE(spy.values.size(), 1u);
    EXPECT_TRUE(std::isnan(spy.values.back()));
}

// A shown knob with nothing to draw rests out of the scheduler's walk; a value a controller's thread
// leaves for it wakes it, and the next tick applies it on the GUI thread.
TEST_F(GUIKnobTest, MidiFromAnotherThreadWakesARestingKnob) {
    auto knob = Make({{u"range_low", u"0"}, {u"range_high", u"1"}});
    knob->AttachToContainer(nullptr);
    knob->SetValue(0.25f);
    DrawInto(*knob);
    gTaskScheduler.Tick();
    ASSERT_TRUE(knob->IsResting());
    std::thread([&] { knob->OnMidiValue(1.0f, 0, nullptr); }).join();
    EXPECT_FLOAT_EQ(knob->GetValue(), 0.25f);
    gTaskScheduler.Tick();
    EXPECT_FLOAT_EQ(knob->GetValue(), 1.0f);
    knob->DetachFromContainer(nullptr);
}

TEST_F(GUIKnobTest, MidiOutputReportsSevenBitsOnAUnitRangeElseTheRoundedValue) {
    const struct {
        const char16_t *low, *high;
        float value;
        uint8_t out;
    } cases[] = {{u"0", u"1", -1.0f, 0}, {u"0", u"1", 0.0f, 64}, {u"0", u"1", 1.0f, 127},
                 {u"-1", u"1", 0.6f, 1},  {u"-1", u"1", 0.4f, 0},  {u"-1", u"1", -1.0f, 0xFF},
                 {u"0", u"100", 0.0f, 50}};
    for (const auto& c : cases) {
        auto knob = Make({{u"id", u"K"}, {u"range_low", c.low}, {u"range_high", c.high}});
        knob->SetValue(c.value);
        EXPECT_EQ(knob->GetMIDIOutputValue(0, 0), c.out) << c.value;
    }
}

TEST_F(GUIKnobTest, OutputValuesMoveTheKnobExceptWhileTheDJDragsAndLightIt) {
    auto knob = Make({{u"userio_event", u"kDeckEQLo"}, {u"userio_output", u"kDeckEQLo"}, {u"deck_id", u"0"},
                      {u"backlit_color_io", u"kDeckEQHi"}, {u"range_low", u"0"}, {u"range_high", u"1"}});
    std::unique_ptr<UserIO_MessageData> value(NewUserIOFloatMessage(kDeckEQLo, kDefaultDecks, 0, 0.75f));
    knob->OnOutputValue(value.get());
    EXPECT_FLOAT_EQ(knob->GetValue(), 0.5f);
    // An integer value is a share of the range.
    std::unique_ptr<UserIO_MessageData> share(NewUserIOIntMessage(kDeckEQLo, kDefaultDecks, 0, 0, 0));
    knob->OnOutputValue(share.get());
    EXPECT_FLOAT_EQ(knob->GetValue(), -1.0f);
    // While dragged it stays with the mouse; the back-light is taken all the same.
    knob->OnMouseDown(30, 30, 0);
    knob->OnOutputValue(value.get());
    EXPECT_FLOAT_EQ(knob->GetValue(), -1.0f);
    std::unique_ptr<UserIO_MessageData> lit(NewUserIOIntMessage(kDeckEQHi, kDefaultDecks, 0, 1, 0));
    knob->OnOutputValue(lit.get());
    EXPECT_TRUE(knob->IsBacklit());
    knob->OnMouseUp(30, 30, 0);
    knob->OnOutputValue(value.get());
    EXPECT_FLOAT_EQ(knob->GetValue(), 0.5f);
}

TEST_F(GUIKnobTest, ABoundAutoGainKnobSetsTheSongsGainAndItsAdjustment) {
    CSongInfo* song = CreateSongForPath(0, u"/music/gain.wav", false, false, false);
    ASSERT_NE(song, nullptr);
    song->AddRef();
    song->mHasAutoGain = true;
    song->mAutoGain = -3.0;
    song->mAutoGainAdjust = 1.0;
    auto knob = Make({{u"id", u"Song Gain Knob A"}, {u"range_low", u"-24"}, {u"range_high", u"24"}});
    knob->SetAutoGain(true);
    knob->SetAutoGainTargetOffset(2);

    // Bound, it shows the song's total: adjustment 1 + automatic -3 + offset 2 = 0 dB.
    knob->BindTrackGain(song);
    EXPECT_TRUE(knob->IsGainActive());
    EXPECT_FLOAT_EQ(knob->GetValue(), 0.0f);
    EXPECT_DOUBLE_EQ(song->mGain[0], 1.0);

    // At 0.5 the song gets 10^(12/20) and the DJ's part: 12 dB less the offset and the automatic gain.
    Drag(*knob, 50, 0);
    EXPECT_NEAR(song->mGain[0], std::pow(10.0, 12.0 / 20.0), 1e-5);
    EXPECT_NEAR(song->mGain[1], std::pow(10.0, 12.0 / 20.0), 1e-5);
    EXPECT_NEAR(song->mAutoGainAdjust, 12.0 - (2.0 - 3.0), 1e-5);
    // Dragged to the top, 24 dB is a factor of about 15.8, still written.
    Drag(*knob, 50, 0);
    EXPECT_NEAR(song->mGain[0], std::pow(10.0, 24.0 / 20.0), 1e-4);

    // Alt+click goes back to the automatic gain with the offset; Ctrl+click to 0 dB.
    knob->OnMouseDown(30, 30, kModifierAlt);
    EXPECT_NEAR(knob->GetValue(), -1.0f / 24.0f, 1e-6);
    EXPECT_NEAR(song->mGain[0], std::pow(10.0, -1.0 / 20.0), 1e-6);
    EXPECT_DOUBLE_EQ(song->mAutoGainAdjust, 0.0);
    knob->OnMouseDown(30, 30, kModifierCtrl);
    EXPECT_FLOAT_EQ(knob->GetValue(), 0.0f);
    EXPECT_DOUBLE_EQ(song->mGain[0], 1.0);

    // A total beyond +-30 dB is not applied; without the flag the binding only resets the factor.
    song->mAutoGainAdjust = 40.0;
    song->mGain = {2.0, 2.0};
    knob->BindTrackGain(song);
    EXPECT_DOUBLE_EQ(song->mGain[0], 1.0);
    knob->SetAutoGain(false);
    song->mGain = {2.0, 2.0};
    knob->BindTrackGain(song);
    EXPECT_FALSE(knob->IsGainActive());
    EXPECT_DOUBLE_EQ(song->mGain[0], 1.0);
    knob->BindTrackGain(nullptr);
    EXPECT_EQ(knob->GetBoundTrack(), nullptr);
    song->Release();
}

TEST_F(GUIKnobTest, FrameModeShowsTheFrameOfTheValue) {
    // 33 frames of 4 x 4 pixels, frame k coloured k.
    SolidImage strip(33 * 4, 4, 0, u"test_knob_strip.png");
    for (int32_t x = 0; x < 33 * 4; ++x)
        for (int32_t y = 0; y < 4; ++y) strip.Set(x, y, static_cast<uint32_t>(x / 4) * 0x010101u);
    auto knob = Make({{u"bitmap", u"test_knob_strip.png"}, {u"num_images", u"33"}, {u"background", u"000000"}});
    EXPECT_EQ(knob->GetRect().right - knob->GetRect().left, 4);
    const struct {
        float value;
        int32_t frame;
    } cases[] = {{-1.0f, 0}, {0.0f, 16}, {1.0f, 32}, {0.999f, 31}, {5.0f, 32}, {-5.0f, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        knob->SetValue(c.value);
        DrawInto(*knob);
        EXPECT_EQ(knob->GetCurrentFrame(), c.frame);
        EXPECT_EQ(CanvasPixel(21, 21), static_cast<uint32_t>(c.frame) * 0x010101u);
    }
}

TEST_F(GUIKnobTest, ArcModeDrawsTheValueArcFromTheLeftStopAndTheRestAfterIt) {
    SolidImage face(40, 40, 0x00202020, u"test_knob_face.png");
    auto knob = Make({{u"bitmap", u"test_knob_face.png"}, {u"background", u"000000"}, {u"draw_arc", u"true"},
                      {u"value_color_selected", u"FF0000"}, {u"value_color_nonselected", u"0000FF"}});
    // On screen the circle has radius 19 around (20, 20) of the knob: 9 and 3 o'clock at x 1 and 39.
    const auto at = [](int32_t x, int32_t y) { return CanvasPixel(20 + x, 20 + y); };
    const auto reddish = [](uint32_t p) { return ((p >> 16) & 0xFF) > 0x80 && (p & 0xFF) < 0x60; };
    const auto bluish = [](uint32_t p) { return (p & 0xFF) > 0x80 && ((p >> 16) & 0xFF) < 0x60; };
    knob->SetValue(0.0f);
    DrawInto(*knob);
    EXPECT_TRUE(reddish(at(1, 20))) << std::hex << at(1, 20);
    EXPECT_TRUE(bluish(at(38, 20))) << std::hex << at(38, 20);
    EXPECT_EQ(at(20, 39) & 0xFFFFFF, 0x000000u) << "nothing at six o'clock";
    EXPECT_EQ(at(20, 20) & 0xFFFFFF, 0x000000u) << "the square covers the face";
    knob->SetValue(1.0f);
    DrawInto(*knob);
    EXPECT_TRUE(reddish(at(38, 20)));
    knob->SetValue(-1.0f);
    DrawInto(*knob);
    EXPECT_TRUE(bluish(at(1, 20)));
}

TEST_F(GUIKnobTest, ImageModeBlendsASoftWhitePointerThatTurnsClockwise) {
    SolidImage face(40, 40, 0x00202020, u"test_knob_face.png");
    auto knob = Make({{u"bitmap", u"test_knob_face.png"}, {u"background", u"000000"}, {u"mark_radius", u"10"}});
    // The brightest pixel of the knob, relative to its centre.
    const auto brightest = [] {
        std::pair<int32_t, int32_t> where{0, 0};
        uint32_t best = 0;
        for (int32_t y = 0; y < 40; ++y)
            for (int32_t x = 0; x < 40; ++x)
                if ((CanvasPixel(20 + x, 20 + y) & 0xFF) > best) {
                    best = CanvasPixel(20 + x, 20 + y) & 0xFF;
                    where = {x - 20, y - 20};
                }
        return std::make_pair(where, best);
    };
    knob->SetValue(0.0f);
    DrawInto(*knob);
    auto [up, level] = brightest();
    EXPECT_GT(level, 0xA0u);
    EXPECT_NEAR(up.first, -0.5, 0.6);
    EXPECT_NEAR(up.second, -10, 1) << "about R - L/2 above the centre";
    EXPECT_EQ(CanvasPixel(20 + 20, 20 + 30) & 0xFFFFFF, 0x202020u) << "the face elsewhere";
    // At +1 it has turned 0.85 of a half turn clockwise: below and right of the centre.
    knob->SetValue(1.0f);
    DrawInto(*knob);
    auto [turned, ignored] = brightest();
    (void)ignored;
    EXPECT_NEAR(turned.first, 10 * std::sin(0.85 * std::numbers::pi), 1.5);
    EXPECT_NEAR(turned.second, -10 * std::cos(0.85 * std::numbers::pi), 1.5);
}

TEST_F(GUIKnobTest, AColourUpdateRetintsANamedBackgroundAndKeepsAGivenOne) {
    // 33 clear frames: the tint is what shows.
    SolidImage clear(33 * 4, 4, 0xFF000000, u"test_knob_clear.png");
    ThemeColorOverride colors(kRGBPanelBackground, 0x102030, 0x405060);
    auto named = Make({{u"bitmap", u"test_knob_clear.png"}, {u"num_images", u"33"}, {u"background", u"kRGBPanelBackground"}});
    auto given = Make({{u"bitmap", u"test_knob_clear.png"}, {u"num_images", u"33"}, {u"background", u"203040"}});
    given->MoveTo(40, 20);
    gColorManager.mCurrentProfile = 1;
    BroadcastMessage(kUpdateColors);
    EXPECT_TRUE(named->NeedsRedraw());
    DrawInto(*named);
    DrawInto(*given);
    EXPECT_EQ(CanvasPixel(21, 21), 0x405060u);
    EXPECT_EQ(CanvasPixel(41, 21), 0x203040u);
}
