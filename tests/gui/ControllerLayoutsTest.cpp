// The layout adjustments of the controller models, run by the layout manager as the controller mode
// changes, over a small layout description that holds every element they address; and the input
// routing menus the central controller has filled at start.
#include "../support/BusSpy.h"
#include "ColorManagerState.h"
#include "ControlFixture.h"

#include "MessageIds.h"

#include "controllers/ControllerTable.h"
#include "core/MessageBus.h"
#include "gui/ControllerLayouts.h"
#include "gui/GUIButton.h"
#include "gui/GUISlider.h"
#include "gui/LayoutManager.h"
#include "gui/deck/GUIBuffer.h"
#include "gui/deck/GUIScratchPad.h"
#include "gui/panels/GUIPopupMenu.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kLayout = R"(
<CGUIVerticalFlowContainer id="Base Panel">
  <CGUISlider id="USB Buffer Slider" event="kLatencySlider"/>
  <CGUITabbedPanel id="Tabbed Setup">
    <TAB id="kPlaybackTab"><CGUIButton id="Playback Setup Button"/></TAB>
    <TAB id="kHardwareTab"><CGUIButton id="Hardware Setup Button"/></TAB>
    <TAB id="kMixerTab"><CGUIButton id="Mixer Setup Button"/></TAB>
  </CGUITabbedPanel>
  <CGUISlider id="Velocity Slider A"/>
  <CGUISlider id="Velocity Slider B"/>
  <CGUIPopupMenu id="Crossfader Options Popup"/>
  <CGUIButton id="Rirurez Button A"/>
  <CGUIButton id="Rirurez Button B"/>
  <CGUIScratchPad id="Pad A"/>
  <CGUIScratchPad id="Pad B"/>
  <CGUIButton id="Instant Doubles Button"/>
  <CGUIButton id="Mic/Aux Button"/>
  <CGUIBuffer id="Buffer A"/>
  <CGUIBuffer id="Buffer B"/>
  <CGUIBuffer id="Buffer C"/>
  <CGUIBuffer id="Buffer D"/>
  <CGUIPopupMenu id="Mic Routing Menu" event="kMicSignalRoutingMenu"/>
  <CGUIPopupMenu id="Aux Routing Menu" event="kAuxSignalRoutingMenu"/>
  <CGUIVerticalFlowContainer id="Denon Loop Section" visible="false">
    <CGUIButton id="Denon A1 Button A" visible="false"/>
    <CGUIButton id="Denon Toggle Velocity Slider Range B" visible="false"/>
  </CGUIVerticalFlowContainer>
</CGUIVerticalFlowContainer>)";

class ControllerLayoutsTest : public ControlFixture {
protected:
    void SetUp() override {
        ControlFixture::SetUp();
        Rebuild();
    }
    void TearDown() override {
        mManager.reset();
        SetControllerTableForTesting(nullptr, 0);
        gConnectedDeviceRow.store(nullptr);
        ControlFixture::TearDown();
    }

    // A new window in no controller mode yet, with the shared waveform settings unset and what the
    // adjustments change from: an options menu with a reverse choice, a disabled instant-doubles
    // option and the microphone on.
    void Rebuild(const char* layout = kLayout) {
        mManager.reset();
        gWaveformFourDecks = -1;
        gWaveformDeckMode = -1;
        gWaveformRowCount = -1;
        gWaveformRowCount2 = -1;
        mManager = std::make_unique<CGUILayoutManager>(CBigRect(0, 700, 0, 1024), layout);
        DispatchPostedMessages();
        if (layout != kLayout) return;
        Find<CGUIPopupMenu>(u"Crossfader Options Popup")->AddItem(u"Normal", true);
        Find<CGUIPopupMenu>(u"Crossfader Options Popup")->AddItem(u"Reverse", false);
        Find<CGUIButton>(u"Instant Doubles Button")->SetDisabled(true);
        Find<CGUIButton>(u"Mic/Aux Button")->SetOn(true);
    }

