// The pitch section of each deck and sample-player slot, driven through the UserIO hub as a
// controller's slider, encoders and buttons send it, and through the window's own pitch slider and
// buttons, taken from the program's built-in layout description, as the DJ clicks and drags them.
// The test's clock stands still unless the test moves it.
#include "../support/DeckTestSupport.h"
#include "MessageIds.h"
#include "../gui/ControlFixture.h"
#include "ScratchRig.h"
#include "control/MouseRouting.h"
#include "userio/UserIO.h"
#include "userio/UserIOMessageData.h"
#include "control/UserIOPitchControl.h"
#include "controllers/ControllerTable.h"
#include "core/BuiltInData.h"
#include "core/LayoutMode.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "deck/DeckManager.h"
#include "deck/SamplePlayerManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/VelocityManager.h"
#include "platform/RealtimeGuard.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

std::atomic<uint32_t> gClock{50000};
uint32_t TestClock() { return gClock.load(); }

// The layout mode of a controller mode message.
int32_t ModeOf(int32_t modeMessage) { return modeMessage - kConnectedMode; }

// Every pitch output of one deck or slot as the hub's poll last delivered it.
class PitchOutputs : public UserOutputRecorder {
public:
    PitchOutputs(int32_t deck, int32_t deckSet)
        : UserOutputRecorder(deck, 0,
                             {kPitch, kPitchString, kKeylock, kQuartz, kPitchedBPM, kPitchSlider, kPitchSliderXone,
                              kRolandPitchRange, kPitchRange, kPitchShiftUp, kPitchShiftDown, kPitchAboveZero,
                              kPitchBelowZero, kPitchIsZero, kRelativePitch, kPitchBendDown, kPitchBendUp},
                             deckSet) {}
};

// Sends as a controller does: 7-bit values (range 127) or a float, unforced.
bool SendValue(int32_t id, int32_t value, int32_t deck = 0, int32_t range = 127, int32_t deckSet = kDefaultDecks) {
    UserIO_IntMessageData* message = NewUserIOIntMessage(id, deckSet, deck, value, 0);
    message->range = range;
    return SendUserIOMessage(id, message, false);
}
bool SendFloat(int32_t id, float value, int32_t deck = 0, int32_t deckSet = kDefaultDecks) {
    return SendUserIOMessage(id, NewUserIOFloatMessage(id, deckSet, deck, value), false);
}
// A button's press and release.
void Click(int32_t id, int32_t deck = 0) {
    SendUserIOIntMessage(id, deck, 1, kDefaultDecks);
    SendUserIOIntMessage(id, deck, 0, kDefaultDecks);
}

// The rate as the engine plays it: the set speed, and the velocity manager's rate that the audio
// callback's velocity pass turns into the speed.
void ExpectRate(CTurntableDecoder& engine, double rate, const std::string& what) {
    EXPECT_NEAR(engine.GetPitch(), rate, 1e-6) << what;
    EXPECT_NEAR(engine.mVelocity.mRate.load(), rate, 1e-6) << what;
}

// Seconds of song the deck plays per second, measured over `seconds` of audio callbacks (the
// velocity pass, then one 32-frame block each).
double MeasuredSpeed(CTurntableDecoder& engine, double seconds) {
    platform::RealtimeThreadScope realtime;
    float out[64];
    for (int32_t b = 0; b < 8; ++b) {  // settles the speed
        RunVelocityPassesBeforeRender();
        engine.Render(out, 32);
    }
    const double start = engine.mPlayPosition.load();
    const auto blocks = static_cast<int32_t>(seconds * 44100.0 / 32.0);
    for (int32_t b = 0; b < blocks; ++b) {
        RunVelocityPassesBeforeRender();
        engine.Render(out, 32);
    }
    return (engine.mPlayPosition.load() - start) / (blocks * 32.0 / 44100.0);
}

class PitchControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetMillisecondClockForTesting(&TestClock);
        DestroyUserIOHub();
        DiscardPostedMessages();
        ForgetKeyLocks();
        SetCurrentLayoutMode(ModeOf(kConnectedMode));
        Build();
    }
    void TearDown() override {
        TearDownDecks();
        gConnectedDeviceRow.store(nullptr);
        ForgetKeyLocks();
        DiscardPostedMessages();
        DestroyUserIOHub();
        SetCurrentLayoutMode(-1);
        platform::SetMillisecondClockForTesting(nullptr);
    }

    // The decks as the program makes them; the hub's first tick delivers what the settings hold.
    void Build() {
        gDeckManager = mManager = new CDeckManager(CDeckManager::kMaxDecks);
        mOutputs = std::make_unique<PitchOutputs>(0, kDefaultDecks);
        DrainUserIOQueue();
    }
    void TearDownDecks() {
        mOutputs.reset();
        gDeckManager = nullptr;
        delete mManager;
        mManager = nullptr;
    }
    static void ForgetKeyLocks() {
        for (int32_t deck = 0; deck < CDeckManager::kMaxDecks; ++deck) DeleteSettingValue(KeylockSettingName(deck));
    }
    static void Advance(uint32_t ms) { gClock += ms; }

    CTurntableDecoder& Engine(int32_t deck = 0) { return *mManager->GetDecoder(deck); }

    CDeckManager* mManager = nullptr;
    std::unique_ptr<PitchOutputs> mOutputs;
};

}  // namespace

// A controller's 7-bit slider at 63 or 64 stands exactly in the middle: the song's own speed, in
// the 8 % window and in a controller's +-100 % one; the window's slider sends its position as a
// float. The ends give the range.
TEST_F(PitchControlTest, SliderPositionsGiveTheRateOfTheWindow) {
    const struct {
        int32_t mode;  // controller mode message
        bool isFloat;
        float value;
        double rate;
    } cases[] = {{kConnectedMode, false, 63, 1.0},         {kConnectedMode, false, 64, 1.0},
                 {kConnectedMode, false, 0, 0.92},         {kConnectedMode, false, 127, 1.08},
                 {kConnectedMode, true, 1.0f, 1.08},       {kConnectedMode, true, 0.25f, 0.96},
                 {kNovationTwitchMode, false, 63, 1.0},    {kNovationTwitchMode, false, 64, 1.0},
                 {kNovationTwitchMode, false, 127, 2.0},   {kNovationTwitchMode, true, 0.0f, 0.0}};
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.mode) + (c.isFloat ? " float " : " int ") + std::to_string(c.value);
        SetCurrentLayoutMode(ModeOf(c.mode));
        BroadcastMessage(kSetDefaultPitchRangeForController);
        if (c.isFloat)
            EXPECT_TRUE(SendFloat(kPitchSlider, c.value)) << what;
        else
            EXPECT_TRUE(SendValue(kPitchSlider, static_cast<int32_t>(c.value))) << what;
        ExpectRate(Engine(), c.rate, what);
        if (c.rate == 1.0) {
            EXPECT_EQ(Engine().GetPitch(), 1.0) << what;
            EXPECT_FLOAT_EQ(mOutputs->Float(kPitchSlider), 0.5f) << what;
            EXPECT_EQ(mOutputs->Int(kPitchIsZero), 1) << what;
        }
        EXPECT_NEAR(mOutputs->Float(kPitch), c.rate - 1.0, 1e-6) << what;
    }
    // The other decks kept their speed; a value that is not a number moves nothing.
    for (int32_t deck = 1; deck < 4; ++deck) ExpectRate(Engine(deck), 1.0, "deck " + std::to_string(deck));
    EXPECT_FALSE(SendFloat(kPitchSlider, std::nanf("")));
    ExpectRate(Engine(), 0.0, "after a bad value");
}

// A deck playing backwards goes on backwards at the rate the slider and a pitch reset give it.
TEST_F(PitchControlTest, ABackwardsDeckKeepsItsDirection) {
    SetCurrentLayoutMode(ModeOf(kConnectedMode));
    BroadcastMessage(kSetDefaultPitchRangeForController);
    Engine().SetInternalSpeed(-1.0);
    EXPECT_TRUE(SendFloat(kPitchSlider, 1.0f));
    EXPECT_NEAR(Engine().GetPitch(), -1.08, 1e-6);
    BroadcastMessage(kResetPitch, 0);
    EXPECT_LT(Engine().GetPitch(), 0.0);
    EXPECT_TRUE(SendFloat(kPitchSlider, 0.5f));
    EXPECT_NEAR(Engine().GetPitch(), -1.0, 1e-6);
}

