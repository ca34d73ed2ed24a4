// The central controller's construction and teardown on the real element tree of a small layout,
// with in-memory audio devices.
#include "../audio/AudioTestSupport.h"
#include "../support/BusSpy.h"
#include "ControllerTeardown.h"
#include "MessageIds.h"
#include "audio/AudioStream.h"
#include "audio/NativeMixer.h"
#include "audio/RecordingManager.h"
#include "audio/StandalonePlayer.h"
#include "control/Scratch.h"
#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "core/Settings.h"
#include "core/StatusBar.h"
#include "deck/DeckManager.h"
#include "deck/SyncManager.h"
#include "deck/TurntableDecoder.h"
#include "gui/Canvas.h"
#include "gui/GUIButton.h"
#include "gui/GUISlider.h"
#include "gui/LayoutManager.h"
#include "gui/SkinImages.h"
#include "gui/deck/GUIDisplayDigits.h"
#include "gui/panels/GUIKnob.h"
#include "gui/panels/GUIPopupMenu.h"
#include "metadata/BatchAnalyserManager.h"
#include "metadata/OverviewFiller.h"
#include "online/UserIOWebControl.h"
#include "platform/AudioDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Builds the controller on a small layout, watches what its constructor broadcasts, and takes it
// down again. The fixture supplies the deck, sync and status bar managers and clears the settings;
// Build then makes the layout manager and the controller, in that order. A BusSpy, stored setting
// or replaced query must be in place before Build, because the constructor already uses them. The
// tests cover the start state, stored settings, a missing slider, teardown with and without a
// device, and a query that hangs.
const char* const kLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<CGUIVerticalFlowContainer id="Base Panel">
  <CGUISlider id="USB Buffer Slider" bitmap_bg="usb_bg.png" range_low="32" range_high="4096" event="kLatencySlider"/>
  <CGUIButton id="Apply Latency Button" event="kApplyLatency"/>
  <CGUIButton id="Use Auto Gain Button" event="kUseAutoGainButton"/>
  <CGUIButton id="Hi-Quality Resampler Button" event="kHiQualResamplerButton"/>
  <CGUIPopupMenu id="Auto Gain Target" event="kAutogainTargetMenu"/>
  <CGUIPopupMenu id="Record Format" event="kRecordFormatMenu"/>
  <CGUIPopupMenu id="Record Bit Depth" event="kRecordBitDepthMenu"/>
  <CGUIKnob id="KnobLRBalanceA" event="kLRBalanceA"/>
  <CGUIKnob id="KnobLRBalanceB" event="kLRBalanceB"/>
  <CGUIKnob id="KnobMSBalanceA" event="kMSBalanceA"/>
  <CGUIKnob id="KnobMSBalanceB" event="kMSBalanceB" ctrl_click_value="0.5"/>
  <CGUIKnob id="Song Gain Knob A"/>
  <CGUIKnob id="Song Gain Knob B"/>
  <CGUISlider id="Noise Floor Slider A" bitmap_bg="usb_bg.png" range_low="-96" range_high="0"/>
  <CGUISlider id="Noise Floor Slider B" bitmap_bg="usb_bg.png" range_low="-96" range_high="0"/>
  <CGUIDisplayDigits id="Current Loop Button A"/>
  <CGUIDisplayDigits id="Current Loop Button B"/>
  <CGUIButton id="Crates Button" event="kPlaylistsMode"/>
  <CGUIButton id="Library Setup Button" event="kLibraryTab"/>
  <CGUIPopupMenu id="Mic Routing Menu" event="kMicSignalRoutingMenu"/>
  <CGUIPopupMenu id="Aux Routing Menu" event="kAuxSignalRoutingMenu"/>
</CGUIVerticalFlowContainer>
)";

// The layout without the buffer slider, which decides whether the web control is made.
std::string LayoutWithoutBufferSlider() {
    std::string text = kLayout;
    // The search text includes the two leading spaces, and the erase takes the newline too, so the
    // whole line goes. If the slider's line in kLayout began differently, find would give npos and
    // erase would throw std::out_of_range.
    const size_t at = text.find("  <CGUISlider id=\"USB Buffer Slider\"");
    text.erase(at, text.find('\n', at) + 1 - at);
    return text;
}