    template <class T>
    T* Find(std::u16string_view name) {
        T* element = dynamic_cast<T*>(mManager->FindElement(name));
        EXPECT_NE(element, nullptr) << std::string(name.begin(), name.end());
        return element;
    }
    CGUISlider& BufferSlider() { return *Find<CGUISlider>(u"USB Buffer Slider"); }
    // The mode message as the hardware announces it; posted messages are delivered as on a tick.
    void Enter(int32_t mode) {
        if (mode == kDisconnectedMode) BroadcastMessage(kDisconnectedMode, 1);
        else BroadcastMessage(kChangeModeRequest, mode);
        DispatchPostedMessages();
    }
    bool Shown(std::u16string_view name) {
        CGUIElement* element = Find<CGUIElement>(name);
        return element && element->IsVisible() && element->TakesUpSpace();
    }
    // The section shows with its buttons, which would draw themselves if shown alone.
    bool LoopSectionShown() {
        const bool shown = Find<CGUIElement>(u"Denon Loop Section")->IsVisible();
        EXPECT_EQ(Find<CGUIElement>(u"Denon A1 Button A")->IsVisible(), shown);
        EXPECT_EQ(Find<CGUIElement>(u"Denon Toggle Velocity Slider Range B")->IsVisible(), shown);
        return shown;
    }

    ColorManagerState mColours;
    std::unique_ptr<CGUILayoutManager> mManager;
};

