/*
 * Drives CGUIButton directly through its mouse, MIDI, drag, output and draw handlers and checks
 * three outlets: messages on the bus, values sent to the UserIO hub, and pixels in the back
 * buffer. Mouse events reach the bus at once, while MIDI input is posted or queued, so a test has
 * to call DispatchPostedMessages or DrainUserIOQueue before it can see the result. Time is the
 * global gNow, which the tests move by hand before calling Tick or Run. Global managers, skin
 * names and tick state outlive a single test, so tests that change them put them back at their
 * end.
 */
#include "../support/BareLayout.h"
#include "../support/BusSpy.h"
#include "ControlFixture.h"

#include "MessageIds.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "userio/UserIOMessageReceiver.h"
#include "controllers/MIDIInputEvent.h"
#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "core/StatusBar.h"
#include "core/Task.h"
#include "gui/CanvasText.h"
#include "gui/ColorManager.h"
#include "gui/GUIButton.h"
#include "gui/GUIFlowContainer.h"
#include "gui/SkinImages.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "gui/panels/ProgressBarWithText.h"
#include "platform/GdiBitmap.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Receiver = UserIORecorder;

// Callers pass Output(v).get() straight into OnOutputValue. The temporary is destroyed at the end
// of that statement, so the pointer is good only during the call.
std::unique_ptr<UserIO_IntMessageData> Output(int32_t value) {
    auto message = std::make_unique<UserIO_IntMessageData>();
    message->value = value;
    return message;
}

// Make places the button over x and y from 10 up to, but not including, 50. Click uses (20, 20),
// which lies inside, and the drag tests use (100, 100), which lies outside.
class GUIButtonTest : public ControlFixture {
protected:
    // A button at (10, 10) sized 40 x 40 with the attributes.
    static std::unique_ptr<CGUIButton> Make(const Attributes& attributes) {
        // The constructor takes a count and two parallel arrays, so name i belongs to value i.
        auto button = std::make_unique<CGUIButton>(attributes.Count(), attributes.names.data(), attributes.values.data());
        button->SetBounds(10, 10, 40, 40);
        return button;
    }
    static void Click(CGUIButton& button, uint16_t modifiers = 0) {
        button.OnMouseDown(20, 20, modifiers);
        button.OnMouseUp(20, 20, modifiers);
    }
};

}  // namespace