// A slider takes its range from the layout only together with its background image.
const uint32_t kSliderPixels[20 * 100] = {};
// Refers to static pixels, so the image stays valid for as long as it is registered.
const EmbeddedImage kSliderBackground{100, 20, kSliderPixels};

constexpr int32_t kTestMode = kNumarkMixtrackPro3Mode;
// The teardown test installs this single row for its connected pass. Broadcasting kTestMode, the
// row's modelMessageId, must then lead to a built mixer graph.
const ControllerTableRow kRows[] = {
    {.modelMessageId = kTestMode, .layoutModeIndex = 11, .usbVendorId = 0x1234, .usbProductId = 0x5678, .displayName = u"Four Deck",
     .hostApiType = platform::kHostApiAsio, .audioDeviceName = "Test Interface", .forcedSampleRate = 44100, .reopenAfterBufferSelect = 0,
     .deckCount = 4, .flags = {1, 1, 0, 0, 0, 1, 0, 0}},
};

class ScratchTest : public audiotest::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        for (std::u16string_view name : {u"Audio_Buffer_Size_Samples", u"Audio_Autogain_On", u"Audio_Autogain_Value",
                                         u"Offline_Gain", u"info_show_tesmind_released"})
            DeleteSettingValue(name);
        InitCanvas(mRect);
        // Has to be registered before Build, when the layout's sliders are made and take their
        // ranges.
        RegisterSkinImage(u"usb_bg.png", &kSliderBackground);
        gSyncManager = new CSyncManager();
        gDeckManager = new CDeckManager(CDeckManager::kMaxDecks);
        gStatusBarManager = new CStatusBarManager();
    }
    void TearDown() override {
        // Some tests take the controller down themselves; the check keeps it from being deleted a
        // second time.
        if (gScratch) TearDownController();
        // The decks go after the controller, whose teardown still clears each deck's
        // mOverviewFiller.
        delete gDeckManager;
        gDeckManager = nullptr;
        delete gStatusBarManager;
        gStatusBarManager = nullptr;
        delete gSyncManager;
        gSyncManager = nullptr;
        FreeCanvas();
        RegisterSkinImage(u"usb_bg.png", nullptr);
        platform::SetAudioDeviceLibraryForTesting(nullptr);
        SetControllerTableForTesting(nullptr, 0);
        // Messages posted but not yet dispatched are dropped, so they do not reach the next test.
        DiscardPostedMessages();
        HubTest::TearDown();
    }

    void Build(const std::string& layout) {
        // The layout comes first because the controller's constructor looks up its elements and
        // sets their start values.
        gLayoutManager = new CGUILayoutManager(mRect, layout);
        // The pointer is not kept here: the constructor sets gScratch, through which the tests and
        // TearDown reach the controller.
        new CScratch(mRect);
    }
    // The application's order: workers stop, the stand-alone player goes, then the layout and the
    // controller.
    void TearDownController() { controltest::DeleteController(); }

    template <class T>
    T* Find(std::u16string_view name) {
        // Gives null both for an unknown name and for an element of another type.
        return dynamic_cast<T*>(gLayoutManager->FindElement(name));
    }

    CBigRect mRect{0, 700, 0, 1024};
};

// The first position of each id among the recorded ones; -1 when it never came.
std::vector<long> FirstPositions(const std::vector<int32_t>& ids, std::initializer_list<int32_t> wanted) {
    std::vector<long> positions;
    // Results follow the order of the wanted ids: with 5, 7, 5 recorded and 5, 9, 7 wanted they
    // are 0, -1, 1. A repeated id counts by its first coming.
    for (int32_t id : wanted) {
        auto it = std::find(ids.begin(), ids.end(), id);
        positions.push_back(it == ids.end() ? -1 : it - ids.begin());
    }
    return positions;
}

}  // namespace