// A sample slot's pitch reset is not the deck's of the same number: the deck's slider keeps its centre.
TEST_F(PitchControlTest, ASlotsPitchResetLeavesTheDeckOfItsNumberAlone) {
    SetCurrentLayoutMode(ModeOf(kConnectedMode));
    BroadcastMessage(kSetDefaultPitchRangeForController);
    EXPECT_TRUE(SendFloat(kPitchSlider, 1.0f));
    BroadcastMessage(kResetPitch, 0, kSamplePlayerDecks);
    EXPECT_TRUE(SendFloat(kPitchSlider, 0.5f));
    ExpectRate(Engine(), 1.0, "centre after the slot's reset");
}

// With a controller whose pitch control is relative, the slider carries on from the pitch the deck
// has, however it got there. A deck locked in sync keeps the sync tempo and tells the others what
// its slider asks for; when sync lets it go, it keeps the pitch it had and the slider carries on.
TEST_F(PitchControlTest, RelativeWindowCarriesOnFromThePitchTheDeckHas) {
    BroadcastMessage(kSetIsControllerPitchRelative, 1);
    EXPECT_EQ(mOutputs->Int(kRelativePitch), 1);
    // An instant double set the deck's rate.
    Engine(0).SetPitch(1.05);
    BroadcastMessage(kUpdateRelativePitchSliderRanges, 0, 0);
    SendFloat(kPitchSlider, 0.5625f);  // a sixteenth of the slider up: +1 % of the 8 % window
    ExpectRate(Engine(0), 1.06, "carried on");
    // The slider moves without the pitch with shift, then carries on from there.
    SendFloat(kPitchSliderShift, 0.9f);
    ExpectRate(Engine(0), 1.06, "shifted");
    EXPECT_FLOAT_EQ(mOutputs->Float(kPitchSlider), 0.9f);
    SendValue(kShift, 1, 3, 1);
    SendFloat(kPitchSlider, 0.2f);
    SendValue(kShift, 0, 3, 1);
    ExpectRate(Engine(0), 1.06, "moved with any deck's Shift held");
    SendFloat(kPitchSlider, 0.2625f);
    ExpectRate(Engine(0), 1.07, "carried on again");

    Click(kPitchReset);
    ExpectRate(Engine(0), 1.0, "reset");

    decktest::MemoryDeck a(Engine(0), std::vector<float>(2 * 44100, 0.0f), 44100.0);
    decktest::MemoryDeck b(Engine(1), std::vector<float>(2 * 44100, 0.0f), 44100.0);
    a.song->mTempo = 120.0;
    b.song->mTempo = 100.0;
    for (int32_t deck : {0, 1}) {
        Engine(deck).SetSyncMode(CSyncableObject::kTempoSync, false);
        Engine(deck).SetSyncLock(true);
    }
    SendFloat(kPitchSlider, 0.6f, 0);  // +1.6 % asked for: 121.92 BPM
    ExpectRate(Engine(0), 1.0, "locked");
    // Deck B's slider now stands for the tempo deck A asked for.
    Engine(1).SetSyncMode(CSyncableObject::kSyncOff, false);
    SendFloat(kPitchSlider, 0.5f, 1);
    ExpectRate(Engine(1), 1.2192, "deck B's window follows deck A's wish");
    // Sync lets a deck go at the pitch it played; its slider carries on from there.
    Engine(1).mPitch = 1.2;
    BroadcastMessage(kResetPitch, 1);
    ExpectRate(Engine(1), 1.2, "handed back");
    SendFloat(kPitchSlider, 0.5625f, 1);
    ExpectRate(Engine(1), 1.21, "deck B's slider");
}

// The range button steps 8 -> 16 -> 50 -> 8 %; the slider keeps its place, so a slider at its top
// plays at the new range's top. The lamp lights for 100 ms after a press. A controller's own range
// (6 % on the VCI-300) starts the cycle again.
TEST_F(PitchControlTest, RangeButtonCyclesEightSixteenFiftyAndTheSliderFollows) {
    SendValue(kPitchSlider, 127);
    ExpectRate(Engine(), 1.08, "at the top of 8 %");
    EXPECT_FLOAT_EQ(mOutputs->Float(kPitchRange), 8.0f);
    for (const double range : {0.16, 0.5, 0.08, 0.16}) {
        Click(kPitchRange);
        EXPECT_NEAR(mOutputs->Float(kPitchRange), range * 100.0, 1e-4) << range;
        EXPECT_EQ(mOutputs->Int(kRolandPitchRange), 1) << range;
        ExpectRate(Engine(), 1.0 + range, "range " + std::to_string(range));
        Advance(CUserIOPitchControl::kRangeFlashMs);
        EXPECT_EQ(mOutputs->Int(kRolandPitchRange), 0) << range;
    }
    SetCurrentLayoutMode(ModeOf(kVCI300Mode));
    BroadcastMessage(kSetDefaultPitchRangeForController);
    EXPECT_NEAR(mOutputs->Float(kPitchRange), 6.0f, 1e-4);
    Click(kPitchRange);
    EXPECT_NEAR(mOutputs->Float(kPitchRange), 8.0f, 1e-4);
}