// A toggle flips on the press and broadcasts once per click, on the release, with its new state:
// two clicks give 1 then 0. A momentary button broadcasts on press and release, so two clicks give
// four events. With `down_only` the button stays lit after the first press and broadcasts once per
// click.
TEST_F(GUIButtonTest, MouseTogglesOrHoldsAndTheEventsCarryTheState) {
    struct Case {
        const char* what;
        Attributes attributes;
        // On after press 1, release 1, press 2, release 2.
        std::vector<bool> states;
        // The first arguments of the event broadcasts, in order.
        std::vector<intptr_t> arguments;
    } cases[] = {
        {"toggle", {{u"event", u"kCGUIButtonDrop"}}, {true, true, false, false}, {1, 0}},
        {"momentary", {{u"event", u"kCGUIButtonDrop"}, {u"momentary", u"true"}},
         {true, false, true, false}, {0, 0, 0, 0}},
        {"down only", {{u"event", u"kCGUIButtonDrop"}, {u"down_only", u"true"}}, {true, true, true, true}, {0, 0}},
        {"no release event", {{u"event", u"kCGUIButtonDrop"}, {u"broadcast_mouse_up", u"false"}},
         {true, true, false, false}, {}},
        {"takes no space", {{u"event", u"kCGUIButtonDrop"}, {u"takes_up_space", u"false"}},
         {false, false, false, false}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new spy for each case starts with no entries, so one case's events cannot count
        // towards the next.
        BusSpy spy({kCGUIButtonDrop});
        auto button = Make(c.attributes);
        std::vector<bool> states;
        for (int i = 0; i < 2; ++i) {
            button->OnMouseDown(20, 20, 0);
            states.push_back(button->IsOn());
            // The release passes a nonzero modifier word while the press passes 0. If a release
            // broadcast its modifiers instead of the button's state, 0x4000 would turn up among
            // the arguments and the comparison would fail.
            button->OnMouseUp(20, 20, 0x4000);
            states.push_back(button->IsOn());
        }
        EXPECT_EQ(states, c.states);
        std::vector<intptr_t> arguments;
        for (const auto& entry : spy.Entries()) {
            arguments.push_back(entry.p);
            // The second argument is the address of the sending button, which is how a listener
            // tells senders apart.
            EXPECT_EQ(entry.q, reinterpret_cast<intptr_t>(button.get()));
        }
        // A momentary press broadcasts the modifier word, its release the (dark) state.
        EXPECT_EQ(arguments, c.arguments);
    }
}

// The press flips the lit toggle to dark at once, but that flip is provisional: dragging outside
// the bounds takes it back. The release outside still broadcasts, and carries the restored state,
// 1.
TEST_F(GUIButtonTest, DraggingOutOfALitToggleKeepsItLit) {
    BusSpy spy({kCGUIButtonDrop});
    auto button = Make({{u"event", u"kCGUIButtonDrop"}, {u"on", u"true"}});
    button->OnMouseDown(20, 20, 0);
    EXPECT_FALSE(button->IsOn());
    button->OnMouseDrag(100, 100);
    EXPECT_TRUE(button->IsOn());
    button->OnMouseUp(100, 100, 0);
    EXPECT_EQ(spy.LastP(kCGUIButtonDrop), 1);

    // With `mouse_down_only` the press stands.
    auto pressOnly = Make({{u"event", u"kCGUIButtonDrop"}, {u"on", u"true"}, {u"mouse_down_only", u"true"}});
    pressOnly->OnMouseDown(20, 20, 0);
    pressOnly->OnMouseDrag(100, 100);
    EXPECT_FALSE(pressOnly->IsOn());
}

// With `userio_value` set to 3, a click sends a single 3 and nothing on release. The lamp then
// follows the hub alone and compares each output with 3, so 1 does not light it and 2 does not
// make it blink, as they would on a button without that attribute.
TEST_F(GUIButtonTest, UserIOValueIsSentOnPressOnlyAndLightsOnlyAtThatValue) {
    Receiver receiver(kPlayPause);
    auto button = Make({{u"userio_event", u"kPlayPause"}, {u"deck_id", u"0"}, {u"userio_value", u"3"}});
    BusSpy spy({kUnknown});
    Click(*button);
    EXPECT_EQ(receiver.ints, (std::vector<int32_t>{3}));
    // The hub took the press: the button neither toggled nor broadcast.
    EXPECT_FALSE(button->IsOn());
    EXPECT_TRUE(spy.Ids().empty());
    struct Case {
        int32_t value;
        bool on;
    } cases[] = {{3, true}, {1, false}, {3, true}, {0, false}, {2, false}};
    for (const Case& c : cases) {
        // Going back to 3 after 1 shows that the lamp follows each new value and does not latch on
        // the first match.
        button->OnOutputValue(Output(c.value).get());
        EXPECT_EQ(button->IsOn(), c.on) << c.value;
        EXPECT_FALSE(button->IsBlinking());
    }
}

// The id is picked from the modifiers held. Shift alone has no id of its own here and falls back
// to the plain one, Ctrl with Alt falls back to the Ctrl id, and Ctrl with Shift uses its exact
// match. Press and release must go out under the same id, so each receiver gets 1 and then 0.
TEST_F(GUIButtonTest, UserIOPressAndReleaseUnderTheModifiersId) {
    Receiver plain(kPlayPause), ctrl(kCue), ctrlShift(kPlay);
    auto button = Make({{u"userio_event", u"kPlayPause"},
                        {u"ctrl_userio_event", u"kCue"},
                        {u"ctrl_shift_userio_event", u"kPlay"},
                        {u"deck_id", u"0"}});
    Click(*button, kModifierShift);
    Click(*button, kModifierCtrl | kModifierAlt);
    Click(*button, kModifierCtrl | kModifierShift);
    EXPECT_EQ(plain.ints, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(ctrl.ints, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(ctrlShift.ints, (std::vector<int32_t>{1, 0}));
}

TEST_F(GUIButtonTest, MidiPressesAreQueuedUnlessThreadSafe) {
    Receiver receiver(kPlayPause);
    const MIDIInputEvent note{9, 0, 60, 127};
    for (bool threadSafe : {false, true}) {
        SCOPED_TRACE(threadSafe);
        // The receiver is shared by both passes, so its records are cleared here; otherwise the
        // second pass would also count the first one's two values.
        receiver.ints.clear();
        receiver.midiFlags.clear();
        auto button = Make({{u"userio_event", u"kPlayPause"},
                            {u"deck_id", u"0"},
                            {u"thread_safe", threadSafe ? u"true" : u"false"}});
        button->OnMidiValue(1.0f, 0, &note);
        button->OnMidiValue(0.0f, 0, &note);
        // This check has to come before the drain, since afterwards both kinds of button have
        // delivered the same 1 and 0. Before it, the thread-safe button has already delivered two
        // values and the other none.
        EXPECT_EQ(receiver.ints.size(), threadSafe ? 2u : 0u);
        DrainUserIOQueue();
        EXPECT_EQ(receiver.ints, (std::vector<int32_t>{1, 0}));
        EXPECT_EQ(receiver.midiFlags, (std::vector<uint32_t>{1, 1}));
    }
}

TEST_F(GUIButtonTest, AnEventPostedFromMidiIsDroppedWhenTheButtonIsDeletedBeforeTheTick) {
    BusSpy spy({kCGUIButtonDrop});
    const MIDIInputEvent note{9, 0, 60, 127};
    auto kept = Make({{u"event", u"kCGUIButtonDrop"}});
    auto deleted = Make({{u"event", u"kCGUIButtonDrop"}});
    // The address is taken as a number up front, to be compared with the sender argument of the
    // one event that survives.
    const auto keptArg = reinterpret_cast<intptr_t>(kept.get());
    std::thread midi([&] {
        kept->OnMidiValue(1.0f, 0, &note);
        deleted->OnMidiValue(1.0f, 0, &note);
    });
    midi.join();
    // The order matters: both events are already posted when this button goes, and neither has
    // been dispatched. The dispatch must then drop the event of the deleted button and still
    // deliver the other.
    deleted.reset();
    DispatchPostedMessages();
    const auto entries = spy.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].q, keptArg);
}

// Without `userio_value`, the output number selects the look: 0 dark, 1 lit, 2 blinking, 3
// disabled. Moving from 3 to 0 also enables the button again.
TEST_F(GUIButtonTest, OutputValuesDarkenLightBlinkAndDisable) {
    auto button = Make({});
    button->AttachToContainer(nullptr);
    // Output 2 blinks: lit for the first 250 ms of every 500.
    gNow = 100000;
    button->OnOutputValue(Output(2).get());
    EXPECT_TRUE(button->IsBlinking());
    std::vector<bool> lit;
    for (uint32_t t : {0u, 100u, 249u, 250u, 400u, 499u, 500u, 749u, 750u}) {
        gNow = 100000 + t;
        // The phase is the time since the blink began, modulo 500, and the button is lit below
        // 250. At 249 it is still lit, at 250 dark, at 500 the phase is back to 0 and lit, and at
        // 750 it is 250 and dark again.
        button->Tick();
        lit.push_back(button->LitStateToShow());
    }
    EXPECT_EQ(lit, (std::vector<bool>{true, true, true, false, false, false, true, true, false}));
    // A second 2 changes nothing; 1 stops the blink and lights the button.
    button->OnOutputValue(Output(2).get());
    EXPECT_TRUE(button->IsBlinking());
    button->OnOutputValue(Output(1).get());
    EXPECT_FALSE(button->IsBlinking());
    EXPECT_TRUE(button->LitStateToShow());
    button->OnOutputValue(Output(3).get());
    EXPECT_TRUE(button->IsDisabled());
    EXPECT_FALSE(button->IsOn());
    button->OnOutputValue(Output(0).get());
    EXPECT_FALSE(button->IsDisabled());
    EXPECT_FALSE(button->IsOn());
    button->DetachFromContainer(nullptr);
}

TEST_F(GUIButtonTest, ShownStateChangeAsksForARedraw) {
    auto button = Make({});
    button->Draw();
    button->SetOn(true);
    // SetOn by itself does not ask for a redraw. Tick notices that the state differs from the one
    // last drawn and raises the request, so a change is not shown until a tick has run.
    EXPECT_FALSE(button->NeedsRedraw());
    button->Tick();
    EXPECT_TRUE(button->NeedsRedraw());
    button->Draw();
    button->Tick();
    EXPECT_FALSE(button->NeedsRedraw());
}

// A button shown as it is rests out of the frame's walk; each change of its look wakes the ticks,
// so that the walk reaches it and it asks for its redraw.
TEST_F(GUIButtonTest, ARestingButtonIsRedrawnWhenItsLookChanges) {
    struct Change {
        const char* what;
        std::function<void(CGUIButton&)> make;
    };
    const Change changes[] = {
        {"lit", [](CGUIButton& button) { button.SetOn(true); }},
        {"label from another thread", [](CGUIButton& button) { std::thread([&] { button.SetLabel(u"Sync"); }).join(); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        CGUIHorizontalFlowContainer row;
        // After release() the test no longer owns the button; this plain pointer is kept to
        // inspect and change a child of the row.
        CGUIButton* button = Make({}).release();
        row.AddChild(button);
        // BeginTickWalk has to come before the row's Tick, as it opens the new pass over the
        // elements.
        auto walk = [&row] {
            CGUIElement::BeginTickWalk();
            row.Tick();
        };
        walk();
        button->Draw();
        walk();
        // The walks after the draw let the button come to rest. Without them, the redraw request
        // checked below could come from a button that was still being ticked, not from one woken
        // by the change.
        walk();
        EXPECT_FALSE(button->NeedsRedraw());
        change.make(*button);
        walk();
        EXPECT_TRUE(button->NeedsRedraw());
    }
    // These calls act on the class and not on one element, so their effect outlasts the row. Ticks
    // are woken last so that a later test does not start with a resting walk.
    CGUIElement::WakeTicks();
    CGUIElement::BeginTickWalk();
}

// The circle has its centre at (30, 30) and a radius of 20, and a point must be nearer than the
// radius to hit. (10, 30) is exactly 20 away and misses, while (11, 30) is 19 away and hits.
TEST_F(GUIButtonTest, RoundButtonMissesItsCorners) {
    auto square = Make({});
    auto round = Make({{u"round", u"true"}});
    struct Case {
        int32_t x, y;
        bool squareHit, roundHit;
    } cases[] = {
        {30, 30, true, true},   // centre
        {10, 10, true, false},  // corner
        {49, 49, true, false},  // opposite corner
        {10, 30, true, false},  // the middle of the left edge lies on the circle: outside
        {11, 30, true, true},   // one pixel in
        {50, 30, false, false}, // the right edge is outside
        {30, 50, false, false}, // and so is the bottom edge
    };
    for (const Case& c : cases) {
        EXPECT_EQ(square->HitTest(c.x, c.y), c.squareHit) << c.x << "," << c.y;
        EXPECT_EQ(round->HitTest(c.x, c.y), c.roundHit) << c.x << "," << c.y;
    }
    // Giving up its space also removes a button from hit testing, even at its centre.
    Attributes({{u"takes_up_space", u"false"}}).ApplyTo(*square);
    EXPECT_FALSE(square->HitTest(30, 30));
}

TEST_F(GUIButtonTest, HeldMidiRepeatButtonRepeatsAfterTheDelay) {
    BusSpy spy({kCGUIButtonDrop});
    auto button =
        Make({{u"event", u"kCGUIButtonDrop"}, {u"momentary", u"true"}, {u"midi_repeat_broadcast", u"true"}});
    EXPECT_TRUE(button->IsActive());  // the task runs from the attribute on
    const MIDIInputEvent note{9, 0, 60, 127};
    const uint32_t pressTime = gNow;
    button->OnMidiValue(1.0f, 0, &note);
    EXPECT_TRUE(button->IsOn());
    EXPECT_GE(button->GetUrgency(gNow), 1.0f);
    std::vector<uint32_t> repeats;
    for (uint32_t t = 1; t <= 1000; ++t) {
        gNow = pressTime + t;
        // Stands in for the task scheduler, which runs a task when its urgency is above zero. The
        // clock moves 1 ms per pass, so the repeat times can be checked to the millisecond.
        if (button->GetUrgency(gNow) > 0.0f) button->Run();
        DispatchPostedMessages();
        while (spy.Count(kCGUIButtonDrop, 1) > static_cast<int>(repeats.size()) + 1) repeats.push_back(t);
    }
    // The press itself, then the first repeat a run after 250 ms have passed and 25 ms after that run,
    // and every run more than 25 ms after the last one.
    ASSERT_FALSE(repeats.empty());
    // The delay has passed when more than 250 ms are over, at 251, and that run only starts the
    // repeat timer. The first repeat needs more than 25 ms after it: 251 + 26 = 277.
    EXPECT_EQ(repeats.front(), 277u);
    for (size_t i = 1; i < repeats.size(); ++i) EXPECT_EQ(repeats[i] - repeats[i - 1], 26u);
    // Repeats fall at 277 + 26 * k. The last within 1000 ms has k = 27, at 979, which makes 28;
    // the next would be at 1005.
    EXPECT_EQ(repeats.size(), 28u);

    button->OnMidiValue(0.0f, 0, &note);
    EXPECT_FALSE(button->IsOn());
    // Had the button still been repeating, the 200 ms below would have added eight events with
    // argument 1, so an unchanged count shows that the release stopped it.
    const int before = spy.Count(kCGUIButtonDrop, 1);
    for (uint32_t t = 1; t <= 200; ++t) {
        gNow += 1;
        if (button->GetUrgency(gNow) > 0.0f) button->Run();
    }
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kCGUIButtonDrop, 1), before);

    // Leaving the layout keeps a repeating button's task; a plain button's stops.
    auto plain = Make({});
    for (CGUIButton* b : {button.get(), plain.get()}) {
        b->AttachToContainer(nullptr);
        b->DetachFromContainer(nullptr);
    }
    EXPECT_TRUE(button->IsActive());
    EXPECT_FALSE(plain->IsActive());
    // Leaving the container did not stop this task, so it is stopped by hand before the button is
    // destroyed.
    button->Deactivate();
}

// A toggle flips on the press and ignores the release for its state, but through MIDI it posts an
// event for both. The controller case has two presses and two releases, hence 4 events; its
// opening 0.4 is below the threshold and posts nothing.
TEST_F(GUIButtonTest, MidiValuesPressLikeTheMouse) {
    struct Case {
        const char* what;
        Attributes attributes;
        int32_t kind;
        std::vector<float> values;
        std::vector<bool> states;
        int events;
    } cases[] = {
        // A control change presses from 0.5 on; a note from anything above 0.
        {"toggle by controller", {{u"event", u"kCGUIButtonDrop"}}, 11, {0.4f, 0.6f, 0.0f, 0.7f, 0.0f},
         {false, true, true, false, false}, 4},
        {"toggle by note", {{u"event", u"kCGUIButtonDrop"}}, 9, {0.1f, 0.0f}, {true, true}, 2},
        {"momentary", {{u"event", u"kCGUIButtonDrop"}, {u"momentary", u"true"}}, 9, {1.0f, 0.0f}, {true, false}, 2},
        {"disabled toggle", {{u"event", u"kCGUIButtonDrop"}, {u"disabled", u"true"}}, 9, {1.0f, 0.0f},
         {false, false}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BusSpy spy({kCGUIButtonDrop});
        auto button = Make(c.attributes);
        const MIDIInputEvent message{c.kind, 0, 1, 0};
        std::vector<bool> states;
        for (float value : c.values) {
            button->OnMidiValue(value, 0, &message);
            states.push_back(button->IsOn());
        }
        EXPECT_EQ(states, c.states);
        // Events are posted, never broadcast from the MIDI thread.
        EXPECT_TRUE(spy.Ids().empty());
        DispatchPostedMessages();
        EXPECT_EQ(spy.Count(kCGUIButtonDrop), c.events);
    }
}

TEST_F(GUIButtonTest, UpdateFromBroadcastFollowsOtherSenders) {
    auto button = Make({{u"event", u"kCGUIButtonDrop"}, {u"update_from_broadcast", u"true"}});
    // Only the address of this variable is used, as a sender that is not the button.
    int other = 0;
    BroadcastMessage(kCGUIButtonDrop, 1, reinterpret_cast<intptr_t>(&other));
    EXPECT_TRUE(button->IsOn());
    // Its own broadcast does not feed back.
    BroadcastMessage(kCGUIButtonDrop, 0, reinterpret_cast<intptr_t>(button.get()));
    EXPECT_TRUE(button->IsOn());
    BroadcastMessage(kCGUIButtonDrop, 0, reinterpret_cast<intptr_t>(&other));
    EXPECT_FALSE(button->IsOn());
}

TEST_F(GUIButtonTest, DraggedDataLightsADropButton) {
    BusSpy spy({kCGUIButtonDrop});
    auto button = Make({{u"can_drop", u"true"}});
    auto* payload = reinterpret_cast<CGUIDragonDrop*>(&spy);  // only passed on
    button->OnDragEnter(payload, 20, 20);
    EXPECT_TRUE(button->IsOn());
    button->OnDragLeave(payload, 20, 20);
    EXPECT_FALSE(button->IsOn());
    EXPECT_TRUE(button->Drop(payload, 20, 20));
    // Entering and leaving changed the light without broadcasting, so the drop accounts for the
    // single entry. Its first argument is the payload pointer, not a state.
    ASSERT_EQ(spy.Entries().size(), 1u);
    EXPECT_EQ(spy.Entries()[0].p, reinterpret_cast<intptr_t>(payload));

    auto plain = Make({});
    EXPECT_FALSE(plain->CanAcceptDrop(payload, 20, 20));
    plain->OnDragEnter(payload, 20, 20);
    EXPECT_FALSE(plain->IsOn());
    EXPECT_FALSE(plain->Drop(payload, 20, 20));
}

TEST_F(GUIButtonTest, MidiOutputShowsLitUnlitOrDisabled) {
    CMIDIManager manager;
    // The global points at a local object, so it must be cleared before this test returns.
    gMIDIManager = &manager;
    BusSpy spy({kMIDIOutCapableControlChanged});
    auto button = Make({});
    button->mMIDIOutputBound = true;
    button->SetOn(true);
    // The requested state changes within the call, while the announcement is only posted. That is
    // why the count is taken after a dispatch.
    EXPECT_EQ(button->mRequestedState, CGUIButton::kMIDIOutLit);
    button->SetOn(false);
    EXPECT_EQ(button->mRequestedState, CGUIButton::kMIDIOutUnlit);
    button->SetDisabled(true);
    EXPECT_EQ(button->mRequestedState, CGUIButton::kMIDIOutDisabled);
    DispatchPostedMessages();
    // The message carries the address of the CMIDIOutCapableControl base. The static_cast comes
    // first because a base part may lie at another address than the whole button, and
    // reinterpret_cast alone would not adjust for that.
    EXPECT_EQ(spy.Count(kMIDIOutCapableControlChanged,
                        reinterpret_cast<intptr_t>(static_cast<CMIDIOutCapableControl*>(button.get()))),
              3);
    // Without the manager nothing is announced.
    gMIDIManager = nullptr;
    button->SetOn(true);
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kMIDIOutCapableControlChanged), 3);
}