TEST_F(ScratchTest, ConstructionPutsTheWindowIntoItsStartStateInOrderWithTheDefaultsOfMissingSettings) {
    // The list serves twice, as the ids the spy listens for and as the order expected of them.
    // Other messages may come in between without failing the test.
    const std::initializer_list<int32_t> order = {
        kDisconnectedMode, kApplyLatency,       kAutoLoopPanelA,   kAutoLoopPanelD,     kDisplayOSButtons,
        kLRBalanceA,       kMSBalanceB,         kUseAutoGainButton, kHiQualResamplerButton, kAutogainTargetMenu,
        kRecordFormatMenu, kRecordBitDepthMenu, kShowMIDIPanel,    kSearchMenu,         kMainScreen,
        kPhonehomeTask,    kInternalModeA,      kInternalModeB,    kPlaylistsMode,      kLibraryTab,
        kMicSignalRoutingMenu, kAuxSignalRoutingMenu};
    // Must exist before Build, since the messages are sent while the controller is being
    // constructed.
    BusSpy spy(order);
    Build(kLayout);

    const std::vector<long> positions = FirstPositions(spy.Ids(), order);
    for (size_t i = 0; i < positions.size(); ++i) {
        // A missing message ends the test here; its -1 would otherwise let the next comparison
        // pass, as any position is greater.
        ASSERT_GE(positions[i], 0) << "message " << i << " of the start-up never came";
        if (i > 0) {
            EXPECT_GT(positions[i], positions[i - 1]) << "message " << i << " came out of order";
        }
    }
    // With a second argument Count takes just the messages carrying that parameter, so these lines
    // check the value as well as the number.
    EXPECT_EQ(spy.Count(kDisconnectedMode, 1), 1);
    EXPECT_EQ(spy.Count(kApplyLatency, 1), 1);
    EXPECT_EQ(spy.Count(kPhonehomeTask, 1), 1);
    // The input routing menus are filled, each announced once so that the mixer applies it.
    for (const char16_t* name : {u"Mic Routing Menu", u"Aux Routing Menu"}) {
        auto* menu = Find<CGUIPopupMenu>(name);
        EXPECT_EQ(menu->GetItemCount(), 4);
        EXPECT_TRUE(menu->IsItemChecked(u"Mix"));
    }
    EXPECT_EQ(spy.Count(kMicSignalRoutingMenu, 0), 1);
    EXPECT_EQ(spy.Count(kAuxSignalRoutingMenu, 0), 1);

    // What the controller owns is made: fillers running for the four decks, the rest of the engine.
    for (int32_t deck = 0; deck < CScratch::kDeckFillers; ++deck) {
        // Checked first, because two null pointers would satisfy the comparison below.
        ASSERT_NE(gScratch->GetDeckFiller(deck), nullptr);
        EXPECT_EQ(gDeckManager->GetDeck(deck)->mOverviewFiller, gScratch->GetDeckFiller(deck));
    }
    EXPECT_NE(gScratch->GetOfflineFiller(), nullptr);
    EXPECT_NE(gStandalonePlayer, nullptr);
    EXPECT_NE(gRecordingManager, nullptr);
    EXPECT_NE(gNativeMixer, nullptr);
    EXPECT_NE(gBatchAnalyserManager, nullptr);
    EXPECT_NE(gScratch->mHardwareIO, nullptr);
    EXPECT_NE(gScratch->mWebControl, nullptr);
    for (CGUIAutoLoopManager* panel : gScratch->mAutoLoopPanels) EXPECT_NE(panel, nullptr);
    // Decks count from 0, so deck 1 is side B.
    EXPECT_EQ(gDeckManager->GetDeck(1)->mGainKnob, Find<CGUIKnob>(u"Song Gain Knob B"));

    // Missing settings: a block of 512, automatic gain on with the target at index 3.
    EXPECT_FLOAT_EQ(Find<CGUISlider>(u"USB Buffer Slider")->GetScaledValue(), 512.0f);
    EXPECT_TRUE(Find<CGUIButton>(u"Use Auto Gain Button")->IsOn());
    // The button's look and the message must agree: listeners learn the state from the broadcast,
    // not from the button.
    EXPECT_EQ(spy.LastP(kUseAutoGainButton), 1);
    EXPECT_TRUE(Find<CGUIButton>(u"Hi-Quality Resampler Button")->IsOn());
    EXPECT_EQ(Find<CGUIPopupMenu>(u"Auto Gain Target")->GetCheckedIndex(), 3);

    // The record menus offer their two choices with the first ticked.
    std::u16string text;
    // Starts false, so the tick seen below must have come from GetItem.
    bool checked = false;
    auto* format = Find<CGUIPopupMenu>(u"Record Format");
    ASSERT_EQ(format->GetItemCount(), 2);
    ASSERT_TRUE(format->GetItem(0, text, checked));
    EXPECT_EQ(text, u"AIFF");
    EXPECT_TRUE(checked);
    EXPECT_TRUE(format->IsOneOnly());
    EXPECT_TRUE(Find<CGUIPopupMenu>(u"Record Bit Depth")->IsItemChecked(u"16 Bit"));

    // Balance knobs at the middle of -1..1; the Ctrl+click value follows the scaled one.
    auto* balance = Find<CGUIKnob>(u"KnobMSBalanceB");
    // The layout gives this knob no range, so -1 to 1 has to come from the controller.
    EXPECT_FLOAT_EQ(balance->GetRangeLow(), -1.0f);
    EXPECT_FLOAT_EQ(balance->GetRangeHigh(), 1.0f);
    EXPECT_FLOAT_EQ(balance->GetValue(), 0.0f);
    // This is the layout's ctrl_click_value, which must survive the change of range.
    EXPECT_FLOAT_EQ(balance->GetCtrlClickValue(), 0.5f);

    // The loop-number read-outs show one digit for a saved slot and "A" for any other.
    CGUIDisplayDigits::Formatter formatter = Find<CGUIDisplayDigits>(u"Current Loop Button A")->GetFormatter();
    ASSERT_NE(formatter, nullptr);
    char16_t digits[4] = {};
    // The fraction is cut off, not rounded: 7.6 shows 7, where rounding would show 8.
    formatter(7.6f, digits, 4);
    EXPECT_EQ(std::u16string(digits), u"7");
    // 10 is the first value too large for one digit; -1 below tries the other side of the range.
    formatter(10.0f, digits, 4);
    EXPECT_EQ(std::u16string(digits), u"A");
    formatter(-1.0f, digits, 4);
    EXPECT_EQ(std::u16string(digits), u"A");

    // The vinyl inputs' noise floor: 130 of full scale, about -48.03 dB, an energy of 130 x 130.
    for (std::u16string_view name : {u"Noise Floor Slider A", u"Noise Floor Slider B"})
        EXPECT_NEAR(Find<CGUISlider>(name)->GetScaledValue(), -48.03f, 0.01f);
    // 20 x log10(130 / 32768) is -48.03, so the sliders' decibels and the decoders' energy
    // describe the same level. Two decks are checked because the layout has two such sliders.
    for (int32_t deck = 0; deck < 2; ++deck)
        EXPECT_DOUBLE_EQ(gDeckManager->GetDecoder(deck)->mNoiseFloorEnergy.load(), 16900.0);

    EXPECT_TRUE(Find<CGUIButton>(u"Crates Button")->IsOn());
    EXPECT_TRUE(Find<CGUIButton>(u"Library Setup Button")->IsOn());
}

