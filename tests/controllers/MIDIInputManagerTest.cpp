// The MIDI input mapping: messages from a controller through the mappings a preset or MIDI learn
// makes, to UserIO messages and to the controls they drive.
#include "../support/BareLayout.h"
#include "../support/BusSpy.h"
#include "../support/TestFiles.h"
#include "MIDIRig.h"
#include "MessageIds.h"
#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "gui/InputState.h"
#include "gui/LayoutManager.h"
#include "platform/FileNames.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <chrono>
#include <memory>
#include <thread>

using midirig::Feed;
using midirig::Preset;
using midirig::Received;

namespace {

// Raw MIDI bytes go through mappings read from preset XML or learned, and the tests compare what
// comes out: UserIO messages caught by a midirig::Receiver, or values and steps noted by recording
// controls. This fixture gives a test a fresh manager and an empty hub and message queue; the
// derived MIDIControlBindingTest adds a layout with named elements. A test loads its elements
// first, then feeds messages and takes the results in the order they came. Time-dependent tests
// move a test clock by hand, and work the manager defers happens when the test calls Run() or
// dispatches the posted messages.
class MIDIInputTest : public ::testing::Test {
protected:
    // The hub, the message queue and gPlatterType are shared by the whole process, so they are
    // reset before the manager exists; otherwise leftovers of an earlier test could reach this
    // one.
    void SetUp() override {
        DestroyUserIOHub();
        DiscardPostedMessages();
        gPlatterType.store(-1);
        manager = std::make_unique<CMIDIInputManager>(1, u"Test Pad");
    }
    // The manager goes first, so that whatever it posts while being destroyed is still discarded
    // before the hub goes.
    void TearDown() override {
        manager.reset();
        DiscardPostedMessages();
        DestroyUserIOHub();
    }
    // A failed ASSERT in here returns from this helper alone: the failure is recorded, but the
    // calling test runs on without its mappings.
    void Load(const std::string& elements) { ASSERT_TRUE(manager->LoadPresetText(Preset(elements).c_str())); }

    std::unique_ptr<CMIDIInputManager> manager;
};

// Values of kPlay for deck 0, as {value, range}.
std::vector<std::pair<int32_t, int32_t>> Values(const std::vector<Received>& received) {
    // Ids and flags are dropped and the order is kept, so a caller that listens for several ids
    // has to check those itself.
    std::vector<std::pair<int32_t, int32_t>> values;
    for (const Received& r : received) values.emplace_back(r.value, r.range);
    return values;
}

}  // namespace

