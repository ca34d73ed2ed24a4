// The device-specific input and output managers: which class each row and device name gets, the
// NS7 family's start and stop sequences on an in-memory port, its pitch lamps and velocity ranges,
// the Twitch touch strips, the HC4500 unit's channels, and what the input managers read before the
// mapping.

#include "../support/BusSpy.h"
#include "../support/DataFolderScope.h"
#include "../support/TestFiles.h"
#include "DeviceManagersRig.h"
#include "MIDIRig.h"
#include "MessageIds.h"
#include "controllers/ControllerTable.h"
#include "controllers/HardwareIO.h"
#include "controllers/MIDIDeviceInputManagers.h"
#include "controllers/MIDIDeviceOutputManagers.h"
#include "controllers/MIDIDropoutLog.h"
#include "controllers/MIDIManager.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/GUIButton.h"
#include "gui/GUISlider.h"
#include "gui/LayoutManager.h"
#include "platform/Midi.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using namespace std::chrono_literals;
using midirig::Bytes;
using devicerig::DeviceManagersTest;
using devicerig::WaitFor;

// Opens an output and an input manager for a list of device names and compares their dynamic
// types. The typeid comparison is exact, so a derived class fails a row that expects the base
// class, and the base fails a row that expects a derived one.
TEST_F(DeviceManagersTest, EachRowAndDeviceNameGetsItsManagers) {
    struct Case {
        const char16_t* device;
        const std::type_info& output;
        const std::type_info& input;
    };
    // The two sides are chosen separately: the NSFX, for instance, shares the NS7's output class
    // but has the plain input manager. The last two rows expect the base class on both sides.
    const Case cases[] = {
        {u"Numark NS7", typeid(CMIDIOutputManagerNS7), typeid(CMIDIInputManagerNS7)},
        {u"Numark NK14", typeid(CMIDIOutputManagerNS7), typeid(CMIDIInputManagerNS7)},
        {u"Numark NS6", typeid(CMIDIOutputManagerNS7), typeid(CMIDIInputManagerNS7)},
        {u"Numark NSFX", typeid(CMIDIOutputManagerNS7), typeid(CMIDIInputManager)},
        {u"Denon HCX", typeid(CMIDIOutputManagerHCX), typeid(CMIDIInputManagerHCX)},
        {u"Allen&Heath Xone:DX", typeid(CMIDIOutputManagerAHDX), typeid(CMIDIInputManagerAHDX)},
        {u"PIONEER DDJ-S1", typeid(CMIDIOutputManagerDDJS1), typeid(CMIDIInputManager)},
        {u"Twitch", typeid(CMIDIOutputManagerTwitch), typeid(CMIDIInputManagerTwitch)},
        {u"VFX-1", typeid(CMIDIOutputManagerVFX), typeid(CMIDIInputManager)},
        {u"MixDeck Express", typeid(CMIDIOutputManagerNuvel), typeid(CMIDIInputManagerMixDeckExpress)},
        {u"Typhoon", typeid(CMIDIOutputManagerNuvel), typeid(CMIDIInputManager)},
        {u"Reloop BeatMix", typeid(CMIDIOutputManager), typeid(CMIDIInputManager)},
        {u"Far Away", typeid(CMIDIOutputManager), typeid(CMIDIInputManager)},
    };
    int32_t port = 10;
    for (const Case& c : cases) {
        CMIDIOutputManager* output = gMIDIManager->OpenOutputDevice(port, c.device);
        std::shared_ptr<CMIDIInputManager> input = gMIDIManager->OpenInputDevice(port, c.device);
        ++port;
        // Must come before the typeid checks: typeid of a dereferenced null pointer to a
        // polymorphic class throws std::bad_typeid instead of failing the row with its name.
        ASSERT_TRUE(output && input);
        EXPECT_EQ(typeid(*output), c.output) << std::string(c.device, c.device + std::char_traits<char16_t>::length(c.device));
        EXPECT_EQ(typeid(*input), c.input) << std::string(c.device, c.device + std::char_traits<char16_t>::length(c.device));
    }
    // The NS7 and the NSFX have the same output class, so the type check above cannot tell them
    // apart; their device ids do. The same ids are the sixth byte of the start messages in the
    // next test.
    auto* ns7 = dynamic_cast<CMIDIOutputManagerNS7*>(gMIDIManager->FindOutputManagerByName(u"Numark NS7"));
    auto* nsfx = dynamic_cast<CMIDIOutputManagerNS7*>(gMIDIManager->FindOutputManagerByName(u"Numark NSFX"));
    ASSERT_TRUE(ns7 && nsfx);
    EXPECT_EQ(ns7->GetNS7DeviceId(), 0x71);
    EXPECT_EQ(nsfx->GetNS7DeviceId(), 0x76);
    EXPECT_EQ(nsfx->Model(), 1149);
    // Read after the loop, so this also checks that the rows opened after the DDJ-S1 left the
    // global as it was.
    EXPECT_EQ(gPlatterType.load(), 1);  // the DDJ-S1's
}