// Each semitone up or down is a twelfth of an octave; the shift stops at 12 either way, and pressing
// one direction while the other is held returns to the song's own key.
TEST_F(PitchControlTest, SemitoneButtonsShiftUpToAnOctaveAndBothTogetherReset) {
    for (int i = 0; i < 13; ++i) Click(kPitchShiftUp);
    ExpectRate(Engine(), 2.0, "13 up");
    EXPECT_EQ(mOutputs->Int(kPitchShiftUp), 1);
    EXPECT_EQ(mOutputs->Int(kPitchShiftDown), 0);
    SendUserIOIntMessage(kPitchShiftUp, 0, 1, kDefaultDecks);
    Click(kPitchShiftDown);
    SendUserIOIntMessage(kPitchShiftUp, 0, 0, kDefaultDecks);
    ExpectRate(Engine(), 1.0, "both held");
    EXPECT_EQ(mOutputs->Int(kPitchShiftUp), 0);
    Click(kPitchShiftDown);
    ExpectRate(Engine(), std::pow(2.0, -1.0 / 12.0), "one down");
    EXPECT_EQ(mOutputs->Int(kPitchShiftDown), 1);
    // The shift rides on the slider and on a range change.
    SendValue(kPitchSlider, 127);
    ExpectRate(Engine(), std::pow(2.0, -1.0 / 12.0) + 0.08, "slider at the top");
    Click(kPitchRange);
    ExpectRate(Engine(), std::pow(2.0, -1.0 / 12.0) + 0.16, "16 %");
    // A pitch reset returns to the song's own speed and key.
    Click(kPitchReset);
    ExpectRate(Engine(), 1.0, "reset");
    EXPECT_EQ(mOutputs->Int(kPitchShiftDown), 0);
    EXPECT_FLOAT_EQ(mOutputs->Float(kPitchSlider), 0.5f);
}

// The encoders move the pitch by steps, further when turned quickly, and stop at the window's
// edge; the pitch reset waits until they have rested 500 ms.
TEST_F(PitchControlTest, EncodersStepWithAccelerationStopAtTheRangeAndHoldOffTheReset) {
    const struct {
        int32_t id;
        int32_t value;  // 7-bit relative: 1 one step on, 127 one step back
        uint32_t afterMs;
        double rate;
    } steps[] = {
        {kPitchSliderRelativeFine, 1, 1000, 1.0001},            // slow: one step of 0.0001
        {kPitchSliderRelativeFine, 1, 10, 1.0009},              // 10 ms later: (50 - 10) / 5 = 8 times
        {kPitchSliderRelativeFine, 127, 1000, 1.0008},          // one step back
        {kPitchSliderRelativeCoarse, 2, 1000, 1.0088},          // 2 x 0.001 x 50 x the 8 % range
        {kPitchSliderRelativeFineFullRange, 3, 60, 1.0112},     // (100 - 60) / 5 = 8 times 3 steps
        {kPitchSliderRelativeCoarseFullRange, 1, 1000, 1.0362},  // 0.001 x 50 x 0.5 = 0.025 a step
        {kPitchSliderRelativeCoarseFullRange, 1, 1000, 1.0612},
        {kPitchSliderRelativeCoarseFullRange, 1, 1000, 1.08},    // held at the top of 8 %
        {kPitchSliderRelativeCoarseFullRange, 1, 1000, 1.08},
    };
    for (const auto& s : steps) {
        Advance(s.afterMs);
        EXPECT_TRUE(SendValue(s.id, s.value)) << s.rate;
        ExpectRate(Engine(), s.rate, "encoder to " + std::to_string(s.rate));
    }
    Advance(CUserIOPitchControl::kResetQuietMs - 1);
    Click(kPitchReset);
    ExpectRate(Engine(), 1.08, "reset too soon");
    Advance(1);
    Click(kPitchReset);
    ExpectRate(Engine(), 1.0, "reset");
    // The slider then works from the middle again.
    SendValue(kPitchSlider, 127);
    ExpectRate(Engine(), 1.08, "slider after the encoders");
}