TEST_F(GUIButtonTest, DisabledButtonIgnoresClicksAndShowsItsMessage) {
    gLayoutManager = new CGUILayoutManager(CBigRect(0, 700, 0, 1024), kBareLayout);
    auto* statusElement = new CGUIProgressBarWithText(u"Task Status Bar");
    gLayoutManager->RegisterElement(statusElement);
    gStatusBarManager = new CStatusBarManager();

    BusSpy spy({kCGUIButtonDrop});
    auto button = Make({{u"event", u"kCGUIButtonDrop"},
                        {u"disabled", u"true"},
                        {u"disabled_message", u"Load a track first"}});
    Click(*button);
    EXPECT_FALSE(button->IsOn());
    EXPECT_TRUE(spy.Ids().empty());
    // The click hands over the message, and the text is looked for on the element once the manager
    // has run.
    gStatusBarManager->Run();
    EXPECT_EQ(statusElement->GetText(), u"Load a track first");

    // Without a message the status bar keeps what it shows.
    auto silent = Make({{u"disabled", u"true"}});
    Click(*silent);
    gStatusBarManager->Run();
    EXPECT_EQ(statusElement->GetText(), u"Load a track first");

    // Teardown reverses the setup: the status bar manager goes first, then the element is
    // unregistered before it is deleted, so that the layout manager does not keep a pointer to a
    // dead element. The checks above are EXPECTs, which let a failing test continue to this
    // cleanup.
    delete gStatusBarManager;
    gStatusBarManager = nullptr;
    gLayoutManager->UnregisterElement(statusElement);
    delete statusElement;
    delete gLayoutManager;
    gLayoutManager = nullptr;
}