TEST_F(ScratchTest, StoredSettingsReplaceTheDefaults) {
    // Written after SetUp has cleared the settings and before Build reads them. Each value differs
    // from its default (512, on, index 3), so falling back to a default would fail.
    WriteSettingDword(u"Audio_Buffer_Size_Samples", 256);
    WriteSettingDword(u"Audio_Autogain_On", 0);
    WriteSettingDword(u"Audio_Autogain_Value", 6);
    BusSpy spy({kUseAutoGainButton});
    Build(kLayout);
    EXPECT_FLOAT_EQ(Find<CGUISlider>(u"USB Buffer Slider")->GetScaledValue(), 256.0f);
    EXPECT_FALSE(Find<CGUIButton>(u"Use Auto Gain Button")->IsOn());
    EXPECT_EQ(spy.Count(kUseAutoGainButton, 0), 1);
    // Shows that the default "on" is not announced first and then corrected; listeners hear the
    // stored state alone.
    EXPECT_EQ(spy.Count(kUseAutoGainButton, 1), 0);
    EXPECT_EQ(Find<CGUIPopupMenu>(u"Auto Gain Target")->GetCheckedIndex(), 6);
}

TEST_F(ScratchTest, WithoutTheBufferSliderNoWebControlIsMadeAndNoLatencyIsApplied) {
    BusSpy spy({kApplyLatency, kPhonehomeTask});
    Build(LayoutWithoutBufferSlider());
    EXPECT_EQ(gScratch->mWebControl, nullptr);
    // Without a second argument Count takes the message with any parameter, so neither a press nor
    // a release may have come.
    EXPECT_EQ(spy.Count(kApplyLatency), 0);
    // The query is still asked for; nobody answers it.
    EXPECT_EQ(spy.Count(kPhonehomeTask, 1), 1);
}