TEST_F(DeviceManagersTest, NS7FamilyStartsAndStopsWithItsSequencesOnThePort) {
    using Stream = std::vector<uint8_t>;
    // The family's start message. The byte at index 5 differs by model and the one at index 6
    // tells start (0x60) from stop (0x62), so the other expected messages below are made by
    // patching a copy.
    const Stream kStart = {0xF0, 0x00, 0x01, 0x3F, 0x7F, 0x71, 0x60, 0x00, 0x01, 0x49, 0x01, 0x00, 0x00, 0x00, 0x00, 0xF7};
    // Nine controller messages of three bytes each. With the 16 bytes of kStart, the NS7 is
    // expected to send 43 bytes.
    const Stream kList = {0xB0, 0x39, 0x00, 0xB0, 0x45, 0x00, 0xB0, 0x4F, 0x00, 0xB0, 0x44, 0x00, 0xB0, 0x4E, 0x00,
                          0xB0, 0x37, 0x01, 0xB0, 0x38, 0x01, 0xB0, 0x12, 0x00, 0xB0, 0x29, 0x00};
    const auto sent = [&](const std::string& name) { return SentStream(name); };
    // Joins the parts into one run of bytes, so these comparisons check the bytes and their order,
    // not how they were divided into sends.
    const auto cat = [](std::initializer_list<Stream> parts) {
        Stream all;
        for (const Stream& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    Plug("Numark NS7");
    // The sequence is not complete when Plug returns, so the test polls for its length. The
    // condition is "at least": surplus bytes end the wait too, and the comparison after it then
    // fails on them.
    ASSERT_TRUE(WaitFor([&] { return sent("Numark NS7").size() >= kStart.size() + kList.size(); }));
    EXPECT_EQ(sent("Numark NS7"), cat({kStart, kList}));
    // The pause between the start message and the rest is the unit's: the rest never comes first.
    EXPECT_EQ(mPorts.Sent("Numark NS7").front(), kStart);

    // The NS6 adds its four channels' message; the NSFX sends only its two start messages.
    const Stream kFourChannels = {0xB1, 0x3B, 0x01, 0xB2, 0x3B, 0x01, 0xB3, 0x3B, 0x01, 0xB4, 0x3B, 0x01};
    Plug("Numark NS6");
    Stream ns6Start = kStart;
    ns6Start[5] = 0x79;
    ASSERT_TRUE(WaitFor([&] { return sent("Numark NS6").size() >= ns6Start.size() + kList.size() + kFourChannels.size(); }));
    EXPECT_EQ(sent("Numark NS6"), cat({ns6Start, kList, kFourChannels}));
    Plug("Numark NSFX");
    Stream nsfxStart = kStart;
    nsfxStart[5] = 0x76;
    ASSERT_TRUE(WaitFor([&] { return sent("Numark NSFX").size() >= nsfxStart.size() + 3; }));
    // The wait above ends as soon as 16 + 3 bytes are there. The pause gives an unwanted further
    // message, such as the rest of kList, time to show up before the comparison.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(sent("Numark NSFX"), cat({nsfxStart, {0xB0, 0x39, 0x00}}));

    // The stop sequence ends in the unit's stop message.
    mPorts.ClearSent();
    // Nothing is polled after this call: the whole stop sequence must be on the port by the time
    // it returns, in contrast to the start sequence.
    gMIDIManager->DeactivateAllMIDIOutputs();
    Stream stop = kStart;
    stop[6] = 0x62;
    EXPECT_EQ(sent("Numark NS7"), cat({{0xB0, 0x44, 0x00, 0xB0, 0x4E, 0x00, 0xB0, 0x34, 0x00, 0xB0, 0x35, 0x00, 0xB0, 0x36, 0x00,
                                        0xB0, 0x39, 0x00, 0xB0, 0x37, 0x00, 0xB0, 0x38, 0x00},
                                       {0xB0, 0x18, 0x00, 0xB0, 0x2F, 0x00, 0xB0, 0x12, 0x00, 0xB0, 0x29, 0x00},
                                       stop}));
}

// Drives the display by hand: the test clock is moved on, UpdateDisplay queues what changed,
// SendQueued sends it, and Take returns what was captured and empties it for the next step.
TEST_F(DeviceManagersTest, NS7PitchLampsFollowTheDeckOnChangeOnly) {
    midirig::TestClock clock;
    CDeckManager decks(2);
    // The global points at a local object, so it has to be reset before the test ends. An ASSERT
    // that returned early in between would leave it dangling.
    gDeckManager = &decks;
    midirig::Capturing<CMIDIOutputManagerNS7> ns7(3, u"Numark NS7");
    ns7.Activate();
    // Lets the activation's own messages out and drops them, so that the later Takes hold nothing
    // but the lamps.
    clock.Advance(150);
    ns7.SendQueued();
    ns7.Take();

    // A centred deck sends nothing after activation.
    clock.Advance(5);
    ns7.UpdateDisplay();
    ns7.SendQueued();
    EXPECT_TRUE(ns7.Take().empty());

    decks.GetDecoder(0)->SetPitch(1.08);
    clock.Advance(5);
    ns7.UpdateDisplay();
    ns7.SendQueued();
    // The pitch offset goes out in hundredths of a percent, split into two 7-bit halves on
    // controllers 0x20 apart: 1.08 is +8.00 %, that is 800 = 6 * 128 + 32, hence 0x06 and 0x20.
    // The message after it is 0x00 off centre and 0x01 at centre.
    EXPECT_EQ(ns7.Take(), (Bytes{{0xB0, 0x49, 0x06, 0xB0, 0x69, 0x20}, {0xB0, 0x37, 0x00}}));
    // A change within 2 ms of the last send waits for them; no change sends nothing.
    decks.GetDecoder(0)->SetPitch(1.0);
    clock.Advance(1);
    ns7.UpdateDisplay();
    ns7.SendQueued();
    EXPECT_TRUE(ns7.Take().empty());
    // Now 2 ms have passed since the last send, and the change held back above goes out: it was
    // delayed, not lost.
    clock.Advance(1);
    ns7.UpdateDisplay();
    ns7.SendQueued();
    EXPECT_EQ(ns7.Take(), (Bytes{{0xB0, 0x49, 0x00, 0xB0, 0x69, 0x00}, {0xB0, 0x37, 0x01}}));
    clock.Advance(5);
    ns7.UpdateDisplay();
    ns7.SendQueued();
    EXPECT_TRUE(ns7.Take().empty());
    // Deck B's own controllers.
    decks.GetDecoder(1)->SetPitch(0.96);
    clock.Advance(5);
    ns7.UpdateDisplay();
    ns7.SendQueued();
    // A negative offset wraps in 14 bits: 0.96 is -4.00 %, so 16384 - 400 = 15984 = 124 * 128 +
    // 112, hence 0x7C and 0x70.
    EXPECT_EQ(ns7.Take(), (Bytes{{0xB0, 0x53, 0x7C, 0xB0, 0x73, 0x70}, {0xB0, 0x38, 0x00}}));
    gDeckManager = nullptr;
}

// Each range message moves the deck on by one step in a cycle, here 0.08, 0.16, 0.5 and back to
// 0.08. The slider keeps its relative position, so its value changes with the range.
TEST_F(DeviceManagersTest, VelocityRangeCyclesAndTheSliderKeepsItsPlace) {
    UseLayout(R"(<CGUIVerticalFlowContainer id="Base Panel">
  <CGUISlider id="Velocity Slider A" range_low="0.92" range_high="1.08" value="1.04"/>
</CGUIVerticalFlowContainer>)");
    auto* slider = dynamic_cast<CGUISlider*>(mLayout->FindElement(u"Velocity Slider A"));
    ASSERT_NE(slider, nullptr);
    slider->SetRange(0.92f, 1.08f);
    slider->SetScaledValue(1.04f);
    BusSpy spy({kVelocitySliderRangeChange});
    CMIDIOutputManagerNS7 ns7(3, u"Numark NS7");
    BroadcastMessage(kPitchSliderRangeA);
    EXPECT_DOUBLE_EQ(ns7.VelocityRange(0), 0.16);
    // 1.04 stood at (1.04 - 0.92) / 0.16 = 0.75 of the old range. The new one runs from 0.84 to
    // 1.16, and 0.84 + 0.75 * 0.32 = 1.08.
    EXPECT_NEAR(slider->GetScaledValue(), 1.08, 1e-4);
    EXPECT_NEAR(slider->GetRangeLow(), 0.84, 1e-6);
    EXPECT_NEAR(slider->GetRangeHigh(), 1.16, 1e-6);
    BroadcastMessage(kPitchSliderRangeA);
    EXPECT_DOUBLE_EQ(ns7.VelocityRange(0), 0.5);
    BroadcastMessage(kPitchSliderRangeA);
    EXPECT_DOUBLE_EQ(ns7.VelocityRange(0), 0.08);
    // The change notices are posted, not sent at once, so the spy sees them after this dispatch:
    // one for each of the three steps.
    DispatchPostedMessages();
    EXPECT_EQ(spy.Count(kVelocitySliderRangeChange), 3);
    // Without deck B's slider nothing changes.
    BroadcastMessage(kPitchSliderRangeB);
    EXPECT_DOUBLE_EQ(ns7.VelocityRange(1), 0.08);

    // The HC4500's cycle tops out at 25 %.
    CMIDIOutputManagerHCX hcx(4, u"Denon HCX");
    for (double expected : {0.16, 0.25, 0.08}) {
        // Called directly, so the message reaches hcx alone; ns7 is still alive and would take a
        // broadcast as well.
        hcx.OnMessage(kPitchSliderRangeA, 0, 0);
        EXPECT_DOUBLE_EQ(hcx.VelocityRange(0), expected);
    }
}

TEST_F(DeviceManagersTest, TwitchStripsAndHC4500UnitChannels) {
    midirig::Capturing<CMIDIOutputManagerTwitch> twitch(5, u"Twitch");
    // The parameter is the deck, and it picks the MIDI channel: deck 0 answers with status 0xB7,
    // deck 1 with 0xB8.
    BroadcastMessage(kTwitchClearTouchStrip, 0);
    BroadcastMessage(kTwitchClearTouchStrip, 1);
    EXPECT_EQ(twitch.Take(), (Bytes{{0xB7, 0x29, 0x00}, {0xB8, 0x29, 0x00}}));

    struct Case {
        int32_t setting;  // 0: unset
        uint8_t first, second;
    };
    // Each unit has a pair of channels starting at 0xB0 + 2 * (unit - 1), so unit 3 gives 0xB4 and
    // 0xB5. For unit 9 that would be 0xC0, no longer a controller message; it is expected to fall
    // back to the first pair, as is an unset value.
    for (const Case& c : {Case{0, 0xB0, 0xB1}, Case{1, 0xB0, 0xB1}, Case{3, 0xB4, 0xB5}, Case{9, 0xB0, 0xB1}}) {
        if (c.setting)
            WriteSettingDword(u"HC4500_Unit", static_cast<uint32_t>(c.setting));
        else
            DeleteSettingValue(u"HC4500_Unit");
        // Created anew for each case, after the setting is written, so that the manager starts
        // with that case's value.
        midirig::Capturing<CMIDIOutputManagerHCX> hcx(6, u"Denon HCX");
        hcx.Activate();
        const Bytes sent = hcx.Take();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.front(), (std::vector<uint8_t>{c.first, 0x4A, 0x3C, c.second, 0x4A, 0x3C})) << c.setting;
    }
    DeleteSettingValue(u"HC4500_Unit");
}

// Feeds raw messages to three input managers, each of which acts on them before or besides the
// preset's mapping: one moves the channel, one watches the time between messages, one reads status
// controllers.
TEST_F(DeviceManagersTest, InputManagersReadTheirMessagesBeforeTheMapping) {
    midirig::TestClock clock;
    // HCX: a note on channel 6 reaches the mapping as channel 2.
    CMIDIInputManagerHCX hcx(1, u"Denon HCX");
    auto* play = new UserIO_IntMessageData();
    play->userio_event = kPlay;
    play->deck_id = 0;
    play->deck_set = kDefaultDecks;
    // Channels count from 0 here, so 1 is the mapping's channel 2. The note fed below has status
    // 0x95, whose low nibble 5 is channel 6.
    hcx.MapPlainEntry(1, kMIDINoteOn, 0x40, play);
    {
        midirig::Receiver receiver({kPlay});
        midirig::Feed(hcx, {0x95, 0x40, 0x7F});
        const std::vector<midirig::Received> got = receiver.Take();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].value, 127);
    }

    // MixDeck Express: a refresh after more than 5 s of silence, once; never 4 s apart.
    CMIDIInputManagerMixDeckExpress express(2, u"MixDeck Express");
    // Twelve seconds pass in all, but no gap exceeds 4 s, so the silence must be measured from the
    // previous message and not from the first.
    for (int i = 0; i < 3; ++i) {
        clock.Advance(4000);
        midirig::Feed(express, {0x90, 0x01, 0x7F});
    }
    EXPECT_EQ(GetUserIOPendingCount(kNumarkLCDRefresh), 0);
    clock.Advance(5001);
    midirig::Feed(express, {0x90, 0x01, 0x7F});
    // Follows the previous message with no time between them, so the count has to stay at 1.
    midirig::Feed(express, {0x90, 0x01, 0x00});
    EXPECT_EQ(GetUserIOPendingCount(kNumarkLCDRefresh), 1);
    ClearUserIOQueue();

    // NS7: the deck flags of controller 0x7D, and a wheel dropout counted where the indicator reads it.
    CMIDIInputManagerNS7 ns7(3, u"Numark NS7");
    BusSpy spy({kV7DeckAActive, kV7DeckBActive});
    struct Flags {
        uint8_t value;
        int a, b;
    };
    // With bit 0 clear (0x00, 0x0C) deck A alone is active. With it set, deck B is active, alone
    // for 0x01 and together with deck A for 0x09.
    for (const Flags& f : {Flags{0x00, 1, 0}, Flags{0x01, 0, 1}, Flags{0x09, 1, 1}, Flags{0x0C, 1, 0}}) {
        midirig::Feed(ns7, {0xB0, 0x7D, f.value});
        DispatchPostedMessages();
        EXPECT_EQ(spy.LastP(kV7DeckAActive), f.a) << int(f.value);
        EXPECT_EQ(spy.LastP(kV7DeckBActive), f.b) << int(f.value);
    }
    // The counter is shared by the whole process, so the test compares against its earlier value
    // and puts that back at the end.
    const int32_t before = gMIDIDropouts.unmasked.load();
    midirig::Feed(ns7, {0xB0, 0x6E, 0x00});
    EXPECT_EQ(gMIDIDropouts.unmasked.load(), before + 1);
    gMIDIDropouts.unmasked.store(before);
}