TEST_F(GUIButtonTest, RelativeMidiStepsLightAndDarken) {
    BusSpy spy({kCGUIButtonDrop});
    auto button = Make({{u"event", u"kCGUIButtonDrop"}});
    EXPECT_TRUE(button->OnMidiRelative(0, 1, 0, 0));
    EXPECT_TRUE(button->IsOn());
    // 0 lights the button and 1 darkens it; 5 is neither, so the call returns false and leaves the
    // state alone.
    EXPECT_FALSE(button->OnMidiRelative(5, 1, 0, 0));
    EXPECT_TRUE(button->IsOn());
    EXPECT_TRUE(button->OnMidiRelative(1, 1, 0, 0));
    EXPECT_FALSE(button->IsOn());
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kCGUIButtonDrop, 0), 2);

    // With a UserIO template the steps go to the hub: a press, and a release only for a toggle.
    Receiver receiver(kPlayPause);
    for (bool momentary : {false, true}) {
        auto hubButton = Make({{u"userio_event", u"kPlayPause"},
                               {u"deck_id", u"0"},
                               {u"momentary", momentary ? u"true" : u"false"}});
        receiver.ints.clear();
        hubButton->OnMidiRelative(0, 1, 0, 0);
        hubButton->OnMidiRelative(1, 1, 0, 0);
        DrainUserIOQueue();
        // The first step sends 1 in both modes. The second sends 0 for a momentary button, and
        // another 1 for a toggle.
        EXPECT_EQ(receiver.ints, (momentary ? std::vector<int32_t>{1, 0} : std::vector<int32_t>{1, 1}));
    }
}