// Key lock toggles on each press of KEY; the hub keeps it in "Playback_Keylock_<deck>", and decks
// built again with the same settings (the next start) have it back. Only the deck pressed changes.
TEST_F(PitchControlTest, KeyLockIsStoredPerDeckAndRestoredAtTheNextStart) {
    Click(kKeylock);
    EXPECT_TRUE(Engine(0).mKeyLock.load());
    EXPECT_EQ(mOutputs->Int(kKeylock), 1);
    DrainUserIOQueue();
    uint32_t stored = 7;
    ASSERT_TRUE(ReadSettingDword(KeylockSettingName(0), stored));
    EXPECT_EQ(stored, 1u);
    EXPECT_EQ(KeylockSettingName(0), u"Playback_Keylock_1");
    ASSERT_TRUE(ReadSettingDword(KeylockSettingName(1), stored));
    EXPECT_EQ(stored, 0u);

    for (const bool expected : {true, false}) {
        TearDownDecks();
        DestroyUserIOHub();
        Build();
        EXPECT_EQ(Engine(0).mKeyLock.load(), expected);
        EXPECT_EQ(mOutputs->Int(kKeylock), expected ? 1 : 0);
        for (int32_t deck = 1; deck < 4; ++deck) EXPECT_FALSE(Engine(deck).mKeyLock.load()) << deck;
        // Pressed off for the next round.
        Click(kKeylock);
        DrainUserIOQueue();
    }
    ASSERT_TRUE(ReadSettingDword(KeylockSettingName(0), stored));
    EXPECT_EQ(stored, 1u);
}

// After the side's layer switches from deck A to deck C and back, the slider takes deck A over
// only once it passes the point that matches deck A's pitch: 0.003 away the deck keeps its pitch,
// 0.002 away the slider takes over. The lamps point the way meanwhile.
TEST_F(PitchControlTest, LayerSwitchKeepsEachDecksPitchUntilTheSliderReachesIt) {
    gConnectedDeviceRow.store(&GetControllerRows()[0]);
    SendFloat(kPitchSlider, 0.75f, 0);  // deck A +4 %; deck C, never moved, follows
    ExpectRate(Engine(0), 1.04, "A");
    ExpectRate(Engine(2), 1.04, "C follows");
    mManager->mSideFlags[0] = 0;  // deck C is the left side's active deck
    SendFloat(kPitchSlider, 0.25f, 2);
    ExpectRate(Engine(2), 0.96, "C");
    ExpectRate(Engine(0), 1.04, "A keeps its pitch");
    mManager->mSideFlags[0] = 1;

    const struct {
        float position;
        double rate;
        int32_t above, below;  // the lamps
    } moves[] = {{0.3f, 1.04, 1, 0},      // far below deck A's point: move up
                 {0.73125f, 1.04, 1, 0},  // 0.003 below
                 {0.7375f, 1.038, 0, 0},  // 0.002 below: taken over
                 {0.3f, 0.968, 0, 0}};    // and followed
    for (const auto& m : moves) {
        SendFloat(kPitchSlider, m.position, 0);
        ExpectRate(Engine(0), m.rate, "A at " + std::to_string(m.position));
        EXPECT_EQ(mOutputs->Int(kPitchAboveZero), m.above) << m.position;
        EXPECT_EQ(mOutputs->Int(kPitchBelowZero), m.below) << m.position;
    }
    ExpectRate(Engine(2), 0.96, "C keeps its pitch");
}