// Checks that values coming back from the decks set the preset's modifiers without a key being
// pressed: cue point mode on the NS7, and the held shift moving between deck layers on the
// Xone:DX.
TEST_F(DeviceManagersTest, CueModeAndShiftModifiersFollowTheDecks) {
    const std::string preset = midirig::Preset(
        R"(<Modifier name="Set Cue Point Mode A" channel="1" event_type="Note On" control="1"/>)"
        R"(<Modifier name="Shift A Modifier" channel="1" event_type="Note On" control="2"/>)"
        R"(<Modifier name="Shift C Modifier" channel="1" event_type="Note On" control="3"/>)");
    CMIDIInputManagerNS7 ns7(1, u"Numark NS7");
    ASSERT_TRUE(ns7.LoadPresetText(preset.c_str()));
    ASSERT_GE(ns7.ModifierIndex(0), 0);
    // The preset names a cue mode modifier for deck A alone, so deck B has none and its index is
    // -1.
    EXPECT_EQ(ns7.ModifierIndex(1), -1);
    std::unique_ptr<UserIO_IntMessageData> mode(NewUserIOIntMessage(kCuePointMode, kDefaultDecks, 0, 1, 0));
    ns7.OnOutputValue(mode.get());
    EXPECT_TRUE(ns7.ModifierState(0));
    mode->value = 0;
    ns7.OnOutputValue(mode.get());
    EXPECT_FALSE(ns7.ModifierState(0));

    CMIDIInputManagerAHDX ahdx(2, u"Allen&Heath Xone:DX");
    ASSERT_TRUE(ahdx.LoadPresetText(preset.c_str()));
    // Shift is held on deck 0. The message below makes deck 2 active, and the preset has shift
    // modifiers for just these two decks, A and C.
    ahdx.SetModifierState(0, true);
    std::unique_ptr<UserIO_IntMessageData> active(NewUserIOIntMessage(kDeckActive, kDefaultDecks, 2, 1, 0));
    // Without layers nothing moves.
    ahdx.OnOutputValue(active.get());
    EXPECT_TRUE(ahdx.ModifierState(0));
    EXPECT_FALSE(ahdx.ModifierState(2));

    const ControllerTableRow fourDecks{.modelMessageId = kAHDXMode, .deviceName = u"Allen&Heath Xone:DX", .deckCount = 4};
    // A four-deck row is what gives the controller its layers here. The global holds a pointer to
    // a local, so it is cleared at the end of the test.
    gConnectedDeviceRow.store(&fourDecks);
    std::vector<int32_t> shifts;
    class ShiftReceiver : public CUserIOMessageReceiver {
    public:
        explicit ShiftReceiver(std::vector<int32_t>& out) : mOut(out) {}
        bool OnUserIOMessage(int32_t, UserIO_MessageData* message) override {
            // Packs deck and value into one number, so the 21 expected below is deck 2 with value
            // 1. A release sent for deck 0 would show up as an extra 0.
            mOut.push_back(message->deck_id * 10 + message->GetInt());
            return true;
        }
        std::vector<int32_t>& mOut;
    } receiver(shifts);
    SubscribeUserIOInput(kShift, &receiver, -1, kDefaultDecks);
    ahdx.OnOutputValue(active.get());
    // No queue is drained before this, so the shift message has to arrive during OnOutputValue.
    // The receiver is a local and must be unsubscribed before it goes out of scope.
    UnsubscribeUserIOInput(kShift, &receiver, -1, kDefaultDecks);
    EXPECT_FALSE(ahdx.ModifierState(0));
    EXPECT_TRUE(ahdx.ModifierState(2));
    EXPECT_EQ(shifts, std::vector<int32_t>{21});
    gConnectedDeviceRow.store(nullptr);
}

}  // namespace