TEST_F(GUIButtonTest, DrawsTheImageOfItsStateCentred) {
    // The top byte of these colours is 0 for an opaque image; the tint test below uses FF there
    // for a transparent one.
    SolidImage off(20, 10, 0x000000FF), on(20, 10, 0x00FF0000), disabled(20, 10, 0x00808080),
        focusedOff(20, 10, 0x0000FF00), focusedOn(20, 10, 0x00FFFF00);
    const std::pair<const char16_t*, const EmbeddedImage*> skins[] = {
        {u"test_off.png", &off.image},         {u"test_on.png", &on.image},
        {u"test_disabled.png", &disabled.image}, {u"test_focused_off.png", &focusedOff.image},
        {u"test_focused_on.png", &focusedOn.image}};
    for (const auto& [name, image] : skins) RegisterSkinImage(name, image);
    const Attributes attributes{{u"bitmap_off", u"test_off.png"},           {u"bitmap_on", u"test_on.png"},
                                {u"bitmap_disabled", u"test_disabled.png"}, {u"bitmap_active_off", u"test_focused_off.png"},
                                {u"bitmap_active_on", u"test_focused_on.png"}, {u"background", u"FF000000"}};
    CGUIButton button(attributes.Count(), attributes.names.data(), attributes.values.data());
    // The images give the size, at (0, 0).
    EXPECT_FALSE(button.GetRect().Differs(CBigRect(0, 10, 0, 20)));
    // Placed in a larger rectangle, the image is centred in it.
    button.SetBounds(40, 40, 40, 30);
    struct Case {
        const char* what;
        void (*set)(CGUIButton&);
        uint32_t colour;
    } cases[] = {
        {"off", [](CGUIButton&) {}, 0x0000FF},
        {"on", [](CGUIButton& b) { b.SetOn(true); }, 0xFF0000},
        {"focused on", [](CGUIButton& b) { b.SetFocused(true); }, 0xFFFF00},
        {"focused off", [](CGUIButton& b) { b.SetOn(false); }, 0x00FF00},
        {"disabled", [](CGUIButton& b) { b.SetDisabled(true); }, 0x808080},
    };
    // The cases build on each other because they share one button. "focused on" sets only the
    // focus and relies on the lit state from the case before, so they cannot be reordered.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set(button);
        BeginDrawToTarget();
        button.Draw();
        EndDrawToTarget();
        EXPECT_EQ(BackBufferPixel(50, 50), c.colour);   // the image's top-left corner
        EXPECT_EQ(BackBufferPixel(69, 59), c.colour);   // its bottom-right corner
        EXPECT_EQ(BackBufferPixel(49, 50), 0u);         // left of it nothing is drawn
        EXPECT_EQ(BackBufferPixel(50, 60), 0u);
    }
    // The registered images are locals, so their names are withdrawn before the images go out of
    // scope.
    for (const auto& [name, image] : skins) RegisterSkinImage(name, nullptr);
}