// What each controller mode leaves of the window: the setup pages, the platters, the scratch
// buttons, the crossfader's reverse choice, the smallest buffer, the waveform arrangement, the
// tempo range and the unified cue and loop switch (-1: not sent).
TEST_F(ControllerLayoutsTest, EachModeShowsAndHidesItsOwnSetOfElements) {
    struct Case {
        int32_t mode;
        bool mixerTab;
        bool padsEnabled;
        bool scratch;
        bool reverse;
        float smallestBuffer;
        int32_t deckMode;
        bool fourDeckWaveforms;
        bool sixPercentTempo;
        intptr_t unifiedCues;
    } cases[] = {
        {kVCI300Mode, true, false, false, true, 128, 1, false, true, 1},
        {kNumarkNS7Mode, true, true, true, false, 64, 1, false, false, -1},
        {kDDJS1Mode, true, true, false, false, 128, 1, false, true, -1},
        {kNumarkNK14Mode, false, true, true, true, 64, 1, false, false, -1},
        {kDenonHCXMode, false, true, false, true, 128, 1, false, false, 1},
        {kAHDXMode, true, false, false, true, 64, 2, true, true, 0},
        {kNovationTwitchMode, true, true, false, true, 64, 1, false, false, 0},
        {kTyphoonMode, true, false, false, true, 128, 1, false, true, -1},
        {kDisconnectedMode, false, true, false, true, 64, 0, false, false, -1},
        // The layout manager adjusts this model itself: nothing here changes.
        {kNS6Mode, true, true, false, true, 0, -1, false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Rebuild();
        BusSpy spy({kUnifiedCuesAndLoopsMode, kScratchA, kScratchB, kVelocitySliderRangeChange, kGetHardwareState});
        Enter(c.mode);

        EXPECT_EQ(Shown(u"Mixer Setup Button"), c.mixerTab);
        EXPECT_TRUE(Shown(u"Hardware Setup Button"));
        EXPECT_TRUE(Shown(u"Playback Setup Button"));
        EXPECT_EQ(Find<CGUIScratchPad>(u"Pad A")->mEnabled, c.padsEnabled);
        EXPECT_EQ(Find<CGUIScratchPad>(u"Pad B")->mEnabled, c.padsEnabled);
        EXPECT_EQ(Find<CGUIButton>(u"Rirurez Button B")->IsOn(), c.scratch);
        EXPECT_EQ(spy.Count(kScratchA, 1), c.scratch ? 1 : 0);
        EXPECT_EQ(Find<CGUIPopupMenu>(u"Crossfader Options Popup")->GetItemCount(), c.reverse ? 2 : 1);
        EXPECT_FLOAT_EQ(BufferSlider().GetRangeLow(), c.smallestBuffer);
        EXPECT_EQ(gWaveformDeckMode, c.deckMode);
        EXPECT_EQ(Find<CGUIBuffer>(u"Buffer C")->mFourDecks, c.fourDeckWaveforms);
        EXPECT_EQ(gWaveformRowCount, c.deckMode < 0 ? -1 : c.fourDeckWaveforms ? 2 : 1);
        auto* velocity = Find<CGUISlider>(u"Velocity Slider A");
        EXPECT_EQ(velocity->GetRangeLow() == 0.94f && velocity->GetRangeHigh() == 1.06f, c.sixPercentTempo);
        EXPECT_EQ(spy.Count(kVelocitySliderRangeChange), c.sixPercentTempo ? 2 : 0);
        EXPECT_EQ(spy.Count(kUnifiedCuesAndLoopsMode), c.unifiedCues < 0 ? 0 : 1);
        EXPECT_EQ(spy.Count(kUnifiedCuesAndLoopsMode, c.unifiedCues), c.unifiedCues < 0 ? 0 : 1);
        // Only the AHDX gives back the instant doubles, only the DDJ-S1 asks for the hardware's
        // state, only disconnecting turns the microphone off.
        EXPECT_EQ(Find<CGUIButton>(u"Instant Doubles Button")->IsDisabled(), c.mode != kAHDXMode);
        EXPECT_EQ(spy.Count(kGetHardwareState), c.mode == kDDJS1Mode ? 1 : 0);
        EXPECT_EQ(Find<CGUIButton>(u"Mic/Aux Button")->IsOn(), c.mode != kDisconnectedMode);
        // Only the Denon model's preset binds the settings' loop section.
        EXPECT_EQ(LoopSectionShown(), c.mode == kDenonHCXMode);
    }
    // The connection's own message leaves the section as the model left it; unplugging hides it.
    Rebuild();
    Enter(kDenonHCXMode);
    Enter(kConnectedMode);
    EXPECT_TRUE(LoopSectionShown());
    Enter(kDisconnectedMode);
    EXPECT_FALSE(LoopSectionShown());
}

TEST_F(ControllerLayoutsTest, AModelThatCannotRunAt64FramesMovesTheBufferTo128AndAppliesIt) {
    struct Case {
        float before;
        float after;
        int applied;
    } cases[] = {
        {64, 128, 1},
        {128, 128, 0},
        {256, 256, 0},
        {1024, 1024, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        Rebuild();
        Enter(kDisconnectedMode);
        BufferSlider().SetScaledValue(c.before);
        ASSERT_FLOAT_EQ(BufferSlider().GetScaledValue(), c.before);
        BusSpy spy({kApplyLatency});
        Enter(kVCI300Mode);
        EXPECT_FLOAT_EQ(BufferSlider().GetScaledValue(), c.after);
        EXPECT_EQ(spy.Count(kApplyLatency), c.applied);
        EXPECT_EQ(spy.Count(kApplyLatency, 1), c.applied);
    }
}

TEST_F(ControllerLayoutsTest, AModelWhoseChoicesStartAt64KeepsTheSlidersPosition) {
    Enter(kVCI300Mode);
    BufferSlider().SetScaledValue(256);
    BusSpy spy({kApplyLatency});
    Enter(kNovationTwitchMode);
    EXPECT_FLOAT_EQ(BufferSlider().GetValuePosition(), 0.5f);
    EXPECT_FLOAT_EQ(BufferSlider().GetScaledValue(), 256);
    // 64 is among the choices again.
    BufferSlider().SetScaledValue(64);
    EXPECT_FLOAT_EQ(BufferSlider().GetScaledValue(), 64);
    EXPECT_EQ(spy.Count(kApplyLatency), 0);
}

TEST_F(ControllerLayoutsTest, TheSameConnectedModeTwiceAdjustsOnceButEveryDisconnectionAdjusts) {
    BusSpy spy({kUnifiedCuesAndLoopsMode});
    Enter(kVCI300Mode);
    // Whatever was changed since stays as it is when the same model is announced again.
    Find<CGUIScratchPad>(u"Pad A")->mEnabled = true;
    Enter(kVCI300Mode);
    EXPECT_EQ(spy.Count(kUnifiedCuesAndLoopsMode), 1);
    EXPECT_TRUE(Find<CGUIScratchPad>(u"Pad A")->mEnabled);

    for (int i = 0; i < 2; ++i) {
        Find<CGUIButton>(u"Mic/Aux Button")->SetOn(true);
        Enter(kDisconnectedMode);
        EXPECT_FALSE(Find<CGUIButton>(u"Mic/Aux Button")->IsOn()) << "disconnection " << i;
    }
    // Disconnected, the hardware page stays as the last model left it.
    EXPECT_TRUE(Shown(u"Hardware Setup Button"));
    EXPECT_FALSE(Shown(u"Mixer Setup Button"));
    // The model that the layout manager adjusts itself brings the mixer page back.
    Enter(kNS6Mode);
    EXPECT_TRUE(Shown(u"Hardware Setup Button"));
    EXPECT_TRUE(Shown(u"Mixer Setup Button"));
}

// The default adjustment shows what the connected model's table row says, in this order.
TEST_F(ControllerLayoutsTest, OtherModelsShowTheDisplaySwitchesOfTheirTableRow) {
    const ControllerTableRow rows[] = {
        {.modelMessageId = kTyphoonMode, .layoutModeIndex = kTyphoonMode - kConnectedMode, .flags = {0, 0, 1, 1, 0, 0, 2, 0}},
        {.modelMessageId = kVCI100MK2Mode, .layoutModeIndex = kVCI100MK2Mode - kConnectedMode, .flags = {0, 0, 0, 0, 1, 1, 0, 0}},
    };
    SetControllerTableForTesting(rows, 2);
    const std::vector<int32_t> order = {kShowSoftwareMicGain, kShowSoftwareCueGain, kShowSoftwareCueMix,
                                        kShowSoftwareCFCurve, kShowLoopInfo};
    BusSpy spy({kShowSoftwareMicGain, kShowSoftwareCueGain, kShowSoftwareCueMix, kShowSoftwareCFCurve, kShowLoopInfo});

    Enter(kTyphoonMode);
    EXPECT_EQ(spy.Ids(), order);
    std::vector<intptr_t> values;
    for (const BusSpy::Entry& entry : spy.Entries()) values.push_back(entry.p);
    EXPECT_EQ(values, (std::vector<intptr_t>{1, 1, 0, 0, 1}));

    // A model of a two-deck adjustment shows none of them, and arranges only the upper waveforms.
    auto* lower = Find<CGUIBuffer>(u"Buffer D");
    lower->mFourDecks = lower->mSecondDisplay = true;
    Enter(kVCI300Mode);
    EXPECT_EQ(spy.Entries().size(), 5u);
    EXPECT_TRUE(lower->mFourDecks && lower->mSecondDisplay);

    Enter(kVCI100MK2Mode);
    values.clear();
    for (const BusSpy::Entry& entry : spy.Entries()) values.push_back(entry.p);
    EXPECT_EQ(values, (std::vector<intptr_t>{1, 1, 0, 0, 1, 0, 0, 1, 1, 0}));
    // The default adjustment arranges all four waveforms for two decks.
    EXPECT_EQ(gWaveformDeckMode, 1);
    EXPECT_FALSE(lower->mFourDecks || lower->mSecondDisplay);
}

TEST_F(ControllerLayoutsTest, TheRoutingMenusOfferFourSinglePlacesWithMixChecked) {
    BusSpy spy({kMicSignalRoutingMenu, kAuxSignalRoutingMenu});
    auto* mic = Find<CGUIPopupMenu>(u"Mic Routing Menu");
    mic->AddItem(u"Old", true);
    for (const char16_t* name : {u"Mic Routing Menu", u"Aux Routing Menu"}) {
        SetUpRoutingMenu(name);
        auto* menu = Find<CGUIPopupMenu>(name);
        std::vector<std::u16string> items;
        std::vector<bool> checks;
        std::u16string text;
        bool checked = false;
        for (int32_t i = 0; menu->GetItem(i, text, checked); ++i) {
            items.push_back(text);
            checks.push_back(checked);
        }
        EXPECT_EQ(items, (std::vector<std::u16string>{u"Mix", u"X-F A", u"X-F B", u"Mute"}));
        EXPECT_EQ(checks, (std::vector<bool>{true, false, false, false}));
        EXPECT_TRUE(menu->IsOneOnly());
        EXPECT_FALSE(menu->GrowsRight());
        EXPECT_EQ(menu->GetGroupName(), name);
    }
    // Each menu's own event, once, so that the routing is applied.
    EXPECT_EQ(spy.Ids(), (std::vector<int32_t>{kMicSignalRoutingMenu, kAuxSignalRoutingMenu}));
    for (const BusSpy::Entry& entry : spy.Entries()) EXPECT_EQ(entry.p, 0);

    // One choice at a time: choosing mute unchecks the mix.
    mic->SetItemChecked(u"Mute", true);
    EXPECT_FALSE(mic->IsItemChecked(u"Mix"));

    // A menu of another name gets no group name; a missing one is nothing to fill.
    SetUpRoutingMenu(u"Crossfader Options Popup");
    EXPECT_EQ(Find<CGUIPopupMenu>(u"Crossfader Options Popup")->GetGroupName(), u"");
    SetUpRoutingMenu(u"No Such Menu");
}

// The built-in description holds what the adjustments address, with the setup pages as tabs.
TEST_F(ControllerLayoutsTest, TheBuiltInLayoutHasWhatTheAdjustmentsChange) {
    mManager.reset();
    mManager = std::make_unique<CGUILayoutManager>(CBigRect(0, 700, 0, 1024));
    DispatchPostedMessages();
    Find<CGUIPopupMenu>(u"Crossfader Options Popup");
    Enter(kDisconnectedMode);
    EXPECT_FALSE(Shown(u"Mixer Setup Button"));
    EXPECT_TRUE(Shown(u"Hardware Setup Button"));
    EXPECT_FLOAT_EQ(BufferSlider().GetRangeLow(), 64);
    // The description's 512 on a track from 64 to 1024 lies nearest the choice of 256; the central
    // controller sets the stored size on the choices afterwards.
    EXPECT_FLOAT_EQ(BufferSlider().GetScaledValue(), 256);
    Enter(kVCI300Mode);
    EXPECT_TRUE(Shown(u"Mixer Setup Button"));
    EXPECT_FLOAT_EQ(BufferSlider().GetRangeLow(), 128);
    EXPECT_FLOAT_EQ(Find<CGUISlider>(u"Velocity Slider B")->GetRangeHigh(), 1.06f);
    EXPECT_FALSE(Find<CGUIScratchPad>(u"Pad B")->mEnabled);
    // The routing menus name the messages that apply them.
    EXPECT_EQ(Find<CGUIPopupMenu>(u"Mic Routing Menu")->GetEventForModifiers(0), kMicSignalRoutingMenu);
    EXPECT_EQ(Find<CGUIPopupMenu>(u"Aux Routing Menu")->GetEventForModifiers(0), kAuxSignalRoutingMenu);
}

// Without any of the elements the adjustments still send what names no element.
TEST_F(ControllerLayoutsTest, AnEmptyLayoutSkipsEveryElementButStillSendsTheModelsMessages) {
    Rebuild(R"(<CGUIVerticalFlowContainer id="Base Panel"/>)");
    BusSpy spy({kScratchA, kScratchB, kApplyLatency, kVelocitySliderRangeChange, kGetHardwareState,
                kUnifiedCuesAndLoopsMode});
    Enter(kNumarkNS7Mode);
    EXPECT_EQ(spy.Ids(), (std::vector<int32_t>{kScratchA, kScratchB}));
    Enter(kDDJS1Mode);
    Enter(kVCI300Mode);
    EXPECT_EQ(spy.Ids(), (std::vector<int32_t>{kScratchA, kScratchB, kGetHardwareState, kUnifiedCuesAndLoopsMode}));
    Enter(kDisconnectedMode);
    SetUpRoutingMenu(u"Mic Routing Menu");
    EXPECT_EQ(spy.Entries().size(), 4u);
}

}  // namespace