namespace {

TEST_F(DeviceManagersTest, NS7LoopPanelFollowsTheDecksLoopAndEditMode) {
    UseLayout(R"(<CGUIVerticalFlowContainer id="Base Panel">
  <CGUIButton id="Loop Button A NS7"/>
  <CGUIButton id="NS-7 Loop Edit In/One A"/>
  <CGUIButton id="NS-7 Loop Edit Out/Two A"/>
  <CGUIButton id="NS-7 Loop Edit Select/Four A"/>
  <CGUIButton id="NS-7 Loop Edit Reloop/Eight A"/>
</CGUIVerticalFlowContainer>)");
    CDeckManager decks(2);
    gDeckManager = &decks;
    CMIDIOutputManagerNS7 ns7(3, u"Numark NS7");
    CTurntableDecoder& deck = *decks.GetDecoder(0);
    // Looks the button up by its id in the layout above. The result is null for an unknown name or
    // another type, and the callers use it unchecked, so the names must match exactly.
    const auto button = [&](const char16_t* name) { return dynamic_cast<CGUIButton*>(mLayout->FindElement(name)); };
    struct Lamps {
        bool loopOn, inBlinks, outBlinks;
    };
    const auto lamps = [&] {
        return Lamps{button(u"Loop Button A NS7")->IsOn(), button(u"NS-7 Loop Edit In/One A")->IsBlinking(),
                     button(u"NS-7 Loop Edit Out/Two A")->IsBlinking()};
    };
    // A loop-in point waiting for its loop-out: only In blinks.
    deck.mLoopIn = 1000.0;
    // The deck's fields are written directly, which tells nobody, so the panel has to be asked to
    // read them again. The same goes for the second step.
    BroadcastMessage(kUpdateLoopPanel, 0);
    Lamps l = lamps();
    EXPECT_FALSE(l.loopOn);
    EXPECT_TRUE(l.inBlinks);
    EXPECT_FALSE(l.outBlinks);
    // A playing loop: both blink and the loop button is lit.
    deck.mLoopOut = 3000.0;
    deck.mLoopActive = true;
    deck.mCurrentBeats = 4.0;
    BroadcastMessage(kUpdateLoopPanel, 0);
    l = lamps();
    EXPECT_TRUE(l.loopOn && l.inBlinks && l.outBlinks);
    // In loop-edit mode the four buttons show the loop's length and none blinks.
    std::unique_ptr<UserIO_IntMessageData> edit(NewUserIOIntMessage(kLoopEditMode, kDefaultDecks, 0, 1, 0));
    // No broadcast follows: taking the mode value must itself redraw the panel.
    ns7.OnOutputValue(edit.get());
    EXPECT_TRUE(ns7.IsLoopEditMode(0));
    EXPECT_FALSE(button(u"NS-7 Loop Edit In/One A")->IsBlinking());
    EXPECT_FALSE(button(u"NS-7 Loop Edit In/One A")->IsOn());
    // The length comes from mCurrentBeats, set to 4.0 above, so the Four button is lit while One
    // and Eight stay dark.
    EXPECT_TRUE(button(u"NS-7 Loop Edit Select/Four A")->IsOn());
    EXPECT_FALSE(button(u"NS-7 Loop Edit Reloop/Eight A")->IsOn());
    gDeckManager = nullptr;
}

}  // namespace