TEST_F(GUIButtonTest, ButtonThatTakesNoSpaceDrawsNothing) {
    SolidImage face(10, 10, 0x00FF0000);
    CGUIButton button(&face.image, &face.image, CGUIButton::kNoTint);
    button.MoveTo(10, 10);
    button.SetTakesUpSpace(false);
    // The request is raised on purpose, so that the check below proves that Draw clears it even
    // when it paints nothing. If it stayed up, a hidden button would keep asking to be drawn.
    button.SetNeedsRedraw(true);
    BeginDrawToTarget();
    button.Draw();
    EndDrawToTarget();
    EXPECT_EQ(BackBufferPixel(15, 15), 0u);
    EXPECT_FALSE(button.NeedsRedraw());
    button.SetTakesUpSpace(true);
    BeginDrawToTarget();
    button.Draw();
    EndDrawToTarget();
    EXPECT_EQ(BackBufferPixel(15, 15), 0xFF0000u);
}

TEST_F(GUIButtonTest, LabelSizesTheButtonAndDrawsInItsColours) {
    auto button = std::make_unique<CGUIButton>();
    const Attributes attributes{{u"message", u"CUE"},          {u"padding", u"4"},
                                {u"font", u"font_1_bold"},      {u"message_color", u"00FF00"},
                                {u"message_bgcolor", u"000080"}, {u"halign", u"CENTER"}};
    attributes.ApplyTo(*button);
    BeginDrawToTarget();
    // The text is measured with the font the attributes name, between the two draw calls because
    // it needs the current drawing context. Measuring avoids fixed numbers that would depend on
    // the installed font.
    SelectFont(2);
    const int32_t width = GetTextWidth(u"CUE");
    const int32_t height = gCurrentDC->TextHeight();
    EndDrawToTarget();
    ASSERT_GT(width, 0);
    const CBigRect rect = button->GetRect();
    // The padding of 4 counts on both sides, and a fixed 6 pixels come on top, in width and in
    // height alike.
    EXPECT_EQ(rect.right - rect.left, width + 2 * 4 + 6);
    EXPECT_EQ(rect.bottom - rect.top, height + 2 * 4 + 6);
    EXPECT_EQ(button->mLabelFormat, CGUIButton::kLabelCentre);
    // Without `message_on_color` the lit label keeps the label colour.
    EXPECT_EQ(std::vector<uint8_t>(button->mLabelOnColor, button->mLabelOnColor + 3),
              (std::vector<uint8_t>{0, 255, 0}));

    button->MoveTo(10, 10);
    BeginDrawToTarget();
    button->Draw();
    EndDrawToTarget();
    EXPECT_EQ(BackBufferPixel(10, 10), 0x000080u);  // the label background
    // The text is drawn in the label colour somewhere inside the rectangle.
    int green = 0;
    for (int32_t y = 10; y < 10 + rect.bottom - rect.top; ++y)
        for (int32_t x = 10; x < 10 + rect.right - rect.left; ++x) green += BackBufferPixel(x, y) == 0x00FF00u;
    // Only pixels of the exact label colour are counted, so blended glyph edges do not add to the
    // sum and one full pixel is enough.
    EXPECT_GT(green, 0);
}