// The read-outs: the pitch in percent with sign and one decimal without a BPM, the pitched BPM
// with one; quartz plays the song's own tempo and its release goes back to the slider.
TEST_F(PitchControlTest, ReadOutsAndQuartz) {
    SendFloat(kPitchSlider, 0.65625f);  // +2.5 %
    EXPECT_EQ(mOutputs->Text(kPitchString), u"+2.5%");
    decktest::MemoryDeck deck(Engine(), std::vector<float>(2 * 44100, 0.0f), 44100.0);
    deck.song->mTempo = 120.0;
    EXPECT_EQ(mOutputs->Text(kPitchString), u"123.00");
    EXPECT_NEAR(mOutputs->Float(kPitchedBPM), 123.0f, 1e-3);

    Engine().Play();
    Click(kQuartz);
    EXPECT_EQ(mOutputs->Int(kQuartz), 1);
    EXPECT_NEAR(MeasuredSpeed(Engine(), 0.1), 1.0, 1e-6);
    Click(kQuartz);
    EXPECT_EQ(mOutputs->Int(kQuartz), 0);
    ExpectRate(Engine(), 1.025, "quartz off");
    // A slider move also ends quartz.
    Click(kQuartz);
    SendFloat(kPitchSlider, 0.75f);
    EXPECT_EQ(mOutputs->Int(kQuartz), 0);
    ExpectRate(Engine(), 1.04, "slider");
}

// Each sample-player slot has its own pitch section under the slot's deck set: a slot's slider and
// key lock reach that slot alone, and no slot's key lock is stored.
TEST_F(PitchControlTest, SampleSlotsHaveTheirOwnPitchSection) {
    CSamplePlayerManager player;
    player.Init();
    PitchOutputs slotOutputs(2, kSamplePlayerDecks);
    DrainUserIOQueue();
    SendFloat(kPitchSlider, 1.0f, 2, kSamplePlayerDecks);
    SendValue(kKeylock, 1, 2, 1, kSamplePlayerDecks);
    for (int32_t slot = 0; slot < CSamplePlayerManager::kMaxSlots; ++slot) {
        ExpectRate(*player.GetDecoder(slot), slot == 2 ? 1.08 : 1.0, "slot " + std::to_string(slot));
        EXPECT_EQ(player.GetDecoder(slot)->mKeyLock.load(), slot == 2) << slot;
    }
    EXPECT_EQ(slotOutputs.Int(kKeylock), 1);
    ExpectRate(Engine(2), 1.0, "deck 2");
    EXPECT_FALSE(Engine(2).mKeyLock.load());
    uint32_t stored = 0;
    EXPECT_FALSE(ReadSettingDword(KeylockSettingName(2), stored) && stored != 0);
}

// --- The window ----------------------------------------------------------------------------------

namespace {

// The named elements of the built-in layout description, as layout lines.
std::string LayoutElements(std::initializer_list<const char*> names) {
    const std::string text = GetBuiltInLayoutText();
    tinyxml2::XMLDocument document;
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) return {};
    std::map<std::string, std::string> found;
    std::vector<const tinyxml2::XMLElement*> pending{document.RootElement()};
    while (!pending.empty()) {
        const tinyxml2::XMLElement* element = pending.back();
        pending.pop_back();
        for (; element; element = element->NextSiblingElement()) {
            if (const char* id = element->Attribute("id")) {
                tinyxml2::XMLPrinter printer(nullptr, true);
                element->Accept(&printer);
                found[id] = printer.CStr();
            }
            pending.push_back(element->FirstChildElement());
        }
    }
    std::string lines;
    for (const char* name : names) lines += found[name];
    return lines;
}

class PitchWindowTest : public ScratchRig {
protected:
    PitchWindowTest()
        : ScratchRig(LayoutElements({"Pitch Up A", "Velocity Slider A", "Pitch Down A", "Pitch Shift Up A",
                                     "Pitch Shift Down A", "Pitch Range A", "Key Lock Button A", "Range Half A",
                                     "Range 3345 A", "Range One A", "Range 4533 A", "Range Two A",
                                     "Velocity Slider B", "Key Lock Button B"})) {}
    void SetUp() override {
        platform::SetMillisecondClockForTesting(&TestClock);
        for (int32_t deck = 0; deck < CDeckManager::kMaxDecks; ++deck) DeleteSettingValue(KeylockSettingName(deck));
        ScratchRig::SetUp();
        // The test renders deck A itself.
        StopStandalonePlayer();
        gLayoutManager->GetRoot()->SetBounds(0, 0, mRect.right, mRect.bottom);
        DispatchPostedMessages();
        DrainUserIOQueue();
    }
    void TearDown() override {
        ScratchRig::TearDown();
        for (int32_t deck = 0; deck < CDeckManager::kMaxDecks; ++deck) DeleteSettingValue(KeylockSettingName(deck));
        platform::SetMillisecondClockForTesting(nullptr);
    }