TEST_F(ScratchTest, TeardownFreesEverythingWithAndWithoutAConnectedDevice) {
    // The second pass builds a new controller on the same deck manager, so it also shows that the
    // first teardown left the shared objects fit for use.
    for (bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "connected" : "disconnected");
        platform::MemoryAudioDevices devices;
        if (connected) {
            // The table and the device are in place before Build, so the controller finds them
            // from its start.
            SetControllerTableForTesting(kRows, 1);
            audiotest::InstallTestInterface(devices, 2, 4);
        }
        Build(kLayout);
        if (connected) {
            BroadcastMessage(kTestMode, 0, 0);
            // The graph is expected after this tick, not straight after the broadcast.
            Tick();
            // Without a built graph the connected pass would merely repeat the disconnected one,
            // so the test stops here.
            ASSERT_TRUE(gNativeMixer->IsGraphBuilt());
        }
        TearDownController();
        EXPECT_EQ(gNativeMixer, nullptr);
        EXPECT_EQ(gRecordingManager, nullptr);
        EXPECT_EQ(gBatchAnalyserManager, nullptr);
        EXPECT_EQ(gStandalonePlayer, nullptr);
        // The decks outlive the controller, so a filler pointer left in one would point to freed
        // memory.
        for (int32_t deck = 0; deck < CScratch::kDeckFillers; ++deck)
            EXPECT_EQ(gDeckManager->GetDeck(deck)->mOverviewFiller, nullptr);
        // Nothing of the controller hears the bus any more.
        EXPECT_FALSE(BroadcastMessage(kGotoExit, 0, 0));
        // The devices object ends with this pass, so the library must let go of it first.
        platform::SetAudioDeviceLibraryForTesting(nullptr);
        SetControllerTableForTesting(nullptr, 0);
        DiscardPostedMessages();
    }
}

TEST_F(ScratchTest, TheApplicationDeletingTheStandalonePlayerFirstLeavesTheControllerNothingToDeleteTwice) {
    Build(kLayout);
    // Makes the null check at the end mean something: the player existed and was then deleted.
    ASSERT_NE(gStandalonePlayer, nullptr);
    // The application's teardown deletes the player before the controller; the controller sees it gone.
    TearDownController();
    EXPECT_EQ(gStandalonePlayer, nullptr);
}

TEST_F(ScratchTest, TheNewReleaseQueryRunsOffTheGuiThreadAndAHangingOneDoesNotHoldTheExit) {
    // The worker outlives the test: what it reads is its own.
    auto release = std::make_shared<std::atomic<bool>>(false);
    // Set before Build, because the constructor starts the query. The lambda holds its own
    // shared_ptr, so the flag lives until the last user is done, even after the test has returned.
    CUserIOWebControl::SetQueryForTesting([release] {
        while (!release->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::string();
    });
    Build(kLayout);
    // The construction came back while the query still runs.
    ASSERT_NE(gScratch->mWebControl, nullptr);
    // Had the constructor waited for the answer, it would not have returned at all, since the flag
    // is still false.
    EXPECT_TRUE(gScratch->mWebControl->IsQueryRunning());
    // A steady clock, so a change of the system time cannot disturb the measurement.
    const auto start = std::chrono::steady_clock::now();
    TearDownController();
    // Bounded: the web control waits its limit and leaves the query behind.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // Released after the timing, as an earlier release would let the query end by itself and the
    // limit would go untested. The worker left behind can now leave its loop.
    release->store(true);
    // Removes the replaced query, so controllers built by later tests do not get it.
    CUserIOWebControl::SetQueryForTesting(nullptr);
}