TEST_F(GUIButtonTest, ThemeTintFollowsTheColourProfile) {
    // A transparent image shows nothing but its tint.
    SolidImage clear(10, 10, 0xFF000000);
    RegisterSkinImage(u"clear.png", &clear.image);
    ThemeColorOverride colors(kRGBBackground, 0x203040, 0x405060);
    CGUIButton button(u"clear.png", u"clear.png", nullptr, u"kRGBBackground");
    button.MoveTo(10, 10);
    auto drawn = [&] {
        BeginDrawToTarget();
        button.Draw();
        EndDrawToTarget();
        return BackBufferPixel(15, 15);
    };
    EXPECT_EQ(drawn(), 0x203040u);
    gColorManager.mCurrentProfile = 1;
    // Changing the profile alone does not tell the button. It takes its tint anew on this
    // broadcast and asks for a redraw.
    BroadcastMessage(kUpdateColors);
    EXPECT_TRUE(button.NeedsRedraw());
    EXPECT_EQ(drawn(), 0x405060u);
    RegisterSkinImage(u"clear.png", nullptr);
}

TEST_F(GUIButtonTest, LabelSetFromAnotherThreadIsRedrawnAtTheNextTick) {
    auto button = Make({{u"message", u"Loading"}});
    button->Draw();
    std::thread panel([&] { button->SetLabel(u"Ready"); });
    panel.join();
    // The text is readable as soon as the other thread has finished, but the redraw request waits
    // for the tick, so that SetLabel need not touch drawing state from a foreign thread.
    EXPECT_EQ(button->GetLabel(), u"Ready");
    button->Tick();
    EXPECT_TRUE(button->NeedsRedraw());
    // The same text again changes nothing.
    button->Draw();
    button->SetLabel(u"Ready");
    button->Tick();
    EXPECT_FALSE(button->NeedsRedraw());
}