    // A press and release of the named element at its centre, as the mouse does it.
    void ClickElement(std::u16string_view name) {
        const CBigRect r = Find(name)->GetRect();
        const int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        HandleMouseDown(x, y, 0);
        HandleMouseUp(x, y);
        DrainUserIOQueue();
    }
    // The slider's thumb dragged from where it stands to the given position.
    void DragSlider(std::u16string_view name, float position) {
        CGUISlider* slider = Slider(name);
        ASSERT_NE(slider, nullptr);
        ASSERT_GT(slider->GetYTravel(), 0);
        const CBigRect r = slider->GetRect();
        const int32_t travel = slider->GetYTravel();
        const int32_t thumb = (r.bottom - r.top) - travel;
        const int32_t x = (r.left + r.right) / 2;
        const int32_t y = r.top + static_cast<int32_t>((1.0f - slider->GetYPosition()) * travel) + thumb / 2;
        const int32_t to = y - static_cast<int32_t>(std::lround((position - slider->GetYPosition()) * travel));
        ASSERT_TRUE(HandleMouseDown(x, y, 0) || slider->IsDragging());
        ASSERT_TRUE(slider->IsDragging());
        HandleMouseDrag(x, to);
        HandleMouseUp(x, to);
        DrainUserIOQueue();
    }
};

}  // namespace

// The DJ drags deck A's pitch slider to its top in the 8 % range: the deck plays the song 8 %
// faster, and the transport panel's range buttons no longer change the speed; the tempo range
// button steps the range. Deck B is left alone.
TEST_F(PitchWindowTest, SliderDraggedToTheTopPlaysTheSongEightPercentFaster) {
    decktest::MemoryDeck deck(Engine(0), std::vector<float>(2 * 3 * 44100, 0.0f), 44100.0);
    Engine(0).Play();
    EXPECT_NEAR(MeasuredSpeed(Engine(0), 0.2), 1.0, 1e-6);
    DragSlider(u"Velocity Slider A", 1.0f);
    ExpectRate(Engine(0), 1.08, "dragged to the top");
    EXPECT_NEAR(MeasuredSpeed(Engine(0), 1.0), 1.08, 1e-6);
    for (const char16_t* range : {u"Range One A", u"Range Two A", u"Range Half A"}) {
        ClickElement(range);
        ExpectRate(Engine(0), 1.08, "after a range button");
    }
    EXPECT_NEAR(MeasuredSpeed(Engine(0), 0.2), 1.08, 1e-6);
    // The tempo range button steps the slider's range: its top is then 16 %, 50 %, and 8 % again.
    for (const double rate : {1.16, 1.5, 1.08}) {
        ClickElement(u"Pitch Range A");
        ExpectRate(Engine(0), rate, "range button");
    }
    DragSlider(u"Velocity Slider A", 0.5f);
    ExpectRate(Engine(0), 1.0, "back in the middle");
    ExpectRate(Engine(1), 1.0, "deck B");
}

// KEY locks the key, lights and is stored for the next start; the sharp and flat buttons
// shift by semitones; the + and - buttons beside the slider bend the pitch while held.
TEST_F(PitchWindowTest, WindowButtonsReachTheDecksPitchSection) {
    ClickElement(u"Key Lock Button A");
    EXPECT_TRUE(Engine(0).mKeyLock.load());
    EXPECT_TRUE(On(u"Key Lock Button A"));
    EXPECT_FALSE(On(u"Key Lock Button B"));
    uint32_t stored = 0;
    ASSERT_TRUE(ReadSettingDword(u"Playback_Keylock_1", stored));
    EXPECT_EQ(stored, 1u);

    for (int i = 0; i < 13; ++i) ClickElement(u"Pitch Shift Up A");
    ExpectRate(Engine(0), 2.0, "an octave up");
    ClickElement(u"Pitch Shift Down A");
    ExpectRate(Engine(0), std::pow(2.0, 11.0 / 12.0), "one semitone back");

    for (const auto& [name, up] : {std::pair{u"Pitch Up A", true}, std::pair{u"Pitch Down A", false}}) {
        const CBigRect r = Find(name)->GetRect();
        HandleMouseDown((r.left + r.right) / 2, (r.top + r.bottom) / 2, 0);
        EXPECT_TRUE(Engine(0).mBendPressed.load());
        EXPECT_EQ(Engine(0).mBendUp.load(), up);
        HandleMouseUp((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        EXPECT_FALSE(Engine(0).mBendPressed.load());
    }
}