// Table-driven: each case has its own mapping element, a run of raw messages and the exact list of
// kPlay values, so a message sent too many fails as surely as a wrong value.
TEST_F(MIDIInputTest, EachHandlingKindTurnsItsMessagesIntoValues) {
    using Values_ = std::vector<std::pair<int32_t, int32_t>>;
    struct Case {
        const char* what;
        std::string element;
        // Messages keep their own length, since the table also holds one-byte transport messages
        // and a controller message cut short after two bytes.
        std::vector<std::vector<uint8_t>> messages;
        Values_ expected;
    };
    // The trailing space matters: each case appends its event_type straight after this text.
    // Channel 1 here is the zero low nibble of status bytes such as 0x90 and 0xB0.
    const std::string play = R"(userio_event="kPlay" deck_id="0" channel="1" )";
    // Relative kinds report a step modulo 128, so -3 arrives as 125 and -2 as 126. Pads of 10 and
    // 10 leave a range of 127 - 20 = 107: 11 gives 1, and 117 and above give 107. In the wrapped
    // case 10 sends nothing, 14 is +4, 14 to 124 is shorter backwards (-18, sent as 110), and 124
    // to 2 passes the top as +6. A 14-bit value is high * 128 + low, here 64 * 128 + 16 = 8208 of
    // 16383.
    const Case cases[] = {
        {"a note, pressed and released", "<Control " + play + R"(event_type="Note On" control="59"/>)",
         {{0x90, 59, 127}, {0x80, 59, 64}},
         {{127, 127}, {0, 127}}},
        {"reversed: 0 is sent as the top", "<Control " + play + R"(event_type="Note On" control="59" reversed="true"/>)",
         {{0x90, 59, 0}, {0x90, 59, 127}},
         {{127, 127}, {0, 127}}},
        {"pads cut 10 off each end", "<Control " + play + R"(event_type="Control Change" control="20" min_pad="10" max_pad="10"/>)",
         {{0xB0, 20, 0}, {0xB0, 20, 10}, {0xB0, 20, 11}, {0xB0, 20, 117}, {0xB0, 20, 127}},
         {{0, 107}, {0, 107}, {1, 107}, {107, 107}, {107, 107}}},
        {"a deadzone of 10 holds 59 to 68 at the centre",
         "<Control " + play + R"(event_type="Control Change" control="20" deadzone="10"/>)",
         {{0xB0, 20, 59}, {0xB0, 20, 68}, {0xB0, 20, 58}, {0xB0, 20, 69}, {0xB0, 20, 0}, {0xB0, 20, 127}},
         {{63, 127}, {63, 127}, {62, 127}, {64, 127}, {0, 127}, {127, 127}}},
        {"a 14-bit pair sends once both halves came; a second low half waits",
         "<Control " + play + R"(event_type="Control Change" control="1" complement_control="33"/>)",
         {{0xB0, 1, 0x40}, {0xB0, 33, 0x10}, {0xB0, 33, 0x11}},
         {{0x40 * 128 + 0x10, 16383}}},
        {"a first half without its partner sends alone", "<Control " + play + R"(event_type="Control Change" control="7"/>)",
         {{0xB0, 7, 0x40}},
         {{0x40 * 128, 16383}}},
        {"relative on/off at 2:1: a step every second message",
         "<Control " + play + R"(event_type="Control Change" control="20" data_type="Relative OnOff" relative_resolution="2:1"/>)",
         {{0xB0, 20, 0}, {0xB0, 20, 0}, {0xB0, 20, 127}, {0xB0, 20, 127}},
         {{0, 127}, {1, 127}, {0, 127}, {127, 127}}},
        {"relative on/off at 1:2: two steps a message",
         "<Control " + play + R"(event_type="Control Change" control="20" data_type="Relative OnOff" relative_resolution="1:2"/>)",
         {{0xB0, 20, 0}, {0xB0, 20, 1}},
         {{2, 127}, {126, 127}}},
        {"signed bit", "<Control " + play + R"(event_type="Control Change" control="20" data_type="Relative Signed Bit"/>)",
         {{0xB0, 20, 3}, {0xB0, 20, 64 + 3}},
         {{3, 127}, {125, 127}}},
        {"binary offset", "<Control " + play + R"(event_type="Control Change" control="20" data_type="Relative Binary Offset"/>)",
         {{0xB0, 20, 67}, {0xB0, 20, 61}},
         {{3, 127}, {125, 127}}},
        {"two's complement", "<Control " + play + R"(event_type="Control Change" control="20" data_type="Relative 2's Complement"/>)",
         {{0xB0, 20, 3}, {0xB0, 20, 125}},
         {{3, 127}, {125, 127}}},
        {"wrapped: the first value only sets where it stands, then the short way round",
         "<Control " + play + R"(event_type="Control Change" control="20" data_type="Wrapped"/>)",
         {{0xB0, 20, 10}, {0xB0, 20, 14}, {0xB0, 20, 124}, {0xB0, 20, 2}},
         {{4, 127}, {128 - 18, 127}, {6, 127}}},
        {"the pitch wheel", "<Control " + play + R"(event_type="Pitch Wheel"/>)",
         {{0xE0, 0x05, 0x40}},
         {{0x40 * 128 + 5, 16383}}},
        {"transport start and stop", "<Control " + play + R"(event_type="Clock Start" control="0"/>)" + "<Control " + play +
                                         R"(event_type="Clock Stop" control="0"/>)",
         {{0xFA}, {0xFC}},
         {{1, 127}, {0, 127}}},
        {"other channels, numbers and kinds send nothing", "<Control " + play + R"(event_type="Control Change" control="20"/>)",
         {{0xB1, 20, 5}, {0xB0, 21, 5}, {0xA0, 20, 5}, {0xC0, 20}, {0xB0, 20}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new manager for each case, because mappings and running state, such as half of a 2:1
        // step, a waiting 14-bit half or the last wrapped position, would otherwise leak into the
        // next one.
        manager = std::make_unique<CMIDIInputManager>(1, u"Test Pad");
        // Scoped to the loop body, so a case sees just the messages sent during its own turn.
        midirig::Receiver receiver({kPlay});
        Load(c.element);
        // The size is passed along with the bytes, which lets the truncated {0xB0, 20} reach the
        // manager as the two bytes it is.
        for (const auto& message : c.messages) manager->OnMIDIMessage(MIDIOutRecord::Of(message.data(), message.size()));
        const std::vector<Received> received = receiver.Take();
        EXPECT_EQ(Values(received), c.expected);
        for (const Received& r : received) EXPECT_EQ(r.forceUpdate, 1) << "the MIDI flag";
    }
}

// The gap runs from the first release to the second press. With 499 ms the presses themselves lie
// 539 ms apart and still count as a double press; one millisecond more makes the second an
// ordinary press.
TEST_F(MIDIInputTest, ASecondPressWithinHalfASecondIsADoublePress) {
    midirig::TestClock clock;
    midirig::Receiver receiver({kPlay, kCue});
    // Note 59 carries a plain and a double-press entry side by side, so the id received tells
    // which of the two was chosen.
    Load(R"(<Control userio_event="kPlay" deck_id="0" channel="1" event_type="Note On" control="59"/>
            <Control userio_event="kCue" deck_id="0" channel="1" event_type="Note On" control="59" control_type="Double Click"/>
            <Control userio_event="kCue" deck_id="0" channel="1" event_type="Note On" control="60" control_type="Single Click"/>)");
    struct Case {
        uint32_t gap;
        // The id expected for the second press and for its release.
        int32_t secondId;
    };
    for (const Case& c : {Case{499, kCue}, Case{500, kPlay}}) {
        SCOPED_TRACE(c.gap);
        // A pause far longer than the window, so the first press of this round cannot pair with
        // the last one of the round before.
        clock.Advance(5000);
        Feed(*manager, {0x90, 59, 127});
        clock.Advance(40);
        Feed(*manager, {0x80, 59, 0});
        clock.Advance(c.gap);
        // A velocity other than the first press's 127, which shows below that the second value
        // really comes from this message.
        Feed(*manager, {0x90, 59, 100});
        clock.Advance(40);
        Feed(*manager, {0x80, 59, 0});
        const std::vector<Received> got = receiver.Take();
        ASSERT_EQ(got.size(), 4u);
        // The first press and release go to the plain entry in both rounds: a double press adds
        // its own message and does not take back the first.
        EXPECT_EQ(got[0].id, kPlay);
        EXPECT_EQ(got[1].id, kPlay);
        // The second press and its release both go to the same entry.
        EXPECT_EQ(got[2].id, c.secondId);
        EXPECT_EQ(got[2].value, 100);
        EXPECT_EQ(got[3].id, c.secondId);
        EXPECT_EQ(got[3].value, 0);
    }
    // A single click maps nothing.
    Feed(*manager, {0x90, 60, 127});
    EXPECT_TRUE(receiver.Take().empty());
}

TEST_F(MIDIInputTest, ModifierNotesSwitchTheirLayers) {
    midirig::Receiver receiver({kPlay, kCue, kPause, kCensor});
    // Shift is a held layer with a message of its own, Lock a toggled one without. Controller 20
    // has an entry both plain and under Shift, whereas note 59 exists under Lock alone.
    Load(R"(<Modifier name="Shift" channel="1" control="64" userio_event="kCensor" deck_id="0"/>
            <Modifier name="Lock" channel="1" control="65" type="Toggle"/>
            <Control userio_event="kPlay" deck_id="0" channel="1" event_type="Control Change" control="20"/>
            <Control userio_event="kCue" deck_id="0" channel="1" event_type="Control Change" control="20" on_modifier="Shift"/>
            <Control userio_event="kPause" deck_id="0" channel="1" event_type="Note On" control="59" on_modifier="Lock"/>)");
    // The modifier's message starts off.
    EXPECT_EQ(receiver.Take(), (std::vector<Received>{{kCensor, 0, 1, 1, 1}}));

    // The same controller is sent before, during and after the hold, so 5 and 7 must reach kPlay
    // and 6 must reach kCue.
    Feed(*manager, {0xB0, 20, 5});
    Feed(*manager, {0x90, 64, 127});  // Shift held
    Feed(*manager, {0xB0, 20, 6});
    Feed(*manager, {0x80, 64, 0});
    Feed(*manager, {0xB0, 20, 7});
    // The modifier's own message has the range 1, so the velocity 127 arrives as 1. On press it
    // comes ahead of the layer's first value, on release ahead of the next plain one.
    EXPECT_EQ(receiver.Take(), (std::vector<Received>{{kPlay, 5, 127, 1, 0},
                                                       {kCensor, 1, 1, 1, 1},
                                                       {kCue, 6, 127, 1, 0},
                                                       {kCensor, 0, 1, 1, 1},
                                                       {kPlay, 7, 127, 1, 0}}));

    // A toggled layer: the press that went down in it comes up in it, after the toggle went off.
    Feed(*manager, {0x90, 59, 127});  // nothing: no plain entry
    Feed(*manager, {0x90, 65, 127});
    // Releasing a toggle's note changes nothing; the layer goes off with the next press.
    Feed(*manager, {0x80, 65, 0});  // still on
    Feed(*manager, {0x90, 59, 127});
    Feed(*manager, {0x90, 65, 127});  // off
    // Lock is off by now, yet this release belongs to the press made under it. Looked up by the
    // current layer it would find no entry, and kPause would stay pressed.
    Feed(*manager, {0x80, 59, 0});
    // A new press is looked up in the present layer, where note 59 has no entry, so it adds
    // nothing to the two values expected.
    Feed(*manager, {0x90, 59, 127});
    EXPECT_EQ(Values(receiver.Take()), (std::vector<std::pair<int32_t, int32_t>>{{127, 127}, {0, 127}}));
}

// The lock is held by a second thread while the test thread feeds a message, which has to come
// back without the lock, be counted as dropped and leave later messages unharmed.
TEST_F(MIDIInputTest, AMessageFindingTheMappingLockHeldIsDroppedAtOnce) {
    midirig::Receiver receiver({kPlay});
    Load(R"(<Control userio_event="kPlay" deck_id="0" channel="1" event_type="Note On" control="59"/>)");
    std::atomic<bool> held{false}, release{false};
    // From here to the join no ASSERT may return early: destroying a std::thread that is still
    // joinable ends the whole program.
    std::thread holder([&] {
        manager->mMappingLock.Lock();
        held.store(true);
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        manager->mMappingLock.Unlock();
    });
    while (!held.load()) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    // The holder lets go only after this call has returned. A feed waiting without limit would
    // therefore hang the test, and the time check catches one that waits for a limited time.
    Feed(*manager, {0x90, 59, 127});
    const auto took = std::chrono::steady_clock::now() - start;
    // Must come before the join, which would otherwise wait forever for a thread that is itself
    // waiting for this flag.
    release.store(true);
    holder.join();
    // Far below the hold: the message never waited for the lock.
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_TRUE(receiver.Take().empty());
    // The dropped message is counted, not queued: nothing arrives for it later, and the same bytes
    // sent again produce exactly one message.
    EXPECT_EQ(manager->mDroppedMessages.load(), 1u);
    Feed(*manager, {0x90, 59, 127});
    EXPECT_EQ(receiver.Take().size(), 1u);
}

// Controls bound by their element names, on a layout of their own.
class MIDIControlBindingTest : public MIDIInputTest {
protected:
    // The layout comes after the base set-up and before any AddControl call, which registers its
    // element through gLayoutManager.
    void SetUp() override {
        MIDIInputTest::SetUp();
        layout = std::make_unique<CGUILayoutManager>(CBigRect(0, 700, 0, 1024), kBareLayout);
    }
    // Controls leave the manager and the layout while both still exist, and are destroyed only
    // then, so neither is left holding a pointer to a dead control. The base class destroys the
    // manager last.
    void TearDown() override {
        for (auto& control : controls) {
            manager->ForgetControl(control.get());
            gLayoutManager->UnregisterElement(control.get());
        }
        controls.clear();
        layout.reset();
        MIDIInputTest::TearDown();
    }
    // The fixture owns the control; the returned pointer holds until RemoveControl or TearDown.
    // Growing the vector moves the unique_ptrs, not the controls. Registering does not by itself
    // bind a mapping loaded earlier: that takes Run() or ResolveControlNames().
    midirig::RecordingControl* AddControl(const char16_t* name) {
        controls.push_back(std::make_unique<midirig::RecordingControl>(name));
        gLayoutManager->RegisterElement(controls.back().get());
        return controls.back().get();
    }
    // Same order as in TearDown. The pointer is dead afterwards, and the loop has to return at
    // once because erase invalidates its iterator.
    void RemoveControl(midirig::RecordingControl* control) {
        manager->ForgetControl(control);
        gLayoutManager->UnregisterElement(control);
        for (auto it = controls.begin(); it != controls.end(); ++it)
            if (it->get() == control) {
                controls.erase(it);
                return;
            }
    }

    std::unique_ptr<CGUILayoutManager> layout;
    std::vector<std::unique_ptr<midirig::RecordingControl>> controls;
};

TEST_F(MIDIControlBindingTest, LearningTakesTheLastMessageOnceItHasStood51Ms) {
    midirig::TestClock clock;
    midirig::RecordingControl* knob = AddControl(u"Low Knob A");
    BusSpy spy({kGUIMIDIInputAssignedToControl});
    // The 0 asks for a mapping without a modifier key, which is why mAssignedNone is the flag
    // checked after the commit.
    manager->StartLearning(knob, 0);
    Feed(*manager, {0xB0, 20, 64});
    clock.Advance(10);
    // Replacing the candidate also restarts its time. At the first Run() below, controller 20
    // would be 60 ms old and due, while controller 21 is 50 ms old and must wait one more.
    Feed(*manager, {0xB0, 21, 64});  // replaces the first
    EXPECT_TRUE(knob->Values().empty()) << "a message being learned is not mapped";
    clock.Advance(50);
    // Urgency above zero asks for a Run() while a candidate is waiting; once learning is done it
    // falls below zero.
    EXPECT_GT(manager->GetUrgency(clock.Now()), 0.0f);
    manager->Run();
    EXPECT_TRUE(manager->IsLearning()) << "committed at 50 ms";
    clock.Advance(1);
    manager->Run();
    EXPECT_FALSE(manager->IsLearning());
    EXPECT_LT(manager->GetUrgency(clock.Now()), 0.0f);
    EXPECT_TRUE(knob->mAssignedNone);
    // The assignment is announced by a posted message, so the spy counts nothing until the queue
    // is dispatched.
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kGUIMIDIInputAssignedToControl), 1);

    // The replaced candidate must not be mapped: of these two messages just the second reaches the
    // knob, as 127 / 127 = 1.0.
    Feed(*manager, {0xB0, 20, 127});
    Feed(*manager, {0xB0, 21, 127});
    EXPECT_EQ(knob->Values(), (std::vector<float>{1.0f}));

    // Saved, the learned knob is one Control element: name, channel, type and number, and no data
    // type (absolute 7-bit is that number's own kind).
    const std::string path = testfiles::ScratchPath("learned.xml");
    ASSERT_TRUE(manager->SavePreset(platform::FileNameFromUtf8(path)));
    tinyxml2::XMLDocument saved;
    ASSERT_EQ(saved.LoadFile(path.c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* control = saved.RootElement()->FirstChildElement();
    ASSERT_NE(control, nullptr);
    EXPECT_STREQ(control->Name(), "Control");
    EXPECT_EQ(control->NextSiblingElement(), nullptr);
    std::vector<std::pair<std::string, std::string>> attributes;
    // The attributes are read in file order, so the comparison also fails on an extra, missing or
    // reordered one.
    for (const tinyxml2::XMLAttribute* a = control->FirstAttribute(); a; a = a->Next()) attributes.emplace_back(a->Name(), a->Value());
    EXPECT_EQ(attributes, (std::vector<std::pair<std::string, std::string>>{
                              {"name", "Low Knob A"}, {"channel", "1"}, {"event_type", "Control Change"}, {"control", "21"}}));
}

// A message has one owner. Learning it for a control takes it away from another control (note 59,
// from First to Second) and from a preset's UserIO message (controller 20, from kPlay to First).
TEST_F(MIDIControlBindingTest, ALearnedMessageLeavesItsEarlierControlAndPresetMessage) {
    midirig::TestClock clock;
    midirig::Receiver receiver({kPlay});
    midirig::RecordingControl* first = AddControl(u"First");
    midirig::RecordingControl* second = AddControl(u"Second");
    Load(R"(<Control name="First" channel="1" event_type="Note On" control="59" key="ctrl"/>
            <Control userio_event="kPlay" deck_id="0" channel="1" event_type="Control Change" control="20"/>)");
    EXPECT_TRUE(first->mAssignedCtrl);
    // One complete learning round under Ctrl: 60 ms is past the 51 ms a message has to stand, so
    // this single Run() commits it.
    const auto learn = [&](midirig::RecordingControl* control, std::initializer_list<uint8_t> message) {
        manager->StartLearning(control, kModifierCtrl);
        Feed(*manager, message);
        clock.Advance(60);
        manager->Run();
    };
    learn(second, {0x90, 59, 127});
    EXPECT_FALSE(first->mAssignedCtrl);
    EXPECT_TRUE(second->mAssignedCtrl);
    EXPECT_EQ(manager->DescribeControlMapping(first, kModifierCtrl).status, 0);
    const CMIDIInputManager::MappingDescription described = manager->DescribeControlMapping(second, kModifierCtrl);
    // The 9 is the high nibble of the Note On status 0x90; the 0 for First above means that it has
    // no mapping left under Ctrl.
    EXPECT_EQ(described.status, 9);
    EXPECT_EQ(described.number, 59);

    learn(first, {0xB0, 20, 1});
    Feed(*manager, {0xB0, 20, 127});
    EXPECT_TRUE(receiver.Take().empty()) << "the learned control, not the preset's message";
    // A single value also proves that the learned message itself, with its 1, was not passed on to
    // the control.
    EXPECT_EQ(first->Values(), (std::vector<float>{1.0f}));

    manager->UnassignControlMappings(first, kModifierCtrl);
    Feed(*manager, {0xB0, 20, 0});
    // Still the one value from before: after the unassignment controller 20 no longer reaches the
    // control.
    EXPECT_EQ(first->Values().size(), 1u);
    // First lost note 59 to Second and has now lost controller 20, so no assignment remains.
    EXPECT_FALSE(first->HasMidiAssignment());
}

TEST_F(MIDIControlBindingTest, AControlIsBoundByItsNameOnTheGUIThreadAndKeepsItAcrossLayouts) {
    // A preset read on another thread (the hardware I/O thread's activation) binds no control yet.
    std::thread loader([&] {
        // A failing ASSERT leaves just this lambda, so the thread still ends and can be joined.
        ASSERT_TRUE(manager->LoadPresetText(Preset(R"(<Control name="Low Knob A" channel="1" event_type="Control Change"
                                                             control="20" data_type="Relative 2's Complement"/>)")
                                                .c_str()));
    });
    loader.join();
    midirig::RecordingControl* knob = AddControl(u"Low Knob A");
    Feed(*manager, {0xB0, 20, 1});
    EXPECT_TRUE(knob->Steps().empty());
    // The name is still unresolved, so the manager asks for a Run(), which does the binding on the
    // thread that calls it.
    EXPECT_GT(manager->GetUrgency(0), 0.0f);
    manager->Run();
    EXPECT_TRUE(knob->mAssignedNone);
    // As a two's complement step 127 is -1. The 1 sent before the binding is lost, not kept for
    // later.
    Feed(*manager, {0xB0, 20, 127});
    EXPECT_EQ(knob->Steps(), (std::vector<int32_t>{-1}));

    // The control goes; the mapping waits for an element of that name, which the next layout has.
    RemoveControl(knob);
    // Sent while no element has the name, so it goes nowhere; the new control below starts with
    // the 3.
    Feed(*manager, {0xB0, 20, 2});
    midirig::RecordingControl* again = AddControl(u"Low Knob A");
    // Binds the waiting mapping to the new element directly, without a Run().
    manager->ResolveControlNames();
    Feed(*manager, {0xB0, 20, 3});
    EXPECT_EQ(again->Steps(), (std::vector<int32_t>{3}));

    // A control that forwards its values drives the element it names.
    midirig::RecordingControl* target = AddControl(u"Target");
    again->SetMidiForwardName(u"Target");
    manager->ResolveControlNames();
    Feed(*manager, {0xB0, 20, 4});
    EXPECT_EQ(target->Steps(), (std::vector<int32_t>{4}));
    // Forwarding redirects and does not copy: the 4 went to the target, and the naming control
    // still has just its 3.
    EXPECT_EQ(again->Steps().size(), 1u);
    RemoveControl(target);  // its forwarding control takes its values again
    Feed(*manager, {0xB0, 20, 5});
    EXPECT_EQ(again->Steps(), (std::vector<int32_t>{3, 5}));
}

// An event name this program does not know sends nothing, so it is no message: the control the
// element names is still driven, a nameless element is skipped (the mapping before it stays), and
// a modifier keeps its layer.
TEST_F(MIDIControlBindingTest, AnEventNameNotKnownIsNoMessage) {
    midirig::Receiver receiver({kPlay, kCue});
    midirig::RecordingControl* knob = AddControl(u"Knob");
    // Three of the five elements name an unknown event. "kplay" is one of them, since names are
    // case-sensitive; taken as a mapping it would replace the good one for the same note 59 just
    // before it.
    Load(R"(<Modifier name="Shift" channel="1" control="64" userio_event="kNoSuchEvent" deck_id="0"/>
            <Control name="Knob" userio_event="kNoSuchEvent" deck_id="0" channel="1" event_type="Control Change" control="21"/>
            <Control userio_event="kPlay" deck_id="0" channel="1" event_type="Note On" control="59"/>
            <Control userio_event="kplay" deck_id="0" channel="1" event_type="Note On" control="59"/>
            <Control userio_event="kCue" deck_id="0" channel="1" event_type="Note On" control="60" on_modifier="Shift"/>)");
    // The modifier itself exists, with no message attached; its layer is tried out with note 60
    // below.
    EXPECT_EQ(manager->Modifier(0).message, nullptr);
    Feed(*manager, {0xB0, 21, 127});
    EXPECT_EQ(knob->Values(), (std::vector<float>{1.0f}));
    Feed(*manager, {0x90, 59, 127});
    Feed(*manager, {0x90, 64, 127});
    Feed(*manager, {0x90, 60, 127});
    // Exactly two messages: pressing Shift sent none of its own, yet it switched the layer that
    // leads to kCue.
    EXPECT_EQ(receiver.Take(), (std::vector<Received>{{kPlay, 127, 127, 1, 0}, {kCue, 127, 127, 1, 0}}));
}

TEST_F(MIDIControlBindingTest, ClearingLeavesNothingMapped) {
    midirig::Receiver receiver({kPlay, kCue});
    midirig::RecordingControl* knob = AddControl(u"Knob");
    BusSpy spy({kUnassignedControlFromMIDIInput});
    // One element for each place a mapping can sit here: modifier, named control, plain note,
    // double press, modifier layer, NRPN and pitch wheel. A store that clearing forgot would show
    // up below.
    Load(R"(<Modifier name="Shift" channel="1" control="64" userio_event="kCue" deck_id="0"/>
            <Control name="Knob" channel="1" event_type="Control Change" control="21"/>
            <Control userio_event="kPlay" deck_id="0" channel="1" event_type="Note On" control="59"/>
            <Control userio_event="kPlay" deck_id="0" channel="1" event_type="Note On" control="59" control_type="Double Click"/>
            <Control userio_event="kPlay" deck_id="0" channel="1" event_type="Note On" control="60" on_modifier="Shift"/>
            <Control userio_event="kPlay" deck_id="0" channel="2" event_type="Control Change" control="300" control_type="NRPN"/>
            <Control userio_event="kPlay" deck_id="0" channel="2" event_type="Pitch Wheel"/>)");
    // Loading sends the modifier's initial off message; it is taken out here so that the check for
    // silence further down starts from nothing.
    receiver.Take();
    manager->ClearAllMappings();
    EXPECT_EQ(manager->ModifierCount(), 0);
    EXPECT_FALSE(knob->HasMidiAssignment());
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kUnassignedControlFromMIDIInput), 1);
    // Note 59 comes twice in a row to try the double-press entry as well as the plain one.
    for (auto message : std::vector<std::vector<uint8_t>>{
             {0x90, 64, 127}, {0x90, 60, 127}, {0x90, 59, 127}, {0x90, 59, 127}, {0xB0, 21, 9}, {0xE1, 0, 64}})
        manager->OnMIDIMessage(MIDIOutRecord::Of(message.data(), message.size()));
    EXPECT_TRUE(receiver.Take().empty());
    EXPECT_TRUE(knob->Values().empty());
    // Channel 2 is index 1 here. The entry outlives the clearing and is merely unmapped; the
    // ASSERT guards the dereference in the next line.
    ASSERT_NE(manager->ParameterEntry(1, true, 300), nullptr);
    EXPECT_FALSE(manager->ParameterEntry(1, true, 300)->IsMapped());
    EXPECT_FALSE(manager->DoublePressEntry(0, 59).IsMapped());
}
